#pragma once
// The client's side of the files through which it talks to the elevated Xray helper in a
// session directory (the helper's side: src/xray_helper and elevate-xray.ps1).
#include <QByteArray>
#include <QString>
#include <optional>

namespace ovrin {

namespace xray_session_files {
inline constexpr const char* start = "start.json";
inline constexpr const char* heartbeat = "heartbeat";
inline constexpr const char* status = "status.json";
inline constexpr const char* session = "session.json";
inline constexpr const char* stop = "stop";
// The client's copy of the engine configuration, the one tested and run.
inline constexpr const char* config = "xray-config.json";
}  // namespace xray_session_files

// The largest configuration file copied into a session.
inline constexpr qint64 kMaxXraySessionConfigBytes = 4 * 1024 * 1024;

// The largest status.json the client reads; a longer file is no news.
inline constexpr qint64 kMaxXrayHelperStatusBytes = 64 * 1024;

// What the helper reported in status.json.
struct XrayHelperStatus {
    QString state;                   // "running", "error", "stopped"; empty when not a text
    std::optional<qint64> pid;       // a whole number of at least 1, else absent
    std::optional<QString> message;  // present when it is a text

    bool operator==(const XrayHelperStatus&) const = default;
};

// The text of start.json: compact JSON with "exe" then "config".
QByteArray xrayStartRequestText(const QString& executablePath, const QString& configPath);

// The status in status.json's text; absent ("no news") when the text is empty after trimming,
// longer than kMaxXrayHelperStatusBytes, not valid JSON or not a JSON object.
std::optional<XrayHelperStatus> parseXrayHelperStatus(const QByteArray& text);

// Writes one of the client's files (start.json, heartbeat, session.json, stop) into
// `sessionDirectory`: owner-only and replaced in one step (writeOwnerOnlyFile), so the helper
// reads the old or the new content, never a part. FileSystemException on failure.
void writeXraySessionFile(const QString& sessionDirectory, const QString& name, const QByteArray& bytes);

// Reads `sessionDirectory`/status.json; absent when the file is missing, unreadable, too long
// or does not parse (parseXrayHelperStatus).
std::optional<XrayHelperStatus> readXrayHelperStatus(const QString& sessionDirectory);

}  // namespace ovrin
