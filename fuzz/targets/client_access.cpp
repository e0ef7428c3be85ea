// ClientAccess::fromJson and listFromJson on any bytes: a record (or list) or JsonFormatException;
// records survive the JSON round trip; a country code is stored trimmed and upper-case; the list
// keeps exactly the elements that read on their own, in order.
#include "models/client_access.h"
#include "fuzz_support.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = parseJson(fuzz::bytes(data, size));
    if (!value) return 0;
    if (const auto access = fuzz::readRecord<ClientAccess>(data, size); access && access->countryCode) {
        const QString& code = *access->countryCode;
        FUZZ_CHECK(code == code.trimmed() && code == code.toUpper(), fuzz::show(code));
    }
    QList<ClientAccess> list;
    try {
        list = ClientAccess::listFromJson(*value);
    } catch (const JsonFormatException&) {
        FUZZ_CHECK(value->is_array(), fuzz::show(*value));
        return 0;
    }
    QList<ClientAccess> expected;
    if (value->is_array())
        for (const auto& element : *value)
            if (auto access = ClientAccess::fromJson(element)) expected.append(std::move(*access));
    FUZZ_CHECK(list == expected, fuzz::show(*value));
    return 0;
}
