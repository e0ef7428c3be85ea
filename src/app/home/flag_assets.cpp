/*
 * Turns a loosely typed country code into a checked two-letter code, then into the QML URL of its
 * compiled-in flag image, answering nothing when either step fails.
 */
#include "home/flag_assets.h"

#include <QFile>

namespace ovrin {

std::optional<QString> normalizedCountryCode(const QString& countryCode) {
    const QString code = countryCode.trimmed().toUpper();
    if (code.size() != 2) return std::nullopt;
    for (const QChar c : code)
        if (c < u'A' || c > u'Z') return std::nullopt;
    return code;
}

std::optional<QString> flagAssetPath(const QString& countryCode) {
    const auto code = normalizedCountryCode(countryCode);
    if (!code) return std::nullopt;
    // QFile checks the ":/" resource path, while QML needs the "qrc" scheme, so that prefix is
    // only added once the file is known to exist.
    const QString resource = QStringLiteral(":/assets/flags/") + code->toLower() + QStringLiteral(".svg");
    if (!QFile::exists(resource)) return std::nullopt;
    return QStringLiteral("qrc") + resource;
}

}  // namespace ovrin
