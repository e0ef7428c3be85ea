// The secondary screens inside the real application root over the real home screen: the menu
// opens the profile screen on top of the home screen, its back arrow returns with the profile,
// which the header shows and "profiles.json" keeps; settings and notifications open and return.
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "home/home_controller.h"
#include "home/home_view_model.h"
#include "main/app_root.h"
#include "main/session_gate.h"
#include "memory_session_store.h"
#include "screens/screen_navigator.h"
#include "screens/secondary_screens.h"
#include "services/api/control_api_client.h"
#include "services/session/session_controller.h"
#include "test_support.h"

using namespace ovrin;

namespace {

QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name && root->isVisible()) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

}  // namespace

class HomeScreensTest : public QObject {
    Q_OBJECT

  private slots:
    void menuOpensTheScreensOverTheHomeScreen() {
        QTemporaryDir dir;
        auto store = std::make_shared<test::MemorySessionStore>();
        ClientSession session;
        session.credential = DeviceCredential{QStringLiteral("dev-1"), QStringLiteral("secret")};
        session.profile.id = QStringLiteral("cust-1");
        session.profile.nickname = QStringLiteral("anna");
        store->stored = session;
        // Nothing listens there: the background sync fails and the session stays.
        auto client = std::make_shared<ControlApiClient>(QUrl(QStringLiteral("https://127.0.0.1:9")));
        SessionController controller(client, DeviceIdentity::forThisPlatform(), store);

        QQuickView view;
        view.resize(1280, 720);
        HomeController* home = nullptr;
        auto* gate = new SessionGate(
            &controller,
            [&](SessionController* s, QObject* parent) {
                HomeSettings settings;
                settings.configDirectory = dir.path();
                settings.splitTunnelDirectory = dir.filePath(QStringLiteral("data"));
                settings.engineFactory = [](ProtocolRuntimeKind, const HomeSettings&) -> ProtocolService* {
                    return nullptr;
                };
                home = new HomeController(s, settings, parent);
                return home;
            },
            {}, &view);
        QVERIFY(showApplicationRoot(&view, false, gate));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        gate->start();
        const auto item = [&view](const char* name) {
            return findItem(view.contentItem(), QString::fromLatin1(name));
        };
        QTRY_VERIFY(item("home-page"));
        QTRY_COMPARE(item("header-profile")->property("text").toString(), QStringLiteral("@anna"));

        // Menu → "Мой профиль": the profile screen covers the home screen.
        QObject* menuProfile = view.rootObject()->findChild<QObject*>(QStringLiteral("menu-profile"));
        QVERIFY(menuProfile);
        QVERIFY(QMetaObject::invokeMethod(menuProfile, "triggered"));
        QTRY_VERIFY(item("profile-page"));
        auto* navigator = home->screens()->navigator();
        QCOMPARE(navigator->depth(), 1);

        // Edit the name, save, and go back: the header shows it and the file keeps it.
        QVERIFY(QMetaObject::invokeMethod(item("profile-edit"), "clicked"));
        QTRY_VERIFY(item("profile-edit-page"));
        item("profile-name-field")->setProperty("text", QStringLiteral("Анна Мария"));
        QVERIFY(QMetaObject::invokeMethod(item("profile-save"), "clicked"));
        QTRY_VERIFY(item("profile-page"));
        QVERIFY(QMetaObject::invokeMethod(item("screen-back"), "clicked"));
        QTRY_COMPARE(navigator->depth(), 0);
        QTRY_COMPARE(item("header-profile")->property("text").toString(), QStringLiteral("@Анна Мария"));
        QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("profiles.json"))));

        // Settings and notifications open over the home screen and return with their back arrow.
        for (const char* entry : {"menu-settings", "notifications-button"}) {
            QObject* opener = view.rootObject()->findChild<QObject*>(QString::fromLatin1(entry));
            QVERIFY(opener);
            QVERIFY(QMetaObject::invokeMethod(
                opener, entry == std::string("menu-settings") ? "triggered" : "clicked"));
            QTRY_COMPARE(navigator->depth(), 1);
            QTRY_VERIFY(item("screen-back"));
            QVERIFY(QMetaObject::invokeMethod(item("screen-back"), "clicked"));
            QTRY_COMPARE(navigator->depth(), 0);
        }
        QVERIFY(home->screens()->splitTunnelPolicy().has_value());
    }
};

QTEST_MAIN(HomeScreensTest)
#include "test_home_screens.moc"
