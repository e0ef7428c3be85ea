/*
 * Creates EC P-256 keys and X.509 certificates with OpenSSL for test TLS servers. A
 * CertificateAuthority either builds a self-signed CA or loads one from PEM after checking that
 * its key matches. It then issues leaf certificates signed with the CA key and hands them to Qt as
 * PEM. OpenSSL handles sit in unique_ptrs with custom deleters, so an exception thrown by check
 * frees them.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

namespace ovrin::doubles {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Every failed OpenSSL step becomes a std::runtime_error whose message starts with the same
// prefix.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

KeyPtr newKey() {
    // EVP_EC_gen returns null on failure, so the check is what catches a key that could not be
    // made.
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key");
    return key;
}

QByteArray readBio(BIO* bio) {
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, and QByteArray copies those bytes, so the result
    // stays valid after the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificateToPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM certificate");
    return readBio(bio.get());
}

QByteArray keyToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the key is written as unencrypted PEM.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    return readBio(bio.get());
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Both subject and issuer go into the context so that "hash" and "keyid:always" can read the
    // right public key or identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext keeps its own copy, so the extension is freed before the result is checked, and
    // nothing leaks on failure.
    X509_EXTENSION_free(ext);
    check(added == 1, "add extension");
}

// A certificate for `key` with subject `commonName`, valid from an hour ago for `validDays`.
CertPtr newCertificate(EVP_PKEY* key, const QString& commonName, int validDays) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the 128-bit serial positive when it is encoded as a DER INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour back lets a peer whose clock runs a little behind still accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // For example, 30 days gives 2,592,000 seconds; the cast to long keeps large day counts from
    // overflowing int.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validDays) * 86400);
    X509_set_pubkey(cert.get(), key);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    // The certificate is unsigned at this point: callers set the issuer and add extensions, then
    // sign last, because the signature covers them.
    return cert;
}

}  // namespace

struct CertificateAuthority::Data {
    KeyPtr key;
    CertPtr cert;
};

CertificateAuthority::CertificateAuthority(const QString& commonName) : _d(std::make_unique<Data>()) {
    _d->key = newKey();
    _d->cert = newCertificate(_d->key.get(), commonName, 3650);
    X509* cert = _d->cert.get();
    // Issuer equals subject, which makes the CA self-signed.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Leaf certificates copy this identifier through "keyid:always". A CA loaded from PEM without
    // it makes issuing throw.
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    check(X509_sign(cert, _d->key.get(), EVP_sha256()) > 0, "sign CA");
}

CertificateAuthority::CertificateAuthority(const QByteArray& certificatePem, const QByteArray& keyPem)
    : _d(std::make_unique<Data>()) {
    // These are read-only BIOs over the QByteArray data, valid only while the arguments are alive.
    BioPtr certBio(BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size())));
    _d->cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size())));
    _d->key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    check(_d->cert && _d->key, "CA PEM unreadable");
    check(X509_check_private_key(_d->cert.get(), _d->key.get()) == 1, "CA key does not match");
}

CertificateAuthority::~CertificateAuthority() = default;
CertificateAuthority::CertificateAuthority(CertificateAuthority&&) noexcept = default;
CertificateAuthority& CertificateAuthority::operator=(CertificateAuthority&&) noexcept = default;

QSslCertificate CertificateAuthority::certificate() const {
    return QSslCertificate(certificatePem(), QSsl::Pem);
}

QByteArray CertificateAuthority::certificatePem() const { return certificateToPem(_d->cert.get()); }

QByteArray CertificateAuthority::privateKeyPem() const { return keyToPem(_d->key.get()); }

ServerIdentity CertificateAuthority::issueServerCertificate(const QStringList& dnsNames,
                                                            const QList<QHostAddress>& addresses,
                                                            int validDays) const {
    KeyPtr key = newKey();
    // The first DNS name is used, otherwise the first address. When both lists are empty, value(0)
    // gives a default-constructed address.
    const QString commonName = dnsNames.isEmpty() ? addresses.value(0).toString() : dnsNames.first();
    CertPtr cert = newCertificate(key.get(), commonName, validDays);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(_d->cert.get()));
    std::string names;
    for (const QString& name : dnsNames) names += (names.empty() ? "" : ",") + ("DNS:" + name.toStdString());
    for (const QHostAddress& address : addresses)
        names += (names.empty() ? "" : ",") + ("IP:" + address.toString().toStdString());
    addExtension(cert.get(), _d->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), _d->cert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(cert.get(), _d->cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), _d->cert.get(), NID_authority_key_identifier, "keyid:always");
    // When both lists are empty, the certificate has no subject alternative name.
    if (!names.empty()) addExtension(cert.get(), _d->cert.get(), NID_subject_alt_name, names);
    // The certificate is signed with the CA key, not the leaf key.
    check(X509_sign(cert.get(), _d->key.get(), EVP_sha256()) > 0, "sign server certificate");
    ServerIdentity identity;
    identity.certificate = QSslCertificate(certificateToPem(cert.get()), QSsl::Pem);
    identity.privateKey = QSslKey(keyToPem(key.get()), QSsl::Ec, QSsl::Pem);
    // Parsing both PEMs back into Qt objects confirms that the leaf will load in a Qt server.
    check(!identity.certificate.isNull() && !identity.privateKey.isNull(), "Qt could not load the certificate");
    return identity;
}

}  // namespace ovrin::doubles
