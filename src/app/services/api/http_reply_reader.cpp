/*
 * Wraps one QNetworkReply so that its body is pulled in as it arrives, counted against a byte cap
 * and kept only if asked. At the end the finished reply becomes one HttpReplyOutcome. The
 * constructor wires two listeners, and both a declared Content-Length over the cap and a read past
 * it go through _overflow. _overflow marks the reader too large, drops the body and aborts.
 * waitForHead and readToEnd wait on the reply's signals under a time limit, and readToEnd ends in
 * _judge, which classifies the reply. _reply is a QPointer, so each step first checks whether the
 * reply still exists.
 */
#include "services/api/http_reply_reader.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>

#include "support/signal_wait.h"

namespace ovrin {

using std::chrono::milliseconds;

// Relies on the order of Qt's NetworkError enum, where each value strictly between NoError and
// ContentAccessDenied counts as transport. For example, ConnectionRefusedError qualifies, but
// ContentNotFoundError (a 404) does not, so the 404 is read as a status.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    // Connection, TLS and proxy errors (below ContentAccessDenied), an unknown protocol and a
    // broken answer. Content, server and ProtocolInvalidOperation (400) errors are statuses.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

QString networkErrorName(QNetworkReply::NetworkError error) {
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("UnknownNetworkError");
}

QString HttpReplyOutcome::failureText(milliseconds limit, qint64 maxBodyBytes) const {
    switch (failure) {
        case Failure::none:
            return {};
        case Failure::timedOut:
            return QStringLiteral("no complete response within %1 ms").arg(limit.count());
        case Failure::tooLarge:
            return QStringLiteral("response body larger than %1 bytes").arg(maxBodyBytes);
        case Failure::transport:
            return errorText.isEmpty() ? networkErrorName(error) : errorText;
    }
    return {};
}

HttpReplyReader::HttpReplyReader(QNetworkReply* reply, qint64 maxBodyBytes, bool keepBody)
    : _reply(reply), _cap(maxBodyBytes), _keep(keepBody) {
    // Runs when headers arrive, before any body. A declared length over the cap aborts at once
    // instead of first reading up to the cap.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] {
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > _cap) _overflow();
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [this] { _readArrived(); });
}

HttpReplyReader::~HttpReplyReader() {
    if (!_reply) return;
    QObject::disconnect(_reply, nullptr, nullptr, nullptr);
    if (_reply->isRunning()) _reply->abort();
    _reply->deleteLater();
}

void HttpReplyReader::_readArrived() {
    if (!_reply || _tooLarge) return;
    // At most one byte past the cap. QIODevice::read(n) reserves n bytes up front, so asking for
    // the whole cap would hold that much per reply.
    const qint64 room = _cap + 1 - _total;
    // Reading min(available, room) lets a body of exactly the cap fit, while one more byte trips
    // the overflow. With cap 100 and 100 bytes read, room is 1, so one further byte makes _total
    // 101.
    const QByteArray chunk = _reply->read(std::min(_reply->bytesAvailable(), room));
    _total += chunk.size();
    if (_total > _cap) {
        _overflow();
        return;
    }
    if (_keep) _body += chunk;
}

void HttpReplyReader::_overflow() {
    _tooLarge = true;
    _body.clear();
    if (_reply && _reply->isRunning()) _reply->abort();
}

bool HttpReplyReader::headArrived() const {
    return _reply && _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

int HttpReplyReader::status() const {
    return _reply ? _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void HttpReplyReader::abort() {
    if (_reply && _reply->isRunning()) _reply->abort();
}

QCoro::Task<bool> HttpReplyReader::waitForHead(milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    // Loops because a metadata change may still carry no status attribute. Each pass waits only
    // for the time still left.
    while (_reply && !headArrived() && !_reply->isFinished()) {
        const auto left = limit - milliseconds(clock.elapsed());
        if (left <= milliseconds::zero()) break;
        SignalWaiter waiter;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
        QNetworkReply* reply = _reply;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &waiter, [&waiter] { waiter.finish(true); });
        QObject::connect(reply, &QNetworkReply::finished, &waiter, [&waiter] { waiter.finish(true); });
        // Destruction also wakes the wait, so a reply deleted elsewhere does not leave the
        // coroutine sleeping until the timer fires.
        QObject::connect(reply, &QObject::destroyed, &waiter, [&waiter] { waiter.finish(true); });
        QObject::connect(&timer, &QTimer::timeout, &waiter, [&waiter] { waiter.finish(false); });
        timer.start(left);
        co_await nextSignal(&waiter, &SignalWaiter::done);
        // Only the timer finishes with false, so only a time-out leaves the loop here. Reply
        // signals go back to re-check the condition.
        if (!waiter.signalled()) break;
    }
    // A reply that finished with no head also returns true. _judge later reports it as a transport
    // failure.
    if (_reply && (headArrived() || _reply->isFinished())) co_return true;
    abort();
    co_return false;
}

QCoro::Task<HttpReplyOutcome> HttpReplyReader::readToEnd(milliseconds limit) {
    if (_reply && !_reply->isFinished()) {
        QNetworkReply* reply = _reply;
        const bool ended = co_await waitForSignal(reply, &QNetworkReply::finished, limit);
        if (!ended) {
            abort();
            HttpReplyOutcome outcome;
            // A reader that already overflowed reports tooLarge rather than timedOut.
            outcome.failure =
                _tooLarge ? HttpReplyOutcome::Failure::tooLarge : HttpReplyOutcome::Failure::timedOut;
            co_return outcome;
        }
    }
    co_return _judge();
}

HttpReplyOutcome HttpReplyReader::_judge() {
    HttpReplyOutcome outcome;
    if (!_reply) {
        outcome.failure = HttpReplyOutcome::Failure::transport;
        outcome.error = QNetworkReply::OperationCanceledError;
        return outcome;
    }
    // Drains bytes not yet taken by a readyRead handler, so the cap is checked on the full body
    // before judging.
    if (_reply->bytesAvailable() > 0) _readArrived();
    if (_tooLarge) {
        outcome.failure = HttpReplyOutcome::Failure::tooLarge;
        return outcome;
    }
    const QNetworkReply::NetworkError error = _reply->error();
    // A reply with no status counts as a transport failure even when Qt reports NoError. The error
    // then becomes UnknownNetworkError, so this outcome carries one.
    if (isTransportFailure(error) || !headArrived()) {
        outcome.failure = HttpReplyOutcome::Failure::transport;
        outcome.error = error == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : error;
        outcome.errorText = _reply->errorString();
        return outcome;
    }
    outcome.status = status();
    outcome.body = std::move(_body);
    return outcome;
}

}  // namespace ovrin
