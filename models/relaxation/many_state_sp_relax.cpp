#include <cmath>

#include "models/relaxation/many_state_kernel.h"
#include "models/relaxation/many_state_relax.h"

namespace ost {

namespace {

// Params I, r₂, r₃, δ, ε, H, ln(R), α, h, Γ₁, Γ₂/Γ₁, Γ₃/Γ₁.
template <class R>
void many_state_sp_spectrum(const Isotope* iso, int levels, std::span<const double> x,
                            std::span<const R> p, R* out) {
    using std::exp;
    const relax::Consts k = relax::consts(iso);
    const size_t n = static_cast<size_t>(levels);
    const double S = (static_cast<double>(n) - 1) * 0.5;
    const R r = exp(p[6]) / k.L;
    const R& alpha = p[7];
    const R& h = p[8];

    // Exponents e_k = (α·x_k − h)·x_k of the level weights and their largest
    // value, which the weights are taken relative to.
    std::vector<R> e(n);
    double largest = -relax::inf;
    for (size_t l = 0; l < n; ++l) {
        const double xl = (S - static_cast<double>(l)) / S;
        e[l] = (alpha * xl - h) * xl;
        if (relax::value_of(e[l]) > largest) largest = relax::value_of(e[l]);
    }
    relax::LevelChain<R> chain(n);
    std::vector<R>& P = chain.T;
    R sum(0.0);
    for (size_t l = 0; l < n; ++l) {
        P[l] = exp(e[l] - largest);
        sum = sum + P[l];
    }
    // Detailed balance: the step down in weight is slowed by exp(Δe).
    chain.lower[0] = R(0.0);
    chain.upper[n - 1] = R(0.0);
    for (size_t l = 0; l + 1 < n; ++l) {
        const R W = relax::level_rate_factor(S, l) * r;
        if (relax::value_of(e[l + 1]) > relax::value_of(e[l])) {
            chain.upper[l] = W;
            chain.lower[l + 1] = W * exp(e[l] - e[l + 1]);
        } else {
            chain.upper[l] = W * exp(e[l + 1] - e[l]);
            chain.lower[l + 1] = W;
        }
    }
    relax::many_state_lines<R>(k, chain, sum, p, ManyStateSPRelaxSextet::first_width, x, out);
}

}  // namespace

void ManyStateSPRelaxSextet::calc(std::span<const double> x, std::span<const double> p,
                                  double* out) const {
    many_state_sp_spectrum<double>(isotope, points, x, p, out);
}

void ManyStateSPRelaxSextet::calcDual(std::span<const double> x, std::span<const Dual<13>> p,
                                      Dual<13>* out) const {
    many_state_sp_spectrum<Dual<13>>(isotope, points, x, p, out);
}

void ManyStateSPRelaxSextet::exportVars(
    size_t component, std::function<void(std::u16string, std::u16string)> add) const {
    relax::export_texts(component, relax::sp_export_texts(component, points), add);
}

template class SubSpecImpl<ManyStateSPRelaxSextet>;

}  // namespace ost
