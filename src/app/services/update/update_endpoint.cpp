/*
 * Derives the one allowed manifest URL from the build's update host setting and compares a
 * configured URL against it part by part.
 */
#include "services/update/update_endpoint.h"

#include "support/app_identity.h"

namespace ovrin {
namespace {

constexpr int kHttpsPort = 443;

QString hostSetting() {
    return QString::fromLatin1(OVRIN_UPDATE_HOST).trimmed();
}

}  // namespace

QString WindowsUpdateEndpoint::configuredHost() {
    const QString setting = hostSetting();
    // The last colon splits host from port: "updates.host:8443" gives host "updates.host", and a
    // setting without a colon is all host.
    const int colon = setting.lastIndexOf(QLatin1Char(':'));
    return (colon < 0 ? setting : setting.left(colon)).toLower();
}

int WindowsUpdateEndpoint::configuredPort() {
    const QString setting = hostSetting();
    const int colon = setting.lastIndexOf(QLatin1Char(':'));
    // A missing, non-numeric or out-of-range port, as in "host:abc" or "host:70000", falls back to
    // 443.
    if (colon < 0) return kHttpsPort;
    bool ok = false;
    const int port = setting.mid(colon + 1).toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : kHttpsPort;
}

QString WindowsUpdateEndpoint::manifestPath() {
#ifdef Q_OS_WIN
    const QString platform = QStringLiteral("windows");
#else
    const QString platform = QStringLiteral("linux");
#endif
    return QLatin1Char('/') + platform + QLatin1Char('/') + app_identity::releaseChannel() +
           QLatin1Char('/') + platform + QStringLiteral(".json");
}

QString WindowsUpdateEndpoint::manifestUrl() {
    const int port = configuredPort();
    return QStringLiteral("https://") + configuredHost() +
           (port == kHttpsPort ? QString() : QLatin1Char(':') + QString::number(port)) + manifestPath();
}

QUrl WindowsUpdateEndpoint::parseConfigured(const QString& text) {
    const QUrl uri(text.trimmed(), QUrl::StrictMode);
    if (!uri.isValid() || !isAllowed(uri))
        throw UpdateEndpointException(QStringLiteral("Windows update manifest must be exactly ") +
                                      manifestUrl());
    return uri;
}

bool WindowsUpdateEndpoint::isAllowed(const QUrl& uri) {
    if (!uri.isValid() || uri.scheme() != QLatin1String("https")) return false;
    if (uri.host().toLower() != configuredHost()) return false;
    if (uri.path(QUrl::FullyEncoded) != manifestPath()) return false;
    if (uri.hasQuery() || uri.hasFragment() || !uri.userInfo().isEmpty()) return false;
    // A URL without a port reads as 443 here, so it matches when the configured port is 443.
    const int port = uri.port(kHttpsPort);
    return port == configuredPort() || port == 0;
}

}  // namespace ovrin
