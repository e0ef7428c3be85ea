#include "services/app/desktop_single_instance.h"

#include <QHostAddress>
#include <QTcpServer>
#include <memory>

namespace ovrin {
namespace {

std::unique_ptr<QTcpServer>& slot() {
    static std::unique_ptr<QTcpServer> server;
    return server;
}

}  // namespace

bool DesktopSingleInstance::acquire(quint16 port) {
    auto server = std::make_unique<QTcpServer>();
    // Every failure of listen() is a socket error (address in use, refused): the lock is taken.
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), port)) return false;
    slot() = std::move(server);
    return true;
}

void DesktopSingleInstance::release() {
    std::unique_ptr<QTcpServer> server = std::move(slot());
    if (server) server->close();
}

bool DesktopSingleInstance::isHeld() { return slot() != nullptr; }

}  // namespace ovrin
