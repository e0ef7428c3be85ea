/*
 * POSIX forms of the guard's two steps. The process table is read for the four engine names
 * through listProcessIdentities. Owned records are killed one at a time, and only while each pid
 * keeps its recorded start time and program.
 */
#include "platform/process_table_identity.h"
#include "services/vpn/vpn_process_guard.h"

namespace ovrin {

QCoro::Task<std::vector<VpnProcessRecord>> VpnProcessGuard::queryProcessTable() {
    const std::vector<QString> names = {QStringLiteral("hysteria"), QStringLiteral("amneziawg"),
                                        QStringLiteral("sing-box"), QStringLiteral("xray")};
    std::vector<VpnProcessRecord> records;
    for (const ProcessIdentityFacts& facts : listProcessIdentities(names)) {
        VpnProcessRecord record;
        record.processId = facts.pid;
        record.name = facts.name;
        // An empty path stays absent, so classifyVpnProcesses treats such an xray as unconfirmed
        // and refuses to stop anything.
        if (!facts.executablePath.isEmpty()) record.executablePath = facts.executablePath;
        record.creationUtcTicks = facts.startTicks;
        records.push_back(std::move(record));
    }
    co_return records;
}

QCoro::Task<> VpnProcessGuard::stopIfUnchanged(std::vector<VpnProcessRecord> records) {
    QStringList failures;
    for (const auto& record : records) {
        // An incomplete record is noted as a failure and the loop goes on. Every record is tried
        // before one exception lists all the reasons, joined by "; ".
        if (!record.processId || !record.creationUtcTicks || !record.executablePath) {
            failures << QStringLiteral("process identity incomplete");
            continue;
        }
        if (const auto failure =
                killProcessIfUnchanged(*record.processId, *record.creationUtcTicks, *record.executablePath))
            failures << *failure;
    }
    if (!failures.isEmpty())
        throw VpnProcessGuardException(QStringLiteral("Could not stop owned VPN processes: ") +
                                       failures.join(QStringLiteral("; ")));
    co_return;
}

}  // namespace ovrin
