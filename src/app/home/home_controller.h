#pragma once
// The home screen's state and behaviour: connecting and disconnecting through the current engine,
// keeping the offered accesses in step with the session, and the status monitors (latency, public
// address, finance figures, header profile). The QML layouts only read the properties and call the
// invokable operations.
//
// Construction is the screen's start, destruction (or dispose()) its end. Work that outlives a
// wait re-checks that the screen is still there and, for a connection attempt, that its
// generation is still current.
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "models/client_access.h"
#include "models/client_finance.h"
#include "services/session/protocol_switch.h"
#include "services/vpn/external_ip_refresh.h"
#include "services/vpn/hysteria2_service.h"
#include "services/vpn/protocol_service.h"
#include "services/vpn/vpn_ping_service.h"

class QTimer;

namespace ovrin {

class SessionController;

struct HomeSettings {
    // Engine configuration files and "hysteria.pid"; empty: the client's configuration directory.
    QString configDirectory;
    // Where the Hysteria runtime search starts; empty: the running program's directory.
    QString runtimeRoot;
    VpnPingService::Options ping;
    std::chrono::milliseconds accessCheckInterval{30000};
    std::chrono::milliseconds pingInterval{2500};
    ExternalIpRefresh::Delays ipRetryDelays = ExternalIpRefresh::kDefaultDelays;
    std::chrono::milliseconds hysteriaStopTimeout{5000};
    // Leftover-engine cleanup before each Hysteria start; empty: HysteriaProcessGuard.
    Hysteria2Service::StaleCleanup hysteriaCleanup;
    // The engine controller for a runtime kind (the controller takes ownership); null for a kind
    // no engine serves. Empty: Hysteria 2 for `hysteria`, none for `xray` yet.
    std::function<ProtocolService*(ProtocolRuntimeKind kind, const HomeSettings& settings)> engineFactory;
};

class HomeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
    Q_PROPERTY(QString stateTitle READ stateTitle NOTIFY changed)
    Q_PROPERTY(QString connectCaption READ connectCaption NOTIFY changed)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QVariantList servers READ servers NOTIFY changed)
    Q_PROPERTY(QString selectedServerId READ selectedServerId NOTIFY changed)
    Q_PROPERTY(QVariantList protocols READ protocols NOTIFY changed)
    Q_PROPERTY(QString selectedAccessId READ selectedAccessId NOTIFY changed)
    Q_PROPERTY(bool selectionLocked READ selectionLocked NOTIFY changed)
    Q_PROPERTY(QString serversEmptyText READ serversEmptyText CONSTANT)
    Q_PROPERTY(QString protocolsEmptyText READ protocolsEmptyText CONSTANT)
    Q_PROPERTY(QString server READ server NOTIFY changed)
    Q_PROPERTY(QString protocol READ protocol NOTIFY changed)
    Q_PROPERTY(QString pingText READ pingText NOTIFY changed)
    Q_PROPERTY(int pingRevision READ pingRevision NOTIFY changed)
    Q_PROPERTY(QString ipLine READ ipLine NOTIFY changed)
    Q_PROPERTY(QString financeState READ financeState NOTIFY changed)
    Q_PROPERTY(QString financeTarget READ financeTarget NOTIFY changed)
    Q_PROPERTY(QString financeTotal READ financeTotal NOTIFY changed)
    Q_PROPERTY(QString financeMine READ financeMine NOTIFY changed)
    Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
    Q_PROPERTY(bool refreshingAccesses READ refreshingAccesses NOTIFY changed)
    Q_PROPERTY(bool loggingOut READ loggingOut NOTIFY changed)
