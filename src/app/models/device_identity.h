#pragma once
// Who this installation is: sent at activation and stored in the session.
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "support/json_fields.h"

namespace ovrin {

struct DeviceIdentity {
    QString name;
    QString platform;
    QString appVersion;

    // Absent when "name" or "platform" is not a non-empty string; a non-string "app_version"
    // throws JsonFormatException.
    static std::optional<DeviceIdentity> fromJson(const OrderedJson& value);
    // "name", "platform", "app_version".
    OrderedJson toJson() const;

    // The local identity: trimmed host name (or "unknown-device"), "windows", "0.7.3+58".
    static DeviceIdentity forThisPlatform();
    static QCoro::Task<DeviceIdentity> resolve();

    bool operator==(const DeviceIdentity&) const = default;
};

// The device name for a host name as the system reports it.
QString deviceNameForHost(const QString& hostName);

}  // namespace ovrin
