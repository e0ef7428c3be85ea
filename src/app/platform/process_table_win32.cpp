/*
 * Reads and ends processes through Win32 process handles. Each handle is opened with only the
 * access right its call needs, and the Handle guard closes it on every return path.
 */
#include "platform/process_table.h"

#include <iterator>
#include <windows.h>

namespace ovrin {
namespace {

struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

}  // namespace

std::optional<ProcessIdentity> readProcessIdentity(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    Handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid))};
    if (!process.h) return std::nullopt;
    DWORD exitCode = 0;
    // A process that has already exited answers nothing, as does one whose exit code cannot be
    // read.
    if (!GetExitCodeProcess(process.h, &exitCode) || exitCode != STILL_ACTIVE) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.h, &created, &exited, &kernel, &user)) return std::nullopt;
    ProcessIdentity identity;
    identity.pid = pid;
    // The creation FILETIME as one 64-bit count of 100-nanosecond units, with the high part
    // shifted 32 bits left.
    identity.startTime = qint64((quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime);
    wchar_t buffer[32768];
    // size goes in as the buffer length in characters and comes back as the length of the path
    // written.
    DWORD size = DWORD(std::size(buffer));
    if (QueryFullProcessImageNameW(process.h, 0, buffer, &size))
        identity.executablePath = QString::fromWCharArray(buffer, int(size));
    return identity;
}

std::optional<uint> currentUserId() {
    return std::nullopt;
}

bool terminateProcess(qint64 pid, bool force) {
    Q_UNUSED(force);  // no polite request exists for a console program without a window
    if (pid <= 0) return false;
    Handle process{OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))};
    // Ends the process at once with exit code 1. Answers false when it cannot be opened for
    // termination or the call fails.
    return process.h && TerminateProcess(process.h, 1);
}

}  // namespace ovrin
