/*
 * Connects the home screen to the update controller. _initUpdateController logs the previous
 * installation's recorded result, resolves the manifest URL and applies the transport policy;
 * _startController then builds the service, downloader and controller and starts a check. The
 * controller calls back into _installUpdate with a verified installer, which runs the screen's
 * shutdown steps. The last of those steps, _launchUpdater, rechecks the installer's digest,
 * records the pending build, starts the elevated installer and ends the process. The callbacks
 * hold a QPointer to this object, so a closed screen makes the install fail with an exception.
 */
#include "services/update/home_updates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "services/api/api_config.h"
#include "services/app/app_process_guard.h"
#include "services/app/tray_diagnostics.h"
#include "services/update/installer_launcher.h"
#include "services/update/update_downloader.h"
#include "services/update/update_endpoint.h"
#include "services/update/update_result_store.h"
#include "services/update/update_service.h"
#include "support/app_identity.h"
#include "support/file_io.h"
#include "support/lifetime.h"
#include "support/sha256.h"

namespace ovrin {
namespace {

// Windows runs the downloaded setup program itself. Other platforms hand the package to the
// installer and elevator programs whose paths are fixed at build time.
std::shared_ptr<InstallerLauncher> platformLauncher() {
#ifdef Q_OS_WIN
    return std::make_shared<WindowsInstallerLauncher>();
#else
    return std::make_shared<PosixInstallerLauncher>(QStringLiteral(OVRIN_UPDATE_INSTALLER),
                                                    QStringLiteral(OVRIN_UPDATE_ELEVATOR));
#endif
}

QString installerNotFound() {
    return QStringLiteral("The verified installer no longer exists.");
}

}  // namespace

HomeUpdates::HomeUpdates(HomeUpdateSettings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings)) {}

HomeUpdates::~HomeUpdates() {
    dispose();
}

QString HomeUpdates::dataDirectory() const {
    return _settings.dataDirectory.isEmpty() ? ApiConfig::defaultConfigDirectory() : _settings.dataDirectory;
}

// _disposed makes a second call, such as the destructor's, a no-op. The two start methods check it
// too, so no controller is built after the screen has ended. controllerChanged tells property
// watchers that the controller is gone.
void HomeUpdates::dispose() {
    if (_disposed) return;
    _disposed = true;
    if (_controller) {
        _controller->dispose();
        _controller->deleteLater();
        _controller = nullptr;
        Q_EMIT controllerChanged();
    }
}

void HomeUpdates::_initUpdateController() {
    if (_disposed || _controller) return;
    try {
        // Failures while reading the previous result are only logged, so a damaged record does not
        // stop update checks.
        const WindowsUpdateResult previous =
            WindowsUpdateResultStore(dataDirectory(), app_identity::kBuildNumber).consume();
        if (previous.outcome != WindowsUpdateOutcome::none) {
            TrayDiagnostics::log(QStringLiteral("updater: previous install result=") +
                                 windowsUpdateOutcomeName(previous.outcome) + QStringLiteral(" build=") +
                                 QString::number(previous.build) + QStringLiteral(" backup=") +
                                 previous.backup + QStringLiteral(" detail=") + previous.detail);
        }
    } catch (...) {
        TrayDiagnostics::log(QStringLiteral("updater: could not read previous install result: ") +
                             errorText(std::current_exception()));
    }

    QUrl manifestUri;
    try {
        // An empty configured URL falls back to the built-in one. An unparsable URL disables
        // checks for the rest of this run.
        manifestUri = WindowsUpdateEndpoint::parseConfigured(
            _settings.manifestUrl.isEmpty() ? WindowsUpdateEndpoint::manifestUrl() : _settings.manifestUrl);
    } catch (const UpdateEndpointException& e) {
        TrayDiagnostics::log(QStringLiteral("updater: invalid update manifest URL: ") + e.message() +
                             QStringLiteral("; checks disabled"));
        return;
    }
    UpdateConfig config;
    config.manifestUri = manifestUri;
    config.currentBuild = app_identity::kBuildNumber;
    config.channel = app_identity::releaseChannel();
    config.checkTimeout = _settings.checkTimeout;
#ifdef Q_OS_WIN
    const QString platform = QStringLiteral("windows");
#else
    const QString platform = QStringLiteral("linux");
#endif
    // The log line records every input of the transport decision, so a rejected URL can be
    // explained from the log alone.
    const bool allowed = config.allowsTransport();
    TrayDiagnostics::log(
        QStringLiteral("updater: platform=") + platform + QStringLiteral(" manifest scheme=") +
        manifestUri.scheme() + QStringLiteral(" channel=") + config.channel + QStringLiteral(" build=") +
        QString::number(config.currentBuild) + QStringLiteral(" allowInsecureHttp=") +
        (config.allowInsecureHttp ? QStringLiteral("true") : QStringLiteral("false")) +
        QStringLiteral(" allowed=") + (allowed ? QStringLiteral("true") : QStringLiteral("false")));
    if (!allowed) {
        TrayDiagnostics::log(QStringLiteral("updater: transport policy rejected manifest URL"));
        return;
    }
    _startController(config);
}

