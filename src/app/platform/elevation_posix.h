#pragma once
// The POSIX form of the elevation test and relaunch: effective uid 0, and pkexec.
#include "platform/elevation.h"

namespace ovrin {

class PosixElevation : public ElevationPlatform {
public:
    QCoro::Task<bool> isElevated() override;
    // Starts "pkexec /usr/bin/env OVRIN_ELEVATION_ATTEMPT=1 [display variables] <exe> <args>", no shell.
    void relaunchElevated(const QString& executablePath, const QStringList& arguments) override;
};

}  // namespace ovrin
