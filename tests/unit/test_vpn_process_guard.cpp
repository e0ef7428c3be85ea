// The engine-process guard in its Windows form, run on any system against the stand-in
// powershell.exe (which checks the exact script it was given and answers scripted output), and
// the pure rules behind it: the answers' interpretation, classification and ownership verdicts.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/process_runner.h"
#include "services/vpn/vpn_process_guard.h"
#include "services/vpn/xray_process_inspector.h"
#include "services/vpn/xray_process_stopper.h"
#include "services/vpn/xray_tun_release.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;
using ovrin::test::await;
using ovrin::test::ScopedEnv;

namespace {

// The scripts exactly as the client must send them.
const QString kEnumerationScript = QStringLiteral(
    "$items = @(Get-CimInstance Win32_Process |\n"
    "  Where-Object { $_.Name -in @('hysteria.exe','amneziawg.exe','sing-box.exe','xray.exe') } |\n"
    "  Select-Object ProcessId,Name,ExecutablePath,\n"
    "    @{n='CreationUtcTicks';e={[int64]$_.CreationDate.ToUniversalTime().ToFileTimeUtc()}})\n"
    "ConvertTo-Json -InputObject $items -Compress -Depth 2\n");

// Builds the per-process snapshot script with the pid put into the CIM filter. The scripted
// powershell.exe compares the script text exactly, so this must match what the inspector sends,
// down to each space and newline. It prints 'null' for no process, or a compact object with pid,
// ticks, exe and cmd, the same keys cimAnswer writes.
QString snapshotScript(int pid) {
    return QStringLiteral(
               "$ErrorActionPreference = 'Stop'\n"
               "$p = Get-CimInstance Win32_Process -Filter \"ProcessId=%1\"\n"
               "if ($null -eq $p) { 'null' } else {\n"
               "  [pscustomobject]@{\n"
               "    pid = $p.ProcessId\n"
               "    ticks = [int64]$p.CreationDate.ToUniversalTime().ToFileTimeUtc()\n"
               "    exe = $p.ExecutablePath\n"
               "    cmd = $p.CommandLine\n"
               "  } | ConvertTo-Json -Compress\n"
               "}\n")
        .arg(pid);
}

// The adapter probe for the adapter named OvrinVPN, which the adapter inspector must send byte for
// byte. The object's keys (ifIndex, status, admin, description, ipv4, connection) are the ones
// parseXrayAdapterResponse turns into a description.
const QString kAdapterScript = QStringLiteral(
    "$ErrorActionPreference = 'Stop'\n"
    "$a = @(Get-NetAdapter -IncludeHidden | Where-Object { $_.Name -eq 'OvrinVPN' })\n"
    "if ($a.Count -eq 0) { 'null' } else {\n"
    "  $n = $a[0]\n"
    "  $ips = @(Get-NetIPAddress -InterfaceAlias $n.Name -ErrorAction SilentlyContinue |\n"
    "    ForEach-Object { $_.IPAddress })\n"
    "  $conn = ''\n"
    "  $c = Get-NetIPInterface -InterfaceAlias $n.Name -ErrorAction SilentlyContinue |\n"
    "    Select-Object -First 1\n"
    "  if ($null -ne $c) { $conn = [string]$c.ConnectionState }\n"
    "  [pscustomobject]@{\n"
    "    ifIndex = $n.ifIndex\n"
    "    status = [string]$n.Status\n"
    "    admin = [string]$n.AdminStatus\n"
    "    description = [string]$n.InterfaceDescription\n"
    "    ipv4 = $ips\n"
    "    connection = $conn\n"
    "  } | ConvertTo-Json -Compress\n"
    "}\n");

// The engine path under C:\ProgramData that VpnOwnershipLayout::windows("C:\\ProgramData") treats
// as the owned xray. identity() and the owned snapshot answers both use it, so the path check
// passes. kConfig must appear, in the same letter case, in a command line for an "owned" verdict.
const QString kXrayPath = QStringLiteral("C:\\ProgramData\\OvrinVPN\\privileged\\xray\\xray.exe");
const QString kConfig = QStringLiteral("C:\\Users\\u\\AppData\\Local\\OvrinVPN\\xray-a1.json");

// A scripted sequence of powershell.exe runs, with the stand-in first on PATH.
class PowerShellPlan {
  public:
    // _dir is declared before _env, so it already exists when _env reads its path. PATH gets the
    // fake_tools folder first, joined with ':', so that folder's powershell.exe is found first.
    // FAKE_POWERSHELL_PLAN points that tool at the numbered plan files, and FAKE_TOOL_LOG names
    // the file that receives each run's arguments.
    PowerShellPlan()
        : _env{{"PATH", ovrin::test::sourceDir() + QStringLiteral("/tests/doubles/fake_tools:") +
                            qEnvironmentVariable("PATH")},
               {"FAKE_POWERSHELL_PLAN", _dir.path()},
               {"FAKE_TOOL_LOG", _dir.filePath(QStringLiteral("tools.log"))}} {}

