#pragma once
// Before an update is installed: no other copy of the client may run from the same program file
// (the installer would replace it under that copy's feet). Copies elsewhere do not matter.
//
// Windows: the CIM process list of "vyr_vpn.exe" through PowerShell, paths compared lower-cased.
// POSIX: the process table's /proc/<pid>/exe links, compared exactly.
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <chrono>
#include <vector>

#include "platform/process_table.h"
#include "support/errors.h"

namespace ovrin {

OVRIN_EXCEPTION(AppProcessGuardException, AppException)

class AppProcessGuard {
  public:
    static constexpr std::chrono::milliseconds kQueryTimeout{10000};

    // This platform's check.
    static QCoro::Task<> ensureNoOtherInstances(QString executablePath, qint64 ownPid);

    // The Windows check (portable: it runs whatever "powershell.exe" the PATH offers).
    static QCoro::Task<> ensureNoOtherInstancesWindows(QString executablePath, qint64 ownPid);
    // The PowerShell script of the Windows check.
    static QString windowsQueryScript();
    // Judges the script's standard output; AppProcessGuardException for another instance or
    // an answer that cannot be verified.
    static void checkWindowsAnswer(const QByteArray& standardOutput, const QString& executablePath,
                                   qint64 ownPid);

    // The POSIX check over a process table.
    static void checkProcessTable(const std::vector<ProcessTableEntry>& processes,
                                  const QString& executablePath, qint64 ownPid);
};

}  // namespace ovrin
