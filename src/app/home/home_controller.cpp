#include "home/home_controller.h"

#include <QPointer>
#include <algorithm>
#include <QTimer>
#include <QVariantMap>

#include "home/flag_assets.h"
#include "home/home_state_labels.h"
#include "services/api/api_config.h"
#include "services/api/control_api_client.h"
#include "services/api/control_api_exceptions.h"
#include "services/session/access_selection.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria_config_writer.h"
#include "services/vpn/hysteria_runtime.h"
#include "services/vpn/sing_box_service.h"
#include "support/console.h"
#include "support/date_time.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

using State = ProtocolServiceState;

// A call made in a state that does not allow it; shown as "Bad state: <message>".
class BadStateException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("BadStateException"); }
    QString text() const override { return QStringLiteral("Bad state: ") + message(); }
};

QString stateInFull(State state) { return QStringLiteral("ProtocolServiceState.") + protocolServiceStateName(state); }
QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

ProtocolService* defaultEngine(ProtocolRuntimeKind kind, const HomeSettings& settings) {
    switch (kind) {
    case ProtocolRuntimeKind::hysteria:
        return new Hysteria2Service(settings.configDirectory, settings.hysteriaStopTimeout, settings.hysteriaCleanup);
    case ProtocolRuntimeKind::xray:       // the Xray engine is not part of the client yet
    case ProtocolRuntimeKind::unsupported:
        return nullptr;
    }
    return nullptr;
}

// Disposes an engine the screen no longer holds and deletes it afterwards. Runs on its own: it
// never touches the screen, which may be gone by then.
QCoro::Task<> disposeEngine(ProtocolService* engine) {
    const QPointer<ProtocolService> guard(engine);
    std::exception_ptr failure;
    try {
        co_await engine->dispose();
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) guard->deleteLater();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> ignoreResult(QCoro::Task<bool> task) { co_await std::move(task); }

void dropTimer(QTimer*& timer) {
    if (!timer) return;
    timer->stop();
    timer->deleteLater();  // may be running its own tick right now
    timer = nullptr;
}

}  // namespace

HomeController::HomeController(SessionController* session, HomeSettings settings, QObject* parent)
    : QObject(parent), _session(session), _settings(std::move(settings)), _pingService(_settings.ping) {
    if (_settings.configDirectory.isEmpty()) {
        try {
            _settings.configDirectory = ApiConfig::defaultConfigDirectory();
        } catch (...) {
            _settings.configDirectory = QStringLiteral(".");
        }
    }
    if (!_settings.engineFactory) _settings.engineFactory = defaultEngine;

    // 1-2. The engine controllers; Hysteria 2 is current until another protocol is activated.
    _hysteriaService = _settings.engineFactory(ProtocolRuntimeKind::hysteria, _settings);
    if (!_hysteriaService) _hysteriaService = new Hysteria2Service(_settings.configDirectory, _settings.hysteriaStopTimeout,
                                                                   _settings.hysteriaCleanup);
    _singBoxService = new SingBoxService();
    _xrayService = _settings.engineFactory(ProtocolRuntimeKind::xray, _settings);
    _protocolService = _hysteriaService;
    // 3. External address lookups with retries; the lookup works on a copy of the probe settings.
    ExternalIpRefresh::Lookup lookup = [ping = _pingService] { return ping.externalIp(); };
    _externalIpRefresh = new ExternalIpRefresh(std::move(lookup), _settings.ipRetryDelays, this);
    // 4. Engine states.
    _stateSubscription = _listenToService(_hysteriaService);
    // 5-6. The tray and the update controller attach here when they arrive.
    // 7. Session changes.
    _sessionSubscription = connect(_session, &SessionController::changed, this, [this] { _onSessionChanged(); });
    // 8-9.
    _applyAccesses(false);
    _loadProfile();
    startDetached(_loadFinance(), QStringLiteral("finance load"), QStringLiteral("[HOME]"));
    startDetached(_refreshExternalIp(), QStringLiteral("external ip refresh"), QStringLiteral("[HOME]"));
    // The split-tunnel policy load joins here with the split-tunnel store.
}

