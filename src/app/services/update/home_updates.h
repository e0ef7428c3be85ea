#pragma once
// The home screen's update machinery, held by the screen by composition: it starts the update
// controller when the screen starts (logging the previous installation's result), installs a
// verified update (bringing the VPN down first) and answers the manual check.
//
// The engines are the screen's: what the installation stops is given as `engineSteps`.
#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "services/update/update_controller.h"
#include "services/update/update_shutdown.h"

namespace ovrin {

class InstallerLauncher;

struct HomeUpdateSettings {
    // The application data directory; empty: the configuration directory.
    QString dataDirectory;
    // The manifest URL as configured; empty: the one built in.
    QString manifestUrl;
    // Trusted for loopback update hosts only; the program passes developmentCaCertificates().
    QList<QSslCertificate> extraCas;
    // The running program and its process id; empty / 0: this process.
    QString executablePath;
    qint64 pid = 0;
    // Starts the installer; null: this platform's launcher.
    std::shared_ptr<InstallerLauncher> launcher;
    // Everything before the installer launch (stop engines, wait for the adapter, dispose);
    // the launch step is filled in. Null: there is nothing to stop.
    std::function<UpdateShutdown::Steps()> engineSteps;
    // Ends the process once the installer runs; null: QCoreApplication::exit(0).
    std::function<void()> exitProcess;
    std::chrono::milliseconds checkTimeout = UpdateConfig::kDefaultCheckTimeout;
    std::chrono::milliseconds downloadHeadTimeout{30000};
    std::chrono::milliseconds downloadChunkTimeout{30000};
};

class HomeUpdates : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* controller READ controllerObject NOTIFY controllerChanged)
  public:
    explicit HomeUpdates(HomeUpdateSettings settings = {}, QObject* parent = nullptr);
    ~HomeUpdates() override;

    // The screen's start: consumes the previous result, builds the controller, starts a check.
    void _initUpdateController();
    // Builds the controller on `config` and starts a check (the last steps of
    // _initUpdateController; tests point `config` at a local server).
    void _startController(const UpdateConfig& config);
    // The controller's installer callback; ends the process when the installer runs, otherwise
    // fails with UpdateInstallException.
    QCoro::Task<> _installUpdate(VerifiedInstaller file);
    // One Russian sentence for the settings screen ("" once the screen has gone).
    QCoro::Task<QString> _checkUpdatesManually();
    // The screen's end: disposes the controller.
    void dispose();

    UpdateController* controller() const { return _controller; }
    QObject* controllerObject() const { return _controller; }
    QString dataDirectory() const;

  Q_SIGNALS:
    void controllerChanged();

  private:
    QCoro::Task<> _launchUpdater(VerifiedInstaller file, int build, QString setupLogPath);

    HomeUpdateSettings _settings;
    UpdateController* _controller = nullptr;
    bool _disposed = false;
};

}  // namespace ovrin
