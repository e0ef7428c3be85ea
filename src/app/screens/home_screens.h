#pragma once
// The home screen's secondary screens, composed from the home screen's parts: the selection lock,
// logout and the selected access come from them, and the local profile becomes the header's.
#include <QObject>

#include "home/home_parts.h"

namespace ovrin {

class SecondaryScreens;

// Built once by the home screen's composition root; `parts` outlive the answer (a child of `parent`).
SecondaryScreens* composeSecondaryScreens(const HomeParts& parts, QObject* parent);

}  // namespace ovrin
