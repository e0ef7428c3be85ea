/*
 * Drives the update flow the user sees over an UpdateService that checks and an UpdateDownloader
 * that fetches, folding both into one phase, an optional progress fraction and an optional error
 * message, all announced through changed(). check(), download() and install() are coroutines
 * guarded by _busy, so a call made while another runs returns at once; while one runs, service
 * notifications are ignored and the coroutine sets the phase itself when it resumes. A download
 * takes the manifest's URL, digest and size (the APK ones on Android, the installer ones
 * elsewhere) to a VerifiedInstaller that install() hands to the injected Installer. After
 * dispose(), every operation returns at once.
 */
#include "services/update/update_controller.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "services/update/update_downloader.h"
#include "services/update/update_service.h"
#include "services/vpn/engine_file_names.h"
#include "support/file_io.h"
#include "support/lifetime.h"

namespace ovrin {

UpdateController::UpdateController(UpdateService* service, UpdateDownloader* downloader,
                                   QString downloadDirectory, Installer installer, QObject* parent)
    : QObject(parent),
      _service(service),
      _downloader(downloader),
      _downloadDirectory(std::move(downloadDirectory)),
      _installer(std::move(installer)) {
    // Parenting both objects to the controller makes Qt delete them with it; this is how the
    // constructor takes ownership.
    _service->setParent(this);
    _downloader->setParent(this);
    connect(_service, &UpdateService::changed, this, &UpdateController::_onServiceChanged);
}

UpdateController::~UpdateController() = default;

const std::optional<UpdateManifest>& UpdateController::manifest() const {
    return _service->manifest();
}

UpdateState UpdateController::serviceState() const {
    return _service->state();
}

bool UpdateController::_isAndroid() const {
    return _service->config().isAndroid;
}

// A version such as "1.2.3" gives "<dir>/OvrinVPN-Setup-1.2.3.exe" on Windows, ".deb" instead on
// other desktops, and "<dir>/OvrinVPN-1.2.3.apk" on Android. A version that
// unsafeFileNameComponentReason objects to gives an empty path, which download() reports as a
// failure.
QString UpdateController::installerPathFor(const UpdateManifest& manifest) const {
    // The version comes from the server: it must stay one file-name component.
    if (!unsafeFileNameComponentReason(manifest.version).isEmpty()) return {};
#ifdef Q_OS_WIN
    const QString suffix = QStringLiteral(".exe");
#else
    const QString suffix = QStringLiteral(".deb");
#endif
    const QString name = _isAndroid()
                             ? QStringLiteral("OvrinVPN-") + manifest.version + QStringLiteral(".apk")
                             : QStringLiteral("OvrinVPN-Setup-") + manifest.version + suffix;
    return QDir(_downloadDirectory).filePath(name);
}

void UpdateController::dispose() {
    if (_disposed) return;
    _disposed = true;
    // Disconnecting first means nothing the service emits from here on reaches _onServiceChanged.
    disconnect(_service, nullptr, this, nullptr);
    _service->dispose();
    _downloader->dispose();
}

void UpdateController::_onServiceChanged() {
    // While an operation runs, its coroutine owns the phase and sets it after resuming.
    if (_busy) return;
    switch (_service->state()) {
        case UpdateState::upToDate:
            _phase = UpdatePhase::idle;
            _errorMessage.reset();
            break;
        case UpdateState::available:
            _phase = UpdatePhase::available;
            _errorMessage.reset();
            break;
        case UpdateState::incompatible:
        case UpdateState::unavailable:
        case UpdateState::invalidManifest:
        case UpdateState::channelMismatch:
            _phase = UpdatePhase::idle;
            _errorMessage = _service->errorMessage();
            break;
        // These states leave the phase as it is, but changed() is still emitted so the screen
        // rereads the service.
        case UpdateState::idle:
        case UpdateState::checking:
            break;
    }
    Q_EMIT changed();
}

void UpdateController::_fail(const QString& message) {
    _phase = UpdatePhase::failed;
    _errorMessage = message;
    Q_EMIT changed();
}

QCoro::Task<> UpdateController::check() {
    if (_busy || _disposed) co_return;
    _busy = true;
    _phase = UpdatePhase::checking;
    _progress.reset();
    _errorMessage.reset();
    Q_EMIT changed();
    // The guard tells, after the await, whether the controller still exists; if it does not, no
    // member may be touched.
    const LifetimeGuard alive(this);
    // The failure is held instead of propagating at once, so _busy is cleared and changed() is
    // emitted first. It is rethrown at the end.
    std::exception_ptr failure;
    try {
        co_await _service->check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    _busy = false;
    // The available state becomes the available phase. A service still reporting checking falls
    // back to idle.
    if (_service->state() == UpdateState::available)
        _phase = UpdatePhase::available;
    else if (_service->state() == UpdateState::checking)
        _phase = UpdatePhase::idle;
    Q_EMIT changed();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> UpdateController::download() {
    if (_busy || _disposed) co_return;
    const bool android = _isAndroid();
    const auto& manifest = _service->manifest();
    // With no manifest, all three values stay empty or zero and the first test fails. So *manifest
    // below is only reached with a manifest present.
    const QString location = !manifest ? QString() : android ? manifest->apkUrl : manifest->installerUrl;
    const QString digest = !manifest ? QString() : android ? manifest->apkSha256 : manifest->sha256;
    const qint64 size = !manifest ? 0 : android ? manifest->apkSize : manifest->installerSize;
    // A size of zero or less counts as missing, because the downloader's bound and the size check
    // below need a positive length.
    if (location.isEmpty() || digest.isEmpty() || size <= 0) {
        _fail(android ? QStringLiteral("Update manifest has no APK, checksum or size.")
                      : QStringLiteral("Update manifest has no installer, checksum or size."));
        co_return;
    }
    const QUrl uri(location, QUrl::StrictMode);
    if (!uri.isValid() || uri.isRelative() || uri.host().isEmpty()) {
        _fail(android ? QStringLiteral("Update manifest has an invalid APK URL.")
                      : QStringLiteral("Update manifest has an invalid installer URL."));
        co_return;
    }
    // Only Android requires https here. For the other builds the downloader, called with insecure
    // http off, rejects anything but https.
    if (android && uri.scheme().toLower() != QLatin1String("https")) {
        _fail(QStringLiteral("Android APK downloads must use HTTPS."));
        co_return;
    }
    const QString target = installerPathFor(*manifest);
    if (target.isEmpty()) {
        _fail(QStringLiteral("Update manifest has a version that cannot name a file."));
        co_return;
    }
    // The comparison is done in lower case, so a manifest digest written in upper-case hex still
    // matches.
    const QString expectedDigest = digest.toLower();

    _busy = true;
    _phase = UpdatePhase::downloading;
    _progress = 0.0;
    _errorMessage.reset();
    Q_EMIT changed();

    const LifetimeGuard alive(this);
    // The progress callback captures a QPointer and does nothing once the controller is gone. It
    // also reports nothing without a known positive total; for example, 3 MB of 12 MB gives 0.25,
    // clamped to 0..1.
    const QPointer<UpdateController> self(this);
    UpdateDownloader::Progress progress = [self](qint64 received, std::optional<qint64> total) {
        if (!self || !total || *total <= 0) return;
        self->_progress = std::clamp(double(received) / double(*total), 0.0, 1.0);
        Q_EMIT self->changed();
    };
    std::optional<VerifiedInstaller> verified;
    std::optional<QString> failure;
    try {
        // Passing the manifest size as maxBytes makes the downloader stop as soon as the body
        // grows past it.
        auto fetch = _downloader->download(uri, target, false, std::move(progress), size);
        const FileDigest received = co_await std::move(fetch);
        if (!alive) co_return;
        // The digest was taken from the bytes as they were written; the size is the file's own.
        const qint64 length = QFileInfo(target).size();
        if (received.sha256 != expectedDigest) {
            removeFileIfExists(target);
            throw UpdateDownloadException(
                android ? QStringLiteral("APK SHA-256 mismatch; downloaded file was removed.")
                        : QStringLiteral("Installer SHA-256 mismatch; downloaded file was removed."));
        }
        // Both the byte count reported by the downloader and the file on disk must equal the
        // manifest size; either mismatch removes the file.
        if (length != size || received.size != size) {
            removeFileIfExists(target);
            throw UpdateDownloadException((android ? QStringLiteral("APK size mismatch: got ")
                                                   : QStringLiteral("Installer size mismatch: got ")) +
                                          QString::number(length) + QStringLiteral(", expected ") +
                                          QString::number(size) + QLatin1Char('.'));
        }
        verified = VerifiedInstaller{target, length, received.sha256};
    } catch (...) {
        // Every exception, from these checks or from the downloader, ends as text in the failed
        // phase instead of leaving the coroutine.
        failure = errorText(std::current_exception());
    }
    if (!alive) co_return;
    if (verified) {
        _installerFile = std::move(verified);
        _phase = UpdatePhase::installReady;
        _progress = 1.0;
        _errorMessage.reset();
    } else {
        _installerFile.reset();
        _phase = UpdatePhase::failed;
        _errorMessage = failure;
    }
    _busy = false;
    Q_EMIT changed();
}

QCoro::Task<> UpdateController::install() {
    // Installation needs the installReady phase and a verified download; otherwise the call does
    // nothing.
    if (_busy || _disposed || _phase != UpdatePhase::installReady || !_installerFile) co_return;
    _busy = true;
    _phase = UpdatePhase::installing;
    _errorMessage.reset();
    Q_EMIT changed();
    const LifetimeGuard alive(this);
    std::optional<QString> failure;
    try {
        auto run = _installer(*_installerFile);
        co_await std::move(run);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!alive) co_return;
    if (failure) {
        _phase = UpdatePhase::failed;
        _errorMessage = failure;
    } else if (_isAndroid()) {
        _phase = UpdatePhase::installReady;
        _errorMessage = QStringLiteral("Подтвердите установку в системном окне Android.");
    }
    _busy = false;
    Q_EMIT changed();
}

void UpdateController::startCheck() {
    // The task runs detached, under the name and log tag given here.
    startDetached(check(), QStringLiteral("update check"), QStringLiteral("[UPDATE]"));
}

void UpdateController::startDownload() {
    startDetached(download(), QStringLiteral("update download"), QStringLiteral("[UPDATE]"));
}

void UpdateController::startInstall() {
    startDetached(install(), QStringLiteral("update install"), QStringLiteral("[UPDATE]"));
}

}  // namespace ovrin
