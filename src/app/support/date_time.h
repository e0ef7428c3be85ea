#pragma once
// Instants with microsecond precision (QDateTime keeps milliseconds only), and their text forms.
#include <QString>
#include <QStringView>
#include <chrono>
#include <optional>

namespace ovrin {

// A UTC instant, microseconds since the Unix epoch.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

Instant nowInstant();

// ISO 8601: a date, optionally a time ('T' or a space before it) with optional seconds and
// fraction, and an optional zone ("Z", ±hh:mm, ±hhmm or ±hh). Text without a zone is local time.
// Answers nothing for text that does not parse, and for years outside 1..9999 (a signed
// six-digit year parses only inside that range).
std::optional<Instant> parseIsoDateTime(QStringView text);

// UTC form: 2025-03-01T06:15:02.417Z, with three more digits when the microseconds are not zero.
QString formatUtcIso(Instant instant);

// Local form without zone: 2025-03-01T09:15:02.417, microseconds added when not zero.
// Years outside 0..9999 are written with a sign and six digits.
QString formatLocalIso(Instant instant);

// Microseconds since the epoch (for unique temporary names and the like).
qint64 toEpochMicros(Instant instant);
Instant fromEpochMicros(qint64 micros);

}  // namespace ovrin
