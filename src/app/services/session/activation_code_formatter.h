#pragma once
// Activation codes: up to 20 significant characters (A–Z, 0–9) shown in groups of four joined by "-".
#include <QString>

namespace ovrin {

inline constexpr int kActivationCodeSignificantMax = 20;
inline constexpr int kActivationCodeFieldMax = 24;

// Upper-cases, drops everything but A–Z and 0–9, keeps the first 20 characters.
QString normalizeActivationCode(const QString& text);

// Normalises, then groups by four from the start: "OVRN-ABCD-EF". Empty when nothing significant.
QString formatActivationCode(const QString& text);

// The field's value: text and caret (a collapsed selection).
struct ActivationCodeEdit {
    QString text;
    int caret = 0;
    friend bool operator==(const ActivationCodeEdit&, const ActivationCodeEdit&) = default;
};

// Formats the field on every edit (typing, deleting, pasting) and places the caret.
// `newSelectionStart`/`newSelectionEnd` negative: no selection (caret at the end);
// `newCaret` is the selection's extent.
class ActivationCodeInputFormatter {
public:
    static ActivationCodeEdit formatEditUpdate(const QString& oldText, const QString& newText,
                                               int newSelectionStart, int newSelectionEnd,
                                               int newCaret);
    // Convenience: a collapsed selection at `caret`.
    static ActivationCodeEdit formatEditUpdate(const QString& oldText, const QString& newText, int caret) {
        return formatEditUpdate(oldText, newText, caret, caret, caret);
    }
};

// Number of significant characters among the first `offset` characters (offset clamped).
int significantCount(const QString& text, int offset);
// Caret position in a formatted code just behind its count-th significant character; behind the
// following "-" when that character ends a group.
int formattedOffset(const QString& formatted, int count);

}  // namespace ovrin
