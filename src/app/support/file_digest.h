#pragma once
// SHA-256 of a file's content, streamed through OpenSSL in large blocks: memory stays flat
// however large the file is.
#include <QString>

namespace ovrin {

// Lower-case hexadecimal SHA-256 of the file at `path`. FileSystemException when the file
// cannot be opened or read.
QString sha256FileHex(const QString& path);

}  // namespace ovrin
