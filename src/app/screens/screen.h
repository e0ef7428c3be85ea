#pragma once
// A secondary screen's state: the page shown for it asks through closeRequested() to be taken off
// the stack (ScreenNavigator). A screen that hands something back keeps it until then.
#include <QObject>

namespace ovrin {

class Screen : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Leaves the screen without an answer (Escape, the title bar's back action of a screen
    // without an answer).
    Q_INVOKABLE void dismiss() { Q_EMIT closeRequested(); }

  Q_SIGNALS:
    void closeRequested();
};

}  // namespace ovrin
