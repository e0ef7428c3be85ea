#pragma once
// Placeholder engine for the sing-box protocol: no access reaches it and it never starts a
// process. It stays `disconnected` and not running for its whole life.
#include "services/vpn/protocol_service.h"

namespace ovrin {

class SingBoxService : public ProtocolService {
    Q_OBJECT
public:
    explicit SingBoxService(QObject* parent = nullptr);

    // Refuses: no engine program exists for this protocol.
    QCoro::Task<> start(QString configPath, QString executablePath) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;
    bool isRunning() const override { return false; }
};

}  // namespace ovrin
