// The home screen's controller against the HTTPS test Control API, the Hysteria engine double,
// the elevated Xray helper with the Xray engine double (or scripted engines where the test drives
// the states itself) and a local latency target.
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "home/connection_orchestrator.h"
#include "home/home_controller.h"
#include "home/home_state_labels.h"
#include "home/home_tray.h"
#include "services/app/desktop_single_instance.h"
#include "home/home_update_steps.h"
#include "https_test_server.h"
#include "models/client_session.h"
#include "platform/secret_protection.h"
#include "services/api/control_api_client.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria_runtime.h"
#include "services/vpn/xray_recovery_state.h"
#include "services/vpn/xray_service.h"
#include "support/lifetime.h"
#include "test_certificates.h"
#include "test_support.h"
#include "xray_runtime_copy.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;
using State = ProtocolServiceState;

namespace {

// The empty display_name makes the view fall back to the nickname.
const QByteArray kProfile = "{\"id\":\"cust-1\",\"display_name\":\"\",\"nickname\":\"anna\"}";
const QByteArray kHysteriaConfig =
    "{\"access_id\":\"a1\",\"endpoint_host\":\"127.0.0.1\",\"port\":9,\"server_name_sni\":\"hy.example.net\","
    "\"username\":\"u-1\"}";
const QByteArray kVlessConfig =
    "{\"access_id\":\"a3\",\"uuid\":\"6f1c2d3e-4a5b-4c6d-8e7f-90a1b2c3d4e5\",\"endpoint_host\":\"127.0.0.1\","
    "\"port\":9,\"public_key\":\"Wq3v9kM2xYbR7tH1pLsN4eJ8cF6gD0aZ5uV2iOyT3Qk\",\"server_name_sni\":\"www.example.net\","
    "\"short_id\":\"3fa1\",\"fingerprint\":\"chrome\"}";
// Body of the "/" route of the HTTPS test API, which makeHome uses as the external address lookup
// host, so this is the address the IP line shows.
const QByteArray kIp = "198.51.100.7";

// Builds one access object. The server name is "Server " plus the server id, and the country code
// is padded with blanks. The access's own enabled flag varies, while the server is always enabled.
QByteArray access(const char* id, const char* server, const char* protocol, bool enabled = true) {
    return QByteArray("{\"id\":\"") + id + "\",\"server_id\":\"" + server + "\",\"server_name\":\"Server " + server +
           "\",\"location\":\"Город\",\"country_code\":\" nl \",\"protocol\":\"" + protocol +
           "\",\"enabled\":" + (enabled ? "true" : "false") + ",\"server_enabled\":true}";
}
// Joins already serialised objects into a JSON array; an empty list gives "[]".
QByteArray list(std::initializer_list<QByteArray> items) {
    QByteArrayList parts(items);
    return "[" + parts.join(',') + "]";
}
// Two servers with one access each, under different protocols, so choosing the other server
// switches engines.
const QByteArray kTwoServers = list({access("a1", "s1", "hysteria"), access("a2", "s2", "vless")});

// Answers every GET with 204 after `delayMs`, or drops the connection when `fail` is set.
class LatencyTarget : public QObject {
public:
    int delayMs = 5;  // a probe below 1 ms counts as no measurement
    // When set, each request is answered by aborting the socket, so the probe gets no response.
    bool fail = false;
    // Counts requests, not connections; each socket is counted once at most.
    int requests = 0;
    LatencyTarget() {
        // Drains every pending connection per signal, since one signal can cover several.
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) serve(socket);
        });
        // Listens on an ephemeral localhost port, which url() reads back.
        _server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(_server.serverPort())); }

private:
    void serve(QTcpSocket* socket) {
        // Parented to the target so sockets left open are deleted with it.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // Nothing happens until the header's blank line has arrived, and the "seen" property
            // stops later readyRead signals on the same socket from counting or answering twice.
            if (!socket->peek(4096).contains("\r\n\r\n") || socket->property("seen").toBool()) return;
            socket->setProperty("seen", true);
            ++requests;
            if (fail) {
                socket->abort();
                return;
            }
            // The socket is the timer's context, so the reply is dropped if the socket is
            // destroyed first.
            QTimer::singleShot(delayMs, socket, [socket] {
                // Connection: close plus the disconnect means each probe has to open a new
                // connection.
                socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        });
    }
    QTcpServer _server;
};

// An engine whose states the test drives.
class ScriptedEngine : public ProtocolService {
public:
    bool running = false;
    // When set, stop neither clears running nor emits disconnected, which makes the logout test's
    // stop appear to fail.
    bool stopKeepsRunning = false;
    int starts = 0;
    // Emits only connecting; a test that wants connected emits it itself through emitState.
    QCoro::Task<> start(QString, QString) override {
        ++starts;
        running = true;
        _setState(State::connecting);
        co_return;
    }
    QCoro::Task<> stop() override {
        if (!stopKeepsRunning) {
            running = false;
            _setState(State::disconnected);
        }
        co_return;
    }
    // Dispose clears running even when stopKeepsRunning is set.
    QCoro::Task<> dispose() override {
        running = false;
        _closeStreams();
        co_return;
    }
    bool isRunning() const override { return running; }
    void emitState(State state) { _setState(state); }
};

// A zombie counts as gone: its parent (the helper, or a reaper) has not collected it yet.
bool processAlive(qint64 pid) {
    // Reads the Linux process status file, which names the state letter of the process.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A pid of zero or below, or no status file (process already reaped), counts as not alive;
    // cleanup passes 0 when no Hysteria engine was current.
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // The command name sits in parentheses and may itself contain ')', so the last one is taken;
    // the state letter follows it after one space.
    const qsizetype end = text.lastIndexOf(')');
    // A file without ')' is treated as alive; only a state letter of Z counts as gone.
    return end < 0 || text.mid(end + 2, 1) != "Z";
}

// Awaits a task in the background and raises a flag when it has ended.
QCoro::Task<> flagWhenDone(QCoro::Task<> task, bool* done) {
    // Exceptions are swallowed so a failing attempt still raises the flag and nothing escapes the
    // detached task.
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

}  // namespace

// Each test builds its own temporary directory, HTTPS test API, latency target, session and home
// controller in init, makeSession and makeHome, and cleanup tears them down in an order that lets
// engines and syncs finish first.
class HomeControllerTest : public QObject {
    Q_OBJECT

