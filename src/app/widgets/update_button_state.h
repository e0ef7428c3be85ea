#pragma once
// What the update button shows for the update controller's phase, and which failures it reports.
// The QML button (qml/widgets/UpdateButton.qml) only displays this object.
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "services/update/update_config.h"

namespace ovrin {

class UpdateController;

// progress × 100 rounded half away from zero; 0 without progress.
int updatePercentage(std::optional<double> progress);

struct UpdateButtonLook {
    bool shown = false;
    bool enabled = false;
    QString label;
    QString icon;  // "download" or "install"
};
UpdateButtonLook updateButtonLook(UpdatePhase phase, std::optional<double> progress);

class UpdateButtonState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setController NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
  public:
    explicit UpdateButtonState(QObject* parent = nullptr);

    QObject* controllerObject() const;
    void setController(QObject* controller);
    bool shown() const { return _look.shown; }
    bool enabled() const { return _look.enabled; }
    QString label() const { return _look.label; }
    QString icon() const { return _look.icon; }
    // The failure text in phase `failed`, else empty.
    QString tooltip() const;

    // The button's press: download, retry or install by the phase; nothing otherwise.
    Q_INVOKABLE void press();

  Q_SIGNALS:
    void changed();
    // A new failure text to show for 8 s at the bottom of the screen (once per distinct text).
    void failureReported(const QString& text);

  private:
    void _refresh();

    QPointer<UpdateController> _controller;
    QMetaObject::Connection _connection;
    UpdateButtonLook _look;
    std::optional<QString> _lastFailure;
};

// UpdateButtonState (creatable), UpdateController and HomeUpdates (made by the client) in "Ovrin".
void registerUpdateQmlTypes();

}  // namespace ovrin
