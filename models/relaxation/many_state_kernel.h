// The line kernel of the many-state models, on double or Dual<N>; included
// by the translation unit of each model.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/spectrum/isotope.h"
#include "models/relaxation/relax_common.h"
#include "models/relaxation/relax_resolvent.h"

namespace ost::relax {

// Rates by row (upper: k → k+1, lower: k → k−1; the diagonal holds minus
// their sum) and the level populations T_k, per call.
template <class R>
struct LevelChain {
    std::vector<R> lower, upper, T;
    explicit LevelChain(size_t n) : lower(n), upper(n), T(n) {}
};

// Base rate W_k of the step from level k (m = S − k) to level k+1:
// (S(S+1) − m(m−1))·r.
inline double level_rate_factor(double S, size_t k) {
    const double kd = static_cast<double>(k);
    return (1 + S) * S - (S - kd - 1) * (S - kd);
}

// Adds Σ_l tw_l·Re y_l to out[i] for every point, y = relax_chain_resolvent
// at z = −i·x[i] of the chain (lower, a, upper) with n levels; the same
// roundings, several points at a time.
void many_state_line_sums(size_t n, const double* lower, const PlainComplex* a, const double* upper,
                          const double* tw, std::span<const double> x, double* out);
// The same on Dual<N> (N = 11, 13), values and partials to the bit those of
// relax_chain_resolvent<Dual<N>> summed l = 0 … n−1 in Dual arithmetic.
template <int N>
void many_state_line_sums(size_t n, const Dual<N>* lower, const ComplexDual<N>* a,
                          const Dual<N>* upper, const Dual<N>* tw, std::span<const double> x,
                          Dual<N>* out);
extern template void many_state_line_sums<11>(size_t, const Dual<11>*, const ComplexDual<11>*,
                                              const Dual<11>*, const Dual<11>*,
                                              std::span<const double>, Dual<11>*);
extern template void many_state_line_sums<13>(size_t, const Dual<13>*, const ComplexDual<13>*,
                                              const Dual<13>*, const Dual<13>*,
                                              std::span<const double>, Dual<13>*);

// Sets out to the six lines of the chain: params I at 0, δ, ε, H at 3, 4,
// 5, the intensity ratios at 1, 2 and the widths Γ₁, Γ₂/Γ₁, Γ₃/Γ₁ at w0,
// w0+1, w0+2. The populations T come relative to one another with their sum
// and are scaled here to the weights of the levels in the sum.
template <class R>
void many_state_lines(const Consts& k, LevelChain<R>& chain, const R& sum, std::span<const R> p,
                      size_t w0, std::span<const double> x, R* out) {
    using C = Cplx<R>;
    const size_t n = chain.T.size();
    const R t = p[0] * -0.5 * inv_pi / (p[1] + p[2] + 1.0) / sum;
    for (size_t l = 0; l < n; ++l) chain.T[l] = chain.T[l] * t;
    const double S = (static_cast<double>(n) - 1) * 0.5;
    const double step = -1 / S;
    std::vector<C> diag(n);
    std::vector<R> tw(n);
    std::vector<double> factor(n);
    for (size_t l = 0; l < n; ++l) factor[l] = static_cast<double>(l) * step + 1;

    const R& G1 = p[w0];
    const R hw1 = -0.5 * G1;
    const R hw2 = (p[w0 + 1] * G1) * -0.5;
    const R hw3 = (p[w0 + 2] * G1) * -0.5;
    const R* half_width[6] = {&hw1, &hw2, &hw3, &hw3, &hw2, &hw1};
    const std::array<R, 6> w = line_weights(p[1], p[2]);

    for (size_t i = 0; i < x.size(); ++i) out[i] = R(0.0);
    for (size_t j = 0; j < 6; ++j) {
        const R c = p[3] + eps_sign[j] * p[4];
        const R L = k.K[j] * p[5];
        for (size_t l = 0; l < n; ++l) {
            diag[l] = C(*half_width[j], factor[l] * L + c);  // without the rates
            tw[l] = chain.T[l] * w[j];
        }
        many_state_line_sums(n, chain.lower.data(), diag.data(), chain.upper.data(), tw.data(), x,
                             out);
    }
}

// The exported texts of the two models for component N and n levels.
struct ExportTexts {
    std::u16string sz, abs_sz, s;
};
ExportTexts spin_export_texts(size_t N, int n);
ExportTexts sp_export_texts(size_t N, int n);
void export_texts(size_t N, ExportTexts t,
                  const std::function<void(std::u16string, std::u16string)>& add);

}  // namespace ost::relax
