/*
 * Builds the home screen from its parts and wires them to each other. Construction creates the
 * view model, the connection orchestrator with one strategy per protocol, the latency monitor, the
 * status loaders and the logout coordinator, then the tray, update and secondary-screen features
 * that receive _parts. The page's operations are forwarded to the orchestrator or the logout
 * coordinator and started detached under the "[HOME]" tag. Engine states from the orchestrator
 * reach the tray signal, the latency monitor and the status loaders; session changes re-offer
 * accesses and reload finance until dispose() has run.
 */
#include "home/home_controller.h"

#include "home/home_tray.h"

#include "home/connection_orchestrator.h"
#include "home/home_update_steps.h"
#include "home/hysteria_connection_strategy.h"
#include "home/latency_monitor.h"
#include "home/logout_coordinator.h"
#include "home/status_loaders.h"
#include "home/vless_connection_strategy.h"
#include "screens/home_screens.h"
#include "screens/secondary_screens.h"
#include "services/api/api_config.h"
#include "services/api/control_api_client.h"
#include "services/session/session_controller.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

using State = ProtocolServiceState;

// Lets the bool-returning logout task be started where a plain Task<> is expected; its answer is
// dropped.
QCoro::Task<> ignoreResult(QCoro::Task<bool> task) {
    co_await std::move(task);
}

}  // namespace

HomeController::HomeController(SessionController* session, HomeSettings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings)) {
    // When the default configuration directory cannot be found (it throws), the current directory
    // "." is used instead.
    if (_settings.configDirectory.isEmpty()) {
        try {
            _settings.configDirectory = ApiConfig::defaultConfigDirectory();
        } catch (...) {
            _settings.configDirectory = QStringLiteral(".");
        }
    }
    const QString runtimeRoot =
        _settings.runtimeRoot.isEmpty() ? ApiConfig::executableDirectory() : _settings.runtimeRoot;

    _parts.session = session;
    // Points at the controller's own copy of the settings, so the pointer stays valid as long as
    // the controller does.
    _parts.settings = &_settings;
    _parts.view = new HomeViewModel(this);
    // The engines, Hysteria 2 current, and their state listener.
    _parts.connection = new ConnectionOrchestrator(session, _parts.view, _settings, this);
    // Strategies are keyed by the lower-case protocol name that addStrategy expects.
    _parts.connection->addStrategy(QStringLiteral("hysteria"), std::make_unique<HysteriaConnectionStrategy>(
                                                                   _settings.configDirectory, runtimeRoot));
    _parts.connection->addStrategy(
        QStringLiteral("vless"),
        std::make_unique<VlessConnectionStrategy>(_settings.configDirectory, _settings.xrayRuntime));
    _parts.latency = new LatencyMonitor(_parts.view, _settings.ping, _settings.pingInterval, this);
    _parts.status = new StatusLoaders(session, _parts.view, _settings.ping, _settings.ipRetryDelays, this);
    _parts.logout = new LogoutCoordinator(session, _parts.connection, _parts.view, this);

    connect(_parts.connection, &ConnectionOrchestrator::engineStateChanged, this,
            [this](State state) { _onEngineState(state); });
    connect(_parts.connection, &ConnectionOrchestrator::messageBarRequested, this,
            &HomeController::messageBarRequested);
    connect(_parts.logout, &LogoutCoordinator::messageBarRequested, this,
            &HomeController::messageBarRequested);
    // Feature controllers (tray, update, ...) are created here, from _parts.
    _tray = new HomeTray(_parts, this);
    // A copy, so that filling in defaults leaves _settings.updates as it was given.
    HomeUpdateSettings updates = _settings.updates;
    if (updates.dataDirectory.isEmpty()) updates.dataDirectory = _settings.configDirectory;
    if (updates.extraCas.isEmpty()) updates.extraCas = developmentCaCertificates();
    // The lambda captures a copy of _parts, so it holds the same pointers without referring back
    // to this controller.
    if (!updates.engineSteps) updates.engineSteps = [parts = _parts] { return homeUpdateSteps(parts); };
    _updates = new HomeUpdates(std::move(updates), this);
    // The secondary screens also own the header profile and load the split-tunnel policy; their
    // settings screen asks the update feature for the manual check.
    _screens = composeSecondaryScreens(_parts, this, [updates = _updates] { return updates->_checkUpdatesManually(); });
    _updates->_initUpdateController();
    _sessionSubscription =
        connect(session, &SessionController::changed, this, [this] { _onSessionChanged(); });

    // The first offer of accesses, finance load and external IP refresh are made here; later ones
    // follow session changes.
    _parts.connection->applyAccesses();
    startDetached(_parts.status->loadFinance(), QStringLiteral("finance load"), QStringLiteral("[HOME]"));
    startDetached(_parts.status->refreshExternalIp(), QStringLiteral("external ip refresh"),
                  QStringLiteral("[HOME]"));
}