HomeController::~HomeController() { dispose(); }

void HomeController::dispose() {
    if (_disposed) return;
    _disposed = true;
    ++_connectionGeneration;
    ++_pingGeneration;
    dropTimer(_pingTimer);
    dropTimer(_accessTimer);
    _externalIpRefresh->dispose();
    disconnect(_sessionSubscription);
    disconnect(_stateSubscription);
    // The single-instance lock stays with the process: this screen also goes away on logout, while
    // the client keeps running (the tray's exit releases the lock).
    for (ProtocolService** slot : {&_hysteriaService, &_singBoxService, &_xrayService}) {
        ProtocolService* engine = std::exchange(*slot, nullptr);
        if (engine) startDetached(disposeEngine(engine), QStringLiteral("engine dispose"), QStringLiteral("[HOME]"));
    }
    _protocolService = nullptr;
}

// ---- displayed values ---------------------------------------------------------------------

QString HomeController::stateName() const { return homeStateLabels(_state).name; }
QString HomeController::stateTitle() const { return homeStateLabels(_state).title; }
QString HomeController::connectCaption() const { return homeStateLabels(_state).caption; }
QString HomeController::statusLine() const { return _message.value_or(QStringLiteral("Подключение")); }

bool HomeController::selectionLocked() const {
    return _state == State::connecting || _state == State::connected || _state == State::stopping;
}

std::optional<ClientAccess> HomeController::_selectedAccess() const {
    if (!_selectedAccessId) return std::nullopt;
    for (const ClientAccess& access : _accesses)
        if (access.id == *_selectedAccessId) return access;
    return std::nullopt;
}

std::optional<QString> HomeController::_selectedServerIdValue() const {
    const auto access = _selectedAccess();
    if (!access) return std::nullopt;
    return access->serverId;
}

QList<ClientAccess> HomeController::_protocolAccesses() const {
    const auto serverId = _selectedServerIdValue();
    if (!serverId) return {};
    return accessesForServer(_accesses, *serverId);
}

QVariantList HomeController::servers() const {
    QVariantList list;
    for (const QString& id : serverIds(_accesses)) {
        const ClientAccess first = accessesForServer(_accesses, id).constFirst();
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), id);
        entry.insert(QStringLiteral("title"), first.serverName + QStringLiteral(" · ") + first.location);
        entry.insert(QStringLiteral("flag"), flagAssetPath(first.countryCode.value_or(QString())).value_or(QString()));
        list.append(entry);
    }
    return list;
}

QString HomeController::selectedServerId() const { return _selectedServerIdValue().value_or(QString()); }

QVariantList HomeController::protocols() const {
    QVariantList list;
    for (const ClientAccess& access : _protocolAccesses()) {
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), access.id);
        entry.insert(QStringLiteral("label"), accessProtocolLabel(access.protocol));
        list.append(entry);
    }
    return list;
}

QString HomeController::server() const {
    const auto access = _selectedAccess();
    return access ? access->serverName : QStringLiteral("Нет доступа");
}

QString HomeController::protocol() const {
    const auto access = _selectedAccess();
    return access ? accessProtocolLabel(access->protocol) : QStringLiteral("Нет доступного протокола");
}

QString HomeController::pingText() const {
    if (_state != State::connected) return QStringLiteral("--");
    return _pingText.value_or(QStringLiteral("--"));
}

QString HomeController::ipLine() const { return QStringLiteral("IP: ") + _externalIp.value_or(QStringLiteral("—")); }

QString HomeController::financeState() const {
    if (_finance) return QStringLiteral("figures");
    return _financeUnavailable ? QStringLiteral("unavailable") : QStringLiteral("hidden");
}

