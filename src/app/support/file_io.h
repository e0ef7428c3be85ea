#pragma once
// File writes that must reach the disk, and the replace-by-rename that keeps readers from ever
// seeing a half-written file.
#include <QByteArray>
#include <QString>

#include "support/errors.h"

namespace ovrin {

// Any failure of the file system (open, write, flush, rename, delete).
OVRIN_EXCEPTION(FileSystemException, AppException)

// Writes `bytes` to `path` (created or truncated), flushed to the disk before it answers.
void writeFileSynced(const QString& path, const QByteArray& bytes);

// Renames `from` onto `to`, replacing `to` in one step, and makes the rename durable.
void replaceFile(const QString& from, const QString& to);

// Deletes `path` when it exists.
void removeFileIfExists(const QString& path);

// Creates `directory` with its missing parents.
void ensureDirectory(const QString& directory);

}  // namespace ovrin
