// ovrin-update-installer: installs a downloaded OvrinVPN package on a Debian system.
//
//   ovrin-update-installer [/SILENT] [/SUPPRESSMSGBOXES] [/NORESTART] [/CLOSEAPPLICATIONS]
//                          /LOG=<path> /RESULTFILE=<path> /SHA256=<hex> <package.deb>
//
// The same contract as the Windows setup program: the log goes to /LOG=, the result record at
// /RESULTFILE= moves from "running" to "success" or "failed" (keys state, build, version,
// backup, detail; the build is the one the client wrote there). It runs as root, so it trusts
// nothing in the user's folder: the package is copied into a private directory, its SHA-256 is
// checked against /SHA256= on that copy, and only the copy is installed (apt-get, which also
// pulls in dependencies). It answers 0 as soon as the installation has started in the
// background, so that the client can exit and free its files.
//
// After a successful installation it starts the installed client again, the way the user would:
// as the user who asked for the update (pkexec names them in PKEXEC_UID; the elevated client,
// itself started through pkexec, passes its own PKEXEC_UID on), never as root, detached, with a
// fresh login environment plus the display variables. No user known: no restart. The files in
// the user's folder (log, record, package) are opened with the user's rights, so a link placed
// there cannot make root write or read elsewhere.
//
// The dry-run build (OVRIN_INSTALLER_DRY_RUN, used by the demo and the tests) does all of this
// but installs nothing: it records its arguments in the log, and the client it restarts may be
// named by OVRIN_UPDATE_RESTART_CLIENT.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <optional>
#include <vector>

#ifndef OVRIN_INSTALLED_CLIENT
#define OVRIN_INSTALLED_CLIENT "/opt/OvrinVPN/vyr_vpn"
#endif

#include "installer_record.h"

namespace {

// The user the installation is for; the client is restarted as this user.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name, home, shell;
};

std::optional<User> userOf(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    if (!pw || uid == 0) return std::nullopt;
    return User{pw->pw_uid, pw->pw_gid, pw->pw_name, pw->pw_dir, pw->pw_shell};
}

// Unprivileged: ourselves. As root: the user pkexec names (a root caller passes its own on).
std::optional<User> invokingUser() {
    if (::getuid() != 0) return userOf(::getuid());
    bool ok = false;
    const uint uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
    return ok ? userOf(uid) : std::nullopt;
}

std::optional<User> user;

// While alive, file access happens with the invoking user's rights (root only; nothing otherwise).
class AsUser {
  public:
    AsUser() : _active(::geteuid() == 0 && user) {
        if (_active && (::setegid(user->gid) != 0 || ::seteuid(user->uid) != 0)) _active = false;
    }
    ~AsUser() {
        if (!_active) return;
        if (::seteuid(0) != 0 || ::setegid(0) != 0) ::_exit(70);
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

  private:
    bool _active;
};

bool dryRun() {
#ifdef OVRIN_INSTALLER_DRY_RUN
    return true;
#else
    return false;
#endif
}

QString clientProgram() {
    if (dryRun() && qEnvironmentVariableIsSet("OVRIN_UPDATE_RESTART_CLIENT"))
        return qEnvironmentVariable("OVRIN_UPDATE_RESTART_CLIENT");
    return QStringLiteral(OVRIN_INSTALLED_CLIENT);
}

using ovrin::installer::Arguments;

void appendLog(const QString& path, const QString& line) {
    AsUser asUser;
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write((QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line + '\n')
                       .toUtf8());
}

QString buildOf(const QString& resultPath) {
    AsUser asUser;
    QFile file(resultPath);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("0");
    return ovrin::installer::buildOfRecord(file.readAll());
}

void writeResult(const QString& path, const QString& state, const QString& build, const QString& detail) {
    const QByteArray text = ovrin::installer::resultRecordText(state, build, detail);
    AsUser asUser;
    QFile temporary(path + QStringLiteral(".tmp"));
    if (!temporary.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    temporary.write(text);
    temporary.flush();
    ::fsync(temporary.handle());
    temporary.close();
    ::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(path).constData());
}

// Copies the package into a directory only root can write and checks the copy's digest.
QString verifiedCopy(const Arguments& args, const QString& privateDir, QString& error) {
    const QString copy = QDir(privateDir).filePath(QStringLiteral("package.deb"));
    QFile in(args.package), out(copy);
    bool opened = false;
    {
        AsUser asUser;
        opened = in.open(QIODevice::ReadOnly);
    }
    if (!opened || !out.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot copy the package");
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (qint64 n; (n = in.read(block.data(), block.size())) > 0;) {
        hash.addData(QByteArrayView(block.constData(), n));
        out.write(block.constData(), n);
    }
    out.close();
    if (QString::fromLatin1(hash.result().toHex()) != args.sha256) {
        error = QStringLiteral("package digest does not match the verified download");
        return {};
    }
    return copy;
}

// Processes running the program at `path` (canonical /proc/<pid>/exe).
bool programRuns(const QString& path) {
    const QString wanted = QFileInfo(path).canonicalFilePath();
    if (wanted.isEmpty()) return false;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        if (pid.toLongLong(&number) == ::getpid() || !number) continue;
        if (QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).canonicalFilePath() == wanted)
            return true;
    }
    return false;
}

// /CLOSEAPPLICATIONS: the client ends itself once the installer runs; wait up to 30 s for it.
void waitForClientToEnd(const QString& client, const QString& log) {
    for (int i = 0; i < 150 && programRuns(client); ++i) QThread::msleep(200);
    if (programRuns(client)) appendLog(log, QStringLiteral("the client is still running"));
}