void HomeUpdates::_startController(const UpdateConfig& config) {
    // Tests call this directly with their own config, so it repeats the disposed and already-built
    // guards.
    if (_disposed || _controller) return;
    try {
        // The downloads folder is created before anything is built. If creating it fails,
        // _controller stays null and the failure is only logged.
        const QString downloads = QDir(dataDirectory()).filePath(QStringLiteral("updates"));
        ensureDirectory(downloads);
        auto* service = new UpdateService(config, _settings.extraCas);
        auto* downloader = new UpdateDownloader(_settings.extraCas, _settings.downloadHeadTimeout,
                                                _settings.downloadChunkTimeout);
        // The controller may call the installer after this object is deleted. The QPointer turns
        // that case into an UpdateInstallException rather than a call through a dangling pointer.
        const QPointer<HomeUpdates> self(this);
        UpdateController::Installer installer = [self](VerifiedInstaller file) -> QCoro::Task<> {
            if (!self) throw UpdateInstallException(QStringLiteral("The home screen has been closed."));
            return self->_installUpdate(std::move(file));
        };
        _controller = new UpdateController(service, downloader, downloads, std::move(installer), this);
    } catch (...) {
        TrayDiagnostics::log(QStringLiteral("updater: could not start: ") +
                             errorText(std::current_exception()));
        return;
    }
    // The signal is sent only after _controller is set, and the first check starts after that.
    Q_EMIT controllerChanged();
    _controller->startCheck();
}

QCoro::Task<> HomeUpdates::_installUpdate(VerifiedInstaller file) {
    QString directory;
    try {
        directory = dataDirectory();
    } catch (...) {
        throw UpdateInstallException(QStringLiteral("Не удалось подготовить обновление: ") +
                                     errorText(std::current_exception()));
    }
    // Only existence is checked here. The file's content is checked again in _launchUpdater, after
    // the VPN is down and just before the installer runs.
    if (!QFileInfo::exists(file.path)) throw UpdateInstallException(installerNotFound());
    if (!_controller || !_controller->manifest())
        throw UpdateInstallException(QStringLiteral("The target build is not known."));
    // The build number names the setup log and is recorded as the pending installation; for
    // example, build 412 gives "setup-412.log" in the result store's folder.
    const int build = _controller->manifest()->build;

    const WindowsUpdateResultStore store(directory, app_identity::kBuildNumber);
    const QString setupLog =
        QDir(store.directory())
            .filePath(QStringLiteral("setup-") + QString::number(build) + QStringLiteral(".log"));
    // Only launchUpdater is added to the screen's steps, so without engineSteps the shutdown just
    // launches the installer.
    UpdateShutdown::Steps steps = _settings.engineSteps ? _settings.engineSteps() : UpdateShutdown::Steps{};
    const QPointer<HomeUpdates> self(this);
    steps.launchUpdater = [self, file, build, setupLog]() -> QCoro::Task<> {
        if (!self) throw UpdateInstallException(QStringLiteral("The home screen has been closed."));
        return self->_launchUpdater(file, build, setupLog);
    };
    try {
        ensureDirectory(store.directory());
        UpdateShutdown shutdown(std::move(steps));
        co_await shutdown.run();
    } catch (const UpdateShutdownException& e) {
        if (e.stage() == QLatin1String("updater"))
            throw UpdateInstallException(QStringLiteral("Обновление не запущено: ") + e.errorText());
        throw UpdateInstallException(QStringLiteral("Не удалось остановить VPN (") + e.stage() +
                                     QStringLiteral("): ") + e.errorText());
    } catch (...) {
        throw UpdateInstallException(QStringLiteral("Не удалось подготовить обновление: ") +
                                     errorText(std::current_exception()));
    }
}

