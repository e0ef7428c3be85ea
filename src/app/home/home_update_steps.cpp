#include "home/home_update_steps.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include "home/connection_orchestrator.h"
#include "home/home_settings.h"
#include "platform/adapter_traffic.h"
#include "services/vpn/hysteria_process_guard.h"
#include "support/signal_wait.h"

namespace ovrin {
namespace {

OVRIN_EXCEPTION(TunAdapterException, AppException)

// Stops `engine` when it runs (nothing when it is gone or absent).
UpdateShutdown::Step stopWhenRunning(QPointer<ProtocolService> engine) {
    return [engine]() -> QCoro::Task<> {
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

QCoro::Task<> awaitAdapterGone(QString name, std::chrono::milliseconds timeout,
                               std::chrono::milliseconds pollInterval) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!readAdapterCounters(name)) co_return;
        if (clock.elapsed() >= timeout.count()) break;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(pollInterval);
        co_await nextSignal(&timer, &QTimer::timeout);
    }
    throw TunAdapterException(
        QStringLiteral("TUN adapter \"") + name + QStringLiteral("\" was not released within ") +
        QString::number(timeout.count() / 1000) + QStringLiteral("s: adapter is present."));
}

UpdateShutdown::Steps homeUpdateSteps(const HomeParts& parts) {
    const QPointer<ConnectionOrchestrator> connection(parts.connection);
    const QPointer<ProtocolService> xray(connection ? connection->engine(ProtocolRuntimeKind::xray)
                                                    : nullptr);
    const QPointer<ProtocolService> hysteria(connection ? connection->engine(ProtocolRuntimeKind::hysteria)
                                                        : nullptr);
    const QPointer<ProtocolService> singBox(connection ? connection->singBoxEngine() : nullptr);
    const QString configDirectory = parts.settings ? parts.settings->configDirectory : QString();

    UpdateShutdown::Steps steps;
    steps.isXrayActive = [connection, xray] {
        return connection && xray && connection->currentEngine() == xray;
    };
    steps.stopActiveEngine = [connection]() -> QCoro::Task<> {
        auto stop = stopWhenRunning(connection ? connection->currentEngine() : nullptr);
        return stop();
    };
    steps.stopXray = stopWhenRunning(xray);
    // Leftover engines of this installation, each proven ours by its program path.
    steps.ensureProcessesStopped = [configDirectory]() -> QCoro::Task<> {
        return HysteriaProcessGuard::cleanupStale(configDirectory);
    };
    steps.awaitTunRelease = []() -> QCoro::Task<> { return awaitAdapterGone(QStringLiteral("OvrinVPN")); };
    steps.disposeEngines = [connection, hysteria, singBox]() -> QCoro::Task<> {
        co_await disposeEngine(hysteria);
        co_await disposeEngine(singBox);
        if (connection) connection->stopAccessTimer();
    };
    steps.disposeXray = [xray]() -> QCoro::Task<> { return disposeEngine(xray); };
    return steps;
}

}  // namespace ovrin
