#pragma once
// The one way the client runs outside programs: never through a shell, the program resolved
// through PATH (or given as a path), every wait bounded.
//
//   runProcess()   run to completion and capture both streams; a time-out is its own error.
//   ChildProcess   a long-running child with line-split output and an awaitable exit.
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

#include "support/errors.h"

namespace ovrin {

OVRIN_EXCEPTION(ProcessStartException, AppException)
OVRIN_EXCEPTION(ProcessTimeoutException, AppException)

struct ProcessOptions {
    QString workingDirectory;                         // empty: the client's own
    std::optional<QProcessEnvironment> environment;   // nothing: inherited
    QByteArray standardInput;                         // written, then the channel is closed
};

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;  // ended by a signal or abnormally
    QByteArray standardOutput;
    QByteArray standardError;
    bool succeeded() const { return !crashed && exitCode == 0; }
};

// Full path of `program` if it can be started: an existing executable path, or a name found on PATH.
std::optional<QString> resolveProgram(const QString& program);

// Runs `program` with `arguments` and waits for its exit, at most `timeout`.
// ProcessStartException: the program is missing or cannot start.
// ProcessTimeoutException: it did not finish in time (it is killed first).
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments,
                                      std::chrono::milliseconds timeout, ProcessOptions options = {});

// Starts a program without waiting for it (a detached launch, for example an installer or a
// relaunch). Answers its process id. ProcessStartException when it cannot start.
qint64 startDetachedProcess(const QString& program, const QStringList& arguments,
                            const ProcessOptions& options = {});

// A child process whose output arrives line by line while it runs.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    explicit ChildProcess(QObject* parent = nullptr);
    ~ChildProcess() override;

    // Starts the program; ProcessStartException when it is missing or cannot start.
    QCoro::Task<> start(QString program, QStringList arguments, ProcessOptions options = {});

    qint64 pid() const;
    bool isRunning() const;
    std::optional<int> exitCode() const { return _exitCode; }
    bool crashed() const { return _crashed; }

    // Asks the process to end (SIGTERM / WM_CLOSE), or ends it at once.
    void terminate();
    void kill();

    // Waits for the exit, at most `timeout`; answers false when it is still running then.
    QCoro::Task<bool> waitForExit(std::chrono::milliseconds timeout);

Q_SIGNALS:
    // One line of output without its line ending ("\n" or "\r\n"), as raw bytes.
    void standardOutputLine(const QByteArray& line);
    void standardErrorLine(const QByteArray& line);
    // After the last line of both streams.
    void exited(int exitCode, bool crashed);

private:
    void drain(QProcess::ProcessChannel channel, bool flushRest);
    QProcess* _process;
    QByteArray _pending[2];
    std::optional<int> _exitCode;
    bool _crashed = false;
};

}  // namespace ovrin
