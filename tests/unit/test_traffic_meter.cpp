// Tunnel traffic rates: bit-rate texts, the counter reader against a fake /sys/class/net tree,
// and the meter's sampling while active.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "home/traffic_meter.h"
#include "platform/adapter_traffic.h"

using namespace ovrin;

namespace {

// Shown wherever no rate is known.
const QString kDash = QStringLiteral("\u2014");

// Builds <root>/<adapter>/statistics with rx_bytes and tx_bytes files. Truncate lets repeated
// calls replace the values.
void writeCounters(const QString& root, const QString& adapter, const QByteArray& rx, const QByteArray& tx) {
    const QString dir = root + QLatin1Char('/') + adapter + QStringLiteral("/statistics");
    QVERIFY(QDir().mkpath(dir));
    for (const auto& [name, value] : {std::pair{"rx_bytes", rx}, std::pair{"tx_bytes", tx}}) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(value);
    }
}

}  // namespace

class TrafficMeterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatsBitRates_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("idle") << 0ULL << 1000LL << "0 bps";
        // Bits per second are bytes × 8 × 1000 / elapsedMs, so 64 bytes in one second gives 512
        // bps.
        QTest::newRow("bits") << 64ULL << 1000LL << "512 bps";
        // 125 bytes gives 1000 bits, which is the step up to kbps.
        QTest::newRow("rounds up into kbps") << 125ULL << 1000LL << "1 kbps";
        QTest::newRow("kbps") << 64000ULL << 1000LL << "512 kbps";
        // 124990 bytes gives 999920 bps, which would round to "1000 kbps"; it is shown as 1.0 Mbps
        // instead.
        QTest::newRow("just under 1 Mbps stays out of '1000 kbps'") << 124990ULL << 1000LL << "1.0 Mbps";
        // 2300000 × 8 is 18400000 bits, shown as 18.4 Mbps with one decimal.
        QTest::newRow("Mbps") << 2300000ULL << 1000LL << "18.4 Mbps";
        // 262500 bytes in 500 ms is 2100000 bits per half second, so 4.2 Mbps.
        QTest::newRow("half a second counts double") << 262500ULL << 500LL << "4.2 Mbps";
        QTest::newRow("Gbps") << 250000000ULL << 1000LL << "2.0 Gbps";
        // No time span gives the dash instead of a division by zero.
        QTest::newRow("no time span") << 5000ULL << 0LL << "\u2014";
    }
    void formatsBitRates() {
        QFETCH(qulonglong, bytes);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, text);
        QCOMPARE(formatBitRate(bytes, elapsedMs), text);
    }

    void readsCountersFromSysfs_data() {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<QByteArray>("rx");
        QTest::addColumn<bool>("known");
        // A value close to the 64-bit maximum must parse without loss, and the trailing newline is
        // ignored.
        QTest::newRow("counters with newline") << "OvrinVPN" << QByteArray("18446744073709551000\n") << true;
        QTest::newRow("other adapter missing") << "wg0" << QByteArray("1\n") << false;
        QTest::newRow("garbage counter") << "OvrinVPN" << QByteArray("n/a\n") << false;
        QTest::newRow("empty counter") << "OvrinVPN" << QByteArray("") << false;
        QTest::newRow("name leaving the tree") << "../outside" << QByteArray("1\n") << false;
        QTest::newRow("empty name") << "" << QByteArray("1\n") << false;
    }
    void readsCountersFromSysfs() {
        QFETCH(QString, adapter);
        QFETCH(QByteArray, rx);
        QFETCH(bool, known);
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/net");
        writeCounters(root, QStringLiteral("OvrinVPN"), rx, "4096\n");
        // "outside" sits beside root, so only an unchecked "../outside" could reach it.
        writeCounters(dir.path(), QStringLiteral("outside"), "1\n", "1\n");  // reachable only through ".."
        const auto counters = readAdapterCounters(adapter, root);
        QCOMPARE(counters.has_value(), known);
        if (known) {
            QCOMPARE(counters->receivedBytes, 18446744073709551000ULL);
            QCOMPARE(counters->sentBytes, 4096ULL);
        }
    }

    void ratesFollowCounterDeltasOnlyWhileActive() {
        QTemporaryDir dir;
        // The meter's default adapter reads this directory, since no setAdapterName call comes
        // before it.
        writeCounters(dir.path(), "OvrinVPN", "1000\n", "500\n");
        TrafficMeter meter;
        meter.setSysfsRoot(dir.path());
        // Before setActive nothing is sampled and both texts show the dash.
        QCOMPARE(meter.downloadText(), kDash);
        QVERIFY(!meter.sampling());

        // The first reading only sets the baseline, so no rate exists yet.
        meter.setActive(true);  // first reading is the baseline
        QVERIFY(meter.sampling());
        QCOMPARE(meter.downloadText(), kDash);
        writeCounters(dir.path(), "OvrinVPN", "2301000\n", "64500\n");
        meter.sampleOver(1000);
        // Received 2301000 − 1000 = 2300000 bytes in one second gives 18.4 Mbps.
        QCOMPARE(meter.downloadText(), QStringLiteral("18.4 Mbps"));
        // Sent 64500 − 500 = 64000 bytes gives 512 kbps.
        QCOMPARE(meter.uploadText(), QStringLiteral("512 kbps"));

        // A counter going backwards (adapter recreated) gives no invented figure, then recovers.
        writeCounters(dir.path(), "OvrinVPN", "10\n", "10\n");
        meter.sampleOver(1000);
        QCOMPARE(meter.downloadText(), kDash);
        // The reading of 10 became the new baseline, so 135 − 10 = 125 bytes gives 1 kbps and
        // unchanged upload gives 0 bps.
        writeCounters(dir.path(), "OvrinVPN", "135\n", "10\n");
        meter.sampleOver(1000);
        QCOMPARE(meter.downloadText(), QStringLiteral("1 kbps"));
        QCOMPARE(meter.uploadText(), QStringLiteral("0 bps"));

        // The adapter vanishing shows the dash.
        QVERIFY(QDir(dir.path() + "/OvrinVPN").removeRecursively());
        // A missing adapter shows the dash, and the next reading starts a new baseline.
        meter.sampleOver(1000);
        QCOMPARE(meter.downloadText(), kDash);

        writeCounters(dir.path(), "OvrinVPN", "1\n", "1\n");
        meter.sampleOver(1000);  // baseline again
        // 126 − 1 = 125 bytes over one second is again 1 kbps.
        writeCounters(dir.path(), "OvrinVPN", "126\n", "1\n");
        meter.sampleOver(1000);
        QCOMPARE(meter.downloadText(), QStringLiteral("1 kbps"));
        QSignalSpy changed(&meter, &TrafficMeter::ratesChanged);
        // Turning off stops sampling and resets both texts to the dash, emitting ratesChanged
        // exactly once.
        meter.setActive(false);
        QVERIFY(!meter.sampling());
        QCOMPARE(meter.downloadText(), kDash);
        QCOMPARE(meter.uploadText(), kDash);
        QCOMPARE(changed.count(), 1);
        meter.sampleOver(1000);  // a late tick while inactive changes nothing
        QCOMPARE(meter.downloadText(), kDash);
    }

    void timerSamplesWhileActiveAndUnknownAdapterShowsDash() {
        QTemporaryDir dir;
        writeCounters(dir.path(), "OvrinVPN", "7\n", "7\n");
        TrafficMeter meter;
        meter.setSysfsRoot(dir.path());
        // A 20 ms interval makes the timer tick quickly. The counters never change, so after the
        // second tick the rate reads 0 bps.
        meter.setSampleInterval(20);
        meter.setActive(true);
        QTRY_COMPARE_WITH_TIMEOUT(meter.downloadText(), QStringLiteral("0 bps"), 2000);

        // Switching adapters shows the dash at once, and the ticks that follow for a missing
        // adapter keep it.
        meter.setAdapterName(QStringLiteral("missing0"));
        QCOMPARE(meter.downloadText(), kDash);
        QTest::qWait(100);
        QCOMPARE(meter.downloadText(), kDash);
        QCOMPARE(meter.uploadText(), kDash);
    }
};

QTEST_GUILESS_MAIN(TrafficMeterTest)
#include "test_traffic_meter.moc"
