/*
 * Converts the customer's profile between Control API JSON and ClientProfile, with the avatar as a
 * nested object whose three fields keep their defaults when it is missing.
 */
#include "models/client_profile.h"

namespace ovrin {

std::optional<ClientProfile> ClientProfile::fromJson(const OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = json::requiredString(value, "id");
    if (!id) return std::nullopt;
    ClientProfile profile;
    profile.id = *id;
    profile.displayName = json::optionalString(value, "display_name", QString());
    profile.nickname = json::optionalString(value, "nickname", QString());
    const auto avatar = value.find("avatar");
    // A missing or non-object avatar is skipped rather than rejected, leaving kind "none" and both
    // avatar values absent.
    if (avatar != value.end() && avatar->is_object()) {
        profile.avatarKind = json::optionalString(*avatar, "kind", QStringLiteral("none"));
        profile.avatarId = json::nullableString(*avatar, "id");
        profile.avatarUrl = json::nullableString(*avatar, "url");
    }
    profile.createdAt = json::optionalDate(value, "created_at");
    profile.expiresAt = json::optionalDate(value, "expires_at");
    return profile;
}

OrderedJson ClientProfile::toJson() const {
    // The avatar object is written even when all its fields hold defaults, so a profile read
    // without an avatar gains one when written back.
    OrderedJson avatar = OrderedJson::object();
    avatar["kind"] = json::string(avatarKind);
    avatar["id"] = json::nullableString(avatarId);
    avatar["url"] = json::nullableString(avatarUrl);
    OrderedJson out = OrderedJson::object();
    out["id"] = json::string(id);
    out["display_name"] = json::string(displayName);
    out["nickname"] = json::string(nickname);
    out["avatar"] = std::move(avatar);
    out["created_at"] = json::date(createdAt);
    out["expires_at"] = json::date(expiresAt);
    return out;
}

}  // namespace ovrin
