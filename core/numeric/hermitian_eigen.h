// Eigen-decomposition of small Hermitian matrices of ComplexDual<N>: the
// eigenvalues (ascending) and unit eigenvectors, with their partial
// derivatives with respect to whatever the entries' partial slots hold.
//
// Values. Eigen's self-adjoint solver (Householder tridiagonalisation, then
// implicit QR with Wilkinson shifts) runs on the value parts alone, on
// ComplexDual<1>, compiled once in hermitian_eigen.cpp for the sizes 2 and
// 4. A call on ComplexDual<N> therefore gives the same bits, and the same
// choice of eigenvectors, as the call on the value parts.
//
// Partials: first-order perturbation theory on that decomposition. With
// A = V·Λ·Vᴴ and A' the Hermitian matrix of the entries' partials in one
// slot, B = Vᴴ·A'·V is the perturbation in the eigenbasis and
//
//   λᵢ' = Bᵢᵢ,    vᵢ' = Σ_{j ∉ C(i)} vⱼ·Bⱼᵢ / (λᵢ − λⱼ),
//
// C(i) the cluster of λᵢ. Carrying the partials through the solver instead
// fails where a Householder column is a rounding residue (say 1e-17): the
// reflector built from it carries partials of the order of 1/residue.
//
// Clusters. Ascending eigenvalues whose gap is at most cluster_tolerance·‖A‖
// (‖A‖ the largest |λ|) share a cluster: a degenerate or nearly degenerate
// level. A double decomposition fixes the eigenvectors of such a level only
// as a set, each to about ε·‖A‖/gap, and the formula's term inside the
// level divides rounding noise by the gap: where the slot's own coupling
// inside the level is of the order of the gap (a field splitting a Kramers
// pair), the partials are off by about ε·(‖A‖/gap)² relative. Inside a
// cluster the vectors' partials therefore have no part along the cluster:
// the cluster's projector Σ vᵢ·vᵢᴴ and the sum of its eigenvalues get their
// exact derivatives; single members are one choice of basis. The tolerance
// ∛ε balances the two errors: outside it the formula is right to ∛ε
// relative, inside it the members lie within ∛ε·‖A‖ of each other and act
// as one level. A caller that needs how a slot splits a cluster (degenerate
// perturbation theory: the eigenvalues of B restricted to the cluster)
// reads `coupling` and `cluster`.
//
// Only the diagonal (its real part) and the lower triangle are read.
// Re-entrant; no heap memory.
#pragma once

#include <array>
#include <cmath>
#include <limits>

#include <Eigen/Core>

#include "core/numeric/dual_eigen.h"

