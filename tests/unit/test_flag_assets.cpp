// Country codes to compiled-in flag images.
#include <QFile>
#include <QTest>

#include "home/flag_assets.h"
#include "test_support.h"

using namespace ovrin;

class FlagAssetsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A code maps to an image only when it is exactly two ASCII letters after blanks are stripped,
    // in any case, and an image exists for it; "ZZ" passes the shape check but has no image.
    void pathsForCodes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("path");  // empty: no image
        QTest::newRow("upper case") << "RU" << "qrc:/assets/flags/ru.svg";
        QTest::newRow("lower case with blanks") << "  de \t" << "qrc:/assets/flags/de.svg";
        QTest::newRow("mixed case") << "nL" << "qrc:/assets/flags/nl.svg";
        QTest::newRow("three letters") << "RUS" << "";
        QTest::newRow("one letter") << "R" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks only") << "   " << "";
        QTest::newRow("path traversal") << "../x" << "";
        QTest::newRow("dot and letter") << ".r" << "";
        QTest::newRow("digits") << "12" << "";
        QTest::newRow("non-ASCII letters") << QString::fromUtf8("ÄÖ") << "";
        QTest::newRow("placeholder code, no flag") << "ZZ" << "";
    }
    void pathsForCodes() {
        QFETCH(QString, code);
        QFETCH(QString, path);
        // Rows expecting an image are skipped when the build lacks flags, judged by the Russian
        // flag's resource; rows expecting no image still run.
        if (!path.isEmpty() && !QFile::exists(QStringLiteral(":/assets/flags/ru.svg")))
            QSKIP("built without flags");
        // value_or turns an absent path into the empty string the column uses for "no image".
        QCOMPARE(flagAssetPath(code).value_or(QString()), path);
    }

    // The build compiles in the system's flag set when it is installed.
    void everyFlagIsAnSvgUnderItsLowerCaseCode() {
        if (!QFile::exists(QStringLiteral("/usr/share/iso-flags-svg/country-4x3/ru.svg")))
            QSKIP("iso-flags-svg is not installed; the build has no flags");
        // Surrounding blanks are stripped and the code is upper-cased.
        QCOMPARE(normalizedCountryCode(" ru "), std::optional<QString>("RU"));
        for (const char* code : {"ru", "de", "us", "jp", "br"}) {
            // The resources are named by lower-case code, whereas normalizedCountryCode returns
            // upper case.
            QFile file(QStringLiteral(":/assets/flags/%1.svg").arg(QLatin1String(code)));
            QVERIFY2(file.open(QIODevice::ReadOnly), code);
            QVERIFY(file.readAll().contains("<svg"));
        }
        // A three-letter name must not be compiled in.
        QVERIFY(!QFile::exists(QStringLiteral(":/assets/flags/brl.svg")));
    }
};

QTEST_GUILESS_MAIN(FlagAssetsTest)
#include "test_flag_assets.moc"
