#pragma once
// The two steps of an update's shutdown that look at the machine rather than at the screen's
// engines: "processes" (every engine process of this installation stopped, each proven ours
// first) and "tun" (the "OvrinVPN" adapter gone).
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "services/update/update_shutdown.h"
#include "services/vpn/vpn_process_guard.h"
#include "services/vpn/xray_adapter_inspector.h"

namespace ovrin {

// Which engine programs are this installation's: Windows by %ProgramData%, POSIX by the
// protected engine `xrayEnginePath` (the installed runtime's engine).
VpnOwnershipLayout installedVpnOwnershipLayout(const QString& xrayEnginePath);

// VpnProcessGuard::ensureStopped with this system's query and stop, `retryDelay` between tries.
UpdateShutdown::Step ensureEngineProcessesStopped(
    VpnOwnershipLayout layout, std::chrono::milliseconds retryDelay = std::chrono::seconds(2));

// XrayTunRelease::awaitRelease on the adapter "OvrinVPN": a probe every 250 ms for at most 5 s,
// then a last one limited to 2 s. Null `inspector`: this system's.
UpdateShutdown::Step awaitTunAdapterRelease(std::shared_ptr<XrayAdapterInspector> inspector);

}  // namespace ovrin
