/*
 * Implements HomeViewModel's display getters and the setters the home screen's parts call. Most
 * setters compare the new value with the stored one and return without a signal when they are
 * equal; otherwise they store it and emit their group's signal. setPingValue is the exception: it
 * always stores, advances the revision and signals. Derived texts (labels, server and protocol
 * lists, ping and finance lines) are computed on every read from the stored fields, so they hold
 * no state of their own.
 */
#include "home/home_view_model.h"

#include <QVariantMap>

#include "home/flag_assets.h"
#include "home/home_state_labels.h"
#include "services/session/access_selection.h"

namespace ovrin {

using State = ProtocolServiceState;

// ---- connection -----------------------------------------------------------------------------

QString HomeViewModel::stateName() const {
    return homeStateLabels(_state).name;
}
QString HomeViewModel::stateTitle() const {
    return homeStateLabels(_state).title;
}
QString HomeViewModel::connectCaption() const {
    return homeStateLabels(_state).caption;
}
QString HomeViewModel::statusLine() const {
    // Without a message the status line reads "Подключение" whatever the state.
    return _message.value_or(QStringLiteral("Подключение"));
}

QString HomeViewModel::tvStatusLine() const {
    if (_message) return *_message;
    return isConnected() ? QStringLiteral("Соединение защищено") : QStringLiteral("Нажмите OK, чтобы подключиться");
}

bool HomeViewModel::selectionLocked() const {
    // Only these three states lock; disconnected and every other state leave the selectors free.
    return _state == State::connecting || _state == State::connected || _state == State::stopping;
}

void HomeViewModel::setState(State state) {
    if (state == _state) return;
    // The shown ping is captured first because pingText depends on the state: leaving connected
    // turns a shown "42" into "--" while the stored value stays, so pingChanged must fire here
    // too.
    const QString shownPing = pingText();
    _state = state;
    Q_EMIT connectionStateChanged();
    Q_EMIT statusLineChanged();  // the TV status line follows the state
    if (pingText() != shownPing) Q_EMIT pingChanged();  // the card shows a value only while connected
}

void HomeViewModel::setMessage(std::optional<QString> message) {
    if (message == _message) return;
    _message = std::move(message);
    Q_EMIT statusLineChanged();
}

void HomeViewModel::setConnection(State state, std::optional<QString> message) {
    // The state goes first, then the message; each part emits its own signals only when it
    // changed.
    setState(state);
    setMessage(std::move(message));
}

// ---- accesses and selection ----------------------------------------------------------------

std::optional<ClientAccess> HomeViewModel::selectedAccess() const {
    if (!_selectedAccessId) return std::nullopt;
    // Returns a copy of the access with the selected id; an id missing from the list yields
    // nullopt, so server() and protocol() show their placeholders.
    for (const ClientAccess& access : _accesses)
        if (access.id == *_selectedAccessId) return access;
    return std::nullopt;
}

std::optional<QString> HomeViewModel::selectedServerIdValue() const {
    const auto access = selectedAccess();
    if (!access) return std::nullopt;
    return access->serverId;
}

QList<ClientAccess> HomeViewModel::protocolAccesses() const {
    const auto serverId = selectedServerIdValue();
    if (!serverId) return {};
    return accessesForServer(_accesses, *serverId);
}

QVariantList HomeViewModel::servers() const {
    QVariantList list;
    for (const QString& id : serverIds(_accesses)) {
        // Relies on accessesForServer returning at least one access for every id serverIds yields;
        // the first access supplies the title and flag.
        const ClientAccess first = accessesForServer(_accesses, id).constFirst();
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), id);
        // For example serverName "Alpha" and location "Paris" give "Alpha · Paris".
        entry.insert(QStringLiteral("title"), first.serverName + QStringLiteral(" · ") + first.location);
        entry.insert(QStringLiteral("flag"),
                     flagAssetPath(first.countryCode.value_or(QString())).value_or(QString()));
        list.append(entry);
    }
    return list;
}