QCoro::Task<> HomeUpdates::_launchUpdater(VerifiedInstaller file, int build, QString setupLogPath) {
    // An empty executable path or a zero pid in the settings means this process.
    const QString executable = _settings.executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                  : _settings.executablePath;
    const qint64 pid = _settings.pid > 0 ? _settings.pid : QCoreApplication::applicationPid();
    const std::shared_ptr<InstallerLauncher> launcher =
        _settings.launcher ? _settings.launcher : platformLauncher();
    const std::function<void()> exitProcess = _settings.exitProcess;
    const WindowsUpdateResultStore store(dataDirectory(), app_identity::kBuildNumber);

    // The pending build is written only after the other-instance check returns. Each failure below
    // clears the record again, so the store does not keep an installation that never started.
    co_await AppProcessGuard::ensureNoOtherInstances(executable, pid);
    store._write(build);

    // The installer sits in a folder the user's own programs can write and is about to run with
    // administrator rights: it must still be exactly the file that was verified.
    bool unchanged = false;
    // The digest is taken after the shutdown steps have run. If the file cannot be read, the
    // failure is reported as a missing installer.
    try {
        const FileDigest now = digestFile(file.path);
        unchanged = now.size == file.size && now.sha256 == file.sha256;
    } catch (...) {
        store.clear();
        throw UpdateInstallException(installerNotFound());
    }
    // A file whose size or digest differs is deleted, so the next attempt downloads a fresh copy.
    if (!unchanged) {
        removeFileIfExists(file.path);
        store.clear();
        throw UpdateInstallException(
            QStringLiteral("Установщик изменился после проверки и был удалён. Загрузите обновление заново."));
    }

    try {
        QStringList switches = installerSwitches();
#ifndef Q_OS_WIN
        // The POSIX installer copies the package somewhere only root can write and checks the copy.
        switches << QStringLiteral("/SHA256=") + file.sha256;
#endif
        // The installer receives the store's path as its result file, so the outcome is written
        // where the store reads it.
        auto launch = launcher->launch(file.path, switches, setupLogPath, store.path());
        co_await std::move(launch);
    } catch (const WindowsInstallerLaunchException& e) {
        store.clear();
        throw UpdateInstallException(e.message());
    }
    TrayDiagnostics::log(QStringLiteral("updater: installer started for build ") + QString::number(build));
    // The process ends only after the launcher reports that the installer started. exitProcess
    // replaces QCoreApplication::exit(0) when the settings provide it.
    if (exitProcess)
        exitProcess();
    else
        QCoreApplication::exit(0);
}

QCoro::Task<QString> HomeUpdates::_checkUpdatesManually() {
    // LifetimeGuard and the QPointer detect this object or the controller going away during the
    // awaited check. In that case the answer is empty.
    if (!_controller) co_return QStringLiteral("Проверка обновлений недоступна.");
    const LifetimeGuard alive(this);
    const QPointer<UpdateController> controller(_controller);
    co_await controller->check();
    if (!alive || _disposed || !controller) co_return QString();
    // The sentence follows the controller's state after the check: idle and checking share the
    // in-progress text, and the three failure states share one text.
    switch (controller->serviceState()) {
        case UpdateState::idle:
        case UpdateState::checking:
            co_return QStringLiteral("Проверка обновлений...");
        case UpdateState::upToDate:
            co_return QStringLiteral("Установлена последняя версия.");
        case UpdateState::available: {
            const auto& manifest = controller->manifest();
            co_return QStringLiteral("Доступно обновление ") + (manifest ? manifest->version : QString()) +
                QLatin1Char('.');
        }
        case UpdateState::incompatible:
            co_return QStringLiteral(
                "Эта версия не может обновиться сама. Установите новую версию OvrinVPN с сайта.");
        case UpdateState::unavailable:
        case UpdateState::invalidManifest:
        case UpdateState::channelMismatch:
            co_return QStringLiteral("Не удалось проверить обновления.");
    }
    // Reached only for a value outside the enumerators.
    co_return QString();
}

}  // namespace ovrin
