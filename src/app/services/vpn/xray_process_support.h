#pragma once
// Small pieces shared by the engine-process guard modules (vpn_process_guard, xray_process_*,
// xray_adapter_*, xray_tun_release): how a PowerShell fact query is run, how engine paths are
// compared, how long diagnostics are shortened, and a pause that resumes from the event loop.
#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <optional>

#include "support/json_fields.h"

namespace ovrin {

// How two engine paths are compared. Windows: trimmed, lower-cased, every "/" read as "\".
// POSIX: exactly (file names there are case-sensitive, and "/" is the only separator).
enum class EnginePathStyle { windows, posix };

EnginePathStyle nativeEnginePathStyle();

// The Windows comparison form of a path (`_normalize`).
QString normalizeWindowsPath(const QString& path);
bool sameEnginePath(const QString& a, const QString& b, EnginePathStyle style);

// `_short`: a text longer than 200 characters becomes its first 200 followed by "…".
QString shortenDiagnostic(const QString& text);

// The answer of one PowerShell run, decoded with the system's text encoding.
struct PowerShellAnswer {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// Runs "powershell.exe" "-NoProfile" "-NonInteractive" "-Command" <script> directly (no shell).
// ProcessTimeoutException when `timeout` passes, ProcessStartException when it cannot start.
QCoro::Task<PowerShellAnswer> runPowerShellScript(QString script, std::chrono::milliseconds timeout);

// How a PowerShell query that answers 'null' or one JSON object is read (the process snapshot
// and the adapter probe): a non-zero exit, any standard error, an empty answer, invalid JSON or
// another JSON value each fail with their own text, <query> + " query ..." / " answer ...".
struct PowerShellObjectTexts {
    QString query;    // "CIM" / "NetAdapter"
    QString unknown;  // "process state is unknown." / "adapter state is unknown."
};
// Answers the failure text, or nothing when the answer is usable; `object` then holds the object
// (or stays empty for "null").
std::optional<QString> readPowerShellObject(int exitCode, const QString& standardOutput,
                                            const QString& standardError, const PowerShellObjectTexts& texts,
                                            std::optional<OrderedJson>& object);

// A text member of a JSON object; "" when missing or not a text.
QString jsonText(const OrderedJson& object, const char* key);

// Waits `duration`, resuming from the event loop (never inside a timer's emission).
QCoro::Task<> pauseFor(std::chrono::milliseconds duration);

// An integer from a JSON number (a fraction is cut toward zero); nothing for any other value.
std::optional<qint64> jsonWholeNumber(const OrderedJson& value);

}  // namespace ovrin
