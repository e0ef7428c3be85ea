/*
 * Serves canned HTTPS answers to tests. The listener hands each raw descriptor to accept, which
 * wraps it in a QSslSocket with the server identity and starts the server handshake. readFrom
 * gathers bytes per socket in _buffers until a complete head and Content-Length body are present.
 * dispatch then records the request, emits requestReceived and picks the answer. send writes the
 * head, then the body at once, one byte per timer tick, or through stream for files and rate
 * limits. A socket's entry in _buffers means it still awaits its request, and removing it makes
 * later bytes on that connection ignored.
 */
#include "https_test_server.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <memory>

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

namespace ovrin::doubles {
namespace {

// Also bounds the queue: stream stops writing once four blocks (256 KiB) are waiting, so a slow
// client does not make the server hold the whole body.
constexpr qint64 kBlock = 64 * 1024;  // a streamed body's piece
// Each tick adds rate * 20 / 1000 bytes of budget, at least 1; for example 1000 B/s gives 20 bytes
// per tick.
constexpr int kTickMs = 20;           // a rate-limited body's tick

// Hands each accepted socket descriptor over, so that TLS starts on a QSslSocket.
class DescriptorListener : public QTcpServer {
public:
    DescriptorListener(std::function<void(qintptr)> onAccept, QObject* parent)
        : QTcpServer(parent), _onAccept(std::move(onAccept)) {}

protected:
    // Overriding this keeps QTcpServer from wrapping the descriptor in a plain socket of its own;
    // the callback takes it from here.
    void incomingConnection(qintptr descriptor) override { _onAccept(descriptor); }

private:
    std::function<void(qintptr)> _onAccept;
};

// Unknown codes get the generic phrase "Status", so a test can send any status; reject also uses
// the phrase as the JSON detail text.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// For example "GET /v1/items"; setResponse and dispatch build keys the same way, and the path
// never carries a query.
QByteArray routeKey(const QByteArray& method, const QByteArray& path) { return method + ' ' + path; }

}  // namespace

QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The listener is a QObject child of the server, so it is destroyed with it and its callback
// cannot run after this is gone.
HttpsTestServer::HttpsTestServer(ServerIdentity identity, QObject* parent)
    : QObject(parent),
      _identity(std::move(identity)),
      _listener(new DescriptorListener([this](qintptr d) { accept(d); }, this)) {}

HttpsTestServer::~HttpsTestServer() = default;

bool HttpsTestServer::listen(const QHostAddress& address, quint16 port) { return _listener->listen(address, port); }

quint16 HttpsTestServer::port() const { return _listener->serverPort(); }

QUrl HttpsTestServer::baseUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(_listener->serverAddress().toString());
    url.setPort(port());
    return url;
}

// A second call for the same method and path replaces the earlier answer.
void HttpsTestServer::setResponse(const QByteArray& method, const QByteArray& path, TestResponse response) {
    _routes.insert(routeKey(method, path), std::move(response));
}

void HttpsTestServer::accept(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(_identity.certificate);
    config.setPrivateKey(_identity.privateKey);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients present no certificate
    socket->setSslConfiguration(config);
    // An empty entry marks the socket as waiting for its request; readFrom removes it once the
    // request is complete or refused.
    _buffers.insert(socket, {});
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        _buffers.remove(socket);
        socket->deleteLater();
    });
    // Errors on an established encrypted connection are left to the disconnected handler; only
    // handshake and connection failures are torn down here.
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        // A failed handshake (for example a client that does not trust us) ends the connection.
        if (socket->state() != QAbstractSocket::ConnectedState || !socket->isEncrypted()) {
            _buffers.remove(socket);
            socket->abort();
            socket->deleteLater();
        }
    });
    socket->startServerEncryption();
}

void HttpsTestServer::readFrom(QSslSocket* socket) {
    auto it = _buffers.find(socket);
    if (it == _buffers.end()) {  // answered already: a second request on the connection is ignored
        socket->readAll();
        return;
    }
    QByteArray& buffer = *it;
    buffer += socket->readAll();

    // The head ends at the first blank line; until one arrives, the whole buffer counts toward
    // maxHeadBytes.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > maxHeadBytes) {
            _buffers.remove(socket);
            reject(socket, 431);
        }
        return;
    }
    // Splitting on '\n' and trimming each line also strips the '\r', and the request line is the
    // first of these lines.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    // "GET /a?b=1 HTTP/1.1" gives three parts; a doubled space yields an empty extra part and so a
    // 400.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        reject(socket, 400);
        _buffers.remove(socket);
        return;
    }
    RecordedRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.peer = socket->peerAddress();
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or one that starts with it (an empty name), is refused.
        if (colon <= 0) {
            reject(socket, 400);
            _buffers.remove(socket);
            return;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        // Chunked bodies are not parsed, so any Transfer-Encoding is answered 501 instead of
        // reading the body wrongly.
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            reject(socket, 501);
            _buffers.remove(socket);
            return;
        }
        // With repeated Content-Length headers, the last valid one wins.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            contentLength = value.toLongLong(&ok);
            // "abc" or "-1" gives 400; "2000000" is a number above maxBodyBytes and gives 413.
            if (!ok || contentLength < 0 || contentLength > maxBodyBytes) {
                reject(socket, ok && contentLength > maxBodyBytes ? 413 : 400);
                _buffers.remove(socket);
                return;
            }
        }
    }
    const qsizetype bodyStart = headEnd + 4;
    if (buffer.size() - bodyStart < contentLength) return;  // the rest of the body is still coming
    // Bytes after the declared body, such as a pipelined second request, are discarded together
    // with the buffer entry.
    request.body = buffer.mid(bodyStart, contentLength);
    // Removing the entry before answering sends any later readyRead on this socket to the ignoring
    // branch above.
    _buffers.remove(socket);
    dispatch(socket, std::move(request));
}

