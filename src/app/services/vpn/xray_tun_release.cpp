/*
 * Waits for the engine's TUN adapter to disappear by polling the inspector until a deadline, then
 * makes one last bounded probe to decide between returning and throwing a descriptive failure.
 * Each probe is awaited before the next starts, so probes never overlap, and the inspector is
 * borrowed by reference for the whole wait.
 */
#include "services/vpn/xray_tun_release.h"

#include <QDeadlineTimer>

#include "platform/process_runner.h"
#include "services/vpn/xray_process_support.h"

namespace ovrin {

XrayTunRelease::XrayTunRelease(XrayAdapterInspector& inspector, QString adapterName,
                               std::chrono::milliseconds releaseTimeout,
                               std::chrono::milliseconds pollInterval,
                               std::chrono::milliseconds diagnosticWindow)
    : _inspector(inspector),
      _adapterName(std::move(adapterName)),
      _releaseTimeout(releaseTimeout),
      _pollInterval(pollInterval),
      _diagnosticWindow(diagnosticWindow) {}

// With the defaults (5 s limit, 250 ms pause) the loop probes about every quarter second plus the
// probe's own time; an exception from any probe in this loop ends the wait with that exception.
QCoro::Task<> XrayTunRelease::awaitRelease() {
    const QDeadlineTimer deadline(_releaseTimeout, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        const XrayAdapterSnapshot seen = co_await _inspector.probe();
        if (!seen.present) co_return;
        co_await pauseFor(_pollInterval);
    }
    // The deadline is checked only between probes, so one more answer decides the outcome; only
    // this probe is bounded by the diagnostic window and only its timeout is translated.
    XrayAdapterSnapshot last;
    try {
        last = co_await _inspector.probe(_diagnosticWindow);
    } catch (const ProcessTimeoutException&) {
        throw XrayTunException(
            QStringLiteral("Could not read the TUN adapter state within the diagnostic window."));
    }
    if (!last.present) co_return;
    // duration_cast truncates, so a 1500 ms limit is reported as "1s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(_releaseTimeout).count();
    throw XrayTunNotReleasedException(
        QStringLiteral("TUN adapter \"") + _adapterName + QStringLiteral("\" was not released within ") +
        QString::number(seconds) + QStringLiteral("s: ") + last.describe() + QLatin1Char('.'));
}

}  // namespace ovrin
