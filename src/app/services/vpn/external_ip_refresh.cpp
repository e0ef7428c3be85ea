#include "services/vpn/external_ip_refresh.h"

#include <algorithm>

#include "support/lifetime.h"
#include "support/signal_wait.h"

namespace ovrin {

ExternalIpRefresh::ExternalIpRefresh(Lookup lookup, Delays delays, QObject* parent)
    : QObject(parent), _lookup(std::move(lookup)), _delays(delays) {}

// A pending pause ends through the owner's destruction; the waiting call then sees the guard
// gone and ends with nothing.
ExternalIpRefresh::~ExternalIpRefresh() = default;

QCoro::Task<std::optional<QString>> ExternalIpRefresh::resolve(int attempts) {
    if (_disposed) co_return std::nullopt;
    const quint64 generation = ++_generation;
    _interruptPause();

    const LifetimeGuard alive(this);
    const int count = std::min(attempts, static_cast<int>(_delays.size()));
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            _pausing = true;
            co_await waitForSignal(this, &ExternalIpRefresh::pauseInterrupted, _delays[static_cast<size_t>(i)]);
            if (!alive) co_return std::nullopt;
            if (_disposed || generation != _generation) co_return std::nullopt;
            _pausing = false;  // still this call's pause: nobody interrupted it
        }
        std::optional<QString> answer;
        try {
            const Lookup lookup = _lookup;  // the call may outlive this object
            answer = co_await lookup();
        } catch (...) {
            answer.reset();  // a failed lookup counts as no result
        }
        if (!alive) co_return std::nullopt;
        if (_disposed || generation != _generation) co_return std::nullopt;
        if (answer) {
            const QString trimmed = answer->trimmed();
            if (!trimmed.isEmpty()) co_return trimmed;
        }
    }
    co_return std::nullopt;
}

void ExternalIpRefresh::cancel() {
    ++_generation;
    _interruptPause();
}

void ExternalIpRefresh::dispose() {
    _disposed = true;
    cancel();
}

void ExternalIpRefresh::_interruptPause() {
    if (!_pausing) return;
    _pausing = false;
    Q_EMIT pauseInterrupted();
}

}  // namespace ovrin
