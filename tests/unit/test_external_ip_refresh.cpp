// Repeated external address lookup: attempts, pauses, generations, cancel and dispose.
#include <QElapsedTimer>
#include <QTest>
#include <memory>
#include <qcoro/qcorotimer.h>

#include "services/vpn/external_ip_refresh.h"
#include "support/errors.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;

namespace {

// The rows' timing bounds are built from these pauses. In the six-attempt row, three lookups wait
// 0 + 60 + 120 = 180 ms, and 5 % early is 171, hence its 170 ms floor. In the blank-answer row,
// the single 60 ms pause, 5 % early, is 57, hence its 55 ms floor.
constexpr ExternalIpRefresh::Delays kShortDelays{0ms, 60ms, 120ms};

// Scripted lookup: each call takes the next answer ("<none>" absent, "<throw>" fails) after
// `latency`; past the script it answers nothing.
struct FakeLookup {
    // The script read by successive calls, in order; an empty list makes every call answer
    // nothing.
    QStringList answers;
    std::chrono::milliseconds latency{0};
    // Counts every call, including calls past the script; the tests compare it with the number of
    // lookups they expect resolve to make.
    int calls = 0;

    // The lambda captures this, so the FakeLookup must outlive the ExternalIpRefresh holding the
    // lookup; every test declares the fake before the refresh.
    ExternalIpRefresh::Lookup function() {
        return [this]() -> QCoro::Task<std::optional<QString>> {
            const QString answer = calls < answers.size() ? answers.at(calls) : QStringLiteral("<none>");
            // Counted before the latency sleep, so a call interrupted mid-lookup still shows as
            // made; the "cancel during a lookup" row relies on this and expects exactly one call.
            ++calls;
            if (latency > 0ms) co_await QCoro::sleepFor(latency);
            // A thrown AppException must be treated by resolve like an absent answer and retried;
            // the "failed lookup counts as no result" row expects the second answer.
            if (answer == QLatin1String("<throw>")) throw AppException(QStringLiteral("lookup broke"));
            if (answer == QLatin1String("<none>")) co_return std::nullopt;
            co_return answer;
        };
    }
};

}  // namespace

class ExternalIpRefreshTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the number of attempts, the lookup script, the expected address, how many
    // lookups resolve should make, and the elapsed-time window in milliseconds.
    void attemptsAndAnswers_data() {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("expected");  // empty: absent
        QTest::addColumn<int>("lookups");
        QTest::addColumn<int>("minMs");  // pauses run on coarse timers: up to 5 % early
        QTest::addColumn<int>("maxMs");
        // Nothing is scripted, so every lookup answers nothing, yet six attempts make only three
        // calls, and the run must last the two non-zero pauses.
        QTest::newRow("six attempts make three lookups") << 6 << QStringList{} << "" << 3 << 170 << 1000;
        QTest::newRow("one attempt, no pause") << 1 << QStringList{} << "" << 1 << 0 << 50;
        // A whitespace-only answer counts as none and is retried after the 60 ms pause; the second
        // answer is returned with its surrounding blanks stripped.
        QTest::newRow("blank answer retried, result trimmed")
            << 3 << QStringList{"  \n", " 203.0.113.7\n"} << "203.0.113.7" << 2 << 55 << 110;
        QTest::newRow("failed lookup counts as no result")
            << 2 << QStringList{"<throw>", "198.51.100.2"} << "198.51.100.2" << 2 << 55 << 110;
        // An answer on the first call ends resolve with no pause, so the window is 0 to 50 ms.
        QTest::newRow("first answer ends at once") << 3 << QStringList{"2001:db8::1"} << "2001:db8::1" << 1 << 0 << 50;
        // Zero attempts make no call even though an answer is scripted.
        QTest::newRow("no attempts") << 0 << QStringList{"203.0.113.7"} << "" << 0 << 0 << 50;
    }
    void attemptsAndAnswers() {
        QFETCH(int, attempts);
        QFETCH(QStringList, answers);
        QFETCH(QString, expected);
        QFETCH(int, lookups);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        FakeLookup fake{answers};
        ExternalIpRefresh refresh(fake.function(), kShortDelays);
        QElapsedTimer clock;
        clock.start();
        const auto result = test::await(refresh.resolve(attempts));
        const qint64 elapsed = clock.elapsed();
        // value_or maps an absent result to the empty string the column uses for "absent".
        QCOMPARE(result.value_or(QString()), expected);
        QCOMPARE(fake.calls, lookups);
        QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
        // Once resolve has returned, no pause may still be pending.
        QVERIFY(!refresh.isPausing());
    }

    // Whatever interrupts a running resolve, it ends with nothing, promptly, and looks up no more.
    void interruptedResolveEndsEmpty_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("latencyMs");  // lookup latency; the action comes 20 ms in
        QTest::newRow("cancel during the pause") << "cancel" << 0;
        QTest::newRow("dispose during the pause") << "dispose" << 0;
        QTest::newRow("destroyed during the pause") << "destroy" << 0;
        QTest::newRow("cancel during a lookup") << "cancel" << 50;
        QTest::newRow("newer resolve during the pause") << "resolve" << 0;
    }
    void interruptedResolveEndsEmpty() {
        QFETCH(QString, action);
        QFETCH(int, latencyMs);
        // The first lookup answers nothing, so with zero latency resolve is inside the 200 ms
        // pause before its second lookup when the action comes; with 50 ms latency it is still in
        // the first lookup.
        FakeLookup fake{{"<none>", "203.0.113.7", "203.0.113.7"}, std::chrono::milliseconds(latencyMs)};
        // Long enough pauses that an interrupted one is told apart from one that ran out.
        constexpr ExternalIpRefresh::Delays delays{0ms, 200ms, 200ms};
        // Held in a unique_ptr so the "destroy" row can delete the object while its resolve is
        // still running.
        auto refresh = std::make_unique<ExternalIpRefresh>(fake.function(), delays);
        auto pending = refresh->resolve(3);
        // Twenty milliseconds is past a zero-latency lookup but well inside both the 200 ms pause
        // and a 50 ms lookup.
        QTest::qWait(20);
        // isPausing is true only in the rows whose first lookup has already returned.
        QCOMPARE(refresh->isPausing(), latencyMs == 0);

        QElapsedTimer clock;
        clock.start();
        std::optional<QCoro::Task<std::optional<QString>>> newer;
        if (action == "cancel") refresh->cancel();
        else if (action == "dispose") refresh->dispose();
        else if (action == "destroy") refresh.reset();
        else newer.emplace(refresh->resolve(1));

        QVERIFY(!test::await(std::move(pending)));
        // A bound well under the 200 ms pause shows the pause was cut short rather than run out.
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
        if (newer) {
            QCOMPARE(test::await(std::move(*newer)), std::optional<QString>("203.0.113.7"));
            // The older resolve made the first lookup and the newer one the second, which answers
            // the address.
            QCOMPARE(fake.calls, 2);  // one each
        } else {
            QTest::qWait(450);  // past every pause the old call could still have made
            QCOMPARE(fake.calls, 1);
        }
        // In the "destroy" row the object is gone and there is nothing to ask.
        if (refresh) QVERIFY(!refresh->isPausing());
    }

    // After dispose, resolve must return absent within 20 ms and without calling the lookup at
    // all.
    void disposedAnswersNothingAtOnce() {
        FakeLookup fake{{"203.0.113.7"}};
        ExternalIpRefresh refresh(fake.function(), kShortDelays);
        refresh.dispose();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!test::await(refresh.resolve(3)));
        QVERIFY(clock.elapsed() < 20);
        QCOMPARE(fake.calls, 0);
    }

    // Only the two later pauses of the default schedule are pinned here; the first entry is not
    // checked.
    void defaultDelays() {
        QCOMPARE(ExternalIpRefresh::kDefaultDelays[1], 900ms);
        QCOMPARE(ExternalIpRefresh::kDefaultDelays[2], 2000ms);
    }
};

QTEST_GUILESS_MAIN(ExternalIpRefreshTest)
#include "test_external_ip_refresh.moc"
