// The update manifest's reader rules, the manifest URL policy, the transport rule and the check
// against a local HTTPS update server: every state with its message.
#include <QtTest>

#include "https_test_server.h"
#include "services/update/update_config.h"
#include "services/update/update_endpoint.h"
#include "services/update/update_manifest.h"
#include "services/update/update_service.h"
#include "support/app_identity.h"
#include "test_support.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {

// Shared by the server route and the Fixture's URL, so the request path and the served response
// always agree.
const QByteArray manifestPath = WindowsUpdateEndpoint::manifestPath().toUtf8();

// Splices build, min_version and channel in as raw JSON text, so a row can pass a number, a quoted
// string, null or another type. Example: manifest("\"59\"") yields "build":"59", which is a
// string. Version is always "0.7.4".
QByteArray manifest(const QByteArray& build, const QByteArray& minVersion = "\"0.7.3\"",
                    const QByteArray& channel = "\"tester\"") {
    return "{\"channel\":" + channel + ",\"version\":\"0.7.4\",\"build\":" + build + ",\"min_version\":" + minVersion +
           ",\"installer_url\":\"https://u.example/setup.exe\",\"sha256\":\"ab\",\"installer_size\":10}";
}

// Starts a local HTTPS server whose certificate comes from the fixture's own CA, then builds an
// UpdateService that trusts only that CA. ca must be declared before server, because server is
// initialised from ca's certificate.
struct Fixture {
    CertificateAuthority ca;
    HttpsTestServer server{ca.issueServerCertificate()};
    std::unique_ptr<UpdateService> service;

