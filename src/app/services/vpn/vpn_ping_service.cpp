#include "services/vpn/vpn_ping_service.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <array>

#include "services/api/tls_trust.h"
#include "support/console.h"
#include "support/signal_wait.h"

#ifndef OVRIN_IP_LOOKUP_HOST
#define OVRIN_IP_LOOKUP_HOST "api.ipify.org"
#endif

namespace ovrin {
namespace {

using std::chrono::milliseconds;

// The latency probe only drains its body; the address answer is a few dozen characters.
constexpr qint64 kLatencyBodyCap = 64 * 1024;
constexpr qint64 kLookupBodyCap = 4 * 1024;

bool headArrived(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Connection, proxy and protocol failures; HTTP status errors do not count.
bool isTransportError(QNetworkReply::NetworkError code) {
    const int c = static_cast<int>(code);
    return (c >= 1 && c < 200) || (c >= 300 && c < 400);
}

// Waits until the reply has its response head or has ended, at most `limit`. False on time-out.
QCoro::Task<bool> waitForHeadOrEnd(QNetworkReply* reply, milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!headArrived(reply) && !reply->isFinished()) {
        const auto left = limit - milliseconds(clock.elapsed());
        if (left <= milliseconds::zero()) co_return false;
        SignalWaiter waiter;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &waiter, [&waiter] { waiter.finish(true); });
        QObject::connect(reply, &QNetworkReply::finished, &waiter, [&waiter] { waiter.finish(true); });
        QObject::connect(&timer, &QTimer::timeout, &waiter, [&waiter] { waiter.finish(false); });
        timer.start(left);
        co_await nextSignal(&waiter, &SignalWaiter::done);
        if (!waiter.signalled()) co_return false;
    }
    co_return true;
}

// Waits until the reply has ended, at most `limit`. False on time-out.
QCoro::Task<bool> waitForEnd(QNetworkReply* reply, milliseconds limit) {
    if (reply->isFinished()) co_return true;
    co_return co_await waitForSignal(reply, &QNetworkReply::finished, limit);
}

// Reads a body as it arrives, kept or only counted; past `cap` bytes the reply is aborted.
// Declared before the manager, so it outlives every reply that writes into it.
struct BodySink {
    BodySink(qint64 cap_, bool keep_) : cap(cap_), keep(keep_) {}
    const qint64 cap;
    const bool keep;
    QByteArray data;
    qint64 total = 0;
    bool overflow = false;

    void attach(QNetworkReply* reply) {
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] { take(reply); });
    }
    void take(QNetworkReply* reply) {
        const QByteArray chunk = reply->readAll();
        if (overflow) return;
        total += chunk.size();
        if (total > cap) {
            overflow = true;
            reply->abort();
            return;
        }
        if (keep) data.append(chunk);
    }
};

QString ms(milliseconds value) { return QString::number(value.count()) + QStringLiteral(" ms"); }

QNetworkRequest makeRequest(const QUrl& url, bool followRedirects) {
    QNetworkRequest request(url);
    if (!followRedirects)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// One lookup URL; `failure` set when the attempt failed (a line is due), nothing and no
// failure when the answer was simply not usable.
struct LookupOutcome {
    std::optional<QString> address;
    QString failure;
};

QCoro::Task<LookupOutcome> lookupOnce(QUrl url, milliseconds limit, QList<QSslCertificate> extraCas) {
    BodySink body(kLookupBodyCap, true);
    QNetworkAccessManager manager;
    QNetworkRequest request = makeRequest(url, true);
    if (url.scheme() == QLatin1String("https")) request.setSslConfiguration(tlsConfigurationFor(url, extraCas));
    QNetworkReply* reply = manager.get(request);
    body.attach(reply);

    LookupOutcome outcome;
    const auto close = [reply] {
        if (!reply->isFinished()) reply->abort();
    };
    if (!co_await waitForHeadOrEnd(reply, limit)) {
        close();
        outcome.failure = QStringLiteral("no response within ") + ms(limit);
        co_return outcome;
    }
    if (!headArrived(reply)) {
        outcome.failure = reply->errorString();
        co_return outcome;
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        close();
        co_return outcome;
    }
    if (!co_await waitForEnd(reply, limit)) {
        close();
        outcome.failure = QStringLiteral("response body not complete within ") + ms(limit);
        co_return outcome;
    }
    if (!body.overflow) body.take(reply);
    if (body.overflow) {
        outcome.failure = QStringLiteral("response body larger than %1 bytes").arg(kLookupBodyCap);
        co_return outcome;
    }
    if (isTransportError(reply->error())) {
        outcome.failure = reply->errorString();
        co_return outcome;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body.data);
    if (decoder.hasError()) {
        outcome.failure = QStringLiteral("response body is not valid UTF-8");
        co_return outcome;
    }
    const QString trimmed = text.trimmed();
    if (isAcceptableExternalIp(trimmed)) outcome.address = trimmed;
    co_return outcome;
}

}  // namespace

