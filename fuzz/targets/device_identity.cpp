// DeviceIdentity::fromJson on any bytes: a record or JsonFormatException, and a record survives the JSON
// round trip.
#include "models/device_identity.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovrin::fuzz::readRecord<ovrin::DeviceIdentity>(data, size);
    return 0;
}
