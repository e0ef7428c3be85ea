/*
 * Prepares a VLESS connection and hands it to the attempt's engine start. The credential is copied
 * before any await. The runtime is checked, then the server parameters are fetched and written to
 * a configuration file. After each await, a superseded attempt ends quietly without starting
 * anything.
 */
#include "home/vless_connection_strategy.h"

#include "home/bad_state_exception.h"
#include "services/api/control_api_client.h"
#include "services/session/session_controller.h"
#include "services/vpn/xray_config_writer.h"
#include "services/vpn/xray_recovery_state.h"

namespace ovrin {

QCoro::Task<> VlessConnectionStrategy::prepareAndStart(ConnectionAttempt& attempt) {
    const QString configDirectory = _configDirectory;
    // Copied because the options are moved into the runtime check below, which leaves the member
    // intact for later attempts.
    XrayRuntime::Options runtimeOptions = _runtime;
    const auto& session = attempt.session->session();
    if (!session || !session->credential.isComplete())
        throw BadStateException(QStringLiteral("Нет действующей сессии устройства."));
    const DeviceCredential credential = session->credential;
    const XrayRecoveryState recovery =
        co_await XrayRecoveryState::check(XrayRuntime(std::move(runtimeOptions)));
    if (attempt.superseded()) co_return;
    // A missing runtime check result is refused in the same way as a status that is not ready.
    if (recovery.status != XrayRecoveryStatus::ready || !recovery.runtimeCheck)
        throw ConnectionRefusal(recovery.text());
    const QString executablePath = recovery.runtimeCheck->executablePath;
    const VlessClientConfig config =
        co_await attempt.session->client().vlessConfig(credential, attempt.access.id);
    if (attempt.superseded()) co_return;
    const QString configPath = writeXrayConfig(config, configDirectory);
    co_await attempt.startEngine(configPath, executablePath);
}

}  // namespace ovrin
