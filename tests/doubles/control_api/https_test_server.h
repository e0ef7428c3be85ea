#pragma once
// A small HTTPS/1.1 server on loopback for tests and the devserver.
//
// One request per connection (the answer says "Connection: close"). Every request is recorded
// (method, target, headers in the order sent, body). The answer comes from a per-route table,
// else from the handler, else 404. An answer can be delayed, withheld (hang), replaced by a
// dropped connection, send its head and part of its body and then close (truncate) or go
// silent with the connection open (stall), or send its body one byte every 50 ms (drip).
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <utility>

#include "test_certificates.h"

class QSslSocket;
class QTcpServer;

namespace ovrin::doubles {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    HeaderList headers;
    QByteArray body;
    QHostAddress peer;

    // The target without its query.
    QByteArray path() const { return target.left(target.contains('?') ? target.indexOf('?') : target.size()); }

    // First value of a header, names compared ignoring case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

struct TestResponse {
    enum class Kind { respond, hang, drop, truncate, stall, drip };

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    HeaderList headers;
    std::chrono::milliseconds delay{0};
    Kind kind = Kind::respond;
    bool sendContentLength = true;  // false: the body ends when the connection closes
    // When set, the body is this file's content, streamed from disk as the connection drains
    // (`body` is ignored), so bodies of any size cost the server no memory.
    QString bodyFile;
    // When > 0, the body (in memory or from a file) is sent at about this rate.
    qint64 bytesPerSecond = 0;

    static TestResponse json(int status, QByteArray body) {
        TestResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static TestResponse text(int status, QByteArray body) {
        TestResponse r = json(status, std::move(body));
        r.contentType = "text/plain; charset=utf-8";
        return r;
    }
    static TestResponse of(Kind kind) {
        TestResponse r;
        r.kind = kind;
        return r;
    }
};

class HttpsTestServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<TestResponse(const RecordedRequest&)>;

    // Serves with `identity`.
    explicit HttpsTestServer(ServerIdentity identity, QObject* parent = nullptr);
    ~HttpsTestServer() override;

    // Listens on `address`:`port` (0: a free port). False when the port cannot be bound.
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    // "https://127.0.0.1:<port>" for the address listened on.
    QUrl baseUrl() const;

    void setHandler(Handler handler) { _handler = std::move(handler); }
    // The answer to every request with this method and path (query ignored).
    void setResponse(const QByteArray& method, const QByteArray& path, TestResponse response);
    void clearResponses() { _routes.clear(); }

    const QList<RecordedRequest>& requests() const { return _requests; }
    void clearRequests() { _requests.clear(); }

    // Largest accepted request head and body.
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 1024 * 1024;

Q_SIGNALS:
    void requestReceived(const ovrin::doubles::RecordedRequest& request);

private:
    void accept(qintptr descriptor);
    void readFrom(QSslSocket* socket);
    void dispatch(QSslSocket* socket, RecordedRequest request);
    void send(QSslSocket* socket, const TestResponse& response);
    static void reject(QSslSocket* socket, int status);
    // Sends `size` bytes of `response`'s body (memory or file) as the socket drains, at the
    // response's rate; then closes unless it stalls.
    void stream(QSslSocket* socket, const TestResponse& response, qint64 size);

    ServerIdentity _identity;
    QTcpServer* _listener;
    QHash<QSslSocket*, QByteArray> _buffers;
    QHash<QByteArray, TestResponse> _routes;
    Handler _handler;
    QList<RecordedRequest> _requests;
};

}  // namespace ovrin::doubles
