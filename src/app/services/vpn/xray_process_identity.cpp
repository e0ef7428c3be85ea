/*
 * Serializes a session's process identity and decides, from a fresh process snapshot, whether that
 * process is still the one the session started.
 */
#include "services/vpn/xray_process_identity.h"

namespace ovrin {

OrderedJson XrayProcessIdentity::toJson() const {
    OrderedJson object = OrderedJson::object();
    object["session_id"] = json::string(sessionId);
    object["pid"] = pid;
    object["creation_utc_ticks"] = creationUtcTicks;
    object["executable_path"] = json::string(executablePath);
    object["config_path"] = json::string(configPath);
    return object;
}

QString xrayOwnershipName(XrayOwnership verdict) {
    switch (verdict) {
        case XrayOwnership::gone:
            return QStringLiteral("gone");
        case XrayOwnership::owned:
            return QStringLiteral("owned");
        case XrayOwnership::notOwned:
            return QStringLiteral("notOwned");
        case XrayOwnership::unconfirmed:
            return QStringLiteral("unconfirmed");
    }
    // Reached only for a value outside the four enumerators; it yields an empty name.
    return {};
}

XrayOwnership verifyXrayOwnership(const std::optional<XrayProcessSnapshot>& snapshot,
                                  const XrayProcessIdentity& identity, EnginePathStyle style) {
    if (!snapshot) return XrayOwnership::gone;
    if (identity.creationUtcTicks <= 0) return XrayOwnership::unconfirmed;
    if (snapshot->ticks <= 0 || snapshot->pid != identity.pid) return XrayOwnership::unconfirmed;
    // A different creation time under the same pid means the pid was reused, which is a definite
    // no rather than a doubt.
    if (snapshot->ticks != identity.creationUtcTicks) return XrayOwnership::notOwned;
    if (!sameEnginePath(snapshot->exe, identity.executablePath, style)) return XrayOwnership::notOwned;
    // Case-sensitive substring test in either path style; for example, a command line lacking
    // "/s/xray-config.json" leaves an otherwise matching process unconfirmed.
    if (!identity.configPath.isEmpty() && !snapshot->cmd.contains(identity.configPath, Qt::CaseSensitive))
        return XrayOwnership::unconfirmed;
    return XrayOwnership::owned;
}

}  // namespace ovrin
