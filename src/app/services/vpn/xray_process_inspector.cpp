/*
 * Builds and interprets the Windows per-process CIM query: the script prints "null" or a compact
 * JSON object, readPowerShellObject classifies the run, and the fields are mapped into a snapshot.
 */
#include "services/vpn/xray_process_inspector.h"

namespace ovrin {

QString buildXrayProcessSnapshotScript(qint64 pid) {
    // ticks are Windows file-time units (100-nanosecond intervals), compared against the
    // identity's creationUtcTicks.
    return QStringLiteral(
               "$ErrorActionPreference = 'Stop'\n"
               "$p = Get-CimInstance Win32_Process -Filter \"ProcessId=%1\"\n"
               "if ($null -eq $p) { 'null' } else {\n"
               "  [pscustomobject]@{\n"
               "    pid = $p.ProcessId\n"
               "    ticks = [int64]$p.CreationDate.ToUniversalTime().ToFileTimeUtc()\n"
               "    exe = $p.ExecutablePath\n"
               "    cmd = $p.CommandLine\n"
               "  } | ConvertTo-Json -Compress\n"
               "}\n")
        .arg(pid);
}

std::optional<XrayProcessSnapshot> parseXrayCimResponse(int exitCode, const QString& standardOutput,
                                                        const QString& standardError) {
    std::optional<OrderedJson> object;
    const PowerShellObjectTexts texts{QStringLiteral("CIM"), QStringLiteral("process state is unknown.")};
    if (auto failure = readPowerShellObject(exitCode, standardOutput, standardError, texts, object))
        throw XrayOwnershipException(*failure);
    // A literal null answer means Get-CimInstance found no process with that id.
    if (!object) return std::nullopt;  // no such process
    const OrderedJson* value = &*object;
    // A missing key or a value that is not a whole number becomes 0, which verifyXrayOwnership
    // treats as unconfirmed; fractions are truncated by jsonWholeNumber.
    auto number = [&](const char* key) {
        const auto it = value->find(key);
        return it != value->end() ? jsonWholeNumber(*it).value_or(0) : 0;
    };
    XrayProcessSnapshot snapshot;
    snapshot.pid = number("pid");
    snapshot.ticks = number("ticks");
    snapshot.exe = jsonText(*value, "exe");
    snapshot.cmd = jsonText(*value, "cmd");
    return snapshot;
}

QCoro::Task<std::optional<XrayProcessSnapshot>> PowerShellXrayProcessInspector::snapshot(qint64 pid) {
    const PowerShellAnswer answer =
        co_await runPowerShellScript(buildXrayProcessSnapshotScript(pid), _timeout);
    co_return parseXrayCimResponse(answer.exitCode, answer.standardOutput, answer.standardError);
}

}  // namespace ovrin
