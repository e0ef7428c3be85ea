/*
 * Builds the two machine-level shutdown steps as lambdas that capture their inputs by value. Each
 * call creates a fresh guard or release watcher, so a retried shutdown can run a step again.
 */
#include "services/update/update_vpn_steps.h"

#include "services/vpn/xray_tun_release.h"

namespace ovrin {
namespace {

QCoro::Task<> ensureStopped(VpnOwnershipLayout layout, std::chrono::milliseconds retryDelay) {
    // The empty arguments leave the query and stop to the guard's defaults; only the retry delay
    // is set.
    VpnProcessGuard guard(std::move(layout), {}, {}, retryDelay);
    co_await guard.ensureStopped();
}

QCoro::Task<> awaitRelease(std::shared_ptr<XrayAdapterInspector> inspector) {
    XrayTunRelease release(*inspector, kXrayAdapterName, std::chrono::seconds(5),
                           std::chrono::milliseconds(250), std::chrono::seconds(2));
    co_await release.awaitRelease();
}

}  // namespace

VpnOwnershipLayout installedVpnOwnershipLayout(const QString& xrayEnginePath) {
#if defined(Q_OS_WIN)
    Q_UNUSED(xrayEnginePath);
    std::optional<QString> programData;
    if (qEnvironmentVariableIsSet("ProgramData")) programData = qEnvironmentVariable("ProgramData");
    return VpnOwnershipLayout::windows(programData);
#else
    return VpnOwnershipLayout::posix(xrayEnginePath);
#endif
}

UpdateShutdown::Step ensureEngineProcessesStopped(VpnOwnershipLayout layout,
                                                  std::chrono::milliseconds retryDelay) {
    return [layout = std::move(layout), retryDelay] { return ensureStopped(layout, retryDelay); };
}

UpdateShutdown::Step awaitTunAdapterRelease(std::shared_ptr<XrayAdapterInspector> inspector) {
    // A null inspector is replaced once here, so every run of the returned step uses the same
    // inspector.
    if (!inspector) inspector = createXrayAdapterInspector();
    return [inspector] { return awaitRelease(inspector); };
}

}  // namespace ovrin
