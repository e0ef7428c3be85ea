/*
 * Keeps at most one close guard per window, as a direct child object that filters the window's
 * events. The first guarded window is remembered as the main window in a static QPointer, which
 * turns null when that window is destroyed. Close events on a guarded window are ignored and
 * replaced by closeRequested().
 */
#include "services/app/window_close_guard.h"

#include <QCloseEvent>

namespace ovrin {
namespace {

QPointer<QWindow>& mainWindowSlot() {
    static QPointer<QWindow> window;
    return window;
}

}  // namespace

WindowCloseGuard::WindowCloseGuard(QWindow* window) : QObject(window) {
    window->installEventFilter(this);
}

WindowCloseGuard* WindowCloseGuard::install(QWindow* window) {
    if (!window) return nullptr;
    // Set only while empty: later windows never replace the main window, but once it is destroyed
    // the next window installed becomes the main window.
    if (!mainWindowSlot()) mainWindowSlot() = window;
    // Looked up as a direct child, so a second install returns the existing guard instead of
    // filtering twice.
    if (auto* existing = of(window)) return existing;
    return new WindowCloseGuard(window);
}

WindowCloseGuard* WindowCloseGuard::of(QWindow* window) {
    return window ? window->findChild<WindowCloseGuard*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void WindowCloseGuard::remove(QWindow* window) {
    if (auto* guard = of(window)) {
        window->removeEventFilter(guard);
        // Deleting the child guard also removes it from the window's children, so of() answers
        // null afterwards.
        delete guard;
    }
}

QWindow* WindowCloseGuard::mainWindow() {
    return mainWindowSlot();
}

bool WindowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
    // Acts only on the window the guard is parented to; ignoring the event and returning true
    // keeps that window open.
    if (event->type() == QEvent::Close && watched == parent()) {
        event->ignore();
        Q_EMIT closeRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ovrin
