#pragma once
// The home screen's periodic timers are dropped rather than reused: a tick may be running.
#include <QTimer>

namespace ovrin {

inline void dropTimer(QTimer*& timer) {
    if (!timer) return;
    timer->stop();
    timer->deleteLater();  // may be running its own tick right now
    timer = nullptr;
}

}  // namespace ovrin
