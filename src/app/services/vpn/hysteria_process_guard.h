#pragma once
// Stops the Hysteria engine an earlier run of this client left behind, and keeps "hysteria.pid"
// (the engine started last) in the configuration directory. Every operation swallows its own
// failures: a leftover that cannot be stopped must not block start-up or a connection.
//
// The client runs elevated, so a process is stopped only with proof that it is ours: it is the
// process recorded in "hysteria.pid" (same id and same start time, so a reused id never
// matches), it runs this installation's engine program exactly, and on POSIX it belongs to the
// user the client runs as. Engines of other users, of other installations or products, and
// same-named programs elsewhere are never touched.
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/process_table.h"

namespace ovrin {

class HysteriaProcessGuard {
public:
    // The "hysteria.pid" text: "<pid> <start time>" (no line break).
    struct Record {
        qint64 pid = 0;
        qint64 startTime = 0;
    };
    static QByteArray formatRecord(const Record& record);
    static std::optional<Record> parseRecord(const QByteArray& text);

    // Whether `live` is the recorded engine of this installation: same id and start time, running
    // `enginePath` (compared after resolving links; never when `enginePath` is empty), and of
    // user `userId` when both are known.
    static bool isOwnLeftover(const ProcessIdentity& live, const Record& record, const QString& enginePath,
                              std::optional<uint> userId);

    // Stops (forcibly) the recorded engine when it is a leftover of ours, then clear().
    // `enginePath`: this installation's engine program (empty when none was found: then nothing
    // is stopped).
    static QCoro::Task<> cleanupStale(QString configDirectory, QString enginePath = {});
    // Records `pid` with its start time in "hysteria.pid", owner-only.
    static QCoro::Task<> record(QString configDirectory, qint64 pid);
    // Deletes "hysteria.pid" when it exists.
    static QCoro::Task<> clear(QString configDirectory);

    static QString pidFilePath(const QString& configDirectory);
};

}  // namespace ovrin
