#include "demo_provider.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>
#include <stdexcept>

namespace ovrin::devserver {
namespace {

using doubles::RecordedRequest;
using doubles::TestResponse;

// Dumps compactly, and the replace handler turns invalid UTF-8 in strings into replacement
// characters instead of throwing.
TestResponse jsonAnswer(int status, const Json& body) {
    return TestResponse::json(status, QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// Every error body has the shape {"detail": "..."}.
TestResponse refusal(int status, const QString& detail) {
    return jsonAnswer(status, Json{{"detail", detail.toStdString()}});
}

// Secrets are stored and compared only as lowercase hex SHA-256 digests.
QString digest(const QByteArray& secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex());
}

// Parses without exceptions, so a malformed body becomes a null Json and callers treat it like an
// absent one.
Json parseBody(const QByteArray& body) {
    Json value = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    return value.is_discarded() ? Json() : value;
}

// Returns an empty string for a non-object, a missing key or a non-string value, and callers rely
// on emptiness to mean "missing".
QString stringAt(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Only a real JSON true counts, so values such as "true" or 1 give false.
bool flag(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Throws, so an unreadable provider file makes construction fail.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

}  // namespace

// Validates the provider file's shape and throws on a mismatch. "finance" is optional and is
// checked per request instead.
DemoProvider::DemoProvider(const QString& providerFile, const QString& stateDirectory)
    : _statePath(QDir(stateDirectory).filePath(QStringLiteral("state.json"))) {
    _provider = parseBody(readFile(providerFile));
    if (!_provider.is_object() || !_provider.value("activation_codes", Json()).is_array() ||
        !_provider.value("profile", Json()).is_object() || !_provider.value("accesses", Json()).is_array())
        throw std::runtime_error("the provider file needs \"activation_codes\", \"profile\" and \"accesses\"");
    loadState();
}

void DemoProvider::reset() {
    _usedCodes.clear();
    _devices.clear();
    saveState();
}

// A missing or malformed state file silently leaves the state empty. Entries without a device id
// or digest, and non-string codes, are skipped. Entries are inserted into the existing containers
// without clearing them first.
void DemoProvider::loadState() {
    QFile file(_statePath);
    if (!file.open(QIODevice::ReadOnly)) return;
    const Json state = parseBody(file.readAll());
    if (!state.is_object()) return;
    for (const auto& code : state.value("used_codes", Json::array()))
        if (code.is_string()) _usedCodes.insert(QString::fromStdString(code.get<std::string>()));
    for (const auto& device : state.value("devices", Json::array())) {
        const QString id = stringAt(device, "device_id");
        const QString secretDigest = stringAt(device, "secret_sha256");
        if (id.isEmpty() || secretDigest.isEmpty()) continue;
        _devices.insert(id, Device{secretDigest, device.value("device", Json::object()), stringAt(device, "activated_at")});
    }
}

// QSaveFile writes to a temporary file and replaces state.json on commit. If opening fails, the
// change stays only in memory.
void DemoProvider::saveState() const {
    Json devices = Json::array();
    for (auto it = _devices.constBegin(); it != _devices.constEnd(); ++it) {
        devices.push_back(Json{{"device_id", it.key().toStdString()},
                               {"secret_sha256", it->secretDigest.toStdString()},
                               {"device", it->identity},
                               {"activated_at", it->activatedAt.toStdString()}});
    }
    Json used = Json::array();
    for (const QString& code : _usedCodes) used.push_back(code.toStdString());
    QSaveFile file(_statePath);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QByteArray::fromStdString(Json{{"used_codes", used}, {"devices", devices}}.dump(2)));
    file.commit();
}

// Rejects an empty or unknown device id, then compares the digest of the presented secret with the
// stored one.
bool DemoProvider::authenticated(const RecordedRequest& request) const {
    const QString id = QString::fromUtf8(request.header("X-Device-Id"));
    const auto device = _devices.constFind(id);
    return !id.isEmpty() && device != _devices.constEnd() && device->secretDigest == digest(request.header("X-Device-Secret"));
}

// The accesses as the client sees them: without their connection parameters.
Json DemoProvider::publicAccesses() const {
    Json list = Json::array();
    // Each access is copied by value, so erasing "connection" leaves _provider untouched.
    for (Json access : _provider["accesses"]) {
        access.erase("connection");
        list.push_back(std::move(access));
    }
    return list;
}

// The path is checked before the method, so an unknown path gives 404 whatever the method. For
// client calls the method is checked before authentication, so a wrong method gives 405 even
// without credentials.
TestResponse DemoProvider::handle(const RecordedRequest& request) {
    const QByteArray path = request.path();
    const auto expect = [&](const char* method) { return request.method == method; };

    if (path == "/ip" || path == "/") {  // the address lookup asks the root path
        if (!expect("GET")) return refusal(405, QStringLiteral("Method Not Allowed"));
        QHostAddress peer = request.peer;
        bool mapped = false;
        const quint32 v4 = peer.toIPv4Address(&mapped);
        if (mapped) peer = QHostAddress(v4);
        return TestResponse::text(200, peer.toString().toUtf8());
    }
    if (path == "/api/activation/activate") {
        if (!expect("POST")) return refusal(405, QStringLiteral("Method Not Allowed"));
        return activate(request);
    }
    const bool clientCall = path == "/api/client/me" || path == "/api/client/accesses" ||
                            path == "/api/client/finance" || path == "/api/client/vless-config" ||
                            path == "/api/client/hysteria-config";
    if (!clientCall) return refusal(404, QStringLiteral("Not Found"));
    // Only the two "-config" endpoints take POST. The others take GET.
    const bool post = path.endsWith("-config");
    if (!expect(post ? "POST" : "GET")) return refusal(405, QStringLiteral("Method Not Allowed"));
    if (!authenticated(request)) return refusal(401, QStringLiteral("Unknown device or wrong secret"));

    if (path == "/api/client/me") return jsonAnswer(200, _provider["profile"]);
    if (path == "/api/client/accesses") return jsonAnswer(200, publicAccesses());
    if (path == "/api/client/finance") {
        const auto finance = _provider.find("finance");
        // Finance is optional in the provider file, so its absence is a 404 rather than an error.
        if (finance == _provider.end() || !finance->is_object()) return refusal(404, QStringLiteral("No finance data"));
        return jsonAnswer(200, *finance);
    }
    return connectionConfig(request, path == "/api/client/vless-config" ? "vless" : "hysteria");
}

TestResponse DemoProvider::activate(const RecordedRequest& request) {
    const Json body = parseBody(request.body);
    const QString code = stringAt(body, "code");
    const Json device = body.is_object() ? body.value("device", Json()) : Json();
    // Accepts one to four groups of four uppercase letters or digits, plus an optional last group
    // of one to four. For example "AB12-CD34-E" matches, while "ab12" and "AB1" do not. The device
    // must also carry a non-empty name and platform.
    static const QRegularExpression format(QStringLiteral("^[A-Z0-9]{4}(-[A-Z0-9]{4}){0,3}(-[A-Z0-9]{1,4})?$"));
    if (!format.match(code).hasMatch() || stringAt(device, "name").isEmpty() || stringAt(device, "platform").isEmpty())
        return refusal(400, QStringLiteral("Invalid activation request"));

    bool known = false;
    for (const auto& c : _provider["activation_codes"]) known = known || (c.is_string() && QString::fromStdString(c.get<std::string>()) == code);
    // Unknown, used and revoked codes look alike to the client.
    if (!known || _usedCodes.contains(code)) return refusal(410, QStringLiteral("Activation code is not valid"));

    const QString deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // 32 bytes from the system generator, Base64url-encoded without padding, give a 43-character
    // secret. It is returned only in this response.
    QByteArray secretBytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(secretBytes.begin(), secretBytes.end());
    const QByteArray secret = secretBytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Marking the code used before saving makes any later use of it answer 410.
    _usedCodes.insert(code);
    // The activation time is recorded in UTC as ISO 8601 with milliseconds.
    _devices.insert(deviceId, Device{digest(secret), device, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)});
    saveState();

    Json answer = Json::object();
    answer["device_id"] = deviceId.toStdString();
    answer["device_secret"] = secret.toStdString();
    answer["profile"] = _provider["profile"];
    answer["accesses"] = publicAccesses();
    return jsonAnswer(200, answer);
}

TestResponse DemoProvider::connectionConfig(const RecordedRequest& request, const char* protocol) {
    // A missing or malformed body and a missing "access_id" all give 422.
    const QString accessId = stringAt(parseBody(request.body), "access_id");
    if (accessId.isEmpty()) return refusal(422, QStringLiteral("\"access_id\" is required"));
    for (const auto& access : _provider["accesses"]) {
        // The first access whose "id" matches is used.
        if (stringAt(access, "id") != accessId) continue;
        // The protocol is compared case-insensitively. A mismatch answers 409 before the enabled
        // flags are checked.
        if (stringAt(access, "protocol").compare(QLatin1String(protocol), Qt::CaseInsensitive) != 0)
            return refusal(409, QStringLiteral("Доступ использует другой протокол."));
        // Both the access and its server must be enabled by a boolean true.
        if (!flag(access, "enabled") || !flag(access, "server_enabled"))
            return refusal(403, QStringLiteral("Доступ отключён."));
        Json config = Json::object();
        config["access_id"] = accessId.toStdString();
        config["server_id"] = access.value("server_id", Json());
        config["server_name"] = access.value("server_name", Json());
        // The connection fields are copied after the fixed ones, so a key such as "server_id"
        // inside "connection" overrides them.
        const Json connection = access.value("connection", Json::object());
        if (connection.is_object())
            for (const auto& [key, value] : connection.items()) config[key] = value;
        return jsonAnswer(200, config);
    }
    // No access with that id exists.
    return refusal(404, QStringLiteral("Доступ не найден."));
}

}  // namespace ovrin::devserver
