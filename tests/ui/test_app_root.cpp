// The two roots in a real window: the start-up error screen's texts by element key, the
// application root's loading page and theme, the TV flag below and outside a root, and the
// close guard.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include "main/app_root.h"
#include "main/app_theme.h"
#include "services/app/window_close_guard.h"
#include "widgets/tv_mode.h"

using namespace ovrin;

namespace {

// Searches the whole tree under the root by objectName; it answers null when the view has no root,
// so a caller can QVERIFY the result instead of dereferencing a null root.
QObject* find(QQuickView& view, const char* key) {
    return view.rootObject() ? view.rootObject()->findChild<QObject*>(QString::fromLatin1(key)) : nullptr;
}

}  // namespace

class AppRootTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startupErrorScreenShowsTitleAndMessage() {
        QQuickView view;
        // The message is passed through as it is; the test expects the screen to show it verbatim
        // below a fixed title.
        const QString message = QStringLiteral("Control API URL must use http(s); got ftp:files.example from configFile.");
        QVERIFY(showStartupErrorScreen(&view, message));
        QObject* title = find(view, "startup-config-error");
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), QStringLiteral("Control API не настроен"));
        QObject* text = find(view, "startup-config-error-message");
        QVERIFY(text);
        QCOMPARE(text->property("text").toString(), message);
        QVERIFY(find(view, "startup-config-error-icon")->property("status").toInt() == 1);  // Image.Ready
        // The error screen must not contain the application root's boot spinner.
        QVERIFY(!find(view, "session-boot-spinner"));
    }

    void applicationRootStartsDarkWithSpinner() {
        QQuickView view;
        QVERIFY(showApplicationRoot(&view, false));
        QObject* spinner = find(view, "session-boot-spinner");
        QVERIFY(spinner);
        QVERIFY(spinner->property("running").toBool());
        // The theme comes from the root object's "theme" property as an AppTheme pointer; a null
        // result fails here rather than at the colour checks.
        auto* theme = view.rootObject()->property("theme").value<AppTheme*>();
        QVERIFY(theme);
        QVERIFY(theme->isDark());
        QCOMPARE(theme->background(), QColor(QStringLiteral("#090B10")));
        QCOMPARE(theme->surface(), QColor(QStringLiteral("#12151D")));
        // After the toggle, the theme object reports the light colours at once, while the page
        // colour below only reaches them after the animation.
        theme->_toggleTheme();
        QVERIFY(!theme->isDark());
        QCOMPARE(theme->background(), QColor(QStringLiteral("#F3F5FA")));
        QCOMPARE(theme->surface(), QColor(Qt::white));
        // The page colour follows over the theme animation, not at once.
        QTRY_COMPARE_WITH_TIMEOUT(view.rootObject()->property("backgroundColor").value<QColor>(),
                                  QColor(QStringLiteral("#F3F5FA")), 2000);
        // A second toggle brings back the dark palette, and the seed colour is checked there.
        theme->_toggleTheme();
        QVERIFY(theme->isDark());
        QCOMPARE(theme->seed(), QColor(QStringLiteral("#8B9CFF")));
    }

    // Each row runs tvFlagReachesEveryScreen once, with the flag off and then on.
    void tvFlagReachesEveryScreen_data() {
        QTest::addColumn<bool>("tv");
        QTest::newRow("desktop") << false;
        QTest::newRow("tv") << true;
    }
    void tvFlagReachesEveryScreen() {
        QFETCH(bool, tv);
        QQuickView view;
        QVERIFY(showApplicationRoot(&view, tv));
        // An item deep inside the root must report the same flag that was passed to
        // showApplicationRoot.
        QCOMPARE(TvMode::of(find(view, "session-boot-spinner")), tv);
    }

    void tvFlagInQml() {
        // Registering the types lets the inline components resolve "import Ovrin".
        registerQmlTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // A screen below the root reads the flag, and reads it again when it changes.
        component.setData("import QtQuick\nimport Ovrin\n"
                          "Item { property alias inner: child.tv; property bool flag: true\n"
                          "  Item { Item { id: child; property bool tv: TvMode.enabled } }\n"
                          "  TvMode.enabled: flag }\n",
                          QUrl());
        // The created object is deleted by the unique_ptr when the test ends.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QVERIFY(root->property("inner").toBool());
        // Changing the root's flag must reach the grandchild's binding, so "inner" turns false.
        root->setProperty("flag", false);
        QVERIFY(!root->property("inner").toBool());
        QQmlComponent lonely(&engine);
        lonely.setData("import QtQuick\nimport Ovrin\nItem { property bool tv: TvMode.enabled }", QUrl());
        std::unique_ptr<QObject> outside(lonely.create());
        QVERIFY(outside);
        QVERIFY(!outside->property("tv").toBool());  // outside any root: false
    }

    void closeGuardKeepsWindow() {
        QQuickView view;
        QVERIFY(showApplicationRoot(&view, false));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* guard = WindowCloseGuard::install(&view);
        // A second install on the same window answers the same guard.
        QCOMPARE(WindowCloseGuard::install(&view), guard);  // one per window
        QSignalSpy requested(guard, &WindowCloseGuard::closeRequested);
        // With the guard installed, closing emits closeRequested exactly once and the window stays
        // visible.
        view.close();
        QCOMPARE(requested.size(), 1);
        QVERIFY(view.isVisible());
    }
};

QTEST_MAIN(AppRootTest)
#include "test_app_root.moc"
