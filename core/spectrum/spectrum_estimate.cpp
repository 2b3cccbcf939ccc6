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
    lines = em_lines;
}

bool SpectrumEstimate::estimate(const IModelData& data, uint32_t smoothing) {
    reset();
    const std::span<const double> y = data.y().span();
    const std::span<const double> xs = data.x().span();
    const std::span<const double> sd = data.stddev().span();
    // The three arrays have one value per point; should a view disagree,
    // points beyond the shortest array are ignored.
    const size_t n = std::min({y.size(), xs.size(), sd.size()});
    if (n == 0) return false;
    const std::span<const double> x = xs.first(n);
    const size_t m = n;

    // Extremes: the first smallest and the last largest count.
    size_t i_lo = 0, i_hi = 0;
    for (size_t i = 1; i < n; ++i) {
        if (y[i] < y[i_lo]) i_lo = i;
        if (y[i] >= y[i_hi]) i_hi = i;
    }
    const double y_lo = y[i_lo], y_hi = y[i_hi];
    const double s_lo = sd[i_lo], s_hi = sd[i_hi];
    baseline = y_hi;
    em_baseline = y_lo;

    // One buffer of n values holds in turn the counts whose order
    // statistics give the baselines, the slope until its signs are taken,
    // and the smoothed counts. Each use writes it in full before reading.
    const std::unique_ptr<double[]> buffer = std::make_unique_for_overwrite<double[]>(n);
    advise_huge_pages(buffer.get(), n * sizeof(double));
    const std::span<double> work(buffer.get(), n);

    // Baselines as medians of the counts within 7.5 % of either end of the
    // range; many more low points than high ones means peaks over a low
    // baseline.
    if (y_lo < y_hi) {
        const double low_limit = 0.925 * y_lo + 0.075 * y_hi;
        const double high_limit = 0.075 * y_lo + 0.925 * y_hi;
        size_t low = 0, high = 0;
        for (size_t i = 0; i < n; ++i) {
            if (y[i] <= low_limit) ++low;
            if (y[i] >= high_limit) ++high;
        }
        if (low > 2 * high) emission = true;
        // Two order statistics of the counts (NaN last), as a full sort
        // would place them.
        const std::span<double> sorted = work;
        std::copy(y.begin(), y.begin() + ptrdiff_t(n), sorted.begin());
        const auto lo_at = sorted.begin() + ptrdiff_t(low / 2);
        const auto hi_at = sorted.begin() + ptrdiff_t(n - 1 - high / 2);
        // A lambda, not the function's address, so the comparisons inline.
        const auto less = [](double a, double b) { return nan_last_less(a, b); };
        std::nth_element(sorted.begin(), hi_at, sorted.end(), less);
        baseline = *hi_at;
        if (lo_at < hi_at) std::nth_element(sorted.begin(), lo_at, hi_at, less);
        em_baseline = *lo_at;
    }

    const double b = baseline;
    const double d = depth = b - y_lo;
    const double be = em_baseline;
    em_height = y_hi - be;

    // Half width of the central dip in points, from the raw counts.
    {
        const size_t s = n / 2;
        auto at_base = [&](double v) { return emission ? v <= b - 0.2 * d : v >= b - 0.2 * d; };
        auto at_half = [&](double v) { return emission ? v >= b - 0.5 * d : v <= b - 0.5 * d; };
        auto back_up = [&](double v) { return emission ? v <= b - 0.4 * d : v >= b - 0.4 * d; };
        size_t h = s;
        for (size_t i = s; i < n; ++i)
            if (at_base(y[i])) {
                h = i;
                break;
            }
        size_t j = h;
        for (size_t i = h; i < n; ++i)
            if (at_half(y[i])) {
                j = i;
                break;
            }
        size_t k = j + 2;
        for (size_t i = j + 2; i < n; ++i)
            if (back_up(y[i])) {
                k = i;
                break;
            }
        const uint32_t w = uint32_t((k - j) / 2);
        half_width_points = w >= 3 ? w : 2;

        const uint32_t s0 = smoothing != 0 ? smoothing : w;
        smoothing = std::min(uint32_t(m / 3), std::max(uint32_t(5), s0));
    }
    const uint32_t hs = smoothing;

    // Slope: values below a tenth of the steepest count as flat; only their
    // signs are kept.
    const std::unique_ptr<SlopeSign[]> slope_signs = std::make_unique_for_overwrite<SlopeSign[]>(n);
    advise_huge_pages(slope_signs.get(), n);
    const std::span<SlopeSign> slope(slope_signs.get(), n);
    {
        fir_filter(savitzky_golay_coefficients(4, 2 * hs, 1), y.first(n), work.data());
        double lo = work[0], hi = work[0];
        for (double v : work) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        const double t = 0.1 * std::max(std::abs(lo), std::abs(hi));
        for (size_t i = 0; i < n; ++i) slope[i] = slope_sign(work[i], t);
    }
    const std::span<const double> smoothed = work;
    fir_filter(savitzky_golay_coefficients(4, hs, 0), y.first(n), work.data());

    // Span of the smoothed counts at or below half depth.
    {
        const double level = b - 0.5 * d;
        size_t a = n, z = n;
        for (size_t i = 0; i < n; ++i)
            if (smoothed[i] <= level) {
                if (a == n) a = i;
                z = i;
            }
        const double xa = a == n ? x[0] : x[a];
        const double xz = z == n ? x[n - 1] : x[z];
        half_depth_span = xz - xa;
        half_depth_centre = (xa + xz) / 2;
    }
    // Span at or above half height of the emission.
    {
        const double level = be + 0.5 * em_height;
        size_t a = n, z = n;
        for (size_t i = 0; i < n; ++i)
            if (smoothed[i] >= level) {
                if (a == n) a = i;
                z = i;
            }
        if (a == n) a = 0;
        if (z == n) z = n - 1;
        em_half_height_span = x[z] - x[a];
        em_half_height_centre = (x[a] + x[z]) / 2;
    }

    depth_snr = (b - y_lo - s_lo) / s_lo;
    em_depth_snr = (y_hi - be - s_hi) / s_hi;

    double s0 = 0, s1 = 0, e0 = 0, e1 = 0, xsum = 0;
    for (size_t k = 0; k < n; ++k) {
        s0 += b - y[k];
        s1 += (b - y[k]) * x[k];
        e0 += y[k] - be;
        e1 += (y[k] - be) * x[k];
        xsum += x[k];
    }

    // Errors of the centroids from the deviations of the counts, and of the
    // second moments. The inner sum over l of
    // (x_l·t0 − t1)·(x_l·t0 + 2·x_k·t0 − 3·t1) splits into
    // P + 2·x_k·t0·Q with P = Σ(x_l·t0 − t1)(x_l·t0 − 3·t1) and
    // Q = Σ(x_l·t0 − t1), neither depending on k: linear in the point count.
    // The sums that need only the totals above share one pass over the
    // points, those that need P and Q a second (each sums in point order).
    axis_centre = (x[0] + x[m - 1]) / 2;
    centroid = s0 != 0 ? s1 / s0 : axis_centre;
    em_centroid = e0 != 0 ? e1 / e0 : axis_centre;
    const double mean = xsum / double(m);
    double c_sum = 0, em_c_sum = 0;         // centroid errors
    double pa = 0, qa = 0, pe = 0, qe = 0;  // P and Q of both halves
    double ma = 0, me = 0;                  // second moments about the axis mean
    for (size_t l = 0; l < n; ++l) {
        const double tc = (s1 - x[l] * s0) * sd[l];
        c_sum += tc * tc;
        const double te = (e1 - x[l] * e0) * sd[l];
        em_c_sum += te * te;
        const double dl = x[l] * s0 - s1;
        pa += dl * (x[l] * s0 - 3 * s1);
        qa += dl;
        const double em_dl = x[l] * e0 - e1;
        pe += em_dl * (x[l] * e0 - 3 * e1);
        qe += em_dl;
        const double dx = x[l] - mean;
        ma += dx * dx * (b - y[l]);
        me += dx * dx * (y[l] - be);
    }
    if (s0 != 0) centroid_error = std::sqrt(c_sum) / (s0 * s0);
    if (e0 != 0) em_centroid_error = std::sqrt(em_c_sum) / (e0 * e0);
    second_moment = s0 != 0 ? ma / s0 : 0;
    em_second_moment = e0 != 0 ? me / e0 : 0;
    {
        double sum = 0, em_sum = 0;
        for (size_t k = 0; k < n; ++k) {
            const double ak = (b - y[k]) * (pa + 2 * x[k] * s0 * qa);
            const double dk = x[k] * s0 - s1;
            const double t = (ak - dk * dk * s0) * sd[k];
            sum += t * t;
            const double em_ak = (y[k] - be) * (pe + 2 * x[k] * e0 * qe);
            const double em_dk = x[k] * e0 - e1;
            const double em_t = (em_ak - em_dk * em_dk * e0) * sd[k];
            em_sum += em_t * em_t;
        }
        second_moment_error = s0 != 0 ? std::sqrt(sum) / (s0 * s0 * s0 * s0) : 0.0;
        em_second_moment_error = e0 != 0 ? std::sqrt(em_sum) / (e0 * e0 * e0 * e0) : 0.0;
    }

    if (m >= 2) {
        double sa = 0, se = 0, err = 0;
        for (size_t k = 0; k + 1 < m; ++k) {
            const double dx = x[k + 1] - x[k];
            sa += std::abs(b - smoothed[k]) * dx;
            se += std::abs(smoothed[k] - be) * dx;
            err += (dx * sd[k]) * (dx * sd[k]);
        }
        area = sa;
        em_area = se;
        area_error = em_area_error = std::sqrt(err);
    } else {
        area = em_area = area_error = em_area_error = 0;
    }

    // Lines where the slope changes sign.
    for (size_t k = 0; k + 3 < n; ++k) {
        const SlopeSign here = slope[k], next = slope[k + 1];
        if (here == kFalling && (next == kFlat || next == kRising))
            detect_lines(x, smoothed, slope, hs, b, +1, k, lines);
        else if (here == kRising && (next == kFlat || next == kFalling))
            detect_lines(x, smoothed, slope, hs, be, -1, k, em_lines);
    }

    // Full width at half height of the first line.
    line_width = 0;
    auto width_of = [&](const DetectedLine& line, double base, bool above) {
        const double half = (base + line.level) / 2;
        auto reached = [&](double v) { return above ? v >= half : v <= half; };
        const size_t p = size_t(line.index);
        size_t r = p, q = p;
        for (size_t i = p; i < n; ++i)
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
    };
    if (!lines.empty())
        line_width = width_of(lines.front(), b, true);
    else if (!em_lines.empty())
        line_width = width_of(em_lines.front(), be, false);

    valid = true;
    return true;
}

}  // namespace ost
