#pragma once
// Starting the verified installer with administrator rights.
//
// Windows: the downloaded setup program itself, through PowerShell "Start-Process -Verb RunAs"
// (WindowsInstallerLauncher). POSIX: the downloaded Debian package is handed to the project's
// own installer program, started through pkexec (PosixInstallerLauncher). Both installers take
// the same switches, log to the "/LOG=" path and keep the result record at "/RESULTFILE=".
#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/process_runner.h"
#include "support/errors.h"

namespace ovrin {

class WindowsInstallerLaunchException : public AppException {
  public:
    WindowsInstallerLaunchException(QString message, bool cancelled)
        : AppException(std::move(message)), _cancelled(cancelled) {}
    QString typeName() const override { return QStringLiteral("WindowsInstallerLaunchException"); }
    // The administrator prompt was refused.
    bool cancelled() const { return _cancelled; }

  private:
    bool _cancelled;
};

enum class WindowsInstallerLaunchResult { started };

// "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS".
QStringList installerSwitches();

class InstallerLauncher {
  public:
    virtual ~InstallerLauncher() = default;
    // Starts the installer for `installerPath` with `switches` + "/LOG=" + "/RESULTFILE=".
    // WindowsInstallerLaunchException when it did not start.
    virtual QCoro::Task<WindowsInstallerLaunchResult> launch(QString installerPath, QStringList switches,
                                                             QString setupLogPath,
                                                             QString resultFilePath) = 0;
};

// Runs a program to its end (no time limit: the wait includes the administrator prompt).
using RunToEnd = std::function<QCoro::Task<ProcessResult>(QString program, QStringList arguments)>;
RunToEnd defaultRunToEnd();

class WindowsInstallerLauncher : public InstallerLauncher {
  public:
    explicit WindowsInstallerLauncher(RunToEnd run = defaultRunToEnd()) : _run(std::move(run)) {}
    QCoro::Task<WindowsInstallerLaunchResult> launch(QString installerPath, QStringList switches,
                                                     QString setupLogPath, QString resultFilePath) override;

    // A text as a PowerShell single-quoted string.
    static QString quote(const QString& text);
    // The Start-Process command for the installer and its arguments.
    static QString command(const QString& installerPath, const QStringList& arguments);

  private:
    RunToEnd _run;
};

class PosixInstallerLauncher : public InstallerLauncher {
  public:
    // `installerProgram`: the project's installer (absolute path); `elevator`: the program that
    // runs it as root ("pkexec", absolute path), or empty to run it directly. A client that is
    // root already (`elevated`, default: this process's state) runs it directly too: the
    // installer then inherits PKEXEC_UID and the display variables of the client's own pkexec
    // start, which it needs to restart the client as that user.
    PosixInstallerLauncher(QString installerProgram, QString elevator, RunToEnd run = defaultRunToEnd(),
                           std::optional<bool> elevated = std::nullopt);
    QCoro::Task<WindowsInstallerLaunchResult> launch(QString installerPath, QStringList switches,
                                                     QString setupLogPath, QString resultFilePath) override;

  private:
    QString _installerProgram;
    QString _elevator;
    RunToEnd _run;
};

// The refusal and failure texts shared by both launchers ("<launcher> exit <code>").
WindowsInstallerLaunchException installerLaunchFailure(const QString& launcher, int exitCode,
                                                       const QByteArray& standardOutput,
                                                       const QByteArray& standardError);

}  // namespace ovrin
