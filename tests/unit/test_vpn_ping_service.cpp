// Latency probe and external address lookup against local HTTP and HTTPS responders.
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/process_runner.h"
#include "services/vpn/vpn_ping_service.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;

namespace {

// How one scheme of the responder answers.
struct Reply {
    // Written into the status line as "HTTP/1.1 <status> X"; the reason phrase is always the
    // literal X, whatever the code.
    int status = 200;
    QByteArray body;
    int delayMs = 0;
    // A silent scheme still counts the request in httpRequests or httpsRequests, because the count
    // is taken before this flag is checked.
    bool silent = false;  // accept, read the request, never answer
    QByteArray headers;   // extra header lines, each ending in \r\n
    // A non-zero value lets a test hold the body back after the head has been sent, to separate
    // the time to the head from the time to the full reply.
    int bodyDelayMs = 0;  // between the head and the body
};

// A minimal HTTP/1.1 responder on 127.0.0.1. One port serves both schemes: a connection that
// opens with a TLS record is relayed to an internal TLS server (or dropped without TLS), so
// "https://host:port" and "http://host:port" reach the same responder.
class Responder : public QObject {
public:
    // Each connection copies the matching Reply once its request head is complete, so a test may
    // assign these after construction as long as it does so before the client sends.
    Reply http, https;
    // Incremented at most once per connection, when the blank line ending the request head has
    // arrived.
    int httpRequests = 0, httpsRequests = 0;

    Responder() {
        connect(&_plain, &QTcpServer::newConnection, this, [this] {
            while (auto* s = _plain.nextPendingConnection()) acceptPlain(s);
        });
        // Listening without a port lets the system pick a free one; port() and host() report it.
        _plain.listen(QHostAddress::LocalHost);
    }

    // Without this call, TLS connections reaching the plain port are aborted, which is how a test
    // makes HTTPS fail at the transport level.
    void enableTls(const QSslCertificate& cert, const QSslKey& key) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(cert);
        tls.setPrivateKey(key);
        // The default peer verify mode of a server socket does not request a client certificate,
        // so this only states that choice explicitly.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // the server does not ask for a client certificate
        _tls.setSslConfiguration(tls);
        // A TLS connection becomes pending once its handshake is done.
        connect(&_tls, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (auto* s = _tls.nextPendingConnection()) serve(s, true);
        });
        // The TLS server gets its own system-chosen port, which is reached only through the relay
        // in acceptPlain and never directly by clients.
        _tls.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return _plain.serverPort(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    // Client connections still open on the server side.
    int openConnections() const {
        // Only sockets accepted on the plain port are tracked. A relayed TLS connection is counted
        // through its outer plain socket, which closes when the relay side closes.
        int n = 0;
        for (const auto& s : _sockets)
            if (s && s->state() != QAbstractSocket::UnconnectedState) ++n;
        return n;
    }

private:
    // Routing waits for the first bytes from the client. A first byte of 0x16, the TLS handshake
    // record type, sends the connection to the relay, and anything else is served as plain HTTP.
    void acceptPlain(QTcpSocket* socket) {
        socket->setParent(this);
        _sockets << socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // This handler stays connected for the socket's whole life, so the property makes
            // every readyRead after the first a no-op; later data goes to serve's handler or to
            // the relay.
            if (socket->property("routed").toBool()) return;
            socket->setProperty("routed", true);
            // peek leaves the byte in the buffer, so serve or the relay still reads the complete
            // request or ClientHello.
            if (socket->peek(1) != QByteArray(1, '\x16')) {
                serve(socket, false);
                return;
            }
            if (!_tls.isListening()) {
                // Aborting instead of closing gracefully makes the HTTPS client see an immediate
                // connection failure.
                socket->abort();
                return;
            }
            // Parenting the relay to the client socket deletes it together with that socket.
            auto* relay = new QTcpSocket(socket);
            // Bytes that arrived before the relay connected are flushed here. The readyRead
            // forwarder below skips while the relay is still connecting, so those bytes stay
            // buffered until this point.
            connect(relay, &QTcpSocket::connected, socket, [socket, relay] { relay->write(socket->readAll()); });
            connect(socket, &QTcpSocket::readyRead, relay, [socket, relay] {
                if (relay->state() == QAbstractSocket::ConnectedState) relay->write(socket->readAll());
            });
            connect(relay, &QTcpSocket::readyRead, socket, [socket, relay] { socket->write(relay->readAll()); });
            // Closing is propagated in both directions, so either side ending the exchange leaves
            // no half-open socket for openConnections to count.
            connect(relay, &QTcpSocket::disconnected, socket, [socket] { socket->disconnectFromHost(); });
            connect(socket, &QTcpSocket::disconnected, relay, [relay] { relay->disconnectFromHost(); });
            relay->connectToHost(QHostAddress::LocalHost, _tls.serverPort());
        });
    }

    // Serves one request per connection. The head is accumulated across readyRead calls until
    // "\r\n\r\n" appears; the body of the request is ignored.
    void serve(QTcpSocket* socket, bool secure) {
        socket->setParent(this);
        auto handle = [this, socket, secure] {
            // The partial head is kept per socket pointer so it survives between separate
            // readyRead deliveries.
            QByteArray& request = _requests[socket];
            request += socket->readAll();
            if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
            socket->setProperty("answered", true);
            (secure ? httpsRequests : httpRequests)++;
            // The copy fixes the reply at the moment the head completes, so the timers below use
            // that copy even if the test changes the field afterwards.
            const Reply r = secure ? https : http;
            if (r.silent) return;
            // With the socket as the context object, a pending timer does nothing if the socket
            // has already been destroyed.
            QTimer::singleShot(r.delayMs, socket, [socket, r] {
                // For a 301 row the head becomes "HTTP/1.1 301 X", then "Content-Length: 300",
                // then "Connection: close", then the extra Location line, and finally an empty
                // line.
                socket->write("HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Length: " +
                              QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n" + r.headers +
                              "\r\n");
                QTimer::singleShot(r.bodyDelayMs, socket, [socket, r] {
                    socket->write(r.body);
                    // disconnectFromHost waits until the written body has been sent before it
                    // closes, so the client receives the full Content-Length.
                    socket->disconnectFromHost();
                });
            });
        };
        connect(socket, &QTcpSocket::readyRead, this, handle);
        // When serve is called from inside acceptPlain's readyRead, the request bytes are already
        // buffered, and no new readyRead would announce them, so they are handled at once.
        if (socket->bytesAvailable() > 0) handle();
    }

    QTcpServer _plain;
    QSslServer _tls;
    QList<QPointer<QTcpSocket>> _sockets;
    QHash<QTcpSocket*, QByteArray> _requests;
};