void HttpsTestServer::dispatch(QSslSocket* socket, RecordedRequest request) {
    // The request is recorded before the answer is chosen, so hung and dropped requests appear in
    // requests() too.
    _requests.append(request);
    Q_EMIT requestReceived(request);

    const QByteArray path = request.path();
    TestResponse response;
    // A route beats the handler; both see the path without its query.
    if (auto route = _routes.constFind(routeKey(request.method, path)); route != _routes.constEnd())
        response = *route;
    else if (_handler)
        response = _handler(request);
    else
        response = TestResponse::json(404, R"({"detail":"Not Found"})");

    // The socket stays open without an answer until the client disconnects, which frees it.
    if (response.kind == TestResponse::Kind::hang) return;  // the client gives up on its own
    // The socket is the timer's context, so if it is destroyed before the delay ends, send is
    // never called.
    if (response.delay.count() > 0)
        QTimer::singleShot(response.delay, socket, [this, socket, response] { send(socket, response); });
    else
        send(socket, response);
}

void HttpsTestServer::send(QSslSocket* socket, const TestResponse& response) {
    if (response.kind == TestResponse::Kind::drop) {
        socket->abort();
        return;
    }
    const bool fromFile = !response.bodyFile.isEmpty();
    const qint64 size = fromFile ? QFileInfo(response.bodyFile).size() : response.body.size();
    // Both declare 1024 bytes more than they send: a 10-byte body is announced as 1034, so the
    // client sees a short body.
    const bool partial = response.kind == TestResponse::Kind::truncate || response.kind == TestResponse::Kind::stall;
    const qint64 declared = partial ? size + 1024 : size;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty()) head += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (response.sendContentLength) head += "Content-Length: " + QByteArray::number(declared) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    // Drip uses only the in-memory body and ignores bodyFile and the rate; the timer is a child of
    // the socket and dies with it.
    if (response.kind == TestResponse::Kind::drip) {
        auto* timer = new QTimer(socket);
        // An empty body stops and closes at the first tick, 50 ms after the head.
        connect(timer, &QTimer::timeout, socket, [socket, timer, body = response.body, sent = qsizetype(0)]() mutable {
            if (sent < body.size()) socket->write(body.mid(sent++, 1));
            if (sent == body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(50);
        return;
    }
    if (fromFile || response.bytesPerSecond > 0) {
        stream(socket, response, size);
        return;
    }
    socket->write(response.body);
    // Stall leaves the connection open after the body, while truncate falls through and closes,
    // which cuts the declared length short.
    if (response.kind == TestResponse::Kind::stall) return;
    socket->disconnectFromHost();  // after the buffered bytes are written
}

void HttpsTestServer::stream(QSslSocket* socket, const TestResponse& response, qint64 size) {
    std::shared_ptr<QFile> file;
    if (!response.bodyFile.isEmpty()) {
        file = std::make_shared<QFile>(response.bodyFile);
        if (!file->open(QIODevice::ReadOnly)) {
            socket->abort();
            return;
        }
    }
    const bool stall = response.kind == TestResponse::Kind::stall;
    const qint64 rate = response.bytesPerSecond;
    // Without a rate, only encryptedBytesWritten drives the pump, so the body goes out as fast as
    // the connection drains.
    auto* timer = rate > 0 ? new QTimer(socket) : nullptr;
    // Writes the next piece; the socket keeps at most a few blocks queued.
    auto pump = [socket, file, body = response.body, size, stall, rate, timer, sent = qint64(0),
                 budget = qint64(0)](bool tick) mutable {
        if (sent >= size) return;
        // Budget grows only on timer ticks, never on write progress; that is what holds the
        // average rate.
        if (rate > 0 && tick) budget += std::max<qint64>(1, rate * kTickMs / 1000);
        while (sent < size && socket->bytesToWrite() + socket->encryptedBytesToWrite() < 4 * kBlock) {
            qint64 n = std::min(kBlock, size - sent);
            if (rate > 0) n = std::min(n, budget);
            if (n <= 0) break;
            // File reads advance the file's position in step with sent, so each call continues
            // where the last stopped.
            const QByteArray piece = file ? file->read(n) : body.mid(sent, n);
            // A file shorter than the size measured in send yields an empty read, and the
            // connection is aborted.
            if (piece.isEmpty()) {
                socket->abort();
                return;
            }
            socket->write(piece);
            sent += piece.size();
            if (rate > 0) budget -= piece.size();
        }
        if (sent >= size) {
            if (timer) timer->stop();
            if (!stall) socket->disconnectFromHost();
        }
    };
    // Both connections call this one shared copy, so sent and budget are shared; separate lambda
    // copies would count separately. The connections end with the socket, which releases the pump
    // and its file.
    auto shared = std::make_shared<decltype(pump)>(std::move(pump));
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, [shared] { (*shared)(false); });
    if (timer) {
        connect(timer, &QTimer::timeout, socket, [shared] { (*shared)(true); });
        timer->start(kTickMs);
    }
    (*shared)(rate > 0);
}

// Status 431 gives the body {"detail":"Request Header Fields Too Large"}; the close happens after
// the queued bytes are written.
void HttpsTestServer::reject(QSslSocket* socket, int status) {
    const QByteArray body = R"({"detail":")" + reasonPhrase(status) + "\"}";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

}  // namespace ovrin::doubles
