// session_writer <directory>: writes session A, then B, then A, ... through FileSessionStore until
// it is killed. Prints "ready" once the first write is on disk.
#include <QCoreApplication>
#include <cstdio>

#include "services/session/file_session_store.h"
#include "support/date_time.h"

using namespace ovrin;

namespace {
ClientSession sample(const QString& nickname, int accesses) {
    ClientSession session;
    session.credential = {QStringLiteral("device-1"), QStringLiteral("secret-") + nickname};
    session.device = {QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
    session.profile.id = QStringLiteral("customer-1");
    session.profile.nickname = nickname;
    for (int i = 0; i < accesses; ++i) {
        ClientAccess access;
        access.id = QStringLiteral("access-%1").arg(i);
        access.serverName = QStringLiteral("Server %1 ").arg(i) + QString(200, QLatin1Char('x'));
        session.accesses << access;
    }
    session.updatedAt = fromEpochMicros(1'700'000'000'000'000);
    return session;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    const FileSessionStore store(QString::fromLocal8Bit(argv[1]));
    const ClientSession sessions[2] = {sample(QStringLiteral("alpha"), 3), sample(QStringLiteral("beta"), 40)};
    store.writeNow(sessions[0]);
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned i = 1;; ++i) store.writeNow(sessions[i % 2]);
}
