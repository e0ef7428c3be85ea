#pragma once
// Where the Control API lives, and the client's configuration directory.
//
// The address comes only from "config.json": first the one in the configuration directory, then
// the one beside the executable. Only HTTPS is accepted. Development builds (OVRIN_DEVELOPMENT)
// fall back to the local devserver when neither file gives an address; release builds fail.
#include <QString>
#include <QUrl>
#include <optional>

#include "support/errors.h"

namespace ovrin {

enum class ApiConfigSource { configFile, shippedConfig, developmentFallback };

// The enumeration value's name, as messages show it ("configFile", ...).
QString apiConfigSourceName(ApiConfigSource source);

// A configuration failure; its text form is the message alone.
OVRIN_MESSAGE_EXCEPTION(ApiConfigurationException, AppException)
// The configuration directory could not be created.
OVRIN_EXCEPTION(ConfigDirectoryException, AppException)

class ApiConfig {
public:
    static constexpr const char* kConfigFileName = "config.json";
    static constexpr const char* kDirectoryName = "OvrinVPN";
    static constexpr const char* kDevelopmentAddress = "https://127.0.0.1:8443";

    ApiConfig(QUrl baseUri, ApiConfigSource source) : _baseUri(std::move(baseUri)), _source(source) {}

    const QUrl& baseUri() const { return _baseUri; }
    ApiConfigSource source() const { return _source; }

    // "OvrinVPN" under LOCALAPPDATA, else APPDATA, else (POSIX) the XDG config home, else the
    // working directory; created private (ensurePrivateDirectory) with its parents when missing.
    // ConfigDirectoryException when it cannot be created. Start-up resolves it once and passes
    // it on; nothing else calls this.
    static QString defaultConfigDirectory();
    // The directory that holds the running executable.
    static QString executableDirectory();

    // Resolves the address from the two usual places; ApiConfigurationException on failure.
    static ApiConfig resolve();
    // The same with both directories given (tests, and callers that know them).
    static ApiConfig resolve(const QString& configDirectory, const QString& executableDirectory);

    // The address in `directory`/config.json; nothing for a missing, unreadable or unusable file.
    static std::optional<QUrl> _readFromFile(const QString& directory);
    // The address in a config.json text (what _readFromFile reads); nothing when it is unusable.
    static std::optional<QUrl> _parseConfigText(const QByteArray& text);
    // Accepts https only; ApiConfigurationException naming the scheme, host and source otherwise.
    static void _requireSecureTransport(const QUrl& uri, ApiConfigSource source);

private:
    QUrl _baseUri;
    ApiConfigSource _source;
};

}  // namespace ovrin
