#pragma once
// The configuration document the Xray engine runs with: one TUN inbound that captures all
// traffic and one VLESS outbound over XHTTP secured with REALITY.
#include "models/vless_config.h"
#include "support/errors.h"
#include "support/json_fields.h"

namespace ovrin {

OVRIN_EXCEPTION(XrayConfigException, AppException)

struct XrayConfig {
    // The engine's document with its keys in their fixed order. The parameters go in as JSON
    // strings (the port as a number), so any character in them stays inside its string.
    // XrayConfigException when the parameters are incomplete.
    static OrderedJson build(const VlessClientConfig& config);
};

// The adapter name the document gives the TUN inbound; the stop waits for this adapter to go.
inline constexpr const char* kXrayTunAdapterName = "OvrinVPN";

}  // namespace ovrin
