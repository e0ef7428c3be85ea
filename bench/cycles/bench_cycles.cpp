// 1,000 connect/disconnect cycles from the home screen (HomeController), alternating Hysteria 2
// (engine double) and VLESS (Xray engine double behind the real elevated helper), against the
// HTTPS Control API double; every 50 cycles a refresh of the accesses and a change of server.
// Printed: failures, engine and helper processes left (after each cycle and at the end), Xray
// session folders left, open descriptors (after cycles 1, 100, ... and their spread from cycle
// 100 on), and the resident memory at cycles 100 and 1,000 (goal: growth under 5 MiB).
// Baseline, measured in the same run: the resident memory after the first cycle.
// The VLESS promotion timer is shortened through XrayServiceSettings::connectDelay (100 ms
// instead of the fixed 2 s), as the tests do; everything else runs as in the client.
//   bench_cycles [out-dir]      (default: the directory of this program); CYCLES (default 1000)
#include <malloc.h>
#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "home/connection_orchestrator.h"
#include "home/home_controller.h"
#include "home/home_view_model.h"
#include "https_test_server.h"
#include "models/client_session.h"
#include "platform/secret_protection.h"
#include "services/api/control_api_client.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria2_service.h"
#include "services/vpn/hysteria_runtime.h"
#include "services/vpn/xray_service.h"
#include "support/date_time.h"
#include "support/json_fields.h"
#include "test_certificates.h"
#include "test_support.h"
#include "xray_runtime_copy.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {

// Builds one access record as JSON text from the arguments, so access("v1", "s1", "vless") yields
// an enabled VLESS access on server s1 named "Server s1".
QByteArray access(const char* id, const char* server, const char* protocol) {
    return QByteArray(R"({"id":")") + id + R"(","server_id":")" + server + R"(","server_name":"Server )" +
           server + R"(","location":"Город","protocol":")" + protocol +
           R"(","country_code":"nl","enabled":true,"server_enabled":true})";
}
// Four accesses, one Hysteria and one VLESS on each of two servers; each id is the protocol's
// letter plus the server's digit, which the loop rebuilds from the current server.
const QByteArray kAccesses = "[" + access("h1", "s1", "hysteria") + "," + access("v1", "s1", "vless") + "," +
                             access("h2", "s2", "hysteria") + "," + access("v2", "s2", "vless") + "]";

// The access id the request names (the configuration answers echo it).
QByteArray requestedAccess(const RecordedRequest& request) {
    // A body that is not an object with a string access_id gives an empty id, and the
    // configuration reply then carries an empty access_id.
    const auto body = parseJson(request.body);
    if (!body || !body->is_object() || !body->contains("access_id") || !(*body)["access_id"].is_string())
        return {};
    return QByteArray::fromStdString((*body)["access_id"].get<std::string>());
}

// Pumps the event loop in slices of at most 5 ms until the predicate holds or the limit passes; it
// reports nothing, so every caller checks the condition again afterwards.
void waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool processAlive(qint64 pid) {
    if (pid <= 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // The state letter sits two characters after the last ')' because the command name in
    // parentheses may itself hold spaces or ')'; for "1234 (xray) S ..." it is 'S'. Zombies ('Z')
    // and dead entries ('X') count as gone, so an exited child not yet reaped is not counted
    // alive.
    const char state = text.mid(text.lastIndexOf(')') + 2, 1).at(0);
    return state != 'Z' && state != 'X';
}

// Live processes running a program from under `root` (the engine and helper copies).
int processesUnder(const QString& root) {
    int found = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid()) continue;
        // Matching is by the resolved executable path, which is why root is made canonical at
        // start-up; the benchmark's own process is skipped.
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe.startsWith(root) && processAlive(pid)) ++found;
    }
    return found;
}