QString HomeController::financeTarget() const { return _finance ? _finance->targetAmount + QStringLiteral(" ₽") : QString(); }
QString HomeController::financeTotal() const {
    return _finance ? _finance->totalContributed + QStringLiteral(" ₽") : QString();
}
QString HomeController::financeMine() const { return _finance ? _finance->myContribution + QStringLiteral(" ₽") : QString(); }

QString HomeController::_runtimeRoot() const {
    return _settings.runtimeRoot.isEmpty() ? ApiConfig::executableDirectory() : _settings.runtimeRoot;
}

// ---- operations for the layouts -------------------------------------------------------------

void HomeController::toggleConnection() {
    startDetached(_toggleConnection(), QStringLiteral("toggle connection"), QStringLiteral("[HOME]"));
}

void HomeController::refreshAccesses() {
    startDetached(_refreshAccesses(), QStringLiteral("access refresh"), QStringLiteral("[HOME]"));
}

void HomeController::logout() {
    // The awaitable form reports its own failures; the answer is not needed here.
    startDetached(ignoreResult(_logout()), QStringLiteral("logout"), QStringLiteral("[HOME]"));
}

void HomeController::onPingCardBuilt() {
    const QString shown = pingText();
    const QString signature = stateName() + QLatin1Char(':') + shown + QLatin1Char(':') + QString::number(_pingRevision);
    if (_pingCardSignature == signature) return;
    _pingCardSignature = signature;
    // Logged once the frame that shows it has been drawn.
    const QString line = QStringLiteral("[PING] Ping widget updated server=") + server() + QStringLiteral(" state=") +
                         stateName() + QStringLiteral(" value=") + shown + QStringLiteral(" update=") +
                         QString::number(_pingRevision);
    QTimer::singleShot(0, this, [line] { consoleLine(line); });
}

// ---- connection -----------------------------------------------------------------------------

QCoro::Task<> HomeController::_toggleConnection() {
    if (_disposed || _state == State::stopping) co_return;
    const LifetimeGuard alive(this);
    const auto gone = [&] { return !alive || _disposed; };

    if (_state == State::connecting || _state == State::connected) {
        ++_connectionGeneration;
        _stopAccessTimer();
        ProtocolService* service = _protocolService;
        bool failed = false;
        try {
            co_await service->stop();
        } catch (...) {
            failed = true;
        }
        if (gone()) co_return;
        if (failed) {
            _state = State::error;
            _message = QStringLiteral("Не удалось остановить ") + protocol() + QStringLiteral(".");
            Q_EMIT changed();
        } else if (_state == State::connecting && service == _protocolService && !service->isRunning() &&
                   service->state() == State::error) {
            // An engine that failed earlier stays in `error` on stop and reports nothing: the
            // attempt abandoned here would otherwise leave the screen connecting for good.
            _state = State::disconnected;
            _message.reset();
            Q_EMIT changed();
        }
        co_return;
    }

    _state = State::connecting;
    _message.reset();
    Q_EMIT changed();

    std::optional<QString> syncFailure;
    try {
        co_await _session->sync();
    } catch (...) {
        syncFailure = errorText(std::current_exception());
    }
    if (gone()) co_return;
    if (syncFailure) {
        _state = State::error;
        _message = QStringLiteral("Не удалось обновить доступ: ") + *syncFailure;
        Q_EMIT changed();
        co_return;
    }
    _applyAccesses();
    if (_session->lastError()) {
        _state = State::error;
        _message = QStringLiteral("Не удалось подтвердить актуальность доступа: ") + *_session->lastError();
        Q_EMIT changed();
        co_return;
    }
    const std::optional<ClientAccess> selected = _selectedAccess();
    if (!selected || !selected->isUsable(nowInstant())) {
        _state = State::error;
        _message = QStringLiteral("Нет действующего доступа к выбранному серверу.");
        Q_EMIT changed();
        co_return;
    }
    const ClientAccess access = *selected;
    if (access.protocol.toLower() == QLatin1String("amneziawg")) {
        _state = State::error;
        _message = QStringLiteral("Протокол не поддерживается.");
        Q_EMIT changed();
        co_return;
    }
    ProtocolService* service = _serviceForAccess(access);
    if (!service) {
        _state = State::error;
        _message = QStringLiteral("Для протокола ") + accessProtocolLabel(access.protocol) +
                   QStringLiteral(" ещё не настроен клиентский runtime.");
        Q_EMIT changed();
        co_return;
    }
    co_await _activateSelectedService();
    if (gone()) co_return;

    const quint64 generation = ++_connectionGeneration;
    const auto superseded = [&] { return gone() || _connectionGeneration != generation; };
    _state = State::connecting;
    _message.reset();
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        const QString kind = access.protocol.toLower();
        if (kind == QLatin1String("hysteria")) {
            const auto& session = _session->session();
            if (!session || !session->credential.isComplete())
                throw BadStateException(QStringLiteral("Нет действующей сессии устройства."));
            const DeviceCredential credential = session->credential;
            const HysteriaClientConfig config = co_await _session->client().hysteriaConfig(credential, access.id);
            if (superseded()) co_return;
            const QString configPath = writeHysteriaConfig(config, credential.deviceSecret, _settings.configDirectory);
            const HysteriaRuntime runtime(_runtimeRoot());
            const HysteriaRuntimeCheck check = co_await runtime.check();
            if (superseded()) co_return;
            co_await service->start(configPath, check.executablePath);
        } else {
            // VLESS needs the Xray engine, which no build has yet (the engine lookup above turns
            // such accesses away); any other protocol has no branch at all.
            if (superseded()) co_return;
            _state = State::error;
            _message = kind == QLatin1String("vless")
                           ? QStringLiteral("Для протокола ") + accessProtocolLabel(access.protocol) +
                                 QStringLiteral(" ещё не настроен клиентский runtime.")
                           : QStringLiteral("Протокол ") + access.protocol + QStringLiteral(" пока не поддерживается.");
            Q_EMIT changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || superseded()) co_return;
    _state = State::error;
    _message = _connectFailureText(failure, service, access);
    Q_EMIT changed();
}

