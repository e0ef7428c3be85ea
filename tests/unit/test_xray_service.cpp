// XrayService with real child processes: the elevated helper (elevate-xray) and the Xray engine
// double from the build's protected layout, copied into a private runtime folder per test. A few
// protocol violations (a helper that lies, writes garbage or never answers) are played by tiny
// shell stand-ins written by the test itself.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/process_table_identity.h"
#include "services/vpn/xray_process_support.h"
#include "services/vpn/xray_service.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;
using ovrin::test::await;
using State = ProtocolServiceState;

namespace {

// Drives XrayService end to end with real child processes. Each Fixture copies the engine double
// and the helper into a private runtime folder, writes a TUN configuration, and builds a service
// with short timers and a helper check that always passes. start tests the configuration, creates
// a .xray-session-* folder beside it holding copies and records, launches the helper and waits for
// its status.json. stop asks the helper to stop, proves the engine's identity, waits for the
// adapter to go and removes the folder. Tests swap the helper for short shell scripts that
// misbehave, then check the thrown text, the state, the shown error and what remains on disk or in
// the process table.
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Creates parent folders first, since session and runtime files may go into folders that do not
// exist yet.
void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A missing or unreadable file reads as empty, so a comparison fails instead of throwing.
QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the AppException's text, or "no failure" when run completes, so outcomes compare as
// strings.
QString failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const AppException& e) {
        return e.text();
    }
    return QStringLiteral("no failure");
}

// Looks up the live interface by the name the fixture's TUN configuration gives it.
bool adapterExists() {
    return QNetworkInterface::interfaceFromName(QStringLiteral("OvrinVPN")).isValid();
}

