#pragma once
// The machine's process table: list processes with their executable paths, end one by id.
#include <QString>
#include <optional>
#include <vector>

namespace ovrin {

struct ProcessTableEntry {
    qint64 pid = 0;
    QString executablePath;  // absolute; empty when it cannot be read
};

// What tells one process apart from every other, now and later: its id with its start time
// (an id can be reused, the pair cannot), the program it runs and (POSIX) its effective user.
struct ProcessIdentity {
    qint64 pid = 0;
    QString executablePath;      // absolute, links resolved; empty when it cannot be read
    qint64 startTime = 0;        // in the system's own unit (clock ticks since boot; FILETIME)
    std::optional<uint> userId;  // POSIX: effective uid; Windows: not read
};

// Every process the current user can see, except the calling process itself (POSIX).
std::vector<ProcessTableEntry> listProcesses();

// The identity of a running process; nothing when it does not exist or cannot be read.
std::optional<ProcessIdentity> readProcessIdentity(qint64 pid);

// The effective user id of the calling process (POSIX); nothing on Windows.
std::optional<uint> currentUserId();

// Ends a process: asks it to end, or when `force` ends it at once. False when that failed.
bool terminateProcess(qint64 pid, bool force);

}  // namespace ovrin