QString HomeController::_connectFailureText(const std::exception_ptr& failure, const ProtocolService* service,
                                            const ClientAccess& access) const {
    try {
        std::rethrow_exception(failure);
    } catch (const HysteriaRuntimeException& e) {
        return e.message();
    } catch (const ControlApiException& e) {
        return QStringLiteral("Не удалось получить VLESS-конфигурацию: ") + e.message();
    } catch (...) {
    }
    if (service && service->errorMessage()) return *service->errorMessage();
    return QStringLiteral("Не удалось запустить ") + accessProtocolLabel(access.protocol) +
           QStringLiteral(". Проверьте локальные файлы runtime.");
}

ProtocolService* HomeController::_serviceForAccess(const ClientAccess& access) const {
    switch (runtimeKindForProtocol(access.protocol)) {
    case ProtocolRuntimeKind::hysteria: return _hysteriaService;
    case ProtocolRuntimeKind::xray: return _xrayService;
    case ProtocolRuntimeKind::unsupported: return nullptr;
    }
    return nullptr;
}

QCoro::Task<> HomeController::_activateSelectedService() {
    const auto selected = _selectedAccess();
    ProtocolService* service = selected ? _serviceForAccess(*selected) : nullptr;
    if (!service || service == _protocolService) co_return;
    const LifetimeGuard alive(this);
    const ProtocolSwitchResult result = co_await switchProtocolService(_protocolService, service);
    if (!alive || _disposed) co_return;
    switch (result.status) {
    case ProtocolSwitchStatus::stopFailed:
        _state = State::error;
        _message = result.message;
        Q_EMIT changed();
        break;
    case ProtocolSwitchStatus::alreadySelected: break;
    case ProtocolSwitchStatus::switched:
        disconnect(_stateSubscription);
        _protocolService = service;
        _state = service->state();
        _message = service->errorMessage();
        _stateSubscription = _listenToService(service);
        Q_EMIT changed();
        break;
    }
}

