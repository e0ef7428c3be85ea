#pragma once
// The activation screen's state and action; ActivationPage.qml only displays it.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

namespace ovrin {

class SessionController;

class ActivationController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // "Control API: <address> (адрес по умолчанию)" for the development fallback, else empty.
    Q_PROPERTY(QString developmentNote READ developmentNote CONSTANT)
public:
    ActivationController(SessionController* session, QString developmentBaseAddress = {},
                         QObject* parent = nullptr);

    bool busy() const { return _busy; }
    QString error() const { return _error; }
    QString developmentNote() const;

    // Formats the field after an edit: answers {"text": ..., "caret": ...}.
    Q_INVOKABLE QVariantMap formatEdit(const QString& oldText, const QString& newText, int selectionStart,
                                       int selectionEnd, int caret) const;
    // Runs the activation with the field's text; does nothing when the code is empty or busy.
    Q_INVOKABLE void activate(const QString& fieldText);

    QCoro::Task<> _activate(QString fieldText);

Q_SIGNALS:
    void changed();

private:
    SessionController* _session;
    QString _developmentBaseAddress;
    bool _busy = false;
    QString _error;
};

}  // namespace ovrin
