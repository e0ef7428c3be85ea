/*
 * Connects the home screen to a DesktopTray. start() launches _initDesktopTray detached; it
 * creates the tray under the application object, awaits its init and copies the current engine
 * state into the VPN item. Later engine states reach the tray through onEngineState, mapped by
 * trayVpnStateFor. The tray's two callbacks hold only a QPointer to the controller, so once the
 * controller is destroyed the VPN item does nothing and exit only releases the single-instance
 * lock.
 */
#include "services/app/tray_controller.h"

#include <QCoreApplication>

#include "services/app/desktop_single_instance.h"
#include "services/app/tray_diagnostics.h"
#include "support/console.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

// Exit preparation once the controller is gone: only the single-instance lock is released.
QCoro::Task<> releaseLockOnly() {
    DesktopSingleInstance::release();
    co_return;
}

QCoro::Task<> nothing() {
    co_return;
}

}  // namespace

// Connecting counts as active, so the item offers to disconnect. Stopping is active but greyed, so
// it cannot be pressed again mid-stop. Error and disconnected both offer to connect.
TrayVpnState trayVpnStateFor(ProtocolServiceState state) {
    switch (state) {
        case ProtocolServiceState::connected:
        case ProtocolServiceState::connecting:
            return {true, true};
        case ProtocolServiceState::stopping:
            return {true, false};
        case ProtocolServiceState::disconnected:
        case ProtocolServiceState::error:
            return {false, true};
    }
    // Reached only for a value outside the listed states; it yields inactive and enabled.
    return {};
}

TrayController::TrayController(TrayHomeSide& side, DesktopTray::Options trayOptions, QObject* parent)
    : QObject(parent), _side(side), _trayOptions(std::move(trayOptions)) {}

void TrayController::start() {
    startDetached(_initDesktopTray(), QStringLiteral("_initDesktopTray"), QStringLiteral("[TRAY]"));
}

QCoro::Task<> TrayController::_initDesktopTray() {
    TrayDiagnostics::log(QStringLiteral("main: _initDesktopTray called"));
    // The callbacks capture this guard rather than this, because the tray outlives the controller.
    const QPointer<TrayController> self(this);
    // The tray lives until the process ends; once this screen is gone its callbacks do nothing
    // but what exit needs.
    DesktopTray::Callback onExit = [self]() -> QCoro::Task<> {
        return self ? self->_exitFromTray() : releaseLockOnly();
    };
    DesktopTray::Callback onToggle = [self]() -> QCoro::Task<> {
        return self ? self->_toggleFromTray() : nothing();
    };
    // Parented to the application instance, not to this controller, so the tray survives the home
    // screen.
    _desktopTray =
        new DesktopTray(std::move(onExit), std::move(onToggle), _trayOptions, QCoreApplication::instance());
    const QPointer<DesktopTray> tray = _desktopTray;
    // The controller or the tray may be gone after the await, so both are checked before _side is
    // touched.
    const LifetimeGuard alive(this);
    try {
        co_await tray->init();
        if (alive && tray) {
            const TrayVpnState state = trayVpnStateFor(_side.trayEngineState());
            tray->setVpnState(state.active, state.enabled);
        }
        TrayDiagnostics::log(QStringLiteral("main: DesktopTray.init returned"));
    } catch (...) {
        const QString error = errorText(std::current_exception());
        consoleLine(QStringLiteral("[TRAY] init failed: ") + error);
        TrayDiagnostics::logError(QStringLiteral("main: DesktopTray.init failed"), error,
                                  QStringLiteral("#0 TrayController::_initDesktopTray"));
    }
}

QCoro::Task<> TrayController::_toggleFromTray() {
    // Ignored while the engine is stopping, matching the greyed item.
    if (_side.trayEngineState() == ProtocolServiceState::stopping) co_return;
    co_await _side.toggleConnection();
}

QCoro::Task<> TrayController::_exitFromTray() {
    _side.advanceConnectionGeneration();
    _side.stopPingMonitor();
    _side.stopAccessTimer();
    // The list is copied into QPointers before any await, so an engine deleted during stop() is
    // skipped rather than used.
    QList<QPointer<ProtocolService>> toDispose;
    for (ProtocolService* engine : _side.enginesToDisposeOnExit()) toDispose << engine;

    if (QPointer<ProtocolService> engine = _side.activeEngine()) {
        // Stop errors are swallowed so that disposal and the lock release still run.
        try {
            co_await engine->stop();
        } catch (...) {
            // Exit goes on whatever the engine did.
        }
    }
    for (const QPointer<ProtocolService>& engine : toDispose) {
        if (!engine) continue;
        try {
            co_await engine->dispose();
        } catch (...) {
        }
    }
    // Released last, after the engines have been stopped and disposed.
    DesktopSingleInstance::release();
}

void TrayController::onEngineState(ProtocolServiceState state) {
    // States are dropped while no tray exists; _initDesktopTray reads the current state itself
    // after init.
    if (!_desktopTray) return;
    const TrayVpnState vpn = trayVpnStateFor(state);
    _desktopTray->setVpnState(vpn.active, vpn.enabled);
}

}  // namespace ovrin
