// The whole path a new user walks, in the real root with the real controllers: activation with a
// one-time code, the home screen with servers and flags, a Hysteria 2 connection through the engine
// double (Подключение... → Подключено), disconnection, the same through VLESS (the elevated helper
// and the Xray engine double from a private copy of the protected runtime), and logout back to the
// activation screen. The Control API is the HTTPS test double.
#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "home/connection_orchestrator.h"
#include "home/home_controller.h"
#include "https_test_server.h"
#include "main/app_root.h"
#include "main/session_gate.h"
#include "platform/secret_protection.h"
#include "services/api/control_api_client.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria_runtime.h"
#include "services/vpn/xray_service.h"
#include "test_certificates.h"
#include "test_support.h"
#include "xray_runtime_copy.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {
// Three accesses on two servers: both srv-ams entries (Hysteria and VLESS) collapse into one
// server row, so the home screen lists 2 servers. The " nl " and "FI" country codes check trimming
// and case handling in the flag lookup.
const QByteArray kAccesses =
    R"([{"id":"acc-nl","server_id":"srv-ams","server_name":"Amsterdam 1","location":"Амстердам","protocol":"hysteria",)"
    R"("country_code":" nl ","enabled":true,"server_enabled":true},)"
    R"({"id":"acc-nl-vless","server_id":"srv-ams","server_name":"Amsterdam 1","location":"Амстердам",)"
    R"("protocol":"vless","country_code":"nl","enabled":true,"server_enabled":true},)"
    R"({"id":"acc-fi","server_id":"srv-hel","server_name":"Helsinki 1","location":"Хельсинки","protocol":"hysteria",)"
    R"("country_code":"FI","enabled":true,"server_enabled":true}])";
// The same profile is embedded in the activation response and served by /api/client/me, so both
// paths agree.
const QByteArray kProfile = R"({"id":"cust-1","display_name":"Анна","nickname":"anna"})";

// The state letter follows the command name's closing parenthesis and a space, hence end + 2.
// lastIndexOf copes with a ')' inside the name. A stat file with no ')' counts as alive.
bool processAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end < 0 || text.mid(end + 2, 1) != "Z";  // a zombie is gone
}

void typeText(QWindow* window, const QString& text) {
    // Keys are sent one at a time, so the field's own formatting sees each character; toLatin1
    // limits the text to Latin-1 characters.
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}
}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

    std::optional<CertificateAuthority> _ca;
    // These members are shared by the whole test case; _dir holds the device key, the Xray copy,
    // the app folder and the config folder.
    std::unique_ptr<HttpsTestServer> _api;
    QTemporaryDir _dir;
    XrayRuntime::Options _xrayRuntime;

    QQuickItem* item(QQuickView& view, const char* key) const {
        return view.rootObject()->findChild<QQuickItem*>(QString::fromLatin1(key));
    }
    // An empty text for a missing item lets QTRY_COMPARE keep polling instead of failing on a null
    // pointer.
    QString text(QQuickView& view, const char* key) const {
        QQuickItem* found = item(view, key);
        return found ? found->property("text").toString() : QString();
    }
    // A failed QVERIFY2 here returns only from this helper. The click waits until the item can
    // take it, then hits its centre mapped into scene coordinates.
    void click(QQuickView& view, const char* key) {
        QQuickItem* target = item(view, key);
        QVERIFY2(target, key);
        QTRY_VERIFY(target->isVisible() && target->isEnabled());
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    }

