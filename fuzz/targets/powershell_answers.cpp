// The answers of the PowerShell fact queries (exit code, standard output and error, any text):
// readPowerShellObject answers a failure text naming the query, nothing with "null", or nothing
// with a JSON object; the process snapshot (parseXrayCimResponse) and the adapter probe
// (parseXrayAdapterResponse) fail with exactly that text as their own exception, and otherwise
// carry the object's values.
#include "fuzz_support.h"
#include "services/vpn/xray_adapter_inspector.h"
#include "services/vpn/xray_process_inspector.h"

using namespace ovrin;

namespace {

// Gives the key's value only when it is a string, and an empty string when there is no object, no
// key or another type, which is what the parsers are checked to carry.
QString member(const std::optional<OrderedJson>& object, const char* key) {
    if (!object) return {};
    const auto it = object->find(key);
    return it != object->end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // About half the inputs get exit code zero, so the success path is reached often.
    const int exitCode = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int>();
    const QString standardError = input.ConsumeBool() ? fuzz::text(input, 300) : QString();
    const std::string raw = input.ConsumeRemainingBytesAsString();
    const QString standardOutput = QString::fromLocal8Bit(raw.data(), qsizetype(raw.size()));

    // The failure text must start with the label "CIM" and a space; the parsers are compared
    // against this text.
    const PowerShellObjectTexts texts{QStringLiteral("CIM"), QStringLiteral("process state is unknown.")};
    std::optional<OrderedJson> object;
    const auto failure = readPowerShellObject(exitCode, standardOutput, standardError, texts, object);
    const QString detail = QString::number(exitCode) + QLatin1Char(' ') + fuzz::show(standardOutput) +
                           QLatin1Char(' ') + fuzz::show(standardError);
    if (failure) {
        FUZZ_CHECK(!object && failure->startsWith(QStringLiteral("CIM ")), *failure);
        FUZZ_CHECK(failure->size() <= 300, *failure);  // diagnostics are shortened
    } else {
        // Success needs a zero exit code and a blank standard error. With no object, the output
        // must trim to exactly "null".
        FUZZ_CHECK(exitCode == 0 && standardError.trimmed().isEmpty(), detail);
        FUZZ_CHECK(object ? object->is_object() : standardOutput.trimmed() == QLatin1String("null"), detail);
    }

    try {
        const auto snapshot = parseXrayCimResponse(exitCode, standardOutput, standardError);
        // A snapshot may come back only when no failure was found, and it is present exactly when
        // an object was read.
        FUZZ_CHECK(!failure && snapshot.has_value() == object.has_value(), detail);
        if (snapshot)
            FUZZ_CHECK(snapshot->exe == member(object, "exe") && snapshot->cmd == member(object, "cmd"),
                       detail);
    } catch (const XrayOwnershipException& e) {
        FUZZ_CHECK(failure && e.message() == *failure, e.message());
    }

    try {
        const XrayAdapterSnapshot adapter = parseXrayAdapterResponse(exitCode, standardOutput, standardError);
        // The adapter is present exactly when an object was read, and each field equals the
        // object's string member, or empty when there is none.
        FUZZ_CHECK(!failure && adapter.present == object.has_value(), detail);
        FUZZ_CHECK(adapter.status == member(object, "status") && adapter.admin == member(object, "admin") &&
                       adapter.description == member(object, "description") &&
                       adapter.connection == member(object, "connection"),
                   detail);
        FUZZ_CHECK(!adapter.describe().isEmpty(), detail);
    } catch (const XrayTunException& e) {
        // The adapter parser names its query "NetAdapter", so its message is checked against
        // readPowerShellObject run again with those texts. The same inputs must also fail the CIM
        // reading.
        const PowerShellObjectTexts adapterTexts{QStringLiteral("NetAdapter"),
                                                 QStringLiteral("adapter state is unknown.")};
        std::optional<OrderedJson> ignored;
        const auto adapterFailure =
            readPowerShellObject(exitCode, standardOutput, standardError, adapterTexts, ignored);
        FUZZ_CHECK(failure && adapterFailure && e.message() == *adapterFailure, e.message());
    }
    return 0;
}
