/*
 * Windows build: the adapter inspector is the PowerShell form.
 */
#include "services/vpn/xray_adapter_inspector.h"

namespace ovrin {

std::unique_ptr<XrayAdapterInspector> createXrayAdapterInspector() {
    return std::make_unique<PowerShellXrayAdapterInspector>();
}

}  // namespace ovrin