    // The next run must receive `script` and answers `out` / `err` / `exit`.
    PowerShellPlan& expect(const QString& script, const QString& out, int exit = 0, const QString& err = {}) {
        // Incremented before writing, so the first expected run writes 1.expect, 1.out and 1.exit,
        // and later runs follow in call order.
        ++_runs;
        write(QStringLiteral("expect"), script);
        write(QStringLiteral("out"), out);
        // The err file is written only when stderr text is given, so an empty string means the run
        // reports no stderr.
        if (!err.isEmpty()) write(QStringLiteral("err"), err);
        // The exit code is stored as decimal text, for example "0" or "4".
        write(QStringLiteral("exit"), QString::number(exit));
        return *this;
    }
    // Writes no out or exit files for this run, only the hang marker. Tests that use it assert
    // that a timeout fires in well under 5000 ms.
    PowerShellPlan& hang(const QString& script) {
        ++_runs;
        write(QStringLiteral("expect"), script);
        write(QStringLiteral("hang"), QStringLiteral("30"));
        return *this;
    }
    // How many runs happened.
    int runs() const {
        // The count file is kept by the tool, not by this class. A missing file reads as zero
        // runs, and unreadable content also gives 0 through toInt.
        QFile file(_dir.filePath(QStringLiteral("count")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toInt() : 0;
    }
    // Every run got "-NoProfile" "-NonInteractive" "-Command" and its script.
    bool allRunsWereCommands() const {
        QFile file(_dir.filePath(QStringLiteral("tools.log")));
        // With no log file, the check passes only if nothing ran at all.
        if (!file.open(QIODevice::ReadOnly)) return runs() == 0;
        const QString log = QString::fromUtf8(file.readAll());
        // Each run must log the three flags on consecutive lines. The number of matches is
        // compared with runs() as actually counted, not with the planned _runs, so every run must
        // have used the flags.
        return log.count(QStringLiteral("-NoProfile\n-NonInteractive\n-Command\n")) == runs();
    }

  private:
    // Files are named "<run>.<suffix>". A failed QVERIFY here returns only from this helper, but
    // the failure is still recorded against the running test.
    void write(const QString& suffix, const QString& text) {
        QFile file(_dir.filePath(QString::number(_runs) + QLatin1Char('.') + suffix));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    QTemporaryDir _dir;
    ScopedEnv _env;
    // The number of planned runs, kept apart from runs(), which reports what really ran.
    int _runs = 0;
};

// Produces a compact JSON object with the same keys the snapshot script prints, so the parser sees
// the same shape as a real answer.
QString cimAnswer(int pid, qint64 ticks, const QString& exe, const QString& cmd) {
    OrderedJson o = {{"pid", pid}, {"ticks", ticks}, {"exe", exe.toStdString()}, {"cmd", cmd.toStdString()}};
    return QString::fromStdString(o.dump());
}

// Session "s-1" and pid 42, matching the stoppers built with "s-1" and the snapshots built for pid
// 42. ticks=0 gives an identity with no creation time, which the stopper refuses before any query.
XrayProcessIdentity identity(qint64 ticks = 1000) {
    return {QStringLiteral("s-1"), 42, ticks, kXrayPath, kConfig};
}

// Returns the exception text, or "no failure" when the call finishes. Only AppException is caught,
// so any other exception still fails the test.
QString failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const AppException& e) {
        return e.text();
    }
    return QStringLiteral("no failure");
}

// The creation ticks default to 7. Classification does not depend on them in these rows.
VpnProcessRecord record(qint64 pid, const QString& name, std::optional<QString> path, qint64 ticks = 7) {
    return {pid, name, std::move(path), ticks};
}

// An adapter inspector that answers from a list (the last answer repeats) and counts probes.
class ScriptedAdapter : public XrayAdapterInspector {
  public:
    // The answer list must hold at least one entry, because probe() reads first() once a single
    // answer is left.
    explicit ScriptedAdapter(QList<XrayAdapterSnapshot> answers, bool diagnosticHangs = false)
        : _answers(std::move(answers)), _diagnosticHangs(diagnosticHangs) {}
    // Counts every call, including ones that throw. Only a probe given a limit can throw, and only
    // when diagnosticHangs is set, so the unlimited probes of a release wait still get answers.
    // takeFirst runs while more than one answer is left, so the final answer repeats forever.
    QCoro::Task<XrayAdapterSnapshot> probe(std::optional<std::chrono::milliseconds> limit) override {
        ++probes;
        if (limit && _diagnosticHangs) throw ProcessTimeoutException(QStringLiteral("probe timed out"));
        co_return _answers.size() > 1 ? _answers.takeFirst() : _answers.first();
    }
    int probes = 0;

