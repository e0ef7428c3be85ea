// ClientFinance::fromJson on any bytes: every JSON object yields a record unless a value has the
// wrong type (JsonFormatException), and a record survives the JSON round trip.
#include "models/client_finance.h"
#include "fuzz_support.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = parseJson(fuzz::bytes(data, size));
    if (!value) return 0;
    try {
        const auto finance = ClientFinance::fromJson(*value);
        FUZZ_CHECK(finance.has_value() == value->is_object(), fuzz::show(*value));
        if (finance) fuzz::checkRoundTrip(*finance);
    } catch (const JsonFormatException&) {
        FUZZ_CHECK(value->is_object(), fuzz::show(*value));
    }
    return 0;
}
