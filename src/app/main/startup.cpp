/*
 * Runs the client's start-up in a fixed order and reports how it ended. A process that is neither
 * elevated nor marked as relaunched starts itself again elevated and stops. Otherwise the
 * configuration directory is resolved, and diagnostics and the QML binding come up. Next the
 * single-instance lock is taken and crash leftovers are cleaned, and only then is the session
 * controller built and the root shown. A failure in the directory or session setup becomes the
 * start-up error screen, and exitCodeFor turns the outcome into the exit code.
 */
#include "main/startup.h"

#include "models/device_identity.h"
#include "services/api/api_config.h"
#include "services/api/control_api_client.h"
#include "services/app/stale_temporaries.h"
#include "services/app/tray_diagnostics.h"
#include "services/session/file_session_store.h"
#include "services/vpn/hysteria_process_guard.h"
#include "services/vpn/hysteria_runtime.h"
#include "services/app/tv_environment.h"
#include "support/console.h"
#include "support/file_io.h"

namespace ovrin {
namespace {

QString failureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        // App exceptions give their own message; anything else goes through errorText.
        return e.message();
    } catch (...) {
        return errorText(error);
    }
}

}  // namespace

std::optional<int> exitCodeFor(StartupOutcome outcome) {
    switch (outcome) {
        case StartupOutcome::relaunched:
        // Both of these end the process normally. A failed UI ends it with 1, and a shown screen
        // keeps it running.
        case StartupOutcome::anotherInstance: return 0;
        case StartupOutcome::uiFailed: return 1;
        case StartupOutcome::applicationShown:
        case StartupOutcome::startupErrorShown: return std::nullopt;
    }
    // Reached only for a value outside the enumeration.
    return std::nullopt;
}

QCoro::Task<StartupOutcome> StartupSequence::run() {
    const bool relaunchMarker = qEnvironmentVariable(kElevationMarkerVariable) == QLatin1String("1");
    const bool elevated = co_await _elevation.isElevated();
    // Elevation, or the marker variable set to "1", lets start-up go on. When neither holds, the
    // process relaunches itself and this run ends.
    if (!elevated && !relaunchMarker) {
        _elevation.relaunchElevated(_options.executablePath, _options.arguments);
        co_return StartupOutcome::relaunched;
    }

    // The configuration directory, resolved (and created) once for the whole process; every
    // piece that keeps files gets it from here.
    std::exception_ptr configDirectoryFailure;
    _configDirectory = _options.configDirectory;
    try {
        // An empty option means the default directory; a given one is ensured as a private
        // directory.
        if (_configDirectory.isEmpty()) _configDirectory = ApiConfig::defaultConfigDirectory();
        else ensurePrivateDirectory(_configDirectory);
    } catch (...) {
        // The failure is held rather than thrown, so the binding, the lock and the cleanups still
        // run and the error reaches the error screen later.
        configDirectoryFailure = std::current_exception();
        // An empty directory tells the later steps there is nowhere to keep files.
        _configDirectory.clear();
    }
    TrayDiagnostics::setDirectory(_configDirectory);

    _ui.initialiseBinding();
    TrayDiagnostics::log(QStringLiteral("main: binding ready"));

    const bool tvMode = TvEnvironment::detect(_options.arguments);

    // A second instance stops here, before any cleanup could touch files the running copy is
    // using.
    if (!DesktopSingleInstance::acquire(_options.instancePort)) {
        consoleLine(QStringLiteral("[APP] another OvrinVPN instance is already running"));
        co_return StartupOutcome::anotherInstance;
    }
    TrayDiagnostics::log(QStringLiteral("main: single instance acquired"));
    _ui.installCloseGuard();
    TrayDiagnostics::log(QStringLiteral("main: close guard installed"));

    co_await cleanupStaleHysteria();
    TrayDiagnostics::log(QStringLiteral("main: stale hysteria cleanup done"));
    cleanupStaleTemporaries();

    std::exception_ptr failure;
    try {
        // Rethrown inside the try so that a directory failure reaches the same error screen as a
        // failed configuration or session setup.
        if (configDirectoryFailure) std::rethrow_exception(configDirectoryFailure);
        const ApiConfig config = ApiConfig::resolve(_configDirectory, _options.executableDirectory);
        _session = co_await _createSessionController(config, _configDirectory);
        TrayDiagnostics::log(QStringLiteral("main: session controller ready"));
        // A root that cannot load ends with uiFailed instead of trying the error screen.
        if (!_ui.showApplicationRoot(tvMode, *_session, config)) co_return StartupOutcome::uiFailed;
        co_return StartupOutcome::applicationShown;
    } catch (...) {
        failure = std::current_exception();
    }
    // If even the error screen cannot load, the outcome is uiFailed and the process exits with 1.
    if (!_ui.showStartupError(failureMessage(failure))) co_return StartupOutcome::uiFailed;
    co_return StartupOutcome::startupErrorShown;
}

QCoro::Task<> StartupSequence::cleanupStaleHysteria() {
    // Without a configuration directory there is no record of a leftover, and nothing is stopped.
    const QString enginePath = HysteriaRuntime(_options.executableDirectory, _options.executableDirectory).locate();
    co_await HysteriaProcessGuard::cleanupStale(_configDirectory, enginePath);
}

void StartupSequence::cleanupStaleTemporaries() {
    // Temporaries of writes a crash cut short; the single-instance lock is held, so no other copy
    // of the client writes here now. A session whose in-place rewrite was cut short is first put
    // back from its complete temporary.
    try {
        if (!_configDirectory.isEmpty()) FileSessionStore(_configDirectory).recoverNow();
    } catch (...) {
        // Its temporary may be the only complete copy: every temporary stays for the next start.
        TrayDiagnostics::log(QStringLiteral("main: session not recovered; temporaries kept"));
        return;
    }
    for (const QString& path : removeStaleTemporaries(clientFileDirectories(_configDirectory)))
        TrayDiagnostics::log(QStringLiteral("main: removed stale temporary ") + path);
}

QCoro::Task<std::unique_ptr<SessionController>> StartupSequence::_createSessionController(ApiConfig config,
                                                                                        QString configDirectory) {
    // The parameters are taken by value, so the coroutine keeps its own copies across the identity
    // await.
    auto store = std::make_shared<FileSessionStore>(std::move(configDirectory));
    std::shared_ptr<ControlApiClient> client = createControlApiClient(config.baseUri());
    DeviceIdentity identity = co_await DeviceIdentity::resolve();
    co_return std::make_unique<SessionController>(std::move(client), std::move(identity), std::move(store));
}

}  // namespace ovrin
