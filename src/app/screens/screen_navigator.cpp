#include "screens/screen_navigator.h"

#include "support/lifetime.h"
#include "support/signal_wait.h"

namespace ovrin {

QCoro::Task<> ScreenNavigator::show(QString page, Screen* screen) {
    if (!screen) co_return;
    const LifetimeGuard alive(this);
    const QPointer<Screen> guard(screen);
    _stack.append(guard);
    Q_EMIT depthChanged();
    Q_EMIT pushRequested(QStringLiteral("qrc:/qml/screens/") + page + QStringLiteral(".qml"), screen);
    co_await nextSignal(screen, &Screen::closeRequested);
    if (!alive) co_return;
    _stack.removeAll(guard);
    // A destroyed screen is left out of the list above as a null entry: drop those too.
    _stack.removeAll(QPointer<Screen>());
    Q_EMIT popRequested(guard.data());
    Q_EMIT depthChanged();
}

}  // namespace ovrin
