#pragma once
// Finds and stops Hysteria engines left over from an earlier run, and keeps "hysteria.pid" (the
// id of the engine started last) in the configuration directory. Every operation swallows its
// own failures: a leftover that cannot be stopped must not block start-up or a connection.
#include <QString>
#include <chrono>
#include <qcoro/qcorotask.h>

namespace ovrin {

class HysteriaProcessGuard {
public:
    // The script that stops every engine run from a client's runtime folder (Windows).
    static QString cleanupScript();
    // The tail of an engine path the client runs ("/runtime/hysteria/hysteria" on POSIX).
    static QString engineSuffix();

    // Stops leftover engines (forcibly), then clear().
    static QCoro::Task<> cleanupStale(QString configDirectory,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(8));
    // Writes the decimal pid, no line break, to "hysteria.pid".
    static QCoro::Task<> record(QString configDirectory, qint64 pid);
    // Deletes "hysteria.pid" when it exists.
    static QCoro::Task<> clear(QString configDirectory);

    static QString pidFilePath(const QString& configDirectory);
};

}  // namespace ovrin
