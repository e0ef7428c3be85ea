// Session records: reader rules, the session file format, writers' key orders, queries.
#include <QTemporaryDir>
#include <QTest>

#include "models/client_access.h"
#include "models/client_finance.h"
#include "models/client_profile.h"
#include "models/client_session.h"
#include "models/device_credential.h"
#include "models/device_identity.h"
#include "platform/secret_protection.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;

namespace {

Instant at(const char* iso) { return *parseIsoDateTime(QString::fromLatin1(iso)); }

// Builds the baseline session several tests share. The first access is fully filled; the second
// has only an id and a protocol. The profile has no avatar URL and no expiry. The update time has
// microsecond precision, and the round-trip test expects it written back unchanged.
ClientSession sampleSession() {
    ClientAccess first;
    first.id = QStringLiteral("acc-1");
    first.serverId = QStringLiteral("srv-1");
    first.serverName = QStringLiteral("Франкфурт");
    first.protocol = QStringLiteral("vless");
    first.countryCode = QStringLiteral("DE");
    first.enabled = true;
    first.serverEnabled = true;
    first.expiresAt = at("2030-01-02T03:04:05.123456Z");
    ClientAccess second;
    second.id = QStringLiteral("acc-2");
    second.protocol = QStringLiteral("hysteria");
    ClientProfile profile;
    profile.id = QStringLiteral("p-1");
    profile.displayName = QStringLiteral("Иван");
    profile.nickname = QStringLiteral("ivan");
    profile.avatarKind = QStringLiteral("preset");
    profile.avatarId = QStringLiteral("fox");
    profile.createdAt = at("2025-03-01T06:15:02.417Z");
    // Fields in order: credential (device id, plain secret), device identity (name, platform, app
    // version), profile, the two accesses, and the update time. sessionQueries later expects the
    // text to report 2 accesses from this list.
    return ClientSession{{QStringLiteral("dev-1"), QStringLiteral("s3cr3t")},
                         {QStringLiteral("pc"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")},
                         profile,
                         {first, second},
                         at("2025-03-01T06:15:02.417503Z")};
}

// Lists the keys in the order the object iterates them, which lets tests compare a writer's key
// order rather than just its key set.
QStringList keysOf(const OrderedJson& object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys << fromStd(it.key());
    return keys;
}

}  // namespace

// Keeps a temporary folder for the whole run so the device key used to protect and open secrets
// lives inside it instead of at the default location.
class SessionModelsTest : public QObject {
    Q_OBJECT
    QTemporaryDir _keys;

private Q_SLOTS:
    // Must run before any test that writes or reads a protected secret; the key file path points
    // into the temporary folder.
    void initTestCase() {
        QVERIFY(_keys.isValid());
        setDeviceKeyPath(_keys.filePath(QStringLiteral("OvrinVPN/device-key")));
    }
    // Clears the override so the key path is not left pointing into the folder QTemporaryDir
    // removes when the test object is destroyed.
    void cleanupTestCase() { setDeviceKeyPath({}); }

    // Each row changes one value of a valid written session (a JSON pointer; "-" removes it).
    void sessionFileReading_data() {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("outcome");  // read, absent, throws
        // Rows fall into three groups. A wrong schema, update time, credential or required
        // identity value makes the whole session absent. A wrong type in another field throws
        // JsonFormatException. A bad access expiry or non-list accesses still reads.
        QTest::newRow("as written") << "/schema_version" << "1" << "read";
        QTest::newRow("schema 2") << "/schema_version" << "2" << "absent";
        QTest::newRow("schema text") << "/schema_version" << "\"1\"" << "absent";
        QTest::newRow("schema missing") << "/schema_version" << "-" << "absent";
        QTest::newRow("updated_at not a date") << "/updated_at" << "\"yesterday\"" << "absent";
        QTest::newRow("updated_at missing") << "/updated_at" << "-" << "absent";
        QTest::newRow("display_name number") << "/profile/display_name" << "5" << "throws";
        QTest::newRow("access enabled text") << "/accesses/0/enabled" << "\"yes\"" << "throws";
        QTest::newRow("app_version number") << "/device/app_version" << "1" << "throws";
        QTest::newRow("profile id empty") << "/profile/id" << "\"\"" << "absent";
        // Unlike app_version two rows up, a wrong-typed device name makes the session absent
        // instead of throwing.
        QTest::newRow("device name number") << "/device/name" << "7" << "absent";
        QTest::newRow("credential missing") << "/credential" << "-" << "absent";
        QTest::newRow("device id empty") << "/credential/device_id" << "\"\"" << "absent";
        // A protected secret that is not base64, not text, or empty leaves no credential, so the
        // session is absent.
        QTest::newRow("protected bad base64") << "/credential/device_secret_protected" << "\"@@not base64@@\"" << "absent";
        QTest::newRow("protected not text") << "/credential/device_secret_protected" << "42" << "absent";
        QTest::newRow("protected empty") << "/credential/device_secret_protected" << "\"\"" << "absent";
        // An unreadable access expiry does not reject the session;
        // accessReaderDefaultsAndCountryCode shows such an access simply gets no expiry.
        QTest::newRow("access expiry not a date") << "/accesses/0/expires_at" << "\"soon\"" << "read";
        // An object where the list should be still reads; listFromJson turns any non-array into an
        // empty list.
        QTest::newRow("accesses not a list") << "/accesses" << "{}" << "read";
        // The empty pointer addresses the root, so the whole file becomes an array.
        QTest::newRow("not an object") << "" << "[]" << "absent";
    }
    void sessionFileReading() {
        QFETCH(QString, pointer);
        QFETCH(QString, value);
        QFETCH(QString, outcome);
        // Starts from a freshly written session for each row, so the one change named by the row
        // is the only difference from a valid file.
        OrderedJson file = sampleSession().toJson();
        const OrderedJson::json_pointer where(toStd(pointer));
        // Removal goes through the parent: for "/credential" the parent is the root and back() is
        // "credential", which is erased from it. Otherwise operator[] with the pointer replaces
        // the value.
        if (value == QLatin1String("-"))
            file[where.parent_pointer()].erase(where.back());
        else
            file[where] = OrderedJson::parse(toStd(value));
        // For these rows fromJson must throw, not return an empty optional, so the row ends after
        // the check.
        if (outcome == QLatin1String("throws")) {
            QVERIFY_THROWS_EXCEPTION(JsonFormatException, ClientSession::fromJson(file));
            return;
        }
        const auto session = ClientSession::fromJson(file);
        // "read" rows expect a session and "absent" rows expect an empty optional.
        QCOMPARE(session.has_value(), outcome == QLatin1String("read"));
    }

    void sessionRoundTripsWithExactKeyOrder() {
        const ClientSession session = sampleSession();
        const OrderedJson file = session.toJson();
        // Top-level keys must come in exactly this order, with schema_version first and updated_at
        // last.
        QCOMPARE(keysOf(file), QStringList({"schema_version", "device", "credential", "profile", "accesses", "updated_at"}));
        // The credential holds only the id and the protected form; no plain device_secret key is
        // written.
        QCOMPARE(keysOf(file["credential"]), QStringList({"device_id", "device_secret_protected"}));
        // The six-digit fraction .417503 is kept, not cut to milliseconds.
        QCOMPARE(fromStd(file["updated_at"].get<std::string>()), QStringLiteral("2025-03-01T06:15:02.417503Z"));
        QCOMPARE(dumpCompact(file["device"]), QByteArray(R"({"name":"pc","platform":"windows","app_version":"0.7.3+58"})"));
        // Optional values that are unset are written as null rather than left out. The avatar is a
        // nested object even though only its kind and id were set.
        QCOMPARE(dumpCompact(file["profile"]),
                 QByteArray(R"({"id":"p-1","display_name":"Иван","nickname":"ivan","avatar":{"kind":"preset","id":"fox","url":null},)"
                            R"("created_at":"2025-03-01T06:15:02.417Z","expires_at":null})"));
        // location is written as an empty string, and provisioner and config_format as "unknown",
        // though the sample never set them. These are ClientAccess's defaults.
        QCOMPARE(dumpCompact(file["accesses"][0]),
                 QByteArray(R"({"id":"acc-1","server_id":"srv-1","server_name":"Франкфурт","location":"","protocol":"vless",)"
                            R"("provisioner":"unknown","config_format":"unknown","country_code":"DE","enabled":true,)"
                            R"("server_enabled":true,"expires_at":"2030-01-02T03:04:05.123456Z"})"));
        // The plain secret must not appear anywhere in the written text.
        QVERIFY(!dumpCompact(file).contains("s3cr3t"));

        // Written compactly and read back: the same session.
        const auto back = ClientSession::fromJson(*parseJson(dumpCompact(file)));
        QVERIFY(back);
        // Equality here includes the microsecond update time and the access expiry.
        QVERIFY(*back == session);
    }

    void plainSecretIsReadAndWrittenBackProtected() {
        OrderedJson file = sampleSession().toJson();
        // Replaces the credential with one that holds only a plain device_secret and no protected
        // value.
        file["credential"] = OrderedJson::parse(R"({"device_id":"dev-1","device_secret":"legacy-plain"})");
        const auto session = ClientSession::fromJson(file);
        QVERIFY(session);
        QCOMPARE(session->credential.deviceSecret, QStringLiteral("legacy-plain"));
        // Writing it again stores only the protected form, and reading that opens to the same
        // plain value. The plain secret is therefore converted on the next write.
        const OrderedJson rewritten = session->toJson();
        QVERIFY(!rewritten["credential"].contains("device_secret"));
        QVERIFY(!dumpCompact(rewritten).contains("legacy-plain"));
        QCOMPARE(ClientSession::fromJson(rewritten)->credential.deviceSecret, QStringLiteral("legacy-plain"));
        // A protected value wins over a plain one; when it cannot be opened there is no credential.
        file["credential"]["device_secret_protected"] = "AAAA";
        QVERIFY(!ClientSession::fromJson(file));
        file["credential"]["device_secret_protected"] = nullptr;  // null counts as missing
        QVERIFY(ClientSession::fromJson(file));
    }

    // The list reader silently drops elements that do not read as an access: a number, null, an
    // empty id, a missing id and a numeric id. It keeps the survivors in their original order.
    void accessListDropsRecordlessElementsInOrder() {
        const auto list = ClientAccess::listFromJson(OrderedJson::parse(
            R"([{"id":"a"},{"id":""},5,{"server_id":"x"},null,{"id":7},{"id":"b"}])"));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].id, QStringLiteral("a"));
        QCOMPARE(list[1].id, QStringLiteral("b"));
        // A single object rather than an array gives an empty list, not a one-element list.
        QVERIFY(ClientAccess::listFromJson(OrderedJson::parse(R"({"id":"a"})")).isEmpty());
        // A wrong type inside an otherwise valid element throws out of the whole list instead of
        // dropping that element.
        QVERIFY_THROWS_EXCEPTION(JsonFormatException,
                                 ClientAccess::listFromJson(OrderedJson::parse(R"([{"id":"a","location":[]}])")));
    }

