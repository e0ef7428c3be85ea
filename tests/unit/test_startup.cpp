// Start-up order against a stand-in platform and window: the relaunch decision, the log lines
// in order, the second-instance exit, and the start-up error screen's message.
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <sys/wait.h>
#include <unistd.h>

#include "main/startup.h"
#include "platform/process_runner.h"
#include "services/app/desktop_single_instance.h"
#include "services/app/tray_diagnostics.h"
#include "test_support.h"

using namespace ovrin;
using ovrin::test::ConsoleCapture;
using ovrin::test::ScopedEnv;

namespace {

// Reports whatever elevation state the test sets and records each relaunch as one list instead of
// starting a process. With failLaunch set it throws ProcessStartException, so a test can check
// that the exception comes out of run().
class FakeElevation : public ElevationPlatform {
public:
    bool elevated = false;
    bool failLaunch = false;
    QList<QStringList> launches;  // executable path, then the arguments
    // Returns the flag directly without waiting on anything, so the elevation check finishes at
    // once.
    QCoro::Task<bool> isElevated() override { co_return elevated; }
    void relaunchElevated(const QString& exe, const QStringList& args) override {
        if (failLaunch) throw ProcessStartException(QStringLiteral("program not found: powershell.exe"));
        launches << (QStringList{exe} + args);
    }
};

// Records each UI step as one text line in call order, so tests can compare the exact sequence.
// rootLoads chooses whether showing the root succeeds. sessionStatus keeps the controller's status
// from the moment the root received it.
class FakeUi : public StartupUi {
public:
    QStringList calls;
    bool rootLoads = true;
    std::optional<SessionController::Status> sessionStatus;
    void initialiseBinding() override { calls << QStringLiteral("binding"); }
    void installCloseGuard() override { calls << QStringLiteral("close guard"); }
    bool showApplicationRoot(bool tv, SessionController& session, const ApiConfig&) override {
        // The bool argument is formatted as 0 or 1, which is why the expected text reads "root
        // tv=0".
        calls << QStringLiteral("root tv=%1").arg(tv);
        // Read here rather than after run() returns, so the test sees the status the controller
        // had when it was handed to the root.
        sessionStatus = session.status();
        return rootLoads;
    }
    bool showStartupError(const QString& message) override {
        calls << QStringLiteral("error: ") + message;
        // Every error screen counts as shown, so a test that reaches it ends in startupErrorShown.
        return true;
    }
};

// Listening on port 0 lets the system pick an unused loopback port. The probe closes when it is
// destroyed at return, which leaves the port free for the sequence's instance check.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

// Messages of the diagnostics log, without their time stamps.
QStringList logMessages(const QString& home) {
    // Same directory that the sequence derives from LOCALAPPDATA, as
    // configurationDirectoryIsResolvedOnce checks.
    QFile file(home + QStringLiteral("/OvrinVPN/ovrinvpn-tray.log"));
    // A missing log gives an empty list, which the relaunch row uses to show that nothing was
    // written.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList messages;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // section(' ', 1) keeps everything after the first space. A line "<stamp> main: binding
        // ready" becomes "main: binding ready" with its inner spaces intact.
        messages << line.section(QLatin1Char(' '), 1);
    }
    return messages;
}

