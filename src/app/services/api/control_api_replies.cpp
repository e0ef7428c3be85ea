/*
 * Turns a Control API status and body into a record or an exception. Each reader first checks the
 * statuses it treats specially: 400 and 410 for activation, 401 for a revoked device, and 404 for
 * finance. ensureSuccess then rejects any other status outside 200…299, preferring the server's
 * own error text. A body that is not JSON throws JsonFormatException. The record is built with its
 * fromJson, and ControlApiException is thrown when the result is missing or incomplete.
 */
#include "services/api/control_api_replies.h"

#include "services/api/control_api_exceptions.h"
#include "support/json_fields.h"

namespace ovrin {
namespace {

const QString unexpectedFormat = QStringLiteral("Неожиданный формат ответа Control API.");

OrderedJson decodeSuccessBody(const QByteArray& body) {
    // Any valid JSON value is returned; each reader decides whether its shape is usable.
    auto json = parseJson(body);
    if (!json) throw JsonFormatException(QStringLiteral("Control API response is not valid JSON"));
    return std::move(*json);
}

// The server's own error text: the first of "message", "detail", "title" that is not null,
// when it is a string.
std::optional<QString> serverText(const QByteArray& body) {
    const auto json = parseJson(body);
    // An error body that is not a JSON object yields no server text.
    if (!json || !json->is_object()) return std::nullopt;
    for (const char* key : {"message", "detail", "title"}) {
        const auto it = json->find(key);
        // Missing and null keys are skipped. A non-string stops the search:
        // {"message":null,"detail":"Bad"} gives "Bad", while {"message":5,"detail":"Bad"} gives
        // nothing.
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
    // Blank server text falls back to the generic message but is still kept as serverMessage.
    // Status 503 for "получение профиля" gives "Control API отклонил получение профиля (код 503)."
    const QString message = text && !text->trimmed().isEmpty()
                                ? *text
                                : QStringLiteral("Control API отклонил ") + operation +
                                      QStringLiteral(" (код ") + QString::number(status) +
                                      QStringLiteral(").");
    throw ControlApiException(message, status, text);
}

}  // namespace

ActivationResult readActivationReply(int status, const QByteArray& body) {
    // These are checked before ensureSuccess, so 400 and 410 get these fixed messages and carry no
    // status or server text.
    if (status == 400) throw ActivationRejectedException(QStringLiteral("Проверьте формат кода активации."));
    if (status == 410)
        throw ActivationRejectedException(
            QStringLiteral("Код недействителен: он уже использован, отозван или истёк."));
    ensureSuccess(status, body, QStringLiteral("активация"));

    const OrderedJson json = decodeSuccessBody(body);
    // A valid JSON body that is not an object is an unexpected format, not a JSON failure.
    if (!json.is_object()) throw ControlApiException(unexpectedFormat);
    // The credential comes from the two wire keys only (never from a stored, protected form).
    OrderedJson wire = OrderedJson::object();
    // Only the keys that are present are copied, so DeviceCredential::fromJson sees a missing key
    // as absent.
    for (const char* key : {"device_id", "device_secret"})
        if (const auto it = json.find(key); it != json.end()) wire[key] = *it;
    auto credential = DeviceCredential::fromJson(wire);
    const auto profileIt = json.find("profile");
    // A missing profile key becomes nothing and fails the check below.
    auto profile = profileIt == json.end() ? std::nullopt : ClientProfile::fromJson(*profileIt);
    const auto accessesIt = json.find("accesses");
    QList<ClientAccess> accesses =
        accessesIt == json.end() ? QList<ClientAccess>{} : ClientAccess::listFromJson(*accessesIt);
    if (!credential || !profile) throw ControlApiException(QStringLiteral("Неожиданный ответ активации."));
    return ActivationResult{std::move(*credential), std::move(*profile), std::move(accesses)};
}

ClientProfile readProfileReply(int status, const QByteArray& body) {
    // 401 means the device credential is no longer accepted, whatever the body says.
    if (status == 401) throw SessionInvalidException();
    ensureSuccess(status, body, QStringLiteral("получение профиля"));
    auto profile = ClientProfile::fromJson(decodeSuccessBody(body));
    if (!profile) throw ControlApiException(QStringLiteral("Неожиданный ответ профиля."));
    return std::move(*profile);
}

QList<ClientAccess> readAccessesReply(int status, const QByteArray& body) {
    if (status == 401) throw SessionInvalidException();
    ensureSuccess(status, body, QStringLiteral("получение доступов"));
    return ClientAccess::listFromJson(decodeSuccessBody(body));
}

std::optional<ClientFinance> readFinanceReply(int status, const QByteArray& body) {
    // 404 is checked first and yields nothing, not an error.
    if (status == 404) return std::nullopt;
    if (status == 401) throw SessionInvalidException();
    ensureSuccess(status, body, QStringLiteral("получение финансов"));
    auto finance = ClientFinance::fromJson(decodeSuccessBody(body));
    if (!finance) throw ControlApiException(unexpectedFormat);
    return std::move(*finance);
}

VlessClientConfig readVlessConfigReply(int status, const QByteArray& body) {
    if (status == 401) throw SessionInvalidException();
    ensureSuccess(status, body, QStringLiteral("получение VLESS-конфигурации"));
    const auto config = VlessClientConfig::fromJson(decodeSuccessBody(body));
    if (!config) throw ControlApiException(unexpectedFormat);
    // A config that parses can still lack material; that case gets its own message.
    if (!config->hasCompleteMaterial())
        throw ControlApiException(QStringLiteral("Control API вернул неполную VLESS-конфигурацию."));
    return *config;
}

HysteriaClientConfig readHysteriaConfigReply(int status, const QByteArray& body) {
    if (status == 401) throw SessionInvalidException();
    ensureSuccess(status, body, QStringLiteral("получение Hysteria 2-конфигурации"));
    const auto config = HysteriaClientConfig::fromJson(decodeSuccessBody(body));
    if (!config) throw ControlApiException(unexpectedFormat);
    // As with VLESS, the config must pass its completeness check as well as parse.
    if (!config->isComplete())
        throw ControlApiException(QStringLiteral("Control API вернул неполную Hysteria 2-конфигурацию."));
    return *config;
}

}  // namespace ovrin
