/*
 * Keeps instants as microseconds since the epoch and converts them to and from ISO 8601 text.
 * Formatting lets QDateTime handle the millisecond part and appends the leftover microseconds
 * itself. Parsing walks the text with a small cursor, checks every field's range, builds the date
 * and time through QDate, QTime and QDateTime, and adds the fraction back in microseconds.
 */
#include "support/date_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

namespace ovrin {
namespace {

using std::chrono::microseconds;

constexpr qint64 kMicrosPerMilli = 1000;
// Parsing accepts only years in 1..9999.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// Floor division so that instants before the epoch split correctly into ms and µs.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Years 0..9999 are padded to four digits; any other year gets a sign and six digits, so -44
// becomes "-000044".
QString yearText(int year) {
    if (year >= 0 && year <= 9999) return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
           QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
}

QString format(const QDateTime& dt, int micros, bool zulu) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString s = yearText(d.year()) + QStringLiteral("-%1-%2T%3:%4:%5.%6")
                                         .arg(d.month(), 2, 10, QLatin1Char('0'))
                                         .arg(d.day(), 2, 10, QLatin1Char('0'))
                                         .arg(t.hour(), 2, 10, QLatin1Char('0'))
                                         .arg(t.minute(), 2, 10, QLatin1Char('0'))
                                         .arg(t.second(), 2, 10, QLatin1Char('0'))
                                         .arg(t.msec(), 3, 10, QLatin1Char('0'));
    // The microseconds follow the milliseconds as three more digits: 417 ms and 5 µs give
    // ".417005".
    if (micros != 0) s += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    if (zulu) s += QLatin1Char('Z');
    return s;
}

// Floor division keeps the microsecond remainder in 0..999 before the epoch as well: -1 µs gives
// ms = -1 and micros = 999, not ms = 0 and micros = -1.
QString formatIn(Instant instant, Qt::TimeSpec zone) {
    const qint64 us = instant.time_since_epoch().count();
    const qint64 ms = floorDiv(us, kMicrosPerMilli);
    const int micros = static_cast<int>(us - ms * kMicrosPerMilli);
    return format(QDateTime::fromMSecsSinceEpoch(ms, zone), micros, zone == Qt::UTC);
}

// A small cursor over the text being parsed.
struct Cursor {
    QStringView s;
    qsizetype i = 0;
    bool atEnd() const { return i >= s.size(); }
    // At the end peek() returns a null QChar, which matches no expected character, so take() fails
    // there instead of reading past the text.
    QChar peek() const { return atEnd() ? QChar() : s[i]; }
    bool take(QChar c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    // Exactly n decimal digits.
    std::optional<int> digits(int n) {
        // Bounds are checked before any character is read, so a short tail fails without a partial
        // read.
        if (i + n > s.size()) return std::nullopt;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            const QChar c = s[i + k];
            // isDigit() also accepts digits of other scripts; the upper limit of '9' keeps only
            // ASCII 0-9.
            if (!c.isDigit() || c.unicode() > '9') return std::nullopt;
            v = v * 10 + (c.unicode() - '0');
        }
        i += n;
        return v;
    }
};

}  // namespace

// time_point_cast drops the clock's precision below a microsecond.
Instant nowInstant() {
    return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
}

qint64 toEpochMicros(Instant instant) { return instant.time_since_epoch().count(); }
Instant fromEpochMicros(qint64 micros) { return Instant(microseconds(micros)); }