int openDescriptors() {
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Bytes the allocator holds for live allocations (a leak shows here; RSS also counts slack).
double heapInUseMiB() {
    const struct mallinfo2 info = mallinfo2();
    // In glibc, uordblks counts bytes in ordinary allocated chunks and hblkhd bytes in separately
    // mapped chunks, so their sum covers all live allocations.
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

int sessionFolders(const QString& configDir) {
    // The session folders' names start with a dot, so QDir::Hidden is needed for the pattern to
    // find them.
    return int(
        QDir(configDir).entryList({QStringLiteral(".xray-session-*")}, QDir::Dirs | QDir::Hidden).size());
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the GUI application start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath();
    // CYCLES unset, unparsable or not positive falls back to 1000 cycles.
    const int cycles =
        qEnvironmentVariableIntValue("CYCLES") > 0 ? qEnvironmentVariableIntValue("CYCLES") : 1000;

    QTemporaryDir dir;
    // Canonical so that the prefix test in processesUnder matches the resolved targets of
    // /proc/<pid>/exe.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    // The device key lives inside the temporary directory; the path is reset to empty at the end
    // of a full run.
    setDeviceKeyPath(dir.filePath(QStringLiteral("key/device-key")));
    const XrayRuntime::Options runtime = test::copyXrayRuntimeFrom(
        out + QStringLiteral("/privileged/xray"), dir.filePath(QStringLiteral("privileged/xray")));
    const QString appDir = dir.filePath(QStringLiteral("app"));
    // The engine copy is placed at the runtime's relative path under appDir, which
    // settings.runtimeRoot points to below, so the Hysteria service finds this copy.
    const QString engine = QDir(appDir).filePath(HysteriaRuntime::relativeEnginePath());
    QDir().mkpath(QFileInfo(engine).absolutePath());
    if (!QFile::copy(out + QStringLiteral("/runtime/hysteria/hysteria"), engine)) {
        std::fprintf(stderr, "no hysteria double in %s\n", qPrintable(out));
        return 1;
    }
    QFile behaviour(QFileInfo(engine).absolutePath() + QStringLiteral("/hysteria-double.conf"));
    behaviour.open(QIODevice::WriteOnly);
    behaviour.write("ready_ms=50\n");
    behaviour.close();
    const QString configDir = dir.filePath(QStringLiteral("cfg"));

    CertificateAuthority ca;
    HttpsTestServer api(ca.issueServerCertificate());
    if (!api.listen()) return 1;
    api.setResponse("GET", "/api/client/me", TestResponse::json(200, R"({"id":"c","display_name":"Bench"})"));
    api.setResponse("GET", "/api/client/accesses", TestResponse::json(200, kAccesses));
    api.setResponse("GET", "/api/client/finance", TestResponse::json(404, "{}"));
    // The root path answers the address lookup, since ping.ipLookupHost points at this same
    // server.
    api.setResponse("GET", "/", TestResponse::text(200, "198.51.100.7"));
    // The handler answers requests that have no fixed response; each configuration reply echoes
    // the access id from the request body, so it matches whichever access the cycle selected.
    api.setHandler([](const RecordedRequest& request) {
        if (request.path() == "/api/client/hysteria-config")
            return TestResponse::json(200, R"({"access_id":")" + requestedAccess(request) +
                                               R"(","endpoint_host":"127.0.0.1","port":9,)"
                                               R"("server_name_sni":"hy.example.net","username":"u-1"})");
        if (request.path() == "/api/client/vless-config")
            return TestResponse::json(200,
                                      R"({"access_id":")" + requestedAccess(request) +
                                          R"(","uuid":"6f1c2d3e-4a5b-4c6d-8e7f-90a1b2c3d4e5",)"
                                          R"("endpoint_host":"127.0.0.1","port":9,)"
                                          R"("public_key":"Wq3v9kM2xYbR7tH1pLsN4eJ8cF6gD0aZ5uV2iOyT3Qk",)"
                                          R"("server_name_sni":"www.example.net"})");
        return TestResponse::json(404, "{}");
    });

    auto client =
        std::make_shared<ControlApiClient>(api.baseUrl(), QList<QSslCertificate>{ca.certificate()}, 5s);
    DeviceIdentity identity{QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
    auto store = std::make_shared<FileSessionStore>(configDir);
    // Writing a signed-in session to the store first lets restore() bring it back without any
    // activation request.
    store->writeNow(
        ClientSession{DeviceCredential{QStringLiteral("dev-1"), QStringLiteral("s3cr3t")}, identity,
                      *ClientProfile::fromJson(*parseJson(R"({"id":"c","display_name":"Bench"})")),
                      ClientAccess::listFromJson(*parseJson(kAccesses)), nowInstant()});
    SessionController session(client, identity, store);
    test::await(session.restore());

    HomeSettings settings;
    settings.configDirectory = configDir;
    settings.splitTunnelDirectory = configDir + QStringLiteral("/split-tunnel");
    settings.runtimeRoot = appDir;
    settings.ping.latencyTarget = api.baseUrl();
    settings.ping.ipLookupHost = QStringLiteral("127.0.0.1:%1").arg(api.port());
    settings.ping.extraCaCertificates = {ca.certificate()};
    settings.hysteriaStopTimeout = 2s;
    // A cleanup step for Hysteria that returns at once.
    settings.hysteriaCleanup = [](QString) -> QCoro::Task<> { co_return; };
    settings.xrayRuntime = runtime;
    settings.xrayService.connectDelay = 100ms;  // the promotion timer (2 s in the client)
    // Shortened polling and heartbeat intervals keep each VLESS cycle short.
    settings.xrayService.statusPollInterval = 50ms;
    settings.xrayService.statusInterval = 50ms;
    settings.xrayService.heartbeatInterval = 100ms;
    settings.xrayService.tunPollInterval = 50ms;
    HomeController home(&session, settings);
    // Each engine is fetched by kind and cast to its concrete service so the loop can read process
    // ids; a null from either cast ends the run with exit code 1.
    auto* hysteria =
        qobject_cast<Hysteria2Service*>(home.connection()->engine(ProtocolRuntimeKind::hysteria));
    auto* xray = qobject_cast<XrayService*>(home.connection()->engine(ProtocolRuntimeKind::xray));
    if (!hysteria || !xray) {
        std::fprintf(stderr, "engines missing\n");
        return 1;
    }
    const auto state = [&] { return home.view()->stateName(); };

    int failures = 0, lingering = 0, foldersLeft = 0, refreshes = 0, serverChanges = 0;
    double rssFirst = 0, rss100 = 0, rssLast = 0, heap100 = 0, heapLast = 0;
    // fdMin starts very large and fdMax at zero, so the first sample from cycle 100 replaces both.
    int fdMin = 1 << 30, fdMax = 0;
    std::vector<std::pair<int, int>> fdSamples;
    QString server = QStringLiteral("s1");
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        // Every 50th cycle, before connecting, the accesses are refreshed. The refresh is counted
        // only if a request to the accesses path appears within 10 s and the session has stopped
        // syncing. Then the server switches between s1 and s2: cycle 50 moves to s2 and cycle 100
        // back to s1.
        if (cycle % 50 == 0) {
            const auto asked = [&] {
                return std::count_if(
                    api.requests().cbegin(), api.requests().cend(),
                    [](const RecordedRequest& r) { return r.path() == "/api/client/accesses"; });
            };
            const auto before = asked();
            home.refreshAccesses();
            waitFor([&] { return asked() > before && !session.isSyncing(); }, 10000);
            refreshes += asked() > before;
            server = server == QLatin1String("s1") ? QStringLiteral("s2") : QStringLiteral("s1");
            home.changeServer(server);
            ++serverChanges;
        }
        // Odd cycles use Hysteria and even ones VLESS; on server "s2", cycle 50 selects "v2" and
        // cycle 51 selects "h2".
        const bool vless = cycle % 2 == 0;
        const QString accessId = (vless ? QStringLiteral("v") : QStringLiteral("h")) + server.mid(1);
        home.changeProtocol(accessId);
        // The loop waits up to 5 s for the view to report the selection; a miss counts as a
        // failure, but the cycle still goes on to connect.
        waitFor([&] { return home.view()->selectedAccessId() == accessId; }, 5000);
        if (home.view()->selectedAccessId() != accessId) {
            ++failures;
            std::fprintf(stderr, "cycle %d: access %s not selected\n", cycle, qPrintable(accessId));
        }

        test::await(home._toggleConnection());
        waitFor([&] { return state() == QLatin1String("connected"); }, 15000);
        const bool connected = state() == QLatin1String("connected");
        // Process ids are read right after the connect wait, whether or not it succeeded; a pid of
        // zero or less is later treated as not alive.
        std::vector<qint64> pids;
        if (vless) {
            if (xray->identity()) pids.push_back(xray->identity()->pid);
            pids.push_back(xray->helperProcessId());
        } else {
            pids.push_back(hysteria->processId());
        }
        if (!connected) {
            ++failures;
            std::fprintf(stderr, "cycle %d (%s): not connected: %s\n", cycle, vless ? "vless" : "hysteria",
                         qPrintable(home.view()->statusLine()));
        }
        // The second toggle is sent only if the state is not already disconnected, so a connect
        // that has already fallen back does not start a new connection.
        if (state() != QLatin1String("disconnected")) test::await(home._toggleConnection());
        waitFor([&] { return state() == QLatin1String("disconnected"); }, 15000);
        if (state() != QLatin1String("disconnected")) {
            ++failures;
            std::fprintf(stderr, "cycle %d: not disconnected (%s)\n", cycle, qPrintable(state()));
        }
        // Gives the recorded processes up to 5 s to exit, then counts the survivors; lingering
        // adds them up over all cycles.
        waitFor([&] { return std::none_of(pids.cbegin(), pids.cend(), processAlive); }, 5000);
        const int alive = int(std::count_if(pids.cbegin(), pids.cend(), processAlive));
        if (alive > 0) {
            lingering += alive;
            std::fprintf(stderr, "cycle %d: %d engine/helper processes still alive\n", cycle, alive);
        }
        // foldersLeft counts cycles that left any folder, not the number of folders.
        if (sessionFolders(configDir) > 0) {
            ++foldersLeft;
            std::fprintf(stderr, "cycle %d: a session folder is left\n", cycle);
        }
        api.clearRequests();  // the double's own log would otherwise grow

        // Descriptors are counted after the cycle's cleanup. Only cycles from 100 on feed the min
        // and max, while cycle 1 and every 100th cycle are kept for the printed series.
        const int fds = openDescriptors();
        if (cycle >= 100) {
            fdMin = std::min(fdMin, fds);
            fdMax = std::max(fdMax, fds);
        }
        if (cycle == 1 || cycle % 100 == 0) fdSamples.emplace_back(cycle, fds);
        if (cycle == 1) rssFirst = residentMiB();
        // rss100 and heap100 stay 0 when fewer than 100 cycles run, which is why the final check
        // skips the memory goal then.
        if (cycle == 100) rss100 = residentMiB(), heap100 = heapInUseMiB();
        if (cycle == cycles) rssLast = residentMiB(), heapLast = heapInUseMiB();
        if (cycle % 100 == 0 || qEnvironmentVariableIsSet("EVERY_CYCLE"))
            std::fprintf(stderr, "%d cycles, %.0f s, %d failures, %d fds, %.1f MiB, heap in use %.2f MiB\n",
                         cycle, clock.elapsed() / 1e3, failures, fds, residentMiB(), heapInUseMiB());
    }
    const double seconds = clock.elapsed() / 1e3;
    // One more second of event processing before the final /proc scan and folder count.
    waitFor([] { return false; }, 1000);
    const int processesLeft = processesUnder(root);
    // Both end counts are taken after the last cycle, while lingering and foldersLeft only cover
    // the checks made inside each cycle.
    const int foldersAtEnd = sessionFolders(configDir);

    std::printf(
        "%d connect/disconnect cycles (Hysteria 2 and VLESS alternating) in %.0f s (%.0f ms per cycle)\n",
        cycles, seconds, seconds * 1e3 / std::max(1, cycles));
    std::printf("  refreshes %d, server changes %d\n", refreshes, serverChanges);
    std::printf("  failures                                 %d\n", failures);
    std::printf("  engine/helper processes alive after a cycle %d; at the end %d\n", lingering,
                processesLeft);
    std::printf("  session folders left after a cycle       %d; at the end %d\n", foldersLeft, foldersAtEnd);
    std::printf("  open descriptors:");
    for (const auto& [cycle, fds] : fdSamples) std::printf(" %d@%d", fds, cycle);
    std::printf("\n  open descriptors from cycle 100 on: min %d, max %d (spread %d)\n", fdMin, fdMax,
                fdMax - fdMin);
    std::printf("  RSS: baseline (cycle 1) %.1f MiB, cycle 100 %.1f MiB, cycle %d %.1f MiB\n", rssFirst,
                rss100, cycles, rssLast);
    std::printf("  RSS growth 100 -> %d: %.2f MiB (goal < 5); ratio to the baseline %.3f\n", cycles,
                rssLast - rss100, rssLast / std::max(0.001, rssFirst));
    std::printf("  heap in use: cycle 100 %.2f MiB, cycle %d %.2f MiB (growth %.2f MiB)\n", heap100, cycles,
                heapLast, heapLast - heap100);
    // Under a heap profiler: end here, so everything still held counts as not freed.
    if (qEnvironmentVariableIsSet("OVRIN_BENCH_EXIT_EARLY")) ::_exit(0);
    // Stops the controller and gives its background disposal half a second of events before the
    // device key path is reset.
    home.dispose();
    waitFor([] { return false; }, 500);
    setDeviceKeyPath({});
    // Exit code 2 marks a run that completed but missed a goal, and 1 a setup failure; the RSS
    // growth only counts once cycle 100 has been reached.
    const bool good = failures == 0 && lingering == 0 && processesLeft == 0 && foldersLeft == 0 &&
                      foldersAtEnd == 0 && (cycles < 100 || rssLast - rss100 < 5.0);
    return good ? 0 : 2;
}
