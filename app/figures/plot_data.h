// Every curve of a spectrum plot, in data units: the measured points with
// their error bars, the model on a refined x grid, the baseline, the
// components, the line positions, the difference with its ±3σ band, the
// lines found in the data, the excluded ranges, the χ² figures and the
// limits of the spectrum and difference panes. The main plot window and the
// SVG figures build the same PlotData and then draw it their own way; it
// knows nothing of pixels or colours.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/model/spectrum_model.h"

namespace ost {

class ILockInfo;
class IModelData;
struct SpectrumEstimate;

// What a plot shows. All pointers are borrowed and may be null.
struct PlotSources {
    const IModel* model = nullptr;                // null: no model curves, difference or χ²
    const IModelData* data = nullptr;             // null: no data points, no difference
    const ILockInfo* lock = nullptr;              // which parameters are fitted; null: all
    const std::vector<double>* values = nullptr;  // null: as no model
    // Found lines drawn instead of the spectrum's own (calibration).
    const SpectrumEstimate* estimate = nullptr;
    const IModelWithBaseline* baseline = nullptr;
    bool normalize = false;  // show everything normalised to the baseline

    // Sets the model and finds its baseline interface.
    void set_model(const IModel* m);

    // Model and values that fit it.
    bool has_model() const;
    // Normalisation asked for, possible, and N0 not 0.
    bool normalizing() const;
    // y at x (equal lengths) normalised to the baseline when normalising;
    // otherwise unchanged.
    void normalize_to_baseline(std::span<const double> x, std::span<double> y) const;
    // `estimate`, else the spectrum's estimate of the model's direction when
    // data, a model and values are present; else null.
    const SpectrumEstimate* spectrum_estimate() const;
    // Fitted parameters, leaving out the point intensities of distributions.
    std::size_t free_param_count() const;
};

// The largest magnitude a value drawn on a plot may have: ranges, margins
// and transforms built on such values stay finite.
inline constexpr double plot_value_limit = std::numeric_limits<double>::max() / 64;

// Whether a value has a place on a plot: finite and within the limit. A
// value without one is left out of the ranges and of the drawn curves.
inline bool has_place(double v) { return std::fabs(v) <= plot_value_limit; }

// Calls run(begin, end) for each longest run [begin, end) of the indices
// below n where placed(i) holds: the pieces a curve is drawn in.
template <class Placed, class Run>
void for_each_placed_run(std::size_t n, Placed placed, Run run) {
    for (std::size_t i = 0; i < n;) {
        if (!placed(i)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < n && placed(end)) ++end;
        run(i, end);
        i = end;
    }
}

struct PlotRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool valid() const { return x0 < x1 && y0 < y1; }
    // An x extent and a y range, which may be flat (y0 == y1).
    bool spans() const { return x0 < x1 && y0 <= y1; }
    // A rect that spans nothing becomes a copy of another that spans; one
    // that spans grows to hold it. Another that spans nothing changes
    // nothing.
    void unite(const PlotRect& other);
};

// The line positions of one sub-spectrum: groups in ascending order, none
// empty.
struct PlotComponent {
    LinePosGroups groups;
    std::size_t subspec = 0;
};

struct PlotData {
    std::vector<double> data_y;    // counts, normalised when normalising
    std::vector<double> data_err;  // half lengths of the error bars
    std::vector<double> model_x;
    std::vector<double> model_y;
    std::vector<double> baseline_y;
    std::vector<std::size_t> components;  // sub-spectra drawn as components
    // The curve of each component on model_x, normalised as model_y.
    std::vector<std::vector<double>> component_y;
    std::vector<PlotComponent> line_groups;
    std::vector<double> difference;  // data_y − model at each data point
    // The model and each component's curve at the data points, not
    // normalised; the components only with the curves.
    std::vector<double> data_model;
    std::vector<std::vector<double>> data_components;
    double three_sigma = 0;
    PlotRect bounds;                                     // spectrum pane
    PlotRect diff_bounds;                                // difference pane
    std::vector<std::pair<double, double>> found_lines;  // (position, level)
    double found_lines_base = 0;
    std::vector<XRange> xranges;
    double chi2 = 0;          // over the points outside the excluded ranges
    double chi2_reduced = 0;  // χ²/ν
    double chi2_sigma = 0;    // √(2/ν)
    double quality = 0;       // Q of the spectrum estimate

    // Resets every field and computes it from the sources. Missing sources
    // leave their curves empty; exceptions of the model pass through. The
    // model, the components and the values at the data points come from
    // one evaluation of each sub-spectrum at every x drawn (model_x and any
    // data x not on it); the baseline is evaluated again for its own curve
    // and for normalising. The panes' ranges come from the values that have
    // a place on a plot, whatever the model gives; a range of one level
    // gets a height.
    void build(const PlotSources& sources);
};

// The x grid of the model curve over [a, b]: the data x values between
// a and b with filler points so that no step exceeds (b − a)/1000, and one
// point three steps beyond each end.
std::vector<double> make_model_grid(double a, double b, std::span<const double> data_x);

}  // namespace ost
