#pragma once
// The update manifest: the newest build of a release channel, its installer and the oldest build
// that may still update itself.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "support/json_fields.h"

namespace ovrin {

struct UpdateManifest {
    QString channel;
    QString version;
    int build = 0;
    QString minVersion;
    QString installerUrl;
    QString sha256;
    std::int64_t installerSize = 0;
    int versionCode = 0;
    QString apkUrl;
    QString apkSha256;
    std::int64_t apkSize = 0;

    // Decodes the manifest text; JsonFormatException when it is not a JSON object or fromJson fails.
    static UpdateManifest parse(const QByteArray& text);
    // JsonFormatException for a wrong-typed key or a missing channel, version, build or min_version.
    static UpdateManifest fromJson(const OrderedJson& map);

    // The last of at least four dot-separated parts of min_version, else 0 ("0.7.2.41" → 41).
    int minBuild() const;
};

}  // namespace ovrin