    explicit Fixture(UpdateConfig config = {}) {
        server.listen();
        // Only an empty URI is replaced by this server's manifest URL. A config carrying its own
        // URI, such as the http one in checkFailures, keeps it.
        if (config.manifestUri.isEmpty()) config.manifestUri = server.baseUrl().resolved(QUrl(QString::fromUtf8(manifestPath)));
        // 58 is the installed build the rows compare against. 59 is newer, while 58 and 57 are up
        // to date.
        if (config.currentBuild == 0) config.currentBuild = 58;
        if (config.channel.isEmpty()) config.channel = QStringLiteral("tester");
        service = std::make_unique<UpdateService>(config, QList<QSslCertificate>{ca.certificate()});
    }
    void serve(TestResponse response) { server.setResponse("GET", manifestPath, std::move(response)); }
    // Blocks until the check coroutine completes, so the state can be read straight after.
    void check() { ovrin::test::await(service->check()); }
};

}  // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void manifestReader_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");  // empty: valid
        QTest::addColumn<int>("build");
        QTest::newRow("complete, values trimmed") << manifest("59") << QString() << 59;
        // A fractional build is accepted and cut to its whole part, so 59.9 reads as 59.
        QTest::newRow("build 59.9 is 59") << manifest("59.9") << QString() << 59;
        // build must be a JSON number. A quoted "59" is treated as missing and gets the same
        // message as build 0 or a blank channel.
        QTest::newRow("build as a string counts as absent")
            << manifest("\"59\"") << "manifest has no channel/version/build" << 0;
        QTest::newRow("build 0") << manifest("0") << "manifest has no channel/version/build" << 0;
        // A channel of only spaces counts as missing. A channel of another JSON type is a separate
        // error, as the next row shows.
        QTest::newRow("blank channel") << manifest("59", "\"0.7.3\"", "\"  \"")
                                       << "manifest has no channel/version/build" << 0;
        QTest::newRow("channel of another type") << manifest("59", "\"0.7.3\"", "7") << "\"channel\" must be a string" << 0;
        // A null min_version counts as missing and fails. A null mandatory field, by contrast, is
        // accepted as absent.
        QTest::newRow("no min_version") << manifest("59", "null") << "manifest has no min_version" << 0;
        QTest::newRow("mandatory null is absent")
            << QByteArray(R"({"channel":"tester","version":"1","build":2,"min_version":"1","mandatory":null})")
            << QString() << 2;
        // An optional field, when present, must have the right type. The expected text is just the
        // field's name, which the message must contain.
        QTest::newRow("mandatory as a string")
            << QByteArray(R"({"channel":"tester","version":"1","build":2,"min_version":"1","mandatory":"yes"})")
            << "mandatory" << 0;
        QTest::newRow("release_notes as a number")
            << QByteArray(R"({"channel":"tester","version":"1","build":2,"min_version":"1","release_notes":3})")
            << "release_notes" << 0;
        QTest::newRow("installer_size as a string")
            << QByteArray(R"({"channel":"tester","version":"1","build":2,"min_version":"1","installer_size":"10"})")
            << "installer_size" << 0;
        QTest::newRow("not an object") << QByteArray("[1]") << "manifest must be a JSON object" << 0;
        QTest::newRow("not JSON") << QByteArray("{") << "not valid JSON" << 0;
    }
    // Each row either parses or throws JsonFormatException whose message contains the row's text.
    // A successful parse on an error row fails the QVERIFY2 inside the try.
    void manifestReader() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(int, build);
        try {
            const UpdateManifest m = UpdateManifest::parse(json);
            QVERIFY2(error.isEmpty(), "expected a failure");
            QCOMPARE(m.build, build);
            QCOMPARE(m.versionCode, build);  // defaults to the build
        } catch (const JsonFormatException& e) {
            QVERIFY2(!error.isEmpty() && e.message().contains(error), qPrintable(e.message()));
        }
    }

    void minBuild_data() {
        QTest::addColumn<QString>("minVersion");
        QTest::addColumn<int>("minBuild");
        QTest::newRow("four parts") << "0.7.2.41" << 41;
        QTest::newRow("three parts") << "0.7.3" << 0;
        QTest::newRow("last part not a number") << "0.7.3.x" << 0;
        QTest::newRow("negative") << "0.7.3.-5" << 0;
        QTest::newRow("five parts take the last") << "1.2.3.4.60" << 60;
    }
    void minBuild() {
        QFETCH(QString, minVersion);
        QFETCH(int, minBuild);
        // A default manifest with only minVersion set, since minBuild reads nothing else.
        UpdateManifest m;
        m.minVersion = minVersion;
        QCOMPARE(m.minBuild(), minBuild);
    }

    // Only the built-in manifest URL is allowed. Host capitals and an explicit port 443 still
    // count as it. Another port, a query, fragment, path, scheme, user information or host does
    // not.
    void endpointPolicy_data() {
        const QString base = QStringLiteral("https://") + WindowsUpdateEndpoint::configuredHost();
        const QString path = WindowsUpdateEndpoint::manifestPath();
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the built-in URL") << WindowsUpdateEndpoint::manifestUrl() << true;
        QTest::newRow("host in capitals") << QStringLiteral("https://") + WindowsUpdateEndpoint::configuredHost().toUpper() + path << true;
        QTest::newRow("port 443 written out") << base + ":443" + path << true;
        QTest::newRow("port 8443") << base + ":8443" + path << false;
        QTest::newRow("query string") << base + path + "?x=1" << false;
        QTest::newRow("fragment") << base + path + "#top" << false;
        QTest::newRow("another path") << base + "/windows/stable/windows.json" << false;
        QTest::newRow("http") << QStringLiteral("http://") + WindowsUpdateEndpoint::configuredHost() + path << false;
        QTest::newRow("user information") << QStringLiteral("https://u:p@") + WindowsUpdateEndpoint::configuredHost() + path << false;
        QTest::newRow("another host") << QStringLiteral("https://evil.example") + path << false;
    }
    // isAllowed and parseConfigured must agree on every row.
    void endpointPolicy() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(WindowsUpdateEndpoint::isAllowed(QUrl(url)), allowed);
        try {
            // The surrounding spaces and line feed are trimmed before the check. On refusal, the
            // exception names the single accepted URL.
            const QUrl parsed = WindowsUpdateEndpoint::parseConfigured(QStringLiteral("  ") + url + QStringLiteral("\n"));
            QVERIFY(allowed);
            QCOMPARE(parsed, QUrl(url));
        } catch (const UpdateEndpointException& e) {
            QVERIFY(!allowed);
            QCOMPARE(e.message(), QStringLiteral("Windows update manifest must be exactly ") + WindowsUpdateEndpoint::manifestUrl());
        }
    }

    // https passes on any channel. http passes only with allowInsecureHttp and the tester channel,
    // with the name compared without case. ftp is refused even with the flag.
    void transportRule_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("allowInsecureHttp");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https" << false << "stable" << true;
        QTest::newRow("http, not allowed") << "http" << false << "tester" << false;
        QTest::newRow("http, allowed, TESTER") << "http" << true << "TESTER" << true;
        QTest::newRow("http, allowed, stable") << "http" << true << "stable" << false;
        QTest::newRow("ftp") << "ftp" << true << "tester" << false;
    }
    void transportRule() {
        QFETCH(QString, scheme);
        QFETCH(bool, allowInsecureHttp);
        QFETCH(QString, channel);
        QFETCH(bool, allowed);
        UpdateConfig config;
        config.manifestUri = QUrl(scheme + QStringLiteral("://u.example/m.json"));
        config.allowInsecureHttp = allowInsecureHttp;
        config.channel = channel;
        QCOMPARE(config.allowsTransport(), allowed);
    }

    void identityIsShared() {
        // The build shown here matches the Fixture's installed build 58, and the channel matches
        // its default "tester".
        QCOMPARE(app_identity::versionLine(), QStringLiteral("OvrinVPN 0.7.3 · build 58"));
        QCOMPARE(app_identity::releaseChannel(), QStringLiteral("tester"));
    }

    // Each row gives the server's status and body, the expected state and message, and whether the
    // parsed manifest stays available afterwards.
    void checkStates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("keepsManifest");
        // UpdateState is stored as int because the column is declared as int.
        const auto s = [](UpdateState v) { return int(v); };
        QTest::newRow("newer build") << 200 << manifest("59") << s(UpdateState::available) << QString() << true;
        QTest::newRow("same build") << 200 << manifest("58") << s(UpdateState::upToDate) << QString() << true;
        QTest::newRow("older build") << 200 << manifest("57") << s(UpdateState::upToDate) << QString() << true;
        QTest::newRow("min_version 0.7.3 offers the update") << 200 << manifest("61", "\"0.7.3\"") << s(UpdateState::available) << QString() << true;
        QTest::newRow("below the minimum") << 200 << manifest("61", "\"0.7.3.60\"") << s(UpdateState::incompatible)
                                           << "Installed build 58 is below manifest minimum 0.7.3.60." << true;
        // Channel comparison ignores case. A different channel gives channelMismatch and still
        // keeps the manifest.
        QTest::newRow("channel in capitals") << 200 << manifest("59", "\"0.7.3\"", "\"TESTER\"") << s(UpdateState::available) << QString() << true;
        QTest::newRow("another channel") << 200 << manifest("59", "\"0.7.3\"", "\"stable\"") << s(UpdateState::channelMismatch) << QString() << true;
        // Every non-200 status, including 304 and 302, is unavailable, with the code in the
        // message. A 302 is reported rather than followed.
        QTest::newRow("304") << 304 << QByteArray() << s(UpdateState::unavailable) << "Update server returned HTTP 304." << false;
        QTest::newRow("404") << 404 << QByteArray("{}") << s(UpdateState::unavailable) << "Update server returned HTTP 404." << false;
        QTest::newRow("redirect is not followed") << 302 << QByteArray() << s(UpdateState::unavailable) << "Update server returned HTTP 302." << false;
        QTest::newRow("string build") << 200 << manifest("\"59\"") << s(UpdateState::invalidManifest)
                                      << "Update manifest is invalid: JsonFormatException: manifest has no channel/version/build" << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << s(UpdateState::invalidManifest)
                                  << "Update manifest is invalid: JsonFormatException: manifest is not valid JSON" << false;
        // A 2 MiB body exceeds the 1048576-byte limit and is reported as a transport failure, not
        // as an invalid manifest.
        QTest::newRow("huge body") << 200 << QByteArray(2 * 1024 * 1024, ' ') << s(UpdateState::unavailable)
                                   << "Update check failed: UpdateTransportException: the manifest is larger than 1048576 bytes" << false;
    }
    void checkStates() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(bool, keepsManifest);
        Fixture f;
        f.serve(TestResponse::json(status, body));
        int notifications = 0;
        connect(f.service.get(), &UpdateService::changed, this, [&] { ++notifications; });
        f.check();
        QCOMPARE(int(f.service->state()), state);
        QCOMPARE(f.service->errorMessage().value_or(QString()), message);
        QCOMPARE(f.service->manifest().has_value(), keepsManifest);
        QCOMPARE(notifications, 2);  // checking, then the outcome
        // Exactly one request per check, whatever the outcome.
        QCOMPARE(f.server.requests().size(), 1);
        // The request must ask for JSON through its Accept header.
        QCOMPARE(f.server.requests().first().header("Accept"), QByteArray("application/json"));
    }

    void checkFailures() {
        {  // a server that never answers: the check's own limit
            UpdateConfig config;
            // The 300 ms limit keeps the hanging case short. Expiry gives a timeout message, not a
            // transport error.
            config.checkTimeout = 300ms;
            Fixture f(config);
            f.serve(TestResponse::of(TestResponse::Kind::hang));
            f.check();
            QCOMPARE(f.service->state(), UpdateState::unavailable);
            QCOMPARE(*f.service->errorMessage(), QStringLiteral("Update check timed out."));
        }
        {  // a server whose certificate the client does not trust
            Fixture f;
            CertificateAuthority other;
            UpdateConfig config = f.service->config();
            // Same configuration, but trusting a different CA. The TLS handshake with the
            // fixture's server fails, and the error begins with SslHandshakeFailedError.
            UpdateService untrusting(config, {other.certificate()});
            f.serve(TestResponse::json(200, manifest("59")));
            ovrin::test::await(untrusting.check());
            QCOMPARE(untrusting.state(), UpdateState::unavailable);
            QVERIFY2(untrusting.errorMessage()->startsWith("Update check failed: UpdateTransportException: SslHandshakeFailedError"),
                     qPrintable(*untrusting.errorMessage()));
        }
        {  // plain http is refused before anything is sent
            UpdateConfig config;
            // An http URL with allowInsecureHttp left unset fails the transport rule for channel
            // tester. The service reports this without sending anything.
            config.manifestUri = QUrl(QStringLiteral("http://127.0.0.1:1/windows/tester/windows.json"));
            Fixture f(config);
            f.check();
            QCOMPARE(f.service->state(), UpdateState::unavailable);
            QCOMPARE(*f.service->errorMessage(), QStringLiteral("Update manifest transport is not allowed for channel tester."));
            // The fixture's server recorded no request.
            QCOMPARE(f.server.requests().size(), 0);
        }
    }

    // A second check while one is running completes at once and does not send a request. The state
    // stays checking until the first check finishes.
    void secondCheckWhileCheckingReturnsAtOnce() {
        Fixture f;
        TestResponse slow = TestResponse::json(200, manifest("59"));
        // The delay keeps the first check waiting while the second call is made.
        slow.delay = 200ms;
        f.serve(slow);
        auto first = f.service->check();
        QCOMPARE(f.service->state(), UpdateState::checking);
        ovrin::test::await(f.service->check());  // returns at once
        QCOMPARE(f.service->state(), UpdateState::checking);
        ovrin::test::await(std::move(first));
        QCOMPARE(f.service->state(), UpdateState::available);
        // Two check calls, one request.
        QCOMPARE(f.server.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "test_update_check.moc"
