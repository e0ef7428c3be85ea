/*
 * Follows the session controller's status and keeps at most one screen controller alive. That is
 * the activation controller while unauthenticated, the factory's home controller while
 * authenticated, and neither while unknown. _shown remembers the status last acted on, so change
 * signals that leave the status the same are ignored. start() launches the restore, and the status
 * changes it causes drive the swaps.
 */
#include "main/session_gate.h"

#include "screens/activation_controller.h"
#include "services/session/session_controller.h"
#include "support/lifetime.h"

namespace ovrin {

SessionGate::SessionGate(SessionController* session, HomeFactory homeFactory, QString developmentBaseAddress,
                         QObject* parent)
    : QObject(parent),
      _session(session),
      _homeFactory(std::move(homeFactory)),
      _developmentBaseAddress(std::move(developmentBaseAddress)),
      _shown(statusName()) {
    connect(_session, &SessionController::changed, this, &SessionGate::_onSessionChanged);
}

SessionGate::~SessionGate() {
    // Controllers already handed to deleteLater were set to null, so nothing is deleted twice
    // here.
    delete _home;
    delete _activation;
}

QString SessionGate::statusName() const {
    switch (_session->status()) {
        case SessionController::Status::unknown: return QStringLiteral("unknown");
        case SessionController::Status::unauthenticated: return QStringLiteral("unauthenticated");
        case SessionController::Status::authenticated: return QStringLiteral("authenticated");
    }
    // Reached only for a status value outside the listed ones.
    return QStringLiteral("unknown");
}

QObject* SessionGate::activation() const { return _activation; }

void SessionGate::start() { startDetached(_bootstrap(), QStringLiteral("session gate")); }

QCoro::Task<> SessionGate::_bootstrap() {
    const LifetimeGuard alive(this);
    co_await _session->restore();
    // The gate may have been destroyed while the restore ran; if so, no sync is started.
    if (!alive) co_return;
    if (_session->status() == SessionController::Status::authenticated)
        startDetached(_session->sync(), QStringLiteral("background sync"), QStringLiteral("[SESSION]"));
}

void SessionGate::_onSessionChanged() {
    const QString status = statusName();
    if (status == _shown) return;
    _shown = status;
    // The screen that goes away is released after QML has dropped it.
    if (status != QLatin1String("authenticated") && _home) {
        _home->deleteLater();
        _home = nullptr;
    }
    if (status != QLatin1String("unauthenticated") && _activation) {
        _activation->deleteLater();
        _activation = nullptr;
    }
    if (status == QLatin1String("unauthenticated") && !_activation)
        _activation = new ActivationController(_session, _developmentBaseAddress, this);
    // Without a factory, the authenticated status gets no home controller.
    if (status == QLatin1String("authenticated") && !_home && _homeFactory) _home = _homeFactory(_session, this);
    // Emitted once for each real status change, even when no controller was created or released.
    Q_EMIT screenChanged();
}

}  // namespace ovrin
