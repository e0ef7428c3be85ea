/*
 * Digests bytes with SHA-256 through an OpenSSL EVP context, held as a void* so the header does
 * not need OpenSSL. The constructor allocates and starts the context, update feeds bytes,
 * hexDigest finishes and restarts it, and the destructor frees it. digestFile streams a file
 * through one Sha256 in 256 KiB blocks and counts the bytes as it goes.
 */
#include "support/sha256.h"

#include <openssl/evp.h>
#include <QFile>
#include <stdexcept>

#include "support/file_io.h"

namespace ovrin {
namespace {

EVP_MD_CTX* context(void* p) {
    return static_cast<EVP_MD_CTX*>(p);
}

void start(EVP_MD_CTX* ctx) {
    // EVP calls return 1 on success.
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 init failed");
}

}  // namespace

Sha256::Sha256() : _context(EVP_MD_CTX_new()) {
    if (!_context) throw std::bad_alloc();
    start(context(_context));
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context(_context));
}

void Sha256::update(const char* data, qint64 size) {
    // A size of zero or less skips OpenSSL entirely, so an empty update does nothing.
    if (size > 0 && EVP_DigestUpdate(context(_context), data, size_t(size)) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

QString Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context(_context), digest, &length) != 1)
        throw std::runtime_error("SHA-256 final failed");
    // Restarting after the final step lets the same object digest new input.
    start(context(_context));
    // 32 digest bytes become 64 lower-case hex characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

FileDigest digestFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("cannot open ") + path + QStringLiteral(": ") +
                                  file.errorString());
    Sha256 hash;
    FileDigest result;
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            throw FileSystemException(QStringLiteral("cannot read ") + path + QStringLiteral(": ") +
                                      file.errorString());
        // A read of 0 means end of file; an empty file gives size 0.
        if (n == 0) break;
        hash.update(block.constData(), n);
        result.size += n;
    }
    result.sha256 = hash.hexDigest();
    return result;
}

}  // namespace ovrin
