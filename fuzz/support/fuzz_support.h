#pragma once
// What the fuzz targets (fuzz/targets/*.cpp) share: properties that abort with a readable report
// (libFuzzer records the input as a finding), a scratch directory, text drawn from the input,
// and the JSON round trip every record must survive.
#include <fuzzer/FuzzedDataProvider.h>
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "support/json_fields.h"

namespace ovrin::fuzz {

// Prints the broken property and its details, then aborts: a finding.
[[noreturn]] void fail(const char* property, const QString& detail = {});

#define FUZZ_CHECK(condition, detail)                                \
    do {                                                             \
        if (!(condition)) ::ovrin::fuzz::fail(#condition, (detail)); \
    } while (0)

// A directory of this run's own (under /dev/shm when present), removed when the run ends. The
// device key lives in it, so records that hold a secret can be written.
QString scratchDirectory();

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Up to `maxBytes` bytes of the input as text, decoded as UTF-8 the way the wire's text is
// (invalid sequences become U+FFFD).
QString text(FuzzedDataProvider& data, size_t maxBytes = 64);

// The readable form of a value for reports: JSON with non-ASCII escaped.
QString show(const QString& text);
QString show(const OrderedJson& value);

// A record read from JSON writes JSON that reads back as the same record.
template <typename Record>
void checkRoundTrip(const Record& record) {
    const QByteArray written = dumpCompact(record.toJson());
    const auto reparsed = parseJson(written);
    FUZZ_CHECK(reparsed.has_value(), QString::fromUtf8(written));
    const auto again = Record::fromJson(*reparsed);
    FUZZ_CHECK(again.has_value(), QString::fromUtf8(written));
    FUZZ_CHECK(*again == record, QString::fromUtf8(written));
}

// Reads `input` as JSON with Record::fromJson: only JsonFormatException may escape the reader,
// and a record that reads writes JSON that reads back the same. Answers the record.
template <typename Record>
std::optional<Record> readRecord(const uint8_t* data, size_t size) {
    const auto value = parseJson(bytes(data, size));
    if (!value) return std::nullopt;
    std::optional<Record> record;
    try {
        record = Record::fromJson(*value);
    } catch (const JsonFormatException&) {
        return std::nullopt;
    }
    if (record) checkRoundTrip(*record);
    return record;
}

}  // namespace ovrin::fuzz
