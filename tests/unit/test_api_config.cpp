// Control API address resolution, its messages, and the configuration directory rules.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "services/api/api_config.h"
#include "test_support.h"

using namespace ovrin;
using ovrin::test::ScopedEnv;

namespace {

// The release message is compared exactly, including the escaped backslash in the path.
const QString kNotConfigured = QStringLiteral(
    "Control API URL is not configured. Place config.json with {\"control_api_base_url\":\"https://<api-host>\"} "
    "next to vyr_vpn.exe or in %LOCALAPPDATA%\\OvrinVPN. The built-in localhost fallback is disabled in release "
    "builds.");

// The key follows another member, so resolution must find it in a larger object.
QByteArray configWith(const QByteArray& value) { return "{\"other\":1,\"control_api_base_url\":" + value + "}"; }

// A null array means no file is written, while empty but non-null content would still create one.
void writeConfig(const QString& directory, const QByteArray& content) {
    if (content.isNull()) return;
    QFile file(QDir(directory).filePath(QStringLiteral("config.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

class ApiConfigTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resolves_data() {
        QTest::addColumn<QByteArray>("configDir");  // null: no file
        QTest::addColumn<QByteArray>("besideExe");
        QTest::addColumn<QString>("address");       // expected address, or empty
        QTest::addColumn<QString>("source");        // expected source name
        QTest::addColumn<QString>("error");         // expected message, or empty

        const QByteArray none;
        const QByteArray shipped = configWith("\"https://shipped.example\"");
        // When both files are valid, the configuration directory has priority over the file beside
        // the executable.
        QTest::newRow("both files: configuration directory wins")
            << configWith("\"https://local.example\"") << shipped << "https://local.example" << "configFile" << "";
        QTest::newRow("only beside the executable") << none << shipped << "https://shipped.example" << "shippedConfig" << "";
        // A truncated JSON document in the configuration directory is ignored, and the shipped
        // file is used.
        QTest::newRow("bad json falls back") << QByteArray("{\"control_api_base_url\":") << shipped
                                             << "https://shipped.example" << "shippedConfig" << "";
        // The \xff byte makes the file invalid UTF-8, so it is ignored like malformed JSON.
        QTest::newRow("not utf-8 falls back") << QByteArray("{\"control_api_base_url\":\"https://a\xff\"}") << shipped
                                              << "https://shipped.example" << "shippedConfig" << "";
        QTest::newRow("not an object falls back") << QByteArray("[\"https://local.example\"]") << shipped
                                                  << "https://shipped.example" << "shippedConfig" << "";
        QTest::newRow("key missing falls back") << QByteArray("{\"url\":\"https://local.example\"}") << shipped
                                                << "https://shipped.example" << "shippedConfig" << "";
        QTest::newRow("non-string value falls back") << configWith("42") << shipped << "https://shipped.example"
                                                     << "shippedConfig" << "";
        QTest::newRow("blank value falls back") << configWith("\"   \"") << shipped << "https://shipped.example"
                                                << "shippedConfig" << "";
        QTest::newRow("no scheme falls back") << configWith("\"api.example.com\"") << shipped
                                              << "https://shipped.example" << "shippedConfig" << "";
        // The JSON \n escape becomes a real newline, which is trimmed along with the spaces; the
        // trailing slash is kept.
        QTest::newRow("spaces trimmed") << configWith("\"  https://local.example/base/ \\n\"") << none
                                        << "https://local.example/base/" << "configFile" << "";
        // Scheme and host are lower-cased in the resolved address; the port is kept.
        QTest::newRow("capital scheme accepted") << configWith("\"HTTPS://Local.Example:8443\"") << none
                                                 << "https://local.example:8443" << "configFile" << "";
        // An http address in the configuration directory raises an error instead of falling back
        // to the valid shipped file.
        QTest::newRow("http in configuration directory is not overridden")
            << configWith("\"http://plain.example\"") << shipped << "" << ""
            << "Control API must use HTTPS in release builds; got http://plain.example from configFile. "
               "Update config.json to https:// or install the production build.";
        // The reported address drops the default port 80 and the path.
        QTest::newRow("http beside the executable")
            << none << configWith("\"http://plain.example:80/x\"") << "" << ""
            << "Control API must use HTTPS in release builds; got http://plain.example from shippedConfig. "
               "Update config.json to https:// or install the production build.";
        // Other schemes are rejected, and the address is reported in "scheme:host" form.
        QTest::newRow("ftp") << configWith("\"ftp://files.example/pub\"") << shipped << "" << ""
                             << "Control API URL must use http(s); got ftp:files.example from configFile.";
        // A scheme without a host is reported as just "mailto:".
        QTest::newRow("scheme without host") << none << configWith("\"mailto:ops@example.com\"") << "" << ""
                                             << "Control API URL must use http(s); got mailto: from shippedConfig.";
#ifdef OVRIN_DEVELOPMENT
        // Development builds resolve to the local fallback instead of throwing.
        QTest::newRow("nothing anywhere: development fallback")
            << none << none << "https://127.0.0.1:8443" << "developmentFallback" << "";
        QTest::newRow("broken file and nothing beside: development fallback")
            << configWith("\"\"") << none << "https://127.0.0.1:8443" << "developmentFallback" << "";
#else
        QTest::newRow("nothing anywhere") << none << none << "" << "" << kNotConfigured;
        // A blank value plus an unparsable shipped file leaves nothing usable, which gives the
        // release message.
        QTest::newRow("broken file and nothing beside") << configWith("\"\"") << QByteArray("not json") << ""
                                                        << "" << kNotConfigured;
#endif
    }
    void resolves() {
        QFETCH(QByteArray, configDir);
        QFETCH(QByteArray, besideExe);
        QFETCH(QString, address);
        QFETCH(QString, source);
        QFETCH(QString, error);
        // Fresh temporary directories per row keep files from earlier rows out of resolution.
        QTemporaryDir config, exe;
        writeConfig(config.path(), configDir);
        writeConfig(exe.path(), besideExe);
        try {
            const ApiConfig resolved = ApiConfig::resolve(config.path(), exe.path());
            // Reaching this line when an error was expected fails the row.
            QVERIFY2(error.isEmpty(), "resolution should have failed");
            QCOMPARE(resolved.baseUri().toString(), address);
            QCOMPARE(apiConfigSourceName(resolved.source()), source);
        } catch (const ApiConfigurationException& e) {
            QCOMPARE(e.message(), error);
            QCOMPARE(e.text(), error);  // the text form is the message alone
        }
    }

    void configurationDirectory_data() {
        QTest::addColumn<QStringList>("set");  // variables set (to their own sub-folder); others unset
        QTest::addColumn<QString>("parent");   // expected parent of "OvrinVPN", relative to the sandbox
        // LOCALAPPDATA wins over APPDATA, which wins over XDG_CONFIG_HOME; HOME/.config comes
        // next, and the working directory is last.
        QTest::newRow("LOCALAPPDATA first") << QStringList{"LOCALAPPDATA", "APPDATA", "XDG_CONFIG_HOME"} << "LOCALAPPDATA";
        QTest::newRow("APPDATA when LOCALAPPDATA unset") << QStringList{"APPDATA", "XDG_CONFIG_HOME"} << "APPDATA";
        QTest::newRow("XDG config home next") << QStringList{"XDG_CONFIG_HOME", "HOME"} << "XDG_CONFIG_HOME";
        QTest::newRow("HOME/.config without XDG") << QStringList{"HOME"} << "HOME/.config";
        QTest::newRow("working directory last") << QStringList{} << "cwd";
    }
    void configurationDirectory() {
        QFETCH(QStringList, set);
        QFETCH(QString, parent);
        QTemporaryDir sandbox;
        const QDir root(sandbox.path());
        // An unlisted variable maps to nullopt and is unset; a listed one points to a sandbox
        // folder named after it.
        auto value = [&](const char* name) -> std::optional<QString> {
            if (!set.contains(QString::fromLatin1(name))) return std::nullopt;
            return root.filePath(QString::fromLatin1(name));
        };
        ScopedEnv env{{"LOCALAPPDATA", value("LOCALAPPDATA")}, {"APPDATA", value("APPDATA")},
                      {"XDG_CONFIG_HOME", value("XDG_CONFIG_HOME")}, {"HOME", value("HOME")}};
        // The working directory is restored right after the call, because it is the last fallback
        // and must not leak into other tests.
        const QString previous = QDir::currentPath();
        QVERIFY(root.mkpath(QStringLiteral("cwd")));
        QDir::setCurrent(root.filePath(QStringLiteral("cwd")));
        const QString directory = ApiConfig::defaultConfigDirectory();
        QDir::setCurrent(previous);
        // Canonical paths are compared so that symbolic links in the temporary path do not cause a
        // mismatch.
        QCOMPARE(QFileInfo(directory).canonicalFilePath(),
                 QFileInfo(root.filePath(parent + QStringLiteral("/OvrinVPN"))).canonicalFilePath());
        QVERIFY(QFileInfo(directory).isDir());  // created with its missing parents
#ifndef Q_OS_WIN
        struct stat info {};
        // stat must succeed on the created directory before its mode bits are checked.
        QCOMPARE(::stat(QFile::encodeName(directory).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, 0700u);  // private
#endif
    }

    // LOCALAPPDATA points at a regular file, so no directory can be created beneath it and
    // ConfigDirectoryException is expected.
    void uncreatableDirectoryFails() {
        QTemporaryDir sandbox;
        const QString blocker = QDir(sandbox.path()).filePath(QStringLiteral("file"));
        // Opening the file for writing creates it empty, which is enough to block the path.
        QFile(blocker).open(QIODevice::WriteOnly);
        ScopedEnv env{{"LOCALAPPDATA", blocker}};
        QVERIFY_THROWS_EXCEPTION(ConfigDirectoryException, ApiConfig::defaultConfigDirectory());
    }
};

// No GUI is needed, so QTEST_GUILESS_MAIN creates a core application.
QTEST_GUILESS_MAIN(ApiConfigTest)
#include "test_api_config.moc"
