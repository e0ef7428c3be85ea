#pragma once
// The demo provider behind the devserver: one-time activation codes, one customer profile,
// accesses with their connection parameters and finance figures, read from a JSON file.
// Used codes and enrolled devices are kept in "state.json" in the state directory, so a
// restarted devserver still knows the devices it enrolled. Device secrets are kept only as
// SHA-256 digests.
#include <QHash>
#include <QSet>
#include <QString>
#include <nlohmann/json.hpp>

#include "https_test_server.h"

namespace ovrin::devserver {

using Json = nlohmann::ordered_json;

class DemoProvider {
public:
    // Throws std::runtime_error when the provider file cannot be read or has the wrong shape.
    DemoProvider(const QString& providerFile, const QString& stateDirectory);

    doubles::TestResponse handle(const doubles::RecordedRequest& request);

    // Forgets used codes and enrolled devices.
    void reset();

private:
    struct Device {
        QString secretDigest;  // hex SHA-256 of the secret
        Json identity;
        QString activatedAt;
    };

    doubles::TestResponse activate(const doubles::RecordedRequest& request);
    doubles::TestResponse connectionConfig(const doubles::RecordedRequest& request, const char* protocol);
    bool authenticated(const doubles::RecordedRequest& request) const;
    Json publicAccesses() const;
    void loadState();
    void saveState() const;

    Json _provider;
    QString _statePath;
    QSet<QString> _usedCodes;
    QHash<QString, Device> _devices;
};

}  // namespace ovrin::devserver
