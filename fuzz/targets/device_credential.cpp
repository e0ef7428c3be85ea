// DeviceCredential::fromJson on any bytes, plain or protected secret: a complete credential or
// nothing (a protected form that does not open is no credential, never a failure); a credential
// writes only the protected form, which opens to the same secret.
#include "models/device_credential.h"
#include "fuzz_support.h"
#include "platform/secret_protection.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto credential = fuzz::readRecord<DeviceCredential>(data, size);
    if (!credential) return 0;
    FUZZ_CHECK(credential->isComplete(), credential->text());
    const OrderedJson stored = credential->toJson();
    FUZZ_CHECK(!stored.contains("device_secret"), fuzz::show(stored));
    const auto opened = unprotectSecret(fromStd(stored.at("device_secret_protected").get<std::string>()));
    FUZZ_CHECK(opened == credential->deviceSecret, credential->text());
    return 0;
}
