/*
 * Protocol engine that can never run: start throws after the disposal check, and stop only reports
 * the disconnected state.
 */
#include "services/vpn/sing_box_service.h"

namespace ovrin {

SingBoxService::SingBoxService(QObject* parent) : ProtocolService(parent) {}

QCoro::Task<> SingBoxService::start(QString, QString) {
    _throwIfDisposed();
    throw ServiceStateException(QStringLiteral("sing-box is not supported by this client."));
    co_return;
}

QCoro::Task<> SingBoxService::stop() {
    _throwIfDisposed();
    _setState(ProtocolServiceState::disconnected);
    co_return;
}

QCoro::Task<> SingBoxService::dispose() {
    if (isDisposed()) co_return;
    // The stop failure is held until the streams are closed, so disposal finishes its cleanup
    // before rethrowing it.
    std::exception_ptr failure;
    try {
        co_await stop();
    } catch (...) {
        failure = std::current_exception();
    }
    _closeStreams();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ovrin
