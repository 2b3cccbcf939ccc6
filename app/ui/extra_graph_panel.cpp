/*
 * Shows a model's distributions and extra graphs as a vertical stack of views, one pane each.
 * Rebuild matches the panes to the model and assigns each view its place in it, which drops the
 * view's data; SetSources must follow to supply values and errors. A graph view turns these into a
 * cached layout in unit coordinates when it next paints, and scales that to its current size.
 * Entry i of the pane list corresponds to widget i of the splitter, so additions and removals have
 * to keep the two in step.
 */
#include "app/ui/extra_graph_panel.h"

#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "app/document/model_state.h"
#include "app/figures/axis_ticks.h"
#include "app/figures/extra_graph.h"
#include "app/ui/dist_view.h"
#include "app/ui/plot_drawing.h"
#include "core/model/spectrum_model.h"

namespace ost {

// ---- CExtraGraphView

CExtraGraphView::CExtraGraphView(QWidget* parent) : D2DWindow(parent) {}

// The old data references are dropped because they belong to the previous assignment; until
// SetSources is called the layout stays empty.
void CExtraGraphView::Assign(const IModel* model, std::size_t index) {
    model_ = model;
    index_ = index;
    values_ = covariance_ = DataRef();
    MarkDirty();
}

void CExtraGraphView::SetSources(DataRef values, DataRef covariance) {
    values_ = values;
    covariance_ = covariance;
    MarkDirty();
}

// Only flags the cache and schedules a repaint, so several changes in a row cost one rebuild.
void CExtraGraphView::MarkDirty() {
    layout_.dirty = true;
    update();
}

// The flag is cleared before the early returns, so a model without graphs or a view without values
// gives an empty layout that is not recomputed until the next MarkDirty.
void CExtraGraphView::PrepareLayout() {
    if (!layout_.dirty) return;
    ExtraGraphLayout& l = layout_;
    l.dirty = false;
    l.items.clear();
    l.x_from = l.x_to = 0;
    l.note.clear();
    const auto* eg = dynamic_cast<const IModelWithEG*>(model_);
    if (!eg || values_.empty()) return;
    const std::span<const double> values = values_.span();
    l.note = eg->graph_note(index_, values);
    const std::size_t n = eg->graph_count(index_);
    // The covariance is square over the model's parameters.
    const span2d cov = square_matrix(covariance_);
    for (std::size_t g = 0; g < n; ++g) {
        const auto graph = extra_graph_curve(*eg, index_, g, values, cov);
        if (!graph) continue;
        const std::vector<double>& x = graph->x;
        const std::vector<double>& y = graph->y;
        const std::vector<double>& err = graph->err;
        const std::size_t k = graph->count;
        const double x0 = graph->x0, x1 = graph->x1;
        double y0 = graph->y0, y1 = graph->y1;
        // A graph of zero width is skipped, as the scale below divides by x1 - x0.
        if (x0 == x1) continue;
        if (!(y1 > y0)) {
            // A flat graph without errors: a unit range around its level.
            y0 -= 1;
            y1 += 1;
        }
        ExtraGraphItem item;
        // Maps the data to a unit square with y pointing down, leaving 2 % free above and below.
        // For y from 2 to 6, sy is 0.24, so 2 lands at 0.98 and 6 at 0.02.
        const double sx = 1 / (x1 - x0), sy = 0.96 / (y1 - y0);
        item.transform = QTransform(sx, 0, 0, -sy, -x0 * sx, 0.98 + y0 * sy);
        item.line = polyline(x, y);
        // The second graph gets a line at y = 0 across its points; its presence also makes
        // OnRender draw the curve dashed.
        if (g == 1) {
            QPainterPath z;
            z.moveTo(x[0], 0);
            z.lineTo(x[k - 1], 0);
            item.zero_line = z;
        }
        // The band needs one error per point. Its outline runs forward along the upper limits and
        // back along the lower ones, which closes it without crossing where the errors are
        // positive.
        if (err.size() == y.size()) {
            QPainterPath band;
            band.moveTo(x[0], y[0] + err[0]);
            for (std::size_t j = 1; j < k; ++j) band.lineTo(x[j], y[j] + err[j]);
            for (std::size_t j = k; j-- > 0;) band.lineTo(x[j], y[j] - err[j]);
            band.closeSubpath();
            item.band = band;
        }
        // The bound matches the three anchors below. A title is kept only when the axis text is
        // present too, though the axis text itself is not stored.
        if (g <= 2) {
            std::u16string axis, title;
            eg->graph_titles(index_, g, axis, title);
            if (!axis.empty() && !title.empty()) {
                item.title = title;
                static const QPointF anchors[] = {{0.51, 0.1}, {0.51, -0.48}, {0.1, -0.99}};
                item.anchor = anchors[g];
            }
        }
        if (g == 0 && n > 1) item.colour = QColor::fromRgbF(0, 1, 0.2f, 1);
        // The tick range comes from the only graph or, with several, from the third. With exactly
        // two graphs neither sets it, and OnRender draws no ticks.
        if (g == (n == 1 ? 0 : 2) && k >= 2) {
            l.x_from = x[0];
            l.x_to = x[k - 1];
        }
        l.items.push_back(std::move(item));
    }
}

// Draws from back to front: background, ticks, the graphs in index order, then the note.
void CExtraGraphView::OnRender(RenderTarget& target, QColor& brush) {
    QPainter& painter = target.painter;
    painter.resetTransform();
    painter.fillRect(QRectF(QPointF(0, 0), target.size),
                     colorref_to_qcolor(plot_background_color()));
    PrepareLayout();
    const double W = target.size.width(), H = target.size.height();
    // The fallback for a model that supplies no sub-spectrum colours.
    QColor view_colour = QColor::fromRgbF(0.9607843f, 0.9607843f, 0.8627451f, 1);
    if (const auto* c = dynamic_cast<const Colors::ISubSpColor*>(model_))
        view_colour = colorref_alpha(c->subspec_color(index_), 1);
    const StrokeStyle& solid = solid_stroke_style();
    TextFormat& small = small_text_format();
    // Fails for the 0 to 0 range of an empty layout, which also keeps the division below from
    // dividing by zero.
    if (layout_.x_from < layout_.x_to) {
        const TickRun run = axis_ticks(layout_.x_from, layout_.x_to, W / 30);
        const TickLabelForm d = tick_label_form(run);
        small.text_alignment = Qt::AlignLeft;
        small.paragraph_alignment = Qt::AlignTop;
        for (double u : run.values()) {
            const double v = (u - layout_.x_from) * W / (layout_.x_to - layout_.x_from);
            painter.setPen(QPen(QColor::fromRgbF(0, 0.5f, 0.5f, 1), 1));
            painter.drawLine(QPointF(v, 0), QPointF(v, H));
            draw_text(painter, small, QRectF(QPointF(v + 3, 3), QPointF(W, H)),
                      QColor::fromRgbF(0, 1, 1, 1), format_tick_label(u, d));
        }
    }
    // The cached transform is applied first and this scale second, so a resize needs no new
    // layout.
    const QTransform scale = QTransform::fromScale(W, H);
    TextFormat& large = large_text_format();
    for (const ExtraGraphItem& item : layout_.items) {
        const QColor colour = item.colour.value_or(view_colour);
        painter.setTransform(item.transform * scale);
        if (item.zero_line)
            painter.strokePath(*item.zero_line,
                               dotted_stroke_style().pen(
                                   QColor::fromRgbF(0.9607843f, 0.9607843f, 0.9607843f, 0.7f), 2));
        painter.strokePath(item.line,
                           (item.zero_line ? dashed_stroke_style() : solid).pen(colour, 2));
        // The opacity goes back to 1 at once, or the titles and later curves would turn
        // translucent too.
        if (item.band) {
            painter.setOpacity(0.7);
            painter.fillPath(*item.band, colour);
            painter.setOpacity(1);
        }
        if (!item.title.empty()) {
            painter.resetTransform();
            // The anchor's sign picks the text's fixed edge. In a 200 by 100 view, (0.51, -0.48)
            // starts the text at x = 102 and puts its bottom at y = 48, while a positive second
            // value would fix its top.
            const double a = item.anchor.x(), b = item.anchor.y();
            large.text_alignment = a >= 0 ? Qt::AlignLeft : Qt::AlignRight;
            large.paragraph_alignment = b >= 0 ? Qt::AlignTop : Qt::AlignBottom;
            const QRectF box(QPointF(a >= 0 ? a * W : -W, b >= 0 ? b * H : -H),
                             QPointF(a >= 0 ? 2 * W : -a * W, b >= 0 ? 2 * H : -b * H));
            draw_text(painter, large, box, colour, item.title);
        }
    }
    // The last curve may have left its transform set, and the note is placed in pixels.
    painter.resetTransform();
    if (!layout_.note.empty()) {
        large.text_alignment = Qt::AlignHCenter;
        large.paragraph_alignment = Qt::AlignTop;
        draw_text(painter, large, QRectF(QPointF(W / 2, 20), QPointF(W, H / 2 - 3)), Qt::white,
                  layout_.note);
    }
    brush = Qt::white;
}

// ---- CExtraGraphPanel

QWidget* CExtraGraphPanel::Pane::widget() const {
    // Null for a pane that holds no view yet, which PaneOf takes as the sign to insert instead of
    // replace.
    if (auto* d = std::get_if<CModelDistView*>(&view)) return *d;
    if (auto* g = std::get_if<CExtraGraphView*>(&view)) return *g;
    return nullptr;
}

CExtraGraphPanel::CExtraGraphPanel(int control_id, INotifySink& sink, QWidget* parent)
    : QWidget(parent),
      control_id_(control_id),
      sink_(sink),
      splitter_(new QSplitter(Qt::Vertical, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);
    splitter_->setOpaqueResize(true);
    splitter_->setHandleWidth(4);
    // Keeps the user from dragging a pane down to nothing.
    splitter_->setChildrenCollapsible(false);
}

CExtraGraphPanel::~CExtraGraphPanel() = default;

// Returns the view at this position, reusing one of the right type so that its widget survives a
// rebuild; make runs only when there is none. Positions must be requested in rising order without
// gaps, as the same number serves as the splitter index.
template <class View, class Make>
View* CExtraGraphPanel::PaneOf(std::size_t cursor, Make make) {
    if (cursor >= panes_.size()) panes_.resize(cursor + 1);
    Pane& p = panes_[cursor];
    if (auto** view = std::get_if<View*>(&p.view)) return *view;
    View* v = make();
    if (QWidget* old = p.widget()) {
        // The new view takes the old one's slot before the old one is deleted, so the indices of
        // the following panes do not shift.
        splitter_->replaceWidget(static_cast<int>(cursor), v);
        delete old;
    } else {
        splitter_->insertWidget(static_cast<int>(cursor), v);
    }
    p.view = v;
    return v;
}

// Keeps pointers to its arguments, which must outlive their use by the views. A sub-spectrum with
// both kinds gets its distribution first: if 0 has a distribution, 1 a graph and 2 both, the panes
// are distribution, graph, distribution, graph.
void CExtraGraphPanel::Rebuild(const SpectrumModel& model, const IModelData& data,
                               const ILockInfo& lock) {
    model_ = &model;
    data_ = &data;
    lock_ = &lock;
    const std::size_t before = panes_.size();
    const auto* dp = dynamic_cast<const IDistParams*>(model_);
    const auto* eg = dynamic_cast<const IModelWithEG*>(model_);
    if (!dp && !eg) {
        RemoveAll();
        return;
    }
    std::set<std::size_t> D, G;
    if (dp)
        for (std::size_t j = 0; j < dp->dist_count(); ++j) D.insert(dp->dist_submodel_index(j));
    if (eg)
        for (std::size_t i = 0; i < model.subspec_count(); ++i)
            if (eg->graph_count(i) != 0) G.insert(i);
    std::size_t cursor = 0;
    // Counts distributions in sub-spectrum order, and the count is passed on as the ordinal. This
    // relies on dist_submodel_index rising with its argument.
    std::uint64_t j = 0;
    for (std::size_t i = 0; i < model.subspec_count(); ++i) {
        if (D.count(i))
            PaneOf<CModelDistView>(cursor++, [this] {
                return new CModelDistView(control_id_, sink_);
            })->Assign(model_, data_, lock_, j++);
        if (G.count(i))
            PaneOf<CExtraGraphView>(cursor++, [] {
                return new CExtraGraphView();
            })->Assign(model_, i);
    }
    RemoveFrom(cursor);
    // The height is shared out anew only when the number of panes changes, so sizes the user has
    // set survive other rebuilds. Three panes in 600 pixels get 200 each.
    if (panes_.size() != before && !panes_.empty()) {
        const int total = std::max(1, splitter_->height());
        splitter_->setSizes(QList<int>(static_cast<qsizetype>(panes_.size()),
                                       total / static_cast<int>(panes_.size())));
    }
}

// Graph views have no comparison curve, so the reference goes to the distribution views alone.
void CExtraGraphPanel::SetSources(DataRef values, DataRef covariance, DataRef reference) {
    for (Pane& p : panes_) {
        if (auto* d = std::get_if<CModelDistView*>(&p.view))
            (*d)->SetSources(values, covariance, reference);
        else if (auto* g = std::get_if<CExtraGraphView*>(&p.view))
            (*g)->SetSources(values, covariance);
    }
}

// Deletes from the back, so the remaining panes keep their splitter indices.
void CExtraGraphPanel::RemoveFrom(std::size_t pane) {
    while (panes_.size() > pane) {
        delete panes_.back().widget();
        panes_.pop_back();
    }
}

void CExtraGraphPanel::Redraw(bool now) {
    for (Pane& p : panes_) {
        D2DWindow* view = nullptr;
        if (auto* d = std::get_if<CModelDistView*>(&p.view)) {
            (*d)->MarkDirty();
            view = *d;
        } else if (auto* g = std::get_if<CExtraGraphView*>(&p.view)) {
            (*g)->MarkDirty();
            view = *g;
        }
        // Paints before returning when asked to; otherwise the repaint scheduled by MarkDirty does
        // the work.
        if (now && view) view->Paint();
    }
    update();
}

// Null when the index is past the end or the pane holds the other kind of view, so callers can
// probe any index.
CModelDistView* CExtraGraphPanel::DistView(std::size_t pane) const {
    if (pane >= panes_.size()) return nullptr;
    auto* d = std::get_if<CModelDistView*>(&panes_[pane].view);
    return d ? *d : nullptr;
}

CExtraGraphView* CExtraGraphPanel::GraphView(std::size_t pane) const {
    if (pane >= panes_.size()) return nullptr;
    auto* g = std::get_if<CExtraGraphView*>(&panes_[pane].view);
    return g ? *g : nullptr;
}

}  // namespace ost
