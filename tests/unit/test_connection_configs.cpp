// Connection-parameter records: reading, completeness, wrong types, writers' key orders.
#include <QTest>

#include "models/hysteria_config.h"
#include "models/vless_config.h"

using namespace ovrin;

namespace {

const char* const completeVless =
    R"({"access_id":"acc-1","uuid":"0f8e4b9c-1d2a-4c3b-9e8f-7a6b5c4d3e2f","endpoint_host":"vpn.example.net",)"
    R"("port":443,"public_key":"pk","server_name_sni":"www.example.com","short_id":"ab12","fingerprint":"firefox",)"
    R"("server_id":"s","server_name":null,"uri":"vless://…","flow":null})";
const char* const completeHysteria =
    R"({"access_id":"acc-2","endpoint_host":"hy.example.net","port":8443,"server_name_sni":"hy.example.net",)"
    R"("username":"u-1","insecure":false,"server_id":null,"server_name":"Хельсинки"})";

// The complete body with one key changed ("-" removes it).
OrderedJson patched(const char* body, const QString& key, const QString& value) {
    // The value is parsed as JSON text, so a string value must carry its own quotes: "\"443\""
    // gives a string, while "443" gives a number and "null" gives a JSON null.
    OrderedJson object = OrderedJson::parse(body);
    // The "-" check comes first. A row with an empty key and an empty value reaches neither branch
    // and leaves the body exactly as sent; these are the "as sent" rows.
    if (value == QLatin1String("-"))
        object.erase(toStd(key));
    else if (!key.isEmpty())
        object[toStd(key)] = OrderedJson::parse(toStd(value));
    return object;
}

// Both data functions share these three columns. Each row names one key to patch, its new JSON
// value or "-", and the expected outcome as one of the three words in the comment below.
void addColumns() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("outcome");  // complete, incomplete, throws
}

}  // namespace

class ConnectionConfigsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows fall into two groups. A wrong JSON type for a key makes fromJson throw
    // JsonFormatException. A wrong value of the right type only makes hasCompleteMaterial false.
    void vlessMaterial_data() {
        addColumns();
        QTest::newRow("as sent") << "" << "" << "complete";
        // For VLESS the port must be within 1..65535: 65535 passes, while 70000, 0 and negative
        // values are incomplete. Hysteria has no upper bound on the port.
        QTest::newRow("port 70000") << "port" << "70000" << "incomplete";
        QTest::newRow("port 65535") << "port" << "65535" << "complete";
        QTest::newRow("port 0") << "port" << "0" << "incomplete";
        QTest::newRow("port negative") << "port" << "-443" << "incomplete";
        // A fractional port is cut toward zero before the range check: 443.9 becomes 443 and
        // passes, while 0.5 becomes 0 and fails.
        QTest::newRow("port fraction cut") << "port" << "443.9" << "complete";
        QTest::newRow("port 0.5 cut to 0") << "port" << "0.5" << "incomplete";
        // Numbers far outside any integer range, whether 1e300 or 2^64-1, are read as unusable
        // ports rather than thrown as format errors.
        QTest::newRow("port huge") << "port" << "1e300" << "incomplete";
        QTest::newRow("port beyond 64 bits") << "port" << "18446744073709551615" << "incomplete";
        // A port written as a string is a type error, unlike an out-of-range number.
        QTest::newRow("port text") << "port" << "\"443\"" << "throws";
        QTest::newRow("public_key missing") << "public_key" << "-" << "incomplete";
        QTest::newRow("public_key null") << "public_key" << "null" << "incomplete";
        // An empty SNI counts as missing, just as a removed or null public_key does.
        QTest::newRow("sni empty") << "server_name_sni" << "\"\"" << "incomplete";
        QTest::newRow("uuid missing") << "uuid" << "-" << "incomplete";
        // short_id is optional: removing it leaves the material complete.
        QTest::newRow("short_id missing is fine") << "short_id" << "-" << "complete";
        QTest::newRow("uuid number") << "uuid" << "5" << "throws";
        QTest::newRow("uri object") << "uri" << "{}" << "throws";
        QTest::newRow("flow number") << "flow" << "1" << "throws";
        QTest::newRow("short_id number") << "short_id" << "12" << "throws";
    }
    // Rows marked "throws" stop after the exception check. Every other row must yield a non-empty
    // result whose completeness matches the outcome column.
    void vlessMaterial() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, outcome);
        const OrderedJson body = patched(completeVless, key, value);
        if (outcome == QLatin1String("throws")) {
            QVERIFY_THROWS_EXCEPTION(JsonFormatException, VlessClientConfig::fromJson(body));
            return;
        }
        const auto config = VlessClientConfig::fromJson(body);
        QVERIFY(config);
        QCOMPARE(config->hasCompleteMaterial(), outcome == QLatin1String("complete"));
    }

    // Checks field reading and defaults, and checks the key order toJson writes.
    void vlessFieldsAndDefaults() {
        const auto config = VlessClientConfig::fromJson(OrderedJson::parse(completeVless));
        QCOMPARE(config->port, 443);
        QCOMPARE(config->shortId, std::optional<QString>(QStringLiteral("ab12")));
        QCOMPARE(config->fingerprint, QStringLiteral("firefox"));
        // toJson writes eight keys in this fixed order. It drops server_id, server_name, uri and
        // flow from the input, so those keys do not survive a write.
        QCOMPARE(dumpCompact(config->toJson()),
                 QByteArray(R"({"access_id":"acc-1","uuid":"0f8e4b9c-1d2a-4c3b-9e8f-7a6b5c4d3e2f","endpoint_host":"vpn.example.net",)"
                            R"("port":443,"public_key":"pk","server_name_sni":"www.example.com","short_id":"ab12","fingerprint":"firefox"})"));
        // Reading the written JSON back gives a record equal to the first. The dropped keys
        // therefore carry nothing that the comparison sees.
        QVERIFY(VlessClientConfig::fromJson(config->toJson()) == config);  // round trip

        // An object with none of the required keys still yields a record. A blank short_id becomes
        // none, a null fingerprint takes the default "chrome", and a missing port reads as 0.
        const auto bare = VlessClientConfig::fromJson(OrderedJson::parse(R"({"short_id":"  ","fingerprint":null})"));
        QVERIFY(bare);
        QVERIFY(!bare->shortId);  // blank is none
        QCOMPARE(bare->fingerprint, QStringLiteral("chrome"));
        QCOMPARE(bare->port, 0);
        QCOMPARE(VlessClientConfig::fromJson(OrderedJson::parse(R"({"short_id":" a "})"))->shortId,
                 std::optional<QString>(QStringLiteral(" a ")));  // kept untrimmed
        // JSON that is not an object yields an empty result instead of throwing.
        QVERIFY(!VlessClientConfig::fromJson(OrderedJson::parse("[1]")));
    }

    // Hysteria completeness differs from VLESS. insecure may be absent, and the port only has to
    // be non-zero. An empty username, a missing SNI or a null access_id each make the record
    // incomplete.
    void hysteriaCompleteness_data() {
        addColumns();
        QTest::newRow("as sent") << "" << "" << "complete";
        QTest::newRow("insecure missing") << "insecure" << "-" << "complete";
        QTest::newRow("port 70000 not bounded") << "port" << "70000" << "complete";
        QTest::newRow("port 0") << "port" << "0" << "incomplete";
        QTest::newRow("username empty") << "username" << "\"\"" << "incomplete";
        QTest::newRow("sni missing") << "server_name_sni" << "-" << "incomplete";
        QTest::newRow("access_id null") << "access_id" << "null" << "incomplete";
        // insecure must be a real JSON boolean: neither the string "true" nor the number 1 is
        // taken as true.
        QTest::newRow("insecure text") << "insecure" << "\"true\"" << "throws";
        QTest::newRow("insecure number") << "insecure" << "1" << "throws";
        QTest::newRow("server_name number") << "server_name" << "3" << "throws";
        QTest::newRow("port list") << "port" << "[443]" << "throws";
    }
    // Same pattern as vlessMaterial, except that completeness is read through isComplete.
    void hysteriaCompleteness() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, outcome);
        const OrderedJson body = patched(completeHysteria, key, value);
        if (outcome == QLatin1String("throws")) {
            QVERIFY_THROWS_EXCEPTION(JsonFormatException, HysteriaClientConfig::fromJson(body));
            return;
        }
        const auto config = HysteriaClientConfig::fromJson(body);
        QVERIFY(config);
        QCOMPARE(config->isComplete(), outcome == QLatin1String("complete"));
    }

    // A missing insecure key reads as false, so the certificate is verified. An explicit true is
    // kept.
    void hysteriaInsecureDefaultsToVerified() {
        const auto withoutFlag = HysteriaClientConfig::fromJson(patched(completeHysteria, "insecure", "-"));
        QVERIFY(!withoutFlag->insecure);
        QVERIFY(HysteriaClientConfig::fromJson(patched(completeHysteria, "insecure", "true"))->insecure);
        const auto config = HysteriaClientConfig::fromJson(OrderedJson::parse(completeHysteria));
        // toJson writes six keys in this order. It drops server_id and server_name, and it writes
        // insecure even when it is false.
        QCOMPARE(dumpCompact(config->toJson()),
                 QByteArray(R"({"access_id":"acc-2","endpoint_host":"hy.example.net","port":8443,)"
                            R"("server_name_sni":"hy.example.net","username":"u-1","insecure":false})"));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(ConnectionConfigsTest)
#include "test_connection_configs.moc"
