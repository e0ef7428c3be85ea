/*
 * Implements LatencyMonitor. follow() starts a repeating QTimer on connected and drops it on any
 * other state, each start or stop advancing _generation. Every tick launches a detached _refresh
 * tagged with the generation of its timer. _refresh skips stale, overlapping or not-connected
 * ticks, and after the probe returns checks lifetime, disposal, generation and state again before
 * writing a value to the view model. dispose() ends the monitor for good and also runs from the
 * destructor.
 */
#include "home/latency_monitor.h"

#include <QTimer>

#include "home/home_state_labels.h"
#include "home/home_timer.h"
#include "home/home_view_model.h"
#include "support/console.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

using State = ProtocolServiceState;

QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

LatencyMonitor::LatencyMonitor(HomeViewModel* view, VpnPingService::Options probe,
                               std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), _view(view), _probe(std::move(probe)), _interval(interval) {}

LatencyMonitor::~LatencyMonitor() {
    dispose();
}

void LatencyMonitor::dispose() {
    // Repeated calls, including the destructor's after an explicit dispose, do nothing.
    if (_disposed) return;
    _disposed = true;
    // Advancing the generation makes a probe already in flight discard its result.
    ++_generation;
    dropTimer(_timer);
}

void LatencyMonitor::follow(State state) {
    const QString target = _probe.options().latencyTarget.host();
    if (state != State::connected) {
        dropTimer(_timer);
        ++_generation;
        consoleLine(QStringLiteral("[PING] monitor stopped state=") + stateInFull(state) +
                    QStringLiteral("; display=--"));
        // Only a stored value is cleared, so no needless pingChanged; after dispose the view is
        // left untouched.
        if (_view->pingValue() && !_disposed) _view->setPingValue(std::nullopt);
        return;
    }
    if (_timer) return;  // a repeated `connected` keeps the running monitor
    // This generation is captured by the first refresh and by the timer's lambda, so all of this
    // timer's ticks turn stale once a later stop or start advances it.
    const quint64 generation = ++_generation;
    consoleLine(QStringLiteral("[PING] monitor started server=") + _view->server() +
                QStringLiteral(" target=") + target);
    // The first measurement runs at once instead of one interval later.
    startDetached(_refresh(generation), QStringLiteral("ping"), QStringLiteral("[PING]"));
    _timer = new QTimer(this);
    _timer->setInterval(_interval);
    connect(_timer, &QTimer::timeout, this, [this, generation] {
        startDetached(_refresh(generation), QStringLiteral("ping"), QStringLiteral("[PING]"));
    });
    _timer->start();
}

QCoro::Task<> LatencyMonitor::_refresh(quint64 generation) {
    // One shared flag covers all generations, so a stale probe still running also blocks a new
    // monitor's tick.
    if (_inFlight) {
        consoleLine(QStringLiteral("[PING] main skipped tick: previous probe still running"));
        co_return;
    }
    if (generation != _generation) {
        consoleLine(QStringLiteral("[PING] main skipped tick: stale generation=") +
                    QString::number(generation));
        co_return;
    }
    if (_view->state() != State::connected || _disposed) {
        consoleLine(QStringLiteral("[PING] main skipped tick: connected=") +
                    yesNo(_view->state() == State::connected) + QStringLiteral(" mounted=") +
                    yesNo(!_disposed));
        co_return;
    }
    _inFlight = true;
    const QString serverBefore = _view->server();
    consoleLine(QStringLiteral("[PING] main measuring server=") + serverBefore + QStringLiteral(" target=") +
                _probe.options().latencyTarget.host());
    // The guard tells whether this object survived the await; after destruction neither _view nor
    // _inFlight may be touched.
    const LifetimeGuard alive(this);
    try {
        const std::optional<QString> value = co_await _probe.measure();
        consoleLine(QStringLiteral("[PING] main measure result server=") +
                    (alive ? _view->server() : serverBefore) + QStringLiteral(" value=") +
                    value.value_or(QStringLiteral("null")));
        if (!alive || _disposed) {
            // When destroyed the flag is left alone; when only disposed it is reset.
            if (alive) _inFlight = false;
            consoleLine(QStringLiteral("[PING] main discarded value: widget unmounted"));
            co_return;
        }
        // Reset before the remaining checks so a stale or disconnected result still lets the next
        // tick probe.
        _inFlight = false;
        if (generation != _generation) {
            consoleLine(QStringLiteral("[PING] main discarded value: stale generation=") +
                        QString::number(generation));
            co_return;
        }
        if (_view->state() != State::connected) {
            consoleLine(QStringLiteral("[PING] main discarded value: VPN no longer connected"));
            co_return;
        }
        // A failed measurement leaves the previous value and revision untouched, so the card keeps
        // showing the last success.
        if (!value) {
            consoleLine(QStringLiteral("[PING] main keeping last successful value=") +
                        _view->pingValue().value_or(QStringLiteral("--")) +
                        QStringLiteral(" after failed measurement"));
            co_return;
        }
        _view->setPingValue(value);
        consoleLine(QStringLiteral("[PING] main state set value=") + *value);
    } catch (...) {
        // As with a result, a destroyed monitor touches nothing; otherwise the flag is reset and
        // the shown value kept.
        if (!alive) co_return;
        consoleLine(QStringLiteral("[PING] main caught ping failure; keeping last successful value=") +
                    _view->pingValue().value_or(QStringLiteral("--")));
        _inFlight = false;
    }
}

void LatencyMonitor::reportCardBuilt() {
    const QString shown = _view->pingText();
    // For example "connected:42:3"; the revision makes a repeated equal value still count as a new
    // update.
    const QString signature = _view->stateName() + QLatin1Char(':') + shown + QLatin1Char(':') +
                              QString::number(_view->pingRevision());
    if (_cardSignature == signature) return;
    _cardSignature = signature;
    // Logged once the frame that shows it has been drawn.
    const QString line = QStringLiteral("[PING] Ping widget updated server=") + _view->server() +
                         QStringLiteral(" state=") + _view->stateName() + QStringLiteral(" value=") + shown +
                         QStringLiteral(" update=") + QString::number(_view->pingRevision());
    // The text is built now, so the line records what this build showed even if the values change
    // before it is written.
    QTimer::singleShot(0, this, [line] { consoleLine(line); });
}

}  // namespace ovrin
