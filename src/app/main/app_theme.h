#pragma once
// The root's light/dark theme: dark at every start, kept in memory only.
#include <QColor>
#include <QObject>

namespace ovrin {

struct ThemePalette {
    QColor seed;
    QColor surface;
    QColor background;
    QColor foreground;
};

// The colours of the light or the dark theme.
ThemePalette themeFor(bool dark);

class AppTheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor seed READ seed NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY changed)
    Q_PROPERTY(int animationMs READ animationMs CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
public:
    static constexpr int kAnimationMs = 200;

    explicit AppTheme(QObject* parent = nullptr) : QObject(parent) {}

    bool isDark() const { return _isDark; }
    QColor seed() const { return themeFor(_isDark).seed; }
    QColor surface() const { return themeFor(_isDark).surface; }
    QColor background() const { return themeFor(_isDark).background; }
    QColor foreground() const { return themeFor(_isDark).foreground; }
    int animationMs() const { return kAnimationMs; }
    QString fontFamily() const { return QStringLiteral("Segoe UI"); }

    // Flips between dark and light.
    Q_INVOKABLE void _toggleTheme();

Q_SIGNALS:
    void changed();

private:
    bool _isDark = true;
};

}  // namespace ovrin
