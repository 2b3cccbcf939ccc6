// The eight lines of a nuclear gamma transition between an excited level of
// spin 3/2 and a ground level of spin 1/2 under a magnetic hyperfine field
// and an electric quadrupole interaction in any relative orientation.
//
// Frame: z, x, y are the principal axes of the electric field gradient. The
// field Hn points at polar angle θ from z and azimuth φ from x; the gamma
// rays travel at angle γ from z. With κ = Isotope::velocity_per_field,
// d = Q/12, c = g_ex·κ·Hn and f = −½·g_gr·κ·Hn (all in mm/s):
//
//   H_ex = d·(3Iz² − 15/4 + η·(Ix² − Iy²)) − c·(cosθ·Iz + sinθ·(cosφ·Ix + sinφ·Iy))
//   H_gr = 2f·(cosθ·Iz + sinθ·(cosφ·Ix + sinφ·Iy))
//
// in the bases m = +3/2, +1/2, −1/2, −3/2 and m = +1/2, −1/2. Both are
// diagonalised (eigenvalues ascending). Transition (excited j, ground k),
// computed for k = 0, 1 and j = 0 … 3 in that order, lies at E_ex[j] − E_gr[k]
// with the weight
//
//   w = (|A₊|² + |A₋|²)·(2 − sin²γ) + 2·sin²γ·|A₀|²,
//   A₊ = e₀ḡ₀ + e₁ḡ₁/√3,  A₀ = √(2/3)·(e₁ḡ₀ + e₂ḡ₁),  A₋ = e₂ḡ₀/√3 + e₃ḡ₁,
//
// e and g the unit eigenvectors. The weights sum to 16/3 for any input and
// are normalised to 1. The eight records are then sorted by falling
// intensity, stably: records of equal intensity keep the order above. Positions
// are relative to the unshifted transition; callers add the isomer shift.
//
// One algorithm serves every scalar: the plain form runs the dual code with
// zero partials (ComplexDual<1>), so the value of a plain call and the value
// part of a dual call are the same bits and take the same sort order. Only
// g_gr, g_ex and velocity_per_field of the isotope are read.
//
// Derivatives. The eigen-systems are the plain decomposition with partials
// from first-order perturbation theory (hermitian_eigen.h); the weights
// then follow by the chain rule. Levels within ∛ε of the matrix norm of each
// other count as one (near-)degenerate level: with Hn = 0 the ground level
// and the Kramers pairs of the excited level, with Hn = Q = 0 all eight
// lines, at an accidental crossing the two crossing levels, or a field small
// enough to split them by rounding alone.
//
// Weak field. Where the field is too weak to resolve the levels it splits
// (Hn = 0 included), each degenerate level takes the basis into which the
// field splits it, the limit Hn → 0 of the eigenvectors, so records of
// their own widths see the same curve at Hn = 0 as on either side.
//
// Wherever Hn ≠ 0 every record keeps its own partials, a level crossing
// included: each line moves at its own rate. Only at exact degeneracy
// (Hn = 0) do the records of a split level have no identity of their own,
// the order of the split records flipping with the sign of the step; for
// a parameter that splits such a level (Hn at Hn = 0, Q at Q = Hn = 0) the
// records of each group of coinciding lines share the group's partials:
// each moves with the group's centroid and takes its share of the group's
// intensity change, which keeps the exact derivatives of the summed
// intensity and first moment, the sums a spectrum sees (see
// hamilton_lines_impl.h).
//
// Re-entrant, no heap memory, no failure reported: NaN inputs give NaN lines.
#pragma once

#include <array>

#include "core/numeric/dual.h"
#include "core/spectrum/isotope.h"

namespace ost {

namespace hamilton_detail {
inline constexpr double pi = 3.141592653589793;
}  // namespace hamilton_detail

// One line: position in mm/s (without the isomer shift) and its share of the
// sub-spectrum's area.
template <class S>
struct HamiltonLine {
    S position;
    S intensity;
};

template <class S>
using HamiltonLines = std::array<HamiltonLine<S>, 8>;

// cosθ and sinθ come from the caller (their partials carry the chain rule of
// θ); φ and γ are in degrees; η is used unclamped. Writes all of out and
// returns it.
HamiltonLines<double>& hamilton_lines(HamiltonLines<double>& out, const Isotope& isotope,
                                      const double& Q, const double& Hn, const double& cos_theta,
                                      const double& sin_theta, const double& phi, const double& eta,
                                      const double& gamma);

template <int N>
HamiltonLines<Dual<N>>& hamilton_lines(HamiltonLines<Dual<N>>& out, const Isotope& isotope,
                                       const Dual<N>& Q, const Dual<N>& Hn,
                                       const Dual<N>& cos_theta, const Dual<N>& sin_theta,
                                       const Dual<N>& phi, const Dual<N>& eta,
                                       const Dual<N>& gamma);

// The instances the models use, each compiled once in hamilton_lines_<N>.cpp:
// 11 (Hamilton), 17 (Hamilton8), 19 and 29 (the wave models with a
// Hamiltonian).
#define OST_HAMILTON_LINES_INSTANCE(ext, N)                                                      \
    ext template HamiltonLines<Dual<N>>& hamilton_lines<N>(                                      \
        HamiltonLines<Dual<N>>&, const Isotope&, const Dual<N>&, const Dual<N>&, const Dual<N>&, \
        const Dual<N>&, const Dual<N>&, const Dual<N>&, const Dual<N>&);
OST_HAMILTON_LINES_INSTANCE(extern, 11)
OST_HAMILTON_LINES_INSTANCE(extern, 17)
OST_HAMILTON_LINES_INSTANCE(extern, 19)
OST_HAMILTON_LINES_INSTANCE(extern, 29)

// `hamiltonLinesDual` of a model whose derivative path runs on Dual<N>:
// hamilton_lines on Dual<N> arguments.
template <int N>
struct HamiltonLinesDual {
    static HamiltonLines<Dual<N>>& hamiltonLinesDual(HamiltonLines<Dual<N>>& out,
                                                     const Isotope& isotope, const Dual<N>& Q,
                                                     const Dual<N>& Hn, const Dual<N>& cos_theta,
                                                     const Dual<N>& sin_theta, const Dual<N>& phi,
                                                     const Dual<N>& eta, const Dual<N>& gamma) {
        return hamilton_lines<N>(out, isotope, Q, Hn, cos_theta, sin_theta, phi, eta, gamma);
    }
};

}  // namespace ost
