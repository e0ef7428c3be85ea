#pragma once
// VLESS + REALITY parameters of one access, as the Control API sends them.
#include <QString>
#include <optional>

#include "support/json_fields.h"

namespace ovrin {

struct VlessClientConfig {
    QString accessId;
    QString uuid;
    QString endpointHost;
    int port = 0;
    QString publicKey;
    QString serverNameSni;
    std::optional<QString> shortId;  // kept as sent, only when it has a non-blank character
    QString fingerprint = QStringLiteral("chrome");

    // Absent only for a value that is not an object; a present value of the wrong JSON type
    // (also in "server_id", "server_name", "uri", "flow", which are not kept) throws
    // JsonFormatException.
    static std::optional<VlessClientConfig> fromJson(const OrderedJson& value);
    // "access_id", "uuid", "endpoint_host", "port", "public_key", "server_name_sni", "short_id",
    // "fingerprint".
    OrderedJson toJson() const;

    // Everything a connection needs: ids, host, a port in 1..65535, key and SNI.
    bool hasCompleteMaterial() const;

    bool operator==(const VlessClientConfig&) const = default;
};

}  // namespace ovrin
