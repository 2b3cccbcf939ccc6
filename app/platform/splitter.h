// A splitter window of two panes with a 4-pixel bar that moves the panes
// while it is dragged. Its position is the size of the first pane; a
// proportional splitter keeps the position's share of its size when it is
// resized, any other keeps the first pane's size. In single-pane mode it
// shows one pane only.
#pragma once

#include <QSplitter>

namespace ost {

class CSplitter : public QSplitter {
    Q_OBJECT
public:
    static constexpr int bar_width = 4;

    explicit CSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

    // first: top or left; second: bottom or right.
    void SetSplitterPanes(QWidget* first, QWidget* second);
    void SetProportional(bool proportional) { proportional_ = proportional; }
    bool IsProportional() const { return proportional_; }
    // The position (percent of the size) that SetSplitterPosPct(-1) uses.
    void SetDefaultPosPct(int percent) { default_percent_ = percent; }
    // percent < 0: the default.
    void SetSplitterPosPct(int percent);
    void SetSplitterPos(int pixels);
    // The first pane's size (the last one set until the splitter has a size).
    int GetSplitterPos() const;
    // 0 or 1 shows that pane only; -1 shows both.
    void SetSinglePaneMode(int pane);
    int GetSinglePaneMode() const { return single_pane_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int extent() const;
    void apply_position();

    bool proportional_ = false;
    int default_percent_ = 50;
    double share_ = 0.5;  // proportional: first pane / (size - bar)
    int position_ = -1;   // fixed: the first pane's size; -1 not set
    int single_pane_ = -1;
};

}  // namespace ost
