// The TV layout driven as a remote would: key events only, in the real root with the real
// controllers, against the HTTPS test Control API and the Hysteria 2 engine double. Every control
// that takes the focus must show its frame on the scene.
#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "home/home_controller.h"
#include "home/home_view_model.h"
#include "https_test_server.h"
#include "main/app_root.h"
#include "main/session_gate.h"
#include "platform/secret_protection.h"
#include "services/api/control_api_client.h"
#include "services/app/tv_environment.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria_runtime.h"
#include "test_certificates.h"
#include "test_support.h"
#include "widgets/tv_scale.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {
const QByteArray kAccesses =
    R"([{"id":"acc-nl","server_id":"srv-ams","server_name":"Amsterdam 1","location":"Амстердам","protocol":"hysteria",)"
    R"("country_code":"nl","enabled":true,"server_enabled":true},)"
    R"({"id":"acc-fi","server_id":"srv-hel","server_name":"Helsinki 1","location":"Хельсинки","protocol":"hysteria",)"
    R"("country_code":"FI","enabled":true,"server_enabled":true}])";
const QByteArray kProfile = R"({"id":"cust-1","display_name":"Анна","nickname":"anna"})";
}  // namespace

class TvHomeTest : public QObject {
    Q_OBJECT

    std::optional<CertificateAuthority> _ca;
    std::unique_ptr<HttpsTestServer> _api;
    QTemporaryDir _dir;
    QString _engineFolder;

