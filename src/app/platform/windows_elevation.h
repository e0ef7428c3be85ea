#pragma once
// The Windows form of the elevation test and relaunch. Portable code (it only runs programs),
// so it is built and tested everywhere with stand-in tools on PATH. On Windows both tools run
// from the system directory (platform/system_programs.h).
#include <chrono>

#include "platform/elevation.h"

namespace ovrin {

class WindowsElevation : public ElevationPlatform {
public:
    explicit WindowsElevation(std::chrono::milliseconds whoamiTimeout = std::chrono::seconds(15))
        : _whoamiTimeout(whoamiTimeout) {}

    // "whoami.exe /groups" lists the high mandatory level S-1-16-12288; any failure answers false.
    QCoro::Task<bool> isElevated() override;
    // Starts powershell.exe -NoProfile -Command <buildElevationRelaunchCommand(...)>.
    void relaunchElevated(const QString& executablePath, const QStringList& arguments) override;

private:
    std::chrono::milliseconds _whoamiTimeout;
};

}  // namespace ovrin
