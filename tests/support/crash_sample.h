#pragma once
// The two sessions the crash tests write: a small one and one of realistic size (40 accesses).
#include "models/client_session.h"
#include "support/date_time.h"

namespace ovrin::test {

// A session whose size grows with `accesses` (about 220 bytes each); its secret is "secret-" + nickname.
inline ClientSession crashSample(const QString& nickname, int accesses) {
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

}  // namespace ovrin::test
