// The Xray engine document: its exact text, the parameters that change it, and its file.
#include <QtTest>

#include <sys/stat.h>

#include "models/xray_config.h"
#include "services/vpn/engine_file_names.h"
#include "services/vpn/xray_config_writer.h"
#include "support/file_io.h"

using namespace ovrin;

namespace {

// Baseline configuration that every test copies and then changes. Every field is set, including
// shortId and fingerprint, so kOrdinaryText shows each of them. The accessId "acc-7" gives the
// file name xray-acc-7.json that is checked at the writes below.
VlessClientConfig sample() {
    VlessClientConfig c;
    c.accessId = QStringLiteral("acc-7");
    c.uuid = QStringLiteral("0b8f2c4e-1d3a-4e5b-9c6d-7e8f9a0b1c2d");
    c.endpointHost = QStringLiteral("vless.example.net");
    c.port = 443;
    c.publicKey = QStringLiteral("Xk3pQ9v-LmN2rT5wYz8aBcDeFgHiJkLmNoPqRsTuVw0");
    c.serverNameSni = QStringLiteral("www.example.com");
    c.shortId = QStringLiteral("6ba85179e30d4fc2");
    c.fingerprint = QStringLiteral("chrome");
    return c;
}

// The whole file for sample(), character for character.
const char* kOrdinaryText = R"({
  "log": {
    "loglevel": "warning"
  },
  "inbounds": [
    {
      "tag": "tun-in",
      "protocol": "tun",
      "settings": {
        "name": "OvrinVPN",
        "desc": "OvrinVPN",
        "mtu": 1500,
        "gateway": [
          "172.19.0.1/30"
        ],
        "dns": [
          "1.1.1.1"
        ],
        "autoSystemRoutingTable": [
          "0.0.0.0/0",
          "::/0"
        ],
        "autoOutboundsInterface": "auto",
        "autoSystemWfpBlockLeak": [
          "dns",
          "misconfigtun"
        ]
      }
    }
  ],
  "outbounds": [
    {
      "tag": "vless-out",
      "protocol": "vless",
      "settings": {
        "vnext": [
          {
            "address": "vless.example.net",
            "port": 443,
            "users": [
              {
                "id": "0b8f2c4e-1d3a-4e5b-9c6d-7e8f9a0b1c2d",
                "encryption": "none"
              }
            ]
          }
        ]
      },
      "streamSettings": {
        "network": "xhttp",
        "security": "reality",
        "realitySettings": {
          "serverName": "www.example.com",
          "fingerprint": "chrome",
          "publicKey": "Xk3pQ9v-LmN2rT5wYz8aBcDeFgHiJkLmNoPqRsTuVw0",
          "shortId": "6ba85179e30d4fc2"
        },
        "xhttpSettings": {
          "path": "/ovrin-xhttp",
          "host": "www.example.com",
          "mode": "stream-up"
        }
      }
    }
  ]
})";

// Collects the keys in the order the object iterates them. QStringList comparison depends on
// order, so the checks that use this test the order in which build() inserts keys, not only which
// keys exist.
QStringList keysOf(const OrderedJson& object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys << QString::fromStdString(it.key());
    return keys;
}

// Returns a reference into doc, so doc must outlive the result; each caller passes a named local.
const OrderedJson& reality(const OrderedJson& doc) {
    return doc["outbounds"][0]["streamSettings"]["realitySettings"];
}

