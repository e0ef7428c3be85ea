/*
 * Draws the home screen's tinted icons and glow discs into plain images for QML. requestImage
 * parses the image id, checks the colour through parseImageColor and hands off to renderIcon or
 * renderGlow; both fall back to a transparent image of the default size when the size or colour is
 * unusable. Icons are rendered by wrapping fixed path data in a small SVG document for
 * QSvgRenderer; the glow is a radial gradient painted into an ellipse. installHomeImages registers
 * one provider per engine.
 */
#include "home/home_images.h"

#include <QHash>
#include <QPainter>
#include <QQmlEngine>
#include <QRadialGradient>
#include <QSvgRenderer>

namespace ovrin {
namespace {

// Path data of the icons on a 24 × 24 grid (Material Design icon shapes).
const QHash<QString, const char*>& iconPaths() {
    // Built once on first use and shared by every later lookup.
    static const QHash<QString, const char*> paths{
        {QStringLiteral("refresh"),
         "M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 7.73-6h-2.08c-.82 "
         "2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z"},
        {QStringLiteral("sun"),
         "M6.76 4.84l-1.8-1.79-1.41 1.41 1.79 1.79 1.42-1.41zM4 10.5H1v2h3v-2zm9-9.95h-2V3.5h2V.55zm7.45 "
         "3.91l-1.41-1.41-1.79 1.79 1.41 1.41 1.79-1.79zm-3.21 13.7l1.79 1.8 1.41-1.41-1.8-1.79-1.4 1.4zM20 "
         "10.5v2h3v-2h-3zm-8-5c-3.31 0-6 2.69-6 6s2.69 6 6 6 6-2.69 6-6-2.69-6-6-6zm-1 16.95h2V19.5h-2v2.95zm-7.45-3.91l1.41 "
         "1.41 1.79-1.8-1.41-1.41-1.79 1.8z"},
        {QStringLiteral("moon"),
         "M12 3c-4.97 0-9 4.03-9 9s4.03 9 9 9 9-4.03 9-9c0-.46-.04-.92-.1-1.36-.98 1.37-2.58 2.26-4.4 2.26-2.98 "
         "0-5.4-2.42-5.4-5.4 0-1.81.89-3.42 2.26-4.4-.44-.06-.9-.1-1.36-.1z"},
        {QStringLiteral("person"),
         "M12 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm0 2c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z"},
        {QStringLiteral("gear"),
         "M19.14 12.94c.04-.3.06-.61.06-.94 0-.32-.02-.64-.07-.94l2.03-1.58c.18-.14.23-.41.12-.61l-1.92-3.32c-.12-.22-.37-.29-.59-.22"
         "l-2.39.96c-.5-.38-1.03-.7-1.62-.94l-.36-2.54c-.04-.24-.24-.41-.48-.41h-3.84c-.24 0-.43.17-.47.41l-.36 2.54c-.59.24-1.13.57"
         "-1.62.94l-2.39-.96c-.22-.08-.47 0-.59.22L2.74 8.87c-.12.21-.08.47.12.61l2.03 1.58c-.05.3-.09.63-.09.94s.02.64.07.94l-2.03 "
         "1.58c-.18.14-.23.41-.12.61l1.92 3.32c.12.22.37.29.59.22l2.39-.96c.5.38 1.03.7 1.62.94l.36 2.54c.05.24.24.41.48.41h3.84c.24 "
         "0 .44-.17.47-.41l.36-2.54c.59-.24 1.13-.56 1.62-.94l2.39.96c.22.08.47 0 .59-.22l1.92-3.32c.12-.22.07-.47-.12-.61l-2.01-1.58z"
         "M12 15.6c-1.98 0-3.6-1.62-3.6-3.6s1.62-3.6 3.6-3.6 3.6 1.62 3.6 3.6-1.62 3.6-3.6 3.6z"},
        {QStringLiteral("logout"),
         "M17 7l-1.41 1.41L18.17 11H8v2h10.17l-2.58 2.58L17 17l5-5zM4 5h8V3H4c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h8v-2H4V5z"},
        {QStringLiteral("bell"),
         "M12 22c1.1 0 2-.9 2-2h-4c0 1.1.89 2 2 2zm6-6v-5c0-3.07-1.64-5.64-4.5-6.32V4c0-.83-.67-1.5-1.5-1.5s-1.5.67-1.5 "
         "1.5v.68C7.63 5.36 6 7.92 6 11v5l-2 2v1h16v-1l-2-2z"},
        {QStringLiteral("power"),
         "M13 3h-2v10h2V3zm4.83 2.17l-1.42 1.42C17.99 7.86 19 9.81 19 12c0 3.87-3.13 7-7 7s-7-3.13-7-7c0-2.19 1.01-4.14 "
         "2.58-5.42L6.17 5.17C4.23 6.82 3 9.26 3 12c0 4.97 4.03 9 9 9s9-4.03 9-9c0-2.74-1.23-5.18-3.17-6.83z"},
        {QStringLiteral("shield"), "M12 1L3 5v6c0 5.55 3.84 10.74 9 12 5.16-1.26 9-6.45 9-12V5l-9-4z"},
        {QStringLiteral("shield-check"),
         "M12 1L3 5v6c0 5.55 3.84 10.74 9 12 5.16-1.26 9-6.45 9-12V5l-9-4zm-2 16l-4-4 1.41-1.41L10 14.17l6.59-6.59L18 "
         "9l-8 8z"},
        {QStringLiteral("globe"),
         "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm-1 17.93c-3.95-.49-7-3.85-7-7.93 "
         "0-.62.08-1.21.21-1.79L9 15v1c0 1.1.9 2 2 2v1.93zm6.9-2.54c-.26-.81-1-1.39-1.9-1.39h-1v-3c0-.55-.45-1-1-1H8v-2h2c.55 "
         "0 1-.45 1-1V7h2c1.1 0 2-.9 2-2v-.41c2.93 1.19 5 4.06 5 7.41 0 2.08-.8 3.97-2.1 5.39z"},
        {QStringLiteral("lock"),
         "M18 8h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V10c0-1.1-.9-2-2-2zm-6 "
         "9c-1.1 0-2-.9-2-2s.9-2 2-2 2 .9 2 2-.9 2-2 2zm3.1-9H8.9V6c0-1.71 1.39-3.1 3.1-3.1 1.71 0 3.1 1.39 3.1 3.1v2z"},
        {QStringLiteral("bolt"), "M7 2v11h3v9l7-12h-4l4-8z"},
        {QStringLiteral("arrow-down"), "M20 12l-1.41-1.41L13 16.17V4h-2v12.17l-5.58-5.59L4 12l8 8 8-8z"},
        {QStringLiteral("arrow-up"), "M4 12l1.41 1.41L11 7.83V20h2V7.83l5.58 5.59L20 12l-8-8-8 8z"},
        {QStringLiteral("drop-down"), "M7 10l5 5 5-5z"},
        // The secondary screens' icons.
        {QStringLiteral("arrow-back"), "M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z"},
        {QStringLiteral("edit"),
         "M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04c.39-.39.39-1.02 0-1.41l-2.34-2.34c-.39-.39-1.02-.39-1.41 "
         "0l-1.83 1.83 3.75 3.75 1.83-1.83z"},
        {QStringLiteral("system-update"),
         "M17 1.01L7 1c-1.1 0-1.99.9-1.99 2v18c0 1.1.89 2 1.99 2h10c1.1 0 2-.9 2-2V3c0-1.1-.9-1.99-2-1.99zM17 19H7V5h10v14zm-1-6h-3V8h-2v5H8l4 "
         "4 4-4z"},
        {QStringLiteral("bell-outline"),
         "M12 22c1.1 0 2-.9 2-2h-4c0 1.1.9 2 2 2zm6-6v-5c0-3.07-1.63-5.64-4.5-6.32V4c0-.83-.67-1.5-1.5-1.5s-1.5.67-1.5 "
         "1.5v.68C7.64 5.36 6 7.92 6 11v5l-2 2v1h16v-1l-2-2zm-2 1H8v-6c0-2.48 1.51-4.5 4-4.5s4 2.02 4 4.5v6z"},
    };
    return paths;
}

QImage transparentImage(QSize size) {
    // Premultiplied ARGB is the format QPainter draws into fastest; filling it makes every pixel
    // fully transparent before painting.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QSize orDefault(QSize size, int side) {
    // An invalid or zero-area size becomes a square, e.g. QSize() with side 24 gives 24 × 24,
    // while 32 × 16 stays as it is.
    return size.isValid() && !size.isEmpty() ? size : QSize(side, side);
}

}  // namespace

std::optional<QColor> parseImageColor(const QString& hex) {
    // Only the bare hex forms pass, so QColor::fromString never sees a colour name or any other
    // syntax it would also accept.
    if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
    for (const QChar c : hex)
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f')) return std::nullopt;
    // Qt reads eight digits as alpha first, e.g. "80ff0000" is red with alpha 128 of 255.
    const QColor color = QColor::fromString(QString(u'#') + hex);
    if (!color.isValid()) return std::nullopt;
    return color;
}

QImage renderIcon(const QString& name, const QColor& color, QSize size) {
    size = orDefault(size, 24);
    QImage image = transparentImage(size);
    const auto it = iconPaths().constFind(name);
    // An unknown name still gets an image of the requested size, only empty.
    if (it == iconPaths().constEnd()) return image;
    // The SVG text holds only the constant path data and numbers formatted here.
    const QByteArray svg = QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path d=\"") +
                           QByteArray(*it) + QByteArrayLiteral("\" fill=\"") + color.name(QColor::HexRgb).toLatin1() +
                           QByteArrayLiteral("\" fill-opacity=\"") + QByteArray::number(color.alphaF(), 'f', 4) +
                           QByteArrayLiteral("\"/></svg>");
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The renderer scales the 24 × 24 viewBox to the whole target, so a 48 × 48 request draws the
    // icon at twice its size.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

QImage renderGlow(const QColor& color, QSize size) {
    size = orDefault(size, 226);
    QImage image = transparentImage(size);
    const QRectF box(QPointF(0, 0), QSizeF(size));
    QColor inner = color;
    // The colour's own alpha scales the peak, e.g. full alpha gives 0.22, half alpha 0.11.
    inner.setAlphaF(0.22f * color.alphaF());
    QColor outer = color;
    outer.setAlphaF(0);
    // Radius is half the shorter side, e.g. 226 × 226 gives 113, so the solid part reaches about
    // 62 px and fades to nothing at the rim.
    QRadialGradient gradient(box.center(), std::min(box.width(), box.height()) / 2);
    gradient.setColorAt(0, inner);
    gradient.setColorAt(0.55, inner);
    gradient.setColorAt(1, outer);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(box);
    return image;
}

HomeImageProvider::HomeImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage HomeImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // E.g. "icon/refresh/ffffff" gives three parts and "glow/80ff0000" two; any other shape leaves
    // a null image.
    const QStringList parts = id.split(u'/');
    QImage image;
    if (parts.size() == 3 && parts[0] == u"icon") {
        const auto color = parseImageColor(parts[2]);
        // A bad colour yields a transparent image of the same default size renderIcon would use,
        // so the layout keeps its space.
        image = color ? renderIcon(parts[1], *color, requestedSize) : transparentImage(orDefault(requestedSize, 24));
    } else if (parts.size() == 2 && parts[0] == u"glow") {
        const auto color = parseImageColor(parts[1]);
        image = color ? renderGlow(*color, requestedSize) : transparentImage(orDefault(requestedSize, 226));
    }
    // QML learns the actual size, which is 0 × 0 for an unrecognised id.
    if (size) *size = image.size();
    return image;
}

void installHomeImages(QQmlEngine* engine) {
    const QString id = QString::fromLatin1(kHomeImageProviderId);
    // A null engine is ignored, and an engine that already has a provider under this id keeps it.
    if (engine && !engine->imageProvider(id)) engine->addImageProvider(id, new HomeImageProvider);
}

}  // namespace ovrin
