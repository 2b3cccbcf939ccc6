// CModelDistView: one distribution sub-spectrum of the model: its point
// intensities with their errors, a reference for comparison, its point
// weights, its information ranges, an axis of the distributed variable and
// one in percent of the total area, and the smoothness term. Every user
// action is reported to the owner's sink with a DistViewNotify record; the
// view changes nothing itself.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <cstdint>
#include <string>
#include <vector>

#include "app/platform/notify.h"
#include "app/ui/d2d_window.h"
#include "app/ui/selection_handler.h"
#include "core/spectrum/spectrum_estimate.h"

namespace ost {

class IModel;
class IDistParams;
class ILockInfo;
struct DistVarRange;

// Codes of the distribution plot's notifications.
namespace dist_code {
inline constexpr std::uint32_t selection = 300;  // a range of points chosen
inline constexpr std::uint32_t paint = 301;      // Ctrl-drag over the plot
inline constexpr std::uint32_t context = 302;    // right button released
inline constexpr std::uint32_t hover = 303;      // the hovered item changed
inline constexpr std::uint32_t click = 304;      // a click on a hovered value point
}  // namespace dist_code

// The record of every distribution plot notification. `where` is a client
// position for 300 and 302; for 303 and 304 its x is a point index (−1 for
// a weight point or nothing); 301 leaves it zero. a and b: for 300 the left
// and right ends in point-index units, for 301 and 302 x in point-index
// units and y in intensity units, for 304 b the model's total area.
struct DistViewNotify {
    QPoint where;
    double a = 0;
    double b = 0;
    std::uint64_t dist = 0;
};

struct DistHover {
    enum Kind { none, value, weight };
    std::int64_t index = -1;
    Kind kind = none;

    friend bool operator==(const DistHover&, const DistHover&) = default;
};

// The render cache of the view, rebuilt when dirty.
struct DistPlotLayout {
    QPainterPath triangle;
    QPainterPath dot;
    QPainterPath small_dot;
    QPainterPath value_path;
    QPainterPath reference_path;
    std::vector<float> values;
    std::vector<float> reference;
    std::vector<float> log_weights;
    std::vector<bool> not_fitted;
    double smoothness = 0;
    // The intensity at the top of the value band: the highest point or
    // error bar end, at most 1.5 times the largest value (0.1 when that is
    // not positive).
    double value_top = 1;
    QTransform weight_transform;
    std::uint32_t colour = 0x20C020;
    bool dirty = true;
};

class CModelDistView : public D2DWindow, public CSelectionHandler, public CMouseTracker {
public:
    CModelDistView(int control_id, INotifySink& sink, QWidget* parent = nullptr);

    // The panel's assignment: sources and distribution ordinal; clears the
    // value references and marks the layout dirty.
    void Assign(const IModel* model, const IModelData* data, const ILockInfo* lock,
                std::uint64_t dist);
    void SetSources(DataRef values, DataRef covariance, DataRef reference);
    void MarkDirty();

    std::uint64_t dist() const { return dist_; }
    const DistHover& hover() const { return hover_; }
    bool painting() const { return paint_; }
    // Builds the cache now when dirty.
    void PrepareLayout();
    const DistPlotLayout& layout() const { return layout_; }
    // Point index and intensity to client pixels (ValueTransform at the
    // view's size).
    QTransform ValueToPixel() const;
    // Point index and intensity to the pixels of a W × H plot: the points at
    // equal spacing with half a step at each side, intensity 0 at 95 % of the
    // height and value_top at the band's top, 5 % of the height or, with a χ²
    // caption, just below it.
    QTransform ValueTransform(double W, double H) const;
    QTransform WeightToPixel() const;
    // The value or weight point under a client position.
    DistHover HitTest(QPoint p) const;
    // The model's total area at the shown values; 1 when not positive.
    double TotalArea() const;

protected:
    void OnRender(RenderTarget& target, QColor& brush) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetHover(DistHover h);
    void OnSelection(const PixelRect& r);
    std::intptr_t Send(std::uint32_t code, DistViewNotify record);
    std::size_t PointCount() const { return layout_.values.size(); }

    // The text of the hovered point and where its box goes.
    struct HoverText {
        std::u16string text;
        QPointF at;
    };
    // The steps of OnRender, in the order they run. V maps point index and
    // intensity, Wt point index and log weight, to pixels; W and H are the
    // view's width and height.
    void DrawPointRanges(QPainter& painter, const IDistParams& d, const QTransform& V,
                         double H) const;
    HoverText HoveredPointText(const DistVarRange& var, double total, const QTransform& V,
                               const QTransform& Wt) const;
    void DrawPercentAxis(QPainter& painter, double total, const QTransform& V,
                         const QRectF& caption_box, double W, double H) const;
    void DrawVariableAxis(QPainter& painter, const DistVarRange& var, const QTransform& V, double W,
                          double H) const;
    void DrawWeights(QPainter& painter, const QTransform& Wt) const;
    void DrawReference(QPainter& painter, const QTransform& V) const;
    void DrawValues(QPainter& painter, const QTransform& V) const;
    void DrawSelection(QPainter& painter) const;

    int control_id_;
    INotifySink& sink_;
    const IModel* model_ = nullptr;
    const IModelData* data_ = nullptr;
    const ILockInfo* lock_ = nullptr;
    DataRef values_;
    DataRef reference_;
    DataRef covariance_;
    std::uint64_t dist_ = 0;
    bool paint_ = false;
    DistHover hover_;
    QPoint release_point_;
    DistPlotLayout layout_;
};

}  // namespace ost
