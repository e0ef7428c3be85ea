/*
 * Scans the given folders at start-up for "*.tmp.*" files and reads the writer's process id out of
 * each file name with temporaryWriterPid. It then asks the process table who runs under that id
 * now, and temporaryWriterGone decides whether the file may be removed. This process's own id and
 * executable path are read once per call and checked against every writer. Files that do not match
 * the name form, or whose writer may still run, stay in place.
 */
#include "services/app/stale_temporaries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/program_path.h"
#include "platform/secret_protection.h"
#include "services/update/update_result_store.h"

namespace ovrin {
std::optional<qint64> temporaryWriterPid(const QString& fileName) {
    // The pid takes 1 to 10 digits and the suffix after "_" 1 to 20 digits; for
    // "profiles.json.tmp.4321_1700" the capture is "4321". The pattern is static, so it is
    // compiled once.
    static const QRegularExpression form(QStringLiteral("^.+\\.tmp\\.([0-9]{1,10})_[0-9]{1,20}$"));
    const QRegularExpressionMatch match = form.match(fileName);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    // The pattern allows an id of 0 (for example "x.tmp.0_5"), and this check rejects it.
    if (!ok || pid <= 0) return std::nullopt;
    return pid;
}

bool temporaryWriterGone(qint64 writerPid, const std::optional<ProcessIdentity>& live, qint64 ownPid,
                         const QString& ownExecutable) {
    if (writerPid == ownPid) return false;  // this process may be writing it right now
    if (!live) return true;                 // nobody runs with that id any more
    // Somebody runs with that id: the writer, unless it is another program (the id was reused).
    // What cannot be told apart is kept.
    if (live->executablePath.isEmpty() || ownExecutable.isEmpty()) return false;
    // Both paths are compared in comparableProgramPath's form. Equal paths mean another copy of
    // this client runs, so the file is kept.
    return comparableProgramPath(live->executablePath) != comparableProgramPath(ownExecutable);
}

QStringList removeStaleTemporaries(const QStringList& directories) {
    const qint64 ownPid = QCoreApplication::applicationPid();
    const auto own = readProcessIdentity(ownPid);
    const QString ownExecutable = own ? own->executablePath : QString();
    QStringList removed;
    for (const QString& directory : directories) {
        if (directory.isEmpty()) continue;
        const QFileInfoList entries = QDir(directory).entryInfoList(
            {QStringLiteral("*.tmp.*")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries) {
            // Repeats the listing's filters for each entry, so only regular files that are not
            // links are ever removed.
            if (entry.isSymLink() || !entry.isFile()) continue;
            const auto pid = temporaryWriterPid(entry.fileName());
            if (!pid || !temporaryWriterGone(*pid, readProcessIdentity(*pid), ownPid, ownExecutable))
                continue;
            // A failed removal is silent; only files actually removed are reported.
            if (QFile::remove(entry.filePath())) removed << entry.filePath();
        }
    }
    return removed;
}

QStringList clientFileDirectories(const QString& configDirectory) {
    QStringList directories;
    if (!configDirectory.isEmpty()) {
        // WindowsUpdateResultStore is constructed here only to ask for its directory().
        directories << configDirectory << WindowsUpdateResultStore(configDirectory, 0).directory();
    }
    const QString keyPath = deviceKeyPath();
    // With no device key path, only the configuration folders are listed; an empty list makes
    // removeStaleTemporaries do nothing.
    if (!keyPath.isEmpty()) directories << QFileInfo(keyPath).absolutePath();
    return directories;
}

}  // namespace ovrin
