// The activation-code rules and the field's caret rules on any edit: the field always shows a
// well-formed code (groups of four A-Z/0-9 joined by "-", at most 20 significant characters),
// the caret lies inside it and never just before a separator, formatting a formatted value
// changes nothing, and an edit keeps exactly the significant characters typed (less the one in
// front of a deleted separator).
#include <QRegularExpression>

#include "fuzz_support.h"
#include "services/session/activation_code_formatter.h"

using namespace ovrin;

namespace {

bool wellFormed(const QString& code) {
    static const QRegularExpression form(QStringLiteral("^(?:[A-Z0-9]{4}-){0,4}[A-Z0-9]{1,4}\\z"));
    return code.isEmpty() || (form.match(code).hasMatch() && normalizeActivationCode(code).size() <= 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int start = input.ConsumeIntegralInRange<int>(-2, 40);
    const int end = input.ConsumeBool() ? start : input.ConsumeIntegralInRange<int>(-2, 40);
    const int caret = input.ConsumeBool() ? end : input.ConsumeIntegralInRange<int>(-2, 40);
    const QString oldText = fuzz::text(input, 48);
    const QString newText = fuzz::text(input, 48);

    const QString normalized = normalizeActivationCode(newText);
    static const QRegularExpression significant(QStringLiteral("^[A-Z0-9]{0,20}\\z"));
    FUZZ_CHECK(significant.match(normalized).hasMatch(), fuzz::show(newText));
    const QString formatted = formatActivationCode(newText);
    FUZZ_CHECK(wellFormed(formatted), fuzz::show(newText));
    FUZZ_CHECK(normalizeActivationCode(formatted) == normalized, fuzz::show(newText));
    FUZZ_CHECK(formatActivationCode(formatted) == formatted, fuzz::show(newText));

    const int offset = input.ConsumeIntegralInRange<int>(-5, 60);
    const int count = significantCount(newText, offset);
    FUZZ_CHECK(count >= 0 && count <= normalized.size(), fuzz::show(newText));
    const int placed = formattedOffset(formatted, offset);
    FUZZ_CHECK(placed >= 0 && placed <= formatted.size(), fuzz::show(formatted));

    const ActivationCodeEdit edit =
        ActivationCodeInputFormatter::formatEditUpdate(oldText, newText, start, end, caret);
    const QString detail = fuzz::show(oldText) + QStringLiteral(" -> ") + fuzz::show(newText) +
                           QStringLiteral(" sel %1..%2 caret %3 gave ").arg(start).arg(end).arg(caret) +
                           fuzz::show(edit.text) + QStringLiteral(" @") + QString::number(edit.caret);
    FUZZ_CHECK(wellFormed(edit.text), detail);
    FUZZ_CHECK(edit.caret >= 0 && edit.caret <= edit.text.size(), detail);
    FUZZ_CHECK(edit.caret == edit.text.size() || edit.text[edit.caret] != QLatin1Char('-'), detail);
    const QString kept = normalizeActivationCode(edit.text);
    FUZZ_CHECK(
        kept == normalized || (kept.size() + 1 == normalized.size() && oldText.size() == newText.size() + 1),
        detail);
    FUZZ_CHECK(ActivationCodeInputFormatter::formatEditUpdate(edit.text, edit.text, edit.caret) == edit,
               detail);
    return 0;
}
