// The body of hamilton_lines; included only by hamilton_lines_<N>.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>

#include "core/numeric/hermitian_eigen.h"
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

// e^{iφ} for φ in degrees.
template <int N>
ComplexDual<N> phase(const Dual<N>& phi) {
    const Dual<N> phi_rad = phi * pi / 180.0;
    return ComplexDual<N>(cos(phi_rad), sin(phi_rad));
}

// The transverse field cx on the first off-diagonal of the excited
// Hamiltonian.
template <int N>
void put_transverse(CDualMatrix<N, 4>& ex, const ComplexDual<N>& e_iphi, const Dual<N>& cx) {
    const ComplexDual<N> outer = e_iphi * (-(0.5 * constants().sqrt3) * cx);
    ex(1, 0) = outer;
    ex(2, 1) = e_iphi * (-cx);
    ex(3, 2) = outer;
}

// The ground Hamiltonian of a field f (lower triangle).
template <int N, class F>
void put_ground(CDualMatrix<N, 2>& gr, const ComplexDual<N>& e_iphi, const F& f,
                const Dual<N>& cos_theta, const Dual<N>& sin_theta) {
    const Dual<N> fz = f * cos_theta;
    gr(0, 0) = ComplexDual<N>(fz);
    gr(1, 1) = ComplexDual<N>(-fz);
    gr(1, 0) = e_iphi * (f * sin_theta);
}

template <int N>
struct Levels {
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
    const C e_iphi = phase(phi);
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
    put_transverse(ex, e_iphi, cx);
    const C q = C(k.sqrt3 * d * eta);
    ex(2, 0) = q;
    ex(3, 1) = q;

    CDualMatrix<N, 2> gr;
    gr.setZero();
    put_ground(gr, e_iphi, f, cos_theta, sin_theta);

    return {hermitian_eigen<N, 4>(ex), hermitian_eigen<N, 2>(gr)};
}

// The field's part of both Hamiltonians per unit of Hn, dH/dHn, in full
// (both triangles): what splits a degenerate level first as Hn leaves 0.
template <int N>
struct ZeemanTerms {
    CDualMatrix<N, 4> ex;
    CDualMatrix<N, 2> gr;
};

template <int N>
ZeemanTerms<N> zeeman_terms(const Isotope& iso, const Dual<N>& cos_theta, const Dual<N>& sin_theta,
                            const Dual<N>& phi) {
    using R = Dual<N>;
    using C = ComplexDual<N>;
    const C e_iphi = phase(phi);
    const double c = iso.g_ex * iso.velocity_per_field;
    const double f = -0.5 * iso.g_gr * iso.velocity_per_field;
    const R cz = c * cos_theta;
    const R cx = c * sin_theta;
    ZeemanTerms<N> z;
    z.ex.setZero();
    z.ex(0, 0) = C(-1.5 * cz);
    z.ex(1, 1) = C(-0.5 * cz);
    z.ex(2, 2) = C(0.5 * cz);
    z.ex(3, 3) = C(1.5 * cz);
    put_transverse(z.ex, e_iphi, cx);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j) z.ex(j, i) = conj(z.ex(i, j));
    put_ground(z.gr, e_iphi, f, cos_theta, sin_theta);
    z.gr(0, 1) = conj(z.gr(1, 0));
    return z;
}

// vᵢᴴ·Z·vⱼ for columns i and j of V.
template <int N, int Size>
ComplexDual<N> sandwich(const CDualMatrix<N, Size>& v, int i, const CDualMatrix<N, Size>& z,
                        int j) {
    ComplexDual<N> r;
    for (int a = 0; a < Size; ++a) {
        ComplexDual<N> zv;
        for (int b = 0; b < Size; ++b) zv += z(a, b) * v(b, j);
        r += conj(v(a, i)) * zv;
    }
    return r;
}