QMetaObject::Connection HomeController::_listenToService(ProtocolService* service) {
    return service->connectStates(this, [this, service](State state) { _onServiceState(service, state); });
}

void HomeController::_onServiceState(ProtocolService* service, State state) {
    if (_disposed || service != _protocolService) return;
    consoleLine(QStringLiteral("[PING] main received VPN state=") + stateInFull(state) + QStringLiteral(" protocol=") +
                protocol());
    _state = state;
    if (state == State::error) {
        _message = service->errorMessage().value_or(QStringLiteral("Не удалось запустить ") + protocol() +
                                                    QStringLiteral("."));
    } else if (state == State::disconnected || state == State::connecting) {
        _message.reset();
    }
    Q_EMIT changed();
    Q_EMIT trayVpnStateChanged(state == State::connected || state == State::connecting || state == State::stopping,
                               state != State::stopping);
    if (state == State::connected) _startAccessTimer();
    else _stopAccessTimer();
    _syncPingMonitor(state);
    if (state == State::connecting || state == State::stopping) {
        ++_externalIpGeneration;
        _externalIpRefresh->cancel();
        _externalIp.reset();
        Q_EMIT changed();
    } else {
        startDetached(_refreshExternalIp(state == State::connected ? 3 : 2, true), QStringLiteral("external ip refresh"),
                      QStringLiteral("[HOME]"));
    }
}

void HomeController::_startAccessTimer() {
    dropTimer(_accessTimer);
    _accessTimer = new QTimer(this);
    _accessTimer->setInterval(_settings.accessCheckInterval);
    connect(_accessTimer, &QTimer::timeout, this, [this] {
        if (_disposed || _state != State::connected) return;
        // The outcome reaches the screen through the session's change notifications.
        startDetached(_session->sync(), QStringLiteral("access check"), QStringLiteral("[HOME]"));
    });
    _accessTimer->start();
}

void HomeController::_stopAccessTimer() { dropTimer(_accessTimer); }

void HomeController::_applyAccesses(bool notify) {
    const auto& session = _session->session();
    const QList<ClientAccess> list = selectUsableAccesses(session ? session->accesses : QList<ClientAccess>{}, nowInstant());
    const std::optional<ClientAccess> selected = selectAccess(list, _selectedAccessId);
    const std::optional<QString> selectedId = selected ? std::optional<QString>(selected->id) : std::nullopt;
    const bool lost = _selectedAccessId && selectedId != _selectedAccessId && _state != State::disconnected;
    _accesses = list;
    _selectedAccessId = selectedId;
    if (notify && !_disposed) Q_EMIT changed();
    if (lost && !_disposed)
        startDetached(_stopForLostAccess(), QStringLiteral("stop for lost access"), QStringLiteral("[HOME]"));
    if (!_disposed && session) _loadProfile();
}

QCoro::Task<> HomeController::_stopForLostAccess() {
    if (_state == State::stopping) co_return;
    _message = QStringLiteral("Доступ отозван или сервер отключён. Соединение остановлено.");
    const LifetimeGuard alive(this);
    try {
        co_await _protocolService->stop();
    } catch (...) {
        // The engine's own events tell what happened.
    }
    if (alive && !_disposed) Q_EMIT changed();
}

QCoro::Task<> HomeController::_refreshAccesses() {
    if (_disposed || _refreshingAccesses) co_return;
    _refreshingAccesses = true;
    Q_EMIT changed();
    const LifetimeGuard alive(this);
    std::exception_ptr failure;
    try {
        co_await _session->sync();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive && !_disposed) {
        _refreshingAccesses = false;
        Q_EMIT changed();
        if (_session->lastError()) Q_EMIT messageBarRequested(*_session->lastError());
    }
    if (failure) std::rethrow_exception(failure);
}

