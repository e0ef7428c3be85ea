// The Hysteria engine pieces with real child processes of the engine double: the runtime
// search and version check, the engine controller and the stale-process guard.
#include <QtTest>
#include <qcoro/qcorotimer.h>

#include "platform/process_runner.h"
#include "platform/process_table.h"
#include "services/vpn/hysteria2_service.h"
#include "services/vpn/hysteria_process_guard.h"
#include "services/vpn/hysteria_runtime.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;
using ovrin::test::await;
using State = ProtocolServiceState;

namespace {

QString doubleProgram() { return ovrin::test::outDir() + QStringLiteral("/runtime/hysteria/hysteria"); }

void writeText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Copies the double to `root` + `relative` with a behaviour file next to it.
QString installDouble(const QString& root, const QString& relative, const QString& behaviour = {}) {
    const QString target = QDir(root).filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    if (!QFile::copy(doubleProgram(), target)) return {};
    if (!behaviour.isEmpty()) writeText(QFileInfo(target).dir().filePath(QStringLiteral("hysteria-double.conf")), behaviour);
    return target;
}

// One controller with an engine copy outside the "runtime/hysteria" layout (so stale cleanups
// of other runs never hit it), its configuration file and the behaviour chosen per test.
struct EngineFixture {
    QTemporaryDir dir;
    QString program;
    QString config;
    QString logFile;
    Hysteria2Service service;
    QObject context;
    QList<State> states;
    QStringList output, errors;

    explicit EngineFixture(const QString& behaviour, std::chrono::milliseconds stopTimeout = 2s,
                           Hysteria2Service::StaleCleanup cleanup = {})
        : service(dir.path(), stopTimeout, std::move(cleanup)) {
        program = installDouble(dir.path(), QStringLiteral("engine/hysteria"));
        config = dir.filePath(QStringLiteral("hysteria-a1.yaml"));
        logFile = dir.filePath(QStringLiteral("runs.log"));
        writeText(config, QStringLiteral("server: \"hysteria2://u:p@127.0.0.1:1/?sni=x\"\n"));
        writeText(dir.filePath(QStringLiteral("hysteria-double.conf")),
                  behaviour + QStringLiteral("\nlog=") + logFile + QLatin1Char('\n'));
        service.connectStates(&context, [this](State s) { states << s; });
        service.connectOutputLines(&context, [this](const QString& l) { output << l; });
        service.connectErrorLines(&context, [this](const QString& l) { errors << l; });
    }
    void start() { await(service.start(config, program)); }
};

QString failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppException& e) {
        return e.text();
    }
    return QStringLiteral("<no failure>");
}

bool anyProcessRuns(const QString& executable) {
    for (const auto& entry : listProcesses())
        if (entry.executablePath == executable) return true;
    return false;
}

}  // namespace

class HysteriaEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- runtime search ----------------------------------------------------------------

    void candidateRoots() {
        QTemporaryDir tmp;
        const QString t = tmp.path();
        // The same directory spelled twice is one root, tried once.
        QStringList roots = HysteriaRuntime::candidateRoots(t, t + QStringLiteral("/x/.."), t);
        QCOMPARE(roots.count(t), 1);
        QCOMPARE(roots.first(), t);
        // At most 8 directories from one starting point.
        const QString deep = t + QStringLiteral("/1/2/3/4/5/6/7/8/9/10");
        roots = HysteriaRuntime::candidateRoots(t, deep, t);
        QCOMPARE(roots.at(1), deep);
        QCOMPARE(roots.at(8), t + QStringLiteral("/1/2/3"));
        QVERIFY(!roots.contains(t + QStringLiteral("/1/2")));
        // The walk stops at the file-system root.
        QCOMPARE(HysteriaRuntime::candidateRoots(QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/")),
                 QStringList{QStringLiteral("/")});
    }

    void versionCheck_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("expected");  // "" = success
        QTest::newRow("answers") << "version=ok" << "";
        QTest::newRow("fails") << "version=fail\nversion_exit=3"
                               << "HysteriaRuntimeException: hysteria.exe version check failed (exit 3).\n"
                                  "fatal: version check failed on purpose";
        QTest::newRow("silent") << "version=silent"
                                << "HysteriaRuntimeException: hysteria.exe exited successfully but returned no "
                                   "version information.";
        QTest::newRow("hangs") << "version=hang"
                               << "HysteriaRuntimeException: Could not run hysteria.exe version check: ";
    }
    void versionCheck() {
        QFETCH(QString, behaviour);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString start = tmp.filePath(QStringLiteral("app"));
        const QString program = installDouble(start, HysteriaRuntime::relativeEnginePath(), behaviour);
        const HysteriaRuntime runtime(start, start, start, 300ms);
        if (expected.isEmpty()) {
            QCOMPARE(await(runtime.check()).executablePath, program);
        } else {
            const QString text = failureText([&] { await(runtime.check()); });
            QVERIFY2(text.startsWith(expected), qPrintable(text));
        }
    }

    void failingCandidateEndsTheSearch() {
        QTemporaryDir tmp;
        const QString first = tmp.filePath(QStringLiteral("first")), second = tmp.filePath(QStringLiteral("second"));
        installDouble(first, HysteriaRuntime::relativeEnginePath(), QStringLiteral("version=fail"));
        installDouble(second, HysteriaRuntime::relativeEnginePath(), QStringLiteral("version=ok"));
        const HysteriaRuntime runtime(first, second, second, 2s);
        QVERIFY(failureText([&] { await(runtime.check()); }).contains(QStringLiteral("version check failed (exit 2)")));
    }

    void notFoundNamesTheStartDirectory() {
        QTemporaryDir tmp;
        const QString start = tmp.path() + QStringLiteral("/./app");
        const HysteriaRuntime runtime(start, tmp.path(), tmp.path(), 2s);
        QCOMPARE(failureText([&] { await(runtime.check()); }),
                 QStringLiteral("HysteriaRuntimeException: Hysteria runtime not found. Expected ") +
                     HysteriaRuntime::relativeEnginePath() +
                     QStringLiteral(" next to the application, in the project root, or in one of their parent "
                                    "directories (searched from ") + start + QStringLiteral(")."));
    }

    // The build puts the double where the client looks for the engine.
    void findsTheBuiltEngine() {
        const HysteriaRuntime runtime(ovrin::test::outDir(), ovrin::test::outDir(), ovrin::test::outDir(), 5s);
        QCOMPARE(await(runtime.check()).executablePath, QFileInfo(doubleProgram()).absoluteFilePath());
    }

    // ---- engine controller -------------------------------------------------------------

    void readinessOnStandardErrorInCapitals() {
        EngineFixture f(QStringLiteral("ready_stream=stderr\nready_text=INFO CONNECTED TO SERVER, tunnel up"));
        f.start();
        QVERIFY(f.service.isRunning());
        QCOMPARE(f.service.state(), State::connecting);
        QTRY_COMPARE(f.service.state(), State::connected);
        QFile pid(HysteriaProcessGuard::pidFilePath(f.dir.path()));
        QVERIFY(pid.open(QIODevice::ReadOnly));
        QCOMPARE(pid.readAll(), QByteArray::number(f.service.processId()));
        pid.close();

        await(f.service.stop());
        QCOMPARE(f.service.state(), State::disconnected);
        QVERIFY(!f.service.isRunning());
        QVERIFY(!pid.exists());
        QTRY_COMPARE(f.states.last(), State::disconnected);
        QCOMPARE(f.states.first(), State::connecting);
        QVERIFY(f.states.contains(State::connected));
        QVERIFY(f.errors.contains(QStringLiteral("INFO CONNECTED TO SERVER, tunnel up")));
        QVERIFY(f.output.contains(QStringLiteral("INFO client mode")));
        QFile log(f.logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("-c " + f.config.toUtf8() + "\n"));
    }

    void exitByItself_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("waitConnected");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::newRow("code 0 before ready") << "ready_ms=-1\nexit_ms=30\nexit_code=0" << false
                                             << int(State::disconnected) << "";
        QTest::newRow("code 3 before ready") << "ready_ms=-1\nexit_ms=30\nexit_code=3" << false << int(State::error)
                                             << "Hysteria 2 завершилась с ошибкой до подтверждения подключения (код 3).";
        QTest::newRow("code 3 after ready") << "ready_ms=10\nexit_ms=300\nexit_code=3" << true << int(State::error)
                                            << "Hysteria 2 завершилась с ошибкой (код 3).";
    }
    void exitByItself() {
        QFETCH(QString, behaviour);
        QFETCH(bool, waitConnected);
        QFETCH(int, state);
        QFETCH(QString, message);
        EngineFixture f(behaviour);
        f.start();
        if (waitConnected) QTRY_COMPARE(f.service.state(), State::connected);
        QTRY_VERIFY(!f.service.isRunning());
        QCOMPARE(int(f.service.state()), state);
        QCOMPARE(f.service.errorMessage().value_or(QString()), message);
        QTRY_VERIFY(!QFile::exists(HysteriaProcessGuard::pidFilePath(f.dir.path())));

        // A stop in `error` without a process leaves `error` and its reason.
        await(f.service.stop());
        QCOMPARE(int(f.service.state()), state);
        QCOMPARE(f.service.errorMessage().value_or(QString()), message);
    }

    // An engine killed from outside did not end cleanly: it is an error, not a disconnect.
    void killedFromOutsideIsAnError() {
        EngineFixture f(QStringLiteral("ready_ms=10"));
        f.start();
        QTRY_COMPARE(f.service.state(), State::connected);
        QVERIFY(terminateProcess(f.service.processId(), true));
        QTRY_VERIFY(!f.service.isRunning());
        QCOMPARE(f.service.state(), State::error);
        QCOMPARE(f.service.errorMessage().value_or(QString()), QStringLiteral("Hysteria 2 завершилась с ошибкой (код -9)."));
    }

    void readinessIgnoredOnceStopBegan() {
        EngineFixture f(QStringLiteral("ready_ms=-1\nterm_text=connected to server"));
        f.start();
        QTRY_VERIFY(f.output.contains(QStringLiteral("INFO client mode")));  // its handler is set
        await(f.service.stop());
        QTRY_VERIFY(f.output.contains(QStringLiteral("connected to server")));
        QVERIFY(!f.states.contains(State::connected));
        QCOMPARE(f.service.state(), State::disconnected);
    }

    void neverReadyStaysConnectingUntilStopped() {
        EngineFixture f(QStringLiteral("ready_ms=-1"));
        f.start();
        QTest::qWait(300);
        QCOMPARE(f.service.state(), State::connecting);
        QVERIFY(f.service.isRunning());
        await(f.service.stop());
        QCOMPARE(f.service.state(), State::disconnected);
        QVERIFY(!f.service.isRunning());
    }

    void stopWhileLaunching() {
        // A cleanup that takes a while leaves the start between `connecting` and the launch.
        EngineFixture f(QStringLiteral("ready_ms=-1"), 2s, [](QString) -> QCoro::Task<> { co_await QCoro::sleepFor(100ms); });
        auto starting = f.service.start(f.config, f.program);
        QCOMPARE(f.service.state(), State::connecting);
        QVERIFY(!f.service.isRunning());
        await(f.service.stop());
        QCOMPARE(f.service.state(), State::stopping);
        await(std::move(starting));
        QCOMPARE(f.service.state(), State::disconnected);
        QVERIFY(!f.service.isRunning());
        QTest::qWait(20);
        QCOMPARE(f.states.first(), State::connecting);
        QCOMPARE(f.states.at(1), State::stopping);
        QCOMPARE(f.states.last(), State::disconnected);
        QVERIFY(!f.states.contains(State::connected) && !f.states.contains(State::error));
        QVERIFY(!anyProcessRuns(f.program));
    }

    void processIgnoringTerminationTimesOut() {
        EngineFixture f(QStringLiteral("ready_ms=10\non_term=ignore"), 200ms);
        f.start();
        QTRY_COMPARE(f.service.state(), State::connected);
        QCOMPARE(failureText([&] { await(f.service.stop()); }),
                 QStringLiteral("Hysteria2ServiceException: Could not stop hysteria.exe: ProcessTimeoutException: "
                                "hysteria.exe did not stop within 0:00:00.200000."));
        QCOMPARE(f.service.state(), State::error);
        QCOMPARE(f.service.errorMessage().value_or(QString()),
                 QStringLiteral("Не удалось корректно остановить процесс Hysteria 2."));
        QVERIFY(!f.service.isRunning());
        QTRY_VERIFY(!anyProcessRuns(f.program));  // killed after the limit
        QTest::qWait(50);
        QCOMPARE(f.service.state(), State::error);  // the late exit does not overwrite it
    }

    void stopLimitDefaultsAndText() {
        Hysteria2Service service(QString{});
        QCOMPARE(service.stopTimeout(), 5000ms);
        QCOMPARE(Hysteria2Service::formatDuration(5s), QStringLiteral("0:00:05.000000"));
        QCOMPARE(Hysteria2Service::formatDuration(3h + 2min + 1s + 7us), QStringLiteral("3:02:01.000007"));
    }

    void malformedOutputIsAReadError() {
        EngineFixture f(QStringLiteral("malformed=1\nready_ms=10"));
        f.start();
        QTRY_COMPARE(f.service.state(), State::connected);  // later lines still arrive
        QTRY_VERIFY(!f.errors.isEmpty());
        QVERIFY(f.errors.first().startsWith(QStringLiteral("stdout read error: ")));
        QVERIFY(f.output.contains(QStringLiteral("INFO client mode")));
        await(f.service.stop());
    }

    void startRefusals() {
        EngineFixture f(QStringLiteral("ready_ms=-1"));
        QCOMPARE(failureText([&] { await(f.service.start(QStringLiteral(" "), f.program)); }),
                 QStringLiteral("ServiceArgumentException: Executable path and config path must not be empty."));
        QCOMPARE(f.service.state(), State::error);

        const QString missing = f.dir.filePath(QStringLiteral("nope/hysteria"));
        QVERIFY(failureText([&] { await(f.service.start(f.config, missing)); })
                    .startsWith(QStringLiteral("Hysteria2ServiceException: Could not start hysteria.exe: ")));
        QCOMPARE(f.service.state(), State::error);
        QCOMPARE(f.service.errorMessage().value_or(QString()),
                 QStringLiteral("Не удалось запустить hysteria.exe. Проверьте файл и права доступа."));

        f.start();
        QCOMPARE(failureText([&] { await(f.service.start(f.config, f.program)); }),
                 QStringLiteral("ServiceStateException: Hysteria 2 is already running."));
        QVERIFY(!f.service.errorMessage());  // cleared by the accepted start
        await(f.service.stop());
    }

    void disposeTwiceWorksOnce() {
        EngineFixture f(QStringLiteral("ready_ms=10"));
        f.start();
        QTRY_COMPARE(f.service.state(), State::connected);
        await(f.service.dispose());
        QVERIFY(!f.service.isRunning());
        QVERIFY(!anyProcessRuns(f.program));
        QTest::qWait(30);
        const qsizetype seen = f.states.size();
        await(f.service.dispose());
        QTest::qWait(30);
        QCOMPARE(f.states.size(), seen);
        for (int call = 0; call < 2; ++call) {
            const QString text = failureText([&] {
                if (call == 0) await(f.service.stop());
                else await(f.service.start(f.config, f.program));
            });
            QCOMPARE(text, QStringLiteral("ServiceStateException: Hysteria2Service has been disposed."));
        }
    }

    // ---- stale engines -----------------------------------------------------------------

    void cleanupScriptText() {
        QCOMPARE(HysteriaProcessGuard::cleanupScript(),
                 QStringLiteral("Get-CimInstance Win32_Process -Filter \"Name='hysteria.exe'\" |\n"
                                "  Where-Object { $_.ExecutablePath -and ($_.ExecutablePath -like "
                                "'*\\runtime\\hysteria\\hysteria.exe') } |\n"
                                "  ForEach-Object { Stop-Process -Id $_.ProcessId -Force }\n"));
    }

    // Every start first stops engines left over in a runtime folder (and only those).
    void startStopsStaleEngines() {
        QTemporaryDir tmp;
        const QString stale = installDouble(tmp.path(), HysteriaRuntime::relativeEnginePath(), QStringLiteral("ready_ms=-1"));
        const QString config = tmp.filePath(QStringLiteral("stale.yaml"));
        writeText(config, QStringLiteral("server: \"x\"\n"));
        const QStringList arguments = {QStringLiteral("-c"), config};
        startDetachedProcess(stale, arguments);
        QTRY_VERIFY(anyProcessRuns(stale));

        EngineFixture f(QStringLiteral("ready_ms=-1"));
        writeText(HysteriaProcessGuard::pidFilePath(f.dir.path()), QStringLiteral("1"));
        f.start();
        QTRY_VERIFY(!anyProcessRuns(stale));
        QVERIFY(f.service.isRunning());  // the new engine lives outside the runtime layout
        QVERIFY(anyProcessRuns(f.program));
        await(f.service.stop());
    }
};

QTEST_GUILESS_MAIN(HysteriaEngineTest)
#include "test_hysteria_engine.moc"
