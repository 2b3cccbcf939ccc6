#include "core/numeric/faddeeva.h"

#include <array>
#include <cmath>
#include <cstdint>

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

struct Cx {
    double re;
    double im;
};

// A divisor c + id prepared for the quotients of several numerators: a real
// divisor divides both parts by c; otherwise the quotient is scaled by the
// ratio r of the smaller to the larger part (Smith), s being the larger
// part plus r times the smaller. The steps of the ComplexDual<N> division.
class Divisor {
public:
    Divisor(double c, double d) : c_(c) {
        if (d == 0.0) {
            kind_ = real;
        } else if (std::fabs(c) > std::fabs(d)) {
            kind_ = c_larger;
            r_ = d / c;
            s_ = c + r_ * d;
        } else {
            kind_ = d_larger;
            r_ = c / d;
            s_ = d + c * r_;
        }
    }

    Cx divide(const Cx& a) const {
        switch (kind_) {
            case real:
                return {a.re / c_, a.im / c_};
            case c_larger:
                return {(a.re + a.im * r_) / s_, (a.im - a.re * r_) / s_};
            default:
                return {(a.re * r_ + a.im) / s_, (a.im * r_ - a.re) / s_};
        }
    }

private:
    enum Kind { real, c_larger, d_larger };
    double c_;
    double r_ = 0;
    double s_ = 0;
    Kind kind_;
};

Cx operator-(const Cx& a, const Cx& b) { return {a.re - b.re, a.im - b.im}; }
Cx operator+(const Cx& a, const Cx& b) { return {a.re + b.re, a.im + b.im}; }

// The quotients of two terms, by nπ + ζ, nπ − ζ, (n+1)π + ζ and (n+1)π − ζ,
// go through the divider together: four lanes, each rounded as the scalar
// operation on it.
// The helpers below are inlined: how a 32-byte vector is returned without
// AVX is of no concern.
#pragma GCC diagnostic ignored "-Wpsabi"
using quad = double __attribute__((vector_size(32)));
using quad_mask = std::int64_t __attribute__((vector_size(32)));

quad select(const quad_mask& m, const quad& a, const quad& b) {
    return reinterpret_cast<quad>((m & reinterpret_cast<quad_mask>(a)) |
                                  (~m & reinterpret_cast<quad_mask>(b)));
}

quad abs(const quad& a) {
    const quad_mask sign = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    return reinterpret_cast<quad>(reinterpret_cast<quad_mask>(a) & ~sign);
}

// Smith's quotients a/(c + id) for every lane, as Divisor::divide computes
// them (no divisor real): the lanes where |c| > |d| take r = d/c,
// s = c + r·d, ((a + b·r) + i(b − a·r))/s; the others r = c/d, s = d + c·r,
// ((a·r + b) + i(b·r − a))/s. The same roundings, picked lane by lane.
struct QuadDivisor {
    quad_mask c_larger;
    quad r, s;

    QuadDivisor(const quad& c, const quad& d) {
        c_larger = abs(c) > abs(d);
        const quad big = select(c_larger, c, d);
        const quad small = select(c_larger, d, c);
        r = small / big;
        s = big + r * small;
    }

    // The numerators of the real and imaginary parts.
    void numerators(const quad& a, const quad& b, quad& re, quad& im) const {
        const quad ar = a * r;
        const quad br = b * r;
        re = select(c_larger, a, ar) + select(c_larger, br, b);
        im = select(c_larger, b, br) - select(c_larger, ar, a);
    }
};

