/*
 * Keeps a one-line "pid start-time" record in the configuration directory and uses it to kill only
 * a leftover engine that matches on id, start time, program path and user. cleanupStale() runs
 * before a launch, record() after it and clear() after an exit. cleanupStale() and record() catch
 * every exception themselves.
 */
#include "services/vpn/hysteria_process_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/program_path.h"
#include "support/console.h"
#include "support/file_io.h"

namespace ovrin {

QString HysteriaProcessGuard::pidFilePath(const QString& configDirectory) {
    return QDir(configDirectory).filePath(QStringLiteral("hysteria.pid"));
}

QByteArray HysteriaProcessGuard::formatRecord(const Record& record) {
    return QByteArray::number(record.pid) + ' ' + QByteArray::number(record.startTime);
}

std::optional<HysteriaProcessGuard::Record> HysteriaProcessGuard::parseRecord(const QByteArray& text) {
    // Example: "1234 567890\n" trims and splits into two numbers; a single field, three fields,
    // non-numbers or a pid of 0 or less are rejected.
    const QList<QByteArray> parts = text.trimmed().split(' ');
    if (parts.size() != 2) return std::nullopt;
    bool pidOk = false, startOk = false;
    const Record record{parts[0].toLongLong(&pidOk), parts[1].toLongLong(&startOk)};
    if (!pidOk || !startOk || record.pid <= 0) return std::nullopt;
    return record;
}

bool HysteriaProcessGuard::isOwnLeftover(const ProcessIdentity& live, const Record& record, const QString& enginePath,
                                         std::optional<uint> userId) {
    // The same pid with another start time means the id was reused by an unrelated process.
    if (live.pid != record.pid || live.startTime != record.startTime) return false;
    if (enginePath.isEmpty() || live.executablePath.isEmpty() ||
        comparableProgramPath(live.executablePath) != comparableProgramPath(enginePath))
        return false;
    // The user check applies only when the current user id is known.
    if (userId && live.userId != userId) return false;
    return true;
}

QCoro::Task<> HysteriaProcessGuard::cleanupStale(QString configDirectory, QString enginePath) {
    try {
        QFile file(pidFilePath(configDirectory));
        if (!configDirectory.isEmpty() && file.open(QIODevice::ReadOnly)) {
            // Only the first 64 bytes of the file are parsed.
            const auto record = parseRecord(file.read(64));
            file.close();
            const auto live = record ? readProcessIdentity(record->pid) : std::nullopt;
            if (record && live && isOwnLeftover(*live, *record, enginePath, currentUserId())) {
                terminateProcess(record->pid, true);
                consoleLine(QStringLiteral("[APP] stopped a leftover hysteria engine (pid %1)").arg(record->pid));
            }
        }
    } catch (...) {
        // A leftover that cannot be found or stopped is not a reason to fail.
    }
    // The record is removed whether or not anything was stopped, so a stale record is never
    // matched twice.
    co_await clear(configDirectory);
}

QCoro::Task<> HysteriaProcessGuard::record(QString configDirectory, qint64 pid) {
    try {
        const auto identity = readProcessIdentity(pid);
        // If the process identity cannot be read, for example because the process already exited,
        // nothing is written.
        if (identity) writeOwnerOnlyFile(pidFilePath(configDirectory), formatRecord({pid, identity->startTime}));
    } catch (...) {
        // Without the record a crash leaves the engine to the user; never a reason to fail.
    }
    co_return;
}

QCoro::Task<> HysteriaProcessGuard::clear(QString configDirectory) {
    if (configDirectory.isEmpty()) co_return;
    const QString path = pidFilePath(configDirectory);
    if (QFile::exists(path)) QFile::remove(path);
    co_return;
}

}  // namespace ovrin
