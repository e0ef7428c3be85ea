#pragma once
// The question "Выйти из аккаунта?" as an awaitable: ask() raises requested() for the dialog
// (qml/screens/LogoutDialog.qml) and answers what the dialog reports through answer(); a
// dialog dismissed any other way answers false.
#include <qcoro/qcorotask.h>
#include <QObject>

namespace ovrin {

class LogoutConfirmation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)
  public:
    using QObject::QObject;

    bool pending() const { return _pending; }

    // False at once while another question is open; false when this object goes away.
    QCoro::Task<bool> ask();
    Q_INVOKABLE void answer(bool confirmed);

  Q_SIGNALS:
    void requested();
    void answered();
    void pendingChanged();

  private:
    bool _pending = false;
    bool _answer = false;
};

}  // namespace ovrin
