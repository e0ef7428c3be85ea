/*
 * Shared helpers for update HTTP: the request, the status, the error text, waiting and cleanup.
 * The wait turns a reply's Qt signals into one awaitable true-or-false result.
 */
#include "services/update/update_http.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QTimer>

#include "services/api/tls_trust.h"
#include "support/signal_wait.h"

namespace ovrin {

QNetworkRequest updateRequest(const QUrl& url, const QList<QSslCertificate>& extraCas) {
    QNetworkRequest request(url);
    // The manual policy hands a 3xx back as the answer, so callers see that status instead of the
    // request following the redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(tlsConfigurationFor(url, extraCas));
    return request;
}

std::optional<int> httpStatus(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return std::nullopt;
    return status.toInt();
}

QString networkErrorText(QNetworkReply* reply) {
    // NoError is reported as UnknownNetworkError, so a failure message never names NoError.
    const auto error =
        reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply->error();
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    const QString name = key ? QString::fromLatin1(key) : QStringLiteral("UnknownNetworkError");
    const QString description = reply->errorString();
    return description.isEmpty() ? name : name + QStringLiteral(": ") + description;
}

// Any of the reply's four signals, its destruction included, resumes with true, and the timer
// resumes with false; callers must still check that the reply survived. The timer and waiter live
// in this coroutine frame, so their connections end with the call.
QCoro::Task<bool> waitForReplyActivity(QNetworkReply* reply, std::chrono::milliseconds timeout) {
    SignalWaiter waiter;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    const auto signalled = [&waiter] { waiter.finish(true); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &waiter, signalled);
    QObject::connect(reply, &QIODevice::readyRead, &waiter, signalled);
    QObject::connect(reply, &QNetworkReply::finished, &waiter, signalled);
    QObject::connect(reply, &QObject::destroyed, &waiter, signalled);
    QObject::connect(&timer, &QTimer::timeout, &waiter, [&waiter] { waiter.finish(false); });
    timer.start(timeout);
    co_await nextSignal(&waiter, &SignalWaiter::done);
    co_return waiter.signalled();
}

UpdateReplyHolder::UpdateReplyHolder(QNetworkReply* reply) : _reply(reply) {}

UpdateReplyHolder::~UpdateReplyHolder() {
    if (!_reply) return;
    // Disconnecting first keeps the signals from abort() from reaching any remaining connection.
    // deleteLater defers the deletion to the event loop, and the QPointer skips all of this if the
    // reply is already gone.
    QObject::disconnect(_reply, nullptr, nullptr, nullptr);
    if (_reply->isRunning()) _reply->abort();
    _reply->deleteLater();
}

}  // namespace ovrin
