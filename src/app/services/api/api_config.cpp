/*
 * Finds the Control API base address and creates the client's configuration directory. resolve
 * tries config.json in the configuration directory first, then the one beside the executable. A
 * file that is missing, unreadable or unusable counts as absent, and the search moves on to the
 * next place. An address that is found must pass _requireSecureTransport, which throws rather than
 * falling through. So an http address in the configuration directory fails even when the shipped
 * file holds an https one.
 */
#include "services/api/api_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "support/file_io.h"
#include "support/json_fields.h"

namespace ovrin {
namespace {

const QString kNotConfigured = QStringLiteral(
    "Control API URL is not configured. Place config.json with "
    "{\"control_api_base_url\":\"https://<api-host>\"} next to vyr_vpn.exe or in "
    "%LOCALAPPDATA%\\OvrinVPN. The built-in localhost fallback is disabled in release builds.");

// The directory the configuration folder goes into, by the first variable that is set.
QString configParentDirectory() {
    // On every platform LOCALAPPDATA is checked first, then APPDATA; an empty variable counts as
    // unset.
    for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return value;
    }
#ifndef Q_OS_WIN
    // Without those, non-Windows builds use XDG_CONFIG_HOME, then HOME/.config, and finally the
    // working directory.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty()) return xdg;
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return QDir(home).filePath(QStringLiteral(".config"));
#endif
    return QDir::currentPath();
}

}  // namespace

QString apiConfigSourceName(ApiConfigSource source) {
    switch (source) {
        case ApiConfigSource::configFile: return QStringLiteral("configFile");
        case ApiConfigSource::shippedConfig: return QStringLiteral("shippedConfig");
        case ApiConfigSource::developmentFallback: return QStringLiteral("developmentFallback");
    }
    // Reached only for a value outside the enumeration; it yields an empty name.
    return {};
}

QString ApiConfig::defaultConfigDirectory() {
    // For example, LOCALAPPDATA set to <dir> gives <dir>/OvrinVPN.
    const QString path = QDir(configParentDirectory()).filePath(QString::fromLatin1(kDirectoryName));
    try {
        // It holds the session and the engine configurations: private (0700 on POSIX).
        ensurePrivateDirectory(path);
    } catch (const FileSystemException&) {
        // The file-system failure is replaced by one that names the path; its own details are
        // dropped.
        throw ConfigDirectoryException(QStringLiteral("cannot create the configuration directory ") + path);
    }
    return path;
}

QString ApiConfig::executableDirectory() { return QCoreApplication::applicationDirPath(); }

std::optional<QUrl> ApiConfig::_readFromFile(const QString& directory) {
    QFile file(QDir(directory).filePath(QString::fromLatin1(kConfigFileName)));
    // A missing or unopenable file yields nothing, so resolve tries the next place.
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return _parseConfigText(file.readAll());
}

std::optional<QUrl> ApiConfig::_parseConfigText(const QByteArray& text) {
    const auto document = parseJson(text);
    // Text that is not JSON, or JSON that is not an object, is unusable.
    if (!document || !document->is_object()) return std::nullopt;
    const auto it = document->find("control_api_base_url");
    if (it == document->end() || !it->is_string()) return std::nullopt;
    const QString address = fromStd(it->get<std::string>()).trimmed();
    if (address.isEmpty()) return std::nullopt;
    const QUrl uri(address, QUrl::StrictMode);
    if (!uri.isValid() || uri.scheme().isEmpty()) return std::nullopt;
    return uri;
}

void ApiConfig::_requireSecureTransport(const QUrl& uri, ApiConfigSource source) {
    const QString scheme = uri.scheme().toLower();
    if (scheme == QLatin1String("https")) return;
    // Plain http gets its own message; any other scheme gets the general one below.
    if (scheme == QLatin1String("http")) {
        throw ApiConfigurationException(QStringLiteral("Control API must use HTTPS in release builds; got http://") +
                                        uri.host() + QStringLiteral(" from ") + apiConfigSourceName(source) +
                                        QStringLiteral(". Update config.json to https:// or install the production build."));
    }
    throw ApiConfigurationException(QStringLiteral("Control API URL must use http(s); got ") + scheme +
                                    QStringLiteral(":") + uri.host() + QStringLiteral(" from ") +
                                    apiConfigSourceName(source) + QStringLiteral("."));
}

ApiConfig ApiConfig::resolve() { return resolve(defaultConfigDirectory(), executableDirectory()); }

ApiConfig ApiConfig::resolve(const QString& configDirectory, const QString& executableDirectory) {
    // An address from this file is checked and returned here. A rejected address throws and does
    // not fall back to the shipped file.
    if (const auto uri = _readFromFile(configDirectory)) {
        _requireSecureTransport(*uri, ApiConfigSource::configFile);
        return ApiConfig(*uri, ApiConfigSource::configFile);
    }
    const auto shipped = _readFromFile(executableDirectory);
    if (!shipped) {
#ifdef OVRIN_DEVELOPMENT
        // Only when neither file gives an address; this address is not passed through the
        // transport check.
        return ApiConfig(QUrl(QString::fromLatin1(kDevelopmentAddress)), ApiConfigSource::developmentFallback);
#else
        throw ApiConfigurationException(kNotConfigured);
#endif
    }
    _requireSecureTransport(*shipped, ApiConfigSource::shippedConfig);
    return ApiConfig(*shipped, ApiConfigSource::shippedConfig);
}

}  // namespace ovrin
