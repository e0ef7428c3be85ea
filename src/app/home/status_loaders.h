#pragma once
// The home screen's status lines besides the latency: the external address ("IP: "), the finance
// strip's figures and the header profile.
//
// The address is looked up at start and after every settled engine state (up to three attempts
// after `connected`, two otherwise) and blanked while connecting or stopping; only the newest
// request may change the screen. Finance and profile load at start and on every session change.
#include <qcoro/qcorotask.h>
#include <QObject>
#include <optional>

#include "services/vpn/external_ip_refresh.h"
#include "services/vpn/protocol_service.h"
#include "services/vpn/vpn_ping_service.h"

namespace ovrin {

class HomeViewModel;
class SessionController;

class StatusLoaders : public QObject {
    Q_OBJECT
  public:
    // `session` and `view` must outlive this object.
    StatusLoaders(SessionController* session, HomeViewModel* view, VpnPingService::Options probe,
                  ExternalIpRefresh::Delays retryDelays, QObject* parent = nullptr);
    ~StatusLoaders() override;

    void dispose();
    // The address part of the engine state listener.
    void followEngineState(ProtocolServiceState state);

    QCoro::Task<> refreshExternalIp(int attempts = 2, bool clear = false);
    QCoro::Task<> loadFinance();
    void loadProfile();

  private:
    SessionController* _session;
    HomeViewModel* _view;
    ExternalIpRefresh* _externalIpRefresh = nullptr;
    quint64 _externalIpGeneration = 0;
    bool _disposed = false;
};

}  // namespace ovrin
