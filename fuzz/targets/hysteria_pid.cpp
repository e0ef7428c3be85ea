// "hysteria.pid" from any bytes (the elevated client reads it from the user's configuration
// directory): a record with a positive process id or nothing, and a record written again reads
// back the same.
#include "fuzz_support.h"
#include "services/vpn/hysteria_process_guard.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = fuzz::bytes(data, size);
    const auto record = HysteriaProcessGuard::parseRecord(text);
    if (!record) return 0;
    const QByteArray written = HysteriaProcessGuard::formatRecord(*record);
    FUZZ_CHECK(record->pid > 0, QString::fromLatin1(text.toHex()));
    const auto again = HysteriaProcessGuard::parseRecord(written);
    FUZZ_CHECK(again && again->pid == record->pid && again->startTime == record->startTime,
               QString::fromLatin1(written));
    return 0;
}
