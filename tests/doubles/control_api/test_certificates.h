#pragma once
// Certificates for the local HTTPS servers (tests and the devserver): a CA created on the spot
// and server certificates it issues. EC P-256 keys, SHA-256 signatures.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <memory>

namespace ovrin::doubles {

// What a TLS server presents: its certificate (issued directly by the CA) and its private key.
struct ServerIdentity {
    QSslCertificate certificate;
    QSslKey privateKey;
};

class CertificateAuthority {
public:
    // A fresh CA with a new key.
    explicit CertificateAuthority(const QString& commonName = QStringLiteral("Ovrin Test CA"));
    // A CA loaded from PEM (certificate and private key); throws std::runtime_error when invalid.
    CertificateAuthority(const QByteArray& certificatePem, const QByteArray& keyPem);
    ~CertificateAuthority();
    CertificateAuthority(CertificateAuthority&&) noexcept;
    CertificateAuthority& operator=(CertificateAuthority&&) noexcept;

    QSslCertificate certificate() const;
    QByteArray certificatePem() const;
    QByteArray privateKeyPem() const;

    // A server certificate for the given names and addresses (subject alternative names).
    ServerIdentity issueServerCertificate(const QStringList& dnsNames = {QStringLiteral("localhost")},
                                          const QList<QHostAddress>& addresses = {QHostAddress::LocalHost},
                                          int validDays = 30) const;

private:
    struct Data;
    std::unique_ptr<Data> _d;
};

}  // namespace ovrin::doubles
