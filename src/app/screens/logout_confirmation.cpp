/*
 * Pairs ask() with answer(): ask() opens the question and waits for answered() unless a listener
 * already answered during requested(); answer() closes it and records the choice.
 */
#include "screens/logout_confirmation.h"

#include "support/lifetime.h"
#include "support/signal_wait.h"

namespace ovrin {

QCoro::Task<bool> LogoutConfirmation::ask() {
    if (_pending) co_return false;
    const LifetimeGuard alive(this);
    _pending = true;
    // Reset so an earlier answer never carries over.
    _answer = false;
    Q_EMIT pendingChanged();
    Q_EMIT requested();
    // A listener may answer inside the emission.
    if (_pending) co_await nextSignal(this, &LogoutConfirmation::answered);
    if (!alive) co_return false;
    co_return _answer;
}

void LogoutConfirmation::answer(bool confirmed) {
    if (!_pending) return;
    _pending = false;
    _answer = confirmed;
    Q_EMIT pendingChanged();
    Q_EMIT answered();
}

}  // namespace ovrin