// These four lines, in this order, come before the root is shown. Starts that reach the root add
// the session controller line. The missing-configuration case stops after these four.
const QStringList kHappyLog{"main: binding ready", "main: single instance acquired", "main: close guard installed",
                            "main: stale hysteria cleanup done"};

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT
private:
    // Shared by every test and set as LOCALAPPDATA. init deletes the log inside it, so each test
    // reads only its own lines.
    QTemporaryDir _home;
    // Passed as the program's directory in options(). writeConfig puts config.json here.
    QTemporaryDir _exeDir;
    // Fields in order: executable path, arguments, program directory, instance port. "y z" checks
    // that an argument containing a space stays one argument, and each call takes a fresh port.
    StartupOptions options() {
        return {QStringLiteral("/opt/ovrin/vyr_vpn"), {QStringLiteral("--x"), QStringLiteral("y z")}, _exeDir.path(),
                freePort()};
    }

    // A "config.json" with a valid address beside the program.
    void writeConfig() {
        QFile config(_exeDir.path() + QStringLiteral("/config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("{\"control_api_base_url\":\"https://api.example\"}");
    }

private Q_SLOTS:
    // Runs before every test function and every data row. It removes the previous log and config
    // and releases any single-instance hold left by an earlier test, so that hold cannot make this
    // test look like a second instance.
    void init() {
        QFile::remove(_home.path() + QStringLiteral("/OvrinVPN/ovrinvpn-tray.log"));
        QFile::remove(_exeDir.path() + QStringLiteral("/config.json"));
        DesktopSingleInstance::release();
    }

    // A relaunch happens only when the process is not elevated and the marker is not exactly "1".
    // A marker of "true" behaves like no marker at all.
    void elevationDecidesRelaunch_data() {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<std::optional<QString>>("marker");
        QTest::addColumn<bool>("relaunch");
        QTest::newRow("not elevated, no marker") << false << std::optional<QString>() << true;
        QTest::newRow("not elevated, marker 1") << false << std::optional<QString>(QStringLiteral("1")) << false;
        QTest::newRow("not elevated, other marker") << false << std::optional<QString>(QStringLiteral("true")) << true;
        QTest::newRow("elevated, no marker") << true << std::optional<QString>() << false;
    }
    void elevationDecidesRelaunch() {
        QFETCH(bool, elevated);
        QFETCH(std::optional<QString>, marker);
        QFETCH(bool, relaunch);
        // A valid config is needed for the no-relaunch rows to reach the root instead of the error
        // screen.
        writeConfig();
        ScopedEnv env{{"LOCALAPPDATA", _home.path()}, {"OVRIN_ELEVATION_ATTEMPT", marker}};
        FakeElevation platform;
        platform.elevated = elevated;
        FakeUi ui;
        StartupSequence sequence(platform, ui, options());
        const StartupOutcome outcome = ovrin::test::await(sequence.run());
        if (relaunch) {
            QCOMPARE(outcome, StartupOutcome::relaunched);
            QCOMPARE(exitCodeFor(outcome), std::optional<int>(0));
            // The relaunch passes the executable and the arguments on unchanged, and "y z" is
            // still one argument.
            QCOMPARE(platform.launches, (QList<QStringList>{{"/opt/ovrin/vyr_vpn", "--x", "y z"}}));
            // The relaunch decision comes before the binding, the log and the instance check.
            QVERIFY(ui.calls.isEmpty());  // nothing else runs
            // No log line is written before relaunching, so the log file is never created.
            QVERIFY(logMessages(_home.path()).isEmpty());
            // No instance hold is taken on the relaunch path.
            QVERIFY(!DesktopSingleInstance::isHeld());
        } else {
            QCOMPARE(outcome, StartupOutcome::applicationShown);
            // No exit code means the process keeps running with the root shown.
            QCOMPARE(exitCodeFor(outcome), std::nullopt);
            QVERIFY(platform.launches.isEmpty());
            // tv=0 because nothing in these options asks for the TV layout.
            QCOMPARE(ui.calls, (QStringList{"binding", "close guard", "root tv=0"}));
            QCOMPARE(logMessages(_home.path()), kHappyLog + QStringList{"main: session controller ready"});
            // The controller is built but reads nothing from disk yet.
            QCOMPARE(ui.sessionStatus, SessionController::Status::unknown);
            QVERIFY(sequence.sessionController());
            QVERIFY(DesktopSingleInstance::isHeld());
        }
    }

    // A listener already bound to the instance port makes this start the second one. The run gets
    // as far as the binding and its log line, prints one console line and returns anotherInstance,
    // whose exit code is 0.
    void secondInstanceExitsQuietly() {
        // A marker of "1" together with elevated left false skips the relaunch, as in the data
        // table, so the run reaches the instance check.
        ScopedEnv env{{"LOCALAPPDATA", _home.path()}, {"OVRIN_ELEVATION_ATTEMPT", QStringLiteral("1")}};
        StartupOptions opts = options();
        QTcpServer first;
        QVERIFY(first.listen(QHostAddress(QHostAddress::LocalHost), opts.instancePort));
        FakeElevation platform;
        FakeUi ui;
        // The capture has to exist before run() so that it collects the console line.
        ConsoleCapture console;
        StartupSequence sequence(platform, ui, opts);
        const StartupOutcome outcome = ovrin::test::await(sequence.run());
        QCOMPARE(outcome, StartupOutcome::anotherInstance);
        QCOMPARE(exitCodeFor(outcome), std::optional<int>(0));
        QVERIFY(console.lines().contains(QStringLiteral("[APP] another OvrinVPN instance is already running")));
        QCOMPARE(logMessages(_home.path()), QStringList{"main: binding ready"});  // the console line is not logged
        QCOMPARE(ui.calls, QStringList{"binding"});
    }

    // No writeConfig here, and init removed config.json, so there is no address beside the
    // program.
    void missingConfigurationShowsErrorScreen() {
        ScopedEnv env{{"LOCALAPPDATA", _home.path()}, {"OVRIN_ELEVATION_ATTEMPT", QStringLiteral("1")}};
        FakeElevation platform;
        FakeUi ui;
        StartupSequence sequence(platform, ui, options());
        const StartupOutcome outcome = ovrin::test::await(sequence.run());
        // The log ends at the stale cleanup line, with no session controller line.
        QCOMPARE(logMessages(_home.path()), kHappyLog);
#ifdef OVRIN_DEVELOPMENT
        QCOMPARE(outcome, StartupOutcome::applicationShown);  // the local devserver's address
#else
        QCOMPARE(outcome, StartupOutcome::startupErrorShown);
        QCOMPARE(exitCodeFor(outcome), std::nullopt);  // the screen stays
        // The three calls are the binding, the close guard and the error screen, which takes the
        // place of the root.
        QCOMPARE(ui.calls.size(), 3);
        QVERIFY(ui.calls[2].startsWith(QStringLiteral("error: Control API URL is not configured. Place config.json")));
#endif
    }

    void insecureConfigurationMessageReachesScreen() {
        // This config sits in the directory under LOCALAPPDATA, not beside the program, and the
        // message names its source as configFile.
        QDir(_home.path()).mkpath(QStringLiteral("OvrinVPN"));
        QFile config(_home.path() + QStringLiteral("/OvrinVPN/config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("{\"control_api_base_url\":\"http://api.example\"}");
        config.close();
        ScopedEnv env{{"LOCALAPPDATA", _home.path()}, {"OVRIN_ELEVATION_ATTEMPT", QStringLiteral("1")}};
        FakeElevation platform;
        FakeUi ui;
        StartupSequence sequence(platform, ui, options());
        QCOMPARE(ovrin::test::await(sequence.run()), StartupOutcome::startupErrorShown);
        // The whole message is compared, so any change to its wording fails this test.
        QCOMPARE(ui.calls.last(), QStringLiteral("error: Control API must use HTTPS in release builds; got "
                                                 "http://api.example from configFile. Update config.json to "
                                                 "https:// or install the production build."));
        // _home lives across tests, so leaving this file would give later tests an http address.
        QFile::remove(config.fileName());
    }

    void failuresThatEndStartup() {
        // With no marker and elevated false, the first sequence attempts a relaunch.
        ScopedEnv env{{"LOCALAPPDATA", _home.path()}, {"OVRIN_ELEVATION_ATTEMPT", std::nullopt}};
        FakeElevation platform;
        platform.failLaunch = true;
        FakeUi ui;
        StartupSequence relaunching(platform, ui, options());
        // run() does not catch the launch failure; it reaches the caller.
        QVERIFY_THROWS_EXCEPTION(ProcessStartException, ovrin::test::await(relaunching.run()));
        // The UI is untouched because the relaunch comes before the binding.
        QVERIFY(ui.calls.isEmpty());

        // A root that cannot be created ends the process with 1.
        writeConfig();
        // Elevated skips the relaunch, so this second run reaches the root.
        platform.elevated = true;
        ui.rootLoads = false;
        // This reuses the same FakeUi, whose call list is still empty after the first attempt.
        StartupSequence broken(platform, ui, options());
        const StartupOutcome outcome = ovrin::test::await(broken.run());
        QCOMPARE(outcome, StartupOutcome::uiFailed);
        QCOMPARE(exitCodeFor(outcome), std::optional<int>(1));
    }

    // The configuration directory is resolved once, private, and handed to the log, the session
    // store and (through the session) the home screen; a log line never creates it again.
    void configurationDirectoryIsResolvedOnce() {
        // A fresh home means the configuration directory does not exist yet, so the sequence must
        // create it.
        writeConfig();
        QTemporaryDir home;
        ScopedEnv env{{"LOCALAPPDATA", home.path()}, {"OVRIN_ELEVATION_ATTEMPT", QStringLiteral("1")}};
        FakeElevation platform;
        FakeUi ui;
        StartupSequence sequence(platform, ui, options());
        QCOMPARE(ovrin::test::await(sequence.run()), StartupOutcome::applicationShown);
        const QString directory = home.path() + QStringLiteral("/OvrinVPN");
        QCOMPARE(sequence.configDirectory(), directory);
        QCOMPARE(TrayDiagnostics::directory(), directory);
        QCOMPARE(sequence.sessionController()->configDirectory(), directory);
        // Masking the group and other read and write bits must leave no permissions, so only the
        // owner can use the directory.
        QCOMPARE(QFileInfo(directory).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther |
                                                       QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());

        // After the directory is deleted, a log call must not create it again. This shows that the
        // log uses the path resolved at start-up rather than creating it per line.
        QVERIFY(QDir(directory).removeRecursively());
        TrayDiagnostics::log(QStringLiteral("tray: after"));
        QVERIFY(!QFileInfo::exists(directory));  // no mkpath per line
    }

    // A temporary a crashed writer left is gone before the session is read; one of this very
    // process (a writer that may still run) stays.
    void staleTemporariesAreRemoved() {
        writeConfig();
        QTemporaryDir home;
        ScopedEnv env{{"LOCALAPPDATA", home.path()}, {"OVRIN_ELEVATION_ATTEMPT", QStringLiteral("1")}};
        const QString directory = home.path() + QStringLiteral("/OvrinVPN");
        QVERIFY(QDir().mkpath(directory));
        // The child exits at once and waitpid reaps it, leaving a process id that no longer runs.
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        // Temporary names carry a process id between "tmp." and "_". The stale file uses the
        // reaped child's id; the live file uses this test's own id.
        const QString stale = directory + QStringLiteral("/session.json.tmp.%1_1700000000000000").arg(child);
        const QString live = directory + QStringLiteral("/session.json.tmp.%1_1700000000000000")
                                             .arg(QCoreApplication::applicationPid());
        for (const QString& path : {stale, live}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}");
        }
        FakeElevation platform;
        FakeUi ui;
        StartupSequence sequence(platform, ui, options());
        QCOMPARE(ovrin::test::await(sequence.run()), StartupOutcome::applicationShown);
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(live));
        // Each removal is logged with the file's full path.
        QVERIFY(logMessages(home.path()).contains(QStringLiteral("main: removed stale temporary ") + stale));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "test_startup.moc"
