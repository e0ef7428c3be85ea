/*
 * POSIX form of the elevation interface. The effective uid answers the test, and a detached pkexec
 * performs the relaunch.
 */
#include "platform/elevation_posix.h"

#include <unistd.h>

#include "platform/process_runner.h"

namespace ovrin {

// The coroutine answers at once and starts no process.
QCoro::Task<bool> PosixElevation::isElevated() { co_return processRunsElevated(); }

bool processRunsElevated() { return ::geteuid() == 0; }

void PosixElevation::relaunchElevated(const QString& executablePath, const QStringList& arguments) {
    // The current environment is passed so that the display variables reach the relaunched client.
    // startDetachedProcess throws ProcessStartException when pkexec is not found or cannot start.
    startDetachedProcess(QStringLiteral("pkexec"),
                         buildPkexecRelaunchArguments(executablePath, arguments,
                                                      QProcessEnvironment::systemEnvironment()));
}

std::unique_ptr<ElevationPlatform> createElevationPlatform() { return std::make_unique<PosixElevation>(); }

}  // namespace ovrin
