/*
 * Turns a press, its moves and the release into one pixel rectangle. The press sets both corners
 * and starts the capture, moves shift one corner and ask for a repaint, and the release ends the
 * capture before the callback gets the rectangle, clipped to the bounds.
 */
#include "app/ui/selection_handler.h"

#include <QWidget>
#include <algorithm>

namespace ost {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    PixelRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    if (r.empty()) return {};
    return r;
}

bool CSelectionHandler::ProcessMouse(QWidget& window, MouseEvent event, QPoint point,
                                     Qt::KeyboardModifiers modifiers,
                                     const std::function<void(const PixelRect&)>& report) {
    switch (event) {
        case MouseEvent::press:
            if (bounds_.empty() || (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)))
                return false;
            anchor_ = moving_ = point;
            captured_ = true;
            return true;
        case MouseEvent::move:
            if (!captured_) return false;
            moving_ = point;
            window.update();
            return true;
        case MouseEvent::release: {
            if (!captured_) return false;
            captured_ = false;
            moving_ = point;
            window.update();
            const PixelRect r = GetSelectionRect();
            // Set just around the callback and cleared on a throw too, or Reporting() would stay
            // true. A click without a drag is also reported, as the all-zero rectangle.
            reporting_ = true;
            try {
                if (report) report(r);
            } catch (...) {
                reporting_ = false;
                throw;
            }
            reporting_ = false;
            return true;
        }
    }
    return false;
}

PixelRect CSelectionHandler::GetSelectionRect() const {
    // Sorting the corners lets a drag run in any direction: from (50,40) to (20,60) gives left 20,
    // top 40, right 50, bottom 60.
    PixelRect r{std::min(anchor_.x(), moving_.x()), std::min(anchor_.y(), moving_.y()),
                std::max(anchor_.x(), moving_.x()), std::max(anchor_.y(), moving_.y())};
    // An x range spans the bounds' height whatever the drag's height, even
    // a drag along one pixel row.
    if (xrange_mode_) {
        r.top = bounds_.top;
        r.bottom = bounds_.bottom;
    }
    return intersect(r, bounds_);
}

}  // namespace ost
