// What the spectra of the density-wave types share, on double or Dual<N>:
// the field and the shift of one wave point, and the pieces of the
// derivative paths. Included only by this folder's sources.
//
// Value and derivative paths run the same operations on the values: the
// wave quantities are formed by one template for both scalars, and the line
// sums of the derivative paths take their values from the plain profile
// (pseudo_voigt_terms gives the bits of pseudo_voigt_value). So the value
// part of calcDerivs is the same bits as calc.
//
// Derivative paths: forming each line as a chain of dual products would
// cost a dozen vector operations per line, wave point and x point. Instead
// the chain rule is taken on scalars per x point: the profile's ∂S/∂u and
// ∂S/∂α give the coefficients of the few dual quantities the lines are built
// from (per wave point the shift, the quadrupole term and the field; per
// call the line areas, 2/Γ and α), and each quantity's partials enter once:
// the per-wave-point ones densely, the per-call ones, which have a handful
// of non-zero partials, through their sparse lists.
#pragma once

#include <array>
#include <cmath>
#include <span>

#include "core/numeric/dual.h"
#include "models/density_wave/density_wave.h"

namespace ost::density_wave_detail {

inline constexpr double pi = 3.141592653589793;

// The bound isotope; an unbound model places its lines by shifts alone.
inline const Isotope& bound(const Isotope* isotope) {
    static const Isotope none;
    return isotope ? *isotope : none;
}

inline double value_of(double v) { return v; }
template <int N>
double value_of(const Dual<N>& v) {
    return v.value();
}

// sin(m·qx) at wave point i of n, qx = 2π·i/n, from the argument reduced
// to one period: where the harmonic vanishes or peaks (qx = π for every odd
// harmonic when n is even) it is exactly 0 or ±1. A field that vanishes at
// such a point is then exactly 0, the degenerate case the Hamiltonian solver
// treats as such, not a rounding residue of some 1e-14 kOe.
inline double harmonic_sin(int m, int i, int n) {
    const long long j = static_cast<long long>(m) * i % n;
    if (j == 0 || 2 * j == n) return 0.0;
    if (4 * j == n) return 1.0;
    if (4 * j == 3LL * n) return -1.0;
    return std::sin(2 * pi * static_cast<double>(j) / n);
}

// Wave point i of n: its coordinate and the sines of the odd field harmonics.
struct WavePointAt {
    double qx;
    std::array<double, wave_harmonics> field_sin;

    WavePointAt(int i, int n) : qx(i * (2 * pi / n)) {
        for (int k = 0; k < wave_harmonics; ++k) field_sin[k] = harmonic_sin(2 * k + 1, i, n);
    }
};

// H = H₀ + Σ h₂ₖ₊₁·sin((2k+1)·qx), signed.
template <class S>
S wave_field(const WavePointAt& at, const S& H0, const S* h) {
    S H = H0;
    for (int k = 0; k < wave_harmonics; ++k) H += h[k] * at.field_sin[k];
    return H;
}

// |H|: every component negated when the value is below 0, so at H = 0 (and
// for −0 and NaN) the magnitude and its partials are those of H.
template <class S>
S magnitude(const S& H) {
    return value_of(H) < 0 ? -H : H;
}

// shift + Σₖ δ₂ₖ·sin(2k·qx + φr) over the first `count` shift harmonics,
// added in order.
template <class S>
S add_shift_harmonics(S shift, double qx, const S* d, const S& phase_rad, int count) {
    using std::sin;
    for (int k = 0; k < count; ++k) shift += d[k] * sin(2 * (k + 1) * qx + phase_rad);
    return shift;
}

// What one wave point gives, on double or Dual<N>, for a type T with the
// parameter indexes iH0, iH1 (h₁ … h₁₅ follow), iDelta0, iDeltaH, iD2 (δ₂ …
// follow), iCoupling0, iCouplingH and the count spectrum_shift_harmonics:
// the field H (signed), the coupling X = X₀ + (X/H)·|H| (the quadrupole
// shift ε of the sextets, the coupling Q of the Hamiltonian type) and the
// shift δ = δ₀ + (δ/H)·|H| + Σ δ₂ₖ·sin(2k·qx + φr).
template <class S, class T>
struct WaveQuantities {
    S H, coupling, delta;

    WaveQuantities(std::span<const S> p, const WavePointAt& at, const S& phase_rad) {
        H = wave_field(at, p[T::iH0], &p[T::iH1]);
        const S A = magnitude(H);
        coupling = p[T::iCoupling0] + p[T::iCouplingH] * A;
        delta = add_shift_harmonics(p[T::iDelta0] + p[T::iDeltaH] * A, at.qx, &p[T::iD2], phase_rad,
                                    T::spectrum_shift_harmonics);
    }
};

// The non-zero partials of a dual quantity that is fixed for a call.
template <int N>
struct SparseGrad {
    int count = 0;
    std::array<int, N> slot{};
    std::array<double, N> value{};

    explicit SparseGrad(const Dual<N>& d) {
        for (int i = 1; i <= N; ++i)
            if (d[i] != 0) {
                slot[count] = i;
                value[count++] = d[i];
            }
    }
    // out' += c·d'
    void add_to(Dual<N>& out, double c) const {
        for (int m = 0; m < count; ++m) out[slot[m]] += c * value[m];
    }
};

// out += t in the value, out' += a·u' + b·v' + c·w' in the partials.
template <int N>
void accumulate(Dual<N>& out, double t, double a, const Dual<N>& u, double b, const Dual<N>& v,
                double c, const Dual<N>& w) {
    const double sum = out[0] + t;
    for (int i = 0; i < Dual<N>::kSize; ++i) out[i] += a * u[i] + b * v[i] + c * w[i];
    out[0] = sum;
}

}  // namespace ost::density_wave_detail
