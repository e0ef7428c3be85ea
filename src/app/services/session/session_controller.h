#pragma once
// The single owner of the device session at run time: restores it from disk, enrols the device,
// keeps the session in step with the Control API and forgets it. Screens observe `changed()`.
//
// Overlap is controlled by three means: one in-flight sync shared by every caller, the generation
// counter (results overtaken by clear/activate are dropped) and the storage queue (file writes and
// deletes strictly in order).
//
// The controller may be destroyed while its coroutines wait (the window closes during a request):
// every one of them checks a LifetimeGuard after each wait and never touches the controller again;
// a caller still waiting gets SessionClosedException (or the activation's persistence failure).
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "models/client_session.h"
#include "models/device_identity.h"
#include "services/session/session_store.h"
#include "support/errors.h"

namespace ovrin {

class ControlApiClient;

// The session was enrolled on the server but could not be stored here; the secret is lost.
OVRIN_MESSAGE_EXCEPTION(SessionPersistenceException, AppException)
SessionPersistenceException makeSessionPersistenceException();
// The activation stopped before the code was sent: the secret could not be protected here. The
// code is still valid, so the text says so (the persistence text above would say it was spent).
SessionPersistenceException makeSecretProtectionUnavailableException();
// The controller was destroyed while a caller's step was still waiting (for the Control API, the
// storage queue or a shared sync); the step did not finish.
OVRIN_EXCEPTION(SessionClosedException, AppException)

class SessionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY changed)
public:
    enum class Status { unknown, unauthenticated, authenticated };
    Q_ENUM(Status)

    SessionController(std::shared_ptr<ControlApiClient> client, DeviceIdentity identity,
                      std::shared_ptr<SessionStore> store, QObject* parent = nullptr);
    ~SessionController() override;

    Status status() const { return _status; }
    const std::optional<ClientSession>& session() const { return _session; }
    bool isSyncing() const { return _isSyncing; }
    const std::optional<QString>& lastError() const { return _lastError; }
    QString lastErrorText() const { return _lastError.value_or(QString()); }
    qint64 generation() const { return _generation; }
    ControlApiClient& client() const { return *_client; }
    // The configuration directory the session's files live in, resolved once at start-up (empty
    // when the store keeps the session elsewhere). Screens put their own files there.
    QString configDirectory() const { return _store->directory(); }

    QCoro::Task<> restore();
    // Proves first that the secret can be protected here (verifySecretProtection); when it cannot,
    // fails with SessionPersistenceException and sends nothing, so the one-time code is not spent.
    QCoro::Task<> activate(QString code);
    // Callers during a running sync share it. Fails only with unexpected failures.
    QCoro::Task<> sync();
    QCoro::Task<> clear();

Q_SIGNALS:
    void changed();
    // Internal: one storage step has finished (wakes the next one in the queue).
    void storageAdvanced();
    // Internal: the in-flight sync has finished.
    void syncFinished();

private:
    QCoro::Task<> _syncOnce();
    QCoro::Task<> _runSync(quint64 run);
    QCoro::Task<> _writeIfCurrent(ClientSession session, qint64 generation);
    QCoro::Task<> _writeWithRetry(ClientSession session);
    // Runs `step` after every earlier storage step; the caller gets this step's own outcome.
    QCoro::Task<> _serializeStorage(std::function<QCoro::Task<>()> step);
    void _notify() { Q_EMIT changed(); }

    std::shared_ptr<ControlApiClient> _client;
    DeviceIdentity _identity;
    std::shared_ptr<SessionStore> _store;

    Status _status = Status::unknown;
    std::optional<ClientSession> _session;
    bool _isSyncing = false;
    std::optional<QString> _lastError;
    qint64 _generation = 0;

    bool _syncInFlight = false;
    quint64 _syncRun = 0;               // number of the latest sync run
    quint64 _syncFinishedRun = 0;       // number of the latest finished run
    std::exception_ptr _syncFinishedError;

    quint64 _storageNextTicket = 0;
    quint64 _storageServing = 0;
};

}  // namespace ovrin
