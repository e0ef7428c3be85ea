#pragma once
// Reads one HTTP reply, bounded in size and time, with one rule for what counts as an answer.
//
// An answer is a received response head, whatever its status: Qt reports 4xx and 5xx as errors
// (400 as a protocol error), but those are complete HTTP answers. A failure is only what left no
// complete answer: no head in time, a connection, proxy or TLS error, a body cut off by the
// connection, or a body over the size cap. The Control API client and the home screen's probes
// all read replies through this.
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <chrono>

namespace ovrin {

// Whether a reply error means that no complete HTTP answer arrived (see above).
bool isTransportFailure(QNetworkReply::NetworkError error);

// Qt's name of a reply error ("ConnectionRefusedError", ...).
QString networkErrorName(QNetworkReply::NetworkError error);

struct HttpReplyOutcome {
    enum class Failure { none, timedOut, tooLarge, transport };
    Failure failure = Failure::none;
    int status = 0;   // the response status; valid when failure is none
    QByteArray body;  // kept only when the reader keeps bodies
    QNetworkReply::NetworkError error = QNetworkReply::NoError;  // for `transport`
    QString errorText;                                           // for `transport`: Qt's text

    bool answered() const { return failure == Failure::none; }
    // The failure as one short English phrase, for diagnostic lines.
    QString failureText(std::chrono::milliseconds limit, qint64 maxBodyBytes) const;
};

class HttpReplyReader {
  public:
    // Takes `reply`: its body is read as it arrives, kept when `keepBody` (else only counted); a
    // body (or a declared Content-Length) past `maxBodyBytes` aborts the reply. When the reader
    // goes, the reply is disconnected, aborted if still running and deleted later.
    HttpReplyReader(QNetworkReply* reply, qint64 maxBodyBytes, bool keepBody = true);
    ~HttpReplyReader();
    HttpReplyReader(const HttpReplyReader&) = delete;
    HttpReplyReader& operator=(const HttpReplyReader&) = delete;

    // Waits until the response head has arrived or the reply has ended, at most `limit`; false on
    // time-out (the reply is then aborted).
    QCoro::Task<bool> waitForHead(std::chrono::milliseconds limit);
    // Waits until the reply has ended, at most `limit` from now, and judges it.
    QCoro::Task<HttpReplyOutcome> readToEnd(std::chrono::milliseconds limit);

    bool headArrived() const;
    int status() const;
    QNetworkReply* reply() const { return _reply; }
    void abort();

  private:
    void _readArrived();
    void _overflow();
    HttpReplyOutcome _judge();

    QPointer<QNetworkReply> _reply;
    qint64 _cap;
    bool _keep;
    QByteArray _body;
    qint64 _total = 0;
    bool _tooLarge = false;
};

}  // namespace ovrin