  private:
    QList<XrayAdapterSnapshot> _answers;
    bool _diagnosticHangs;
};

}  // namespace

// Data-driven slots each pair a _data table with a body, which fetches the columns and compares
// one observed string with the expected text.
class VpnProcessGuardTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Expected values are either "absent", the fields joined as "pid ticks exe | cmd", or the
    // exact exception text.
    void cimAnswers_data() {
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("expected");  // "absent", "pid ticks exe | cmd" or the failure text
        const QString longError(250, QLatin1Char('e'));
        // Whitespace around "null" is trimmed, so " null\r\n" still means the process is absent.
        QTest::newRow("null") << 0 << " null\r\n"
                              << ""
                              << "absent";
        QTest::newRow("object") << 0 << cimAnswer(42, 1000, kXrayPath, "xray run -c x") << ""
                                << "42 1000 " + kXrayPath + " | xray run -c x";
        // Numbers are truncated, not rounded (42.9 becomes 42, 1000.5 becomes 1000), and JSON
        // nulls become empty strings, which leaves two spaces and a trailing blank after "|".
        QTest::newRow("fractions cut, nulls empty")
            << 0 << R"({"pid":42.9,"ticks":1000.5,"exe":null,"cmd":null})"
            << ""
            << "42 1000  | ";
        // The 250-character stderr is cut to its first 200 characters followed by "…".
        QTest::newRow("exit with stderr, shortened")
            << 5 << "" << longError
            << "XrayOwnershipException: CIM query failed (exit 5): " + QString(200, QLatin1Char('e')) + "…";
        // Stderr made only of spaces counts as none, so only the exit code is reported.
        QTest::newRow("exit without stderr") << 1 << "null"
                                             << "  "
                                             << "XrayOwnershipException: CIM query failed (exit 1)";
        // Stderr text is a failure even with exit 0, and it wins over a stdout that says "null".
        QTest::newRow("stderr with exit 0")
            << 0 << "null"
            << "Access denied\n"
            << "XrayOwnershipException: CIM query reported an error: Access denied";
        QTest::newRow("empty")
            << 0 << " \n"
            << ""
            << "XrayOwnershipException: CIM query returned an empty answer; process state is unknown.";
        QTest::newRow("garbage") << 0 << "{pid:"
                                 << ""
                                 << "XrayOwnershipException: CIM answer is not valid JSON.";
        // "[]" is valid JSON but neither an object nor null, so it is reported as malformed rather
        // than as invalid JSON.
        QTest::newRow("array") << 0 << "[]"
                               << ""
                               << "XrayOwnershipException: CIM answer is malformed.";
    }
    void cimAnswers() {
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, expected);
        QString seen;
        try {
            const auto s = parseXrayCimResponse(exit, out, err);
            // Both paths produce one string, so a single QCOMPARE covers success rows and failure
            // rows.
            seen = s ? QStringLiteral("%1 %2 %3 | %4").arg(s->pid).arg(s->ticks).arg(s->exe, s->cmd)
                     : QStringLiteral("absent");
        } catch (const XrayOwnershipException& e) {
            seen = e.text();
        }
        QCOMPARE(seen, expected);
    }

    void adapterAnswersAndDescriptions_data() {
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null") << 0 << "null"
                              << ""
                              << "adapter is absent";
        // describe() lists status, admin, addresses joined by commas, connection and description,
        // in that order. Addresses are not filtered by family, so fe80::1 from the "ipv4" array is
        // kept.
        QTest::newRow("full")
            << 0
            << R"({"ifIndex":12,"status":"Up","admin":"Up","description":"Wintun Userspace Tunnel","ipv4":["10.0.0.2","fe80::1"],"connection":"Connected"})"
            << ""
            << "adapter is present (status=Up admin=Up addresses=10.0.0.2,fe80::1 connection=Connected "
               "description=Wintun Userspace Tunnel)";
        // The empty admin field is left out, and non-string array entries are dropped. With no
        // address left, the addresses part disappears too.
        QTest::newRow("only status; non-text addresses dropped")
            << 0 << R"({"status":"Disconnected","admin":"","ipv4":[1,null]})"
            << ""
            << "adapter is present (status=Disconnected)";
        // A present adapter with no known fields is described without parentheses.
        QTest::newRow("no parts") << 0 << "{}"
                                  << ""
                                  << "adapter is present";
        QTest::newRow("exit") << 2 << ""
                              << "boom"
                              << "XrayTunException: NetAdapter query failed (exit 2): boom";
        QTest::newRow("stderr") << 0 << "null"
                                << "warn"
                                << "XrayTunException: NetAdapter query reported an error: warn";
        QTest::newRow("empty")
            << 0 << ""
            << ""
            << "XrayTunException: NetAdapter query returned an empty answer; adapter state is unknown.";
        QTest::newRow("garbage") << 0 << "Up"
                                 << ""
                                 << "XrayTunException: NetAdapter answer is not valid JSON.";
        // A JSON string parses but is not an object or null, so it counts as malformed.
        QTest::newRow("string") << 0 << "\"Up\""
                                << ""
                                << "XrayTunException: NetAdapter answer is malformed.";
    }
    void adapterAnswersAndDescriptions() {
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, expected);
        QString seen;
        try {
            // describe() is used for both absent and present snapshots. Only XrayTunException is
            // caught, so a different exception type fails the test.
            seen = parseXrayAdapterResponse(exit, out, err).describe();
        } catch (const XrayTunException& e) {
            seen = e.text();
        }
        QCOMPARE(seen, expected);
    }

    void enumerationAnswers_data() {
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("expected");  // pids, or the failure text
        // An empty array means nothing runs, so the joined pid list is the empty string.
        QTest::newRow("empty array: nothing runs") << 0 << "[]"
                                                   << "";
        // A single object, rather than an array, is accepted as one record.
        QTest::newRow("one object is one record") << 0 << R"({"ProcessId":5,"Name":"xray.exe"})"
                                                  << "5";
        // Numbers and strings inside the array are skipped, and 6.0 reads as pid 6.
        QTest::newRow("array keeps objects only") << 0 << R"([{"ProcessId":5},3,"x",{"ProcessId":6.0}])"
                                                  << "5,6";
        // A nonzero exit fails even when stdout holds a valid "[]".
        QTest::newRow("exit") << 3 << "[]"
                              << "VpnProcessGuardException: Could not enumerate VPN processes (exit 3).";
        QTest::newRow("empty")
            << 0 << "\r\n"
            << "VpnProcessGuardException: VPN process enumeration returned an empty answer.";
        QTest::newRow("garbage")
            << 0 << "Get-CimInstance : oops"
            << "VpnProcessGuardException: VPN process enumeration returned unexpected data.";
        // A bare number is valid JSON but not a record list, so it gets the same message as
        // unparsable text.
        QTest::newRow("number")
            << 0 << "7"
            << "VpnProcessGuardException: VPN process enumeration returned unexpected data.";
    }
    void enumerationAnswers() {
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, expected);
        QString seen;
        try {
            QStringList pids;
            for (const auto& r : parseVpnProcessEnumeration(exit, out))
                pids << QString::number(r.processId.value_or(-1));
            seen = pids.join(QLatin1Char(','));
        } catch (const AppException& e) {
            seen = e.text();
        }
        QCOMPARE(seen, expected);
    }

    void classification_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");  // "<null>" for no path
        QTest::addColumn<QString>("verdict");
        const QString w = QStringLiteral("C:\\ProgramData");
        QTest::newRow("owned xray, other case and slashes")
            << true << "XRAY.EXE"
            << " c:/programdata/ovrinvpn/privileged/xray/XRAY.exe "
            << "owned";
        QTest::newRow("xray elsewhere") << true << "xray.exe"
                                        << "C:\\Tools\\xray.exe"
                                        << "ignored";
        QTest::newRow("xray without path") << true << "xray.exe"
                                           << "<null>"
                                           << "unconfirmed";
        QTest::newRow("xray with blank path") << true << "xray.exe"
                                              << "  "
                                              << "unconfirmed";
        QTest::newRow("hysteria in an OvrinVPN runtime") << true << "hysteria.exe"
                                                         << "D:/Apps/OVRINVPN/Runtime/Hysteria/hysteria.exe"
                                                         << "owned";
        // "xovrinvpn" does not count: OvrinVPN must come right after a path separator.
        QTest::newRow("hysteria suffix not after a separator")
            << true << "hysteria.exe"
            << "D:\\xovrinvpn\\runtime\\hysteria\\hysteria.exe"
            << "ignored";
        QTest::newRow("hysteria elsewhere") << true << "hysteria.exe"
                                            << "C:\\hysteria\\hysteria.exe"
                                            << "ignored";
        QTest::newRow("sing-box privileged")
            << true << "sing-box.exe"
            << "C:\\ProgramData\\OvrinVPN\\privileged\\sing-box\\sing-box.exe"
            << "owned";
        QTest::newRow("amneziawg runtime") << true << "amneziawg.exe"
                                           << "E:\\OvrinVPN\\runtime\\amneziawg\\amneziawg.exe"
                                           << "owned";
        QTest::newRow("other name without path") << true << "hysteria.exe"
                                                 << "<null>"
                                                 << "ignored";
        // The POSIX layout receives the owned xray path directly, and letter case matters there.
        // That is why the lowercase /opt/ovrinvpn path is owned for xray, while hysteria needs
        // "OvrinVPN" spelled exactly.
        QTest::newRow("posix: owned engine") << false << "xray"
                                             << "/opt/ovrinvpn/runtime/xray/xray"
                                             << "owned";
        QTest::newRow("posix: letter case matters") << false << "xray"
                                                    << "/opt/OvrinVPN/runtime/xray/xray"
                                                    << "ignored";
        QTest::newRow("posix: xray without path") << false << "xray"
                                                  << "<null>"
                                                  << "unconfirmed";
        QTest::newRow("posix: hysteria layout") << false << "hysteria"
                                                << "/usr/lib/OvrinVPN/runtime/hysteria/hysteria"
                                                << "owned";
        QTest::newRow("posix: hysteria other case") << false << "hysteria"
                                                    << "/usr/lib/ovrinvpn/runtime/hysteria/hysteria"
                                                    << "ignored";
        QTest::newRow("posix: sing-box") << false << "sing-box"
                                         << "/x/OvrinVPN/privileged/sing-box/sing-box"
                                         << "owned";
    }
    void classification() {
        QFETCH(bool, windows);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, verdict);
        // The spaces around " C:\\ProgramData " are trimmed by the layout, so the xray rows still
        // match the engine path.
        const VpnOwnershipLayout layout =
            windows ? VpnOwnershipLayout::windows(QStringLiteral(" C:\\ProgramData "))
                    : VpnOwnershipLayout::posix(QStringLiteral("/opt/ovrinvpn/runtime/xray/xray"));
        const auto classes = classifyVpnProcesses(
            {record(9, name, path == QLatin1String("<null>") ? std::nullopt : std::optional<QString>(path))},
            layout);
        // Owned takes precedence over unconfirmed, which takes precedence over ignored. For this
        // single record pid 9, exactly one bucket can hold it.
        QCOMPARE(classes.owned.empty() ? (classes.unconfirmed.empty() ? "ignored" : "unconfirmed") : "owned",
                 verdict);
    }

    void ownedXrayPathNeedsProgramData() {
        // A missing or blank ProgramData value leaves no owned xray path.
        QVERIFY(!VpnOwnershipLayout::windows(std::nullopt).ownedXrayPath);
        QVERIFY(!VpnOwnershipLayout::windows(QStringLiteral("  ")).ownedXrayPath);
        const auto layout = VpnOwnershipLayout::windows(QStringLiteral(" C:\\PD "));
        // The trimmed root " C:\\PD " is joined with \OvrinVPN\privileged\xray\xray.exe.
        QCOMPARE(*layout.ownedXrayPath, QStringLiteral("C:\\PD\\OvrinVPN\\privileged\\xray\\xray.exe"));
        // A blank candidate path never matches the owned path.
        QVERIFY(!layout.isOwnedXrayPath(QStringLiteral(" ")));
        // Without a known engine path no xray is ever owned.
        QVERIFY(classifyVpnProcesses({record(1, "xray.exe", kXrayPath)},
                                     VpnOwnershipLayout::windows(std::nullopt))
                    .owned.empty());
    }

    // Rules shown by the rows: no snapshot means gone. Zero ticks on either side, or a different
    // pid, means unconfirmed. A changed creation time or a different executable means not owned.
    // The exe is compared ignoring case and slash style, while the config path inside the command
    // line must match exactly.
    void ownershipVerdicts_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<qint64>("ticks");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<qint64>("identityTicks");
        QTest::addColumn<QString>("verdict");
        // Both paths are quoted in the command line, and the config is found inside it as a
        // substring.
        const QString cmd = "\"" + kXrayPath + "\" run -c \"" + kConfig + "\"";
        QTest::newRow("no snapshot") << false << 42ll << 1000ll << kXrayPath << cmd << 1000ll << "gone";
        QTest::newRow("identity time unknown")
            << true << 42ll << 1000ll << kXrayPath << cmd << 0ll << "unconfirmed";
        QTest::newRow("snapshot time unknown")
            << true << 42ll << 0ll << kXrayPath << cmd << 1000ll << "unconfirmed";
        QTest::newRow("other pid") << true << 43ll << 1000ll << kXrayPath << cmd << 1000ll << "unconfirmed";
        // Same pid with ticks 1001 instead of 1000 counts as another process, which is PID reuse.
        QTest::newRow("pid reuse") << true << 42ll << 1001ll << kXrayPath << cmd << 1000ll << "notOwned";
        QTest::newRow("other program")
            << true << 42ll << 1000ll << "C:\\x\\xray.exe" << cmd << 1000ll << "notOwned";
        QTest::newRow("same program, other spelling")
            << true << 42ll << 1000ll << kXrayPath.toUpper().replace('\\', '/') << cmd << 1000ll << "owned";
        QTest::newRow("command line without the config")
            << true << 42ll << 1000ll << kXrayPath << "xray run" << 1000ll << "unconfirmed";
        QTest::newRow("config path case matters")
            << true << 42ll << 1000ll << kXrayPath << cmd.toLower() << 1000ll << "unconfirmed";
        QTest::newRow("owned") << true << 42ll << 1000ll << kXrayPath << cmd << 1000ll << "owned";
    }
    void ownershipVerdicts() {
        QFETCH(bool, present);
        QFETCH(qint64, pid);
        QFETCH(qint64, ticks);
        QFETCH(QString, exe);
        QFETCH(QString, cmd);
        QFETCH(qint64, identityTicks);
        QFETCH(QString, verdict);
        std::optional<XrayProcessSnapshot> snapshot;
        if (present) snapshot = XrayProcessSnapshot{pid, ticks, exe, cmd};
        // xrayOwnershipName turns the verdict into the text that the table compares.
        QCOMPARE(xrayOwnershipName(
                     verifyXrayOwnership(snapshot, identity(identityTicks), EnginePathStyle::windows)),
                 verdict);
    }

    // The confirmed stop in its Windows form: each step is one exact script.
    void confirmedStopThroughPowerShell_data() {
        // Flow the plan encodes: a first snapshot, a second proof snapshot, then Stop-Process only
        // after the second proof, then one snapshot per poll. A "null" at any step ends the stop
        // successfully. A failed proof or unparsable answer ends it with an error before any
        // further run.
        QTest::addColumn<QStringList>("snapshots");  // answers of the snapshot runs, in order
        QTest::addColumn<bool>("terminates");
        QTest::addColumn<QString>("failure");
        const QString owned = cimAnswer(42, 1000, kXrayPath, "xray run -c " + kConfig);
        QTest::newRow("owned, proven twice, terminated, then gone")
            << QStringList{owned, owned, owned, "null"} << true << "";
        QTest::newRow("already gone") << QStringList{"null"} << false << "";
        QTest::newRow("gone between the proofs") << QStringList{owned, "null"} << false << "";
        // The second proof shows ticks 2000 against the identity's 1000, so the stop is refused
        // and no Stop-Process is planned.
        QTest::newRow("pid reused between the proofs")
            << QStringList{owned, cimAnswer(42, 2000, kXrayPath, "xray run -c " + kConfig)} << false
            << "XrayOwnershipException: Refusing to stop pid 42: the process does not belong to this "
               "OvrinVPN session (PID reuse or another executable).";
        // A command line without the config is only unconfirmed, which still refuses on the first
        // proof, before any second query.
        QTest::newRow("command line lacks the config")
            << QStringList{cimAnswer(42, 1000, kXrayPath, "xray run")} << false
            << "XrayOwnershipException: Refusing to stop pid 42: process ownership is not confirmed.";
        // Both polls after the termination still see the process, which fails the release after
        // pollCount runs out.
        QTest::newRow("still running after the limit")
            << QStringList{owned, owned, owned, owned} << true
            << "XrayOwnershipException: xray process 42 is still running; tunnel release is not confirmed.";
        QTest::newRow("garbage answer")
            << QStringList{"<html>"} << false << "XrayOwnershipException: CIM answer is not valid JSON.";
    }
    void confirmedStopThroughPowerShell() {
        QFETCH(QStringList, snapshots);
        QFETCH(bool, terminates);
        QFETCH(QString, failure);
        PowerShellPlan plan;
        int runs = 0;
        for (int i = 0; i < snapshots.size(); ++i) {
            plan.expect(snapshotScript(42), snapshots[i]);
            ++runs;
            // The Stop-Process run goes right after the second snapshot (index 1), and only for
            // rows that expect a termination.
            if (i == 1 && terminates) {
                plan.expect(QStringLiteral("Stop-Process -Id 42 -Force -ErrorAction Stop"), {});
                ++runs;
            }
        }
        PowerShellXrayProcessInspector inspector(5s);
        // 40 ms / 20 ms: two polls after the termination.
        XrayProcessStopper stopper(
            inspector, [](XrayProcessIdentity id) { return terminateXrayViaPowerShell(id, 5s); },
            QStringLiteral("s-1"), 40ms, 20ms, EnginePathStyle::windows);
        QCOMPARE(stopper.pollCount(), 2);
        // An empty failure column means stopConfirmed must finish without throwing.
        QCOMPARE(failureOf([&] { await(stopper.stopConfirmed(identity())); }),
                 failure.isEmpty() ? "no failure" : failure);
        // The number of runs must match exactly, which proves the stopper made no snapshot after a
        // deciding answer and skipped none.
        QCOMPARE(plan.runs(), runs);
        QVERIFY(plan.allRunsWereCommands());
    }

    void confirmedStopRefusesBeforeAnyQuery_data() {
        QTest::addColumn<QString>("session");
        QTest::addColumn<qint64>("ticks");
        QTest::addColumn<QString>("failure");
        // The stopper's session "s-2" differs from the identity's "s-1".
        QTest::newRow("another session")
            << "s-2" << 1000ll
            << "XrayOwnershipException: Refusing to stop xray: the process belongs to another session.";
        QTest::newRow("no creation time")
            << "s-1" << 0ll
            << "XrayOwnershipException: Refusing to stop xray: the process identity is incomplete.";
    }
    void confirmedStopRefusesBeforeAnyQuery() {
        QFETCH(QString, session);
        QFETCH(qint64, ticks);
        QFETCH(QString, failure);
        PowerShellPlan plan;
        PowerShellXrayProcessInspector inspector(5s);
        // The terminate callback is empty because a refusal must happen before it could ever be
        // called.
        XrayProcessStopper stopper(inspector, {}, session, 40ms, 20ms, EnginePathStyle::windows);
        QCOMPARE(failureOf([&] { await(stopper.stopConfirmed(identity(ticks))); }), failure);
        // Zero runs proves both refusals happen before any PowerShell query.
        QCOMPARE(plan.runs(), 0);
    }

    void failedTerminationAndHangingQuery() {
        {
            PowerShellPlan plan;
            const QString owned = cimAnswer(42, 1000, kXrayPath, kConfig);
            // Two owned proofs, then a Stop-Process that exits 1 with stderr "denied". No poll
            // snapshot is planned, because the failed termination ends the stop.
            plan.expect(snapshotScript(42), owned)
                .expect(snapshotScript(42), owned)
                .expect(QStringLiteral("Stop-Process -Id 42 -Force -ErrorAction Stop"), {}, 1,
                        QStringLiteral("denied"));
            PowerShellXrayProcessInspector inspector(5s);
            XrayProcessStopper stopper(
                inspector, [](XrayProcessIdentity id) { return terminateXrayViaPowerShell(id, 5s); },
                QStringLiteral("s-1"), 40ms, 20ms, EnginePathStyle::windows);
            // The stderr text "denied" does not appear in this message.
            QCOMPARE(failureOf([&] { await(stopper.stopConfirmed(identity())); }),
                     "XrayOwnershipException: Could not stop xray process 42.");
        }
        PowerShellPlan plan;
        plan.hang(snapshotScript(42));
        // A 300 ms limit per run: the hanging snapshot must throw ProcessTimeoutException, and the
        // clock check shows the process was not waited out.
        PowerShellXrayProcessInspector inspector(300ms);
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(ProcessTimeoutException, await(inspector.snapshot(42)));
        QVERIFY(clock.elapsed() < 5000);
    }

    // ensureStopped against the Windows enumeration: what is owned is stopped by one exact
    // Stop-Process after the xray records were proven again; the rest is never touched.
    void ensureStoppedThroughPowerShell() {
        // The layout reads ProgramData through the environment, so its owned xray path becomes
        // kXrayPath.
        ScopedEnv env{{"ProgramData", QStringLiteral("C:\\ProgramData")}};
        // Pid 10 is the owned xray, and pid 11 is owned because of its OvrinVPN\runtime\hysteria
        // folder. Pid 12 is an xray elsewhere and is ignored, and pid 13 is hysteria without a
        // path, also ignored. No record is unconfirmed, so the stop can go ahead.
        const QString running = QStringLiteral(
            R"([{"ProcessId":10,"Name":"xray.exe","ExecutablePath":"C:\\ProgramData\\OvrinVPN\\privileged\\xray\\xray.exe","CreationUtcTicks":500},)"
            R"({"ProcessId":11,"Name":"hysteria.exe","ExecutablePath":"C:\\Program Files\\OvrinVPN\\runtime\\hysteria\\hysteria.exe","CreationUtcTicks":501},)"
            R"({"ProcessId":12,"Name":"xray.exe","ExecutablePath":"C:\\Tools\\xray.exe","CreationUtcTicks":502},)"
            R"({"ProcessId":13,"Name":"hysteria.exe","ExecutablePath":null,"CreationUtcTicks":503}])");
        PowerShellPlan plan;
        // Three enumerations come before one Stop-Process covering both owned pids. The last
        // enumeration lists only the ignored pid 12, which ends the guard without touching it.
        plan.expect(kEnumerationScript, running)
            .expect(kEnumerationScript, running)
            .expect(kEnumerationScript, running)
            .expect(QStringLiteral("Stop-Process -Id 10,11 -Force -ErrorAction Stop"), {})
            .expect(
                kEnumerationScript,
                QStringLiteral(
                    R"({"ProcessId":12,"Name":"xray.exe","ExecutablePath":"C:\\Tools\\xray.exe","CreationUtcTicks":502})"));
        VpnProcessGuard guard(
            VpnOwnershipLayout::windows(qEnvironmentVariable("ProgramData")),
            [] { return VpnProcessGuard::queryViaPowerShell(5s); },
            [](std::vector<VpnProcessRecord> r) {
                return VpnProcessGuard::stopViaPowerShell(std::move(r), 5s);
            },
            10ms);
        await(guard.ensureStopped());
        // Exactly five runs: any extra enumeration or a second Stop-Process would change the
        // count.
        QCOMPARE(plan.runs(), 5);
        QVERIFY(plan.allRunsWereCommands());
    }

    void ensureStoppedFailures_data() {
        QTest::addColumn<QStringList>("answers");  // enumeration answers in order
        // The stop, when planned, follows the third enumeration.
        QTest::addColumn<int>("stopExit");         // -1: no Stop-Process run expected
        QTest::addColumn<QString>("failure");
        const QString owned = QStringLiteral(
            R"([{"ProcessId":10,"Name":"xray.exe","ExecutablePath":"C:\\PD\\OvrinVPN\\privileged\\xray\\xray.exe","CreationUtcTicks":500}])");
        QTest::newRow("nothing runs") << QStringList{"[]"} << -1 << "";
        QTest::newRow("owned engine ends by itself") << QStringList{owned, "[]", "[]"} << -1 << "";
        // Both records are xray with no usable path, the second one matched despite "Xray.exe"
        // letter case. Their pids are listed joined by a comma, and no Stop-Process runs.
        QTest::newRow("xray without a path: nothing stopped")
            << QStringList{R"([{"ProcessId":10,"Name":"xray.exe","ExecutablePath":null},{"ProcessId":11,"Name":"Xray.exe"}])"}
            << -1
            << "VpnProcessGuardException: Cannot confirm ownership of xray.exe (pid 10,11); nothing was "
               "stopped.";
        QTest::newRow("disappeared before the stop")
            << QStringList{owned, owned, "[]"} << -1
            << "VpnProcessGuardException: xray process 10 disappeared before it could be stopped.";
        // The third enumeration reports creation ticks 900 instead of 500 for the same pid.
        QTest::newRow("pid reused before the stop")
            << QStringList{owned, owned, QString(owned).replace("500", "900")} << -1
            << "VpnProcessGuardException: Refusing to stop pid 10: its creation time changed (PID reuse).";
        // The third enumeration moves pid 10 to an "other" folder, so its path no longer matches
        // the one seen earlier.
        QTest::newRow("program changed before the stop")
            << QStringList{owned, owned, QString(owned).replace("privileged", "other")} << -1
            << "VpnProcessGuardException: Refusing to stop pid 10: the executable path changed.";
        // The stderr of the failed Stop-Process is passed into the message as is, trailing newline
        // included.
        QTest::newRow("stop fails")
            << QStringList{owned, owned, owned} << 1
            << "VpnProcessGuardException: Could not stop owned VPN processes: no such process\n";
        // The enumeration after a successful stop still lists pid 10, so the guard reports the
        // tunnel as held.
        QTest::newRow("survives the stop")
            << QStringList{owned, owned, owned, owned} << 0
            << "VpnProcessGuardException: A OvrinVPN runtime process still holds the tunnel.";
        QTest::newRow("enumeration fails")
            << QStringList{"<exit 4>"} << -1
            << "VpnProcessGuardException: Could not enumerate VPN processes (exit 4).";
    }
    void ensureStoppedFailures() {
        QFETCH(QStringList, answers);
        QFETCH(int, stopExit);
        QFETCH(QString, failure);
        PowerShellPlan plan;
        int runs = 0;
        for (int i = 0; i < answers.size(); ++i) {
            // The "<exit 4>" marker plans an enumeration with empty output and exit code 4.
            if (answers[i] == QLatin1String("<exit 4>"))
                plan.expect(kEnumerationScript, {}, 4);
            else
                plan.expect(kEnumerationScript, answers[i]);
            ++runs;
            if (i == 2 && stopExit >= 0) {
                // Stderr "no such process\n" is attached only when the planned exit is nonzero.
                plan.expect(QStringLiteral("Stop-Process -Id 10 -Force -ErrorAction Stop"), {}, stopExit,
                            stopExit ? QStringLiteral("no such process\n") : QString());
                ++runs;
            }
        }
        VpnProcessGuard guard(
            VpnOwnershipLayout::windows(QStringLiteral("C:\\PD")),
            [] { return VpnProcessGuard::queryViaPowerShell(5s); },
            [](std::vector<VpnProcessRecord> r) {
                return VpnProcessGuard::stopViaPowerShell(std::move(r), 5s);
            },
            10ms);
        // An empty failure column means ensureStopped must finish without throwing. The run count
        // then proves the guard stopped after the decisive answer.
        QCOMPARE(failureOf([&] { await(guard.ensureStopped()); }),
                 failure.isEmpty() ? "no failure" : failure);
        QCOMPARE(plan.runs(), runs);
    }

    void enumerationHangIsATimeout() {
        PowerShellPlan plan;
        // The plan holds only the hanging run, so the 300 ms limit must turn into
        // ProcessTimeoutException well before 5 s.
        plan.hang(kEnumerationScript);
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(ProcessTimeoutException, await(VpnProcessGuard::queryViaPowerShell(300ms)));
        QVERIFY(clock.elapsed() < 5000);
    }

    void adapterProbeThroughPowerShell() {
        PowerShellPlan plan;
        // Three runs of the same script: a present adapter, then "null", then a hang.
        plan.expect(kAdapterScript, QStringLiteral(R"({"ifIndex":3,"status":"Up","ipv4":["10.1.0.2"]})"))
            .expect(kAdapterScript, QStringLiteral("null"))
            .hang(kAdapterScript);
        PowerShellXrayAdapterInspector inspector;
        // The first two probes pass no limit. The answer's missing fields are left out of the
        // description.
        QCOMPARE(await(inspector.probe()).describe(),
                 QStringLiteral("adapter is present (status=Up addresses=10.1.0.2)"));
        QCOMPARE(await(inspector.probe()).present, false);
        // Only the third probe carries a 200 ms limit, and its hanging run must throw a timeout.
        QVERIFY_THROWS_EXCEPTION(ProcessTimeoutException, await(inspector.probe(200ms)));
        QVERIFY(plan.allRunsWereCommands());
        // A quote in a name stays inside its PowerShell string.
        QVERIFY(buildXrayAdapterProbeScript(QStringLiteral("a'b")).contains(QStringLiteral("-eq 'a''b' }")));
    }

    // XrayTunRelease takes the adapter, the adapter name and three durations. With no durations
    // given, it uses 5 s, 250 ms and 2 s, as the third block notes.
    void tunRelease() {
        XrayAdapterSnapshot present;
        present.present = true;
        present.status = QStringLiteral("Up");
        present.addresses = {QStringLiteral("10.0.0.2")};
        {
            // A default-constructed snapshot counts as an absent adapter, so the wait ends after
            // one probe.
            ScriptedAdapter adapter({XrayAdapterSnapshot{}});
            XrayTunRelease release(adapter, kXrayAdapterName, 300ms, 20ms, 100ms);
            await(release.awaitRelease());
            QCOMPARE(adapter.probes, 1);  // "null" ends the wait at once
        }
        {
            // Two present answers, then an absent one, give exactly three probes.
            ScriptedAdapter adapter({present, present, XrayAdapterSnapshot{}});
            XrayTunRelease release(adapter, kXrayAdapterName, 2s, 10ms, 100ms);
            await(release.awaitRelease());
            QCOMPARE(adapter.probes, 3);
        }
        {
            ScriptedAdapter adapter({present});
            XrayTunRelease release(adapter);  // the real limits: 5 s, 250 ms, 2 s
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(failureOf([&] { await(release.awaitRelease()); }),
                     QStringLiteral(
                         "XrayTunNotReleasedException: TUN adapter \"OvrinVPN\" was not released within 5s: "
                         "adapter is present (status=Up addresses=10.0.0.2)."));
            // The wait must last at least the 5 s limit and finish within 1.5 s after it.
            QVERIFY(clock.elapsed() >= 5000 && clock.elapsed() < 6500);
            // About 20 probes fit into 5 s at 250 ms. The range allows for timer slack in either
            // direction.
            QVERIFY(adapter.probes >= 15 && adapter.probes <= 22);
        }
        {
            // The adapter keeps answering "present" to unlimited probes and throws only on a probe
            // given a limit. The expected message shows that this limited probe fails once the 50
            // ms wait is over.
            ScriptedAdapter adapter({present}, true);
            XrayTunRelease release(adapter, kXrayAdapterName, 50ms, 10ms, 100ms);
            QCOMPARE(
                failureOf([&] { await(release.awaitRelease()); }),
                QStringLiteral(
                    "XrayTunException: Could not read the TUN adapter state within the diagnostic window."));
        }
    }
};

// Runs the test object without a GUI application. The moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(VpnProcessGuardTest)
#include "test_vpn_process_guard.moc"
