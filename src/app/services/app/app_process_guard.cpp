/*
 * Refuses to go on when another process runs the same program file as this one. On Windows it runs
 * a PowerShell query that lists matching processes as compact JSON, then judges that output.
 * Elsewhere it checks a process table gathered in-process. Both checks skip the caller's own pid
 * and throw AppProcessGuardException on a match. The Windows check also throws when the query
 * fails or its output cannot be verified.
 */
#include "services/app/app_process_guard.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

#include "platform/process_runner.h"
#include "services/vpn/xray_process_support.h"
#include "support/json_fields.h"

namespace ovrin {
namespace {

AppProcessGuardException stillRunning(qint64 pid) {
    return AppProcessGuardException(QStringLiteral("Another OvrinVPN instance is still running (pid=") +
                                    QString::number(pid) + QStringLiteral(")."));
}

// Resolves symlinks when the file exists. canonicalFilePath is empty otherwise, so the absolute
// path stands in.
QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QFileInfo(path).absoluteFilePath() : resolved;
}

}  // namespace

QString AppProcessGuard::windowsQueryScript() {
    return QStringLiteral(
        "Get-CimInstance Win32_Process -Filter \"Name='vyr_vpn.exe'\" |\n"
        "  Select-Object ProcessId,ExecutablePath |\n"
        "  ConvertTo-Json -Compress -Depth 2\n");
}

QCoro::Task<> AppProcessGuard::ensureNoOtherInstances(QString executablePath, qint64 ownPid) {
#ifdef Q_OS_WIN
    co_await ensureNoOtherInstancesWindows(std::move(executablePath), ownPid);
#else
    checkProcessTable(listProcesses(), executablePath, ownPid);
    co_return;
#endif
}

QCoro::Task<> AppProcessGuard::ensureNoOtherInstancesWindows(QString executablePath, qint64 ownPid) {
    const QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                                QStringLiteral("-Command"), windowsQueryScript()};
    const ProcessResult result =
        co_await runProcess(QStringLiteral("powershell.exe"), arguments, kQueryTimeout);
    if (!result.succeeded())
        throw AppProcessGuardException(QStringLiteral("Could not enumerate OvrinVPN client processes."));
    checkWindowsAnswer(result.standardOutput, executablePath, ownPid);
}

void AppProcessGuard::checkWindowsAnswer(const QByteArray& standardOutput, const QString& executablePath,
                                         qint64 ownPid) {
    const QByteArray trimmed = standardOutput.trimmed();
    // Empty output is taken as no matching process.
    if (trimmed.isEmpty()) return;
    const auto decoded = parseJson(trimmed);
    if (!decoded || !(decoded->is_array() || decoded->is_object()))
        throw AppProcessGuardException(QStringLiteral("Unexpected client process data."));
    // ConvertTo-Json writes a single process as one object and several as an array, so a lone
    // object is wrapped and both shapes are walked alike.
    const OrderedJson list = decoded->is_object() ? OrderedJson::array({*decoded}) : *decoded;
    // Paths are made absolute, cleaned and lower-cased, but symlinks are not resolved here, unlike
    // the POSIX check.
    const QString own = QDir::cleanPath(QFileInfo(executablePath).absoluteFilePath()).toLower();
    for (const auto& element : list) {
        if (!element.is_object()) continue;
        const auto id = element.find("ProcessId");
        const auto path = element.find("ExecutablePath");
        // A process id is a whole number within 64 bits; a fraction or a value beyond that range
        // (1e300) names no process, so the element cannot be verified either.
        const std::optional<qint64> pid = id != element.end() ? jsonWholeNumber(*id) : std::nullopt;
        if (!pid || (id->is_number_float() && std::trunc(id->get<double>()) != id->get<double>()) ||
            path == element.end() || !path->is_string())
            throw AppProcessGuardException(
                QStringLiteral("A OvrinVPN client process has no verifiable path."));
        // The own process is skipped only after its entry passed the checks above, so even the own
        // entry must carry a valid pid and path.
        if (*pid == ownPid) continue;
        const QString other =
            QDir::cleanPath(QFileInfo(fromStd(path->get_ref<const std::string&>())).absoluteFilePath())
                .toLower();
        if (other == own) throw stillRunning(*pid);
    }
}

void AppProcessGuard::checkProcessTable(const std::vector<ProcessTableEntry>& processes,
                                        const QString& executablePath, qint64 ownPid) {
    const QString own = canonical(executablePath);
    for (const auto& process : processes) {
        // Entries with an empty executable path are skipped, so a process whose path could not be
        // read never blocks.
        if (process.pid == ownPid || process.executablePath.isEmpty()) continue;
        if (canonical(process.executablePath) == own) throw stillRunning(process.pid);
    }
}

}  // namespace ovrin
