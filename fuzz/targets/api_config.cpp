// "config.json" resolution from any two files (the configuration directory's and the one beside
// the executable, each present or not): an HTTPS address from the first file that gives one, or
// ApiConfigurationException naming the source; never another failure.
// The texts are read from memory through the function the file reader calls (_parseConfigText)
// and checked with the resolution's own rule (_requireSecureTransport); one input in 64 also
// goes through files and ApiConfig::resolve, which must agree.
#include <QDir>
#include <QFile>

#include "fuzz_support.h"
#include "services/api/api_config.h"

using namespace ovrin;

namespace {

void place(const QString& directory, bool present, const std::string& content) {
    const QString path = QDir(directory).filePath(QString::fromLatin1(ApiConfig::kConfigFileName));
    if (!present) {
        QFile::remove(path);
        return;
    }
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), file.errorString());
    file.write(content.data(), qint64(content.size()));
}

std::optional<QUrl> parse(bool present, const std::string& text) {
    if (!present) return std::nullopt;
    const auto uri = ApiConfig::_parseConfigText(QByteArray::fromStdString(text));
    FUZZ_CHECK(!uri || (uri->isValid() && !uri->scheme().isEmpty()), uri->toString());
    return uri;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool throughFiles = input.ConsumeIntegral<uint8_t>() < 4;
    const bool configPresent = input.ConsumeBool();
    const bool shippedPresent = input.ConsumeBool();
    const std::string configText = input.ConsumeRandomLengthString(4096);
    const std::string shippedText = input.ConsumeRemainingBytesAsString();

    const auto fromConfig = parse(configPresent, configText);
    const auto chosen = fromConfig ? fromConfig : parse(shippedPresent, shippedText);
    const ApiConfigSource source = fromConfig ? ApiConfigSource::configFile : ApiConfigSource::shippedConfig;
    std::optional<QString> refusal;
    if (chosen) {
        try {
            ApiConfig::_requireSecureTransport(*chosen, source);
            FUZZ_CHECK(chosen->scheme().toLower() == QLatin1String("https"), chosen->toString());
        } catch (const ApiConfigurationException& e) {
            FUZZ_CHECK(chosen->scheme().toLower() != QLatin1String("https"), e.message());
            FUZZ_CHECK(e.message().contains(QStringLiteral(" from ") + apiConfigSourceName(source)),
                       e.message());
            refusal = e.message();
        }
    }
    if (!throughFiles) return 0;

    static const QString configDir = fuzz::scratchDirectory() + QStringLiteral("/config");
    static const QString exeDir = fuzz::scratchDirectory() + QStringLiteral("/exe");
    static const bool made = QDir().mkpath(configDir) && QDir().mkpath(exeDir);
    FUZZ_CHECK(made, QString());
    place(configDir, configPresent, configText);
    place(exeDir, shippedPresent, shippedText);
    FUZZ_CHECK(ApiConfig::_readFromFile(configDir) == fromConfig, QString());
    try {
        const ApiConfig config = ApiConfig::resolve(configDir, exeDir);
        FUZZ_CHECK(chosen && !refusal && config.baseUri() == *chosen && config.source() == source,
                   config.baseUri().toString());
    } catch (const ApiConfigurationException& e) {
        FUZZ_CHECK(!e.message().isEmpty() && (!chosen || refusal == e.message()), e.message());
    }
    return 0;
}
