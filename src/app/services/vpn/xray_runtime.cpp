/*
 * Locates the protected Xray runtime folder and proves its files before the engine is used.
 * check() works on one copy of the options. It resolves the folder and the integrity table,
 * requires the folder to exist, and checks ownership and modes on POSIX, first for the folder
 * chain and then for each file. It compares each file's SHA-256 with its table row in table order,
 * and finally runs the engine with "version". Every runtime failure is an XrayRuntimeException
 * carrying a failure kind. enginePath and verifyFile resolve the folder and table by the same
 * rules, without the checks.
 */
#include "services/vpn/xray_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/process_runner.h"
#include "support/file_digest.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ovrin {
namespace {

#ifdef Q_OS_WIN
// Joins the folder and a table file name in enginePath and check(), so the file paths use the
// native separator.
const QString kSeparator = QStringLiteral("\\");
#else
const QString kSeparator = QStringLiteral("/");
#endif

// Ends the not-installed, missing-file, integrity and protection texts. The ProgramData and
// version-check failures do not get this hint.
QString reinstall(const QString& text) {
    return text + QStringLiteral(" Reinstall OvrinVPN.");
}

// Every protection failure is reported with the integrity kind, so the recovery state shows it as
// corrupt, like a digest mismatch.
[[noreturn]] void unprotected(const QString& path, const QString& reason) {
    throw XrayRuntimeException(reinstall(QStringLiteral("Protected Xray runtime is not protected: ") + path +
                                         QLatin1Char(' ') + reason + QLatin1Char('.')),
                               XrayRuntimeFailure::integrity);
}

#ifndef Q_OS_WIN
// Between the digest check and the elevated start nobody but root may be able to replace a
// file: the runtime folder and every folder above it belong to root (or the allowed owner)
// and are not writable by group or others (a sticky folder above, such as /tmp, may be);
// the files are plain files with the same owners and modes.
void checkProtection(const QString& directory, const QString& file, const XrayRuntimeProtection& protection) {
    // When protection is not enforced, neither the folder nor any file is examined.
    if (!protection.enforced) return;
    // Accepts root or the one additional owner named by the protection settings; with owner 0 only
    // root passes.
    const auto ownedWell = [&](const struct stat& st) {
        return st.st_uid == 0 || st.st_uid == protection.owner;
    };
    struct stat st {};
    // A non-empty file selects file mode: only that path is examined. lstat does not follow a
    // symbolic link, so a link in place of a runtime file fails the regular-file test.
    if (!file.isEmpty()) {
        if (::lstat(QFile::encodeName(file).constData(), &st) != 0)
            return;  // missing: reported by the caller
        if (!S_ISREG(st.st_mode)) unprotected(file, QStringLiteral("is not a regular file"));
        if (!ownedWell(st)) unprotected(file, QStringLiteral("is not owned by root"));
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            unprotected(file, QStringLiteral("is writable by group or others"));
        return;
    }
    // The folder as named and as resolved: a root-owned link on the way (/opt -> /var/opt) is
    // fine, and the folders it leads to are checked too.
    const QString named = QDir::cleanPath(QDir(directory).absolutePath());
    const QString resolved = QFileInfo(named).canonicalFilePath();
    // Both chains are walked up to the root. When no link is on the way, the named and resolved
    // paths are equal and the same chain is checked twice. An empty canonical path skips its pass,
    // because the inner loop does not run.
    for (const QString& start : {named, resolved}) {
        QString current = start;
        // first is true only for the runtime folder itself, which must never be group- or
        // other-writable, even when sticky. An ancestor such as /tmp with mode 1777 passes, while
        // an ancestor with mode 0777 and no sticky bit fails.
        for (bool first = true; !current.isEmpty(); first = false) {
            if (::lstat(QFile::encodeName(current).constData(), &st) != 0)
                unprotected(current, QStringLiteral("cannot be examined"));
            if (!ownedWell(st)) unprotected(current, QStringLiteral("is not owned by root"));
            // A symbolic link is checked only for its owner. The folders it leads to are covered
            // by the pass over the resolved path.
            if (!S_ISLNK(st.st_mode)) {
                if (!S_ISDIR(st.st_mode)) unprotected(current, QStringLiteral("is not a folder"));
                const bool sticky = (st.st_mode & S_ISVTX) != 0;
                if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (first || !sticky))
                    unprotected(current, QStringLiteral("is writable by group or others"));
            }
            // absolutePath of "/opt/ovrinvpn" is "/opt", and of "/" it is "/" again, so the walk
            // stops right after checking the root.
            const QString up = QFileInfo(current).absolutePath();
            if (up == current) break;
            current = up;
        }
    }
}
#else
// On Windows no ownership or mode is examined here; the folder relies on the installer's access
// list.
void checkProtection(const QString&, const QString&, const XrayRuntimeProtection&) {}
#endif

}  // namespace

// Only a development build on POSIX run by a non-root effective user gets enforcement switched
// off. Every other build and user gets enforced checks with root as the only owner.
XrayRuntimeProtection XrayRuntimeProtection::forThisProcess() {
#if defined(OVRIN_DEVELOPMENT) && !defined(Q_OS_WIN)
    if (::geteuid() != 0) return {false, 0};
#endif
    return {true, 0};
}

