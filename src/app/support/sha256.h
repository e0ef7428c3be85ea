#pragma once
// SHA-256 (OpenSSL EVP, several times faster here than QCryptographicHash), fed in pieces so
// that a file of any size is digested in constant memory.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "support/errors.h"

namespace ovrin {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const char* data, qint64 size);
    void update(const QByteArray& bytes) { update(bytes.constData(), bytes.size()); }
    // Lower-case hexadecimal digest; the object starts over afterwards.
    QString hexDigest();

  private:
    void* _context;
};

struct FileDigest {
    qint64 size = 0;
    QString sha256;  // lower-case hexadecimal
};

// Reads `path` in blocks; FileSystemException when it cannot be opened or read.
FileDigest digestFile(const QString& path);

}  // namespace ovrin
