// Which CAs a request trusts: extra CAs for loopback hosts only.
#include <QTest>

#include "test_certificates.h"
#include "services/api/tls_trust.h"

using namespace ovrin;

class TlsTrustTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Only loopback hosts get the extra CAs. Private-range addresses, public addresses and names
    // that merely start with "localhost" keep the defaults.
    void extraCasOnlyForLoopback_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("extraOnly");
        QTest::newRow("IPv4 loopback") << "https://127.0.0.1:8443/" << true;
        QTest::newRow("other 127/8 address") << "https://127.9.0.1/" << true;
        QTest::newRow("IPv6 loopback") << "https://[::1]:8443/" << true;
        // The host name is compared without regard to case.
        QTest::newRow("localhost") << "https://LocalHost/" << true;
        QTest::newRow("public name") << "https://api.example.com/" << false;
        // The match is on the whole host, not on a prefix.
        QTest::newRow("name starting like localhost") << "https://localhost.example.com/" << false;
        QTest::newRow("private address") << "https://10.0.0.1/" << false;
        QTest::newRow("public address") << "https://1.1.1.1/" << false;
    }
    void extraCasOnlyForLoopback() {
        QFETCH(QString, url);
        QFETCH(bool, extraOnly);
        const doubles::CertificateAuthority ca;
        const QList<QSslCertificate> extra{ca.certificate()};
        const QSslConfiguration configuration = tlsConfigurationFor(QUrl(url), extra);
        if (extraOnly) {
            // For loopback the list is exactly the extra CAs, so they replace the defaults rather
            // than being added to them.
            QCOMPARE(configuration.caCertificates(), extra);
        } else {
            QCOMPARE(configuration.caCertificates(), QSslConfiguration::defaultConfiguration().caCertificates());
            QVERIFY(!configuration.caCertificates().contains(ca.certificate()));
        }
        // Without extra CAs every host gets the defaults.
        QCOMPARE(tlsConfigurationFor(QUrl(url), {}).caCertificates(),
                 QSslConfiguration::defaultConfiguration().caCertificates());
    }
};

QTEST_GUILESS_MAIN(TlsTrustTest)
#include "test_tls_trust.moc"
