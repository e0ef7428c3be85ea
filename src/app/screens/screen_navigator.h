#pragma once
// The stack of secondary screens over the home screen. show() puts a page on top and waits until
// its screen closes (or is destroyed); the QML host (qml/screens/ScreenHost.qml) follows
// pushRequested / popRequested.
#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "screens/screen.h"

namespace ovrin {

class ScreenNavigator : public QObject {
    Q_OBJECT
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
  public:
    using QObject::QObject;

    int depth() const { return static_cast<int>(_stack.size()); }
    // The screen on top; null when the stack is empty.
    Screen* top() const { return _stack.isEmpty() ? nullptr : _stack.constLast().data(); }

    // Shows `page` ("ProfilePage" for qrc:/qml/screens/ProfilePage.qml) for `screen` and returns
    // once the screen asked to close, or was destroyed, or the navigator went away.
    QCoro::Task<> show(QString page, Screen* screen);

  Q_SIGNALS:
    void pushRequested(const QString& pageUrl, QObject* screen);
    void popRequested(QObject* screen);
    void depthChanged();

  private:
    QList<QPointer<Screen>> _stack;
};

}  // namespace ovrin
