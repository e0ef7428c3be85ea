/*
 * Parses the update manifest JSON into UpdateManifest. The manifest is rejected when channel,
 * version, a positive build or min_version is missing, and when mandatory or release_notes has the
 * wrong type. The other fields are optional: URLs and digests default to empty text, sizes to 0,
 * and version_code to the build.
 */
#include "services/update/update_manifest.h"

#include <QStringList>

namespace ovrin {
namespace {

QString trimmedString(const OrderedJson& map, const char* key) {
    return json::optionalString(map, key, QString()).trimmed();
}

// A JSON number truncated to an integer; any other type (or none) counts as absent.
std::optional<int> buildNumber(const OrderedJson& map) {
    const auto it = map.find("build");
    // A string such as "42" counts as no build, so fromJson rejects the manifest.
    if (it == map.end() || !it->is_number()) return std::nullopt;
    return json::optionalInteger(map, "build", 0);
}

// A key read only for its type.
void requireType(const OrderedJson& map, const char* key, bool (OrderedJson::*isType)() const noexcept,
                 const char* typeName) {
    const auto it = map.find(key);
    // Absent and null both pass; only a present value of another type fails, for example
    // "mandatory": "yes".
    if (it == map.end() || it->is_null() || ((*it).*isType)()) return;
    throw JsonFormatException(QStringLiteral("\"") + QString::fromLatin1(key) +
                              QStringLiteral("\" must be ") + QString::fromLatin1(typeName));
}

}  // namespace

UpdateManifest UpdateManifest::parse(const QByteArray& text) {
    const auto decoded = parseJson(text);
    if (!decoded) throw JsonFormatException(QStringLiteral("manifest is not valid JSON"));
    if (!decoded->is_object()) throw JsonFormatException(QStringLiteral("manifest must be a JSON object"));
    return fromJson(*decoded);
}

UpdateManifest UpdateManifest::fromJson(const OrderedJson& map) {
    if (!map.is_object()) throw JsonFormatException(QStringLiteral("manifest must be a JSON object"));
    UpdateManifest m;
    m.channel = trimmedString(map, "channel");
    m.version = trimmedString(map, "version");
    const std::optional<int> build = buildNumber(map);
    m.minVersion = trimmedString(map, "min_version");
    // A build of 0 or below is rejected just like a missing one.
    if (m.channel.isEmpty() || m.version.isEmpty() || !build || *build <= 0)
        throw JsonFormatException(QStringLiteral("manifest has no channel/version/build"));
    if (m.minVersion.isEmpty()) throw JsonFormatException(QStringLiteral("manifest has no min_version"));
    m.build = *build;
    m.installerUrl = trimmedString(map, "installer_url");
    m.sha256 = trimmedString(map, "sha256");
    m.installerSize = json::optionalInteger64(map, "installer_size", 0);
    m.versionCode = json::optionalInteger(map, "version_code", m.build);
    m.apkUrl = trimmedString(map, "apk_url");
    m.apkSha256 = trimmedString(map, "apk_sha256");
    m.apkSize = json::optionalInteger64(map, "apk_size", 0);
    requireType(map, "mandatory", &OrderedJson::is_boolean, "a boolean");
    requireType(map, "release_notes", &OrderedJson::is_string, "a string");
    return m;
}

int UpdateManifest::minBuild() const {
    const QStringList parts = minVersion.split(QLatin1Char('.'));
    if (parts.size() < 4) return 0;
    bool ok = false;
    const int value = parts.last().toInt(&ok, 10);
    return ok && value >= 0 ? value : 0;
}

}  // namespace ovrin
