#pragma once
// JSON values and the reader rules every record shares.
//
// - required text: a non-empty JSON string, else the record is absent (std::nullopt);
// - optional text / boolean: missing or null takes the default; any other JSON type is a
//   format error (JsonFormatException) that aborts the whole read;
// - date-time: ISO 8601 text; missing, null or unparseable gives no date (never an error).
//
// Keys keep their insertion order (files and the wire need it), so records use OrderedJson.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>

#include "support/date_time.h"
#include "support/errors.h"

namespace ovrin {

using OrderedJson = nlohmann::ordered_json;

OVRIN_EXCEPTION(JsonFormatException, AppException)

// UTF-8 text to QString, every character kept: a leading U+FEFF is part of the value (QString's
// fromUtf8 would drop it, and a required "\uFEFF" would read as an empty text).
QString fromStd(const std::string& s);
inline std::string toStd(const QString& s) { return s.toStdString(); }

// Decodes UTF-8 JSON text; nothing when it is not valid UTF-8 JSON.
std::optional<OrderedJson> parseJson(const QByteArray& bytes);
// Compact output (no spaces), UTF-8; invalid UTF-8 in strings is replaced, never thrown.
QByteArray dumpCompact(const OrderedJson& value);
// Two-space indented output.
QByteArray dumpIndented(const OrderedJson& value);

namespace json {

// A non-empty string under `key` of an object; nothing otherwise.
std::optional<QString> requiredString(const OrderedJson& object, const char* key);
// A string under `key`; the default when missing or null; JsonFormatException for another type.
QString optionalString(const OrderedJson& object, const char* key, const QString& fallback);
// Like optionalString, but "missing or null" stays nothing.
std::optional<QString> nullableString(const OrderedJson& object, const char* key);
// A boolean under `key`; the default when missing or null; JsonFormatException for another type.
bool optionalBool(const OrderedJson& object, const char* key, bool fallback);
// An ISO 8601 date-time string under `key`; nothing when missing, null, not a string or unparseable.
std::optional<Instant> optionalDate(const OrderedJson& object, const char* key);
// An integer from a JSON number under `key` (a fraction is cut toward zero, values beyond the
// range of int saturate); the default when missing or null; JsonFormatException for another type.
int optionalInteger(const OrderedJson& object, const char* key, int fallback);
// The same over the 64-bit range (byte counts).
std::int64_t optionalInteger64(const OrderedJson& object, const char* key, std::int64_t fallback);

// Writers' counterparts.
OrderedJson string(const QString& value);
OrderedJson nullableString(const std::optional<QString>& value);
OrderedJson date(const std::optional<Instant>& value);

}  // namespace json
}  // namespace ovrin
