#pragma once
// The persisted session: the content of "session.json".
#include <QList>
#include <QString>
#include <optional>

#include "models/client_access.h"
#include "models/client_profile.h"
#include "models/device_credential.h"
#include "models/device_identity.h"
#include "support/date_time.h"
#include "support/json_fields.h"

namespace ovrin {

struct ClientSession {
    static constexpr int schemaVersion = 1;

    DeviceCredential credential;
    DeviceIdentity device;
    ClientProfile profile;
    QList<ClientAccess> accesses;
    Instant updatedAt{};

    // Absent unless "schema_version" is the number 1 and the credential, device, profile and
    // "updated_at" all read; accesses without a record are dropped. A present value of the wrong
    // JSON type inside a record throws JsonFormatException (the caller treats the file as unreadable).
    static std::optional<ClientSession> fromJson(const OrderedJson& value);
    // "schema_version", "device", "credential" (secret protected), "profile", "accesses",
    // "updated_at". Throws SecretProtectionException when the secret cannot be protected.
    OrderedJson toJson() const;

    bool isComplete() const { return credential.isComplete(); }
    ClientSession copyWith(QList<ClientAccess> newAccesses, ClientProfile newProfile, Instant newUpdatedAt) const;
    // "ClientSession(deviceId: <id>, profile: <nickname>, accesses: <count>)".
    QString text() const;

    bool operator==(const ClientSession&) const = default;
};

}  // namespace ovrin
