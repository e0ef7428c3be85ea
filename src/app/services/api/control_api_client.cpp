/*
 * Client for the six Control API calls. Each public call builds its headers and JSON body, awaits
 * _send, and hands the status and body to the matching read*Reply function, which returns the
 * record or throws. _send resolves the path against the base address and does not follow
 * redirects. It reads the reply through HttpReplyReader under a size cap and a single time limit,
 * and turns every failure with no usable answer into ApiUnavailableException. _requestsInFlight
 * and _connectionsClosed are shared by concurrent calls and decide when idle connections are
 * dropped.
 */
#include "services/api/control_api_client.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "models/client_access.h"
#include "models/client_finance.h"
#include "models/client_profile.h"
#include "models/device_credential.h"
#include "models/device_identity.h"
#include "models/hysteria_config.h"
#include "models/vless_config.h"
#include "services/api/activation_result.h"
#include "services/api/control_api_replies.h"
#include "services/api/http_reply_reader.h"
#include "services/api/tls_trust.h"
#include "support/json_fields.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// `kind` is a name such as "TimeoutError" or a network error name; the resulting message is the
// one shown to the user.
ApiUnavailableException unavailable(const QUrl& url, const QString& kind) {
    // A password in the address is never shown.
    return ApiUnavailableException(QStringLiteral("Нет связи с Control API (") + url.toString(QUrl::RemovePassword) +
                                   QStringLiteral("): ") + kind);
}

const std::pair<QByteArray, QByteArray> jsonContentType{"Content-Type", "application/json"};

}  // namespace

ControlApiClient::ControlApiClient(QUrl baseUri, QList<QSslCertificate> extraCaCertificates,
                                   std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent),
      _baseUri(std::move(baseUri)),
      _timeout(timeout),
      _sslConfiguration(tlsConfigurationFor(_baseUri, extraCaCertificates)),
      _network(new QNetworkAccessManager(this)) {}

ControlApiClient::~ControlApiClient() = default;

QUrl ControlApiClient::endpointUrl(const QString& path) const {
    return _baseUri.resolved(QUrl(path));
}

QCoro::Task<ControlApiClient::Response> ControlApiClient::_send(QByteArray method, QString path, Headers headers,
                                                                std::optional<QByteArray> body) {
    const QUrl url = endpointUrl(path);
    QNetworkRequest request(url);
    // Redirects are not followed. A 3xx reaches the reply readers as a status, and ensureSuccess
    // then rejects it as outside 200…299.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(_sslConfiguration);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);

    // The body is read as it arrives so that an oversized answer is cut off early; the one time
    // limit covers the request and the whole body.
    HttpReplyReader reader(body ? _network->sendCustomRequest(request, method, *body)
                                : _network->sendCustomRequest(request, method),
                           maxResponseBytes);
    const LifetimeGuard alive(this);
    // The count rises before the await; _finishRequest lowers it once the request ends.
    ++_requestsInFlight;
    HttpReplyOutcome outcome = co_await reader.readToEnd(_timeout);
    // A client destroyed during the await ends the call as a cancellation, without touching its
    // members.
    if (!alive) throw unavailable(url, networkErrorName(QNetworkReply::OperationCanceledError));
    // The connection counts as closed after any failure, or when the server's Connection header
    // contains "close" in any case.
    _finishRequest(outcome.failure != HttpReplyOutcome::Failure::none ||
                   (reader.reply() && reader.reply()->rawHeader("Connection").toLower().contains("close")));
    switch (outcome.failure) {
    case HttpReplyOutcome::Failure::none: break;
    case HttpReplyOutcome::Failure::timedOut: throw unavailable(url, QStringLiteral("TimeoutError"));
    case HttpReplyOutcome::Failure::tooLarge: throw unavailable(url, QStringLiteral("ResponseTooLargeError"));
    case HttpReplyOutcome::Failure::transport: throw unavailable(url, networkErrorName(outcome.error));
    }
    // A non-2xx status is returned as it is; judging it is left to the reply readers.
    co_return Response{outcome.status, std::move(outcome.body)};
}

