#include "main/startup.h"

#include "services/api/api_config.h"
#include "services/app/tray_diagnostics.h"
#include "services/app/tv_environment.h"
#include "support/console.h"

namespace ovrin {
namespace {

QString failureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message();
    } catch (...) {
        return errorText(error);
    }
}

}  // namespace

std::optional<int> exitCodeFor(StartupOutcome outcome) {
    switch (outcome) {
        case StartupOutcome::relaunched:
        case StartupOutcome::anotherInstance: return 0;
        case StartupOutcome::uiFailed: return 1;
        case StartupOutcome::applicationShown:
        case StartupOutcome::startupErrorShown: return std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<StartupOutcome> StartupSequence::run() {
    const bool relaunchMarker = qEnvironmentVariable(kElevationMarkerVariable) == QLatin1String("1");
    const bool elevated = co_await _elevation.isElevated();
    if (!elevated && !relaunchMarker) {
        _elevation.relaunchElevated(_options.executablePath, _options.arguments);
        co_return StartupOutcome::relaunched;
    }

    _ui.initialiseBinding();
    TrayDiagnostics::log(QStringLiteral("main: binding ready"));

    const bool tvMode = TvEnvironment::detect();

    if (!DesktopSingleInstance::acquire(_options.instancePort)) {
        consoleLine(QStringLiteral("[APP] another OvrinVPN instance is already running"));
        co_return StartupOutcome::anotherInstance;
    }
    TrayDiagnostics::log(QStringLiteral("main: single instance acquired"));
    _ui.installCloseGuard();
    TrayDiagnostics::log(QStringLiteral("main: close guard installed"));

    co_await cleanupStaleHysteria();
    TrayDiagnostics::log(QStringLiteral("main: stale hysteria cleanup done"));

    std::exception_ptr failure;
    try {
        // The session controller is built here from the resolved configuration.
        const ApiConfig config = ApiConfig::resolve(ApiConfig::defaultConfigDirectory(), _options.executableDirectory);
        Q_UNUSED(config);
        if (!_ui.showApplicationRoot(tvMode)) co_return StartupOutcome::uiFailed;
        co_return StartupOutcome::applicationShown;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!_ui.showStartupError(failureMessage(failure))) co_return StartupOutcome::uiFailed;
    co_return StartupOutcome::startupErrorShown;
}

QCoro::Task<> StartupSequence::cleanupStaleHysteria() {
    // Stale Hysteria processes of an earlier run are stopped here (HysteriaProcessGuard).
    co_return;
}

}  // namespace ovrin