// Starts the installed client as the invoking user, detached, with that user's environment.
void restartClient(const QString& log) {
    const QString client = clientProgram();
    if (!user) {
        appendLog(log, QStringLiteral("client not restarted: the invoking user is not known"));
        return;
    }
    if (!QFileInfo(client).isExecutable()) {
        appendLog(log, QStringLiteral("client not restarted: ") + client + QStringLiteral(" is missing"));
        return;
    }
    if (programRuns(client)) {
        appendLog(log, QStringLiteral("client not restarted: it is already running"));
        return;
    }
    // Unprivileged the caller's own environment is passed on; from root a fresh one is built.
    const bool dropRoot = ::geteuid() == 0;
    std::vector<QByteArray> environment;
    if (dropRoot) {
        environment = {"HOME=" + user->home, "USER=" + user->name, "LOGNAME=" + user->name,
                       "SHELL=" + user->shell, "PATH=/usr/local/bin:/usr/bin:/bin"};
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                                 "DBUS_SESSION_BUS_ADDRESS", "LANG", "LC_ALL"})
            if (qEnvironmentVariableIsSet(name))
                environment.push_back(QByteArray(name) + '=' + qgetenv(name));
    } else {
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    }
    const QByteArray program = QFile::encodeName(client);

    const pid_t child = ::fork();
    if (child < 0) {
        appendLog(log, QStringLiteral("client not restarted: fork failed"));
        return;
    }
    if (child == 0) {
        if (dropRoot) {
            if (::initgroups(user->name.constData(), user->gid) != 0 || ::setgid(user->gid) != 0 ||
                ::setuid(user->uid) != 0 || ::setuid(0) == 0)
                ::_exit(126);
        }
        ::setsid();
        if (::chdir(user->home.constData()) != 0 && ::chdir("/") != 0) ::_exit(126);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        std::vector<char*> envp;
        for (QByteArray& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.constData()), nullptr};
        ::execve(program.constData(), argv, envp.data());
        ::_exit(127);
    }
    appendLog(log, QStringLiteral("client restarted as ") + QString::fromLocal8Bit(user->name) +
                       QStringLiteral(" (pid %1)").arg(child));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Arguments args;
    if (!ovrin::installer::parseArguments(app.arguments().mid(1), args)) {
        std::fprintf(stderr,
                     "usage: ovrin-update-installer [switches] /LOG=<path> /RESULTFILE=<path> /SHA256=<hex> "
                     "<package.deb>\n");
        return 2;
    }
    user = invokingUser();
    const QString build = buildOf(args.result);
    writeResult(args.result, QStringLiteral("running"), build, QString());
    appendLog(args.log, QStringLiteral("installing ") + args.package + QStringLiteral(" for build ") + build);
    if (dryRun())
        for (const QString& argument : app.arguments().mid(1))
            appendLog(args.log, QStringLiteral("argument ") + argument);

    // The installation goes on in the background; the client exits once this answers.
    const pid_t child = ::fork();
    if (child < 0) {
        writeResult(args.result, QStringLiteral("failed"), build, QStringLiteral("fork failed"));
        return 1;
    }
    if (child > 0) return 0;
    ::setsid();
    waitForClientToEnd(clientProgram(), args.log);

    ::umask(077);
    QTemporaryDir privateDir(QStringLiteral("/var/tmp/ovrin-update-XXXXXX"));
    QString error;
    const QString package = privateDir.isValid() ? verifiedCopy(args, privateDir.path(), error) : QString();
    if (package.isEmpty()) {
        appendLog(args.log, QStringLiteral("refused: ") +
                                (error.isEmpty() ? QStringLiteral("no private directory") : error));
        writeResult(args.result, QStringLiteral("failed"), build, error);
        return 1;
    }
    bool ok = true;
    int exitCode = 0;
    if (dryRun()) {
        appendLog(args.log, QStringLiteral("dry run: nothing installed"));
    } else {
        QProcess apt;
        apt.setProcessChannelMode(QProcess::MergedChannels);
        // apt-get's output goes to a private file first; root never opens the user's log itself.
        const QString aptLog = QDir(privateDir.path()).filePath(QStringLiteral("apt.log"));
        apt.setStandardOutputFile(aptLog);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
        apt.setProcessEnvironment(env);
        apt.start(QStringLiteral("/usr/bin/apt-get"), {QStringLiteral("install"), QStringLiteral("-y"),
                                                       QStringLiteral("--allow-downgrades"), package});
        const bool finished = apt.waitForFinished(-1);
        exitCode = apt.exitCode();
        ok = finished && apt.exitStatus() == QProcess::NormalExit && exitCode == 0;
        QFile output(aptLog);
        if (output.open(QIODevice::ReadOnly))
            appendLog(args.log,
                      QStringLiteral("apt-get:\n") + QString::fromLocal8Bit(output.readAll()).trimmed());
        appendLog(args.log, ok ? QStringLiteral("installed")
                               : QStringLiteral("apt-get failed (exit %1)").arg(exitCode));
    }
    writeResult(args.result, ok ? QStringLiteral("success") : QStringLiteral("failed"), build,
                ok ? QString() : QStringLiteral("apt-get exit %1").arg(exitCode));
    if (ok) restartClient(args.log);
    return ok ? 0 : 1;
}
