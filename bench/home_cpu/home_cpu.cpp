// CPU time of the home screen's controller while connected through the Hysteria engine double,
// with its real intervals (30 s access check, 2500 ms latency probe), against an idle Qt event
// loop measured for the same time in the same process. The Control API is the HTTPS test double
// (it also answers the address lookup); the latency target is a plain-HTTP responder on loopback.
//   bench_home_cpu [--seconds N]   (default 60)
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

#include "home/home_controller.h"
#include "https_test_server.h"
#include "models/client_session.h"
#include "platform/secret_protection.h"
#include "services/api/control_api_client.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria_runtime.h"
#include "support/signal_wait.h"
#include "test_certificates.h"
#include "test_support.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {

const QByteArray kProfile = R"({"id":"cust-1","display_name":"Анна","nickname":"anna"})";
const QByteArray kAccesses =
    R"([{"id":"acc-nl","server_id":"srv-ams","server_name":"Amsterdam 1","location":"Амстердам","protocol":"hysteria",)"
    R"("country_code":"NL","enabled":true,"server_enabled":true}])";
const QByteArray kHysteriaConfig =
    R"({"access_id":"acc-nl","endpoint_host":"127.0.0.1","port":24444,"server_name_sni":"ams1.demo.test",)"
    R"("username":"anna-ams1"})";

// Answers every request head with 204 and closes the connection.
class LatencyTarget : public QObject {
public:
    LatencyTarget() {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->peek(4096).contains("\r\n\r\n") || socket->property("seen").toBool()) return;
                    socket->setProperty("seen", true);
                    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(_server.serverPort())); }

private:
    QTcpServer _server;
};

// User plus system CPU time of the whole process, in microseconds.
qint64 processCpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) { return qint64(t.tv_sec) * 1000000 + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Runs the event loop for `seconds` and answers the CPU used meanwhile, in % of one core.
double cpuPercentOver(int seconds) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const qint64 before = processCpuMicros();
    loop.exec();
    const qint64 used = processCpuMicros() - before;
    return 100.0 * double(used) / double(wall.nsecsElapsed() / 1000);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Measuring time of each phase."),
                                           QStringLiteral("N"), QStringLiteral("60"));
    parser.addOption(secondsOption);
    parser.process(application);
    const int seconds = parser.value(secondsOption).toInt();
    if (seconds <= 0) parser.showHelp(2);

    // Baseline: the same process with an idle event loop and no controller.
    std::printf("measuring an idle event loop for %d s...\n", seconds);
    std::fflush(stdout);
    const double idle = cpuPercentOver(seconds);

    QTemporaryDir dir;
    setDeviceKeyPath(dir.filePath(QStringLiteral("key/device-key")));
    CertificateAuthority ca;
    HttpsTestServer api(ca.issueServerCertificate());
    if (!api.listen()) {
        std::fprintf(stderr, "the test Control API did not start\n");
        return 1;
    }
    api.setResponse("GET", "/api/client/me", TestResponse::json(200, kProfile));
    api.setResponse("GET", "/api/client/accesses", TestResponse::json(200, kAccesses));
    api.setResponse("GET", "/api/client/finance",
                    TestResponse::json(200, R"({"target_amount":"15000.00","total_contributed":"9350.50","my_contribution":"700.00"})"));
    api.setResponse("POST", "/api/client/hysteria-config", TestResponse::json(200, kHysteriaConfig));
    api.setResponse("GET", "/", TestResponse::text(200, "203.0.113.9"));
    LatencyTarget latency;

    // The engine double where the runtime search finds it.
    const QString runtimeRoot = dir.filePath(QStringLiteral("app"));
    const QString engine = QDir(runtimeRoot).filePath(HysteriaRuntime::relativeEnginePath());
    QDir().mkpath(QFileInfo(engine).absolutePath());
    if (!QFile::copy(test::outDir() + QStringLiteral("/runtime/hysteria/hysteria"), engine)) {
        std::fprintf(stderr, "no engine double in %s/runtime/hysteria\n", qPrintable(test::outDir()));
        return 1;
    }
    QFile behaviour(QFileInfo(engine).absolutePath() + QStringLiteral("/hysteria-double.conf"));
    if (!behaviour.open(QIODevice::WriteOnly)) return 1;
    behaviour.write("ready_ms=300\n");
    behaviour.close();

    // A signed-in session, restored as at start-up.
    const QString configDir = dir.filePath(QStringLiteral("cfg"));
    auto client = std::make_shared<ControlApiClient>(api.baseUrl(), QList<QSslCertificate>{ca.certificate()});
    DeviceIdentity identity{QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
    auto store = std::make_shared<FileSessionStore>(configDir);
    store->writeNow(ClientSession{DeviceCredential{QStringLiteral("dev-1"), QStringLiteral("s3cr3t")}, identity,
                                  *ClientProfile::fromJson(*parseJson(kProfile)),
                                  ClientAccess::listFromJson(*parseJson(kAccesses)), nowInstant()});
    SessionController session(client, identity, store);
    test::await(session.restore());

    HomeSettings settings;  // real intervals
    settings.configDirectory = configDir;
    settings.runtimeRoot = runtimeRoot;
    settings.ping.latencyTarget = latency.url();
    settings.ping.ipLookupHost = QStringLiteral("127.0.0.1:%1").arg(api.port());
    settings.ping.extraCaCertificates = {ca.certificate()};
    settings.hysteriaCleanup = [](QString) -> QCoro::Task<> { co_return; };
    auto home = std::make_unique<HomeController>(&session, settings);

    test::await(home->_toggleConnection());
    QElapsedTimer waited;
    waited.start();
    while (!home->view()->isConnected() && waited.elapsed() < 15000) {
        auto changed = waitForSignal(home->view(), &HomeViewModel::connectionStateChanged, 1s);
        test::await(std::move(changed));
    }
    if (!home->view()->isConnected()) {
        std::fprintf(stderr, "not connected: state %s\n", qPrintable(home->view()->stateName()));
        return 1;
    }
    // Let the first probes and the address lookup settle before measuring.
    auto settle = waitForSignal(home.get(), &HomeController::destroyed, 3s);
    test::await(std::move(settle));

    std::printf("measuring the home screen connected for %d s...\n", seconds);
    std::fflush(stdout);
    const double connected = cpuPercentOver(seconds);
    const bool stillConnected = home->view()->isConnected();
    const QString ping = home->view()->pingText();
    const QString ip = home->view()->ipLine();
    const QString message = home->view()->message().value_or(QString());

    std::printf("home screen CPU benchmark, %d s each\n", seconds);
    std::printf("  idle event loop (baseline): %.3f %% of one core\n", idle);
    std::printf("  connected home screen:      %.3f %% of one core (ping %s, %s)\n", connected, qPrintable(ping),
                qPrintable(ip));
    std::printf("  difference (timers' cost):  %.3f %% of one core; goal <= 0.2 %%\n", connected - idle);
    if (idle > 0) std::printf("  ratio connected / idle:     %.1fx\n", connected / idle);
    // Any vyr_vpn started meanwhile on this machine stops leftover engines, the double included.
    if (!stillConnected)
        std::printf("  WARNING: the connection dropped during the measurement (%s: %s)\n", qPrintable(home->view()->stateName()),
                    qPrintable(message));
    std::fflush(stdout);

    // Stop the engine and let the background disposal finish.
    test::await(home->_toggleConnection());
    home.reset();
    auto drain = waitForSignal(&session, &QObject::destroyed, 1s);
    test::await(std::move(drain));
    setDeviceKeyPath({});
    return stillConnected ? 0 : 1;
}
