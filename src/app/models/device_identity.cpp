/*
 * Builds the local installation's identity and converts it to and from the JSON stored in the
 * session.
 */
#include "models/device_identity.h"

#include <QSysInfo>

#include "support/app_identity.h"

namespace ovrin {

std::optional<DeviceIdentity> DeviceIdentity::fromJson(const OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    auto name = json::requiredString(value, "name");
    auto platform = json::requiredString(value, "platform");
    if (!name || !platform) return std::nullopt;
    // Name and platform are required, while a missing app_version becomes an empty text.
    return DeviceIdentity{*name, *platform, json::optionalString(value, "app_version", QString())};
}

OrderedJson DeviceIdentity::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["name"] = json::string(name);
    out["platform"] = json::string(platform);
    out["app_version"] = json::string(appVersion);
    return out;
}

QString deviceNameForHost(const QString& hostName) {
    const QString trimmed = hostName.trimmed();
    // A blank host name such as "   " becomes "unknown-device", so the name is never empty.
    return trimmed.isEmpty() ? QStringLiteral("unknown-device") : trimmed;
}

DeviceIdentity DeviceIdentity::forThisPlatform() {
    // The platform is fixed; the version joins the app version and build number with '+'.
    return DeviceIdentity{deviceNameForHost(QSysInfo::machineHostName()), QStringLiteral("windows"),
                          app_identity::version() + QLatin1Char('+') + QString::number(app_identity::kBuildNumber)};
}

// Completes at once with the same value as forThisPlatform.
QCoro::Task<DeviceIdentity> DeviceIdentity::resolve() { co_return forThisPlatform(); }

}  // namespace ovrin
