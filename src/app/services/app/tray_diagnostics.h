#pragma once
// The diagnostics log "ovrinvpn-tray.log": one time-stamped line per entry, appended, never
// rotated, echoed to the console as "[TRAY] <line>". Logging never fails its caller.
#include <QString>
#include <QStringList>

namespace ovrin {

class TrayDiagnostics {
public:
    static constexpr const char* kFileName = "ovrinvpn-tray.log";

    // Writes "<local time stamp> <message>".
    static void log(const QString& message) noexcept;
    // Writes "<context> ERROR: <error>\n<stackTrace>" as one entry.
    static void logError(const QString& context, const QString& error, const QString& stackTrace) noexcept;

    // The log's directory: the configuration directory start-up resolved (empty: none).
    static void setDirectory(const QString& directory);
    static QString directory();

    // Where a line may go, in order: the log directory (when set), the system temporary
    // directory, the working directory. Nothing is created here.
    static QStringList candidateDirectories();
    // Appends `line` + "\n" to the log file of the first directory that takes it, in one write
    // (the file is created owner-only; a link or another user's file is passed over).
    // Answers the directory used, or an empty text when every one failed.
    static QString appendToFirstWritable(const QStringList& directories, const QString& line) noexcept;
};

}  // namespace ovrin
