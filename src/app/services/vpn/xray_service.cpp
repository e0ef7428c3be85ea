/*
 * Runs the Xray engine through an elevated helper driven by files in a per-session directory.
 * start() verifies the helper, creates the owner-only session directory, copies and tests the
 * configuration, writes the start request and a heartbeat, and launches the helper. It then waits
 * for status.json to report running and records the engine's verified process identity; after that
 * the timers take over, and after the connect delay the state becomes connected. A helper exit
 * starts one shared recovery that stops the identified engine and waits for the TUN adapter to go.
 * stop() writes the stop file, waits for the helper's answer, stops the engine by identity and
 * waits for the TUN release. The session directory, _recovery and _pendingStop order these paths,
 * and most steps re-check the session and a LifetimeGuard after each await.
 */
#include "services/vpn/xray_service.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <coroutine>
#include <vector>

#include "platform/admin_directory.h"
#include "services/vpn/xray_helper_protocol.h"
#include "services/vpn/xray_process_support.h"
#include "services/vpn/xray_runtime.h"
#include "services/vpn/xray_tun_release.h"
#include "support/file_io.h"
#include "support/lifetime.h"
#include "support/signal_wait.h"

namespace ovrin {
namespace {

// The helper states read from status.json. running and error end a readiness wait; stopped and
// error end a stop wait.
const QString kStateRunning = QStringLiteral("running");
const QString kStateError = QStringLiteral("error");
const QString kStateStopped = QStringLiteral("stopped");

// Session file names come from the helper protocol as Latin-1 constants.
QString sessionFileName(const char* name) {
    return QString::fromLatin1(name);
}

}  // namespace

// An operation that several callers may await (the recovery, a stop); each waiter resumes from
// the event loop once it has finished and sees its failure.
class XrayService::PendingOperation {
  public:
    // Starts driving the task right away and hands back the shared operation. Any number of
    // callers can then wait on it, before or after it ends.
    static std::shared_ptr<PendingOperation> run(QCoro::Task<> task) {
        auto operation = std::make_shared<PendingOperation>();
        drive(operation, std::move(task));
        return operation;
    }

    // A waiter that arrives after the end does not suspend. Every waiter, early or late, rethrows
    // the same stored exception, so each one sees the operation's failure.
    static QCoro::Task<> wait(std::shared_ptr<PendingOperation> operation) {
        if (!operation->_done) {
            Awaiter awaiter{operation.get()};
            co_await awaiter;
        }
        if (operation->_error) std::rethrow_exception(operation->_error);
    }

