#pragma once
// One protocol's "prepare and start" step of a connection attempt: fetch the access's
// parameters, write the engine's configuration, check the engine program, start the engine.
//
// The connection orchestrator owns one strategy per protocol and runs it after it has chosen the
// engine and taken the attempt's generation. A strategy re-checks `superseded()` after each of
// its waits and returns quietly when it holds (a stop, logout or newer attempt came meanwhile).
// A strategy object may be gone after a wait: copy what it needs into locals before the first one.
#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "models/client_access.h"
#include "services/vpn/protocol_service.h"
#include "support/errors.h"

namespace ovrin {

class SessionController;

class ConnectionAttempt {
  public:
    ClientAccess access;
    SessionController* session = nullptr;  // the app's; outlives the attempt
    ProtocolService* engine = nullptr;     // the current engine for this access
    std::function<bool()> superseded;      // the screen is gone or a newer generation began

    // Starts the engine; from here on a failure may be the engine's own (its errorMessage).
    QCoro::Task<> startEngine(QString configPath, QString executablePath) {
        _engineStarted = true;
        ProtocolService* target = engine;
        co_await target->start(std::move(configPath), std::move(executablePath));
    }
    bool engineStarted() const { return _engineStarted; }

  private:
    bool _engineStarted = false;
};

// The attempt ends with exactly this text on the screen (a precondition of the protocol failed).
OVRIN_EXCEPTION(ConnectionRefusal, AppException)

class ConnectionStrategy {
  public:
    virtual ~ConnectionStrategy() = default;
    // Fails with the step's exception; the orchestrator turns it into the screen's message.
    virtual QCoro::Task<> prepareAndStart(ConnectionAttempt& attempt) = 0;
};

}  // namespace ovrin
