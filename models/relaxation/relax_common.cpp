/*
 * Turns an isotope into the constants of the sextet formulas and, from these, widens a range by
 * the six static lines or estimates a starting field. consts comes first, since the other
 * functions take its result.
 */
#include "models/relaxation/relax_common.h"

#include <algorithm>
#include <cmath>

#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_estimate.h"

namespace ost::relax {

Consts consts(const Isotope* isotope) {
    Consts k;
    if (isotope) {
        k.L = isotope->omega_per_velocity;
        k.mv = isotope->velocity_per_field;
        k.g_gr = isotope->g_gr;
        k.g_ex = isotope->g_ex;
        k.span = isotope->sextet_span;
        k.alpha = isotope->alpha;
        k.beta = isotope->beta;
        k.gamma_tau = isotope->natural_width;
    }
    // Also runs without an isotope: the NaN defaults then pass into every K[j], replacing its zero
    // initialiser.
    for (size_t j = 0; j < 6; ++j) k.K[j] = (m_ex[j] * k.g_ex - k.g_gr * m_gr[j]) * k.mv;
    return k;
}

void add_sextet_range(RangeAcc& r, const Consts& k, double delta, double eps, double H, double w) {
    const double h = 0.5 * k.span * H;
    const double outer = delta + eps;
    const double inner = delta - eps;
    r.add(outer + h, w);
    r.add(inner + h * k.alpha, w);
    r.add(inner + h * k.beta, w);
    r.add(inner - h * k.beta, w);
    r.add(inner - h * k.alpha, w);
    r.add(outer - h, w);
}

double field_guess(const Consts& k, const SpectrumEstimate& e) {
    return std::abs(0.5 * e.half_depth_span / ((1.5 * k.g_ex - 0.5 * k.g_gr) * k.mv));
}

// Narrow spectra give 0, not a negative field: a span of 0.15 with width 0.097 leaves 0.15 −
// 0.194, which is clamped.
double field_guess_from_span(const Consts& k, const SpectrumEstimate& e) {
    return std::max(e.half_depth_span - 2 * k.gamma_tau, 0.0) / std::abs(k.span);
}

}  // namespace ost::relax
