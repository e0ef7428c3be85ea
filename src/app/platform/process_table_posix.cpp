/*
 * Reads the process table from /proc: numeric directory names give the pids, the exe link gives
 * the program path, stat gives the start time and status gives the effective user. Processes are
 * ended with plain signals by id.
 */
#include "platform/process_table.h"

#include "platform/process_table_identity.h"

#include <QDir>
#include <QFile>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace ovrin {
namespace {

// Reads at most 4095 bytes of the link and decodes them with the file-name encoding; any error or
// an empty link gives an empty path.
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

// Answers an empty array when the file cannot be opened, so a process that has ended parses as no
// stat line below.
QByteArray readProcFile(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

std::optional<ProcessIdentity> readProcessIdentity(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    const auto startTime = parseProcStatStartTime(readProcFile(pid, "stat"));
    if (!startTime) return std::nullopt;
    ProcessIdentity identity;
    identity.pid = pid;
    // Kept in raw clock ticks since boot, without conversion.
    identity.startTime = qint64(*startTime);
    identity.executablePath = readExecutablePath(pid);
    // "Uid:	real	effective	saved	fs"
    for (const QByteArray& line : readProcFile(pid, "status").split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        // For "Uid:\t1000\t1001\t1001\t1001" the text after "Uid:" splits into four ids, and
        // ids[1], 1001, is the effective uid. An unparsable id leaves userId empty.
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (ids.size() >= 2) {
            bool ok = false;
            const uint uid = ids.at(1).toUInt(&ok);
            if (ok) identity.userId = uid;
        }
    }
    return identity;
}

std::optional<uint> currentUserId() { return uint(::geteuid()); }

std::vector<ProcessTableEntry> listProcesses() {
    std::vector<ProcessTableEntry> entries;
    const qint64 self = ::getpid();
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        // Entries such as "self" fail the number check, and this process is left out.
        if (!ok || pid <= 0 || pid == self) continue;
        entries.push_back({pid, readExecutablePath(pid)});
    }
    return entries;
}

bool terminateProcess(qint64 pid, bool force) {
    if (pid <= 0) return false;
    // Answers false for any kill failure, including a process that is already gone or one this
    // user may not signal.
    return ::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) == 0;
}

}  // namespace ovrin
