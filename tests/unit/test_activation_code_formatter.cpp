// Activation-code normalising, grouping and the field's caret rules.
#include <QTest>

#include "services/session/activation_code_formatter.h"

using namespace ovrin;

class ActivationCodeFormatterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formats_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("formatted");
        // Lower-case input is upper-cased and split into groups of four joined by "-".
        QTest::newRow("typed lower case") << "ovrnabcd" << "OVRN-ABCD";
        // Noise is stripped and only 20 significant characters are kept, so five groups remain and
        // "QRST" is dropped.
        QTest::newRow("pasted with noise, cut at 20")
            << "  ovrn abcd-efgh_ijkl mnop qrst  " << "OVRN-ABCD-EFGH-IJKL-MNOP";
        // In this input only the Latin letters and the digit survive; Cyrillic letters,
        // punctuation and spaces are removed.
        QTest::newRow("cyrillic and punctuation vanish") << "аб!c,d  1" << "CD1";
        QTest::newRow("short last group") << "abcde" << "ABCD-E";
        QTest::newRow("nothing significant") << " -- " << "";
    }
    void formats() {
        QFETCH(QString, input);
        QFETCH(QString, formatted);
        QCOMPARE(formatActivationCode(input), formatted);
    }

    void edits_data() {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<int>("caret");  // -1: no selection
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("newCaret");
        QTest::newRow("typing ovrnabcd") << "OVRN-ABC" << "OVRN-ABCd" << 9 << "OVRN-ABCD" << 9;
        // With no selection (-1), the caret ends after the formatted text, at 9.
        QTest::newRow("paste without selection") << "" << "ovrn abcd" << -1 << "OVRN-ABCD" << 9;
        // ABCD-EFGH, caret behind the separator, Backspace: the separator and D go.
        QTest::newRow("backspace over first separator") << "ABCD-EFGH" << "ABCDEFGH" << 4 << "ABCE-FGH" << 3;
        // Caret 9 follows "EFGH"; removing "-" and "H" gives ABCDEFGIJKL, regrouped as
        // ABCD-EFGI-JKL, with the caret at 8 where "H" was.
        QTest::newRow("backspace over second separator")
            << "ABCD-EFGH-IJKL" << "ABCD-EFGHIJKL" << 9 << "ABCD-EFGI-JKL" << 8;
        // The fourth character of a group typed in the middle jumps behind the following "-".
        QTest::newRow("fourth of a group in the middle") << "ABC-EFGH" << "ABCD-EFGH" << 4 << "ABCD-EFGH" << 5;
        // A deletion inside a group touches no separator, so the text is accepted as typed and the
        // caret stays at 6.
        QTest::newRow("ordinary delete in a group") << "ABCD-EFGH" << "ABCD-EGH" << 6 << "ABCD-EGH" << 6;
    }
    void edits() {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(int, caret);
        QFETCH(QString, text);
        QFETCH(int, newCaret);
        // The single caret value is passed as all three position arguments.
        const auto edit = ActivationCodeInputFormatter::formatEditUpdate(oldText, newText, caret, caret, caret);
        QCOMPARE(edit.text, text);
        QCOMPARE(edit.caret, newCaret);
    }
};

QTEST_GUILESS_MAIN(ActivationCodeFormatterTest)
#include "test_activation_code_formatter.moc"
