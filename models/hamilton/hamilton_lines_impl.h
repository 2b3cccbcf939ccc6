// The body of hamilton_lines; included only by hamilton_lines_<N>.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>

#include "core/subspec/hermitian_eigen.h"
#include "models/hamilton/hamilton_lines.h"

namespace ost {
namespace hamilton_detail {

// √3, 1/√3 and √2·(1/√3) (the Clebsch-Gordan factors), formed once.
struct Constants {
    double sqrt3;
    double inv_sqrt3;
    double sqrt2_3;
};
inline const Constants& constants() {
    static const Constants k = [] {
        const double s3 = std::sqrt(3.0);
        const double i3 = 1.0 / s3;
        return Constants{s3, i3, std::sqrt(2.0) * i3};
    }();
    return k;
}

template <int N>
struct Levels {
    CDualMatrix<N, 4> ex_matrix;
    CDualMatrix<N, 2> gr_matrix;
    HermitianEigen<N, 4> ex;
    HermitianEigen<N, 2> gr;
};

// The two Hamiltonians (diagonal and lower triangle) and their eigen-systems.
template <int N>
Levels<N> solve_levels(const Isotope& iso, const Dual<N>& Q, const Dual<N>& Hn,
                       const Dual<N>& cos_theta, const Dual<N>& sin_theta, const Dual<N>& phi,
                       const Dual<N>& eta) {
    using R = Dual<N>;
    using C = ComplexDual<N>;
    const Constants& k = constants();
    const R phi_rad = phi * pi / 180.0;
    const C e_iphi(cos(phi_rad), sin(phi_rad));
    const R d = Q / 12.0;
    const R c = (iso.g_ex * iso.velocity_per_field) * Hn;
    const R f = (-0.5 * iso.g_gr * iso.velocity_per_field) * Hn;

    const R cz = c * cos_theta;
    const R cx = c * sin_theta;
    const R d3 = 3.0 * d;
    CDualMatrix<N, 4> ex;
    ex.setZero();
    ex(0, 0) = C(d3 - 1.5 * cz);
    ex(1, 1) = C(-d3 - 0.5 * cz);
    ex(2, 2) = C(-d3 + 0.5 * cz);
    ex(3, 3) = C(d3 + 1.5 * cz);
    const C outer = e_iphi * (-(0.5 * k.sqrt3) * cx);
    ex(1, 0) = outer;
    ex(2, 1) = e_iphi * (-cx);
    ex(3, 2) = outer;
    const C q = C(k.sqrt3 * d * eta);
    ex(2, 0) = q;
    ex(3, 1) = q;

    CDualMatrix<N, 2> gr;
    gr.setZero();
    const R fz = f * cos_theta;
    gr(0, 0) = C(fz);
    gr(1, 1) = C(-fz);
    gr(1, 0) = e_iphi * (f * sin_theta);

    return {ex, gr, hermitian_eigen<N, 4>(ex), hermitian_eigen<N, 2>(gr)};
}

// Positions and normalised weights in computation order (ground k, then
// excited j), from solved levels.
template <int N>
void transitions(HamiltonLines<Dual<N>>& out, const Levels<N>& lv, const Dual<N>& gamma) {
    using R = Dual<N>;
    using C = ComplexDual<N>;
    const Constants& k = constants();
    const R sg = sin(gamma * pi / 180.0);
    const R s = sg * sg;
    const R s_pm = 2.0 - s;
    const R s_0 = 2.0 * s;
    R sum;
    for (int kg = 0; kg < 2; ++kg) {
        const C g0 = conj(lv.gr.vectors(0, kg));
        const C g1 = conj(lv.gr.vectors(1, kg));
        for (int j = 0; j < 4; ++j) {
            const auto e = lv.ex.vectors.col(j);
            const C a_plus = e(0) * g0 + k.inv_sqrt3 * (e(1) * g1);
            const C a_zero = k.sqrt2_3 * (e(1) * g0 + e(2) * g1);
            const C a_minus = k.inv_sqrt3 * (e(2) * g0) + e(3) * g1;
            HamiltonLine<R>& line = out[4 * kg + j];
            line.position = lv.ex.values(j) - lv.gr.values(kg);
            line.intensity = (abs2(a_plus) + abs2(a_minus)) * s_pm + s_0 * abs2(a_zero);
            sum += line.intensity;
        }
    }
    const R inv = 1.0 / sum;
    for (auto& line : out) line.intensity *= inv;
}

// Cluster numbers of ascending eigenvalues: neighbours within a few rounding
// units of the level's scale share a cluster (a degenerate level).
template <int N, int Size>
std::array<int, Size> clusters(const DualVector<N, Size>& values) {
    double scale = 0;
    for (int i = 0; i < Size; ++i) scale = std::max(scale, std::abs(values(i).value()));
    const double tol = 16 * std::numeric_limits<double>::epsilon() * scale;
    std::array<int, Size> id{};
    for (int i = 1; i < Size; ++i)
        id[i] = values(i).value() - values(i - 1).value() <= tol ? id[i - 1] : id[i - 1] + 1;
    return id;
}

// Whether the perturbation of partial slot s lifts the degeneracy of the
// levels numbered `cluster` in id: U*·V'·U (U the cluster's eigenvectors,
// V' the Hermitian matrix of the entries' partials in slot s) is not a
// multiple of the identity.
template <int N, int Size>
bool splits(const CDualMatrix<N, Size>& m, const HermitianEigen<N, Size>& e,
            const std::array<int, Size>& id, int cluster, int s) {
    using cd = std::complex<double>;
    Eigen::Matrix<cd, Size, Size> v;
    double norm = 0;
    for (int i = 0; i < Size; ++i) {
        for (int j = 0; j <= i; ++j) {
            const cd z(m(i, j).real().deriv(s), i == j ? 0.0 : m(i, j).imag().deriv(s));
            v(i, j) = z;
            v(j, i) = std::conj(z);
            norm = std::max(norm, std::abs(z));
        }
    }
    if (norm == 0) return false;
    int cols[Size];
    int n = 0;
    for (int i = 0; i < Size; ++i)
        if (id[i] == cluster) cols[n++] = i;
    Eigen::Matrix<cd, Size, 1> u[Size];
    for (int a = 0; a < n; ++a)
        for (int i = 0; i < Size; ++i)
            u[a](i) =
                cd(e.vectors(i, cols[a]).real().value(), e.vectors(i, cols[a]).imag().value());
    const double tol = 1e-9 * norm;
    const cd b00 = u[0].dot(v * u[0]);
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            const cd bab = u[a].dot(v * u[b]);
            if (std::abs(a == b ? bab - b00 : bab) > tol) return true;
        }
    }
    return false;
}

