/*
 * Runs the caller's shutdown steps in a fixed order, recording each step's stage name, and shares
 * one run among all callers. run() keeps a shared Run record holding a waiter and the failure. A
 * caller that arrives during a run waits on that record and rethrows the same failure, and once a
 * run completes, later calls return at once. _step wraps any other exception in
 * UpdateShutdownException naming the stage.
 */
#include "services/update/update_shutdown.h"

#include "support/lifetime.h"
#include "support/signal_wait.h"

namespace ovrin {

UpdateShutdownException::UpdateShutdownException(QString stage, std::exception_ptr error)
    : AppException(QStringLiteral("Could not stop VPN at \"") + stage + QStringLiteral("\": ") +
                   ovrin::errorText(error)),
      _stage(std::move(stage)),
      _error(std::move(error)) {}

QString UpdateShutdownException::errorText() const {
    return ovrin::errorText(_error);
}

// The run in progress: later callers wait for `done` and share its outcome.
struct UpdateShutdown::Run {
    SignalWaiter finished;
    std::exception_ptr failure;
};

UpdateShutdown::UpdateShutdown(Steps steps, QObject* parent) : QObject(parent), _steps(std::move(steps)) {}

UpdateShutdown::~UpdateShutdown() = default;

QCoro::Task<> UpdateShutdown::stopIfRunning(std::function<bool()> isRunning, Step stop) {
    // A null isRunning, a false answer or a null stop all return without awaiting anything.
    if (!isRunning || !isRunning() || !stop) co_return;
    auto task = stop();
    co_await std::move(task);
}

QCoro::Task<> UpdateShutdown::run() {
    if (_completed) co_return;
    if (const std::shared_ptr<Run> running = _running) {
        // The signalled check keeps a caller that resumes after finish() from waiting for a signal
        // that has already been emitted.
        if (!running->finished.signalled()) co_await nextSignal(&running->finished, &SignalWaiter::done);
        if (running->failure) std::rethrow_exception(running->failure);
        co_return;
    }
    const auto running = std::make_shared<Run>();
    _running = running;
    // Run is held by a shared pointer, so the waiters are still released below even if this object
    // is destroyed during _run().
    const LifetimeGuard alive(this);
    try {
        co_await _run();
    } catch (...) {
        running->failure = std::current_exception();
    }
    if (alive) {
        // Only a clean run sets _completed; clearing _running after a failure lets the next call
        // start again from the first step.
        _running.reset();
        if (!running->failure) _completed = true;
    }
    // Waiters are released before this caller rethrows, so each sees the stored failure.
    running->finished.finish(true);
    if (running->failure) std::rethrow_exception(running->failure);
}

QCoro::Task<> UpdateShutdown::_step(const char* stage, const Step& step) {
    // _stage keeps the last stage entered, so stage() names the step that failed; a null step
    // still updates it and is then skipped.
    _stage = QString::fromLatin1(stage);
    try {
        if (step) {
            auto task = step();
            co_await std::move(task);
        }
    } catch (const UpdateShutdownException&) {
        // An exception already naming a stage passes through unchanged instead of being wrapped a
        // second time.
        throw;
    } catch (...) {
        throw UpdateShutdownException(_stage, std::current_exception());
    }
}

QCoro::Task<> UpdateShutdown::_run() {
    co_await _step("active engine", _steps.stopActiveEngine);
    if (!(_steps.isXrayActive && _steps.isXrayActive())) co_await _step("xray", _steps.stopXray);
    co_await _step("processes", _steps.ensureProcessesStopped);
    co_await _step("tun", _steps.awaitTunRelease);
    // These flags survive a failed run and are set only after the step succeeds, so a retry
    // disposes each at most once.
    if (!_enginesDisposed) {
        co_await _step("engines", _steps.disposeEngines);
        _enginesDisposed = true;
    }
    if (!_xrayDisposed) {
        co_await _step("xray dispose", _steps.disposeXray);
        _xrayDisposed = true;
    }
    // The installer is launched only after every earlier step has finished without throwing.
    co_await _step("updater", _steps.launchUpdater);
}

}  // namespace ovrin
