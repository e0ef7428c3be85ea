// The split-tunnel policy: package names, the mandatory catalog (the compiled-in asset too), the
// user file and the writer form.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "models/split_tunnel_policy.h"
#include "services/split_tunnel/mandatory_direct_catalog.h"
#include "services/split_tunnel/split_tunnel_store.h"
#include "support/json_fields.h"
#include "test_support.h"

using namespace ovrin;

namespace {

// Opens for writing with truncation, so any earlier content at the path is replaced.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Builds a catalog in memory, version 3 by default, so store tests do not depend on the shipped
// asset. They later expect mandatory version 3 from it.
MandatoryDirectCatalog catalogOf(std::initializer_list<const char*> names, int version = 3) {
    MandatoryDirectCatalog catalog;
    catalog.version = version;
    for (const char* name : names) catalog.packages.append(QString::fromUtf8(name));
    return catalog;
}

}  // namespace

class SplitTunnelTest : public QObject {
    Q_OBJECT

  private slots:
    void packageNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        // A valid name has at least two dot-separated segments. Each segment starts with an ASCII
        // letter and continues with ASCII letters, digits or underscores. The input is not trimmed
        // first.
        QTest::newRow("two segments") << "ru.rostel" << true;
        QTest::newRow("digits and underscore") << "com.a_1.b2" << true;
        QTest::newRow("one segment") << "rostel" << false;
        QTest::newRow("leading digit") << "1ru.rostel" << false;
        QTest::newRow("segment with leading digit") << "ru.1rostel" << false;
        QTest::newRow("empty segment") << "ru..rostel" << false;
        QTest::newRow("trailing dot") << "ru.rostel." << false;
        QTest::newRow("trailing line break") << "ru.rostel\n" << false;
        QTest::newRow("cyrillic letter") << "ru.гос" << false;
        QTest::newRow("hyphen") << "ru.ros-tel" << false;
        // "a." plus 509 letters is 511 characters, the longest accepted; 510 letters make 512,
        // which is rejected.
        QTest::newRow("511 characters") << "a." + QString(509, 'b') << true;
        QTest::newRow("512 characters") << "a." + QString(510, 'b') << false;
    }
    void packageNames() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(isPackageName(name), valid);
    }

    void catalogEntries() {
        // Version 4.9 becomes 4 and entries are trimmed. Invalid names go to invalidEntries in
        // first-seen order, while the non-strings 7 and null are dropped without record.
        // Duplicates appear once in either list. Labels are kept, trimmed, only for valid listed
        // packages.
        const auto catalog = MandatoryDirectCatalog::fromText(
            "{\"version\": 4.9, \"packages\": [\"  com.example.app \", \"single\", \"1abc.def\", 7, null,"
            " \"com.example.app\", \"single\"], \"labels\": {\"com.example.app\": \"  Пример \","
            " \"single\": \"x\", \"org.other.app\": \"y\", \"com.example.app2\": 5}}");
        QCOMPARE(catalog.version, 4);
        QCOMPARE(catalog.packages, QStringList{"com.example.app"});
        QCOMPARE(catalog.invalidEntries, (QStringList{"single", "1abc.def"}));
        QCOMPARE(catalog.labels.value("com.example.app"), QStringLiteral("Пример"));
        QCOMPARE(catalog.labels.size(), 1);
        QVERIFY(!catalog.loadError);
        QVERIFY(catalog.hasIssues());
        // With no load error, the issues line ends with "load=null".
        QCOMPARE(catalog.issuesLine(),
                 QStringLiteral("[SPLIT] mandatory catalog issues: invalid={single, 1abc.def} load=null"));
    }

    void catalogFailures_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        // Only a non-object root or text that is not UTF-8 JSON sets loadError. Other shape
        // problems give an empty catalog with no error and no issues.
        QTest::newRow("array root") << QByteArray("[]") << "mandatory catalog root is not a JSON object";
        QTest::newRow("truncated") << QByteArray("{\"packages\": [\"a.b\"")
                                   << "mandatory catalog is not valid UTF-8 JSON";
        QTest::newRow("not UTF-8") << QByteArray("{\"packages\": [\"a.\xc3\"]}")
                                   << "mandatory catalog is not valid UTF-8 JSON";
        QTest::newRow("packages not an array")
            << QByteArray("{\"version\": 2, \"packages\": \"a.b\"}") << QString();
        QTest::newRow("version of another type")
            << QByteArray("{\"version\": \"9\", \"packages\": []}") << QString();
        QTest::newRow("version beyond int") << QByteArray("{\"version\": 1e300}") << QString();
    }
    void catalogFailures() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const auto catalog = MandatoryDirectCatalog::fromText(text);
        QVERIFY(catalog.packages.isEmpty());
        QVERIFY(catalog.invalidEntries.isEmpty());
        QCOMPARE(catalog.loadError.value_or(QString()), error);
        QCOMPARE(catalog.hasIssues(), !error.isEmpty());
    }

    // A missing resource still resolves: version 0, no packages, and a load error whose text ends
    // the issues line after " load=".
    void missingAsset() {
        const auto catalog =
            test::await(MandatoryDirectCatalog::load(QStringLiteral(":/assets/split_tunnel/none.json")));
        QCOMPARE(catalog.version, 0);
        QVERIFY(catalog.packages.isEmpty());
        QVERIFY(catalog.loadError);
        QVERIFY(catalog.hasIssues());
        QVERIFY(catalog.issuesLine().endsWith(QStringLiteral(" load=") + *catalog.loadError));
    }

    // The asset built into the program must have no issues, a positive version, at least three
    // packages, and a label for each. The issues line serves as the failure message.
    void shippedCatalogIsClean() {
        const auto catalog = test::await(MandatoryDirectCatalog::load());
        QVERIFY2(!catalog.hasIssues(), qPrintable(catalog.issuesLine()));
        QVERIFY(catalog.version > 0);
        QVERIFY(catalog.packages.size() >= 3);
        for (const QString& name : catalog.packages)
            QVERIFY2(catalog.labels.contains(name), qPrintable(name));
    }

    void userFileOrderOverlapAndWriter() {
        QTemporaryDir dir;
        // The user file trims entries and drops non-strings, invalid names, duplicates, and
        // "ru.rostel", which is already mandatory. Its mandatory_version of 99 is ignored.
        writeAll(dir.filePath("split_tunnel.json"),
                 "{\"mandatory_version\": 99, \"user_direct\": [\"b.b\", 7, \"a.a\", \" ru.rostel \", "
                 "\"a.a\", \"bad\"]}");
        const SplitTunnelStore store(dir.path());
        const SplitTunnelPolicy policy = test::await(store.load(catalogOf({"ru.rostel"})));
        QCOMPARE(policy.mandatory(), QStringList{"ru.rostel"});
        // user() keeps the file's first-seen order: "b.b" before "a.a".
        QCOMPARE(policy.user(), (QStringList{"b.b", "a.a"}));
        QCOMPARE(policy.mandatoryVersion(), 3);  // the catalog's, not the file's
        // The writer sorts user_direct, so "a.a" comes before "b.b" here while user() keeps file
        // order.
        QCOMPARE(dumpCompact(policy.toJson()),
                 QByteArray("{\"mandatory_version\":3,\"user_direct\":[\"a.a\",\"b.b\"]}"));
        QCOMPARE(policy.toString(), QStringLiteral("SplitTunnelPolicy(mandatory=1, user=2)"));
    }

    void writerSortsByCodeUnits() {
        // The writer sorts by UTF-16 code units. 'B' (0x42) comes before 'a' (0x61), 'Z' (0x5A)
        // before 'a', and '.' (0x2E) before '_' (0x5F). A policy built from two lists has
        // mandatory version 0.
        const SplitTunnelPolicy policy({}, {"b.a", "B.a", "a.Z", "a.a", "a_b.c"});
        QCOMPARE(
            dumpCompact(policy.toJson()),
            QByteArray(
                "{\"mandatory_version\":0,\"user_direct\":[\"B.a\",\"a.Z\",\"a.a\",\"a_b.c\",\"b.a\"]}"));
        QCOMPARE(SplitTunnelPolicy::empty().toString(),
                 QStringLiteral("SplitTunnelPolicy(mandatory=0, user=0)"));
    }

    void damagedUserFiles_data() {
        QTest::addColumn<QByteArray>("text");
        // Every row gives the same fallback: the catalog's list, no user entries, version 3. The
        // "huge" row is well-formed JSON over 2 MiB, so only its size rejects it.
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("truncated") << QByteArray("{\"user_direct\": [\"a.a\"");
        QTest::newRow("array root") << QByteArray("[\"a.a\"]");
        QTest::newRow("user_direct a string") << QByteArray("{\"user_direct\": \"a.a\"}");
        QTest::newRow("not UTF-8") << QByteArray("{\"user_direct\": [\"a.a\xff\"]}");
        QTest::newRow("deep nesting") << QByteArray(100000, '[');
        QTest::newRow("huge") << (QByteArray("{\"user_direct\": [\"a.a\"") +
                                  QByteArray(2 * 1024 * 1024, ' ') + "]}");
    }
    void damagedUserFiles() {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        if (!text.isEmpty()) writeAll(dir.filePath("split_tunnel.json"), text);
        const SplitTunnelPolicy policy =
            test::await(SplitTunnelStore(dir.path()).load(catalogOf({"ru.rostel"})));
        QCOMPARE(policy, SplitTunnelPolicy({"ru.rostel"}, {}, 3));
    }

