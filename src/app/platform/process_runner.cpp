/*
 * Starts external programs in three ways. runProcess runs one to completion and collects its exit
 * status and output. startDetachedProcess launches one that lives on independently. ChildProcess
 * owns a long-running one and reports its output line by line. All three first resolve the program
 * to an existing executable and share applyOptions, so a missing program fails with
 * ProcessStartException before any start. Exits are awaited through the finished signal; only
 * starting and the final reaping block.
 */
#include "platform/process_runner.h"

#include <QFileInfo>
#include <QStandardPaths>
#include "support/signal_wait.h"

namespace ovrin {
namespace {

// Caps the one blocking wait, in startOrThrow.
constexpr int kStartTimeoutMs = 10'000;

void applyOptions(QProcess& process, const ProcessOptions& options) {
    // With an empty directory QProcess keeps its default. Without an environment the child
    // inherits this process's environment.
    if (!options.workingDirectory.isEmpty()) process.setWorkingDirectory(options.workingDirectory);
    if (options.environment) process.setProcessEnvironment(*options.environment);
}

QString resolveOrThrow(const QString& program) {
    auto resolved = resolveProgram(program);
    if (!resolved) throw ProcessStartException(QStringLiteral("program not found: ") + program);
    return *resolved;
}

// Waits for the exit signal; true when the process has ended within `timeout`.
QCoro::Task<bool> waitFinished(QProcess& process, std::chrono::milliseconds timeout) {
    // A process that has already ended will not emit finished again, so waiting for the signal
    // would only run out the time-out.
    if (process.state() == QProcess::NotRunning) co_return true;
    const bool finished = co_await waitForSignal(&process, &QProcess::finished, timeout);
    // The state is checked again because the process may have ended even when the wait reports a
    // time-out.
    co_return finished || process.state() == QProcess::NotRunning;
}

// Starting is a fork/exec (the file was checked to exist), so a short blocking wait is fine.
void startOrThrow(QProcess& process, const QString& program) {
    process.start();
    // The error message includes Qt's error string for the failed start.
    if (!process.waitForStarted(kStartTimeoutMs)) {
        throw ProcessStartException(QStringLiteral("cannot start ") + program + QStringLiteral(": ") +
                                    process.errorString());
    }
}

}  // namespace

std::optional<QString> resolveProgram(const QString& program) {
    if (program.isEmpty()) return std::nullopt;
    // A name containing a slash or backslash is taken as a path relative to the current folder,
    // with no PATH search; "./xray" becomes an absolute path. A bare name such as "pkexec" is
    // searched for in PATH.
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) {
        const QFileInfo info(program);
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
        return std::nullopt;
    }
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) return std::nullopt;
    return found;
}

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments,
                                      std::chrono::milliseconds timeout, ProcessOptions options) {
    // Checked first: QProcess would otherwise wait out its whole start time-out for a missing file.
    const QString path = resolveOrThrow(program);
    QProcess process;
    applyOptions(process, options);
    process.setProgram(path);
    process.setArguments(arguments);
    startOrThrow(process, program);
    // Input is written in full and the write channel is then closed, so a child reading standard
    // input sees end-of-file instead of waiting until the time-out.
    if (!options.standardInput.isEmpty()) process.write(options.standardInput);
    process.closeWriteChannel();
    const bool finished = co_await waitFinished(process, timeout);
    if (!finished) {
        // The process is killed and reaped for up to a second before the exception leaves, so the
        // QProcess is not destroyed while its child still runs.
        process.kill();
        process.waitForFinished(1000);
        throw ProcessTimeoutException(program + QStringLiteral(" did not finish within ") +
                                      QString::number(timeout.count()) + QStringLiteral(" ms"));
    }
    ProcessResult result;
    // exitCode is meaningful only when `crashed` is false.
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    // Output is read in one piece after the exit, since nothing drains it while the process runs.
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

qint64 startDetachedProcess(const QString& program, const QStringList& arguments,
                            const ProcessOptions& options) {
    QProcess process;
    applyOptions(process, options);
    process.setProgram(resolveOrThrow(program));
    process.setArguments(arguments);
    // The null device as standard input keeps the detached child from reading this process's
    // input.
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        throw ProcessStartException(QStringLiteral("cannot start ") + program + QStringLiteral(": ") +
                                    process.errorString());
    }
    return pid;
}