  private:
    struct Awaiter {
        PendingOperation* operation;
        bool await_ready() const noexcept { return operation->_done; }
        // The handle is only stored here; drive resumes it when the operation ends.
        void await_suspend(std::coroutine_handle<> handle) { operation->_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    // The coroutine holds its own reference to the operation, so the operation stays alive until
    // the task ends even when no caller keeps one.
    static QCoro::Task<> drive(std::shared_ptr<PendingOperation> operation, QCoro::Task<> task) {
        try {
            co_await std::move(task);
        } catch (...) {
            operation->_error = std::current_exception();
        }
        operation->_done = true;
        // exchange empties the waiter list before any resumption. Each handle then resumes on a
        // zero-delay timer from the event loop rather than inside drive, so a waiter that starts
        // new work does not run within this frame.
        for (const auto handle : std::exchange(operation->_waiters, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }

    // Set only once, after the task has ended; _error is then either empty or the task's
    // exception.
    bool _done = false;
    std::exception_ptr _error;
    std::vector<std::coroutine_handle<>> _waiters;
};

XrayService::XrayService(XrayServiceSettings settings, QObject* parent)
    : ProtocolService(parent),
      _settings(std::move(settings)),
      _style(_settings.helperStyle.value_or(nativeHelperStyle())) {
    // Each dependency that was not supplied gets its default, so the rest of the service can call
    // them without checking for null.
    if (!_settings.processInspector) _settings.processInspector = createXrayProcessInspector();
    if (!_settings.adapterInspector) _settings.adapterInspector = createXrayAdapterInspector();
    if (!_settings.isElevated) _settings.isElevated = [] { return isProcessElevated(); };
    if (!_settings.verifyHelper) {
        // The default helper check builds a runtime with default options. It therefore compares
        // against the built-in table's third row and the installed folder's rules.
        _settings.verifyHelper = [](QString helper) -> QCoro::Task<bool> {
            const XrayRuntime runtime;
            co_return co_await runtime.verifyFile(std::move(helper));
        };
    }
    _connectTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % (100 ms) off the promotion delay.
    _connectTimer.setTimerType(Qt::PreciseTimer);
    // The connect timer is single-shot and promotes connecting to connected once. The heartbeat
    // and status timers repeat until a stop, a failure or the cleanup stops them.
    _connectTimer.setInterval(_settings.connectDelay);
    _heartbeatTimer.setInterval(_settings.heartbeatInterval);
    _statusTimer.setInterval(_settings.statusInterval);
    connect(&_connectTimer, &QTimer::timeout, this, &XrayService::_onConnectTimer);
    connect(&_heartbeatTimer, &QTimer::timeout, this, &XrayService::_onHeartbeatTimer);
    // Each status tick runs refreshHelperStatus as a detached task.
    connect(&_statusTimer, &QTimer::timeout, this,
            [this] { startDetached(refreshHelperStatus(), QStringLiteral("xray status poll")); });
}

XrayService::~XrayService() {
    // Destroyed without dispose while a helper still runs: ask it to stop the engine and let it
    // finish on its own instead of killing it (which would leave the elevated engine unattended).
    if (_helperProcess && _helperProcess->isRunning() && _sessionDirectory) {
        // Writing the stop file may fail; the destructor ignores it, because nothing is left to
        // report to.
        try {
            _writeSessionFile(sessionFileName(xray_session_files::stop), QByteArrayLiteral("stop"));
        } catch (...) {
        }
        ChildProcess* helper = _helperProcess;
        // Detached from this object and from parent ownership, the helper outlives the service. It
        // deletes itself when its process exits, and its exit no longer reaches _onHelperExited.
        helper->disconnect(this);
        helper->setParent(nullptr);
        connect(helper, &ChildProcess::exited, helper, &QObject::deleteLater);
    }
}

qint64 XrayService::helperProcessId() const {
    // 0 when no helper process is held.
    return _helperProcess ? _helperProcess->pid() : 0;
}

// ---- start ---------------------------------------------------------------------------------

QCoro::Task<> XrayService::start(QString configPath, QString executablePath) {
    // Refuses a disposed service, a second start while a session exists, and a blank engine or
    // configuration path.
    _throwIfDisposed();
    if (_sessionDirectory) throw ServiceStateException(QStringLiteral("xray is already running."));
    if (configPath.trimmed().isEmpty() || executablePath.trimmed().isEmpty())
        throw ServiceArgumentException(QStringLiteral("Executable path and config path must not be empty."));
#ifndef Q_OS_WIN
    // The kernel reports a process's program by its canonical path; the identity must match it.
    if (const QString canonical = QFileInfo(executablePath).canonicalFilePath(); !canonical.isEmpty())
        executablePath = canonical;
#endif
    // Clears the flags and the outcome of any earlier run, so a previous helper failure or
    // recovery does not decide this start.
    _stopRequested = false;
    _helperFailed = false;
    _recovery.reset();
    _startFailureOutcome.reset();
    _setErrorMessage(std::nullopt);
    _setState(ProtocolServiceState::connecting);

    // After each await the guard tells whether the service still exists. If it is gone, the
    // coroutine returns without touching any member.
    const LifetimeGuard alive(this);
    std::exception_ptr failure;
    try {
        co_await _startElevated(executablePath, configPath);
        if (!alive) co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;

    if (!failure) {
        // _startElevated may return normally while the helper has already exited, because
        // handleHelperExit sets _helperFailed. The start then waits for that recovery, ignoring
        // its failure, and fails itself.
        if (!_helperFailed) co_return;
        if (auto recovery = _recovery) {
            try {
                co_await PendingOperation::wait(recovery);
            } catch (...) {
            }
            if (!alive) co_return;
        }
        throw XrayServiceException(
            QStringLiteral("xray helper exited during startup; connection was not established."));
    }

    // The session and helper are settled before the error is reported, so the error state
    // describes what is left behind.
    co_await _failedStartCleanup();
    if (!alive) co_return;
    _connectTimer.stop();
    // A stop that ended this start's session meanwhile has already settled the state.
    const bool stoppedMeanwhile = _stopRequested && !_sessionDirectory;
    try {
        std::rethrow_exception(failure);
    } catch (const XrayServiceException& e) {
        if (!stoppedMeanwhile) _setError(e.message());
        throw;
    } catch (...) {
        const QString detail = redact(errorText(failure));
        if (!stoppedMeanwhile) _setError(QStringLiteral("Не удалось запустить xray: ") + detail);
        throw XrayServiceException(QStringLiteral("Could not start xray: ") + detail);
    }
}

QCoro::Task<> XrayService::_testConfiguration(QString configPath, QString executablePath) {
    // The engine checks the configuration with "run -test -c <config>". For example, exit 23 with
    // output "bad" gives "xray run -test failed (exit 23): bad", and a crash is reported as exit
    // -1.
    const QStringList arguments = {QStringLiteral("run"), QStringLiteral("-test"), QStringLiteral("-c"),
                                   configPath};
    const ProcessResult result = co_await runProcess(executablePath, arguments, _settings.configTestTimeout);
    if (result.succeeded()) co_return;
    const int code = result.crashed ? -1 : result.exitCode;
    QString message = QStringLiteral("xray run -test failed (exit %1)").arg(code);
    const QString output = (QString::fromUtf8(result.standardOutput) + QLatin1Char('\n') +
                            QString::fromUtf8(result.standardError))
                               .trimmed();
    if (!output.isEmpty()) message += QStringLiteral(": ") + redact(output);
    throw XrayServiceException(message);
}

void XrayService::_writeSessionFile(const QString& name, const QByteArray& bytes) const {
    // Needs a session directory; every caller checks that one exists first.
    writeXraySessionFile(*_sessionDirectory, name, bytes);
}

void XrayService::_createSession(const QString& configPath) {
    // A fresh owner-only directory beside the configuration file.
    QTemporaryDir directory(QFileInfo(configPath).absolutePath() + QStringLiteral("/.xray-session-XXXXXX"));
    if (!directory.isValid())
        throw FileSystemException(QStringLiteral("cannot create the xray session directory: ") +
                                  directory.errorString());
    // Without this the directory would be deleted when the QTemporaryDir goes out of scope. It
    // must outlive this call, and _cleanupSession removes it later.
    directory.setAutoRemove(false);
    _sessionDirectory = directory.path();
    _sessionId = newSessionId();
    // false marks that nothing runs yet; _stopElevated then ends the session without talking to a
    // helper.
    _helperLaunched = false;
    // Only this client and the helper may change what the elevated engine will read.
    restrictToAdministrators(*_sessionDirectory);
    // Without a watcher every status wait falls back to plain polling at statusPollInterval.
    if (_settings.watchSessionDirectory) {
        _sessionWatcher = new XraySessionWatcher(*_sessionDirectory, std::chrono::milliseconds(10), this);
        connect(_sessionWatcher, &XraySessionWatcher::changed, this, &XrayService::_onSessionChanged);
    }
}

QString XrayService::_copyConfiguration(const QString& configPath) const {
    QFile source(configPath);
    if (!source.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("cannot read the xray configuration: ") +
                                  source.errorString());
    // Read once: the copy is exactly what was read, whatever happens to the source afterwards.
    const QByteArray bytes = source.read(kMaxXraySessionConfigBytes + 1);
    if (bytes.size() > kMaxXraySessionConfigBytes)
        throw FileSystemException(QStringLiteral("the xray configuration is too large."));
    const QString copy = QDir(*_sessionDirectory).filePath(sessionFileName(xray_session_files::config));
    writeNewOwnerOnlyFile(copy, bytes);
    return copy;
}

QCoro::Task<> XrayService::_startElevated(QString executablePath, QString configPath) {
    // The helper's path is derived from the engine path according to the helper style; both must
    // be existing files before anything else happens.
    const QString helper = helperPathFor(executablePath, _style);
    if (!QFileInfo(executablePath).isFile())
        throw XrayServiceException(QStringLiteral("xray runtime not found."));
    if (!QFileInfo(helper).isFile())
        throw XrayServiceException(QStringLiteral("elevated xray helper not found in runtime."));
    const LifetimeGuard alive(this);
    // intact starts false, so a helper that is not verified counts as one that failed.
    bool intact = false;
    if (_settings.verifyHelper) intact = co_await _settings.verifyHelper(helper);
    if (!alive) co_return;
    if (!intact)
        throw XrayServiceException(QStringLiteral("elevated xray helper failed its integrity check."));

    // From here on every failure leaves a session behind, which start() hands to
    // _failedStartCleanup.
    _createSession(configPath);
    const QString session = *_sessionDirectory;
    // A stop before the helper is launched ends the session at once.
    const auto throwIfSessionEnded = [this, &session] {
        // A stop resets _sessionDirectory through _cleanupSession, and a later session has a
        // different path, so comparing with the saved path detects either case.
        if (_sessionDirectory != session)
            throw XrayServiceException(QStringLiteral("xray session ended before the helper was started."));
    };
    // The engine is tested and run on the session's copy of the configuration.
    configPath = _copyConfiguration(configPath);
    co_await _testConfiguration(configPath, executablePath);
    if (!alive) co_return;
    throwIfSessionEnded();

    // The start request and a first heartbeat exist before the helper is launched, so the helper
    // finds both as soon as it starts.
    _writeSessionFile(sessionFileName(xray_session_files::start),
                      xrayStartRequestText(executablePath, configPath));
    _writeSessionFile(sessionFileName(xray_session_files::heartbeat), QByteArrayLiteral("1"));

    // The exit tracking is reset for the helper about to start; _waitForStatus and
    // _failedStartCleanup read these fields.
    _helperExited = false;
    _helperReportedRunning = false;
    _helperExitCode.reset();
    _helperStderr.clear();

    const bool elevated = co_await _settings.isElevated();
    if (!alive) co_return;
    throwIfSessionEnded();
    // The launch plan depends on the style and on whether this client is already elevated.
    // launcherOnly marks a program that only starts the helper and then ends.
    const HelperLaunch launch = helperLaunch(_style, elevated, helper, *_sessionDirectory);
    auto* process = new ChildProcess(this);
    // Standard error lines are kept only while this process is the current helper, redacted as
    // they arrive.
    connect(process, &ChildProcess::standardErrorLine, this, [this, process](const QByteArray& line) {
        if (process == _helperProcess) _helperStderr << redact(QString::fromUtf8(line));
    });
    connect(process, &ChildProcess::exited, this,
            [this, process](int code, bool crashed) { _onHelperExited(process, code, crashed); });
    // Set before the launch, so a stop from now on goes through the helper path and writes the
    // stop file.
    _helperLaunched = true;
    try {
        co_await process->start(launch.program, launch.arguments);
    } catch (...) {
        // The process is a child of this service, so it is deleted here only while the service
        // still exists.
        if (alive) process->deleteLater();
        throw;
    }
    if (!alive) co_return;
    _helperProcess = process;
    _helperIsLauncher = launch.launcherOnly;

    const QStringList ready = {kStateRunning, kStateError};
    const XrayHelperStatus status = co_await _waitForStatus(_settings.readinessTimeout, ready);
    if (!alive) co_return;
    // _failedStartCleanup uses this: a helper that never reported running is released with its
    // session.
    _helperReportedRunning = status.state == kStateRunning;
    if (status.state == kStateError) {
        throw XrayServiceException(QStringLiteral("Elevated xray helper failed: ") +
                                   redact(status.message.value_or(QStringLiteral("unknown error"))));
    }

    std::exception_ptr identification;
    try {
        co_await _captureIdentity(configPath, executablePath, status);
    } catch (...) {
        identification = std::current_exception();
    }
    if (!alive) co_return;
    // A failed identification asks the helper to stop, then records what is left. stopped means
    // the helper confirmed the stop and the TUN was released. orphaned means no helper process is
    // held. helperStillRunning means one is held but did not confirm the stop.
    if (identification) {
        const bool stopped = co_await _requestHelperStop();
        if (!alive) co_return;
        if (stopped)
            _startFailureOutcome = XrayStartFailureOutcome::stopped;
        else if (!_helperProcess)
            _startFailureOutcome = XrayStartFailureOutcome::orphaned;
        else
            _startFailureOutcome = XrayStartFailureOutcome::helperStillRunning;
        std::rethrow_exception(identification);
    }

    // The timers start only after the identity is recorded, so connected is never reached with an
    // unverified engine.
    _heartbeatTimer.start();
    _statusTimer.start();
    _connectTimer.start();
}

void XrayService::_onHelperExited(ChildProcess* helper, int exitCode, bool crashed) {
    // Exits of an earlier or released helper are ignored.
    if (helper != _helperProcess) return;
    // A signal death counts as a failure: its code is the negated signal number.
    const int code = !crashed ? exitCode : (exitCode > 0 ? -exitCode : -1);
    // Without rights the started PowerShell only launches the elevated helper and ends; its
    // clean exit is not the helper's (the helper is then followed through status.json).
    if (_helperIsLauncher && code == 0) return;
    // The exit is recorded at once, so a running _waitForStatus can see it even though handling is
    // deferred.
    _helperExited = true;
    _helperExitCode = code;
    // Handling runs later from the event loop, not inside the process's exit emission.
    QTimer::singleShot(0, this, [this, helper, code] {
        // A start that failed meanwhile has reported this exit and released the helper.
        if (helper != _helperProcess.data()) return;
        startDetached(handleHelperExit(code), QStringLiteral("xray helper exit"));
    });
}

QCoro::Task<XrayHelperStatus> XrayService::_waitForStatus(std::chrono::milliseconds limit,
                                                          QStringList wanted) {
    // The deadline covers the whole wait. The saved session lets each round detect that a stop
    // ended or replaced the session.
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    const std::optional<QString> session = _sessionDirectory;
    const LifetimeGuard alive(this);
    for (;;) {
        if (deadline.hasExpired()) {
            QString message = QStringLiteral("Elevated xray helper did not report readiness");
            const QString diagnostics = helperStderr().trimmed();
            if (!diagnostics.isEmpty()) message += QStringLiteral(": ") + diagnostics;
            throw XrayServiceException(message);
        }
        const auto status = _readStatus();
        // A readable status in a state that is not wanted keeps the loop waiting.
        if (status && wanted.contains(status->state)) co_return *status;
        // A non-zero helper exit fails the wait only while no status is readable. Once a status
        // exists, the loop waits for a wanted state or the deadline.
        if (!status && _helperExited && _helperExitCode && *_helperExitCode != 0) {
            QString message = QStringLiteral("Elevated xray helper failed to start");
            const QString diagnostics = helperStderr().trimmed();
            if (!diagnostics.isEmpty())
                message += QStringLiteral(": ") + diagnostics;
            else
                message += QStringLiteral(" (exit %1)").arg(*_helperExitCode);
            throw XrayServiceException(message);
        }
        // Until the helper replaces status.json, or the next poll at the latest.
        if (XraySessionWatcher* watcher = _sessionWatcher)
            co_await waitForSignal(watcher, &XraySessionWatcher::changed, _settings.statusPollInterval);
        else
            co_await pauseFor(_settings.statusPollInterval);
        if (!alive) throw XrayServiceException(QStringLiteral("XrayService has been destroyed."));
        // The session this wait belongs to was ended meanwhile (by a stop): nothing will come.
        if (_sessionDirectory != session)
            throw XrayServiceException(QStringLiteral("xray session ended while waiting for the helper."));
    }
}

std::optional<XrayHelperStatus> XrayService::_readStatus() const {
    // Without a session there is no status, and readXrayHelperStatus may also answer nothing.
    if (!_sessionDirectory) return std::nullopt;
    return readXrayHelperStatus(*_sessionDirectory);
}

std::optional<qint64> XrayService::_readStatusPid() const {
    const auto status = _readStatus();
    return status ? status->pid : std::nullopt;
}

QCoro::Task<> XrayService::_captureIdentity(QString configPath, QString executablePath,
                                            XrayHelperStatus status) {
    // The pid must be positive. A snapshot that is missing gives ticks of 0, and the candidate
    // must still pass verifyXrayOwnership as owned.
    if (!_sessionDirectory || !_sessionId)
        throw XrayServiceException(QStringLiteral("xray session is not initialized."));
    const qint64 pid = status.pid.value_or(0);
    if (pid < 1)
        throw XrayServiceException(
            QStringLiteral("Elevated xray helper did not report the xray process id."));
    const QString sessionId = *_sessionId;
    auto inspector = _settings.processInspector;
    const LifetimeGuard alive(this);
    const auto snapshot = co_await inspector->snapshot(pid);
    if (!alive) co_return;
    const XrayProcessIdentity candidate{sessionId, pid, snapshot ? snapshot->ticks : 0, executablePath,
                                        configPath};
    if (verifyXrayOwnership(snapshot, candidate) != XrayOwnership::owned)
        throw XrayServiceException(QStringLiteral("Elevated xray process identity could not be verified."));
    // Checked again after the snapshot's await, because a stop may have ended the session or a new
    // one may have replaced it meanwhile.
    if (_sessionId != sessionId)
        throw XrayServiceException(QStringLiteral("xray session is not initialized."));
    _identity = candidate;
    // The identity is kept in memory for stopping the engine and is also written as compact JSON
    // into the session.
    _writeSessionFile(sessionFileName(xray_session_files::session), dumpCompact(candidate.toJson()));
}

// ---- timers, status, helper exit ----------------------------------------------------------

void XrayService::_onConnectTimer() {
    // Promotes only a start that is still connecting with a live session, with no stop requested
    // and no helper failure.
    if (_sessionDirectory && !_stopRequested && !_helperFailed && state() == ProtocolServiceState::connecting)
        _setState(ProtocolServiceState::connected);
}

void XrayService::_onHeartbeatTimer() {
    // No heartbeat goes out for an exited helper, a requested stop, a disposed service or a
    // missing session.
    if (_helperExited || _stopRequested || isDisposed() || !_sessionDirectory) return;
    try {
        // A failed write is ignored; the next tick writes again.
        _writeSessionFile(sessionFileName(xray_session_files::heartbeat), QByteArrayLiteral("1"));
    } catch (...) {
    }
}

void XrayService::_onSessionChanged() {
    // While connected the status poll runs: news in status.json is taken at once, not at the tick.
    if (_statusTimer.isActive()) startDetached(refreshHelperStatus(), QStringLiteral("xray status change"));
}

QCoro::Task<> XrayService::refreshHelperStatus() {
    // Nothing is read once the helper has exited, a stop is requested, the service is disposed or
    // the session is gone.
    if (!_sessionDirectory || _stopRequested || isDisposed() || _helperExited) co_return;
    const auto status = _readStatus();
    if (!status) co_return;
    // Only error and stopped are reported; running and any other state return quietly and leave
    // the poll on.
    if (status->state == kStateError) {
        _setError(QStringLiteral("xray helper: ") +
                  redact(status->message.value_or(QStringLiteral("runtime error"))));
    } else if (status->state == kStateStopped) {
        _setError(QStringLiteral("xray helper stopped the process without a client request."));
    } else {
        co_return;
    }
    // Reported once: the same news is not repeated at every tick.
    _statusTimer.stop();
}

QCoro::Task<> XrayService::handleHelperExit(int exitCode) {
    // A requested stop owns the ending, so a helper exit during a stop starts no recovery.
    if (isDisposed() || _stopRequested) co_return;
    // Only the first exit starts recovery; a later call just waits for it.
    if (_helperFailed) {
        if (auto recovery = _recovery) co_await PendingOperation::wait(recovery);
        co_return;
    }
    // The timers stop, so a helper that has gone is neither promoted nor sent heartbeats.
    _helperFailed = true;
    _heartbeatTimer.stop();
    _statusTimer.stop();
    _connectTimer.stop();
    auto recovery = PendingOperation::run(_recoverAfterHelperExit(exitCode));
    _recovery = recovery;
    co_await PendingOperation::wait(recovery);
}

QCoro::Task<> XrayService::_recoverAfterHelperExit(int exitCode) {
    const QString code = QString::number(exitCode);
    // Without a recorded identity the engine is not touched, and the error says the tunnel was not
    // stopped.
    if (!_identity) {
        _setError(QStringLiteral("Xray helper аварийно завершился (код ") + code +
                  QStringLiteral("); процесс Xray не идентифицирован, туннель не остановлен."));
        co_return;
    }
    const LifetimeGuard alive(this);
    // The engine stop and the TUN release each set their own error and return, leaving the session
    // in place. Only after both succeed is the session removed and the final exit error shown.
    try {
        co_await _stopEngineProcess();
    } catch (...) {
        if (!alive) co_return;
        _setError(QStringLiteral("Xray helper аварийно завершился; остановка Xray не подтверждена: ") +
                  redact(errorText(std::current_exception())));
        co_return;
    }
    if (!alive) co_return;
    try {
        co_await _awaitTunRelease();
    } catch (...) {
        if (!alive) co_return;
        _setError(QStringLiteral("Xray helper аварийно завершился; Xray остановлен, но TUN не освобождён: ") +
                  redact(errorText(std::current_exception())));
        co_return;
    }
    if (!alive) co_return;
    co_await _cleanupSession();
    if (!alive) co_return;
    _setError(QStringLiteral("Xray helper аварийно завершился (код ") + code +
              QStringLiteral("); туннель остановлен."));
}

QCoro::Task<> XrayService::_stopEngineProcess() {
    auto inspector = _settings.processInspector;
    // The stopper acts only on the process that matches the recorded identity and session id,
    // within the stop time-out. The identity is copied before the await.
    XrayProcessStopper stopper(*inspector, _settings.terminate, _sessionId.value_or(QString()),
                               _settings.processStopTimeout, _settings.processStopPollInterval);
    const XrayProcessIdentity identity = *_identity;
    co_await stopper.stopConfirmed(identity);
}

QCoro::Task<> XrayService::_awaitTunRelease() {
    auto adapter = _settings.adapterInspector;
    // Waits for the adapter named kXrayAdapterName to be released within tunReleaseTimeout,
    // polling at tunPollInterval.
    XrayTunRelease release(*adapter, kXrayAdapterName, _settings.tunReleaseTimeout, _settings.tunPollInterval,
                           _settings.tunDiagnosticWindow);
    co_await release.awaitRelease();
}

// ---- stop ----------------------------------------------------------------------------------

QCoro::Task<> XrayService::stop() {
    _throwIfDisposed();
    // Set before any await, so a helper exit from here on starts no new recovery and a running
    // start sees the stop.
    _stopRequested = true;
    const LifetimeGuard alive(this);
    // A recovery in progress finishes first, and its failure is not this stop's.
    if (auto recovery = _recovery) {
        try {
            co_await PendingOperation::wait(recovery);
        } catch (...) {
        }
        if (!alive) co_return;
    }
    // A stop already in progress is joined instead of starting a second one; its failure reaches
    // this caller too.
    if (auto pending = _pendingStop) {
        co_await PendingOperation::wait(pending);
        co_return;
    }
    auto operation = PendingOperation::run(_internalStop());
    _pendingStop = operation;
    std::exception_ptr failure;
    try {
        co_await PendingOperation::wait(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared only if it is still this call's operation and the service still exists, so a later
    // stop can start a new one.
    if (alive && _pendingStop == operation) _pendingStop.reset();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> XrayService::_internalStop() {
    _connectTimer.stop();
    _heartbeatTimer.stop();
    _statusTimer.stop();
    if (_sessionDirectory) {
        co_await _stopElevated();
    } else if (state() != ProtocolServiceState::error) {
        _setState(ProtocolServiceState::disconnected);
    }
}

QCoro::Task<> XrayService::_stopElevated() {
    _stopRequested = true;
    _setState(ProtocolServiceState::stopping);
    const LifetimeGuard alive(this);
    if (!_helperLaunched) {
        // The start is still testing the configuration: nothing runs yet, the session just ends.
        _setErrorMessage(std::nullopt);
        _setState(ProtocolServiceState::disconnected);
        // The pending start sees the session change at its next throwIfSessionEnded and fails
        // there.
        co_await _cleanupSession();
        co_return;
    }
    std::exception_ptr failure;
    try {
        _writeSessionFile(sessionFileName(xray_session_files::stop), QByteArrayLiteral("stop"));
        std::optional<XrayHelperStatus> status;
        try {
            const QStringList ended = {kStateStopped, kStateError};
            // A time-out or failure of the wait is swallowed; status then stays empty and the
            // identity rules below decide.
            status = co_await _waitForStatus(_settings.stopStatusTimeout, ended);
        } catch (...) {
        }
        if (!alive) co_return;
        // Without an identity the helper's own stopped report is the only accepted proof.
        // Otherwise the error depends on whether a helper process is still held.
        if (!_identity) {
            if (!status || status->state != kStateStopped) {
                if (!_helperProcess) {
                    _setError(QStringLiteral(
                        "xray process is orphaned: the helper exited before the process identity "
                        "was recorded; the process was not terminated."));
                    throw XrayServiceException(
                        QStringLiteral("xray process is orphaned and cannot be stopped safely."));
                }
                _setError(QStringLiteral(
                    "xray stop is not confirmed: the process identity was not recorded and the "
                    "helper is still running."));
                throw XrayServiceException(
                    QStringLiteral("xray stop is not confirmed; the helper still owns the process."));
            }
        } else {
            const auto reported = _readStatusPid();
            // A reported pid must be the recorded one; a status without a pid does not block the
            // stop.
            if (reported && *reported != _identity->pid)
                throw XrayServiceException(QStringLiteral(
                    "Refusing to stop xray: the reported process id does not belong to this session."));
            co_await _stopEngineProcess();
            if (!alive) co_return;
        }
        co_await _awaitTunRelease();
        if (!alive) co_return;
        // The helper is released only after a confirmed engine stop and TUN release.
        _releaseHelper();
        _setErrorMessage(std::nullopt);
        _setState(ProtocolServiceState::disconnected);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    _heartbeatTimer.stop();
    _statusTimer.stop();
    // On failure the session stays, so a later stop can try again. A specific error already set is
    // kept as the message.
    if (failure) {
        _setError(errorMessage().value_or(QStringLiteral("Не удалось корректно остановить elevated xray.")));
        throw XrayServiceException(QStringLiteral("Could not stop elevated xray: ") +
                                   redact(errorText(failure)));
    }
    co_await _cleanupSession();
}

// Used after a failed identification. It answers true only when the helper reports stopped within
// failedStartStopTimeout and the TUN is released; any failure, including a write error, answers
// false.
QCoro::Task<bool> XrayService::_requestHelperStop() {
    if (!_sessionDirectory) co_return false;
    const LifetimeGuard alive(this);
    try {
        _writeSessionFile(sessionFileName(xray_session_files::stop), QByteArrayLiteral("stop"));
        const QStringList ended = {kStateStopped, kStateError};
        const XrayHelperStatus status = co_await _waitForStatus(_settings.failedStartStopTimeout, ended);
        if (!alive) co_return false;
        if (status.state != kStateStopped) co_return false;
        co_await _awaitTunRelease();
        if (!alive) co_return false;
        _releaseHelper();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void XrayService::_releaseHelper() {
    if (!_helperProcess) return;
    ChildProcess* helper = _helperProcess;
    _helperProcess = nullptr;
    // Disconnecting first keeps the kill's exit out of _onHelperExited.
    helper->disconnect(this);
    if (helper->isRunning()) helper->kill();
    helper->deleteLater();
}

QCoro::Task<> XrayService::_failedStartCleanup() {
    // The helper counts as settled when the start failed before identification (no outcome) or its
    // stop was confirmed.
    const bool helperSettled =
        !_startFailureOutcome || *_startFailureOutcome == XrayStartFailureOutcome::stopped;
    // A helper that has ended without ever reporting a running engine holds nothing: its handle
    // goes too, so a failed launch (a refused elevation prompt, a helper that could not start)
    // does not leave a session that no stop can ever end.
    if (helperSettled && _helperProcess && _helperExited && !_helperReportedRunning) _releaseHelper();
    // The session is removed only when no helper process remains; a helper still held keeps the
    // session so a stop can reach it.
    if (helperSettled && !_helperProcess) co_await _cleanupSession();
}

QCoro::Task<> XrayService::_cleanupSession() {
    _heartbeatTimer.stop();
    _statusTimer.stop();
    if (_sessionWatcher) {
        _sessionWatcher->disconnect(this);
        _sessionWatcher->deleteLater();
        _sessionWatcher = nullptr;
    }
    // The watcher is dropped even when no session is left, so a later start creates a new one.
    if (!_sessionDirectory) co_return;
    const QString path = *_sessionDirectory;
    // The session fields are cleared before the first await, so every other path sees the session
    // as ended while removal is retried.
    _sessionDirectory.reset();
    _sessionId.reset();
    _identity.reset();
    const LifetimeGuard alive(this);
    // Removal is tried cleanupAttempts times with cleanupRetryDelay between tries, and a directory
    // that no longer exists counts as removed. With zero attempts the directory is never removed.
    for (int attempt = 0; attempt < _settings.cleanupAttempts; ++attempt) {
        QDir directory(path);
        if (!directory.exists() || directory.removeRecursively()) co_return;
        co_await pauseFor(_settings.cleanupRetryDelay);
        if (!alive) co_return;
    }
    // Given up: the directory stays on the disk.
}

QCoro::Task<> XrayService::dispose() {
    // _disposing makes a second dispose during the first return at once.
    if (isDisposed() || _disposing) co_return;
    _disposing = true;
    const LifetimeGuard alive(this);
    try {
        co_await stop();
    } catch (...) {
        // A failed stop resets _disposing, so a later dispose can try again; the failure
        // propagates.
        if (alive) _disposing = false;
        throw;
    }
    if (!alive) co_return;
    _connectTimer.stop();
    _heartbeatTimer.stop();
    _statusTimer.stop();
    _closeStreams();
    co_await _cleanupSession();
}

}  // namespace ovrin
