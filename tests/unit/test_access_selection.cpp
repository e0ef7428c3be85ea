// The server and protocol choices built from the session's accesses.
#include <QtTest>

#include "services/session/access_selection.h"

using namespace ovrin;

namespace {

// Each access is enabled, on an enabled server and without an expiry, so a test changes only the
// fields it checks.
ClientAccess access(const QString& id, const QString& server, const QString& protocol) {
    ClientAccess a;
    a.id = id;
    a.serverId = server;
    a.protocol = protocol;
    a.enabled = true;
    a.serverEnabled = true;
    return a;
}

// Ids are collected in list order, so comparisons also check ordering.
QStringList ids(const QList<ClientAccess>& list) {
    QStringList out;
    for (const auto& a : list) out << a.id;
    return out;
}

// A fixed instant keeps the expiry checks independent of the real clock.
const Instant kNow = fromEpochMicros(1'800'000'000'000'000);

}  // namespace

class AccessSelectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serversKeepReceivedOrder() {
        // Received order, not sorted: s2 first, then s1, with "" as an ordinary value.
        const QList<ClientAccess> list = {access("B", "s2", "hysteria"), access("A", "s1", "vless"),
                                          access("C", "s2", "vless"), access("D", "", "vless"),
                                          access("E", "s1", "hysteria")};
        // Server ids are deduplicated in first-seen order, and the empty id counts as an ordinary
        // server.
        QCOMPARE(serverIds(list), (QStringList{"s2", "s1", ""}));
        QCOMPARE(ids(accessesForServer(list, "s1")), (QStringList{"A", "E"}));
        QCOMPARE(ids(accessesForServer(list, "")), QStringList{"D"});
        // Server matching is case sensitive: "S1" matches none of the "s1" accesses.
        QCOMPARE(ids(accessesForServer(list, "S1")), QStringList{});
        QVERIFY(serverIds({}).isEmpty());
    }

    void selectAccess_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("preferred");  // "<none>" = no preference
        QTest::addColumn<QString>("selected");   // "" = none
        // An empty list yields no selection even when a preference is given.
        QTest::newRow("empty list") << QStringList{} << "A" << "";
        QTest::newRow("preferred present") << QStringList{"A", "B", "C"} << "C" << "C";
        // When the preferred id is absent, the first access is chosen.
        QTest::newRow("preferred gone") << QStringList{"A", "B"} << "Z" << "A";
        QTest::newRow("no preference") << QStringList{"B", "A"} << "<none>" << "B";
        QTest::newRow("first of equal ids") << QStringList{"A", "B", "B"} << "B" << "B";
    }
    void selectAccess() {
        QFETCH(QStringList, list);
        QFETCH(QString, preferred);
        QFETCH(QString, selected);
        QList<ClientAccess> accesses;
        // Each access gets server "s<index>", so the chosen serverId reveals the position that was
        // picked.
        for (int i = 0; i < list.size(); ++i) accesses << access(list[i], QStringLiteral("s%1").arg(i), "vless");
        const auto chosen = ovrin::selectAccess(
            accesses, preferred == "<none>" ? std::nullopt : std::optional<QString>(preferred));
        QCOMPARE(chosen ? chosen->id : QString(), selected);
        // For {"A", "B", "B"}, server s1 means the "B" at index 1 was chosen, not the one at index
        // 2.
        if (list.size() == 3 && list[1] == list[2]) QCOMPARE(chosen->serverId, QStringLiteral("s1"));
    }

    void usableAccessesInOrder() {
        ClientAccess expiresNow = access("now", "s", "vless");
        expiresNow.expiresAt = kNow;
        ClientAccess later = access("later", "s", "vless");
        later.expiresAt = kNow + std::chrono::microseconds(1);
        ClientAccess off = access("off", "s", "vless");
        off.enabled = false;
        ClientAccess serverOff = access("serverOff", "s", "vless");
        serverOff.serverEnabled = false;
        const QList<ClientAccess> list = {later, expiresNow, access("plain", "s", "x"), off, serverOff};
        // Expiry equal to now excludes an access, one microsecond later keeps it; the unknown
        // protocol "x" is kept, and input order is preserved.
        QCOMPARE(ids(selectUsableAccesses(list, kNow)), (QStringList{"later", "plain"}));
    }

    void protocolLabels_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("label");
        QTest::newRow("hysteria") << "hysteria" << "Hysteria 2";
        QTest::newRow("HYSTERIA") << "HYSTERIA" << "Hysteria 2";
        QTest::newRow("VLESS") << "VLESS" << "VLESS + REALITY";
        QTest::newRow("other keeps case") << "AmneziaWG" << "AmneziaWG";
        // A leading space is not trimmed, so " vless" is not recognised and is returned unchanged.
        QTest::newRow("no trimming") << " vless" << " vless";
    }
    void protocolLabels() {
        QFETCH(QString, protocol);
        QFETCH(QString, label);
        QCOMPARE(accessProtocolLabel(protocol), label);
    }
};

QTEST_GUILESS_MAIN(AccessSelectionTest)
#include "test_access_selection.moc"
