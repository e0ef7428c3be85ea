/*
 * Hashes a file through OpenSSL's EVP interface: open the file, initialise a context, feed fixed
 * blocks until read() returns zero, then finalise and hex-encode. A unique_ptr with
 * EVP_MD_CTX_free as its deleter owns the context, so it is freed on every throw below.
 */
#include "support/file_digest.h"

#include <openssl/evp.h>
#include <QFile>
#include <memory>

#include "support/file_io.h"

namespace ovrin {

QString sha256FileHex(const QString& path) {
    QFile file(path);
    // Unbuffered: QFile reads straight into the caller's block instead of copying through a buffer
    // of its own.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileSystemException(QStringLiteral("cannot open ") + path + QStringLiteral(": ") +
                                  file.errorString());
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw FileSystemException(QStringLiteral("cannot start SHA-256 for ") + path);
    // 1 MiB blocks: large enough that the hash, not the system calls, sets the pace.
    constexpr qint64 kBlock = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        // A short read is fine; only zero ends the loop, and a negative count is a read error.
        const qint64 n = file.read(buffer.get(), kBlock);
        if (n < 0)
            throw FileSystemException(QStringLiteral("cannot read ") + path + QStringLiteral(": ") +
                                      file.errorString());
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    // SHA-256 gives 32 bytes, so the result is 64 lower-case hex characters.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size)).toHex());
}

}  // namespace ovrin
