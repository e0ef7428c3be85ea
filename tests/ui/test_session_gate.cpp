// The session gate and the activation screen in the real root, against the HTTPS test Control API:
// spinner → activation screen without a session; typing formats the code; a refusal shows its text
// under the field and re-enables the button; an empty field sends nothing; two quick presses send
// one request; a stored session goes straight to the home screen with a background sync.
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "https_test_server.h"
#include "main/app_root.h"
#include "main/session_gate.h"
#include "platform/secret_protection.h"
#include "services/api/control_api_client.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "test_certificates.h"
#include "test_support.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {
// Types text into the focused item, one key at a time (QTest has no keyClicks for windows).
void typeText(QWindow* window, const QString& text) {
    // Each character is sent as its Latin-1 byte, so only Latin-1 text types as written.
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}
// The server's success answer for successfulActivationShowsHome: a device id and secret, a profile
// and an empty access list.
const QByteArray kActivation =
    R"({"device_id":"dev-1","device_secret":"gate-secret","profile":{"id":"cust-1","nickname":"anna"},"accesses":[]})";
}

// init gives each test a fresh HTTPS server, temporary directory and session store. show() then
// builds the session controller and the gate over the real root, and starts the gate. cleanup
// tears these down again in a fixed order.
class SessionGateTest : public QObject {
    Q_OBJECT

    std::optional<CertificateAuthority> _ca;
    std::unique_ptr<HttpsTestServer> _server;
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<FileSessionStore> _store;
    std::unique_ptr<SessionController> _session;
    std::unique_ptr<QQuickView> _view;
    SessionGate* _gate = nullptr;
    // How many times the gate's home factory ran; init resets it to zero.
    int _homesMade = 0;

    // Finds a QML item by objectName anywhere under the root, or null when none exists. The QTRY
    // waits on appearing and vanishing screens rely on that null.
    QQuickItem* item(const char* key) const {
        return _view->rootObject()->findChild<QQuickItem*>(QString::fromLatin1(key));
    }
    void show() {
        // The client trusts only the test CA, which issued the server's certificate in init.
        auto client = std::make_shared<ControlApiClient>(_server->baseUrl(), QList<QSslCertificate>{_ca->certificate()});
        DeviceIdentity identity{QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
        _session = std::make_unique<SessionController>(client, identity, _store);
        _view = std::make_unique<QQuickView>();
        _view->resize(1280, 720);
        // The factory stands in for the home screen with a bare QObject under the parent it is
        // given, and counts its calls. The view owns the gate.
        _gate = new SessionGate(
            _session.get(),
            [this](SessionController*, QObject* parent) {
                ++_homesMade;
                return new QObject(parent);
            },
            {}, _view.get());
        // The gate is shown inside the real application root; start() runs only once the window is
        // exposed.
        QVERIFY(showApplicationRoot(_view.get(), false, _gate));
        _view->show();
        QVERIFY(QTest::qWaitForWindowExposed(_view.get()));
        _gate->start();
    }
    // Counts only activation requests; the bool comparison adds 0 or 1 per request.
    int activationRequests() const {
        int n = 0;
        for (const auto& r : _server->requests()) n += r.target == "/api/activation/activate";
        return n;
    }

private Q_SLOTS:
    // One CA serves the whole run; each test's server gets a fresh certificate from it.
    void initTestCase() { _ca.emplace(); }
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        // The device key lives in the temporary directory; cleanup clears the path again.
        setDeviceKeyPath(_dir->filePath(QStringLiteral("key")));
        _server = std::make_unique<HttpsTestServer>(_ca->issueServerCertificate());
        QVERIFY(_server->listen());
        _store = std::make_shared<FileSessionStore>(_dir->filePath(QStringLiteral("cfg")));
        _homesMade = 0;
    }
    void cleanup() {
        // The view owns the gate, and the gate holds a raw pointer to the session controller, so
        // the view must go before the session.
        _view.reset();
        _session.reset();
        _server.reset();
        setDeviceKeyPath({});
    }

