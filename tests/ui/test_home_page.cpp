// The desktop home screen against a stand-in controller: layout breakpoint, selection lock,
// connect-button keys and taps, logout confirmation, finance strip, flags, message bar, traffic.
#include <algorithm>
#include <functional>
#include <QFile>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "home/home_images.h"
#include "home/home_qml_types.h"
#include "main/app_root.h"
#include "main/app_theme.h"
#include "test_support.h"

using namespace ovrin;

namespace {

// The em dash that the traffic texts show while there are no figures; panelTextsAndTraffic
// compares both traffic texts against it.
const QString kDash = QStringLiteral("\u2014");

// A window with the home page bound to the stand-in controller of tools/home_preview.
class HomeFixture {
public:
    HomeFixture(int width = 1280) {
        QVERIFY(_dir.isValid());
        const QString harness = _dir.filePath(QStringLiteral("Harness.qml"));
        QFile file(harness);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"(import QtQuick
import "qrc:/qml/home"
import "%1"
Item {
    id: root
    required property var theme
    readonly property alias home: standIn
    readonly property alias page: page
    HomeStandIn { id: standIn }
    HomePage { id: page; anchors.fill: parent; home: standIn; theme: root.theme }
}
)")
                       .arg(QUrl::fromLocalFile(test::sourceDir() + QStringLiteral("/tools/home_preview")).toString())
                       .toUtf8());
        file.close();
        installHomeImages(view.engine());
        // The root item follows the view's size, and the page fills the root. Resizing the view
        // therefore resizes the page, which is what layoutBreakpoint relies on.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        // theme is a required property of the harness root. It must be given as an initial
        // property before setSource, or creating the root fails.
        view.setInitialProperties({{QStringLiteral("theme"), QVariant::fromValue(&theme)}});
        view.setSource(QUrl::fromLocalFile(harness));
        // value(0) yields an empty error when the list is empty, so the failure message is only
        // blank in that case.
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().value(0).toString()));
        // The height stays 720 for every fixture; only the width varies between tests.
        view.resize(width, 720);
        view.show();
        // Clicks, key events and active focus need the window to be exposed, so the tests wait for
        // it here.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        home = view.rootObject()->property("home").value<QObject*>();
        shown = home->property("view").value<QObject*>();
        page = view.rootObject()->property("page").value<QQuickItem*>();
    }

    // findChild searches QObject children recursively by objectName and returns nullptr when
    // nothing matches. object() serves entries that are not Quick items, such as the dialog and
    // menu entries.
    QQuickItem* item(const char* key) const { return page->findChild<QQuickItem*>(QString::fromLatin1(key)); }
    QObject* object(const char* key) const { return page->findChild<QObject*>(QString::fromLatin1(key)); }
    QStringList calls() const { return home->property("calls").toStringList(); }
    // Sets a shown value on the stand-in view model.
    void set(const char* name, const QVariant& value) { QVERIFY(shown->setProperty(name, value)); }

    // Clicks the target's centre, mapped to window coordinates. The click goes to whatever item is
    // on top at that point, and a disabled target swallows nothing.
    void click(QQuickItem* target) {
        QVERIFY(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    }

    // Declared before view, so the theme is constructed first and destroyed after the view. This
    // matters because the view's root holds a pointer to it through the initial properties.
    AppTheme theme;
    QQuickView view;
    QObject* home = nullptr;   // the stand-in controller: the calls
    QObject* shown = nullptr;  // its view model
    QQuickItem* page = nullptr;

private:
    // Holds Harness.qml; QTemporaryDir removes the directory and the file when it is destroyed.
    QTemporaryDir _dir;
};

}  // namespace

class HomePageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Registers the types once, before any fixture loads QML that imports them.
    void initTestCase() {
        registerQmlTypes();
        registerHomeQmlTypes();
    }

    // The two rows bracket the breakpoint: 849 units is still narrow and 850 is already wide.
    void layoutBreakpoint_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("849 is narrow") << 849 << false;
        QTest::newRow("850 is wide") << 850 << true;
    }
    void layoutBreakpoint() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        HomeFixture f(wide ? 700 : 1200);  // start on the other side, so the body is rebuilt
        // This resize crosses the breakpoint in both rows. For example, the "850 is wide" row
        // starts at 700 and grows to 850.
        f.view.resize(width, 720);
        // The layout switch happens during event processing after the resize. QTRY_ polls until
        // the value matches or the default timeout passes.
        QTRY_COMPARE(f.page->property("wide").toBool(), wide);
        QTRY_VERIFY(f.item(wide ? "home-wide-body" : "home-narrow-body"));
        // Only one body exists after the switch. The other is destroyed, so findChild stops
        // finding it.
        QTRY_VERIFY(!f.item(wide ? "home-narrow-body" : "home-wide-body"));
        // The column never grows past 1060 units and stays centred.
        f.view.resize(1500, 720);
        QQuickItem* header = f.item("home-header");
        // At 1500 the header stops at 1060. Its left edge is then at (1500 - 1060) / 2 = 220.
        QTRY_COMPARE(header->width(), 1060.0);
        QCOMPARE(header->mapToScene(QPointF(0, 0)).x(), (1500 - 1060) / 2.0);
        // Both bodies must offer the connect button and the server selector; here the wide body is
        // checked.
        QVERIFY(f.item("connect-button"));
        QVERIFY(f.item("server-selector"));
    }

    void selectionLockAndEmptyLists() {
        HomeFixture f;
        // isEnabled is also false when any ancestor is disabled, so this checks the effective
        // state of each control.
        auto enabled = [&](const char* key) { return f.item(key)->isEnabled(); };
        QVERIFY(enabled("server-selector") && enabled("protocol-selector") && enabled("notifications-button"));
        QCOMPARE(f.item("server-selector")->property("displayText").toString(), QStringLiteral("Helsinki-1 · Финляндия"));

        f.set("selectionLocked", true);
        QVERIFY(!enabled("server-selector"));
        QVERIFY(!enabled("protocol-selector"));
        QVERIFY(!enabled("notifications-button"));
        // The lock disables the choice controls and the notifications button, but refreshing
        // accesses stays available.
        QVERIFY(enabled("refresh-accesses"));

        // Unlocked but empty: disabled, with the empty texts.
        f.set("selectionLocked", false);
        // Emptying the lists after unlocking must still disable both selectors. They show the
        // empty-list texts instead of an entry.
        f.set("servers", QVariantList());
        f.set("protocols", QVariantList());
        QVERIFY(!enabled("server-selector"));
        QVERIFY(!enabled("protocol-selector"));
        QCOMPARE(f.item("server-selector")->property("displayText").toString(), QStringLiteral("Нет доступных серверов"));
        QCOMPARE(f.item("protocol-selector")->property("displayText").toString(), QStringLiteral("Нет доступных протоколов"));
    }

    void choosingEntriesCallsTheController() {
        HomeFixture f;
        QQuickItem* servers = f.item("server-selector");
        QVERIFY(QMetaObject::invokeMethod(servers, "activated", Q_ARG(int, 1)));
        QQuickItem* protocols = f.item("protocol-selector");
        QVERIFY(QMetaObject::invokeMethod(protocols, "activated", Q_ARG(int, 1)));
        // filter keeps, in call order, only the recorded calls that contain "change".
        QCOMPARE(f.calls().filter(QStringLiteral("change")),
                 QStringList({QStringLiteral("changeServer:srv-nl"), QStringLiteral("changeProtocol:acc-vl")}));
        // The shown value is the controller's selection, not the last click.
        QCOMPARE(servers->property("currentIndex").toInt(), 0);
        // The selector's index follows the controller's selected id. Once selectedServerId names
        // srv-nl, the index moves to 1; the pick alone left it at 0.
        f.set("selectedServerId", QStringLiteral("srv-nl"));
        QCOMPARE(servers->property("currentIndex").toInt(), 1);
    }

    void selectorListIsReadable_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void selectorListIsReadable() {
        // The open list lives in the window's overlay; its entries must contrast with its
        // background in either theme, and show the entries' texts and flags.
        QFETCH(bool, dark);
        HomeFixture f;
        // The fixture's theme starts dark (headerButtons shows the first toggle turning it light),
        // so one toggle gives the light row.
        if (!dark) f.theme._toggleTheme();
        QQuickItem* servers = f.item("server-selector");
        // A real click on the selector opens its list; the popup is then read from the selector's
        // popup property.
        f.click(servers);
        auto* popup = servers->property("popup").value<QObject*>();
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("opened").toBool());
        const QColor background = popup->property("background").value<QQuickItem*>()->property("color").value<QColor>();
        QList<QQuickItem*> texts;
        // std::function lets the lambda call itself. It walks childItems, the visual tree, and
        // keeps Text items whose text is non-empty.
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {  // the visual tree
            if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) texts << item;
            for (QQuickItem* child : item->childItems()) collect(child);
        };
        collect(popup->property("contentItem").value<QQuickItem*>());
        // Exactly three non-empty texts must appear in the open list; any other count fails.
        QCOMPARE(texts.size(), 3);
        QVERIFY(std::any_of(texts.begin(), texts.end(), [](QQuickItem* text) {
            return text->property("text").toString() == QStringLiteral("Amsterdam-2 · Нидерланды");
        }));
        for (QQuickItem* text : texts) {
            const QColor color = text->property("color").value<QColor>();
            // Lightness runs from 0 to 1. A text at 0.9 on a background at 0.1 differs by 0.8 and
            // passes, while 0.6 on 0.3 differs by 0.3 and fails.
            QVERIFY2(qAbs(color.lightnessF() - background.lightnessF()) > 0.4,
                     qPrintable(color.name() + QStringLiteral(" on ") + background.name()));
        }
    }

    // Enter, Return, Space and Select each toggle once in any state but stopping. While stopping,
    // Enter is still accepted but toggles nothing. Any other key is neither accepted nor acted on.
    void connectButtonKeys_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("toggles");
        QTest::addColumn<bool>("handled");
        QTest::newRow("enter") << "disconnected" << int(Qt::Key_Enter) << 1 << true;
        QTest::newRow("return") << "connected" << int(Qt::Key_Return) << 1 << true;
        QTest::newRow("space") << "error" << int(Qt::Key_Space) << 1 << true;
        QTest::newRow("select") << "connecting" << int(Qt::Key_Select) << 1 << true;
        QTest::newRow("enter while stopping") << "stopping" << int(Qt::Key_Enter) << 0 << true;
        QTest::newRow("other key") << "disconnected" << int(Qt::Key_A) << 0 << false;
    }
    void connectButtonKeys() {
        QFETCH(QString, state);
        QFETCH(int, key);
        QFETCH(int, toggles);
        QFETCH(bool, handled);
        HomeFixture f;
        f.set("stateName", state);
        QQuickItem* button = f.item("connect-button");
        // Key events sent to the window go to the item with active focus. The connect button must
        // hold it before any key is sent.
        QTRY_VERIFY(button->hasActiveFocus());

        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent delivers synchronously, so isAccepted reflects what the page's key handling
        // did with the press.
        QCoreApplication::sendEvent(&f.view, &press);
        QCOMPARE(press.isAccepted(), handled);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&f.view, &release);
        // A release must never be accepted, whatever the key.
        QVERIFY(!release.isAccepted());
        // The fifth argument marks this press as an auto-repeat. It must not toggle again, so the
        // "enter" row ends with exactly 1 toggleConnection call after both presses.
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(&f.view, &repeat);
        QCOMPARE(f.calls().count(QStringLiteral("toggleConnection")), toggles);
    }

    void connectButtonTap_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("toggles");
        QTest::newRow("disconnected") << "disconnected" << 1;
        QTest::newRow("stopping") << "stopping" << 0;
    }
    // A tap toggles once when disconnected and not at all while stopping. The caption always shows
    // the view model's connectCaption.
    void connectButtonTap() {
        QFETCH(QString, state);
        QFETCH(int, toggles);
        HomeFixture f;
        f.set("stateName", state);
        f.click(f.item("connect-button"));
        QCOMPARE(f.calls().count(QStringLiteral("toggleConnection")), toggles);
        QCOMPARE(f.item("connect-caption")->property("text").toString(), f.shown->property("connectCaption").toString());
    }

    void logoutNeedsConfirmation() {
        HomeFixture f;
        // The dialog exists before it is opened, so its title and text can be checked while it is
        // closed.
        QObject* dialog = f.object("logout-dialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Выйти из аккаунта?"));
        QVERIFY(f.object("logout-dialog-text")->property("text").toString().startsWith(
            QStringLiteral("VPN будет отключён, локальная сессия")));

        // Emitting triggered on the menu entry acts as choosing it from the menu.
        QVERIFY(QMetaObject::invokeMethod(f.object("menu-logout"), "triggered"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        f.click(f.item("logout-cancel"));
        // A popup turns invisible only after its exit transition, hence the polling.
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(!f.calls().contains(QStringLiteral("logout")));

        QVERIFY(QMetaObject::invokeMethod(f.object("menu-logout"), "triggered"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(f.item("logout-confirm")->property("text").toString(), QStringLiteral("Выйти"));
        f.click(f.item("logout-confirm"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Confirming records exactly one logout call.
        QCOMPARE(f.calls().count(QStringLiteral("logout")), 1);

        // While a logout runs, the menu entry asks nothing.
        f.set("loggingOut", true);
        QVERIFY(QMetaObject::invokeMethod(f.object("menu-logout"), "triggered"));
        // Waits 50 ms so a dialog that were going to open would have done so before the check.
        QTest::qWait(50);
        QVERIFY(!dialog->property("visible").toBool());
    }

    // Unlocked, the profile entry emits profileRequested only when a profile name is set, and
    // settings emits each time. Locked, neither emits.
    void menuEntriesApplyTheirConditions_data() {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("profiles");
        QTest::addColumn<int>("settings");
        QTest::newRow("free with profile") << false << "Анна" << 1 << 1;
        QTest::newRow("free without profile") << false << "" << 0 << 1;
        QTest::newRow("locked") << true << "Анна" << 0 << 0;
    }
    void menuEntriesApplyTheirConditions() {
        QFETCH(bool, locked);
        QFETCH(QString, profile);
        QFETCH(int, profiles);
        QFETCH(int, settings);
        HomeFixture f;
        f.set("selectionLocked", locked);
        f.set("profileName", profile);
        QSignalSpy profileSpy(f.page, SIGNAL(profileRequested()));
        QSignalSpy settingsSpy(f.page, SIGNAL(settingsRequested()));
        // The profile entry stays enabled in every row, even when locked or without a name. The
        // conditions show only in which signals are emitted.
        QVERIFY(f.object("menu-profile")->property("enabled").toBool());
        QVERIFY(QMetaObject::invokeMethod(f.object("menu-profile"), "triggered"));
        QVERIFY(QMetaObject::invokeMethod(f.object("menu-settings"), "triggered"));
        QCOMPARE(profileSpy.count(), profiles);
        QCOMPARE(settingsSpy.count(), settings);
        // The header shows the profile as "@" plus the name and hides when the name is empty.
        QCOMPARE(f.item("header-profile")->isVisible(), !profile.isEmpty());
        if (!profile.isEmpty()) QCOMPARE(f.item("header-profile")->property("text").toString(), "@" + profile);
    }

    void headerButtons() {
        HomeFixture f;
        QQuickItem* refresh = f.item("refresh-accesses");
        QCOMPARE(refresh->property("tip").toString(), QStringLiteral("Обновить доступы"));
        f.click(refresh);
        QCOMPARE(f.calls().count(QStringLiteral("refreshAccesses")), 1);
        // While refreshing, the button is disabled and shows its progress indicator. The second
        // click therefore adds no call, and the count stays at 1.
        f.set("refreshingAccesses", true);
        QVERIFY(!refresh->isEnabled());
        QVERIFY(f.item("refresh-accesses-progress")->isVisible());
        f.click(refresh);
        QCOMPARE(f.calls().count(QStringLiteral("refreshAccesses")), 1);

        QQuickItem* themeButton = f.item("theme-toggle");
        // The tip names the theme the button switches to: it offers light while dark, and offers
        // dark after the click turns the theme light.
        QCOMPARE(themeButton->property("tip").toString(), QStringLiteral("Светлая тема"));
        f.click(themeButton);
        QVERIFY(!f.theme.isDark());
        QCOMPARE(themeButton->property("tip").toString(), QStringLiteral("Тёмная тема"));
    }

    void drawnImagesLoad() {
        // Icons, the emblem and the glow are images the client draws; each must arrive, and the
        // glow follows the accent colour.
        HomeFixture f;
        // Collects every image item with a non-empty source found among the page's QObject
        // children. Scanning again for the loop picks up the same set.
        const auto drawn = [&f] {
            QList<QQuickItem*> images;
            for (QQuickItem* item : f.page->findChildren<QQuickItem*>())
                if (item->inherits("QQuickImageBase") && !item->property("source").toUrl().isEmpty()) images << item;
            return images;
        };
        QVERIFY(drawn().size() >= 10);
        for (QQuickItem* image : drawn()) {
            const QString source = image->property("source").toUrl().toString();
            QTRY_VERIFY2(image->property("status").toInt() == 1, qPrintable(source));  // Image.Ready
            // A loaded image with zero implicit width would draw nothing, so each image must also
            // report a size.
            QVERIFY2(image->property("implicitWidth").toReal() > 0, qPrintable(source));
        }
        QQuickItem* glow = f.item("connect-button-glow");
        const QUrl idle = glow->property("source").toUrl();
        // The glow's source is a URL from the installed image support. Changing the state to
        // connected must produce a different source, and that source must also load.
        QVERIFY(idle.toString().startsWith(QStringLiteral("image://ovrin/glow/")));
        f.set("stateName", QStringLiteral("connected"));
        QVERIFY(glow->property("source").toUrl() != idle);
        QTRY_COMPARE(glow->property("status").toInt(), 1);
        // The glow's scale reaches 1.0 once its state animation ends.
        QTRY_COMPARE(glow->scale(), 1.0);
    }

    // hidden shows nothing; unavailable shows the strip with its note and no figures; figures
    // shows the strip with the figures and no note.
    void financeStrip_data() {
        QTest::addColumn<QString>("financeState");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<bool>("note");
        QTest::addColumn<bool>("figures");
        QTest::newRow("before the first answer") << "hidden" << false << false << false;
        QTest::newRow("no figures") << "unavailable" << true << true << false;
        QTest::newRow("figures") << "figures" << true << false << true;
    }
    void financeStrip() {
        QFETCH(QString, financeState);
        QFETCH(bool, strip);
        QFETCH(bool, note);
        QFETCH(bool, figures);
        HomeFixture f;
        f.set("financeState", financeState);
        f.set("financeMine", QStringLiteral("1500.50 ₽"));
        // isVisible is false for children of an invisible item, so in the hidden row the note and
        // the figures count as hidden through the strip.
        QCOMPARE(f.item("finance-strip")->isVisible(), strip);
        QCOMPARE(f.item("finance-note")->isVisible(), note);
        QCOMPARE(f.item("finance-mine")->isVisible(), figures);
        // The texts are set whatever the state, so they are checked in every row, visible or not.
        QCOMPARE(f.item("finance-note")->property("text").toString(), QStringLiteral("Финансы: публикация ещё не выполнена"));
        QCOMPARE(f.item("finance-mine-value")->property("text").toString(), QStringLiteral("1500.50 ₽"));
    }

    void countryFlagKeepsItsBox_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("shown");
        QTest::newRow("known flag") << "qrc:/assets/flags/fi.svg" << true;
        QTest::newRow("no flag") << "" << false;
        QTest::newRow("missing image") << "qrc:/assets/flags/zz.svg" << false;
    }
    // Builds a lone CountryFlag in its own engine from inline QML, with no window and no fixture.
    void countryFlagKeepsItsBox() {
        QFETCH(QString, source);
        QFETCH(bool, shown);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport \"qrc:/qml/home\"\nCountryFlag {}", QUrl());
        // createWithInitialProperties leaves the object owned by the caller; the unique_ptr
        // deletes it at the end of the test.
        std::unique_ptr<QObject> flag(component.createWithInitialProperties({{QStringLiteral("source"), source}}));
        QVERIFY2(flag, qPrintable(component.errorString()));
        auto* box = qobject_cast<QQuickItem*>(flag.get());
        // The box keeps 22 × 17.6, a 1.25 : 1 ratio, for every row. Only the inner image's
        // visibility depends on whether the source names a flag that loads.
        QCOMPARE(box->width(), 22.0);
        QCOMPARE(box->height(), 17.6);
        auto* image = box->findChild<QQuickItem*>(QStringLiteral("country-flag-image"));
        QCOMPARE(image->isVisible(), shown);
    }

    void panelTextsAndTraffic() {
        HomeFixture f;
        QCOMPARE(f.item("version-line")->property("text").toString(), QStringLiteral("OvrinVPN 0.7.3 · build 58"));
        QCOMPARE(f.item("state-card-value")->property("text").toString(), QStringLiteral("Отключено"));
        QCOMPARE(f.item("ping-card-value")->property("text").toString(), QStringLiteral("--"));
        QCOMPARE(f.item("traffic-download-text")->property("text").toString(), kDash);

        // Connected without a tunnel adapter: still no figures.
        f.set("stateName", QStringLiteral("connected"));
        QCOMPARE(f.item("state-title")->property("text").toString(), QStringLiteral("Подключено"));
        // Right after the state change the title is below full opacity while it fades in. Polling
        // then waits for it to reach 1.0.
        QVERIFY(f.item("state-title")->property("opacity").toReal() < 1.0);  // fading in
        QTRY_COMPARE(f.item("state-title")->property("opacity").toReal(), 1.0);
        QCOMPARE(f.item("ping-card-value")->property("text").toString(), QStringLiteral("38 ms"));
        // Waits 1.2 s so the traffic texts are checked after time has passed, not only at the
        // moment of the change.
        QTest::qWait(1200);
        QCOMPARE(f.item("traffic-download-text")->property("text").toString(), kDash);
        QCOMPARE(f.item("traffic-upload-text")->property("text").toString(), kDash);
        QTRY_VERIFY(f.calls().count(QStringLiteral("onPingCardBuilt")) >= 2);
    }

    void messageBarShowsRequests() {
        HomeFixture f;
        QVERIFY(!f.item("message-bar")->isVisible());
        const QString text = QStringLiteral("Не удалось безопасно выйти: Bad state: VPN не остановился. "
                                            "VPN оставлен включённым, сессия не удалена.");
        QVERIFY(QMetaObject::invokeMethod(f.home, "messageBarRequested", Q_ARG(QString, text)));
        QTRY_VERIFY(f.item("message-bar")->isVisible());
        QCOMPARE(f.item("message-bar-text")->property("text").toString(), text);
    }
};

// Creates the GUI application the views need and runs each private slot as a test, once per data
// row where there is a _data slot.
QTEST_MAIN(HomePageTest)
#include "test_home_page.moc"
