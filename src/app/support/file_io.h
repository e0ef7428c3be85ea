#pragma once
// File writes that must reach the disk, the replace-by-rename that keeps readers from ever seeing
// a half-written file, and the owner-only forms for files that hold a secret.
//
// Owner-only: on POSIX a file is created 0600 (O_CREAT | O_EXCL, so no earlier file or link is
// reused) and a private directory 0700, whatever the umask. On Windows the files live in the
// per-user folder under %LOCALAPPDATA%, whose inherited ACL already admits only the user, SYSTEM
// and the administrators; nothing is added there.
#include <QByteArray>
#include <QString>
#include <functional>

#include "support/errors.h"

namespace ovrin {

// Any failure of the file system (open, write, flush, rename, delete).
OVRIN_EXCEPTION(FileSystemException, AppException)

// Writes `bytes` to `path` (created owner-only when new, truncated otherwise), flushed to the disk
// before it answers. Not atomic: a crash can leave the file half-written.
void writeFileSynced(const QString& path, const QByteArray& bytes);

// Creates `path`, which must not exist yet, owner-only from its first byte and writes `bytes`,
// synced. A partly written file is removed before the failure is reported.
void writeNewOwnerOnlyFile(const QString& path, const QByteArray& bytes);

// A fresh sibling name for a temporary of `path`: path + ".tmp.<pid>_<µs>". The stamp never
// repeats within a process, so two writes in the same microsecond still get two names.
QString temporarySiblingPath(const QString& path);

// Puts a complete temporary in place of the target (replaceFileAtomically unless told otherwise).
using ReplaceStep = std::function<void(const QString& from, const QString& to)>;

// What writeOwnerOnlyFile does when every atomic way of putting the temporary in place failed.
enum class WhenReplaceFails {
    fail,            // the write fails; the file in place is untouched, the temporary removed
    rewriteInPlace,  // rewrite the file in place; the complete temporary stays beside it until
                     // that is done, so a crash meanwhile still leaves the new content to read
};

struct CrashSafeWrite {
    WhenReplaceFails whenReplaceFails = WhenReplaceFails::fail;
    ReplaceStep replace{};  // empty: replaceFileAtomically
};

// THE way the client persists a file (session, engine configurations, profiles, the update
// record, the Xray session files, hysteria.pid): a new owner-only sibling temporary
// (temporarySiblingPath), synced, then put in place with replaceFileAtomically(). Readers see the
// old or the new content, never a mix; no other user can read the content at any moment. A
// temporary that cannot be written completely (disk full) fails the write with the file in place
// untouched. A crash can leave a temporary behind; start-up removes those (stale_temporaries.h).
void writeOwnerOnlyFile(const QString& path, const QByteArray& bytes, const CrashSafeWrite& how = {});

// Renames `from` onto `to`, replacing `to` in one step, and makes the rename durable. One try.
void replaceFile(const QString& from, const QString& to);

// Puts `from` in place of `to` in one step: the rename, retried for a short while (on Windows a
// scanner or indexer may hold a file for a moment), then the platform's replace (ReplaceFileW on
// Windows). FileSystemException when every way failed; `from` is left as it was then.
void replaceFileAtomically(const QString& from, const QString& to);

// Deletes `path` when it exists.
void removeFileIfExists(const QString& path);

// Creates `directory` with its missing parents.
void ensureDirectory(const QString& directory);

// Creates `directory` with its missing parents for files only the user may touch: on POSIX the
// directory itself is 0700 (an existing one of this user is tightened to 0700) and missing parents
// 0755, whatever the umask.
void ensurePrivateDirectory(const QString& directory);

// Appends `bytes` to `path` in one write, creating it owner-only when missing. On POSIX a link or
// a file of another user is refused (the temporary directory is shared). False on any failure.
bool appendToOwnerOnlyFile(const QString& path, const QByteArray& bytes) noexcept;

}  // namespace ovrin
