// The engine configuration text, its safe forms and the file it is written to.
#include <QtTest>

#include "models/hysteria_config.h"
#include "services/vpn/engine_file_names.h"
#include "services/vpn/hysteria_config_writer.h"

using namespace ovrin;

namespace {

HysteriaClientConfig sample() {
    HysteriaClientConfig c;
    c.accessId = QStringLiteral("acc-1");
    c.endpointHost = QStringLiteral("203.0.113.7");
    c.port = 8443;
    c.serverNameSni = QStringLiteral("vpn.example.com");
    c.username = QStringLiteral("user-42");
    c.insecure = true;
    return c;
}

QString expectedText(const QString& uri, const QString& host) {
    return QStringLiteral("server: \"") + uri +
           QStringLiteral("\"\n\ntun:\n  name: \"OvrinVPN\"\n  mtu: 1500\n  route:\n    ipv4: [\"0.0.0.0/0\"]\n"
                          "    ipv4Exclude:\n      - ") +
           host + QStringLiteral("/32\n    ipv6: [\"::/0\"]\n");
}

}  // namespace

class HysteriaConfigTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ordinaryText_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("insecure");
        QTest::addColumn<QString>("uri");
        QTest::newRow("insecure") << "203.0.113.7" << "user-42" << "s3cr3t" << true
                                  << "hysteria2://user-42:s3cr3t@203.0.113.7:8443/?sni=vpn.example.com&insecure=1";
        QTest::newRow("verified, host name") << "edge.example.net" << "u" << "p@ss:w" << false
                                             << "hysteria2://u:p@ss:w@edge.example.net:8443/?sni=vpn.example.com";
        QTest::newRow("quotes") << "203.0.113.7" << "a\"b" << "\"x\"" << false
                                << "hysteria2://a\\\"b:\\\"x\\\"@203.0.113.7:8443/?sni=vpn.example.com";
    }
    void ordinaryText() {
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, insecure);
        QFETCH(QString, uri);
        HysteriaClientConfig c = sample();
        c.endpointHost = host;
        c.username = user;
        c.insecure = insecure;
        QCOMPARE(c.toYaml(password), expectedText(uri, host));
    }

    // Values that would end the quoted URI or its line are escaped; the file keeps its shape.
    void hostileUriValues_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sni");
        QTest::addColumn<QString>("uri");
        QTest::newRow("line break in password")
            << "u" << "p\"\nserver: \"evil" << "s"
            << "hysteria2://u:p\\\"\\nserver: \\\"evil@h.example:8443/?sni=s";
        QTest::newRow("trailing backslash in user") << "u\\" << "p" << "s" << "hysteria2://u\\\\:p@h.example:8443/?sni=s";
        QTest::newRow("quote in sni") << "u" << "p" << "s\"\ntun: {}" << "hysteria2://u:p@h.example:8443/?sni=s\\\"\\ntun: {}";
        QTest::newRow("control and separators") << "u" << QStringLiteral("a\tb\rc") + QChar(0x2028) + QChar(0x01) << "s"
                                                << "hysteria2://u:a\\tb\\rc\\L\\u0001@h.example:8443/?sni=s";
        // YAML forbids the noncharacters U+FFFE and U+FFFF even inside quotes.
        QTest::newRow("noncharacters") << QStringLiteral("u") + QChar(0xFFFF) << "p" << QStringLiteral("s") + QChar(0xFFFE)
                                       << "hysteria2://u\\uffff:p@h.example:8443/?sni=s\\ufffe";
    }
    void hostileUriValues() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, sni);
        QFETCH(QString, uri);
        HysteriaClientConfig c = sample();
        c.endpointHost = QStringLiteral("h.example");
        c.username = user;
        c.serverNameSni = sni;
        c.insecure = false;
        QCOMPARE(c.toYaml(password), expectedText(uri, QStringLiteral("h.example")));
    }

    void hostsAcceptedAndRefused_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ipv4") << "10.0.0.1" << true;
        QTest::newRow("name") << "a-1.b_2.example" << true;
        QTest::newRow("ipv6") << "2001:db8::1" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("line break") << "1.2.3.4/32\n      - 0.0.0.0" << false;
        QTest::newRow("trailing line break") << "edge.example.net\n" << false;
        QTest::newRow("ipv6, trailing line break") << "::1\n" << false;
        QTest::newRow("yaml flow") << "{a: 1}" << false;
        QTest::newRow("comment") << "h #x" << false;
        QTest::newRow("quote") << "h\"" << false;
        QTest::newRow("port") << "h:443" << false;
        QTest::newRow("bracketed") << "[::1]" << false;
        QTest::newRow("zone") << "fe80::1%eth0" << false;
        QTest::newRow("leading dash") << "-h" << false;
        QTest::newRow("empty label") << "a..b" << false;
    }
    void hostsAcceptedAndRefused() {
        QFETCH(QString, host);
        QFETCH(bool, accepted);
        HysteriaClientConfig c = sample();
        c.endpointHost = host;
        try {
            const QString text = c.toYaml(QStringLiteral("p"));
            QVERIFY2(accepted, qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("      - ") + host + QStringLiteral("/32\n")));
        } catch (const HysteriaConfigException& e) {
            QVERIFY2(!accepted, qPrintable(e.text()));
            QCOMPARE(e.message(), QStringLiteral("endpoint_host is not a plain host name or IP address."));
        }
    }

    void accessIdAsFileName_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "acc-1" << true;
        QTest::newRow("uuid") << "4f1c2b7e-9d1a-4c3e-8f00-1a2b3c4d5e6f" << true;
        QTest::newRow("dots inside") << "a.b_c" << true;
        QTest::newRow("reserved-looking") << "CONSOLE" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("parent path") << "../x" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("con") << "con" << false;
        QTest::newRow("nul with extension") << "NUL.txt" << false;
        QTest::newRow("com1") << "COM1" << false;
        QTest::newRow("lpt9") << "lpt9" << false;
        QTest::newRow("trailing dot") << "a." << false;
        QTest::newRow("trailing space") << "a " << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("newline") << "a\nb" << false;
        QTest::newRow("colon") << "c:x" << false;
        QTest::newRow("wildcard") << "a*" << false;
        QTest::newRow("pipe") << "a|b" << false;
        QTest::newRow("delete char") << QStringLiteral("a") + QChar(0x7F) << false;
    }
    void accessIdAsFileName() {
        QFETCH(QString, id);
        QFETCH(bool, safe);
        QCOMPARE(unsafeFileNameComponentReason(id).isEmpty(), safe);
        if (safe) {
            QCOMPARE(engineConfigFileName(QStringLiteral("xray-"), id, QStringLiteral(".json")),
                     QStringLiteral("xray-") + id + QStringLiteral(".json"));
        } else {
            QVERIFY_THROWS_EXCEPTION(EngineFileNameException,
                                     engineConfigFileName(QStringLiteral("xray-"), id, QStringLiteral(".json")));
        }
    }

    void writesTheFile() {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("OvrinVPN"));  // created on demand
        HysteriaClientConfig c = sample();
        const QString path = writeHysteriaConfig(c, QStringLiteral("пароль"), dir);
        QCOMPARE(path, QDir(dir).absoluteFilePath(QStringLiteral("hysteria-acc-1.yaml")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), c.toYaml(QStringLiteral("пароль")));
        file.close();

        QFile longer(path);
        QVERIFY(longer.open(QIODevice::WriteOnly));
        longer.write(QByteArray(4096, 'x'));  // longer earlier content is replaced, not kept
        longer.close();
        writeHysteriaConfig(c, QStringLiteral("p"), dir);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), c.toYaml(QStringLiteral("p")));
    }

    void refusedValuesWriteNothing() {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("cfg"));
        HysteriaClientConfig c = sample();
        c.accessId = QStringLiteral("../escape");
        QVERIFY_THROWS_EXCEPTION(EngineFileNameException, writeHysteriaConfig(c, QStringLiteral("p"), dir));
        c = sample();
        c.endpointHost = QStringLiteral("h\nx");
        QVERIFY_THROWS_EXCEPTION(HysteriaConfigException, writeHysteriaConfig(c, QStringLiteral("p"), dir));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    }
};

QTEST_GUILESS_MAIN(HysteriaConfigTest)
#include "test_hysteria_config.moc"