// Inside a degenerate level the eigenvectors are the solver's choice. A
// parameter that keeps the level degenerate (at Hn = 0 every one but Hn)
// moves that choice smoothly, and the partials carried through the solver
// are the derivatives of the records the value path computes. A parameter
// that splits the level (Hn at Hn = 0, Q at Q = Hn = 0) has no derivative
// per record: the records of the group follow the solver's basis, not the
// split the perturbation makes. What the spectrum of a group of coinciding
// records depends on to first order is its summed intensity W and its first
// moment Σ w·p, and both sums of the carried partials are right (first-order
// degenerate perturbation theory: Σ w·p' = tr(A·V'), the weight operator A
// and the perturbation V' projected on the level, a trace and so independent
// of the basis). For such a slot the sums are kept and spread evenly: every
// record of the group moves with the group's centroid, p' = Σ w·p' / W, and
// takes its share of the intensity change, w' = (w/W)·ΣW'. Otherwise a
// model whose records carry different widths (Hamilton8), or a line table,
// would see partials of the solver's basis, for instance ±slopes in Hn at
// Hn = 0 where the spectrum is even in Hn.
template <int N>
void share_degenerate_partials(HamiltonLines<Dual<N>>& out, const Levels<N>& lv) {
    const std::array<int, 4> ex = clusters<N, 4>(lv.ex.values);
    const std::array<int, 2> gr = clusters<N, 2>(lv.gr.values);
    if (ex[3] == 3 && gr[1] == 1) return;  // no degenerate level
    for (int cg = 0; cg <= gr[1]; ++cg) {
        for (int ce = 0; ce <= ex[3]; ++ce) {
            int members[8];
            int n = 0, n_ex = 0, n_gr = 0;
            for (int j = 0; j < 4; ++j) n_ex += ex[j] == ce;
            for (int k = 0; k < 2; ++k) n_gr += gr[k] == cg;
            for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 4; ++j)
                    if (gr[k] == cg && ex[j] == ce) members[n++] = 4 * k + j;
            if (n < 2) continue;
            double w_sum = 0;
            for (int i = 0; i < n; ++i) w_sum += out[members[i]].intensity.value();
            for (int s = 1; s <= N; ++s) {
                if (!(n_ex > 1 && splits<N, 4>(lv.ex_matrix, lv.ex, ex, ce, s)) &&
                    !(n_gr > 1 && splits<N, 2>(lv.gr_matrix, lv.gr, gr, cg, s)))
                    continue;
                double moment = 0, dw = 0, dp = 0;
                for (int i = 0; i < n; ++i) {
                    const HamiltonLine<Dual<N>>& l = out[members[i]];
                    moment += l.intensity.value() * l.position.deriv(s);
                    dw += l.intensity.deriv(s);
                    dp += l.position.deriv(s);
                }
                for (int i = 0; i < n; ++i) {
                    HamiltonLine<Dual<N>>& l = out[members[i]];
                    if (w_sum > 0) {
                        l.position.deriv(s) = moment / w_sum;
                        l.intensity.deriv(s) = l.intensity.value() / w_sum * dw;
                    } else {
                        l.position.deriv(s) = dp / n;
                        l.intensity.deriv(s) = dw / n;
                    }
                }
            }
        }
    }
}

// Stable sort by falling intensity value: a record moves ahead only past
// records of strictly smaller intensity.
template <class Line>
void sort_by_intensity(std::array<Line, 8>& lines) {
    for (int i = 1; i < 8; ++i) {
        const Line v = lines[i];
        int j = i;
        for (; j > 0 && lines[j - 1].intensity < v.intensity; --j) lines[j] = lines[j - 1];
        lines[j] = v;
    }
}

}  // namespace hamilton_detail

template <int N>
HamiltonLines<Dual<N>>& hamilton_lines(HamiltonLines<Dual<N>>& out, const Isotope& isotope,
                                       const Dual<N>& Q, const Dual<N>& Hn,
                                       const Dual<N>& cos_theta, const Dual<N>& sin_theta,
                                       const Dual<N>& phi, const Dual<N>& eta,
                                       const Dual<N>& gamma) {
    using namespace hamilton_detail;
    const Levels<N> lv = solve_levels<N>(isotope, Q, Hn, cos_theta, sin_theta, phi, eta);
    transitions<N>(out, lv, gamma);
    if constexpr (N > 1) share_degenerate_partials<N>(out, lv);
    sort_by_intensity(out);
    return out;
}

}  // namespace ost
