/*
 * Builds the home screen's UpdateShutdown step callbacks from HomeParts. The orchestrator and the
 * engines are captured as QPointers when the steps are built, and each step tests them again when
 * it runs, so a destroyed one is skipped. The Xray runtime options and the adapter inspector are
 * copied from the settings at that same moment, or left default and null when there are no
 * settings.
 */
#include "home/home_update_steps.h"

#include <QPointer>

#include "home/connection_orchestrator.h"
#include "home/home_settings.h"
#include "services/update/update_vpn_steps.h"
#include "services/vpn/xray_runtime.h"

namespace ovrin {
namespace {

// Stops `engine` when it runs (nothing when it is gone or absent).
UpdateShutdown::Step stopWhenRunning(QPointer<ProtocolService> engine) {
    return [engine]() -> QCoro::Task<> {
        // Both the running check and the stop test the QPointer again, since the engine may be
        // destroyed between building the step and running it.
        return UpdateShutdown::stopIfRunning([engine] { return engine && engine->isRunning(); },
                                             [engine]() -> QCoro::Task<> {
                                                 if (engine) co_await engine->stop();
                                             });
    };
}

QCoro::Task<> disposeEngine(QPointer<ProtocolService> engine) {
    if (engine) co_await engine->dispose();
}

}  // namespace

UpdateShutdown::Steps homeUpdateSteps(const HomeParts& parts) {
    const QPointer<ConnectionOrchestrator> connection(parts.connection);
    // Without an orchestrator every engine pointer is null, so each engine step does nothing.
    const QPointer<ProtocolService> xray(connection ? connection->engine(ProtocolRuntimeKind::xray)
                                                    : nullptr);
    const QPointer<ProtocolService> hysteria(connection ? connection->engine(ProtocolRuntimeKind::hysteria)
                                                        : nullptr);
    const QPointer<ProtocolService> singBox(connection ? connection->singBoxEngine() : nullptr);
    const XrayRuntime::Options runtime =
        parts.settings ? parts.settings->xrayRuntime : XrayRuntime::Options{};
    const std::shared_ptr<XrayAdapterInspector> adapter =
        parts.settings ? parts.settings->xrayService.adapterInspector : nullptr;

    UpdateShutdown::Steps steps;
    steps.isXrayActive = [connection, xray] {
        // The current engine is compared when the check runs, so it follows an engine switch made
        // after the steps were built.
        return connection && xray && connection->currentEngine() == xray;
    };
    steps.stopActiveEngine = [connection]() -> QCoro::Task<> {
        // The current engine is looked up when this step runs, not when the steps are built.
        auto stop = stopWhenRunning(connection ? connection->currentEngine() : nullptr);
        return stop();
    };
    steps.stopXray = stopWhenRunning(xray);
    // Every engine process of this installation, each proven ours before it is stopped; the
    // protected engine is the one of the runtime the screen's VLESS connections check.
    steps.ensureProcessesStopped = [runtime]() -> QCoro::Task<> {
        // The engine path is derived from a fresh XrayRuntime built from the copied options each
        // time the step runs.
        const auto step =
            ensureEngineProcessesStopped(installedVpnOwnershipLayout(XrayRuntime(runtime).enginePath()));
        return step();
    };
    steps.awaitTunRelease = awaitTunAdapterRelease(adapter);
    // Hysteria is disposed before sing-box, and the orchestrator's access timer is stopped only
    // after both; Xray is disposed by its own step.
    steps.disposeEngines = [connection, hysteria, singBox]() -> QCoro::Task<> {
        co_await disposeEngine(hysteria);
        co_await disposeEngine(singBox);
        if (connection) connection->stopAccessTimer();
    };
    steps.disposeXray = [xray]() -> QCoro::Task<> { return disposeEngine(xray); };
    return steps;
}

}  // namespace ovrin
