#pragma once
// Start-up removal of the temporaries a crashed writer left beside our files.
//
// writeOwnerOnlyFile() names a temporary "<file>.tmp.<pid>_<µs>" after the process that writes
// it. A temporary is stale, and removed, when that writer is gone: no process with that id runs
// any more, or one runs but it is another program (the id was reused).
// A temporary is kept whenever its writer may still run: the id is this process, or the process
// runs this very program (another copy of the client), or what it runs cannot be read.
// Only regular files directly in the given folders are touched: links (never followed) and
// subfolders (the Xray session folders) are left alone.
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/process_table.h"

namespace ovrin {

// The writer's process id in a temporary's file name "<file>.tmp.<pid>_<µs>"; nothing when the
// name is not of that form.
std::optional<qint64> temporaryWriterPid(const QString& fileName);

// True when a temporary written by `writerPid` may be removed: `live` (the process now running
// with that id, if any) is not the writer. `ownPid` and `ownExecutable` describe this process.
bool temporaryWriterGone(qint64 writerPid, const std::optional<ProcessIdentity>& live, qint64 ownPid,
                         const QString& ownExecutable);

// Removes the stale temporaries in each of `directories` (missing ones are skipped); answers the
// names removed (as paths). Never fails: a file that cannot be removed stays.
QStringList removeStaleTemporaries(const QStringList& directories);

// The folders the client writes its files in under `configDirectory` (the configuration
// directory, its "updater" folder) and the device key's folder.
QStringList clientFileDirectories(const QString& configDirectory);

}  // namespace ovrin
