/*
 * Implements logout: it refuses while disposed or already logging out, abandons the connection
 * attempt, stops the access timer, stops the current engine when it runs or is shown as connected
 * or connecting, then clears the session. A failure keeps the session, reports on the message bar
 * and clears the logging-out flag; success resets the view to disconnected with no accesses.
 */
#include "home/logout_coordinator.h"

#include "home/bad_state_exception.h"
#include "home/connection_orchestrator.h"
#include "home/home_view_model.h"
#include "services/session/session_controller.h"
#include "support/lifetime.h"

namespace ovrin {

using State = ProtocolServiceState;

LogoutCoordinator::LogoutCoordinator(SessionController* session, ConnectionOrchestrator* connection,
                                     HomeViewModel* view, QObject* parent)
    : QObject(parent), _session(session), _connection(connection), _view(view) {}

QCoro::Task<bool> LogoutCoordinator::logout() {
    if (_disposed || _view->loggingOut()) co_return false;
    _view->setLoggingOut(true);
    _connection->abandonAttempt();
    _connection->stopAccessTimer();

    const LifetimeGuard alive(this);
    std::exception_ptr failure;
    try {
        ProtocolService* engine = _connection->currentEngine();
        if (engine->isRunning() || _view->state() == State::connected ||
            _view->state() == State::connecting) {
            co_await engine->stop();
            // The engines go with the screen; a logout that lost it does not forget the session.
            if (!alive || _disposed) co_return false;
        }
        // Checked again after the stop: an engine still running fails the logout before the
        // session is cleared.
        if (_connection->currentEngine()->isRunning())
            throw BadStateException(QStringLiteral("VPN не остановился"));
        co_await _session->clear();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A destroyed or disposed coordinator reports nothing and returns false.
        if (!alive || _disposed) co_return false;
        Q_EMIT messageBarRequested(QStringLiteral("Не удалось безопасно выйти: ") + errorText(failure) +
                                   QStringLiteral(". VPN оставлен включённым, сессия не удалена."));
        _view->setLoggingOut(false);
        co_return false;
    }
    // The session is already cleared, so the result stays true even when the view can no longer be
    // reset.
    if (!alive || _disposed) co_return true;
    _view->setConnection(State::disconnected, std::nullopt);
    _view->setAccesses({}, std::nullopt);
    _view->setLoggingOut(false);
    co_return true;
}

}  // namespace ovrin
