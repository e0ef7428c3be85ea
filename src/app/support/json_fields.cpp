/*
 * Converts between UTF-8 JSON bytes and nlohmann ordered_json, and reads typed fields out of JSON
 * objects. Every reader goes through find, which looks up a key only in objects. Each reader then
 * gives a default, nothing, the value, or a JsonFormatException raised through wrongType.
 * optionalString is built on nullableString and optionalInteger on optionalInteger64. The writers
 * turn QString and Instant back into JSON values, with null standing for an absent one.
 */
#include "support/json_fields.h"

#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ovrin {

QString fromStd(const std::string& s) {
    // ConvertInitialBom makes the decoder keep a leading byte-order mark as a character instead of
    // dropping it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(s.data(), qsizetype(s.size())));
}

std::optional<OrderedJson> parseJson(const QByteArray& bytes) {
    // With no callback and exceptions turned off, bad input gives a discarded value instead of a
    // throw.
    OrderedJson value = OrderedJson::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

QByteArray dumpCompact(const OrderedJson& value) {
    // An indent of -1 selects compact output; the replace handler puts U+FFFD in place of invalid
    // UTF-8 instead of throwing.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

QByteArray dumpIndented(const OrderedJson& value) {
    return QByteArray::fromStdString(value.dump(2, ' ', false, OrderedJson::error_handler_t::replace));
}

namespace json {
namespace {

// A non-object (array, string, null) gives nullptr, so every reader treats it like a missing key.
const OrderedJson* find(const OrderedJson& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// For example: "count" must be a number or null, got string.
[[noreturn]] void wrongType(const char* key, const char* expected, const OrderedJson& value) {
    throw JsonFormatException(QStringLiteral("\"%1\" must be %2, got %3")
                                  .arg(QLatin1String(key), QLatin1String(expected),
                                       QLatin1String(value.type_name())));
}

}  // namespace

std::optional<QString> requiredString(const OrderedJson& object, const char* key) {
    const OrderedJson* v = find(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    // An empty string counts as absent, like a missing key or a wrong type; this reader never
    // throws.
    if (s.empty()) return std::nullopt;
    return fromStd(s);
}

std::optional<QString> nullableString(const OrderedJson& object, const char* key) {
    const OrderedJson* v = find(object, key);
    if (!v || v->is_null()) return std::nullopt;
    // wrongType throws, so the return below only runs for strings.
    if (!v->is_string()) wrongType(key, "a string or null", *v);
    return fromStd(v->get_ref<const std::string&>());
}

QString optionalString(const OrderedJson& object, const char* key, const QString& fallback) {
    return nullableString(object, key).value_or(fallback);
}

bool optionalBool(const OrderedJson& object, const char* key, bool fallback) {
    const OrderedJson* v = find(object, key);
    if (!v || v->is_null()) return fallback;
    if (!v->is_boolean()) wrongType(key, "a boolean or null", *v);
    return v->get<bool>();
}

std::optional<Instant> optionalDate(const OrderedJson& object, const char* key) {
    const OrderedJson* v = find(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return parseIsoDateTime(fromStd(v->get_ref<const std::string&>()));
}

std::int64_t optionalInteger64(const OrderedJson& object, const char* key, std::int64_t fallback) {
    using Limits = std::numeric_limits<std::int64_t>;
    const OrderedJson* v = find(object, key);
    if (!v || v->is_null()) return fallback;
    // A value above INT64_MAX, such as 18446744073709551615, saturates to INT64_MAX instead of
    // wrapping.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > std::uint64_t(Limits::max()) ? Limits::max() : std::int64_t(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        // trunc cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
        const double d = std::trunc(v->get<double>());
        if (std::isnan(d)) return 0;
        // 9.2233720368547758e18 is 2^63, the first double past INT64_MAX, so the cast below only
        // sees in-range values; infinities also end up here.
        if (d >= 9.2233720368547758e18) return Limits::max();
        if (d <= -9.2233720368547758e18) return Limits::min();
        return std::int64_t(d);
    }
    // Strings, booleans, arrays and objects reach this line; wrongType never returns.
    wrongType(key, "a number or null", *v);
}

int optionalInteger(const OrderedJson& object, const char* key, int fallback) {
    // For example, 3000000000 saturates to 2147483647.
    return int(std::clamp<std::int64_t>(optionalInteger64(object, key, fallback), std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
}

OrderedJson string(const QString& value) { return toStd(value); }

OrderedJson nullableString(const std::optional<QString>& value) {
    // An empty optional is written as JSON null.
    return value ? OrderedJson(toStd(*value)) : OrderedJson(nullptr);
}

OrderedJson date(const std::optional<Instant>& value) {
    return value ? OrderedJson(toStd(formatUtcIso(*value))) : OrderedJson(nullptr);
}

}  // namespace json
}  // namespace ovrin
