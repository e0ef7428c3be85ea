#pragma once
// Images the home screen draws: tinted vector icons and the connect button's glow, served to
// QML as "image://ovrin/icon/<name>/<colour>" and "image://ovrin/glow/<colour>", where
// <colour> is QML's colour text without its "#" ("rrggbb" or "aarrggbb").
// Rendering them once into small images keeps the scene to plain textures: no path
// triangulation and no multisampled layers, which cost several MiB on software renderers.
#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <optional>

class QQmlEngine;

namespace ovrin {

inline constexpr const char* kHomeImageProviderId = "ovrin";

// Parses "rrggbb" / "aarrggbb"; nothing for anything else.
std::optional<QColor> parseImageColor(const QString& hex);

// The named icon of the 24 × 24 grid filled with `color` at `size`; a transparent image for an
// unknown name. Default size 24 × 24.
QImage renderIcon(const QString& name, const QColor& color, QSize size = {});

// A disc whose colour fades from 22 % opacity at 55 % of its radius to nothing at its edge.
// Default size 226 × 226.
QImage renderGlow(const QColor& color, QSize size = {});

class HomeImageProvider : public QQuickImageProvider {
public:
    HomeImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Adds the provider to `engine` unless it has one already.
void installHomeImages(QQmlEngine* engine);

}  // namespace ovrin