// Lets the client's aborts reach the server side.
void settle(std::chrono::milliseconds time = 150ms) {
    // Waits for wall-clock time while still processing events in 10 ms slices, so disconnects and
    // aborts can be delivered before the connection count is checked.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < time.count()) QTest::qWait(10);
}

}  // namespace

// The CA and server certificate are created once in initTestCase and shared by every test below.
// Each test builds its own Responder and its own service.
class VpnPingServiceTest : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QSslCertificate _ca, _serverCert;
    QSslKey _serverKey;

    QString path(const char* name) const { return _dir.filePath(QString::fromLatin1(name)); }
    // The temporary directory goes into ProcessOptions so that the bare file names in the
    // arguments land where path() later reads them. A failing run reports openssl's stderr, and
    // the limit is 30 s.
    void openssl(const QStringList& args) {
        const auto result = test::await(runProcess(QStringLiteral("openssl"), args, 30s,
                                                   ProcessOptions{_dir.path(), std::nullopt, {}}));
        QVERIFY2(result.succeeded(), result.standardError.constData());
    }

private Q_SLOTS:
    // A throw-away CA and a server certificate for 127.0.0.1, made for this run.
    void initTestCase() {
        QVERIFY(_dir.isValid());
        // A self-signed P-256 CA with two days of validity, without a passphrase, so QSslKey can
        // read the key without one.
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Probe Test CA"});
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
        QFile ext(path("server.ext"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        ext.close();
        openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
        // An unreadable file yields an empty array and therefore a null certificate or key, which
        // the check at the end of this method catches.
        const auto read = [this](const char* name) {
            QFile f(path(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        _ca = QSslCertificate(read("ca.pem"));
        _serverCert = QSslCertificate(read("server.pem"));
        _serverKey = QSslKey(read("server.key"), QSsl::Ec);
        QVERIFY(!_ca.isNull() && !_serverCert.isNull() && !_serverKey.isNull());
    }

    // These rows check the form only. "ab:" repeated 15 times is 45 characters and is accepted,
    // and one more character makes 46 and is rejected, so the length limit sits at 45.
    void acceptanceRules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ipv4") << "203.0.113.7" << true;
        QTest::newRow("ipv4 form only, no ranges") << "999.999.999.999" << true;
        QTest::newRow("four digits in a group") << "203.0.113.1234" << false;
        QTest::newRow("three groups") << "203.0.113" << false;
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("١٢.٠.١.٧") << false;
        QTest::newRow("ipv6") << "2001:db8::1" << true;
        QTest::newRow("ipv6 zone") << "fe80::1%eth0" << false;
        QTest::newRow("45 hex and colons") << QString("ab:").repeated(15) << true;
        QTest::newRow("46 chars") << QString("ab:").repeated(15) + "a" << false;
        QTest::newRow("html") << "<html><body>203.0.113.7</body></html>" << false;
        QTest::newRow("empty") << "" << false;
    }
    void acceptanceRules() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptableExternalIp(text), accepted);
    }

    // HTTPS first, HTTP when HTTPS fails or answers nothing usable; a line per failed URL only.
    void externalIpOverBothSchemes_data() {
        // With trustCa false, no extra CA is given to the service, so verification of the server
        // certificate fails and the request never reaches the HTTPS responder.
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<int>("httpsStatus");
        QTest::addColumn<QByteArray>("httpsBody");
        QTest::addColumn<QByteArray>("httpBody");
        QTest::addColumn<QString>("expected");  // empty: absent
        QTest::addColumn<int>("httpRequests");
        QTest::addColumn<QString>("httpsFailure");  // empty: no console line; else a part of the one line

        // The HTTP fallback body in most rows; an expected value equal to v4 proves that the HTTP
        // fallback was used.
        const QByteArray v4 = "198.51.100.2";
        // The leading space and the trailing CRLF must be trimmed before the acceptance check,
        // otherwise this row would fall back to HTTP.
        QTest::newRow("https answer trimmed") << true << 200 << QByteArray(" 203.0.113.7\r\n") << v4
                                              << "203.0.113.7" << 0 << QString();
        QTest::newRow("four-digit group, http next") << true << 200 << QByteArray("203.0.113.1234") << v4
                                                     << QString(v4) << 1 << QString();
        QTest::newRow("html page, http next") << true << 200 << QByteArray("<html><body>hi</body></html>") << v4
                                              << QString(v4) << 1 << QString();
        QTest::newRow("not 200, http next") << true << 503 << QByteArray("203.0.113.7") << v4 << QString(v4) << 1
                                            << QString();
        QTest::newRow("exactly 45 accepted") << true << 200 << QString("ab:").repeated(15).toLatin1() << v4
                                             << QString("ab:").repeated(15) << 0 << QString();
        // Both schemes return the 46-character body. Nothing is logged, which shows that a
        // rejected but readable answer does not produce a console line.
        QTest::newRow("46 rejected twice") << true << 200 << QString("ab:").repeated(15).toLatin1() + "a"
                                           << QString("ab:").repeated(15).toLatin1() + "a" << QString() << 1
                                           << QString();
        QTest::newRow("malformed utf-8 is a failure") << true << 200 << QByteArray("203.0.113.7\xff") << v4
                                                      << QString(v4) << 1 << "UTF-8";
        // A body of 64 KiB is far over the 4096-byte limit quoted in the expected message.
        QTest::newRow("oversized body is a failure") << true << 200 << QByteArray(64 * 1024, ' ') << v4
                                                     << QString(v4) << 1 << "larger than 4096 bytes";
        QTest::newRow("untrusted certificate, http next") << false << 200 << QByteArray("203.0.113.7") << v4
                                                          << QString(v4) << 1 << "SSL handshake failed";
        QTest::newRow("both unusable") << false << 200 << QByteArray("203.0.113.7") << QByteArray("<p>no</p>")
                                       << QString() << 1 << "SSL handshake failed";
    }
    void externalIpOverBothSchemes() {
        QFETCH(bool, trustCa);
        QFETCH(int, httpsStatus);
        QFETCH(QByteArray, httpsBody);
        QFETCH(QByteArray, httpBody);
        QFETCH(QString, expected);
        QFETCH(int, httpRequests);
        QFETCH(QString, httpsFailure);

        Responder server;
        server.enableTls(_serverCert, _serverKey);
        // The fields are given in declaration order: status, body, delayMs, silent, headers,
        // bodyDelayMs.
        server.https = Reply{httpsStatus, httpsBody, 0, false, {}, 0};
        server.http = Reply{200, httpBody, 0, false, {}, 0};
        VpnPingService::Options options;
        options.ipLookupHost = server.host();
        options.lookupLimit = 2s;
        if (trustCa) options.extraCaCertificates = {_ca};
        const VpnPingService service(options);

        test::ConsoleCapture console;
        const auto result = test::await(service.externalIp());
        QCOMPARE(result.value_or(QString()), expected);
        // A failed handshake means that no request head is ever decrypted at the TLS responder, so
        // it counts 0.
        QCOMPARE(server.httpsRequests, trustCa ? 1 : 0);
        QCOMPARE(server.httpRequests, httpRequests);
        QCOMPARE(console.lines().size(), httpsFailure.isEmpty() ? 0 : 1);
        if (!httpsFailure.isEmpty()) {
            const QString& line = console.lines().first();
            // The console line names the full URL that failed, followed by the reason.
            QVERIFY2(line.startsWith("[IP] lookup via https://" + server.host() + " failed: "), qPrintable(line));
            QVERIFY2(line.contains(httpsFailure), qPrintable(line));
        }
        settle();
        // After settle, any socket left open on the server would mean the service did not close
        // its connection.
        QCOMPARE(server.openConnections(), 0);
    }

    void externalIpBothSchemesFail() {
        // The HTTPS attempt fails at once because the connection is aborted. The silent HTTP reply
        // then forces the 300 ms limit, so both failures are logged and the total stays far below
        // 2 s.
        Responder server;  // no TLS: the HTTPS connection is dropped
        server.http = Reply{200, {}, 0, true, {}, 0};
        VpnPingService::Options options;
        options.ipLookupHost = server.host();
        options.lookupLimit = 300ms;
        test::ConsoleCapture console;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!test::await(VpnPingService(options).externalIp()));
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(console.lines().size(), 2);
        QVERIFY(console.lines().at(0).startsWith("[IP] lookup via https://" + server.host() + " failed: "));
        QCOMPARE(console.lines().at(1),
                 "[IP] lookup via http://" + server.host() + " failed: no response within 300 ms");
        settle();
        QCOMPARE(server.openConnections(), 0);
    }

    // Time to the response head (a slow body is not timed); the status does not matter and
    // redirects are not followed.
    void latencyAnswered_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("bodyDelayMs");
        QTest::newRow("ok") << 200 << QByteArray() << 0;
        QTest::newRow("not found") << 404 << QByteArray() << 0;
        QTest::newRow("bad request") << 400 << QByteArray() << 0;  // Qt reports it as a protocol error
        QTest::newRow("server error") << 500 << QByteArray() << 0;
        QTest::newRow("redirect not followed") << 301 << QByteArray("Location: http://127.0.0.1:9/\r\n") << 0;
        // The body arrives 1200 ms after the head, yet the result must be under 1000 ms, which
        // proves the timing stops at the response head.
        QTest::newRow("slow body") << 200 << QByteArray() << 1200;
    }
    void latencyAnswered() {
        QFETCH(int, status);
        QFETCH(QByteArray, headers);
        QFETCH(int, bodyDelayMs);
        Responder server;
        // The head is sent after 20 ms, which is the lower bound checked below; the body is 300
        // bytes.
        server.http = Reply{status, QByteArray(300, 'x'), 20, false, headers, bodyDelayMs};
        VpnPingService::Options options;
        options.latencyTarget = QUrl("http://" + server.host() + "/");
        test::ConsoleCapture console;
        const auto result = test::await(VpnPingService(options).measure());
        QVERIFY(result);
        QVERIFY2(result->endsWith(" ms"), qPrintable(*result));
        // For a result such as "23 ms", chopped(3) removes " ms" and leaves "23".
        const int ms = result->chopped(3).toInt();
        QVERIFY2(ms >= 20 && ms < 1000, qPrintable(*result));
        qInfo("measured %s for a 20 ms answer", qPrintable(*result));
        // Exactly one request arrives, even for the 301 row, so the redirect is not followed.
        QCOMPARE(server.httpRequests, 1);
        QVERIFY(console.lines().isEmpty());
    }

    // A server that never answers and a closed port: absent, one line, the connection closed.
    void latencyFails_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("accepts, never answers") << true;
        QTest::newRow("closed port") << false;
    }
    void latencyFails() {
        QFETCH(bool, silent);
        Responder server;
        server.http = Reply{200, {}, 0, true, {}, 0};
        quint16 port = server.port();
        // The listener is destroyed at the end of this block and frees its port, so connecting to
        // that port is refused almost at once.
        if (!silent) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        VpnPingService::Options options;
        options.latencyTarget = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
        test::ConsoleCapture console;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!test::await(VpnPingService(options).measure()));
        const qint64 elapsed = clock.elapsed();
        qInfo("failed probe returned after %lld ms", elapsed);
        // A silent server is given up on at the default 2500 ms latencyLimit; the window allows a
        // little timer slack, but less than a second.
        if (silent) QVERIFY2(elapsed >= 2490 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        else QVERIFY(elapsed < 1000);
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().startsWith("[PING] HTTP latency probe to 127.0.0.1 failed: "),
                 qPrintable(console.lines().first()));
        settle();
        QCOMPARE(server.openConnections(), 0);
    }

    void defaultsAreTheProductionTargets() {
        const VpnPingService service;
        QCOMPARE(service.options().latencyTarget, QUrl("http://1.1.1.1/"));
        QCOMPARE(service.options().latencyLimit, 2500ms);
        QCOMPARE(service.options().lookupLimit, 6000ms);
        QCOMPARE(service.options().ipLookupHost, defaultIpLookupHost());
        QVERIFY(!defaultIpLookupHost().isEmpty());
    }
};

// Runs the tests without a GUI application object, because only networking and event processing
// are needed.
QTEST_GUILESS_MAIN(VpnPingServiceTest)
#include "test_vpn_ping_service.moc"
