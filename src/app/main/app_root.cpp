/*
 * Loads one of the client's QML roots into the main window. Both entry points first register the
 * QML types, and a static flag makes repeat calls do nothing. Each then creates a theme parented
 * to the view and passes it, with the other values, as initial properties before the source is
 * set.
 */
#include "main/app_root.h"

#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>

#include "home/home_images.h"
#include "home/home_qml_types.h"
#include "main/app_identity_object.h"
#include "main/app_theme.h"
#include "main/session_gate.h"
#include "support/console.h"
#include "widgets/tv_mode.h"
#include "widgets/update_button_state.h"
#include "widgets/tv_scale.h"

namespace ovrin {
namespace {

bool load(QQuickView* view, const char* file, const QVariantMap& properties) {
    // Initial properties must be in place before setSource, which creates the root object.
    view->setInitialProperties(properties);
    view->setSource(QUrl(QStringLiteral("qrc:/qml/") + QString::fromLatin1(file)));
    // A load counts only when the view is ready and has a root object; otherwise each QML error is
    // written to the console.
    if (view->status() == QQuickView::Ready && view->rootObject()) return true;
    for (const auto& error : view->errors()) consoleLine(QStringLiteral("[APP] QML: ") + error.toString());
    return false;
}

}  // namespace

void registerQmlTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Fixes the default locale to US English for every QLocale later built without arguments.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    qmlRegisterUncreatableType<AppTheme>("Ovrin", 1, 0, "AppTheme", QStringLiteral("made by the client"));
    registerHomeQmlTypes();
    qmlRegisterUncreatableType<TvMode>("Ovrin", 1, 0, "TvMode", QStringLiteral("attached property only"));
    registerUpdateQmlTypes();
    registerAppIdentityQmlType();
    registerTvQmlTypes();
}

bool showApplicationRoot(QQuickView* view, bool tvMode, SessionGate* gate) {
    registerQmlTypes();
    installHomeImages(view->engine());
    // Owned by the view, so the theme lives as long as the window.
    auto* theme = new AppTheme(view);
    return load(view, "VyrVpnApp.qml", {{QStringLiteral("theme"), QVariant::fromValue(theme)},
                                        {QStringLiteral("tvMode"), tvMode},
                                        {QStringLiteral("gate"), QVariant::fromValue<QObject*>(gate)}});
}

bool showStartupErrorScreen(QQuickView* view, const QString& message) {
    registerQmlTypes();
    auto* theme = new AppTheme(view);
    return load(view, "StartupErrorApp.qml", {{QStringLiteral("theme"), QVariant::fromValue(theme)},
                                              {QStringLiteral("message"), message}});
}

}  // namespace ovrin
