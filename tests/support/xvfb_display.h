#pragma once
// A private X display for tests that need a real one: Xvfb on a display number of its own,
// which it writes to its standard output once it is ready. The server ends with the object.
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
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
    // The number is drawn at random from a high range rather than left to Xvfb (which takes the
    // lowest free one): tests in other process namespaces cannot see each other's servers, take
    // a lock file whose process they cannot find for a stale one, and would replace the socket.
    // -noreset: the server stays up while no client is connected (a test between two clients).
    QString start(const QString& geometry) {
        for (int attempt = 0; attempt < 8 && _name.isEmpty(); ++attempt) {
            const int number = 1000 + int(QRandomGenerator::global()->bounded(30000));
            _process.start(QStringLiteral("Xvfb"),
                           {QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"),
                            QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"), geometry,
                            QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!_process.waitForStarted()) return {};
            QElapsedTimer timer;
            timer.start();
            while (!_process.canReadLine() && _process.state() == QProcess::Running &&
                   timer.elapsed() < 10000) {
                _process.waitForReadyRead(100);
            }
            const QString ready = QString::fromLatin1(_process.readLine()).trimmed();
            if (ready == QString::number(number)) {
                _name = QStringLiteral(":") + ready;
            } else {
                _process.kill();
                _process.waitForFinished(3000);
            }
        }
        return _name;
    }
    const QString& name() const { return _name; }

  private:
    QProcess _process;
    QString _name;
};

}  // namespace ovrin::test
