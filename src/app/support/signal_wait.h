#pragma once
// Awaiting a Qt signal with a time limit.
//
// QCoro 0.8's qCoro(sender, signal, timeout) never reports its time-out here, so every bounded
// wait goes through waitForSignal(), which races the signal against a single-shot timer.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace ovrin {

class SignalWaiter : public QObject {
    Q_OBJECT
public:
    void finish(bool signalled) {
        if (_done) return;
        _done = true;
        Q_EMIT done(signalled);
    }

Q_SIGNALS:
    void done(bool signalled);

private:
    bool _done = false;
};

// True when `signal` of `sender` was emitted within `timeout`; false on time-out or when the
// sender is destroyed first.
template <typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender* sender, Signal signal, std::chrono::milliseconds timeout) {
    SignalWaiter waiter;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(sender, signal, &waiter, [&waiter] { waiter.finish(true); });
    QObject::connect(sender, &QObject::destroyed, &waiter, [&waiter] { waiter.finish(false); });
    QObject::connect(&timer, &QTimer::timeout, &waiter, [&waiter] { waiter.finish(false); });
    timer.start(timeout);
    const bool signalled = co_await qCoro(&waiter, &SignalWaiter::done);
    co_return signalled;
}

}  // namespace ovrin