void HomeController::_onSessionChanged() {
    if (_disposed) return;
    _applyAccesses();
    _loadProfile();
    startDetached(_loadFinance(), QStringLiteral("finance load"), QStringLiteral("[HOME]"));
}

void HomeController::changeServer(const QString& serverId) {
    if (_disposed || serverId.isNull()) return;
    const QList<ClientAccess> matching = accessesForServer(_accesses, serverId);
    if (matching.isEmpty()) return;
    _selectedAccessId = matching.constFirst().id;
    Q_EMIT changed();
    startDetached(_activateSelectedService(), QStringLiteral("engine activation"), QStringLiteral("[HOME]"));
}

void HomeController::changeProtocol(const QString& accessId) {
    if (_disposed || accessId.isNull()) return;
    const QList<ClientAccess> offered = _protocolAccesses();
    const bool known = std::any_of(offered.begin(), offered.end(), [&](const ClientAccess& a) { return a.id == accessId; });
    if (!known) return;
    _selectedAccessId = accessId;
    Q_EMIT changed();
    startDetached(_activateSelectedService(), QStringLiteral("engine activation"), QStringLiteral("[HOME]"));
}

// ---- logout -------------------------------------------------------------------------------

QCoro::Task<bool> HomeController::_logout() {
    if (_disposed || _loggingOut) co_return false;
    _loggingOut = true;
    Q_EMIT changed();
    ++_connectionGeneration;
    _stopAccessTimer();

    const LifetimeGuard alive(this);
    std::exception_ptr failure;
    try {
        ProtocolService* service = _protocolService;
        if (service->isRunning() || _state == State::connected || _state == State::connecting) {
            co_await service->stop();
            // The engines go with the screen; a logout that lost it does not forget the session.
            if (!alive || _disposed) co_return false;
        }
        if (_protocolService->isRunning()) throw BadStateException(QStringLiteral("VPN не остановился"));
        co_await _session->clear();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!alive || _disposed) co_return false;
        Q_EMIT messageBarRequested(QStringLiteral("Не удалось безопасно выйти: ") + errorText(failure) +
                                   QStringLiteral(". VPN оставлен включённым, сессия не удалена."));
        _loggingOut = false;
        Q_EMIT changed();
        co_return false;
    }
    if (!alive || _disposed) co_return true;
    _state = State::disconnected;
    _message.reset();
    _accesses.clear();
    _selectedAccessId.reset();
    Q_EMIT changed();
    _loggingOut = false;
    Q_EMIT changed();
    co_return true;
}

// ---- status monitors ----------------------------------------------------------------------

void HomeController::_syncPingMonitor(State state) {
    const QString target = _settings.ping.latencyTarget.host();
    if (state != State::connected) {
        dropTimer(_pingTimer);
        ++_pingGeneration;
        consoleLine(QStringLiteral("[PING] monitor stopped state=") + stateInFull(state) + QStringLiteral("; display=--"));
        if (_pingText && !_disposed) {
            _pingText.reset();
            ++_pingRevision;
            Q_EMIT changed();
        }
        return;
    }
    if (_pingTimer) return;  // a repeated `connected` keeps the running monitor
    const quint64 generation = ++_pingGeneration;
    consoleLine(QStringLiteral("[PING] monitor started server=") + server() + QStringLiteral(" target=") + target);
    startDetached(_refreshPing(generation), QStringLiteral("ping"), QStringLiteral("[PING]"));
    _pingTimer = new QTimer(this);
    _pingTimer->setInterval(_settings.pingInterval);
    connect(_pingTimer, &QTimer::timeout, this, [this, generation] {
        startDetached(_refreshPing(generation), QStringLiteral("ping"), QStringLiteral("[PING]"));
    });
    _pingTimer->start();
}

