// The update button in QML against a real update controller and a local update server: hidden
// while there is nothing to do, labels and icons by phase, glow on hover, press by mouse,
// keyboard and accessibility, tooltip and the once-per-text failure message.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "https_test_server.h"
#include "home/home_images.h"
#include "main/app_root.h"
#include "main/app_theme.h"
#include "services/update/update_controller.h"
#include "services/update/update_downloader.h"
#include "services/update/update_service.h"
#include "support/sha256.h"
#include "test_support.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {

// The fixture serves the manifest on this route, and the controller's manifest URI is the server
// base URL resolved against it, so both refer to the same resource.
const QByteArray manifestPath = "/windows/tester/windows.json";

// ButtonFixture builds a local HTTPS server signed by its own certificate authority and an update
// controller pointed at it, then loads UpdateButton into a small window. Members are initialised
// in declaration order, so ca must come before server. They are destroyed in reverse order, so
// view, which parents the controller, goes before dir and server.
struct ButtonFixture {
    CertificateAuthority ca;
    HttpsTestServer server{ca.issueServerCertificate()};
    QTemporaryDir dir;
    UpdateController* controller = nullptr;
    // The controller is created with this view as its parent, so it lives exactly as long as the
    // view.
    QQuickView view;
    QQuickItem* root = nullptr;
    // The manifest's sha256 and installer_size are computed from this 400000-byte body, so
    // installer responses in the tests serve this same body.
    QByteArray body = QByteArray(400000, 'u');

    ButtonFixture() {
        // QML types are registered before the harness is loaded so that UpdateButton can resolve
        // them.
        registerQmlTypes();
        server.listen();
        Sha256 hash;
        hash.update(body);
        const QString url = server.baseUrl().toString() + QStringLiteral("/setup.bin");
        // The manifest offers build 59 while config.currentBuild is 58, so check() finds an update
        // to offer.
        OrderedJson m = {{"channel", "tester"}, {"version", "0.7.4"}, {"build", 59}, {"min_version", "0.7.3"},
                         {"installer_url", toStd(url)}, {"sha256", toStd(hash.hexDigest())},
                         {"installer_size", body.size()}};
        // Only the manifest route is set here; each test chooses the /setup.bin response itself
        // through serveInstaller.
        server.setResponse("GET", manifestPath, TestResponse::json(200, dumpCompact(m)));
        UpdateConfig config;
        config.manifestUri = server.baseUrl().resolved(QUrl(QString::fromUtf8(manifestPath)));
        config.currentBuild = 58;
        config.channel = QStringLiteral("tester");
        // The service and the downloader trust only the test authority, which also issued the
        // server certificate.
        const QList<QSslCertificate> cas{ca.certificate()};
        // The install callback completes at once, so reaching the install step runs nothing.
        controller = new UpdateController(new UpdateService(config, cas), new UpdateDownloader(cas, 2s, 2s),
                                          dir.filePath(QStringLiteral("updates")),
                                          [](VerifiedInstaller) -> QCoro::Task<> { co_return; }, &view);
        // The harness places the button at (20, 120) inside a 400 x 200 item and exposes it
        // through the button alias so C++ can reach it.
        const QString harness = dir.filePath(QStringLiteral("Harness.qml"));
        QFile file(harness);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nimport \"qrc:/qml/widgets\"\n"
                   "Item {\n  required property QtObject controller\n  width: 400; height: 200\n"
                   "  property alias button: updateButton\n"
                   "  UpdateButton { id: updateButton; objectName: \"update\"; x: 20; y: 120; controller: parent.controller }\n}\n");
        file.close();
        // controller is a required property, so it must be supplied before setSource creates the
        // root item.
        view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller)}});
        view.setSource(QUrl::fromLocalFile(harness));
        // value(0) yields an empty error instead of failing when the list is empty, so the message
        // is always printable.
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().value(0).toString()));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // root is the UpdateButton itself, not the harness item; item() searches below it by
        // objectName.
        root = view.rootObject()->property("button").value<QQuickItem*>();
    }
    QQuickItem* item(const char* name) const { return root->findChild<QQuickItem*>(QString::fromLatin1(name)); }
    QString label() const { return item("update-button-label")->property("text").toString(); }
    // Replaces the response for the installer route used by the manifest's installer_url.
    void serveInstaller(TestResponse response) { server.setResponse("GET", "/setup.bin", std::move(response)); }
};

}  // namespace

class UpdateButtonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Before check() the button is invisible and has zero implicit width, so it takes no space in
    // a layout.
    void hiddenUntilThereIsSomethingToDo() {
        ButtonFixture f;
        QVERIFY(!f.root->isVisible());
        QCOMPARE(f.root->implicitWidth(), 0.0);
        ovrin::test::await(f.controller->check());
        QVERIFY(f.root->isVisible());
        QVERIFY(f.root->implicitWidth() > 0);
        QCOMPARE(f.label(), QStringLiteral("Обновить"));
        QVERIFY(f.item("update-button-icon")->property("source").toString().endsWith("update_download.svg"));
        QCOMPARE(f.item("update-button")->property("enabled").toBool(), true);
    }

    // The glow rests at opacity 0.12 and rises to 0.45 under the pointer; QTRY polls so any
    // transition is waited out.
    void glowBrightensOnHover() {
        ButtonFixture f;
        ovrin::test::await(f.controller->check());
        QQuickItem* glow = f.item("update-button-glow");
        QTRY_COMPARE(glow->opacity(), 0.12);
        QQuickItem* button = f.item("update-button");
        QTest::mouseMove(&f.view, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QTRY_COMPARE(glow->opacity(), 0.45);
        // (390, 10) is inside the 400 x 200 window but far from the button at y 120, so hovering
        // ends there.
        QTest::mouseMove(&f.view, QPoint(390, 10));
        QTRY_COMPARE(glow->opacity(), 0.12);
    }

    void accessiblePressDownloadsAndShowsProgress() {
        ButtonFixture f;
        TestResponse slow = TestResponse::text(200, f.body);
        // At 400000 bytes per second the 400000-byte body takes about one second, which leaves
        // time to observe the downloading phase and a partial progress label.
        slow.bytesPerSecond = 400000;
        f.serveInstaller(slow);
        ovrin::test::await(f.controller->check());
        QQuickItem* button = f.item("update-button");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Обновить"));
        // The press goes through the accessibility action interface rather than pointer or key
        // events.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(f.controller->phase(), UpdatePhase::downloading);
        QVERIFY(!button->isEnabled());
        // A label other than the 0% one shows that progress was reported at least once during the
        // transfer.
        QTRY_VERIFY(f.label().startsWith(QStringLiteral("Загрузка ")) && f.label() != QStringLiteral("Загрузка 0%"));
        // The timeout is raised to 5000 ms to cover the one-second transfer plus the following
        // steps.
        QTRY_COMPARE_WITH_TIMEOUT(f.controller->phase(), UpdatePhase::installReady, 5000);
        QCOMPARE(f.label(), QStringLiteral("Установить"));
        QVERIFY(f.item("update-button-icon")->property("source").toString().endsWith("update_install.svg"));
    }

    void failureShownOncePerText() {
        ButtonFixture f;
        // A 404 for the installer makes the download fail after a successful check.
        f.serveInstaller(TestResponse::text(404, ""));
        ovrin::test::await(f.controller->check());
        // The spy is attached after check(), so it counts only messages caused by the download
        // attempts.
        QSignalSpy messages(f.root, SIGNAL(messageRequested(QString, int)));
        // Keyboard: focus and Space.
        f.item("update-button")->forceActiveFocus();
        // Space on the focused button starts the download, just as a click does.
        QTest::keyClick(&f.view, Qt::Key_Space);
        QTRY_COMPARE(f.controller->phase(), UpdatePhase::failed);
        QCOMPARE(f.label(), QStringLiteral("Повторить"));
        const QString text = QStringLiteral("UpdateDownloadException: Installer download returned HTTP 404.");
        // The tooltip comes from the button's state_ object and holds the full failure text.
        QCOMPARE(f.root->property("state_").value<QObject*>()->property("tooltip").toString(), text);
        QCOMPARE(QAccessible::queryAccessibleInterface(f.item("update-button"))->text(QAccessible::Description), text);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().at(0).toString(), text);
        // The second signal argument is the display duration, 8000 here.
        QCOMPARE(messages.first().at(1).toInt(), 8000);
        QQuickItem* button = f.item("update-button");
        // (5, 5) is inside the button near its top-left corner; this click retries the download.
        QTest::mouseClick(&f.view, Qt::LeftButton, {}, button->mapToScene(QPointF(5, 5)).toPoint());
        // Three requests (manifest, first installer, retried installer) show that the retry
        // reached the server; without this wait, the phase would still read failed from the first
        // attempt.
        QTRY_VERIFY(f.server.requests().size() >= 3);
        QTRY_COMPARE(f.controller->phase(), UpdatePhase::failed);
        QCOMPARE(messages.size(), 1);  // the same text again: not shown again
    }

    // A separate view hosts HomePage with the fixture's controller, while the fixture's own view
    // stays alive.
    void homePageShowsTheButtonBottomLeftAndItsFailureFor8Seconds() {
        ButtonFixture f;
        f.serveInstaller(TestResponse::text(404, ""));
        const QString harness = f.dir.filePath(QStringLiteral("HomeHarness.qml"));
        QFile file(harness);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The page reads the controller through home.updates.controller, so HomeStandIn is given
        // an updates object carrying it.
        file.write(QStringLiteral("import QtQuick\nimport \"qrc:/qml/home\"\nimport \"%1\"\n"
                                  "Item {\n  id: root\n  required property var theme\n  required property QtObject controller\n"
                                  "  readonly property alias page: page\n"
                                  "  HomeStandIn { id: standIn; property QtObject updates: QtObject {"
                                  " property QtObject controller: root.controller } }\n"
                                  "  HomePage { id: page; anchors.fill: parent; home: standIn; theme: root.theme }\n}\n")
                       .arg(QUrl::fromLocalFile(ovrin::test::sourceDir() + QStringLiteral("/tools/home_preview")).toString())
                       .toUtf8());
        file.close();
        AppTheme theme;
        QQuickView view;
        // Home images are installed on this view's engine before the page source is loaded.
        installHomeImages(view.engine());
        // SizeRootObjectToView makes the resize to 1280 x 720 apply to the page through
        // anchors.fill.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setInitialProperties({{QStringLiteral("theme"), QVariant::fromValue(&theme)},
                                   {QStringLiteral("controller"), QVariant::fromValue<QObject*>(f.controller)}});
        view.setSource(QUrl::fromLocalFile(harness));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().value(0).toString()));
        view.resize(1280, 720);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* page = view.rootObject()->property("page").value<QQuickItem*>();
        auto* area = page->findChild<QQuickItem*>(QStringLiteral("update-button-area"));
        // The update area stays hidden until check() finds an update.
        QVERIFY(area && !area->isVisible());
        QCOMPARE(page->findChild<QQuickItem*>(QStringLiteral("version-line"))->property("text").toString(),
                 QStringLiteral("OvrinVPN 0.7.3 · build 58"));
        ovrin::test::await(f.controller->check());
        QTRY_VERIFY(area->isVisible());
        const QPointF corner = area->mapToScene(QPointF(0, area->height()));
        // The area's bottom-left corner in scene coordinates must lie within 40 px of the left
        // edge and of the bottom (y above 680).
        QVERIFY(corner.x() < 40 && corner.y() > 720 - 40);  // bottom left
        // download() is called directly here; the 404 installer response turns it into the failure
        // shown in the message bar.
        ovrin::test::await(f.controller->download());
        auto* bar = page->findChild<QQuickItem*>(QStringLiteral("message-bar"));
        QTRY_COMPARE(bar->opacity(), 1.0);
        QCOMPARE(page->findChild<QQuickItem*>(QStringLiteral("message-bar-text"))->property("text").toString(),
                 QStringLiteral("UpdateDownloadException: Installer download returned HTTP 404."));
        // The bar's timer interval matches the 8000 ms duration carried by the failure message.
        QCOMPARE(page->findChild<QObject*>(QStringLiteral("message-bar-timer"))->property("interval").toInt(), 8000);
    }
};

// QTEST_MAIN creates a GUI application, which the QQuickView windows need.
QTEST_MAIN(UpdateButtonTest)
#include "test_update_button.moc"