    // Searches the whole tree under the root item by objectName and returns null when nothing
    // matches. Several call sites dereference the result directly, so they first wait for the item
    // with QTRY_VERIFY.
    static QQuickItem* item(QQuickView& view, const QString& key) {
        return view.rootObject()->findChild<QQuickItem*>(key);
    }
    // Returns an empty string when the item is missing, so a QCOMPARE on a missing item fails by
    // comparison rather than by crashing.
    static QString text(QQuickView& view, const QString& key) {
        QQuickItem* found = item(view, key);
        return found ? found->property("text").toString() : QString();
    }
    // keyClick sends both the press and the release, which is one remote tap.
    static void key(QQuickView& view, Qt::Key k) { QTest::keyClick(&view, k); }
    // A held-down key: the press repeated by the keyboard, then the release.
    static void held(QQuickView& view, Qt::Key k) {
        // Five presses reach the view in total: this first one is not marked auto-repeat, and the
        // four in the loop are. The scenario uses this to check that repeats do not start a second
        // action.
        QKeyEvent first(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &first);
        for (int i = 0; i < 4; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, k, Qt::NoModifier, QString(), true);
            QCoreApplication::sendEvent(&view, &repeat);
        }
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &release);
    }
    // Counts recorded requests whose target matches exactly. The scenario calls clearRequests just
    // before the step it measures, so the count covers only that step.
    int requestsTo(const QByteArray& target) const {
        int count = 0;
        for (const auto& request : _api->requests()) count += request.target == target ? 1 : 0;
        return count;
    }

    // The focused control is `expected` (a control, or the drop-down inside a selector card), it
    // lies inside the window, and its focus frame is drawn.
    static bool focusShown(QQuickView& view, const QString& expected, QString* why) {
        // A null focus item fails here too, and the message then reads "focus on nothing".
        QQuickItem* focused = view.activeFocusItem();
        QQuickItem* target = item(view, expected);
        // Selector cards hand the focus to an inner drop-down, which they expose through their
        // "selector" property, so the comparison is made against that inner item.
        if (target && target->property("selector").isValid())
            target = qvariant_cast<QQuickItem*>(target->property("selector"));
        if (!focused || focused != target) {
            *why = QStringLiteral("focus on %1, not %2")
                       .arg(focused ? focused->objectName() : "nothing", expected);
            return false;
        }
        // The item's own rectangle is mapped into scene coordinates. Only its centre has to lie
        // inside the window, so a control that is partly clipped still passes.
        const QRectF box = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        if (!QRectF(0, 0, view.width(), view.height()).contains(box.center())) {
            *why = expected + QStringLiteral(" lies outside the window");
            return false;
        }
        // The frame fails if it is missing, hidden, detached from a window, or still fading in:
        // any opacity below 0.99 counts as not shown yet.
        auto* ring = qvariant_cast<QQuickItem*>(focused->property("focusRing"));
        if (!ring || !ring->isVisible() || ring->opacity() < 0.99 || !ring->window()) {
            *why = expected + QStringLiteral(" shows no focus frame");
            return false;
        }
        // Reads the width of the frame's border. Anything narrower than 2 pixels is rejected.
        const qreal width = ring->property("border").value<QObject*>()->property("width").toReal();
        if (width < 2) {
            *why = expected + QStringLiteral(" frame is thin");
            return false;
        }
        return true;
    }

  private Q_SLOTS:
    // Runs once for all test functions. It creates the certificate authority before the server,
    // because the server's certificate is issued from it. It registers every canned response
    // except the access list, which remoteDrivesTheHome sets per data row.
    void initTestCase() {
        _ca.emplace();
        // The device key lives under the temporary folder. cleanupTestCase resets this path to
        // empty.
        setDeviceKeyPath(_dir.filePath(QStringLiteral("key/device-key")));
        _api = std::make_unique<HttpsTestServer>(_ca->issueServerCertificate());
        QVERIFY(_api->listen());
        _api->setResponse(
            "POST", "/api/activation/activate",
            TestResponse::json(200, R"({"device_id":"dev-1","device_secret":"tv-secret","profile":)" +
                                        kProfile + R"(,"accesses":)" + kAccesses + "}"));
        // The activation reply and /api/client/me return the same profile, so the profile does not
        // depend on which of the two supplied it.
        _api->setResponse("GET", "/api/client/me", TestResponse::json(200, kProfile));
        _api->setResponse(
            "GET", "/api/client/finance",
            TestResponse::json(
                200,
                R"({"target_amount":"15000.00","total_contributed":"9350.50","my_contribution":"700.00"})"));
        _api->setResponse(
            "POST", "/api/client/hysteria-config",
            TestResponse::json(200, R"({"access_id":"acc-nl","endpoint_host":"127.0.0.1","port":24444,)"
                                    R"("server_name_sni":"ams1.demo.test","username":"anna-ams1"})"));
        // The ping settings later aim the IP lookup at this server, so the lookup receives this
        // plain-text body.
        _api->setResponse("GET", "/", TestResponse::text(200, "203.0.113.9"));
        // The engine's path is built as <temp>/app plus the runtime's relative path. The scenario
        // sets runtimeRoot to the same app folder, so the home controller launches this copy.
        const QString engine =
            QDir(_dir.filePath(QStringLiteral("app"))).filePath(HysteriaRuntime::relativeEnginePath());
        _engineFolder = QFileInfo(engine).absolutePath();
        QDir().mkpath(_engineFolder);
        // QFile::copy fails when the target already exists. That is fine here because this runs
        // once per test run, inside a fresh temporary folder.
        QVERIFY(QFile::copy(test::outDir() + QStringLiteral("/runtime/hysteria/hysteria"), engine));
    }
    void cleanupTestCase() {
        // The server is released before the device key path is cleared.
        _api.reset();
        setDeviceKeyPath({});
    }

    // The rows pin a clamp of height/540 to the range [0.88, 1.35]. For example, 1080/540 = 2
    // falls to 1.35, 400/540 ≈ 0.74 rises to 0.88, 720/540 ≈ 1.333 stays unchanged, and 0 and NaN
    // both land on the minimum.
    void scale_data() {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("expected");
        QTest::newRow("540 is the design height") << 540.0 << 1.0;
        QTest::newRow("1080 is clamped, not 2") << 1080.0 << 1.35;
        QTest::newRow("400 is raised to the minimum") << 400.0 << 0.88;
        QTest::newRow("720 in between") << 720.0 << 720.0 / 540.0;
        QTest::newRow("no height") << 0.0 << 0.88;
        QTest::newRow("not a number") << std::nan("") << 0.88;
    }
    // The same expectation is checked twice, once on the C++ function and once on the
    // TvScale.forHeight that QML calls, so the two cannot drift apart.
    void scale() {
        QFETCH(double, height);
        QFETCH(double, expected);
        QVERIFY(qFuzzyCompare(tvScaleForHeight(height), expected));
        // The form QML reads.
        registerQmlTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // Writing 17 significant digits lets the QML literal round-trip the double exactly.
        // QByteArray::number writes NaN as "nan", which JavaScript does not recognise, so it is
        // replaced with "NaN".
        component.setData("import QtQuick\nimport Ovrin\nQtObject { property real s: TvScale.forHeight(" +
                              QByteArray::number(height, 'g', 17).replace("nan", "NaN") + ") }",
                          QUrl());
        // create returns null on failure, and then errorString carries the reason. The unique_ptr
        // deletes the object at the end of each row.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVERIFY(qFuzzyCompare(object->property("s").toDouble(), expected));
    }

    // The variable is unset first, so only the argument list can decide. "--tvx" and a bare "tv"
    // must not match, while "--tv" must. The environment value "0" means off and "1" means on. The
    // final unset keeps the variable from leaking into later tests.
    void forcedTvMode() {
        qunsetenv(TvEnvironment::kVariable);
        QVERIFY(!TvEnvironment::detect({}));
        QVERIFY(!TvEnvironment::detect({QStringLiteral("--tvx"), QStringLiteral("tv")}));
        QVERIFY(TvEnvironment::detect({QStringLiteral("--tv")}));
        qputenv(TvEnvironment::kVariable, "0");
        QVERIFY(!TvEnvironment::detect({}));
        qputenv(TvEnvironment::kVariable, "1");
        QVERIFY(TvEnvironment::detect({}));
        qunsetenv(TvEnvironment::kVariable);
    }

    // 540 is the design height with scale 1. 1080 exercises the clamp, giving a scale of 1.35.
    void remoteDrivesTheHome_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("960x540") << QSize(960, 540);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void remoteDrivesTheHome() {
        QFETCH(QSize, size);
        QString why;
// QTRY retries the check until it times out, which lets focus moves and frame fade-ins finish.
// `why` keeps the message from the last failed attempt.
#define FOCUS_ON(name) QTRY_VERIFY2(focusShown(view, QString::fromLatin1(name), &why), qPrintable(why))

        // A slow engine stop gives the stopping state time to be seen; a slow access list keeps
        // the refresh running.
        {
            // The file is truncated and rewritten for each row. It is closed when the block ends,
            // so the engine double reads complete content.
            QFile behaviour(_engineFolder + QStringLiteral("/hysteria-double.conf"));
            QVERIFY(behaviour.open(QIODevice::WriteOnly | QIODevice::Truncate));
            behaviour.write("ready_ms=300\non_term=ignore\n");
        }
        // Kept as a local so its delay can be changed. It is registered again with setResponse
        // after every change.
        TestResponse accesses = TestResponse::json(200, kAccesses);
        _api->setResponse("GET", "/api/client/accesses", accesses);

        // Each row gets its own config folder, keyed by height, so the second row begins with an
        // empty session store and has to activate again.
        const QString configDir = _dir.filePath(QStringLiteral("cfg-%1").arg(size.height()));
        // The client trusts only the listed test CA certificate, which is what lets the HTTPS
        // server be reached.
        auto client =
            std::make_shared<ControlApiClient>(_api->baseUrl(), QList<QSslCertificate>{_ca->certificate()});
        // The version "0.7.3+58" is what the version line later shows as "OvrinVPN 0.7.3 · build
        // 58".
        DeviceIdentity identity{QStringLiteral("host"), QStringLiteral("windows"),
                                QStringLiteral("0.7.3+58")};
        SessionController session(client, identity, std::make_shared<FileSessionStore>(configDir));

        QQuickView view;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(size);
        HomeSettings settings;
        settings.configDirectory = configDir;
        settings.runtimeRoot = _dir.filePath(QStringLiteral("app"));
        settings.ping.latencyTarget = _api->baseUrl();
        settings.ping.ipLookupHost = QStringLiteral("127.0.0.1:%1").arg(_api->port());
        settings.ping.extraCaCertificates = {_ca->certificate()};
        // A no-op coroutine stands in for the engine cleanup step.
        settings.hysteriaCleanup = [](QString) -> QCoro::Task<> { co_return; };
        // The double's on_term=ignore makes the stop run the full 1500 ms, which is why the later
        // wait for stopping to end allows 8000 ms.
        settings.hysteriaStopTimeout = 1500ms;
        // The factory captures settings by value and builds the HomeController for the session.
        // The view is the gate's parent and owns it.
        auto* gate = new SessionGate(
            &session,
            [settings](SessionController* s, QObject* parent) {
                return new HomeController(s, settings, parent);
            },
            {}, &view);
        QVERIFY(showApplicationRoot(&view, true, gate));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The gate is started only after the window is exposed, so the first screen appears in a
        // visible window.
        gate->start();

        // Activation with the keyboard.
        QTRY_VERIFY(item(view, "activation-code-field"));
        // The activation screen has to take the focus by itself, because the code is then typed as
        // key clicks and submitted with Return.
        QTRY_VERIFY(item(view, "activation-code-field")->hasActiveFocus());
        for (const QChar c : QStringLiteral("ovrn7k4qm2xd9plaw3rt")) QTest::keyClick(&view, c.toLatin1());
        key(view, Qt::Key_Return);

        // The TV home: the connect button holds the focus at once.
        QTRY_VERIFY(item(view, "tv-home-page"));
        // The TV layout replaces the regular home, and it has no update button.
        QVERIFY(!item(view, "home-page"));
        QVERIFY(!item(view, "update-button"));
        // At 540 the connect button must be 232 wide; at 1080 it must be 232 × 1.35 = 313.2.
        const qreal s = item(view, "tv-home-page")->property("s").toReal();
        QVERIFY(qFuzzyCompare(s, tvScaleForHeight(size.height())));
        QCOMPARE(item(view, "tv-connect-button")->width(), 232 * s);
        FOCUS_ON("tv-connect-button");
        QTRY_VERIFY(item(view, "tv-connect-hint")->opacity() > 0.99);
        QCOMPARE(text(view, "tv-status-line"), QStringLiteral("Нажмите OK, чтобы подключиться"));
        QCOMPARE(text(view, "tv-version-line"), QStringLiteral("OvrinVPN 0.7.3 · build 58"));
        // The finance figures arrive asynchronously, so this waits until the target amount is
        // shown with the ruble sign.
        QTRY_VERIFY(text(view, "tv-finance-target").contains(QStringLiteral("15000.00 ₽")));
        // home() gives back a QObject, and the cast fails if the gate built something other than a
        // HomeController.
        auto* home = qobject_cast<HomeController*>(gate->home());
        QVERIFY(home);
        // The spies count page signals. The scenario expects them to stay at zero while connected
        // and to fire once each when disconnected.
        QSignalSpy profileSpy(item(view, "tv-home-page"), SIGNAL(profileRequested()));
        QSignalSpy settingsSpy(item(view, "tv-home-page"), SIGNAL(settingsRequested()));
        QSignalSpy notificationsSpy(item(view, "tv-home-page"), SIGNAL(notificationsRequested()));

        // Header tiles in focus order: Backtab from the connect button walks 7, 6, 5, 4.
        const char* tiles[] = {"tv-menu-button", "tv-notifications", "tv-theme", "tv-refresh"};
        for (const char* tile : tiles) {
            QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
            FOCUS_ON(tile);
        }
        // Four Tabs reverse the four Backtabs above.
        for (int i = 0; i < 4; ++i) key(view, Qt::Key_Tab);
        FOCUS_ON("tv-connect-button");

        // Refresh: busy while the list is slow, and OK again starts nothing.
        accesses.delay = 1500ms;
        _api->setResponse("GET", "/api/client/accesses", accesses);
        // Up can land on any header tile, so the loop Backtabs up to four times until the refresh
        // tile holds the focus.
        key(view, Qt::Key_Up);  // into the header
        QVERIFY(view.activeFocusItem() &&
                view.activeFocusItem()->objectName().startsWith(QStringLiteral("tv-")));
        QVERIFY(view.activeFocusItem()->parentItem()->objectName() == QStringLiteral("tv-header"));
        for (int i = 0; i < 4 && view.activeFocusItem() != item(view, "tv-refresh"); ++i)
            QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
        FOCUS_ON("tv-refresh");
        _api->clearRequests();
        key(view, Qt::Key_Select);
        QTRY_VERIFY(home->view()->refreshingAccesses());
        QVERIFY(item(view, "tv-refresh-progress")->isVisible());
        // These presses arrive while the refresh is still busy. The request count of 1 below
        // proves they started nothing.
        key(view, Qt::Key_Select);
        key(view, Qt::Key_Return);
        // The 5000 ms timeout comfortably exceeds the 1500 ms delay on the list.
        QTRY_VERIFY_WITH_TIMEOUT(!home->view()->refreshingAccesses(), 5000);
        QCOMPARE(requestsTo("/api/client/accesses"), 1);
        FOCUS_ON("tv-refresh");  // the tile has it back
        accesses.delay = 0ms;
        _api->setResponse("GET", "/api/client/accesses", accesses);

        // Down to the connect button's row, then down and right into the selectors.
        for (int i = 0; i < 4; ++i) key(view, Qt::Key_Tab);
        FOCUS_ON("tv-connect-button");
        key(view, Qt::Key_Down);
        FOCUS_ON("tv-server-selector");
        key(view, Qt::Key_Down);
        FOCUS_ON("tv-protocol-selector");
        key(view, Qt::Key_Up);
        FOCUS_ON("tv-server-selector");
        // Arrows do not step through the entries; OK opens the list, Down and OK pick.
        QCOMPARE(home->view()->selectedServerId(), QStringLiteral("srv-ams"));
        key(view, Qt::Key_Select);
        auto* serverBox = qvariant_cast<QQuickItem*>(item(view, "tv-server-selector")->property("selector"));
        QTRY_VERIFY(qvariant_cast<QObject*>(serverBox->property("popup"))->property("opened").toBool());
        key(view, Qt::Key_Down);
        key(view, Qt::Key_Select);
        QTRY_COMPARE(home->view()->selectedServerId(), QStringLiteral("srv-hel"));
        FOCUS_ON("tv-server-selector");
        // Left and Right move between the connect button and the server selector. The final Left
        // leaves the focus on the connect button.
        key(view, Qt::Key_Left);
        FOCUS_ON("tv-connect-button");
        key(view, Qt::Key_Right);
        FOCUS_ON("tv-server-selector");
        key(view, Qt::Key_Left);

        // OK connects; OK again while connecting stops; a held-down OK starts one attempt only.
        FOCUS_ON("tv-connect-button");
        // (The second OK comes once the attempt fetches its parameters, where a stop abandons it.)
        TestResponse parameters =
            TestResponse::json(200, R"({"access_id":"acc-nl","endpoint_host":"127.0.0.1","port":24444,)"
                                    R"("server_name_sni":"ams1.demo.test","username":"anna-ams1"})");
        // The 1000 ms delay holds the attempt in its parameter fetch. Waiting until the request is
        // recorded means the second OK arrives during that fetch.
        parameters.delay = 1000ms;
        _api->setResponse("POST", "/api/client/hysteria-config", parameters);
        _api->clearRequests();
        key(view, Qt::Key_Select);
        QTRY_COMPARE(home->view()->stateName(), QStringLiteral("connecting"));
        FOCUS_ON("tv-connect-button");
        QTRY_COMPARE(requestsTo("/api/client/hysteria-config"), 1);
        key(view, Qt::Key_Select);
        QTRY_VERIFY_WITH_TIMEOUT(home->view()->stateName() == QStringLiteral("disconnected"), 5000);
        // Waiting 1500 ms outlasts the 1000 ms delay, so the late reply arrives, and the state
        // must still read disconnected afterwards.
        QTest::qWait(1500);  // the abandoned attempt ends silently
        QCOMPARE(home->view()->stateName(), QStringLiteral("disconnected"));
        // The delay is removed so the held-down OK below connects without waiting.
        parameters.delay = 0ms;
        _api->setResponse("POST", "/api/client/hysteria-config", parameters);
        // Every state transition is recorded. The held OK must yield exactly connecting then
        // connected: a repeat that stopped or restarted the attempt would add entries.
        QStringList states;
        connect(home->view(), &HomeViewModel::connectionStateChanged, this,
                [&] { states << home->view()->stateName(); });
        held(view, Qt::Key_Select);
        QTRY_COMPARE_WITH_TIMEOUT(text(view, "tv-state-title"), QStringLiteral("Подключено"), 10000);
        QCOMPARE(states, QStringList({QStringLiteral("connecting"), QStringLiteral("connected")}));
        // Passing nullptr as the slot removes every connection from this signal to this receiver,
        // including the lambda.
        disconnect(home->view(), &HomeViewModel::connectionStateChanged, this, nullptr);
        QCOMPARE(text(view, "tv-status-line"), QStringLiteral("Соединение защищено"));
        QCOMPARE(text(view, "tv-connect-caption"), QStringLiteral("ОТКЛЮЧИТЬ"));
        FOCUS_ON("tv-connect-button");

        // Connected: the selectors are locked, so down and right move elsewhere on screen.
        QVERIFY(!item(view, "tv-server-selector-box")->isEnabled());
        // While connected the selector box is disabled, so Down must not place the focus on it.
        key(view, Qt::Key_Down);
        QVERIFY(view.activeFocusItem() != item(view, "tv-server-selector-box"));
        QVERIFY(!item(view, "tv-notifications")->isEnabled());
        // The notifications tile is locked and skipped, by arrows and by Tab.
        while (view.activeFocusItem() != item(view, "tv-connect-button")) key(view, Qt::Key_Tab);
        // Backtab from the connect button would reach the notifications tile first, so landing on
        // the menu button shows that the disabled tile is skipped. Left and Right then show the
        // same skip between the menu and theme tiles.
        QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
        FOCUS_ON("tv-menu-button");
        key(view, Qt::Key_Left);
        FOCUS_ON("tv-theme");
        key(view, Qt::Key_Right);
        FOCUS_ON("tv-menu-button");
        QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
        FOCUS_ON("tv-theme");
        key(view, Qt::Key_Tab);
        FOCUS_ON("tv-menu-button");
        QCOMPARE(notificationsSpy.count(), 0);

        // The menu: profile has the focus; while connected the first two rows only close it.
        key(view, Qt::Key_Select);
        FOCUS_ON("tv-menu-profile");
        key(view, Qt::Key_Select);
        FOCUS_ON("tv-menu-button");
        key(view, Qt::Key_Select);
        FOCUS_ON("tv-menu-profile");
        key(view, Qt::Key_Down);
        FOCUS_ON("tv-menu-settings");
        key(view, Qt::Key_Return);
        FOCUS_ON("tv-menu-button");
        QCOMPARE(profileSpy.count(), 0);
        QCOMPARE(settingsSpy.count(), 0);
        // Back and Escape dismiss it and do nothing further.
        key(view, Qt::Key_Space);
        FOCUS_ON("tv-menu-profile");
        key(view, Qt::Key_Back);
        FOCUS_ON("tv-menu-button");
        key(view, Qt::Key_Select);
        FOCUS_ON("tv-menu-profile");
        key(view, Qt::Key_Escape);
        FOCUS_ON("tv-menu-button");
        QCOMPARE(profileSpy.count() + settingsSpy.count(), 0);
        // The logout dialog is either not created or stays hidden.
        QVERIFY(!item(view, "tv-logout-dialog") || !item(view, "tv-logout-dialog")->isVisible());

        // Disconnect; OK while stopping is swallowed (the engine ignores the first request).
        key(view, Qt::Key_Tab);
        FOCUS_ON("tv-connect-button");
        // The recorder is attached once the state reads stopping, so it captures only what the OK
        // presses during the stop cause.
        key(view, Qt::Key_Select);
        QTRY_COMPARE(home->view()->stateName(), QStringLiteral("stopping"));
        states.clear();
        connect(home->view(), &HomeViewModel::connectionStateChanged, this,
                [&] { states << home->view()->stateName(); });
        key(view, Qt::Key_Select);
        held(view, Qt::Key_Return);
        // The engine ignores the polite request, so the stop ends by force (disconnected or error).
        QTRY_VERIFY_WITH_TIMEOUT(home->view()->stateName() != QStringLiteral("stopping"), 8000);
        // A short pause lets any late transition reach the recorder before the check.
        QTest::qWait(300);
        QVERIFY2(!states.contains(QStringLiteral("connecting")), qPrintable(states.join(',')));
        // Once the stop ends, the selections must be unlocked again.
        QVERIFY(!home->view()->selectionLocked());
        disconnect(home->view(), &HomeViewModel::connectionStateChanged, this, nullptr);
        FOCUS_ON("tv-connect-button");

        // Disconnected: profile and settings open from the menu.
        QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
        FOCUS_ON("tv-menu-button");
        // The first Select opens the menu with profile focused, and the second one chooses
        // profile.
        key(view, Qt::Key_Select);
        key(view, Qt::Key_Select);
        QTRY_COMPARE(profileSpy.count(), 1);
        QTRY_VERIFY(item(view, "profile-page") && item(view, "profile-page")->isVisible());
        // The remote's Back returns from the screen, with the focus where it was.
        key(view, Qt::Key_Back);
        QTRY_VERIFY(!item(view, "profile-page"));
        FOCUS_ON("tv-menu-button");
        // Open the menu, move Down to settings, and choose it.
        key(view, Qt::Key_Select);
        key(view, Qt::Key_Down);
        key(view, Qt::Key_Select);
        QTRY_COMPARE(settingsSpy.count(), 1);
        QTRY_VERIFY(item(view, "settings-page") && item(view, "settings-page")->isVisible());
        key(view, Qt::Key_Back);
        QTRY_VERIFY(!item(view, "settings-page"));
        FOCUS_ON("tv-menu-button");

        // Log out: the menu's last row, the question with "Отмена" focused, then "Выйти".
        key(view, Qt::Key_Select);
        key(view, Qt::Key_Down);
        key(view, Qt::Key_Down);
        FOCUS_ON("tv-menu-logout");
        key(view, Qt::Key_Down);  // the last row stays
        FOCUS_ON("tv-menu-logout");
        key(view, Qt::Key_Select);
        // The dialog focuses cancel first, and cancelling leaves the session authenticated.
        FOCUS_ON("tv-logout-cancel");
        key(view, Qt::Key_Select);
        FOCUS_ON("tv-menu-button");
        QCOMPARE(session.status(), SessionController::Status::authenticated);
        key(view, Qt::Key_Select);
        key(view, Qt::Key_Down);
        key(view, Qt::Key_Down);
        key(view, Qt::Key_Select);
        FOCUS_ON("tv-logout-cancel");
        // Right moves to confirm. Confirming logs out and brings the activation screen back with
        // an unauthenticated session.
        key(view, Qt::Key_Right);
        FOCUS_ON("tv-logout-confirm");
        key(view, Qt::Key_Select);
        QTRY_VERIFY_WITH_TIMEOUT(item(view, "activation-code-field"), 8000);
        QCOMPARE(session.status(), SessionController::Status::unauthenticated);
        QVERIFY(!item(view, "tv-home-page"));
#undef FOCUS_ON
    }
};

// QTEST_MAIN creates the application object the views need. The moc include is required because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TvHomeTest)
#include "test_tv_home.moc"
