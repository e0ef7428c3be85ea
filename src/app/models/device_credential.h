#pragma once
// The device's login with the Control API. The secret goes only into the request headers and the
// session file (protected); it is never part of a text form.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "support/json_fields.h"

namespace ovrin {

struct DeviceCredential {
    QString deviceId;
    QString deviceSecret;

    // Reads "device_id" and the secret: "device_secret_protected" when present (any failure to
    // unprotect it makes the credential absent), else a plain "device_secret".
    static std::optional<DeviceCredential> fromJson(const OrderedJson& value);
    // Stored form: "device_id", "device_secret_protected". Never the plain secret.
    // Throws SecretProtectionException when the secret cannot be protected.
    OrderedJson toJson() const;

    bool isComplete() const { return !deviceId.isEmpty() && !deviceSecret.isEmpty(); }
    // "X-Device-Id" and "X-Device-Secret", values UTF-8.
    QList<std::pair<QByteArray, QByteArray>> headers() const;
    // "DeviceCredential(deviceId: <id>)".
    QString text() const;

    bool operator==(const DeviceCredential&) const = default;
};

}  // namespace ovrin
