// The Xray engine configuration as a round trip: for any field values, xrayConfigText refuses
// (XrayConfigException) or writes JSON that nlohmann parses to exactly the expected document, in
// which every value reads back as given. No value can change the document's structure.
#include "fuzz_support.h"
#include "models/xray_config.h"
#include "services/vpn/xray_config_writer.h"

using namespace ovrin;

namespace {

// Text that is mostly what matters to JSON: quotes, backslashes, controls, braces, non-ASCII.
QString field(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return fuzz::text(input, 48);
    static const char16_t alphabet[] =
        u"\"\\/{}[]:,\n\r\t\b\f\x01\x1f\x7f\u00e9\u2028\u2029\ufeff\U0001F600 aZ0";
    QString out;
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, 24);
    for (size_t i = 0; i < length; ++i) {
        const size_t at = input.ConsumeIntegralInRange<size_t>(0, std::size(alphabet) - 2);
        // Keep surrogate pairs whole.
        if (QChar::isLowSurrogate(alphabet[at])) continue;
        out += QChar(alphabet[at]);
        if (QChar::isHighSurrogate(alphabet[at])) out += QChar(alphabet[at + 1]);
    }
    return out;
}

const OrderedJson* at(const OrderedJson& value, std::initializer_list<const char*> path) {
    const OrderedJson* node = &value;
    for (const char* key : path) {
        if (!node->is_object() || node->count(key) != 1) return nullptr;
        node = &(*node)[key];
    }
    return node;
}

// Compared as UTF-8 bytes: QString::fromStdString would drop a leading byte order mark.
bool isText(const OrderedJson* node, const QString& expected) {
    return node && node->is_string() && node->get<std::string>() == expected.toStdString();
}

// The one element of an array.
const OrderedJson* only(const OrderedJson* node) {
    return node && node->is_array() && node->size() == 1 ? &(*node)[0] : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    VlessClientConfig config;
    config.port =
        input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(-2, 65537) : input.ConsumeIntegral<int>();
    config.accessId = field(input);
    config.uuid = field(input);
    config.endpointHost = field(input);
    config.publicKey = field(input);
    config.serverNameSni = field(input);
    config.fingerprint = field(input);
    if (input.ConsumeBool()) config.shortId = field(input);

    QByteArray text;
    try {
        text = xrayConfigText(config);
    } catch (const XrayConfigException&) {
        FUZZ_CHECK(!config.hasCompleteMaterial(), fuzz::show(config.toJson()));
        return 0;
    }
    // The report is made only when a property breaks (FUZZ_CHECK evaluates it then).
    const auto detail = [&] {
        return fuzz::show(config.toJson()) + QStringLiteral("\n") + QString::fromUtf8(text);
    };
    FUZZ_CHECK(config.hasCompleteMaterial(), detail());
    const OrderedJson document =
        OrderedJson::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    FUZZ_CHECK(!document.is_discarded(), detail());
    // The whole document is what the builder made: nothing added, lost or moved.
    FUZZ_CHECK(document == XrayConfig::build(config), detail());
    FUZZ_CHECK(document.is_object() && document.size() == 3, detail());

    const OrderedJson* inbound = only(at(document, {"inbounds"}));
    FUZZ_CHECK(inbound && inbound->size() == 3 && isText(at(*inbound, {"protocol"}), QStringLiteral("tun")),
               detail());
    FUZZ_CHECK(isText(at(*inbound, {"settings", "name"}), QString::fromLatin1(kXrayTunAdapterName)),
               detail());
    const OrderedJson* outbound = only(at(document, {"outbounds"}));
    FUZZ_CHECK(
        outbound && outbound->size() == 4 && isText(at(*outbound, {"protocol"}), QStringLiteral("vless")),
        detail());
    const OrderedJson* server = only(at(*outbound, {"settings", "vnext"}));
    FUZZ_CHECK(server && server->size() == 3 && isText(at(*server, {"address"}), config.endpointHost),
               detail());
    const OrderedJson* port = at(*server, {"port"});
    FUZZ_CHECK(port && port->is_number_integer() && port->get<int>() == config.port, detail());
    const OrderedJson* user = only(at(*server, {"users"}));
    FUZZ_CHECK(user && user->size() == 2 && isText(at(*user, {"id"}), config.uuid) &&
                   isText(at(*user, {"encryption"}), QStringLiteral("none")),
               detail());
    const OrderedJson* stream = at(*outbound, {"streamSettings"});
    FUZZ_CHECK(stream && stream->size() == 4 && isText(at(*stream, {"security"}), QStringLiteral("reality")),
               detail());
    const OrderedJson* reality = at(*stream, {"realitySettings"});
    FUZZ_CHECK(reality && reality->size() == (config.shortId ? 4u : 3u), detail());
    FUZZ_CHECK(isText(at(*reality, {"serverName"}), config.serverNameSni) &&
                   isText(at(*reality, {"fingerprint"}), config.fingerprint) &&
                   isText(at(*reality, {"publicKey"}), config.publicKey),
               detail());
    FUZZ_CHECK(!config.shortId || isText(at(*reality, {"shortId"}), *config.shortId), detail());
    const OrderedJson* xhttp = at(*stream, {"xhttpSettings"});
    FUZZ_CHECK(xhttp && xhttp->size() == 3 && isText(at(*xhttp, {"host"}), config.serverNameSni) &&
                   isText(at(*xhttp, {"path"}), QStringLiteral("/ovrin-xhttp")),
               detail());
    return 0;
}
