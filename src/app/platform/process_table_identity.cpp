#include "platform/process_table_identity.h"

#include <QList>

namespace ovrin {

namespace {

// The fields after the command name: "pid (comm) state ppid ..." — comm may contain anything,
// so fields count from the last ')'. Empty when the text is not a stat line.
QList<QByteArray> fieldsAfterName(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || stat.indexOf('(') < 0 || stat.indexOf('(') > close) return {};
    const QByteArray rest = stat.mid(close + 1).simplified();
    if (rest.isEmpty()) return {};
    return rest.split(' ');
}

}  // namespace

std::optional<char> parseProcStatState(const QByteArray& stat) {
    const QList<QByteArray> fields = fieldsAfterName(stat);
    if (fields.isEmpty() || fields[0].size() != 1) return std::nullopt;
    return fields[0][0];
}

std::optional<quint64> parseProcStatStartTime(const QByteArray& stat) {
    const QList<QByteArray> fields = fieldsAfterName(stat);
    // After the comm: field 3 (state) is fields[0], so field 22 (starttime) is fields[19].
    constexpr qsizetype kStartTimeIndex = 19;
    if (fields.size() <= kStartTimeIndex) return std::nullopt;
    bool ok = false;
    const quint64 value = fields[kStartTimeIndex].toULongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace ovrin
