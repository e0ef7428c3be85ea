#pragma once
// The customer's profile as the Control API describes it.
#include <QString>
#include <optional>

#include "support/date_time.h"
#include "support/json_fields.h"

namespace ovrin {

struct ClientProfile {
    QString id;
    QString displayName;
    QString nickname;
    QString avatarKind = QStringLiteral("none");
    std::optional<QString> avatarId;
    std::optional<QString> avatarUrl;
    std::optional<Instant> createdAt;
    std::optional<Instant> expiresAt;

    // Absent when "id" is not a non-empty string; a present value of the wrong type throws
    // JsonFormatException. An "avatar" that is not an object leaves the avatar defaults.
    static std::optional<ClientProfile> fromJson(const OrderedJson& value);
    // "id", "display_name", "nickname", "avatar" {"kind", "id", "url"}, "created_at", "expires_at".
    OrderedJson toJson() const;

    bool operator==(const ClientProfile&) const = default;
};

}  // namespace ovrin
