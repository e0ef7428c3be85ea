#pragma once
// The session gate: restores the session once, then chooses the screen by the session's status —
// the loading page while unknown, the activation screen while unauthenticated, the home screen
// while authenticated — swapping them in place. A restore that finds a complete session starts a
// background sync.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ovrin {

class SessionController;
class ActivationController;

class SessionGate : public QObject {
    Q_OBJECT
    // "unknown", "unauthenticated" or "authenticated".
    Q_PROPERTY(QString status READ statusName NOTIFY screenChanged)
    Q_PROPERTY(QObject* activation READ activation NOTIFY screenChanged)
    Q_PROPERTY(QObject* home READ home NOTIFY screenChanged)
public:
    // Builds the home screen's controller for the signed-in session (owned by the gate).
    using HomeFactory = std::function<QObject*(SessionController*, QObject* parent)>;

    SessionGate(SessionController* session, HomeFactory homeFactory, QString developmentBaseAddress = {},
                QObject* parent = nullptr);
    ~SessionGate() override;

    QString statusName() const;
    QObject* activation() const;
    QObject* home() const { return _home; }
    SessionController* session() const { return _session; }

    // Restores the session; called once when the gate is shown.
    void start();
    QCoro::Task<> _bootstrap();

Q_SIGNALS:
    void screenChanged();

private:
    void _onSessionChanged();

    SessionController* _session;
    HomeFactory _homeFactory;
    QString _developmentBaseAddress;
    QPointer<ActivationController> _activation;
    QPointer<QObject> _home;
    QString _shown;
};

}  // namespace ovrin
