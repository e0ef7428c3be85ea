// Installing an update: the result record, the shutdown sequence, the installer launchers (the
// Windows one against the stand-in powershell.exe), the other-instance guard, and the home
// screen's update machinery from a verified download to the launch.
#ifndef Q_OS_WIN
#include <unistd.h>
#endif
#include <QDir>
#include <QNetworkInterface>
#include <QProcess>
#include <QtTest>

#include "https_test_server.h"
#include "services/app/app_process_guard.h"
#include "services/update/home_updates.h"
#include "services/update/installer_launcher.h"
#include "services/update/update_result_store.h"
#include "services/update/update_service.h"
#include "services/update/update_vpn_steps.h"
#include "support/sha256.h"
#include "test_support.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;
using ovrin::test::fakeToolsPath;
using ovrin::test::readLines;
using ovrin::test::ScopedEnv;

namespace {

// Creates the parent folders first, so paths inside folders that do not exist yet (such as
// "updater/update-result.txt") can be written. Truncate makes each call replace the whole file, so
// a shorter record never keeps the tail of a longer one.
void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Runs the task to completion and returns errorText for whatever it threw, so tests compare the
// full message including the exception type prefix. A task that finishes normally yields "<no
// failure>", which makes a QCOMPARE against an expected error show plainly that nothing was
// thrown.
QString failureText(QCoro::Task<> task) {
    try {
        ovrin::test::await(std::move(task));
    } catch (...) {
        return errorText(std::current_exception());
    }
    return QStringLiteral("<no failure>");
}

// Records launches; answers with `failure` when set.
class RecordingLauncher : public InstallerLauncher {
public:
    // Each entry flattens one call into a single list: installer path, the switches in order, then
    // the log path and the result path. A test can then compare a whole call with one QStringList.
    QList<QStringList> launches;
    // When set, every launch throws a copy of this exception. The call has already been appended
    // to launches, so a failed launch is still counted.
    std::optional<WindowsInstallerLaunchException> failure;
    QCoro::Task<WindowsInstallerLaunchResult> launch(QString installerPath, QStringList switches, QString setupLogPath,
                                                     QString resultFilePath) override {
        launches << (QStringList{installerPath} + switches + QStringList{setupLogPath, resultFilePath});
        if (failure) throw *failure;
        co_return WindowsInstallerLaunchResult::started;
    }
};

// The home screen's update machinery on a local update server with a verified download ready.
struct InstallFixture {
    CertificateAuthority ca;
    HttpsTestServer server{ca.issueServerCertificate()};
    QTemporaryDir dir;
    // Members are built in declaration order, so dir exists before LOCALAPPDATA is pointed at its
    // path. For the same reason ca is built before server asks it for a certificate.
    ScopedEnv logHere{{"LOCALAPPDATA", dir.path()}};  // the diagnostics log
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    // Step names in the order the shutdown calls them, appended by the recording steps that
    // engineSteps builds.
    QStringList steps;
    // The step whose name matches throws. It is read each time a step runs, so a test can set it
    // after construction. It starts empty and no step is named "", so by default nothing fails.
    QString failAt;
    // Incremented by exitProcess. A successful install is expected to reach exactly one exit, and
    // every failing install none.
    int exits = 0;
    std::unique_ptr<HomeUpdates> updates;
    // The installer bytes. Their digest and size go into the manifest, so the controller's
    // verification passes only for exactly these 50000 bytes.
    QByteArray body = QByteArray(50000, 'i');

