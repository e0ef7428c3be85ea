/*
 * Runs the Hysteria 2 engine as a child process and maps its life onto the ProtocolService states.
 * start() runs the stale-engine cleanup hook, launches the program with "-c <config>", records its
 * pid through HysteriaProcessGuard and detaches _watchExit() to observe the exit. Output lines
 * pass through _handleLine() and _handleText(), which move connecting to connected. start(),
 * _stop() and the watcher share _process, _stopRequested and the state, and each checks a
 * LifetimeGuard after every await before touching members. stop() and dispose() both go through
 * _stop(), which works with a start still launching by setting _stopRequested.
 */
#include "services/vpn/hysteria2_service.h"

#include <QStringDecoder>

#include "services/vpn/hysteria_process_guard.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

const QString kStartFailedText = QStringLiteral("Не удалось запустить hysteria.exe. Проверьте файл и права доступа.");
const QString kStopFailedText = QStringLiteral("Не удалось корректно остановить процесс Hysteria 2.");
const QString kExitUnknownText = QStringLiteral("Не удалось определить результат работы Hysteria 2.");

// A signal death counts as a failure: its code is the negated signal number.
int effectiveExitCode(const ChildProcess& process) {
    // An exit with no known code counts as -1.
    const int code = process.exitCode().value_or(-1);
    if (!process.crashed()) return code;
    // Example: a crash reported with code 9 gives -9, and a crash with code 0 or no code gives -1,
    // so a crash never reads as success.
    return code > 0 ? -code : -1;
}

}  // namespace

Hysteria2Service::Hysteria2Service(QString configDirectory, std::chrono::milliseconds stopTimeout,
                                   StaleCleanup cleanup, QObject* parent)
    : ProtocolService(parent),
      _configDirectory(std::move(configDirectory)),
      _stopTimeout(stopTimeout),
      _cleanup(std::move(cleanup)) {
    // The default hook reads _enginePath when it is called, and start() sets it before awaiting
    // the hook, so the guard compares against the program about to be launched.
    if (!_cleanup) {
        // Only the engine program this start runs counts as ours.
        _cleanup = [this](QString directory) {
            return HysteriaProcessGuard::cleanupStale(std::move(directory), _enginePath);
        };
    }
}

