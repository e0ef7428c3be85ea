#pragma once
// The one interface through which the screens see a VPN engine.
//
// Each engine controller owns three broadcast streams: `states`, `outputLines` and `errorLines`.
// Subscribe through connectStates()/connectOutputLines()/connectErrorLines(): they connect
// queued, so a listener hears an event only after the emitting call has returned, in emission
// order, and a listener that subscribes later does not hear earlier events. Nothing is emitted
// once the controller is disposed.
#include <QObject>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "support/errors.h"

namespace ovrin {

enum class ProtocolServiceState { disconnected, connecting, connected, stopping, error };

QString protocolServiceStateName(ProtocolServiceState state);

// A call that the controller's current state does not allow (disposed, already running).
OVRIN_EXCEPTION(ServiceStateException, AppException)
// A call with an unusable argument (an empty path).
OVRIN_EXCEPTION(ServiceArgumentException, AppException)

class ProtocolService : public QObject {
    Q_OBJECT
public:
    explicit ProtocolService(QObject* parent = nullptr);

    // Launches the engine with the configuration file and the engine program.
    virtual QCoro::Task<> start(QString configPath, QString executablePath) = 0;
    // Stops the engine; on success the state is `disconnected` and isRunning() is false.
    virtual QCoro::Task<> stop() = 0;
    // Stops (if needed), marks the controller disposed and closes its streams; once only.
    virtual QCoro::Task<> dispose() = 0;

    ProtocolServiceState state() const { return _state; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    virtual bool isRunning() const = 0;
    bool isDisposed() const { return _disposed; }

    template <typename Functor>
    QMetaObject::Connection connectStates(const QObject* context, Functor&& f) {
        return connect(this, &ProtocolService::states, context, std::forward<Functor>(f),
                       Qt::QueuedConnection);
    }
    template <typename Functor>
    QMetaObject::Connection connectOutputLines(const QObject* context, Functor&& f) {
        return connect(this, &ProtocolService::outputLines, context, std::forward<Functor>(f),
                       Qt::QueuedConnection);
    }
    template <typename Functor>
    QMetaObject::Connection connectErrorLines(const QObject* context, Functor&& f) {
        return connect(this, &ProtocolService::errorLines, context, std::forward<Functor>(f),
                       Qt::QueuedConnection);
    }

Q_SIGNALS:
    void states(ovrin::ProtocolServiceState state);
    void outputLines(const QString& line);
    void errorLines(const QString& line);
    // The three streams were closed by dispose().
    void closed();

protected:
    // Stores the state always; emits it only while the streams are open.
    void _setState(ProtocolServiceState state);
    // Stores the reason and moves to `error`.
    void _setError(const QString& message);
    void _setErrorMessage(std::optional<QString> message) { _errorMessage = std::move(message); }
    void _addOutputLine(const QString& line);
    void _addErrorLine(const QString& line);
    // Marks the controller disposed and closes the three streams.
    void _closeStreams();
    // Fails with "<ClassName> has been disposed." once disposed.
    void _throwIfDisposed() const;

private:
    ProtocolServiceState _state = ProtocolServiceState::disconnected;
    std::optional<QString> _errorMessage;
    bool _disposed = false;
};

}  // namespace ovrin

Q_DECLARE_METATYPE(ovrin::ProtocolServiceState)
