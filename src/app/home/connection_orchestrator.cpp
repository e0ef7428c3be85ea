/*
 * Drives the home screen's connection: it owns one engine per runtime kind, plus a SingBoxService,
 * keeps one engine as current, and copies that engine's state changes into HomeViewModel.
 * toggleConnection either stops the current engine or runs an attempt. The attempt syncs the
 * session, checks the selected access, switches engines and then hands off to the protocol's
 * ConnectionStrategy. A generation counter is raised by every disconnect, new attempt and dispose,
 * so a coroutine that resumes after a wait can tell it has been overtaken. While connected, a
 * timer re-syncs the session, and applyAccesses stops the engine when the selected access
 * disappears.
 */
#include "home/connection_orchestrator.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "home/home_state_labels.h"
#include "home/home_timer.h"
#include "home/home_view_model.h"
#include "services/api/control_api_exceptions.h"
#include "services/session/access_selection.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria_runtime.h"
#include "services/vpn/sing_box_service.h"
#include "services/vpn/xray_runtime.h"
#include "services/vpn/xray_service.h"
#include "support/console.h"
#include "support/date_time.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

using State = ProtocolServiceState;

// Takes the options and helper path by value, so both live in the coroutine frame across the wait.
QCoro::Task<bool> verifyXrayHelper(XrayRuntime::Options runtime, QString helper) {
    const XrayRuntime checked(std::move(runtime));
    co_return co_await checked.verifyFile(std::move(helper));
}

// A verifyHelper given in the settings is kept. Otherwise one is installed that checks the helper
// file against settings.xrayRuntime, captured by value here.
XrayService* defaultXrayEngine(const HomeSettings& settings) {
    XrayServiceSettings xray = settings.xrayService;
    if (!xray.verifyHelper) {
        // The helper must be the one of the runtime the connection was checked against.
        xray.verifyHelper = [runtime = settings.xrayRuntime](QString helper) {
            return verifyXrayHelper(runtime, std::move(helper));
        };
    }
    return new XrayService(std::move(xray));
}

// Returns a new engine for the kind, or null for unsupported. The final return covers a value
// outside the listed kinds.
ProtocolService* defaultEngine(ProtocolRuntimeKind kind, const HomeSettings& settings) {
    switch (kind) {
        case ProtocolRuntimeKind::hysteria:
            return new Hysteria2Service(settings.configDirectory, settings.hysteriaStopTimeout,
                                        settings.hysteriaCleanup);
        case ProtocolRuntimeKind::xray:
            return defaultXrayEngine(settings);
        case ProtocolRuntimeKind::unsupported:
            return nullptr;
    }
    return nullptr;
}

// Disposes an engine the screen no longer holds and deletes it afterwards. Runs on its own: it
// never touches the screen, which may be gone by then.
QCoro::Task<> disposeEngine(ProtocolService* engine) {
    // The guard notices if the engine was deleted while disposing, so deleteLater only reaches a
    // live object. A dispose failure is held and rethrown after that, so the engine is still
    // released.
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

QString noRuntimeText(const ClientAccess& access) {
    return QStringLiteral("Для протокола ") + accessProtocolLabel(access.protocol) +
           QStringLiteral(" ещё не настроен клиентский runtime.");
}

}  // namespace

// A hysteria engine is always present and starts as current: when the factory gives null, the
// default stands in. The xray slot may stay null, in which case _engineForAccess reports that no
// runtime exists. _singBox is kept outside _engines.
ConnectionOrchestrator::ConnectionOrchestrator(SessionController* session, HomeViewModel* view,
                                               const HomeSettings& settings, QObject* parent)
    : QObject(parent), _session(session), _view(view), _accessCheckInterval(settings.accessCheckInterval) {
    const auto factory = settings.engineFactory ? settings.engineFactory : defaultEngine;
    ProtocolService* hysteria = factory(ProtocolRuntimeKind::hysteria, settings);
    if (!hysteria) hysteria = defaultEngine(ProtocolRuntimeKind::hysteria, settings);
    _engines[ProtocolRuntimeKind::hysteria] = hysteria;
    _singBox = new SingBoxService();
    _engines[ProtocolRuntimeKind::xray] = factory(ProtocolRuntimeKind::xray, settings);
    _current = hysteria;
    _stateSubscription = _listenTo(hysteria);
}

// dispose returns at once after its first run, so an explicit dispose followed by destruction does
// the work only once.
ConnectionOrchestrator::~ConnectionOrchestrator() {
    dispose();
}

