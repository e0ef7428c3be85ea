// The secondary screens' QML over their real controllers: the settings screen walked and
// operated through Qt's accessibility interface, the logout question, the profile and edit pages
// (dashes, elided long names, chips) and the notifications page.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "home/home_images.h"
#include "main/app_root.h"
#include "main/app_theme.h"
#include "memory_session_store.h"
#include "screens/logout_confirmation.h"
#include "screens/profile_page_controller.h"
#include "screens/screen_navigator.h"
#include "screens/secondary_screens.h"
#include "screens/settings_page_controller.h"
#include "services/api/control_api_client.h"
#include "services/session/session_controller.h"
#include "services/session/session_store.h"
#include "test_support.h"

using namespace ovrin;

namespace {

// Roles counted as controls when walking the settings screen. Everything else, such as the static
// version text, is skipped.
bool interactive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ListItem:
        case QAccessible::EditableText:
        case QAccessible::ComboBox:
            return true;
        default:
            return false;
    }
}

// Returns nullptr for a null item, so callers can pass the result of a failed lookup straight in.
QAccessibleInterface* accessible(QQuickItem* item) {
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// Presses (or toggles) through the accessibility interface, as a screen reader would.
void press(QQuickItem* item) {
    QAccessibleInterface* iface = accessible(item);
    QVERIFY(iface);
    QAccessibleActionInterface* actions = iface->actionInterface();
    QVERIFY(actions);
    const QStringList names = actions->actionNames();
    // Prefers the press action and falls back to toggle; a switch that offers only toggle is
    // therefore toggled. An item with neither fails the test and lists the actions it does offer.
    if (names.contains(QAccessibleActionInterface::pressAction()))
        actions->doAction(QAccessibleActionInterface::pressAction());
    else if (names.contains(QAccessibleActionInterface::toggleAction()))
        actions->doAction(QAccessibleActionInterface::toggleAction());
    else
        QFAIL(qPrintable(QStringLiteral("no press or toggle action: ") + names.join(',')));
}

}  // namespace

