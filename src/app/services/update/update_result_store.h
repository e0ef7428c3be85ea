#pragma once
// The update result record "updater/update-result.txt" in the application data directory: the
// client writes "requested" before it launches the installer, the installer writes its later
// states, and the next start reads and removes it.
//
// Format: UTF-8 "key=value" lines; a line without "=" or starting with it is skipped, key and
// value are trimmed, a later key wins. Keys: state, build, version, backup, detail.
#include <QByteArray>
#include <QString>

namespace ovrin {

enum class WindowsUpdateOutcome { none, requested, running, success, rolledBack, failed, unknown };

QString windowsUpdateOutcomeName(WindowsUpdateOutcome outcome);

struct WindowsUpdateResult {
    WindowsUpdateOutcome outcome = WindowsUpdateOutcome::none;
    int build = 0;
    QString version;
    QString backup;
    QString detail;
};

// Reads a record's text (never fails; an unrecognised state is `unknown`).
WindowsUpdateResult parseUpdateResultRecord(const QByteArray& text);

class WindowsUpdateResultStore {
  public:
    static constexpr const char* kDirectoryName = "updater";
    static constexpr const char* kFileName = "update-result.txt";

    // `dataDirectory`: the application data directory; `runningBuild`: the build that consumes.
    explicit WindowsUpdateResultStore(QString dataDirectory, int runningBuild);

    QString directory() const;
    QString path() const;

    // No file: `none`. An unreadable file: `unknown`.
    WindowsUpdateResult read() const;
    // Reads and deletes the record; a success for another build than the running one is `unknown`.
    WindowsUpdateResult consume() const;
    // Deletes the record when it exists (FileSystemException on failure).
    void clear() const;
    // Writes the "requested" record for `build` atomically (FileSystemException on failure).
    void _write(int build) const;
    static QString _displayVersion(int build);

  private:
    QString _dataDirectory;
    int _runningBuild;
};

}  // namespace ovrin
