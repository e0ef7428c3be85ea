/*
 * Decides which running engine processes belong to this installation and stops them. A Query
 * yields VpnProcessRecords, and classifyVpnProcesses sorts them against a VpnOwnershipLayout into
 * owned and unconfirmed. ensureStopped repeats that check around a pause, proves the owned xray
 * processes again, calls Stop and checks once more. On Windows both steps run generated PowerShell
 * scripts, and parseVpnProcessEnumeration turns their JSON answer into records; every doubt ends
 * in VpnProcessGuardException.
 */
#include "services/vpn/vpn_process_guard.h"

#include <map>

#include "support/json_fields.h"

namespace ovrin {
namespace {

// Example: {12, 345} becomes "12,345", the list form that Stop-Process -Id takes.
QString joinPids(const std::vector<qint64>& pids) {
    QStringList parts;
    for (const qint64 pid : pids) parts << QString::number(pid);
    return parts.join(QLatin1Char(','));
}

bool isBlank(const std::optional<QString>& text) {
    return !text || text->trimmed().isEmpty();
}

}  // namespace

VpnOwnershipLayout VpnOwnershipLayout::windows(const std::optional<QString>& programData) {
    VpnOwnershipLayout layout;
    layout.style = EnginePathStyle::windows;
    layout.xrayName = QStringLiteral("xray.exe");
    // A blank variable leaves ownedXrayPath absent, and isOwnedXrayPath then rejects every path,
    // so no xray process can be owned.
    if (programData && !programData->trimmed().isEmpty())
        layout.ownedXrayPath =
            programData->trimmed() + QStringLiteral("\\OvrinVPN\\privileged\\xray\\xray.exe");
    // These tails are compared against normalizeWindowsPath of the process path, not against its
    // raw text.
    layout.ownedSuffixes = {QStringLiteral("\\ovrinvpn\\runtime\\hysteria\\hysteria.exe"),
                            QStringLiteral("\\ovrinvpn\\runtime\\amneziawg\\amneziawg.exe"),
                            QStringLiteral("\\ovrinvpn\\privileged\\sing-box\\sing-box.exe")};
    return layout;
}

VpnOwnershipLayout VpnOwnershipLayout::posix(const QString& xrayEnginePath) {
    VpnOwnershipLayout layout;
    layout.style = EnginePathStyle::posix;
    layout.xrayName = QStringLiteral("xray");
    if (!xrayEnginePath.trimmed().isEmpty()) layout.ownedXrayPath = xrayEnginePath;
    layout.ownedSuffixes = {QStringLiteral("/OvrinVPN/runtime/hysteria/hysteria"),
                            QStringLiteral("/OvrinVPN/runtime/amneziawg/amneziawg"),
                            QStringLiteral("/OvrinVPN/privileged/sing-box/sing-box")};
    return layout;
}

bool VpnOwnershipLayout::isXrayName(const QString& name) const {
    // On Windows "XRAY.EXE" matches "xray.exe"; on POSIX only the exact name "xray" matches.
    return name.compare(xrayName,
                        style == EnginePathStyle::windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

bool VpnOwnershipLayout::isOwnedXrayPath(const QString& path) const {
    // Requires a known protected path and a non-blank candidate; sameEnginePath compares them in
    // the layout's path style.
    return ownedXrayPath && !path.trimmed().isEmpty() && sameEnginePath(path, *ownedXrayPath, style);
}

bool VpnOwnershipLayout::hasOwnedSuffix(const QString& path) const {
    const QString form = style == EnginePathStyle::windows ? normalizeWindowsPath(path) : path;
    for (const QString& suffix : ownedSuffixes)
        if (form.endsWith(suffix)) return true;
    return false;
}

// The names are wrapped in single quotes and comma-joined into the -in list. CreationDate becomes
// UTC file-time ticks, so two enumerations can be compared exactly. -InputObject passes the whole
// array to ConvertTo-Json as one value.
QString buildVpnProcessEnumerationScript() {
    const QStringList names = {QStringLiteral("hysteria.exe"), QStringLiteral("amneziawg.exe"),
                               QStringLiteral("sing-box.exe"), QStringLiteral("xray.exe")};
    QStringList quoted;
    for (const QString& name : names) quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    return QStringLiteral(
               "$items = @(Get-CimInstance Win32_Process |\n"
               "  Where-Object { $_.Name -in @(%1) } |\n"
               "  Select-Object ProcessId,Name,ExecutablePath,\n"
               "    @{n='CreationUtcTicks';e={[int64]$_.CreationDate.ToUniversalTime().ToFileTimeUtc()}})\n"
               "ConvertTo-Json -InputObject $items -Compress -Depth 2\n")
        .arg(quoted.join(QLatin1Char(',')));
}

QString buildStopProcessesScript(const std::vector<qint64>& pids) {
    return QStringLiteral("Stop-Process -Id ") + joinPids(pids) + QStringLiteral(" -Force -ErrorAction Stop");
}

std::vector<VpnProcessRecord> parseVpnProcessEnumeration(int exitCode, const QString& standardOutput) {
    // A failed run, an empty answer and a JSON value other than an object or an array each throw,
    // so none of them is read as an empty process list.
    if (exitCode != 0)
        throw VpnProcessGuardException(
            QStringLiteral("Could not enumerate VPN processes (exit %1).").arg(exitCode));
    const QString output = standardOutput.trimmed();
    if (output.isEmpty())
        throw VpnProcessGuardException(QStringLiteral("VPN process enumeration returned an empty answer."));
    const auto value = parseJson(output.toUtf8());
    if (!value || !(value->is_object() || value->is_array()))
        throw VpnProcessGuardException(QStringLiteral("VPN process enumeration returned unexpected data."));
    // A field that is missing or of another type stays absent or empty; ProcessId and
    // CreationUtcTicks go through jsonWholeNumber.
    auto toRecord = [](const OrderedJson& object) {
        VpnProcessRecord record;
        if (const auto it = object.find("ProcessId"); it != object.end())
            record.processId = jsonWholeNumber(*it);
        if (const auto it = object.find("Name"); it != object.end() && it->is_string())
            record.name = fromStd(it->get<std::string>());
        if (const auto it = object.find("ExecutablePath"); it != object.end() && it->is_string())
            record.executablePath = fromStd(it->get<std::string>());
        if (const auto it = object.find("CreationUtcTicks"); it != object.end())
            record.creationUtcTicks = jsonWholeNumber(*it);
        return record;
    };
    std::vector<VpnProcessRecord> records;
    if (value->is_object()) {
        records.push_back(toRecord(*value));
    } else {
        for (const auto& element : *value)
            if (element.is_object()) records.push_back(toRecord(element));
    }
    return records;
}

// Example on Windows: xray.exe with no readable path is unconfirmed, xray.exe at the owned path is
// owned, and xray.exe anywhere else is ignored. Another engine counts as owned only when its path
// is the owned xray path or ends with an owned suffix.
VpnProcessClassification classifyVpnProcesses(const std::vector<VpnProcessRecord>& records,
                                              const VpnOwnershipLayout& layout) {
    VpnProcessClassification result;
    for (const VpnProcessRecord& record : records) {
        const QString path = record.executablePath.value_or(QString()).trimmed();
        if (layout.isXrayName(record.name)) {
            if (path.isEmpty())
                result.unconfirmed.push_back(record);
            else if (layout.isOwnedXrayPath(path))
                result.owned.push_back(record);
            // An xray name never reaches the suffix test, so an xray process is owned only at the
            // exact protected path.
            continue;
        }
        // Other engines with no readable path cannot be matched against the layout, so they are
        // skipped without error.
        if (path.isEmpty()) continue;
        if (layout.isOwnedXrayPath(path) || layout.hasOwnedSuffix(path)) result.owned.push_back(record);
    }
    return result;
}

VpnProcessGuard::VpnProcessGuard(VpnOwnershipLayout layout, Query query, Stop stop,
                                 std::chrono::milliseconds retryDelay)
    : _layout(std::move(layout)), _query(std::move(query)), _stop(std::move(stop)), _retryDelay(retryDelay) {
    if (!_query) {
#ifdef Q_OS_WIN
        _query = [] { return queryViaPowerShell(); };
#else
        _query = [] { return queryProcessTable(); };
#endif
    }
    if (!_stop) {
#ifdef Q_OS_WIN
        _stop = [](std::vector<VpnProcessRecord> records) { return stopViaPowerShell(std::move(records)); };
#else
        _stop = [](std::vector<VpnProcessRecord> records) { return stopIfUnchanged(std::move(records)); };
#endif
    }
}

// Throws as soon as any xray process is unconfirmed, before anything is stopped. Records without a
// ProcessId show as "?" in the message, for example "(pid 812,?)".
QCoro::Task<VpnProcessClassification> VpnProcessGuard::_classifyChecked() {
    const std::vector<VpnProcessRecord> records = co_await _query();
    VpnProcessClassification classes = classifyVpnProcesses(records, _layout);
    if (!classes.unconfirmed.empty()) {
        QStringList pids;
        for (const auto& record : classes.unconfirmed)
            pids << (record.processId ? QString::number(*record.processId) : QStringLiteral("?"));
        throw VpnProcessGuardException(QStringLiteral("Cannot confirm ownership of xray.exe (pid ") +
                                       pids.join(QLatin1Char(',')) +
                                       QStringLiteral("); nothing was stopped."));
    }
    co_return classes;
}

// Takes a fresh enumeration. For each owned xray record, the same pid must still exist with the
// same creation ticks and an owned program path; otherwise the method throws. Records of other
// engines are not checked again here.
QCoro::Task<> VpnProcessGuard::_verifyOwnedXray(const std::vector<VpnProcessRecord>& owned) {
    std::vector<VpnProcessRecord> xray;
    for (const auto& record : owned)
        if (_layout.isXrayName(record.name)) xray.push_back(record);
    if (xray.empty()) co_return;
    const std::vector<VpnProcessRecord> fresh = co_await _query();
    std::map<qint64, VpnProcessRecord> byPid;
    for (const auto& record : fresh)
        if (record.processId && *record.processId > 0) byPid.emplace(*record.processId, record);
    for (const auto& record : xray) {
        if (!record.processId || *record.processId < 1)
            throw VpnProcessGuardException(
                QStringLiteral("Cannot confirm xray process ownership: PID is missing."));
        const QString pid = QString::number(*record.processId);
        const auto it = byPid.find(*record.processId);
        if (it == byPid.end())
            throw VpnProcessGuardException(QStringLiteral("xray process ") + pid +
                                           QStringLiteral(" disappeared before it could be stopped."));
        const VpnProcessRecord& now = it->second;
        // Missing ticks on either side count as a change, since a reused pid could not be told
        // apart otherwise.
        if (!record.creationUtcTicks || !now.creationUtcTicks ||
            *record.creationUtcTicks != *now.creationUtcTicks)
            throw VpnProcessGuardException(QStringLiteral("Refusing to stop pid ") + pid +
                                           QStringLiteral(": its creation time changed (PID reuse)."));
        if (isBlank(now.executablePath) || !_layout.isOwnedXrayPath(*now.executablePath))
            throw VpnProcessGuardException(QStringLiteral("Refusing to stop pid ") + pid +
                                           QStringLiteral(": the executable path changed."));
    }
}

// At most three enumerations run: a first look; a second after _retryDelay that leads to the stop;
// and a last one after another pause, which must find no owned process. Each of them throws on an
// unconfirmed xray.
QCoro::Task<> VpnProcessGuard::ensureStopped() {
    // Attempt 1: give engines that are already ending a moment to go by themselves.
    VpnProcessClassification classes = co_await _classifyChecked();
    if (classes.owned.empty()) co_return;
    co_await pauseFor(_retryDelay);

    // Attempt 2: prove the owned xray processes once more, then stop every owned process.
    classes = co_await _classifyChecked();
    if (!classes.owned.empty()) {
        co_await _verifyOwnedXray(classes.owned);
        std::vector<VpnProcessRecord> targets;
        for (const auto& record : classes.owned)
            if (record.processId && *record.processId > 0) targets.push_back(record);
        if (targets.empty())
            throw VpnProcessGuardException(
                QStringLiteral("VPN process ownership could not be determined safely."));
        co_await _stop(std::move(targets));
        // The pause gives the killed processes time to leave the table before the final check.
        co_await pauseFor(_retryDelay);
    }

    classes = co_await _classifyChecked();
    if (!classes.owned.empty())
        throw VpnProcessGuardException(QStringLiteral("A OvrinVPN runtime process still holds the tunnel."));
}

QCoro::Task<std::vector<VpnProcessRecord>> VpnProcessGuard::queryViaPowerShell(
    std::chrono::milliseconds timeout) {
    // The script runs under the given timeout, and its exit code and output go straight to the
    // parser, which throws on any failure.
    const PowerShellAnswer answer = co_await runPowerShellScript(buildVpnProcessEnumerationScript(), timeout);
    co_return parseVpnProcessEnumeration(answer.exitCode, answer.standardOutput);
}

QCoro::Task<> VpnProcessGuard::stopViaPowerShell(std::vector<VpnProcessRecord> records,
                                                 std::chrono::milliseconds timeout) {
    std::vector<qint64> pids;
    // Records without a pid are dropped here; ensureStopped already passes only positive pids.
    for (const auto& record : records)
        if (record.processId) pids.push_back(*record.processId);
    const PowerShellAnswer answer = co_await runPowerShellScript(buildStopProcessesScript(pids), timeout);
    // A non-zero exit throws, with the script's standard error as the reason.
    if (answer.exitCode != 0)
        throw VpnProcessGuardException(QStringLiteral("Could not stop owned VPN processes: ") +
                                       answer.standardError);
}

}  // namespace ovrin
