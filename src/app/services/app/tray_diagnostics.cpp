#include "services/app/tray_diagnostics.h"

#include <QDir>
#include <QFile>

#include "services/api/api_config.h"
#include "support/console.h"
#include "support/date_time.h"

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
        log(context + QStringLiteral(" ERROR: ") + error + QLatin1Char('\n') + stackTrace);
    } catch (...) {
    }
}

QStringList TrayDiagnostics::candidateDirectories() {
    QStringList directories;
    try {
        directories << ApiConfig::defaultLogsDirectory();
    } catch (...) {
        // An unusable configuration directory only moves the line on.
    }
    directories << QDir::tempPath() << QDir::currentPath();
    return directories;
}

QString TrayDiagnostics::appendToFirstWritable(const QStringList& directories, const QString& line) noexcept {
    try {
        const QByteArray bytes = line.toUtf8() + '\n';
        for (const QString& directory : directories) {
            QFile file(QDir(directory).filePath(QString::fromLatin1(kFileName)));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) continue;
            // One write per line, so entries written close together never interleave mid-line.
            if (file.write(bytes) == bytes.size() && file.flush()) return directory;
        }
    } catch (...) {
    }
    return {};
}

}  // namespace ovrin