    std::optional<CertificateAuthority> _ca;
    // A fresh directory per test holds the configuration directory, the engine run log, the copied
    // runtime and any Xray runtime copy.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<HttpsTestServer> _api;
    std::unique_ptr<LatencyTarget> _latency;
    std::unique_ptr<SessionController> _session;
    std::unique_ptr<HomeController> _home;
    // QPointer, so it reads as null once the controller deletes the engine.
    QPointer<ScriptedEngine> _scripted;       // the `hysteria` engine when scripted
    QPointer<ScriptedEngine> _scriptedXray;   // the `xray` engine when scripted
    XrayRuntime::Options _xrayRuntime;        // the protected Xray runtime the home screen checks
    // Every text the controller sends to messageBarRequested, cleared in init.
    QStringList _bars;

    QString configDir() const { return _dir->filePath(QStringLiteral("cfg")); }
    // The Hysteria program appends a line per run to this file, at the path given by the "log="
    // line setBehaviour writes.
    QString engineLog() const { return _dir->filePath(QStringLiteral("engine-runs.log")); }

    // Truncates the behaviour file, so each call replaces the previous behaviour, and always
    // appends the log path so runs stay recorded.
    void setBehaviour(const QString& behaviour) {
        QDir().mkpath(configDir());
        QFile file(QDir(configDir()).filePath(QStringLiteral("hysteria-double.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((behaviour + QStringLiteral("\nlog=") + engineLog() + QLatin1Char('\n')).toUtf8());
    }

    // The API's accesses route is set to the same list stored in the session, so later syncs see
    // it unchanged unless a test replaces the route.
    void makeSession(const QByteArray& accesses) {
        _api->setResponse("GET", "/api/client/accesses", TestResponse::json(200, accesses));
        // The client trusts only the test CA and gives up after five seconds.
        auto client = std::make_shared<ControlApiClient>(_api->baseUrl(), QList<QSslCertificate>{_ca->certificate()}, 5s);
        DeviceIdentity identity{QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
        auto store = std::make_shared<FileSessionStore>(configDir());
        ClientProfile profile = *ClientProfile::fromJson(*parseJson(kProfile));
        // The session is written to the store first and then loaded through restore, as it would
        // be at start-up.
        store->writeNow(ClientSession{DeviceCredential{QStringLiteral("dev-1"), QStringLiteral("s3cr3t")}, identity,
                                      profile, ClientAccess::listFromJson(*parseJson(accesses)), nowInstant()});
        _session = std::make_unique<SessionController>(client, identity, store);
        test::await(_session->restore());
    }

    // `scripted`: both engines are ScriptedEngines the test drives.
    void makeHome(bool scripted = false, Hysteria2Service::StaleCleanup cleanup = {}) {
        HomeSettings settings;
        settings.configDirectory = configDir();
        settings.splitTunnelDirectory = configDir() + QStringLiteral("/split-tunnel");
        settings.runtimeRoot = _dir->filePath(QStringLiteral("app"));
        settings.ping.latencyTarget = _latency->url();
        settings.ping.latencyLimit = 1s;
        settings.ping.ipLookupHost = QStringLiteral("127.0.0.1:%1").arg(_api->port());
        settings.ping.lookupLimit = 2s;
        // The test CA is added so the address lookup over HTTPS accepts the test server's
        // certificate.
        settings.ping.extraCaCertificates = {_ca->certificate()};
        // lostAccessWhileConnected relies on this check noticing a withdrawn access within QTRY's
        // wait.
        settings.accessCheckInterval = 150ms;
        settings.pingInterval = 100ms;
        settings.ipRetryDelays = {0ms, 50ms, 100ms};
        settings.hysteriaStopTimeout = 2s;
        settings.xrayRuntime = _xrayRuntime;
        settings.xrayService.connectDelay = 300ms;
        settings.xrayService.statusInterval = 50ms;
        settings.xrayService.heartbeatInterval = 100ms;
        settings.xrayService.statusPollInterval = 50ms;
        if (cleanup) settings.hysteriaCleanup = std::move(cleanup);
        else settings.hysteriaCleanup = [](QString) -> QCoro::Task<> { co_return; };
        if (scripted) {
            // Every engine the controller creates becomes a ScriptedEngine. Hysteria goes into
            // _scripted and any other supported kind into _scriptedXray; unsupported kinds get no
            // engine.
            settings.engineFactory = [this](ProtocolRuntimeKind kind, const HomeSettings&) -> ProtocolService* {
                if (kind == ProtocolRuntimeKind::unsupported) return nullptr;
                auto* engine = new ScriptedEngine;
                (kind == ProtocolRuntimeKind::hysteria ? _scripted : _scriptedXray) = engine;
                return engine;
            };
        }
        // The controller keeps a raw pointer to the session, so _session must outlive _home;
        // cleanup resets _home first.
        _home = std::make_unique<HomeController>(_session.get(), settings);
        connect(_home.get(), &HomeController::messageBarRequested, this, [this](const QString& t) { _bars << t; });
    }

    HomeViewModel* view() const { return _home->view(); }

    // Runs the connect path to its end (the engine's own later events are not awaited).
    void connectNow() { test::await(_home->_toggleConnection()); }

    // Counts every request ever made to the path, whatever its method, so tests compare against a
    // count taken beforehand.
    int requestsTo(const QByteArray& path) const {
        int n = 0;
        for (const auto& r : _api->requests()) n += r.path() == path;
        return n;
    }

private Q_SLOTS:
    // One CA for the whole run; each test's server gets a certificate issued by it.
    void initTestCase() { _ca.emplace(); }

    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        // Points the device key inside the temporary directory; cleanup clears it again.
        setDeviceKeyPath(_dir->filePath(QStringLiteral("key/device-key")));
        _api = std::make_unique<HttpsTestServer>(_ca->issueServerCertificate());
        QVERIFY(_api->listen());
        _api->setResponse("GET", "/api/client/me", TestResponse::json(200, kProfile));
        // By default finance is answered 404; the finance test replaces the route.
        _api->setResponse("GET", "/api/client/finance", TestResponse::json(404, "{}"));
        _api->setResponse("POST", "/api/client/hysteria-config", TestResponse::json(200, kHysteriaConfig));
        _api->setResponse("GET", "/", TestResponse::text(200, kIp));
        _latency = std::make_unique<LatencyTarget>();
        // Copies the Hysteria program to the path the runtime expects under the runtime root
        // makeHome passes.
        const QString engine = QDir(_dir->filePath(QStringLiteral("app"))).filePath(HysteriaRuntime::relativeEnginePath());
        QDir().mkpath(QFileInfo(engine).absolutePath());
        QVERIFY(QFile::copy(test::outDir() + QStringLiteral("/runtime/hysteria/hysteria"), engine));
        setBehaviour(QStringLiteral("ready_ms=50"));
        _xrayRuntime = XrayRuntime::Options{};
        // The directory is never created, so VLESS finds the Xray runtime missing unless a test
        // copies one in.
        _xrayRuntime.directory = _dir->filePath(QStringLiteral("no-xray"));  // not installed
        _bars.clear();
    }

    void cleanup() {
        // Engines still running are stopped by the controller's background disposal.
        const qint64 pid = _home && qobject_cast<Hysteria2Service*>(_home->connection()->currentEngine())
                               ? qobject_cast<Hysteria2Service*>(_home->connection()->currentEngine())->processId()
                               : 0;
        _home.reset();
        // Disposal runs in the background, so the process may outlive the reset briefly.
        QTRY_VERIFY(!processAlive(pid));
        // A sync still running (access check, refresh) must finish before its controller goes.
        QTRY_VERIFY(!_session || !_session->isSyncing());
        QTest::qWait(20);
        // The session goes only after the controller and any running sync, since the controller
        // held a raw pointer to it.
        _session.reset();
        _api.reset();
        _latency.reset();
        setDeviceKeyPath({});
    }

    void stateLabels_data() {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("caption");
        // Each state maps to a fixed name, a title and a button caption.
        QTest::newRow("disconnected") << State::disconnected << "disconnected" << "Отключено" << "ПОДКЛЮЧИТЬ";
        QTest::newRow("connecting") << State::connecting << "connecting" << "Подключение..." << "ПОДКЛЮЧЕНИЕ...";
        QTest::newRow("connected") << State::connected << "connected" << "Подключено" << "ОТКЛЮЧИТЬ";
        QTest::newRow("stopping") << State::stopping << "stopping" << "Отключение..." << "ОТКЛЮЧЕНИЕ...";
        QTest::newRow("error") << State::error << "error" << "Ошибка" << "ПОВТОРИТЬ";
    }
    void stateLabels() {
        QFETCH(State, state);
        const HomeStateLabels labels = homeStateLabels(state);
        QTEST(labels.name, "name");
        QTEST(labels.title, "title");
        QTEST(labels.caption, "caption");
    }

    // What the selectors and the header show from the session before anything happens.
    void initialDisplay() {
        // Two accesses share server s1, so the server list has two entries and s1 offers two
        // protocols.
        makeSession(list({access("a1", "s1", "hysteria"), access("a3", "s1", "vless"), access("a2", "s2", "vless")}));
        makeHome();
        QCOMPARE(view()->stateName(), QStringLiteral("disconnected"));
        // With nothing chosen yet, the first access in the list is selected, along with its
        // server.
        QCOMPARE(view()->selectedAccessId(), QStringLiteral("a1"));
        QCOMPARE(view()->selectedServerId(), QStringLiteral("s1"));
        QCOMPARE(view()->server(), QStringLiteral("Server s1"));
        QCOMPARE(view()->protocol(), QStringLiteral("Hysteria 2"));
        QCOMPARE(view()->statusLine(), QStringLiteral("Подключение"));
        QCOMPARE(view()->profileName(), QStringLiteral("anna"));  // empty display name: the nickname
        QVERIFY(view()->hasProfile());
        const QVariantList servers = view()->servers();
        QCOMPARE(servers.size(), 2);
        const QVariantMap first = servers.first().toMap();
        // The server title joins the server name and its location with a middle dot.
        QCOMPARE(first.value(QStringLiteral("title")).toString(), QStringLiteral("Server s1 · Город"));
        QCOMPARE(first.value(QStringLiteral("id")).toString(), QStringLiteral("s1"));
        const QVariantList protocols = view()->protocols();
        QCOMPARE(protocols.size(), 2);
        // The second protocol of s1 is its vless access, labelled as VLESS + REALITY.
        QCOMPARE(protocols.at(1).toMap().value(QStringLiteral("label")).toString(), QStringLiteral("VLESS + REALITY"));
        // The external address of the start-up lookup.
        QTRY_COMPARE(view()->ipLine(), QStringLiteral("IP: ") + kIp);
        // The PING card is logged once per change of what it shows, after the frame.
        {
            test::ConsoleCapture console;
            // Called twice with nothing changed in between; only one log line may follow.
            _home->onPingCardBuilt();
            _home->onPingCardBuilt();
            QTRY_VERIFY(!console.lines().filter(QStringLiteral("Ping widget")).isEmpty());
            QTest::qWait(20);
            // The line records the server, the state, the shown value "--" and an update counter
            // of 0.
            QCOMPARE(console.lines().filter(QStringLiteral("Ping widget")),
                     QStringList{QStringLiteral("[PING] Ping widget updated server=Server s1 state=disconnected "
                                                "value=-- update=0")});
        }
        // Choosing a server selects its first access.
        _home->changeServer(QStringLiteral("s2"));
        QCOMPARE(view()->selectedAccessId(), QStringLiteral("a2"));
        // An unknown server id leaves the selection as it was.
        _home->changeServer(QStringLiteral("nope"));
        _home->changeProtocol(QStringLiteral("a1"));  // not an access of the selected server
        QCOMPARE(view()->selectedAccessId(), QStringLiteral("a2"));
    }

    // Each row breaks one step of the connect path. A row can replace one API route with a status
    // and body, give the Hysteria program a behaviour, or make stale cleanup fail.
    void connectFailures_data() {
        QTest::addColumn<QByteArray>("accesses");
        QTest::addColumn<QByteArray>("path");      // a route to replace, or empty
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("cleanupFails");
        QTest::addColumn<QString>("expected");     // the message, or its start when it ends in "…"
        const QByteArray hy = list({access("a1", "s1", "hysteria")});
        // The only access is disabled, so no access of the server can be used.
        QTest::newRow("no usable access") << list({access("a1", "s1", "hysteria", false)}) << QByteArray() << 0
                                          << QByteArray() << "" << false
                                          << "Нет действующего доступа к выбранному серверу.";
        // AmneziaWG is refused as an unsupported protocol.
        QTest::newRow("amneziawg") << list({access("a1", "s1", "AmneziaWG")}) << QByteArray() << 0 << QByteArray()
                                   << "" << false << "Протокол не поддерживается.";
        // wireguard is a protocol for which no client runtime is set up, and the message names it.
        QTest::newRow("no engine") << list({access("a1", "s1", "wireguard")}) << QByteArray() << 0 << QByteArray()
                                   << "" << false << "Для протокола wireguard ещё не настроен клиентский runtime.";
        // The protected Xray runtime is checked before anything is asked for or started.
        QTest::newRow("xray missing") << list({access("a1", "s1", "vless")}) << QByteArray() << 0 << QByteArray()
                                      << "" << false << xrayRecoveryStatusText(XrayRecoveryStatus::missing);
        QTest::newRow("xray corrupt") << list({access("a1", "s1", "vless")}) << QByteArray() << 0 << QByteArray()
                                      << "" << false << xrayRecoveryStatusText(XrayRecoveryStatus::corrupt);
        // The API's refusal message is carried into the text shown.
        QTest::newRow("api refusal") << hy << QByteArray("/api/client/hysteria-config") << 403
                                     << QByteArray("{\"message\":\"Доступ приостановлен\"}") << "" << false
                                     << "Не удалось получить VLESS-конфигурацию: Доступ приостановлен";
        QTest::newRow("sync refused") << hy << QByteArray("/api/client/me") << 500 << QByteArray("{}") << "" << false
                                      << "Не удалось подтвердить актуальность доступа: Control API отклонил "
                                         "получение профиля (код 500).";
        // "enabled" is a string rather than a boolean, so the refreshed list cannot be read; only
        // the message's opening is fixed.
        QTest::newRow("sync fails") << hy << QByteArray("/api/client/accesses") << 200
                                    << QByteArray("[{\"id\":\"a1\",\"enabled\":\"yes\"}]") << "" << false
                                    << "Не удалось обновить доступ: …";
        // The version check of the Hysteria program fails with exit code 2; only the start of the
        // message is compared.
        QTest::newRow("runtime check") << hy << QByteArray() << 0 << QByteArray() << "version=fail" << false
                                       << "hysteria.exe version check failed (exit 2).…";
        // Stale cleanup throws, and the row expects the engine's own start-up message rather than
        // the cleanup's text.
        QTest::newRow("engine's own message") << hy << QByteArray() << 0 << QByteArray() << "" << true
                                              << "Не удалось запустить hysteria.exe. Проверьте файл и права доступа.";
        // The program exits with code 3 before it is ready, which is the only row whose engine is
        // really run.
        QTest::newRow("engine exits") << hy << QByteArray() << 0 << QByteArray() << "ready_ms=-1\nexit_ms=0\nexit_code=3"
                                      << false
                                      << "Hysteria 2 завершилась с ошибкой до подтверждения подключения (код 3).";
    }
    void connectFailures() {
        QFETCH(QByteArray, accesses);
        QFETCH(QByteArray, path);
        QFETCH(QString, expected);
        QFETCH(QString, behaviour);
        makeSession(accesses);
        if (!path.isEmpty()) {
            QFETCH(int, status);
            QFETCH(QByteArray, body);
            // The hysteria-config route is a POST; the others replaced here are GETs.
            _api->setResponse(path == "/api/client/hysteria-config" ? "POST" : "GET", path, TestResponse::json(status, body));
        }
        if (!behaviour.isEmpty()) {
            // The version check runs the program without "-c": its behaviour file sits beside it.
            setBehaviour(behaviour);
            // Copies the behaviour file next to the program in the runtime root as well.
            QFile::copy(QDir(configDir()).filePath(QStringLiteral("hysteria-double.conf")),
                        QFileInfo(QDir(_dir->filePath(QStringLiteral("app"))).filePath(HysteriaRuntime::relativeEnginePath()))
                                .dir()
                                .filePath(QStringLiteral("hysteria-double.conf")));
        }
        if (QTest::currentDataTag() == QByteArray("xray corrupt")) {
            // Copies a real runtime and then overwrites the first entry's expected digest, so the
            // check reports the runtime as corrupt.
            _xrayRuntime = test::copyXrayRuntime(_dir->filePath(QStringLiteral("xray-runtime")));
            (*_xrayRuntime.table)[0].expectedDigest = QString(64, QLatin1Char('0'));
        }
        if (QTest::currentDataTag() == QByteArray("engine's own message")) {
            makeHome(false, [](QString) -> QCoro::Task<> {
                throw AppException(QStringLiteral("cleanup refused"));
                co_return;
            });
        } else {
            makeHome();
        }
        connectNow();
        QTRY_COMPARE(view()->stateName(), QStringLiteral("error"));
        const QString message = view()->message().value_or(QString());
        // A trailing ellipsis in the expected text means only its start is compared.
        if (expected.endsWith(QStringLiteral("…"))) QVERIFY2(message.startsWith(expected.chopped(1)), qPrintable(message));
        else QCOMPARE(message, expected);
        // In the error state the status line shows the same message.
        QCOMPARE(view()->statusLine(), message);
        // No row gets as far as asking for a VLESS configuration.
        QCOMPARE(requestsTo("/api/client/vless-config"), 0);
        QVERIFY(!_home->connection()->currentEngine()->isRunning());
        // No Xray session directory or configuration file may be left behind, hidden ones
        // included.
        QVERIFY(QDir(configDir()).entryList({QStringLiteral(".xray-session-*"), QStringLiteral("xray-*.json")},
                                            QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
        // Only the row whose engine fails by itself got as far as running it.
        QFile log(engineLog());
        // Only a real run passes "-c" with a configuration, so a version check alone does not
        // count as a run.
        const bool engineRan = log.open(QIODevice::ReadOnly) && log.readAll().contains("-c ");
        QCOMPARE(engineRan, QTest::currentDataTag() == QByteArray("engine exits"));
    }

    // A stop while the attempt syncs the session or fetches its parameters ends the attempt
    // without an error and without starting the engine, also when the engine is still in
    // `error` from an earlier attempt.
    void stopWhileFetchingEndsSilently_data() {
        QTest::addColumn<bool>("afterEngineError");
        QTest::addColumn<bool>("duringSync");
        QTest::newRow("fetching parameters") << false << false;
        QTest::newRow("fetching after an engine error") << true << false;
        QTest::newRow("syncing the session") << false << true;
        QTest::newRow("syncing after an engine error") << true << true;
    }
    // The route the attempt waits on is delayed by 400 ms. A second toggle, sent once that request
    // has arrived, is the stop. The attempt must then end in disconnected with no message and no
    // running engine.
    void stopWhileFetchingEndsSilently() {
        QFETCH(bool, afterEngineError);
        QFETCH(bool, duringSync);
        const QByteArray accesses = list({access("a1", "s1", "hysteria")});
        makeSession(accesses);
        makeHome();
        if (afterEngineError) {
            setBehaviour(QStringLiteral("ready_ms=-1\nexit_ms=0\nexit_code=3"));
            connectNow();
            QTRY_COMPARE(view()->stateName(), QStringLiteral("error"));
            setBehaviour(QStringLiteral("ready_ms=50"));
        }
        const QByteArray slowPath = duringSync ? "/api/client/accesses" : "/api/client/hysteria-config";
        auto slow = duringSync ? TestResponse::json(200, accesses) : TestResponse::json(200, kHysteriaConfig);
        slow.delay = 400ms;
        _api->setResponse(duringSync ? "GET" : "POST", slowPath, slow);
        // Baselines are taken because earlier steps, including a failed attempt, may already have
        // hit these routes.
        const int before = requestsTo(slowPath);
        const int fetchesBefore = requestsTo("/api/client/hysteria-config");
        bool attemptDone = false;
        // The attempt runs detached so the test can issue the stop while it is suspended on the
        // slow request.
        startDetached(flagWhenDone(_home->_toggleConnection(), &attemptDone), QStringLiteral("attempt"));
        // Waiting for the slow request to arrive makes sure the stop lands mid-fetch.
        QTRY_COMPARE(requestsTo(slowPath), before + 1);
        QCOMPARE(view()->stateName(), QStringLiteral("connecting"));
        test::await(_home->_toggleConnection());
        QTRY_VERIFY(attemptDone);
        QTRY_COMPARE(view()->stateName(), QStringLiteral("disconnected"));
        // Holds the state a while longer, so a late switch to error or connected would be caught.
        QTest::qWait(150);
        QCOMPARE(view()->stateName(), QStringLiteral("disconnected"));
        QVERIFY(!view()->message());
        QVERIFY(!_home->connection()->currentEngine()->isRunning());
        // A stop during the sync must keep the attempt from going on to fetch parameters.
        if (duringSync) QCOMPARE(requestsTo("/api/client/hysteria-config"), fetchesBefore);
    }

    // A failure before the engine ran shows this attempt's failure, not the engine's message from
    // an earlier run.
    void failureBeforeTheEngineRanIsThisAttempts() {
        makeSession(list({access("a1", "s1", "hysteria")}));
        makeHome();
        setBehaviour(QStringLiteral("ready_ms=-1\nexit_ms=0\nexit_code=3"));
        connectNow();
        QTRY_COMPARE(view()->stateName(), QStringLiteral("error"));
        // The first attempt fails because the engine exits with code 3, and that message is shown.
        QVERIFY2(view()->message().value_or(QString()).endsWith(QStringLiteral("(код 3).")),
                 qPrintable(view()->message().value_or(QString())));
        // The configuration cannot be written: its host is not a plain host name.
        QByteArray config = kHysteriaConfig;
        // A host with a blank in it makes writing the configuration fail before the engine is run.
        config.replace("\"127.0.0.1\"", "\"bad host\"");
        _api->setResponse("POST", "/api/client/hysteria-config", TestResponse::json(200, config));
        connectNow();
        QTRY_COMPARE(view()->stateName(), QStringLiteral("error"));
        // The second attempt's own failure replaces the earlier message from the engine's exit.
        QCOMPARE(view()->message().value_or(QString()),
                 QStringLiteral("Не удалось запустить Hysteria 2. Проверьте локальные файлы runtime."));
    }

    void connectAndDisconnectThroughTheEngine() {
        makeSession(list({access("a1", "s1", "hysteria")}));
        makeHome();
        // Waits for the start-up lookup first, so its result is not mistaken for the one made
        // after connecting.
        QTRY_COMPARE(view()->ipLine(), QStringLiteral("IP: ") + kIp);
        QStringList shown;
        QObject scope;
        // Records each state name only when it differs from the last, giving the sequence compared
        // at the end.
        connect(view(), &HomeViewModel::connectionStateChanged, &scope, [&] {
            if (shown.isEmpty() || shown.last() != view()->stateName()) shown << view()->stateName();
        });
        test::ConsoleCapture console;
        connectNow();
        QTRY_COMPARE(view()->stateName(), QStringLiteral("connected"));
        QVERIFY(view()->selectionLocked());
        QCOMPARE(view()->connectCaption(), QStringLiteral("ОТКЛЮЧИТЬ"));
        // The engine ran with the configuration written for the access.
        QFile log(engineLog());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The configuration file is named after the access id and lives in the configuration
        // directory.
        QVERIFY(log.readAll().contains(QDir(configDir()).filePath(QStringLiteral("hysteria-a1.yaml")).toUtf8()));
        // A successful probe shows whole milliseconds followed by " ms".
        QTRY_VERIFY(QRegularExpression(QStringLiteral("^\\d+ ms$")).match(view()->pingText()).hasMatch());
        QTRY_COMPARE(view()->ipLine(), QStringLiteral("IP: ") + kIp);
        QVERIFY(console.contains(QStringLiteral("[PING] main received VPN state=ProtocolServiceState.connected protocol=Hysteria 2")));
        QVERIFY(console.contains(QStringLiteral("[PING] monitor started server=Server s1 target=127.0.0.1")));
        QVERIFY(console.contains(QStringLiteral("[IP] external ip=") + kIp + QStringLiteral(" connected=true")));

        const qint64 pid = qobject_cast<Hysteria2Service*>(_home->connection()->currentEngine())->processId();
        QVERIFY(processAlive(pid));
        test::await(_home->_toggleConnection());
        QTRY_COMPARE(view()->stateName(), QStringLiteral("disconnected"));
        QVERIFY(!processAlive(pid));
        QCOMPARE(view()->pingText(), QStringLiteral("--"));
        // A full cycle passes through exactly these four states, in this order.
        QCOMPARE(shown, (QStringList{"connecting", "connected", "stopping", "disconnected"}));

        // Leaving the screen while connected stops the engine in the background.
        connectNow();
        QTRY_COMPARE(view()->stateName(), QStringLiteral("connected"));
        const qint64 second = qobject_cast<Hysteria2Service*>(_home->connection()->currentEngine())->processId();
        // Destroying the controller while connected must still end the engine process.
        _home.reset();
        QTRY_VERIFY(!processAlive(second));
    }

    // The tray's VPN item connects; "Выход" then stops the engine (also mid-attempt, which ends
    // silently), disposes the engines and releases the single-instance lock.
    void trayConnectsAndExitStopsEverything_data() {
        QTest::addColumn<bool>("midAttempt");
        QTest::newRow("connected") << false;
        QTest::newRow("while connecting") << true;
    }
    // A one-second-or-longer ready delay keeps the row "while connecting" in connecting when exit
    // comes. The tray's toggle runs detached, and exit must stop the process, dispose the engine
    // and release the lock before it returns.
    void trayConnectsAndExitStopsEverything() {
        QFETCH(bool, midAttempt);
        if (midAttempt) setBehaviour(QStringLiteral("ready_ms=3000"));
        makeSession(list({access("a1", "s1", "hysteria")}));
        makeHome();
        TrayController* tray = _home->tray()->controller();
        // The lock is taken here so that its release by exit can be checked.
        QVERIFY(DesktopSingleInstance::acquire(57437));
        bool toggled = false;
        startDetached(flagWhenDone(tray->_toggleFromTray(), &toggled), QStringLiteral("tray toggle"));
        auto* engine = qobject_cast<Hysteria2Service*>(_home->connection()->currentEngine());
        // Waits until the toggle has actually launched the process.
        QTRY_VERIFY(engine->processId() > 0);
        const qint64 pid = engine->processId();
        if (!midAttempt) QTRY_COMPARE(view()->stateName(), QStringLiteral("connected"));
        // The guard reads as null if exit deletes the engine, which counts as disposed too.
        QPointer<ProtocolService> guard(engine);

        test::await(tray->_exitFromTray());
        QVERIFY(!processAlive(pid));
        QVERIFY(!guard || guard->isDisposed());
        QVERIFY(!DesktopSingleInstance::isHeld());
        // The detached toggle must also come to an end once exit has run.
        QTRY_VERIFY(toggled);
        QTest::qWait(100);
        // An attempt cut short by exit must not leave the screen in error.
        QVERIFY2(view()->stateName() != QStringLiteral("error"), qPrintable(view()->statusLine()));
    }

    // The access check drops the selected access while connected: the engine stops and the
    // first remaining access is selected.
    void lostAccessWhileConnected() {
        makeSession(list({access("a1", "s1", "hysteria"), access("a3", "s3", "hysteria")}));
        makeHome();
        connectNow();
        QTRY_COMPARE(view()->stateName(), QStringLiteral("connected"));
        const qint64 pid = qobject_cast<Hysteria2Service*>(_home->connection()->currentEngine())->processId();
        // The access check, every 150 ms, picks up the shorter list by itself.
        _api->setResponse("GET", "/api/client/accesses", TestResponse::json(200, list({access("a3", "s3", "hysteria")})));
        QTRY_COMPARE(view()->stateName(), QStringLiteral("disconnected"));
        QCOMPARE(view()->selectedAccessId(), QStringLiteral("a3"));
        // Losing the access disconnects without an error message.
        QVERIFY(!view()->message());
        QVERIFY(!processAlive(pid));
        // While disconnected a withdrawn selection only moves.
        _api->setResponse("GET", "/api/client/accesses", TestResponse::json(200, list({access("a1", "s1", "hysteria")})));
        // Here the refresh is driven directly rather than waiting for the periodic check.
        test::await(_home->_refreshAccesses());
        QCOMPARE(view()->selectedAccessId(), QStringLiteral("a1"));
        QCOMPARE(view()->stateName(), QStringLiteral("disconnected"));
    }

    // Choosing VLESS while Hysteria 2 is connected stops Hysteria 2 before the Xray engine becomes
    // current; VLESS then connects through the real helper and engine double and leaves nothing.
    void switchingToVlessStopsHysteriaFirst() {
        // A copy of the real protected runtime lets the Xray check pass.
        _xrayRuntime = test::copyXrayRuntime(_dir->filePath(QStringLiteral("xray-runtime")));
        _api->setResponse("POST", "/api/client/vless-config", TestResponse::json(200, kVlessConfig));
        makeSession(list({access("a1", "s1", "hysteria"), access("a3", "s1", "vless")}));
        makeHome();
        connectNow();
        QTRY_COMPARE(view()->stateName(), QStringLiteral("connected"));
        auto* hysteria = qobject_cast<Hysteria2Service*>(_home->connection()->currentEngine());
        // The Xray engine already exists while Hysteria is current.
        auto* xray = qobject_cast<XrayService*>(_home->connection()->engine(ProtocolRuntimeKind::xray));
        QVERIFY(hysteria && xray);
        const qint64 hysteriaPid = hysteria->processId();
        bool xrayCurrentWhileHysteriaRan = false;
        QObject listening;
        // Every Hysteria state change records whether Xray had already become current while
        // Hysteria was still running.
        hysteria->connectStates(&listening, [&](State) {
            xrayCurrentWhileHysteriaRan |= hysteria->isRunning() && _home->connection()->currentEngine() == xray;
        });

        // The vless access is on the same server, so only the protocol changes.
        _home->changeProtocol(QStringLiteral("a3"));
        QTRY_COMPARE(_home->connection()->currentEngine(), xray);
        QVERIFY(!xrayCurrentWhileHysteriaRan);
        QVERIFY(!hysteria->isRunning());
        QVERIFY(!processAlive(hysteriaPid));
        QCOMPARE(view()->stateName(), QStringLiteral("disconnected"));

        connectNow();
        // The longer timeout leaves room for the elevated helper to start the engine.
        QTRY_COMPARE_WITH_TIMEOUT(view()->stateName(), QStringLiteral("connected"), 10000);
        QCOMPARE(view()->protocol(), QStringLiteral("VLESS + REALITY"));
        QVERIFY(QFile::exists(configDir() + QStringLiteral("/xray-a3.json")));
        // Both are optionals and must be set while connected.
        QVERIFY(xray->sessionDirectory() && xray->identity());
        const QString sessionDirectory = *xray->sessionDirectory();
        const qint64 enginePid = xray->identity()->pid;
        const qint64 helperPid = xray->helperProcessId();
        QVERIFY(processAlive(enginePid) && processAlive(helperPid));

        // Toggling while connected disconnects.
        connectNow();  // disconnect
        QTRY_COMPARE_WITH_TIMEOUT(view()->stateName(), QStringLiteral("disconnected"), 10000);
        // The session directory must already be gone once disconnected is shown.
        QVERIFY(!QFileInfo::exists(sessionDirectory));
        QTRY_VERIFY(!processAlive(enginePid) && !processAlive(helperPid));
    }

    void replacedEngineIsIgnored() {
        makeSession(kTwoServers);
        makeHome(true);
        QVERIFY(_scripted && _scriptedXray);
        // The first access uses hysteria, so that engine starts out current.
        QCOMPARE(_home->connection()->currentEngine(), _scripted.data());
        _home->changeServer(QStringLiteral("s2"));
        QTRY_COMPARE(_home->connection()->currentEngine(), _scriptedXray.data());
        // A state from the engine that is no longer current must not reach the view.
        _scripted->emitState(State::connected);
        QTest::qWait(50);
        QCOMPARE(view()->stateName(), QStringLiteral("disconnected"));
        // States from the current engine do reach the view.
        _scriptedXray->emitState(State::connecting);
        QTRY_COMPARE(view()->stateName(), QStringLiteral("connecting"));
    }

    void refreshRunsOneSync_data() {
        QTest::addColumn<int>("meStatus");
        QTest::addColumn<QStringList>("bars");
        QTest::newRow("answered") << 200 << QStringList{};
        // A refused profile request is reported in a message bar.
        QTest::newRow("refused") << 503
                                 << QStringList{"Control API отклонил получение профиля (код 503)."};
    }
    void refreshRunsOneSync() {
        QFETCH(int, meStatus);
        makeSession(kTwoServers);
        makeHome();
        auto slow = TestResponse::json(meStatus, meStatus == 200 ? kProfile : QByteArray("{}"));
        // The delay keeps the first refresh running while the second one is requested.
        slow.delay = 200ms;
        _api->setResponse("GET", "/api/client/me", slow);
        _home->refreshAccesses();
        QVERIFY(view()->refreshingAccesses());
        _home->refreshAccesses();
        QTRY_VERIFY(!view()->refreshingAccesses());
        // The overlapping request joins the running refresh, so the whole test makes exactly one
        // profile request.
        QCOMPARE(requestsTo("/api/client/me"), 1);
        QTEST(_bars, "bars");
    }

    void pingMonitor() {
        makeSession(kTwoServers);
        makeHome(true);
        test::ConsoleCapture console;
        // Counts console lines that begin with the prefix.
        const auto count = [&](const QString& start) {
            return std::count_if(console.lines().begin(), console.lines().end(),
                                 [&](const QString& l) { return l.startsWith(start); });
        };
        // Probe results and state changes leave the selector lists alone.
        QSignalSpy selection(view(), &HomeViewModel::selectionChanged);
        QSignalSpy pings(view(), &HomeViewModel::pingChanged);
        _scripted->emitState(State::connecting);
        QTRY_COMPARE(view()->stateName(), QStringLiteral("connecting"));
        // No value is shown while connecting.
        QCOMPARE(view()->pingText(), QStringLiteral("--"));
        _scripted->emitState(State::connected);
        QTRY_VERIFY(view()->pingText().endsWith(QStringLiteral(" ms")));
        QVERIFY(pings.count() >= 1);
        // Ping results and state changes must not touch the selector lists.
        QCOMPARE(selection.count(), 0);
        const QString first = view()->pingText();
        const int revision = view()->pingRevision();

        // A failed probe keeps the last value.
        _latency->fail = true;
        // A failed probe keeps the last shown value and its revision, and logs that it did so.
        QTRY_VERIFY(console.contains(QStringLiteral("[PING] main keeping last successful value=") + first +
                                     QStringLiteral(" after failed measurement")));
        QCOMPARE(view()->pingText(), first);
        QCOMPARE(view()->pingRevision(), revision);

        // A repeated `connected` starts no second monitor.
        _scripted->emitState(State::connected);
        // 250 ms covers at least two 100 ms ping ticks, time enough for a second monitor to start
        // if one were going to.
        QTest::qWait(250);
        QCOMPARE(count(QStringLiteral("[PING] monitor started")), 1);

        // A probe from before a reconnection is discarded.
        _latency->fail = false;
        // A 400 ms reply outlasts the reconnection below, so this probe comes back for an earlier
        // generation.
        _latency->delayMs = 400;
        const int measured = count(QStringLiteral("[PING] main measuring"));
        // Waits until a slow probe is actually under way.
        QTRY_COMPARE(count(QStringLiteral("[PING] main measuring")), measured + 1);
        _scripted->emitState(State::disconnected);
        // Reconnecting starts a new monitor and clears the display.
        _scripted->emitState(State::connected);
        QTRY_COMPARE(count(QStringLiteral("[PING] monitor started")), 2);
        QCOMPARE(view()->pingText(), QStringLiteral("--"));
        // While the old probe is still out, the new monitor's ticks are skipped rather than
        // overlapping it.
        QTRY_VERIFY(console.contains(QStringLiteral("[PING] main skipped tick: previous probe still running")));
        // The old probe's result arrives with a stale generation and is dropped exactly once,
        // leaving "--" shown.
        QTRY_VERIFY(count(QStringLiteral("[PING] main discarded value: stale generation=")) == 1);
        QCOMPARE(view()->pingText(), QStringLiteral("--"));
        _latency->delayMs = 5;
        QTRY_VERIFY(view()->pingText().endsWith(QStringLiteral(" ms")));
        // Leaving connected stops the monitor and resets the display to "--".
        _scripted->emitState(State::stopping);
        QTRY_COMPARE(view()->pingText(), QStringLiteral("--"));
        QVERIFY(console.contains(QStringLiteral("[PING] monitor stopped state=ProtocolServiceState.stopping; display=--")));
    }

    void quickStateChangesGiveOneAddress() {
        makeSession(kTwoServers);
        makeHome(true);
        QTRY_COMPARE(view()->ipLine(), QStringLiteral("IP: ") + kIp);
        // A slower lookup with a new address lets the state changes below happen while it is under
        // way.
        auto slow = TestResponse::text(200, "203.0.113.9");
        slow.delay = 150ms;
        _api->setResponse("GET", "/", slow);
        test::ConsoleCapture console;
        _scripted->emitState(State::connecting);
        // While connecting, the IP line shows a dash.
        QTRY_COMPARE(view()->ipLine(), QStringLiteral("IP: —"));
        // Two quick changes in a row.
        _scripted->emitState(State::error);
        _scripted->emitState(State::disconnected);
        QTRY_COMPARE(view()->ipLine(), QStringLiteral("IP: 203.0.113.9"));
        QTest::qWait(400);
        // Across the burst exactly one address is logged, the later one, with connected=false.
        QCOMPARE(console.lines().filter(QStringLiteral("[IP] external ip=")),
                 QStringList{QStringLiteral("[IP] external ip=203.0.113.9 connected=false")});
    }

    void finance_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("figures");
        // The amounts are shown with two decimals and a rouble sign.
        QTest::newRow("figures") << 200 << "figures" << QStringList{"15000.00 ₽", "9350.50 ₽", "700.00 ₽"};
        // Whether unpublished or refused, finance shows as unavailable with empty figures.
        QTest::newRow("not published") << 404 << "unavailable" << QStringList{"", "", ""};
        QTest::newRow("refused") << 500 << "unavailable" << QStringList{"", "", ""};
    }
    void finance() {
        QFETCH(int, status);
        auto answer = TestResponse::json(
            status, "{\"target_amount\":\"15000.00\",\"total_contributed\":\"9350.50\",\"my_contribution\":\"700.00\"}");
        // The delay makes the initial "hidden" state observable before the answer arrives.
        answer.delay = 150ms;
        // The route is set before the controller exists, since the request is made as the screen
        // starts.
        _api->setResponse("GET", "/api/client/finance", answer);
        makeSession(kTwoServers);
        makeHome();
        QCOMPARE(view()->financeState(), QStringLiteral("hidden"));
        QTRY_VERIFY(view()->financeState() != QStringLiteral("hidden"));
        QTEST(view()->financeState(), "state");
        QTEST((QStringList{view()->financeTarget(), view()->financeTotal(), view()->financeMine()}), "figures");
    }

    void logout_data() {
        QTest::addColumn<bool>("engineKeepsRunning");
        QTest::newRow("engine stops") << false;
        QTest::newRow("engine keeps running") << true;
    }
    void logout() {
        QFETCH(bool, engineKeepsRunning);
        makeSession(kTwoServers);
        makeHome(true);
        // In the second row the engine's stop leaves it running, so logout must refuse.
        _scripted->stopKeepsRunning = engineKeepsRunning;
        connectNow();
        QCOMPARE(_scripted->starts, 1);
        _scripted->emitState(State::connected);
        QTRY_COMPARE(view()->stateName(), QStringLiteral("connected"));

        // _logout reports whether the session was actually removed.
        const bool loggedOut = test::await(_home->_logout());
        QCOMPARE(loggedOut, !engineKeepsRunning);
        QVERIFY(!view()->loggingOut());
        if (engineKeepsRunning) {
            // The session and its file are kept and the VPN is left connected, as the message
            // says.
            QCOMPARE(_bars, QStringList{QStringLiteral("Не удалось безопасно выйти: Bad state: VPN не остановился. VPN "
                                                       "оставлен включённым, сессия не удалена.")});
            QVERIFY(_session->session());
            QVERIFY(QFile::exists(QDir(configDir()).filePath(QStringLiteral("session.json"))));
            QCOMPARE(view()->stateName(), QStringLiteral("connected"));
        } else {
            QVERIFY(_bars.isEmpty());
            // The session, its file, the access list and the selection are all cleared.
            QVERIFY(!_session->session());
            QVERIFY(!QFile::exists(QDir(configDir()).filePath(QStringLiteral("session.json"))));
            QTRY_COMPARE(view()->stateName(), QStringLiteral("disconnected"));
            QVERIFY(view()->accesses().isEmpty());
            QCOMPARE(view()->selectedAccessId(), QString());
        }
    }

    // The update machinery starts with the screen; an installation stops the screen's engines and
    // a leftover engine process at the protected runtime the screen checks.
    void updateStartsWithTheScreenAndStopsItsEngines() {
        makeSession(list({access("a1", "s1", "hysteria")}));
        // LOCALAPPDATA is set to the temporary directory for this test only.
        const test::ScopedEnv logHere{{"LOCALAPPDATA", _dir->path()}};
        _xrayRuntime.directory = QFileInfo(_dir->path()).canonicalFilePath() + QStringLiteral("/installed-xray");
        const QString engine = _xrayRuntime.directory + QStringLiteral("/xray");
        QDir().mkpath(_xrayRuntime.directory);
        QVERIFY(QFile::copy(test::outDir() + QStringLiteral("/privileged/xray/xray"), engine));
        const QString engineConfig = _dir->filePath(QStringLiteral("leftover.json"));
        QFile config(engineConfig);
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The leftover engine's configuration names a tun inbound and a vless outbound.
        config.write("{\"inbounds\":[{\"protocol\":\"tun\",\"settings\":{\"name\":\"OvrinVPN\"}}],"
                     "\"outbounds\":[{\"protocol\":\"vless\"}]}");
        config.close();
        QProcess leftover;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRAY_DOUBLE_TUN"), QStringLiteral("off"));
        leftover.setProcessEnvironment(env);
        // Starts an engine process from the protected runtime directory without the screen knowing
        // about it.
        leftover.start(engine, {QStringLiteral("run"), QStringLiteral("-c"), engineConfig});
        QVERIFY(leftover.waitForStarted());
        test::ConsoleCapture console;
        makeHome(true);
        // The update machinery logs its settings as the screen is created.
        QVERIFY(console.contains(QStringLiteral("updater: platform=linux manifest scheme=https channel=tester build=58 "
                                                "allowInsecureHttp=false allowed=true")));
        QVERIFY(_home->updates()->controller());
        // Updates are downloaded into the configuration directory.
        QCOMPARE(_home->updates()->controller()->downloadDirectory(),
                 QDir(configDir()).filePath(QStringLiteral("updates")));

        connectNow();
        QVERIFY(_scripted->running);
        QStringList launched;
        // The shutdown steps come from the screen's parts, with the installer launch replaced so
        // it only records that it ran.
        UpdateShutdown::Steps steps = homeUpdateSteps(_home->parts());
        steps.launchUpdater = [&launched]() -> QCoro::Task<> {
            launched << QStringLiteral("installer");
            co_return;
        };
        // The scripted Xray engine is not running, so Xray counts as inactive.
        QVERIFY(!steps.isXrayActive());
        UpdateShutdown shutdown(std::move(steps));
        // The leftover process is still running before the shutdown.
        QCOMPARE(leftover.state(), QProcess::Running);
        // The shutdown stops and disposes both engines, then launches the installer once.
        test::await(shutdown.run());
        QVERIFY(!_scripted->running);
        QVERIFY(_scripted->isDisposed());
        QVERIFY(_scriptedXray->isDisposed());
        QCOMPARE(launched, QStringList{QStringLiteral("installer")});
        // The leftover process ends too, either already or within three seconds.
        QVERIFY(leftover.state() == QProcess::NotRunning || leftover.waitForFinished(3000));
    }
};

QTEST_GUILESS_MAIN(HomeControllerTest)
#include "test_home_controller.moc"
