#pragma once
// The update flow the user sees — check, download, install — as one phase value.
//
// The controller owns the check service and the downloader. One operation runs at a time
// (`busy`); a second one returns at once. Downloads land in the download directory as
// "OvrinVPN-Setup-<version>.exe" (POSIX: ".deb") through a ".part" file and are verified
// (size and SHA-256 against the manifest) before installation is offered.
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "services/update/update_config.h"
#include "services/update/update_manifest.h"

namespace ovrin {

class UpdateDownloader;
class UpdateService;

// A download that passed verification: what the installation re-checks before it launches it.
struct VerifiedInstaller {
    QString path;
    qint64 size = 0;
    QString sha256;  // lower-case hexadecimal
};

class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY changed)
    Q_PROPERTY(double progress READ progressValue NOTIFY changed)
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
  public:
    using Installer = std::function<QCoro::Task<>(VerifiedInstaller installer)>;

    // Takes ownership of `service` and `downloader`.
    UpdateController(UpdateService* service, UpdateDownloader* downloader, QString downloadDirectory,
                     Installer installer, QObject* parent = nullptr);
    ~UpdateController() override;

    UpdatePhase phase() const { return _phase; }
    QString phaseName() const { return updatePhaseName(_phase); }
    const std::optional<double>& progress() const { return _progress; }
    double progressValue() const { return _progress.value_or(0.0); }
    bool hasProgress() const { return _progress.has_value(); }
    const std::optional<VerifiedInstaller>& installerFile() const { return _installerFile; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    QString errorMessageText() const { return _errorMessage.value_or(QString()); }
    bool busy() const { return _busy; }
    UpdateService* service() const { return _service; }
    const std::optional<UpdateManifest>& manifest() const;
    UpdateState serviceState() const;
    const QString& downloadDirectory() const { return _downloadDirectory; }
    // The file a download of `manifest` goes to; empty when its version is no safe file name.
    QString installerPathFor(const UpdateManifest& manifest) const;

    QCoro::Task<> check();
    QCoro::Task<> download();
    QCoro::Task<> install();
    // Stops listening to the service and closes both HTTP clients.
    void dispose();

    // The same operations for the screen (each starts its work and returns).
    Q_INVOKABLE void startCheck();
    Q_INVOKABLE void startDownload();
    Q_INVOKABLE void startInstall();

  Q_SIGNALS:
    void changed();

  private:
    void _onServiceChanged();
    void _fail(const QString& message);
    bool _isAndroid() const;

    UpdateService* _service;
    UpdateDownloader* _downloader;
    QString _downloadDirectory;
    Installer _installer;
    UpdatePhase _phase = UpdatePhase::idle;
    std::optional<double> _progress;
    std::optional<VerifiedInstaller> _installerFile;
    std::optional<QString> _errorMessage;
    bool _busy = false;
    bool _disposed = false;
};

}  // namespace ovrin
