#pragma once
// Waits until the TUN adapter of the Xray engine has disappeared after the engine stopped.
#include <qcoro/qcorotask.h>
#include <chrono>

#include "services/vpn/xray_adapter_inspector.h"

namespace ovrin {

class XrayTunRelease {
  public:
    // `inspector` must outlive every awaitRelease() call.
    explicit XrayTunRelease(XrayAdapterInspector& inspector, QString adapterName = kXrayAdapterName,
                            std::chrono::milliseconds releaseTimeout = std::chrono::seconds(5),
                            std::chrono::milliseconds pollInterval = std::chrono::milliseconds(250),
                            std::chrono::milliseconds diagnosticWindow = std::chrono::seconds(2));

    // Polls until the adapter is absent. After the release limit one more probe, bounded by the
    // diagnostic window, decides: absent finishes; present fails with XrayTunNotReleasedException
    // naming the adapter's state; a probe that cannot answer in the window fails with
    // XrayTunException. A failing probe fails the whole wait.
    QCoro::Task<> awaitRelease();

    const QString& adapterName() const { return _adapterName; }

  private:
    XrayAdapterInspector& _inspector;
    QString _adapterName;
    std::chrono::milliseconds _releaseTimeout;
    std::chrono::milliseconds _pollInterval;
    std::chrono::milliseconds _diagnosticWindow;
};

}  // namespace ovrin