namespace ost {

template <int N, int Size>
using CDualMatrix = Eigen::Matrix<ComplexDual<N>, Size, Size>;
template <int N, int Size>
using DualVector = Eigen::Matrix<Dual<N>, Size, 1>;

// Relative gap up to which eigenvalues form one cluster: ∛ε.
inline constexpr double cluster_tolerance = 6.055454452393343e-06;

template <int N, int Size>
struct HermitianEigen {
    DualVector<N, Size> values;    // ascending by value
    CDualMatrix<N, Size> vectors;  // column k belongs to values(k)
    // B = Vᴴ·A'·V in the partial slots (value parts 0): coupling(j, k)
    // holds vⱼᴴ·A'·vₖ.
    CDualMatrix<N, Size> coupling;
    std::array<int, Size> cluster{};               // 0, 1, … over the ascending values
    Eigen::ComputationInfo info = Eigen::Success;  // as the solver reports it
};

namespace hermitian_detail {

// The decomposition of the value parts, with the clusters.
template <int Size>
HermitianEigen<1, Size> solve_values(const CDualMatrix<1, Size>& a);

extern template HermitianEigen<1, 2> solve_values<2>(const CDualMatrix<1, 2>&);
extern template HermitianEigen<1, 4> solve_values<4>(const CDualMatrix<1, 4>&);

// The partials of r from the value decomposition in r and the partials of a.
template <int N, int Size>
void add_partials(const CDualMatrix<N, Size>& a, HermitianEigen<N, Size>& r) {
    // Values of V and Λ.
    double vr[Size][Size], vi[Size][Size], lambda[Size];
    for (int i = 0; i < Size; ++i) {
        lambda[i] = r.values(i).value();
        for (int k = 0; k < Size; ++k) {
            vr[i][k] = r.vectors(i, k).real().value();
            vi[i][k] = r.vectors(i, k).imag().value();
        }
    }
    // P = A'·V, slot by slot (s = 1 … N); A'(i, j) = conj A'(j, i) above
    // the diagonal, real on it.
    double pr[Size][Size][N + 1] = {}, pi[Size][Size][N + 1] = {};
    for (int i = 0; i < Size; ++i) {
        for (int j = 0; j < Size; ++j) {
            const Dual<N>& re = j <= i ? a(i, j).real() : a(j, i).real();
            const Dual<N>& im = j <= i ? a(i, j).imag() : a(j, i).imag();
            const double sign = i == j ? 0.0 : j < i ? 1.0 : -1.0;
            for (int k = 0; k < Size; ++k) {
                const double xr = vr[j][k], xi = vi[j][k];
                double* qr = pr[i][k];
                double* qi = pi[i][k];
                for (int s = 1; s <= N; ++s) {
                    const double ar = re[s], ai = sign * im[s];
                    qr[s] += ar * xr - ai * xi;
                    qi[s] += ar * xi + ai * xr;
                }
            }
        }
    }
    // B = Vᴴ·P.
    for (int j = 0; j < Size; ++j) {
        for (int k = 0; k < Size; ++k) {
            Dual<N>& br = r.coupling(j, k).real();
            Dual<N>& bi = r.coupling(j, k).imag();
            br = Dual<N>();
            bi = Dual<N>();
            for (int i = 0; i < Size; ++i) {
                const double xr = vr[i][j], xi = vi[i][j];
                for (int s = 1; s <= N; ++s) {
                    br[s] += xr * pr[i][k][s] + xi * pi[i][k][s];
                    bi[s] += xr * pi[i][k][s] - xi * pr[i][k][s];
                }
            }
        }
    }
    // λₖ' = Bₖₖ; vₖ' = Σ_{j ∉ C(k)} vⱼ·Bⱼₖ / (λₖ − λⱼ).
    for (int k = 0; k < Size; ++k) {
        for (int s = 1; s <= N; ++s) r.values(k)[s] = r.coupling(k, k).real()[s];
        for (int j = 0; j < Size; ++j) {
            if (r.cluster[j] == r.cluster[k]) continue;
            const double g = 1.0 / (lambda[k] - lambda[j]);
            const Dual<N>& br = r.coupling(j, k).real();
            const Dual<N>& bi = r.coupling(j, k).imag();
            for (int m = 0; m < Size; ++m) {
                const double xr = g * vr[m][j], xi = g * vi[m][j];
                Dual<N>& yr = r.vectors(m, k).real();
                Dual<N>& yi = r.vectors(m, k).imag();
                for (int s = 1; s <= N; ++s) {
                    yr[s] += xr * br[s] - xi * bi[s];
                    yi[s] += xr * bi[s] + xi * br[s];
                }
            }
        }
    }
}

}  // namespace hermitian_detail

// Diagonalises the Hermitian matrix whose diagonal and lower triangle a holds.
template <int N, int Size>
HermitianEigen<N, Size> hermitian_eigen(const CDualMatrix<N, Size>& a) {
    if constexpr (N == 1) {
        return hermitian_detail::solve_values<Size>(a);
    } else {
        CDualMatrix<1, Size> plain;
        for (int i = 0; i < Size; ++i)
            for (int j = 0; j < Size; ++j)
                plain(i, j) = ComplexDual<1>(a(i, j).real().value(), a(i, j).imag().value());
        const HermitianEigen<1, Size> v = hermitian_detail::solve_values<Size>(plain);
        HermitianEigen<N, Size> r;
        r.info = v.info;
        r.cluster = v.cluster;
        for (int k = 0; k < Size; ++k) {
            r.values(k) = Dual<N>(v.values(k).value());
            for (int i = 0; i < Size; ++i)
                r.vectors(i, k) =
                    ComplexDual<N>(v.vectors(i, k).real().value(), v.vectors(i, k).imag().value());
        }
        hermitian_detail::add_partials<N, Size>(a, r);
        return r;
    }
}

}  // namespace ost