#ifndef Q_OS_WIN
    // A FIFO at the file's path: the load must return the fallback rather than wait on the pipe,
    // or this test would hang.
    void pipeInPlaceOfTheFileIsNotRead() {
        QTemporaryDir dir;
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("split_tunnel.json")).constData(), 0600), 0);
        const SplitTunnelPolicy policy =
            test::await(SplitTunnelStore(dir.path()).load(catalogOf({"ru.rostel"})));
        QCOMPARE(policy, SplitTunnelPolicy({"ru.rostel"}, {}, 3));
    }
#endif

    // The load creates missing parent folders. When a plain file blocks that, it still resolves
    // with the fallback.
    void folderIsCreatedOrTheLoadStillAnswers() {
        QTemporaryDir dir;
        const QString nested = dir.filePath("a/b/OvrinVPN");
        const SplitTunnelPolicy policy = test::await(SplitTunnelStore(nested).load(catalogOf({"ru.rostel"})));
        QVERIFY(QDir(nested).exists());
        QCOMPARE(policy.mandatory().size(), 1);

        // A file where the folder should be: the folder cannot be made, the load still answers.
        writeAll(dir.filePath("blocked"), "x");
        const SplitTunnelPolicy fallback =
            test::await(SplitTunnelStore(dir.filePath("blocked/OvrinVPN")).load(catalogOf({"ru.rostel"})));
        QCOMPARE(fallback, SplitTunnelPolicy({"ru.rostel"}, {}, 3));
    }

#ifndef Q_OS_WIN
    void defaultFolderIsPerUserData() {
        QTemporaryDir dir;
        // ScopedEnv sets XDG_DATA_HOME for this scope; the default folder is a fixed subfolder
        // under it.
        test::ScopedEnv env({{"XDG_DATA_HOME", dir.path()}});
        QCOMPARE(SplitTunnelStore::defaultDirectory(), QDir(dir.path()).filePath("OvrinVPN"));
    }
#endif
};

QTEST_GUILESS_MAIN(SplitTunnelTest)
#include "test_split_tunnel.moc"
