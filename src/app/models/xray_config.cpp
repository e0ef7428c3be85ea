/*
 * Turns one complete set of VLESS access parameters into the engine's JSON document. It builds the
 * pieces from the inside out: TUN inbound settings, then the VLESS user and server, then the
 * REALITY and XHTTP stream settings. It then assembles log, inbounds and outbounds. Each filled
 * object is moved into its parent, and only the access parameters vary from one call to the next;
 * every other value is fixed.
 */
#include "models/xray_config.h"

namespace ovrin {

OrderedJson XrayConfig::build(const VlessClientConfig& config) {
    // The check comes before any building, so a missing host, port, key or SNI never produces a
    // partial document.
    if (!config.hasCompleteMaterial())
        throw XrayConfigException(
            QStringLiteral("VLESS configuration is incomplete; refusing to build an Xray config."));

    OrderedJson tunSettings = OrderedJson::object();
    // The adapter's name and its description are both this constant.
    tunSettings["name"] = kXrayTunAdapterName;
    tunSettings["desc"] = kXrayTunAdapterName;
    tunSettings["mtu"] = 1500;
    tunSettings["gateway"] = OrderedJson::array({"172.19.0.1/30"});
    tunSettings["dns"] = OrderedJson::array({"1.1.1.1"});
    // Both default routes, IPv4 and IPv6, point into the adapter, so all traffic enters the
    // inbound.
    tunSettings["autoSystemRoutingTable"] = OrderedJson::array({"0.0.0.0/0", "::/0"});
    tunSettings["autoOutboundsInterface"] = "auto";
    tunSettings["autoSystemWfpBlockLeak"] = OrderedJson::array({"dns", "misconfigtun"});

    OrderedJson inbound = OrderedJson::object();
    inbound["tag"] = "tun-in";
    inbound["protocol"] = "tun";
    inbound["settings"] = std::move(tunSettings);

    OrderedJson user = OrderedJson::object();
    user["id"] = json::string(config.uuid);
    // VLESS itself adds no encryption here; the REALITY security set on the stream below protects
    // the connection.
    user["encryption"] = "none";
    OrderedJson server = OrderedJson::object();
    server["address"] = json::string(config.endpointHost);
    server["port"] = config.port;
    server["users"] = OrderedJson::array({std::move(user)});
    OrderedJson vlessSettings = OrderedJson::object();
    vlessSettings["vnext"] = OrderedJson::array({std::move(server)});

    OrderedJson reality = OrderedJson::object();
    reality["serverName"] = json::string(config.serverNameSni);
    reality["fingerprint"] = json::string(config.fingerprint);
    reality["publicKey"] = json::string(config.publicKey);
    // An absent shortId leaves the key out entirely rather than writing an empty string.
    if (config.shortId) reality["shortId"] = json::string(*config.shortId);
    OrderedJson xhttp = OrderedJson::object();
    xhttp["path"] = "/ovrin-xhttp";
    // The XHTTP host is the same name as the REALITY server name.
    xhttp["host"] = json::string(config.serverNameSni);
    xhttp["mode"] = "stream-up";
    OrderedJson stream = OrderedJson::object();
    stream["network"] = "xhttp";
    stream["security"] = "reality";
    stream["realitySettings"] = std::move(reality);
    stream["xhttpSettings"] = std::move(xhttp);

    OrderedJson outbound = OrderedJson::object();
    outbound["tag"] = "vless-out";
    outbound["protocol"] = "vless";
    outbound["settings"] = std::move(vlessSettings);
    outbound["streamSettings"] = std::move(stream);

    OrderedJson log = OrderedJson::object();
    log["loglevel"] = "warning";

    // Keys are inserted in the order log, inbounds, outbounds, and OrderedJson keeps that order
    // when serialised.
    OrderedJson document = OrderedJson::object();
    document["log"] = std::move(log);
    document["inbounds"] = OrderedJson::array({std::move(inbound)});
    document["outbounds"] = OrderedJson::array({std::move(outbound)});
    return document;
}

}  // namespace ovrin
