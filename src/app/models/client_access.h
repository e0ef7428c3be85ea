#pragma once
// One VPN access assigned to the customer: one server reached through one protocol.
#include <QList>
#include <QString>
#include <optional>

#include "support/date_time.h"
#include "support/json_fields.h"

namespace ovrin {

struct ClientAccess {
    QString id;
    QString serverId;
    QString serverName;
    QString location;
    QString protocol;
    QString provisioner = QStringLiteral("unknown");
    QString configFormat = QStringLiteral("unknown");
    std::optional<QString> countryCode;  // trimmed, upper-case
    bool enabled = false;
    bool serverEnabled = false;
    std::optional<Instant> expiresAt;

    // Absent when "id" is not a non-empty string; a present value of the wrong type throws
    // JsonFormatException.
    static std::optional<ClientAccess> fromJson(const OrderedJson& value);
    // An array read element by element, dropping elements that yield no access (order kept);
    // any other value is an empty list. Wrong-typed values inside an element still throw.
    static QList<ClientAccess> listFromJson(const OrderedJson& value);
    // The eleven keys: "id", "server_id", "server_name", "location", "protocol", "provisioner",
    // "config_format", "country_code", "enabled", "server_enabled", "expires_at".
    OrderedJson toJson() const;

    // Enabled on both sides and not expired; an access that expires exactly at `now` is not usable.
    bool isUsable(Instant now) const;

    bool operator==(const ClientAccess&) const = default;
};

}  // namespace ovrin
