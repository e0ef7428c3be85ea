#pragma once
// What installing an update stops on the home screen, as the steps of UpdateShutdown: the
// current engine, the Xray engine when it is not the current one, leftover engine processes,
// the TUN adapter, then the engines' disposal.
#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>

#include "home/home_parts.h"
#include "services/update/update_shutdown.h"

namespace ovrin {

UpdateShutdown::Steps homeUpdateSteps(const HomeParts& parts);

// Waits until the adapter `name` is gone, probing every `pollInterval` for at most `timeout`;
// fails with the adapter's name and the limit when it stays.
QCoro::Task<> awaitAdapterGone(QString name, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                               std::chrono::milliseconds pollInterval = std::chrono::milliseconds(250));

}  // namespace ovrin
