// The Hysteria engine pieces with real child processes of the engine double: the runtime
// search and version check, the engine controller and the stale-process guard.
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>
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
        const auto record = HysteriaProcessGuard::parseRecord(pid.readAll());
        QVERIFY(record);
        QCOMPARE(record->pid, f.service.processId());
        QCOMPARE(record->startTime, readProcessIdentity(f.service.processId())->startTime);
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

    // Stale cleanup stops a process only with proof that it is this installation's leftover: the
    // one recorded (same id and start time), running this engine program, of this user.
    void cleanupStopsOnlyTheRecordedLeftover() {
        QTemporaryDir tmp;
        // Others must be able to reach the programs (the other-user case runs one as "nobody").
        QVERIFY(QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7755)));
        const QString config = tmp.filePath(QStringLiteral("cfg"));
        QVERIFY(QDir().mkpath(config));
        const QString ours = installDouble(tmp.filePath(QStringLiteral("app")), HysteriaRuntime::relativeEnginePath(),
                                           QStringLiteral("ready_ms=-1"));
        const QString elsewhere = installDouble(tmp.filePath(QStringLiteral("other-product")),
                                                HysteriaRuntime::relativeEnginePath(), QStringLiteral("ready_ms=-1"));
        const QString engineConfig = tmp.filePath(QStringLiteral("stale.yaml"));
        writeText(engineConfig, QStringLiteral("server: \"x\"\n"));
        QVERIFY(QFile::setPermissions(engineConfig, QFileDevice::Permissions(0x6644)));
        const QStringList arguments = {QStringLiteral("-c"), engineConfig};
        QList<qint64> started;
        const auto stopAll = qScopeGuard([&] {
            for (qint64 pid : started) terminateProcess(pid, true);
        });
        const auto run = [&](const QString& program) {
            const qint64 pid = startDetachedProcess(program, arguments);
            started << pid;
            return pid;
        };
        const auto recordAndClean = [&](qint64 pid, qint64 startShift) {
            QTRY_VERIFY(readProcessIdentity(pid).has_value());
            const HysteriaProcessGuard::Record record{pid, readProcessIdentity(pid)->startTime + startShift};
            writeText(HysteriaProcessGuard::pidFilePath(config), QString::fromLatin1(HysteriaProcessGuard::formatRecord(record)));
            await(HysteriaProcessGuard::cleanupStale(config, ours));
            QVERIFY(!QFile::exists(HysteriaProcessGuard::pidFilePath(config)));
        };
        const auto alive = [](qint64 pid) {
            QTest::qWait(100);
            const auto identity = readProcessIdentity(pid);
            return identity.has_value() && !identity->executablePath.isEmpty();
        };

        // A same-named engine at another path, even when recorded, is not ours.
        const qint64 other = run(elsewhere);
        recordAndClean(other, 0);
        QVERIFY(alive(other));

        // Ours, but the recorded start time differs: the id was reused by another process.
        const qint64 leftover = run(ours);
        recordAndClean(leftover, 1);
        QVERIFY(alive(leftover));

        // Another user's engine at exactly this path.
        if (::geteuid() == 0 && QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
            const QStringList asNobody = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                     QStringLiteral("--clear-groups"), ours} + arguments;
            const qint64 foreign = startDetachedProcess(QStringLiteral("/usr/bin/setpriv"), asNobody);
            started << foreign;
            QTRY_COMPARE(readProcessIdentity(foreign).value_or(ProcessIdentity{}).executablePath,
                         QFileInfo(ours).canonicalFilePath());
            QCOMPARE(readProcessIdentity(foreign)->userId, std::optional<uint>(65534));
            recordAndClean(foreign, 0);
            QVERIFY(alive(foreign));
        } else {
            qInfo("other-user case skipped: needs root and setpriv");
        }

        // The recorded leftover of this installation is stopped.
        recordAndClean(leftover, 0);
        QTRY_VERIFY(!readProcessIdentity(leftover) || readProcessIdentity(leftover)->executablePath.isEmpty());
        QVERIFY(alive(other));
    }

    // Every start first stops the engine the previous run of the same program left behind.
    void startStopsStaleEngines() {
        EngineFixture f(QStringLiteral("ready_ms=-1"));
        const QStringList arguments = {QStringLiteral("-c"), f.config};
        const qint64 stale = startDetachedProcess(f.program, arguments);
        QTRY_VERIFY(readProcessIdentity(stale).has_value());
        await(HysteriaProcessGuard::record(f.dir.path(), stale));
        f.start();
        QTRY_VERIFY(!readProcessIdentity(stale) || readProcessIdentity(stale)->executablePath.isEmpty());
        QVERIFY(f.service.isRunning());
        QVERIFY(anyProcessRuns(f.program));
        await(f.service.stop());
    }

    void pidRecordText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("pid and start") << QByteArray("4242 987654") << true;
        QTest::newRow("pid alone (older form)") << QByteArray("4242") << false;
        QTest::newRow("garbage") << QByteArray("x y") << false;
        QTest::newRow("negative pid") << QByteArray("-1 5") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void pidRecordText() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const auto record = HysteriaProcessGuard::parseRecord(text);
        QCOMPARE(record.has_value(), valid);
        if (valid) QCOMPARE(HysteriaProcessGuard::formatRecord(*record), text);
    }

    // ---- the elevated edge of the runtime search ----------------------------------------

    // Elevated, only the program's own folder counts: an engine in a folder above it or in the
    // working directory, where other users could have put one, is never found.
    void elevatedSearchStaysInTheProgramFolder() {
        QTemporaryDir tmp;
        const QString app = tmp.filePath(QStringLiteral("opt/app"));
        const QString cwd = tmp.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(app) && QDir().mkpath(cwd));
        const QString above = installDouble(tmp.filePath(QStringLiteral("opt")), HysteriaRuntime::relativeEnginePath());
        installDouble(cwd, HysteriaRuntime::relativeEnginePath());
        const HysteriaRuntime elevated(app, app, cwd, 2s, true);
        QCOMPARE(elevated.searchRoots(), QStringList{app});
        QVERIFY(failureText([&] { await(elevated.check()); }).contains(QStringLiteral("Hysteria runtime not found")));
        QCOMPARE(elevated.locate(), QString());
        // Unprivileged (development), the wider search still finds it.
        const HysteriaRuntime unprivileged(app, app, cwd, 2s, false);
        QCOMPARE(await(unprivileged.check()).executablePath, above);
        // The explicit runtime root (tests, demo) counts when elevated too.
        const HysteriaRuntime explicitRoot(tmp.filePath(QStringLiteral("opt")), app, cwd, 2s, true);
        QCOMPARE(await(explicitRoot.check()).executablePath, above);
    }

    void untrustedEngineIsRefused_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("engine writable by others") << "engine o+w" << "runtime/hysteria/hysteria is writable by other users";
        QTest::newRow("folder writable by group") << "folder g+w" << "runtime/hysteria is writable by other users";
        QTest::newRow("root folder writable by others") << "root o+w" << "app is writable by other users";
        QTest::newRow("folder of another user") << "folder nobody" << "runtime is owned by user 65534, not by root or this user";
        QTest::newRow("link leading out") << "link" << "outside";
    }
    void untrustedEngineIsRefused() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        QTemporaryDir tmp;
        const QString app = tmp.filePath(QStringLiteral("app"));
        const QString engine = installDouble(app, HysteriaRuntime::relativeEnginePath());
        const auto widen = [](const QString& path, QFileDevice::Permissions extra) {
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | extra));
        };
        if (damage == QLatin1String("engine o+w")) widen(engine, QFileDevice::WriteOther);
        else if (damage == QLatin1String("folder g+w")) widen(QFileInfo(engine).absolutePath(), QFileDevice::WriteGroup);
        else if (damage == QLatin1String("root o+w")) widen(app, QFileDevice::WriteOther);
        else if (damage == QLatin1String("folder nobody")) {
            if (::geteuid() != 0) QSKIP("changing a folder's owner needs root");
            QCOMPARE(::chown(QFile::encodeName(app + QStringLiteral("/runtime")).constData(), 65534, 65534), 0);
        } else {
            const QString outside = installDouble(tmp.filePath(QStringLiteral("elsewhere")), QStringLiteral("hysteria"));
            QFile::remove(engine);
            QVERIFY(QFile::link(outside, engine));
        }
        const HysteriaRuntime runtime(app, app, app, 2s, true);
        const QString text = failureText([&] { await(runtime.check()); });
        QVERIFY2(text.startsWith(QStringLiteral("HysteriaRuntimeException: Refusing to run ") + engine + QStringLiteral(": ")),
                 qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(HysteriaEngineTest)
#include "test_hysteria_engine.moc"