QObject* HomeController::screensObject() const {
    return _screens;
}

HomeController::~HomeController() {
    dispose();
}

void HomeController::dispose() {
    // Makes the call idempotent, since both the destructor and explicit callers may run it.
    if (_disposed) return;
    _disposed = true;
    // Feature controllers are disposed here first, then the parts.
    _tray->dispose();
    _updates->dispose();
    // Abandoning first makes any attempt in flight end silently at its next check, before the
    // other parts it might touch are disposed.
    _parts.connection->abandonAttempt();
    _parts.latency->dispose();
    _parts.status->dispose();
    _parts.logout->dispose();
    // After this, session changes no longer reach _onSessionChanged; its _disposed check covers a
    // call already queued.
    disconnect(_sessionSubscription);
    // The single-instance lock stays with the process: this screen also goes away on logout, while
    // the client keeps running (the tray's exit releases the lock).
    _parts.connection->dispose();
}

void HomeController::_onSessionChanged() {
    if (_disposed) return;
    _parts.connection->applyAccesses();
    startDetached(_parts.status->loadFinance(), QStringLiteral("finance load"), QStringLiteral("[HOME]"));
}

void HomeController::_onEngineState(State state) {
    // For example, stopping gives active true and enabled false, error gives active false and
    // enabled true.
    Q_EMIT trayVpnStateChanged(
        state == State::connected || state == State::connecting || state == State::stopping,
        state != State::stopping);
    _parts.latency->follow(state);
    _parts.status->followEngineState(state);
}

// ---- operations for the page ----------------------------------------------------------------

void HomeController::toggleConnection() {
    // Each page operation only starts its task; failures are handled by startDetached under the
    // given name.
    startDetached(_toggleConnection(), QStringLiteral("toggle connection"), QStringLiteral("[HOME]"));
}
void HomeController::changeServer(const QString& serverId) {
    _parts.connection->changeServer(serverId);
}
void HomeController::changeProtocol(const QString& accessId) {
    _parts.connection->changeProtocol(accessId);
}
void HomeController::refreshAccesses() {
    startDetached(_refreshAccesses(), QStringLiteral("access refresh"), QStringLiteral("[HOME]"));
}
void HomeController::logout() {
    // The awaitable form reports its own failures; the answer is not needed here.
    startDetached(ignoreResult(_logout()), QStringLiteral("logout"), QStringLiteral("[HOME]"));
}
void HomeController::onPingCardBuilt() {
    _parts.latency->reportCardBuilt();
}

QCoro::Task<> HomeController::_toggleConnection() {
    return _parts.connection->toggleConnection();
}
QCoro::Task<> HomeController::_refreshAccesses() {
    return _parts.connection->refreshAccesses();
}
QCoro::Task<bool> HomeController::_logout() {
    return _parts.logout->logout();
}

}  // namespace ovrin
