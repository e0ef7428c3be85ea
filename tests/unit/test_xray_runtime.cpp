// The protected Xray runtime check and the status the home screen shows for it, on real copies
// of the runtime layout (engine double, helper, stand-in wintun.dll).
#include <QCryptographicHash>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/process_runner.h"
#include "services/vpn/xray_recovery_state.h"
#include "services/vpn/xray_runtime.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;
using ovrin::test::await;

namespace {

// Checks the protected runtime on a temporary copy of the build tree's runtime folder. The fixture
// copies the three files named in kNames, makes each folder and file 0755, and records each file's
// SHA-256 as the expected table, so an untouched copy passes. Each test then damages the copy (a
// removal, an extra byte, loose permissions, another owner, a symlink, a changed table entry or a
// behaviour line for the engine double). It checks both the exception from XrayRuntime::check and
// the status that XrayRecoveryState::check derives from the same runtime object. Row indexes 0, 1
// and 2 mean the engine, the .dll and the helper, in kNames order.
const QString kLayout = QStringLiteral("/privileged/xray/");
const QStringList kNames = {QStringLiteral("xray"), QStringLiteral("wintun.dll"),
                            QStringLiteral("elevate-xray")};

// Returns an empty string when the file cannot be opened, otherwise lowercase hex from toHex. The
// table stores that same form, which the capital-digest row depends on.
QString digestOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Unlike the process test's version, this one creates no folders, so it may only write into
// folders that already exist.
void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A copy of the build tree's runtime layout, the table of its digests and a runtime object
// that checks it strictly (owner: this user, who runs the tests as root or not).
struct RuntimeFixture {
    QTemporaryDir root;
    QString dir;
    XrayIntegrityTable table;

    // chmod 0755 on the root, privileged and xray folders, because the strict check rejects any
    // group- or world-writable folder on the path. A fresh temporary folder does not have that
    // mode. The parent-g+w row later loosens one of them on purpose.
    RuntimeFixture() {
        dir = root.filePath(QStringLiteral("privileged/xray"));
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        ::chmod(QFile::encodeName(root.filePath(QStringLiteral("privileged"))).constData(), 0755);
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        for (int i = 0; i < 3; ++i) {
            const QString target = file(i);
            QFile::copy(ovrin::test::outDir() + kLayout + kNames[i], target);
            ::chmod(QFile::encodeName(target).constData(), 0755);
            // The table takes the digest the copy has right now, so any later byte change must
            // mismatch.
            table[i] = {kNames[i], digestOf(target)};
        }
    }
    QString file(int row) const { return dir + QLatin1Char('/') + kNames[row]; }
    // Strict protection with the current uid as the allowed owner lets the check pass without
    // root. versionTimeout is passed through for the engine's version run; the broken-runtime rows
    // use 1500 ms.
    XrayRuntime runtime(std::chrono::milliseconds versionTimeout = 5s) const {
        return XrayRuntime({dir, table, versionTimeout, XrayRuntimeProtection{true, ::getuid()}});
    }
    // Writes lines such as version=fail into xray-double.conf beside the engine, where the engine
    // double picks up its behaviour.
    void behave(const QByteArray& settings) const {
        writeText(dir + QStringLiteral("/xray-double.conf"), settings);
    }
};

// An empty kind means either that a different exception was thrown or that the check passed; the
// message tells which.
struct Failure {
    std::optional<XrayRuntimeFailure> kind;  // nothing: not an XrayRuntimeException
    QString message;
};

// The runtime exception is caught first so its failure kind is kept. Any other std::exception
// keeps only its text, and a passing check returns "<passed>".
Failure failureOf(const XrayRuntime& runtime) {
    try {
        await(runtime.check());
    } catch (const XrayRuntimeException& e) {
        return {e.failure(), e.text()};
    } catch (const std::exception& e) {
        return {std::nullopt, errorText(e)};
    }
    return {std::nullopt, QStringLiteral("<passed>")};
}

}  // namespace

// Registered so these types can serve as columns in QTest data tables.
Q_DECLARE_METATYPE(XrayRuntimeFailure)
Q_DECLARE_METATYPE(XrayRecoveryStatus)
Q_DECLARE_METATYPE(std::optional<XrayRuntimeFailure>)

class XrayRuntimeTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void intactRuntimeIsReady() {
        RuntimeFixture f;
        const XrayRuntime runtime = f.runtime();
        QCOMPARE(await(runtime.check()).executablePath, f.file(0));
        const XrayRecoveryState state = await(XrayRecoveryState::check(runtime));
        QCOMPARE(state.status, XrayRecoveryStatus::ready);
        QCOMPARE(state.runtimeCheck->executablePath, f.file(0));
        // The ready text is compared verbatim.
        QCOMPARE(state.text(), QStringLiteral("Компонент Xray готов к работе."));

        // Of two intact files, verifyFile accepts the helper (row 2) but not the engine (row 0),
        // and it rejects a file that does not exist.
        QVERIFY(await(runtime.verifyFile(f.file(2))));
        QVERIFY(!await(runtime.verifyFile(f.file(0))));
        QVERIFY(!await(runtime.verifyFile(f.dir + QStringLiteral("/absent.ps1"))));

        // Reached through a link owned by an allowed owner, the folder is checked where it leads.
        const QString link = f.root.filePath(QStringLiteral("linked"));
        // The check follows the link to the folder, yet the executable path it reports keeps the
        // link's spelling: link plus /xray.
        QVERIFY(QFile::link(f.dir, link));
        XrayRuntime::Options options = runtime.options();
        options.directory = link;
        QCOMPARE(await(XrayRuntime(options).check()).executablePath, link + QStringLiteral("/xray"));
    }

    // Each broken runtime ends in its failure, its message and the status the screen shows.
    void brokenRuntime_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<std::optional<XrayRuntimeFailure>>("kind");
        QTest::addColumn<QString>("message");  // a "*" ends a prefix
        QTest::addColumn<XrayRecoveryStatus>("status");
        using F = XrayRuntimeFailure;
        using S = XrayRecoveryStatus;
        // row keeps each data row on one call: name, comma-separated damage steps, expected kind,
        // message pattern and screen status.
        const auto row = [](const char* name, const char* damage, std::optional<F> kind,
                            const QString& message, S status) {
            QTest::newRow(name) << QString::fromLatin1(damage) << kind << message << status;
        };
        row("folder missing", "no-folder", F::notInstalled,
            QStringLiteral(
                "XrayRuntimeException: Protected Xray runtime is not installed. Reinstall OvrinVPN."),
            S::missing);
        row("wintun.dll missing", "no-driver", F::missingFile,
            QStringLiteral("XrayRuntimeException: Protected Xray runtime file is missing: wintun.dll. "
                           "Reinstall OvrinVPN."),
            S::corrupt);
        // With the .dll removed and the engine changed, the engine's integrity failure is reported
        // rather than the missing file.
        row("engine corrupt is reported first", "no-driver,engine-byte", F::integrity,
            QStringLiteral("XrayRuntimeException: Integrity check failed for xray: expected *"), S::corrupt);
        row("helper changed", "helper-byte", F::integrity,
            QStringLiteral("XrayRuntimeException: Integrity check failed for elevate-xray: expected *"),
            S::corrupt);
        // An uppercase copy of the right digest fails, so digests are compared case-sensitively
        // against the lowercase form.
        row("capital digest never matches", "capital", F::integrity,
            QStringLiteral("XrayRuntimeException: Integrity check failed for wintun.dll: expected *"),
            S::corrupt);
        // A version run that exits 0 but prints nothing still fails the check.
        row("version exits 0 silently", "version=silent", F::versionCheck,
            QStringLiteral("XrayRuntimeException: xray version check failed (exit 0)."), S::notRunnable);
        row("version fails", "version=fail", F::versionCheck,
            QStringLiteral("XrayRuntimeException: xray version check failed (exit 3)."), S::notRunnable);
        // The hang outlasts the 1500 ms version timeout and surfaces as a process timeout rather
        // than a runtime exception. That is why the kind is empty and the status is unknown.
        row("version hangs", "version=hang", std::nullopt, QStringLiteral("ProcessTimeoutException: *"),
            S::unknown);
        row("group-writable folder", "folder-g+w", F::integrity,
            QStringLiteral(
                "XrayRuntimeException: Protected Xray runtime is not protected: * is writable by group or "
                "others. Reinstall OvrinVPN."),
            S::corrupt);
        row("world-writable engine", "engine-o+w", F::integrity,
            QStringLiteral(
                "XrayRuntimeException: Protected Xray runtime is not protected: *xray is writable by group "
                "or others. Reinstall OvrinVPN."),
            S::corrupt);
        row("folder above writable", "parent-g+w", F::integrity,
            QStringLiteral(
                "XrayRuntimeException: Protected Xray runtime is not protected: *privileged is writable by "
                "group or others. Reinstall OvrinVPN."),
            S::corrupt);
        // Needs root; the step skips the row otherwise.
        row("engine of another owner", "engine-owner", F::integrity,
            QStringLiteral(
                "XrayRuntimeException: Protected Xray runtime is not protected: *xray is not owned by root. "
                "Reinstall OvrinVPN."),
            S::corrupt);
        row("engine is a link", "engine-link", F::integrity,
            QStringLiteral(
                "XrayRuntimeException: Protected Xray runtime is not protected: *xray is not a regular "
                "file. Reinstall OvrinVPN."),
            S::corrupt);
    }
    void brokenRuntime() {
        QFETCH(QString, damage);
        QFETCH(std::optional<XrayRuntimeFailure>, kind);
        QFETCH(QString, message);
        QFETCH(XrayRecoveryStatus, status);
        RuntimeFixture f;
        const auto mode = [](const QString& path, mode_t bits) {
            ::chmod(QFile::encodeName(path).constData(), bits);
        };
        // Steps are applied in the order they are listed, so "no-driver,engine-byte" removes the
        // .dll and then changes the engine.
        for (const QString& step : damage.split(QLatin1Char(','))) {
            if (step == QLatin1String("no-folder")) QVERIFY(QDir(f.dir).removeRecursively());
            if (step == QLatin1String("no-driver")) QVERIFY(QFile::remove(f.file(1)));
            if (step == QLatin1String("engine-byte") || step == QLatin1String("helper-byte")) {
                QFile file(f.file(step.startsWith(QLatin1String("engine")) ? 0 : 2));
                QVERIFY(file.open(QIODevice::Append));
                // One NUL byte is appended, which changes the digest but not the file's presence
                // or mode.
                file.write("\0", 1);
            }
            // This step changes the table, not the file.
            if (step == QLatin1String("capital"))
                f.table[1].expectedDigest = f.table[1].expectedDigest.toUpper();
            // The step itself, for example version=fail, becomes the double's settings line.
            if (step.startsWith(QLatin1String("version="))) f.behave(step.toLatin1() + '\n');
            if (step == QLatin1String("folder-g+w")) mode(f.dir, 0775);
            if (step == QLatin1String("engine-o+w")) mode(f.file(0), 0757);
            if (step == QLatin1String("parent-g+w")) mode(QFileInfo(f.dir).absolutePath(), 0775);
            if (step == QLatin1String("engine-owner")) {
                // QSKIP here skips the whole data row, not just this step.
                if (::getuid() != 0) QSKIP("giving a file to another owner needs root");
                QCOMPARE(::chown(QFile::encodeName(f.file(0)).constData(), 4242, 4242), 0);
            }
            if (step == QLatin1String("engine-link")) {
                const QString real = f.root.filePath(QStringLiteral("real-xray"));
                // The real file moves aside and a symlink takes its name, so the content and
                // digest still match and only the file-type check can fail.
                QVERIFY(QFile::rename(f.file(0), real));
                QVERIFY(QFile::link(real, f.file(0)));
            }
        }
        // A 1500 ms version timeout keeps the hang row short.
        const XrayRuntime runtime = f.runtime(1500ms);
        const Failure failure = failureOf(runtime);
        QCOMPARE(failure.kind, kind);
        // A "*" anywhere acts as a wildcard. The message is escaped, each escaped "\*" becomes
        // ".*", and the anchored pattern must match the whole text. For example, "expected *"
        // accepts "expected <hex>, got <hex>. Reinstall …".
        if (message.endsWith(QLatin1Char('*')) || message.contains(QLatin1Char('*'))) {
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(message).replace(QStringLiteral("\\*"), QStringLiteral(".*"))));
            QVERIFY2(pattern.match(failure.message).hasMatch(), qPrintable(failure.message));
        } else {
            QCOMPARE(failure.message, message);
        }
        QCOMPARE(await(XrayRecoveryState::check(runtime)).status, status);
        // A failed check leaves the recovery state without a runtimeCheck result.
        QVERIFY(!await(XrayRecoveryState::check(runtime)).runtimeCheck);
    }

    // The digest failure names both digests: the table's and the file's.
    void integrityMessageNamesBothDigests() {
        RuntimeFixture f;
        QFile file(f.file(0));
        QVERIFY(file.open(QIODevice::Append));
        file.write("x");
        file.close();
        // "expected" carries the table's digest and "got" the digest of the changed file, as
        // digestOf computes it.
        QCOMPARE(failureOf(f.runtime()).message,
                 QStringLiteral("XrayRuntimeException: Integrity check failed for xray: expected ") +
                     f.table[0].expectedDigest + QStringLiteral(", got ") + digestOf(f.file(0)) +
                     QStringLiteral(". Reinstall OvrinVPN."));
    }

    // Nothing is cached: a repaired runtime passes at the next check of the same object.
    void repairIsPickedUpAtTheNextCheck() {
        RuntimeFixture f;
        const XrayRuntime runtime = f.runtime();
        const QString saved = f.root.filePath(QStringLiteral("wintun.saved"));
        // Moving the .dll away breaks the check without touching the table.
        QVERIFY(QFile::rename(f.file(1), saved));
        QCOMPARE(await(XrayRecoveryState::check(runtime)).status, XrayRecoveryStatus::corrupt);
        QVERIFY(QFile::rename(saved, f.file(1)));
        // The same runtime object passes once the file is back, so nothing from the first check
        // was kept.
        QCOMPARE(await(XrayRecoveryState::check(runtime)).status, XrayRecoveryStatus::ready);
    }

    void programDataLocatesTheWindowsFolder() {
        QCOMPARE(XrayRuntime::directoryForProgramData(QStringLiteral("C:\\ProgramData")),
                 QStringLiteral("C:\\ProgramData\\OvrinVPN\\privileged\\xray"));
        // Surrounding spaces are kept as given, not trimmed, so only blank input counts as
        // missing.
        QCOMPARE(XrayRuntime::directoryForProgramData(QStringLiteral(" D:\\Data ")),
                 QStringLiteral(" D:\\Data \\OvrinVPN\\privileged\\xray"));
        // No value, an empty string and whitespace alone must all throw programDataUnavailable;
        // the recovery state for that failure is unknown.
        for (const std::optional<QString>& blank :
             {std::optional<QString>(), std::optional<QString>(QString()),
              std::optional<QString>(QStringLiteral(" \t "))}) {
            try {
                XrayRuntime::directoryForProgramData(blank);
                // Reached only if no exception was thrown.
                QFAIL("a blank ProgramData located a folder");
            } catch (const XrayRuntimeException& e) {
                QCOMPARE(e.failure(), XrayRuntimeFailure::programDataUnavailable);
                QCOMPARE(
                    e.message(),
                    QStringLiteral("ProgramData is not available; protected runtime cannot be located."));
                QCOMPARE(XrayRecoveryState::fromFailure(e).status, XrayRecoveryStatus::unknown);
            }
        }
    }

    // The built-in table is generated from the build tree's layout, so that layout passes and a
    // copy with one changed byte does not.
    void builtInTableMatchesTheStandInLayout() {
        // Runs only when builtInXrayIntegrityTableIsStandIn() is true.
        if (!builtInXrayIntegrityTableIsStandIn()) QSKIP("built with the shipped runtime's digests");
        // Every built-in digest must be 64 lowercase hex digits, the form digestOf produces.
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        for (const XrayRuntimeFile& row : builtInXrayIntegrityTable())
            QVERIFY(hex.match(row.expectedDigest).hasMatch());
        // The table is passed as std::nullopt and protection is off, so the build tree's own
        // folder is checked by digest only, not by owner or mode.
        const XrayRuntime layout({ovrin::test::outDir() + QStringLiteral("/privileged/xray"), std::nullopt,
                                  5s, XrayRuntimeProtection{false, 0}});
        QCOMPARE(await(XrayRecoveryState::check(layout)).status, XrayRecoveryStatus::ready);
        QVERIFY(await(
            layout.verifyFile(ovrin::test::outDir() + QStringLiteral("/privileged/xray/elevate-xray"))));

        RuntimeFixture f;
        // Overwriting the copied .dll with other text must make the built-in digest mismatch.
        writeText(f.file(1), "OvrinVPN stand-in for wintun.dll: changed.\n");
        const XrayRuntime changed({f.dir, std::nullopt, 5s, XrayRuntimeProtection{true, ::getuid()}});
        QCOMPARE(failureOf(changed).kind, XrayRuntimeFailure::integrity);
    }
};

// No GUI is needed; a core application runs the event loop that await depends on.
QTEST_GUILESS_MAIN(XrayRuntimeTest)
#include "test_xray_runtime.moc"
