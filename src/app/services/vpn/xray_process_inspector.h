#pragma once
// Reads what identifies one process: Windows through a PowerShell CIM query, POSIX from /proc.
#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "services/vpn/xray_process_identity.h"

namespace ovrin {

// The PowerShell per-process query for `pid` (decimal), lines ending in a line feed.
QString buildXrayProcessSnapshotScript(qint64 pid);

// The interpretation of the query's answer (`parseXrayCimResponse`): nothing for "null" (no such
// process), the snapshot for a JSON object; XrayOwnershipException for a failed run, any standard
// error, an empty answer, invalid JSON or another JSON value.
std::optional<XrayProcessSnapshot> parseXrayCimResponse(int exitCode, const QString& standardOutput,
                                                        const QString& standardError);

class XrayProcessInspector {
  public:
    virtual ~XrayProcessInspector() = default;
    // What the system shows of `pid` now; nothing when no such process exists.
    virtual QCoro::Task<std::optional<XrayProcessSnapshot>> snapshot(qint64 pid) = 0;
};

// The Windows form: the CIM query through powershell.exe, 3 seconds at most (a time-out is a
// ProcessTimeoutException). Portable code, tested with a stand-in powershell.exe.
class PowerShellXrayProcessInspector : public XrayProcessInspector {
  public:
    explicit PowerShellXrayProcessInspector(std::chrono::milliseconds timeout = std::chrono::seconds(3))
        : _timeout(timeout) {}
    QCoro::Task<std::optional<XrayProcessSnapshot>> snapshot(qint64 pid) override;

  private:
    std::chrono::milliseconds _timeout;
};

// The POSIX form: /proc/<pid>/stat (start time), exe and cmdline; `ticks` are 100-nanosecond
// units since boot, stable for the life of the process.
class ProcXrayProcessInspector : public XrayProcessInspector {
  public:
    QCoro::Task<std::optional<XrayProcessSnapshot>> snapshot(qint64 pid) override;
};

// The form for this system.
std::unique_ptr<XrayProcessInspector> createXrayProcessInspector();

}  // namespace ovrin
