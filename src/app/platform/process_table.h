#pragma once
// The machine's process table: list processes with their executable paths, end one by id.
#include <QString>
#include <vector>

namespace ovrin {

struct ProcessTableEntry {
    qint64 pid = 0;
    QString executablePath;  // absolute; empty when it cannot be read
};

// Every process the current user can see, except the calling process itself.
std::vector<ProcessTableEntry> listProcesses();

// Ends a process: asks it to end, or when `force` ends it at once. False when that failed.
bool terminateProcess(qint64 pid, bool force);

}  // namespace ovrin
