// VlessClientConfig::fromJson on any bytes: a record or JsonFormatException, and a record survives the JSON
// round trip.
#include "models/vless_config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovrin::fuzz::readRecord<ovrin::VlessClientConfig>(data, size);
    return 0;
}
