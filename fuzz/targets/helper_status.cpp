// "status.json" as the client reads it from the elevated Xray helper. Any bytes: no status ("no
// news") or one whose pid, when present, is a whole number of at least 1. And a round trip: a
// status written the way the helper writes it ({"state", "pid", "message"}, compact) reads back
// with every value exactly as written.
#include "fuzz_support.h"
#include "services/vpn/xray_helper_protocol.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        const QByteArray text = fuzz::bytes(data + 1, size - 1);
        const auto status = parseXrayHelperStatus(text);
        if (!status) return 0;
        FUZZ_CHECK(text.trimmed().size() > 0 && text.size() <= kMaxXrayHelperStatusBytes, QString());
        FUZZ_CHECK(!status->pid || *status->pid >= 1, QString::number(*status->pid));
        const auto value = parseJson(text);
        FUZZ_CHECK(value && value->is_object(), QString::fromUtf8(text.left(200)));
        return 0;
    }
    XrayHelperStatus written;
    written.state = fuzz::text(input, 32);
    OrderedJson document = OrderedJson::object();
    document["state"] = toStd(written.state);
    if (input.ConsumeBool()) {
        const auto pid = input.ConsumeIntegral<int64_t>();
        document["pid"] = pid;
        if (pid >= 1) written.pid = pid;
    }
    if (input.ConsumeBool()) {
        written.message = fuzz::text(input, 200);
        document["message"] = toStd(*written.message);
    }
    const std::string text = document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    const auto read = parseXrayHelperStatus(QByteArray::fromStdString(text));
    FUZZ_CHECK(read && *read == written, QString::fromStdString(text));
    return 0;
}
