/*
 * Reads and writes the persisted session as one JSON object nesting the credential, device
 * identity, profile and access list under a schema version. fromJson refuses any other version
 * before touching the records and reads the credential last; toJson writes the same layout back,
 * and copyWith swaps in a fresh profile and accesses while keeping the login and device.
 */
#include "models/client_session.h"

namespace ovrin {

std::optional<ClientSession> ClientSession::fromJson(const OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    const auto version = value.find("schema_version");
    // A missing key, a string "1" or any other number makes the whole file absent.
    if (version == value.end() || !version->is_number() || *version != schemaVersion) return std::nullopt;
    // A missing key yields a shared null value, so each record's fromJson sees a non-object and
    // returns absent instead of the lookup failing.
    const auto member = [&](const char* key) -> const OrderedJson& {
        static const OrderedJson missing;
        const auto it = value.find(key);
        return it == value.end() ? missing : *it;
    };
    // Records without secrets first, so a malformed file is refused before the secret is opened.
    auto device = DeviceIdentity::fromJson(member("device"));
    auto profile = ClientProfile::fromJson(member("profile"));
    // Accesses never make the session absent: a missing or non-array value is an empty list.
    auto accesses = ClientAccess::listFromJson(member("accesses"));
    auto updatedAt = json::optionalDate(value, "updated_at");
    if (!device || !profile || !updatedAt) return std::nullopt;
    auto credential = DeviceCredential::fromJson(member("credential"));
    // A secret that cannot be unprotected makes the whole session absent, not only the credential.
    if (!credential) return std::nullopt;
    return ClientSession{std::move(*credential), std::move(*device), std::move(*profile), std::move(accesses),
                         *updatedAt};
}

OrderedJson ClientSession::toJson() const {
    OrderedJson list = OrderedJson::array();
    for (const auto& access : accesses) list.push_back(access.toJson());
    OrderedJson out = OrderedJson::object();
    out["schema_version"] = schemaVersion;
    out["device"] = device.toJson();
    out["credential"] = credential.toJson();
    out["profile"] = profile.toJson();
    out["accesses"] = std::move(list);
    out["updated_at"] = json::date(updatedAt);
    return out;
}

ClientSession ClientSession::copyWith(QList<ClientAccess> newAccesses, ClientProfile newProfile,
                                      Instant newUpdatedAt) const {
    // The credential and device are copied unchanged; only profile, accesses and timestamp are
    // replaced.
    return ClientSession{credential, device, std::move(newProfile), std::move(newAccesses), newUpdatedAt};
}

QString ClientSession::text() const {
    // Only the device id, nickname and count appear; the secret never does.
    return QStringLiteral("ClientSession(deviceId: %1, profile: %2, accesses: %3)")
        .arg(credential.deviceId, profile.nickname, QString::number(accesses.size()));
}

}  // namespace ovrin