// The QProcess is a child of this object and is deleted with it. Both output channels are drained
// as data arrives. On exit they are drained once more with flushRest, so the last unterminated
// line is emitted before exited.
ChildProcess::ChildProcess(QObject* parent) : QObject(parent), _process(new QProcess(this)) {
    connect(_process, &QProcess::readyReadStandardOutput, this,
            [this] { drain(QProcess::StandardOutput, false); });
    connect(_process, &QProcess::readyReadStandardError, this,
            [this] { drain(QProcess::StandardError, false); });
    connect(_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        drain(QProcess::StandardOutput, true);
        drain(QProcess::StandardError, true);
        _exitCode = code;
        _crashed = status == QProcess::CrashExit;
        Q_EMIT exited(code, _crashed);
    });
}

ChildProcess::~ChildProcess() {
    // A child must not outlive its owner unnoticed: end it and reap it.
    if (_process->state() != QProcess::NotRunning) {
        // Disconnecting first stops kill from emitting lines or exited into an object that is
        // being destroyed.
        _process->disconnect(this);
        _process->kill();
        _process->waitForFinished(2000);
    }
}

// The coroutine finishes synchronously; exceptions from resolving or starting reach whoever awaits
// it.
QCoro::Task<> ChildProcess::start(QString program, QStringList arguments, ProcessOptions options) {
    const QString path = resolveOrThrow(program);
    applyOptions(*_process, options);
    _process->setProgram(path);
    _process->setArguments(arguments);
    _process->setStandardInputFile(QProcess::nullDevice());
    startOrThrow(*_process, program);
    co_return;
}

qint64 ChildProcess::pid() const { return _process->processId(); }
bool ChildProcess::isRunning() const { return _process->state() != QProcess::NotRunning; }
// terminate asks the process to end; kill forces it to.
void ChildProcess::terminate() { _process->terminate(); }
void ChildProcess::kill() { _process->kill(); }

QCoro::Task<bool> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    co_return co_await waitFinished(*_process, timeout);
}

// Moves everything available on `channel` into its pending buffer and emits each complete line
// without its '\n' or trailing '\r'. The rest waits for more data. For example, pending "a\r\nb"
// emits "a" and keeps "b"; at exit flushRest emits "b".
void ChildProcess::drain(QProcess::ProcessChannel channel, bool flushRest) {
    _process->setReadChannel(channel);
    // Index 0 holds standard output and index 1 standard error. Keeping the buffers separate means
    // a partial line of one stream never merges with the other stream.
    QByteArray& pending = _pending[channel == QProcess::StandardOutput ? 0 : 1];
    pending += _process->readAll();
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = pending.indexOf('\n', start);
        if (nl < 0) break;
        QByteArray line = pending.mid(start, nl - start);
        if (line.endsWith('\r')) line.chop(1);
        start = nl + 1;
        if (channel == QProcess::StandardOutput) Q_EMIT standardOutputLine(line);
        else Q_EMIT standardErrorLine(line);
    }
    // The consumed prefix is removed once, after the loop, rather than once per line.
    pending.remove(0, start);
    if (flushRest && !pending.isEmpty()) {
        QByteArray line = pending;
        pending.clear();
        if (line.endsWith('\r')) line.chop(1);
        if (channel == QProcess::StandardOutput) Q_EMIT standardOutputLine(line);
        else Q_EMIT standardErrorLine(line);
    }
}

}  // namespace ovrin
