#pragma once
// Finds the Hysteria engine program near the client and checks that it answers "version".
//
// The client runs elevated, so where it looks is narrow then: only the explicit start directory
// (the runtime root setting; the program's directory by default) and the program's directory —
// no ancestors, no working directory, which other users could create or control. Unprivileged
// (development), the wider search of candidateRoots() applies. On POSIX a program found is run
// only when it and every folder up to its root are owned by root or by the user the client runs
// as (so only root when elevated) and none is writable by group or others.
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

#include "support/errors.h"

namespace ovrin {

OVRIN_EXCEPTION(HysteriaRuntimeException, AppException)

struct HysteriaRuntimeCheck {
    QString executablePath;
};

class HysteriaRuntime {
public:
    // `applicationDirectory` and `currentDirectory` default to the running program's directory
    // and the working directory.
    // `elevated` defaults to the process's own state (processRunsElevated()).
    explicit HysteriaRuntime(QString startDirectory, QString applicationDirectory = {},
                             QString currentDirectory = {},
                             std::chrono::milliseconds versionTimeout = std::chrono::seconds(10),
                             std::optional<bool> elevated = std::nullopt);

    // The engine path below a root ("runtime/hysteria/hysteria[.exe]").
    static QString relativeEnginePath();

    // startDirectory, then each of the other two with up to 7 ancestors (stopping at the
    // file-system root), absolute and without duplicates; the first occurrence wins.
    static QStringList candidateRoots(const QString& startDirectory, const QString& applicationDirectory,
                                      const QString& currentDirectory);

    // The roots searched: candidateRoots() unprivileged; elevated only startDirectory and
    // applicationDirectory.
    QStringList searchRoots() const;

    // Why the program at `program` below `root` must not run (POSIX: an owner other than root or
    // the current user, or writable by group or others, for the file and each folder up to `root`;
    // a path that leaves `root`); empty when it may run.
    static QString untrustedReason(const QString& program, const QString& root);

    // The program in the first search root that holds one, without checking it; empty when none
    // does (start-up's stale-engine cleanup uses it to know this installation's engine).
    QString locate() const;

    // The first root that holds the program decides: its version check passes or fails here.
    QCoro::Task<HysteriaRuntimeCheck> check() const;

    const QString& startDirectory() const { return _startDirectory; }

private:
    QString _startDirectory;
    QString _applicationDirectory;
    QString _currentDirectory;
    std::chrono::milliseconds _versionTimeout;
    bool _elevated;
};

}  // namespace ovrin
