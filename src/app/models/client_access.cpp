/*
 * Converts one Control API access record between JSON and ClientAccess and decides whether it can
 * be used at a given instant. fromJson requires an object with an id before reading the other
 * fields with defaults, listFromJson applies it to each array element, and toJson writes every
 * field back under the same keys.
 */
#include "models/client_access.h"

namespace ovrin {

std::optional<ClientAccess> ClientAccess::fromJson(const OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = json::requiredString(value, "id");
    if (!id) return std::nullopt;
    ClientAccess access;
    access.id = *id;
    access.serverId = json::optionalString(value, "server_id", QString());
    access.serverName = json::optionalString(value, "server_name", QString());
    access.location = json::optionalString(value, "location", QString());
    access.protocol = json::optionalString(value, "protocol", QString());
    // Missing provisioner and config_format fall back to "unknown", the same value the struct's
    // defaults hold.
    access.provisioner = json::optionalString(value, "provisioner", QStringLiteral("unknown"));
    access.configFormat = json::optionalString(value, "config_format", QStringLiteral("unknown"));
    // A given code is normalised, so " ru " becomes "RU"; otherwise countryCode stays absent.
    if (auto code = json::nullableString(value, "country_code")) access.countryCode = code->trimmed().toUpper();
    // Both flags default to false, so an access the API does not mark as enabled is never usable.
    access.enabled = json::optionalBool(value, "enabled", false);
    access.serverEnabled = json::optionalBool(value, "server_enabled", false);
    access.expiresAt = json::optionalDate(value, "expires_at");
    return access;
}

QList<ClientAccess> ClientAccess::listFromJson(const OrderedJson& value) {
    QList<ClientAccess> out;
    if (!value.is_array()) return out;
    for (const auto& element : value) {
        // Elements that are not objects or lack an id are skipped without stopping the loop.
        if (auto access = fromJson(element)) out.append(std::move(*access));
    }
    return out;
}

OrderedJson ClientAccess::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = json::string(id);
    out["server_id"] = json::string(serverId);
    out["server_name"] = json::string(serverName);
    out["location"] = json::string(location);
    out["protocol"] = json::string(protocol);
    out["provisioner"] = json::string(provisioner);
    out["config_format"] = json::string(configFormat);
    out["country_code"] = json::nullableString(countryCode);
    out["enabled"] = enabled;
    out["server_enabled"] = serverEnabled;
    out["expires_at"] = json::date(expiresAt);
    return out;
}

bool ClientAccess::isUsable(Instant now) const {
    // No expiry means usable for ever; with expiresAt equal to now the strict > gives false.
    return enabled && serverEnabled && (!expiresAt || *expiresAt > now);
}

}  // namespace ovrin
