// A VLESS connection from the home screen's connect to `connected`, with the real helper, the Xray
// engine double (from a private copy of the build's protected layout) and the HTTPS Control API
// double, split into its parts by timestamps taken at the Xray engine's seams:
//   connect pressed → engine start    session sync, runtime check, vless-config, configuration
//                                     file, the service's first checks (until the helper's digest)
//     of which the runtime check      the same check run on its own (median), for the split
//   → helper checked                  the helper's digest
//   helper checked → helper launch    the session directory, the configuration's copy and its
//                                     test ("xray run -test -c <copy>"), start.json, heartbeat
//   helper launch → engine exec       the helper's own start until it runs the engine
//   engine exec → "running" written   the helper's settle time (the engine double's own start)
//   "running" written → seen          the status poll's latency
//   seen → start returned             identity capture (session.json)
//   start returned → connected        the fixed promotion delay (2 s)
// Baselines, measured in the same run: the same connections with status.json read by the 200 ms
// poll alone (watchSessionDirectory off, the earlier client), and one "xray version" run of the
// engine double (a bare process start); the client's own share is reported against both.
// Goal: everything but the fixed 2 s and the settle time at most 150 ms.
//   bench_vless_connect [out-dir]      (default: the directory of this program); RUNS (default 5)
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "home/connection_orchestrator.h"
#include "home/home_controller.h"
#include "https_test_server.h"
#include "models/client_session.h"
#include "platform/secret_protection.h"
#include "services/api/control_api_client.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "services/vpn/xray_process_inspector.h"
#include "services/vpn/xray_recovery_state.h"
#include "support/date_time.h"
#include "support/json_fields.h"
#include "test_certificates.h"
#include "test_support.h"
#include "xray_runtime_copy.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {

// Milliseconds on the boot clock, which also dates processes (/proc/<pid>/stat).
double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double realToBootMs(const timespec& real) {
    timespec r{}, b{};
    clock_gettime(CLOCK_REALTIME, &r);
    clock_gettime(CLOCK_BOOTTIME, &b);
    const double offset = (r.tv_sec - b.tv_sec) * 1e3 + (r.tv_nsec - b.tv_nsec) / 1e6;
    return real.tv_sec * 1e3 + real.tv_nsec / 1e6 - offset;
}
// A process's start on the boot clock (clock-tick resolution, 10 ms).
double processStartMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(19).toDouble() * 1e3 / sysconf(_SC_CLK_TCK);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Times taken at the service's seams (the snapshot is first asked for once it has read "running").
struct Marks {
    double helperCheck = 0, helperChecked = 0, helperLaunch = 0, runningSeen = 0, runningWritten = 0;
};
class TimedInspector : public XrayProcessInspector {
  public:
    TimedInspector(std::shared_ptr<XrayProcessInspector> inner, Marks* marks)
        : _inner(std::move(inner)), _marks(marks) {}
    QCoro::Task<std::optional<XrayProcessSnapshot>> snapshot(qint64 pid) override {
        if (_marks->runningSeen == 0) _marks->runningSeen = nowMs();
        auto inner = _inner;
        co_return co_await inner->snapshot(pid);
    }

  private:
    std::shared_ptr<XrayProcessInspector> _inner;
    Marks* _marks;
};

QCoro::Task<bool> verifyTimed(XrayRuntime::Options runtime, QString helper, Marks* marks) {
    marks->helperCheck = nowMs();
    const XrayRuntime checked(std::move(runtime));
    const bool intact = co_await checked.verifyFile(std::move(helper));
    marks->helperChecked = nowMs();
    co_return intact;
}
QCoro::Task<bool> elevatedTimed(Marks* marks) {
    marks->helperLaunch = nowMs();
    co_return co_await XrayService::isProcessElevated();
}

const QByteArray kAccesses =
    R"([{"id":"acc-vless","server_id":"srv-1","server_name":"Bench 1","location":"Город","protocol":"vless",)"
    R"("country_code":"nl","enabled":true,"server_enabled":true}])";
