#pragma once
// What the update check and the installer download share about HTTP: the failures of a request
// that got no complete answer, a reply that is released whatever happened, and the request
// settings (TLS trust of services/api/tls_trust.h, redirects refused).
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>

#include "support/errors.h"

class QNetworkReply;

namespace ovrin {

// No complete HTTP answer: connection, TLS or protocol failure. The message names the
// QNetworkReply error ("ConnectionRefusedError") and Qt's description.
OVRIN_EXCEPTION(UpdateTransportException, AppException)
// A time limit of the update requests passed.
OVRIN_EXCEPTION(UpdateTimeoutException, AppException)

// A GET request for `url` with the trust rules of tlsConfigurationFor and no redirect following
// (a 3xx is an answer like any other status).
QNetworkRequest updateRequest(const QUrl& url, const QList<QSslCertificate>& extraCas);

// The HTTP status of a reply, or nothing when no complete answer head arrived.
std::optional<int> httpStatus(QNetworkReply* reply);

// The reply's error as "<ErrorName>: <description>".
QString networkErrorText(QNetworkReply* reply);

// Resumes when the reply has something new (head, data, end) or after `timeout`; false on time-out.
QCoro::Task<bool> waitForReplyActivity(QNetworkReply* reply, std::chrono::milliseconds timeout);

// Disconnects, aborts when still running and releases a reply when the request is over.
class UpdateReplyHolder {
  public:
    explicit UpdateReplyHolder(QNetworkReply* reply);
    ~UpdateReplyHolder();
    UpdateReplyHolder(const UpdateReplyHolder&) = delete;
    UpdateReplyHolder& operator=(const UpdateReplyHolder&) = delete;

  private:
    QPointer<QNetworkReply> _reply;
};

}  // namespace ovrin
