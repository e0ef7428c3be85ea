#pragma once
// Brings the VPN down completely before an update is installed, then launches the installer:
// active engine, a background Xray session, leftover engine processes, the TUN adapter, engine
// disposal, the installer. What each step does is given by the caller (the home screen knows
// its engines). One run is shared by all callers; after a failure a new run starts from the
// first step, skipping disposals that already happened.
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "support/errors.h"

namespace ovrin {

// "Could not stop VPN at \"<stage>\": <error text>"
class UpdateShutdownException : public AppException {
  public:
    UpdateShutdownException(QString stage, std::exception_ptr error);
    QString typeName() const override { return QStringLiteral("UpdateShutdownException"); }
    QString text() const override { return message(); }
    const QString& stage() const { return _stage; }
    const std::exception_ptr& error() const { return _error; }
    QString errorText() const;

  private:
    QString _stage;
    std::exception_ptr _error;
};

OVRIN_EXCEPTION(UpdateInstallException, AppException)

class UpdateShutdown : public QObject {
    Q_OBJECT
  public:
    using Step = std::function<QCoro::Task<>()>;
    struct Steps {
        std::function<bool()> isXrayActive;
        Step stopActiveEngine;
        Step stopXray;
        Step disposeEngines;
        Step ensureProcessesStopped;
        Step awaitTunRelease;
        Step disposeXray;
        Step launchUpdater;
    };

    explicit UpdateShutdown(Steps steps, QObject* parent = nullptr);
    ~UpdateShutdown() override;

    QCoro::Task<> run();
    // Awaits `stop` when `isRunning` answers true.
    static QCoro::Task<> stopIfRunning(std::function<bool()> isRunning, Step stop);

    const QString& stage() const { return _stage; }
    bool completed() const { return _completed; }

  private:
    struct Run;
    QCoro::Task<> _run();
    QCoro::Task<> _step(const char* stage, const Step& step);

    Steps _steps;
    std::shared_ptr<Run> _running;
    bool _completed = false;
    bool _enginesDisposed = false;
    bool _xrayDisposed = false;
    QString _stage = QStringLiteral("start");
};

}  // namespace ovrin
