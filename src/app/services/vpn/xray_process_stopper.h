#pragma once
// Stops the Xray engine process of one session, only after proving twice, right before the
// termination, that the process is that session's own (pid, creation time, program, command line).
#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "services/vpn/xray_process_inspector.h"

namespace ovrin {

// The PowerShell termination of one pid.
QString buildStopProcessScript(qint64 pid);

class XrayProcessStopper {
  public:
    // Force-terminates the identity's process. It is called only after the ownership proof; the
    // POSIX form proves it once more, bound to the very process it signals.
    using Terminate = std::function<QCoro::Task<>(XrayProcessIdentity identity)>;

    // `inspector` must outlive every stopConfirmed() call; an empty `terminate` takes the form for
    // this system (terminateXrayViaPowerShell on Windows, terminateXrayIfUnchanged on POSIX).
    XrayProcessStopper(XrayProcessInspector& inspector, Terminate terminate, QString sessionId,
                       std::chrono::milliseconds timeout = std::chrono::seconds(8),
                       std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200),
                       EnginePathStyle style = nativeEnginePathStyle());

    // Finishes when the process is gone; XrayOwnershipException when it is not provably the
    // session's own, the termination fails, or it still runs after the timeout.
    QCoro::Task<> stopConfirmed(XrayProcessIdentity identity);

    // ceil(timeout / pollInterval), clamped to 1…1000.
    int pollCount() const;

  private:
    void _requireOwned(const std::optional<XrayProcessSnapshot>& snapshot,
                       const XrayProcessIdentity& identity) const;

    XrayProcessInspector& _inspector;
    Terminate _terminate;
    QString _sessionId;
    std::chrono::milliseconds _timeout;
    std::chrono::milliseconds _pollInterval;
    EnginePathStyle _style;
};

// `_terminateViaPowerShell`: "Stop-Process -Id <pid> -Force -ErrorAction Stop", 10 seconds at most;
// a non-zero exit fails with XrayOwnershipException "Could not stop xray process <pid>.".
QCoro::Task<> terminateXrayViaPowerShell(XrayProcessIdentity identity,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// POSIX: SIGKILL, only while the pid still is the process of `identity` (start time and program,
// checked through a pidfd). XrayOwnershipException "Could not stop xray process <pid>." otherwise.
QCoro::Task<> terminateXrayIfUnchanged(XrayProcessIdentity identity);

}  // namespace ovrin
