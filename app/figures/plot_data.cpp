#include "app/figures/plot_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/document/model_state.h"
#include "core/spectrum/spectrum_estimate.h"

namespace ost {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Smallest and largest value that has a place on a plot; (inf, −inf) when
// none has.
std::pair<double, double> min_max(std::span<const double> v) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (double d : v) {
        if (!has_place(d)) continue;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    return {lo, hi};
}

// A range too narrow for a plot to tell its ends apart (one level, or a
// few ulps about it) gets a height: 1/64 of its level each way, 1/64 about
// zero.
void give_height(double& lo, double& hi) {
    if (!(lo <= hi) || hi - lo > 1e-12 * std::max(std::fabs(lo), std::fabs(hi))) return;
    const double level = lo / 2 + hi / 2;
    const double h = (level != 0 ? std::fabs(level) : 1) / 64;
    lo = level - h;
    hi = level + h;
}

// x widened by two spacings at both ends (no widening with a single value),
// y over the values.
PlotRect curve_rect(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = x.size();
    PlotRect r;
    r.x0 = x[0];
    r.x1 = x[n - 1];
    if (n > 1) {
        r.x0 = x[0] - 2 * (x[1] - x[0]);
        r.x1 = x[n - 1] + 2 * (x[n - 1] - x[n - 2]);
    }
    std::tie(r.y0, r.y1) = min_max(y);
    return r;
}

std::vector<double> model_at(const PlotSources& s, std::span<const double> x) {
    std::vector<double> y(x.size());
    s.model->calc(x, *s.values, y);
    return y;
}

struct ChiSquare {
    double chi2 = 0, reduced = nan, sigma = nan;
};

// χ² of the model values m at the points outside the excluded ranges (both
// ends excluded).
ChiSquare chi_square_stats(const PlotSources& s, std::span<const double> x,
                           std::span<const double> y, std::span<const double> sd,
                           std::span<const double> m, const std::vector<XRange>& ranges) {
    ChiSquare c;
    std::size_t kept = 0;
    std::size_t r = 0;
    for (std::size_t j = 0; j < x.size(); ++j) {
        while (r < ranges.size() && x[j] > ranges[r].to) ++r;
        if (r < ranges.size() && ranges[r].from <= x[j] && x[j] <= ranges[r].to) continue;
        const double t = (y[j] - m[j]) / sd[j];
        c.chi2 += t * t;
        ++kept;
    }
    const std::size_t free = s.free_param_count();
    const double nu = free < kept ? static_cast<double>(kept - free) : nan;
    c.reduced = c.chi2 / nu;
    c.sigma = std::sqrt(2 / nu);
    return c;
}

// The data points, one value of each per point; a longer array is cut to
// the shortest. Empty without data.
struct PlotPoints {
    std::span<const double> x, y, sd;
};

PlotPoints plot_points(const PlotSources& s) {
    PlotPoints p;
    if (s.data && !s.data->x().empty() && !s.data->y().empty()) {
        const std::size_t n =
            std::min({s.data->x().size(), s.data->y().size(), s.data->stddev().size()});
        p.x = s.data->x().span().first(n);
        p.y = s.data->y().span().first(n);
        p.sd = s.data->stddev().span().first(n);
    }
    return p;
}

// The lines found in the data and their baseline, normalised with them.
void add_found_lines(PlotData& d, const PlotSources& s) {
    const SpectrumEstimate* e = s.spectrum_estimate();
    if (!e || e->lines.empty()) return;
    std::vector<double> px, py;
    for (const DetectedLine& l : e->lines) {
        px.push_back(l.x);
        py.push_back(l.level);
    }
    px.push_back(e->lines.front().x);
    py.push_back(e->baseline);
    s.normalize_to_baseline(px, py);
    for (std::size_t i = 0; i + 1 < px.size(); ++i) d.found_lines.emplace_back(px[i], py[i]);
    d.found_lines_base = py.back();
}

// The counts with their error bars and the found lines; the spectrum pane
// takes in the counts.
void add_data(PlotData& d, const PlotSources& s, const PlotPoints& p) {
    const std::span<const double> x = p.x, y = p.y, sd = p.sd;
    d.data_y.assign(y.begin(), y.end());
    s.normalize_to_baseline(x, d.data_y);
    d.data_err.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) d.data_err[i] = y[i] + sd[i];
    s.normalize_to_baseline(x, d.data_err);
    for (std::size_t i = 0; i < x.size(); ++i) d.data_err[i] -= d.data_y[i];