// Cluster `members` (M of them) of e in the basis that diagonalises Z on it,
// ordered by rising Z (falling where `reversed`): the limit of the
// eigenvectors as a field Hn·Z splits the level. The values keep their
// places; the vectors (with their partials) and the couplings turn with the
// basis, and the values' partials are read anew from the couplings. Each
// vector also gains its turn inside the cluster, the first-order change of
// that basis (second-order degenerate perturbation theory):
//   Σⱼ vⱼ·(Mⱼₖ′ − Hn′·Sⱼₖ)/(zₖ − zⱼ),  M = VᴴZV on the cluster,
//   Sⱼₖ = Σ_l Zⱼₗ·Zₗₖ/(λ − λₗ) over the other levels l.
// M′ carries the other levels' admixture twice (once from each side),
// where the field's own slope Hn′ brings it once. A cluster that Z does not
// split to first order keeps the solver's basis.
template <int N, int Size, int M>
void align_cluster(HermitianEigen<N, Size>& e, const CDualMatrix<N, Size>& z,
                   const std::array<int, M>& members, bool reversed, const Dual<N>& Hn) {
    using C = ComplexDual<N>;
    CDualMatrix<1, M> restricted;
    for (int a = 0; a < M; ++a) {
        for (int b = 0; b <= a; ++b) {
            const C r = sandwich<N, Size>(e.vectors, members[a], z, members[b]);
            restricted(a, b) = ComplexDual<1>(r.real().value(), r.imag().value());
        }
    }
    const HermitianEigen<1, M> w = hermitian_eigen<1, M>(restricted);
    for (int i = 0; i < M; ++i)
        if (w.cluster[i] != i) return;
    std::array<C, M * M> u;  // u[i·M + k]: component i of new vector k
    std::array<double, M> zk;
    for (int k = 0; k < M; ++k) {
        const int col = reversed ? M - 1 - k : k;
        zk[k] = w.values(col).value();
        for (int i = 0; i < M; ++i)
            u[i * M + k] = C(w.vectors(i, col).real().value(), w.vectors(i, col).imag().value());
    }
    const CDualMatrix<N, Size> v = e.vectors;
    for (int k = 0; k < M; ++k) {
        for (int r = 0; r < Size; ++r) {
            C sum;
            for (int i = 0; i < M; ++i) sum += v(r, members[i]) * u[i * M + k];
            e.vectors(r, members[k]) = sum;
        }
    }
    const CDualMatrix<N, Size> b = e.coupling;
    CDualMatrix<N, Size> bu = b;  // B·U
    for (int r = 0; r < Size; ++r) {
        for (int k = 0; k < M; ++k) {
            C sum;
            for (int i = 0; i < M; ++i) sum += b(r, members[i]) * u[i * M + k];
            bu(r, members[k]) = sum;
        }
    }
    e.coupling = bu;
    for (int k = 0; k < M; ++k) {
        for (int col = 0; col < Size; ++col) {
            C sum;
            for (int i = 0; i < M; ++i) sum += conj(u[i * M + k]) * bu(members[i], col);
            e.coupling(members[k], col) = sum;
        }
    }
    for (int k = 0; k < M; ++k)
        for (int s = 1; s <= N; ++s)
            e.values(members[k])[s] = e.coupling(members[k], members[k]).real()[s];
    if constexpr (N > 1) {
        // Z between the new vectors and every eigenvector, as values.
        using cd = std::complex<double>;
        const auto at = [](const C& x) { return cd(x.real().value(), x.imag().value()); };
        cd zb[M][Size];
        for (int j = 0; j < M; ++j) {
            for (int l = 0; l < Size; ++l) {
                cd sum = 0;
                for (int a = 0; a < Size; ++a) {
                    cd zv = 0;
                    for (int b2 = 0; b2 < Size; ++b2) zv += at(z(a, b2)) * at(e.vectors(b2, l));
                    sum += std::conj(at(e.vectors(a, members[j]))) * zv;
                }
                zb[j][l] = sum;
            }
        }
        const int c = e.cluster[members[0]];
        const double level = e.values(members[0]).value();
        std::array<C, M * M> turn;
        for (int k = 0; k < M; ++k) {
            for (int j = 0; j < M; ++j) {
                if (j == k) continue;
                cd sjk = 0;
                for (int l = 0; l < Size; ++l)
                    if (e.cluster[l] != c)
                        sjk += zb[j][l] * std::conj(zb[k][l]) / (level - e.values(l).value());
                C t = sandwich<N, Size>(e.vectors, members[j], z, members[k]);
                t -= Hn * C(sjk.real(), sjk.imag());
                turn[j * M + k] = t * (1.0 / (zk[k] - zk[j]));
            }
        }
        const CDualMatrix<N, Size> turned = e.vectors;
        for (int k = 0; k < M; ++k) {
            for (int j = 0; j < M; ++j) {
                if (j == k) continue;
                const C& t = turn[j * M + k];
                for (int r = 0; r < Size; ++r) {
                    const double vr = turned(r, members[j]).real().value();
                    const double vi = turned(r, members[j]).imag().value();
                    Dual<N>& yr = e.vectors(r, members[k]).real();
                    Dual<N>& yi = e.vectors(r, members[k]).imag();
                    for (int s = 1; s <= N; ++s) {
                        yr[s] += vr * t.real()[s] - vi * t.imag()[s];
                        yi[s] += vr * t.imag()[s] + vi * t.real()[s];
                    }
                }
            }
        }
    }
}

