/*
 * Implements the state, error message and stream signals shared by the engine controllers.
 * Subclasses change state only through _setState() and _setError(). Once _closeStreams() sets the
 * disposed flag, every emitting helper goes silent and _throwIfDisposed() rejects further calls.
 */
#include "services/vpn/protocol_service.h"

#include <QMetaObject>

namespace ovrin {

QString protocolServiceStateName(ProtocolServiceState state) {
    switch (state) {
    case ProtocolServiceState::disconnected: return QStringLiteral("disconnected");
    case ProtocolServiceState::connecting: return QStringLiteral("connecting");
    case ProtocolServiceState::connected: return QStringLiteral("connected");
    case ProtocolServiceState::stopping: return QStringLiteral("stopping");
    case ProtocolServiceState::error: return QStringLiteral("error");
    }
    // This is reached only for a value outside the enum.
    return QStringLiteral("unknown");
}

ProtocolService::ProtocolService(QObject* parent) : QObject(parent) {
    // Registration lets the state pass through the queued connections that connectStates() makes.
    qRegisterMetaType<ovrin::ProtocolServiceState>("ovrin::ProtocolServiceState");
}

void ProtocolService::_setState(ProtocolServiceState state) {
    // The state is stored even after disposal, so state() stays accurate though no one is told.
    _state = state;
    if (!_disposed) Q_EMIT states(state);
}

void ProtocolService::_setError(const QString& message) {
    _errorMessage = message;
    _setState(ProtocolServiceState::error);
}

void ProtocolService::_addOutputLine(const QString& line) {
    if (!_disposed) Q_EMIT outputLines(line);
}

void ProtocolService::_addErrorLine(const QString& line) {
    if (!_disposed) Q_EMIT errorLines(line);
}

void ProtocolService::_closeStreams() {
    // Repeated calls do nothing, so closed() is emitted at most once.
    if (_disposed) return;
    _disposed = true;
    Q_EMIT closed();
}

void ProtocolService::_throwIfDisposed() const {
    if (_disposed) {
        // Only the last part of the class name is used: "ovrin::Hysteria2Service" becomes
        // "Hysteria2Service".
        throw ServiceStateException(QString::fromLatin1(metaObject()->className())
                                        .section(QStringLiteral("::"), -1) +
                                    QStringLiteral(" has been disposed."));
    }
}

}  // namespace ovrin
