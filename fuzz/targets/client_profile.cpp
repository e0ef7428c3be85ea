// ClientProfile::fromJson on any bytes: a record or JsonFormatException, and a record survives the JSON
// round trip.
#include "models/client_profile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovrin::fuzz::readRecord<ovrin::ClientProfile>(data, size);
    return 0;
}
