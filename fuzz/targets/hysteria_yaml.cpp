// The Hysteria engine configuration as a round trip: for any field values and password, toYaml
// refuses (HysteriaConfigException) or writes YAML that parses to exactly the expected document,
// where the server URI and the excluded host read back as the values given. No value can change
// the document's structure.
#include "fuzz_support.h"
#include "models/hysteria_config.h"
#include "yaml_tree.h"

using namespace ovrin;
using fuzz::YamlNode;

namespace {

// Host names and addresses are mostly drawn from their own alphabet, so that the writer's host
// rule meets names, IPv4 and IPv6 forms and their near misses often.
QString host(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return fuzz::text(input, 48);
    static const char alphabet[] = "0123456789abcdefABCDEF:.-_%/ []xyz\n#&@\"'";
    QString out;
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, 48);
    for (size_t i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[input.ConsumeIntegralInRange<size_t>(0, sizeof alphabet - 2)]);
    return out;
}

bool isScalar(const YamlNode* node, const QString& value) {
    return node && node->kind == YamlNode::Kind::scalar && node->value == value;
}

bool isList(const YamlNode* node, const QString& only) {
    return node && node->kind == YamlNode::Kind::sequence && node->items.size() == 1 &&
           isScalar(&node->items.front(), only);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    HysteriaClientConfig config;
    config.port = input.ConsumeIntegral<int>();
    config.insecure = input.ConsumeBool();
    config.endpointHost = host(input);
    config.username = fuzz::text(input);
    config.serverNameSni = fuzz::text(input);
    config.accessId = fuzz::text(input);
    const QString password = fuzz::text(input, 128);

    QString yaml;
    try {
        yaml = config.toYaml(password);
    } catch (const HysteriaConfigException&) {
        return 0;
    }
    const QString detail = fuzz::show(config.toJson()) + QStringLiteral(" password ") + fuzz::show(password) +
                           QStringLiteral("\n") + yaml;
    QString problem;
    const auto document = fuzz::parseYaml(yaml.toUtf8(), &problem);
    FUZZ_CHECK(document.has_value(), problem + QStringLiteral("\n") + detail);

    const QString uri = QStringLiteral("hysteria2://") + config.username + QLatin1Char(':') + password +
                        QLatin1Char('@') + config.endpointHost + QLatin1Char(':') +
                        QString::number(config.port) + QStringLiteral("/?sni=") + config.serverNameSni +
                        (config.insecure ? QStringLiteral("&insecure=1") : QString());
    FUZZ_CHECK(document->kind == YamlNode::Kind::mapping && document->keys.size() == 2, detail);
    FUZZ_CHECK(isScalar(document->at(QStringLiteral("server")), uri), detail);
    const YamlNode* tun = document->at(QStringLiteral("tun"));
    FUZZ_CHECK(tun && tun->kind == YamlNode::Kind::mapping && tun->keys.size() == 3, detail);
    FUZZ_CHECK(isScalar(tun->at(QStringLiteral("name")), QStringLiteral("OvrinVPN")), detail);
    FUZZ_CHECK(isScalar(tun->at(QStringLiteral("mtu")), QStringLiteral("1500")), detail);
    const YamlNode* route = tun->at(QStringLiteral("route"));
    FUZZ_CHECK(route && route->kind == YamlNode::Kind::mapping && route->keys.size() == 3, detail);
    FUZZ_CHECK(isList(route->at(QStringLiteral("ipv4")), QStringLiteral("0.0.0.0/0")), detail);
    FUZZ_CHECK(isList(route->at(QStringLiteral("ipv4Exclude")), config.endpointHost + QStringLiteral("/32")),
               detail);
    FUZZ_CHECK(isList(route->at(QStringLiteral("ipv6")), QStringLiteral("::/0")), detail);
    return 0;
}
