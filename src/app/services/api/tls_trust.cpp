/*
 * Chooses per request which CAs a TLS connection trusts. Extra CAs replace the default list only
 * when some are given and the URL's host is a loopback name or address.
 */
#include "services/api/tls_trust.h"

#include <QHostAddress>

namespace ovrin {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QSslConfiguration tlsConfigurationFor(const QUrl& url, const QList<QSslCertificate>& extraCas) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!extraCas.isEmpty() && isLoopbackHost(url.host())) configuration.setCaCertificates(extraCas);
    return configuration;
}

}  // namespace ovrin
