/*
 * Coordinates the device session: restore loads it from the store, activate enrols it, sync
 * refreshes it from the Control API, and clear forgets it. Every store write and delete goes
 * through _serializeStorage, a ticket queue woken by storageAdvanced. Both activate and clear bump
 * _generation, so sync results captured under an older generation are dropped. Concurrent sync
 * calls share one run, numbered by _syncRun and announced by syncFinished. After every await, each
 * coroutine checks its LifetimeGuard before touching members.
 */
#include "services/session/session_controller.h"

#include "support/signal_wait.h"

#include "services/api/activation_result.h"
#include "services/api/control_api_client.h"
#include "services/api/control_api_exceptions.h"
#include "platform/secret_protection.h"
#include "support/console.h"
#include "support/date_time.h"
#include "support/file_io.h"
#include "support/lifetime.h"

namespace ovrin {

SessionPersistenceException makeSessionPersistenceException() {
    return SessionPersistenceException(QStringLiteral(
        "Код принят: устройство зарегистрировано на сервере, но сессию не удалось сохранить на этом "
        "компьютере. Секрет устройства выдаётся один раз, поэтому восстановить сессию нельзя. "
        "Запросите у администратора новый код активации."));
}

SessionPersistenceException makeSecretProtectionUnavailableException() {
    return SessionPersistenceException(QStringLiteral(
        "Не удалось подготовить защищённое хранение секрета устройства на этом компьютере. Код "
        "активации не отправлен и остаётся действительным. Проверьте права доступа к папке "
        "пользователя и повторите попытку."));
}

SessionController::SessionController(std::shared_ptr<ControlApiClient> client, DeviceIdentity identity,
                                     std::shared_ptr<SessionStore> store, QObject* parent)
    : QObject(parent), _client(std::move(client)), _identity(std::move(identity)), _store(std::move(store)) {}

SessionController::~SessionController() = default;

namespace {
SessionClosedException makeSessionClosedException() {
    return SessionClosedException(
        QStringLiteral("the session controller closed while this step was waiting"));
}
}  // namespace

QCoro::Task<> SessionController::restore() {
    const LifetimeGuard alive(this);
    std::optional<ClientSession> stored = co_await _store->read();
    if (!alive) throw makeSessionClosedException();
    _session = std::move(stored);
    // An incomplete stored session is still kept in _session, but the status becomes
    // unauthenticated.
    _status = (_session && _session->isComplete()) ? Status::authenticated : Status::unauthenticated;
    _notify();
}

QCoro::Task<> SessionController::sync() {
    // The run is started without being awaited. The flag stays set until _runSync clears it, so
    // later callers only wait.
    if (!_syncInFlight) {
        _syncInFlight = true;
        // Starts at once and runs on its own; every caller below waits for this run.
        _runSync(++_syncRun);
    }
    const quint64 run = _syncRun;
    const LifetimeGuard alive(this);
    // A caller waits until its run number has finished. Example: run 3 is in flight, so a caller
    // takes 3 and loops until _syncFinishedRun reaches 3.
    while (_syncFinishedRun < run) {
        co_await nextSignal(this, &SessionController::syncFinished);
        if (!alive) throw makeSessionClosedException();
    }
    // The error is rethrown only if the finished run is exactly this caller's run.
    if (_syncFinishedRun == run && _syncFinishedError) std::rethrow_exception(_syncFinishedError);
}

QCoro::Task<> SessionController::_runSync(quint64 run) {
    const LifetimeGuard alive(this);
    std::exception_ptr error;
    try {
        co_await _syncOnce();
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive) co_return;  // waiting callers were woken by the destruction
    _syncInFlight = false;
    _syncFinishedRun = run;
    _syncFinishedError = error;
    Q_EMIT syncFinished();
}

QCoro::Task<> SessionController::_syncOnce() {
    // Without a complete session, the status becomes unauthenticated and no request is sent.
    if (!_session || !_session->isComplete()) {
        _status = Status::unauthenticated;
        _notify();
        co_return;
    }
    if (_isSyncing) co_return;
    const qint64 g = _generation;
    _isSyncing = true;
    _notify();

    std::optional<ClientSession> updated;
    std::exception_ptr failure;
    const LifetimeGuard alive(this);
    try {
        // The credential is copied because clear may reset _session during the awaits below.
        const DeviceCredential credential = _session->credential;
        ClientProfile profile = co_await _client->me(credential);
        if (!alive) co_return;
        QList<ClientAccess> accesses = co_await _client->accesses(credential);
        if (!alive) co_return;
        // A clear or activate that ran during the requests changed _generation, so the fetched
        // data is discarded.
        if (_generation == g && _session) {
            updated = _session->copyWith(std::move(accesses), std::move(profile), nowInstant());
            // Named first: g++ 12 destroys a lambda temporary inside a co_await expression twice.
            std::function<QCoro::Task<>()> step = [this, session = *updated, g] { return _writeIfCurrent(session, g); };
            // The write waits its turn in the queue, and _writeIfCurrent skips it if the
            // generation moved in the meantime.
            co_await _serializeStorage(std::move(step));
            if (!alive) co_return;
            // The generation is checked again because it can change while the write waits in the
            // queue.
            if (_generation == g) {
                _session = updated;
                _status = Status::authenticated;
                _lastError.reset();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;

    std::exception_ptr unexpected;
    std::optional<QString> revokedMessage;
    // Failures are sorted by type. Storage failures, revocation and API errors are handled here.
    // Anything else is rethrown only after _isSyncing is reset.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const FileSystemException& e) {
            // The session could not be stored: keep working with it in memory.
            if (_generation == g && updated) {
                _session = updated;
                _status = Status::authenticated;
                _lastError.reset();
            }
            consoleLine(QStringLiteral("[SESSION] persistence skipped: ") + e.message());
        } catch (const SessionInvalidException& e) {
            revokedMessage = e.message();
        } catch (const ControlApiException& e) {
            // Unreachable or refused: the last known session and accesses stay in use.
            if (_generation == g) _lastError = e.message();
        } catch (...) {
            unexpected = failure;
        }
    }
    if (revokedMessage) {
        // Only a revocation under the current generation clears the session, but the revocation
        // message is reported either way.
        if (_generation == g) {
            try {
                co_await clear();
            } catch (...) {
                consoleLine(QStringLiteral("[SESSION] persistence skipped: ") +
                            errorText(std::current_exception()));
            }
            if (!alive) co_return;
        }
        _lastError = revokedMessage;
    }
    _isSyncing = false;
    _notify();
    if (unexpected) std::rethrow_exception(unexpected);
}

QCoro::Task<> SessionController::_writeIfCurrent(ClientSession session, qint64 generation) {
    // A clear queued earlier wins over this write.
    if (_generation != generation) co_return;
    co_await _store->write(std::move(session));
}

QCoro::Task<> SessionController::_writeWithRetry(ClientSession session) {
    // Its own reference: the retry must not reach through a controller destroyed meanwhile.
    const std::shared_ptr<SessionStore> store = _store;
    bool firstFailed = false;
    try {
        co_await store->write(session);
    } catch (...) {
        firstFailed = true;
    }
    if (firstFailed) co_await store->write(std::move(session));
}

QCoro::Task<> SessionController::activate(QString code) {
    // The code is spent once the server sees it: first prove that the secret it yields can be
    // kept here (a device key with a wrong owner or mode, no home folder, ...).
    bool protectable = true;
    try {
        // This runs before any network call, so a failure leaves the one-time code unspent.
        verifySecretProtection();
    } catch (...) {
        consoleLine(QStringLiteral("[SESSION] secret protection unavailable: ") + errorText(std::current_exception()));
        protectable = false;
    }
    if (!protectable) {
        // An existing session keeps its status. Only a device without a session is marked
        // unauthenticated.
        if (!_session) {
            _status = Status::unauthenticated;
            _notify();
        }
        throw makeSecretProtectionUnavailableException();
    }
    std::optional<ActivationResult> result;
    const LifetimeGuard alive(this);
    try {
        result = co_await _client->activate(code, _identity);
    } catch (...) {
        if (alive && !_session) {
            _status = Status::unauthenticated;
            _notify();
        }
        throw;
    }
    // The server has spent the code, but nobody is left to keep the secret it answered.
    if (!alive) throw makeSessionPersistenceException();
    const ClientSession fresh{result->credential, _identity, result->profile, result->accesses, nowInstant()};
    // Bumping the generation invalidates any sync still in flight, so it cannot overwrite this
    // fresh session.
    const qint64 g = ++_generation;
    bool stored = true;
    try {
        std::function<QCoro::Task<>()> step = [this, fresh] { return _writeWithRetry(fresh); };
        co_await _serializeStorage(std::move(step));
    } catch (...) {
        stored = false;
    }
    if (!alive) {
        // Stored: the next start restores the session.
        if (!stored) throw makeSessionPersistenceException();
        co_return;
    }
    // This resets _session as well, so an older session kept in memory is dropped too.
    if (!stored) {
        // The secret the server issued once is dropped; the user needs a new code.
        _session.reset();
        _status = Status::unauthenticated;
        _notify();
        throw makeSessionPersistenceException();
    }
    // A clear or activate that ran during the write wins, and this result is not applied.
    if (_generation != g) co_return;
    _session = fresh;
    _status = Status::authenticated;
    _lastError.reset();
    _notify();
}

QCoro::Task<> SessionController::clear() {
    // Memory and status are reset before the files are deleted, and the generation bump cancels
    // queued sync writes.
    ++_generation;
    _session.reset();
    _status = Status::unauthenticated;
    _notify();
    std::function<QCoro::Task<>()> step = [this] { return _store->clear(); };
    co_await _serializeStorage(std::move(step));
}

QCoro::Task<> SessionController::_serializeStorage(std::function<QCoro::Task<>()> step) {
    // Tickets are served strictly in order. Example: with tickets 0, 1 and 2 waiting, each
    // storageAdvanced wakes all of them, but only the one equal to _storageServing proceeds.
    const quint64 ticket = _storageNextTicket++;
    const LifetimeGuard alive(this);
    while (_storageServing != ticket) {
        co_await nextSignal(this, &SessionController::storageAdvanced);
        if (!alive) throw makeSessionClosedException();  // the step never ran
    }
    std::exception_ptr error;
    try {
        co_await step();
    } catch (...) {
        error = std::current_exception();
    }
    // After destruction, the queue counters belong to a controller that no longer exists, so they
    // are not touched.
    if (!alive) {
        if (error) std::rethrow_exception(error);
        co_return;
    }
    // The queue moves on even when the step failed, so a failure never blocks later steps.
    ++_storageServing;
    Q_EMIT storageAdvanced();
    if (error) std::rethrow_exception(error);
}

}  // namespace ovrin