QCoro::Task<> HomeController::_refreshPing(quint64 generation) {
    if (_pingInFlight) {
        consoleLine(QStringLiteral("[PING] main skipped tick: previous probe still running"));
        co_return;
    }
    if (generation != _pingGeneration) {
        consoleLine(QStringLiteral("[PING] main skipped tick: stale generation=") + QString::number(generation));
        co_return;
    }
    if (_state != State::connected || _disposed) {
        consoleLine(QStringLiteral("[PING] main skipped tick: connected=") + yesNo(_state == State::connected) +
                    QStringLiteral(" mounted=") + yesNo(!_disposed));
        co_return;
    }
    _pingInFlight = true;
    const QString serverBefore = server();
    consoleLine(QStringLiteral("[PING] main measuring server=") + serverBefore + QStringLiteral(" target=") +
                _settings.ping.latencyTarget.host());
    const LifetimeGuard alive(this);
    try {
        const std::optional<QString> value = co_await _pingService.measure();
        consoleLine(QStringLiteral("[PING] main measure result server=") + (alive ? server() : serverBefore) +
                    QStringLiteral(" value=") + value.value_or(QStringLiteral("null")));
        if (!alive || _disposed) {
            if (alive) _pingInFlight = false;
            consoleLine(QStringLiteral("[PING] main discarded value: widget unmounted"));
            co_return;
        }
        _pingInFlight = false;
        if (generation != _pingGeneration) {
            consoleLine(QStringLiteral("[PING] main discarded value: stale generation=") + QString::number(generation));
            co_return;
        }
        if (_state != State::connected) {
            consoleLine(QStringLiteral("[PING] main discarded value: VPN no longer connected"));
            co_return;
        }
        if (!value) {
            consoleLine(QStringLiteral("[PING] main keeping last successful value=") + _pingText.value_or(QStringLiteral("--")) +
                        QStringLiteral(" after failed measurement"));
            co_return;
        }
        _pingText = value;
        ++_pingRevision;
        Q_EMIT changed();
        consoleLine(QStringLiteral("[PING] main state set value=") + *value);
    } catch (...) {
        if (!alive) co_return;
        consoleLine(QStringLiteral("[PING] main caught ping failure; keeping last successful value=") +
                    _pingText.value_or(QStringLiteral("--")));
        _pingInFlight = false;
    }
}

QCoro::Task<> HomeController::_refreshExternalIp(int attempts, bool clear) {
    const quint64 generation = ++_externalIpGeneration;
    if (clear && !_disposed) {
        _externalIp.reset();
        Q_EMIT changed();
    }
    const LifetimeGuard alive(this);
    const std::optional<QString> result = co_await _externalIpRefresh->resolve(attempts);
    if (!alive || _disposed || generation != _externalIpGeneration) co_return;
    _externalIp = result;
    Q_EMIT changed();
    consoleLine(QStringLiteral("[IP] external ip=") + result.value_or(QStringLiteral("null")) +
                QStringLiteral(" connected=") + yesNo(_state == State::connected));
}

QCoro::Task<> HomeController::_loadFinance() {
    const auto& session = _session->session();
    if (!session) {
        if (!_disposed) {
            _finance.reset();
            _financeUnavailable = true;
            Q_EMIT changed();
        }
        co_return;
    }
    const DeviceCredential credential = session->credential;
    const LifetimeGuard alive(this);
    std::optional<ClientFinance> figures;
    bool failed = false;
    try {
        figures = co_await _session->client().finance(credential);
    } catch (...) {
        failed = true;  // shown like a missing answer; the next session change loads again
    }
    if (!alive || _disposed) co_return;
    _finance = failed ? std::nullopt : figures;
    _financeUnavailable = !_finance;
    Q_EMIT changed();
}

void HomeController::_loadProfile() {
    const auto& session = _session->session();
    if (!session || _disposed) return;
    const ClientProfile& profile = session->profile;
    const QString displayName = profile.displayName.isEmpty() ? profile.nickname : profile.displayName;
    _profileDisplayName = displayName;
    Q_EMIT changed();
    consoleLine(QStringLiteral("[PROFILES] loaded profile=") + displayName);
}

}  // namespace ovrin
