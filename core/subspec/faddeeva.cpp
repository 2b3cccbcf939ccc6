#include "core/subspec/faddeeva.h"

#include <array>
#include <cmath>

namespace ost {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double tau = 15;
constexpr int terms = 24;

// c_n = exp(−(nπ/τ)²), n = 0 … 24, rounded to double; c_0 is not used.
constexpr std::array<double, terms + 1> coeff = {
    1.0,
    0.9570832425995911,
    0.8390712666108275,
    0.6738254512314336,
    0.49567315300385767,
    0.3339971859861319,
    0.20615299242398244,
    0.11655634043247472,
    0.060364497248779285,
    0.02863694577839452,
    0.012444321744005109,
    0.004953534472455629,
    0.001806169785146415,
    0.0006032556256520775,
    0.0001845625631942237,
    5.172318620381252e-05,
    1.3277807001026446e-05,
    3.122244131298123e-06,
    6.725224537387609e-07,
    1.326924290726822e-07,
    2.3981973818259543e-08,
    3.970298222165827e-09,
    6.02089091253257e-10,
    8.36368779189085e-11,
    1.0642270448216512e-11,
};

inline double value_of(double a) { return a; }
template <int N>
inline double value_of(const Dual<N>& a) {
    return a.value();
}
inline bool all_zero(double a) { return a == 0.0; }
template <int N>
inline bool all_zero(const Dual<N>& a) {
    return is_zero(a);
}

template <class R>
struct Cx {
    R re;
    R im;
};

// (p + iq) / (c + id): a real divisor divides both parts; otherwise the
// quotient is scaled by the ratio of the smaller to the larger part of the
// divisor. The same steps as the division of ComplexDual<N>.
template <class R>
inline Cx<R> cdiv(const Cx<R>& a, const R& c, const R& d) {
    if (all_zero(d)) return {a.re / c, a.im / c};
    if (std::fabs(value_of(c)) > std::fabs(value_of(d))) {
        const R r = d / c;
        const R s = c + r * d;
        return {(a.re + a.im * r) / s, (a.im - a.re * r) / s};
    }
    const R r = c / d;
    const R s = d + c * r;
    return {(a.re * r + a.im) / s, (a.im * r - a.re) / s};
}

template <class R>
Cx<R> faddeeva_series(const R& x, const R& y) {
    using std::cos;
    using std::exp;
    using std::sin;
    // ζ = τz, E = e^(iζ), A = 1 − E, B = 1 + E.
    const R zr = tau * x;
    const R zi = tau * y;
    const R m = exp(-zi);
    const R er = m * cos(zr);
    const R ei = m * sin(zr);
    const Cx<R> A{1.0 - er, -ei};
    const Cx<R> B{1.0 + er, ei};
    Cx<R> t = cdiv(A, zr, zi);
    const R mzi = -zi;
    for (int n = 1; n <= terms; n += 2) {
        // Odd n with B, the following even n with A.
        for (int k = 0; k < 2; ++k) {
            const int nn = n + k;
            const double np = nn * pi;
            const Cx<R>& num = (k == 0) ? B : A;
            const Cx<R> p = cdiv(num, np + zr, zi);
            const Cx<R> q = cdiv(num, np - zr, mzi);
            const double c = coeff[nn];
            t.re += c * (p.re - q.re);
            t.im += c * (p.im - q.im);
        }
    }
    // w = i·t
    return {-t.im, t.re};
}

}  // namespace

std::complex<double> faddeeva_w(double x, double y) noexcept {
    const Cx<double> w = faddeeva_series<double>(x, y);
    return {w.re, w.im};
}

ComplexDual<3> faddeeva_w_dual(const ComplexDual<3>& z) noexcept {
    const Cx<Dual<3>> w = faddeeva_series<Dual<3>>(z.real(), z.imag());
    return ComplexDual<3>(w.re, w.im);
}

}  // namespace ost
