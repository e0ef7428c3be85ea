#pragma once
// Awaiting Qt signals from coroutines.
//
// Both helpers resume the waiting coroutine from the event loop, after the emission has returned,
// never inside it. (QCoro 0.8's qCoro(sender, signal) resumes inside the emission: a coroutine that
// then finishes destroys its frame while the signal is still being delivered, which corrupts the
// heap; and its time-out form never fires.)
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <qcoro/qcorotask.h>

namespace ovrin {

// co_await nextSignal(sender, &Sender::signal): resumes after the next emission.
// If the sender is destroyed first, the coroutine resumes then.
template <typename Sender, typename Signal>
class NextSignal {
public:
    NextSignal(Sender* sender, Signal signal) : _sender(sender), _signal(signal) {}
    bool await_ready() const noexcept { return _sender == nullptr; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto fired = std::make_shared<bool>(false);
        auto resumeLater = [handle, fired] {
            if (*fired) return;
            *fired = true;
            QTimer::singleShot(0, [handle] { handle.resume(); });
        };
        _emitted = QObject::connect(_sender, _signal, _sender, resumeLater, Qt::SingleShotConnection);
        _destroyed = QObject::connect(_sender, &QObject::destroyed, resumeLater);
    }
    void await_resume() {
        QObject::disconnect(_emitted);
        QObject::disconnect(_destroyed);
    }

private:
    Sender* _sender;
    Signal _signal;
    QMetaObject::Connection _emitted;
    QMetaObject::Connection _destroyed;
};

template <typename Sender, typename Signal>
NextSignal<Sender, Signal> nextSignal(Sender* sender, Signal signal) {
    return NextSignal<Sender, Signal>(sender, signal);
}

class SignalWaiter : public QObject {
    Q_OBJECT
public:
    bool signalled() const { return _signalled; }
    void finish(bool signalled) {
        if (_done) return;
        _done = true;
        _signalled = signalled;
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();

private:
    bool _done = false;
    bool _signalled = false;
};

// True when `signal` of `sender` was emitted within `timeout`; false on time-out or when the
// sender is destroyed first.
template <typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender* sender, Signal signal, std::chrono::milliseconds timeout) {
    SignalWaiter waiter;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
    QObject::connect(sender, signal, &waiter, [&waiter] { waiter.finish(true); });
    QObject::connect(sender, &QObject::destroyed, &waiter, [&waiter] { waiter.finish(false); });
    QObject::connect(&timer, &QTimer::timeout, &waiter, [&waiter] { waiter.finish(false); });
    timer.start(timeout);
    co_await nextSignal(&waiter, &SignalWaiter::done);
    co_return waiter.signalled();
}

}  // namespace ovrin
