// ControlApiClient against the HTTPS test Control API: what goes on the wire, how every answer
// is mapped, and how transport and TLS failures end.
#include <malloc.h>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include "https_test_server.h"
#include "models/client_access.h"
#include "models/client_finance.h"
#include "models/client_profile.h"
#include "models/device_credential.h"
#include "models/device_identity.h"
#include "models/hysteria_config.h"
#include "models/vless_config.h"
#include "services/api/activation_result.h"
#include "services/api/control_api_client.h"
#include "test_support.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {

// Searched for in every exception text and console line: the secret must never show.
const QString canarySecret = QStringLiteral("canary-7f3e9b21-secret-d00d");

// The six Control API calls that the data-driven tests iterate over.
enum class Call { activate, me, accesses, finance, vless, hysteria };

// The HTTP method and request target that the test server matches a call against.
struct CallInfo {
    QByteArray method;
    QByteArray path;
};

CallInfo infoOf(Call call) {
    switch (call) {
    case Call::activate: return {"POST", "/api/activation/activate"};
    case Call::me: return {"GET", "/api/client/me"};
    case Call::accesses: return {"GET", "/api/client/accesses"};
    case Call::finance: return {"GET", "/api/client/finance"};
    case Call::vless: return {"POST", "/api/client/vless-config"};
    case Call::hysteria: return {"POST", "/api/client/hysteria-config"};
    }
    // Reached only for a value outside the enum. It gives an empty method and path, so every path
    // through the function returns.
    return {};
}

// The device secret is the canary, so any place the client prints or embeds its secret becomes
// detectable.
DeviceCredential credential() { return DeviceCredential{QStringLiteral("dev-42"), canarySecret}; }

