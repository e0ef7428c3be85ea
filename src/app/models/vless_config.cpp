/*
 * Reads and writes the VLESS + REALITY access parameters as JSON and tells whether they are enough
 * for a connection. fromJson fills each field from its key, with a default when the key is absent.
 * toJson writes the fields back in a fixed key order. hasCompleteMaterial is the check
 * XrayConfig::build makes before it uses the parameters.
 */
#include "models/vless_config.h"

namespace ovrin {

std::optional<VlessClientConfig> VlessClientConfig::fromJson(const OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    VlessClientConfig config;
    config.accessId = json::optionalString(value, "access_id", QString());
    config.uuid = json::optionalString(value, "uuid", QString());
    config.endpointHost = json::optionalString(value, "endpoint_host", QString());
    config.port = json::optionalInteger(value, "port", 0);
    config.publicKey = json::optionalString(value, "public_key", QString());
    config.serverNameSni = json::optionalString(value, "server_name_sni", QString());
    // The trimmed copy is used only for the test. The stored value is the string as sent, so " ab
    // " keeps its spaces, while "  " leaves shortId empty.
    if (auto shortId = json::nullableString(value, "short_id"); shortId && !shortId->trimmed().isEmpty())
        config.shortId = std::move(shortId);
    // A missing fingerprint falls back to "chrome", the same value as the member's default.
    config.fingerprint = json::optionalString(value, "fingerprint", QStringLiteral("chrome"));
    // Each result is discarded; only the type check inside the call has an effect.
    for (const char* key : {"server_id", "server_name", "uri", "flow"}) json::nullableString(value, key);
    return config;
}

OrderedJson VlessClientConfig::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["access_id"] = json::string(accessId);
    out["uuid"] = json::string(uuid);
    out["endpoint_host"] = json::string(endpointHost);
    out["port"] = port;
    out["public_key"] = json::string(publicKey);
    out["server_name_sni"] = json::string(serverNameSni);
    out["short_id"] = json::nullableString(shortId);
    out["fingerprint"] = json::string(fingerprint);
    return out;
}

// Port 0, which fromJson uses when "port" is missing, fails the range test, so an access without a
// port never counts as complete.
bool VlessClientConfig::hasCompleteMaterial() const {
    return !accessId.isEmpty() && !uuid.isEmpty() && !endpointHost.isEmpty() && port >= 1 && port <= 65535 &&
           !publicKey.isEmpty() && !serverNameSni.isEmpty();
}

}  // namespace ovrin
