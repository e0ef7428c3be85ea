/*
 * Exposes the program's identity values to QML as constant properties, each getter forwarding to
 * app_identity. It also registers the singleton, whose factory hands a new object to the QML
 * engine.
 */
#include "main/app_identity_object.h"

#include <QQmlEngine>

#include "support/app_identity.h"

namespace ovrin {

QString AppIdentityObject::version() const {
    return app_identity::version();
}
int AppIdentityObject::build() const {
    return app_identity::kBuildNumber;
}
QString AppIdentityObject::channel() const {
    return app_identity::releaseChannel();
}
QString AppIdentityObject::versionLine() const {
    return app_identity::versionLine();
}

void registerAppIdentityQmlType() {
    qmlRegisterSingletonType<AppIdentityObject>(
        "Ovrin", 1, 0, "AppIdentity",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new AppIdentityObject; });
}

}  // namespace ovrin
