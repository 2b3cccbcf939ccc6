// CModelDataView2: the main spectrum plot. It shows a spectrum with its
// model (points with error bars, envelope, baseline, components with their
// line marks, found lines, exclusion ranges, grid and tick labels, the χ²
// caption) and the difference between data and model in a lower pane.
// The curves come from PlotData::build and are kept as paths in data units,
// rebuilt lazily at the next paint after a change; zoom and resizing only
// change the transforms.
//
// The mouse: a rubber band that selects an x range (mode 1) or zooms
// (mode 2), hovering over data points, a click on a hovered point and a
// Ctrl+click, each reported to the owner's sink as a notification whose
// record is a PlotNotify.
#pragma once

#include <QPainterPath>
#include <QTransform>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/figures/plot_data.h"
#include "app/platform/notify.h"
#include "app/report/report_numbers.h"
#include "app/ui/d2d_window.h"
#include "app/ui/selection_handler.h"

namespace ost {

class IModel;
class IModelData;
class ILockInfo;
struct SpectrumEstimate;
struct TickRun;

// Codes of the main plot's notifications.
namespace plot_code {
inline constexpr std::uint32_t selection = 200;    // x range chosen (mouse mode 1)
inline constexpr std::uint32_t point_click = 201;  // a hovered point clicked
inline constexpr std::uint32_t ctrl_click = 202;   // Ctrl+click anywhere
// A script model ran into its limit while the curves were built; sent after
// the paint, its record the error text (std::string, UTF-8).
inline constexpr std::uint32_t script_limit = 203;
}  // namespace plot_code

// The record of the plot notifications: for 200 pt is the right-bottom
// corner of the selection and x, y the data x of its left and right edges;
// for 201 pt.x is the point index; for 202 pt is the click and x, y its
// data coordinates.
struct PlotNotify {
    QPoint pt;
    double x = 0;
    double y = 0;
};

// Display flags of the main plot.
namespace plot_flag {
inline constexpr std::uint32_t ShowData = 0x0001;
inline constexpr std::uint32_t ShowModel = 0x0002;
inline constexpr std::uint32_t ShowDifference = 0x0008;
inline constexpr std::uint32_t ShowComponents = 0x0010;
inline constexpr std::uint32_t ShowGrid = 0x0020;
inline constexpr std::uint32_t Normalize = 0x0200;
inline constexpr std::uint32_t SmoothDifference = 0x0400;
inline constexpr std::uint32_t ShowFoundLines = 0x2000;
inline constexpr std::uint32_t ShowStdDev = 0x4000;
inline constexpr std::uint32_t ShowZeroMarker = 0x8000;
inline constexpr std::uint32_t initial = 0x837B;
}  // namespace plot_flag

// The visible part of the plot as fractions of PlotData::bounds.
struct ZoomRect {
    double x0 = 0, y0 = 0, x1 = 1, y1 = 1;

    bool identity() const { return x0 == 0 && y0 == 0 && x1 == 1 && y1 == 1; }
};

// The drawing cache of the plot: paths in data units.
struct PlotGeometry {
    struct Area {
        QPainterPath path;
        std::size_t subspec = 0;
        std::uint32_t color = 0;  // 0x00BBGGRR
    };

    QPainterPath model_path;
    QPainterPath baseline_path;
    QPainterPath difference_path;
    QPainterPath found_lines_path;
    QPainterPath highlight_path;
    std::vector<Area> fills;
    std::vector<Area> marks;
    ZoomRect zoom;
    bool stale = true;
    // The model could not be evaluated (a script limit): the curves show
    // the data without it.
    bool model_left_out = false;
};

class CModelDataView2 : public D2DWindow, public CSelectionHandler, public CMouseTracker {
public:
    // Mouse modes: none, x-range selection, zoom.
    enum MouseMode { mouse_none = 0, mouse_select = 1, mouse_zoom = 2 };

    CModelDataView2(int control_id, INotifySink& sink, QWidget* parent = nullptr);

    int control_id() const { return control_id_; }

    // Any argument may be null; all null empties the plot.
    void SetSources(const IModel* model, const IModelData* data, const std::vector<double>* values,
                    const ILockInfo* lock, const SpectrumEstimate* estimate);
    const PlotSources& sources() const { return sources_; }
    // Recomputes what is available, marks the curves stale, then paints now
    // or invalidates.
    void Refresh(bool now);
    // Sets the mode and the selection bounds that go with it.
    void SetMouseMode(int mode);
    int GetMouseMode() const { return mouse_mode_; }
    void SetCaption(std::u16string caption) { caption_ = std::move(caption); }
    // The Reset zoom command.
    void ResetZoom();

