/*
 * Starts the verified installer with administrator rights and turns each failure into a
 * WindowsInstallerLaunchException that says whether the prompt was refused. Both launchers add the
 * log and result switches and run a program to its end through the injected RunToEnd. They return
 * started when the run succeeds; otherwise installerLaunchFailure classifies the exit code and
 * output. Windows wraps the installer in a PowerShell Start-Process command, and POSIX runs the
 * project's installer program either directly or through the elevator.
 */
#include "services/update/installer_launcher.h"

#include <QFileInfo>

#include "platform/elevation.h"

namespace ovrin {
namespace {

const QString notFoundMessage = QStringLiteral("The verified installer no longer exists.");

// The log and result switches go after the caller's switches. For example, ["/SILENT"] with
// "a.log" and "r.json" gives ["/SILENT", "/LOG=a.log", "/RESULTFILE=r.json"].
QStringList withLogAndResult(QStringList switches, const QString& setupLogPath,
                             const QString& resultFilePath) {
    switches << QStringLiteral("/LOG=") + setupLogPath << QStringLiteral("/RESULTFILE=") + resultFilePath;
    return switches;
}

}  // namespace

QStringList installerSwitches() {
    return {QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
            QStringLiteral("/CLOSEAPPLICATIONS")};
}

RunToEnd defaultRunToEnd() {
    // One day, 86,400,000 ms, acts in practice as no limit, because the timeout has to leave time
    // for the administrator prompt.
    return [](QString program, QStringList arguments) -> QCoro::Task<ProcessResult> {
        // Bounded only so that the timer stays valid: the wait includes the administrator prompt.
        constexpr std::chrono::milliseconds kDay{24 * 60 * 60 * 1000};
        return runProcess(std::move(program), std::move(arguments), kDay);
    };
}

WindowsInstallerLaunchException installerLaunchFailure(const QString& launcher, int exitCode,
                                                       const QByteArray& standardOutput,
                                                       const QByteArray& standardError) {
    // Standard output and error are joined and lowercased, so a refusal is recognised by an
    // English or Russian word in either stream. Any match marks the exception as cancelled.
    const QString text =
        (QString::fromLocal8Bit(standardOutput) + QLatin1Char('\n') + QString::fromLocal8Bit(standardError))
            .toLower();
    if (text.contains(QStringLiteral("cancel")) || text.contains(QStringLiteral("отмен")) ||
        text.contains(QStringLiteral("отказ"))) {
        return WindowsInstallerLaunchException(
            QStringLiteral("Установка отменена в запросе администратора. OvrinVPN остаётся запущенным."),
            true);
    }
    return WindowsInstallerLaunchException(QStringLiteral("Установщик не запущен (") + launcher +
                                               QStringLiteral(" exit ") + QString::number(exitCode) +
                                               QStringLiteral("). OvrinVPN остаётся запущенным."),
                                           false);
}

QString WindowsInstallerLauncher::quote(const QString& text) {
    // A PowerShell single-quoted string escapes only a quote, by doubling it. For example, O'Brien
    // becomes 'O''Brien', and every other character is passed through literally.
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QString WindowsInstallerLauncher::command(const QString& installerPath, const QStringList& arguments) {
    QStringList quoted;
    for (const QString& argument : arguments) quoted << quote(argument);
    // -PassThru returns the started process object. A null result exits with 1, so that failure
    // reaches installerLaunchFailure. Without -Wait, success means the installer was started, not
    // that it finished.
    return QStringLiteral("$p = Start-Process -FilePath ") + quote(installerPath) +
           QStringLiteral(" -Verb RunAs -PassThru -ArgumentList @(") + quoted.join(QLatin1Char(',')) +
           QStringLiteral("); if ($null -eq $p) { exit 1 }");
}

QCoro::Task<WindowsInstallerLaunchResult> WindowsInstallerLauncher::launch(QString installerPath,
                                                                           QStringList switches,
                                                                           QString setupLogPath,
                                                                           QString resultFilePath) {
    // The existence check comes before the run, so a vanished file gives the not-found message
    // rather than a PowerShell failure.
    if (!QFileInfo::exists(installerPath)) throw WindowsInstallerLaunchException(notFoundMessage, false);
    const QStringList arguments = withLogAndResult(std::move(switches), setupLogPath, resultFilePath);
    const QStringList powershellArguments{QStringLiteral("-NoProfile"),   QStringLiteral("-NonInteractive"),
                                          QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"),
                                          QStringLiteral("-Command"),     command(installerPath, arguments)};
    ProcessResult result;
    try {
        // Any exception from starting or awaiting PowerShell becomes a launch failure that is not
        // marked as cancelled.
        auto run = _run(QStringLiteral("powershell.exe"), powershellArguments);
        result = co_await std::move(run);
    } catch (...) {
        throw WindowsInstallerLaunchException(
            QStringLiteral("Не удалось запустить установщик: ") + errorText(std::current_exception()), false);
    }
    if (result.succeeded()) co_return WindowsInstallerLaunchResult::started;
    throw installerLaunchFailure(QStringLiteral("PowerShell"), result.exitCode, result.standardOutput,
                                 result.standardError);
}

PosixInstallerLauncher::PosixInstallerLauncher(QString installerProgram, QString elevator, RunToEnd run,
                                               std::optional<bool> elevated)
    : _installerProgram(std::move(installerProgram)),
      _elevator(elevated.value_or(processRunsElevated()) ? QString() : std::move(elevator)),
      _run(std::move(run)) {}

QCoro::Task<WindowsInstallerLaunchResult> PosixInstallerLauncher::launch(QString installerPath,
                                                                         QStringList switches,
                                                                         QString setupLogPath,
                                                                         QString resultFilePath) {
    if (!QFileInfo::exists(installerPath)) throw WindowsInstallerLaunchException(notFoundMessage, false);
    // The package goes last, after the switches the Windows installer takes too.
    QStringList arguments = withLogAndResult(std::move(switches), setupLogPath, resultFilePath);
    // With an elevator, the call becomes, for example, pkexec <installer> /SILENT ... /LOG=...
    // /RESULTFILE=... <package>, with the installer program as the elevator's first argument.
    arguments << installerPath;
    QString program = _installerProgram;
    if (!_elevator.isEmpty()) {
        arguments.prepend(_installerProgram);
        program = _elevator;
    }
    ProcessResult result;
    try {
        auto run = _run(program, arguments);
        result = co_await std::move(run);
    } catch (...) {
        throw WindowsInstallerLaunchException(
            QStringLiteral("Не удалось запустить установщик: ") + errorText(std::current_exception()), false);
    }
    if (result.succeeded()) co_return WindowsInstallerLaunchResult::started;
    // pkexec answers 126 when the authentication dialog was dismissed.
    if (!_elevator.isEmpty() && result.exitCode == 126)
        throw WindowsInstallerLaunchException(
            QStringLiteral("Установка отменена в запросе администратора. OvrinVPN остаётся запущенным."),
            true);
    // Only the program's file name appears in the message, for example "pkexec exit 127".
    throw installerLaunchFailure(QFileInfo(program).fileName(), result.exitCode, result.standardOutput,
                                 result.standardError);
}

}  // namespace ovrin
