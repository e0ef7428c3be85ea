// The elevated Xray helper (elevate-xray) run for real against the engine double, with this test
// acting as the client: start.json and heartbeat in, status.json out, the stop file, a crashed
// engine, a client whose heartbeat ends, hostile paths. Also the client's status reader.
#include <QtTest>

#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "models/xray_config.h"
#include "platform/process_runner.h"
#include "services/vpn/xray_config_writer.h"
#include "services/vpn/xray_helper_protocol.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;
using ovrin::test::await;

namespace {

// Minimal configuration for the helper tests: a loopback endpoint, with shortId and fingerprint
// left unset. With accessId "a1" the writer names the file xray-a1.json in whatever folder it is
// given.
VlessClientConfig vless() {
    VlessClientConfig c;
    c.accessId = QStringLiteral("a1");
    c.uuid = QStringLiteral("0b8f2c4e-1d3a-4e5b-9c6d-7e8f9a0b1c2d");
    c.endpointHost = QStringLiteral("127.0.0.1");
    c.port = 9;
    c.publicKey = QStringLiteral("key");
    c.serverNameSni = QStringLiteral("example.com");
    return c;
}

// Truncate makes shorter text fully replace longer text. On an open failure, QVERIFY2 returns from
// this helper only, so the caller goes on and its own checks fail. The QFile destructor closes and
// flushes the file.
void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(text);
}

// Signal 0 only checks whether the process exists. Values of zero or below are refused because
// kill() would then target a process group.
bool processAlive(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Reaped or a zombie: either way no longer running.
bool processGone(qint64 pid) {
    // A process that kill() cannot reach is already reaped.
    if (!processAlive(pid)) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // An unreadable /proc entry is treated as gone.
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    // The state field follows the command name in parentheses, and that name may itself contain
    // ')', hence the last one. In "1234 (xray) Z 1 …", close+2 skips ") " and lands on 'Z', which
    // marks a zombie.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) == 'Z';
}

// /proc cmdline holds the arguments NUL-separated, with a trailing NUL. Chopping that NUL before
// splitting yields exactly argv, so an argument containing spaces or quotes stays one entry. An
// unreadable entry yields an empty list, which fails every comparison.
QStringList commandLine(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    if (bytes.endsWith('\0')) bytes.chop(1);
    QStringList out;
    for (const QByteArray& part : bytes.split('\0')) out << QString::fromUtf8(part);
    return out;
}

// A runtime folder with the double and the helper, and a session directory with the client's
// copy of the configuration in it (the only place the helper takes a configuration from).
struct HelperFixture {
    // root owns the runtime folder, the session folder and any extra files a test creates, and
    // removes them all when the fixture is destroyed.
    QTemporaryDir root;
    QString runtime, engine, helper, configDir, config, session;
    ChildProcess process;
    // Standard-error lines from the helper, collected so refusedRequests can check that the
    // refusal message was also printed.
    QStringList errors;

    // The two names become folder names, which lets the hostile-path tests put odd text into every
    // path. The double and the helper are copied side by side into the runtime folder. The
    // configuration is written into the session, and a heartbeat is written before any start, so
    // the helper first sees a live client.
    explicit HelperFixture(const QString& runtimeName = QStringLiteral("runtime"),
                           const QString& sessionName = QStringLiteral("session")) {
        runtime = root.filePath(runtimeName);
        session = root.filePath(sessionName);
        // The configuration lives in the session folder itself; refusedRequests shows the helper
        // refuses one from anywhere else.
        configDir = session;
        QDir().mkpath(runtime);
        QDir().mkpath(session);
        engine = runtime + QStringLiteral("/xray");
        helper = runtime + QStringLiteral("/elevate-xray");
        QFile::copy(ovrin::test::outDir() + QStringLiteral("/privileged/xray/xray"), engine);
        QFile::copy(ovrin::test::outDir() + QStringLiteral("/privileged/xray/elevate-xray"), helper);
        config = writeXrayConfig(vless(), configDir);
        writeText(session + QStringLiteral("/heartbeat"), "1");
        QObject::connect(&process, &ChildProcess::standardErrorLine,
                         [this](const QByteArray& line) { errors << QString::fromUtf8(line); });
    }
    // Ends a helper still running and SIGKILLs any pid still reported in status.json, so a failing
    // test leaves no engine behind. The body runs before the members are destroyed, so the session
    // folder still exists when it is read here.
    ~HelperFixture() {
        if (process.isRunning()) process.kill();
        if (auto status = readXrayHelperStatus(session); status && status->pid)
            ::kill(static_cast<pid_t>(*status->pid), SIGKILL);
    }
    // The double takes its behaviour for each test from xray-double.conf next to the
    // configuration; the tests vary exit timing, exit codes, termination handling, logging and pid
    // reporting through it.
    void behave(const QByteArray& settings) {
        writeText(configDir + QStringLiteral("/xray-double.conf"), settings);
    }
    // Uses the client's own encoder, so the helper parses exactly what the client would send.
    void request(const QString& exe, const QString& cfg) {
        writeText(session + QStringLiteral("/start.json"), xrayStartRequestText(exe, cfg));
    }
    // A settle time of 300 ms sets the start-up window used by engineEndsByItself. Extra arguments
    // are appended, such as a heartbeat timeout. The call blocks until the process has started.
    void start(QStringList extra = {}) {
        QStringList arguments = {QStringLiteral("-SessionDir"), session, QStringLiteral("-SettleMs"),
                                 QStringLiteral("300")};
        arguments += extra;
        await(process.start(helper, arguments));
    }
    // Polls status.json like the client (every 200 ms) until its state is one of `wanted`.
    std::optional<XrayHelperStatus> waitFor(const QStringList& wanted, std::chrono::milliseconds limit = 8s) {
        // Returns the first status whose state is wanted, or nullopt after the limit (8 s by
        // default). Waiting for "running" or "error" together lets a test fail at once on the
        // actual state instead of timing out.
        QDeadlineTimer deadline(limit);
        while (!deadline.hasExpired()) {
            if (auto status = readXrayHelperStatus(session); status && wanted.contains(status->state))
                return status;
            QTest::qWait(100);
        }
        return std::nullopt;
    }
    // True only if the helper process exits within the limit.
    bool helperEnds(std::chrono::milliseconds limit = 8s) { return await(process.waitForExit(limit)); }
    // The helper watches for this file to end the session.
    void requestStop() { writeText(session + QStringLiteral("/stop"), "stop"); }
};

}  // namespace

class XrayHelperTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The helper must report the engine's pid, not its own, and the engine must have received
    // exactly the requested arguments. After the stop file, the helper reports stopped, exits with
    // 0, and leaves no engine running.
    void startRunningAndStop() {
        HelperFixture f;
        f.request(f.engine, f.config);
        f.start();
        const auto running = f.waitFor({QStringLiteral("running"), QStringLiteral("error")});
        QVERIFY(running);
        QCOMPARE(running->state, QStringLiteral("running"));
        QVERIFY(running->pid);
        // The pid is the engine's, started with exactly the requested configuration.
        QCOMPARE(commandLine(*running->pid), QStringList({f.engine, "run", "-c", f.config}));
        QVERIFY(*running->pid != f.process.pid());

        f.requestStop();
        const auto stopped = f.waitFor({QStringLiteral("stopped")});
        QVERIFY(stopped);
        QVERIFY(f.helperEnds());
        QCOMPARE(*f.process.exitCode(), 0);
        QVERIFY(processGone(*running->pid));
    }

    // The engine ends by itself: during start-up that is an error; later a crash is an error
    // and a clean end is "stopped". The helper stays for the session until the stop file.
    void engineEndsByItself_data() {
        // Against the 300 ms settle time, exit_ms=0 ends inside the start-up window and
        // exit_ms=900 ends after "running" was reported, which selects the two different messages.
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message");
        QTest::newRow("exits during start-up") << QByteArray("exit_ms=0\nexit_code=5\n") << "error"
                                               << "xray exited during startup (exit 5)";
        QTest::newRow("crashes while running") << QByteArray("exit_ms=900\nexit_code=7\n") << "error"
                                               << "xray exited unexpectedly (exit 7)";
        QTest::newRow("ends cleanly") << QByteArray("exit_ms=900\nexit_code=0\n") << "stopped" << QString();
    }
    void engineEndsByItself() {
        // After reporting the state, the helper must stay alive for the session: helperEnds(600ms)
        // must be false. Only the stop file ends it.
        QFETCH(QByteArray, behaviour);
        QFETCH(QString, state);
        QFETCH(QString, message);
        HelperFixture f;
        f.behave(behaviour);
        f.request(f.engine, f.config);
        f.start();
        const auto status = f.waitFor({state});
        QVERIFY(status);
        QCOMPARE(status->message.value_or(QString()), message);
        QVERIFY(!f.helperEnds(600ms));
        f.requestStop();
        QVERIFY(f.waitFor({QStringLiteral("stopped")}));
        QVERIFY(f.helperEnds());
    }

    // A client that stops rewriting the heartbeat is gone: the engine is stopped and "stopped"
    // reported; while it keeps writing, the session goes on.
    void heartbeatKeepsTheSession() {
        // With a 1500 ms timeout, ten rewrites 300 ms apart keep the session alive for about 3 s,
        // twice the timeout. Once the rewrites stop, "stopped" must follow within 5 s, and the
        // engine must be gone.
        HelperFixture f;
        f.request(f.engine, f.config);
        f.start({QStringLiteral("-HeartbeatTimeoutMs"), QStringLiteral("1500")});
        const auto running = f.waitFor({QStringLiteral("running")});
        QVERIFY(running);
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(300);
            writeText(f.session + QStringLiteral("/heartbeat"), "1");
        }
        QCOMPARE(readXrayHelperStatus(f.session)->state, QStringLiteral("running"));
        QVERIFY(processAlive(*running->pid));

        QVERIFY(f.waitFor({QStringLiteral("stopped")}, 5s));
        QVERIFY(f.helperEnds());
        QVERIFY(processGone(*running->pid));
    }

    // An engine that ignores the polite request is ended at once after 5 s.
    void engineIgnoringTerminationIsKilled() {
        // The double ignores the termination request. The 9 s limit leaves room for the 5 s grace
        // period plus polling.
        HelperFixture f;
        f.behave("on_term=ignore\n");
        f.request(f.engine, f.config);
        f.start();
        const auto running = f.waitFor({QStringLiteral("running")});
        QVERIFY(running);
        f.requestStop();
        QVERIFY(f.waitFor({QStringLiteral("stopped")}, 9s));
        QVERIFY(processGone(*running->pid));
    }

    // Ending the helper process itself must still stop the engine and leave a "stopped" status
    // behind.
    void terminatedHelperStopsTheEngine() {
        HelperFixture f;
        f.request(f.engine, f.config);
        f.start();
        const auto running = f.waitFor({QStringLiteral("running")});
        QVERIFY(running);
        f.process.terminate();
        QVERIFY(f.waitFor({QStringLiteral("stopped")}));
        QVERIFY(f.helperEnds());
        QVERIFY(processGone(*running->pid));
    }

    // Paths that a shell would read as code or options reach the engine as exactly one argument.
    void hostilePathsStayArguments_data() {
        // The second column becomes the session folder name, so the configuration path carries it
        // too.
        QTest::addColumn<QString>("runtimeName");
        QTest::addColumn<QString>("configName");
        QTest::newRow("spaces") << "run time"
                                << "my config";
        QTest::newRow("quotes") << "it's \"here\""
                                << "a'b\"c";
        // Each command, if run by a shell, would create its marker file; the test checks that none
        // appears.
        QTest::newRow("shell") << "x; touch pwned-1"
                               << "$(touch pwned-2) `touch pwned-3`";
        // Names that look like options must not be taken as options by the engine.
        QTest::newRow("leading dash") << "-rf"
                                      << "-c";
    }
    // The engine's argv must match the four expected entries exactly. None of the marker files may
    // appear in the test root or the working directory.
    void hostilePathsStayArguments() {
        QFETCH(QString, runtimeName);
        QFETCH(QString, configName);
        HelperFixture f(runtimeName, configName);
        f.request(f.engine, f.config);
        f.start();
        const auto running = f.waitFor({QStringLiteral("running"), QStringLiteral("error")});
        QVERIFY(running);
        QCOMPARE(running->state, QStringLiteral("running"));
        QCOMPARE(commandLine(*running->pid), QStringList({f.engine, "run", "-c", f.config}));
        for (const char* name : {"pwned-1", "pwned-2", "pwned-3"}) {
            QVERIFY(!QFile::exists(f.root.filePath(QLatin1String(name))));
            QVERIFY(!QFile::exists(QDir::current().filePath(QLatin1String(name))));
        }
        f.requestStop();
        QVERIFY(f.waitFor({QStringLiteral("stopped")}));
    }

    // Requests the helper refuses cleanly: an "error" status, no engine started.
    void refusedRequests_data() {
        // Placeholders in both columns are replaced by real paths in refusedRequests, and the
        // message is matched as a prefix.
        QTest::addColumn<QByteArray>("startJson");
        QTest::addColumn<QString>("message");  // prefix
        QTest::newRow("another program")
            << QByteArray("{\"exe\":\"/bin/sleep\",\"config\":\"%CONFIG%\"}")
            << "refusing to start /bin/sleep: it is not the engine of this runtime";
        // A relative value that also looks like an engine option.
        QTest::newRow("relative config") << QByteArray("{\"exe\":\"%ENGINE%\",\"config\":\"-version\"}")
                                         << "start.json \"config\" is not an absolute path";
        QTest::newRow("config outside the session")
            << QByteArray("{\"exe\":\"%ENGINE%\",\"config\":\"%OUTSIDE%\"}")
            << "refusing to run %OUTSIDE%: the configuration is not in the session folder";
        // The link points outside the session; the expected not-found message shows the helper
        // does not follow it.
        QTest::newRow("config through a link in the session")
            << QByteArray("{\"exe\":\"%ENGINE%\",\"config\":\"%SESSION%/linked.json\"}")
            << "configuration file not found: %SESSION%/linked.json";
        QTest::newRow("config writable by others")
            << QByteArray("{\"exe\":\"%ENGINE%\",\"config\":\"%SESSION%/shared.json\"}")
            << "refusing to run %SESSION%/shared.json: the configuration is writable by others";
        QTest::newRow("missing config")
            << QByteArray("{\"exe\":\"%ENGINE%\",\"config\":\"%SESSION%/x.json\"}")
            << "configuration file not found: %SESSION%/x.json";
        QTest::newRow("not an object") << QByteArray("[\"%ENGINE%\"]") << "start.json is not a JSON object";
        QTest::newRow("half written")
            << QByteArray("{\"exe\":\"%ENGINE%\",\"con") << "start.json is not valid JSON";
        QTest::newRow("number path") << QByteArray("{\"exe\":7,\"config\":\"%CONFIG%\"}")
                                     << "start.json has no text \"exe\"";
        QTest::newRow("NUL in path") << QByteArray("{\"exe\":\"%ENGINE%\\u0000x\",\"config\":\"%CONFIG%\"}")
                                     << "start.json \"exe\" contains a NUL character";
        // 70000 bytes of padding, beyond what the helper reads.
        QTest::newRow("huge") << QByteArray("{\"exe\":\"%ENGINE%\",\"config\":\"%CONFIG%\",\"pad\":\"") +
                                     QByteArray(70000, 'x') + "\"}"
                              << "start.json is too large";
    }
    // The double logs each run to runs.log, so a missing log proves the engine never started. The
    // helper must write an "error" status, exit with code 1, and print the same message on
    // standard error.
    void refusedRequests() {
        QFETCH(QByteArray, startJson);
        QFETCH(QString, message);
        HelperFixture f;
        const QString log = f.root.filePath(QStringLiteral("runs.log"));
        f.behave("log=" + log.toUtf8() + "\n");
        // A configuration outside the session, a link to it inside, and one anyone may change.
        const QString outside = writeXrayConfig(vless(), f.root.filePath(QStringLiteral("elsewhere")));
        // A link inside the session that points at the configuration outside it.
        QFile::link(outside, f.session + QStringLiteral("/linked.json"));
        QFile::copy(f.config, f.session + QStringLiteral("/shared.json"));
        // Owner read/write plus write for others, which the helper must refuse.
        QFile::setPermissions(f.session + QStringLiteral("/shared.json"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteOther);
        // Every placeholder is replaced in the request, and the matching ones in the expected
        // message, so both name the same real paths.
        startJson.replace("%ENGINE%", f.engine.toUtf8()).replace("%CONFIG%", f.config.toUtf8());
        startJson.replace("%OUTSIDE%", outside.toUtf8()).replace("%SESSION%", f.session.toUtf8());
        message.replace(QStringLiteral("%OUTSIDE%"), outside).replace(QStringLiteral("%SESSION%"), f.session);
        writeText(f.session + QStringLiteral("/start.json"), startJson);
        f.start();
        const auto status = f.waitFor({QStringLiteral("error"), QStringLiteral("running")});
        QVERIFY(status);
        QCOMPARE(status->state, QStringLiteral("error"));
        QVERIFY2(status->message.value_or(QString()).startsWith(message),
                 qPrintable(status->message.value_or(QString())));
        QVERIFY(f.helperEnds());
        QCOMPARE(*f.process.exitCode(), 1);
        QVERIFY(!QFile::exists(log));
        QVERIFY(f.errors.join(QLatin1Char('\n')).contains(message));
    }

    // Where the machine allows it (root, /dev/net/tun, a private network namespace), the engine
    // creates the real "OvrinVPN" adapter, and it is gone once the helper stopped the engine.
    void realTunAdapterComesAndGoes() {
        // Skips unless running as root, /dev/net/tun is usable, and only "lo" exists, i.e. a
        // private network namespace where creating an adapter touches nothing else.
        if (::geteuid() != 0) QSKIP("creating a TUN adapter needs root");
        if (::access("/dev/net/tun", R_OK | W_OK) != 0) QSKIP("/dev/net/tun is not available");
        struct if_nameindex* names = if_nameindex();
        QStringList interfaces;
        // if_nameindex ends its array with an entry whose name is null.
        for (auto* n = names; n && n->if_name; ++n) interfaces << QString::fromLatin1(n->if_name);
        if (names) if_freenameindex(names);
        if (interfaces != QStringList({"lo"}))
            QSKIP("not in a private network namespace (run the tests inside unshare -n)");
        HelperFixture f;
        f.request(f.engine, f.config);
        f.start();
        const auto running = f.waitFor({QStringLiteral("running"), QStringLiteral("error")});
        QVERIFY(running);
        QCOMPARE(running->state, QStringLiteral("running"));
        QVERIFY2(if_nametoindex(kXrayTunAdapterName) != 0, qPrintable(f.errors.join('\n')));
        f.requestStop();
        QVERIFY(f.waitFor({QStringLiteral("stopped")}));
        // Adapter removal may lag behind the stopped status, so this retries for up to 5000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(if_nametoindex(kXrayTunAdapterName) == 0, 5000);
    }

    // The double's configuration test passes only the document the client writes, so a
    // malformed configuration fails the client's test for real.
    void engineDoubleConfigurationTest_data() {
        // Exit code 23 is what the double returns when its configuration test fails; 0 means it
        // passed.
        QTest::addColumn<QByteArray>("document");  // empty: the client's own document
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("client document") << QByteArray() << QByteArray() << 0;
        QTest::newRow("rejected on purpose") << QByteArray() << QByteArray("test=fail\n") << 23;
        QTest::newRow("not JSON") << QByteArray("{\"inbounds\": [") << QByteArray() << 23;
        QTest::newRow("adapter named otherwise")
            << QByteArray(
                   "{\"inbounds\":[{\"protocol\":\"tun\",\"settings\":{\"name\":\"tun0\"}}],"
                   "\"outbounds\":[{\"protocol\":\"vless\"}]}")
            << QByteArray() << 23;
        QTest::newRow("no VLESS outbound")
            << QByteArray(
                   "{\"inbounds\":[{\"protocol\":\"tun\",\"settings\":{\"name\":\"OvrinVPN\"}}],"
                   "\"outbounds\":[{\"protocol\":\"freedom\"}]}")
            << QByteArray() << 23;
    }
    // Runs the double directly with "run -test -c" and a 10 s limit, without the helper, and
    // checks only its exit code.
    void engineDoubleConfigurationTest() {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, behaviour);
        QFETCH(int, exitCode);
        HelperFixture f;
        if (!document.isEmpty()) writeText(f.config, document);
        if (!behaviour.isEmpty()) f.behave(behaviour);
        const QStringList arguments = {QStringLiteral("run"), QStringLiteral("-test"), QStringLiteral("-c"),
                                       f.config};
        const ProcessResult result = await(runProcess(f.engine, arguments, 10s));
        QCOMPARE(result.exitCode, exitCode);
    }

    // The double's wrong-pid behaviour: the process the helper started and reports no longer
    // names the configuration, a child runs the engine; stopping the reported process ends both.
    void wrongPidDoubleHidesTheEngine() {
        // The double writes its real engine child's pid to pid_file. The reported pid must differ
        // from it and must not name the configuration, while the child carries the exact engine
        // argv. Stopping the session must end both processes.
        HelperFixture f;
        const QString pidFile = f.root.filePath(QStringLiteral("engine.pid"));
        f.behave("wrong_pid=1\npid_file=" + pidFile.toUtf8() + "\n");
        f.request(f.engine, f.config);
        f.start();
        const auto running = f.waitFor({QStringLiteral("running"), QStringLiteral("error")});
        QVERIFY(running && running->pid);
        QCOMPARE(running->state, QStringLiteral("running"));
        // QTRY_VERIFY retries until the double has written the file.
        QTRY_VERIFY(QFile::exists(pidFile));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 enginePid = file.readAll().trimmed().toLongLong();
        QVERIFY(enginePid > 0 && enginePid != *running->pid);
        QVERIFY(!commandLine(*running->pid).contains(f.config));
        QCOMPARE(commandLine(enginePid), QStringList({f.engine, "run", "-c", f.config}));
        f.requestStop();
        QVERIFY(f.waitFor({QStringLiteral("stopped")}));
        QVERIFY(processGone(*running->pid));
        QTRY_VERIFY(processGone(enginePid));
    }

    // status.json as the client reads it: anything but a whole object is no news.
    void statusReader_data() {
        // A pid of 0 in this column stands for "no pid".
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("news");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("pid");  // 0: absent
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray() << false << QString() << qint64(0) << QString();
        QTest::newRow("blank") << QByteArray(" \n\t") << false << QString() << qint64(0) << QString();
        QTest::newRow("half written")
            << QByteArray("{\"state\":\"runn") << false << QString() << qint64(0) << QString();
        QTest::newRow("array") << QByteArray("[{\"state\":\"running\"}]") << false << QString() << qint64(0)
                               << QString();
        QTest::newRow("text") << QByteArray("\"running\"") << false << QString() << qint64(0) << QString();
        QTest::newRow("huge") << QByteArray("{\"state\":\"running\",\"pad\":\"") + QByteArray(70000, 'x') +
                                     "\"}"
                              << false << QString() << qint64(0) << QString();
        QTest::newRow("running") << QByteArray("{\"state\":\"running\",\"pid\":4242}") << true << "running"
                                 << qint64(4242) << QString();
        QTest::newRow("error") << QByteArray("{\"state\":\"error\",\"message\":\"boom \\\"x\\\"\"}") << true
                               << "error" << qint64(0) << "boom \"x\"";
        // The accepted rows below keep the state but drop a pid that is text, zero, negative,
        // fractional or too large; a whole float such as 77.0 is kept.
        QTest::newRow("pid as text") << QByteArray("{\"state\":\"running\",\"pid\":\"42\"}") << true
                                     << "running" << qint64(0) << QString();
        QTest::newRow("pid zero") << QByteArray("{\"state\":\"running\",\"pid\":0}") << true << "running"
                                  << qint64(0) << QString();
        QTest::newRow("pid negative") << QByteArray("{\"state\":\"running\",\"pid\":-5}") << true << "running"
                                      << qint64(0) << QString();
        QTest::newRow("pid fraction") << QByteArray("{\"state\":\"running\",\"pid\":1.5}") << true
                                      << "running" << qint64(0) << QString();
        QTest::newRow("pid whole float") << QByteArray("{\"state\":\"running\",\"pid\":77.0}") << true
                                         << "running" << qint64(77) << QString();
        QTest::newRow("pid beyond range") << QByteArray("{\"state\":\"running\",\"pid\":1e300}") << true
                                          << "running" << qint64(0) << QString();
        // An object whose fields have the wrong types is still news, with an empty state and no
        // message.
        QTest::newRow("state not text")
            << QByteArray("{\"state\":1,\"message\":[]}") << true << QString() << qint64(0) << QString();
    }
    // parseXrayHelperStatus returns nothing for anything but a whole object of acceptable size;
    // otherwise each field is checked against the row.
    void statusReader() {
        QFETCH(QByteArray, text);
        QFETCH(bool, news);
        QFETCH(QString, state);
        QFETCH(qint64, pid);
        QFETCH(QString, message);
        const auto status = parseXrayHelperStatus(text);
        QCOMPARE(status.has_value(), news);
        if (!status) return;
        QCOMPARE(status->state, state);
        QCOMPARE(status->pid.value_or(0), pid);
        QCOMPARE(status->message.value_or(QString()), message);
    }

    // Expects compact output with exe before config, and with backslashes and quotes escaped. A
    // folder that has no status.json must read as no status.
    void startRequestIsCompactAndOrdered() {
        QCOMPARE(xrayStartRequestText(QStringLiteral("C:\\P D\\xray.exe"), QStringLiteral("/c/\"x\".json")),
                 QByteArray("{\"exe\":\"C:\\\\P D\\\\xray.exe\",\"config\":\"/c/\\\"x\\\".json\"}"));
        QTemporaryDir dir;
        QVERIFY(!readXrayHelperStatus(dir.path()));
    }
};

// The .moc include is needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_GUILESS_MAIN(XrayHelperTest)
#include "test_xray_helper.moc"