// Example: 5'000'000 µs gives "0:00:05.000000", and 3'725'000'001 µs gives "1:02:05.000001"; hours
// are not wrapped at 24.
QString Hysteria2Service::formatDuration(std::chrono::microseconds duration) {
    const qint64 total = duration.count();
    const qint64 micros = total % 1'000'000;
    const qint64 seconds = (total / 1'000'000) % 60;
    const qint64 minutes = (total / 60'000'000) % 60;
    const qint64 hours = total / 3'600'000'000LL;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

QCoro::Task<> Hysteria2Service::start(QString configPath, QString executablePath) {
    _throwIfDisposed();
    // One engine per service: a second start while one runs is a state error, not a restart.
    if (_process) throw ServiceStateException(QStringLiteral("Hysteria 2 is already running."));
    if (configPath.trimmed().isEmpty() || executablePath.trimmed().isEmpty()) {
        // A blank path moves the state to error before throwing, so listeners see the failed
        // attempt.
        _setState(ProtocolServiceState::error);
        throw ServiceArgumentException(QStringLiteral("Executable path and config path must not be empty."));
    }
    // This is reset before the awaits, because a stop() that arrives while connecting sets it
    // again and the start honours it.
    _stopRequested = false;
    _enginePath = executablePath;
    _setErrorMessage(std::nullopt);
    _setState(ProtocolServiceState::connecting);

    // Any co_await may resume after the service was destroyed, so alive is tested after each one
    // before members are used.
    const LifetimeGuard alive(this);
    const QString directory = _configDirectory;
    // The QPointer becomes null if the process object is deleted, which lets the failure path
    // below test it.
    QPointer<ChildProcess> process;
    bool watched = false;
    std::exception_ptr failure;
    try {
        co_await _cleanup(directory);
        if (!alive) co_return;
        // The process is parented to the service, so it is destroyed with it if nothing deletes it
        // earlier.
        process = new ChildProcess(this);
        ChildProcess* raw = process;
        // raw is captured so that _handleText() can ignore lines from a process that is no longer
        // _process.
        connect(raw, &ChildProcess::standardOutputLine, this,
                [this, raw](const QByteArray& line) { _handleLine(raw, line, false); });
        connect(raw, &ChildProcess::standardErrorLine, this,
                [this, raw](const QByteArray& line) { _handleLine(raw, line, true); });
        const QStringList arguments = {QStringLiteral("-c"), configPath};
        co_await raw->start(executablePath, arguments);
        if (!alive) co_return;
        // _process is set only after a successful launch; until then isRunning() is false and
        // _stop() treats the service as a pending start.
        _process = raw;
        // The pid record is what cleanupStale() reads on a later run to find this engine if the
        // client died.
        co_await HysteriaProcessGuard::record(directory, raw->pid());
        if (!alive) co_return;
        // From here on, the detached watcher reaps the process and deletes its object.
        startDetached(_watchExit(process), QStringLiteral("hysteria exit watcher"));
        watched = true;
        // A stop that arrived while the process was being launched is honoured now.
        if (_stopRequested) co_await _stop();
    } catch (...) {
        failure = std::current_exception();
    }
    // Success, or a destroyed service, ends here; only a failed start on a live service cleans up.
    if (!failure || !alive) co_return;
    // _process is cleared only while it still points at this start's process.
    if (process && _process == process.data()) _process = nullptr;
    // Never leave an engine nobody tracks: the watcher reaps a watched one, the rest go now.
    if (process && watched && process->isRunning()) process->kill();
    else if (process && !watched) process->deleteLater();
    // The state gets the user-facing reason, and the exception carries the technical cause.
    _setError(kStartFailedText);
    throw Hysteria2ServiceException(QStringLiteral("Could not start hysteria.exe: ") + errorText(failure));
}

QCoro::Task<> Hysteria2Service::stop() {
    _throwIfDisposed();
    co_await _stop();
}

QCoro::Task<> Hysteria2Service::_stop() {
    // With no tracked process, either a start is still launching (connecting) or nothing runs.
    if (!_process) {
        if (state() == ProtocolServiceState::connecting) {
            // The start is still launching the process; it stops the process once it exists.
            _stopRequested = true;
            _setState(ProtocolServiceState::stopping);
        } else if (state() != ProtocolServiceState::error) {
            // An error state is kept so that its message stays; any other state becomes
            // disconnected.
            _setState(ProtocolServiceState::disconnected);
        }
        co_return;
    }

    const LifetimeGuard alive(this);
    const QString directory = _configDirectory;
    // raw identifies this engine in the comparisons below, even after the QPointer has gone null.
    ChildProcess* raw = _process;
    QPointer<ChildProcess> process(raw);
    // This is set before the kill, so a watcher that resumes first reports the exit as requested
    // (disconnected) and not as an error.
    _stopRequested = true;
    _setState(ProtocolServiceState::stopping);
    std::exception_ptr failure;
    try {
#ifdef Q_OS_WIN
        // A console program ignores the close message QProcess::terminate() posts: end it.
        process->kill();
#else
        process->terminate();
#endif
        // The wait lasts at most _stopTimeout, which is 5 s by default.
        const bool exited = co_await process->waitForExit(_stopTimeout);
        if (!alive) co_return;
        if (!exited) {
            // After the timeout the process is killed, but the call still fails so the caller
            // learns the stop was not clean.
            if (process) process->kill();
            throw ProcessTimeoutException(QStringLiteral("hysteria.exe did not stop within ") +
                                          formatDuration(_stopTimeout) + QStringLiteral("."));
        }
        // The state changes only if the watcher has not already handled this exit and no other
        // process replaced it.
        if (_process == raw) {
            _process = nullptr;
            _setErrorMessage(std::nullopt);
            _setState(ProtocolServiceState::disconnected);
        }
        // The pid file is removed only after a confirmed exit, so a failed stop leaves it for the
        // next start's cleanup.
        co_await HysteriaProcessGuard::clear(directory);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !alive) co_return;
    if (_process == raw) {
        _process = nullptr;
        _setError(kStopFailedText);
    }
    throw Hysteria2ServiceException(QStringLiteral("Could not stop hysteria.exe: ") + errorText(failure));
}

QCoro::Task<> Hysteria2Service::dispose() {
    // Repeated or overlapping calls return at once; _disposing covers the time while _stop() is
    // awaited, before the disposed flag is set.
    if (isDisposed() || _disposing) co_return;
    _disposing = true;
    const LifetimeGuard alive(this);
    std::exception_ptr failure;
    try {
        co_await _stop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    // Streams close even when the stop failed, and the state changes from _stop() are emitted
    // before closed(); the stop failure is rethrown afterwards.
    _closeStreams();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> Hysteria2Service::_watchExit(QPointer<ChildProcess> process) {
    const LifetimeGuard alive(this);
    const QString directory = _configDirectory;
    ChildProcess* raw = process.data();
    // The watcher waits in one-hour slices until the process is gone or has exited, checking alive
    // after each wake.
    while (process && process->isRunning()) {
        co_await process->waitForExit(std::chrono::hours(1));
        if (!alive) co_return;
    }
    if (!process || !process->exitCode()) {
        // The exit was never observed (the process object went away).
        if (_process == raw) {
            _process = nullptr;
            _setError(kExitUnknownText);
        }
        co_return;
    }
    const int code = effectiveExitCode(*process);
    // The process object is deleted for every observed exit, including one caused by _stop().
    process->deleteLater();
    // A process that was replaced or already cleared leaves the state and the pid file alone.
    if (_process != raw) co_return;

    // The state before clearing picks the error text: an exit after connected differs from one
    // before the connection was confirmed.
    const ProtocolServiceState prior = state();
    _process = nullptr;
    // Example: on Windows stop() kills the engine, so the code may be nonzero, yet _stopRequested
    // makes the result disconnected.
    if (_stopRequested || code == 0) {
        _setErrorMessage(std::nullopt);
        _setState(ProtocolServiceState::disconnected);
    } else if (prior == ProtocolServiceState::connected) {
        _setError(QStringLiteral("Hysteria 2 завершилась с ошибкой (код ") + QString::number(code) + QStringLiteral(")."));
    } else {
        _setError(QStringLiteral("Hysteria 2 завершилась с ошибкой до подтверждения подключения (код ") +
                  QString::number(code) + QStringLiteral(")."));
    }
    co_await HysteriaProcessGuard::clear(directory);
}

void Hysteria2Service::_handleLine(ChildProcess* source, const QByteArray& bytes, bool standardError) {
    // A stateless decoder per line means a bad byte sequence in one line cannot affect the next.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // An undecodable line is replaced by a fixed message on the error stream, not by partly
    // decoded text.
    if (decoder.hasError()) {
        _handleText(source,
                    (standardError ? QStringLiteral("stderr read error: ") : QStringLiteral("stdout read error: ")) +
                        QStringLiteral("invalid UTF-8 data in engine output"),
                    true);
        return;
    }
    _handleText(source, text, standardError);
}

void Hysteria2Service::_handleText(ChildProcess* source, const QString& line, bool standardError) {
    // This needs the current process, no stop pending and the connecting state. Example:
    // "Connected to server" on either stream matches after lowercasing, and a repeat while already
    // connected changes nothing.
    if (source == _process && !_stopRequested && state() == ProtocolServiceState::connecting &&
        line.toLower().contains(QLatin1String("connected to server"))) {
        _setErrorMessage(std::nullopt);
        _setState(ProtocolServiceState::connected);
    }
    // Every line is forwarded, whether or not it changed the state.
    if (standardError) _addErrorLine(line);
    else _addOutputLine(line);
}

}  // namespace ovrin
