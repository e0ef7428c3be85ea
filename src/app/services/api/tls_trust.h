#pragma once
// Which certificate authorities a request trusts.
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

namespace ovrin {

// "localhost", or an IPv4/IPv6 loopback address.
bool isLoopbackHost(const QString& host);

// TLS settings for a request to `url`. Extra CAs (the local devserver's in development builds,
// a test CA in tests) are trusted for loopback hosts only, and there in place of the system
// store. Every other host gets the default settings, under which the system's roots are looked
// up on demand, so the whole store is never loaded and an extra CA never vouches for a remote
// host.
QSslConfiguration tlsConfigurationFor(const QUrl& url, const QList<QSslCertificate>& extraCas);

}  // namespace ovrin
