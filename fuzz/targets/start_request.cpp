// "start.json" as the elevated Xray helper reads it (ovrin::helper::parseStartRequest). Any
// bytes: a request whose two paths are absolute and free of NUL, or a reason. And a round trip:
// the request the client writes (xrayStartRequestText) for any two paths reads back as exactly
// those paths when both are absolute without NUL, and is refused otherwise.
#include "start_request.h"
#include "fuzz_support.h"
#include "services/vpn/xray_helper_protocol.h"

using namespace ovrin;

namespace {

bool acceptablePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

QString path(FuzzedDataProvider& input) {
    QString text = fuzz::text(input, 96);
    if (input.ConsumeBool()) text.prepend(QLatin1Char('/'));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
        const auto parsed = helper::parseStartRequest(text);
        if (const auto* request = std::get_if<helper::StartRequest>(&parsed)) {
            FUZZ_CHECK(acceptablePath(request->exe) && acceptablePath(request->config),
                       QString::fromStdString(request->exe + " " + request->config));
            FUZZ_CHECK(text.size() <= helper::kMaxStartRequestBytes, QString());
        } else {
            FUZZ_CHECK(!std::get<std::string>(parsed).empty(), QString());
        }
        return 0;
    }
    FuzzedDataProvider input(data + 1, size - 1);
    const QString exe = path(input);
    const QString config = path(input);
    const QByteArray text = xrayStartRequestText(exe, config);
    const auto parsed = helper::parseStartRequest(std::string_view(text.constData(), size_t(text.size())));
    const std::string exeBytes = exe.toStdString(), configBytes = config.toStdString();
    const QString detail = QString::fromUtf8(text);
    if (acceptablePath(exeBytes) && acceptablePath(configBytes)) {
        const auto* request = std::get_if<helper::StartRequest>(&parsed);
        FUZZ_CHECK(request && request->exe == exeBytes && request->config == configBytes, detail);
    } else {
        FUZZ_CHECK(std::holds_alternative<std::string>(parsed), detail);
    }
    return 0;
}