    // The plot area: (0, 0) without valid bounds, else the client size with
    // the height reduced to the upper pane when the difference is shown.
    QSize PlotAreaSize() const;
    // The data point within 10 pixels of the client position, or −1.
    std::int64_t HitTestPoint(QPoint p) const;
    // Data to pixels of the upper pane for a drawing area of size s.
    QTransform DataToPixel(QSizeF s, bool with_difference) const;
    QTransform DiffToPixel(QSizeF s) const;

    // The fit caption: χ² with its reduced value and spread, and Q; empty
    // without a model, "χ² = —" for a model left out of the curves.
    std::u16string FitCaption() const;
    // The fit whose results the plot shows, if any: the caption states its
    // χ² (that of its rows, smoothing rows included), as the status bar, the
    // report and the results table do, instead of the data points' alone.
    std::optional<FitChi2> stated_fit;

    // Builds the curves now when stale (a paint does this first). Script
    // models run under a window evaluation's limits: one that runs into a
    // limit is reported (script_limit) and the model is left out of the
    // curves at once and until the change stamp moves; when the evaluation
    // gives way to a fit's script call the plot keeps the curves it has
    // and gave_way() holds until the owner refreshes it (Refresh) and it
    // draws anew.
    void PrepareGeometry();
    bool gave_way() const { return gave_way_; }
    // Counts the changes that may make a script model behave otherwise (the
    // document's edits, the limit, fits started); none: every paint is new.
    std::function<std::uint64_t()> change_stamp;
    // Leaves the model out of the curves until the change stamp moves.
    void LeaveOutModelUntilChange();
    bool model_left_out() const;
    const PlotData& plot() const { return plot_; }
    const PlotGeometry& geometry() const { return geometry_; }
    std::uint32_t available() const { return available_; }
    std::int64_t hover_index() const { return hover_index_; }

    std::uint32_t flags = plot_flag::initial;
    int selected_subspec = -1;
    // {sub-spectrum position, distribution point} outlined.
    std::optional<std::pair<std::size_t, std::size_t>> highlight;
    // x of the zero marker; NaN hides it.
    float zero_marker_x = std::nanf("");
    ZoomRect& zoom() { return geometry_.zoom; }

protected:
    void OnRender(RenderTarget& target, QColor& brush) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Upper pane height for a drawing height h.
    double UpperHeight(double h, bool with_difference) const;
    // The zoomed part of the bounds, in data units.
    PlotRect VisibleBounds() const;
    bool DifferenceShown() const;
    bool OnClick(QPoint p, Qt::KeyboardModifiers modifiers);
    void OnSelection(const PixelRect& r);
    std::intptr_t Send(std::uint32_t code, const PlotNotify& record, int item = -1);
    // Tells the owner, once the paint is over, of a script model that ran
    // into its limit.
    void ReportScriptLimit(std::string text);
    // The steps of PrepareGeometry, in the order they run.
    PlotSources SourcesToDraw();
    static PlotSources without_model(PlotSources sources);
    void BuildGeometry(const PlotSources& sources);
    void BuildPlotData(const PlotSources& sources);
    void BuildCurvePaths(const PlotSources& sources);
    void BuildFoundLinePaths();

    // The steps of OnRender, in the order they run. T maps data units to the
    // pixels of the upper pane, w and hu are that pane's width and height.
    void FillExcluded(QPainter& painter, double y0, double y1) const;
    void DrawGridLines(QPainter& painter, const PlotRect& v, const TickRun& xticks,
                       const TickRun& yticks) const;
    void DrawData(RenderTarget& target, const QTransform& T, bool with_deviation) const;
    void DrawZeroMarker(QPainter& painter, const QTransform& T, double w, double hu,
                        bool model_ok) const;
    void DrawComponents(QPainter& painter, const QTransform& T) const;
    void DrawTickLabels(QPainter& painter, const QTransform& T, const TickRun& xticks,
                        const TickRun& yticks, double w, double hu) const;
    void DrawDifferencePane(QPainter& painter, QSizeF size) const;
    void DrawFitCaption(QPainter& painter, double w, double hu) const;
    void DrawCaption(QPainter& painter, double h) const;
    void DrawSelection(QPainter& painter) const;

    int control_id_;
    INotifySink& sink_;
    PlotSources sources_;
    PlotData plot_;
    PlotGeometry geometry_;
    std::uint32_t available_ = 0;
    int mouse_mode_ = mouse_none;
    std::int64_t hover_index_ = -1;
    std::u16string caption_;
    // The change stamp at which a script model ran into a limit.
    std::optional<std::uint64_t> left_out_at_;
    // The last build gave way to a fit's script call.
    bool gave_way_ = false;
};

}  // namespace ost
