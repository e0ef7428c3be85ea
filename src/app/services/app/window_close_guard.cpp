#include "services/app/window_close_guard.h"

#include <QCloseEvent>

namespace ovrin {

WindowCloseGuard::WindowCloseGuard(QWindow* window) : QObject(window) { window->installEventFilter(this); }

WindowCloseGuard* WindowCloseGuard::install(QWindow* window) {
    if (auto* existing = of(window)) return existing;
    return new WindowCloseGuard(window);
}

WindowCloseGuard* WindowCloseGuard::of(QWindow* window) {
    return window ? window->findChild<WindowCloseGuard*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool WindowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == parent()) {
        event->ignore();
        Q_EMIT closeRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ovrin
