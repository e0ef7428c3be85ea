#include "services/vpn/xray_config_writer.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "models/xray_config.h"
#include "services/vpn/engine_file_names.h"
#include "support/file_io.h"
#include "support/json_fields.h"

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

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason) {
    throw FileSystemException(what + QStringLiteral(" ") + path + QStringLiteral(": ") + reason);
}

// Writes `bytes` in place to a file that only its owner may read, from the first byte on.
// (A shared owner-only write routine may replace this local one.)
void writeOwnerOnlyFile(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_WIN
    QFile file(path);
    // Qt creates a new file with an owner-only access list; an existing file keeps its own
    // list, which the directory under %LOCALAPPDATA% already limits to the user.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail(QStringLiteral("cannot open"), path, file.errorString());
    if (file.write(bytes) != bytes.size()) fail(QStringLiteral("cannot write"), path, file.errorString());
    if (!file.flush()) fail(QStringLiteral("cannot flush"), path, file.errorString());
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        fail(QStringLiteral("cannot sync"), path, QStringLiteral("error %1").arg(GetLastError()));
#else
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW: an elevated client never writes through a link someone placed there.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(QStringLiteral("cannot open"), path, QString::fromLocal8Bit(strerror(errno)));
    const auto closeWith = [&](const QString& what) {
        const int error = errno;
        ::close(fd);
        fail(what, path, QString::fromLocal8Bit(strerror(error)));
    };
    // An earlier file may have been created wider open: narrow it before the new text goes in.
    if (::fchmod(fd, 0600) != 0) closeWith(QStringLiteral("cannot restrict"));
    if (::ftruncate(fd, 0) != 0) closeWith(QStringLiteral("cannot truncate"));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) closeWith(QStringLiteral("cannot write"));
        done += n;
    }
    if (::fsync(fd) != 0) closeWith(QStringLiteral("cannot sync"));
    if (::close(fd) != 0) fail(QStringLiteral("cannot close"), path, QString::fromLocal8Bit(strerror(errno)));
#endif
}

}  // namespace

QByteArray xrayConfigText(const VlessClientConfig& config) {
    return dumpIndented(XrayConfig::build(config));
}

QString writeXrayConfig(const VlessClientConfig& config, const QString& configDirectory) {
    const QString name =
        engineConfigFileName(QStringLiteral("xray-"), config.accessId, QStringLiteral(".json"));
    const QByteArray text = xrayConfigText(config);
    ensureDirectory(configDirectory);
    const QString path = QDir(configDirectory).absoluteFilePath(name);
    writeOwnerOnlyFile(path, text);
    return path;
}

}  // namespace ovrin