    // `adjust` replaces recorded steps with real ones.
    explicit InstallFixture(std::function<void(UpdateShutdown::Steps&)> adjust = {}) {
        server.listen();
        const QString url = server.baseUrl().toString() + QStringLiteral("/setup.deb");
        // The manifest offers build 59 on channel "tester". The controller is started with
        // currentBuild 58 on the same channel, so the first check finds a newer build.
        OrderedJson m = {{"channel", "tester"}, {"version", "0.7.4"}, {"build", 59}, {"min_version", "0.7.3"},
                         {"installer_url", toStd(url)}, {"sha256", toStd(Sha256Digest(body))},
                         {"installer_size", body.size()}};
        server.setResponse("GET", "/windows/tester/windows.json", TestResponse::json(200, dumpCompact(m)));
        server.setResponse("GET", "/setup.deb", TestResponse::text(200, body));

        HomeUpdateSettings settings;
        settings.dataDirectory = dir.path();
        settings.extraCas = {ca.certificate()};
        settings.launcher = launcher;
        settings.exitProcess = [this] { ++exits; };
        // Builds a fresh set of steps on each call. Every named step records its name and then
        // throws an AppException if the name equals failAt.
        settings.engineSteps = [this, adjust] {
            UpdateShutdown::Steps s;
            // Always reports the engine as inactive here. shutdownStages shows that the answer
            // changes which steps run.
            s.isXrayActive = [] { return false; };
            const auto step = [this](QString name) {
                return [this, name]() -> QCoro::Task<> {
                    steps << name;
                    // This message is the text the "adapter stays" row of installFailures expects
                    // after the "tun" step fails.
                    if (name == failAt) throw AppException(QStringLiteral("adapter is present"));
                    co_return;
                };
            };
            s.stopActiveEngine = step(QStringLiteral("active engine"));
            s.stopXray = step(QStringLiteral("xray"));
            s.ensureProcessesStopped = step(QStringLiteral("processes"));
            s.awaitTunRelease = step(QStringLiteral("tun"));
            s.disposeEngines = step(QStringLiteral("engines"));
            s.disposeXray = step(QStringLiteral("xray dispose"));
            // adjust runs after every recording step has been assigned, so it replaces only the
            // fields it sets. EngineLayout::realSteps, for example, swaps in the real "processes"
            // and "tun" steps and leaves the rest recording.
            if (adjust) adjust(s);
            return s;
        };
        updates = std::make_unique<HomeUpdates>(settings);
        UpdateConfig config;
        // Resolving the absolute path against the server's base URL keeps the scheme, host and
        // port of the local server.
        config.manifestUri = server.baseUrl().resolved(QUrl(QStringLiteral("/windows/tester/windows.json")));
        config.currentBuild = 58;
        config.channel = QStringLiteral("tester");
        updates->_startController(config);
    }
    // Static so that tests without a fixture can compute the expected hex digest, as
    // posixInstallerRestartsTheClient does for its package.
    static QString Sha256Digest(const QByteArray& bytes) {
        Sha256 hash;
        hash.update(bytes);
        return hash.hexDigest();
    }
    UpdateController* controller() const { return updates->controller(); }
    // Under settings.dataDirectory. installLaunchesAndEnds shows this is the last argument the
    // controller passes to the launcher.
    QString recordPath() const { return dir.filePath(QStringLiteral("updater/update-result.txt")); }
    // QTRY_COMPARE polls until the controller's initial check has read the manifest. installReady
    // after the awaited download means the downloaded file passed the digest and size check.
    void downloadVerified() {
        QTRY_COMPARE(controller()->phase(), UpdatePhase::available);
        ovrin::test::await(controller()->download());
        QCOMPARE(controller()->phase(), UpdatePhase::installReady);
    }
    // Blocks until install() finishes. Results are then read from the phase, the error message,
    // launches, steps and exits.
    void install() { ovrin::test::await(controller()->install()); }
};

#ifndef Q_OS_WIN
// An interface looked up by a name that does not exist comes back invalid, so this is true only
// while an adapter with that name is present.
bool adapterExists() { return QNetworkInterface::interfaceFromName(QStringLiteral("OvrinVPN")).isValid(); }
// Creating a TUN adapter needs an effective uid of 0 and the /dev/net/tun device node. Without
// either, the adapter checks in these tests cannot be exercised.
bool canMakeAdapters() { return ::geteuid() == 0 && QFileInfo::exists(QStringLiteral("/dev/net/tun")); }

// The Xray engine double copied to `path` and run with a configuration whose TUN inbound is
// "OvrinVPN"; with `tun` it creates that adapter where it can (root, /dev/net/tun).
class EngineDouble {
  public:
    EngineDouble(const QString& path, const QString& config, bool tun) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Copies the engine program from the build output only when nothing is at the path yet, so
        // a second instance with the same path reuses the file.
        if (!QFile::exists(path)) QFile::copy(ovrin::test::outDir() + QStringLiteral("/privileged/xray/xray"), path);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child inherits the test's environment plus XRAY_DOUBLE_TUN, "auto" to create the
        // adapter or "off" to leave it alone.
        env.insert(QStringLiteral("XRAY_DOUBLE_TUN"), tun ? QStringLiteral("auto") : QStringLiteral("off"));
        _process.setProcessEnvironment(env);
        _process.start(path, {QStringLiteral("run"), QStringLiteral("-c"), config});
        _process.waitForStarted();
    }
    ~EngineDouble() {
        // Kills and waits up to 2 s so the process does not outlive the temporary folder its
        // program file lives in.
        _process.kill();
        _process.waitForFinished(2000);
    }
    bool running() const { return _process.state() == QProcess::Running; }
    // True at once if the process has already stopped; otherwise waits up to 3 s for it to end.
    bool endsSoon() { return _process.state() == QProcess::NotRunning || _process.waitForFinished(3000); }

  private:
    QProcess _process;
};

// A protected engine path and a program of the same name elsewhere, with one configuration.
struct EngineLayout {
    QTemporaryDir dir;
    // The canonical path resolves any links in the temporary folder's location, so the engine path
    // handed to VpnOwnershipLayout::posix is the resolved one.
    QString root = QFileInfo(dir.path()).canonicalFilePath();
    QString engine = root + QStringLiteral("/privileged/xray/xray");
    // Same file name as engine but under another folder, so only the location tells the two
    // programs apart.
    QString elsewhere = root + QStringLiteral("/elsewhere/xray");
    QString config = root + QStringLiteral("/config/xray-a1.json");
    EngineLayout() {
        // The TUN inbound names the same interface that adapterExists looks up, tying the adapter
        // checks to this configuration.
        writeText(config,
                  "{\"inbounds\":[{\"protocol\":\"tun\",\"settings\":{\"name\":\"OvrinVPN\"}}],"
                  "\"outbounds\":[{\"protocol\":\"vless\"}]}");
    }
    // The installation's real "processes" and "tun" steps for this layout.
    std::function<void(UpdateShutdown::Steps&)> realSteps() const {
        // Captures the engine path by value, so the returned function stays usable after this
        // EngineLayout is gone. The 5 s release limit seen in adapterThatStaysStopsTheInstallation
        // comes with awaitTunAdapterRelease's default argument.
        return [engine = engine](UpdateShutdown::Steps& s) {
            s.ensureProcessesStopped = ensureEngineProcessesStopped(VpnOwnershipLayout::posix(engine), 100ms);
            s.awaitTunRelease = awaitTunAdapterRelease({});
        };
    }
};
#endif

}  // namespace

class UpdateInstallTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resultRecord_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("backup");
        // Blanks around keys and values are trimmed. Each line splits at its first '=', so "a=b"
        // keeps its inner '='. State matching is case-sensitive, so "SUCCESS" is unknown. A build
        // that is not a number, like "x", gives 0 even after a valid build=1, because the later
        // line wins. Lines with an empty key or no '=' are skipped. "\r\n" endings are accepted,
        // and "rolled_back" is reported as rolledBack.
        QTest::newRow("blanks around the values") << QByteArray("state =  success \nbuild= 58\nbackup = b1 \n") << "success" << 58 << "b1";
        QTest::newRow("capitals are not a state") << QByteArray("state=SUCCESS\nbuild=58\n") << "unknown" << 58 << "";
        QTest::newRow("line starting with = skipped") << QByteArray("=state=failed\nstate=running\n") << "running" << 0 << "";
        QTest::newRow("line without = skipped") << QByteArray("state failed\nstate=rolled_back\n") << "rolledBack" << 0 << "";
        QTest::newRow("later key wins") << QByteArray("state=requested\nstate=failed\nbuild=1\nbuild=x\n") << "failed" << 0 << "";
        QTest::newRow("no state") << QByteArray("build=59\n") << "unknown" << 59 << "";
        QTest::newRow("windows line ends") << QByteArray("state=requested\r\nbuild=59\r\n") << "requested" << 59 << "";
        QTest::newRow("value with =") << QByteArray("state=failed\nbackup=a=b\n") << "failed" << 0 << "a=b";
    }
    void resultRecord() {
        QFETCH(QByteArray, text);
        QFETCH(QString, outcome);
        QFETCH(int, build);
        QFETCH(QString, backup);
        const WindowsUpdateResult r = parseUpdateResultRecord(text);
        QCOMPARE(windowsUpdateOutcomeName(r.outcome), outcome);
        QCOMPARE(r.build, build);
        QCOMPARE(r.backup, backup);
    }

    void resultStore() {
        QTemporaryDir dir;
        // The store is bound to the data folder and to the running build 58. The running build
        // decides whether a recorded success is believed.
        const WindowsUpdateResultStore store(dir.path(), 58);
        // With no record file, both read and consume report none rather than unknown.
        QCOMPARE(store.read().outcome, WindowsUpdateOutcome::none);
        QCOMPARE(store.consume().outcome, WindowsUpdateOutcome::none);
        store._write(59);
        QFile file(store.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // _write writes the "requested" record with the target build, a version derived from it
        // and an empty detail, in exactly this byte layout.
        QCOMPARE(file.readAll(), QByteArray("state=requested\nbuild=59\nversion=build-59\ndetail=\n"));
        // The record is written via a ".tmp" file that must not be left behind once _write
        // returns.
        QVERIFY(!QFile::exists(store.path() + QStringLiteral(".tmp")));
        // consume returns the record and deletes the file, so the next start does not report the
        // same result again.
        QCOMPARE(store.consume().outcome, WindowsUpdateOutcome::requested);
        QVERIFY(!QFile::exists(store.path()));  // consumed

        writeText(store.path(), "state= success \nbuild=58\n");
        // Blanks around the value are trimmed, and build 58 equals the running build, so the
        // success stands.
        QCOMPARE(store.consume().outcome, WindowsUpdateOutcome::success);
        writeText(store.path(), "state=success\nbuild=57\nversion=build-57\nbackup=bk\n");
        const WindowsUpdateResult other = store.consume();
        // A success recorded for build 57 while 58 runs is downgraded to unknown. Build and backup
        // are still passed through, and detail explains the mismatch in the form "success build 57
        // != running build 58".
        QCOMPARE(other.outcome, WindowsUpdateOutcome::unknown);
        QCOMPARE(other.build, 57);
        QCOMPARE(other.backup, QStringLiteral("bk"));
        QCOMPARE(other.detail, QStringLiteral("success build 57 != running build 58"));

        // A directory at the record's path cannot be read as a record, and that yields unknown,
        // not none.
        QDir().mkpath(store.path());  // a folder where the record should be: unreadable
        QCOMPARE(store.read().outcome, WindowsUpdateOutcome::unknown);
    }

    void shutdownStages() {
        QStringList ran;
        QString failAt;
        bool xrayActive = false;
        // The steps capture ran and failAt by reference, so every run must finish before this test
        // returns, as all awaited runs here do.
        const auto step = [&](QString name) {
            return [&ran, &failAt, name]() -> QCoro::Task<> {
                ran << name;
                if (name == failAt) throw AppException(QStringLiteral("boom"));
                co_return;
            };
        };
        UpdateShutdown::Steps steps;
        steps.isXrayActive = [&] { return xrayActive; };
        // Maps each of the seven names to its Steps field, so every stage, including
        // launchUpdater, records under its own name.
        for (const char* name : {"active engine", "xray", "processes", "tun", "engines", "xray dispose", "updater"}) {
            auto s = step(QString::fromLatin1(name));
            const QString n = QString::fromLatin1(name);
            if (n == "active engine") steps.stopActiveEngine = s;
            if (n == "xray") steps.stopXray = s;
            if (n == "processes") steps.ensureProcessesStopped = s;
            if (n == "tun") steps.awaitTunRelease = s;
            if (n == "engines") steps.disposeEngines = s;
            if (n == "xray dispose") steps.disposeXray = s;
            if (n == "updater") steps.launchUpdater = s;
        }
        UpdateShutdown shutdown(steps);
        // Failing only at the last step, "updater", proves that every earlier step ran, in this
        // order.
        failAt = QStringLiteral("updater");
        // The shutdown wraps the step's failure as "Could not stop VPN at \"<step>\": <type>:
        // <message>".
        QCOMPARE(failureText(shutdown.run()), QStringLiteral("Could not stop VPN at \"updater\": AppException: boom"));
        QCOMPARE(ran, (QStringList{"active engine", "xray", "processes", "tun", "engines", "xray dispose", "updater"}));
        // Again from the start, without the disposals that already happened; Xray current now.
        ran.clear();
        failAt.clear();
        // With the flag true, the "xray" stop step does not run. The two disposals that finished
        // in the failed run are not repeated, as the expected list below shows.
        xrayActive = true;
        auto first = shutdown.run();
        // Both run() calls are made before either is awaited. They share one pass, so each step
        // name appears only once in ran.
        auto second = shutdown.run();  // shares the run
        ovrin::test::await(std::move(first));
        ovrin::test::await(std::move(second));
        QCOMPARE(ran, (QStringList{"active engine", "processes", "tun", "updater"}));
        QVERIFY(shutdown.completed());
        ran.clear();
        // Once completed, run() returns without running any step.
        ovrin::test::await(shutdown.run());
        QCOMPARE(ran, QStringList{});
    }

    void windowsLauncherCommand() {
        QTemporaryDir dir;
        // The installer's file name contains an apostrophe and a space, so the quoting of the path
        // in the PowerShell command is exercised.
        const QString installer = dir.filePath(QStringLiteral("O'Neil setup.exe"));
        // The file only has to exist. The failures test below shows that a missing installer is
        // refused before any launch.
        writeText(installer, "MZ");
        const QString log = dir.filePath(QStringLiteral("tool.log"));
        // powershell is found on the PATH from fakeToolsPath. That program writes each argument it
        // receives to FAKE_TOOL_LOG, one per line, followed by "--end--".
        const ScopedEnv env{{"PATH", fakeToolsPath()}, {"FAKE_TOOL_LOG", log}};
        WindowsInstallerLauncher launcher;
        QCOMPARE(ovrin::test::await(launcher.launch(installer, installerSwitches(), QStringLiteral("C:\\u\\setup-59.log"),
                                                    QStringLiteral("C:\\u\\update-result.txt"))),
                 WindowsInstallerLaunchResult::started);
        // PowerShell single-quoted strings escape an apostrophe by doubling it. The expected path
        // is built the same way and wrapped in single quotes.
        const QString quoted = QStringLiteral("'") + QString(installer).replace("'", "''") + QStringLiteral("'");
        // Start-Process with -Verb RunAs asks for elevation. -PassThru makes it return the process
        // object, and a null object turns into exit code 1. The log and result paths become the
        // /LOG= and /RESULTFILE= switches after the four from installerSwitches.
        QCOMPARE(readLines(log),
                 (QStringList{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                              "$p = Start-Process -FilePath " + quoted +
                                  " -Verb RunAs -PassThru -ArgumentList @('/SILENT','/SUPPRESSMSGBOXES','/NORESTART',"
                                  "'/CLOSEAPPLICATIONS','/LOG=C:\\u\\setup-59.log','/RESULTFILE=C:\\u\\update-result.txt'); "
                                  "if ($null -eq $p) { exit 1 }",
                              "--end--"}));
    }

    void windowsLauncherFailures_data() {
        QTest::addColumn<QString>("exitCode");
        QTest::addColumn<QString>("stdoutText");
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("message");
        const QString refused = QStringLiteral("Установка отменена в запросе администратора. OvrinVPN остаётся запущенным.");
        // Each row sets the PowerShell exit code, stdout and stderr. A refusal is recognised from
        // the English text on stderr or from the Russian texts on either stream, and it yields
        // cancelled with one fixed message. Any other failure reports the exit code in the
        // message.
        QTest::newRow("English refusal") << "1" << "" << "Start-Process : This command cannot be run due to the error: The operation was CANCELED by the user." << true << refused;
        QTest::newRow("Russian refusal") << "1" << "Операция отменена пользователем." << "" << true << refused;
        QTest::newRow("Russian denial") << "1" << "" << "Отказано в доступе" << true << refused;
        QTest::newRow("other failure") << "5" << "" << "Something else" << false
                                       << "Установщик не запущен (PowerShell exit 5). OvrinVPN остаётся запущенным.";
    }
    void windowsLauncherFailures() {
        QFETCH(QString, exitCode);
        QFETCH(QString, stdoutText);
        QFETCH(QString, stderrText);
        QFETCH(bool, cancelled);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString installer = dir.filePath(QStringLiteral("setup.exe"));
        writeText(installer, "MZ");
        // The FAKE_POWERSHELL_* variables set the exit code and output that the powershell on this
        // PATH answers with.
        const ScopedEnv env{{"PATH", fakeToolsPath()},
                            {"FAKE_POWERSHELL_EXIT", exitCode},
                            {"FAKE_POWERSHELL_STDOUT", stdoutText},
                            {"FAKE_POWERSHELL_STDERR", stderrText}};
        WindowsInstallerLauncher launcher;
        try {
            ovrin::test::await(launcher.launch(installer, installerSwitches(), "l", "r"));
            QFAIL("the launch should fail");
        } catch (const WindowsInstallerLaunchException& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.cancelled(), cancelled);
        }
        try {
            // A path in the same folder that was never written, so the existence check refuses it.
            // Only the message is compared here, not cancelled.
            ovrin::test::await(launcher.launch(dir.filePath("gone.exe"), installerSwitches(), "l", "r"));
            QFAIL("a missing installer should fail");
        } catch (const WindowsInstallerLaunchException& e) {
            QCOMPARE(e.message(), QStringLiteral("The verified installer no longer exists."));
        }
    }

    void posixLauncherRunsTheInstallerContract() {
        // The stand-in installer takes what the real one takes and answers through the record.
        QTemporaryDir dir;
        const QString package = dir.filePath(QStringLiteral("OvrinVPN-Setup-0.7.4.deb"));
        writeText(package, "!<arch>");
        // Writing the "requested" record before the launch means the success read afterwards can
        // only have come from the installer run.
        const WindowsUpdateResultStore store(dir.path(), 58);
        store._write(59);
        const QString log = dir.filePath(QStringLiteral("updater/setup-59.log"));
        // An empty second argument means no elevator, so the installer program at the given path
        // runs directly.
        PosixInstallerLauncher launcher(
            ovrin::test::sourceDir() + QStringLiteral("/tests/doubles/update_installer/ovrin-update-installer"), QString());
        QCOMPARE(ovrin::test::await(launcher.launch(package, installerSwitches(), log, store.path())),
                 WindowsInstallerLaunchResult::started);
        // On POSIX the package comes last, after the four switches and the /LOG= and /RESULTFILE=
        // switches. The Windows launcher instead passes the installer as Start-Process's
        // -FilePath.
        QCOMPARE(readLines(log), (QStringList{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS",
                                              "/LOG=" + log, "/RESULTFILE=" + store.path(), package}));
        const WindowsUpdateResult result = store.read();
        QCOMPARE(result.outcome, WindowsUpdateOutcome::success);
        QCOMPARE(result.build, 59);

        // Through an elevator that refuses (pkexec answers 126 for a dismissed dialog).
        const QString refusing = dir.filePath(QStringLiteral("refusing-elevator"));
        // The elevator script prints a dismissal message and exits 126, and the launcher turns
        // that into a cancelled launch with the same text the Windows refusal uses.
        writeText(refusing, "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n");
        QFile::setPermissions(refusing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The last argument false means the client is not root, so the elevator is run. It refuses
        // before the installer at the given path could run at all.
        PosixInstallerLauncher refused(QStringLiteral("/usr/lib/ovrinvpn/ovrin-update-installer"), refusing,
                                       defaultRunToEnd(), false);
        try {
            ovrin::test::await(refused.launch(package, installerSwitches(), log, store.path()));
            QFAIL("the launch should fail");
        } catch (const WindowsInstallerLaunchException& e) {
            QVERIFY(e.cancelled());
            QCOMPARE(e.message(), QStringLiteral("Установка отменена в запросе администратора. OvrinVPN остаётся запущенным."));
        }
        // A client that is root already runs the installer itself (no elevator).
        store._write(59);
        // The last argument true means the client already runs as root. The refusing elevator is
        // configured but never used, as the successful result shows.
        PosixInstallerLauncher asRoot(
            ovrin::test::sourceDir() + QStringLiteral("/tests/doubles/update_installer/ovrin-update-installer"), refusing,
            defaultRunToEnd(), true);
        QCOMPARE(ovrin::test::await(asRoot.launch(package, installerSwitches(), log, store.path())),
                 WindowsInstallerLaunchResult::started);
        QCOMPARE(store.read().outcome, WindowsUpdateOutcome::success);
    }

#ifndef Q_OS_WIN
    // The installer program (its dry-run build: everything but the package tool) run as root the
    // way pkexec runs it: the client comes back as the user PKEXEC_UID names, never as root, and
    // only after "success"; the user's files are written with the user's rights.
    void posixInstallerRestartsTheClient_data() {
        QTest::addColumn<QString>("pkexecUid");
        QTest::addColumn<bool>("digestMatches");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("restartedAs");  // "" when not restarted
        QTest::addColumn<QString>("logLine");  // "": the log is a link to a file only root may write
        QTest::newRow("success, restarted as the user")
            << "65534" << true << "success" << "65534" << "client restarted as nobody";
        QTest::newRow("no user known: not restarted")
            << "" << true << "success" << "" << "client not restarted: the invoking user is not known";
        QTest::newRow("root named: not restarted")
            << "0" << true << "success" << "" << "client not restarted: the invoking user is not known";
        QTest::newRow("changed package: failed, not restarted")
            << "65534" << false << "failed" << "" << "refused: package digest does not match the verified download";
        QTest::newRow("log linked to a root file: not written through") << "65534" << true << "success" << "65534" << "";
    }
    void posixInstallerRestartsTheClient() {
        QFETCH(QString, pkexecUid);
        QFETCH(bool, digestMatches);
        QFETCH(QString, state);
        QFETCH(QString, restartedAs);
        QFETCH(QString, logLine);
        // The installer must run with root rights to chown the user's files and to switch to the
        // invoking user.
        if (::geteuid() != 0) QSKIP("the installer runs as root");
        constexpr uid_t nobody = 65534;
        QTemporaryDir dir;
        // Other users get read and search rights on the top folder, so the client restarted as
        // nobody can reach the user and seen folders below it.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        // The user's side: data folder, record and package, all the user's.
        const QString updater = dir.filePath(QStringLiteral("user/updater"));
        const QString package = dir.filePath(QStringLiteral("user/updates/OvrinVPN-Setup-0.7.4.deb"));
        writeText(package, QByteArray(300000, 'p'));
        const WindowsUpdateResultStore store(dir.filePath(QStringLiteral("user")), 58);
        store._write(59);
        // Hands the data folder, the updater folder, the package folder, the package and the
        // record to nobody, so the installer sees files owned by the user it must write as.
        for (const QString& path : {dir.filePath(QStringLiteral("user")), updater, QFileInfo(package).path(), package,
                                    store.path()})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
        // A link in the user's folder to a file only root may write: never written through.
        const QString rootOnly = dir.filePath(QStringLiteral("root-only"));
        writeText(rootOnly, "untouched");
        const QString linked = updater + QStringLiteral("/setup-59.log.link");
        // The log path of the last row. The installer must not write through this link into
        // rootOnly, which is checked to still read "untouched".
        QVERIFY(QFile::link(rootOnly, linked));
        // The client that comes back records who it runs as.
        const QString seen = dir.filePath(QStringLiteral("seen"));
        QVERIFY(QDir().mkpath(seen));
        QVERIFY(QFile::setPermissions(seen, QFileDevice::Permissions(0x7777)));
        const QString client = dir.filePath(QStringLiteral("vyr_vpn"));
        // The client writes its environment and uid into seen. The uid goes to a temporary file
        // and is then moved, so once "uid" exists its content is complete.
        writeText(client, "#!/bin/sh\ncd \"" + QFile::encodeName(seen) +
                              "\" && env > env && id -u > uid.tmp && mv uid.tmp uid\n");
        QFile::setPermissions(client, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);

        const QString log = logLine.isEmpty() ? linked : updater + QStringLiteral("/setup-59.log");
        QProcess installer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removes any inherited PKEXEC_UID so the row without a user truly has none.
        env.remove(QStringLiteral("PKEXEC_UID"));
        if (!pkexecUid.isEmpty()) env.insert(QStringLiteral("PKEXEC_UID"), pkexecUid);
        env.insert(QStringLiteral("OVRIN_UPDATE_RESTART_CLIENT"), client);
        // Present only in the installer's own environment. The restarted client's environment must
        // not contain it.
        env.insert(QStringLiteral("OVRIN_TEST_SECRET"), QStringLiteral("root's"));
        installer.setProcessEnvironment(env);
        const QString digest = digestMatches ? InstallFixture::Sha256Digest(QByteArray(300000, 'p')) : QString(64, '0');
        installer.start(ovrin::test::outDir() + QStringLiteral("/ovrin-update-installer-dry-run"),
                        installerSwitches() + QStringList{"/LOG=" + log, "/RESULTFILE=" + store.path(),
                                                          "/SHA256=" + digest, package});
        // The installer process exits with 0 within 5 s while the installation goes on in the
        // background. The record is then polled for up to 10 s until it leaves "running".
        QVERIFY(installer.waitForFinished(5000));
        QCOMPARE(installer.exitCode(), 0);  // answers once the installation runs in the background
        QTRY_COMPARE_WITH_TIMEOUT(store.read().outcome == WindowsUpdateOutcome::running, false, 10000);
        QCOMPARE(windowsUpdateOutcomeName(store.read().outcome), state);
        QCOMPARE(store.read().build, 59);
        if (!logLine.isEmpty()) QTRY_VERIFY_WITH_TIMEOUT(readLines(log).join('\n').contains(logLine), 5000);
        if (restartedAs.isEmpty()) {
            // Gives a restart that should not happen 300 ms to show up before checking that no uid
            // was written.
            QTest::qWait(300);
            QVERIFY(!QFile::exists(seen + QStringLiteral("/uid")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(seen + QStringLiteral("/uid")), 5000);
            QTRY_COMPARE(readLines(seen + QStringLiteral("/uid")), QStringList{restartedAs});
            const QStringList childEnv = readLines(seen + QStringLiteral("/env"));
            QVERIFY(childEnv.contains(QStringLiteral("USER=nobody")));
            QVERIFY(!childEnv.join('\n').contains(QStringLiteral("OVRIN_TEST_SECRET")));
        }
        QFile untouched(rootOnly);
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("untouched"));
        // The log and the record stay the user's (a root caller without a user writes as root).
        if (pkexecUid == QStringLiteral("65534")) {
            if (!logLine.isEmpty()) QCOMPARE(QFileInfo(log).ownerId(), nobody);
            QCOMPARE(QFileInfo(store.path()).ownerId(), nobody);
        }
    }
#endif

    void otherInstanceWindowsAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        // Backslashes are doubled twice: once for the C++ literal and once more because the answer
        // is JSON.
        const QByteArray own = "C:\\\\Program Files\\\\OvrinVPN\\\\vyr_vpn.exe";
        // An answer of only whitespace means no matching processes. A single object is accepted as
        // well as a list. The entry with the own pid 100 is skipped. Paths are compared
        // case-insensitively, and a copy in another folder does not count. A null path or an id
        // that is not a whole number leaves the entry unverifiable, while 7.0 counts as pid 7.
        QTest::newRow("none") << QByteArray("  \r\n") << QString();
        QTest::newRow("only ourselves") << QByteArray("{\"ProcessId\":100,\"ExecutablePath\":\"" + own + "\"}") << QString();
        QTest::newRow("same folder, other case")
            << QByteArray("[{\"ProcessId\":100,\"ExecutablePath\":\"" + own + "\"},{\"ProcessId\":7,\"ExecutablePath\":\"C:\\\\PROGRAM FILES\\\\OvrinVPN\\\\VYR_VPN.EXE\"}]")
            << "Another OvrinVPN instance is still running (pid=7).";
        QTest::newRow("another folder") << QByteArray("[{\"ProcessId\":7,\"ExecutablePath\":\"D:\\\\copy\\\\vyr_vpn.exe\"}]") << QString();
        QTest::newRow("path unreadable") << QByteArray("[{\"ProcessId\":7,\"ExecutablePath\":null}]")
                                         << "A OvrinVPN client process has no verifiable path.";
        // An id that names no process (beyond 64 bits, a fraction) leaves the element unverifiable.
        QTest::newRow("id out of range") << QByteArray("[{\"ProcessId\":1e300,\"ExecutablePath\":\"" + own + "\"}]")
                                         << "A OvrinVPN client process has no verifiable path.";
        QTest::newRow("fractional id") << QByteArray("[{\"ProcessId\":100.5,\"ExecutablePath\":\"" + own + "\"}]")
                                       << "A OvrinVPN client process has no verifiable path.";
        QTest::newRow("whole id as float") << QByteArray("[{\"ProcessId\":7.0,\"ExecutablePath\":\"" + own + "\"}]")
                                           << "Another OvrinVPN instance is still running (pid=7).";
        QTest::newRow("not a list") << QByteArray("5") << "Unexpected client process data.";
        QTest::newRow("not JSON") << QByteArray("oops") << "Unexpected client process data.";
    }
    void otherInstanceWindowsAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        try {
            // The own executable path and pid 100 are what answers are compared against.
            AppProcessGuard::checkWindowsAnswer(answer, QStringLiteral("C:\\Program Files\\OvrinVPN\\vyr_vpn.exe"), 100);
            // Reached only when nothing was thrown, so a row that expects a refusal fails here.
            QVERIFY2(error.isEmpty(), "expected a refusal");
        } catch (const AppProcessGuardException& e) {
            // A row with an empty error that still throws fails here, because every refusal
            // message is non-empty.
            QCOMPARE(e.message(), error);
        }
    }

    void otherInstanceWindowsQuery() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("tool.log"));
        {
            const ScopedEnv env{{"PATH", fakeToolsPath()}, {"FAKE_TOOL_LOG", log}};
            // With the tool's default answer, no other client is found and the check completes
            // without throwing.
            ovrin::test::await(AppProcessGuard::ensureNoOtherInstancesWindows(QStringLiteral("C:\\a\\vyr_vpn.exe"), 1));
        }
        QCOMPARE(readLines(log), (QStringList{"-NoProfile", "-NonInteractive", "-Command",
                                              "Get-CimInstance Win32_Process -Filter \"Name='vyr_vpn.exe'\" |",
                                              "  Select-Object ProcessId,ExecutablePath |",
                                              "  ConvertTo-Json -Compress -Depth 2", "", "--end--"}));
        const ScopedEnv env{{"PATH", fakeToolsPath()}, {"FAKE_POWERSHELL_EXIT", QStringLiteral("1")}};
        // A failing PowerShell exit makes the enumeration itself fail, rather than being read as
        // "no other instances".
        QCOMPARE(failureText(AppProcessGuard::ensureNoOtherInstancesWindows(QStringLiteral("C:\\a\\vyr_vpn.exe"), 1)),
                 QStringLiteral("AppProcessGuardException: Could not enumerate OvrinVPN client processes."));
    }

    void otherInstancePosix() {
        // A running copy of a program blocks the copy in its own folder, not the one elsewhere.
        QTemporaryDir dir;
        const QString sleepPath = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        QVERIFY(!sleepPath.isEmpty());
        // Both copies have the same file name in different folders, so only the folder decides
        // whether a running process counts as another instance.
        for (const char* folder : {"a", "b"}) {
            QDir().mkpath(dir.filePath(folder));
            QVERIFY(QFile::copy(sleepPath, dir.filePath(QString::fromLatin1(folder) + "/vyr_vpn")));
        }
        QProcess running;
        running.start(dir.filePath("a/vyr_vpn"), {QStringLiteral("30")});
        QVERIFY(running.waitForStarted());
        const qint64 own = QCoreApplication::applicationPid();
        QCOMPARE(failureText(AppProcessGuard::ensureNoOtherInstances(dir.filePath("a/vyr_vpn"), own)),
                 QStringLiteral("AppProcessGuardException: Another OvrinVPN instance is still running (pid=") +
                     QString::number(running.processId()) + QStringLiteral(")."));
        ovrin::test::await(AppProcessGuard::ensureNoOtherInstances(dir.filePath("b/vyr_vpn"), own));
        // The process's own entry never counts.
        ovrin::test::await(AppProcessGuard::ensureNoOtherInstances(dir.filePath("a/vyr_vpn"), running.processId()));
        running.kill();
        running.waitForFinished();
    }

    void installLaunchesAndEnds() {
        InstallFixture f;
        f.downloadVerified();
        f.install();
        // All six shutdown steps run, in order. The launch itself goes through the launcher rather
        // than a recorded step.
        QCOMPARE(f.steps, (QStringList{"active engine", "xray", "processes", "tun", "engines", "xray dispose"}));
        QCOMPARE(f.launcher->launches.size(), 1);
        const QString updater = f.dir.filePath(QStringLiteral("updater"));
        // The controller inserts /SHA256=<verified digest> after the four standard switches. It
        // passes the log as "updater/setup-<build>.log" under the data folder and the record path
        // last.
        QCOMPARE(f.launcher->launches.first(),
                 (QStringList{f.controller()->installerFile()->path, "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                              "/CLOSEAPPLICATIONS", "/SHA256=" + f.controller()->installerFile()->sha256,
                              updater + "/setup-59.log", f.recordPath()}));
        QCOMPARE(f.exits, 1);
        // A successful launch leaves the "requested" record for build 59 and ends the process
        // exactly once.
        QCOMPARE(readLines(f.recordPath()), (QStringList{"state=requested", "build=59", "version=build-59", "detail="}));
    }

    void installFailures_data() {
        QTest::addColumn<QString>("failAt");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("deleteFirst");
        QTest::addColumn<bool>("changeFirst");
        QTest::addColumn<QString>("message");
        // The refused prompt and the changed installer are wrapped twice in
        // UpdateInstallException. A failing shutdown step is reported as the step's name in
        // parentheses with the step's exception.
        QTest::newRow("prompt refused") << "" << true << false << false
            << "UpdateInstallException: Обновление не запущено: UpdateInstallException: Установка отменена в запросе "
               "администратора. OvrinVPN остаётся запущенным.";
        QTest::newRow("adapter stays") << "tun" << false << false << false
            << "UpdateInstallException: Не удалось остановить VPN (tun): AppException: adapter is present";
        QTest::newRow("installer deleted before Установить") << "" << false << true << false
            << "UpdateInstallException: The verified installer no longer exists.";
        QTest::newRow("installer changed after verification") << "" << false << false << true
            << "UpdateInstallException: Обновление не запущено: UpdateInstallException: Установщик изменился после "
               "проверки и был удалён. Загрузите обновление заново.";
    }
    void installFailures() {
        QFETCH(QString, failAt);
        QFETCH(bool, refuse);
        QFETCH(bool, deleteFirst);
        QFETCH(bool, changeFirst);
        QFETCH(QString, message);
        InstallFixture f;
        // Setting failAt after construction still works because the steps read it each time they
        // run.
        f.failAt = failAt;
        if (refuse)
            f.launcher->failure = WindowsInstallerLaunchException(
                QStringLiteral("Установка отменена в запросе администратора. OvrinVPN остаётся запущенным."), true);
        f.downloadVerified();
        const QString installer = f.controller()->installerFile()->path;
        if (deleteFirst) QVERIFY(QFile::remove(installer));
        if (changeFirst) {
            QFile file(installer);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(100);
            // One byte changes at offset 100 and the size stays 50000, so this row catches a
            // changed file that a size check alone would pass.
            file.write("X");  // same size, other content
        }
        f.install();
        QCOMPARE(f.controller()->phase(), UpdatePhase::failed);
        QCOMPARE(*f.controller()->errorMessage(), message);
        QCOMPARE(f.exits, 0);
        // In every failing row the record is absent, so a failed launch leaves nothing that a
        // later start would report.
        QVERIFY(!QFile::exists(f.recordPath()));  // a failed launch leaves no record
        // A deleted installer is caught before any shutdown step runs, so VPN service is not
        // interrupted.
        if (deleteFirst) QCOMPARE(f.steps, QStringList{});  // nothing stopped
        if (changeFirst) {
            // A changed installer is deleted and never handed to the launcher.
            QVERIFY(!QFile::exists(installer));
            QCOMPARE(f.launcher->launches.size(), 0);
        }
    }

