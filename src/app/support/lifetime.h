#pragma once
// Coroutine lifetime helpers.
//
// A coroutine member that resumes after a co_await must not touch `this` if the owner was
// destroyed meanwhile. Take a guard before the wait and test it after:
//
//     const auto alive = LifetimeGuard(this);
//     auto reply = co_await client.me();
//     if (!alive) co_return;          // the screen is gone
//
// Fire-and-forget work goes through startDetached(), which logs a failure instead of losing it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

namespace ovrin {

class LifetimeGuard {
public:
    explicit LifetimeGuard(const QObject* owner) : _owner(owner) {}
    bool alive() const { return !_owner.isNull(); }
    explicit operator bool() const { return alive(); }

private:
    QPointer<const QObject> _owner;
};

// Runs a task without awaiting it. A failure is written as a console line
// "<tag> <context> failed: <error text>" and never thrown further.
void startDetached(QCoro::Task<> task, QString context, QString tag = QStringLiteral("[APP]"));

}  // namespace ovrin