// These three values appear verbatim, in this order, in the activation body that requestOnTheWire
// expects.
DeviceIdentity identity() {
    return DeviceIdentity{QStringLiteral("ПК Ивана"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
}

// Runs one call and discards its result.
QCoro::Task<> run(ControlApiClient& client, Call call) {
    switch (call) {
    // Activation takes a code and a device identity but no credential. This matches the activate
    // row, which expects no device headers.
    case Call::activate: co_await client.activate(QStringLiteral("OVRN-ABCD-EFGH-IJKL-MNOP"), identity()); break;
    case Call::me: co_await client.me(credential()); break;
    case Call::accesses: co_await client.accesses(credential()); break;
    case Call::finance: co_await client.finance(credential()); break;
    case Call::vless: co_await client.vlessConfig(credential(), QStringLiteral("acc-1")); break;
    case Call::hysteria: co_await client.hysteriaConfig(credential(), QStringLiteral("acc-2")); break;
    }
}

const QByteArray profileJson = R"({"id":"p-1","display_name":"Иван","nickname":"ivan"})";
// country_code is sent as " nl " with spaces and in lower case. successBodiesAreRead expects it
// read back as "NL".
const QByteArray accessJson =
    R"({"id":"acc-1","server_id":"s-1","server_name":"Amsterdam","protocol":"vless","country_code":" nl ","enabled":true,"server_enabled":true})";
// This body has no fingerprint key, so the client's record falls back to "chrome". A null flow is
// accepted.
const QByteArray vlessJson =
    R"({"access_id":"acc-1","uuid":"0b6c5a3e-7f0e-4f5e-9a52-6a1f0d2c3b4a","endpoint_host":"nl1.example.net","port":443,"public_key":"pk","server_name_sni":"www.example.com","short_id":"ab12","flow":null})";
// No insecure key here, which is why the Hysteria config is expected with insecure false.
const QByteArray hysteriaJson =
    R"({"access_id":"acc-2","endpoint_host":"127.0.0.1","port":8443,"server_name_sni":"hy.example.net","username":"u-1"})";

// A valid 2xx body for each call.
QByteArray validBody(Call call) {
    switch (call) {
    case Call::activate:
        // The device_secret "s3cr3t" is what successBodiesAreRead expects back as the credential's
        // secret.
        return R"({"device_id":"dev-42","device_secret":"s3cr3t","profile":)" + profileJson + R"(,"accesses":[)" +
               accessJson + "]}";
    case Call::me: return profileJson;
    case Call::accesses: return "[" + accessJson + "]";
    // Finance amounts are JSON strings, and the client keeps them as text.
    case Call::finance: return R"({"target_amount":"15000.00","total_contributed":"9350.50","my_contribution":"700.00","currency":"RUB"})";
    case Call::vless: return vlessJson;
    case Call::hysteria: return hysteriaJson;
    }
    return {};
}

}  // namespace

// Registers Call as a metatype so it can be used as a QTest data column.
Q_DECLARE_METATYPE(Call)

class ControlApiClientTest : public QObject {
    Q_OBJECT

private:
    // Held in an optional so the CA is only created in initTestCase, before the server that needs
    // its certificate.
    std::optional<CertificateAuthority> _ca;
    // One server serves the whole run. Its answers, recorded requests and handler are reset in
    // init.
    std::unique_ptr<HttpsTestServer> _server;
    // Created after the server listens. Every captured line is searched for the canary in
    // cleanupTestCase.
    std::unique_ptr<test::ConsoleCapture> _console;

    // Builds a client that trusts only the test CA. The default timeout of 5 s is long enough that
    // ordinary tests never time out.
    std::unique_ptr<ControlApiClient> client(std::chrono::milliseconds timeout = 5s) {
        return std::make_unique<ControlApiClient>(_server->baseUrl(), QList{_ca->certificate()}, timeout);
    }
    // Registers an answer for the method and path of the given call, replacing any earlier answer
    // for that pair.
    void answer(Call call, TestResponse response) {
        const CallInfo info = infoOf(call);
        _server->setResponse(info.method, info.path, std::move(response));
    }
    // Runs the call and answers the failure it ended with (none when it succeeded).
    std::exception_ptr failureOf(ControlApiClient& c, Call call) {
        try {
            test::await(run(c, call));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // Checks both the project's errorText rendering and the raw what() text for the canary.
    static void verifyNoSecret(const std::exception_ptr& error) {
        QVERIFY(!errorText(error).contains(canarySecret));
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            QVERIFY(!QString::fromUtf8(e.what()).contains(canarySecret));
        }
    }

private Q_SLOTS:
    // The server's certificate is issued by the CA that client() later trusts, so the TLS
    // handshake succeeds for ordinary tests.
    void initTestCase() {
        _ca.emplace();
        _server = std::make_unique<HttpsTestServer>(_ca->issueServerCertificate());
        QVERIFY(_server->listen());
        _console = std::make_unique<test::ConsoleCapture>();
    }
    // Each test starts with no answers, no recorded requests and no custom handler.
    void init() {
        _server->clearResponses();
        _server->clearRequests();
        _server->setHandler({});
    }
    // Runs after every test, so a secret leaked into console output anywhere in the run fails
    // here.
    void cleanupTestCase() {
        for (const QString& line : _console->lines()) QVERIFY(!line.contains(canarySecret));
    }

    void endpointUrlDropsPathQueryAndFragmentOfTheBase_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare host") << "https://api.example.net" << "https://api.example.net/api/client/me";
        QTest::newRow("path") << "https://api.example.net/base/" << "https://api.example.net/api/client/me";
        QTest::newRow("port, path, query, fragment")
            << "https://api.example.net:8443/a/b?x=1#frag" << "https://api.example.net:8443/api/client/me";
    }
    void endpointUrlDropsPathQueryAndFragmentOfTheBase() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        // A client built from the base URL alone, with no trusted certificates or timeout given.
        const ControlApiClient c{QUrl(base)};
        QCOMPARE(c.endpointUrl(QStringLiteral("/api/client/me")).toString(), expected);
    }

    // Only the three POST calls carry a body. The expected bodies are compact, with keys in the
    // order shown.
    void requestOnTheWire_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("deviceHeaders");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("activate") << Call::activate << false
                                  << QByteArray(R"({"code":"OVRN-ABCD-EFGH-IJKL-MNOP","device":{"name":"ПК Ивана","platform":"windows","app_version":"0.7.3+58"}})");
        QTest::newRow("me") << Call::me << true << QByteArray();
        QTest::newRow("accesses") << Call::accesses << true << QByteArray();
        QTest::newRow("finance") << Call::finance << true << QByteArray();
        QTest::newRow("vless") << Call::vless << true << QByteArray(R"({"access_id":"acc-1"})");
        QTest::newRow("hysteria") << Call::hysteria << true << QByteArray(R"({"access_id":"acc-2"})");
    }
    void requestOnTheWire() {
        QFETCH(Call, call);
        QFETCH(bool, deviceHeaders);
        QFETCH(QByteArray, body);
        // A valid answer lets the call finish normally, so only the request it sent is checked.
        answer(call, TestResponse::json(200, validBody(call)));
        // A base address with a path, query and fragment: only scheme, host and port count.
        QUrl base = _server->baseUrl();
        base.setPath(QStringLiteral("/base/v1/"));
        base.setQuery(QStringLiteral("tenant=1"));
        base.setFragment(QStringLiteral("x"));
        // The client is built from the altered base, with the test CA and the default timeout.
        ControlApiClient c(base, {_ca->certificate()});
        test::await(run(c, call));

        // Exactly one request per call: no preflight and no retry.
        QCOMPARE(_server->requests().size(), 1);
        const RecordedRequest& request = _server->requests().first();
        const CallInfo info = infoOf(call);
        QCOMPARE(request.method, info.method);
        QCOMPARE(request.target, info.path);
        QCOMPARE(request.body, body);  // compact UTF-8, keys in order
        // Content-Type is sent only when there is a body, so the GET calls carry none.
        QCOMPARE(request.header("Content-Type"), QByteArray(body.isEmpty() ? "" : "application/json"));
        QCOMPARE(request.hasHeader("X-Device-Id"), deviceHeaders);
        QCOMPARE(request.hasHeader("X-Device-Secret"), deviceHeaders);
        if (deviceHeaders) {
            QCOMPARE(request.header("X-Device-Id"), QByteArray("dev-42"));
            // QVERIFY reports only the expression on failure, whereas QCOMPARE would print both
            // values and expose the secret.
            QVERIFY(request.header("X-Device-Secret") == canarySecret.toUtf8());  // never printed
        }
        // The device is identified only by the two X-Device headers, never by an Authorization
        // header.
        QVERIFY(!request.hasHeader("Authorization"));
    }

    // Each row gives an HTTP refusal and the exception expected from it: type name, message,
    // status code and server message. The last two columns use -1 and "-" to mean none.
    void refusals_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("statusCode");  // -1: none
        QTest::addColumn<QString>("serverMessage");  // "-": none

        const QString rejectedFormat = QStringLiteral("Проверьте формат кода активации.");
        const QString rejectedGone = QStringLiteral("Код недействителен: он уже использован, отозван или истёк.");
        const QString revoked = QStringLiteral("Устройство отозвано администратором. Требуется повторная активация.");
        const QString detailText = QStringLiteral("Доступ приостановлен до оплаты");

        // Activation 400 and 410 map to ActivationRejectedException with fixed texts and no status
        // code. The body's detail is not used.
        QTest::newRow("activate 400") << Call::activate << 400 << QByteArray(R"({"detail":"bad"})")
                                      << "ActivationRejectedException" << rejectedFormat << -1 << "-";
        QTest::newRow("activate 410") << Call::activate << 410 << QByteArray()
                                      << "ActivationRejectedException" << rejectedGone << -1 << "-";
        // On activation a 401 is an ordinary refusal. On every other call it means the device was
        // revoked.
        QTest::newRow("activate 401 is generic")
            << Call::activate << 401 << QByteArray("{}") << "ControlApiException"
            << "Control API отклонил активация (код 401)." << 401 << "-";
        // One 401 row per device call, each named after the request path.
        for (Call call : {Call::me, Call::accesses, Call::finance, Call::vless, Call::hysteria}) {
            QTest::addRow("%s 401", infoOf(call).path.constData())
                << call << 401 << QByteArray(R"({"detail":"revoked"})") << "SessionInvalidException" << revoked << 401
                << "-";
        }
        QTest::newRow("me 502 empty body") << Call::me << 502 << QByteArray() << "ControlApiException"
                                           << "Control API отклонил получение профиля (код 502)." << 502 << "-";
        // A detail that is a list, not a string, gives no server message, so the generic text is
        // used.
        QTest::newRow("accesses 422 with a list in detail")
            << Call::accesses << 422
            << QByteArray(R"({"detail":[{"loc":["body","x"],"msg":"field required","type":"value_error"}]})")
            << "ControlApiException" << "Control API отклонил получение доступов (код 422)." << 422 << "-";
        // A message key that is a string wins over detail even when blank. The blank text becomes
        // the server message, but the shown message falls back to the generic text.
        QTest::newRow("vless 500 blank message beats detail")
            << Call::vless << 500 << QByteArray(R"({"message":"  ","detail":"real text"})") << "ControlApiException"
            << "Control API отклонил получение VLESS-конфигурации (код 500)." << 500 << "  ";
        // A null message is skipped, so the detail string becomes both the shown message and the
        // server message.
        QTest::newRow("hysteria 403 null message, detail text")
            << Call::hysteria << 403 << QByteArray(R"({"message":null,"detail":"%1"})").replace("%1", detailText.toUtf8())
            << "ControlApiException" << detailText << 403 << detailText;
        // A title is also read as server text, and its spaces are kept.
        QTest::newRow("finance 500 title, kept untrimmed")
            << Call::finance << 500 << QByteArray(R"({"title":" Сервер занят "})") << "ControlApiException"
            << " Сервер занят " << 500 << " Сервер занят ";
        // A message that is not a string stops the search: the detail after it is not consulted.
        QTest::newRow("me 409 message not a string")
            << Call::me << 409 << QByteArray(R"({"message":5,"detail":"ignored"})") << "ControlApiException"
            << "Control API отклонил получение профиля (код 409)." << 409 << "-";
        QTest::newRow("activate 503 html") << Call::activate << 503 << QByteArray("<html>busy</html>")
                                           << "ControlApiException" << "Control API отклонил активация (код 503)."
                                           << 503 << "-";
        QTest::newRow("accesses 404 array body") << Call::accesses << 404 << QByteArray(R"(["message"])")
                                                 << "ControlApiException"
                                                 << "Control API отклонил получение доступов (код 404)." << 404 << "-";
        // A 3xx answer is treated as a refusal with its status code. The redirect is not followed.
        QTest::newRow("hysteria 302 not followed")
            << Call::hysteria << 302 << QByteArray() << "ControlApiException"
            << "Control API отклонил получение Hysteria 2-конфигурации (код 302)." << 302 << "-";
    }
    // Checks the exception's type, message, text, status code and server message, then checks that
    // the secret is absent and that only one request went out.
    void refusals() {
        QFETCH(Call, call);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, type);
        QFETCH(QString, message);
        QFETCH(int, statusCode);
        QFETCH(QString, serverMessage);
        TestResponse response = TestResponse::json(status, body);
        // Every refusal carries a Location header. The target answers 200 for both GET and POST,
        // so a client that followed it would succeed and send a second request.
        response.headers.append(std::pair<QByteArray, QByteArray>("Location", "/api/client/elsewhere"));
        answer(call, response);
        _server->setResponse("GET", "/api/client/elsewhere", TestResponse::json(200, validBody(call)));
        _server->setResponse("POST", "/api/client/elsewhere", TestResponse::json(200, validBody(call)));

        auto c = client();
        const std::exception_ptr error = failureOf(*c, call);
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const ControlApiException& e) {
            QCOMPARE(e.typeName(), type);
            QCOMPARE(e.message(), message);
            QCOMPARE(e.text(), message);
            QCOMPARE(e.statusCode().value_or(-1), statusCode);
            QCOMPARE(e.serverMessage().value_or(QStringLiteral("-")), serverMessage);
        }
        verifyNoSecret(error);
        QCOMPARE(_server->requests().size(), 1);  // no retry, no redirect
    }

    // For finance only, a 404 means no finance data: the call returns an empty result instead of
    // throwing.
    void finance404IsNoData() {
        answer(Call::finance, TestResponse::json(404, R"({"detail":"no finance"})"));
        auto c = client();
        QVERIFY(!test::await(c->finance(credential())));
    }

    // A client that lives as long as the program, against a server that closes every connection
    // (this test server does): the TLS state of the closed connections must not pile up. Qt keeps
    // about 8 KiB per closed connection while the connection stays cached.
    void closedConnectionsDoNotAccumulate() {
        answer(Call::finance, TestResponse::json(404, R"({"detail":"no finance"})"));
        auto c = client();
        // Measures glibc heap in use: bytes in allocated chunks plus bytes in mmapped blocks.
        const auto heapInUse = [] {
            const struct mallinfo2 info = mallinfo2();
            return qint64(info.uordblks + info.hblkhd);
        };
        // Fifty warm-up calls take one-time allocations out of the measurement.
        for (int i = 0; i < 50; ++i) QVERIFY(!test::await(c->finance(credential())));  // settle
        // Clearing the server's recorded requests keeps them from adding to the measured heap.
        _server->clearRequests();
        const qint64 before = heapInUse();
        for (int i = 0; i < 300; ++i) QVERIFY(!test::await(c->finance(credential())));
        _server->clearRequests();
        const qint64 growth = heapInUse() - before;
        qInfo("heap growth over 300 requests: %lld bytes", static_cast<long long>(growth));
        QVERIFY2(growth < 512 * 1024, qPrintable(QString::number(growth)));
    }

    // Calls share one client and each changes the server's answer first. One client reads
    // successive bodies correctly.
    void successBodiesAreRead() {
        auto c = client();
        // A 201 counts as success for activation.
        answer(Call::activate, TestResponse::json(201, validBody(Call::activate)));
        const ActivationResult activation = test::await(c->activate(QStringLiteral("OVRN-AAAA"), identity()));
        QCOMPARE(activation.credential.deviceId, QStringLiteral("dev-42"));
        QCOMPARE(activation.credential.deviceSecret, QStringLiteral("s3cr3t"));
        QCOMPARE(activation.profile.displayName, QStringLiteral("Иван"));
        QCOMPARE(activation.accesses.size(), 1);
        QCOMPARE(activation.accesses[0].countryCode, std::optional<QString>(QStringLiteral("NL")));

        // A protected-form key from the server is not the wire's secret.
        QByteArray withProtected = validBody(Call::activate);
        // The extra key is placed before device_secret. The credential still takes the plain
        // device_secret value.
        withProtected.replace(R"("device_secret":"s3cr3t")", R"("device_secret_protected":"AAAA","device_secret":"s3cr3t")");
        answer(Call::activate, TestResponse::json(200, withProtected));
        QCOMPARE(test::await(c->activate(QStringLiteral("OVRN-AAAA"), identity())).credential.deviceSecret,
                 QStringLiteral("s3cr3t"));

        // Entries with an empty id and entries that are not objects are dropped. From four items,
        // only acc-1 and acc-9 remain.
        answer(Call::accesses, TestResponse::json(200, R"([{"id":""},)" + accessJson + R"(,7,{"id":"acc-9"}])"));
        const QList<ClientAccess> list = test::await(c->accesses(credential()));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].id, QStringLiteral("acc-1"));
        QCOMPARE(list[1].id, QStringLiteral("acc-9"));

        // An object wrapping the list is not read as a list: the result is empty, not an error.
        answer(Call::accesses, TestResponse::json(200, R"({"items":[)" + accessJson + "]}"));
        QVERIFY(test::await(c->accesses(credential())).isEmpty());

        answer(Call::finance, TestResponse::json(200, validBody(Call::finance)));
        QCOMPARE(test::await(c->finance(credential()))->totalContributed, QStringLiteral("9350.50"));

        answer(Call::vless, TestResponse::json(200, vlessJson));
        const VlessClientConfig vless = test::await(c->vlessConfig(credential(), QStringLiteral("acc-1")));
        QCOMPARE(vless.port, 443);
        QCOMPARE(vless.shortId, std::optional<QString>(QStringLiteral("ab12")));
        QCOMPARE(vless.fingerprint, QStringLiteral("chrome"));

        // Without "insecure" the certificate of the Hysteria server is verified.
        answer(Call::hysteria, TestResponse::json(200, hysteriaJson));
        const HysteriaClientConfig hysteria = test::await(c->hysteriaConfig(credential(), QStringLiteral("acc-2")));
        QCOMPARE(hysteria.insecure, false);
        QCOMPARE(hysteria.port, 8443);

        // The body is UTF-8 whatever charset the answer declares.
        TestResponse latin = TestResponse::json(200, profileJson);
        // The declared charset is ignored, and the Cyrillic name decodes correctly as UTF-8.
        latin.contentType = "application/json; charset=iso-8859-1";
        answer(Call::me, latin);
        QCOMPARE(test::await(c->me(credential())).displayName, QStringLiteral("Иван"));
    }

    // Bodies that parse as JSON but cannot be used end as a plain ControlApiException. The message
    // depends on the case: a generic format text for a wrong top-level type, and specific texts
    // for activation, profile and incomplete configs.
    void unusableSuccessBodies_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString format = QStringLiteral("Неожиданный формат ответа Control API.");
        const QString badActivation = QStringLiteral("Неожиданный ответ активации.");
        const QString incompleteVless = QStringLiteral("Control API вернул неполную VLESS-конфигурацию.");
        const QString incompleteHysteria = QStringLiteral("Control API вернул неполную Hysteria 2-конфигурацию.");

        QTest::newRow("activate array") << Call::activate << QByteArray("[]") << format;
        // A missing or empty device secret and a missing profile all give the activation-specific
        // message.
        QTest::newRow("activate without secret")
            << Call::activate << (R"({"device_id":"d","profile":)" + profileJson + "}") << badActivation;
        QTest::newRow("activate empty secret")
            << Call::activate << (R"({"device_id":"d","device_secret":"","profile":)" + profileJson + "}")
            << badActivation;
        QTest::newRow("activate without profile")
            << Call::activate << QByteArray(R"({"device_id":"d","device_secret":"s"})") << badActivation;
        QTest::newRow("me without id") << Call::me << QByteArray(R"({"display_name":"x"})")
                                       << QStringLiteral("Неожиданный ответ профиля.");
        QTest::newRow("me string") << Call::me << QByteArray(R"("p-1")") << QStringLiteral("Неожиданный ответ профиля.");
        QTest::newRow("finance array") << Call::finance << QByteArray("[]") << format;
        QTest::newRow("vless number") << Call::vless << QByteArray("42") << format;
        // A port out of range only makes the VLESS material incomplete when parsed. The client
        // call turns that into an error.
        QByteArray port70000 = vlessJson;
        port70000.replace("\"port\":443", "\"port\":70000");
        QTest::newRow("vless port 70000") << Call::vless << port70000 << incompleteVless;
        QByteArray noKey = vlessJson;
        noKey.replace(R"("public_key":"pk",)", "");
        QTest::newRow("vless without public_key") << Call::vless << noKey << incompleteVless;
        QTest::newRow("hysteria null") << Call::hysteria << QByteArray("null") << format;
        QByteArray noUser = hysteriaJson;
        noUser.replace(R"(,"username":"u-1")", "");
        QTest::newRow("hysteria without username") << Call::hysteria << noUser << incompleteHysteria;
    }
    // Every row must end as ControlApiException itself, not as a subclass, with the row's message.
    void unusableSuccessBodies() {
        QFETCH(Call, call);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        answer(call, TestResponse::json(200, body));
        auto c = client();
        const std::exception_ptr error = failureOf(*c, call);
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const ControlApiException& e) {
            QCOMPARE(e.typeName(), QStringLiteral("ControlApiException"));
            QCOMPARE(e.message(), message);
        }
    }

    // Format errors in a 2xx body are not Control API refusals: they reach the caller as they are.
    void formatErrorsPassThrough_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("body");
        // Covers non-JSON text, an empty body, truncated JSON, invalid UTF-8 and wrong field
        // types, each expected to reach the caller as JsonFormatException.
        QTest::newRow("not json") << Call::me << QByteArray("<html>ok</html>");
        QTest::newRow("empty") << Call::accesses << QByteArray();
        QTest::newRow("truncated json") << Call::activate << validBody(Call::activate).left(60);
        QTest::newRow("invalid utf-8") << Call::me << QByteArray("{\"id\":\"p\xff\xfe\"}");
        QTest::newRow("display_name number") << Call::me << QByteArray(R"({"id":"p-1","display_name":5})");
        QTest::newRow("access enabled as text")
            << Call::accesses << QByteArray(R"([{"id":"a-1","enabled":"yes"}])");
        QTest::newRow("activation profile nickname object")
            << Call::activate << QByteArray(R"({"device_id":"d","device_secret":"s","profile":{"id":"p","nickname":{}}})");
        QTest::newRow("finance currency number")
            << Call::finance << QByteArray(R"({"target_amount":"1.00","currency":643})");
        QTest::newRow("vless port text") << Call::vless << QByteArray(R"({"access_id":"a","port":"443"})");
        QTest::newRow("hysteria insecure text") << Call::hysteria << QByteArray(R"({"access_id":"a","insecure":"true"})");
        // 200000 opening brackets. Even nesting this deep must end as a format error.
        QTest::newRow("deeply nested") << Call::accesses << QByteArray(200000, '[');
    }
    // A ControlApiException fails the test with its message. Only JsonFormatException is caught
    // silently.
    void formatErrorsPassThrough() {
        QFETCH(Call, call);
        QFETCH(QByteArray, body);
        answer(call, TestResponse::json(200, body));
        auto c = client();
        const std::exception_ptr error = failureOf(*c, call);
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const ControlApiException& e) {
            QFAIL(qPrintable(QStringLiteral("a Control API failure instead of a format error: ") + e.message()));
        } catch (const JsonFormatException&) {
        }
    }

    // Each row ends as ApiUnavailableException whose text ends in the named network failure.
    void transportFailures_data() {
        QTest::addColumn<int>("kind");  // TestResponse::Kind, or -1: nothing listens on the port
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");  // -1: no delay and no Content-Length
        QTest::addColumn<QString>("failure");
        using K = TestResponse::Kind;
        QTest::newRow("hang") << int(K::hang) << QByteArray() << 0 << "TimeoutError";
        // The answer is delayed by 1500 ms, well past the client's 400 ms limit.
        QTest::newRow("late answer") << int(K::respond) << profileJson << 1500 << "TimeoutError";
        QTest::newRow("head sent, body stalls") << int(K::stall) << QByteArray("{\"id\":") << 0 << "TimeoutError";
        QTest::newRow("body trickles past the limit") << int(K::drip) << profileJson << 0 << "TimeoutError";
        QTest::newRow("dropped connection") << int(K::drop) << QByteArray() << 0 << "RemoteHostClosedError";
        QTest::newRow("truncated body") << int(K::truncate) << QByteArray("{\"id\":") << 0 << "RemoteHostClosedError";
        // A body one byte over maxResponseBytes is refused both when Content-Length announces it
        // and when the body is only ended by closing the connection.
        QTest::newRow("huge body") << int(K::respond) << QByteArray(ControlApiClient::maxResponseBytes + 1, ' ') << 0
                                   << "ResponseTooLargeError";
        QTest::newRow("huge body without length")
            << int(K::respond) << QByteArray(ControlApiClient::maxResponseBytes + 1, ' ') << -1 << "ResponseTooLargeError";
        QTest::newRow("connection refused") << -1 << QByteArray() << 0 << "ConnectionRefusedError";
    }
    void transportFailures() {
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QString, failure);
        QUrl base = _server->baseUrl();
        if (kind < 0) {
            // The port was just free, and nothing listens once probe closes, so connecting is
            // refused.
            QTcpServer probe;  // a port that was free a moment ago
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            base.setPort(probe.serverPort());
            probe.close();
            // A password in the base URL must not appear in the failure message.
            base.setUserInfo(QStringLiteral("ovrin:hunter2-pass"));  // never shown
        } else {
            TestResponse response = TestResponse::json(200, body);
            response.kind = TestResponse::Kind(kind);
            // A delay of -1 means no delay: it only switches off Content-Length.
            response.delay = std::chrono::milliseconds(std::max(delayMs, 0));
            response.sendContentLength = delayMs >= 0;  // -1: a body delimited by the connection's end
            answer(Call::me, response);
        }
        // A short limit keeps the timeout rows fast. Elapsed time is checked against it below.
        const auto limit = 400ms;
        ControlApiClient c(base, {_ca->certificate()}, limit);
        QElapsedTimer clock;
        clock.start();
        const std::exception_ptr error = failureOf(c, Call::me);
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const ApiUnavailableException& e) {
            // The message is built from the base URL without its password, the request path, and
            // the failure name.
            QCOMPARE(e.message(), QStringLiteral("Нет связи с Control API (") + base.toString(QUrl::RemovePassword) +
                                      QStringLiteral("/api/client/me): ") + failure);
            QVERIFY(!e.message().contains(QStringLiteral("hunter2")));
            // Transport failures carry no HTTP status code.
            QCOMPARE(e.statusCode(), std::optional<int>());
        }
        verifyNoSecret(error);
        // No failure may take longer than the limit plus 1500 ms.
        QVERIFY2(elapsed < limit + 1500ms, qPrintable(QString::number(elapsed.count())));
        // Time-outs must not fire early: at least 360 ms for the 400 ms limit.
        if (failure == QStringLiteral("TimeoutError")) QVERIFY(elapsed >= limit * 9 / 10);  // coarse timers
        // Waits out any delayed answer, so it arrives while the test still runs and must be
        // dropped without effect.
        QTest::qWait(std::max(delayMs, 0));  // a late answer after the time-out is discarded quietly
    }

    // Three ways the server cannot be trusted: no CA is trusted; only the test CA is trusted while
    // the server comes from another CA; or the trusted CA issued a certificate whose name does not
    // match.
    void untrustedServers_data() {
        QTest::addColumn<bool>("trustOtherCa");
        QTest::addColumn<QStringList>("dnsNames");
        QTest::addColumn<bool>("coverLoopbackAddress");
        QTest::newRow("unknown CA, no extra CA") << false << QStringList{"localhost"} << true;
        QTest::newRow("unknown CA, another CA trusted") << true << QStringList{"localhost"} << true;
        QTest::newRow("trusted CA, name does not match") << false << QStringList{"api.example.net"} << false;
    }
    void untrustedServers() {
        QFETCH(bool, trustOtherCa);
        QFETCH(QStringList, dnsNames);
        QFETCH(bool, coverLoopbackAddress);
        // The last row's server is issued by the CA the client trusts, but not for 127.0.0.1.
        const bool sameCa = !coverLoopbackAddress;
        CertificateAuthority foreign(QStringLiteral("Foreign CA"));
        // The foreign CA is used whenever the server's certificate is meant to come from an
        // untrusted issuer.
        const CertificateAuthority& issuer = sameCa ? *_ca : foreign;
        // The loopback address is added to the certificate only when the row asks for it.
        // Otherwise the certificate names only a host the client does not connect to.
        HttpsTestServer server(issuer.issueServerCertificate(
            dnsNames, coverLoopbackAddress ? QList{QHostAddress(QHostAddress::LocalHost)} : QList<QHostAddress>{}));
        QVERIFY(server.listen());
        server.setResponse("GET", "/api/client/me", TestResponse::json(200, profileJson));
        QList<QSslCertificate> trusted;
        // The first row passes an empty trust list. The second passes the test CA, which did not
        // issue the foreign certificate.
        if (trustOtherCa || sameCa) trusted.append(_ca->certificate());
        ControlApiClient c(server.baseUrl(), trusted, 3s);
        const std::exception_ptr error = failureOf(c, Call::me);
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const ApiUnavailableException& e) {
            // Every case ends as a failed TLS handshake, and the message names the server's base
            // URL and path.
            QCOMPARE(e.message(), QStringLiteral("Нет связи с Control API (") + server.baseUrl().toString() +
                                      QStringLiteral("/api/client/me): SslHandshakeFailedError"));
        }
        // No request was recorded, so no headers, secret included, were ever sent.
        QVERIFY(server.requests().isEmpty());  // the secret never left the client
    }

    // The owner may go away while a call waits: the call ends as unavailable and touches nothing.
    void clientDestroyedDuringCall() {
        answer(Call::me, TestResponse::of(TestResponse::Kind::hang));
        // Created with new because the timer deletes it. The 5 s timeout is far longer than 150
        // ms, so only the deletion can end the hanging call.
        auto* c = new ControlApiClient(_server->baseUrl(), {_ca->certificate()}, 5s);
        QTimer::singleShot(150ms, [c] { delete c; });
        try {
            // The task outlives its client and still completes, with OperationCanceledError as its
            // failure.
            test::await(c->me(credential()));
            QFAIL("the call succeeded");
        } catch (const ApiUnavailableException& e) {
            QVERIFY(e.message().endsWith(QStringLiteral("/api/client/me): OperationCanceledError")));
        }
    }

    void overlappingCallsAreIndependent() {
        // me answers after 300 ms, finance at once, and accesses drops the connection.
        TestResponse slow = TestResponse::json(200, profileJson);
        slow.delay = 300ms;
        answer(Call::me, slow);
        answer(Call::finance, TestResponse::json(200, validBody(Call::finance)));
        answer(Call::accesses, TestResponse::of(TestResponse::Kind::drop));
        auto c = client();
        auto both = [](ControlApiClient& client) -> QCoro::Task<QString> {
            // All three calls start before any is awaited, so they overlap on one client.
            auto me = client.me(credential());
            auto finance = client.finance(credential());
            auto accesses = client.accesses(credential());
            QString order;
            try {
                // Awaiting in reverse order, the dropped accesses adds "x", then the finance
                // target and the profile id follow. The result is "x15000.00,p-1": one failure
                // affects neither other call, and each gets its own answer.
                co_await std::move(accesses);
            } catch (const ApiUnavailableException&) {
                order += QStringLiteral("x");
            }
            order += (co_await std::move(finance))->targetAmount;
            order += QStringLiteral(",") + (co_await std::move(me)).id;
            co_return order;
        };
        QCOMPARE(test::await(both(*c)), QStringLiteral("x15000.00,p-1"));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(ControlApiClientTest)
#include "test_control_api_client.moc"
