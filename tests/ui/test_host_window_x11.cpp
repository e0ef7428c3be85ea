// The host window on a real display: created at (10, 10), 1280 × 720 logical pixels, minimum
// 960 × 660, all scaled by the display's scale factor (DPI ÷ 96 on Windows; QT_SCALE_FACTOR
// stands in for it here). Runs vyr_vpn under Xvfb and reads the native window with xwininfo and
// xprop; skipped, with the reason, where those are missing. The client shows its start-up error
// screen (no configuration), which is enough to have the window shown.
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "test_support.h"
#include "xvfb_display.h"

class HostWindowX11Test : public QObject {
    Q_OBJECT

    ovrin::test::XvfbDisplay _xvfb;
    QString _display;

    QString tool(const QString& program, const QStringList& arguments) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        p.waitForFinished(5000);
        return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
    }

  private Q_SLOTS:
    void initTestCase() {
        const QString missing = ovrin::test::missingProgram(
            {QStringLiteral("Xvfb"), QStringLiteral("xwininfo"), QStringLiteral("xprop")});
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is not installed (scripts/deps.sh installs it)")));
        _display = _xvfb.start(QStringLiteral("2600x1400x24"));
        QVERIFY2(!_display.isEmpty(), "Xvfb did not start");
    }

    void windowIsScaled_data() {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("96 dpi") << "1" << QRect(10, 10, 1280, 720) << QSize(960, 660);
        QTest::newRow("144 dpi") << "1.5" << QRect(15, 15, 1920, 1080) << QSize(1440, 990);
        QTest::newRow("168 dpi") << "1.75" << QRect(18, 18, 2240, 1260) << QSize(1680, 1155);
    }
    void windowIsScaled() {
        QFETCH(QString, scale);
        QFETCH(QRect, geometry);
        QFETCH(QSize, minimum);
        QTemporaryDir home;
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        env.insert(QStringLiteral("OVRIN_ELEVATION_ATTEMPT"), QStringLiteral("1"));
        env.insert(QStringLiteral("LOCALAPPDATA"), home.path());
        host.setProcessEnvironment(env);
        host.start(ovrin::test::outDir() + QStringLiteral("/vyr_vpn"), {});
        QVERIFY(host.waitForStarted());

        QString info;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("vyr_vpn")}))
                    .isEmpty() &&
                info.contains(QStringLiteral("IsViewable")),
            60000);  // a loaded 2-core CI machine has taken up to ~16 s to map the window
        auto field = [&info](const char* name) {
            const auto m =
                QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        // Qt rounds a fractional origin (17.5 → 18) where a Win32 host would truncate it.
        QCOMPARE(QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                       field("Height")),
                 geometry);
        const QString hints =
            tool(QStringLiteral("xprop"),
                 {QStringLiteral("-name"), QStringLiteral("vyr_vpn"), QStringLiteral("WM_NORMAL_HINTS")});
        QVERIFY2(hints.contains(QStringLiteral("program specified minimum size: %1 by %2")
                                    .arg(minimum.width())
                                    .arg(minimum.height())),
                 qPrintable(hints));

        host.kill();
        host.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(HostWindowX11Test)
#include "test_host_window_x11.moc"