QString defaultIpLookupHost() { return QStringLiteral(OVRIN_IP_LOOKUP_HOST); }
QUrl defaultLatencyTarget() { return QUrl(QStringLiteral(OVRIN_LATENCY_TARGET)); }

bool isAcceptableExternalIp(const QString& text) {
    // Explicit [0-9]: \d would also match digits of other scripts.
    static const QRegularExpression ipv6(QStringLiteral("^[0-9a-fA-F:]+$"));
    static const QRegularExpression ipv4(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    if (text.isEmpty() || text.size() > 45) return false;
    return text.contains(u':') ? ipv6.match(text).hasMatch() : ipv4.match(text).hasMatch();
}

QCoro::Task<std::optional<QString>> VpnPingService::measure() const {
    // Copied before the first wait: the owner may be gone when the probe ends.
    const QUrl target = _options.latencyTarget;
    const milliseconds limit = _options.latencyLimit;

    BodySink drained(kLatencyBodyCap, false);
    QNetworkAccessManager manager;
    QElapsedTimer stopwatch;
    stopwatch.start();
    QNetworkReply* reply = manager.get(makeRequest(target, false));
    drained.attach(reply);

    QString failure;
    qint64 elapsed = 0;
    if (!co_await waitForHeadOrEnd(reply, limit)) {
        failure = QStringLiteral("no response within ") + ms(limit);
    } else if (!headArrived(reply)) {
        failure = reply->errorString();
    } else {
        elapsed = stopwatch.elapsed();
        // The body is drained, bounded in size and time; the measurement is already taken.
        co_await waitForEnd(reply, limit);
        if (reply->isFinished() && !drained.overflow && isTransportError(reply->error())) failure = reply->errorString();
    }
    if (!reply->isFinished()) reply->abort();

    if (!failure.isEmpty()) {
        consoleLine(QStringLiteral("[PING] HTTP latency probe to ") + target.host() +
                    QStringLiteral(" failed: ") + failure);
        co_return std::nullopt;
    }
    if (elapsed < 1) co_return std::nullopt;
    co_return QString::number(elapsed) + QStringLiteral(" ms");
}

QCoro::Task<std::optional<QString>> VpnPingService::externalIp() const {
    const QString host = _options.ipLookupHost;
    const milliseconds limit = _options.lookupLimit;
    const QList<QSslCertificate> extraCas = _options.extraCaCertificates;

    const std::array<QString, 2> urls{QStringLiteral("https://") + host, QStringLiteral("http://") + host};
    for (const QString& url : urls) {
        const LookupOutcome outcome = co_await lookupOnce(QUrl(url), limit, extraCas);
        if (outcome.address) co_return outcome.address;
        if (!outcome.failure.isEmpty())
            consoleLine(QStringLiteral("[IP] lookup via ") + url + QStringLiteral(" failed: ") + outcome.failure);
    }
    co_return std::nullopt;
}

}  // namespace ovrin