// Every cluster of two or four members of e aligned with Z (align_cluster).
template <int N, int Size>
void align_clusters(HermitianEigen<N, Size>& e, const CDualMatrix<N, Size>& z, bool reversed,
                    const Dual<N>& Hn) {
    for (int c = 0; c <= e.cluster[Size - 1]; ++c) {
        std::array<int, Size> members{};
        int n = 0;
        for (int i = 0; i < Size; ++i)
            if (e.cluster[i] == c) members[n++] = i;
        if (n == 2) align_cluster<N, Size, 2>(e, z, {members[0], members[1]}, reversed, Hn);
        if constexpr (Size == 4)
            if (n == 4) align_cluster<N, Size, 4>(e, z, members, reversed, Hn);
    }
}

// Relative field strength (against the levels' largest energy) up to which
// the field is too weak for the solver to resolve the levels it splits: √ε.
inline constexpr double weak_field = 1.4901161193847656e-08;

// With Hn = 0 a level stays degenerate (the Kramers pairs and the ground
// level; with Q = 0 all of the excited level) and the solver's choice of
// eigenvectors inside it is arbitrary, yet it decides how the intensity of
// the coinciding records is split. Where the field is that weak, each such
// level takes the basis into which the field splits it, the limit Hn → 0
// of the eigenvectors, ordered as the field orders the energies (as for
// Hn > 0 at Hn = 0). A model that gives the records widths of their own
// then sees the same curve at Hn = 0 as on either side of it.
template <int N>
void align_weak_field(Levels<N>& lv, const Isotope& iso, const Dual<N>& Hn,
                      const Dual<N>& cos_theta, const Dual<N>& sin_theta, const Dual<N>& phi) {
    if (lv.ex.cluster[3] == 3 && lv.gr.cluster[1] == 1) return;
    double norm = 0;
    for (int i = 0; i < 4; ++i) norm = std::max(norm, std::abs(lv.ex.values(i).value()));
    for (int i = 0; i < 2; ++i) norm = std::max(norm, std::abs(lv.gr.values(i).value()));
    const double field =
        (std::abs(iso.g_ex) + std::abs(iso.g_gr)) * iso.velocity_per_field * std::abs(Hn.value());
    if (!(field <= weak_field * norm)) return;
    const ZeemanTerms<N> z = zeeman_terms<N>(iso, cos_theta, sin_theta, phi);
    const bool reversed = Hn.value() < 0;
    align_clusters<N, 4>(lv.ex, z.ex, reversed, Hn);
    align_clusters<N, 2>(lv.gr, z.gr, reversed, Hn);
}

