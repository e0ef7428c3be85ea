/*
 * Validates application package names and builds the split-tunnel policy from a mandatory list and
 * the user's list, keeping a name found in both only as mandatory. toJson stores just the user
 * part with the mandatory version, and userDirectEntries reads that stored list back as raw
 * strings, which the constructor validates again.
 */
#include "models/split_tunnel_policy.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace ovrin {

bool isPackageName(const QString& name) {
    // Anchored at the very end: "$" alone would also accept a trailing line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)+")));
    // "a.b" passes, "a" (one segment) and "1a.b" fail; a 512-character name fails, 511 passes.
    return name.size() < kMaxPackageNameLength && pattern.match(name).hasMatch();
}

QStringList validPackages(const QStringList& entries) {
    QStringList names;
    QSet<QString> seen;
    for (const QString& entry : entries) {
        // Trimming comes first, so " com.a.b " and a later "com.a.b" count as one name.
        const QString name = entry.trimmed();
        if (name.isEmpty() || !isPackageName(name) || seen.contains(name)) continue;
        seen.insert(name);
        names.append(name);
    }
    return names;
}

SplitTunnelPolicy::SplitTunnelPolicy(const QStringList& mandatoryList, const QStringList& userList,
                                     int mandatoryVersion)
    : _mandatory(validPackages(mandatoryList)), _mandatoryVersion(mandatoryVersion) {
    // The set holds already trimmed, validated names, so the comparison matches the user names as
    // trimmed.
    const QSet<QString> mandatorySet(_mandatory.cbegin(), _mandatory.cend());
    for (const QString& name : validPackages(userList))
        if (!mandatorySet.contains(name)) _user.append(name);
}

OrderedJson SplitTunnelPolicy::toJson() const {
    // Sorting a copy leaves _user in first-seen order while the stored list comes out in code-unit
    // order, e.g. "Com.b" before "com.a".
    QStringList sorted = _user;
    // QString's operator< compares UTF-16 code units.
    std::sort(sorted.begin(), sorted.end());
    OrderedJson names = OrderedJson::array();
    for (const QString& name : sorted) names.push_back(json::string(name));
    OrderedJson object = OrderedJson::object();
    object["mandatory_version"] = _mandatoryVersion;
    object["user_direct"] = std::move(names);
    return object;
}

QString SplitTunnelPolicy::toString() const {
    return QStringLiteral("SplitTunnelPolicy(mandatory=%1, user=%2)")
        .arg(_mandatory.size())
        .arg(_user.size());
}

QStringList userDirectEntries(const OrderedJson& value) {
    QStringList entries;
    if (!value.is_object()) return entries;
    const auto list = value.find("user_direct");
    if (list == value.end() || !list->is_array()) return entries;
    // Non-string elements are skipped silently instead of throwing.
    for (const auto& element : *list)
        if (element.is_string()) entries.append(fromStd(element.get<std::string>()));
    return entries;
}

}  // namespace ovrin
