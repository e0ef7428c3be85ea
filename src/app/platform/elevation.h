#pragma once
// Administrator rights: the test, and the relaunch of the client with them.
//
// Two forms share one interface: the Windows form (whoami.exe and a PowerShell Start-Process
// -Verb RunAs command, windows_elevation.h) and the POSIX form (effective uid 0, relaunch through
// pkexec, elevation_posix.h). createElevationPlatform() answers the one for this system.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ovrin {

// The environment variable that marks a process started by the elevated relaunch.
inline constexpr const char* kElevationMarkerVariable = "OVRIN_ELEVATION_ATTEMPT";

class ElevationPlatform {
public:
    virtual ~ElevationPlatform() = default;
    // Whether the process runs with administrator rights; false when that cannot be told.
    virtual QCoro::Task<bool> isElevated() = 0;
    // Starts `executablePath` with `arguments` elevated, carrying the marker, and returns once
    // the launcher has started. ProcessStartException when the launcher cannot start.
    virtual void relaunchElevated(const QString& executablePath, const QStringList& arguments) = 0;
};

std::unique_ptr<ElevationPlatform> createElevationPlatform();

// The PowerShell command that relaunches `executablePath` elevated with `arguments`, each single
// quote doubled inside its single-quoted value; -ArgumentList only when there are arguments.
QString buildElevationRelaunchCommand(const QString& executablePath, const QStringList& arguments);

// pkexec's argument list for the POSIX relaunch. pkexec clears the environment, so the marker and
// the display variables that are set in `environment` travel as "NAME=value" items to env(1).
QStringList buildPkexecRelaunchArguments(const QString& executablePath, const QStringList& arguments,
                                         const QProcessEnvironment& environment);

}  // namespace ovrin