void ConnectionOrchestrator::dispose() {
    if (_disposed) return;
    _disposed = true;
    // Raising the generation makes any attempt still waiting see itself as superseded.
    ++_generation;
    dropTimer(_accessTimer);
    disconnect(_stateSubscription);
    QList<ProtocolService*> engines{_singBox};
    // std::exchange clears each map slot, so engine() returns null afterwards and each pointer is
    // collected once.
    for (auto& [kind, engine] : _engines) engines << std::exchange(engine, nullptr);
    _singBox = nullptr;
    _current = nullptr;
    // Disposal runs detached and deletes later; this object forgets the engines now.
    for (ProtocolService* engine : engines)
        if (engine)
            startDetached(disposeEngine(engine), QStringLiteral("engine dispose"), QStringLiteral("[HOME]"));
}

ProtocolService* ConnectionOrchestrator::engine(ProtocolRuntimeKind kind) const {
    const auto found = _engines.find(kind);
    return found == _engines.end() ? nullptr : found->second;
}

void ConnectionOrchestrator::addStrategy(const QString& protocol,
                                         std::unique_ptr<ConnectionStrategy> strategy) {
    // Keys are lowercased, and toggleConnection looks up access.protocol.toLower(), so "VLESS" and
    // "vless" reach one strategy. Adding again replaces the earlier strategy.
    _strategies[protocol.toLower()] = std::move(strategy);
}

// ---- connect and disconnect -------------------------------------------------------------------

