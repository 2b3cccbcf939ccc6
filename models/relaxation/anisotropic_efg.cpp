/*
 * Computes the spectrum of a field gradient that jumps between three orthogonal axes, by inverting
 * small complex matrices at every velocity. calc and calcDual run the same template, once on plain
 * numbers and once on duals, so values and partials come from one formula. A Context is built once
 * per call from the parameters, since the rates do not depend on x. Its line method then runs
 * twice per point, once for each sign, and the results are weighted by the populations.
 */
#include <cmath>

#include "core/spectrum/spectrum_estimate.h"
#include "models/relaxation/efg_relax.h"

namespace ost {

template <class C>
std::array<C, 9> complex_inverse3(const std::array<C, 9>& m) {
    auto at = [&m](int i, int j) -> const C& { return m[static_cast<size_t>(3 * i + j)]; };
    // Signed cofactor of entry (i, j).
    auto cofactor = [&at](int i, int j) {
        // Cyclic indices carry the sign, so no (−1)^(i+j) is needed: (0, 1) gives m12·m20 −
        // m10·m22, already negated.
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        return at(i1, j1) * at(i2, j2) - at(i1, j2) * at(i2, j1);
    };
    std::array<C, 3> first_row = {cofactor(0, 0), cofactor(0, 1), cofactor(0, 2)};
    const C det = (at(0, 0) * first_row[0] + at(0, 1) * first_row[1]) + at(0, 2) * first_row[2];
    const C inv = C(1.0) / det;
    std::array<C, 9> out;
    // Writing cofactor (i, j) to position (j, i) does the transposing; the first row is reused
    // from the determinant.
    for (int j = 0; j < 3; ++j) out[static_cast<size_t>(3 * j)] = first_row[j] * inv;
    for (int i = 1; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[static_cast<size_t>(3 * j + i)] = cofactor(i, j) * inv;
    return out;
}

// The header only declares the template, so each number type used outside this file has to be
// instantiated here.
template std::array<PlainComplex, 9> complex_inverse3(const std::array<PlainComplex, 9>&);
template std::array<ComplexDual<11>, 9> complex_inverse3(const std::array<ComplexDual<11>, 9>&);

namespace {

using relax::Cplx;

// Per-call parts: the rate matrix M (mm/s), the state shifts q_k and κ².
template <class R>
struct Context {
    using C = Cplx<R>;
    std::array<C, 9> M;
    std::array<R, 3> q;
    R kappa2;
    R px, py, pz;

    // Params I, δ, ε, ln(Ωxy), Ωyx/Ωxy, ln(Ωyz), ln(Ωxz), px, py, Γ.
    Context(const relax::Consts& k, std::span<const R> p) : px(p[7]), py(p[8]) {
        using std::exp;
        // The rates enter as logarithms, which keeps them positive; Ωyx is given relative to Ωxy.
        const R xy = exp(p[3]);
        const R yx = p[4] * xy;
        const R yz = exp(p[5]);
        const R xz = exp(p[6]);
        pz = 1.0 - px - py;
        // Balance of x: what leaves it, (Ωxy + Ωxz)·px, equals Ωyx·py + Ωzx·pz. Solving for Ωzx
        // divides by pz, so px + py must not reach 1. The next line does the same for y.
        const R zx = ((xy + xz) * px - yx * py) / pz;
        const R zy = ((yx + yz) * py - xy * px) / pz;
        // The generator of the jumps: entry (i, j) the rate from j to i, the
        // diagonal minus the rate out; M is it times −1/L.
        const R generator[9] = {-(xy + xz), yx, zx, xy, -(yx + yz), zy, xz, yz, -(zx + zy)};
        const double scale = -1 / k.L;
        for (size_t e = 0; e < 9; ++e) M[e] = C(generator[e] * scale, R(0.0));
        // For ε = 2: A = 1, q = (−1, 2, −1), κ² = 3. States x and z split by √(1 + 3) = 2, and y,
        // which κ does not couple, by 2 directly.
        const R A = p[2] / 2.0;
        q = {-A, 2.0 * A, -A};
        kappa2 = 3.0 * (A * A);
    }

    // Real parts of the column sums of G for one line flag (s = ±1).
    std::array<R, 3> line(const C& z0, double s) const {
        std::array<C, 9> A1 = M, A2 = M;
        for (size_t k = 0; k < 3; ++k) {
            // 4·k is the diagonal entry (k, k) of a row-major 3×3 matrix.
            A1[4 * k] = A1[4 * k] + (z0 + C(R(0.0), s * q[k]));
            A2[4 * k] = A2[4 * k] + (z0 - C(R(0.0), s * q[k]));
        }
        const std::array<C, 9> Rm = complex_inverse3(A1);
        const std::array<C, 9> Q = complex_inverse3(A2);
        // I + κ²·R·Q' with Q' = P·Q·P, P = diag(1, 0, −1).
        std::array<C, 9> B;
        // P keeps column 0 of the product, zeroes column 1 and flips the sign of column 2, hence
        // the swapped order of terms there. Only columns 0 and 2 of R and the four corners of Q
        // are needed.
        for (size_t i = 0; i < 3; ++i) {
            const C& r0 = Rm[3 * i];
            const C& r2 = Rm[3 * i + 2];
            B[3 * i] = (r0 * Q[0] - r2 * Q[6]) * kappa2;
            B[3 * i + 1] = C(0.0);
            B[3 * i + 2] = (r2 * Q[8] - r0 * Q[2]) * kappa2;
            B[4 * i] = B[4 * i] + C(1.0);
        }
        const std::array<C, 9> T = complex_inverse3(B);
        std::array<R, 3> g;
        for (size_t j = 0; j < 3; ++j) {
            C column(0.0);
            for (size_t i = 0; i < 3; ++i) {
                // G = T·R; summing over i adds up the final states, leaving one amplitude per
                // starting state j.
                const C Gij =
                    (T[3 * i] * Rm[j] + T[3 * i + 1] * Rm[3 + j]) + T[3 * i + 2] * Rm[6 + j];
                column = column + Gij;
            }
            g[j] = column.real();
        }
        return g;
    }
};

template <class R>
void anisotropic_spectrum(const relax::Consts& k, std::span<const double> x, std::span<const R> p,
                          R* out) {
    using C = Cplx<R>;
    const Context<R> ctx(k, p);
    const R half_width = p[9] / 2.0;
    // The factor is 1/(2π): 1/π normalises a line and the half averages the two signs.
    const R scale = p[0] * 0.15915494309189535;
    for (size_t i = 0; i < x.size(); ++i) {
        const C z0(half_width, p[1] - x[i]);
        const std::array<R, 3> g0 = ctx.line(z0, 1.0);
        const std::array<R, 3> g1 = ctx.line(z0, -1.0);
        out[i] = scale *
                 ((ctx.px * (g0[0] + g1[0]) + ctx.py * (g0[1] + g1[1])) + ctx.pz * (g0[2] + g1[2]));
    }
}

}  // namespace

void AnisotropicEFG::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    anisotropic_spectrum<double>(relax::consts(isotope), x, p, out);
}

void AnisotropicEFG::calcDual(std::span<const double> x, std::span<const Dual<11>> p,
                              Dual<11>* out) const {
    anisotropic_spectrum<Dual<11>>(relax::consts(isotope), x, p, out);
}

void AnisotropicEFG::initialGuess(const SpectrumEstimate& e, std::span<double> p) const {
    // The guess scales with the natural width: splitting 3 and line width 2.5 times it.
    const double gt = natural_width_or_default(isotope);
    p[0] = 1;
    p[1] = e.centroid;
    p[2] = 3 * gt;
    // Logarithms of 0 and a ratio of 1 make the four given rates 1. With equal populations Ωzx =
    // (2/3 − 1/3)/(1/3) = 1, and Ωzy likewise, so the start is fully symmetric.
    p[3] = 0;
    p[4] = 1;
    p[5] = 0;
    p[6] = 0;
    p[7] = 1.0 / 3;
    p[8] = 1.0 / 3;
    p[9] = 2.5 * gt;
}

LineList AnisotropicEFG::lineList(std::span<const double> p) const {
    LineList out;
    // The 1 is the index of δ in p; ε is read from the next place.
    relax::efg_line_list<double>(p, 1, out);
    return out;
}

DualLineList<11> AnisotropicEFG::lineInfoDual(std::span<const Dual<11>> p) const {
    DualLineList<11> out;
    relax::efg_line_list<Dual<11>>(p, 1, out);
    return out;
}

std::pair<double, double> AnisotropicEFG::calcRange(std::span<const double> p) const {
    // For δ = 0, ε = 1, Γ = 0.25 this gives (−4, 4).
    return relax::efg_range(p[1], p[2], p[9]);
}

template class SubSpecImpl<AnisotropicEFG>;

}  // namespace ost
