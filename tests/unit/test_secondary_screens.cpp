// The secondary screens' controllers: the profile flow (answer, edit, save, header, read-back),
// the settings screen (switches, logout, update check), the selection lock and the split-tunnel
// load at start.
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "memory_session_store.h"
#include "screens/logout_confirmation.h"
#include "screens/profile_edit_controller.h"
#include "screens/profile_page_controller.h"
#include "screens/screen_navigator.h"
#include "screens/secondary_screens.h"
#include "screens/settings_page_controller.h"
#include "services/api/control_api_client.h"
#include "services/session/session_controller.h"
#include "services/session/session_store.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;

namespace {

// Builds a stored session with a fixed credential and device. Only the id and display name vary
// per test, and the nickname "anna" is what the header shows when displayName is empty.
ClientSession sessionFor(const QString& id, const QString& displayName,
                         const QString& nickname = QStringLiteral("anna")) {
    ClientSession session;
    session.credential = DeviceCredential{QStringLiteral("dev-1"), QStringLiteral("secret")};
    session.device =
        DeviceIdentity{QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
    session.profile.id = id;
    session.profile.displayName = displayName;
    session.profile.nickname = nickname;
    session.updatedAt = Instant{};
    return session;
}

// Runs the event loop until `condition` holds (or 5 s pass).
bool waitUntil(const std::function<bool()>& condition) {
    // qWaitFor processes events while it polls, so coroutine continuations and queued signals run
    // during the wait.
    return QTest::qWaitFor(condition, 5000);
}

}  // namespace

class SecondaryScreensTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // restore() writes a session here and then awaits SessionController::restore. This is how
    // tests stand for a restart or a later session sync.
    std::shared_ptr<test::MemorySessionStore> _store;
    std::unique_ptr<SessionController> _session;
    // Each hook lambda built in make reads these fields at call time. A test can therefore change
    // them after make and the screens see the new value, as with _selected before a sync.
    bool _locked = false;
    bool _loggingOut = false;
    int _logouts = 0;
    bool _logoutResult = true;
    SelectedAccessLabels _selected{QStringLiteral("Server NL"), QStringLiteral("Hysteria 2")};

    void restore(const ClientSession& session) {
        _store->stored = session;
        test::await(_session->restore());
    }

    // Wires SecondaryScreens to the shared session controller, with hooks that read this fixture's
    // fields. The profile file goes under config/ and split-tunnel data under data/OvrinVPN in the
    // temporary folder. Only the profile folder is created here; splitTunnelLoadAtStart checks
    // that the screens create the other one. An empty checkUpdates means there is no update
    // feature.
    std::unique_ptr<SecondaryScreens> make(std::function<QCoro::Task<QString>()> checkUpdates = {}) {
        HomeHooks hooks;
        hooks.selectionLocked = [this] { return _locked; };
        hooks.loggingOut = [this] { return _loggingOut; };
        hooks.logout = [this]() -> QCoro::Task<bool> {
            ++_logouts;
            co_return _logoutResult;
        };
        hooks.checkUpdates = std::move(checkUpdates);
        hooks.selectedAccess = [this] { return _selected; };
        SecondaryScreensSettings settings;
        settings.profileDirectory = _dir->filePath(QStringLiteral("config"));
        settings.splitTunnelDirectory = _dir->filePath(QStringLiteral("data/OvrinVPN"));
        QDir().mkpath(settings.profileDirectory);
        return std::make_unique<SecondaryScreens>(_session.get(), std::move(hooks), std::move(settings));
    }

    template <typename T>
    T* top(SecondaryScreens& screens) {
        // Returns nullptr when the stack is empty or the top screen is of another type.
        return qobject_cast<T*>(screens.navigator()->top());
    }