public:
    // `session` belongs to the app and must outlive this controller.
    explicit HomeController(SessionController* session, HomeSettings settings = {}, QObject* parent = nullptr);
    ~HomeController() override;

    // The screen's end; the destructor runs it too. Engines are disposed in the background.
    void dispose();

    // ---- displayed values ----
    ProtocolServiceState state() const { return _state; }
    const std::optional<QString>& message() const { return _message; }
    QString stateName() const;
    QString stateTitle() const;
    QString connectCaption() const;
    bool isConnected() const { return _state == ProtocolServiceState::connected; }
    QString statusLine() const;
    QVariantList servers() const;
    QString selectedServerId() const;
    QVariantList protocols() const;
    QString selectedAccessId() const { return _selectedAccessId.value_or(QString()); }
    bool selectionLocked() const;
    QString serversEmptyText() const { return QStringLiteral("Нет доступных серверов"); }
    QString protocolsEmptyText() const { return QStringLiteral("Нет доступных протоколов"); }
    QString server() const;
    QString protocol() const;
    QString pingText() const;
    int pingRevision() const { return _pingRevision; }
    QString ipLine() const;
    QString financeState() const;
    QString financeTarget() const;
    QString financeTotal() const;
    QString financeMine() const;
    QString profileName() const { return _profileDisplayName.value_or(QString()); }
    bool refreshingAccesses() const { return _refreshingAccesses; }
    bool loggingOut() const { return _loggingOut; }

    const QList<ClientAccess>& accesses() const { return _accesses; }
    ProtocolService* currentEngine() const { return _protocolService; }
    quint64 connectionGeneration() const { return _connectionGeneration; }

    // ---- operations for the layouts (each starts its work and returns) ----
    Q_INVOKABLE void toggleConnection();
    Q_INVOKABLE void changeServer(const QString& serverId);
    Q_INVOKABLE void changeProtocol(const QString& accessId);
    Q_INVOKABLE void refreshAccesses();
    Q_INVOKABLE void logout();
    // The desktop parameters panel was built: logs the PING card when what it shows changed.
    Q_INVOKABLE void onPingCardBuilt();

    // ---- the same operations, awaitable (tray, tests) ----
    QCoro::Task<> _toggleConnection();
    // Fails again with the sync's failure after resetting the button.
    QCoro::Task<> _refreshAccesses();
    // Stops the VPN, then forgets the session; false when it did not log out.
    QCoro::Task<bool> _logout();

Q_SIGNALS:
    void changed();
    // A transient message bar at the bottom of the screen.
    void messageBarRequested(const QString& text);
    // For the tray: active while connecting, connected or stopping; enabled unless stopping.
    void trayVpnStateChanged(bool active, bool enabled);

private:
    bool _gone() const { return _disposed; }
    std::optional<ClientAccess> _selectedAccess() const;
    std::optional<QString> _selectedServerIdValue() const;
    QList<ClientAccess> _protocolAccesses() const;
    QString _runtimeRoot() const;

    ProtocolService* _serviceForAccess(const ClientAccess& access) const;
    QCoro::Task<> _activateSelectedService();
    QMetaObject::Connection _listenToService(ProtocolService* service);
    void _onServiceState(ProtocolService* service, ProtocolServiceState state);
    void _startAccessTimer();
    void _stopAccessTimer();
    void _applyAccesses(bool notify = true);
    QCoro::Task<> _stopForLostAccess();
    void _onSessionChanged();
    QString _connectFailureText(const std::exception_ptr& failure, const ProtocolService* service,
                                const ClientAccess& access) const;

    void _syncPingMonitor(ProtocolServiceState state);
    QCoro::Task<> _refreshPing(quint64 generation);
    QCoro::Task<> _refreshExternalIp(int attempts = 2, bool clear = false);
    QCoro::Task<> _loadFinance();
    void _loadProfile();

    SessionController* _session;
    HomeSettings _settings;

    ProtocolService* _hysteriaService = nullptr;
    ProtocolService* _singBoxService = nullptr;
    ProtocolService* _xrayService = nullptr;  // no Xray engine yet: VLESS accesses have no engine
    ProtocolService* _protocolService = nullptr;
    QMetaObject::Connection _stateSubscription;
    QMetaObject::Connection _sessionSubscription;
    ExternalIpRefresh* _externalIpRefresh = nullptr;
    VpnPingService _pingService;

    ProtocolServiceState _state = ProtocolServiceState::disconnected;
    std::optional<QString> _message;
    quint64 _connectionGeneration = 0;
    QList<ClientAccess> _accesses;
    std::optional<QString> _selectedAccessId;
    QTimer* _accessTimer = nullptr;
    bool _refreshingAccesses = false;
    bool _loggingOut = false;
    bool _disposed = false;

    QTimer* _pingTimer = nullptr;
    quint64 _pingGeneration = 0;
    int _pingRevision = 0;
    bool _pingInFlight = false;
    std::optional<QString> _pingText;
    std::optional<QString> _pingCardSignature;

    std::optional<QString> _externalIp;
    quint64 _externalIpGeneration = 0;

    std::optional<ClientFinance> _finance;
    bool _financeUnavailable = false;

    // The header profile's display name. The local profile record (with its store) and the
    // split-tunnel policy load take their place here when they arrive.
    std::optional<QString> _profileDisplayName;
};

}  // namespace ovrin
