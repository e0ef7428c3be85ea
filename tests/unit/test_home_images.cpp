// Icons and the glow drawn for the home screen.
#include <QTest>

#include "home/home_images.h"

using namespace ovrin;

class HomeImagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Six or eight hex digits are accepted in either case, with the eight-digit form putting alpha
    // first, so 808b9cff is 0x8b9cff at alpha 0x80. A leading #, a colour name, three digits or a
    // non-hex digit gives no value.
    void colourText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("rgb") << "8b9cff" << true << QColor(0x8b, 0x9c, 0xff);
        QTest::newRow("argb") << "808b9cff" << true << QColor(0x8b, 0x9c, 0xff, 0x80);
        QTest::newRow("upper case") << "8B9CFF" << true << QColor(0x8b, 0x9c, 0xff);
        QTest::newRow("with #") << "#8b9cff" << false << QColor();
        QTest::newRow("a name") << "red" << false << QColor();
        QTest::newRow("short") << "fff" << false << QColor();
        QTest::newRow("not hex") << "8b9cfg" << false << QColor();
    }
    // Comparing rgba() checks alpha as well as the three channels, and parsed is dereferenced only
    // on rows that expect a value.
    void colourText() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QColor, colour);
        const auto parsed = parseImageColor(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) QCOMPARE(parsed->rgba(), colour.rgba());
    }

    // With no size given, the icon is expected at 24 by 24, and a translucent colour keeps its
    // alpha, 90 here, to within 2.
    void iconIsFilledWithItsColour() {
        const QImage icon = renderIcon(QStringLiteral("shield"), QColor(0x20, 0xc0, 0x60), QSize(48, 48));
        QCOMPARE(icon.size(), QSize(48, 48));
        QCOMPARE(QColor(icon.pixel(24, 24)), QColor(0x20, 0xc0, 0x60));  // inside the shield
        QCOMPARE(qAlpha(icon.pixel(1, 46)), 0);                          // outside it
        const QImage faint = renderIcon(QStringLiteral("shield"), QColor(255, 255, 255, 90));
        QCOMPARE(faint.size(), QSize(24, 24));
        QVERIFY(qAbs(qAlpha(faint.pixel(12, 12)) - 90) <= 2);
    }

    // An unknown name still yields an image of the requested size, with every pixel transparent.
    void unknownIconIsEmpty() {
        const QImage icon = renderIcon(QStringLiteral("no-such-icon"), Qt::white, QSize(20, 20));
        QCOMPARE(icon.size(), QSize(20, 20));
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) QCOMPARE(qAlpha(icon.pixel(x, y)), 0);
    }

    // The glow is 226 pixels square with its centre at 113. 22 % of 255 is about 56, and points 70
    // and 100 pixels out both lie beyond 55 % of the 113-pixel half-width (about 62), so the
    // farther one must be fainter.
    void glowFadesToItsEdge() {
        const QImage glow = renderGlow(QColor(0x8b, 0x9c, 0xff));
        QCOMPARE(glow.size(), QSize(226, 226));
        QVERIFY(qAbs(qAlpha(glow.pixel(113, 113)) - 56) <= 2);   // 22 % inside 55 % of the radius
        QVERIFY(qAlpha(glow.pixel(113 + 100, 113)) < qAlpha(glow.pixel(113 + 70, 113)));
        QCOMPARE(qAlpha(glow.pixel(2, 2)), 0);
    }

    // Addresses are icon/name/colour or glow/colour. The glow ignores an empty requested size, and
    // an address whose first part is neither kind returns a null image.
    void providerReadsItsAddresses() {
        HomeImageProvider provider;
        QSize size;
        QImage image = provider.requestImage(QStringLiteral("icon/bolt/ff0000"), &size, QSize(32, 32));
        QCOMPARE(size, QSize(32, 32));
        QCOMPARE(QColor(image.pixel(15, 12)).red(), 255);
        image = provider.requestImage(QStringLiteral("glow/00ff00"), &size, QSize());
        QCOMPARE(size, QSize(226, 226));
        // A colour that does not parse draws nothing; an unknown kind is no image.
        image = provider.requestImage(QStringLiteral("icon/bolt/nothex"), &size, QSize(16, 16));
        QCOMPARE(qAlpha(image.pixel(8, 8)), 0);
        image = provider.requestImage(QStringLiteral("../../etc/passwd"), &size, QSize(16, 16));
        QVERIFY(image.isNull());
    }
};

QTEST_GUILESS_MAIN(HomeImagesTest)
#include "test_home_images.moc"