// Signal 0 only probes for existence. The pid > 0 guard matters because kill with 0 or a negative
// pid would address a process group or every process.
bool processRuns(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Polls every 20 ms for up to ms milliseconds. A process whose identity facts have vanished counts
// as gone even while kill still answers for it.
bool waitUntilGone(qint64 pid, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (processRuns(pid) && clock.elapsed() < ms) {
        // A zombie child of ours still answers kill(0): reap through /proc's state.
        const auto facts = readProcessIdentityFacts(pid);
        if (!facts) return true;
        QTest::qWait(20);
    }
    // After the deadline the same two tests decide once more, so a process that ends on the last
    // poll still counts.
    return !processRuns(pid) || !readProcessIdentityFacts(pid);
}

// An adapter that is always there.
class StuckAdapter : public XrayAdapterInspector {
  public:
    // Always reports the adapter as present, so a stop's wait for its release can only time out.
    QCoro::Task<XrayAdapterSnapshot> probe(std::optional<std::chrono::milliseconds>) override {
        XrayAdapterSnapshot s;
        s.present = true;
        s.status = QStringLiteral("up");
        co_return s;
    }
};

// A private runtime (engine double + helper), a configuration directory and a service with short
// timers. `behaviour` goes to the double's "xray-double.conf" next to the engine (the engine
// reads the session's copy of the configuration, not the file next to it).
struct Fixture {
    QTemporaryDir dir;
    // The canonical root makes the fixture's paths equal to the resolved paths that the process
    // table and the service report.
    QString root = QFileInfo(dir.path()).canonicalFilePath();
    QString runtime = root + QStringLiteral("/runtime");
    QString engine = runtime + QStringLiteral("/xray");
    QString helper = runtime + QStringLiteral("/elevate-xray");
    QString configDir = root + QStringLiteral("/config");
    // The session folder is created in configDir, beside this file.
    QString config = configDir + QStringLiteral("/xray-") + kUuid + QStringLiteral(".json");
    // Held in a unique_ptr so a test can destroy the service without calling dispose.
    std::unique_ptr<XrayService> service;
    QObject context;
    // Every state the service emits is appended here through connectStates, in order.
    QList<State> states;

    explicit Fixture(const QString& behaviour = {}, std::function<void(XrayServiceSettings&)> adjust = {}) {
        QDir().mkpath(runtime);
        QFile::copy(ovrin::test::outDir() + QStringLiteral("/privileged/xray/xray"), engine);
        QFile::copy(ovrin::test::outDir() + QStringLiteral("/privileged/xray/elevate-xray"), helper);
        writeText(
            config,
            R"({"inbounds":[{"protocol":"tun","settings":{"name":"OvrinVPN"}}],"outbounds":[{"protocol":"vless"}]})");
        // An empty behaviour still writes a newline, so the double always finds its settings file.
        writeText(runtime + QStringLiteral("/xray-double.conf"), behaviour.toUtf8() + "\n");
        XrayServiceSettings settings;
        // Every timer is shortened so that connects, stops and failures finish within the tests'
        // waits. adjust runs after these defaults, so a test can override any single value.
        settings.connectDelay = 300ms;
        settings.heartbeatInterval = 100ms;
        settings.statusInterval = 50ms;
        settings.readinessTimeout = 8s;
        settings.stopStatusTimeout = 4s;
        settings.failedStartStopTimeout = 3s;
        settings.statusPollInterval = 50ms;
        settings.processStopTimeout = 2s;
        settings.processStopPollInterval = 50ms;
        settings.tunReleaseTimeout = 2s;
        settings.tunPollInterval = 50ms;
        settings.tunDiagnosticWindow = 1s;
        settings.cleanupRetryDelay = 20ms;
        // Accepts any helper, so the copied helper passes this step; runtimeChecks swaps in a
        // check that refuses.
        settings.verifyHelper = [](QString) -> QCoro::Task<bool> { co_return true; };
        if (adjust) adjust(settings);
        service = std::make_unique<XrayService>(std::move(settings));
        // context owns the connection, so no state lands in states after the fixture is gone.
        service->connectStates(&context, [this](State s) { states << s; });
    }
    ~Fixture() {
        // Never leave an engine behind: dispose, and kill what a failed test left.
        service.reset();
        // A failed test may leave an engine of this fixture behind: it would hold the adapter.
        for (const ProcessIdentityFacts& facts : listProcessIdentities({QStringLiteral("xray")}))
            if (facts.executablePath == engine) ::kill(static_cast<pid_t>(facts.pid), SIGKILL);
    }
    // Dereferences sessionDirectory, so it may only be called while a session exists.
    QString sessionFile(const char* name) const {
        return QDir(*service->sessionDirectory()).filePath(QLatin1String(name));
    }

    // Replaces the helper with a shell stand-in (for protocol violations).
    void standInHelper(const QByteArray& script) {
        QFile::remove(helper);
        // The script gets the session folder as its second argument and keeps it in $s; every
        // script body relies on that.
        writeText(helper, "#!/bin/sh\n# $1 is -SessionDir, $2 the session directory\ns=\"$2\"\n" + script);
        // Owner-only read, write and execute, like the helper it replaces.
        QFile::setPermissions(helper,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

}  // namespace

class XrayServiceTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void sessionIdsAndTexts() {
        // Version 4 pattern: a 4 opens the third group and 8, 9, a or b opens the fourth.
        const QRegularExpression v4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = XrayService::newSessionId();
            QVERIFY2(v4.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        // All 200 ids must be distinct.
        QCOMPARE(seen.size(), 200);
        // Uppercase and lowercase forms are both replaced. Characters right after a full UUID,
        // like the x, are kept.
        QCOMPARE(XrayService::redact(QStringLiteral("id=") + kUuid.toUpper() + QStringLiteral(" and ") +
                                     kUuid + QStringLiteral("x")),
                 QStringLiteral("id=<uuid> and <uuid>x"));
        // One hex digit short is not a UUID and stays as it is.
        QCOMPARE(XrayService::redact(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950")),
                 QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950"));
        // A single quote is doubled and the whole value is wrapped in single quotes.
        QCOMPARE(XrayService::psQuote(QStringLiteral("C:\\O'Neil\\x")), QStringLiteral("'C:\\O''Neil\\x'"));
    }

    void helperLaunchCommands() {
        using L = XrayService::HelperLaunch;
        // When already elevated, PowerShell runs the script directly with -File.
        const L direct = XrayService::helperLaunch(XrayHelperStyle::windows, true, "C:\\PD\\elevate-xray.ps1",
                                                   "C:\\s dir");
        QCOMPARE(direct.program, QStringLiteral("powershell.exe"));
        QCOMPARE(direct.arguments, (QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                                "C:\\PD\\elevate-xray.ps1", "-SessionDir", "C:\\s dir"}));
        // When not elevated, the launch goes through Start-Process with RunAs. The path is
        // single-quoted by psQuote inside the double-quoted ArgumentList.
        const L runAs =
            XrayService::helperLaunch(XrayHelperStyle::windows, false, "C:\\PD\\elevate-xray.ps1",
                                      "C:\\Users\\O'Neil\\AppData\\Local\\OvrinVPN\\.xray-session-ab12");
        QCOMPARE(
            runAs.arguments,
            (QStringList{
                "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                "Start-Process -FilePath 'powershell.exe' -ArgumentList \"-NoProfile -ExecutionPolicy Bypass "
                "-File 'C:\\PD\\elevate-xray.ps1' -SessionDir "
                "'C:\\Users\\O''Neil\\AppData\\Local\\OvrinVPN\\.xray-session-ab12'\" "
                "-Verb RunAs -WindowStyle Hidden"}));
        // Only the RunAs form is marked launcherOnly: the process started there just launches the
        // helper.
        QVERIFY(runAs.launcherOnly && !direct.launcherOnly);
        // What a double-quoted PowerShell string would expand stays literal.
        QVERIFY(XrayService::helperLaunch(XrayHelperStyle::windows, false, "C:\\a.ps1", "C:\\$(calc)`x")
                    .arguments.last()
                    .contains(QStringLiteral("-SessionDir 'C:\\`$(calc)``x'\"")));
        // On POSIX with rights, the helper itself is the program and takes only -SessionDir.
        QCOMPARE(
            XrayService::helperLaunch(XrayHelperStyle::posix, true, "/opt/x/elevate-xray", "/h/.s").arguments,
            (QStringList{"-SessionDir", "/h/.s"}));
        // Without rights, pkexec is the program and the helper path becomes its first argument.
        const L pk = XrayService::helperLaunch(XrayHelperStyle::posix, false, "/opt/x/elevate-xray", "/h/.s");
        QCOMPARE(pk.program, QStringLiteral("pkexec"));
        QCOMPARE(pk.arguments, (QStringList{"/opt/x/elevate-xray", "-SessionDir", "/h/.s"}));
        // The helper path is the engine's folder plus elevate-xray.ps1, split at the last
        // backslash.
        QCOMPARE(XrayService::helperPathFor("C:\\PD\\OvrinVPN\\privileged\\xray\\xray.exe",
                                            XrayHelperStyle::windows),
                 QStringLiteral("C:\\PD\\OvrinVPN\\privileged\\xray\\elevate-xray.ps1"));
    }

    void whoamiDecidesElevation_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("exitCode");
        QTest::addColumn<bool>("elevated");
        QTest::newRow("high level") << "Label S-1-16-12288"
                                    << "0" << true;
        // A non-zero exit means not elevated, even when the output has the matching label.
        QTest::newRow("high level but failed") << "Label S-1-16-12288"
                                               << "1" << false;
        QTest::newRow("medium level") << "Label S-1-16-8192"
                                      << "0" << false;
    }
    void whoamiDecidesElevation() {
        QFETCH(QString, output);
        QFETCH(QString, exitCode);
        QFETCH(bool, elevated);
        // The fake tools folder goes first on PATH, so the fake whoami runs, printing and exiting
        // as the two variables say.
        ovrin::test::ScopedEnv env{
            {"PATH", ovrin::test::sourceDir() + QStringLiteral("/tests/doubles/fake_tools:") +
                         qEnvironmentVariable("PATH")},
            {"FAKE_WHOAMI_OUTPUT", output},
            {"FAKE_WHOAMI_EXIT", exitCode}};
        QCOMPARE(await(XrayService::isProcessElevatedViaWhoami()), elevated);
    }

    // The whole road: session files, identity, connected after the delay, heartbeat, and a stop
    // (two calls sharing it) that ends the engine and removes the session.
    void connectAndDisconnect() {
        Fixture f;
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("no failure"));
        // start returns while the state is still connecting; connected comes only after the 300 ms
        // connect delay.
        QCOMPARE(f.service->state(), State::connecting);
        QVERIFY(f.service->isRunning());
        const QString session = *f.service->sessionDirectory();
        QVERIFY(QFileInfo(session).fileName().startsWith(QStringLiteral(".xray-session-")));
        QCOMPARE(QFileInfo(session).absolutePath(), f.configDir);
        // No group or other read bit is set on the session folder.
        QCOMPARE(QFileInfo(session).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // The engine runs the session's copy of the configuration.
        const QString copy = f.sessionFile("xray-config.json");
        QCOMPARE(readText(copy), readText(f.config));
        // start.json names the engine and the session's copy of the config, not the user's file.
        QCOMPARE(readText(f.sessionFile("start.json")), QByteArray("{\"exe\":\"") + f.engine.toUtf8() +
                                                            "\",\"config\":\"" + copy.toUtf8() + "\"}");
        const XrayProcessIdentity id = *f.service->identity();
        QVERIFY(processRuns(id.pid));
        // session.json records the id, pid, creation ticks, engine path and config copy that the
        // later stop proves against.
        QCOMPARE(readText(f.sessionFile("session.json")),
                 QStringLiteral("{\"session_id\":\"%1\",\"pid\":%2,\"creation_utc_ticks\":%3,\"executable_"
                                "path\":\"%4\",\"config_path\":\"%5\"}")
                     .arg(*f.service->sessionId())
                     .arg(id.pid)
                     .arg(id.creationUtcTicks)
                     .arg(f.engine, copy)
                     .toUtf8());
        // Every session file is 0600.
        for (const char* name : {"start.json", "heartbeat", "session.json", "xray-config.json"}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(f.sessionFile(name)).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0600u);
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.service->state(), State::connected, 2000);
        // Root with a TUN device (inside a private network namespace): the double made a real adapter.
        const bool realAdapter = ::geteuid() == 0 && QFileInfo::exists(QStringLiteral("/dev/net/tun"));
        if (realAdapter)
            QVERIFY(adapterExists());
        else
            qInfo("no TUN device or not root: the adapter part of the stop is not exercised");
        // With a 100 ms heartbeat, a deleted heartbeat file must reappear within 1 s.
        QFile::remove(f.sessionFile("heartbeat"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f.sessionFile("heartbeat")), 1000);

        f.states.clear();
        // Both stops are created before either is awaited, so they overlap; awaiting them in
        // reverse order must still finish both.
        auto first = f.service->stop();
        auto second = f.service->stop();
        await(std::move(second));
        await(std::move(first));
        QCOMPARE(f.service->state(), State::disconnected);
        QVERIFY(!f.service->isRunning());
        QVERIFY(!QFileInfo::exists(session));
        QVERIFY(waitUntilGone(id.pid));
        QVERIFY(!adapterExists());
        // Exactly stopping and then disconnected, with no repeat from the second call.
        QTRY_COMPARE(f.states, (QList<State>{State::stopping, State::disconnected}));
    }

    // "running" is taken as soon as the helper writes it, not at the next poll (here 3 s away);
    // the watch ends with the session.
    void statusSeenWithoutWaitingForThePoll() {
        // The status poll is moved to 3 s, so any earlier readiness must come from the folder
        // watch.
        Fixture f({}, [](XrayServiceSettings& s) { s.statusPollInterval = 3s; });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("no failure"));
        // The helper's settle time is 1 s.
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        // While the session runs, exactly one watcher is a child of the service; after the stop
        // there is none.
        QCOMPARE(f.service->findChildren<XraySessionWatcher*>().size(), 1);
        await(f.service->stop());
        QTRY_COMPARE(f.service->findChildren<XraySessionWatcher*>().size(), 0);
    }

    // A directory that changes without pause costs a bounded number of notifications.
    void sessionWatcherCoalescesStorms() {
        QTemporaryDir dir;
        // The watcher is built with a 20 ms interval, which gives the bound checked below.
        XraySessionWatcher watcher(dir.path(), 20ms);
        QVERIFY(watcher.isWatching());
        int changes = 0;
        connect(&watcher, &XraySessionWatcher::changed, [&changes] { ++changes; });
        writeText(dir.filePath(QStringLiteral("one")), "1");
        // A single write yields exactly one change.
        QTRY_COMPARE(changes, 1);
        QElapsedTimer clock;
        clock.start();
        // For 300 ms, files are created and removed as fast as possible, with events pumped so the
        // watcher sees them.
        for (int i = 0; clock.elapsed() < 300; ++i) {
            const QString name = dir.filePath(QStringLiteral("f%1").arg(i));
            writeText(name, "x");
            QFile::remove(name);
            QCoreApplication::processEvents();
        }
        QTest::qWait(60);
        // At most one per 20 ms (plus the first and a trailing one), yet the storm was noticed.
        QVERIFY2(changes > 2 && changes <= 1 + 300 / 20 + 2, qPrintable(QString::number(changes)));
    }

    void refusals() {
        Fixture f;
        // A path of one space counts as empty, and the refusal leaves the state disconnected.
        QCOMPARE(
            failureOf([&] { await(f.service->start(QStringLiteral(" "), f.engine)); }),
            QStringLiteral("ServiceArgumentException: Executable path and config path must not be empty."));
        QCOMPARE(f.service->state(), State::disconnected);
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("no failure"));
        // A second start while a session is held is refused, and the first session stays
        // connecting.
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("ServiceStateException: xray is already running."));
        QCOMPARE(f.service->state(), State::connecting);
        const qint64 pid = f.service->identity()->pid;
        await(f.service->dispose());
        QVERIFY(waitUntilGone(pid));
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("ServiceStateException: XrayService has been disposed."));
        QCOMPARE(failureOf([&] { await(f.service->stop()); }),
                 QStringLiteral("ServiceStateException: XrayService has been disposed."));
        // dispose twice must neither throw nor hang.
        await(f.service->dispose());  // a second dispose does nothing
    }

    // Failures of the start: the text shown and raised, and no session left where none is held.
    void startFailures_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QByteArray>("helperScript");  // empty: the real helper
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("sessionKept");
        // test=fail makes the configuration test exit 23. The shown column is empty here, so the
        // shown text is taken from the failure text.
        QTest::newRow("configuration test fails")
            << "test=fail" << QByteArray() << "XrayServiceException: xray run -test failed (exit 23)"
            << "" << false;
        // The script writes garbage, then an error state with no message, and then sleeps, so the
        // helper keeps the session.
        QTest::newRow("helper error without message")
            << ""
            << QByteArray(
                   "printf 'garbage{' > \"$s/status.json\"; sleep 0.3; printf '{\"state\":\"error\"}' > "
                   "\"$s/status.json\"; sleep 30\n")
            << "XrayServiceException: Elevated xray helper failed: unknown error"
            << "Elevated xray helper failed: unknown error" << true;
        // The script prints a line with the UUID to stderr and exits 3; the text carries that line
        // with the UUID redacted.
        QTest::newRow("helper fails to start, stderr masked")
            << "" << QByteArray("echo \"cannot read 0f8fad5b-d9cb-469f-a165-70867728950e\" >&2; exit 3\n")
            << "XrayServiceException: Elevated xray helper failed to start: cannot read <uuid>"
            << "Elevated xray helper failed to start: cannot read <uuid>" << false;
        // The script never writes a status, so the 1.5 s readiness wait ends with its stderr line.
        QTest::newRow("helper silent")
            << "" << QByteArray("echo 'waiting 0f8fad5b-d9cb-469f-a165-70867728950e' >&2; sleep 30\n")
            << "XrayServiceException: Elevated xray helper did not report readiness: waiting <uuid>"
            << "Elevated xray helper did not report readiness: waiting <uuid>" << true;
        // The script reports running without a pid and then obeys the stop file, so the session
        // can still be removed.
        QTest::newRow("helper reports no pid")
            << ""
            << QByteArray(
                   "printf '{\"state\":\"running\"}' > \"$s/status.json\"; while [ ! -f \"$s/stop\" ]; do "
                   "sleep 0.05; done; printf '{\"state\":\"stopped\"}' > \"$s/status.json\"; sleep 30\n")
            << "XrayServiceException: Elevated xray helper did not report the xray process id."
            << "Elevated xray helper did not report the xray process id." << false;
        // wrong_pid=1 goes to the engine double's behaviour file.
        QTest::newRow("helper reports a decoy pid")
            << "wrong_pid=1" << QByteArray()
            << "XrayServiceException: Elevated xray process identity could not be verified."
            << "Elevated xray process identity could not be verified." << false;
    }
    void startFailures() {
        QFETCH(QString, behaviour);
        QFETCH(QByteArray, helperScript);
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        QFETCH(bool, sessionKept);
        // The readiness wait is 1.5 s so the silent-helper row ends quickly.
        Fixture f(behaviour, [](XrayServiceSettings& s) { s.readinessTimeout = 1500ms; });
        if (!helperScript.isEmpty()) f.standInHelper(helperScript);
        const QString seen = failureOf([&] { await(f.service->start(f.config, f.engine)); });
        QVERIFY2(seen.startsWith(failure), qPrintable(seen));
        // Where the script printed the UUID, the thrown text must show it redacted.
        QVERIFY(!seen.contains(kUuid));
        QCOMPARE(f.service->state(), State::error);
        // mid(22) drops the 22-character "XrayServiceException: " prefix, because the shown
        // message carries no exception name.
        QVERIFY(f.service->errorMessage()->startsWith(shown.isEmpty() ? failure.mid(22) : shown));
        QCOMPARE(f.service->isRunning(), sessionKept);
        // The hidden session folder is counted directly on disk.
        QCOMPARE(QDir(f.configDir).entryList({".xray-session-*"}, QDir::Dirs | QDir::Hidden).size(),
                 sessionKept ? 1 : 0);
        // A second start is refused exactly when a session is still held.
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }) ==
                     QLatin1String("ServiceStateException: xray is already running."),
                 sessionKept);
        if (sessionKept) {
            // The helper keeps the session: a stop with no identity and no "stopped" is not confirmed.
            QVERIFY(failureOf([&] {
                        await(f.service->stop());
                    }).startsWith(QStringLiteral("XrayServiceException: Could not stop elevated xray: ")));
            QCOMPARE(*f.service->errorMessage(),
                     QStringLiteral("xray stop is not confirmed: the process identity was not recorded and "
                                    "the helper is still running."));
            QVERIFY(f.service->isRunning());
        }
    }

    void runtimeChecks_data() {
        QTest::addColumn<bool>("helperMissing");
        QTest::addColumn<QString>("failure");
        QTest::newRow("helper missing") << true << "elevated xray helper not found in runtime.";
        QTest::newRow("helper digest wrong") << false << "elevated xray helper failed its integrity check.";
    }
    void runtimeChecks() {
        QFETCH(bool, helperMissing);
        QFETCH(QString, failure);
        // Both rows fail the helper check, but the missing helper must be reported as not found
        // rather than as failing integrity.
        Fixture f({}, [](XrayServiceSettings& s) {
            s.verifyHelper = [](QString) -> QCoro::Task<bool> { co_return false; };
        });
        if (helperMissing) QFile::remove(f.helper);
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("XrayServiceException: ") + failure);
        // The shown message is the text without the exception prefix.
        QCOMPARE(*f.service->errorMessage(), failure);
        QCOMPARE(f.service->state(), State::error);
        QVERIFY(!f.service->isRunning());
    }

    void statusNewsWhileConnected() {
        Fixture f;
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("no failure"));
        QTRY_COMPARE_WITH_TIMEOUT(f.service->state(), State::connected, 2000);
        writeText(f.sessionFile("status.json"), "{\"state\":");  // half-written: no news
        QTest::qWait(200);
        QCOMPARE(f.service->state(), State::connected);
        // A JSON array instead of an object is ignored as well.
        writeText(f.sessionFile("status.json"), "[\"error\"]");
        QTest::qWait(200);
        QCOMPARE(f.service->state(), State::connected);
        // An error state without a message gets the generic runtime-error text.
        writeText(f.sessionFile("status.json"), "{\"state\":\"error\"}");
        QTRY_COMPARE(f.service->state(), State::error);
        QCOMPARE(*f.service->errorMessage(), QStringLiteral("xray helper: runtime error"));
        writeText(f.sessionFile("status.json"),
                  QStringLiteral("{\"state\":\"error\",\"message\":\"bad user %1\"}").arg(kUuid).toUtf8());
        // An error reported by the helper keeps the session, so a later stop still has work to do.
        QVERIFY(f.service->isRunning());
        // refreshHelperStatus reads status.json right away, so the new message is seen without
        // waiting for the watch.
        await(f.service->refreshHelperStatus());
        QCOMPARE(*f.service->errorMessage(), QStringLiteral("xray helper: bad user <uuid>"));
        // stop still works from the error state and ends disconnected.
        await(f.service->stop());
        QCOMPARE(f.service->state(), State::disconnected);
    }

    // The helper dies while connected: the engine is stopped after the ownership proof, the
    // tunnel released and the session removed, and the recovery text shows.
    void helperKilledWhileConnected() {
        Fixture f;
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("no failure"));
        QTRY_COMPARE_WITH_TIMEOUT(f.service->state(), State::connected, 2000);
        const qint64 engine = f.service->identity()->pid;
        const QString session = *f.service->sessionDirectory();
        ::kill(static_cast<pid_t>(f.service->helperProcessId()), SIGKILL);
        // The shown text carries exit code -9 and is compared verbatim.
        QTRY_COMPARE_WITH_TIMEOUT(
            f.service->errorMessage().value_or(QString()),
            QStringLiteral("Xray helper аварийно завершился (код -9); туннель остановлен."), 5000);
        QCOMPARE(f.service->state(), State::error);
        QVERIFY(waitUntilGone(engine));
        QVERIFY(!QFileInfo::exists(session));
        QVERIFY(!f.service->isRunning());
        await(f.service->stop());
        QCOMPARE(f.service->state(), State::error);  // a stop without a session leaves `error`
    }

    void helperExitWhileConnectedWithUnprovableEngine() {
        // The termination cannot be confirmed: the session is kept and the heartbeat stops.
        Fixture f({}, [](XrayServiceSettings& s) {
            // Every termination attempt throws an ownership refusal, so the engine cannot be
            // stopped.
            s.terminate = [](XrayProcessIdentity) -> QCoro::Task<> {
                throw XrayOwnershipException(QStringLiteral("denied"));
                co_return;
            };
        });
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("no failure"));
        const qint64 engine = f.service->identity()->pid;
        ::kill(static_cast<pid_t>(f.service->helperProcessId()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(f.service->errorMessage().value_or(QString()).startsWith(
                                     QStringLiteral("Xray helper аварийно завершился; остановка Xray не "
                                                    "подтверждена: XrayOwnershipException: denied")),
                                 5000);
        // An unconfirmed stop keeps the session.
        QVERIFY(f.service->isRunning());
        QFile::remove(f.sessionFile("heartbeat"));
        // At a 100 ms heartbeat interval, 400 ms without a new file shows the heartbeat has
        // stopped.
        QTest::qWait(400);
        QVERIFY(!QFile::exists(f.sessionFile("heartbeat")));
        // The engine is still running, and the test kills it itself so the fixture can clean up.
        QVERIFY(processRuns(engine));
        ::kill(static_cast<pid_t>(engine), SIGKILL);
    }

    // A helper that names another process at stop time is refused and the session is kept; once it
    // reports plainly, a later stop proves and ends the engine and removes the session.
    void stopRefusesAnotherPidThenSucceeds() {
        Fixture f;
        // The script starts the engine in the background and reports its real pid ($!) as running.
        // It waits for the stop file and then reports stopped with pid 1, a process outside the
        // session.
        f.standInHelper(
            "\"$XRAY_ENGINE\" run -c \"$s/xray-config.json\" >/dev/null 2>&1 &\n"
            "sleep 0.3\n"
            "printf '{\"state\":\"running\",\"pid\":%s}' $! > \"$s/status.json\"\n"
            "while [ ! -f \"$s/stop\" ]; do sleep 0.05; done\n"
            "printf '{\"state\":\"stopped\",\"pid\":1}' > \"$s/status.json\"\n"
            "sleep 30\n");
        // The script finds the engine through XRAY_ENGINE.
        ovrin::test::ScopedEnv env{{"XRAY_ENGINE", f.engine}};
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("no failure"));
        const qint64 engine = f.service->identity()->pid;
        QCOMPARE(failureOf([&] { await(f.service->stop()); }),
                 QStringLiteral("XrayServiceException: Could not stop elevated xray: XrayServiceException: "
                                "Refusing to stop xray: "
                                "the reported process id does not belong to this session."));
        // The shown text is compared verbatim.
        QCOMPARE(*f.service->errorMessage(),
                 QStringLiteral("Не удалось корректно остановить elevated xray."));
        QVERIFY(f.service->isRunning());
        QVERIFY(processRuns(engine));
        QFile::remove(f.sessionFile("heartbeat"));
        QTest::qWait(400);
        QVERIFY(!QFile::exists(f.sessionFile("heartbeat")));  // no heartbeat once a stop was asked for

        // A plain stopped status without a pid replaces the decoy, and the next stop proves the
        // recorded engine.
        writeText(f.sessionFile("status.json"), "{\"state\":\"stopped\"}");
        const QString session = *f.service->sessionDirectory();
        await(f.service->stop());
        QCOMPARE(f.service->state(), State::disconnected);
        QVERIFY(!QFileInfo::exists(session));
        QVERIFY(waitUntilGone(engine));
    }

    // The configuration is changed behind the client's back after its test (a process of the
    // user rewrites the file in the configuration folder before the helper starts the engine):
    // the engine still runs exactly what was tested, the session's copy.
    void configurationChangedAfterTheTestIsNotRun() {
        QTemporaryDir scratch;
        const QString log = scratch.filePath(QStringLiteral("engine-runs.log"));
        // The log= behaviour makes the double append each command line it runs to this log.
        Fixture f(QStringLiteral("log=") + log);
        const QByteArray tested = readText(f.config);
        const QByteArray planted =
            R"({"inbounds":[{"protocol":"tun","settings":{"name":"OvrinVPN"}}],"outbounds":[{"protocol":"vless"}],"log":{"access":"/etc/planted"}})";
        // The script first overwrites the user's config with the planted text. It then takes the
        // config path from start.json with sed and runs the engine with that path.
        f.standInHelper(
            "printf '%s' \"$PLANTED\" > \"$XRAY_CONFIG\"\n"
            "cfg=$(sed 's/.*\"config\":\"\\([^\"]*\\)\".*/\\1/' \"$s/start.json\")\n"
            "\"$XRAY_ENGINE\" run -c \"$cfg\" >/dev/null 2>&1 &\n"
            "sleep 0.3\n"
            "printf '{\"state\":\"running\",\"pid\":%s}' $! > \"$s/status.json\"\n"
            "while [ ! -f \"$s/stop\" ]; do sleep 0.05; done\n"
            "printf '{\"state\":\"stopped\"}' > \"$s/status.json\"\n"
            "sleep 30\n");
        ovrin::test::ScopedEnv env{{"XRAY_ENGINE", f.engine},
                                   {"XRAY_CONFIG", f.config},
                                   {"PLANTED", QString::fromUtf8(planted)}};
        const QString started = failureOf([&] { await(f.service->start(f.config, f.engine)); });
        QCOMPARE(started, QStringLiteral("no failure"));
        QCOMPARE(readText(f.config), planted);  // the change did happen
        const QString copy = f.sessionFile("xray-config.json");
        QCOMPARE(f.service->identity()->configPath, copy);
        // The session's copy still holds exactly what was tested.
        QCOMPARE(readText(copy), tested);
        // Tested and run: the same file.
        const QList<QByteArray> runs = readText(log).trimmed().split('\n');
        // Both runs, the test with -test and the real one, name the same session copy.
        QCOMPARE(runs, (QList<QByteArray>{"run -test -c " + copy.toUtf8(), "run -c " + copy.toUtf8()}));
        QCOMPARE(failureOf([&] { await(f.service->stop()); }), QStringLiteral("no failure"));
        QCOMPARE(f.service->state(), State::disconnected);
    }

    // A stop during the start ends the session at once: while the configuration is still being
    // tested or the elevation is asked (no helper yet, nothing to wait for) or while the start
    // waits for the helper. The start then fails without turning the finished stop into an error.
    void stopDuringStart_data() {
        QTest::addColumn<QString>("phase");
        QTest::newRow("while the configuration is tested") << "test";
        QTest::newRow("while the elevation is asked") << "elevation";
        QTest::newRow("while waiting for the helper") << "helper";
    }
    void stopDuringStart() {
        QFETCH(QString, phase);
        // In the test and elevation phases no helper exists yet when the stop comes.
        const bool beforeHelper = phase != QLatin1String("helper");
        // test_ms=600 slows the configuration test, and in the elevation phase isElevated takes
        // 600 ms, so the stop arrives while that step is pending.
        Fixture f(phase == QLatin1String("test") ? QStringLiteral("test_ms=600") : QString(),
                  [&phase](XrayServiceSettings& s) {
                      if (phase == QLatin1String("elevation"))
                          s.isElevated = []() -> QCoro::Task<bool> {
                              co_await pauseFor(600ms);
                              co_return true;
                          };
                  });
        // In the helper phase, the script does nothing until the stop file appears, then reports
        // stopped.
        if (!beforeHelper)
            f.standInHelper(
                "while [ ! -f \"$s/stop\" ]; do sleep 0.05; done\nprintf '{\"state\":\"stopped\"}' > "
                "\"$s/status.json\"\nsleep 30\n");
        std::exception_ptr startFailure;
        bool startDone = false;
        // The start runs as its own coroutine, so the test can call stop while it is still
        // pending; its outcome is captured instead of thrown.
        auto starting = [&]() -> QCoro::Task<> {
            try {
                co_await f.service->start(f.config, f.engine);
            } catch (...) {
                startFailure = std::current_exception();
            }
            startDone = true;
        };
        auto task = starting();
        // The session folder exists early in the start, before any of the three phases ends.
        QTRY_VERIFY(f.service->isRunning());
        const QString session = *f.service->sessionDirectory();
        if (beforeHelper)
            QTest::qWait(100);
        else
            QTRY_VERIFY(f.service->helperProcessId() != 0);
        QElapsedTimer clock;
        clock.start();
        await(f.service->stop());
        // Under 300 ms although the slow step takes 600 ms, so the stop did not wait for it.
        if (beforeHelper) QVERIFY2(clock.elapsed() < 300, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(f.service->state(), State::disconnected);
        QVERIFY(!f.service->isRunning());
        QVERIFY(!QFileInfo::exists(session));
        QCOMPARE(f.service->helperProcessId(), 0);
        QTRY_VERIFY(startDone);
        // The start must have failed, yet the state stays disconnected with no error message.
        QVERIFY(startFailure);
        QCOMPARE(f.service->state(), State::disconnected);
        QVERIFY(!f.service->errorMessage());
    }

    // Windows without rights: powershell.exe only launches the helper through an elevation
    // prompt. A refused prompt (the launcher fails) ends the start at once and leaves no session.
    void windowsLaunchRefused() {
        QTemporaryDir plan;
        // The fake PowerShell on PATH takes its stderr text and exit code from the plan folder and
        // logs its arguments to tools.log.
        ovrin::test::ScopedEnv env{
            {"PATH", ovrin::test::sourceDir() + QStringLiteral("/tests/doubles/fake_tools:") +
                         qEnvironmentVariable("PATH")},
            {"FAKE_POWERSHELL_PLAN", plan.path()},
            {"FAKE_TOOL_LOG", plan.filePath(QStringLiteral("tools.log"))}};
        writeText(plan.filePath(QStringLiteral("1.err")), "The operation was canceled by the user.\n");
        writeText(plan.filePath(QStringLiteral("1.exit")), "1");
        Fixture f({}, [](XrayServiceSettings& s) {
            // windows style without rights forces the RunAs launch through Start-Process.
            s.helperStyle = XrayHelperStyle::windows;
            s.isElevated = []() -> QCoro::Task<bool> { co_return false; };
        });
        // The script is written at the exact string the launch uses: the runtime path, a backslash
        // and the file name. On a POSIX file system that string is a single file name, so the
        // helper file is found.
        writeText(f.runtime + QStringLiteral("\\elevate-xray.ps1"), "# script\n");
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("XrayServiceException: Elevated xray helper failed to start: The operation "
                                "was canceled by the user."));
        QVERIFY(!f.service->isRunning());
        const QString log = QString::fromUtf8(readText(plan.filePath(QStringLiteral("tools.log"))));
        // The log holds one argument per line, in the order of the RunAs launch.
        QVERIFY2(log.startsWith(QStringLiteral("-NoProfile\n-NonInteractive\n-WindowStyle\nHidden\n-Command\n"
                                               "Start-Process -FilePath 'powershell.exe' -ArgumentList "
                                               "\"-NoProfile -ExecutionPolicy Bypass -File '") +
                                f.runtime + QStringLiteral("\\elevate-xray.ps1' -SessionDir '") +
                                f.configDir + QStringLiteral("/.xray-session-")),
                 qPrintable(log));
    }

    // Destroyed without dispose: the helper is asked to stop and ends the engine by itself.
    void destroyedWithoutDispose() {
        Fixture f;
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("no failure"));
        const qint64 engine = f.service->identity()->pid;
        const qint64 helper = f.service->helperProcessId();
        // Destroying the service without dispose must still end the helper and the engine within 5
        // s.
        f.service.reset();
        QVERIFY(waitUntilGone(engine, 5000));
        QVERIFY(waitUntilGone(helper, 5000));
    }

    void adapterNotReleased() {
        Fixture f({}, [](XrayServiceSettings& s) {
            // The adapter never goes away, so the release wait of 1 s must run out.
            s.adapterInspector = std::make_shared<StuckAdapter>();
            s.tunReleaseTimeout = 1s;
            s.tunDiagnosticWindow = 200ms;
        });
        QCOMPARE(failureOf([&] { await(f.service->start(f.config, f.engine)); }),
                 QStringLiteral("no failure"));
        // The text names the adapter, the 1 s timeout and the last snapshot's description.
        QCOMPARE(failureOf([&] { await(f.service->stop()); }),
                 QStringLiteral("XrayServiceException: Could not stop elevated xray: "
                                "XrayTunNotReleasedException: TUN adapter "
                                "\"OvrinVPN\" was not released within 1s: adapter is present (status=up)."));
        // A stop that could not confirm the adapter's release keeps the session.
        QVERIFY(f.service->isRunning());
    }
};

// No GUI is needed; a core application runs the event loop that the coroutines and timers depend
// on.
QTEST_GUILESS_MAIN(XrayServiceTest)
#include "test_xray_service.moc"
