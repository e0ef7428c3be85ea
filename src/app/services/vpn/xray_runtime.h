#pragma once
// The protected Xray runtime: the folder that the installer fills and ordinary users cannot
// change, holding the engine, the TUN driver library and the elevated helper. Before every
// VLESS connection its three files are proven to be exactly the shipped ones (SHA-256 against
// a table fixed when the program is built) and the engine must answer "version".
//
// Where it lives: Windows %ProgramData%\OvrinVPN\privileged\xray; POSIX
// /opt/ovrinvpn/privileged/xray (root-owned). Development builds use the stand-in layout of their
// build tree (<build>/out/privileged/xray); tests pass their own folder and table.
#include <qcoro/qcorotask.h>
#include <QString>
#include <array>
#include <chrono>
#include <optional>

#include "support/errors.h"

namespace ovrin {

enum class XrayRuntimeFailure {
    notInstalled,
    missingFile,
    integrity,
    versionCheck,
    programDataUnavailable,
    unknown
};

class XrayRuntimeException : public AppException {
  public:
    XrayRuntimeException(QString message, XrayRuntimeFailure failure)
        : AppException(std::move(message)), _failure(failure) {}
    XrayRuntimeFailure failure() const { return _failure; }
    QString typeName() const override { return QStringLiteral("XrayRuntimeException"); }

  private:
    XrayRuntimeFailure _failure;
};

struct XrayRuntimeCheck {
    QString executablePath;  // the protected engine that passed the check
};

// One row of the integrity table: a file of the runtime folder and its expected digest
// (64 lower-case hexadecimal characters, compared case-sensitively).
struct XrayRuntimeFile {
    QString name;
    QString expectedDigest;
};
// Checked in this order: the engine, the TUN driver library, the elevated helper.
using XrayIntegrityTable = std::array<XrayRuntimeFile, 3>;

// The table built into the program, generated from the files the installer ships (the folder
// given to CMake as OVRIN_XRAY_RUNTIME_DIR), or from the project's stand-ins when none was given.
const XrayIntegrityTable& builtInXrayIntegrityTable();
// True when the built-in table is that of the project's stand-ins.
bool builtInXrayIntegrityTableIsStandIn();

// Who may own the runtime folder and files, and whether that is checked at all (POSIX; on
// Windows the installer's access list on ProgramData\OvrinVPN\privileged protects the folder).
struct XrayRuntimeProtection {
    bool enforced = true;
    unsigned owner = 0;  // allowed besides root
    // Enforced with root as the owner, except for an unprivileged client of a development build.
    static XrayRuntimeProtection forThisProcess();
};

class XrayRuntime {
  public:
    struct Options {
        QString directory;                        // empty: installedDirectory()
        std::optional<XrayIntegrityTable> table;  // nothing: the built-in table
        std::chrono::milliseconds versionTimeout = std::chrono::seconds(10);
        std::optional<XrayRuntimeProtection> protection;  // nothing: forThisProcess()
    };

    XrayRuntime();
    explicit XrayRuntime(Options options);

    // Windows: ProgramData + "\OvrinVPN\privileged\xray" (programDataUnavailable when the
    // variable is absent or blank); POSIX: the fixed system folder; development builds: the
    // build tree's stand-in layout.
    static QString installedDirectory();
    // ProgramData + "\OvrinVPN\privileged\xray", the value used untrimmed.
    // XrayRuntimeException (programDataUnavailable) when absent or blank.
    static QString directoryForProgramData(const std::optional<QString>& programData);

    // The whole check, every time (nothing is cached): location, folder, protection, the three
    // digests in table order, then "<engine> version" within the time limit.
    // XrayRuntimeException for the failures of the runtime; a read error, a start failure or
    // the time-out of the version run propagate as they are.
    QCoro::Task<XrayRuntimeCheck> check() const;

    // True when `file` exists and its digest is the helper's expected digest (the table's
    // third row); a read error propagates.
    QCoro::Task<bool> verifyFile(QString file) const;

    // The engine of this runtime: its folder and the table's first file. Fails like
    // installedDirectory() when the folder cannot be located.
    QString enginePath() const;

    const Options& options() const { return _options; }

  private:
    Options _options;
};

}  // namespace ovrin
