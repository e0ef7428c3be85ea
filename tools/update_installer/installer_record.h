#pragma once
// What the update installer reads from outside and the record it writes, as pure functions: its
// command line, the build named in the client's result record, and the text of its own record.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ovrin::installer {

struct Arguments {
    QString log, result, sha256, package;
};

// [/SILENT] [/SUPPRESSMSGBOXES] [/NORESTART] [/CLOSEAPPLICATIONS] /LOG=<path> /RESULTFILE=<path>
// /SHA256=<hex> <package.deb>: true when the log, result and package paths are absolute, the
// digest (lower-cased) has 64 characters, the package ends in ".deb" and only one is given.
bool parseArguments(const QStringList& args, Arguments& out);

// The build of a result record's text (its last "build=" line), when that is a canonical decimal
// integer; "0" otherwise.
QString buildOfRecord(const QByteArray& text);

// The record "state=<state>\nbuild=<build>\nversion=build-<build>\nbackup=\ndetail=<detail>\n",
// line breaks in the detail written as spaces.
QByteArray resultRecordText(const QString& state, const QString& build, const QString& detail);

}  // namespace ovrin::installer
