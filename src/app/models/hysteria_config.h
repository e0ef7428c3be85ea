#pragma once
// Hysteria 2 parameters of one access, as the Control API sends them.
#include <QString>
#include <optional>

#include "support/json_fields.h"

namespace ovrin {

struct HysteriaClientConfig {
    QString accessId;
    QString endpointHost;
    int port = 0;
    QString serverNameSni;
    QString username;
    bool insecure = false;  // the server's certificate is verified unless the Control API says otherwise

    // Absent only for a value that is not an object; a present value of the wrong JSON type
    // (also in "server_id", "server_name", which are not kept) throws JsonFormatException.
    static std::optional<HysteriaClientConfig> fromJson(const OrderedJson& value);
    // "access_id", "endpoint_host", "port", "server_name_sni", "username", "insecure".
    OrderedJson toJson() const;

    // Ids, host, SNI and user name present and a positive port.
    bool isComplete() const;

    bool operator==(const HysteriaClientConfig&) const = default;
};

}  // namespace ovrin
