/*
 * When OVRIN_TRAY_PROBE is "1", attaches an observer to the tray menu. The observer prints to the
 * console the menu's opening, each item's position and state, its closing and each later item
 * change. It is a child of the menu, so it is destroyed with it. It only watches events and never
 * consumes them.
 */
#include "services/app/tray_menu_probe.h"

#include <QAction>
#include <QEvent>
#include <QMenu>

#include "support/console.h"

namespace ovrin {
namespace {

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString keyOf(const QAction* action) {
    // Separators have no key of their own and are reported as "separator"; other items are
    // reported by object name.
    return action->isSeparator() ? QStringLiteral("separator") : action->objectName();
}

class TrayMenuProbe : public QObject {
  public:
    // Parenting the probe to the menu ties its lifetime to the menu's.
    explicit TrayMenuProbe(QMenu* menu) : QObject(menu), _menu(menu) {
        menu->installEventFilter(this);
        for (QAction* action : menu->actions()) {
            // Only items present at attach time are watched for changes. Items added later are
            // listed when the menu opens but are not reported when they change.
            if (action->isSeparator()) continue;
            connect(action, &QAction::changed, this, [this, action] {
                consoleLine(QStringLiteral("[TRAY] probe item-changed ") + keyOf(action) + QLatin1Char(' ') +
                            flag(action->isEnabled()) + QLatin1Char(' ') + action->text() +
                            QStringLiteral(" menu-visible=") + flag(_menu->isVisible()));
            });
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _menu && event->type() == QEvent::Show) {
            consoleLine(QStringLiteral("[TRAY] probe menu-open"));
            for (QAction* action : _menu->actions()) {
                // The item geometry is local to the menu. Its top-left corner is mapped to global
                // screen coordinates, while width and height stay as they are.
                const QRect area = _menu->actionGeometry(action);
                const QPoint at = _menu->mapToGlobal(area.topLeft());
                consoleLine(QStringLiteral("[TRAY] probe item %1 %2 %3 %4 %5 %6 ")
                                .arg(keyOf(action), flag(action->isEnabled()))
                                .arg(at.x())
                                .arg(at.y())
                                .arg(area.width())
                                .arg(area.height()) +
                            action->text());
            }
        } else if (watched == _menu && event->type() == QEvent::Hide) {
            consoleLine(QStringLiteral("[TRAY] probe menu-closed"));
        }
        // Always false, so the menu still handles Show and Hide itself.
        return false;
    }

  private:
    QMenu* _menu;
};

}  // namespace

void attachTrayMenuProbe(QMenu* menu) {
    // A null menu, an unset variable or any value other than exactly "1" attaches nothing.
    if (!menu || qgetenv("OVRIN_TRAY_PROBE") != "1") return;
    // Owned by the menu through the parent set in the constructor.
    new TrayMenuProbe(menu);
}

}  // namespace ovrin