// init gives each test a fresh directory, memory store and session controller, and each test calls
// show() itself. cleanup destroys the view first, then the screens, session, theme and directory,
// so the QML never outlives the objects it was given.
class SecondaryPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Shared with the session controller, which restores from it; show() writes the stored session
    // here first.
    std::shared_ptr<test::MemorySessionStore> _store;
    std::unique_ptr<SessionController> _session;
    std::unique_ptr<SecondaryScreens> _screens;
    std::unique_ptr<AppTheme> _theme;
    std::unique_ptr<QQuickView> _view;
    // Counts calls to the logout hook given to the screens; init resets it to 0.
    int _logouts = 0;

    // Stores a session with the given display name and restores it, then builds the screens over
    // that session. Finally loads a ScreenHost in a 900 × 700 window, dark unless dark is false.
    void show(const QString& displayName, bool dark = true) {
        ClientSession session;
        session.credential = DeviceCredential{QStringLiteral("dev-1"), QStringLiteral("secret")};
        session.profile.id = QStringLiteral("cust-1");
        session.profile.displayName = displayName;
        _store->stored = session;
        // The restore runs to completion before the screens are built, so they start from the
        // restored profile.
        test::await(_session->restore());

        HomeHooks hooks;
        // The hook only counts and reports success, so the logout steps can be checked through
        // _logouts.
        hooks.logout = [this]() -> QCoro::Task<bool> {
            ++_logouts;
            co_return true;
        };
        // Empty labels for the selected access are why the profile page shows a dash for the
        // server and the protocol.
        hooks.selectedAccess = [] { return SelectedAccessLabels{}; };
        SecondaryScreensSettings settings;
        settings.profileDirectory = _dir->path();
        settings.splitTunnelDirectory = _dir->filePath(QStringLiteral("data"));
        _screens = std::make_unique<SecondaryScreens>(_session.get(), std::move(hooks), std::move(settings));

        _theme = std::make_unique<AppTheme>();
        if (!dark) _theme->_toggleTheme();
        const QString harness = _dir->filePath(QStringLiteral("Harness.qml"));
        QFile file(harness);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "import QtQuick\nimport \"qrc:/qml/screens\"\n"
            "Item { id: root\n required property var theme\n required property var screens\n"
            " ScreenHost { objectName: \"host\"; anchors.fill: parent; screens: root.screens; theme: "
            "root.theme } }\n");
        file.close();
        _view = std::make_unique<QQuickView>();
        installHomeImages(_view->engine());
        _view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Both root properties are required, so both are given before setSource.
        _view->setInitialProperties(
            {{QStringLiteral("theme"), QVariant::fromValue(_theme.get())},
             {QStringLiteral("screens"), QVariant::fromValue<QObject*>(_screens.get())}});
        _view->setSource(QUrl::fromLocalFile(harness));
        QVERIFY2(_view->status() == QQuickView::Ready, qPrintable(_view->errors().value(0).toString()));
        _view->resize(900, 700);
        _view->show();
        QVERIFY(QTest::qWaitForWindowExposed(_view.get()));
    }

    // By objectName through the visual tree (delegates and popups are not QObject children).
    QQuickItem* item(const char* key) const {
        return findItem(_view->contentItem(), QString::fromLatin1(key));
    }
    // Depth-first search of the visual tree that returns the first item with the name, even an
    // invisible one.
    static QQuickItem* findItem(QQuickItem* root, const QString& name) {
        if (!root) return nullptr;
        if (root->objectName() == name) return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = findItem(child, name)) return found;
        return nullptr;
    }
    // Returns nullptr unless the item is visible, so QTRY_VERIFY(page(...)) waits until the page
    // actually shows.
    QQuickItem* page(const char* key) const {
        QQuickItem* found = item(key);
        return found && found->isVisible() ? found : nullptr;
    }

  private slots:
    void initTestCase() {
        registerQmlTypes();
        // Qt Quick Controls publish roles and actions only while accessibility is active.
        QAccessible::setActive(true);
    }
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        _store = std::make_shared<test::MemorySessionStore>();
        auto client = std::make_shared<ControlApiClient>(QUrl(QStringLiteral("https://127.0.0.1:9")));
        _session = std::make_unique<SessionController>(client, DeviceIdentity::forThisPlatform(), _store);
        _logouts = 0;
    }
    // The view goes first because its QML holds pointers to the screens and the theme. The
    // directory goes last because the screens write into it.
    void cleanup() {
        _view.reset();
        _screens.reset();
        _session.reset();
        _theme.reset();
        _dir.reset();
    }

    void settingsThroughAccessibility() {
        show(QStringLiteral("Анна"));
        _screens->openSettings();
        QTRY_VERIFY(page("settings-page"));
        // The settings screen's controller is the navigator's top entry once the screen is open.
        auto* settings = qobject_cast<SettingsPageController*>(_screens->navigator()->top());
        QVERIFY(settings);

        // Every control on the screen has a role and a name.
        int controls = 0;
        // Walks the page's QObject descendants and skips invisible items and those whose role is
        // not a control.
        for (QQuickItem* child : page("settings-page")->findChildren<QQuickItem*>()) {
            if (!child->isVisible()) continue;
            QAccessibleInterface* iface = accessible(child);
            if (!iface || !interactive(iface->role())) continue;
            ++controls;
            QVERIFY2(!iface->text(QAccessible::Name).isEmpty(),
                     qPrintable(child->objectName() + QStringLiteral(" has no accessible name")));
        }
        QVERIFY2(controls >= 6, qPrintable(QString::number(controls)));  // back, three switches, two entries
        // The version line must be exposed as static text, not as a control.
        QCOMPARE(accessible(item("settings-version"))->role(), QAccessible::StaticText);
        QCOMPARE(accessible(item("settings-launch-at-startup"))->text(QAccessible::Name),
                 QStringLiteral("Запускать OvrinVPN вместе с Windows"));

        // Toggling through accessibility changes the switch and the screen's state alike.
        press(item("settings-launch-at-startup"));
        // The press reaches the controller through the switch. Both the controller's value and the
        // switch's checked state must change.
        QTRY_VERIFY(settings->launchAtStartup());
        QVERIFY(item("settings-launch-at-startup")->property("checked").toBool());
        press(item("settings-connection-notifications"));
        // Connection notifications start on, so one press turns them off.
        QTRY_VERIFY(!settings->showConnectionNotifications());

        // The update check answers in a transient message.
        press(item("settings-check-updates"));
        QTRY_VERIFY(item("settings-message")->isVisible());
        QCOMPARE(item("settings-message-text")->property("text").toString(),
                 QStringLiteral("Проверка обновлений недоступна."));

        // Logout, declined: the question closes and the settings screen stays.
        press(item("settings-logout"));
        // The logout question is held by the confirmation object: pending stays true until the
        // question is answered.
        QTRY_VERIFY(_screens->logoutConfirmation()->pending());
        QTRY_VERIFY(item("logout-cancel") && item("logout-cancel")->isVisible());
        press(item("logout-cancel"));
        QTRY_VERIFY(!_screens->logoutConfirmation()->pending());
        // Gives a late logout 50 ms to happen before checking that none did.
        QTest::qWait(50);
        QCOMPARE(_logouts, 0);
        QVERIFY(page("settings-page"));

        // Back through accessibility; reopened, the switches are back at their initial positions.
        press(page("settings-page")->findChild<QQuickItem*>(QStringLiteral("screen-back")));
        QTRY_COMPARE(_screens->navigator()->depth(), 0);
        _screens->openSettings();
        QTRY_VERIFY(page("settings-page"));
        // The switches return to their initial state on reopening: launch at startup off,
        // connection notifications on.
        QTRY_VERIFY(!item("settings-launch-at-startup")->property("checked").toBool());
        QVERIFY(item("settings-connection-notifications")->property("checked").toBool());

        // Logout, confirmed: logged out and the screen closes.
        press(item("settings-logout"));
        QTRY_VERIFY(item("logout-confirm") && item("logout-confirm")->isVisible());
        press(item("logout-confirm"));
        // Confirming runs the logout hook once and closes the screens, leaving the navigator
        // empty.
        QTRY_COMPARE(_logouts, 1);
        QTRY_COMPARE(_screens->navigator()->depth(), 0);
    }

    void profilePages() {
        // 10000 letters followed by a bell character, a newline and a word. The name must be shown
        // verbatim, marked truncated, and no wider than the page.
        const QString longName = QString(10000, QChar(u'Щ')) + QStringLiteral("\u0007\nконец");
        // This test uses the light theme.
        show(longName, false);
        _screens->openProfile();
        QTRY_VERIFY(page("profile-page"));
        QQuickItem* name = item("profile-name");
        QCOMPARE(name->property("text").toString(), longName);
        QVERIFY(name->property("truncated").toBool());
        QVERIFY(name->width() <= page("profile-page")->width());
        QCOMPARE(item("profile-server-value")->property("text").toString(), QStringLiteral("—"));
        QCOMPARE(item("profile-protocol-value")->property("text").toString(), QStringLiteral("—"));
        QCOMPARE(accessible(item("profile-edit"))->text(QAccessible::Name), QStringLiteral("Редактировать"));

        // Edit: the chip of the initials is selected; choose the fox and save from the title bar.
        press(item("profile-edit"));
        QTRY_VERIFY(page("profile-edit-page"));
        // Chip 6 is selected before any choice; pressing chip 2 must select it and deselect chip
        // 6.
        QVERIFY(item("avatar-chip-6")->property("selected").toBool());
        QCOMPARE(accessible(item("avatar-chip-2"))->text(QAccessible::Name),
                 QStringLiteral("Аватар 🦊"));
        press(item("avatar-chip-2"));
        QTRY_VERIFY(item("avatar-chip-2")->property("selected").toBool());
        QVERIFY(!item("avatar-chip-6")->property("selected").toBool());
        // The name is entered with spaces around it. After saving it shows trimmed, as "Лиса".
        item("profile-name-field")->setProperty("text", QStringLiteral("  Лиса "));
        // Saves through the title bar's action button of the edit page. The screen then returns to
        // the profile page.
        press(page("profile-edit-page")->findChild<QQuickItem*>(QStringLiteral("screen-action")));
        QTRY_VERIFY(page("profile-page"));
        QTRY_COMPARE(item("profile-name")->property("text").toString(), QStringLiteral("Лиса"));
        QCOMPARE(item("avatar-text")->property("text").toString(), QStringLiteral("🦊"));

        // Back arrow: the header takes the profile and it is saved.
        press(page("profile-page")->findChild<QQuickItem*>(QStringLiteral("screen-back")));
        // Leaving the profile page updates the shared profile and writes profiles.json into the
        // profile directory.
        QTRY_COMPARE(_screens->profile()->displayName(), QStringLiteral("Лиса"));
        QTRY_VERIFY(QFile::exists(_dir->filePath(QStringLiteral("profiles.json"))));
        QTRY_COMPARE(_screens->navigator()->depth(), 0);
    }

    void notificationsPage() {
        show(QStringLiteral("Анна"));
        _screens->openNotifications();
        QTRY_VERIFY(page("notifications-page"));
        QCOMPARE(item("notifications-heading")->property("text").toString(),
                 QStringLiteral("Нет новых уведомлений"));
        // Escape closes the notifications screen the same way the back arrow does.
        QTest::keyClick(_view.get(), Qt::Key_Escape);
        QTRY_COMPARE(_screens->navigator()->depth(), 0);
    }
};

// Runs each private slot with init before and cleanup after it.
QTEST_MAIN(SecondaryPagesTest)
#include "test_secondary_pages.moc"
