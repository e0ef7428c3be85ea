// DPAPI protection of the device secret for the current user, stored as Base64 with padding.
#include "platform/secret_protection.h"

#include <QByteArray>
#include <string>

#include "platform/dpapi_core.h"

namespace ovrin {
namespace {

// Writes through a volatile pointer so the zeroing stores are not removed as dead writes before
// the string is freed.
void wipe(std::string& bytes) {
    volatile char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

}  // namespace

// On Windows the per-user key is DPAPI's own, so there is no path to set or report.
void setDeviceKeyPath(const QString&) {}
QString deviceKeyPath() { return {}; }

QString protectSecret(const QString& secret) {
    const QByteArray utf8 = secret.toUtf8();
    std::string plain(utf8.constData(), size_t(utf8.size()));
    std::string blob;
    // plain is wiped whether or not protecting succeeded, and a nonzero result is reported as the
    // error number.
    const unsigned long error = dpapi::protect(plain, blob);
    wipe(plain);
    if (error != 0)
        throw SecretProtectionException(QStringLiteral("CryptProtectData failed (error %1)").arg(error));
    return QString::fromLatin1(QByteArray(blob.data(), qsizetype(blob.size())).toBase64());
}

std::optional<QString> unprotectSecret(const QString& stored) {
    // Decoding aborts on any character outside standard Base64, and empty data answers nothing.
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::Base64Encoding |
                                                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded->isEmpty()) return std::nullopt;
    std::string plain;
    // Any nonzero result from dpapi::unprotect answers nothing.
    if (dpapi::unprotect(std::string(decoded->constData(), size_t(decoded->size())), plain) != 0) return std::nullopt;
    QString secret = QString::fromUtf8(plain.data(), qsizetype(plain.size()));
    // The copy is wiped once the QString has been built from it.
    wipe(plain);
    return secret;
}

}  // namespace ovrin
