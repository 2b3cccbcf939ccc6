// Context menus: where they open, and showing one behind a service that
// tests replace.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

#include "core/base/evaluation_limits.h"

class QAction;
class QMenu;

namespace ost {

// The top-left corner of a menu of `size` opened at the screen point: a
// point on none of the screens has its x moved into the screen nearest to
// it; right-aligned, the menu's right edge is at the point.
QPoint popup_menu_position(QPoint point, QSize size, bool right_aligned,
                           const std::vector<QRect>& screens);

// Whether the system asks for menus right-aligned to their point (a
// right-to-left layout).
bool menu_drop_right_aligned();

class PopupMenuService {
public:
    virtual ~PopupMenuService() = default;
    // Shows the menu at the screen point until the user chooses or
    // dismisses it; the chosen item, or null. The user's time in the menu
    // is no evaluation's (UserWait).
    QAction* track(QMenu& menu, QPoint point) {
        const UserWait user;
        return show_menu(menu, point);
    }

private:
    virtual QAction* show_menu(QMenu& menu, QPoint point) = 0;
};

PopupMenuService& popup_menu_service();
// Installs a service (not owned) and returns the one it replaces; null
// restores the default.
PopupMenuService* replace_popup_menu_service(PopupMenuService* service);

// The menu shown by the service at the point.
inline QAction* track_popup_menu(QMenu& menu, QPoint point) {
    return popup_menu_service().track(menu, point);
}

}  // namespace ost
