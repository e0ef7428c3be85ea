#pragma once
// The Hysteria 2 engine as a child process of the client.
//
// start() launches the engine with "-c <config>"; the state becomes `connected` when the engine
// prints a line containing "connected to server" (any letter case, either stream). The exit
// watcher turns an exit the client did not ask for into `disconnected` (code 0) or `error`.
#include <QPointer>
#include <chrono>
#include <functional>

#include "platform/process_runner.h"
#include "services/vpn/protocol_service.h"

namespace ovrin {

OVRIN_EXCEPTION(Hysteria2ServiceException, AppException)

class Hysteria2Service : public ProtocolService {
    Q_OBJECT
public:
    // Stops leftover engines before a start; receives the configuration directory.
    using StaleCleanup = std::function<QCoro::Task<>(QString configDirectory)>;

    // `configDirectory` holds "hysteria.pid". An empty `cleanup` uses HysteriaProcessGuard with the
    // engine program being started.
    explicit Hysteria2Service(QString configDirectory,
                              std::chrono::milliseconds stopTimeout = std::chrono::seconds(5),
                              StaleCleanup cleanup = {}, QObject* parent = nullptr);

    QCoro::Task<> start(QString configPath, QString executablePath) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;
    bool isRunning() const override { return _process != nullptr; }

    std::chrono::milliseconds stopTimeout() const { return _stopTimeout; }
    qint64 processId() const { return _process ? _process->pid() : 0; }

    // A duration as hours:minutes:seconds.microseconds ("0:00:05.000000").
    static QString formatDuration(std::chrono::microseconds duration);

private:
    QCoro::Task<> _stop();
    QCoro::Task<> _watchExit(QPointer<ChildProcess> process);
    void _handleLine(ChildProcess* source, const QByteArray& bytes, bool standardError);
    void _handleText(ChildProcess* source, const QString& line, bool standardError);

    QString _configDirectory;
    std::chrono::milliseconds _stopTimeout;
    StaleCleanup _cleanup;
    QString _enginePath;  // the program of the latest start
    ChildProcess* _process = nullptr;
    bool _stopRequested = false;
    bool _disposing = false;
};

}  // namespace ovrin