const QByteArray kVlessConfig =
    R"({"access_id":"acc-vless","uuid":"6f1c2d3e-4a5b-4c6d-8e7f-90a1b2c3d4e5","endpoint_host":"127.0.0.1","port":9,)"
    R"("public_key":"Wq3v9kM2xYbR7tH1pLsN4eJ8cF6gD0aZ5uV2iOyT3Qk","server_name_sni":"www.example.net"})";

void waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath();
    const int runs = qEnvironmentVariableIntValue("RUNS") > 0 ? qEnvironmentVariableIntValue("RUNS") : 5;

    QTemporaryDir dir;
    setDeviceKeyPath(dir.filePath(QStringLiteral("key/device-key")));
    const XrayRuntime::Options runtime = test::copyXrayRuntimeFrom(
        out + QStringLiteral("/privileged/xray"), dir.filePath(QStringLiteral("privileged/xray")));
    const QString configDir = dir.filePath(QStringLiteral("cfg"));

    CertificateAuthority ca;
    HttpsTestServer api(ca.issueServerCertificate());
    if (!api.listen()) return 1;
    api.setResponse("GET", "/api/client/me", TestResponse::json(200, R"({"id":"c","display_name":"Bench"})"));
    api.setResponse("GET", "/api/client/accesses", TestResponse::json(200, kAccesses));
    api.setResponse("GET", "/api/client/finance", TestResponse::json(404, "{}"));
    api.setResponse("POST", "/api/client/vless-config", TestResponse::json(200, kVlessConfig));
    api.setResponse("GET", "/", TestResponse::text(200, "198.51.100.7"));

    auto client =
        std::make_shared<ControlApiClient>(api.baseUrl(), QList<QSslCertificate>{ca.certificate()}, 5s);
    DeviceIdentity identity{QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
    auto store = std::make_shared<FileSessionStore>(configDir);
    store->writeNow(
        ClientSession{DeviceCredential{QStringLiteral("dev-1"), QStringLiteral("s3cr3t")}, identity,
                      *ClientProfile::fromJson(*parseJson(R"({"id":"c","display_name":"Bench"})")),
                      ClientAccess::listFromJson(*parseJson(kAccesses)), nowInstant()});
    SessionController session(client, identity, store);
    test::await(session.restore());

    // One series of connections; `watch`: status.json read on the session directory's change
    // notifications (the client as built), else by the 200 ms poll alone (the earlier client).
    struct Series {
        std::map<QString, std::vector<double>> parts;
        std::vector<double> baseline, runtimeCheck, total;
        double own = 0;
    };
    const auto measure = [&](bool watch, Series& series) -> int {
        Marks marks;
        HomeSettings settings;
        settings.configDirectory = configDir;
        settings.splitTunnelDirectory = configDir + QStringLiteral("/split-tunnel");
        settings.ping.latencyTarget = api.baseUrl();
        settings.ping.ipLookupHost = QStringLiteral("127.0.0.1:%1").arg(api.port());
        settings.ping.extraCaCertificates = {ca.certificate()};
        settings.xrayRuntime = runtime;
        settings.xrayService.watchSessionDirectory = watch;
        settings.xrayService.processInspector =
            std::make_shared<TimedInspector>(createXrayProcessInspector(), &marks);
        settings.xrayService.verifyHelper = [runtime, &marks](QString helper) {
            return verifyTimed(runtime, std::move(helper), &marks);
        };
        settings.xrayService.isElevated = [&marks] { return elevatedTimed(&marks); };
        HomeController home(&session, settings);
        ProtocolService* engine = home.connection()->engine(ProtocolRuntimeKind::xray);
        auto* xray = qobject_cast<XrayService*>(engine);
        auto& parts = series.parts;
        for (int run = 0; run < runs; ++run) {
            // The baseline and the runtime check on their own.
            QElapsedTimer clock;
            clock.start();
            QProcess::execute(runtime.directory + QStringLiteral("/xray"), {QStringLiteral("version")});
            series.baseline.push_back(clock.nsecsElapsed() / 1e6);
            clock.restart();
            const XrayRecoveryState state = test::await(XrayRecoveryState::check(XrayRuntime(runtime)));
            series.runtimeCheck.push_back(clock.nsecsElapsed() / 1e6);
            if (state.status != XrayRecoveryStatus::ready) {
                std::fprintf(stderr, "runtime not ready: %s\n", qPrintable(state.text()));
                return 1;
            }

            marks = Marks{};
            const double pressed = nowMs();
            test::await(home._toggleConnection());
            const double started = nowMs();
            if (!xray->identity()) {
                std::fprintf(stderr, "connect failed: %s\n", qPrintable(home.view()->statusLine()));
                return 1;
            }
            // "running" as the helper wrote it, and the engine process's own start.
            struct stat status {};
            ::stat(QFile::encodeName(*xray->sessionDirectory() + QStringLiteral("/status.json")).constData(),
                   &status);
            marks.runningWritten = realToBootMs(status.st_mtim);
            const double engineExec = processStartMs(xray->identity()->pid);
            waitFor([&] { return home.view()->state() == ProtocolServiceState::connected; }, 10000);
            const double connected = nowMs();

            parts[QStringLiteral("a connect → engine start")].push_back(marks.helperCheck - pressed);
            parts[QStringLiteral("b helper digest")].push_back(marks.helperChecked - marks.helperCheck);
            parts[QStringLiteral("c config copy + test, session files")].push_back(marks.helperLaunch -
                                                                                   marks.helperChecked);
            parts[QStringLiteral("d helper launch → engine exec")].push_back(engineExec - marks.helperLaunch);
            parts[QStringLiteral("e settle (engine's own start)")].push_back(marks.runningWritten -
                                                                             engineExec);
            parts[QStringLiteral("f \"running\" written → seen")].push_back(marks.runningSeen -
                                                                            marks.runningWritten);
            parts[QStringLiteral("g identity capture")].push_back(started - marks.runningSeen);
            parts[QStringLiteral("h promotion (fixed 2 s)")].push_back(connected - started);
            series.total.push_back(connected - pressed);

            test::await(home._toggleConnection());  // disconnect
            waitFor([&] { return home.view()->state() == ProtocolServiceState::disconnected; }, 15000);
        }
        // Everything beyond the fixed 2 s and the engine double's own start (the promotion timer's
        // lateness counts).
        series.own =
            median(series.total) - 2000 - median(parts[QStringLiteral("e settle (engine's own start)")]);
        home.dispose();
        waitFor([] { return false; }, 500);
        return 0;
    };

    Series watched, polled;
    if (const int failed = measure(true, watched)) return failed;
    if (const int failed = measure(false, polled)) return failed;

    const auto m = [](Series& series, const char* key) {
        return median(series.parts[QString::fromUtf8(key)]);
    };
    std::printf("VLESS connect with the doubles, median of %d runs (ms)     as built   poll only\n", runs);
    for (const auto& [name, values] : watched.parts)
        std::printf("  %-40s %9.1f %11.1f\n", qPrintable(name.mid(2)), median(values),
                    median(polled.parts[name]));
    std::printf("    of which the runtime check             %9.1f %11.1f\n", median(watched.runtimeCheck),
                median(polled.runtimeCheck));
    std::printf("  total                                    %9.1f %11.1f\n", median(watched.total),
                median(polled.total));
    std::printf(
        "client's own share (all but the fixed 2 s and the settle): %.1f ms (goal <= 150); "
        "poll only: %.1f ms; ratio %.2f\n",
        watched.own, polled.own, polled.own / std::max(0.001, watched.own));
    std::printf(
        "  its steps (a+b+c+g): %.1f ms; waits on the status and the promotion timer's lateness: %.1f ms\n",
        m(watched, "a connect → engine start") + m(watched, "b helper digest") +
            m(watched, "c config copy + test, session files") + m(watched, "g identity capture"),
        m(watched, "f \"running\" written → seen") + m(watched, "h promotion (fixed 2 s)") - 2000);
    const double bare = median(watched.baseline);
    std::printf(
        "baseline (one \"xray version\" process run): %.1f ms; own share / baseline = %.1f (poll only "
        "%.1f)\n",
        bare, watched.own / std::max(0.001, bare), polled.own / std::max(0.001, bare));
    setDeviceKeyPath({});
    return watched.own <= 150 ? 0 : 2;
}
