#pragma once
// Download and upload rates of the tunnel adapter, sampled once a second while active.
#include <QObject>
#include <QString>
#include <QTimer>
#include <QElapsedTimer>
#include <cstdint>
#include <optional>

#include "platform/adapter_traffic.h"

namespace ovrin {

// "18.4 Mbps", "512 kbps", "0 bps": the bit rate of bytes moved over a number of milliseconds;
// "—" without a time span.
QString formatBitRate(std::uint64_t bytes, qint64 elapsedMs);

class TrafficMeter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QString adapterName READ adapterName WRITE setAdapterName NOTIFY adapterNameChanged)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY ratesChanged)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY ratesChanged)
public:
    static constexpr int kSampleIntervalMs = 1000;

    explicit TrafficMeter(QObject* parent = nullptr);

    bool active() const { return _active; }
    void setActive(bool active);
    QString adapterName() const { return _adapterName; }
    void setAdapterName(const QString& name);
    QString downloadText() const { return _downloadText; }
    QString uploadText() const { return _uploadText; }

    // Where the POSIX counters are read from (tests point this at a fake tree).
    void setSysfsRoot(const QString& root) { _sysfsRoot = root; }
    void setSampleInterval(int ms) { _timer.setInterval(ms); }

    bool sampling() const { return _timer.isActive(); }

    // Reads the counters now and turns the bytes moved since the last reading, over `elapsedMs`,
    // into rates. The sampling timer calls this every interval while active.
    void sampleOver(qint64 elapsedMs);

Q_SIGNALS:
    void activeChanged();
    void adapterNameChanged();
    void ratesChanged();

private:
    void restart();
    void setTexts(const QString& download, const QString& upload);

    bool _active = false;
    QString _adapterName = QStringLiteral("OvrinVPN");
    QString _sysfsRoot;
    QString _downloadText;
    QString _uploadText;
    QTimer _timer;
    QElapsedTimer _clock;
    std::optional<AdapterCounters> _last;
};

}  // namespace ovrin
