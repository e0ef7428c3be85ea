/*
 * Chooses WindowsElevation as this system's elevation platform.
 */
#include "platform/windows_elevation.h"

namespace ovrin {

std::unique_ptr<ElevationPlatform> createElevationPlatform() { return std::make_unique<WindowsElevation>(); }

}  // namespace ovrin