    void accessReaderDefaultsAndCountryCode() {
        // Country code " ru " is trimmed and upper-cased to "RU". A null protocol reads as an
        // empty string, a missing enabled reads as false, and an impossible date (month 13, day
        // 45) gives no expiry rather than an error.
        const auto access = ClientAccess::fromJson(OrderedJson::parse(
            R"({"id":"a","country_code":" ru ","server_enabled":true,"expires_at":"2025-13-45","protocol":null})"));
        QVERIFY(access);
        QCOMPARE(access->countryCode, std::optional<QString>(QStringLiteral("RU")));
        QCOMPARE(access->provisioner, QStringLiteral("unknown"));
        QCOMPARE(access->configFormat, QStringLiteral("unknown"));
        QCOMPARE(access->protocol, QString());
        QVERIFY(!access->enabled);
        QVERIFY(!access->expiresAt);
        QVERIFY(!access->isUsable(at("2020-01-01T00:00:00Z")));  // "enabled" missing: never usable
        // A null country code gives no code, while a number throws.
        QVERIFY(!ClientAccess::fromJson(OrderedJson::parse(R"({"id":"a","country_code":null})"))->countryCode);
        QVERIFY_THROWS_EXCEPTION(JsonFormatException, ClientAccess::fromJson(OrderedJson::parse(R"({"id":"a","country_code":1})")));
    }