// The beam factors of the weight and the normalisation, as values.
struct WeightScale {
    double s_pm;  // 2 − sin²γ, of |A₊|² and |A₋|²
    double s_0;   // 2·sin²γ, of |A₀|²
    double inv;   // 1/Σ, Σ the sum of the eight weights
};

// Positions and normalised weights in computation order (ground k, then
// excited j), from solved levels.
template <int N>
WeightScale transitions(HamiltonLines<Dual<N>>& out, const Levels<N>& lv, const Dual<N>& gamma) {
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
    return {s_pm.value(), s_0.value(), inv.value()};
}

using cd = std::complex<double>;

template <int N, int Size>
cd coupling(const HermitianEigen<N, Size>& e, int i, int j, int s) {
    return {e.coupling(i, j).real()[s], e.coupling(i, j).imag()[s]};
}

// Whether slot s splits cluster c of e: B = Vᴴ·A'·V restricted to the
// cluster is not a multiple of the identity.
template <int N, int Size>
bool splits(const HermitianEigen<N, Size>& e, int c, int s) {
    double norm = 0;
    for (int i = 0; i < Size; ++i)
        for (int j = 0; j < Size; ++j) norm = std::max(norm, std::abs(coupling(e, i, j, s)));
    if (!(norm > 0)) return false;
    int first = -1;
    for (int i = 0; i < Size; ++i) {
        if (e.cluster[i] != c) continue;
        if (first < 0) first = i;
        for (int j = 0; j < Size; ++j) {
            if (e.cluster[j] != c) continue;
            const cd b = coupling(e, i, j, s) - (i == j ? coupling(e, first, first, s) : cd(0));
            if (std::abs(b) > cluster_tolerance * norm) return true;
        }
    }
    return false;
}

