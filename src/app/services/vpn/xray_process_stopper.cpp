/*
 * Guards the forced stop of a session's engine. stopConfirmed rejects identities of other sessions
 * or identities without a creation time, proves ownership twice through the inspector, calls the
 * termination function, then polls the inspector until the pid disappears. The termination and the
 * poll timing are fixed at construction.
 */
#include "services/vpn/xray_process_stopper.h"

#include <algorithm>

namespace ovrin {

QString buildStopProcessScript(qint64 pid) {
    return QStringLiteral("Stop-Process -Id %1 -Force -ErrorAction Stop").arg(pid);
}

XrayProcessStopper::XrayProcessStopper(XrayProcessInspector& inspector, Terminate terminate,
                                       QString sessionId, std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds pollInterval, EnginePathStyle style)
    : _inspector(inspector),
      _terminate(std::move(terminate)),
      _sessionId(std::move(sessionId)),
      _timeout(timeout),
      _pollInterval(pollInterval),
      _style(style) {
    // An empty function is replaced here, so stopConfirmed can always call _terminate.
    if (!_terminate) {
#ifdef Q_OS_WIN
        _terminate = [](XrayProcessIdentity identity) {
            return terminateXrayViaPowerShell(std::move(identity));
        };
#else
        _terminate = [](XrayProcessIdentity identity) {
            return terminateXrayIfUnchanged(std::move(identity));
        };
#endif
    }
}

int XrayProcessStopper::pollCount() const {
    const qint64 poll = std::max<qint64>(_pollInterval.count(), 1);
    // Ceiling division: 8000 ms at 200 ms gives 40 polls, and at 300 ms gives 27. A zero interval
    // counts as 1 ms, so the count is capped at 1000, and a zero timeout still yields one poll.
    const qint64 count = (_timeout.count() + poll - 1) / poll;
    return static_cast<int>(std::clamp<qint64>(count, 1, 1000));
}

void XrayProcessStopper::_requireOwned(const std::optional<XrayProcessSnapshot>& snapshot,
                                       const XrayProcessIdentity& identity) const {
    const QString pid = QString::number(identity.pid);
    switch (verifyXrayOwnership(snapshot, identity, _style)) {
        case XrayOwnership::owned:
            return;
        case XrayOwnership::gone:
            throw XrayOwnershipException(QStringLiteral("xray process ") + pid +
                                         QStringLiteral(" disappeared during the stop sequence."));
        case XrayOwnership::notOwned:
            throw XrayOwnershipException(QStringLiteral("Refusing to stop pid ") + pid +
                                         QStringLiteral(": the process does not belong to this OvrinVPN "
                                                        "session (PID reuse or another executable)."));
        case XrayOwnership::unconfirmed:
            throw XrayOwnershipException(QStringLiteral("Refusing to stop pid ") + pid +
                                         QStringLiteral(": process ownership is not confirmed."));
    }
}

QCoro::Task<> XrayProcessStopper::stopConfirmed(XrayProcessIdentity identity) {
    if (identity.sessionId != _sessionId)
        throw XrayOwnershipException(
            QStringLiteral("Refusing to stop xray: the process belongs to another session."));
    // Checked before any query: without a creation time the proof could not succeed, so the stop
    // is refused up front.
    if (identity.creationUtcTicks < 1)
        throw XrayOwnershipException(
            QStringLiteral("Refusing to stop xray: the process identity is incomplete."));

    auto first = co_await _inspector.snapshot(identity.pid);
    // A process that vanished before the proof counts as stopped, not as an error.
    if (!first) co_return;  // already gone
    _requireOwned(first, identity);
    // A second, fresh snapshot shortens the gap between the proof and the termination that
    // follows.
    auto second = co_await _inspector.snapshot(identity.pid);
    if (!second) co_return;
    _requireOwned(second, identity);

    co_await _terminate(identity);

    const int polls = pollCount();
    // Each round queries first and then sleeps, so with the defaults the process gets about 40
    // checks spread over at least 8 seconds before the stop is reported as unconfirmed.
    for (int i = 0; i < polls; ++i) {
        const auto seen = co_await _inspector.snapshot(identity.pid);
        if (!seen) co_return;
        co_await pauseFor(_pollInterval);
    }
    throw XrayOwnershipException(QStringLiteral("xray process ") + QString::number(identity.pid) +
                                 QStringLiteral(" is still running; tunnel release is not confirmed."));
}

QCoro::Task<> terminateXrayViaPowerShell(XrayProcessIdentity identity, std::chrono::milliseconds timeout) {
    const PowerShellAnswer answer =
        co_await runPowerShellScript(buildStopProcessScript(identity.pid), timeout);
    // Only the exit code decides; a run ended by a signal arrives as -1 and fails too.
    if (answer.exitCode != 0)
        throw XrayOwnershipException(QStringLiteral("Could not stop xray process %1.").arg(identity.pid));
}

}  // namespace ovrin