    add_found_lines(d, s);
    d.bounds.unite(curve_rect(x, d.data_y));
}

std::vector<XRange> model_xranges(const IModel& model) {
    std::vector<XRange> ranges;
    if (const auto* r = dynamic_cast<const IModelWithXRanges*>(&model))
        for (std::size_t i = 0; i < r->xrange_count(); ++i) {
            XRange xr;
            r->xrange(i, xr.from, xr.to);
            ranges.push_back(xr);
        }
    return ranges;
}

// The line positions of sub-spectrum i in ascending groups, those without a
// place on a plot left out; no groups when none is left.
PlotComponent line_positions_of(const ILinePosModel& lp, std::size_t i,
                                std::span<const double> values) {
    PlotComponent c;
    c.subspec = i;
    for (LinePosGroup& g : lp.line_positions(i, values)) {
        g.erase(std::remove_if(g.begin(), g.end(), [](double v) { return !has_place(v); }),
                g.end());
        if (g.empty()) continue;
        std::sort(g.begin(), g.end());
        c.groups.push_back(std::move(g));
    }
    return c;
}

// The points at which the curves are evaluated: the grid, then each data
// x that is not on it; `at` gives the place of every data point.
std::vector<double> evaluation_points(std::span<const double> grid, std::span<const double> data_x,
                                      std::vector<std::size_t>& at) {
    std::vector<double> xs(grid.begin(), grid.end());
    at.resize(data_x.size());
    for (std::size_t i = 0; i < data_x.size(); ++i) {
        const auto it = std::lower_bound(grid.begin(), grid.end(), data_x[i]);
        if (it != grid.end() && *it == data_x[i]) {
            at[i] = static_cast<std::size_t>(it - grid.begin());
        } else {
            at[i] = xs.size();
            xs.push_back(data_x[i]);
        }
    }
    return xs;
}

// The values at the places `at` of v.
std::vector<double> pick(std::span<const double> v, std::span<const std::size_t> at) {
    std::vector<double> out(at.size());
    for (std::size_t i = 0; i < at.size(); ++i) out[i] = v[at[i]];
    return out;
}

// The model curve, the baseline, the components and the line positions on
// a grid over the x bounds, and the model and the components at the data
// points, all from one evaluation; the spectrum pane takes in the model
// curve.
void add_model_curves(PlotData& d, const PlotSources& s, std::span<const double> data_x) {
    const std::span<const double> values = *s.values;
    d.model_x = make_model_grid(d.bounds.x0, d.bounds.x1, data_x);
    for (std::size_t i = 0; i < s.model->subspec_count(); ++i)
        if (s.model->is_spectral(i) && !(s.baseline && s.baseline->can_normalize(i != 0)))
            d.components.push_back(i);

    std::vector<std::size_t> at;
    const std::vector<double> xs = evaluation_points(d.model_x, data_x, at);
    const std::size_t g = d.model_x.size();
    std::vector<double> total(xs.size());
    std::vector<std::vector<double>> parts(d.components.size(), std::vector<double>(xs.size()));
    const std::vector<std::span<double>> part_spans(parts.begin(), parts.end());
    s.model->calc_with_subspecs(xs, values, total, d.components, part_spans);

    d.model_y.assign(total.begin(), total.begin() + static_cast<std::ptrdiff_t>(g));
    d.data_model = pick(total, at);
    s.normalize_to_baseline(d.model_x, d.model_y);
    for (const std::vector<double>& part : parts) {
        d.component_y.emplace_back(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(g));
        s.normalize_to_baseline(d.model_x, d.component_y.back());
        d.data_components.push_back(pick(part, at));
    }
    if (s.baseline) {
        d.baseline_y.assign(g, 0.0);
        s.baseline->calc_baseline(d.model_x, values, d.baseline_y);
        s.normalize_to_baseline(d.model_x, d.baseline_y);
    }
    if (const auto* lp = dynamic_cast<const ILinePosModel*>(s.model))
        for (std::size_t i = 0; i < s.model->subspec_count(); ++i) {
            PlotComponent c = line_positions_of(*lp, i, values);
            if (!c.groups.empty()) d.line_groups.push_back(std::move(c));
        }
    d.bounds.unite(curve_rect(d.model_x, d.model_y));
}