QCoro::Task<> ConnectionOrchestrator::toggleConnection() {
    if (_disposed || _view->state() == State::stopping) co_return;
    const LifetimeGuard alive(this);
    // alive tells whether this object still exists after each co_await.
    const auto gone = [&] { return !alive || _disposed; };

    if (_view->state() == State::connecting || _view->state() == State::connected) {
        // Raising the generation here also ends an attempt that is still connecting: its next
        // superseded() check returns true.
        ++_generation;
        stopAccessTimer();
        // Held locally because an engine switch during the wait can change _current.
        ProtocolService* engine = _current;
        bool failed = false;
        try {
            co_await engine->stop();
        } catch (...) {
            failed = true;
        }
        // The view is left alone if this object was disposed or destroyed during the stop.
        if (gone()) co_return;
        if (failed) {
            _view->setConnection(State::error, QStringLiteral("Не удалось остановить ") + _view->protocol() +
                                                   QStringLiteral("."));
        } else if (_view->state() == State::connecting && engine == _current && !engine->isRunning() &&
                   engine->state() == State::error) {
            // An engine that failed earlier stays in `error` on stop and reports nothing: the
            // attempt abandoned here would otherwise leave the screen connecting for good.
            _view->setConnection(State::disconnected, std::nullopt);
        }
        co_return;
    }

    const auto fail = [this](const QString& message) { _view->setConnection(State::error, message); };
    _view->setConnection(State::connecting, std::nullopt);
    // The attempt's generation is taken before its first wait: a disconnect, logout or newer
    // attempt during the session sync or the engine switch ends it as well.
    const quint64 generation = ++_generation;
    // Captures by reference, so it is used only inside this frame; the attempt gets its own copy
    // below.
    const auto superseded = [&] { return gone() || _generation != generation; };

    std::optional<QString> syncFailure;
    try {
        co_await _session->sync();
    } catch (...) {
        syncFailure = errorText(std::current_exception());
    }
    if (superseded()) co_return;
    if (syncFailure) {
        fail(QStringLiteral("Не удалось обновить доступ: ") + *syncFailure);
        co_return;
    }
    // The view's list is refreshed even when the sync recorded an error. A lastError still fails
    // the attempt, since the access may be stale.
    applyAccesses();
    if (_session->lastError()) {
        fail(QStringLiteral("Не удалось подтвердить актуальность доступа: ") + *_session->lastError());
        co_return;
    }
    const std::optional<ClientAccess> selected = _view->selectedAccess();
    // Usability is judged at the current instant, so an access that expired since the last list
    // fails here.
    if (!selected || !selected->isUsable(nowInstant())) {
        fail(QStringLiteral("Нет действующего доступа к выбранному серверу."));
        co_return;
    }
    const ClientAccess access = *selected;
    // AmneziaWG is refused by name before any engine lookup.
    if (access.protocol.toLower() == QLatin1String("amneziawg")) {
        fail(QStringLiteral("Протокол не поддерживается."));
        co_return;
    }
    ProtocolService* engine = _engineForAccess(access);
    if (!engine) {
        fail(noRuntimeText(access));
        co_return;
    }
    // The switch may replay the new engine's state into the view, which is why the screen is set
    // back to connecting afterwards.
    co_await _activateSelectedEngine();
    if (superseded()) co_return;

    _view->setConnection(State::connecting, std::nullopt);

    ConnectionAttempt attempt;
    attempt.access = access;
    attempt.session = _session;
    attempt.engine = engine;
    // Captures alive and generation by value, so the strategy can call it after this frame's
    // locals are gone.
    attempt.superseded = [this, alive, generation] {
        return !alive || _disposed || _generation != generation;
    };

    const QString kind = access.protocol.toLower();
    const auto found = _strategies.find(kind);
    if (found == _strategies.end()) {
        fail(QStringLiteral("Протокол ") + access.protocol + QStringLiteral(" пока не поддерживается."));
        co_return;
    }
    ConnectionStrategy* strategy = found->second.get();
    std::exception_ptr failure;
    try {
        co_await strategy->prepareAndStart(attempt);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that arrives after supersession is dropped: a newer attempt or the disconnect now
    // owns the screen.
    if (!failure || attempt.superseded()) co_return;
    fail(_failureText(failure, attempt));
}

QString ConnectionOrchestrator::_failureText(const std::exception_ptr& failure,
                                             const ConnectionAttempt& attempt) const {
    // Known exception types give their own message, and ControlApiException gets a prefix.
    // Anything else falls through to the engine's message or the generic text.
    try {
        std::rethrow_exception(failure);
    } catch (const ConnectionRefusal& e) {
        return e.message();
    } catch (const HysteriaRuntimeException& e) {
        return e.message();
    } catch (const XrayRuntimeException& e) {
        return e.message();
    } catch (const XrayServiceException& e) {
        return e.message();
    } catch (const ControlApiException& e) {
        return QStringLiteral("Не удалось получить VLESS-конфигурацию: ") + e.message();
    } catch (...) {
    }
    // The engine's message only when this attempt ran it: before that it is an earlier run's.
    if (attempt.engineStarted() && attempt.engine->errorMessage()) return *attempt.engine->errorMessage();
    return QStringLiteral("Не удалось запустить ") + accessProtocolLabel(attempt.access.protocol) +
           QStringLiteral(". Проверьте локальные файлы runtime.");
}

// ---- the current engine -----------------------------------------------------------------------

ProtocolService* ConnectionOrchestrator::_engineForAccess(const ClientAccess& access) const {
    const ProtocolRuntimeKind kind = runtimeKindForProtocol(access.protocol);
    if (kind == ProtocolRuntimeKind::unsupported) return nullptr;
    return engine(kind);
}

// Does nothing without a selected access, without an engine for it, or when that engine is already
// current.
QCoro::Task<> ConnectionOrchestrator::_activateSelectedEngine() {
    const auto selected = _view->selectedAccess();
    ProtocolService* engine = selected ? _engineForAccess(*selected) : nullptr;
    if (!engine || engine == _current) co_return;
    const LifetimeGuard alive(this);
    const ProtocolSwitchResult result = co_await switchProtocolService(_current, engine);
    if (!alive || _disposed) co_return;
    switch (result.status) {
        case ProtocolSwitchStatus::stopFailed:
            _view->setConnection(State::error, result.message);
            break;
        case ProtocolSwitchStatus::alreadySelected:
            break;
        case ProtocolSwitchStatus::switched:
            // The subscription moves to the new engine; events from the old one would be ignored
            // anyway, because it is no longer _current.
            disconnect(_stateSubscription);
            _current = engine;
            _view->setConnection(engine->state(), engine->errorMessage());
            _stateSubscription = _listenTo(engine);
            break;
    }
}

QMetaObject::Connection ConnectionOrchestrator::_listenTo(ProtocolService* engine) {
    // The engine pointer is captured so _onEngineState can drop events from an engine that is not
    // current.
    return engine->connectStates(this, [this, engine](State state) { _onEngineState(engine, state); });
}

void ConnectionOrchestrator::_onEngineState(ProtocolService* engine, State state) {
    if (_disposed || engine != _current) return;
    consoleLine(QStringLiteral("[PING] main received VPN state=") + stateInFull(state) +
                QStringLiteral(" protocol=") + _view->protocol());
    // Starts from the view's message. On error it is replaced by the engine's message or a generic
    // one, on disconnected or connecting it is cleared, and any other state keeps it.
    std::optional<QString> message = _view->message();
    if (state == State::error) {
        message = engine->errorMessage().value_or(QStringLiteral("Не удалось запустить ") +
                                                  _view->protocol() + QStringLiteral("."));
    } else if (state == State::disconnected || state == State::connecting) {
        message.reset();
    }
    _view->setConnection(state, message);
    // The access re-check runs only while connected; every other state stops it.
    if (state == State::connected)
        startAccessTimer();
    else
        stopAccessTimer();
    Q_EMIT engineStateChanged(state);
}

// ---- access re-check ----------------------------------------------------------------------------

void ConnectionOrchestrator::startAccessTimer() {
    // Any previous timer is dropped first, so at most one runs.
    dropTimer(_accessTimer);
    _accessTimer = new QTimer(this);
    _accessTimer->setInterval(_accessCheckInterval);
    connect(_accessTimer, &QTimer::timeout, this, [this] {
        // A tick arriving after dispose or outside the connected state does nothing.
        if (_disposed || _view->state() != State::connected) return;
        // The outcome reaches the screen through the session's change notifications.
        startDetached(_session->sync(), QStringLiteral("access check"), QStringLiteral("[HOME]"));
    });
    _accessTimer->start();
}

void ConnectionOrchestrator::stopAccessTimer() {
    dropTimer(_accessTimer);
}

void ConnectionOrchestrator::applyAccesses() {
    if (_disposed) return;
    const auto& session = _session->session();
    // Without a session the list is empty, so a selected access counts as lost.
    const QList<ClientAccess> list =
        selectUsableAccesses(session ? session->accesses : QList<ClientAccess>{}, nowInstant());
    const std::optional<QString>& previous = _view->selectedAccessIdValue();
    const std::optional<ClientAccess> selected = selectAccess(list, previous);
    const std::optional<QString> selectedId = selected ? std::optional<QString>(selected->id) : std::nullopt;
    // An access is lost only when one was selected before, the new selection differs or is none,
    // and the screen is not disconnected. For example, previous "a", new selection none, state
    // connected: the engine is stopped.
    const bool lost = previous && selectedId != previous && _view->state() != State::disconnected;
    _view->setAccesses(list, selectedId);
    if (lost)
        startDetached(_stopForLostAccess(), QStringLiteral("stop for lost access"), QStringLiteral("[HOME]"));
    // accessesApplied is emitted only when a session exists.
    if (session) Q_EMIT accessesApplied();
}

QCoro::Task<> ConnectionOrchestrator::_stopForLostAccess() {
    // No stop is started while one is already in progress.
    if (_view->state() == State::stopping) co_return;
    _view->setMessage(QStringLiteral("Доступ отозван или сервер отключён. Соединение остановлено."));
    ProtocolService* engine = _current;
    try {
        co_await engine->stop();
    } catch (...) {
        // The engine's own events tell what happened.
    }
}

QCoro::Task<> ConnectionOrchestrator::refreshAccesses() {
    // The flag prevents overlapping refreshes. It is cleared only if this object survived the
    // sync, and the failure is rethrown afterwards so the caller still sees it.
    if (_disposed || _view->refreshingAccesses()) co_return;
    _view->setRefreshingAccesses(true);
    const LifetimeGuard alive(this);
    std::exception_ptr failure;
    try {
        co_await _session->sync();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive && !_disposed) {
        _view->setRefreshingAccesses(false);
        if (_session->lastError()) Q_EMIT messageBarRequested(*_session->lastError());
    }
    if (failure) std::rethrow_exception(failure);
}

void ConnectionOrchestrator::changeServer(const QString& serverId) {
    // A null id is ignored. A server with no matching access changes nothing; otherwise its first
    // access is selected.
    if (_disposed || serverId.isNull()) return;
    const QList<ClientAccess> matching = accessesForServer(_view->accesses(), serverId);
    if (matching.isEmpty()) return;
    _view->setSelectedAccessId(matching.constFirst().id);
    startDetached(_activateSelectedEngine(), QStringLiteral("engine activation"), QStringLiteral("[HOME]"));
}

void ConnectionOrchestrator::changeProtocol(const QString& accessId) {
    if (_disposed || accessId.isNull()) return;
    const QList<ClientAccess> offered = _view->protocolAccesses();
    // Only an id among the accesses the view offers for protocols is accepted.
    const bool known =
        std::any_of(offered.begin(), offered.end(), [&](const ClientAccess& a) { return a.id == accessId; });
    if (!known) return;
    _view->setSelectedAccessId(accessId);
    startDetached(_activateSelectedEngine(), QStringLiteral("engine activation"), QStringLiteral("[HOME]"));
}

}  // namespace ovrin