private Q_SLOTS:
    // The CA comes first because the server certificate is issued from it. The device key path is
    // set before any session exists.
    void initTestCase() {
        _ca.emplace();
        setDeviceKeyPath(_dir.filePath(QStringLiteral("key/device-key")));
        _api = std::make_unique<HttpsTestServer>(_ca->issueServerCertificate());
        QVERIFY(_api->listen());
        // The activation answer embeds kProfile and kAccesses, so the home screen right after
        // activation matches what the later GET requests return.
        _api->setResponse("POST", "/api/activation/activate",
                          TestResponse::json(200, R"({"device_id":"dev-1","device_secret":"e2e-secret","profile":)" +
                                                      kProfile + R"(,"accesses":)" + kAccesses + "}"));
        _api->setResponse("GET", "/api/client/me", TestResponse::json(200, kProfile));
        _api->setResponse("GET", "/api/client/accesses", TestResponse::json(200, kAccesses));
        _api->setResponse("GET", "/api/client/finance",
                          TestResponse::json(200, R"({"target_amount":"15000.00","total_contributed":"9350.50","my_contribution":"700.00"})"));
        _api->setResponse("POST", "/api/client/hysteria-config",
                          TestResponse::json(200, R"({"access_id":"acc-nl","endpoint_host":"127.0.0.1","port":24444,)"
                                                  R"("server_name_sni":"ams1.demo.test","username":"anna-ams1"})"));
        _api->setResponse("POST", "/api/client/vless-config",
                          TestResponse::json(200, R"({"access_id":"acc-nl-vless","uuid":"6f1c2d3e-4a5b-4c6d-8e7f-90a1b2c3d4e5",)"
                                                  R"("endpoint_host":"127.0.0.1","port":24443,"server_name_sni":"www.demo-cdn.test",)"
                                                  R"("public_key":"Wq3v9kM2xYbR7tH1pLsN4eJ8cF6gD0aZ5uV2iOyT3Qk","short_id":"3fa1"})"));
        _api->setResponse("GET", "/", TestResponse::text(200, "203.0.113.9"));
        // Digests are computed on the copy, so the options check exactly the files in this folder.
        _xrayRuntime = test::copyXrayRuntime(_dir.filePath(QStringLiteral("privileged/xray")));
        // The engine double where the runtime search finds it, ready shortly after its start.
        const QString engine = QDir(_dir.filePath(QStringLiteral("app"))).filePath(HysteriaRuntime::relativeEnginePath());
        QDir().mkpath(QFileInfo(engine).absolutePath());
        QVERIFY(QFile::copy(test::outDir() + QStringLiteral("/runtime/hysteria/hysteria"), engine));
        QFile behaviour(QFileInfo(engine).absolutePath() + QStringLiteral("/hysteria-double.conf"));
        QVERIFY(behaviour.open(QIODevice::WriteOnly));
        // The behaviour file is written beside the engine copy and is closed when `behaviour` goes
        // out of scope.
        behaviour.write("ready_ms=300\n");
    }
    void cleanupTestCase() {
        // The server is destroyed first, then the device key override set in initTestCase is
        // cleared.
        _api.reset();
        setDeviceKeyPath({});
    }

    void newUserActivatesConnectsDisconnectsAndLogsOut() {
        const QString configDir = _dir.filePath(QStringLiteral("cfg"));
        // Besides its usual roots, the client trusts the test CA's certificate, which signed the
        // server's certificate.
        auto client = std::make_shared<ControlApiClient>(_api->baseUrl(), QList<QSslCertificate>{_ca->certificate()});
        DeviceIdentity identity{QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
        // The session is stored in configDir, which is where the logout check looks for
        // session.json.
        SessionController session(client, identity, std::make_shared<FileSessionStore>(configDir));

        QQuickView view;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1280, 720);
        HomeSettings settings;
        settings.configDirectory = configDir;
        settings.splitTunnelDirectory = configDir + QStringLiteral("/split-tunnel");
        settings.runtimeRoot = _dir.filePath(QStringLiteral("app"));
        settings.ping.latencyTarget = _api->baseUrl();  // answers quickly; any response head counts
        settings.ping.ipLookupHost = QStringLiteral("127.0.0.1:%1").arg(_api->port());
        settings.ping.extraCaCertificates = {_ca->certificate()};
        settings.hysteriaCleanup = [](QString) -> QCoro::Task<> { co_return; };
        settings.xrayRuntime = _xrayRuntime;
        // Short delays keep the VLESS connect and status polling quick in the test.
        settings.xrayService.connectDelay = 500ms;
        settings.xrayService.statusPollInterval = 50ms;
        // Once a session exists, the gate builds the HomeController through this factory; settings
        // are captured by value, so the lambda keeps its own copy.
        auto* gate = new SessionGate(
            &session, [settings](SessionController* s, QObject* parent) { return new HomeController(s, settings, parent); },
            {}, &view);
        QVERIFY(showApplicationRoot(&view, false, gate));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The gate starts only after the window is exposed, so focus and clicks reach real items.
        gate->start();

        // Activation.
        QTRY_VERIFY(item(view, "activation-code-field"));
        QTRY_VERIFY(item(view, "activation-code-field")->hasActiveFocus());
        typeText(&view, QStringLiteral("ovrn7k4qm2xd9plaw3rt"));
        // Twenty lowercase characters become uppercase groups of four joined by dashes.
        QCOMPARE(text(view, "activation-code-field"), QStringLiteral("OVRN-7K4Q-M2XD-9PLA-W3RT"));
        click(view, "activation-button");

        // Home: servers with flags, finance, profile.
        QTRY_VERIFY(item(view, "connect-button"));
        QCOMPARE(text(view, "state-title"), QStringLiteral("Отключено"));
        QTRY_COMPARE(text(view, "finance-target-value"), QStringLiteral("15000.00 ₽"));
        auto* home = qobject_cast<HomeController*>(gate->home());
        QVERIFY(home);
        const QVariantList servers = home->view()->property("servers").toList();
        // Three accesses with two server ids give two rows, and Amsterdam comes first.
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers[0].toMap().value("title").toString(), QStringLiteral("Amsterdam 1 · Амстердам"));
        // The flag is taken from " nl " trimmed and lowercased, and the check below confirms the
        // resource exists.
        QCOMPARE(servers[0].toMap().value("flag").toString(), QStringLiteral("qrc:/assets/flags/nl.svg"));
        QVERIFY(QFile::exists(QStringLiteral(":/assets/flags/nl.svg")));

        // Connect through Hysteria 2.
        click(view, "connect-button");
        QTRY_COMPARE(text(view, "state-title"), QStringLiteral("Подключение..."));
        QTRY_COMPARE_WITH_TIMEOUT(text(view, "state-title"), QStringLiteral("Подключено"), 10000);
        QCOMPARE(text(view, "connect-caption"), QStringLiteral("ОТКЛЮЧИТЬ"));
        // The config file is named after the access id.
        QVERIFY(QFile::exists(configDir + QStringLiteral("/hysteria-acc-nl.yaml")));
        QTRY_COMPARE(text(view, "ip-line"), QStringLiteral("IP: 203.0.113.9"));
        QVERIFY(!item(view, "server-selector")->isEnabled());  // locked while connected

        // Disconnect.
        click(view, "connect-button");
        QTRY_COMPARE_WITH_TIMEOUT(text(view, "state-title"), QStringLiteral("Отключено"), 10000);
        QVERIFY(item(view, "server-selector")->isEnabled());

        // The same server through VLESS, chosen with the keyboard in the protocol list.
        QCOMPARE(item(view, "protocol-selector")->property("displayText").toString(), QStringLiteral("Hysteria 2"));
        item(view, "protocol-selector")->forceActiveFocus();
        // Key_Down on the focused protocol list moves from Hysteria 2 to the next entry.
        QTest::keyClick(&view, Qt::Key_Down);
        QTRY_COMPARE(item(view, "protocol-selector")->property("displayText").toString(),
                     QStringLiteral("VLESS + REALITY"));
        auto* xray = qobject_cast<XrayService*>(home->connection()->engine(ProtocolRuntimeKind::xray));
        QVERIFY(xray);
        // The test waits for the orchestrator to switch engines before connecting, or the click
        // could still go to Hysteria.
        QTRY_COMPARE(home->connection()->currentEngine(), xray);
        click(view, "connect-button");
        QTRY_COMPARE(text(view, "state-title"), QStringLiteral("Подключение..."));
        QTRY_COMPARE_WITH_TIMEOUT(text(view, "state-title"), QStringLiteral("Подключено"), 10000);
        QVERIFY(QFile::exists(configDir + QStringLiteral("/xray-acc-nl-vless.json")));
        QVERIFY(xray->sessionDirectory() && xray->identity());
        // The folder and process ids are recorded while connected, so cleanup can be checked after
        // disconnection.
        const QString sessionDirectory = *xray->sessionDirectory();
        const qint64 enginePid = xray->identity()->pid;
        const qint64 helperPid = xray->helperProcessId();
        QVERIFY(processAlive(enginePid) && processAlive(helperPid));
        click(view, "connect-button");
        QTRY_COMPARE_WITH_TIMEOUT(text(view, "state-title"), QStringLiteral("Отключено"), 10000);
        // Disconnection removes the session folder by the time the state reads Отключено.
        QVERIFY(!QFileInfo::exists(sessionDirectory));
        // Polled, since the engine and helper may exit a little after the state changes.
        QTRY_VERIFY(!processAlive(enginePid) && !processAlive(helperPid));
        // Where the double could hold a real adapter (root, private network), it is gone too.
        QVERIFY(!QNetworkInterface::interfaceFromName(QStringLiteral("OvrinVPN")).isValid());

        // Log out through the menu and the confirmation dialog.
        click(view, "home-menu-button");
        // The logout entry is reached through the menu, and the confirmation dialog must be
        // accepted.
        click(view, "menu-logout");
        click(view, "logout-confirm");
        QTRY_VERIFY(item(view, "activation-code-field"));
        QCOMPARE(session.status(), SessionController::Status::unauthenticated);
        // Logout removes the stored session file along with the session state.
        QVERIFY(!QFile::exists(configDir + QStringLiteral("/session.json")));
    }
};

// QTEST_MAIN creates the application object the views need and runs each private slot, with
// initTestCase first and cleanupTestCase last.
QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
