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
#include "services/api/http_reply_reader.h"
#include "services/api/tls_trust.h"
#include "support/json_fields.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

const QString unexpectedFormat = QStringLiteral("Неожиданный формат ответа Control API.");

ApiUnavailableException unavailable(const QUrl& url, const QString& kind) {
    // A password in the address is never shown.
    return ApiUnavailableException(QStringLiteral("Нет связи с Control API (") + url.toString(QUrl::RemovePassword) +
                                   QStringLiteral("): ") + kind);
}

OrderedJson decodeSuccessBody(const QByteArray& body) {
    auto json = parseJson(body);
    if (!json) throw JsonFormatException(QStringLiteral("Control API response is not valid JSON"));
    return std::move(*json);
}

// The server's own error text: the first of "message", "detail", "title" that is not null,
// when it is a string.
std::optional<QString> serverText(const QByteArray& body) {
    const auto json = parseJson(body);
    if (!json || !json->is_object()) return std::nullopt;
    for (const char* key : {"message", "detail", "title"}) {
        const auto it = json->find(key);
        if (it == json->end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        return fromStd(it->get_ref<const std::string&>());
    }
    return std::nullopt;
}

// Any status outside 200…299 that no special check took.
void ensureSuccess(int status, const QByteArray& body, const QString& operation) {
    if (status >= 200 && status <= 299) return;
    const auto text = serverText(body);
    const QString message = text && !text->trimmed().isEmpty()
                                ? *text
                                : QStringLiteral("Control API отклонил ") + operation + QStringLiteral(" (код ") +
                                      QString::number(status) + QStringLiteral(").");
    throw ControlApiException(message, status, text);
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(_sslConfiguration);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);

    // The body is read as it arrives so that an oversized answer is cut off early; the one time
    // limit covers the request and the whole body.
    HttpReplyReader reader(body ? _network->sendCustomRequest(request, method, *body)
                                : _network->sendCustomRequest(request, method),
                           maxResponseBytes);
    const LifetimeGuard alive(this);
    HttpReplyOutcome outcome = co_await reader.readToEnd(_timeout);
    if (!alive) throw unavailable(url, networkErrorName(QNetworkReply::OperationCanceledError));
    switch (outcome.failure) {
    case HttpReplyOutcome::Failure::none: break;
    case HttpReplyOutcome::Failure::timedOut: throw unavailable(url, QStringLiteral("TimeoutError"));
    case HttpReplyOutcome::Failure::tooLarge: throw unavailable(url, QStringLiteral("ResponseTooLargeError"));
    case HttpReplyOutcome::Failure::transport: throw unavailable(url, networkErrorName(outcome.error));
    }
    co_return Response{outcome.status, std::move(outcome.body)};
}

QCoro::Task<ActivationResult> ControlApiClient::activate(QString code, DeviceIdentity device) {
    OrderedJson payload = OrderedJson::object();
    payload["code"] = toStd(code);
    payload["device"] = device.toJson();
    const Headers headers{jsonContentType};
    const Response response = co_await _send("POST", QStringLiteral("/api/activation/activate"), headers,
                                             dumpCompact(payload));
    if (response.status == 400)
        throw ActivationRejectedException(QStringLiteral("Проверьте формат кода активации."));
    if (response.status == 410)
        throw ActivationRejectedException(
            QStringLiteral("Код недействителен: он уже использован, отозван или истёк."));
    ensureSuccess(response.status, response.body, QStringLiteral("активация"));

    const OrderedJson json = decodeSuccessBody(response.body);
    if (!json.is_object()) throw ControlApiException(unexpectedFormat);
    // The credential comes from the two wire keys only (never from a stored, protected form).
    OrderedJson wire = OrderedJson::object();
    for (const char* key : {"device_id", "device_secret"})
        if (const auto it = json.find(key); it != json.end()) wire[key] = *it;
    auto credential = DeviceCredential::fromJson(wire);
    const auto profileIt = json.find("profile");
    auto profile = profileIt == json.end() ? std::nullopt : ClientProfile::fromJson(*profileIt);
    const auto accessesIt = json.find("accesses");
    QList<ClientAccess> accesses = accessesIt == json.end() ? QList<ClientAccess>{} : ClientAccess::listFromJson(*accessesIt);
    if (!credential || !profile) throw ControlApiException(QStringLiteral("Неожиданный ответ активации."));
    co_return ActivationResult{std::move(*credential), std::move(*profile), std::move(accesses)};
}