// Gives an empty array when the file cannot be opened, so a missing file fails the byte comparison
// instead of throwing.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class XrayConfigTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The file name comes from accessId, and the text must match kOrdinaryText exactly. Any change
    // to key order, to the two-space indentation or to the trailing characters fails here.
    void ordinaryAccessIsWrittenByteForByte() {
        // The temporary directory and everything written into it are removed when this scope ends.
        QTemporaryDir dir;
        const QString path = writeXrayConfig(sample(), dir.path());
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("xray-acc-7.json"));
        QCOMPARE(readAll(path), QByteArray(kOrdinaryText));
    }

    // An absent shortId drops the key entirely rather than writing null or an empty string. The
    // second build shows that, when shortId is present, it is appended after publicKey.
    void shortIdIsLeftOutWhenAbsent() {
        VlessClientConfig c = sample();
        c.shortId.reset();
        const OrderedJson doc = XrayConfig::build(c);
        QCOMPARE(keysOf(reality(doc)), QStringList({"serverName", "fingerprint", "publicKey"}));
        const OrderedJson withShortId = XrayConfig::build(sample());
        QCOMPARE(keysOf(reality(withShortId)),
                 QStringList({"serverName", "fingerprint", "publicKey", "shortId"}));
    }

    // Rows sit on both sides of the accepted range 1..65535, plus a negative value.
    void portRange_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("65535") << 65535 << true;
        QTest::newRow("1") << 1 << true;
        QTest::newRow("0") << 0 << false;
        QTest::newRow("65536") << 65536 << false;
        QTest::newRow("negative") << -443 << false;
    }
    // An accepted port must be written as a JSON integer with the same value. A rejected port must
    // make build() throw with the exact message, and writeXrayConfig must throw too and leave the
    // directory empty.
    void portRange() {
        QFETCH(int, port);
        QFETCH(bool, accepted);
        VlessClientConfig c = sample();
        c.port = port;
        if (accepted) {
            const OrderedJson doc = XrayConfig::build(c);
            const OrderedJson& value = doc["outbounds"][0]["settings"]["vnext"][0]["port"];
            QVERIFY(value.is_number_integer());
            QCOMPARE(value.get<int>(), port);
            return;
        }
        try {
            XrayConfig::build(c);
            // Reached only when build() returns normally for a port that should be refused.
            QFAIL("an out-of-range port was accepted");
        } catch (const XrayConfigException& e) {
            QCOMPARE(e.text(),
                     QStringLiteral("XrayConfigException: VLESS configuration is incomplete; refusing to "
                                    "build an Xray config."));
        }
        // A fresh directory, so the emptiness check covers only this failed write.
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(XrayConfigException, writeXrayConfig(c, dir.path()));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // Hostile parameter values stay inside their JSON strings: the text parses back to the same
    // values and to no extra keys.
    void valuesStayInsideTheirStrings_data() {
        // Each row targets a different escaping case.
        QTest::addColumn<QString>("value");
        QTest::newRow("quote") << QStringLiteral("ab\"c");
        QTest::newRow("backslash") << QStringLiteral("a\\b\\");
        // Written unescaped, this text would close the string and add a "flow" key; the check on
        // flow below catches that.
        QTest::newRow("closing the object") << QStringLiteral("x\", \"flow\": \"xtls-rprx-vision");
        // 0x01 and 0x1F are the lowest and highest control characters that JSON requires to be
        // escaped.
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc") + QChar(0x01) + QChar(0x1F);
        QTest::newRow("non-ASCII") << QStringLiteral("сервер-ключ");
    }
    // The same value goes into every string field. Parsing the text and comparing it with build()
    // proves the text and the document agree. The raw comparisons then confirm that the value came
    // back unchanged in the user id and in the host, which sample() fills from serverNameSni.
    void valuesStayInsideTheirStrings() {
        QFETCH(QString, value);
        VlessClientConfig c = sample();
        c.uuid = value;
        c.publicKey = value;
        c.endpointHost = value;
        c.serverNameSni = value;
        c.shortId = value;
        c.fingerprint = value;
        const QByteArray text = xrayConfigText(c);
        const auto parsed = parseJson(text);
        QVERIFY(parsed.has_value());
        QCOMPARE(*parsed, XrayConfig::build(c));
        const OrderedJson& out = (*parsed)["outbounds"][0];
        const std::string raw = value.toStdString();
        QCOMPARE(out["settings"]["vnext"][0]["users"][0]["id"].get<std::string>(), raw);
        QCOMPARE(out["streamSettings"]["xhttpSettings"]["host"].get<std::string>(), raw);
        // Exactly id and encryption, in that order: the value produced no extra key next to it.
        QCOMPARE(keysOf(out["settings"]["vnext"][0]["users"][0]), QStringList({"id", "encryption"}));
        QVERIFY(!out.contains("flow"));
        // Control characters are escaped, other text is written as it is.
        for (char ch : text) QVERIFY(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n');
        if (value.contains(QStringLiteral("сервер"))) QVERIFY(text.contains(value.toUtf8()));
    }

    // The nested folder does not exist yet, so the writer must create it. Two accessIds give two
    // files. Rewriting the first one returns the same path and replaces its contents.
    void oneFilePerAccessOverwrittenInPlace() {
        QTemporaryDir dir;
        const QString nested = dir.filePath(QStringLiteral("OvrinVPN"));
        VlessClientConfig first = sample();
        VlessClientConfig other = sample();
        other.accessId = QStringLiteral("acc-8");
        const QString a = writeXrayConfig(first, nested);
        const QString b = writeXrayConfig(other, nested);
        // A different host makes the rewritten contents distinguishable from the first write.
        first.endpointHost = QStringLiteral("203.0.113.9");
        QCOMPARE(writeXrayConfig(first, nested), a);
        // Only these two names are listed, so no temporary or extra file remains in the folder
        // after the three writes.
        QCOMPARE(QDir(nested).entryList(QDir::Files), QStringList({"xray-acc-7.json", "xray-acc-8.json"}));
        QVERIFY(readAll(a).contains("\"address\": \"203.0.113.9\""));
        QVERIFY(!readAll(a).endsWith('\n'));
        QVERIFY(readAll(b).contains("\"address\": \"vless.example.net\""));
    }

    // The user id works like a password: the file is the owner's alone, also when an earlier
    // file was created wider open, and the writer never follows a link planted in its place.
    void fileIsOwnerOnly() {
        // The first part covers an older, wider file already sitting at the target name.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("xray-acc-7.json"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 5000 bytes is far longer than kOrdinaryText, so a write that did not replace the whole
        // file would leave trailing 'x' bytes and fail the comparison below.
        old.write(QByteArray(5000, 'x'));
        old.close();
        // Owner read/write plus group and other read, i.e. 0644.
        QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                                   QFileDevice::ReadGroup));
        writeXrayConfig(sample(), dir.path());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Masking with 0777 drops the file-type bits and compares only the permission bits.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(readAll(path), QByteArray(kOrdinaryText));

        // A file created for the first time must also end up 0600.
        const QString fresh = writeXrayConfig(
            [] {
                VlessClientConfig c = sample();
                c.accessId = QStringLiteral("new");
                return c;
            }(),
            dir.path());
        QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);

        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        // A dangling symlink named like a config file for accessId "linked", pointing at a file
        // that does not exist yet.
        QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("xray-linked.json"))));
        VlessClientConfig linked = sample();
        linked.accessId = QStringLiteral("linked");
        // A planted link is replaced by the new file, never written through.
        const QString written = writeXrayConfig(linked, dir.path());
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFileInfo(written).isSymLink());
        // lstat inspects the entry itself rather than what it points to, so this checks the mode
        // of the new regular file.
        QCOMPARE(::lstat(QFile::encodeName(written).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    // "../escape" must be rejected by the file-name check before anything is created; the
    // directory stays empty.
    void unsafeAccessIdWritesNothing() {
        QTemporaryDir dir;
        VlessClientConfig c = sample();
        c.accessId = QStringLiteral("../escape");
        QVERIFY_THROWS_EXCEPTION(EngineFileNameException, writeXrayConfig(c, dir.path()));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }
};

// Runs the tests without a GUI application object. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(XrayConfigTest)
#include "test_xray_config.moc"
