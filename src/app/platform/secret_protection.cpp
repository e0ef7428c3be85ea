/*
 * Holds the platform-independent parts of secret protection: a round-trip self-test of the real
 * protect and unprotect, and the strict Base64 stored form.
 */
#include "platform/secret_protection.h"

#include <QRandomGenerator>

namespace ovrin {

void verifySecretProtection() {
    // The probe is "probe-" plus 16 zero-padded hex digits of a system random number, so each run
    // tests a fresh value.
    const QString probe = QStringLiteral("probe-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    const QString stored = protectSecret(probe);
    if (unprotectSecret(stored) != probe)
        throw SecretProtectionException(QStringLiteral("a protected probe value does not read back"));
}

QString encodeProtectedForm(const QByteArray& blob) { return QString::fromLatin1(blob.toBase64()); }

std::optional<QByteArray> decodeProtectedForm(const QString& stored) {
    if (stored.isEmpty()) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(),
                                                  QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    // Only the canonical text: what the writer produces for these bytes.
    if (encodeProtectedForm(decoded.decoded) != stored) return std::nullopt;
    return std::move(decoded.decoded);
}

}  // namespace ovrin
