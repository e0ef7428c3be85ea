/*
 * Reads, interprets, deletes and writes the small key=value record that the client and the
 * installer share. parseUpdateResultRecord turns the text into a WindowsUpdateResult. The store
 * builds the record's path from the data directory, and read() caps the size, turning a missing
 * file into none and an unreadable one into unknown. consume() reads and deletes the record and
 * checks a success against the running build. _write() puts down the "requested" record that
 * consume() will find on the next start if the installer never overwrites it.
 */
#include "services/update/update_result_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/file_io.h"

namespace ovrin {

// Each enumerator maps to its own spelling, so rolledBack stays camel-case here even though the
// record text uses rolled_back; the final return is reached only for a value outside the enum.
QString windowsUpdateOutcomeName(WindowsUpdateOutcome outcome) {
    switch (outcome) {
        case WindowsUpdateOutcome::none:
            return QStringLiteral("none");
        case WindowsUpdateOutcome::requested:
            return QStringLiteral("requested");
        case WindowsUpdateOutcome::running:
            return QStringLiteral("running");
        case WindowsUpdateOutcome::success:
            return QStringLiteral("success");
        case WindowsUpdateOutcome::rolledBack:
            return QStringLiteral("rolledBack");
        case WindowsUpdateOutcome::failed:
            return QStringLiteral("failed");
        case WindowsUpdateOutcome::unknown:
            return QStringLiteral("unknown");
    }
    return {};
}

WindowsUpdateResult parseUpdateResultRecord(const QByteArray& text) {
    QString state, build;
    WindowsUpdateResult result;
    bool hasState = false;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // A result of -1 (no '=') and a result of 0 (empty key, as in "=x") are both skipped.
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        // Only the first '=' splits the line, so "detail=a=b" gives the detail "a=b".
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("state")) {
            state = value;
            hasState = true;
        } else if (key == QLatin1String("build")) {
            build = value;
        } else if (key == QLatin1String("version")) {
            result.version = value;
        } else if (key == QLatin1String("backup")) {
            result.backup = value;
        } else if (key == QLatin1String("detail")) {
            result.detail = value;
        }
    }
    // Starting at unknown means a missing state key or an unlisted value such as "Success" or
    // "done" stays unknown; only exact lowercase matches replace it.
    result.outcome = WindowsUpdateOutcome::unknown;
    if (hasState) {
        if (state == QLatin1String("requested")) result.outcome = WindowsUpdateOutcome::requested;
        if (state == QLatin1String("running")) result.outcome = WindowsUpdateOutcome::running;
        if (state == QLatin1String("success")) result.outcome = WindowsUpdateOutcome::success;
        if (state == QLatin1String("rolled_back")) result.outcome = WindowsUpdateOutcome::rolledBack;
        if (state == QLatin1String("failed")) result.outcome = WindowsUpdateOutcome::failed;
    }
    bool ok = false;
    // An empty or non-numeric build such as "41a" fails toInt and becomes 0.
    const int number = build.toInt(&ok, 10);
    result.build = ok ? number : 0;
    return result;
}

WindowsUpdateResultStore::WindowsUpdateResultStore(QString dataDirectory, int runningBuild)
    : _dataDirectory(std::move(dataDirectory)), _runningBuild(runningBuild) {}

QString WindowsUpdateResultStore::directory() const {
    return QDir(_dataDirectory).filePath(QString::fromLatin1(kDirectoryName));
}

QString WindowsUpdateResultStore::path() const {
    return QDir(directory()).filePath(QString::fromLatin1(kFileName));
}

WindowsUpdateResult WindowsUpdateResultStore::read() const {
    QFile file(path());
    // A missing file is the normal case; the default result has outcome none, which consume()
    // treats as nothing to do.
    if (!file.exists()) return {};
    WindowsUpdateResult unreadable;
    unreadable.outcome = WindowsUpdateOutcome::unknown;
    if (!file.open(QIODevice::ReadOnly)) return unreadable;
    // The installer writes a few short lines; anything longer is not a record.
    constexpr qint64 kMaxRecordBytes = 64 * 1024;
    // Reading one byte past the limit tells a file of exactly 65536 bytes apart from a longer one,
    // which yields 65537 and is rejected.
    const QByteArray text = file.read(kMaxRecordBytes + 1);
    if (text.size() > kMaxRecordBytes || file.error() != QFile::NoError) return unreadable;
    return parseUpdateResultRecord(text);
}

WindowsUpdateResult WindowsUpdateResultStore::consume() const {
    WindowsUpdateResult result = read();
    // Only none returns without deleting; every other outcome, including unknown from an
    // unreadable file, is removed so it is reported once.
    if (result.outcome == WindowsUpdateOutcome::none) return result;
    // Deletion comes before the build check, so a mismatching record is removed too; if deletion
    // throws, nothing is returned.
    clear();
    // For example, a record "success" with build 41 read by build 40 becomes unknown with detail
    // "success build 41 != running build 40".
    if (result.outcome == WindowsUpdateOutcome::success && result.build != _runningBuild) {
        result.outcome = WindowsUpdateOutcome::unknown;
        result.detail = QStringLiteral("success build ") + QString::number(result.build) +
                        QStringLiteral(" != running build ") + QString::number(_runningBuild);
    }
    return result;
}

void WindowsUpdateResultStore::clear() const {
    removeFileIfExists(path());
}

void WindowsUpdateResultStore::_write(int build) const {
    ensureDirectory(directory());
    // For build 41 this gives "state=requested", "build=41", "version=build-41" and an empty
    // detail line.
    const QByteArray text = QStringLiteral("state=requested\nbuild=%1\nversion=%2\ndetail=\n")
                                .arg(build)
                                .arg(_displayVersion(build))
                                .toUtf8();
    // Replaced in one step: a crash leaves the previous record or this one, never none or half.
    writeOwnerOnlyFile(path(), text);
}

QString WindowsUpdateResultStore::_displayVersion(int build) {
    return QStringLiteral("build-") + QString::number(build);
}

}  // namespace ovrin
