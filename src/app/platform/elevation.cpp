#include "platform/elevation.h"

#include <algorithm>

namespace ovrin {
namespace {

bool isPowerShellSingleQuote(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\'' || (u >= 0x2018 && u <= 0x201B);
}

}  // namespace

QString powerShellSingleQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : text) {
        // Doubling a quote character keeps it literal; PowerShell ends a single-quoted string at
        // any of these, not only at the ASCII apostrophe.
        if (isPowerShellSingleQuote(c)) out += c;
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QString windowsCommandLineArgument(const QString& argument) {
    const bool plain = !argument.isEmpty() &&
                       std::none_of(argument.begin(), argument.end(), [](QChar c) {
                           return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
                                  c == QLatin1Char('\v') || c == QLatin1Char('"');
                       });
    if (plain) return argument;
    QString out(QLatin1Char('"'));
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each one is doubled, and the quote escaped.
        if (c == QLatin1Char('"')) out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else out += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, too.
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

QString buildElevationRelaunchCommand(const QString& executablePath, const QStringList& arguments) {
    QString command = QStringLiteral("$env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath ") +
                      powerShellSingleQuoted(executablePath) + QLatin1Char(' ');
    if (!arguments.isEmpty()) {
        // Start-Process joins the array's items with single spaces into the new process's command
        // line; each item is already quoted for that command line, so each argument arrives as given.
        QStringList items;
        for (const QString& argument : arguments) items << powerShellSingleQuoted(windowsCommandLineArgument(argument));
        command += QStringLiteral("-ArgumentList @(") + items.join(QStringLiteral(", ")) + QStringLiteral(") ");
    }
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