void ControlApiClient::_finishRequest(bool connectionClosed) {
    // The flag stays set across requests until the cache is actually cleared.
    _connectionsClosed |= connectionClosed;
    // For example, with two requests in flight, the first ends with its connection closed: the
    // count drops from 2 to 1 and nothing is cleared. When the second ends, the count reaches 0
    // and the cache is cleared.
    if (--_requestsInFlight > 0 || !_connectionsClosed) return;
    // Qt 6.4 reopens a connection the server closed on the same channel and keeps the TLS state
    // of every closed one for as long as the connection stays cached (about 8 KiB each, without
    // end for a client that lives as long as the program). Once a connection was closed and
    // nothing is in flight, the idle connections are dropped, which frees it; against a server
    // that keeps connections open nothing is dropped.
    _network->clearConnectionCache();
    // Reset so that a later clearing again waits for a closed connection.
    _connectionsClosed = false;
}

QCoro::Task<ActivationResult> ControlApiClient::activate(QString code, DeviceIdentity device) {
    OrderedJson payload = OrderedJson::object();
    payload["code"] = toStd(code);
    payload["device"] = device.toJson();
    const Headers headers{jsonContentType};
    const Response response = co_await _send("POST", QStringLiteral("/api/activation/activate"), headers,
                                             dumpCompact(payload));
    co_return readActivationReply(response.status, response.body);
}

QCoro::Task<ClientProfile> ControlApiClient::me(DeviceCredential credential) {
    // GET calls pass no body, so _send uses the sendCustomRequest overload without one.
    const Response response = co_await _send("GET", QStringLiteral("/api/client/me"), credential.headers(), {});
    co_return readProfileReply(response.status, response.body);
}

QCoro::Task<QList<ClientAccess>> ControlApiClient::accesses(DeviceCredential credential) {
    const Response response =
        co_await _send("GET", QStringLiteral("/api/client/accesses"), credential.headers(), {});
    co_return readAccessesReply(response.status, response.body);
}

QCoro::Task<std::optional<ClientFinance>> ControlApiClient::finance(DeviceCredential credential) {
    const Response response =
        co_await _send("GET", QStringLiteral("/api/client/finance"), credential.headers(), {});
    co_return readFinanceReply(response.status, response.body);
}

QCoro::Task<VlessClientConfig> ControlApiClient::vlessConfig(DeviceCredential credential, QString accessId) {
    // Config requests send the credential's headers plus the JSON content type.
    Headers headers = credential.headers();
    headers.append(jsonContentType);
    OrderedJson payload = OrderedJson::object();
    payload["access_id"] = toStd(accessId);
    const Response response =
        co_await _send("POST", QStringLiteral("/api/client/vless-config"), headers, dumpCompact(payload));
    co_return readVlessConfigReply(response.status, response.body);
}

QCoro::Task<HysteriaClientConfig> ControlApiClient::hysteriaConfig(DeviceCredential credential, QString accessId) {
    Headers headers = credential.headers();
    headers.append(jsonContentType);
    OrderedJson payload = OrderedJson::object();
    payload["access_id"] = toStd(accessId);
    const Response response =
        co_await _send("POST", QStringLiteral("/api/client/hysteria-config"), headers, dumpCompact(payload));
    co_return readHysteriaConfigReply(response.status, response.body);
}

QList<QSslCertificate> developmentCaCertificates() {
#if defined(OVRIN_DEVELOPMENT) && defined(OVRIN_DEV_CA_PATH)
    // The local devserver keeps its CA here; trusted only by development builds.
    QFile file(QStringLiteral(OVRIN_DEV_CA_PATH));
    // The file is read as PEM; when it cannot be opened, the list below is empty.
    if (file.open(QIODevice::ReadOnly)) return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
#endif
    return {};
}

std::unique_ptr<ControlApiClient> createControlApiClient(const QUrl& baseUri, QObject* parent) {
    // Uses the default time limit; the development CA list is empty in release builds.
    return std::make_unique<ControlApiClient>(baseUri, developmentCaCertificates(), ControlApiClient::defaultTimeout,
                                              parent);
}

}  // namespace ovrin
