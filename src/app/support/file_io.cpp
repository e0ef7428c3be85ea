/*
 * Implements the durable and owner-only file operations twice, once with Win32 and QFile and once
 * with POSIX descriptors, behind one set of functions. writeOwnerOnlyFile combines the others: a
 * unique temporary name, a new owner-only synced temporary, then the replace step, with an
 * optional in-place rewrite as the fallback. Every failure goes through fail(), so callers see
 * only FileSystemException carrying an action, a path and a reason.
 */
#include "support/file_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "support/date_time.h"

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ovrin {
namespace {

// Message form: "cannot open /some/path: reason".
[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason) {
    throw FileSystemException(what + QStringLiteral(" ") + path + QStringLiteral(": ") + reason);
}

#ifdef Q_OS_WIN
// _get_osfhandle turns the CRT descriptor into a Win32 handle; FlushFileBuffers returns nonzero on
// success.
bool syncHandle(QFile& file) {
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
}

// The pointer refers to the QString's own storage and is valid only while that string lives, so it
// is passed straight into the API call within the same expression.
LPCWSTR nativePath(const QString& path) {
    return reinterpret_cast<LPCWSTR>(path.utf16());
}

// Writes through QFile; the per-user folder's ACL keeps other users out.
void writeWithQFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode) {
    QFile file(path);
    if (!file.open(mode)) fail(QStringLiteral("cannot open"), path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.close();
        // Only a file this call created (NewOnly) is removed; an existing file that was truncated
        // stays as it is.
        if (mode & QIODevice::NewOnly) QFile::remove(path);
        fail(QStringLiteral("cannot write"), path, reason);
    }
    if (!file.flush() || !syncHandle(file)) fail(QStringLiteral("cannot flush"), path, file.errorString());
    file.close();
}
#else
QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Closes on every exit, including the exception thrown by fail().
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A write interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that stores nothing does not set errno, so EIO is set to give the message a
            // reason.
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

void writeWithDescriptor(const QString& path, const QByteArray& bytes, int flags) {
    const QByteArray native = QFile::encodeName(path);
    // 0600 before the umask, which can only take bits away.
    Descriptor file{::open(native.constData(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600)};
    // O_NOFOLLOW makes the open fail when the last path part is a link; with O_EXCL any existing
    // entry fails it too.
    if (file.fd < 0) fail(QStringLiteral("cannot open"), path, errnoText(errno));
    if (!writeAll(file.fd, bytes) || ::fsync(file.fd) != 0) {
        // errno is saved first because unlink() may overwrite it.
        const int error = errno;
        // Only an O_EXCL file was created by this call, so only that one is removed;
        // writeFileSynced leaves the truncated file.
        if (flags & O_EXCL) ::unlink(native.constData());
        fail(QStringLiteral("cannot write"), path, errnoText(error));
    }
}
#endif

}  // namespace

void writeFileSynced(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_WIN
    writeWithQFile(path, bytes, QIODevice::WriteOnly | QIODevice::Truncate);
#else
    // Without O_EXCL an existing file keeps its mode; 0600 applies only when the file is created.
    writeWithDescriptor(path, bytes, O_CREAT | O_TRUNC);
#endif
}

void writeNewOwnerOnlyFile(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_WIN
    writeWithQFile(path, bytes, QIODevice::WriteOnly | QIODevice::NewOnly);
#else
    writeWithDescriptor(path, bytes, O_CREAT | O_EXCL);
#endif
}

QString temporarySiblingPath(const QString& path) {
    // Wall-clock microseconds, kept rising within the process.
    static std::atomic<qint64> last{0};
    const qint64 now = toEpochMicros(nowInstant());
    qint64 seen = last.load();
    qint64 stamp = 0;
    do {
        stamp = std::max(now, seen + 1);
    } while (!last.compare_exchange_weak(seen, stamp));
    return path + QStringLiteral(".tmp.") + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('_') +
           QString::number(stamp);
}

void writeOwnerOnlyFile(const QString& path, const QByteArray& bytes, const CrashSafeWrite& how) {
    const QString temporary = temporarySiblingPath(path);
    writeNewOwnerOnlyFile(temporary, bytes);
    try {
        // A caller-supplied step replaces the default one.
        if (how.replace) how.replace(temporary, path);
        else replaceFileAtomically(temporary, path);
    } catch (const FileSystemException&) {
        if (how.whenReplaceFails == WhenReplaceFails::fail) {
            QFile::remove(temporary);
            throw;
        }
        // rewriteInPlace: the temporary is removed only after the in-place write succeeds, because
        // it holds the complete new content until then.
        try {
            writeFileSynced(path, bytes);
        } catch (...) {
            QFile::remove(temporary);
            throw;
        }
        QFile::remove(temporary);
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
}

void replaceFile(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is flushed to the disk.
    if (!MoveFileExW(nativePath(QDir::toNativeSeparators(from)), nativePath(QDir::toNativeSeparators(to)),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail(QStringLiteral("cannot rename onto"), to, QStringLiteral("error %1").arg(GetLastError()));
    }
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("cannot rename onto"), to, errnoText(errno));
    // The rename itself is durable only once the directory entry is on the disk.
    const int dir = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    // Syncing the directory is best effort: the rename is already done, so a failure to open or
    // sync the directory is not reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
}

void replaceFileAtomically(const QString& from, const QString& to) {
    // About a third of a second in all: long enough for a scanner's hold, short for the UI thread.
    constexpr int pausesMs[] = {10, 30, 60, 100, 150};
    // Up to six renames with pauses of 10, 30, 60, 100 and 150 ms between them, 350 ms in all.
    for (int attempt = 0;; ++attempt) {
        try {
            replaceFile(from, to);
            return;
        } catch (const FileSystemException&) {
            // After the sixth failure the loop stops without pausing.
            if (attempt == int(std::size(pausesMs))) break;
            QThread::msleep(pausesMs[attempt]);
        }
    }
#ifdef Q_OS_WIN
    // Replaces the content of an existing `to` by `from` in one step, keeping `to`'s identity.
    // (Built only on Windows; the POSIX build has no second atomic way.)
    if (QFileInfo::exists(to) &&
        ReplaceFileW(nativePath(QDir::toNativeSeparators(to)), nativePath(QDir::toNativeSeparators(from)), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return;
    }
    // Reached when `to` does not exist or ReplaceFileW fails.
    fail(QStringLiteral("cannot replace"), to, QStringLiteral("error %1").arg(GetLastError()));
#else
    // A seventh rename, whose exception gives the reason.
    replaceFile(from, to);  // the last try reports its own reason
#endif
}

void removeFileIfExists(const QString& path) {
    QFile file(path);
    // A missing file is no error.
    if (!file.exists()) return;
    if (!file.remove()) fail(QStringLiteral("cannot delete"), path, file.errorString());
}

void ensureDirectory(const QString& directory) {
    // An existing directory is left as it is, whatever its mode.
    if (QDir(directory).exists()) return;
    if (!QDir().mkpath(directory)) fail(QStringLiteral("cannot create directory"), directory, QStringLiteral("mkpath failed"));
}

void ensurePrivateDirectory(const QString& directory) {
#ifdef Q_OS_WIN
    // On Windows nothing beyond creation: the inherited ACL of the per-user folder applies.
    ensureDirectory(directory);
#else
    const QString absolute = QDir::cleanPath(QDir(directory).absolutePath());
    // The missing ancestors, outermost first.
    QStringList missing;
    // Walks up to the first existing ancestor: with only /home/u existing, /home/u/.cache/app
    // gives [/home/u/.cache, /home/u/.cache/app].
    for (QString at = absolute; !QFileInfo::exists(at); at = QFileInfo(at).absolutePath()) {
        missing.prepend(at);
        // The root is its own parent; stopping there ends the walk even if the root is reported
        // missing.
        if (at == QFileInfo(at).absolutePath()) break;
    }
    for (const QString& path : missing) {
        const mode_t mode = path == absolute ? 0700 : 0755;
        // EEXIST is tolerated because another process may create the directory between the check
        // and mkdir.
        if (::mkdir(QFile::encodeName(path).constData(), mode) != 0 && errno != EEXIST)
            fail(QStringLiteral("cannot create directory"), path, errnoText(errno));
        // mkdir applies the umask; set the mode itself, so a lax umask cannot widen it.
        if (path != absolute) ::chmod(QFile::encodeName(path).constData(), mode);
    }
    const QByteArray native = QFile::encodeName(absolute);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        fail(QStringLiteral("cannot create directory"), absolute, QStringLiteral("not a directory"));
    // Ours and wider than 0700 (made by an older version or under a lax umask): tighten it.
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700 &&
        ::chmod(native.constData(), 0700) != 0)
        fail(QStringLiteral("cannot restrict directory"), absolute, errnoText(errno));
#endif
}

// noexcept: every failure, including a thrown one, becomes false.
bool appendToOwnerOnlyFile(const QString& path, const QByteArray& bytes) noexcept {
    try {
#ifdef Q_OS_WIN
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
        return file.write(bytes) == bytes.size() && file.flush();
#else
        // O_APPEND makes every write go to the current end, even with other writers on the same
        // file.
        Descriptor file{::open(QFile::encodeName(path).constData(),
                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
        if (file.fd < 0) return false;
        struct stat info {};
        // The check runs on the open descriptor, so it concerns the file actually opened and not
        // whatever the path names later.
        if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return false;
        // One write per entry, so entries written close together never interleave mid-line.
        const ssize_t n = ::write(file.fd, bytes.constData(), size_t(bytes.size()));
        // A short write answers false, and the bytes already written stay in the file.
        return n == bytes.size();
#endif
    } catch (...) {
        return false;
    }
}

}  // namespace ovrin
