/*
 * POSIX build: process snapshots come from readProcessIdentityFacts, and a missing process is
 * reported as absent.
 */
#include "platform/process_table_identity.h"
#include "services/vpn/xray_process_inspector.h"

namespace ovrin {

QCoro::Task<std::optional<XrayProcessSnapshot>> ProcXrayProcessInspector::snapshot(qint64 pid) {
    const auto facts = readProcessIdentityFacts(pid);
    if (!facts) co_return std::nullopt;
    // Fields are copied by position: start ticks become ticks, the executable path becomes exe,
    // and the command line becomes cmd.
    co_return XrayProcessSnapshot{facts->pid, facts->startTicks, facts->executablePath, facts->commandLine};
}

std::unique_ptr<XrayProcessInspector> createXrayProcessInspector() {
    return std::make_unique<ProcXrayProcessInspector>();
}

}  // namespace ovrin