XrayRuntime::XrayRuntime() = default;
XrayRuntime::XrayRuntime(Options options) : _options(std::move(options)) {}

// Blankness is judged on the trimmed value, but the value is appended as given. For example,
// "C:\ProgramData" gives "C:\ProgramData\OvrinVPN\privileged\xray".
QString XrayRuntime::directoryForProgramData(const std::optional<QString>& programData) {
    if (!programData || programData->trimmed().isEmpty())
        throw XrayRuntimeException(
            QStringLiteral("ProgramData is not available; protected runtime cannot be located."),
            XrayRuntimeFailure::programDataUnavailable);
    return *programData + QStringLiteral("\\OvrinVPN\\privileged\\xray");
}

QString XrayRuntime::installedDirectory() {
#if defined(OVRIN_DEV_XRAY_RUNTIME_DIR)
    return QStringLiteral(OVRIN_DEV_XRAY_RUNTIME_DIR);
#elif defined(Q_OS_WIN)
    std::optional<QString> programData;
    // An unset variable stays nullopt and a set but empty one is blank; both throw
    // programDataUnavailable inside directoryForProgramData.
    if (qEnvironmentVariableIsSet("ProgramData")) programData = qEnvironmentVariable("ProgramData");
    return directoryForProgramData(programData);
#else
    return QStringLiteral("/opt/ovrinvpn/privileged/xray");
#endif
}

// Applies the same folder and table choice as check(), without any existence, protection or digest
// check. Row 0 of the table is the engine.
QString XrayRuntime::enginePath() const {
    const QString directory = _options.directory.isEmpty() ? installedDirectory() : _options.directory;
    const XrayIntegrityTable& table = _options.table ? *_options.table : builtInXrayIntegrityTable();
    return directory + kSeparator + table[0].name;
}

QCoro::Task<XrayRuntimeCheck> XrayRuntime::check() const {
    const Options options = _options;  // the runtime object may be a temporary of the caller
    const QString directory = options.directory.isEmpty() ? installedDirectory() : options.directory;
    const XrayIntegrityTable& table = options.table ? *options.table : builtInXrayIntegrityTable();
    const XrayRuntimeProtection protection =
        options.protection.value_or(XrayRuntimeProtection::forThisProcess());

    // A missing folder is notInstalled. A folder that exists but lacks a table file is reported
    // later as missingFile.
    if (!QFileInfo(directory).isDir())
        throw XrayRuntimeException(reinstall(QStringLiteral("Protected Xray runtime is not installed.")),
                                   XrayRuntimeFailure::notInstalled);
    // The empty file argument selects folder mode, so the folder chain is proven once before any
    // file is read.
    checkProtection(directory, {}, protection);
    for (const XrayRuntimeFile& row : table) {
        const QString file = directory + kSeparator + row.name;
        // Existence is tested before the protection check, because that check returns quietly for
        // a file it cannot examine.
        if (!QFileInfo::exists(file))
            throw XrayRuntimeException(reinstall(QStringLiteral("Protected Xray runtime file is missing: ") +
                                                 row.name + QLatin1Char('.')),
                                       XrayRuntimeFailure::missingFile);
        checkProtection(directory, file, protection);
        const QString actual = sha256FileHex(file);
        // The first mismatching row ends the check with both digests in the message; later rows
        // are not read.
        if (actual != row.expectedDigest)
            throw XrayRuntimeException(reinstall(QStringLiteral("Integrity check failed for ") + row.name +
                                                 QStringLiteral(": expected ") + row.expectedDigest +
                                                 QStringLiteral(", got ") + actual + QLatin1Char('.')),
                                       XrayRuntimeFailure::integrity);
    }

    const QString engine = directory + kSeparator + table[0].name;
    const QStringList arguments = {QStringLiteral("version")};
    // The engine run is the table's first file, the one whose digest was just proven.
    const ProcessResult result = co_await runProcess(engine, arguments, options.versionTimeout);
    const QString output = (QString::fromUtf8(result.standardOutput) + QLatin1Char('\n') +
                            QString::fromUtf8(result.standardError))
                               .trimmed();
    // A crash gives a negative code: a crash with exit code 11 becomes -11, and one with exit code
    // 0 becomes -1, so a crash never passes. Passing needs exit 0 and some text on either stream.
    const int code = result.crashed ? -(result.exitCode == 0 ? 1 : result.exitCode) : result.exitCode;
    if (code == 0 && !output.isEmpty()) co_return XrayRuntimeCheck{engine};
    throw XrayRuntimeException(
        QStringLiteral("xray version check failed (exit ") + QString::number(code) + QStringLiteral(")."),
        XrayRuntimeFailure::versionCheck);
}

QCoro::Task<bool> XrayRuntime::verifyFile(QString file) const {
    // Always the third row, whatever name `file` has. The table is chosen as in check(): the
    // option's table, or the built-in one.
    const QString expected =
        (_options.table ? *_options.table : builtInXrayIntegrityTable())[2].expectedDigest;
    // A missing file answers false rather than throwing; only reading an existing file can fail.
    if (!QFileInfo::exists(file)) co_return false;
    co_return sha256FileHex(file) == expected;
}

}  // namespace ovrin
