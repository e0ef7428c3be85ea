/*
 * Filters client accesses and picks one: the accesses usable at a given instant, the distinct
 * server ids, the accesses of one server, and the preferred access or else the first. Every
 * function keeps the input order.
 */
#include "services/session/access_selection.h"

namespace ovrin {

QList<ClientAccess> selectUsableAccesses(const QList<ClientAccess>& accesses, Instant now) {
    QList<ClientAccess> usable;
    for (const ClientAccess& access : accesses)
        if (access.isUsable(now)) usable << access;
    return usable;
}

QStringList serverIds(const QList<ClientAccess>& accesses) {
    QStringList ids;
    for (const ClientAccess& access : accesses)
        if (!ids.contains(access.serverId)) ids << access.serverId;
    return ids;
}

QList<ClientAccess> accessesForServer(const QList<ClientAccess>& accesses, const QString& serverId) {
    QList<ClientAccess> found;
    for (const ClientAccess& access : accesses)
        if (access.serverId == serverId) found << access;
    return found;
}

std::optional<ClientAccess> selectAccess(const QList<ClientAccess>& accesses,
                                         const std::optional<QString>& preferredAccessId) {
    if (accesses.isEmpty()) return std::nullopt;
    if (preferredAccessId) {
        for (const ClientAccess& access : accesses)
            if (access.id == *preferredAccessId) return access;
    }
    // A preferred id that is not given or not found falls back to the first access in list order.
    return accesses.first();
}

QString accessProtocolLabel(const QString& protocol) {
    if (protocol.compare(QLatin1String("hysteria"), Qt::CaseInsensitive) == 0) return QStringLiteral("Hysteria 2");
    if (protocol.compare(QLatin1String("vless"), Qt::CaseInsensitive) == 0) return QStringLiteral("VLESS + REALITY");
    // Matching is case-insensitive ("HYSTERIA" gives "Hysteria 2"); any other protocol text is
    // returned unchanged.
    return protocol;
}

}  // namespace ovrin
