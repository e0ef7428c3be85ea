/*
 * Checks that an access id is one file-name component, then builds a configuration file name from
 * it. unsafeFileNameComponentReason applies its rules in order: empty, dot names, each character,
 * trailing dot or space, reserved device names. It returns the first failing rule's reason, and
 * engineConfigFileName throws with that reason.
 */
#include "services/vpn/engine_file_names.h"

#include <QStringList>

namespace ovrin {
namespace {

bool isReservedWindowsName(const QString& id) {
    // Windows treats these device names as reserved with any extension ("NUL.txt").
    const QString stem = id.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"),
                                      QStringLiteral("CONOUT$")};
    if (fixed.contains(stem)) return true;
    // The length check limits this to COM or LPT plus one character, so "COM10" and "LPT" are not
    // reserved here.
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar digit = stem.at(3);
        // COM1..COM9 and LPT1..LPT9, plus the superscript digits Windows also reserves.
        return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9) ||
               digit == QChar(0x00B2) || digit == QChar(0x00B3);
    }
    return false;
}

}  // namespace

QString unsafeFileNameComponentReason(const QString& id) {
    if (id.isEmpty()) return QStringLiteral("it is empty");
    if (id == QLatin1String(".") || id == QLatin1String("..")) return QStringLiteral("it is a relative directory name");
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        // This rejects the C0 controls, DEL and the C1 range 0x80 to 0x9F.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) return QStringLiteral("it contains a control character");
        if (u == '/' || u == '\\') return QStringLiteral("it contains a path separator");
        if (u == ':' || u == '*' || u == '?' || u == '"' || u == '<' || u == '>' || u == '|')
            return QStringLiteral("it contains a character that is not allowed in file names");
    }
    // Windows drops trailing dots and spaces from names, so "abc." would refer to the file "abc".
    if (id.endsWith(QLatin1Char('.')) || id.endsWith(QLatin1Char(' ')))
        return QStringLiteral("it ends with a dot or a space");
    if (isReservedWindowsName(id)) return QStringLiteral("it is a reserved device name");
    return {};
}

QString engineConfigFileName(const QString& prefix, const QString& accessId, const QString& suffix) {
    const QString reason = unsafeFileNameComponentReason(accessId);
    if (!reason.isEmpty()) {
        throw EngineFileNameException(QStringLiteral("access id cannot be used in a file name: ") + reason + QLatin1Char('.'));
    }
    // The id is used exactly as given, with no trimming, so only ids that passed every rule reach
    // the name.
    return prefix + accessId + suffix;
}

}  // namespace ovrin
