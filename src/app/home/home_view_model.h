#pragma once
// The home screen's displayed state, as the QML layouts read it.
//
// The parts of the home screen (connection orchestrator, latency monitor, status loaders,
// logout) write these fields; each group of properties has its own change signal, emitted only
// when a value of that group changed, so a ping update does not rebuild the selector lists.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

#include "models/client_access.h"
#include "models/client_finance.h"
#include "services/vpn/protocol_service.h"

namespace ovrin {

class HomeViewModel : public QObject {
    Q_OBJECT
    // The engine state as shown.
    Q_PROPERTY(QString stateName READ stateName NOTIFY connectionStateChanged)
    Q_PROPERTY(QString stateTitle READ stateTitle NOTIFY connectionStateChanged)
    Q_PROPERTY(QString connectCaption READ connectCaption NOTIFY connectionStateChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionStateChanged)
    Q_PROPERTY(bool selectionLocked READ selectionLocked NOTIFY connectionStateChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusLineChanged)
    Q_PROPERTY(QString tvStatusLine READ tvStatusLine NOTIFY statusLineChanged)
    // The offered accesses and the selection.
    Q_PROPERTY(QVariantList servers READ servers NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedServerId READ selectedServerId NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList protocols READ protocols NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedAccessId READ selectedAccessId NOTIFY selectionChanged)
    Q_PROPERTY(QString server READ server NOTIFY selectionChanged)
    Q_PROPERTY(QString protocol READ protocol NOTIFY selectionChanged)
    Q_PROPERTY(QString serversEmptyText READ serversEmptyText CONSTANT)
    Q_PROPERTY(QString protocolsEmptyText READ protocolsEmptyText CONSTANT)
    // The PING card (its value also follows the engine state).
    Q_PROPERTY(QString pingText READ pingText NOTIFY pingChanged)
    Q_PROPERTY(int pingRevision READ pingRevision NOTIFY pingChanged)
    // The status lines.
    Q_PROPERTY(QString ipLine READ ipLine NOTIFY addressChanged)
    Q_PROPERTY(QString financeState READ financeState NOTIFY financeChanged)
    Q_PROPERTY(QString financeTarget READ financeTarget NOTIFY financeChanged)
    Q_PROPERTY(QString financeTotal READ financeTotal NOTIFY financeChanged)
    Q_PROPERTY(QString financeMine READ financeMine NOTIFY financeChanged)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY profileChanged)
    Q_PROPERTY(QString profileName READ profileName NOTIFY profileChanged)
    // Operations under way.
    Q_PROPERTY(bool refreshingAccesses READ refreshingAccesses NOTIFY activityChanged)
    Q_PROPERTY(bool loggingOut READ loggingOut NOTIFY activityChanged)
  public:
    explicit HomeViewModel(QObject* parent = nullptr) : QObject(parent) {}

    // ---- connection ----
    ProtocolServiceState state() const { return _state; }
    const std::optional<QString>& message() const { return _message; }
    QString stateName() const;
    QString stateTitle() const;
    QString connectCaption() const;
    bool isConnected() const { return _state == ProtocolServiceState::connected; }
    // While connecting, connected or stopping the selectors and the profile screens are locked.
    bool selectionLocked() const;
    QString statusLine() const;
    // The TV layout's status line: the message, else a hint that follows the state.
    QString tvStatusLine() const;
    void setState(ProtocolServiceState state);
    void setMessage(std::optional<QString> message);
    void setConnection(ProtocolServiceState state, std::optional<QString> message);

    // ---- accesses and selection ----
    const QList<ClientAccess>& accesses() const { return _accesses; }
    const std::optional<QString>& selectedAccessIdValue() const { return _selectedAccessId; }
    std::optional<ClientAccess> selectedAccess() const;
    std::optional<QString> selectedServerIdValue() const;
    // The accesses of the selected server; empty when nothing is selected.
    QList<ClientAccess> protocolAccesses() const;
    QVariantList servers() const;
    QString selectedServerId() const { return selectedServerIdValue().value_or(QString()); }
    QVariantList protocols() const;
    QString selectedAccessId() const { return _selectedAccessId.value_or(QString()); }
    QString server() const;
    QString protocol() const;
    QString serversEmptyText() const { return QStringLiteral("Нет доступных серверов"); }
    QString protocolsEmptyText() const { return QStringLiteral("Нет доступных протоколов"); }
    void setAccesses(QList<ClientAccess> accesses, std::optional<QString> selectedAccessId);
    void setSelectedAccessId(std::optional<QString> selectedAccessId);

    // ---- latency ----
    QString pingText() const;
    const std::optional<QString>& pingValue() const { return _pingText; }
    int pingRevision() const { return _pingRevision; }
    // A new shown value; the revision advances.
    void setPingValue(std::optional<QString> value);

    // ---- status ----
    QString ipLine() const;
    const std::optional<QString>& externalIp() const { return _externalIp; }
    void setExternalIp(std::optional<QString> address);
    QString financeState() const;
    QString financeTarget() const;
    QString financeTotal() const;
    QString financeMine() const;
    void setFinance(std::optional<ClientFinance> finance, bool unavailable);
    // A profile is shown (as "@" + its name, even an empty one) and can be opened.
    bool hasProfile() const { return _profileDisplayName.has_value(); }
    QString profileName() const { return _profileDisplayName.value_or(QString()); }
    const std::optional<QString>& profileDisplayName() const { return _profileDisplayName; }
    void setProfileDisplayName(std::optional<QString> name);

    // ---- activity ----
    bool refreshingAccesses() const { return _refreshingAccesses; }
    bool loggingOut() const { return _loggingOut; }
    void setRefreshingAccesses(bool value);
    void setLoggingOut(bool value);

  Q_SIGNALS:
    void connectionStateChanged();
    void statusLineChanged();
    void selectionChanged();
    void pingChanged();
    void addressChanged();
    void financeChanged();
    void profileChanged();
    void activityChanged();

  private:
    ProtocolServiceState _state = ProtocolServiceState::disconnected;
    std::optional<QString> _message;
    QList<ClientAccess> _accesses;
    std::optional<QString> _selectedAccessId;
    std::optional<QString> _pingText;
    int _pingRevision = 0;
    std::optional<QString> _externalIp;
    std::optional<ClientFinance> _finance;
    bool _financeUnavailable = false;
    // The header profile's display name. The local profile record takes its place when it arrives.
    std::optional<QString> _profileDisplayName;
    bool _refreshingAccesses = false;
    bool _loggingOut = false;
};

}  // namespace ovrin
