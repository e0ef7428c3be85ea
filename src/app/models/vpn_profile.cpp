/*
 * Derives the header's initials from a display name, edits a profile by copying it, and converts
 * it to and from its JSON object. toJson leaves out an empty avatar, server or protocol. fromJson
 * reads those keys back as empty values, so a profile survives a round trip unchanged.
 */
#include "models/vpn_profile.h"

#include <QTextBoundaryFinder>

namespace ovrin {

QString firstLetter(const QString& part) {
    if (part.isEmpty()) return QStringLiteral("?");
    // The finder works on grapheme clusters rather than UTF-16 units, so a surrogate pair or a
    // letter with a combining mark is taken whole.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, part);
    const qsizetype end = graphemes.toNextBoundary();
    // When the finder reports no usable boundary (0 or -1), one code unit is taken.
    return part.left(end > 0 ? end : 1).toUpper();
}

QString VpnProfile::initials() const {
    // simplified() trims and folds every run of whitespace (Unicode included) into one space.
    const QStringList parts = displayName.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A name made only of whitespace ends here with "?".
    if (parts.isEmpty()) return QStringLiteral("?");
    if (parts.size() == 1) return firstLetter(parts.constFirst());
    // Middle words are skipped. For example, "  anna  maria lee " splits into anna, maria, lee and
    // gives "AL".
    return firstLetter(parts.constFirst()) + firstLetter(parts.constLast());
}

VpnProfile VpnProfile::copyWith(const std::optional<QString>& newAvatar, bool clearAvatar,
                                const QString& newDisplayName) const {
    // Starting from a full copy keeps id, server and protocol unchanged.
    VpnProfile copy = *this;
    copy.displayName = newDisplayName;
    // clearAvatar takes precedence over newAvatar. When neither is given, the current avatar
    // stays.
    if (clearAvatar)
        copy.avatar.reset();
    else if (newAvatar)
        copy.avatar = newAvatar;
    return copy;
}

OrderedJson VpnProfile::toJson() const {
    OrderedJson object = OrderedJson::object();
    object["id"] = json::string(id);
    object["displayName"] = json::string(displayName);
    // An empty avatar string is written the same way as no avatar.
    if (avatar && !avatar->isEmpty()) object["avatar"] = json::string(*avatar);
    if (!server.isEmpty()) object["server"] = json::string(server);
    if (!protocol.isEmpty()) object["protocol"] = json::string(protocol);
    return object;
}

std::optional<VpnProfile> VpnProfile::fromJson(const OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    const auto id = json::requiredString(value, "id");
    const auto name = value.find("displayName");
    // A missing or non-string displayName rejects the whole object, unlike the optional keys
    // below.
    if (!id || name == value.end() || !name->is_string()) return std::nullopt;
    const auto text = [&value](const char* key) {
        const auto it = value.find(key);
        // A missing key and a non-string value both become an empty QString.
        return it != value.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
    };
    VpnProfile profile;
    profile.id = *id;
    profile.displayName = fromStd(name->get<std::string>());
    const QString avatar = text("avatar");
    // An empty avatar reads as no avatar, matching toJson.
    if (!avatar.isEmpty()) profile.avatar = avatar;
    profile.server = text("server");
    profile.protocol = text("protocol");
    return profile;
}

// The list is a function-local static, built once on the first call; every caller gets a reference
// to the same list.
const QStringList& avatarChoices() {
    static const QStringList choices{
        QStringLiteral("🐸"), QStringLiteral("🐱"),    QStringLiteral("🦊"),
        QStringLiteral("🐼"), QStringLiteral("🦉"), QStringLiteral("🐺"),
    };
    return choices;
}

}  // namespace ovrin
