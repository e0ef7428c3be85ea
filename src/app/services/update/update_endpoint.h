#pragma once
// The one update manifest URL this program accepts: https, the update host of the build
// (OVRIN_UPDATE_HOST, "host" or "host:port"; port 443 when none is given), the channel's fixed
// path, and no query, fragment or user information.
//
// The Windows build reads "/windows/<channel>/windows.json"; the POSIX build mirrors it as
// "/linux/<channel>/linux.json" (its installer is the project's Debian package).
#include <QString>
#include <QUrl>

#include "support/errors.h"

namespace ovrin {

OVRIN_EXCEPTION(UpdateEndpointException, AppException)

class WindowsUpdateEndpoint {
  public:
    // The update host and port of this build.
    static QString configuredHost();
    static int configuredPort();
    // The manifest path of this platform and channel.
    static QString manifestPath();
    // The built-in manifest URL, as text.
    static QString manifestUrl();

    // Trims and parses `text`; UpdateEndpointException "Windows update manifest must be exactly
    // <manifest URL>" when it does not parse or isAllowed() rejects it.
    static QUrl parseConfigured(const QString& text);
    static bool isAllowed(const QUrl& uri);
};

}  // namespace ovrin
