/*
 * Prepares and starts a Hysteria connection. It requires a complete device credential, fetches the
 * client config for the attempt's access, writes it to disk, checks the runtime, then starts the
 * engine with both paths.
 */
#include "home/hysteria_connection_strategy.h"

#include "home/bad_state_exception.h"
#include "services/api/control_api_client.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria_config_writer.h"
#include "services/vpn/hysteria_runtime.h"

namespace ovrin {

QCoro::Task<> HysteriaConnectionStrategy::prepareAndStart(ConnectionAttempt& attempt) {
    // The coroutine works from local copies of the members across its suspensions.
    const QString configDirectory = _configDirectory;
    const QString runtimeRoot = _runtimeRoot;
    const auto& session = attempt.session->session();
    if (!session || !session->credential.isComplete())
        throw BadStateException(QStringLiteral("Нет действующей сессии устройства."));
    const DeviceCredential credential = session->credential;
    const HysteriaClientConfig config =
        co_await attempt.session->client().hysteriaConfig(credential, attempt.access.id);
    // A superseded attempt stops quietly after each await, so it writes no config and starts no
    // engine over a newer attempt.
    if (attempt.superseded()) co_return;
    const QString configPath = writeHysteriaConfig(config, credential.deviceSecret, configDirectory);
    const HysteriaRuntime runtime(runtimeRoot);
    const HysteriaRuntimeCheck check = co_await runtime.check();
    if (attempt.superseded()) co_return;
    co_await attempt.startEngine(configPath, check.executablePath);
}

}  // namespace ovrin
