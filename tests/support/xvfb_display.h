#pragma once
// A private X display for tests that need a real one: Xvfb picks a free display number and
// writes it to its standard output. The server ends with the object.
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace ovrin::test {

// The first of `programs` that is not installed, or an empty text.
inline QString missingProgram(const QStringList& programs) {
    for (const QString& program : programs)
        if (QStandardPaths::findExecutable(program).isEmpty()) return program;
    return {};
}

class XvfbDisplay {
  public:
    ~XvfbDisplay() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }
    // Starts the server with one screen of `geometry` ("640x400x24"); answers the display name
    // (":<n>"), or an empty text when it did not start within 10 s.
    QString start(const QString& geometry) {
        _process.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), geometry, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!_process.waitForStarted()) return {};
        QElapsedTimer timer;
        timer.start();
        while (!_process.canReadLine() && _process.state() == QProcess::Running && timer.elapsed() < 10000) {
            _process.waitForReadyRead(100);
        }
        const QString number = QString::fromLatin1(_process.readLine()).trimmed();
        _name = number.isEmpty() ? QString() : QStringLiteral(":") + number;
        return _name;
    }
    const QString& name() const { return _name; }

  private:
    QProcess _process;
    QString _name;
};

}  // namespace ovrin::test
