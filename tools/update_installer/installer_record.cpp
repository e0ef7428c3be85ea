/*
 * Turns the update installer's command line into Arguments, pulls the build number out of a result
 * record's text, and formats a new result record. None of these functions touches a file: the
 * caller reads the record and the package, and writes the text these functions return.
 */
#include "installer_record.h"

#include <QFileInfo>

namespace ovrin::installer {

bool parseArguments(const QStringList& args, Arguments& out) {
    for (const QString& a : args) {
        // Each mid() skips exactly its prefix: "/LOG=" is 5 characters, "/RESULTFILE=" is 12 and
        // "/SHA256=" is 8. If a key is repeated, the last value wins.
        if (a.startsWith(QLatin1String("/LOG=")))
            out.log = a.mid(5);
        else if (a.startsWith(QLatin1String("/RESULTFILE=")))
            out.result = a.mid(12);
        else if (a.startsWith(QLatin1String("/SHA256=")))
            out.sha256 = a.mid(8).toLower();
        else if (a == QLatin1String("/SILENT") || a == QLatin1String("/SUPPRESSMSGBOXES") ||
                 a == QLatin1String("/NORESTART") || a == QLatin1String("/CLOSEAPPLICATIONS"))
            continue;
        else if (!out.package.isEmpty())
            return false;  // one package only
        else
            out.package = a;
    }
    // Only path form and digest length are checked here, not the hex characters or whether the
    // files exist.
    const auto absolute = [](const QString& p) { return !p.isEmpty() && QFileInfo(p).isAbsolute(); };
    return absolute(out.log) && absolute(out.result) && absolute(out.package) && out.sha256.size() == 64 &&
           out.package.endsWith(QLatin1String(".deb"));
}

QString buildOfRecord(const QByteArray& text) {
    QString build = QStringLiteral("0");
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        // The last matching line wins. Because the key is trimmed, " build = 42" counts, and eq >
        // 0 skips lines that start with '='.
        if (eq > 0 && line.left(eq).trimmed() == QLatin1String("build")) build = line.mid(eq + 1).trimmed();
    }
    bool ok = false;
    // A value is kept only if it survives a round trip through int: "42" gives "42". "042" becomes
    // "42", "+5" becomes "5" and "abc" fails to parse, so all three give "0".
    return QString::number(build.toInt(&ok)) == build && ok ? build : QStringLiteral("0");
}

QByteArray resultRecordText(const QString& state, const QString& build, const QString& detail) {
    // For example, ("running", "42", "") gives
    // "state=running\nbuild=42\nversion=build-42\nbackup=\ndetail=\n".
    return QStringLiteral("state=%1\nbuild=%2\nversion=build-%2\nbackup=\ndetail=%3\n")
        .arg(state, build, QString(detail).replace(QLatin1Char('\n'), QLatin1Char(' ')))
        .toUtf8();
}

}  // namespace ovrin::installer
