#pragma once
// The PING card's monitor: while the current engine reports `connected` it measures the latency
// through the tunnel every interval, one probe at a time, and shows the last successful value.
//
// A probe started under an older monitor (an earlier `connected`) is discarded when it returns;
// a tick that finds a probe still running is skipped, not queued. Every decision is written to
// the console as a "[PING]" line.
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

#include "services/vpn/protocol_service.h"
#include "services/vpn/vpn_ping_service.h"

class QTimer;

namespace ovrin {

class HomeViewModel;

class LatencyMonitor : public QObject {
    Q_OBJECT
  public:
    // `view` must outlive this object.
    LatencyMonitor(HomeViewModel* view, VpnPingService::Options probe, std::chrono::milliseconds interval,
                   QObject* parent = nullptr);
    ~LatencyMonitor() override;

    void dispose();
    // Follows an engine state: starts on the first `connected`, stops on any other state.
    void follow(ProtocolServiceState state);
    // The desktop parameters panel was built: logs the PING card when what it shows changed.
    void reportCardBuilt();

    quint64 generation() const { return _generation; }

  private:
    QCoro::Task<> _refresh(quint64 generation);

    HomeViewModel* _view;
    VpnPingService _probe;
    std::chrono::milliseconds _interval;
    QTimer* _timer = nullptr;
    quint64 _generation = 0;
    bool _inFlight = false;
    std::optional<QString> _cardSignature;
    bool _disposed = false;
};

}  // namespace ovrin
