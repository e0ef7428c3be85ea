#pragma once
// The local display profile shown in the home screen's header and on the profile screen: a
// display name, an optional emoji avatar, and the server and protocol of the selected access.
// "profiles.json" holds it as {"profile": {...}}.
#include <QString>
#include <QStringList>
#include <optional>

#include "support/json_fields.h"

namespace ovrin {

struct VpnProfile {
    QString id;
    QString displayName;
    std::optional<QString> avatar;  // one of avatarChoices(); none shows the initials
    QString server;
    QString protocol;

    // Up to two letters of the name: first of the first word and first of the last word.
    QString initials() const;
    // `displayName`, `avatar` and `clearAvatar` as the edit screen answers them; id, server and
    // protocol stay.
    VpnProfile copyWith(const std::optional<QString>& newAvatar, bool clearAvatar,
                        const QString& newDisplayName) const;

    // Keys "id", "displayName", then "avatar", "server", "protocol" only when non-empty.
    OrderedJson toJson() const;
    // Absent unless "id" is a non-empty string and "displayName" a string; optional keys of
    // another type than string are ignored.
    static std::optional<VpnProfile> fromJson(const OrderedJson& value);

    bool operator==(const VpnProfile&) const = default;
};

// The first character (a whole grapheme) of `part` in upper case; "?" for an empty part.
QString firstLetter(const QString& part);

// The six emoji avatars, in the order the edit screen offers them.
const QStringList& avatarChoices();
// The chip that stands for "no avatar".
inline QString initialsChoiceLabel() {
    return QStringLiteral("Инициалы");
}

}  // namespace ovrin