// The excluded ranges and the model's curves; without data drawn, the x
// bounds come from the model's range and the y range from its curve alone.
void add_model(PlotData& d, const PlotSources& s, std::span<const double> data_x) {
    d.xranges = model_xranges(*s.model);
    if (!d.bounds.spans()) {
        d.bounds = {};
        if (const auto* r = dynamic_cast<const ISubSpecRange*>(s.model)) {
            const auto [lo, hi] = r->range(*s.values);
            constexpr double none = std::numeric_limits<double>::infinity();
            if (hi > lo) d.bounds = {lo, none, hi, -none};
        }
    }
    if (d.bounds.x1 > d.bounds.x0) add_model_curves(d, s, data_x);
}

// The spectrum pane takes in the excluded ranges; without a curve there is
// nothing to draw.
void extend_to_xranges(PlotRect& bounds, const std::vector<XRange>& xranges) {
    if (!bounds.spans()) {
        bounds = {};
    } else if (!xranges.empty()) {
        bounds.x0 = std::min(bounds.x0, xranges.front().from);
        bounds.x1 = std::max(bounds.x1, xranges.back().to);
    }
}

void add_margins(PlotRect& bounds) {
    if (!bounds.spans()) return;
    give_height(bounds.y0, bounds.y1);
    const double m = (bounds.y1 - bounds.y0) / 64;
    bounds.y0 -= m;
    bounds.y1 += m;
}

// Three times the largest deviation, normalised at the first point; 0
// where that has no place on a plot.
double three_sigma_band(const PlotSources& s, std::span<const double> x, std::span<const double> sd,
                        double model_at_first) {
    double max_sd = 0;
    for (double v : sd)
        if (v > max_sd) max_sd = v;
    const std::vector<double> x0(2, x[0]);
    std::vector<double> m{model_at_first, model_at_first + max_sd};
    s.normalize_to_baseline(x0, m);
    const double band = 3 * (m[1] - m[0]);
    return band > 0 && has_place(band) ? band : 0;
}

// The difference of the counts from the model with its ±3σ band and its
// pane, and the χ² figures.
void add_difference(PlotData& d, const PlotSources& s, const PlotPoints& p) {
    const std::span<const double> x = p.x;
    // The model at the data points, for the band, the difference and the χ²;
    // without curves it is evaluated here.
    if (d.data_model.empty()) d.data_model = model_at(s, x);
    const std::vector<double>& model = d.data_model;
    d.three_sigma = three_sigma_band(s, x, p.sd, model[0]);

    d.difference = model;
    s.normalize_to_baseline(x, d.difference);
    for (std::size_t i = 0; i < x.size(); ++i) d.difference[i] = d.data_y[i] - d.difference[i];

    auto [lo, hi] = min_max(d.difference);
    lo = std::min(lo, -d.three_sigma);
    hi = std::max(hi, d.three_sigma);
    give_height(lo, hi);
    const double pad = (hi - lo) * 0.05;
    d.diff_bounds = {d.bounds.x0, lo - pad, d.bounds.x1, hi + pad};

    const ChiSquare c = chi_square_stats(s, x, p.y, p.sd, model, d.xranges);
    d.chi2 = c.chi2;
    d.chi2_reduced = c.reduced;
    d.chi2_sigma = c.sigma;
}

}  // namespace

