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

// Whether this process runs with administrator rights now, answered at once from the process's
// own token (Windows: TokenElevation; POSIX: effective uid 0). For decisions that must not wait.
bool processRunsElevated();

// The PowerShell command that relaunches `executablePath` elevated with `arguments`. Every value
// is a PowerShell single-quoted string (never evaluated); the arguments form an -ArgumentList
// array, each item quoted for the Windows command line, so each argument reaches the new process
// exactly as given. No -ArgumentList without arguments.
QString buildElevationRelaunchCommand(const QString& executablePath, const QStringList& arguments);

// `text` as a PowerShell single-quoted string: every quote character PowerShell recognises
// (U+0027 and U+2018..U+201B) doubled.
QString powerShellSingleQuoted(const QString& text);

// `argument` quoted for a Windows command line as CommandLineToArgvW and the C runtime split it:
// unchanged when it needs no quoting, else in double quotes with backslashes doubled before a
// quote and at the end, and quotes escaped.
QString windowsCommandLineArgument(const QString& argument);

// pkexec's argument list for the POSIX relaunch. pkexec clears the environment, so the marker and
// the display variables that are set in `environment` travel as "NAME=value" items to env(1).
QStringList buildPkexecRelaunchArguments(const QString& executablePath, const QStringList& arguments,
                                         const QProcessEnvironment& environment);

}  // namespace ovrin
