/*
 * POSIX termination, delegated to killProcessIfUnchanged.
 */
#include "platform/process_table_identity.h"
#include "services/vpn/xray_process_stopper.h"

namespace ovrin {

QCoro::Task<> terminateXrayIfUnchanged(XrayProcessIdentity identity) {
    // A true result is treated as failure and becomes XrayOwnershipException.
    if (killProcessIfUnchanged(identity.pid, identity.creationUtcTicks, identity.executablePath))
        throw XrayOwnershipException(QStringLiteral("Could not stop xray process %1.").arg(identity.pid));
    co_return;
}

}  // namespace ovrin
