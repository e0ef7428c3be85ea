/*
 * Converts one access's Hysteria parameters between Control API JSON and HysteriaClientConfig and
 * checks whether they are enough to connect.
 */
#include "models/hysteria_config.h"

namespace ovrin {

std::optional<HysteriaClientConfig> HysteriaClientConfig::fromJson(const OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    HysteriaClientConfig config;
    config.accessId = json::optionalString(value, "access_id", QString());
    config.endpointHost = json::optionalString(value, "endpoint_host", QString());
    // A missing port becomes 0, which isComplete rejects.
    config.port = json::optionalInteger(value, "port", 0);
    config.serverNameSni = json::optionalString(value, "server_name_sni", QString());
    config.username = json::optionalString(value, "username", QString());
    config.insecure = json::optionalBool(value, "insecure", false);
    // These keys are read only to check their type; they are neither stored nor written by toJson.
    for (const char* key : {"server_id", "server_name"}) json::nullableString(value, key);
    return config;
}

OrderedJson HysteriaClientConfig::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["access_id"] = json::string(accessId);
    out["endpoint_host"] = json::string(endpointHost);
    out["port"] = port;
    out["server_name_sni"] = json::string(serverNameSni);
    out["username"] = json::string(username);
    out["insecure"] = insecure;
    return out;
}

bool HysteriaClientConfig::isComplete() const {
    // Port 0 or -1, or any empty text, makes the config incomplete; insecure plays no part.
    return !accessId.isEmpty() && !endpointHost.isEmpty() && !serverNameSni.isEmpty() && !username.isEmpty() &&
           port > 0;
}

}  // namespace ovrin
