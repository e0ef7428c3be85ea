// A distinctive device secret goes through everything the session records do with it, and then
// through the whole client: activation against the HTTPS test Control API, a sync, a Hysteria 2
// connection through the engine double, a VLESS connection through the Xray engine double and the
// real elevated helper, disconnection and logout. It must show up nowhere but where a protocol
// needs it (the Hysteria engine configuration, owner-only): not in any text form, exception text,
// console line, the accessibility tree, the test run's own output, or in the clear (or plainly
// encoded) in any other file written; after logout in no file at all. The VLESS user id works like
// a password too (the Xray server admits whoever shows it; every message masks it): it may appear
// only in the Xray configuration, owner-only, and after logout nowhere.
//
// Each scenario runs in a child process of this test so that its whole output can be searched,
// with its configuration, data and temporary folders inside one directory the parent searches.
#include <QAccessible>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "home/connection_orchestrator.h"
#include "home/home_controller.h"
#include "home/home_view_model.h"
#include "https_test_server.h"
#include "main/app_root.h"
#include "main/session_gate.h"
#include "models/client_session.h"
#include "platform/secret_protection.h"
#include "services/api/api_config.h"
#include "services/api/control_api_client.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria_runtime.h"
#include "services/vpn/xray_service.h"
#include "support/console.h"
#include "test_certificates.h"
#include "test_support.h"
#include "xray_runtime_copy.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {

const QString canary = QStringLiteral("CANARY-9d41e7b2-do-not-leak");
// The VLESS user id the Control API hands out for the canary device.
const QString vlessUuid = QStringLiteral("c4a7e1d2-9b3f-4e8a-8d61-5f0c2b7a9e34");

// The forms in which a leak of `secret` would still be readable.
QList<QByteArray> leakForms(const QString& secret) {
    const QByteArray utf8 = secret.toUtf8();
    return {utf8, utf8.toBase64(), utf8.toHex(), utf8.toPercentEncoding(),
            QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)};
}

QString firstLeak(const QByteArray& haystack, const QString& secret = canary) {
    for (const auto& form : leakForms(secret))
        if (haystack.contains(form)) return QString::fromLatin1(form);
    return {};
}

ClientSession canarySession() {
    ClientAccess access;
    access.id = QStringLiteral("acc-1");
    access.enabled = access.serverEnabled = true;
    ClientProfile profile;
    profile.id = QStringLiteral("p-1");
    profile.nickname = QStringLiteral("nick");
    return ClientSession{{QStringLiteral("dev-canary"), canary},
                         DeviceIdentity::forThisPlatform(),
                         profile,
                         {access},
                         nowInstant()};
}

// Files under `root` that hold the canary in any readable form, with their permissions.
struct Holder {
    QString path;
    QFileDevice::Permissions permissions;
};
QList<Holder> holders(const QString& root, int* scanned = nullptr, const QString& secret = canary) {
    QList<Holder> found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (scanned) ++*scanned;
        if (!file.open(QIODevice::ReadOnly)) {
            found.append({file.fileName() + QStringLiteral(" (unreadable)"), file.permissions()});
            continue;
        }
        if (!firstLeak(file.readAll(), secret).isEmpty()) found.append({file.fileName(), file.permissions()});
    }
    return found;
}

QString describe(const QList<Holder>& found) {
    QStringList lines;
    for (const auto& holder : found)
        lines << holder.path + QStringLiteral(" %1").arg(int(holder.permissions), 0, 16);
    return lines.join(QStringLiteral("; "));
}

const auto ownerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// Every text the accessibility tree of `window` offers: names, descriptions, values, help and
// the text of text controls.
void collectAccessibleTexts(QAccessibleInterface* node, QStringList& out, int depth = 0) {
    if (!node || !node->isValid() || depth > 64) return;
    for (const auto kind :
         {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
        if (const QString text = node->text(kind); !text.isEmpty()) out << text;
    if (QAccessibleTextInterface* text = node->textInterface()) out << text->text(0, text->characterCount());
    if (QAccessibleValueInterface* value = node->valueInterface()) out << value->currentValue().toString();
    for (int i = 0; i < node->childCount(); ++i) collectAccessibleTexts(node->child(i), out, depth + 1);
}

// Runs this program's `scenario` test function in a child with the folders under `root`;
// answers its whole output (standard output and error) and exit code.
std::pair<QByteArray, int> runScenario(const QString& scenario, const QString& root) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OVRIN_CANARY_DIR"), root);
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    for (const char* dir : {"/home", "/config", "/data", "/cache", "/tmp"})
        QDir().mkpath(root + QLatin1String(dir));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {scenario});
    if (!child.waitForFinished(120000)) child.kill();
    child.waitForFinished();
    return {child.readAll(), child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1};
}

