// The update result record "update-result.txt" and the update installer's side of it.
// parseUpdateResultRecord on any bytes: never fails, values come back trimmed and on one line.
// The installer's readers: its command line (any arguments) is accepted only with absolute log,
// result and package paths, a 64-character digest and a ".deb" package; the build it takes from
// the client's record (any text) is "0" or a canonical decimal integer. And a round trip: the
// record the installer writes for any state word, that build and any detail reads back with that
// state, build and detail (line breaks as spaces), so no detail can change another key.
#include <QFileInfo>

#include "fuzz_support.h"
#include "installer_record.h"
#include "services/update/update_result_store.h"

using namespace ovrin;

namespace {

bool oneTrimmedLine(const QString& text) {
    return text == text.trimmed() && !text.contains(QLatin1Char('\n'));
}

void checkRecord(const QByteArray& text) {
    const WindowsUpdateResult result = parseUpdateResultRecord(text);
    const QString detail = QString::fromUtf8(text.left(300));
    FUZZ_CHECK(result.outcome != WindowsUpdateOutcome::none, detail);
    FUZZ_CHECK(
        oneTrimmedLine(result.version) && oneTrimmedLine(result.backup) && oneTrimmedLine(result.detail),
        detail);
}

void checkArguments(FuzzedDataProvider& input) {
    QStringList args;
    const int count = input.ConsumeIntegralInRange<int>(0, 8);
    static const char* const prefixes[] = {"/LOG=", "/RESULTFILE=", "/SHA256=", "/SILENT", "/", ""};
    for (int i = 0; i < count; ++i)
        args << QString::fromLatin1(
                    prefixes[input.ConsumeIntegralInRange<size_t>(0, std::size(prefixes) - 1)]) +
                    fuzz::text(input, 80);
    installer::Arguments parsed;
    if (!installer::parseArguments(args, parsed)) return;
    const QString detail = args.join(QLatin1Char('|'));
    FUZZ_CHECK(QFileInfo(parsed.log).isAbsolute() && QFileInfo(parsed.result).isAbsolute() &&
                   QFileInfo(parsed.package).isAbsolute(),
               detail);
    FUZZ_CHECK(parsed.sha256.size() == 64 && parsed.sha256 == parsed.sha256.toLower() &&
                   parsed.package.endsWith(QLatin1String(".deb")),
               detail);
}

void checkRoundTrip(FuzzedDataProvider& input) {
    static const char* const states[] = {"running", "success", "failed"};
    const QString state = QString::fromLatin1(states[input.ConsumeIntegralInRange<size_t>(0, 2)]);
    const QString clientRecord = fuzz::text(input, 200);
    const QString detail = fuzz::text(input, 200);
    const QString build = installer::buildOfRecord(clientRecord.toUtf8());
    bool ok = false;
    const int number = build.toInt(&ok);
    FUZZ_CHECK(ok && QString::number(number) == build,
               fuzz::show(clientRecord) + QStringLiteral(" -> ") + build);

    const QByteArray text = installer::resultRecordText(state, build, detail);
    const WindowsUpdateResult result = parseUpdateResultRecord(text);
    const QString report = QString::fromUtf8(text);
    const WindowsUpdateOutcome expected = state == QLatin1String("running")   ? WindowsUpdateOutcome::running
                                          : state == QLatin1String("success") ? WindowsUpdateOutcome::success
                                                                              : WindowsUpdateOutcome::failed;
    FUZZ_CHECK(result.outcome == expected && result.build == number, report);
    FUZZ_CHECK(result.version == QStringLiteral("build-") + build && result.backup.isEmpty(), report);
    FUZZ_CHECK(result.detail == QString(detail).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed(),
               report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0:
            checkRecord(fuzz::bytes(data + 1, size - 1));
            break;
        case 1: {
            FuzzedDataProvider input(data + 1, size - 1);
            checkArguments(input);
            break;
        }
        default: {
            FuzzedDataProvider input(data + 1, size - 1);
            checkRoundTrip(input);
            break;
        }
    }
    return 0;
}