    void refusedCodeShowsMessageAndReenables() {
        auto refusal = TestResponse::json(410, "{}");
        // The 200 ms delay keeps the request in flight long enough to see the disabled field and
        // button and to press a second time.
        refusal.delay = 200ms;
        _server->setResponse("POST", "/api/activation/activate", refusal);
        show();
        QTRY_VERIFY(item("activation-code-field"));
        QCOMPARE(_gate->statusName(), QStringLiteral("unauthenticated"));
        QQuickItem* field = item("activation-code-field");
        QQuickItem* button = item("activation-button");
        QTRY_VERIFY(field->hasActiveFocus());  // focused when the screen opens

        // An empty field sends nothing.
        QMetaObject::invokeMethod(button, "clicked");
        QTest::qWait(50);
        QCOMPARE(activationRequests(), 0);

        typeText(_view.get(), QStringLiteral("ovrnabcd"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("OVRN-ABCD"));
        // "OVRN-ABCD" is 9 characters, so the cursor sits at the end, after the dash the field
        // inserted.
        QCOMPARE(field->property("cursorPosition").toInt(), 9);

        // Two quick presses: one request; the field and button are disabled meanwhile.
        QMetaObject::invokeMethod(button, "clicked");
        QMetaObject::invokeMethod(button, "clicked");
        QTRY_VERIFY(!button->isEnabled());
        QVERIFY(!field->isEnabled());
        QTRY_VERIFY(item("activation-error")->property("text").toString() ==
                    QStringLiteral("Код недействителен: он уже использован, отозван или истёк."));
        QVERIFY(item("activation-error")->isVisible());
        QTRY_VERIFY(button->isEnabled());
        // Two presses and one request: the second press came while the first was still pending.
        QCOMPARE(activationRequests(), 1);
        // The body carries the formatted code and the DeviceIdentity given in show().
        QCOMPARE(_server->requests().last().body,
                 QByteArray(R"({"code":"OVRN-ABCD","device":{"name":"host","platform":"windows","app_version":"0.7.3+58"}})"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("OVRN-ABCD"));  // kept for correction
    }

    // Pasted text is formatted first and only then held to the field's 24 characters.
    void pastedCodeIsFormattedBeforeTheLimit_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("blanks around dashes") << "OVRN - ABCD - EFGH - IJKL - MNOP" << "OVRN-ABCD-EFGH-IJKL-MNOP";
        QTest::newRow("underscores, lower case") << "ovrn__abcd__efgh__ijkl__mnop" << "OVRN-ABCD-EFGH-IJKL-MNOP";
        QTest::newRow("leading and trailing blanks") << "   ovrn abcd efgh ijkl mnop\n" << "OVRN-ABCD-EFGH-IJKL-MNOP";
        // The six groups format to OVRN-ABCD-EFGH-IJKL-MNOP-QRST (29 characters); the 24-character
        // limit then cuts that to the five groups shown.
        QTest::newRow("40 characters of noise") << "**OVRN**ABCD**EFGH**IJKL**MNOP**QRST****" << "OVRN-ABCD-EFGH-IJKL-MNOP";
        QTest::newRow("short code") << " o v r n - 7 k " << "OVRN-7K";
    }
    void pastedCodeIsFormattedBeforeTheLimit() {
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        // Checks the rows themselves: every row except "short code" is longer than 24 characters,
        // so the limit truly applies to it.
        QCOMPARE(pasted.size() > 24, QString(QTest::currentDataTag()) != QLatin1String("short code"));
        _server->setResponse("POST", "/api/activation/activate", TestResponse::json(410, "{}"));
        show();
        QTRY_VERIFY(item("activation-code-field"));
        QQuickItem* field = item("activation-code-field");
        QTRY_VERIFY(field->hasActiveFocus());
        QGuiApplication::clipboard()->setText(pasted);
        // Waits until the clipboard really holds the text before pasting.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), pasted);
        QVERIFY(QMetaObject::invokeMethod(field, "paste"));
        QCOMPARE(field->property("text").toString(), shown);
        QCOMPARE(field->property("cursorPosition").toInt(), int(shown.size()));
        // Return submits the code, so the request must carry exactly the text shown.
        QTest::keyClick(_view.get(), Qt::Key_Return);
        QTRY_COMPARE(activationRequests(), 1);
        QVERIFY(_server->requests().last().body.contains("\"code\":\"" + shown.toUtf8() + "\""));
    }

    void successfulActivationShowsHome() {
        _server->setResponse("POST", "/api/activation/activate", TestResponse::json(200, kActivation));
        show();
        QTRY_VERIFY(item("activation-code-field"));
        typeText(_view.get(), QStringLiteral("OVRN-7K4Q-M2XD"));
        QTest::keyClick(_view.get(), Qt::Key_Return);
        QTRY_COMPARE(_gate->statusName(), QStringLiteral("authenticated"));
        QCOMPARE(_homesMade, 1);
        // Home replaces the activation screen, and the stored session file now exists.
        QTRY_VERIFY(!item("activation-code-field"));
        QVERIFY(QFile::exists(_store->filePath()));
    }

    void storedSessionGoesHomeAndSyncs() {
        _server->setResponse("GET", "/api/client/me", TestResponse::json(200, R"({"id":"cust-1","nickname":"anna"})"));
        _server->setResponse("GET", "/api/client/accesses", TestResponse::json(200, "[]"));
        ClientSession stored;
        stored.credential = {QStringLiteral("dev-1"), QStringLiteral("stored-secret")};
        stored.device = {QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
        stored.profile.id = QStringLiteral("cust-1");
        stored.updatedAt = nowInstant();
        // The session is on disk before show(), so the gate finds it when it starts.
        _store->writeNow(stored);
        show();
        QTRY_COMPARE(_gate->statusName(), QStringLiteral("authenticated"));
        QCOMPARE(_homesMade, 1);
        // Exactly two requests, the profile and the access list, and no activation request.
        QTRY_COMPARE(_server->requests().size(), 2);  // the background sync
        QVERIFY(!item("activation-code-field"));
    }
};

QTEST_MAIN(SessionGateTest)
#include "test_session_gate.moc"
