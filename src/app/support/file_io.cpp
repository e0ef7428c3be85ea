#include "support/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ovrin {
namespace {

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason) {
    throw FileSystemException(what + QStringLiteral(" ") + path + QStringLiteral(": ") + reason);
}

bool syncHandle(QFile& file) {
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

}  // namespace

void writeFileSynced(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(QStringLiteral("cannot open"), path, file.errorString());
    if (file.write(bytes) != bytes.size()) fail(QStringLiteral("cannot write"), path, file.errorString());
    if (!file.flush()) fail(QStringLiteral("cannot flush"), path, file.errorString());
    if (!syncHandle(file)) fail(QStringLiteral("cannot sync"), path, QString::fromLocal8Bit(strerror(errno)));
    file.close();
}

void replaceFile(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                     reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail(QStringLiteral("cannot rename onto"), to, QStringLiteral("error %1").arg(GetLastError()));
    }
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("cannot rename onto"), to, QString::fromLocal8Bit(strerror(errno)));
    // The rename itself is durable only once the directory entry is on the disk.
    const int dir = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
}

void removeFileIfExists(const QString& path) {
    QFile file(path);
    if (!file.exists()) return;
    if (!file.remove()) fail(QStringLiteral("cannot delete"), path, file.errorString());
}

void ensureDirectory(const QString& directory) {
    if (QDir(directory).exists()) return;
    if (!QDir().mkpath(directory)) fail(QStringLiteral("cannot create directory"), directory, QStringLiteral("mkpath failed"));
}

}  // namespace ovrin