QCoro::Task<ClientProfile> ControlApiClient::me(DeviceCredential credential) {
    const Response response = co_await _send("GET", QStringLiteral("/api/client/me"), credential.headers(), {});
    if (response.status == 401) throw SessionInvalidException();
    ensureSuccess(response.status, response.body, QStringLiteral("получение профиля"));
    auto profile = ClientProfile::fromJson(decodeSuccessBody(response.body));
    if (!profile) throw ControlApiException(QStringLiteral("Неожиданный ответ профиля."));
    co_return std::move(*profile);
}

QCoro::Task<QList<ClientAccess>> ControlApiClient::accesses(DeviceCredential credential) {
    const Response response =
        co_await _send("GET", QStringLiteral("/api/client/accesses"), credential.headers(), {});
    if (response.status == 401) throw SessionInvalidException();
    ensureSuccess(response.status, response.body, QStringLiteral("получение доступов"));
    co_return ClientAccess::listFromJson(decodeSuccessBody(response.body));
}

QCoro::Task<std::optional<ClientFinance>> ControlApiClient::finance(DeviceCredential credential) {
    const Response response =
        co_await _send("GET", QStringLiteral("/api/client/finance"), credential.headers(), {});
    if (response.status == 404) co_return std::nullopt;
    if (response.status == 401) throw SessionInvalidException();
    ensureSuccess(response.status, response.body, QStringLiteral("получение финансов"));
    const OrderedJson json = decodeSuccessBody(response.body);
    auto finance = ClientFinance::fromJson(json);
    if (!finance) throw ControlApiException(unexpectedFormat);
    co_return std::move(*finance);
}

QCoro::Task<VlessClientConfig> ControlApiClient::vlessConfig(DeviceCredential credential, QString accessId) {
    Headers headers = credential.headers();
    headers.append(jsonContentType);
    OrderedJson payload = OrderedJson::object();
    payload["access_id"] = toStd(accessId);
    const Response response =
        co_await _send("POST", QStringLiteral("/api/client/vless-config"), headers, dumpCompact(payload));
    if (response.status == 401) throw SessionInvalidException();
    ensureSuccess(response.status, response.body, QStringLiteral("получение VLESS-конфигурации"));
    const auto config = VlessClientConfig::fromJson(decodeSuccessBody(response.body));
    if (!config) throw ControlApiException(unexpectedFormat);
    if (!config->hasCompleteMaterial())
        throw ControlApiException(QStringLiteral("Control API вернул неполную VLESS-конфигурацию."));
    co_return *config;
}

QCoro::Task<HysteriaClientConfig> ControlApiClient::hysteriaConfig(DeviceCredential credential, QString accessId) {
    Headers headers = credential.headers();
    headers.append(jsonContentType);
    OrderedJson payload = OrderedJson::object();
    payload["access_id"] = toStd(accessId);
    const Response response =
        co_await _send("POST", QStringLiteral("/api/client/hysteria-config"), headers, dumpCompact(payload));
    if (response.status == 401) throw SessionInvalidException();
    ensureSuccess(response.status, response.body, QStringLiteral("получение Hysteria 2-конфигурации"));
    const auto config = HysteriaClientConfig::fromJson(decodeSuccessBody(response.body));
    if (!config) throw ControlApiException(unexpectedFormat);
    if (!config->isComplete())
        throw ControlApiException(QStringLiteral("Control API вернул неполную Hysteria 2-конфигурацию."));
    co_return *config;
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
