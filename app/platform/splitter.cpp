/*
 * Holds the bar's place both as a share of the room beside the bar and as a pixel position, and
 * hands it to QSplitter in apply_position. The setters and every resize go through that method,
 * while a drag only records where the bar went. A fixed splitter follows the pixels once they are
 * set, and the share until then.
 */
#include "app/platform/splitter.h"

#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace ost {

CSplitter::CSplitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
    setHandleWidth(bar_width);
    setOpaqueResize(true);
    setChildrenCollapsible(false);
    // Without this record the next resize would put the bar back where it was before the drag.
    connect(this, &QSplitter::splitterMoved, this, [this](int pos, int) {
        position_ = pos;
        const int room = extent() - bar_width;
        if (room > 0) share_ = static_cast<double>(pos) / room;
    });
}

void CSplitter::SetSplitterPanes(QWidget* first, QWidget* second) {
    insertWidget(0, first);
    insertWidget(1, second);
    // A fixed splitter gives every change of size to the second pane.
    setStretchFactor(0, proportional_ ? 1 : 0);
    setStretchFactor(1, 1);
}

int CSplitter::extent() const { return orientation() == Qt::Horizontal ? width() : height(); }

void CSplitter::SetSplitterPosPct(int percent) {
    if (percent < 0) percent = default_percent_;
    share_ = std::clamp(percent, 0, 100) / 100.0;
    // Clearing the pixels makes apply_position use the share even in a fixed splitter.
    position_ = -1;
    apply_position();
}

void CSplitter::SetSplitterPos(int pixels) {
    position_ = std::max(0, pixels);
    const int room = extent() - bar_width;
    // Before the splitter has a size there is no room to divide by, and the old share stays.
    if (room > 0) share_ = static_cast<double>(position_) / room;
    apply_position();
}

int CSplitter::GetSplitterPos() const {
    // In single-pane mode the sizes do not tell where the bar belongs, so the stored position
    // answers.
    if (count() > 0 && extent() > 0 && single_pane_ < 0) return sizes().value(0);
    if (position_ >= 0) return position_;
    return static_cast<int>(std::lround(share_ * std::max(0, extent() - bar_width)));
}

void CSplitter::SetSinglePaneMode(int pane) {
    single_pane_ = pane;
    for (int i = 0; i < count(); ++i) widget(i)->setVisible(pane < 0 || pane == i);
    apply_position();
}

void CSplitter::apply_position() {
    if (count() < 2 || single_pane_ >= 0) return;
    const int room = extent() - bar_width;
    if (room <= 0) return;
    const int first =
        proportional_ || position_ < 0 ? static_cast<int>(std::lround(share_ * room)) : position_;
    // Only the applied value is limited: a position of 300 in a room of 200 gives 200 and 0, but
    // position_ stays 300 and counts again when the splitter grows.
    const int clamped = std::clamp(first, 0, room);
    setSizes({clamped, room - clamped});
}

void CSplitter::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    apply_position();
}

}  // namespace ost