// ---- PlotSources

void PlotSources::set_model(const IModel* m) {
    model = m;
    baseline = dynamic_cast<const IModelWithBaseline*>(m);
}

bool PlotSources::has_model() const {
    return model && values && values->size() == model->param_count();
}

bool PlotSources::normalizing() const {
    return normalize && has_model() && baseline && baseline->baseline_n0(*values) != 0;
}

void PlotSources::normalize_to_baseline(std::span<const double> x, std::span<double> y) const {
    if (normalizing()) baseline->normalize_to_baseline(x, *values, y);
}

const SpectrumEstimate* PlotSources::spectrum_estimate() const {
    if (estimate) return estimate;
    if (data && !data->x().empty() && !data->y().empty() && has_model())
        return data->estimate(model->is_emission());
    return nullptr;
}

std::size_t PlotSources::free_param_count() const {
    if (!values) return 0;
    const std::size_t n = values->size();
    std::vector<bool> fitted(n, true);
    if (lock)
        for (std::size_t i = 0; i < n; ++i) fitted[i] = lock->is_param_fitted(i);
    if (const auto* d = dynamic_cast<const IDistParams*>(model))
        for (const DistBlock& b : d->dist_blocks())
            for (std::uint64_t k = 0; k < b.count; ++k) {
                const std::uint64_t i = static_cast<std::uint64_t>(b.first) + k;
                if (i < n) fitted[i] = false;
            }
    return static_cast<std::size_t>(std::count(fitted.begin(), fitted.end(), true));
}

// ---- PlotRect

void PlotRect::unite(const PlotRect& other) {
    if (!other.spans()) return;
    if (!spans()) {
        *this = other;
        return;
    }
    x0 = std::min(x0, other.x0);
    y0 = std::min(y0, other.y0);
    x1 = std::max(x1, other.x1);
    y1 = std::max(y1, other.y1);
}

// ---- Model grid

std::vector<double> make_model_grid(double a, double b, std::span<const double> data_x) {
    // An extent wider than the doubles reach is cut to them.
    a = std::max(a, std::numeric_limits<double>::lowest());
    b = std::min(b, std::numeric_limits<double>::max());
    double h = (b - a) / 1000;
    if (!std::isfinite(h)) h = b / 1000 - a / 1000;
    std::vector<double> g{a, a};
    g.reserve(data_x.size() + 2 + 1000);
    // Fillers only between a and b, where no gap holds more than 1000 steps;
    // a step too small to tell from zero adds none.
    auto add = [&](double v) {
        const double last = g.back();
        if (h > 0 && v > last + h) {
            const double c = std::min(std::ceil((v - last) / h), 1001.0);
            const double spacing = (v - last) / c;
            for (double k = 1; k < c; ++k) {
                const double x = last + k * spacing;
                if (x > g.back() && x < v) g.push_back(x);
            }
        }
        if (v > g.back()) g.push_back(v);
    };
    // Data beyond b lie outside the model's extent: left out.
    for (double v : data_x)
        if (v <= b) add(v);
    add(b);
    const std::size_t n = g.size();
    const double first = g[1] + 3 * (g[1] - g[2]);
    const double past = g[n - 1] + 3 * (g[n - 1] - g[n - 2]);
    g[0] = std::max(first, std::numeric_limits<double>::lowest());
    g.push_back(std::min(past, std::numeric_limits<double>::max()));
    return g;
}

// ---- PlotData

void PlotData::build(const PlotSources& s) {
    *this = PlotData();
    const PlotPoints points = plot_points(s);
    const bool have_data = !points.x.empty();
    const bool have_model = s.has_model();

    if (have_data) add_data(*this, s, points);
    if (have_model) add_model(*this, s, points.x);
    extend_to_xranges(bounds, xranges);
    add_margins(bounds);
    if (have_data && have_model) add_difference(*this, s, points);
    if (const SpectrumEstimate* e = s.spectrum_estimate()) quality = e->depth_snr;
}

}  // namespace ost
