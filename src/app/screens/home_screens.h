#pragma once
// The home screen's secondary screens, composed from the home screen's parts: the selection lock,
// logout and the selected access come from them, and the local profile becomes the header's.
#include <QObject>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

#include "home/home_parts.h"

namespace ovrin {

class SecondaryScreens;

// Built once by the home screen's composition root; `parts` outlive the answer (a child of `parent`).
// `checkUpdates` answers the settings screen's manual update check (empty: not available).
SecondaryScreens* composeSecondaryScreens(const HomeParts& parts, QObject* parent,
                                          std::function<QCoro::Task<QString>()> checkUpdates = {});

}  // namespace ovrin
