#pragma once
// What installing an update stops on the home screen, as the steps of UpdateShutdown: the
// current engine, the Xray engine when it is not the current one, every engine process of this
// installation (VpnProcessGuard), the TUN adapter (XrayTunRelease), then the engines' disposal.
#include "home/home_parts.h"
#include "services/update/update_shutdown.h"

namespace ovrin {

UpdateShutdown::Steps homeUpdateSteps(const HomeParts& parts);

}  // namespace ovrin
