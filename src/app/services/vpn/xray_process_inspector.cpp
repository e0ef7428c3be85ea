#include "services/vpn/xray_process_inspector.h"

namespace ovrin {

QString buildXrayProcessSnapshotScript(qint64 pid) {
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
    const QString error = standardError.trimmed();
    if (exitCode != 0) {
        QString message = QStringLiteral("CIM query failed (exit %1)").arg(exitCode);
        if (!error.isEmpty()) message += QStringLiteral(": ") + shortenDiagnostic(error);
        throw XrayOwnershipException(message);
    }
    if (!error.isEmpty())
        throw XrayOwnershipException(QStringLiteral("CIM query reported an error: ") +
                                     shortenDiagnostic(error));
    const QString output = standardOutput.trimmed();
    if (output.isEmpty())
        throw XrayOwnershipException(
            QStringLiteral("CIM query returned an empty answer; process state is unknown."));
    if (output == QLatin1String("null")) return std::nullopt;
    const auto value = parseJson(output.toUtf8());
    if (!value) throw XrayOwnershipException(QStringLiteral("CIM answer is not valid JSON."));
    if (!value->is_object()) throw XrayOwnershipException(QStringLiteral("CIM answer is malformed."));
    auto text = [&](const char* key) {
        const auto it = value->find(key);
        return it != value->end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
    };
    auto number = [&](const char* key) {
        const auto it = value->find(key);
        return it != value->end() ? jsonWholeNumber(*it).value_or(0) : 0;
    };
    XrayProcessSnapshot snapshot;
    snapshot.pid = number("pid");
    snapshot.ticks = number("ticks");
    snapshot.exe = text("exe");
    snapshot.cmd = text("cmd");
    return snapshot;
}

QCoro::Task<std::optional<XrayProcessSnapshot>> PowerShellXrayProcessInspector::snapshot(qint64 pid) {
    const PowerShellAnswer answer =
        co_await runPowerShellScript(buildXrayProcessSnapshotScript(pid), _timeout);
    co_return parseXrayCimResponse(answer.exitCode, answer.standardOutput, answer.standardError);
}

}  // namespace ovrin
