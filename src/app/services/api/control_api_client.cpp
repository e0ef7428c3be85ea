#include "services/api/control_api_client.h"

#include <algorithm>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "models/client_access.h"
#include "models/client_finance.h"
#include "models/client_profile.h"
#include "models/device_credential.h"
#include "models/device_identity.h"
#include "models/hysteria_config.h"
#include "models/vless_config.h"
#include "services/api/activation_result.h"
#include "services/api/control_api_replies.h"
#include "services/api/tls_trust.h"
#include "support/json_fields.h"
#include "support/lifetime.h"
#include "support/signal_wait.h"

namespace ovrin {
namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

ApiUnavailableException unavailable(const QUrl& url, const QString& kind) {
    // A password in the address is never shown.
    return ApiUnavailableException(QStringLiteral("Нет связи с Control API (") + url.toString(QUrl::RemovePassword) +
                                   QStringLiteral("): ") + kind);
}

QString networkErrorName(QNetworkReply::NetworkError error) {
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("UnknownNetworkError");
}

// Errors that mean no complete HTTP answer arrived. The others (content, server and most
// protocol errors) are how Qt reports an HTTP status outside 2xx, which is a complete answer.
bool isTransportError(QNetworkReply::NetworkError error) {
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Disconnects, abandons and releases a reply when the request is over (whatever happened).
class ReplyHolder {
public:
    explicit ReplyHolder(QNetworkReply* reply) : _reply(reply) {}
    ~ReplyHolder() {
        if (!_reply) return;
        QObject::disconnect(_reply, nullptr, nullptr, nullptr);
        if (_reply->isRunning()) _reply->abort();
        _reply->deleteLater();
    }
    ReplyHolder(const ReplyHolder&) = delete;
    ReplyHolder& operator=(const ReplyHolder&) = delete;

private:
    QPointer<QNetworkReply> _reply;
};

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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(_sslConfiguration);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);

    QNetworkReply* reply = body ? _network->sendCustomRequest(request, method, *body)
                                : _network->sendCustomRequest(request, method);

    // The body is read as it arrives so that an oversized answer is cut off early.
    QByteArray received;
    bool tooLarge = false;
    const ReplyHolder holder(reply);  // declared after what its signal handlers use
    const auto overflow = [reply, &received, &tooLarge] {
        tooLarge = true;
        received.clear();
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, overflow] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxResponseBytes) overflow();
    });
    // Reads what has arrived, at most one byte past the cap. QIODevice::read(n) reserves n bytes
    // up front, so asking for the whole cap would hold 4 MiB per reply.
    const auto readArrived = [reply, &received] {
        const qint64 room = maxResponseBytes + 1 - received.size();
        received += reply->read(std::min(reply->bytesAvailable(), room));
    };
    connect(reply, &QIODevice::readyRead, reply, [&received, &tooLarge, overflow, readArrived] {
        if (tooLarge) return;
        readArrived();
        if (received.size() > maxResponseBytes) overflow();
    });

    const LifetimeGuard alive(this);
    const bool finished = reply->isFinished() || co_await waitForSignal(reply, &QNetworkReply::finished, _timeout);
    if (!alive) throw unavailable(url, networkErrorName(QNetworkReply::OperationCanceledError));
    if (!finished) {
        reply->abort();
        throw unavailable(url, QStringLiteral("TimeoutError"));
    }
    if (!tooLarge && reply->bytesAvailable() > 0) {
        readArrived();
        if (received.size() > maxResponseBytes) tooLarge = true;
    }
    if (tooLarge) throw unavailable(url, QStringLiteral("ResponseTooLargeError"));

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(error) || !status.isValid()) {
        throw unavailable(url, networkErrorName(error == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError
                                                                                : error));
    }
    co_return Response{status.toInt(), std::move(received)};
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
    if (file.open(QIODevice::ReadOnly)) return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
#endif
    return {};
}

std::unique_ptr<ControlApiClient> createControlApiClient(const QUrl& baseUri, QObject* parent) {
    return std::make_unique<ControlApiClient>(baseUri, developmentCaCertificates(), ControlApiClient::defaultTimeout,
                                              parent);
}

}  // namespace ovrin
