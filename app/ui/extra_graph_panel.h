// CExtraGraphPanel: the panel beside the main plot that stacks, in model
// order, one distribution plot per distribution sub-spectrum and one
// extra-graph view per sub-spectrum that offers extra graphs. Panes are
// reused across rebuilds while their kind stays, and get equal heights
// when their number changes.
//
// CExtraGraphView draws the graphs of one sub-spectrum, with error bands
// from the fit covariance, scaled to the view.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QTransform>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/platform/notify.h"
#include "app/ui/d2d_window.h"
#include "core/spectrum/spectrum_estimate.h"

class QSplitter;

namespace ost {

class CModelDistView;
class IModel;
class ILockInfo;
class SpectrumModel;

struct ExtraGraphItem {
    QPainterPath line;
    std::optional<QPainterPath> zero_line;
    std::optional<QPainterPath> band;
    QTransform transform;  // graph units to the unit square
    std::u16string title;
    QPointF anchor;                // fractions of the view; negative: to the far edge
    std::optional<QColor> colour;  // nothing: the view's colour
};

struct ExtraGraphLayout {
    bool dirty = true;
    std::vector<ExtraGraphItem> items;
    double x_from = 0, x_to = 0;  // the tick axis; none when equal
    std::u16string note;
};

class CExtraGraphView : public D2DWindow {
public:
    explicit CExtraGraphView(QWidget* parent = nullptr);

    void Assign(const IModel* model, std::size_t index);
    void SetSources(DataRef values, DataRef covariance);
    void MarkDirty();
    std::size_t index() const { return index_; }
    void PrepareLayout();
    const ExtraGraphLayout& layout() const { return layout_; }

protected:
    void OnRender(RenderTarget& target, QColor& brush) override;

private:
    const IModel* model_ = nullptr;
    std::size_t index_ = 0;
    DataRef values_;
    DataRef covariance_;
    ExtraGraphLayout layout_;
};

class CExtraGraphPanel : public QWidget {
    Q_OBJECT
public:
    CExtraGraphPanel(int control_id, INotifySink& sink, QWidget* parent = nullptr);
    ~CExtraGraphPanel() override;

    int control_id() const { return control_id_; }
    // Makes the panes match the model.
    void Rebuild(const SpectrumModel& model, const IModelData& data, const ILockInfo& lock);
    void SetSources(DataRef values, DataRef covariance, DataRef reference);
    // Removes the pane at the position and every later one.
    void RemoveFrom(std::size_t pane);
    void RemoveAll() { RemoveFrom(0); }
    // Marks every view for recomputation and invalidates it, or paints it
    // at once when now is true.
    void Redraw(bool now = false);
    int PaneCount() const { return static_cast<int>(panes_.size()); }
    // The view of a pane: a distribution plot, an extra-graph view or null.
    CModelDistView* DistView(std::size_t pane) const;
    CExtraGraphView* GraphView(std::size_t pane) const;
    QSplitter* splitter() const { return splitter_; }

private:
    struct Pane {
        std::variant<std::monostate, CModelDistView*, CExtraGraphView*> view;
        QWidget* widget() const;
    };
    // The view of the pane at the cursor, made (replacing a view of the
    // other kind) when it is not of the wanted kind.
    template <class View, class Make>
    View* PaneOf(std::size_t cursor, Make make);

    int control_id_;
    INotifySink& sink_;
    QSplitter* splitter_;
    std::vector<Pane> panes_;
    const IModel* model_ = nullptr;
    const IModelData* data_ = nullptr;
    const ILockInfo* lock_ = nullptr;
};

}  // namespace ost
