#pragma once
// The TV flag, readable by every screen: QML sets TvMode.enabled on the root and any item below
// reads TvMode.enabled (the nearest ancestor's value; false outside one).
#include <QObject>
#include <QtQml/qqml.h>

namespace ovrin {

class TvModeAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
public:
    explicit TvModeAttached(QObject* owner) : QObject(owner) {}
    bool enabled() const;
    void setEnabled(bool value);
    bool isSet() const { return _set; }
    bool value() const { return _value; }

Q_SIGNALS:
    void enabledChanged();

private:
    bool _set = false;
    bool _value = false;
};

class TvMode : public QObject {
    Q_OBJECT
    QML_ATTACHED(TvModeAttached)
public:
    static TvModeAttached* qmlAttachedProperties(QObject* object) { return new TvModeAttached(object); }
    // The flag of the nearest item at or above `object` that carries one; false when none does.
    static bool of(const QObject* object);
};

}  // namespace ovrin
