#include "platform/process_table.h"

#include <QDir>
#include <QFile>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace ovrin {
namespace {

QString readExecutablePath(qint64 pid) {
    const QByteArray link = QByteArray("/proc/") + QByteArray::number(pid) + "/exe";
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    QString path = QFile::decodeName(QByteArray(buffer, n));
    // The kernel marks a replaced or removed program; the path is still the one it ran from.
    static const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    return path;
}

}  // namespace

std::vector<ProcessTableEntry> listProcesses() {
    std::vector<ProcessTableEntry> entries;
    const qint64 self = ::getpid();
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok || pid <= 0 || pid == self) continue;
        entries.push_back({pid, readExecutablePath(pid)});
    }
    return entries;
}

bool terminateProcess(qint64 pid, bool force) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) == 0;
}

}  // namespace ovrin
