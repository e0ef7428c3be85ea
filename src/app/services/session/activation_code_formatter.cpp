/*
 * Turns free-typed text into an activation code and keeps the caret in the right place while the
 * field is being edited. The text is upper-cased, cut down to A–Z and 0–9, capped at
 * kActivationCodeSignificantMax characters, and split into groups of four with "-". Caret
 * positions move between raw and formatted text as a count of significant characters:
 * significantCount measures it in the raw text and formattedOffset finds it in the result.
 * formatEditUpdate does both around the reformatting, and handles backspace over a separator as a
 * special case.
 */
#include "services/session/activation_code_formatter.h"

#include <algorithm>

namespace ovrin {
namespace {
bool isSignificant(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}
}  // namespace

QString normalizeActivationCode(const QString& text) {
    QString out;
    out.reserve(kActivationCodeSignificantMax);
    // Upper-casing comes before the filter, so "a" counts as "A". The loop stops at the cap, so
    // any characters after it are dropped without notice.
    for (const QChar c : text.toUpper()) {
        if (!isSignificant(c)) continue;
        out.append(c);
        if (out.size() == kActivationCodeSignificantMax) break;
    }
    return out;
}

QString formatActivationCode(const QString& text) {
    const QString code = normalizeActivationCode(text);
    QString out;
    for (qsizetype i = 0; i < code.size(); ++i) {
        // A separator goes before indices 4, 8, 12 and 16 only, so "ABCDEFGHI" becomes
        // "ABCD-EFGH-I" and no code ends with a "-".
        if (i > 0 && i % 4 == 0) out.append(QLatin1Char('-'));
        out.append(code[i]);
    }
    return out;
}

int significantCount(const QString& text, int offset) {
    // The result can never exceed the cap, because normalization truncates. For example, "AB-C" at
    // offset 3 reads "AB-" and gives 2.
    const int clamped = std::clamp(offset, 0, static_cast<int>(text.size()));
    return static_cast<int>(normalizeActivationCode(text.left(clamped)).size());
}

int formattedOffset(const QString& formatted, int count) {
    if (count < 1) return 0;
    int seen = 0;
    for (int j = 0; j < formatted.size(); ++j) {
        if (formatted[j] == QLatin1Char('-')) continue;
        if (++seen == count) {
            // Example: "ABCD-EF" with count 4 stops at j=3, finds "-" at 4 and returns 5. Count 2
            // returns 2. A count beyond the code's characters falls through to the text size.
            if (count % 4 == 0 && j + 1 < formatted.size() && formatted[j + 1] == QLatin1Char('-'))
                return j + 2;
            return j + 1;
        }
    }
    return static_cast<int>(formatted.size());
}

ActivationCodeEdit ActivationCodeInputFormatter::formatEditUpdate(const QString& oldText,
                                                                  const QString& newText,
                                                                  int newSelectionStart,
                                                                  int newSelectionEnd, int newCaret) {
    // A negative selection bound means the caret goes to the end of the new text.
    int caret = (newSelectionStart < 0 || newSelectionEnd < 0) ? static_cast<int>(newText.size()) : newCaret;
    caret = std::clamp(caret, 0, static_cast<int>(newText.size()));
    QString significant = normalizeActivationCode(newText);

    int caretCount = significantCount(newText, caret);
    // Backspace over a group separator also removes the significant character in front of it.
    const bool deletedSeparator = oldText.size() == newText.size() + 1 &&
                                  newSelectionStart == newSelectionEnd && caret < oldText.size() &&
                                  oldText[caret] == QLatin1Char('-') &&
                                  QString(oldText).remove(caret, 1) == newText;
    if (deletedSeparator) {
        // k is the count left of the deleted "-". Removing index k-1 drops the character before
        // it. Example: old "ABCD-E", caret 4, new "ABCDE" gives k=4, which yields "ABCE" with the
        // caret at 3.
        const int k = significantCount(newText, caret);
        if (k - 1 >= 0 && k - 1 < significant.size()) {
            significant.remove(k - 1, 1);
            caretCount = k - 1;
        }
    }
    const QString formatted = formatActivationCode(significant);
    // The count is capped so the caret can sit no further than behind the last remaining
    // character.
    const int newPos = formattedOffset(formatted, std::min(caretCount, static_cast<int>(significant.size())));
    return {formatted, newPos};
}

}  // namespace ovrin
