#pragma once
// The server and protocol choices offered from the session's accesses. Nothing here sorts:
// the order the Control API sent is the order the user sees.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/client_access.h"

namespace ovrin {

// The accesses usable at `now`, in received order.
QList<ClientAccess> selectUsableAccesses(const QList<ClientAccess>& accesses, Instant now);

// The distinct server ids in order of first appearance (an empty id counts like any other).
QStringList serverIds(const QList<ClientAccess>& accesses);

// The accesses whose server id equals `serverId` exactly, in received order.
QList<ClientAccess> accessesForServer(const QList<ClientAccess>& accesses, const QString& serverId);

// None for an empty list; else the first access with the preferred id when given and present;
// else the first access.
std::optional<ClientAccess> selectAccess(const QList<ClientAccess>& accesses,
                                         const std::optional<QString>& preferredAccessId);

// "hysteria" → "Hysteria 2", "vless" → "VLESS + REALITY" (any letter case); others unchanged.
QString accessProtocolLabel(const QString& protocol);

}  // namespace ovrin