  private slots:
    // Runs before each test with a fresh folder, store, client and controller, and a restored
    // cust-1 session whose display name is empty. The hook fields are reset because one fixture
    // object serves every test.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        _store = std::make_shared<test::MemorySessionStore>();
        auto client = std::make_shared<ControlApiClient>(QUrl(QStringLiteral("https://127.0.0.1:9")));
        _session = std::make_unique<SessionController>(client, DeviceIdentity::forThisPlatform(), _store);
        restore(sessionFor(QStringLiteral("cust-1"), QString()));
        _locked = _loggingOut = false;
        _logouts = 0;
        _logoutResult = true;
        _selected = {QStringLiteral("Server NL"), QStringLiteral("Hysteria 2")};
    }
    void cleanup() {
        // The controller is destroyed before the folder it was given is removed.
        _session.reset();
        _dir.reset();
    }

    void headerProfileFromSession() {
        test::ConsoleCapture console;
        auto screens = make();
        const auto& profile = screens->profile()->profile();
        QVERIFY(profile);
        QCOMPARE(profile->displayName, QStringLiteral("anna"));  // empty display name: the nickname
        // The server comes from the selectedAccess hook, not from the session.
        QCOMPARE(profile->server, QStringLiteral("Server NL"));
        QVERIFY(!profile->avatar);
        QVERIFY(console.contains(QStringLiteral("[PROFILES] loaded profile=anna")));
    }

    void backArrowHandsTheProfileBackAndItIsSaved() {
        test::ConsoleCapture console;
        auto screens = make();
        bool done = false;
        // flagWhenDone sets done when the open coroutine ends, and that coroutine stays pending
        // while the profile page is on the navigator.
        auto task = test::flagWhenDone(screens->_openProfile(), &done);
        auto* page = top<ProfilePageController>(*screens);
        QVERIFY(page);
        // leave hands the profile back even when nothing was edited, so the profile is saved and
        // the page is popped.
        page->leave();  // no edit
        QVERIFY(waitUntil([&] { return done; }));
        QVERIFY(QFile::exists(_dir->filePath("config/profiles.json")));
        QVERIFY(console.contains(QStringLiteral("[PROFILES] saved profile=anna")));
        QCOMPARE(screens->navigator()->depth(), 0);
    }

    void dismissHandsNothingBack() {
        auto screens = make();
        bool done = false;
        auto task = test::flagWhenDone(screens->_openProfile(), &done);
        // dismiss closes the page without handing anything back, so no file is written.
        top<ProfilePageController>(*screens)->dismiss();
        QVERIFY(waitUntil([&] { return done; }));
        QVERIFY(!QFile::exists(_dir->filePath("config/profiles.json")));
    }

    void editThenBackShowsAndSavesTheEdit() {
        auto screens = make();
        bool done = false;
        auto task = test::flagWhenDone(screens->_openProfile(), &done);
        auto* page = top<ProfilePageController>(*screens);
        page->edit();
        // edit pushes the editor over the page. The editor appears only after the event loop runs,
        // hence the wait.
        QVERIFY(waitUntil([&] { return top<ProfileEditController>(*screens) != nullptr; }));
        QCOMPARE(screens->navigator()->depth(), 2);
        auto* editor = top<ProfileEditController>(*screens);
        editor->choose(QStringLiteral("🐼"));
        editor->save(QStringLiteral("  Анна Мария "));
        // The editor's answer reaches the page through the event loop, with the name already
        // trimmed, and the editor is popped back to the page.
        QVERIFY(waitUntil([&] { return page->displayName() == QStringLiteral("Анна Мария"); }));
        QCOMPARE(page->avatar(), QStringLiteral("🐼"));
        QCOMPARE(screens->navigator()->depth(), 1);
        // The header keeps the session's profile until the page hands the edit back.
        QCOMPARE(screens->profile()->displayName(), QStringLiteral("anna"));
        page->leave();
        QVERIFY(waitUntil([&] { return done; }));
        QCOMPARE(screens->profile()->displayName(), QStringLiteral("Анна Мария"));
        // The initials follow the new two-word name: "Анна Мария" gives "АМ".
        QCOMPARE(screens->profile()->initials(), QStringLiteral("АМ"));

        // A restart and a session sync keep the saved name and avatar for the same id.
        screens.reset();
        restore(sessionFor(QStringLiteral("cust-1"), QStringLiteral("Anna from the server")));
        auto again = make();
        QCOMPARE(again->profile()->displayName(), QStringLiteral("Анна Мария"));
        QCOMPARE(again->profile()->avatar(), QStringLiteral("🐼"));
        // The next sync takes the new server and protocol from the hook, while the saved name
        // still wins over the server's name.
        _selected = {QStringLiteral("Server DE"), QStringLiteral("VLESS")};
        restore(sessionFor(QStringLiteral("cust-1"), QStringLiteral("Anna from the server")));
        QCOMPARE(again->profile()->profile()->server, QStringLiteral("Server DE"));
        QCOMPARE(again->profile()->displayName(), QStringLiteral("Анна Мария"));

        // Another customer's session ignores the file.
        restore(sessionFor(QStringLiteral("cust-2"), QStringLiteral("Борис")));
        // For cust-2 the header falls back to the session's own name with no avatar.
        QCOMPARE(again->profile()->displayName(), QStringLiteral("Борис"));
        QCOMPARE(again->profile()->avatar(), QString());
    }

    void damagedProfilesFileIsIgnored() {
        QDir().mkpath(_dir->filePath("config"));
        QFile file(_dir->filePath("config/profiles.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"profile\":{\"id\":\"cust-1\",\"displayName\":\"Ан");
        file.close();
        auto screens = make();
        // A truncated file is ignored, and the header shows the session nickname.
        QCOMPARE(screens->profile()->displayName(), QStringLiteral("anna"));
    }

    void emptyServerAndProtocolShowADash() {
        VpnProfile profile;
        profile.id = QStringLiteral("cust-1");
        profile.displayName = QStringLiteral("anna");
        ProfilePageController page(profile, nullptr);
        // An empty server or protocol is shown as an em dash instead of blank text.
        QCOMPARE(page.serverText(), QStringLiteral("—"));
        QCOMPARE(page.protocolText(), QStringLiteral("—"));
    }

    void lockedSelectionOpensNothing() {
        _locked = true;
        auto screens = make();
        // With the selection locked, each open returns at once without pushing a screen, so
        // awaiting them directly does not hang.
        test::await(screens->_openProfile());
        test::await(screens->_openSettings());
        test::await(screens->_openNotifications());
        QCOMPARE(screens->navigator()->depth(), 0);
    }

    // Each opening builds a new settings page with fixed defaults: startup off, tray on,
    // notifications on. Values set in the first round do not carry into the second.
    void switchesStartFromTheirInitialValuesAtEveryOpening() {
        auto screens = make();
        for (int round = 0; round < 2; ++round) {
            bool done = false;
            auto task = test::flagWhenDone(screens->_openSettings(), &done);
            auto* settings = top<SettingsPageController>(*screens);
            QVERIFY(settings);
            QCOMPARE(settings->launchAtStartup(), false);
            QCOMPARE(settings->minimizeToTray(), true);
            QCOMPARE(settings->showConnectionNotifications(), true);
            settings->setLaunchAtStartup(true);
            settings->setMinimizeToTray(false);
            settings->setShowConnectionNotifications(false);
            settings->dismiss();
            QVERIFY(waitUntil([&] { return done; }));
        }
    }

    void logoutClosesSettingsOnlyWhenConfirmed_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("loggedOut");
        QTest::addColumn<bool>("closed");
        // Declining never calls the logout hook. A confirmed logout whose hook returns false keeps
        // settings open.
        QTest::newRow("declined") << false << true << false;
        QTest::newRow("confirmed, logged out") << true << true << true;
        QTest::newRow("confirmed, logout failed") << true << false << false;
    }
    void logoutClosesSettingsOnlyWhenConfirmed() {
        QFETCH(bool, confirm);
        QFETCH(bool, loggedOut);
        QFETCH(bool, closed);
        _logoutResult = loggedOut;
        auto screens = make();
        auto task = screens->_openSettings();
        auto* settings = top<SettingsPageController>(*screens);
        QSignalSpy asked(screens->logoutConfirmation(), &LogoutConfirmation::requested);
        // logout raises the confirmation request, and answer(confirm) resolves the awaited
        // question.
        settings->logout();
        QVERIFY(waitUntil([&] { return asked.count() == 1; }));
        screens->logoutConfirmation()->answer(confirm);
        // A fixed wait lets the logout coroutine finish before the hook count and the stack are
        // checked.
        QTest::qWait(50);
        QCOMPARE(_logouts, confirm ? 1 : 0);
        QCOMPARE(screens->navigator()->depth(), closed ? 0 : 1);
        // A page still open is dismissed so the pending open task can end.
        if (!closed) settings->dismiss();
    }

    void logoutIsNotAskedWhileLoggingOut() {
        _loggingOut = true;
        auto screens = make();
        QSignalSpy asked(screens->logoutConfirmation(), &LogoutConfirmation::requested);
        // While a logout is already running, _confirmLogout returns false without raising the
        // request.
        QCOMPARE(test::await(screens->_confirmLogout()), false);
        QCOMPARE(asked.count(), 0);
    }

    void updateCheckAnswerIsShown() {
        // Without the update feature the answer is fixed.
        auto screens = make();
        auto task = screens->_openSettings();
        auto* settings = top<SettingsPageController>(*screens);
        QSignalSpy messages(settings, &SettingsPageController::messageRequested);
        test::await(settings->_checkUpdates());
        // The fixed message means "Update check unavailable.".
        QCOMPARE(messages.value(0).value(0).toString(), QStringLiteral("Проверка обновлений недоступна."));
        settings->dismiss();

        // With one, its sentence; an empty answer shows nothing.
        QString answer = QStringLiteral("Установлена последняя версия.");
        // The lambda captures answer by reference, so clearing it later changes what the next
        // check returns.
        auto withUpdates = make([&answer]() -> QCoro::Task<QString> { co_return answer; });
        auto task2 = withUpdates->_openSettings();
        auto* page = top<SettingsPageController>(*withUpdates);
        QSignalSpy shown(page, &SettingsPageController::messageRequested);
        test::await(page->_checkUpdates());
        answer.clear();
        test::await(page->_checkUpdates());
        // The second check returned an empty answer and emitted nothing, so only one message was
        // counted.
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.value(0).value(0).toString(), QStringLiteral("Установлена последняя версия."));
        page->dismiss();
    }

    void screensGoingAwayEndTheirWaits() {
        auto screens = make();
        bool done = false;
        auto task = test::flagWhenDone(screens->_openProfile(), &done);
        QCOMPARE(screens->navigator()->depth(), 1);
        // Destroying the screens while the profile page is open ends the pending open task instead
        // of leaving it waiting.
        screens.reset();
        QVERIFY(waitUntil([&] { return done; }));
    }

    void splitTunnelLoadAtStart() {
        test::ConsoleCapture console;
        auto screens = make();
        QSignalSpy loaded(screens.get(), &SecondaryScreens::splitTunnelPolicyLoaded);
        // The policy loads in the background after construction. The shipped catalog gives at
        // least three mandatory entries, and the data folder is created on the way.
        QVERIFY(waitUntil([&] { return screens->splitTunnelPolicy().has_value(); }));
        QVERIFY(screens->splitTunnelPolicy()->mandatory().size() >= 3);
        QVERIFY(QDir(_dir->filePath("data/OvrinVPN")).exists());
        // The shipped catalog is clean: no issues line.
        for (const QString& line : console.lines()) QVERIFY2(!line.startsWith("[SPLIT]"), qPrintable(line));
    }

    // Pointing catalogPath at a file that does not exist still yields a loaded policy with no
    // mandatory entries, plus one issues line that carries the read error. Empty hooks are enough
    // here because no screen is opened.
    void splitTunnelCatalogIssuesAreReported() {
        test::ConsoleCapture console;
        HomeHooks hooks;
        SecondaryScreensSettings settings;
        settings.profileDirectory = _dir->path();
        settings.splitTunnelDirectory = _dir->filePath(QStringLiteral("data"));
        settings.catalogPath = _dir->filePath(QStringLiteral("missing.json"));
        SecondaryScreens screens(_session.get(), hooks, settings);
        QVERIFY(waitUntil([&] { return screens.splitTunnelPolicy().has_value(); }));
        QCOMPARE(screens.splitTunnelPolicy()->mandatory().size(), 0);
        bool reported = false;
        for (const QString& line : console.lines())
            reported |= line.startsWith(
                QStringLiteral("[SPLIT] mandatory catalog issues: invalid={} load=cannot read "));
        QVERIFY2(reported, qPrintable(console.lines().join('\n')));
    }
};

QTEST_GUILESS_MAIN(SecondaryScreensTest)
#include "test_secondary_screens.moc"