// Prints a text that the run produces; the parent searches all of it.
void show(const QString& label, const QString& text) {
    consoleLine(QStringLiteral("[CANARY] ") + label + QStringLiteral(": ") + text);
}

void showFailure(const QString& label, const std::function<void()>& action) {
    try {
        action();
        show(label, QStringLiteral("no failure"));
    } catch (const std::exception& e) {
        show(label, errorText(e));
        show(label + QStringLiteral(" what"), QString::fromUtf8(e.what()));
        show(label + QStringLiteral(" pointer"), errorText(std::current_exception()));
    }
}

}  // namespace

class SecretCanaryTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The parent: runs the scenario in a child and searches its output and its files.
    void canaryAppearsNowhere() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto [output, exitCode] = runScenario(QStringLiteral("scenario"), dir.path());
        QCOMPARE(firstLeak(output), QString());
        QVERIFY2(exitCode == 0, output.constData());
        // The scenario really ran and printed its texts.
        QVERIFY2(output.contains("PASS   : SecretCanaryTest::scenario()"), output.constData());
        QVERIFY(output.contains("[CANARY] credential: DeviceCredential(deviceId: dev-canary)"));
        QVERIFY(output.contains(
            "[CANARY] session: ClientSession(deviceId: dev-canary, profile: nick, accesses: 1)"));
        QVERIFY(output.contains("[CANARY] key refused: SecretProtectionException: "));
        QVERIFY(output.contains("[CANARY] wrong type: JsonFormatException: "));

        int files = 0;
        const auto found = holders(dir.path(), &files);
        QVERIFY2(found.isEmpty(), qPrintable(describe(found)));
        QVERIFY(files >= 3);  // session.json, session-plain-rewritten.json, the key
    }

    // The child: everything the records do with the secret, every text it can reach.
    void scenario() {
        const QString dirPath = qEnvironmentVariable("OVRIN_CANARY_DIR");
        if (dirPath.isEmpty()) QSKIP("runs only as the child of canaryAppearsNowhere");
        const QDir dir(dirPath);
        const ClientSession session = canarySession();

        // Written and read back: the secret survives, in protected form only.
        QFile out(dir.filePath(QStringLiteral("session.json")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(dumpCompact(session.toJson()));
        out.close();
        QVERIFY(out.open(QIODevice::ReadOnly));
        const auto readBack = ClientSession::fromJson(*parseJson(out.readAll()));
        QVERIFY(readBack && readBack->credential.deviceSecret == canary);
        QVERIFY(readBack->credential.headers().at(1).second == canary.toUtf8());

        // A plain legacy file is read and written back protected.
        OrderedJson legacy = session.toJson();
        legacy["credential"] = OrderedJson{{"device_id", "dev-canary"}, {"device_secret", toStd(canary)}};
        const auto fromLegacy = ClientSession::fromJson(legacy);
        QVERIFY(fromLegacy && fromLegacy->credential.deviceSecret == canary);
        QFile rewritten(dir.filePath(QStringLiteral("session-plain-rewritten.json")));
        QVERIFY(rewritten.open(QIODevice::WriteOnly));
        rewritten.write(dumpCompact(fromLegacy->toJson()));
        rewritten.close();

        show(QStringLiteral("credential"), session.credential.text());
        show(QStringLiteral("session"), session.text());
        show(QStringLiteral("read back"), readBack->text());
        show(QStringLiteral("device"), QString::fromUtf8(dumpCompact(session.device.toJson())));
        show(QStringLiteral("stored credential"),
             QString::fromUtf8(dumpCompact(session.credential.toJson())));

        // Failures on the secret's way: a wrong-typed value next to it, a secret placed where a
        // text is expected, an unusable key, damaged protected data.
        OrderedJson wrong = session.toJson();
        wrong["profile"]["display_name"] = OrderedJson{{"secret", toStd(canary)}};
        showFailure(QStringLiteral("wrong type"), [&] { ClientSession::fromJson(wrong); });
        OrderedJson secretAsId = legacy;
        secretAsId["credential"]["device_id"] = 5;
        showFailure(QStringLiteral("bad id"), [&] {
            show(QStringLiteral("bad id read"), ClientSession::fromJson(secretAsId) ? "session" : "none");
        });
        OrderedJson damaged = session.toJson();
        damaged["credential"]["device_secret_protected"] =
            "AAAA" + damaged["credential"]["device_secret_protected"].get<std::string>();
        show(QStringLiteral("damaged"),
             ClientSession::fromJson(damaged) ? QStringLiteral("session") : QStringLiteral("none"));

        const QString key = deviceKeyPath();
        QVERIFY(QFile::setPermissions(
            key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        showFailure(QStringLiteral("key refused"), [&] { session.toJson(); });
        showFailure(QStringLiteral("key refused for credential"), [&] { session.credential.toJson(); });
        QVERIFY(!ClientSession::fromJson(*parseJson(dumpCompact(legacy.at("credential")))));
        QVERIFY(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    // The parent of the whole-client run: its output, its files and its accessibility texts.
    void clientRunLeavesNoSecret() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto [output, exitCode] = runScenario(QStringLiteral("clientRun"), dir.path());
        QCOMPARE(firstLeak(output), QString());
        QCOMPARE(firstLeak(output, vlessUuid), QString());
        QVERIFY2(exitCode == 0, output.constData());
        QVERIFY2(output.contains("PASS   : SecretCanaryTest::clientRun()"), output.constData());
        // The run reached every stage, and the accessibility tree was really read.
        for (const char* stage : {"[CANARY] a11y activation: ", "[CANARY] a11y connected: ",
                                  "[CANARY] a11y connected vless: ", "[CANARY] a11y logged out: "})
            QVERIFY2(output.contains(stage), stage);
        QVERIFY(output.contains("Активировать"));
        QVERIFY(output.contains("ОТКЛЮЧИТЬ"));
        QVERIFY(output.contains("VLESS + REALITY"));
        // After logout no file anywhere holds either secret (the engine configurations included).
        int files = 0;
        const auto found = holders(dir.path(), &files) + holders(dir.path(), nullptr, vlessUuid);
        QVERIFY2(found.isEmpty(), qPrintable(describe(found)));
        QVERIFY(files >= 2);  // the device key and the engine doubles' files at least
    }

    // The child: activation, sync, connect, disconnect, logout, as a user does them.
    void clientRun() {
        const QString root = qEnvironmentVariable("OVRIN_CANARY_DIR");
        if (root.isEmpty()) QSKIP("runs only as the child of clientRunLeavesNoSecret");
        qunsetenv("LOCALAPPDATA");
        qunsetenv("APPDATA");
        QAccessible::setActive(true);
        const QString configDir = ApiConfig::defaultConfigDirectory();
        QVERIFY(configDir.startsWith(root));

        CertificateAuthority ca;
        HttpsTestServer api(ca.issueServerCertificate());
        QVERIFY(api.listen());
        const QByteArray accesses =
            R"([{"id":"acc-nl","server_id":"srv-ams","server_name":"Amsterdam 1","location":"Амстердам",)"
            R"("protocol":"hysteria","country_code":"NL","enabled":true,"server_enabled":true},)"
            R"({"id":"acc-vl","server_id":"srv-ams","server_name":"Amsterdam 1","location":"Амстердам",)"
            R"("protocol":"vless","country_code":"NL","enabled":true,"server_enabled":true}])";
        const QByteArray profile = R"({"id":"cust-1","display_name":"Анна","nickname":"anna"})";
        api.setResponse(
            "POST", "/api/activation/activate",
            TestResponse::json(200, R"({"device_id":"dev-canary","device_secret":")" + canary.toUtf8() +
                                        R"(","profile":)" + profile + R"(,"accesses":)" + accesses + "}"));
        api.setResponse("GET", "/api/client/me", TestResponse::json(200, profile));
        api.setResponse("GET", "/api/client/accesses", TestResponse::json(200, accesses));
        api.setResponse("GET", "/api/client/finance", TestResponse::json(404, "{}"));
        api.setResponse(
            "POST", "/api/client/hysteria-config",
            TestResponse::json(200, R"({"access_id":"acc-nl","endpoint_host":"127.0.0.1","port":24444,)"
                                    R"("server_name_sni":"ams1.demo.test","username":"anna"})"));
        api.setResponse(
            "POST", "/api/client/vless-config",
            TestResponse::json(200, R"({"access_id":"acc-vl","uuid":")" + vlessUuid.toUtf8() +
                                        R"(","endpoint_host":"127.0.0.1","port":24445,)"
                                        R"("public_key":"Wq3v9kM2xYbR7tH1pLsN4eJ8cF6gD0aZ5uV2iOyT3Qk",)"
                                        R"("server_name_sni":"www.example.net","short_id":"3fa1"})"));
        api.setResponse("GET", "/", TestResponse::text(200, "203.0.113.9"));

        // The engine double where the runtime search finds it.
        const QString appDir = root + QStringLiteral("/app");
        const QString engine = QDir(appDir).filePath(HysteriaRuntime::relativeEnginePath());
        QVERIFY(QDir().mkpath(QFileInfo(engine).absolutePath()));
        QVERIFY(QFile::copy(test::outDir() + QStringLiteral("/runtime/hysteria/hysteria"), engine));
        QFile behaviour(QFileInfo(engine).absolutePath() + QStringLiteral("/hysteria-double.conf"));
        QVERIFY(behaviour.open(QIODevice::WriteOnly));
        behaviour.write("ready_ms=200\n");
        behaviour.close();

        auto client =
            std::make_shared<ControlApiClient>(api.baseUrl(), QList<QSslCertificate>{ca.certificate()});
        SessionController session(client, DeviceIdentity::forThisPlatform(),
                                  std::make_shared<FileSessionStore>(configDir));
        QQuickView view;
        view.resize(1280, 720);
        HomeSettings settings;
        settings.configDirectory = configDir;
        settings.runtimeRoot = appDir;
        settings.ping.latencyTarget = api.baseUrl();
        settings.ping.ipLookupHost = QStringLiteral("127.0.0.1:%1").arg(api.port());
        settings.ping.extraCaCertificates = {ca.certificate()};
        settings.hysteriaCleanup = [](QString) -> QCoro::Task<> { co_return; };
        // The protected Xray runtime: the engine double and the real elevated helper.
        settings.xrayRuntime = test::copyXrayRuntime(root + QStringLiteral("/xray-runtime"));
        settings.xrayService.connectDelay = 300ms;
        settings.xrayService.statusInterval = 50ms;
        settings.xrayService.heartbeatInterval = 100ms;
        settings.xrayService.statusPollInterval = 50ms;
        auto* gate = new SessionGate(
            &session,
            [settings](SessionController* s, QObject* parent) {
                return new HomeController(s, settings, parent);
            },
            {}, &view);
        QVERIFY(showApplicationRoot(&view, false, gate));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        gate->start();

        const auto accessibleTexts = [&](const char* stage) {
            QStringList texts;
            collectAccessibleTexts(QAccessible::queryAccessibleInterface(&view), texts);
            show(QStringLiteral("a11y ") + QLatin1String(stage), texts.join(QStringLiteral(" | ")));
            return texts.join(QLatin1Char('\n'));
        };
        const auto item = [&](const char* key) {
            return view.rootObject()->findChild<QQuickItem*>(QString::fromLatin1(key));
        };

        // Activation through the screen, then a sync.
        QTRY_VERIFY(item("activation-code-field") && item("activation-code-field")->hasActiveFocus());
        for (const QChar c : QStringLiteral("ovrn7k4qm2xd9plaw3rt")) QTest::keyClick(&view, c.toLatin1());
        QVERIFY(firstLeak(accessibleTexts("activation").toUtf8()).isEmpty());
        QTest::keyClick(&view, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(session.status(), SessionController::Status::authenticated, 15000);
        QTRY_VERIFY(qobject_cast<HomeController*>(gate->home()));
        auto* home = qobject_cast<HomeController*>(gate->home());
        test::await(session.sync());
        const auto synced =
            std::find_if(api.requests().cbegin(), api.requests().cend(),
                         [](const RecordedRequest& r) { return r.path() == "/api/client/me"; });
        QVERIFY(synced != api.requests().cend());
        QCOMPARE(synced->header("X-Device-Secret"), canary.toUtf8());  // where the protocol needs it

        // Connected: the engine configuration is the one file that holds the secret, owner-only.
        test::await(home->_toggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(home->view()->stateName(), QStringLiteral("connected"), 15000);
        const QString engineConfig = QDir(configDir).filePath(QStringLiteral("hysteria-acc-nl.yaml"));
        const auto connected = holders(root);
        QCOMPARE(connected.size(), 1);
        QCOMPARE(connected.front().path, engineConfig);
        QCOMPARE(int(connected.front().permissions & ~ownerOnly), 0);
        QVERIFY(firstLeak(accessibleTexts("connected").toUtf8()).isEmpty());

        // Disconnect.
        test::await(home->_toggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(home->view()->stateName(), QStringLiteral("disconnected"), 15000);

        // VLESS: the device secret stays out of the Xray configuration and the helper's session
        // files; the user id is in the Xray configuration and the engine's copy of it in the
        // session folder alone, both owner-only.
        home->changeProtocol(QStringLiteral("acc-vl"));
        QTRY_COMPARE_WITH_TIMEOUT(home->view()->protocol(), QStringLiteral("VLESS + REALITY"), 15000);
        test::await(home->_toggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(home->view()->stateName(), QStringLiteral("connected"), 15000);
        auto* xray = qobject_cast<XrayService*>(home->connection()->currentEngine());
        QVERIFY(xray && xray->sessionDirectory());
        const QString sessionDirectory = *xray->sessionDirectory();
        QVERIFY(QFileInfo::exists(sessionDirectory + QStringLiteral("/start.json")));
        const auto withSecret = holders(root);
        for (const auto& holder : withSecret) {
            QCOMPARE(holder.path, engineConfig);  // left from the Hysteria connection, until logout
            QCOMPARE(int(holder.permissions & ~ownerOnly), 0);
        }
        const auto withUuid = holders(root, nullptr, vlessUuid);
        QStringList uuidPaths;
        for (const auto& holder : withUuid) {
            uuidPaths << holder.path;
            QCOMPARE(int(holder.permissions & ~ownerOnly), 0);
        }
        uuidPaths.sort();
        QStringList expectedUuidPaths{QDir(configDir).filePath(QStringLiteral("xray-acc-vl.json")),
                                      QDir(sessionDirectory).filePath(QStringLiteral("xray-config.json"))};
        expectedUuidPaths.sort();
        QCOMPARE(uuidPaths, expectedUuidPaths);
        const QString texts = accessibleTexts("connected vless");
        QVERIFY(firstLeak(texts.toUtf8()).isEmpty());
        QVERIFY(firstLeak(texts.toUtf8(), vlessUuid).isEmpty());
        test::await(home->_toggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(home->view()->stateName(), QStringLiteral("disconnected"), 15000);
        QVERIFY(!QFileInfo::exists(sessionDirectory));

        // Log out.
        QVERIFY(test::await(home->_logout()));
        QTRY_VERIFY(item("activation-code-field"));
        QCOMPARE(session.status(), SessionController::Status::unauthenticated);
        const QString loggedOut = accessibleTexts("logged out");
        QVERIFY(firstLeak(loggedOut.toUtf8()).isEmpty());
        QVERIFY(firstLeak(loggedOut.toUtf8(), vlessUuid).isEmpty());
        const auto left = holders(root) + holders(root, nullptr, vlessUuid);
        QVERIFY2(left.isEmpty(), qPrintable(describe(left)));
    }
};

QTEST_MAIN(SecretCanaryTest)
#include "test_secret_canary.moc"