QVariantList HomeViewModel::protocols() const {
    QVariantList list;
    for (const ClientAccess& access : protocolAccesses()) {
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), access.id);
        entry.insert(QStringLiteral("label"), accessProtocolLabel(access.protocol));
        list.append(entry);
    }
    return list;
}

QString HomeViewModel::server() const {
    const auto access = selectedAccess();
    return access ? access->serverName : QStringLiteral("Нет доступа");
}

QString HomeViewModel::protocol() const {
    const auto access = selectedAccess();
    return access ? accessProtocolLabel(access->protocol) : QStringLiteral("Нет доступного протокола");
}

void HomeViewModel::setAccesses(QList<ClientAccess> accesses, std::optional<QString> selectedAccessId) {
    // Equal lists and selection emit nothing; otherwise one selectionChanged covers the lists and
    // the selection labels together.
    if (accesses == _accesses && selectedAccessId == _selectedAccessId) return;
    _accesses = std::move(accesses);
    _selectedAccessId = std::move(selectedAccessId);
    Q_EMIT selectionChanged();
}

void HomeViewModel::setSelectedAccessId(std::optional<QString> selectedAccessId) {
    if (selectedAccessId == _selectedAccessId) return;
    _selectedAccessId = std::move(selectedAccessId);
    Q_EMIT selectionChanged();
}

// ---- latency --------------------------------------------------------------------------------

QString HomeViewModel::pingText() const {
    // Outside connected the card shows "--" even though the stored value is kept; unless replaced,
    // that value shows again once the state returns to connected.
    if (_state != State::connected) return QStringLiteral("--");
    return _pingText.value_or(QStringLiteral("--"));
}

void HomeViewModel::setPingValue(std::optional<QString> value) {
    _pingText = std::move(value);
    // The revision advances on every call, even for an unchanged value, so each update is
    // distinguishable; the latency monitor's card signature includes it.
    ++_pingRevision;
    Q_EMIT pingChanged();
}

// ---- status ---------------------------------------------------------------------------------

QString HomeViewModel::ipLine() const {
    // With no known address the line reads "IP: —".
    return QStringLiteral("IP: ") + _externalIp.value_or(QStringLiteral("—"));
}

void HomeViewModel::setExternalIp(std::optional<QString> address) {
    if (address == _externalIp) return;
    _externalIp = std::move(address);
    Q_EMIT addressChanged();
}

QString HomeViewModel::financeState() const {
    // Figures take precedence over the unavailable flag; "hidden" means neither.
    if (_finance) return QStringLiteral("figures");
    return _financeUnavailable ? QStringLiteral("unavailable") : QStringLiteral("hidden");
}

QString HomeViewModel::financeTarget() const {
    // The amounts are already strings and only get the currency sign appended, e.g. "1000" becomes
    // "1000 ₽"; empty when there is no finance.
    return _finance ? _finance->targetAmount + QStringLiteral(" ₽") : QString();
}
QString HomeViewModel::financeTotal() const {
    return _finance ? _finance->totalContributed + QStringLiteral(" ₽") : QString();
}
QString HomeViewModel::financeMine() const {
    return _finance ? _finance->myContribution + QStringLiteral(" ₽") : QString();
}

void HomeViewModel::setFinance(std::optional<ClientFinance> finance, bool unavailable) {
    if (finance == _finance && unavailable == _financeUnavailable) return;
    _finance = std::move(finance);
    _financeUnavailable = unavailable;
    Q_EMIT financeChanged();
}

void HomeViewModel::setProfileDisplayName(std::optional<QString> name) {
    if (name == _profileDisplayName) return;
    _profileDisplayName = std::move(name);
    Q_EMIT profileChanged();
}

// ---- activity -------------------------------------------------------------------------------

void HomeViewModel::setRefreshingAccesses(bool value) {
    if (value == _refreshingAccesses) return;
    _refreshingAccesses = value;
    Q_EMIT activityChanged();
}

void HomeViewModel::setLoggingOut(bool value) {
    if (value == _loggingOut) return;
    _loggingOut = value;
    Q_EMIT activityChanged();
}

}  // namespace ovrin
