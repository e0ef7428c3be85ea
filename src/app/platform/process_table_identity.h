#pragma once
// What identifies one process beyond its id (POSIX, from /proc): its start time, the program it
// runs and its command line, and a termination that only reaches that very process.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace ovrin {

struct ProcessIdentityFacts {
    qint64 pid = 0;
    // The start time as a stable 64-bit tick value: 100-nanosecond units since the machine
    // booted (from field 22 of /proc/<pid>/stat). A reused pid always has a later value.
    qint64 startTicks = 0;
    QString executablePath;  // the "exe" link as the kernel reports it; empty when unreadable
    QString commandLine;     // the arguments joined by single spaces; empty when unreadable
    QString name;            // the file name of the program, else the kernel's short name (comm)
};

// The start time field of a /proc/<pid>/stat text, in clock ticks since boot; nothing when the
// text is not a stat line. The command name in parentheses may hold spaces and parentheses.
std::optional<quint64> parseProcStatStartTime(const QByteArray& stat);

// The state letter of a /proc/<pid>/stat text ('R', 'S', 'Z', ...); nothing when it is not a stat line.
std::optional<char> parseProcStatState(const QByteArray& stat);

// The facts of `pid`; nothing when no such process exists, it has ended (a zombie waiting to be
// reaped counts as ended) or its stat cannot be read.
std::optional<ProcessIdentityFacts> readProcessIdentityFacts(qint64 pid);

// Every process whose `name` is one of `names`, except the calling process.
std::vector<ProcessIdentityFacts> listProcessIdentities(const std::vector<QString>& names);

// SIGKILL for `pid`, only while it is still the process that started at `startTicks` from
// `executablePath`. The check and the signal are bound to one process through a pidfd, so a pid
// reused in between is never signalled. Answers nothing on success or when the process is
// already gone, else the reason it was not killed.
std::optional<QString> killProcessIfUnchanged(qint64 pid, qint64 startTicks, const QString& executablePath);

}  // namespace ovrin
