/*
 * Runs the two home-screen probes over plain Qt networking, each with a scoped
 * QNetworkAccessManager and an HttpReplyReader that caps the body size. measure times a GET until
 * its response head arrives. externalIp tries HTTPS and then HTTP against the lookup host through
 * lookupOnce, checks the trimmed body with isAcceptableExternalIp and logs one console line per
 * failed attempt. Option values are copied into locals before any await.
 */
#include "services/vpn/vpn_ping_service.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <array>

#include "services/api/http_reply_reader.h"
#include "services/api/tls_trust.h"
#include "support/console.h"

#ifndef OVRIN_IP_LOOKUP_HOST
#define OVRIN_IP_LOOKUP_HOST "api.ipify.org"
#endif

namespace ovrin {
namespace {

using std::chrono::milliseconds;

// The latency probe only drains its body; the address answer is a few dozen characters.
constexpr qint64 kLatencyBodyCap = 64 * 1024;
constexpr qint64 kLookupBodyCap = 4 * 1024;

// Formats a duration for log text; for example, 2500 ms becomes "2500 ms".
QString ms(milliseconds value) { return QString::number(value.count()) + QStringLiteral(" ms"); }

// Redirects are followed unless followRedirects is false. The latency probe turns them off, so a
// redirect status counts as its answer instead of starting a second request.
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

// The head wait and the body read are each bounded by limit. A non-200 status comes back empty
// with no failure, so externalIp moves on silently. Only time-outs, transport failures and invalid
// UTF-8 produce a failure text.
QCoro::Task<LookupOutcome> lookupOnce(QUrl url, milliseconds limit, QList<QSslCertificate> extraCas) {
    QNetworkAccessManager manager;
    QNetworkRequest request = makeRequest(url, true);
    // Only HTTPS gets the TLS configuration that may add extraCas; the HTTP fallback sends the
    // request as built.
    if (url.scheme() == QLatin1String("https")) request.setSslConfiguration(tlsConfigurationFor(url, extraCas));
    HttpReplyReader reader(manager.get(request), kLookupBodyCap);

    LookupOutcome outcome;
    if (!co_await reader.waitForHead(limit)) {
        outcome.failure = QStringLiteral("no response within ") + ms(limit);
        co_return outcome;
    }
    if (reader.headArrived() && reader.status() != 200) co_return outcome;  // not an address: the next URL
    const HttpReplyOutcome reply = co_await reader.readToEnd(limit);
    if (!reply.answered()) {
        outcome.failure = reply.failureText(limit, kLookupBodyCap);
        co_return outcome;
    }
    if (reply.status != 200) co_return outcome;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(reply.body);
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

    QNetworkAccessManager manager;
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The stopwatch starts before the request is sent, so the measured time includes connection
    // set-up as well as the server's reply.
    HttpReplyReader reader(manager.get(makeRequest(target, false)), kLatencyBodyCap, false);

    QString failure;
    qint64 elapsed = 0;
    if (!co_await reader.waitForHead(limit)) {
        failure = QStringLiteral("no response within ") + ms(limit);
    } else if (!reader.headArrived()) {
        const HttpReplyOutcome reply = co_await reader.readToEnd(limit);
        failure = reply.answered() ? QStringLiteral("no response head") : reply.failureText(limit, kLatencyBodyCap);
    } else {
        // Any response head is an answer, whatever its status; the body is only drained,
        // bounded in size and time.
        elapsed = stopwatch.elapsed();
        co_await reader.readToEnd(limit);
    }

    if (!failure.isEmpty()) {
        consoleErrorLine(QStringLiteral("[PING] HTTP latency probe to ") + target.host() +
                    QStringLiteral(" failed: ") + failure);
        co_return std::nullopt;
    }
    // A head that arrives within the first millisecond reports nothing rather than "0 ms".
    if (elapsed < 1) co_return std::nullopt;
    co_return QString::number(elapsed) + QStringLiteral(" ms");
}

QCoro::Task<std::optional<QString>> VpnPingService::externalIp() const {
    const QString host = _options.ipLookupHost;
    const milliseconds limit = _options.lookupLimit;
    const QList<QSslCertificate> extraCas = _options.extraCaCertificates;

    // HTTPS comes first. The HTTP URL is tried only when the HTTPS attempt gave no address,
    // whether that attempt failed or returned an unusable answer.
    const std::array<QString, 2> urls{QStringLiteral("https://") + host, QStringLiteral("http://") + host};
    for (const QString& url : urls) {
        const LookupOutcome outcome = co_await lookupOnce(QUrl(url), limit, extraCas);
        if (outcome.address) co_return outcome.address;
        if (!outcome.failure.isEmpty())
            consoleErrorLine(QStringLiteral("[IP] lookup via ") + url + QStringLiteral(" failed: ") + outcome.failure);
    }
    co_return std::nullopt;
}

}  // namespace ovrin