// Called at Hn = 0 only, where the degenerate levels are exact. A slot that
// keeps such a level degenerate (every one but Hn, and Q unless Q = 0)
// leaves the level's records as they are: their summed intensity and
// position partials are exact, and slots that do not touch the matrices (γ)
// give every record its own exact partial. A slot that splits the level (Hn
// at Hn = 0, Q at Q = Hn = 0) has no partial per record: the order of the
// split records flips with the sign of the step. What a spectrum of
// coinciding records depends on to first order is their summed intensity W
// and first moment M = Σ w·p. Both derivatives are basis-free:
//   W' = Σ w' (exact from the level's projector, as carried), and
//   M' = Σ w'·p + tr(Wₑ·Bₑ) − tr(W_g·B_g),
// first-order degenerate perturbation theory: B the slot's perturbation
// restricted to the excited (e) and ground (g) level, W their weight forms
// (Wₑ(i, i') = Σₓ sₓ·conj(Aₓ(eᵢ, g))·Aₓ(eᵢ', g) summed over the ground
// vectors of the group, W_g alike). For such a slot the group's records
// share the two sums: each moves by M'/W less the part W'·p̄/W that the
// intensities carry (p̄ = M/W, the centroid), and takes its share of the
// intensity change, w' = (w/W)·W'. Otherwise a model whose records carry
// different widths (Hamilton8), or a line table, would see one side's
// slopes, for instance ±slopes in Hn at Hn = 0 where the spectrum is even
// in Hn. A group of zero intensity shares the mean of its partials.
template <int N>
void share_degenerate_partials(HamiltonLines<Dual<N>>& out, const Levels<N>& lv,
                               const WeightScale& ws) {
    const std::array<int, 4>& ex = lv.ex.cluster;
    const std::array<int, 2>& gr = lv.gr.cluster;
    if (ex[3] == 3 && gr[1] == 1) return;  // no degenerate level
    const Constants& k = constants();
    // Amplitudes A₊, A₀, A₋ of (excited j, ground kg), as values.
    cd amp[4][2][3];
    for (int kg = 0; kg < 2; ++kg) {
        const cd g0 =
            std::conj(cd(lv.gr.vectors(0, kg).real().value(), lv.gr.vectors(0, kg).imag().value()));
        const cd g1 =
            std::conj(cd(lv.gr.vectors(1, kg).real().value(), lv.gr.vectors(1, kg).imag().value()));
        for (int j = 0; j < 4; ++j) {
            cd e[4];
            for (int m = 0; m < 4; ++m)
                e[m] = cd(lv.ex.vectors(m, j).real().value(), lv.ex.vectors(m, j).imag().value());
            amp[j][kg][0] = e[0] * g0 + k.inv_sqrt3 * (e[1] * g1);
            amp[j][kg][1] = k.sqrt2_3 * (e[1] * g0 + e[2] * g1);
            amp[j][kg][2] = k.inv_sqrt3 * (e[2] * g0) + e[3] * g1;
        }
    }
    const double scale[3] = {ws.s_pm, ws.s_0, ws.s_pm};
    // Σₓ sₓ·conj(Aₓ(j, kg))·Aₓ(j2, kg2).
    const auto form = [&](int j, int kg, int j2, int kg2) {
        cd f = 0;
        for (int x = 0; x < 3; ++x) f += scale[x] * std::conj(amp[j][kg][x]) * amp[j2][kg2][x];
        return f;
    };
    for (int cg = 0; cg <= gr[1]; ++cg) {
        for (int ce = 0; ce <= ex[3]; ++ce) {
            int members[8];
            int n = 0;
            for (int kg = 0; kg < 2; ++kg)
                for (int j = 0; j < 4; ++j)
                    if (gr[kg] == cg && ex[j] == ce) members[n++] = 4 * kg + j;
            if (n < 2) continue;
            const bool ex_level = std::count(ex.begin(), ex.end(), ce) > 1;
            const bool gr_level = std::count(gr.begin(), gr.end(), cg) > 1;
            double w_sum = 0, moment = 0;
            for (int i = 0; i < n; ++i) {
                const HamiltonLine<Dual<N>>& l = out[members[i]];
                w_sum += l.intensity.value();
                moment += l.intensity.value() * l.position.value();
            }
            const double centroid = w_sum > 0 ? moment / w_sum : 0;
            for (int s = 1; s <= N; ++s) {
                if (!(ex_level && splits(lv.ex, ce, s)) && !(gr_level && splits(lv.gr, cg, s)))
                    continue;
                double dw = 0, dp = 0, carried = 0;
                for (int i = 0; i < n; ++i) {
                    const HamiltonLine<Dual<N>>& l = out[members[i]];
                    dw += l.intensity.deriv(s);
                    dp += l.position.deriv(s);
                    carried += (l.position.value() - centroid) * l.intensity.deriv(s);
                }
                // tr(Wₑ·Bₑ) − tr(W_g·B_g) over the group.
                double trace = 0;
                for (int a = 0; a < n; ++a) {
                    const int ja = members[a] % 4, ka = members[a] / 4;
                    for (int b = 0; b < n; ++b) {
                        const int jb = members[b] % 4, kb = members[b] / 4;
                        if (ka == kb)
                            trace += (form(ja, ka, jb, ka) * coupling(lv.ex, jb, ja, s)).real();
                        if (ja == jb)
                            trace -= (form(ja, kb, ja, ka) * coupling(lv.gr, kb, ka, s)).real();
                    }
                }
                for (int i = 0; i < n; ++i) {
                    HamiltonLine<Dual<N>>& l = out[members[i]];
                    if (w_sum > 0) {
                        l.position.deriv(s) = (ws.inv * trace + carried) / w_sum;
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
    Levels<N> lv = solve_levels<N>(isotope, Q, Hn, cos_theta, sin_theta, phi, eta);
    align_weak_field<N>(lv, isotope, Hn, cos_theta, sin_theta, phi);
    const WeightScale ws = transitions<N>(out, lv, gamma);
    if constexpr (N > 1)
        if (Hn.value() == 0) share_degenerate_partials<N>(out, lv, ws);
    sort_by_intensity(out);
    return out;
}

}  // namespace ost