#ifndef Q_OS_WIN
    // The installation's own "processes" and "tun" steps on real processes: the engine at the
    // protected path is stopped (and its adapter goes with it); the same program elsewhere is not
    // this installation's and keeps running.
    void shutdownStopsOnlyTheInstallationsEngines() {
        EngineLayout layout;
        // Only the engine at the protected path is allowed to create the adapter, so the adapter
        // disappearing after the install comes from stopping that engine.
        EngineDouble owned(layout.engine, layout.config, true);
        EngineDouble other(layout.elsewhere, layout.config, false);
        InstallFixture f(layout.realSteps());
        f.downloadVerified();
        // Without root or a TUN device no adapter is ever created, so the adapterExists check
        // after the install holds regardless.
        if (canMakeAdapters())
            QTRY_VERIFY(adapterExists());
        else
            qInfo("no TUN device or not root: the adapter part is not exercised");
        QVERIFY(owned.running() && other.running());

        f.install();
        // An empty error message means the install got through the real "processes" and "tun"
        // steps.
        QCOMPARE(f.controller()->errorMessage().value_or(QString()), QString());
        QCOMPARE(f.launcher->launches.size(), 1);
        QCOMPARE(f.exits, 1);
        QVERIFY(owned.endsSoon());
        QVERIFY(!adapterExists());
        QVERIFY(other.running());
    }

    // An adapter that is not released (here held by an engine that is not this installation's, so
    // nothing may stop it) ends the installation at "tun" after the 5 s limit: nothing launched.
    void adapterThatStaysStopsTheInstallation() {
        if (!canMakeAdapters()) QSKIP("needs root and /dev/net/tun to hold a real adapter");
        EngineLayout layout;
        // Here the adapter is created by the engine outside the protected path, which the real
        // steps leave running.
        EngineDouble other(layout.elsewhere, layout.config, true);
        QTRY_VERIFY(adapterExists());
        InstallFixture f(layout.realSteps());
        f.downloadVerified();
        QElapsedTimer clock;
        clock.start();
        f.install();
        // The "tun" step waits out its full 5 s limit before failing.
        QVERIFY(clock.elapsed() >= 5000);
        QCOMPARE(f.controller()->phase(), UpdatePhase::failed);
        const QString message = f.controller()->errorMessage().value_or(QString());
        // The text in parentheses varies, so only the fixed prefix and the closing ")." are
        // compared.
        QVERIFY2(message.startsWith(QStringLiteral(
                     "UpdateInstallException: Не удалось остановить VPN (tun): XrayTunNotReleasedException: TUN "
                     "adapter \"OvrinVPN\" was not released within 5s: adapter is present (")),
                 qPrintable(message));
        QVERIFY2(message.endsWith(QStringLiteral(").")), qPrintable(message));
        QCOMPARE(f.launcher->launches.size(), 0);
        QCOMPARE(f.exits, 0);
        QVERIFY(!QFile::exists(f.recordPath()));
        // The failed install leaves the other engine and its adapter in place.
        QVERIFY(other.running() && adapterExists());
    }
