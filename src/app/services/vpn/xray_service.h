#pragma once
// The Xray engine (VLESS) behind ProtocolService. The engine needs administrator rights, so the
// client never starts it itself: it prepares a session directory beside the configuration file,
// starts the elevated helper from the protected runtime with that directory, and from then on
// talks to the helper only through files there:
//
//   xray-config.json  client      the copy of the configuration that is tested and run
//   start.json   client → helper   {"exe":…,"config":<that copy>}
//   heartbeat    client → helper   "1", rewritten every 5 s while the session is healthy
//   status.json  helper → client   {"state":"running","pid":N} / {"state":"error","message":…} / "stopped"
//   session.json client            the proven identity of the engine process
//   stop         client → helper   "stop"
//
// The client terminates the engine itself only when the helper is gone, and only after proving
// the process is this session's own (XrayProcessStopper).
//
// The engine runs with administrator rights, so it never reads the configuration where the home
// screen wrote it (a folder every process of the user may change): the configuration is copied
// into the session directory, which only the client and the helper can change, and that copy is
// the one tested and run.
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/process_runner.h"
#include "services/vpn/protocol_service.h"
#include "services/vpn/xray_adapter_inspector.h"
#include "services/vpn/xray_helper_protocol.h"
#include "services/vpn/xray_process_stopper.h"
#include "services/vpn/xray_session_watcher.h"
#include "support/json_fields.h"

namespace ovrin {

OVRIN_EXCEPTION(XrayServiceException, AppException)

// What happened to the helper when a start failed after it had reported "running".
enum class XrayStartFailureOutcome { stopped, orphaned, helperStillRunning };

// How the helper is found and launched: the PowerShell script on Windows, the helper program on POSIX.
enum class XrayHelperStyle { windows, posix };

struct XrayServiceSettings {
    std::chrono::milliseconds connectDelay = std::chrono::seconds(2);
    std::chrono::milliseconds heartbeatInterval = std::chrono::seconds(5);
    std::chrono::milliseconds statusInterval = std::chrono::milliseconds(500);
    std::chrono::milliseconds configTestTimeout = std::chrono::seconds(15);
    std::chrono::milliseconds readinessTimeout = std::chrono::seconds(35);
    std::chrono::milliseconds stopStatusTimeout = std::chrono::seconds(8);
    std::chrono::milliseconds failedStartStopTimeout = std::chrono::seconds(5);
    std::chrono::milliseconds statusPollInterval = std::chrono::milliseconds(200);
    std::chrono::milliseconds processStopTimeout = std::chrono::seconds(8);
    std::chrono::milliseconds processStopPollInterval = std::chrono::milliseconds(200);
    std::chrono::milliseconds tunReleaseTimeout = std::chrono::seconds(5);
    std::chrono::milliseconds tunPollInterval = std::chrono::milliseconds(250);
    std::chrono::milliseconds tunDiagnosticWindow = std::chrono::seconds(2);
    // status.json is read as soon as the session directory changes, not only at the polls (which
    // stay as the fallback). Off: the polls alone.
    bool watchSessionDirectory = true;
    int cleanupAttempts = 5;
    std::chrono::milliseconds cleanupRetryDelay = std::chrono::milliseconds(150);

    // Seams; empty ones take the forms for this system.
    std::shared_ptr<XrayProcessInspector> processInspector;
    std::shared_ptr<XrayAdapterInspector> adapterInspector;
    XrayProcessStopper::Terminate terminate;
    // The digest check of the helper (default XrayRuntime::verifyFile) and the elevation test
    // (default isProcessElevated()).
    std::function<QCoro::Task<bool>(QString helperPath)> verifyHelper;
    std::function<QCoro::Task<bool>()> isElevated;
    // The helper's form; nothing: this system's (tests run the Windows launch on any system).
    std::optional<XrayHelperStyle> helperStyle;
};

class XrayService : public ProtocolService {
    Q_OBJECT
  public:
    explicit XrayService(XrayServiceSettings settings = {}, QObject* parent = nullptr);
    ~XrayService() override;

    // Completes once the helper reported "running" and the engine process is identified; the
    // state is then `connecting`, and `connected` follows after the connect delay.
    QCoro::Task<> start(QString configPath, QString executablePath) override;
    // Concurrent calls share one stop. A failed stop keeps the session; a later one tries again.
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;
    bool isRunning() const override { return _sessionDirectory.has_value(); }

