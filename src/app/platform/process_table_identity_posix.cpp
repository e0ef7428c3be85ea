/*
 * Reads per-process facts from /proc and kills a process only while those facts still match.
 * readProcessIdentityFacts parses /proc/<pid>/stat with the shared stat parsers, converts the
 * start time to 100-nanosecond units, and adds the exe link, the command line and a name.
 * listProcessIdentities passes each numeric /proc entry through it and filters by name.
 * killProcessIfUnchanged opens a pidfd first, then rereads the facts, compares them with the
 * caller's earlier values, and signals through the pidfd, or by id when no pidfd could be had.
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

#include "platform/process_table_identity.h"

namespace ovrin {
namespace {

// Builds "/proc/<pid>/<leaf>" as raw bytes; pid 42 with "stat" gives "/proc/42/stat".
QByteArray procPath(qint64 pid, const char* leaf) {
    return QByteArray("/proc/") + QByteArray::number(pid) + '/' + leaf;
}

// Reads at most 1 << 20 bytes (1 MiB) and answers nothing only when the file cannot be opened, so
// an empty read still answers an empty array.
std::optional<QByteArray> readSmallFile(const QByteArray& path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.read(1 << 20);
}

// Answers empty on an error, on an empty link, or on a result that fills all 4096 bytes, because
// that one may be cut short. readlink writes no terminator, so n bounds the copy. The text is kept
// exactly as the kernel reports it.
QString readExeLink(qint64 pid) {
    char buffer[4096];
    const ssize_t n = ::readlink(procPath(pid, "exe").constData(), buffer, sizeof buffer);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return {};
    return QFile::decodeName(QByteArray(buffer, n));
}

// Converts clock ticks to 100-nanosecond units as ticks × 10,000,000 / hz. The math is done in 128
// bits so the product cannot wrap, then capped at the largest qint64. With hz 100, 250 ticks give
// 25,000,000 units (2.5 s). A failing sysconf falls back to 100.
qint64 ticksFromClock(quint64 clockTicks) {
    static const long perSecond = ::sysconf(_SC_CLK_TCK);
    const long hz = perSecond > 0 ? perSecond : 100;
    const unsigned __int128 units =
        static_cast<unsigned __int128>(clockTicks) * 10'000'000u / static_cast<unsigned>(hz);
    constexpr unsigned __int128 kMax = static_cast<unsigned __int128>(std::numeric_limits<qint64>::max());
    return static_cast<qint64>(units > kMax ? kMax : units);
}

// Answers a pidfd, or -1 with errno set. Where the system headers have no pidfd_open number it
// always fails with ENOSYS, which the caller handles by signalling by id.
int openPidfd(qint64 pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

std::optional<ProcessIdentityFacts> readProcessIdentityFacts(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readSmallFile(procPath(pid, "stat"));
    if (!stat) return std::nullopt;
    const auto start = parseProcStatStartTime(*stat);
    const auto state = parseProcStatState(*stat);
    // A zombie (Z) or dead (X) process counts as ended, and a stat text that lacks either field is
    // refused.
    if (!start || !state || *state == 'Z' || *state == 'X') return std::nullopt;
    ProcessIdentityFacts facts;
    facts.pid = pid;
    facts.startTicks = ticksFromClock(*start);
    facts.executablePath = readExeLink(pid);
    if (const auto cmdline = readSmallFile(procPath(pid, "cmdline"))) {
        // cmdline holds each argument followed by a NUL. Trailing NULs are dropped and the inner
        // ones become spaces, so "ls\0-l\0" becomes "ls -l".
        QByteArray joined = *cmdline;
        while (joined.endsWith('\0')) joined.chop(1);
        joined.replace('\0', ' ');
        facts.commandLine = QString::fromUtf8(joined);
    }
    // The name comes from the exe file name. Only when that link is unreadable does it fall back
    // to comm, trimmed of its newline.
    if (!facts.executablePath.isEmpty()) {
        facts.name = QFileInfo(facts.executablePath).fileName();
    } else if (const auto comm = readSmallFile(procPath(pid, "comm"))) {
        facts.name = QString::fromUtf8(comm->trimmed());
    }
    return facts;
}

std::vector<ProcessIdentityFacts> listProcessIdentities(const std::vector<QString>& names) {
    std::vector<ProcessIdentityFacts> found;
    const qint64 self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Non-numeric entries such as "self" fail toLongLong and are skipped, as is this process.
        if (!ok || pid <= 0 || pid == self) continue;
        auto facts = readProcessIdentityFacts(pid);
        // A process that ended between the listing and this read is silently skipped.
        if (!facts) continue;
        // The match is exact and case-sensitive; an empty `names` matches nothing.
        if (std::find(names.begin(), names.end(), facts->name) == names.end()) continue;
        found.push_back(std::move(*facts));
    }
    return found;
}

std::optional<QString> killProcessIfUnchanged(qint64 pid, qint64 startTicks, const QString& executablePath) {
    // A non-positive pid answers a reason, not nothing, so it is never taken as already gone.
    if (pid <= 0) return QStringLiteral("invalid process id");
    const int pidfd = openPidfd(pid);
    // Any other open failure (ENOSYS, EPERM, ...) leaves pidfd at -1 and goes on to the checks and
    // the kill by id.
    if (pidfd < 0 && errno == ESRCH) return std::nullopt;  // already gone
    // From here the pidfd names one process; /proc/<pid> is read after it was opened, so if the
    // facts still match, the pidfd refers to that process (a reuse would leave it pointing at a
    // dead one, and the signal then fails with ESRCH).
    const auto facts = readProcessIdentityFacts(pid);
    // The process is gone, or became a zombie after the pidfd was opened; there is nothing to
    // kill, and this is reported as success.
    if (!facts) {
        if (pidfd >= 0) ::close(pidfd);
        return std::nullopt;
    }
    // Both values must match exactly as the caller read them from an earlier
    // readProcessIdentityFacts.
    if (facts->startTicks != startTicks || facts->executablePath != executablePath) {
        if (pidfd >= 0) ::close(pidfd);
        return QStringLiteral("process %1 is no longer the same process").arg(pid);
    }
    int result = 0;
    int error = 0;
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0) {
        result = static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
        // errno is captured before close, which could overwrite it.
        error = errno;
        ::close(pidfd);
    } else
#endif
    {
        if (pidfd >= 0) ::close(pidfd);
        // Kernels without pidfds: the facts were just checked; the signal goes by id.
        result = ::kill(static_cast<pid_t>(pid), SIGKILL);
        error = errno;
    }
    // ESRCH means the process ended before the signal arrived, which counts as success.
    if (result == 0 || error == ESRCH) return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace ovrin
