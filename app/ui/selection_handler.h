// The rubber band of the plot windows (CSelectionHandler) and the
// mouse-leave arming they need for hovering (CMouseTracker).
//
// Rectangles are in client pixels with the right and bottom edges outside
// the rectangle, as the plots report them.
#pragma once

#include <QPoint>
#include <Qt>
#include <functional>

class QWidget;

namespace ost {

struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;

    bool empty() const { return left >= right || top >= bottom; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The common part of two rectangles; all zero when they do not overlap.
PixelRect intersect(const PixelRect& a, const PixelRect& b);

// Mouse events the handler sees.
enum class MouseEvent { press, move, release };

class CSelectionHandler {
public:
    // Takes a left-button press (without Shift or Ctrl, with bounds set),
    // the moves while the button is held and the release, which hands the
    // finished selection to `report`. Returns whether the event was taken.
    bool ProcessMouse(QWidget& window, MouseEvent event, QPoint point,
                      Qt::KeyboardModifiers modifiers,
                      const std::function<void(const PixelRect&)>& report);
    // The rectangle from the anchor to the moving corner, clipped to the
    // bounds; in x-range mode it spans the bounds' height, so that only its
    // width decides whether it is empty.
    PixelRect GetSelectionRect() const;

    // Whether a selection is in progress (the window holds the mouse).
    bool HasCapture() const { return captured_; }
    // Whether a finished selection is being reported.
    bool Reporting() const { return reporting_; }

    void SetSelectionBounds(const PixelRect& bounds, bool xrange_mode) {
        bounds_ = bounds;
        xrange_mode_ = xrange_mode;
    }
    const PixelRect& SelectionBounds() const { return bounds_; }
    bool XRangeMode() const { return xrange_mode_; }

private:
    QPoint anchor_;
    QPoint moving_;
    PixelRect bounds_;
    bool xrange_mode_ = false;
    bool reporting_ = false;
    bool captured_ = false;
};

// True while the leave report of the window is armed.
struct CMouseTracker {
    bool tracking = false;
};

}  // namespace ost
