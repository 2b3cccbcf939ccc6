#include "core/spectrum/spectrum_estimate.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

#include "core/base/huge_pages.h"
#include "core/numeric/smoothing.h"

namespace ost {

namespace {

// Orders NaN after every number so sorting stays well defined.
bool nan_last_less(double a, double b) {
    if (std::isnan(b)) return !std::isnan(a);
    return a < b;
}

// The slope at each point after its small values were set to 0, reduced to
// what line detection asks of it: below, at or above 0, or NaN (none).
enum SlopeSign : int8_t { kFalling = -1, kFlat = 0, kRising = 1, kUnordered = 2 };

SlopeSign slope_sign(double v, double flat_below) {
    if (std::abs(v) < flat_below) return kFlat;
    if (v < 0) return kFalling;
    if (v > 0) return kRising;
    return v == 0 ? kFlat : kUnordered;
}

// Line detection (both polarities). sign = +1 finds minima (slope from
// negative to non-negative) below `level`, -1 maxima above it.
void detect_lines(std::span<const double> x, std::span<const double> smoothed,
                  std::span<const SlopeSign> slope, uint32_t smooth_hw, double level, int sign,
                  size_t k, std::vector<DetectedLine>& out) {
    const size_t n = slope.size();
    const size_t reach = size_t(4) * smooth_hw;
    for (size_t l = 1; l < reach && k + l < n; ++l) {
        const SlopeSign v = slope[k + l];
        if (v == -sign) return;
        if (v == sign) {
            const size_t p = k + l / 2;  // middle of the flat run
            if (sign * smoothed[p] < sign * level) {
                out.push_back({x[p], smoothed[p], int64_t(p)});
                return;
            }
        }
    }
}

// The points an estimate reads, all of one length.
struct EstimatePoints {
    std::span<const double> x, y, sd;
    size_t size() const { return x.size(); }
};

// The first smallest and the last largest count.
struct Extremes {
    size_t lo = 0, hi = 0;
};

Extremes find_extremes(std::span<const double> y) {
    Extremes e;
    for (size_t i = 1; i < y.size(); ++i) {
        if (y[i] < y[e.lo]) e.lo = i;
        if (y[i] >= y[e.hi]) e.hi = i;
    }
    return e;
}

// Baselines as medians of the counts within 7.5 % of either end of the
// range; many more low points than high ones means peaks over a low
// baseline. `work` receives the counts, to take order statistics of.
void estimate_baselines(SpectrumEstimate& e, std::span<const double> y, double y_lo, double y_hi,
                        std::span<double> work) {
    e.baseline = y_hi;
    e.em_baseline = y_lo;
    if (!(y_lo < y_hi)) return;
    const size_t n = y.size();
    const double low_limit = 0.925 * y_lo + 0.075 * y_hi;
    const double high_limit = 0.075 * y_lo + 0.925 * y_hi;
    size_t low = 0, high = 0;
    for (size_t i = 0; i < n; ++i) {
        if (y[i] <= low_limit) ++low;
        if (y[i] >= high_limit) ++high;
    }
    if (low > 2 * high) e.emission = true;
    // Two order statistics of the counts (NaN last), as a full sort would
    // place them.
    const std::span<double> sorted = work;
    std::copy(y.begin(), y.end(), sorted.begin());
    const auto lo_at = sorted.begin() + ptrdiff_t(low / 2);
    const auto hi_at = sorted.begin() + ptrdiff_t(n - 1 - high / 2);
    // A lambda, not the function's address, so the comparisons inline.
    const auto less = [](double a, double b) { return nan_last_less(a, b); };
    std::nth_element(sorted.begin(), hi_at, sorted.end(), less);
    e.baseline = *hi_at;
    if (lo_at < hi_at) std::nth_element(sorted.begin(), lo_at, hi_at, less);
    e.em_baseline = *lo_at;
}

// The first index from `from` on whose count is `reached`; `from` when none.
template <class Reached>
size_t first_reaching(std::span<const double> y, size_t from, Reached reached) {
    for (size_t i = from; i < y.size(); ++i)
        if (reached(y[i])) return i;
    return from;
}

// Half width of the central dip in points, from the raw counts: from the
// middle on, where the counts first lie near the baseline, then at half
// depth, then back up.
uint32_t central_dip_half_width(std::span<const double> y, double b, double d, bool emission) {
    auto at_base = [&](double v) { return emission ? v <= b - 0.2 * d : v >= b - 0.2 * d; };
    auto at_half = [&](double v) { return emission ? v >= b - 0.5 * d : v <= b - 0.5 * d; };
    auto back_up = [&](double v) { return emission ? v <= b - 0.4 * d : v >= b - 0.4 * d; };
    const size_t h = first_reaching(y, y.size() / 2, at_base);
    const size_t j = first_reaching(y, h, at_half);
    const size_t k = first_reaching(y, j + 2, back_up);
    return uint32_t((k - j) / 2);
}

// The Savitzky-Golay half width: the one asked for, else the dip's, raised
// to 5, then cut to a third of the points.
uint32_t smoothing_half_width(uint32_t asked, uint32_t dip_half_width, size_t n) {
    const uint32_t s0 = asked != 0 ? asked : dip_half_width;
    return std::min(uint32_t(n / 3), std::max(uint32_t(5), s0));
}

// Slope: values below a tenth of the steepest count as flat; only their
// signs are kept. `work` receives the slope.
void take_slope_signs(std::span<const double> y, uint32_t hs, std::span<double> work,
                      std::span<SlopeSign> slope) {
    fir_filter(savitzky_golay_coefficients(4, 2 * hs, 1), y, work.data());
    double lo = work[0], hi = work[0];
    for (double v : work) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double t = 0.1 * std::max(std::abs(lo), std::abs(hi));
    for (size_t i = 0; i < work.size(); ++i) slope[i] = slope_sign(work[i], t);
}

// The x span from the first to the last smoothed count that is `reached`
// (the whole axis when none is), and its centre.
struct XSpan {
    double width = 0, centre = 0;
};

template <class Reached>
XSpan span_reaching(std::span<const double> x, std::span<const double> smoothed, Reached reached) {
    const size_t n = x.size();
    size_t a = n, z = n;
    for (size_t i = 0; i < n; ++i)
        if (reached(smoothed[i])) {
            if (a == n) a = i;
            z = i;
        }
    const double xa = a == n ? x[0] : x[a];
    const double xz = z == n ? x[n - 1] : x[z];
    return {xz - xa, (xa + xz) / 2};
}

// Span of the smoothed counts at or below half depth, and at or above half
// height of the emission.
void half_height_spans(SpectrumEstimate& e, std::span<const double> x,
                       std::span<const double> smoothed, double b, double d, double be) {
    const double level = b - 0.5 * d;
    const XSpan dip = span_reaching(x, smoothed, [&](double v) { return v <= level; });
    e.half_depth_span = dip.width;
    e.half_depth_centre = dip.centre;
    const double em_level = be + 0.5 * e.em_height;
    const XSpan peak = span_reaching(x, smoothed, [&](double v) { return v >= em_level; });
    e.em_half_height_span = peak.width;
    e.em_half_height_centre = peak.centre;
}

// Zeroth and first moments of the dip below the baseline b and of the
// peak above the baseline be, and the sum of x.
struct Moments {
    double s0 = 0, s1 = 0, e0 = 0, e1 = 0, xsum = 0;
};

Moments sum_moments(const EstimatePoints& p, double b, double be) {
    const std::span<const double> x = p.x, y = p.y;
    Moments s;
    for (size_t k = 0; k < p.size(); ++k) {
        s.s0 += b - y[k];
        s.s1 += (b - y[k]) * x[k];
        s.e0 += y[k] - be;
        s.e1 += (y[k] - be) * x[k];
        s.xsum += x[k];
    }
    return s;
}

// P and Q of the second-moment errors, for both halves.
struct ErrorSums {
    double pa = 0, qa = 0, pe = 0, qe = 0;
};

// Centroids, their errors from the deviations of the counts, and the
// second moments about the axis mean; returns the sums the second-moment
// errors need. Their inner sum over l of
// (x_l·t0 − t1)·(x_l·t0 + 2·x_k·t0 − 3·t1) splits into
// P + 2·x_k·t0·Q with P = Σ(x_l·t0 − t1)(x_l·t0 − 3·t1) and
// Q = Σ(x_l·t0 − t1), neither depending on k: linear in the point count.
// The sums that need only the totals share this pass over the points,
// those that need P and Q a second (each sums in point order).
ErrorSums centroids_and_second_moments(SpectrumEstimate& e, const EstimatePoints& p,
                                       const Moments& s, double b, double be) {
    const std::span<const double> x = p.x, y = p.y, sd = p.sd;
    const size_t n = p.size();
    const double s0 = s.s0, s1 = s.s1, e0 = s.e0, e1 = s.e1;
    e.axis_centre = (x[0] + x[n - 1]) / 2;
    e.moments = s0 != 0;
    e.em_moments = e0 != 0;
    e.centroid = s0 != 0 ? s1 / s0 : e.axis_centre;
    e.em_centroid = e0 != 0 ? e1 / e0 : e.axis_centre;
    const double mean = s.xsum / double(n);
    double c_sum = 0, em_c_sum = 0;  // centroid errors
    ErrorSums q;
    double ma = 0, me = 0;  // second moments about the axis mean
    for (size_t l = 0; l < n; ++l) {
        const double tc = (s1 - x[l] * s0) * sd[l];
        c_sum += tc * tc;
        const double te = (e1 - x[l] * e0) * sd[l];
        em_c_sum += te * te;
        const double dl = x[l] * s0 - s1;
        q.pa += dl * (x[l] * s0 - 3 * s1);
        q.qa += dl;
        const double em_dl = x[l] * e0 - e1;
        q.pe += em_dl * (x[l] * e0 - 3 * e1);
        q.qe += em_dl;
        const double dx = x[l] - mean;
        ma += dx * dx * (b - y[l]);
        me += dx * dx * (y[l] - be);
    }
    if (s0 != 0) e.centroid_error = std::sqrt(c_sum) / (s0 * s0);
    if (e0 != 0) e.em_centroid_error = std::sqrt(em_c_sum) / (e0 * e0);
    e.second_moment = s0 != 0 ? ma / s0 : 0;
    e.em_second_moment = e0 != 0 ? me / e0 : 0;
    return q;
}

void second_moment_errors(SpectrumEstimate& e, const EstimatePoints& p, const Moments& s,
                          const ErrorSums& q, double b, double be) {
    const std::span<const double> x = p.x, y = p.y, sd = p.sd;
    const double s0 = s.s0, s1 = s.s1, e0 = s.e0, e1 = s.e1;
    double sum = 0, em_sum = 0;
    for (size_t k = 0; k < p.size(); ++k) {
        const double ak = (b - y[k]) * (q.pa + 2 * x[k] * s0 * q.qa);
        const double dk = x[k] * s0 - s1;
        const double t = (ak - dk * dk * s0) * sd[k];
        sum += t * t;
        const double em_ak = (y[k] - be) * (q.pe + 2 * x[k] * e0 * q.qe);
        const double em_dk = x[k] * e0 - e1;
        const double em_t = (em_ak - em_dk * em_dk * e0) * sd[k];
        em_sum += em_t * em_t;
    }
    e.second_moment_error = s0 != 0 ? std::sqrt(sum) / (s0 * s0 * s0 * s0) : 0.0;
    e.em_second_moment_error = e0 != 0 ? std::sqrt(em_sum) / (e0 * e0 * e0 * e0) : 0.0;
}

// Areas between the smoothed counts and either baseline, and their error.
void areas(SpectrumEstimate& e, const EstimatePoints& p, std::span<const double> smoothed, double b,
           double be) {
    const std::span<const double> x = p.x, sd = p.sd;
    const size_t n = p.size();
    if (n < 2) {
        e.area = e.em_area = e.area_error = e.em_area_error = 0;
        return;
    }
    double sa = 0, se = 0, err = 0;
    for (size_t k = 0; k + 1 < n; ++k) {
        const double dx = x[k + 1] - x[k];
        sa += std::abs(b - smoothed[k]) * dx;
        se += std::abs(smoothed[k] - be) * dx;
        err += (dx * sd[k]) * (dx * sd[k]);
    }
    e.area = sa;
    e.em_area = se;
    e.area_error = e.em_area_error = std::sqrt(err);
}

// Lines where the slope changes sign: dips below b, peaks above be.
void find_lines(SpectrumEstimate& e, std::span<const double> x, std::span<const double> smoothed,
                std::span<const SlopeSign> slope, uint32_t hs, double b, double be) {
    for (size_t k = 0; k + 3 < slope.size(); ++k) {
        const SlopeSign here = slope[k], next = slope[k + 1];
        if (here == kFalling && (next == kFlat || next == kRising))
            detect_lines(x, smoothed, slope, hs, b, +1, k, e.lines);
        else if (here == kRising && (next == kFlat || next == kFalling))
            detect_lines(x, smoothed, slope, hs, be, -1, k, e.em_lines);
    }
}

// Full width at half height of a line over `base`, on the smoothed counts.
double line_full_width(const DetectedLine& line, double base, bool above, std::span<const double> x,
                       std::span<const double> smoothed) {
    const double half = (base + line.level) / 2;
    auto reached = [&](double v) { return above ? v >= half : v <= half; };
    const size_t p = size_t(line.index);
    size_t r = p, q = p;
    for (size_t i = p; i < smoothed.size(); ++i)
        if (reached(smoothed[i])) {
            r = i;
            break;
        }
    for (size_t i = p + 1; i-- > 0;)
        if (reached(smoothed[i])) {
            q = i;
            break;
        }
    return x[r] - x[q];
}

// Full width at half height of the first line found, a dip's before a
// peak's; 0 without lines.
double first_line_width(const SpectrumEstimate& e, std::span<const double> x,
                        std::span<const double> smoothed, double b, double be) {
    if (!e.lines.empty()) return line_full_width(e.lines.front(), b, true, x, smoothed);
    if (!e.em_lines.empty()) return line_full_width(e.em_lines.front(), be, false, x, smoothed);
    return 0;
}

}  // namespace

void SpectrumEstimate::apply(bool emission_half) {
    if (!emission_half) return;
    baseline = em_baseline;
    depth = em_height;
    depth_snr = em_depth_snr;
    area = em_area;
    area_error = em_area_error;
    half_depth_span = em_half_height_span;
    half_depth_centre = em_half_height_centre;
    centroid = em_centroid;
    centroid_error = em_centroid_error;
    second_moment = em_second_moment;
    second_moment_error = em_second_moment_error;
    moments = em_moments;
    lines = em_lines;
}

bool SpectrumEstimate::estimate(const IModelData& data, uint32_t smoothing) {
    reset();
    const std::span<const double> ys = data.y().span();
    const std::span<const double> xs = data.x().span();
    const std::span<const double> sds = data.stddev().span();
    // The three arrays have one value per point; should a view disagree,
    // points beyond the shortest array are ignored.
    const size_t n = std::min({ys.size(), xs.size(), sds.size()});
    if (n == 0) return false;
    const EstimatePoints p{xs.first(n), ys.first(n), sds.first(n)};
    const std::span<const double> x = p.x, y = p.y;

    const Extremes ex = find_extremes(y);
    const double y_lo = y[ex.lo], y_hi = y[ex.hi];
    const double s_lo = p.sd[ex.lo], s_hi = p.sd[ex.hi];

    // One buffer of n values holds in turn the counts whose order
    // statistics give the baselines, the slope until its signs are taken,
    // and the smoothed counts. Each use writes it in full before reading.
    const std::unique_ptr<double[]> buffer = std::make_unique_for_overwrite<double[]>(n);
    advise_huge_pages(buffer.get(), n * sizeof(double));
    const std::span<double> work(buffer.get(), n);

    estimate_baselines(*this, y, y_lo, y_hi, work);
    const double b = baseline;
    const double d = depth = b - y_lo;
    const double be = em_baseline;
    em_height = y_hi - be;

    const uint32_t w = central_dip_half_width(y, b, d, emission);
    half_width_points = w >= 3 ? w : 2;
    const uint32_t hs = smoothing_half_width(smoothing, w, n);

    const std::unique_ptr<SlopeSign[]> slope_signs = std::make_unique_for_overwrite<SlopeSign[]>(n);
    advise_huge_pages(slope_signs.get(), n);
    const std::span<SlopeSign> slope(slope_signs.get(), n);
    take_slope_signs(y, hs, work, slope);
    const std::span<const double> smoothed = work;
    fir_filter(savitzky_golay_coefficients(4, hs, 0), y, work.data());

    half_height_spans(*this, x, smoothed, b, d, be);

    depth_snr = (b - y_lo - s_lo) / s_lo;
    em_depth_snr = (y_hi - be - s_hi) / s_hi;

    const Moments sums = sum_moments(p, b, be);
    const ErrorSums pq = centroids_and_second_moments(*this, p, sums, b, be);
    second_moment_errors(*this, p, sums, pq, b, be);

    areas(*this, p, smoothed, b, be);

    find_lines(*this, x, smoothed, slope, hs, b, be);

    line_width = first_line_width(*this, x, smoothed, b, be);

    valid = true;
    return true;
}

}  // namespace ost
