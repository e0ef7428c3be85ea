#pragma once
// Repeats the external-address lookup a few times with growing pauses.
//
// Every resolve() and cancel() starts a new generation; a call that finds the generation changed
// after one of its waits ends with nothing, so only the newest request can answer an address.
// At most one pause is pending: a new request or cancel() ends the pending one at once.
#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ovrin {

class ExternalIpRefresh : public QObject {
    Q_OBJECT
public:
    using Lookup = std::function<QCoro::Task<std::optional<QString>>()>;
    // Pause before each attempt; the first entry is never waited.
    using Delays = std::array<std::chrono::milliseconds, 3>;
    static constexpr Delays kDefaultDelays{std::chrono::milliseconds(0), std::chrono::milliseconds(900),
                                           std::chrono::milliseconds(2000)};

    explicit ExternalIpRefresh(Lookup lookup, Delays delays = kDefaultDelays, QObject* parent = nullptr);
    ~ExternalIpRefresh() override;

    // Up to min(attempts, 3) lookups; the first non-empty trimmed answer, or nothing when all
    // fail, when a newer request or cancel() supersedes this one, or after dispose().
    QCoro::Task<std::optional<QString>> resolve(int attempts);
    void cancel();
    void dispose();

    bool isDisposed() const { return _disposed; }
    bool isPausing() const { return _pausing; }
    quint64 generation() const { return _generation; }

Q_SIGNALS:
    // Ends the pending pause early.
    void pauseInterrupted();

private:
    void _interruptPause();

    Lookup _lookup;
    Delays _delays;
    quint64 _generation = 0;
    bool _pausing = false;
    bool _disposed = false;
};

}  // namespace ovrin
