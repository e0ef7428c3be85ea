/*
 * Turns two readings of the adapter's byte counters, taken one interval apart, into formatted
 * download and upload rates. Changing the active flag or the adapter name restarts sampling. The
 * texts go back to the dash, a baseline is read, and the timer then passes the measured elapsed
 * time to sampleOver, which compares against the previous reading.
 */
#include "home/traffic_meter.h"

namespace ovrin {
namespace {

const QString kUnknown = QStringLiteral("\u2014");

}  // namespace

QString formatBitRate(std::uint64_t bytes, qint64 elapsedMs) {
    if (elapsedMs <= 0) return kUnknown;
    // Bytes times 8 per elapsed second. For example, 2,300,000 bytes over 1000 ms is 18,400,000
    // bits, shown as "18.4 Mbps".
    const double bits = static_cast<double>(bytes) * 8.0 * 1000.0 / static_cast<double>(elapsedMs);
    // Each unit is used until its rounded figure would reach 1000.
    if (qRound64(bits) < 1000) return QString::number(qRound64(bits)) + QStringLiteral(" bps");
    // For example, 999,600 bits rounds to 1000 kbps, so it falls through and shows as "1.0 Mbps"
    // instead.
    if (qRound64(bits / 1e3) < 1000) return QString::number(qRound64(bits / 1e3)) + QStringLiteral(" kbps");
    // 999.95 is where one decimal would round up to 1000.0, so anything larger moves on to Gbps.
    if (bits / 1e6 < 999.95) return QString::number(bits / 1e6, 'f', 1) + QStringLiteral(" Mbps");
    return QString::number(bits / 1e9, 'f', 1) + QStringLiteral(" Gbps");
}

TrafficMeter::TrafficMeter(QObject* parent) : QObject(parent), _downloadText(kUnknown), _uploadText(kUnknown) {
    _timer.setInterval(kSampleIntervalMs);
    // Restarting the clock returns the milliseconds since the previous sample and begins the next
    // span.
    connect(&_timer, &QTimer::timeout, this, [this] { sampleOver(_clock.restart()); });
}

void TrafficMeter::setActive(bool active) {
    if (_active == active) return;
    _active = active;
    restart();
    Q_EMIT activeChanged();
}

void TrafficMeter::setAdapterName(const QString& name) {
    if (_adapterName == name) return;
    _adapterName = name;
    restart();
    Q_EMIT adapterNameChanged();
}

void TrafficMeter::restart() {
    _timer.stop();
    _last.reset();
    setTexts(kUnknown, kUnknown);
    if (!_active) return;
    // The first reading is only the baseline; rates appear after one interval.
    _last = readAdapterCounters(_adapterName, _sysfsRoot);
    _clock.start();
    _timer.start();
}

void TrafficMeter::sampleOver(qint64 elapsed) {
    if (!_active) return;
    const auto now = readAdapterCounters(_adapterName, _sysfsRoot);
    const auto previous = _last;
    // The reading is kept even when it is unusable, so the next sample compares against it rather
    // than against an older one.
    _last = now;
    // Unknown adapter, a counter that went backwards (adapter recreated) or no baseline yet.
    if (!now || !previous || now->receivedBytes < previous->receivedBytes || now->sentBytes < previous->sentBytes) {
        setTexts(kUnknown, kUnknown);
        return;
    }
    setTexts(formatBitRate(now->receivedBytes - previous->receivedBytes, elapsed),
             formatBitRate(now->sentBytes - previous->sentBytes, elapsed));
}

void TrafficMeter::setTexts(const QString& download, const QString& upload) {
    if (_downloadText == download && _uploadText == upload) return;
    _downloadText = download;
    _uploadText = upload;
    Q_EMIT ratesChanged();
}

}  // namespace ovrin
