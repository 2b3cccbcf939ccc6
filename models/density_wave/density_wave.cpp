/*
 * Computes what the density-wave types share besides their spectra: a velocity range, starting
 * values, and the data and titles of the extra graphs. getGraph picks a graph by index: 0 and 1
 * sample the shift or the field point by point and pass the gradients at each point to band_error,
 * while 2 hands |H| as a function to field_histogram. That function samples the field twice, first
 * for the extremes that fix the bins, then for the counts.
 */
#include "models/density_wave/density_wave.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pv_sextet.h"
#include "models/density_wave/density_wave_kernel.h"

namespace ost {

namespace {

using density_wave_detail::pi;
using density_wave_detail::WavePointAt;

// Position of sample j of `count` along one period.
double sample_at(int j, int count) {
    // Both ends are included: count = 5 gives 0, 0.25, 0.5, 0.75, 1. A count of 1 would divide by
    // zero, so it gives 0.
    return count > 1 ? static_cast<double>(j) / static_cast<double>(count - 1) : 0.0;
}

// The bin of a sample at t bin widths above lo: rounded to the nearest
// integer, halves away from zero, below 0 in bin 0 and from `bins` on in the
// last bin. The comparisons come before the conversion, so an infinite or
// far-off t never reaches it.
int bin_of(double t, int bins) {
    if (!(t > 0)) return 0;
    // The constant is the largest double below 0.5. With 0.5 itself, t = 0.49999999999999994 would
    // add up to 1.0 and land in bin 1; this way it stays in bin 0, while t = 0.5 still rounds up
    // to 1.
    const double r = t + 0.49999999999999994;
    if (r >= static_cast<double>(bins)) return bins - 1;
    return static_cast<int>(r);
}

// A term of an error band: the parameter index and the graph's gradient.
struct BandTerm {
    uint64_t index;
    double gradient;
};

// √(gᵀ·C·g) over the terms; a negative sum from rounding counts as 0.
double band_error(std::span<const BandTerm> terms, const span2d& cov) {
    // Pairs are visited in both orders, so a covariance counts twice: gradients 1 and 1 with
    // variances 4 and 1 and covariance 2 give 4 + 2 + 2 + 1 = 9, an error of 3.
    double sum = 0;
    for (const BandTerm& a : terms) {
        if (a.index >= cov.rows) continue;
        for (const BandTerm& b : terms)
            if (b.index < cov.columns) sum += a.gradient * b.gradient * cov(a.index, b.index);
    }
    return std::sqrt(std::max(sum, 0.0));
}

// H at t along the period.
double field_at(double t, double H0, WaveHarmonics h) {
    double H = H0;
    for (int k = 0; k < wave_harmonics; ++k) H += h[k] * std::sin((2 * k + 1) * (2 * pi * t));
    return H;
}

}  // namespace

std::pair<double, double> sdw_range(const Isotope& isotope, double delta0, double epsilon0,
                                    double H0, double gamma, WaveHarmonics h, WaveHarmonics d) {
    double Hm = H0;
    for (double v : h) Hm += std::abs(v);
    double D = 0;
    for (double v : d) D += std::abs(v);
    const std::array<double, 6> lines = sextet_lines(&isotope, delta0, epsilon0, Hm);
    const double margin = 12 * std::abs(gamma) + D;
    const auto [lo, hi] = std::minmax_element(lines.begin(), lines.end());
    return {*lo - margin, *hi + margin};
}

WaveGuess density_wave_guess(const Isotope& isotope, const SpectrumEstimate& estimate) {
    const auto& lines = estimate.lines;
    WaveGuess g{estimate.centroid, 0};
    double spread = estimate.half_depth_span;
    if (lines.size() >= 5) {
        g.delta0 = (lines.front().x + lines.back().x) * 0.5;
        spread = lines.back().x - lines.front().x;
    }
    const double h1 = spread / std::abs(isotope.sextet_span);
    if (std::isfinite(h1)) g.h1 = h1;
    return g;
}

void field_histogram(int qxPoints, int HPoints, int DPoints, std::function<double(double)> field,
                     std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) {
    err.clear();
    double m = std::numeric_limits<double>::infinity();
    double M = -m;
    for (int j = 0; j < qxPoints; ++j) {
        const double v = field(sample_at(j, qxPoints));
        if (!std::isfinite(v)) continue;
        m = std::min(m, v);
        M = std::max(M, v);
    }
    if (DPoints < 1 || m > M) {
        x.clear();
        y.clear();
        return;
    }
    double c = 0.1 * (M - m);
    // A constant field of 50 gives c = 5 and bins from 45 to 55; with DPoints = 10 the step is 1
    // and the samples fall in bin 5, at x = 50.
    if (!(c > 0)) c = m != 0 ? 0.1 * std::abs(m) : 0.1;
    const double hi = M + c;
    double lo = std::max(0.0, m - c);
    // For a field between −100 and −50, c = 5 puts hi at −45, below the floor of 0; lo then moves
    // to −105 so that the step stays positive.
    if (!(hi > lo)) lo = m - c;
    const double step = (hi - lo) / DPoints;

    x.resize(DPoints);
    y.assign(DPoints, 0.0);
    // Centres start at lo itself: a field from 0 to 100 with DPoints = 11 gives step 10 and
    // centres 0, 10 … 100; a sample of 14 is counted at 10, one of 15 at 20.
    for (int k = 0; k < DPoints; ++k) x[k] = lo + k * step;
    const double inv_step = 1 / step;
    for (int j = 0; j < HPoints; ++j) {
        const double v = field(sample_at(j, HPoints));
        if (std::isnan(v)) continue;
        y[bin_of((v - lo) * inv_step, DPoints)] += 1;
    }
    const double scale = 1.0 / HPoints;
    for (double& f : y) f *= scale;
}

void SDW_CDW_Base::getGraph(const GraphArgs& args, uint64_t index, std::vector<double>& x,
                            std::vector<double>& y, std::vector<double>& err, span2d cov, double H0,
                            WaveHarmonics h, double phase, WaveHarmonics d) const {
    if (index == 2) {
        std::array<double, wave_harmonics> harmonics;
        std::copy(h.begin(), h.end(), harmonics.begin());
        const auto magnitude = [H0, harmonics](double t) {
            return std::abs(field_at(t, H0, harmonics));
        };
        field_histogram(qxPoints, HPoints, DPoints, magnitude, x, y, err);
        return;
    }
    if (index > 1) return;

    const int n = qxPoints;
    const double phase_rad = phase * pi / 180;
    const bool band = !cov.empty();
    x.resize(n + 1);
    y.resize(n + 1);
    if (band)
        err.resize(n + 1);
    else
        err.clear();

    // Clamped because terms has room for one parameter plus wave_harmonics, and sines and
    // field_sin for wave_harmonics values.
    const uint64_t field_count = std::min<uint64_t>(args.fieldHarmonicCount, wave_harmonics);
    const uint64_t shift_count = std::min<uint64_t>(args.shiftHarmonicCount, wave_harmonics);
    BandTerm terms[1 + wave_harmonics];
    for (int i = 0; i < n; ++i) {
        const WavePointAt at(i, n);
        x[i] = at.qx;
        size_t count = 0;
        if (index == 0) {
            double v = 0, slope = 0, sines[wave_harmonics];
            for (int k = 0; k < wave_harmonics; ++k) {
                const double arg = 2 * (k + 1) * at.qx + phase_rad;
                sines[k] = std::sin(arg);
                v += d[k] * sines[k];
                slope += d[k] * std::cos(arg);
            }
            y[i] = v;
            // The phase parameter is in degrees, so the derivative by radians is scaled by π/180;
            // the derivative by a shift amplitude is its sine, kept from the sum above.
            terms[count++] = {args.phaseIndex, pi / 180 * slope};
            for (uint64_t k = 0; k < shift_count; ++k)
                terms[count++] = {args.shiftHarmonicIndex + k, sines[k]};
        } else {
            y[i] = density_wave_detail::wave_field(at, H0, h.data());
            terms[count++] = {args.fieldIndex, 1.0};
            for (uint64_t k = 0; k < field_count; ++k)
                terms[count++] = {args.fieldHarmonicIndex + k, at.field_sin[k]};
        }
        if (band) err[i] = band_error({terms, count}, cov);
    }
    x[n] = 2 * pi;
    // Copied, not evaluated at 2π, so that rounding cannot leave a gap between the ends of the
    // curve.
    y[n] = y[0];
    if (band) err[n] = err[0];
}

void SDW_CDW_Base::extraGraphTitles(size_t index, std::u16string& xLabel,
                                    std::u16string& title) const {
    // Rows follow the graph indexes of getGraph.
    static constexpr std::u16string_view labels[3][2] = {
        {u"qx", u"δ(qx)"}, {u"qx", u"H(qx)"}, {u"H", u"p(H)"}};
    xLabel.clear();
    title.clear();
    if (index > 2) return;
    xLabel = labels[index][0];
    title = labels[index][1];
}

}  // namespace ost
