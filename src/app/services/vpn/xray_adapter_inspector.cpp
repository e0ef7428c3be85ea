/*
 * Windows adapter probing: a PowerShell script looks up the adapter by name and prints "null" or
 * one compact JSON object. readPowerShellObject checks the run and reads that answer, and
 * parseXrayAdapterResponse turns it into an XrayAdapterSnapshot that describe can render as text.
 */
#include "services/vpn/xray_adapter_inspector.h"

#include "services/vpn/xray_process_support.h"
#include "support/json_fields.h"

namespace ovrin {

QString XrayAdapterSnapshot::describe() const {
    if (!present) return QStringLiteral("adapter is absent");
    QStringList parts;
    if (!status.isEmpty()) parts << QStringLiteral("status=") + status;
    if (!admin.isEmpty()) parts << QStringLiteral("admin=") + admin;
    if (!addresses.isEmpty()) parts << QStringLiteral("addresses=") + addresses.join(QLatin1Char(','));
    if (!connection.isEmpty()) parts << QStringLiteral("connection=") + connection;
    if (!description.isEmpty()) parts << QStringLiteral("description=") + description;
    if (parts.isEmpty()) return QStringLiteral("adapter is present");
    return QStringLiteral("adapter is present (") + parts.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString buildXrayAdapterProbeScript(const QString& name) {
    QString quoted = name;
    // Doubling the quotes keeps the name inside its literal: a'b becomes 'a''b' in the
    // Where-Object filter.
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    // Only the first matching adapter is reported. The ipv4 field holds every address
    // Get-NetIPAddress lists for it, IPv6 ones included, and connection stays empty when no IP
    // interface is found.
    return QStringLiteral(
               "$ErrorActionPreference = 'Stop'\n"
               "$a = @(Get-NetAdapter -IncludeHidden | Where-Object { $_.Name -eq '%1' })\n"
               "if ($a.Count -eq 0) { 'null' } else {\n"
               "  $n = $a[0]\n"
               "  $ips = @(Get-NetIPAddress -InterfaceAlias $n.Name -ErrorAction SilentlyContinue |\n"
               "    ForEach-Object { $_.IPAddress })\n"
               "  $conn = ''\n"
               "  $c = Get-NetIPInterface -InterfaceAlias $n.Name -ErrorAction SilentlyContinue |\n"
               "    Select-Object -First 1\n"
               "  if ($null -ne $c) { $conn = [string]$c.ConnectionState }\n"
               "  [pscustomobject]@{\n"
               "    ifIndex = $n.ifIndex\n"
               "    status = [string]$n.Status\n"
               "    admin = [string]$n.AdminStatus\n"
               "    description = [string]$n.InterfaceDescription\n"
               "    ipv4 = $ips\n"
               "    connection = $conn\n"
               "  } | ConvertTo-Json -Compress\n"
               "}\n")
        .arg(quoted);
}

XrayAdapterSnapshot parseXrayAdapterResponse(int exitCode, const QString& standardOutput,
                                             const QString& standardError) {
    std::optional<OrderedJson> object;
    const PowerShellObjectTexts texts{QStringLiteral("NetAdapter"),
                                      QStringLiteral("adapter state is unknown.")};
    // Any failure text from the reader becomes an XrayTunException; an absent object with no
    // failure is the "null" answer.
    if (auto failure = readPowerShellObject(exitCode, standardOutput, standardError, texts, object))
        throw XrayTunException(*failure);
    if (!object) return {};  // no such adapter
    const OrderedJson* value = &*object;
    auto text = [&](const char* key) { return jsonText(*value, key); };
    XrayAdapterSnapshot snapshot;
    snapshot.present = true;
    snapshot.status = text("status");
    snapshot.admin = text("admin");
    snapshot.description = text("description");
    snapshot.connection = text("connection");
    const auto ips = value->find("ipv4");
    // A missing ipv4 key or a value of another type leaves addresses empty, and non-string array
    // elements are skipped.
    if (ips != value->end()) {
        // ConvertTo-Json writes a one-element array as its element alone.
        if (ips->is_string())
            snapshot.addresses << fromStd(ips->get<std::string>());
        else if (ips->is_array()) {
            for (const auto& ip : *ips)
                if (ip.is_string()) snapshot.addresses << fromStd(ip.get<std::string>());
        }
    }
    return snapshot;
}

QCoro::Task<XrayAdapterSnapshot> PowerShellXrayAdapterInspector::probe(
    std::optional<std::chrono::milliseconds> limit) {
    const PowerShellAnswer answer =
        co_await runPowerShellScript(buildXrayAdapterProbeScript(_name), limit.value_or(_timeout));
    co_return parseXrayAdapterResponse(answer.exitCode, answer.standardOutput, answer.standardError);
}

}  // namespace ovrin
