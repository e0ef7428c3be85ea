// The engine interface's streams, the sing-box placeholder and the change of the current engine.
#include <QtTest>

#include "services/session/protocol_switch.h"
#include "services/vpn/sing_box_service.h"
#include "test_support.h"

using namespace ovrin;
using ovrin::test::await;

namespace {

// An engine whose running flag and stop outcome each test chooses.
class FakeEngine : public ProtocolService {
public:
    // isRunning reports running, and the switch reads it to decide whether to call stop. When
    // stopFails is set, stop throws before running is cleared. stopCalls counts every call,
    // whether it fails or not.
    bool running = false;
    bool stopFails = false;
    int stopCalls = 0;
    QCoro::Task<> start(QString, QString) override { co_return; }
    QCoro::Task<> stop() override {
        ++stopCalls;
        if (stopFails) throw ServiceStateException(QStringLiteral("stop failed"));
        running = false;
        co_return;
    }
    QCoro::Task<> dispose() override { co_return; }
    bool isRunning() const override { return running; }
    // This exposes the protected _setState so tests can push states without going through start or
    // stop.
    void emitState(ProtocolServiceState s) { _setState(s); }
};

}  // namespace

class ProtocolSwitchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Matching ignores case but is otherwise exact. Surrounding blanks, "hysteria2", "amneziawg"
    // and the empty string all give unsupported.
    void runtimeKind_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("kind");
        // Kinds travel as ints so QFETCH can carry them in a plain column type.
        const int hysteria = int(ProtocolRuntimeKind::hysteria), xray = int(ProtocolRuntimeKind::xray),
                  none = int(ProtocolRuntimeKind::unsupported);
        QTest::newRow("vless") << "vless" << xray;
        QTest::newRow("VlEsS") << "VlEsS" << xray;
        QTest::newRow("hysteria") << "hysteria" << hysteria;
        QTest::newRow("HYSTERIA") << "HYSTERIA" << hysteria;
        QTest::newRow("hysteria2") << "hysteria2" << none;
        QTest::newRow("amneziawg") << "amneziawg" << none;
        QTest::newRow("leading blank") << " vless" << none;
        QTest::newRow("trailing blank") << "vless " << none;
        QTest::newRow("empty") << "" << none;
    }
    void runtimeKind() {
        QFETCH(QString, protocol);
        QFETCH(int, kind);
        QCOMPARE(int(runtimeKindForProtocol(protocol)), kind);
    }

    // The same engine as both current and next returns alreadySelected with that engine. stop is
    // not called, even though the engine is running.
    void switchToSelfStopsNothing() {
        FakeEngine engine;
        engine.running = true;
        const auto result = await(switchProtocolService(&engine, &engine));
        QCOMPARE(result.status, ProtocolSwitchStatus::alreadySelected);
        QCOMPARE(result.service, &engine);
        QCOMPARE(engine.stopCalls, 0);
    }

    // Whether stop is called depends on isRunning alone, not on the reported state. An engine in
    // error that is not running is left alone, and the switch succeeds with no message.
    void switchStopsOnlyARunningEngine() {
        FakeEngine current, next;
        current.emitState(ProtocolServiceState::error);  // in error but not running
        auto result = await(switchProtocolService(&current, &next));
        QCOMPARE(result.status, ProtocolSwitchStatus::switched);
        QCOMPARE(result.service, &next);
        QCOMPARE(current.stopCalls, 0);
        QVERIFY(!result.message);

        current.running = true;
        result = await(switchProtocolService(&current, &next));
        QCOMPARE(result.status, ProtocolSwitchStatus::switched);
        // Once the engine is running, stop is called exactly once before the switch to next.
        QCOMPARE(current.stopCalls, 1);
    }

    void failedStopKeepsCurrentEngine() {
        FakeEngine current, next;
        current.running = true;
        current.stopFails = true;
        const auto result = await(switchProtocolService(&current, &next));
        // A throwing stop gives stopFailed with no service and a fixed Russian message ("Could not
        // stop the current VPN engine."), so the caller goes on with its current engine.
        QCOMPARE(result.status, ProtocolSwitchStatus::stopFailed);
        QCOMPARE(result.service, nullptr);
        QCOMPARE(result.message.value_or(QString()), QStringLiteral("Не удалось остановить текущий VPN-движок."));
    }

    // Listeners hear events after the emitting call, in order; a late listener hears none of
    // the earlier ones; nothing is emitted after dispose.
    void streamsAreQueuedBroadcasts() {
        FakeEngine engine;
        QList<ProtocolServiceState> early, late;
        QObject context;
        engine.connectStates(&context, [&](ProtocolServiceState s) { early << s; });
        engine.emitState(ProtocolServiceState::connecting);
        engine.emitState(ProtocolServiceState::connected);
        // Nothing has arrived during the emitting calls, because delivery waits for the event
        // loop.
        QVERIFY(early.isEmpty());
        engine.connectStates(&context, [&](ProtocolServiceState s) { late << s; });
        // QTRY_COMPARE spins the event loop until both queued states have arrived, in emission
        // order.
        QTRY_COMPARE(early.size(), 2);
        QCOMPARE(early, (QList<ProtocolServiceState>{ProtocolServiceState::connecting, ProtocolServiceState::connected}));
        // One more pass of the loop gives any event still queued for the late listener the chance
        // to arrive.
        QCoreApplication::processEvents();
        QVERIFY(late.isEmpty());
    }

    void singBoxStopAndDispose() {
        SingBoxService service;
        QList<ProtocolServiceState> seen;
        QObject context;
        service.connectStates(&context, [&](ProtocolServiceState s) { seen << s; });
        // A stop on a service that never started still emits a single disconnected state.
        await(service.stop());
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen.first(), ProtocolServiceState::disconnected);

        await(service.dispose());
        await(service.dispose());  // a second call does nothing
        // The wait lets any state queued by either dispose arrive before the count is checked.
        QTest::qWait(20);
        QCOMPARE(seen.size(), 2);  // the one stop inside the first dispose
        QVERIFY(!service.isRunning());
        QVERIFY(!service.errorMessage());
        // After dispose, stop and start both throw ServiceStateException with the same message.
        // QFAIL fires if either call returns normally.
        for (auto call : {0, 1}) {
            try {
                if (call == 0) await(service.stop());
                else await(service.start(QStringLiteral("a"), QStringLiteral("b")));
                QFAIL("no failure after dispose");
            } catch (const ServiceStateException& e) {
                QCOMPARE(e.message(), QStringLiteral("SingBoxService has been disposed."));
            }
        }
    }
};

QTEST_GUILESS_MAIN(ProtocolSwitchTest)
#include "test_protocol_switch.moc"
