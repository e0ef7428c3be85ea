/*
 * Appends time-stamped lines to the tray log and echoes each one to the console. A line goes to
 * the configured directory first, then the temporary directory, then the working directory. The
 * directory setting is a function-local static shared by every call. The public entry points catch
 * all exceptions, so logging cannot throw into its caller.
 */
#include "services/app/tray_diagnostics.h"

#include <QDir>

#include "support/console.h"
#include "support/date_time.h"
#include "support/file_io.h"

namespace ovrin {

void TrayDiagnostics::log(const QString& message) noexcept {
    try {
        const QString line = formatLocalIso(nowInstant()) + QLatin1Char(' ') + message;
        consoleLine(QStringLiteral("[TRAY] ") + line);
        appendToFirstWritable(candidateDirectories(), line);
    } catch (...) {
        // The log must never fail its caller.
    }
}

void TrayDiagnostics::logError(const QString& context, const QString& error, const QString& stackTrace) noexcept {
    try {
        // The error and the stack trace go into one log call, so the entry gets a single time
        // stamp and a single write.
        log(context + QStringLiteral(" ERROR: ") + error + QLatin1Char('\n') + stackTrace);
    } catch (...) {
    }
}

namespace {
QString& logDirectory() {
    static QString directory;
    return directory;
}
}  // namespace

void TrayDiagnostics::setDirectory(const QString& directory) { logDirectory() = directory; }
QString TrayDiagnostics::directory() { return logDirectory(); }

QStringList TrayDiagnostics::candidateDirectories() {
    QStringList directories;
    // An empty setting is skipped, so it never turns into the working directory by way of
    // QDir("").
    if (!logDirectory().isEmpty()) directories << logDirectory();
    directories << QDir::tempPath() << QDir::currentPath();
    return directories;
}

QString TrayDiagnostics::appendToFirstWritable(const QStringList& directories, const QString& line) noexcept {
    try {
        const QByteArray bytes = line.toUtf8() + '\n';
        for (const QString& directory : directories) {
            // One write per line, so entries written close together never interleave mid-line.
            if (appendToOwnerOnlyFile(QDir(directory).filePath(QString::fromLatin1(kFileName)), bytes)) return directory;
        }
    } catch (...) {
    }
    // Empty when every directory refused the line or an exception stopped the attempt.
    return {};
}

}  // namespace ovrin
