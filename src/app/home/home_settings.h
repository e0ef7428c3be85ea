#pragma once
// What the home screen's parts are configured with: directories, probe options and every
// interval, so tests run with short ones.
#include <QString>
#include <chrono>
#include <functional>

#include "services/session/protocol_switch.h"
#include "services/update/home_updates.h"
#include "services/vpn/external_ip_refresh.h"
#include "services/vpn/hysteria2_service.h"
#include "services/vpn/vpn_ping_service.h"
#include "services/vpn/xray_runtime.h"
#include "services/vpn/xray_service.h"

namespace ovrin {

class ProtocolService;

struct HomeSettings {
    // Engine configuration files and "hysteria.pid"; empty: the client's configuration directory.
    QString configDirectory;
    // Folder of "split_tunnel.json"; empty: the per-user data folder (SplitTunnelStore).
    QString splitTunnelDirectory;
    // Where the Hysteria runtime search starts; empty: the running program's directory.
    QString runtimeRoot;
    VpnPingService::Options ping;
    std::chrono::milliseconds accessCheckInterval{30000};
    std::chrono::milliseconds pingInterval{2500};
    ExternalIpRefresh::Delays ipRetryDelays = ExternalIpRefresh::kDefaultDelays;
    std::chrono::milliseconds hysteriaStopTimeout{5000};
    // Leftover-engine cleanup before each Hysteria start; empty: HysteriaProcessGuard.
    Hysteria2Service::StaleCleanup hysteriaCleanup;
    // The protected Xray runtime checked before each VLESS connection and whose helper the Xray
    // engine verifies; empty: the installed runtime (a development build's stand-in layout) and
    // the digests built into the program.
    XrayRuntime::Options xrayRuntime;
    // The Xray engine's timers and seams; an empty helper check verifies against xrayRuntime.
    XrayServiceSettings xrayService;
    // The engine controller for a runtime kind (the controller takes ownership); null for a kind
    // no engine serves. Empty: Hysteria 2 for `hysteria`, XrayService for `xray`.
    std::function<ProtocolService*(ProtocolRuntimeKind kind, const HomeSettings& settings)> engineFactory;
    // The update machinery. Empty fields take the screen's own: the data directory is
    // configDirectory, the extra CAs developmentCaCertificates(), the steps homeUpdateSteps().
    HomeUpdateSettings updates;
};

}  // namespace ovrin
