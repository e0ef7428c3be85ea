/*
 * Reads and writes the device's login, keeping the secret in the session file only in protected
 * form and handing it out in plain only as request headers.
 */
#include "models/device_credential.h"

#include "platform/secret_protection.h"

namespace ovrin {

std::optional<DeviceCredential> DeviceCredential::fromJson(const OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    auto deviceId = json::requiredString(value, "device_id");
    if (!deviceId) return std::nullopt;
    std::optional<QString> secret;
    const auto protectedIt = value.find("device_secret_protected");
    // A null protected value counts as missing and falls back to the plain "device_secret".
    if (protectedIt != value.end() && !protectedIt->is_null()) {
        // A protected value of another type, such as a number, makes the credential absent instead
        // of throwing.
        if (!protectedIt->is_string()) return std::nullopt;
        secret = unprotectSecret(fromStd(protectedIt->get_ref<const std::string&>()));
        // An unprotected secret that turns out empty is treated as a failure, so it yields no
        // credential.
        if (secret && secret->isEmpty()) secret.reset();
    } else {
        secret = json::requiredString(value, "device_secret");
    }
    if (!secret) return std::nullopt;
    return DeviceCredential{*deviceId, *secret};
}

OrderedJson DeviceCredential::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["device_id"] = json::string(deviceId);
    // The secret is protected on every call, so writing the session can throw.
    out["device_secret_protected"] = json::string(protectSecret(deviceSecret));
    return out;
}

QList<std::pair<QByteArray, QByteArray>> DeviceCredential::headers() const {
    return {{QByteArrayLiteral("X-Device-Id"), deviceId.toUtf8()},
            {QByteArrayLiteral("X-Device-Secret"), deviceSecret.toUtf8()}};
}

QString DeviceCredential::text() const {
    return QStringLiteral("DeviceCredential(deviceId: ") + deviceId + QLatin1Char(')');
}

}  // namespace ovrin
