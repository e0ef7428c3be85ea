#pragma once
// The identity of the elevated Xray engine process of one session, what a per-process query
// saw of a process, and the verdict whether that process is the session's own.
#include <QString>
#include <optional>

#include "services/vpn/xray_process_support.h"
#include "support/errors.h"
#include "support/json_fields.h"

namespace ovrin {

// Every failure of the ownership proof and of the confirmed stop.
OVRIN_EXCEPTION(XrayOwnershipException, AppException)

struct XrayProcessIdentity {
    QString sessionId;
    qint64 pid = 0;
    qint64 creationUtcTicks = 0;  // the process's creation time; 0 when unknown
    QString executablePath;       // the engine path given to the start
    QString configPath;           // the configuration path given to the start

    // Compact form written as the session's "session.json"; keys in this order.
    OrderedJson toJson() const;
};

struct XrayProcessSnapshot {
    qint64 pid = 0;    // 0 when missing
    qint64 ticks = 0;  // creation time; 0 when missing
    QString exe;       // "" when missing
    QString cmd;       // the command line; "" when missing
};

enum class XrayOwnership { gone, owned, notOwned, unconfirmed };

QString xrayOwnershipName(XrayOwnership verdict);

// The verdict for what a query saw of the identity's pid (first matching rule wins): no
// snapshot is `gone`; an unknown creation time on either side or another pid is `unconfirmed`;
// another creation time or another program is `notOwned`; a command line that does not contain
// the configuration path is `unconfirmed`; everything else is `owned`.
XrayOwnership verifyXrayOwnership(const std::optional<XrayProcessSnapshot>& snapshot,
                                  const XrayProcessIdentity& identity,
                                  EnginePathStyle style = nativeEnginePathStyle());

}  // namespace ovrin
