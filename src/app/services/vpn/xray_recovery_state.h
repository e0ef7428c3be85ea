#pragma once
// The small status the home screen shows for the protected Xray runtime; a VLESS connection
// goes ahead only when it is `ready`.
#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "services/vpn/xray_runtime.h"

namespace ovrin {

enum class XrayRecoveryStatus { notChecked, ready, missing, corrupt, notRunnable, unknown };

// The Russian text the home screen shows for a status.
QString xrayRecoveryStatusText(XrayRecoveryStatus status);

struct XrayRecoveryState {
    XrayRecoveryStatus status = XrayRecoveryStatus::notChecked;
    std::optional<XrayRuntimeCheck> runtimeCheck;  // present only when `ready`

    // Runs the whole runtime check; never fails: a runtime failure maps through fromFailure,
    // any other failure (a read error, the version run's time-out) gives `unknown`.
    static QCoro::Task<XrayRecoveryState> check(XrayRuntime runtime = XrayRuntime());
    static XrayRecoveryState fromFailure(const XrayRuntimeException& failure);

    QString text() const { return xrayRecoveryStatusText(status); }
};

}  // namespace ovrin
