// "config.json" resolution from any two files (the configuration directory's and the one beside
// the executable, each present or not): an HTTPS address from the first file that gives one, or
// ApiConfigurationException naming the source; never another failure.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString configDir = fuzz::scratchDirectory() + QStringLiteral("/config");
    static const QString exeDir = fuzz::scratchDirectory() + QStringLiteral("/exe");
    static const bool made = QDir().mkpath(configDir) && QDir().mkpath(exeDir);
    FUZZ_CHECK(made, QString());

    FuzzedDataProvider input(data, size);
    const bool configPresent = input.ConsumeBool();
    const bool shippedPresent = input.ConsumeBool();
    const std::string configText = input.ConsumeRandomLengthString(4096);
    const std::string shippedText = input.ConsumeRemainingBytesAsString();
    place(configDir, configPresent, configText);
    place(exeDir, shippedPresent, shippedText);

    const auto fromConfig = ApiConfig::_readFromFile(configDir);
    const auto fromShipped = ApiConfig::_readFromFile(exeDir);
    FUZZ_CHECK(!fromConfig || (fromConfig->isValid() && !fromConfig->scheme().isEmpty()),
               fromConfig->toString());
    FUZZ_CHECK(!fromShipped || (fromShipped->isValid() && !fromShipped->scheme().isEmpty()),
               fromShipped->toString());
    const auto chosen = fromConfig ? fromConfig : fromShipped;
    const ApiConfigSource source = fromConfig ? ApiConfigSource::configFile : ApiConfigSource::shippedConfig;
    try {
        const ApiConfig config = ApiConfig::resolve(configDir, exeDir);
        FUZZ_CHECK(chosen && config.baseUri() == *chosen && config.source() == source,
                   config.baseUri().toString());
        FUZZ_CHECK(config.baseUri().scheme().toLower() == QLatin1String("https"),
                   config.baseUri().toString());
    } catch (const ApiConfigurationException& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
        if (chosen) {
            FUZZ_CHECK(chosen->scheme().toLower() != QLatin1String("https"), e.message());
            FUZZ_CHECK(e.message().contains(QStringLiteral(" from ") + apiConfigSourceName(source)),
                       e.message());
        }
    }
    return 0;
}
