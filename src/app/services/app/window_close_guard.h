#pragma once
// Intercepts the main window's close request: the window stays, and closeRequested() tells
// whoever handles it (the tray hides the window; the start-up error screen ends the process).
// Until someone listens, a close request does nothing.
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace ovrin {

class WindowCloseGuard : public QObject {
    Q_OBJECT
  public:
    // Installs the guard on `window`; it lives as long as the window. Idempotent. The first
    // window guarded in the process is the main window.
    static WindowCloseGuard* install(QWindow* window);
    // The guard installed on `window`, or null.
    static WindowCloseGuard* of(QWindow* window);
    // Takes the guard off again: close requests close the window as usual.
    static void remove(QWindow* window);
    // The first window a guard was installed on (the client's main window), or null.
    static QWindow* mainWindow();

  Q_SIGNALS:
    void closeRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit WindowCloseGuard(QWindow* window);
};

}  // namespace ovrin
