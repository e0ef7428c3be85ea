// The single-instance lock: held while acquired, refused while another socket holds the port.
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include "services/app/desktop_single_instance.h"

using namespace ovrin;

namespace {

// Listens on port 0 so the system picks a free local port, then returns that port. The probe
// closes on return, which leaves the port free for acquire.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

// True when a fresh listener can take the port on localhost; that listener closes again on return.
bool canBind(quint16 port) {
    QTcpServer other;
    return other.listen(QHostAddress(QHostAddress::LocalHost), port);
}

}  // namespace

class DesktopSingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void heldUntilReleased() {
        const quint16 port = freePort();
        QVERIFY(DesktopSingleInstance::acquire(port));
        QVERIFY(DesktopSingleInstance::isHeld());
        QVERIFY(!canBind(port));  // a second instance cannot take it
        DesktopSingleInstance::release();
        QVERIFY(!DesktopSingleInstance::isHeld());
        QVERIFY(canBind(port));
        DesktopSingleInstance::release();  // an empty slot: nothing happens
    }

    void refusedWhileAnotherHoldsThePort() {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress(QHostAddress::LocalHost), 0));
        // acquire must report failure when another listener already owns the port, and must leave
        // no lock recorded.
        QVERIFY(!DesktopSingleInstance::acquire(other.serverPort()));
        QVERIFY(!DesktopSingleInstance::isHeld());
    }
};

QTEST_GUILESS_MAIN(DesktopSingleInstanceTest)
#include "test_desktop_single_instance.moc"