std::optional<Instant> parseIsoDateTime(QStringView text) {
    // Surrounding whitespace is ignored.
    Cursor c{text.trimmed()};
    if (c.s.isEmpty()) return std::nullopt;
    int sign = 1;
    if (c.take(QLatin1Char('-'))) sign = -1;
    else c.take(QLatin1Char('+'));
    // Four-digit year, or six digits with a sign (extended years).
    std::optional<int> year;
    // A consumed sign means the extended form, so exactly six digits must follow: "+002025" is the
    // year 2025.
    if (c.i > 0) year = c.digits(6);
    else year = c.digits(4);
    if (!year) return std::nullopt;
    // Years outside 1..9999 are not dates this client meets; rejecting them here also keeps the
    // microsecond arithmetic below far from overflow.
    if (sign < 0 || *year < kMinYear || *year > kMaxYear) return std::nullopt;
    if (!c.take(QLatin1Char('-'))) return std::nullopt;
    const auto month = c.digits(2);
    if (!month || !c.take(QLatin1Char('-'))) return std::nullopt;
    const auto day = c.digits(2);
    if (!day) return std::nullopt;
    // QDate rejects impossible dates such as month 13 or February 30.
    const QDate date(sign * *year, *month, *day);
    if (!date.isValid()) return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    qint64 fractionMicros = 0;
    bool hasZone = false;
    int zoneSeconds = 0;
    // Date-only text stands for local midnight of that day.
    if (!c.atEnd()) {
        // A lower-case 't' or a space is accepted as the separator as well.
        if (!c.take(QLatin1Char('T')) && !c.take(QLatin1Char('t')) && !c.take(QLatin1Char(' ')))
            return std::nullopt;
        const auto h = c.digits(2);
        if (!h || !c.take(QLatin1Char(':'))) return std::nullopt;
        const auto m = c.digits(2);
        if (!m) return std::nullopt;
        hour = *h;
        minute = *m;
        if (c.take(QLatin1Char(':'))) {
            const auto sec = c.digits(2);
            if (!sec) return std::nullopt;
            second = *sec;
            if (c.take(QLatin1Char('.')) || c.take(QLatin1Char(','))) {
                int n = 0;
                qint64 scaled = 0;
                // Digits after the sixth are consumed but not used, so the fraction is truncated,
                // not rounded: ".1234567" gives 123456 µs.
                while (!c.atEnd() && c.peek().isDigit() && c.peek().unicode() <= '9') {
                    if (n < 6) scaled = scaled * 10 + (c.peek().unicode() - '0');
                    ++n;
                    ++c.i;
                }
                if (n == 0) return std::nullopt;
                // Short fractions are scaled up to microseconds: ".5" gives n = 1 and becomes
                // 500000.
                for (int k = n; k < 6; ++k) scaled *= 10;
                fractionMicros = scaled;
            }
        }
        // Hour 24 gets through here; the check below allows it only as exactly 24:00.
        if (hour > 24 || minute > 59 || second > 59) return std::nullopt;
        if (c.take(QLatin1Char('Z')) || c.take(QLatin1Char('z'))) {
            hasZone = true;
        } else if (c.peek() == QLatin1Char('+') || c.peek() == QLatin1Char('-')) {
            const int zs = c.peek() == QLatin1Char('-') ? -1 : 1;
            ++c.i;
            const auto zh = c.digits(2);
            if (!zh) return std::nullopt;
            int zm = 0;
            if (c.take(QLatin1Char(':'))) {
                const auto v = c.digits(2);
                if (!v) return std::nullopt;
                zm = *v;
            } else if (!c.atEnd()) {
                const auto v = c.digits(2);
                if (!v) return std::nullopt;
                zm = *v;
            }
            if (*zh > 23 || zm > 59) return std::nullopt;
            hasZone = true;
            // East of UTC is positive: "+05:30" gives 19800 s.
            zoneSeconds = zs * (*zh * 3600 + zm * 60);
        }
        if (!c.atEnd()) return std::nullopt;
    }

    // 24:00 means the start of the next day.
    const int extraDays = hour == 24 ? 1 : 0;
    // The fraction counts as well, so "24:00:00.001" fails.
    if (hour == 24 && (minute || second || fractionMicros)) return std::nullopt;
    const QTime time(hour % 24, minute, second);
    qint64 ms;
    if (hasZone) {
        // The wall-clock time is first read as UTC and then moved by the offset: 10:00+05:30
        // becomes 04:30Z.
        ms = QDateTime(date.addDays(extraDays), time, Qt::UTC).toMSecsSinceEpoch() - zoneSeconds * 1000LL;
    } else {
        // Qt converts the time using the system's current time zone.
        ms = QDateTime(date.addDays(extraDays), time, Qt::LocalTime).toMSecsSinceEpoch();
    }
    // The QTime carries no milliseconds, so fractionMicros supplies the whole sub-second part.
    return Instant(microseconds(ms * kMicrosPerMilli + fractionMicros));
}

QString formatUtcIso(Instant instant) { return formatIn(instant, Qt::UTC); }
QString formatLocalIso(Instant instant) { return formatIn(instant, Qt::LocalTime); }

}  // namespace ovrin
