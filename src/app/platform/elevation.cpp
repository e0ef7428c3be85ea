#include "platform/elevation.h"

namespace ovrin {
namespace {

QString doubledQuotes(QString text) { return text.replace(QLatin1Char('\''), QStringLiteral("''")); }

}  // namespace

QString buildElevationRelaunchCommand(const QString& executablePath, const QStringList& arguments) {
    QStringList quoted;
    for (const QString& argument : arguments) quoted << QLatin1Char('\'') + doubledQuotes(argument) + QLatin1Char('\'');
    const QString joined = quoted.join(QLatin1Char(' '));
    QString command = QStringLiteral("$env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath '") +
                      doubledQuotes(executablePath) + QStringLiteral("' ");
    if (!joined.isEmpty()) command += QStringLiteral("-ArgumentList \"") + joined + QStringLiteral("\" ");
    return command + QStringLiteral("-Verb RunAs");
}

QStringList buildPkexecRelaunchArguments(const QString& executablePath, const QStringList& arguments,
                                         const QProcessEnvironment& environment) {
    QStringList result{QStringLiteral("/usr/bin/env"), QString::fromLatin1(kElevationMarkerVariable) + QStringLiteral("=1")};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
        const QString key = QString::fromLatin1(name);
        if (environment.contains(key)) result << key + QLatin1Char('=') + environment.value(key);
    }
    // The program is named by its full path, so env(1) never searches PATH or parses options
    // from it; the arguments follow unchanged as separate items.
    result << executablePath << arguments;
    return result;
}

}  // namespace ovrin
