/*
 * Turns the parameter vector of a magnetic sextet into six pseudo-Voigt lines and derives
 * everything else from them. Both models pass through SextetLines, which computes positions,
 * widths and areas on doubles or dual numbers. The spectrum, its partials, the line lists and the
 * plotted range all read that one result, so they cannot drift apart. Starting values take a
 * separate path: sextet_guess fills a complete vector, while the peak-based step overwrites at
 * most δ, ε, Hn and Γ₁ and relies on the rest being set already.
 */
#include "core/subspec/pv_sextet.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"

namespace ost {

// The lines must be in ascending position for Hn to come out non-negative. With any other count
// the caller's three values stand.
void sextet_from_peaks(const Isotope& isotope, const SpectrumEstimate& estimate, double& delta,
                       double& epsilon, double& field) {
    const auto& l = estimate.lines;
    const double k1 = isotope.sextet_span;
    switch (l.size()) {
        case 6:
            delta = (l[0].x + l[1].x + l[4].x + l[5].x) / 4;
            epsilon = (l[0].x + l[5].x - l[1].x - l[4].x) / 4;
            field = (l[5].x - l[0].x) / std::abs(k1);
            break;
        case 4:
            delta = (l[0].x + l[3].x) / 2;
            // Without the outer pair only δ − ε can be measured, so the whole centre goes to δ.
            epsilon = 0;
            field = (l[3].x - l[0].x) / std::abs(k1 * isotope.alpha);
            break;
        case 2:
            delta = (l[0].x + l[1].x) / 2;
            epsilon = 0;
            field = (l[1].x - l[0].x) / std::abs(k1 * isotope.beta);
            break;
        default:
            break;
    }
}

namespace {

// Everything a sextet evaluates per call: positions, widths, κ = 2/width and
// areas of the six lines, on double or a dual number. `Full` reads the
// parameter layout of PseudoVoigtSextet.
template <class S, bool Full>
struct SextetLines {
    std::array<S, 6> pos, width, kappa, area;
    S alpha;

    template <class Params>
    SextetLines(const Isotope* iso, const Params& p) {
        const S& I = p[0];
        const S& r2 = p[1];
        const S& r3 = p[2];
        // With I = 1 and ratios 2/3 and 1/3, f is 0.25 and the areas are 1/4, 1/6 and 1/12, each
        // twice, which sum to 1.
        const S f = 0.5 / (1.0 + r2 + r3);
        const S a1 = I * f;
        const S a2 = a1 * r2;
        const S a3 = a1 * r3;
        area = {a1, a2, a3, a3, a2, a1};
        if constexpr (Full) {
            pos = pv_detail::sextet_positions<S>(iso, p[3], p[4], p[5], p[6], p[7]);
            const S& G1 = p[8];
            const S G2 = G1 * p[9];
            const S G3 = G1 * p[10];
            width = {G1, G2, G3, G3 * p[11], G2 * p[12], G1 * p[13]};
            alpha = p[14];
        } else {
            pos = pv_detail::sextet_positions<S>(iso, p[3], p[4], p[5], S(0.0), S(0.0));
            const S& G1 = p[6];
            const S G2 = G1 * p[7];
            const S G3 = G1 * p[8];
            width = {G1, G2, G3, G3, G2, G1};
            alpha = p[9];
        }
        // A zero width would make κ infinite; the lower limits in both parameter tables are above
        // zero.
        for (int j = 0; j < 6; ++j) kappa[j] = S(2.0) / width[j];
    }