#endif

    void startLogsPreviousResultAndManualCheck() {
        QTemporaryDir dir;
        const ScopedEnv env{{"LOCALAPPDATA", dir.path()}};
        // The previous result sits at the default data folder under LOCALAPPDATA, which the
        // HomeUpdates settings do not override here.
        writeText(dir.filePath("OvrinVPN/updater/update-result.txt"), "state=success\nbuild=58\nbackup=old\n");
        ovrin::test::ConsoleCapture console;
        HomeUpdateSettings settings;
        settings.manifestUrl = QStringLiteral("https://127.0.0.1:8443/windows/tester/windows.json");
        HomeUpdates updates(settings);
        // Initialising logs and consumes the previous result before the manifest URL is checked.
        // The record is gone even though this URL is refused and no controller is created.
        updates._initUpdateController();
        QVERIFY(console.contains("updater: previous install result=success build=58 backup=old detail="));
        QVERIFY(!QFile::exists(dir.filePath("OvrinVPN/updater/update-result.txt")));
        QVERIFY(console.contains("updater: invalid update manifest URL: Windows update manifest must be exactly "));
        QVERIFY(!updates.controller());
        // Without a controller, a manual check answers with a fixed "unavailable" text instead of
        // failing.
        QCOMPARE(ovrin::test::await(updates._checkUpdatesManually()), QStringLiteral("Проверка обновлений недоступна."));
    }

    void manualCheckAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("answer");
        // Against the running build 58 on channel "tester": build 59 is newer, and build 58 is
        // current. A min_version that this client does not meet asks for a manual reinstall.
        // Another channel and a 404 both give the generic failure answer.
        QTest::newRow("newer") << 200 << QByteArray("{\"channel\":\"tester\",\"version\":\"0.7.4\",\"build\":59,\"min_version\":\"0.7.3\"}")
                               << "Доступно обновление 0.7.4.";
        QTest::newRow("same") << 200 << QByteArray("{\"channel\":\"tester\",\"version\":\"0.7.3\",\"build\":58,\"min_version\":\"0.7.3\"}")
                              << "Установлена последняя версия.";
        QTest::newRow("too old") << 200 << QByteArray("{\"channel\":\"tester\",\"version\":\"0.9\",\"build\":90,\"min_version\":\"0.8.0.80\"}")
                                 << "Эта версия не может обновиться сама. Установите новую версию OvrinVPN с сайта.";
        QTest::newRow("another channel") << 200 << QByteArray("{\"channel\":\"stable\",\"version\":\"0.9\",\"build\":90,\"min_version\":\"0\"}")
                                         << "Не удалось проверить обновления.";
        QTest::newRow("404") << 404 << QByteArray("{}") << "Не удалось проверить обновления.";
    }
    void manualCheckAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, manifest);
        QFETCH(QString, answer);
        InstallFixture f;
        // Waits for the start-up check to finish before replacing the manifest, so the manual
        // check is the one that reads the new response.
        QTRY_VERIFY(!f.controller()->busy());
        f.server.setResponse("GET", "/windows/tester/windows.json", TestResponse::json(status, manifest));
        QCOMPARE(ovrin::test::await(f.updates->_checkUpdatesManually()), answer);
    }
};

// Runs the tests with a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(UpdateInstallTest)
#include "test_update_install.moc"
