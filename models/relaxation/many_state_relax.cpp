/*
 * Computes a sextet relaxing over a chain of spin levels with m from S down to −S. The spectrum
 * function fills the step rates and relative populations of a LevelChain, and many_state_lines
 * then scales the populations and adds up the six lines.
 */
#include "models/relaxation/many_state_relax.h"

#include "models/relaxation/many_state_kernel.h"

namespace ost {

namespace {

// Params I, r₂, r₃, δ, ε, H, ln(R), p, Γ₁, Γ₂/Γ₁, Γ₃/Γ₁.
template <class R>
void many_state_spectrum(const Isotope* iso, int levels, std::span<const double> x,
                         std::span<const R> p, R* out) {
    using std::exp;
    const relax::Consts k = relax::consts(iso);
    const size_t n = static_cast<size_t>(levels);
    const double S = (static_cast<double>(n) - 1) * 0.5;
    const R r = exp(p[6]) / k.L;
    const R& pp = p[7];
    relax::LevelChain<R> chain(n);
    chain.lower[0] = R(0.0);
    chain.upper[n - 1] = R(0.0);
    // The pair of rates between neighbours keeps the populations below stationary: P_l·W =
    // P_{l+1}·p·W because P_l = p·P_{l+1}. For S = 3/2 the factors of r are 3, 4, 3.
    for (size_t l = 0; l + 1 < n; ++l) {
        const R W = relax::level_rate_factor(S, l) * r;
        chain.upper[l] = W;
        chain.lower[l + 1] = pp * W;
    }
    // P_{n−1} = 1, P_k = p·P_{k+1}; the sum in the same order.
    std::vector<R>& P = chain.T;
    // Starting from the last level keeps the sum at 1 or more for p ≥ 0, even at p = 0. With n = 4
    // and p = 0.5, P is 0.125, 0.25, 0.5, 1 and the sum 1.875.
    P[n - 1] = R(1.0);
    R sum(1.0);
    for (size_t l = n - 1; l-- > 0;) {
        P[l] = P[l + 1] * pp;
        sum = sum + P[l];
    }
    relax::many_state_lines<R>(k, chain, sum, p, ManyStateRelaxSextet::first_width, x, out);
}

}  // namespace

void ManyStateRelaxSextet::calc(std::span<const double> x, std::span<const double> p,
                                double* out) const {
    many_state_spectrum<double>(isotope, points, x, p, out);
}

void ManyStateRelaxSextet::calcDual(std::span<const double> x, std::span<const Dual<11>> p,
                                    Dual<11>* out) const {
    many_state_spectrum<Dual<11>>(isotope, points, x, p, out);
}

void ManyStateRelaxSextet::exportVars(
    size_t component, std::function<void(std::u16string, std::u16string)> add) const {
    relax::export_texts(component, relax::spin_export_texts(component, points), add);
}

template class SubSpecImpl<ManyStateRelaxSextet>;

}  // namespace ost
