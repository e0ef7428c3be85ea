#pragma once
// The program's identity (support/app_identity.h) for QML: the singleton "AppIdentity" of the
// module Ovrin, read by the home screen's footer and the settings screen.
#include <QObject>
#include <QString>

namespace ovrin {

class AppIdentityObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(int build READ build CONSTANT)
    Q_PROPERTY(QString channel READ channel CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
  public:
    using QObject::QObject;
    QString version() const;
    int build() const;
    QString channel() const;
    QString versionLine() const;
};

// Registers the singleton (once).
void registerAppIdentityQmlType();

}  // namespace ovrin