// The series with ζ = τz, E = e^(iζ), A = 1 − E, B = 1 + E:
//   t = A/ζ + Σₙ cₙ·(Nₙ/(nπ + ζ) − Nₙ/(nπ − ζ)),  Nₙ = B for odd n, A for even,
//   w = i·t.
// With a derivative, also t'(ζ) term by term: A' = −iE, B' = iE,
//   (N/(nπ + ζ))' = (N' − N/(nπ + ζ))/(nπ + ζ),
//   (N/(nπ − ζ))' = (N' + N/(nπ − ζ))/(nπ − ζ),
// each quotient sharing its divisor with the value's, and w'(z) = iτ·t'.
// On the real axis (y = 0) every divisor is real and takes the scalar
// steps; elsewhere the quotients of two terms run in four lanes.
template <bool Derivative>
[[gnu::always_inline]] inline void series(double x, double y, Cx& w, Cx* dw) {
    const double zr = tau * x;
    const double zi = tau * y;
    const double m = std::exp(-zi);
    const double er = m * std::cos(zr);
    const double ei = m * std::sin(zr);
    const Cx A{1.0 - er, -ei};
    const Cx B{1.0 + er, ei};
    const Cx dA{ei, -er};
    const Cx dB{-ei, er};
    const Divisor zeta(zr, zi);
    Cx t = zeta.divide(A);
    Cx dt{};
    if constexpr (Derivative) dt = zeta.divide(dA - t);
    const double mzi = -zi;
    if (zi == 0.0) {
        for (int n = 1; n <= terms; n += 2) {
            // Odd n with B, the following even n with A.
            for (int k = 0; k < 2; ++k) {
                const int nn = n + k;
                const double np = nn * pi;
                const Cx& num = (k == 0) ? B : A;
                const Divisor plus(np + zr, zi);
                const Divisor minus(np - zr, mzi);
                const Cx p = plus.divide(num);
                const Cx q = minus.divide(num);
                const double c = coeff[nn];
                t.re += c * (p.re - q.re);
                t.im += c * (p.im - q.im);
                if constexpr (Derivative) {
                    const Cx& dnum = (k == 0) ? dB : dA;
                    const Cx dp = plus.divide(dnum - p);
                    const Cx dq = minus.divide(dnum + q);
                    dt.re += c * (dp.re - dq.re);
                    dt.im += c * (dp.im - dq.im);
                }
            }
        }
    } else {
        const quad d = {zi, mzi, zi, mzi};
        // Lanes 0 and 1: odd n with B; lanes 2 and 3: n + 1 with A.
        const quad num_re = {B.re, B.re, A.re, A.re};
        const quad num_im = {B.im, B.im, A.im, A.im};
#pragma GCC unroll 12
        for (int n = 1; n <= terms; n += 2) {
            const double np0 = n * pi;
            const double np1 = (n + 1) * pi;
            const QuadDivisor div(quad{np0 + zr, np0 - zr, np1 + zr, np1 - zr}, d);
            quad re, im;
            div.numerators(num_re, num_im, re, im);
            // Lane 0: N/(nπ + ζ), lane 1: N/(nπ − ζ), lanes 2 and 3 for n + 1.
            const quad q_re = re / div.s;
            const quad q_im = im / div.s;
            const double c0 = coeff[n];
            const double c1 = coeff[n + 1];
            t.re += c0 * (q_re[0] - q_re[1]);
            t.im += c0 * (q_im[0] - q_im[1]);
            t.re += c1 * (q_re[2] - q_re[3]);
            t.im += c1 * (q_im[2] - q_im[3]);
            if constexpr (Derivative) {
                // N' − N/(nπ + ζ) and N' + N/(nπ − ζ).
                const quad a = {dB.re - q_re[0], dB.re + q_re[1], dA.re - q_re[2], dA.re + q_re[3]};
                const quad b = {dB.im - q_im[0], dB.im + q_im[1], dA.im - q_im[2], dA.im + q_im[3]};
                div.numerators(a, b, re, im);
                const quad inv = 1.0 / div.s;
                const quad d_re = re * inv;
                const quad d_im = im * inv;
                dt.re += c0 * (d_re[0] - d_re[1]);
                dt.im += c0 * (d_im[0] - d_im[1]);
                dt.re += c1 * (d_re[2] - d_re[3]);
                dt.im += c1 * (d_im[2] - d_im[3]);
            }
        }
    }
    // w = i·t
    w = {-t.im, t.re};
    if constexpr (Derivative) *dw = {-tau * dt.im, tau * dt.re};
}

// The series built once more for AVX2 (four lanes in one register); it
// gives the same bits. (Chosen by a test at run time, not by an ifunc,
// which ThreadSanitizer cannot load.)
template <bool Derivative>
[[gnu::target("avx2")]] void series_avx2(double x, double y, Cx& w, Cx* dw) {
    series<Derivative>(x, y, w, dw);
}

bool runs_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

template <bool Derivative>
void fastest_series(double x, double y, Cx& w, Cx* dw) {
    if (runs_avx2())
        series_avx2<Derivative>(x, y, w, dw);
    else
        series<Derivative>(x, y, w, dw);
}

}  // namespace

std::complex<double> faddeeva_w(double x, double y) noexcept {
    Cx w;
    fastest_series<false>(x, y, w, nullptr);
    return {w.re, w.im};
}

void faddeeva_w_derivative(double x, double y, std::complex<double>& w,
                           std::complex<double>& dw) noexcept {
    Cx v, d;
    fastest_series<true>(x, y, v, &d);
    w = {v.re, v.im};
    dw = {d.re, d.im};
}

ComplexDual<3> faddeeva_w_dual(const ComplexDual<3>& z) noexcept {
    std::complex<double> w, dw;
    faddeeva_w_derivative(z.real().value(), z.imag().value(), w, dw);
    // Chain rule: the partial k of w is w'(z) times that of z.
    ComplexDual<3> r(Dual<3>(w.real()), Dual<3>(w.imag()));
    for (int k = 1; k <= 3; ++k) {
        const std::complex<double> dz(z.real()[k], z.imag()[k]);
        const std::complex<double> d(dw.real() * dz.real() - dw.imag() * dz.imag(),
                                     dw.real() * dz.imag() + dw.imag() * dz.real());
        r.real()[k] = d.real();
        r.imag()[k] = d.imag();
    }
    return r;
}

}  // namespace ost
