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

#include "installer_record.h"

namespace {

using ovrin::installer::Arguments;

void appendLog(const QString& path, const QString& line) {
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write((QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line + '\n')
                       .toUtf8());
}

QString buildOf(const QString& resultPath) {
    QFile file(resultPath);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("0");
    return ovrin::installer::buildOfRecord(file.readAll());
}

void writeResult(const QString& path, const QString& state, const QString& build, const QString& detail) {
    const QByteArray text = ovrin::installer::resultRecordText(state, build, detail);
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
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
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
    const QString build = buildOf(args.result);
    writeResult(args.result, QStringLiteral("running"), build, QString());
    appendLog(args.log, QStringLiteral("installing ") + args.package + QStringLiteral(" for build ") + build);

    // The installation goes on in the background; the client exits once this answers.
    const pid_t child = ::fork();
    if (child < 0) {
        writeResult(args.result, QStringLiteral("failed"), build, QStringLiteral("fork failed"));
        return 1;
    }
    if (child > 0) return 0;
    ::setsid();
    QThread::sleep(2);  // /CLOSEAPPLICATIONS: the client ends itself after the launch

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
    QProcess apt;
    apt.setProcessChannelMode(QProcess::MergedChannels);
    apt.setStandardOutputFile(args.log, QIODevice::Append);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    apt.setProcessEnvironment(env);
    apt.start(QStringLiteral("/usr/bin/apt-get"), {QStringLiteral("install"), QStringLiteral("-y"),
                                                   QStringLiteral("--allow-downgrades"), package});
    const bool finished = apt.waitForFinished(-1);
    const bool ok = finished && apt.exitStatus() == QProcess::NormalExit && apt.exitCode() == 0;
    appendLog(args.log, ok ? QStringLiteral("installed")
                           : QStringLiteral("apt-get failed (exit %1)").arg(apt.exitCode()));
    writeResult(args.result, ok ? QStringLiteral("success") : QStringLiteral("failed"), build,
                ok ? QString() : QStringLiteral("apt-get exit %1").arg(apt.exitCode()));
    return ok ? 0 : 1;
}
