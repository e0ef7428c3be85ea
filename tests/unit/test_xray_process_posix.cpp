// The engine-process guard in its POSIX form with real processes: snapshots from /proc, the
// confirmed stop and ensureStopped kill only what is proven ours, and the adapter probe from sysfs.
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "platform/process_table_identity.h"
#include "services/vpn/vpn_process_guard.h"
#include "services/vpn/xray_adapter_inspector.h"
#include "services/vpn/xray_process_inspector.h"
#include "services/vpn/xray_process_stopper.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;
using ovrin::test::await;

namespace {

// Runs the POSIX process guard against real child processes and checks that only processes proven
// to be ours are stopped. Program starts a copy of tail at a chosen path with chosen arguments, so
// its /proc executable path and command line are what each test wants; its destructor kills and
// reaps it. Layout gives every test its own temporary engine path and config file. The /proc
// inspector reads identities back, and the stopper, the guard's table sweep and the stale-record
// stop are then checked to end only processes whose path, command line and start ticks all match.
// failureOf turns a thrown AppException into its text, or "no failure", so expectations compare as
// plain strings.
QString failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const AppException& e) {
        return e.text();
    }
    return QStringLiteral("no failure");
}

// Parent folders are created first because entries such as lo/ifindex go into subfolders that do
// not exist yet. A failing QVERIFY only returns from this helper, but the running test is still
// marked failed.
void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A long-running stand-in program (a copy of tail following a file) at a chosen path, so its
// executable path and command line are what the test wants.
class Program {
  public:
    // tail only gets copied when nothing is at the path yet, so a second Program at the same path
    // reuses the file. With -f and a file argument, tail follows the file until it is killed,
    // which gives a long-lived process with exactly this path and command line.
    Program(const QString& path, const QStringList& arguments) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!QFile::exists(path)) QFile::copy(QStringLiteral("/usr/bin/tail"), path);
        process.setProgram(path);
        process.setArguments(arguments);
        // Output goes to the null device, so nothing the followed file produces can fill a pipe.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start();
        // Waiting for the start makes pid() valid right after construction; after a failed start,
        // QProcess reports process id 0.
        process.waitForStarted();
    }
    // Kill and a bounded wait mean no child outlives its test, even when a check failed halfway
    // through.
    ~Program() {
        process.kill();
        process.waitForFinished(2000);
    }
    qint64 pid() const { return process.processId(); }
    bool running() const { return process.state() == QProcess::Running; }
    // True if the process is already gone or ends within 3 s. It is used after stops whose signal
    // takes effect asynchronously.
    bool endsSoon() { return process.state() == QProcess::NotRunning || process.waitForFinished(3000); }
    QProcess process;
};

// Member order matters: dir exists before root takes its canonical path, and engine and config are
// built from root. This way a symlinked temp folder still yields the resolved paths that /proc
// reports as the executable.
struct Layout {
    QTemporaryDir dir;
    QString root = QFileInfo(dir.path()).canonicalFilePath();
    QString engine = root + QStringLiteral("/protected/xray/xray");
    QString config = root + QStringLiteral("/config/xray-a1.json");
    // The config file must exist because the engine command lines name it after -f.
    Layout() { writeText(config, "{}"); }
};

}  // namespace

class XrayProcessPosixTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The start time is the 22nd field of a stat line. S is field 3 and the numbers 1 to 18 are
    // fields 4 to 21, so 987654 sits at field 22. The second row has ')' and spaces inside the
    // name, so only counting from the last ')' finds it.
    void statStartTime_data() {
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<qint64>("start");  // -1: not a stat line
        const QByteArray tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 20 21\n";
        QTest::newRow("plain") << QByteArray("42 (xray)") + tail << 987654ll;
        QTest::newRow("spaces and parentheses in the name")
            << QByteArray("42 (a) b (c) d)") + tail << 987654ll;
        // The rows expected to yield nothing are: too few fields, no parenthesised name, a
        // non-numeric start time, and empty input. The start column marks each of them with -1.
        QTest::newRow("cut short") << QByteArray("42 (xray) S 1 2 3") << -1ll;
        QTest::newRow("no name") << QByteArray("42 xray S") + tail << -1ll;
        QTest::newRow("not a number")
            << QByteArray("42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 abc 20") << -1ll;
        QTest::newRow("empty") << QByteArray() << -1ll;
    }
    void statStartTime() {
        QFETCH(QByteArray, stat);
        QFETCH(qint64, start);
        const auto parsed = parseProcStatStartTime(stat);
        QCOMPARE(parsed ? static_cast<qint64>(*parsed) : -1ll, start);
        // The state letter is checked only for lines that parse, and in those rows it is always S.
        if (start >= 0) QCOMPARE(parseProcStatState(stat).value_or('?'), 'S');
    }

    // A forked child that has exited but has not been waited for keeps its /proc entry as a
    // zombie. The identity reader must still return nothing for it, so a zombie counts as ended.
    // waitpid then reaps it.
    void zombieCountsAsEnded() {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        QTest::qWait(100);
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1").arg(child)));  // not reaped yet
        QVERIFY(!readProcessIdentityFacts(child));
        ::waitpid(child, nullptr, 0);
    }

    void snapshotFromProc() {
        Layout layout;
        Program engine(layout.engine, {QStringLiteral("-f"), layout.config});
        ProcXrayProcessInspector inspector;
        const auto first = await(inspector.snapshot(engine.pid()));
        QVERIFY(first);
        QCOMPARE(first->pid, engine.pid());
        // The exe matches layout.engine exactly only because Layout canonicalised the root.
        QCOMPARE(first->exe, layout.engine);
        // The expected command line is the argument vector joined with single spaces, program
        // first.
        QCOMPARE(first->cmd, layout.engine + QStringLiteral(" -f ") + layout.config);
        QVERIFY(first->ticks > 0);
        QTest::qWait(30);
        // Two reads of one live process give the same ticks, and identity checks rely on that
        // stability.
        QCOMPARE(await(inspector.snapshot(engine.pid()))->ticks, first->ticks);  // stable

        // A later process has a later start time; an ended one has no snapshot.
        Program later(layout.engine, {QStringLiteral("-f"), layout.config});
        // The check uses >= because two processes can start within the same clock tick.
        QVERIFY(await(inspector.snapshot(later.pid()))->ticks >= first->ticks);
        const qint64 pid = later.pid();
        later.process.kill();
        later.process.waitForFinished();
        // Once the process is killed and reaped, its PID has no /proc entry, so the snapshot is
        // empty.
        QVERIFY(!await(inspector.snapshot(pid)));
    }

    // Same name at another path, and the right program without the configuration: neither is
    // ever killed; a changed start time (PID reuse) is refused; the proven engine is stopped.
    void onlyTheProvenProcessIsKilled() {
        Layout layout;
        Program owned(layout.engine, {QStringLiteral("-f"), layout.config});
        Program elsewhere(layout.root + QStringLiteral("/elsewhere/xray"),
                          {QStringLiteral("-f"), layout.config});
        Program withoutConfig(layout.engine, {QStringLiteral("-f"), QStringLiteral("/dev/null")});
        ProcXrayProcessInspector inspector;
        // identityOf builds the identity the stopper will check. It takes the real PID and start
        // ticks, optionally shifted to fake another start, but always the Layout's engine path and
        // config. So for elsewhere and withoutConfig it names a path or config the process does
        // not have.
        auto identityOf = [&](const Program& p, qint64 tickShift = 0) {
            const auto seen = await(inspector.snapshot(p.pid()));
            return XrayProcessIdentity{QStringLiteral("s-1"), p.pid(), seen->ticks + tickShift, layout.engine,
                                       layout.config};
        };
        XrayProcessStopper stopper(inspector, {}, QStringLiteral("s-1"), 2s, 20ms);

        // An executable at another path is refused with the message that names PID reuse or
        // another executable.
        QCOMPARE(failureOf([&] { await(stopper.stopConfirmed(identityOf(elsewhere))); }),
                 QStringLiteral(
                     "XrayOwnershipException: Refusing to stop pid %1: the process does not belong to this "
                     "OvrinVPN session (PID reuse or another executable).")
                     .arg(elsewhere.pid()));
        // The right path with a command line lacking the config gets a different refusal:
        // ownership not confirmed.
        QCOMPARE(failureOf([&] { await(stopper.stopConfirmed(identityOf(withoutConfig))); }),
                 QStringLiteral(
                     "XrayOwnershipException: Refusing to stop pid %1: process ownership is not confirmed.")
                     .arg(withoutConfig.pid()));
        // Start ticks one later than the real ones count as PID reuse.
        QVERIFY(failureOf([&] {
                    await(stopper.stopConfirmed(identityOf(owned, 1)));
                }).contains(QStringLiteral("PID reuse")));
        // The termination itself refuses a process that is not the identity's.
        QCOMPARE(failureOf([&] { await(terminateXrayIfUnchanged(identityOf(owned, -1))); }),
                 QStringLiteral("XrayOwnershipException: Could not stop xray process %1.").arg(owned.pid()));
        // None of the refusals touched any of the three processes.
        QVERIFY(owned.running() && elsewhere.running() && withoutConfig.running());

        await(stopper.stopConfirmed(identityOf(owned)));
        QVERIFY(owned.endsSoon());
        QVERIFY(elsewhere.running() && withoutConfig.running());
        // A process that is already gone: nothing to do.
        await(stopper.stopConfirmed(
            XrayProcessIdentity{QStringLiteral("s-1"), owned.pid(), 5, layout.engine, layout.config}));
    }

    // ensureStopped stops every engine at the protected path and the installation's runtime
    // layout, and nothing of the same names elsewhere.
    void ensureStoppedOnTheProcessTable() {
        Layout layout;
        // The engine is owned here even with /dev/null as its argument, unlike in the confirmed
        // stop: the sweep classifies by path.
        Program engine(layout.engine, {QStringLiteral("-f"), QStringLiteral("/dev/null")});
        Program hysteria(layout.root + QStringLiteral("/OvrinVPN/runtime/hysteria/hysteria"),
                         {QStringLiteral("-f"), QStringLiteral("/dev/null")});
        Program otherXray(layout.root + QStringLiteral("/elsewhere/xray"),
                          {QStringLiteral("-f"), layout.config});
        // This path differs only in the letter case of one folder and must not be owned, so the
        // path match is case-sensitive.
        Program otherCase(layout.root + QStringLiteral("/ovrinvpn/runtime/hysteria/hysteria"),
                          {QStringLiteral("-f"), QStringLiteral("/dev/null")});
        // The folder is right but the file name is not, and this process must not be owned either.
        Program otherName(layout.root + QStringLiteral("/OvrinVPN/runtime/hysteria/hysteria2"),
                          {QStringLiteral("-f"), QStringLiteral("/dev/null")});

        const auto seen = await(VpnProcessGuard::queryProcessTable());
        // Classification works on the snapshot taken above; exactly the two PIDs at owned paths
        // may appear.
        const auto classes = classifyVpnProcesses(seen, VpnOwnershipLayout::posix(layout.engine));
        QStringList owned;
        for (const auto& r : classes.owned) owned << QString::number(*r.processId);
        QCOMPARE(owned.size(), 2);
        QVERIFY(owned.contains(QString::number(engine.pid())) &&
                owned.contains(QString::number(hysteria.pid())));

        VpnProcessGuard guard(VpnOwnershipLayout::posix(layout.engine), {}, {}, 50ms);
        // ensureStopped reads the live table again and stops what classifies as owned. The three
        // decoys must keep running.
        await(guard.ensureStopped());
        QVERIFY(engine.endsSoon());
        QVERIFY(hysteria.endsSoon());
        QVERIFY(otherXray.running() && otherCase.running() && otherName.running());
    }

    void stopRefusesARecordWhoseProcessChanged() {
        Layout layout;
        Program engine(layout.engine, {QStringLiteral("-f"), QStringLiteral("/dev/null")});
        const auto facts = readProcessIdentityFacts(engine.pid());
        QVERIFY(facts);
        // Start ticks one below the real value model a record of an earlier process with the same
        // PID.
        VpnProcessRecord stale{engine.pid(), QStringLiteral("xray"), layout.engine, facts->startTicks - 1};
        QVERIFY(
            failureOf([&] {
                // stopIfUnchanged compares the record with the live process, refuses because the
                // ticks differ, and reports this as a failed stop.
                await(VpnProcessGuard::stopIfUnchanged({stale}));
            }).startsWith(QStringLiteral("VpnProcessGuardException: Could not stop owned VPN processes: ")));
        QVERIFY(engine.running());
    }

    void adapterProbe() {
        // The loopback interface stands in for the adapter; a fake sysfs entry adds its details
        // only while its index is the interface's own.
        const QNetworkInterface lo = QNetworkInterface::interfaceFromName(QStringLiteral("lo"));
        QVERIFY(lo.isValid());
        QTemporaryDir sys;
        // An ifindex equal to the real loopback index ties the fake entry to the live interface,
        // so its details are used.
        writeText(sys.filePath(QStringLiteral("lo/ifindex")), QByteArray::number(lo.index()) + "\n");
        writeText(sys.filePath(QStringLiteral("lo/operstate")), "unknown\n");
        writeText(sys.filePath(QStringLiteral("lo/carrier")), "1\n");
        // The DEVTYPE line is what later shows up as description=tun.
        writeText(sys.filePath(QStringLiteral("lo/uevent")), "DEVTYPE=tun\nINTERFACE=lo\n");
        SysfsXrayAdapterInspector present(QStringLiteral("lo"), sys.path());
        const XrayAdapterSnapshot seen = await(present.probe());
        // Addresses come from the live interface, not from the fake files.
        QVERIFY2(seen.addresses.contains(QStringLiteral("127.0.0.1")), qPrintable(seen.describe()));
        // status=unknown echoes the operstate file written above.
        QVERIFY2(seen.describe().startsWith(
                     QStringLiteral("adapter is present (status=unknown admin=up addresses=127.0.0.1")),
                 qPrintable(seen.describe()));
        // carrier 1 shows as connection=connected.
        QVERIFY(seen.describe().endsWith(QStringLiteral(" connection=connected description=tun)")));
        // An index 100 away from the interface's own makes the entry belong elsewhere, so its
        // details are dropped.
        writeText(sys.filePath(QStringLiteral("lo/ifindex")), QByteArray::number(lo.index() + 100) + "\n");
        QCOMPARE(await(present.probe()).description, QString());  // another namespace's entry
        // A name with no live interface is absent, whatever the sysfs folder holds.
        SysfsXrayAdapterInspector absent(QStringLiteral("OvrinVPN-none"), sys.path());
        QCOMPARE(await(absent.probe()).describe(), QStringLiteral("adapter is absent"));
    }
};

// No GUI is needed; a core application runs the event loop that await and qWait depend on.
QTEST_GUILESS_MAIN(XrayProcessPosixTest)
#include "test_xray_process_posix.moc"