    void accessUsability_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("serverEnabled");
        QTest::addColumn<qint64>("expiryOffsetMicros");  // from now; 0x7fff... = no expiry
        QTest::addColumn<bool>("usable");
        // The maximum qint64 marks rows with no expiry, so the test leaves expiresAt unset instead
        // of adding an offset that would overflow the time.
        const qint64 none = std::numeric_limits<qint64>::max();
        QTest::newRow("both on, no expiry") << true << true << none << true;
        QTest::newRow("server off") << true << false << none << false;
        QTest::newRow("access off") << false << true << none << false;
        QTest::newRow("expires a microsecond later") << true << true << qint64(1) << true;
        // Expiry is exclusive. An access expiring exactly at now is not usable, and one expiring a
        // microsecond later is.
        QTest::newRow("expires exactly now") << true << true << qint64(0) << false;
        QTest::newRow("expired") << true << true << qint64(-1) << false;
    }
    void accessUsability() {
        QFETCH(bool, enabled);
        QFETCH(bool, serverEnabled);
        QFETCH(qint64, expiryOffsetMicros);
        QFETCH(bool, usable);
        // Now carries a one-microsecond fraction, so the ±1 µs offsets land on distinct instants.
        const Instant now = at("2025-06-01T12:00:00.000001Z");
        ClientAccess access;
        access.id = QStringLiteral("a");
        access.enabled = enabled;
        access.serverEnabled = serverEnabled;
        if (expiryOffsetMicros != std::numeric_limits<qint64>::max())
            access.expiresAt = now + std::chrono::microseconds(expiryOffsetMicros);
        QCOMPARE(access.isUsable(now), usable);
    }

    void profileAvatar_data() {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");   // "<none>" for none
        QTest::addColumn<QString>("url");
        // Only an object is read as an avatar. A bare string, a missing key or a list all give
        // kind "none" with no id or URL.
        QTest::newRow("string") << R"("fox")" << "none" << "<none>" << "<none>";
        QTest::newRow("missing") << "" << "none" << "<none>" << "<none>";
        QTest::newRow("list") << "[1]" << "none" << "<none>" << "<none>";
        QTest::newRow("object") << R"({"kind":"upload","id":"a1","url":"https://x/a.png"})" << "upload" << "a1" << "https://x/a.png";
        // Null kind and id count as missing.
        QTest::newRow("object with nulls") << R"({"kind":null,"id":null})" << "none" << "<none>" << "<none>";
        // An empty avatar id is kept as an empty string, not turned into none.
        QTest::newRow("empty id kept") << R"({"kind":"preset","id":""})" << "preset" << "" << "<none>";
    }
    void profileAvatar() {
        QFETCH(QString, avatar);
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(QString, url);
        // An empty avatar column means the avatar key is left out of the profile altogether.
        const QString body = avatar.isEmpty() ? QStringLiteral(R"({"id":"p"})") : QStringLiteral(R"({"id":"p","avatar":%1})").arg(avatar);
        const auto profile = ClientProfile::fromJson(*parseJson(body.toUtf8()));
        QVERIFY(profile);
        QCOMPARE(profile->avatarKind, kind);
        QCOMPARE(profile->avatarId.value_or(QStringLiteral("<none>")), id);
        QCOMPARE(profile->avatarUrl.value_or(QStringLiteral("<none>")), url);
        // A missing display_name reads as an empty string.
        QCOMPARE(profile->displayName, QString());
    }

    void wrongTypesInsideRecordsThrow() {
        QVERIFY_THROWS_EXCEPTION(JsonFormatException, ClientProfile::fromJson(OrderedJson::parse(R"({"id":"p","avatar":{"url":3}})")));
        QVERIFY_THROWS_EXCEPTION(JsonFormatException, ClientProfile::fromJson(OrderedJson::parse(R"({"id":"p","nickname":{}})")));
        // A wrong-typed optional value, even a nested one like the avatar URL, throws rather than
        // being ignored.
        QVERIFY_THROWS_EXCEPTION(JsonFormatException, ClientFinance::fromJson(OrderedJson::parse(R"({"currency":1})")));
        // A bad required key wins over nothing: the record is absent, whatever else it holds.
        QVERIFY(!ClientProfile::fromJson(OrderedJson::parse(R"({"id":5})")));
        // An empty platform alone is enough to make the identity absent.
        QVERIFY(!DeviceIdentity::fromJson(OrderedJson::parse(R"({"name":"pc","platform":""})")));
    }

    void financeDefaultsAndOrder() {
        const auto finance = ClientFinance::fromJson(OrderedJson::parse(R"({"target_amount":"1500.50","currency":"RUB","my_contribution":null})"));
        QVERIFY(finance);
        // The missing total_contributed and the null my_contribution are both written as "0.00".
        // Amounts are written as strings, and currency is read but not written back.
        QCOMPARE(dumpCompact(finance->toJson()),
                 QByteArray(R"({"target_amount":"1500.50","total_contributed":"0.00","my_contribution":"0.00"})"));
        // A non-object finance value gives an empty optional, not a throw.
        QVERIFY(!ClientFinance::fromJson(OrderedJson::parse("[]")));
    }

    void credentialQueries() {
        const DeviceCredential credential{QStringLiteral("dev-1"), QStringLiteral("s3cr3t")};
        QVERIFY(credential.isComplete());
        // An empty secret makes the credential incomplete.
        QVERIFY(!(DeviceCredential{QStringLiteral("dev-1"), QString()}.isComplete()));
        // Headers come as exactly two pairs, id first, then secret. text() shows only the device
        // id and leaves the secret out.
        const auto headers = credential.headers();
        QCOMPARE(headers.size(), 2);
        QCOMPARE(headers[0], std::make_pair(QByteArray("X-Device-Id"), QByteArray("dev-1")));
        QCOMPARE(headers[1], std::make_pair(QByteArray("X-Device-Secret"), QByteArray("s3cr3t")));
        QCOMPARE(credential.text(), QStringLiteral("DeviceCredential(deviceId: dev-1)"));
    }

    void sessionQueries() {
        const ClientSession session = sampleSession();
        // The text shows the device id, the profile nickname and the number of accesses.
        QCOMPARE(session.text(), QStringLiteral("ClientSession(deviceId: dev-1, profile: ivan, accesses: 2)"));
        QVERIFY(session.isComplete());
        ClientProfile other = session.profile;
        other.nickname = QStringLiteral("petr");
        const Instant later = session.updatedAt + 1s;
        // copyWith takes new accesses, a profile and an update time, keeps the credential and
        // device, and returns a new session.
        const ClientSession copy = session.copyWith({session.accesses[1]}, other, later);
        QCOMPARE(copy.credential, session.credential);
        QCOMPARE(copy.device, session.device);
        QCOMPARE(copy.profile.nickname, QStringLiteral("petr"));
        QCOMPARE(copy.accesses.size(), 1);
        QCOMPARE(copy.accesses[0].id, QStringLiteral("acc-2"));
        QVERIFY(copy.updatedAt == later);
        QCOMPARE(session.accesses.size(), 2);  // the original is untouched
    }

    void deviceIdentityForThisPlatform_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        // Host names are trimmed of spaces and tabs; a blank or empty host gives "unknown-device".
        QTest::newRow("plain") << "desk-01" << "desk-01";
        QTest::newRow("padded") << "  desk-01\t" << "desk-01";
        QTest::newRow("blank") << "   " << "unknown-device";
        QTest::newRow("empty") << "" << "unknown-device";
    }
    void deviceIdentityForThisPlatform() {
        QFETCH(QString, host);
        QFETCH(QString, name);
        QCOMPARE(deviceNameForHost(host), name);
        // resolve() is asynchronous and test::await waits for its result. The expected platform
        // and version are fixed literals, so they must match the build under test.
        const DeviceIdentity local = test::await(DeviceIdentity::resolve());
        QCOMPARE(local.platform, QStringLiteral("windows"));
        QCOMPARE(local.appVersion, QStringLiteral("0.7.3+58"));
        QVERIFY(!local.name.isEmpty());
        // Whatever the machine's real host name, the resolved name is non-empty and already
        // trimmed.
        QCOMPARE(local.name, local.name.trimmed());
    }
};

QTEST_GUILESS_MAIN(SessionModelsTest)
#include "test_session_models.moc"