    // One poll of status.json (the status timer calls it).
    QCoro::Task<> refreshHelperStatus();
    // The started helper process exited with `exitCode`.
    QCoro::Task<> handleHelperExit(int exitCode);

    // A random version-4 UUID from the system's secure generator, lower-case, 8-4-4-4-12.
    static QString newSessionId();
    // `_redact`: every UUID-shaped text becomes "<uuid>".
    static QString redact(const QString& text);
    // `_psQuote`: a PowerShell literal string (single quotes, each inner one doubled).
    static QString psQuote(const QString& text);
    // `_isProcessElevated`: Windows "whoami.exe /groups" lists S-1-16-12288 with exit code 0
    // (no time limit); POSIX effective uid 0. False on any failure.
    static QCoro::Task<bool> isProcessElevated();
    static QCoro::Task<bool> isProcessElevatedViaWhoami();

    // The helper beside the engine: "<dir>\elevate-xray.ps1" / "<dir>/elevate-xray".
    static QString helperPathFor(const QString& executablePath, XrayHelperStyle style);

    struct HelperLaunch {
        QString program;
        QStringList arguments;
        // The started program only launches the helper and then ends (Windows without rights).
        bool launcherOnly = false;
    };
    static HelperLaunch helperLaunch(XrayHelperStyle style, bool elevated, const QString& helperPath,
                                     const QString& sessionDirectory);

    static XrayHelperStyle nativeHelperStyle();

    // Observation for the screens and tests.
    const std::optional<QString>& sessionDirectory() const { return _sessionDirectory; }
    const std::optional<QString>& sessionId() const { return _sessionId; }
    const std::optional<XrayProcessIdentity>& identity() const { return _identity; }
    QString helperStderr() const { return _helperStderr.join(QLatin1Char('\n')); }
    std::optional<XrayStartFailureOutcome> startFailureOutcome() const { return _startFailureOutcome; }
    bool helperExited() const { return _helperExited; }
    qint64 helperProcessId() const;

  private:
    class PendingOperation;

    QCoro::Task<> _testConfiguration(QString configPath, QString executablePath);
    void _createSession(const QString& configPath);
    QString _copyConfiguration(const QString& configPath) const;
    void _onSessionChanged();
    QCoro::Task<> _startElevated(QString executablePath, QString configPath);
    QCoro::Task<XrayHelperStatus> _waitForStatus(std::chrono::milliseconds limit, QStringList wanted);
    std::optional<XrayHelperStatus> _readStatus() const;
    std::optional<qint64> _readStatusPid() const;
    QCoro::Task<> _captureIdentity(QString configPath, QString executablePath, XrayHelperStatus status);
    QCoro::Task<> _recoverAfterHelperExit(int exitCode);
    QCoro::Task<> _internalStop();
    QCoro::Task<> _stopElevated();
    QCoro::Task<bool> _requestHelperStop();
    QCoro::Task<> _awaitTunRelease();
    QCoro::Task<> _stopEngineProcess();
    QCoro::Task<> _failedStartCleanup();
    QCoro::Task<> _cleanupSession();
    void _writeSessionFile(const QString& name, const QByteArray& bytes) const;
    void _onHelperExited(ChildProcess* helper, int exitCode, bool crashed);
    void _releaseHelper();
    void _onConnectTimer();
    void _onHeartbeatTimer();

    XrayServiceSettings _settings;
    XrayHelperStyle _style;
    std::optional<QString> _sessionDirectory;
    std::optional<QString> _sessionId;
    std::optional<XrayProcessIdentity> _identity;
    QPointer<XraySessionWatcher> _sessionWatcher;
    QPointer<ChildProcess> _helperProcess;
    bool _helperLaunched = false;
    bool _helperIsLauncher = false;
    bool _helperExited = false;
    bool _helperReportedRunning = false;
    std::optional<int> _helperExitCode;
    QStringList _helperStderr;
    bool _stopRequested = false;
    bool _disposing = false;
    bool _helperFailed = false;
    std::shared_ptr<PendingOperation> _recovery;
    std::shared_ptr<PendingOperation> _pendingStop;
    std::optional<XrayStartFailureOutcome> _startFailureOutcome;
    QTimer _connectTimer;
    QTimer _heartbeatTimer;
    QTimer _statusTimer;
};

}  // namespace ovrin
