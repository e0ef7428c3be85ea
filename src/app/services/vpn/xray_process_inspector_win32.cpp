/*
 * Windows build: the process inspector is the PowerShell CIM form.
 */
#include "services/vpn/xray_process_inspector.h"

namespace ovrin {

std::unique_ptr<XrayProcessInspector> createXrayProcessInspector() {
    return std::make_unique<PowerShellXrayProcessInspector>();
}

}  // namespace ovrin
