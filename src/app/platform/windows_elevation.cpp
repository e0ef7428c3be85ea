/*
 * Decides elevation by running whoami with /groups and searching its output, and relaunches by
 * starting PowerShell with a command built from the executable path and arguments; both program
 * paths come from platform/system_programs.h.
 */
#include "platform/windows_elevation.h"

#include "platform/process_runner.h"
#include "platform/system_programs.h"

namespace ovrin {

QCoro::Task<bool> WindowsElevation::isElevated() {
    // The output is searched whatever exit status the run reports, and anything thrown here
    // answers false instead of leaving the task.
    try {
        const QStringList arguments{QStringLiteral("/groups")};
        const ProcessResult result = co_await runProcess(whoamiProgram(), arguments, _whoamiTimeout);
        // The system code page, as the console tools write it.
        co_return QString::fromLocal8Bit(result.standardOutput).contains(QLatin1String("S-1-16-12288"));
    } catch (...) {
        co_return false;
    }
}

void WindowsElevation::relaunchElevated(const QString& executablePath, const QStringList& arguments) {
    startDetachedProcess(powerShellProgram(),
                         {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                          buildElevationRelaunchCommand(executablePath, arguments)});
}

}  // namespace ovrin
