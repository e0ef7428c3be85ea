#pragma once
// Hysteria 2's "prepare and start": its parameters from the Control API, "hysteria-<id>.yaml" in
// the configuration directory, the runtime check, then the engine.
#include <QString>

#include "home/connection_strategy.h"

namespace ovrin {

class HysteriaConnectionStrategy : public ConnectionStrategy {
  public:
    // `runtimeRoot`: where the runtime search starts (the program's directory unless set).
    HysteriaConnectionStrategy(QString configDirectory, QString runtimeRoot)
        : _configDirectory(std::move(configDirectory)), _runtimeRoot(std::move(runtimeRoot)) {}

    QCoro::Task<> prepareAndStart(ConnectionAttempt& attempt) override;

  private:
    QString _configDirectory;
    QString _runtimeRoot;
};

}  // namespace ovrin
