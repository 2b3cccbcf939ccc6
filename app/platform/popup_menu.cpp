/*
 * Places a context menu relative to a screen point and runs it modally, returning the chosen
 * action. The placement takes the screen rectangles as an argument, so it can be computed without
 * real screens.
 */
#include "app/platform/popup_menu.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/platform/replaceable_service.h"

namespace ost {

namespace {

// Squared distance from the point to the rectangle; 0 inside.
std::int64_t distance2(QPoint p, const QRect& r) {
    // QRect's right() is the last column inside: for a screen spanning 0 to 1919, x = 1925 gives 6
    // and x = -5 gives 5. The squares are 64-bit because an offset of 50000 would already overflow
    // 32 bits.
    const std::int64_t dx = p.x() < r.left() ? r.left() - p.x() : std::max(0, p.x() - r.right());
    const std::int64_t dy = p.y() < r.top() ? r.top() - p.y() : std::max(0, p.y() - r.bottom());
    return dx * dx + dy * dy;
}

class QtPopupMenus final : public PopupMenuService {
    QAction* show_menu(QMenu& menu, QPoint point) override {
        std::vector<QRect> screens;
        for (const QScreen* s : QGuiApplication::screens()) screens.push_back(s->geometry());
        return menu.exec(
            popup_menu_position(point, menu.sizeHint(), menu_drop_right_aligned(), screens));
    }
};

ReplaceableService<PopupMenuService, QtPopupMenus> menus_in_use;

}  // namespace

QPoint popup_menu_position(QPoint point, QSize size, bool right_aligned,
                           const std::vector<QRect>& screens) {
    const QRect* nearest = nullptr;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (const QRect& r : screens) {
        const std::int64_t d = distance2(point, r);
        if (d < best) best = d, nearest = &r;
    }
    // A best of 0 means some screen contains the point. Otherwise x = 1925 moves to 1919, while y
    // stays as it was. Right alignment follows, so a 200 wide menu then starts at 1719.
    if (nearest && best > 0) point.setX(std::clamp(point.x(), nearest->left(), nearest->right()));
    if (right_aligned) point.setX(point.x() - size.width());
    return point;
}

bool menu_drop_right_aligned() { return QGuiApplication::isRightToLeft(); }

PopupMenuService& popup_menu_service() { return menus_in_use.get(); }

PopupMenuService* replace_popup_menu_service(PopupMenuService* service) {
    return menus_in_use.replace(service);
}

}  // namespace ost
