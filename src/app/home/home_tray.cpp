/*
 * Adapts the home screen's parts to the TrayHomeSide interface that TrayController calls back
 * into. The constructor creates the controller as this object's child, connects the orchestrator's
 * engine state signal to it and starts it. Every TrayHomeSide method then forwards to the view
 * model, the connection orchestrator or the latency monitor held in the copied HomeParts.
 */
#include "home/home_tray.h"

#include "home/connection_orchestrator.h"
#include "home/home_view_model.h"
#include "home/latency_monitor.h"

namespace ovrin {

HomeTray::HomeTray(const HomeParts& parts, QObject* parent, DesktopTray::Options trayOptions)
    : QObject(parent), _parts(parts) {
    _controller = new TrayController(*this, std::move(trayOptions), this);
    // The connection is made before start(), so every engineStateChanged emitted from then on
    // reaches the controller.
    connect(_parts.connection, &ConnectionOrchestrator::engineStateChanged, _controller,
            &TrayController::onEngineState);
    _controller->start();
}

HomeTray::~HomeTray() {
    dispose();
}

void HomeTray::dispose() {
    // QPointer reads null once its object is deleted, so the destructor's repeated call after an
    // explicit dispose() deletes nothing.
    delete _controller.data();
}

ProtocolServiceState HomeTray::trayEngineState() const {
    return _parts.view->state();
}

QCoro::Task<> HomeTray::toggleConnection() {
    return _parts.connection->toggleConnection();
}

void HomeTray::advanceConnectionGeneration() {
    _parts.connection->abandonAttempt();
}

// The process is ending: the monitor stops for good (its generation advances, its timer goes).
void HomeTray::stopPingMonitor() {
    _parts.latency->dispose();
}

void HomeTray::stopAccessTimer() {
    _parts.connection->stopAccessTimer();
}

ProtocolService* HomeTray::activeEngine() const {
    return _parts.connection->currentEngine();
}

QList<ProtocolService*> HomeTray::enginesToDisposeOnExit() const {
    // Only the Hysteria and sing-box engines are listed, each only when the orchestrator returns
    // one; Xray is not in this list.
    QList<ProtocolService*> engines;
    if (auto* hysteria = _parts.connection->engine(ProtocolRuntimeKind::hysteria)) engines << hysteria;
    if (auto* singBox = _parts.connection->singBoxEngine()) engines << singBox;
    return engines;
}

}  // namespace ovrin