    // The six lines for the sum. The simple sextet's lines j and 5 − j share
    // area and width, so they share one pair: one A·κ and one κ.
    static constexpr std::size_t pairs = Full ? 6 : 3;
    PseudoVoigtLines<S, 6, pairs> sum_lines() const {
        PseudoVoigtLines<S, 6, pairs> l;
        l.pos = pos;
        // For the simple sextet this reads entries 0 to 2 only, which holds because its areas and
        // widths are mirror-symmetric. Giving that branch unequal partners would require six
        // pairs.
        for (std::size_t m = 0; m < pairs; ++m) {
            l.kappa[m] = kappa[m];
            l.area_kappa[m] = area[m] * kappa[m];
        }
        l.alpha = alpha;
        return l;
    }
};

template <bool Full>
void sextet_calc(const Isotope* iso, std::span<const double> x, std::span<const double> p,
                 double* out) {
    pseudo_voigt_sum(SextetLines<double, Full>(iso, p).sum_lines(), x, out);
}

template <bool Full, int N, class Out>
void sextet_calc_dual(const Isotope* iso, std::span<const double> x, std::span<const Dual<N>> p,
                      const Out& out) {
    pseudo_voigt_sum(SextetLines<Dual<N>, Full>(iso, p).sum_lines(), x, out);
}

template <bool Full>
LineList sextet_line_list(const Isotope* iso, std::span<const double> p) {
    const SextetLines<double, Full> l(iso, p);
    LineList out;
    for (int j = 0; j < 6; ++j) out.push_back({l.pos[j], l.width[j], l.area[j]});
    return out;
}

template <bool Full, int N>
DualLineList<N> sextet_line_info(const Isotope* iso, std::span<const Dual<N>> p) {
    const SextetLines<Dual<N>, Full> l(iso, p);
    DualLineList<N> out;
    for (int j = 0; j < 6; ++j) out.push_back({l.pos[j], l.width[j], l.area[j]});
    return out;
}

// Extends the outermost positions by 12 times the largest absolute width. Lines from −5 to 5 with
// a widest Γ of 0.3 give −8.6 to 8.6.
template <bool Full>
std::pair<double, double> sextet_range(const Isotope* iso, std::span<const double> p) {
    const SextetLines<double, Full> l(iso, p);
    double w = 0;
    for (double g : l.width) w = std::max(w, std::abs(g));
    w *= 12;
    std::pair<double, double> r{std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
    for (double pos : l.pos) {
        if (pos - w < r.first) r.first = pos - w;
        if (pos + w > r.second) r.second = pos + w;
    }
    return r;
}

// Starting values common to both sextets; `g1` is the index of Γ₁, the
// ratios follow it up to α.
void sextet_guess(const Isotope* iso, const SpectrumEstimate& e, std::span<double> p, size_t g1) {
    const double gt = natural_width_or_default(iso);
    p[0] = 1;
    // Together with the next value this starts the line areas at 3:2:1 from the outer to the inner
    // pair.
    p[1] = 2.0 / 3.0;
    p[2] = 1.0 / 3.0;
    p[3] = e.centroid;
    p[4] = 0;
    const double s = e.half_depth_span - 2 * gt;
    const double k1 = iso ? std::abs(iso->sextet_span) : 0.0;
    // The NaN test has to come first, since std::max(NaN, 0.0) returns NaN. A null isotope makes
    // k1 zero and gives Hn = 0 instead of a division by zero, and a span below two natural widths
    // also gives 0.
    p[5] = (std::isnan(s) || k1 == 0) ? 0.0 : std::max(s, 0.0) / k1;
    // Clears a₊ and a₋ in the full sextet; runs zero times for the simple one, where g1 is 6.
    for (size_t j = 6; j < g1; ++j) p[j] = 0;
    p[g1] = 2.5 * gt;
    // Stops before the last element, which is α, so p must be exactly param_count long.
    for (size_t j = g1 + 1; j + 1 < p.size(); ++j) p[j] = 1;
    p[p.size() - 1] = 0;
}

void sextet_init_from_peaks(const Isotope* iso, const SpectrumEstimate& e, std::span<double> p,
                            size_t g1) {
    // Needs a bound isotope, as the field scale comes from its constants; otherwise δ, ε and Hn
    // keep their values.
    if (iso) sextet_from_peaks(*iso, e, p[3], p[4], p[5]);
    if (e.line_width > 0) p[g1] = e.line_width;
}

}  // namespace

// ---- Simple sextet

void SimplePseudoVoigtSextet::calc(std::span<const double> x, std::span<const double> p,
                                   double* out) const {
    sextet_calc<false>(isotope, x, p, out);
}
template <int M, class Out>
void SimplePseudoVoigtSextet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                       Out out) const {
    sextet_calc_dual<false, M>(isotope, x, p, out);
}
void SimplePseudoVoigtSextet::initialGuess(const SpectrumEstimate& estimate,
                                           std::span<double> p) const {
    // Trimmed to param_count because sextet_guess finds α from the end of the span.
    sextet_guess(isotope, estimate, p.first(param_count), 6);
}
void SimplePseudoVoigtSextet::initFromPeaks(const SpectrumEstimate& estimate,
                                            std::span<double> params) const {
    sextet_init_from_peaks(isotope, estimate, params, 6);
}
LineList SimplePseudoVoigtSextet::lineList(std::span<const double> p) const {
    return sextet_line_list<false>(isotope, p);
}
DualLineList<11> SimplePseudoVoigtSextet::lineInfoDual(std::span<const Dual<11>> p) const {
    return sextet_line_info<false, 11>(isotope, p);
}
std::pair<double, double> SimplePseudoVoigtSextet::calcRange(std::span<const double> p) const {
    return sextet_range<false>(isotope, p);
}
double SimplePseudoVoigtSextet::calcLineDistance(std::span<const double> p) const {
    const double k1 = isotope ? isotope->sextet_span : 0.0;
    return -k1 * p[5];
}

// ---- Full sextet

void PseudoVoigtSextet::calc(std::span<const double> x, std::span<const double> p,
                             double* out) const {
    sextet_calc<true>(isotope, x, p, out);
}
template <int M, class Out>
void PseudoVoigtSextet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                 Out out) const {
    sextet_calc_dual<true, M>(isotope, x, p, out);
}
void PseudoVoigtSextet::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    // Γ₁ sits at index 8 here, after a₊ and a₋.
    sextet_guess(isotope, estimate, p.first(param_count), 8);
}
void PseudoVoigtSextet::initFromPeaks(const SpectrumEstimate& estimate,
                                      std::span<double> params) const {
    sextet_init_from_peaks(isotope, estimate, params, 8);
}
LineList PseudoVoigtSextet::lineList(std::span<const double> p) const {
    return sextet_line_list<true>(isotope, p);
}
DualLineList<15> PseudoVoigtSextet::lineInfoDual(std::span<const Dual<15>> p) const {
    return sextet_line_info<true, 15>(isotope, p);
}
std::pair<double, double> PseudoVoigtSextet::calcRange(std::span<const double> p) const {
    return sextet_range<true>(isotope, p);
}
double PseudoVoigtSextet::calcLineDistance(std::span<const double> p) const {
    const double k1 = isotope ? isotope->sextet_span : 0.0;
    return -k1 * p[5] - 2 * p[6];
}

// The header declares these class templates extern, so other sources link against the
// instantiations made here.
template class SubSpecImpl<SimplePseudoVoigtSextet>;
template class SelectedDerivs<SimplePseudoVoigtSextet>;
// The body of calcDual is visible only in this source, so the full-width form, one value plus ten
// partials, is instantiated explicitly for callers elsewhere.
template void SimplePseudoVoigtSextet::calcDual(std::span<const double>, std::span<const Dual<11>>,
                                                Dual<11>*) const;
template class SubSpecImpl<PseudoVoigtSextet>;
template class SelectedDerivs<PseudoVoigtSextet>;
template void PseudoVoigtSextet::calcDual(std::span<const double>, std::span<const Dual<15>>,
                                          Dual<15>*) const;

}  // namespace ost
