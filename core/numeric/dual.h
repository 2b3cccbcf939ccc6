// Dual numbers: forward-mode automatic differentiation for the models.
//
// A Dual<N> is a value a0 together with N partial derivatives a1 .. aN,
// written a = a0 + sum_k ak e_k where the e_k are infinitesimals with
// e_j e_k = 0. Evaluating a formula on such numbers carries the first-order
// Taylor term along: f(a0 + h) ~= f(a0) + f'(a0) h, so every operation below
// is the value rule plus the derivative rule, applied component by component.
//
// A model seeds parameter j (from 0) as Dual<N>::variable(p_j, j): value p_j,
// partial j+1 equal to 1, all others 0. Constants, the x coordinate and
// isotope constants enter as plain doubles (zero partials). The result of
// the formula then holds the value and the exact partials with respect to
// every parameter, up to rounding.
//
// Layout: N + 1 doubles, value first. N is always odd, so the component count
// is even, the type is 16-byte aligned and every loop runs on whole pairs of
// doubles. A model with an even parameter count carries one spare partial
// that is seeded with 0 and stays 0.
//
// ComplexDual<N> = p + i q with p, q of type Dual<N> (real part first): the
// scalar of the complex error function, the resolvents and the Hermitian
// eigen-solvers. Its real type for Eigen is Dual<N> (dual_eigen.h).
//
// Failures are IEEE: a zero divisor, the root of a negative number or an
// overflow give infinities and NaN, nothing is reported.
//
// Operations are plain loops over an aligned array; there are no expression
// templates, which keeps model translation units quick to compile.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>

namespace ost {

template <int N>
class alignas(16) Dual {
public:
    static_assert(N > 0 && N % 2 == 1, "Dual<N> needs an odd N: N + 1 doubles fill 16-byte units");
    static constexpr int kDerivs = N;
    static constexpr int kSize = N + 1;

    // Zero in every component.
    constexpr Dual() noexcept : c_{} {}
    // A plain number: the value with zero partials.
    constexpr Dual(double value) noexcept : c_{} { c_[0] = value; }  // NOLINT: implicit on purpose

    // Independent variable number `index` (from 0): partial index+1 is 1.
    static constexpr Dual variable(double value, int index) noexcept {
        Dual r(value);
        r.c_[index + 1] = 1.0;
        return r;
    }

    constexpr double value() const noexcept { return c_[0]; }
    constexpr double& value() noexcept { return c_[0]; }
    // Partial derivative k, k = 1 .. N.
    constexpr double deriv(int k) const noexcept { return c_[k]; }
    constexpr double& deriv(int k) noexcept { return c_[k]; }
    // Component i: 0 the value, 1 .. N the partials.
    constexpr double operator[](int i) const noexcept { return c_[i]; }
    constexpr double& operator[](int i) noexcept { return c_[i]; }
    const double* data() const noexcept { return c_; }
    double* data() noexcept { return c_; }

    // (a + h) + (b + g) = (a + b) + (h + g)
    Dual& operator+=(const Dual& b) noexcept {
        for (int i = 0; i < kSize; ++i) c_[i] += b.c_[i];
        return *this;
    }
    // (a + h) - (b + g) = (a - b) + (h - g)
    Dual& operator-=(const Dual& b) noexcept {
        for (int i = 0; i < kSize; ++i) c_[i] -= b.c_[i];
        return *this;
    }
    // (a + h) + s = (a + s) + h
    Dual& operator+=(double s) noexcept {
        c_[0] += s;
        return *this;
    }
    Dual& operator-=(double s) noexcept {
        c_[0] -= s;
        return *this;
    }
    // (a + h) s = a s + h s
    Dual& operator*=(double s) noexcept {
        for (int i = 0; i < kSize; ++i) c_[i] *= s;
        return *this;
    }
    // (a + h) / s = a / s + h / s
    Dual& operator/=(double s) noexcept {
        for (int i = 0; i < kSize; ++i) c_[i] /= s;
        return *this;
    }
    Dual& operator*=(const Dual& b) noexcept;
    Dual& operator/=(const Dual& b) noexcept;

private:
    double c_[kSize];
};

template <int N>
class alignas(16) ComplexDual;

// ---------------------------------------------------------------------------
// Arithmetic on Dual<N>. A plain double acts as a Dual<N> with zero partials.

// -(a + h) = -a - h
template <int N>
inline Dual<N> operator-(const Dual<N>& a) noexcept {
    Dual<N> r;
    for (int i = 0; i < Dual<N>::kSize; ++i) r[i] = -a[i];
    return r;
}
template <int N>
inline Dual<N> operator+(const Dual<N>& a) noexcept {
    return a;
}

// (a + h) + (b + g) = (a + b) + (h + g)
template <int N>
inline Dual<N> operator+(const Dual<N>& a, const Dual<N>& b) noexcept {
    Dual<N> r;
    for (int i = 0; i < Dual<N>::kSize; ++i) r[i] = a[i] + b[i];
    return r;
}
template <int N>
inline Dual<N> operator+(Dual<N> a, double s) noexcept {
    return a += s;
}
template <int N>
inline Dual<N> operator+(double s, Dual<N> a) noexcept {
    return a += s;
}

// (a + h) - (b + g) = (a - b) + (h - g)
template <int N>
inline Dual<N> operator-(const Dual<N>& a, const Dual<N>& b) noexcept {
    Dual<N> r;
    for (int i = 0; i < Dual<N>::kSize; ++i) r[i] = a[i] - b[i];
    return r;
}
template <int N>
inline Dual<N> operator-(Dual<N> a, double s) noexcept {
    return a -= s;
}
// s - (a + h) = (s - a) - h
template <int N>
inline Dual<N> operator-(double s, const Dual<N>& a) noexcept {
    Dual<N> r = -a;
    r[0] = s - a[0];
    return r;
}

// (a + h)(b + g) ~= a b + (a g + h b)
// One loop over all components computes ak b0 + a0 bk; the value is then
// overwritten by a0 b0.
template <int N>
inline Dual<N> operator*(const Dual<N>& a, const Dual<N>& b) noexcept {
    const double a0 = a[0];
    const double b0 = b[0];
    Dual<N> r;
    for (int i = 0; i < Dual<N>::kSize; ++i) r[i] = a[i] * b0 + a0 * b[i];
    r[0] = a0 * b0;
    return r;
}
// (a + h) s = a s + h s
template <int N>
inline Dual<N> operator*(Dual<N> a, double s) noexcept {
    return a *= s;
}
template <int N>
inline Dual<N> operator*(double s, Dual<N> a) noexcept {
    return a *= s;
}

// (a + h) / (b + g) ~= a / b + (h b - a g) / b^2
// The square of the reciprocal is formed once; the value is a direct
// division, not a times the reciprocal.
template <int N>
inline Dual<N> operator/(const Dual<N>& a, const Dual<N>& b) noexcept {
    const double a0 = a[0];
    const double b0 = b[0];
    const double inv = 1.0 / b0;
    const double r2 = inv * inv;
    Dual<N> r;
    for (int i = 0; i < Dual<N>::kSize; ++i) r[i] = (a[i] * b0 - a0 * b[i]) * r2;
    r[0] = a0 / b0;
    return r;
}
// (a + h) / s = a / s + h / s
template <int N>
inline Dual<N> operator/(Dual<N> a, double s) noexcept {
    return a /= s;
}
// s / (b + g) ~= s / b - s g / b^2
template <int N>
inline Dual<N> operator/(double s, const Dual<N>& b) noexcept {
    return Dual<N>(s) / b;
}

template <int N>
inline Dual<N>& Dual<N>::operator*=(const Dual<N>& b) noexcept {
    return *this = *this * b;
}
template <int N>
inline Dual<N>& Dual<N>::operator/=(const Dual<N>& b) noexcept {
    return *this = *this / b;
}

// Comparisons look at the values only.
#define OST_DUAL_COMPARISON(op)                                            \
    template <int N>                                                       \
    inline bool operator op(const Dual<N>& a, const Dual<N>& b) noexcept { \
        return a[0] op b[0];                                               \
    }                                                                      \
    template <int N>                                                       \
    inline bool operator op(const Dual<N>& a, double s) noexcept {         \
        return a[0] op s;                                                  \
    }                                                                      \
    template <int N>                                                       \
    inline bool operator op(double s, const Dual<N>& b) noexcept {         \
        return s op b[0];                                                  \
    }
OST_DUAL_COMPARISON(==)
OST_DUAL_COMPARISON(!=)
OST_DUAL_COMPARISON(<)
OST_DUAL_COMPARISON(<=)
OST_DUAL_COMPARISON(>)
OST_DUAL_COMPARISON(>=)
#undef OST_DUAL_COMPARISON

// ---------------------------------------------------------------------------
// Elementary functions on Dual<N>: f(a + h) ~= f(a) + f'(a) h.

namespace detail {
// The chain-rule step: partials times f'(a0), value replaced by f(a0).
template <int N>
inline Dual<N> chain(const Dual<N>& a, double f, double df) noexcept {
    Dual<N> r;
    for (int i = 0; i < Dual<N>::kSize; ++i) r[i] = a[i] * df;
    r[0] = f;
    return r;
}
}  // namespace detail

// exp(a + h) ~= exp(a) + exp(a) h
template <int N>
inline Dual<N> exp(const Dual<N>& a) noexcept {
    const double e = std::exp(a[0]);
    return detail::chain(a, e, e);
}

// sin(a + h) ~= sin(a) + cos(a) h
template <int N>
inline Dual<N> sin(const Dual<N>& a) noexcept {
    return detail::chain(a, std::sin(a[0]), std::cos(a[0]));
}

// cos(a + h) ~= cos(a) - sin(a) h
template <int N>
inline Dual<N> cos(const Dual<N>& a) noexcept {
    return detail::chain(a, std::cos(a[0]), -std::sin(a[0]));
}

// sqrt(a + h) ~= sqrt(a) + h / (2 sqrt(a))
// At a = 0 the partials are 0 * inf = NaN (non-zero partials give +-inf).
template <int N>
inline Dual<N> sqrt(const Dual<N>& a) noexcept {
    const double s = std::sqrt(a[0]);
    return detail::chain(a, s, 0.5 / s);
}

// |a + h| ~= |a| + sign(a) h, taking sign(0) = +1
template <int N>
inline Dual<N> abs(const Dual<N>& a) noexcept {
    return a[0] < 0.0 ? -a : a;
}

// 1 / (a + h) ~= 1 / a - h / a^2
template <int N>
inline Dual<N> reciprocal(const Dual<N>& a) noexcept {
    return 1.0 / a;
}

// Classification looks at the value.
template <int N>
inline bool isfinite(const Dual<N>& a) noexcept {
    return std::isfinite(a[0]);
}
template <int N>
inline bool isnan(const Dual<N>& a) noexcept {
    return std::isnan(a[0]);
}
template <int N>
inline bool isinf(const Dual<N>& a) noexcept {
    return std::isinf(a[0]);
}

// A Dual<N> as a (real) scalar: its own real part and conjugate.
template <int N>
inline const Dual<N>& real(const Dual<N>& a) noexcept {
    return a;
}
template <int N>
inline Dual<N> imag(const Dual<N>&) noexcept {
    return Dual<N>();
}
template <int N>
inline const Dual<N>& conj(const Dual<N>& a) noexcept {
    return a;
}
// (a + h)^2 ~= a^2 + 2 a h
template <int N>
inline Dual<N> abs2(const Dual<N>& a) noexcept {
    return a * a;
}

// ---------------------------------------------------------------------------
// ComplexDual<N> = p + i q.

template <int N>
class alignas(16) ComplexDual {
public:
    using Real = Dual<N>;

    constexpr ComplexDual() noexcept = default;
    constexpr ComplexDual(double re) noexcept : re_(re) {}          // NOLINT: implicit
    constexpr ComplexDual(const Dual<N>& re) noexcept : re_(re) {}  // NOLINT: implicit
    constexpr ComplexDual(const Dual<N>& re, const Dual<N>& im) noexcept : re_(re), im_(im) {}
    constexpr explicit ComplexDual(std::complex<double> z) noexcept
        : re_(z.real()), im_(z.imag()) {}

    constexpr const Dual<N>& real() const noexcept { return re_; }
    constexpr Dual<N>& real() noexcept { return re_; }
    constexpr const Dual<N>& imag() const noexcept { return im_; }
    constexpr Dual<N>& imag() noexcept { return im_; }
    void real(const Dual<N>& v) noexcept { re_ = v; }
    void imag(const Dual<N>& v) noexcept { im_ = v; }

    // (p + iq) +- (c + id) = (p +- c) + i(q +- d)
    ComplexDual& operator+=(const ComplexDual& w) noexcept {
        re_ += w.re_;
        im_ += w.im_;
        return *this;
    }
    ComplexDual& operator-=(const ComplexDual& w) noexcept {
        re_ -= w.re_;
        im_ -= w.im_;
        return *this;
    }
    ComplexDual& operator+=(const Dual<N>& s) noexcept {
        re_ += s;
        return *this;
    }
    ComplexDual& operator-=(const Dual<N>& s) noexcept {
        re_ -= s;
        return *this;
    }
    ComplexDual& operator+=(double s) noexcept {
        re_ += s;
        return *this;
    }
    ComplexDual& operator-=(double s) noexcept {
        re_ -= s;
        return *this;
    }
    // (p + iq)(c + id) = (pc - qd) + i(pd + qc), both from the old p and q
    ComplexDual& operator*=(const ComplexDual& w) noexcept {
        const Dual<N> re = re_ * w.re_ - im_ * w.im_;
        im_ = re_ * w.im_ + im_ * w.re_;
        re_ = re;
        return *this;
    }
    // (p + iq) s = ps + i qs, for a Dual<N> or a plain s (s taken by value:
    // it may be a part of this number)
    ComplexDual& operator*=(const Dual<N> s) noexcept {
        re_ *= s;
        im_ *= s;
        return *this;
    }
    ComplexDual& operator*=(double s) noexcept {
        re_ *= s;
        im_ *= s;
        return *this;
    }
    ComplexDual& operator/=(const ComplexDual& w) noexcept;
    // (p + iq) / s = p / s + i q / s
    ComplexDual& operator/=(const Dual<N> s) noexcept {
        re_ /= s;
        im_ /= s;
        return *this;
    }
    ComplexDual& operator/=(double s) noexcept {
        re_ /= s;
        im_ /= s;
        return *this;
    }

private:
    Dual<N> re_;
    Dual<N> im_;
};

// True when every component of a is zero.
template <int N>
inline bool is_zero(const Dual<N>& a) noexcept {
    for (int i = 0; i < Dual<N>::kSize; ++i)
        if (a[i] != 0.0) return false;
    return true;
}

// (p + iq) / (c + id), the result from the old p and q, every step in Dual<N>
// arithmetic so the partials are those of the expression computed.
// A divisor that is real in value and in every partial divides both parts
// by c. Otherwise the scaled (Smith) quotient, branching on the values:
//   |c0| > |d0|: r = d/c, s = c + r d, ((p + q r) + i(q - p r)) / s
//   else:        r = c/d, s = d + c r, ((p r + q) + i(q r - p)) / s
// The shortcut needs the partials of d to be zero as well: with d0 = 0 but
// d' != 0 the quotient still depends on d', and the scaled branch (r0 = 0)
// gives exactly that term while the values stay those of p/c, q/c.
// A NaN in d0 is not zero and takes the second branch; nothing else is tested.
template <int N>
inline ComplexDual<N>& ComplexDual<N>::operator/=(const ComplexDual<N>& w) noexcept {
    const Dual<N> c = w.re_;  // a copy: w may be this number
    const Dual<N>& d = w.im_;
    if (is_zero(d)) {
        re_ /= c;
        im_ /= c;
    } else if (std::fabs(c[0]) > std::fabs(d[0])) {
        const Dual<N> r = d / c;
        const Dual<N> s = c + r * d;
        const Dual<N> re = (re_ + im_ * r) / s;
        im_ = (im_ - re_ * r) / s;
        re_ = re;
    } else {
        const Dual<N> r = c / d;
        const Dual<N> s = d + c * r;
        const Dual<N> re = (re_ * r + im_) / s;
        im_ = (im_ * r - re_) / s;
        re_ = re;
    }
    return *this;
}

// -(p + iq) = -p - iq
template <int N>
inline ComplexDual<N> operator-(const ComplexDual<N>& z) noexcept {
    return ComplexDual<N>(-z.real(), -z.imag());
}
template <int N>
inline ComplexDual<N> operator+(const ComplexDual<N>& z) noexcept {
    return z;
}

// Binary operators from the compound ones, for every mix of ComplexDual<N>
// with Dual<N> and double.
#define OST_CDUAL_BINARY(op)                                                                \
    template <int N>                                                                        \
    inline ComplexDual<N> operator op(ComplexDual<N> z, const ComplexDual<N>& w) noexcept { \
        return z op## = w;                                                                  \
    }                                                                                       \
    template <int N>                                                                        \
    inline ComplexDual<N> operator op(ComplexDual<N> z, const Dual<N>& s) noexcept {        \
        return z op## = s;                                                                  \
    }                                                                                       \
    template <int N>                                                                        \
    inline ComplexDual<N> operator op(ComplexDual<N> z, double s) noexcept {                \
        return z op## = s;                                                                  \
    }                                                                                       \
    template <int N>                                                                        \
    inline ComplexDual<N> operator op(const Dual<N>& s, const ComplexDual<N>& z) noexcept { \
        return ComplexDual<N>(s) op## = z;                                                  \
    }                                                                                       \
    template <int N>                                                                        \
    inline ComplexDual<N> operator op(double s, const ComplexDual<N>& z) noexcept {         \
        return ComplexDual<N>(s) op## = z;                                                  \
    }
OST_CDUAL_BINARY(+)
OST_CDUAL_BINARY(-)
OST_CDUAL_BINARY(/)
#undef OST_CDUAL_BINARY

// (p + iq)(c + id) = (pc - qd) + i(pd + qc)
template <int N>
inline ComplexDual<N> operator*(ComplexDual<N> z, const ComplexDual<N>& w) noexcept {
    return z *= w;
}
// s (p + iq) = sp + i sq: a real factor scales both parts (and commutes)
template <int N>
inline ComplexDual<N> operator*(ComplexDual<N> z, const Dual<N>& s) noexcept {
    return z *= s;
}
template <int N>
inline ComplexDual<N> operator*(const Dual<N>& s, ComplexDual<N> z) noexcept {
    return z *= s;
}
template <int N>
inline ComplexDual<N> operator*(ComplexDual<N> z, double s) noexcept {
    return z *= s;
}
template <int N>
inline ComplexDual<N> operator*(double s, ComplexDual<N> z) noexcept {
    return z *= s;
}

// Equality looks at the values of both parts.
template <int N>
inline bool operator==(const ComplexDual<N>& z, const ComplexDual<N>& w) noexcept {
    return z.real() == w.real() && z.imag() == w.imag();
}
template <int N>
inline bool operator!=(const ComplexDual<N>& z, const ComplexDual<N>& w) noexcept {
    return !(z == w);
}

template <int N>
inline const Dual<N>& real(const ComplexDual<N>& z) noexcept {
    return z.real();
}
template <int N>
inline const Dual<N>& imag(const ComplexDual<N>& z) noexcept {
    return z.imag();
}
// conj(p + iq) = p - iq
template <int N>
inline ComplexDual<N> conj(const ComplexDual<N>& z) noexcept {
    return ComplexDual<N>(z.real(), -z.imag());
}
// |z|^2 = p^2 + q^2
template <int N>
inline Dual<N> abs2(const ComplexDual<N>& z) noexcept {
    return z.real() * z.real() + z.imag() * z.imag();
}
// |z| = sqrt(p^2 + q^2), partials (p0 pk + q0 qk) / |z0|.
// No scaling against overflow and no case at zero: |0| has value 0 and
// non-finite partials.
template <int N>
inline Dual<N> abs(const ComplexDual<N>& z) noexcept {
    return sqrt(abs2(z));
}
template <int N>
inline bool isfinite(const ComplexDual<N>& z) noexcept {
    return isfinite(z.real()) && isfinite(z.imag());
}
template <int N>
inline bool isnan(const ComplexDual<N>& z) noexcept {
    return isnan(z.real()) || isnan(z.imag());
}
template <int N>
inline bool isinf(const ComplexDual<N>& z) noexcept {
    return isinf(z.real()) || isinf(z.imag());
}

// ---------------------------------------------------------------------------
// v += c·a in every component, the value included: the step of a chain rule
// taken on scalars, (f(a, b, …))' = f_a·a' + f_b·b' + …, one per argument.
// Runs on pairs of doubles, each component rounded as the scalar c·aᵢ + vᵢ.
template <int N>
inline void add_scaled(Dual<N>& v, double c, const Dual<N>& a) noexcept {
    using pair = double __attribute__((vector_size(16), may_alias));
    pair* pv = reinterpret_cast<pair*>(v.data());
    const pair* pa = reinterpret_cast<const pair*>(a.data());
    const pair cc = {c, c};
    for (int i = 0; i < Dual<N>::kSize / 2; ++i) pv[i] += cc * pa[i];
}

// ---------------------------------------------------------------------------
// Named in-place forms used by the model families. They are the operators
// above; the N in the name is the instance.

template <int N>
inline void dual_div(Dual<N>& a, const Dual<N>& b) noexcept {
    a /= b;
}
inline void dual_div13(Dual<13>& a, const Dual<13>& b) noexcept { a /= b; }
inline void dual_div15(Dual<15>& a, const Dual<15>& b) noexcept { a /= b; }
inline void dual_div17(Dual<17>& a, const Dual<17>& b) noexcept { a /= b; }
inline void dual_div19(Dual<19>& a, const Dual<19>& b) noexcept { a /= b; }
inline void dual_div23(Dual<23>& a, const Dual<23>& b) noexcept { a /= b; }
inline void dual_mul23(Dual<23>& a, const Dual<23>& b) noexcept { a *= b; }
// On Dual<21> the last partial belongs to no parameter: it is left as it was.
inline void dual_div21(Dual<21>& a, const Dual<21>& b) noexcept {
    const double spare = a.deriv(21);
    a /= b;
    a.deriv(21) = spare;
}
inline void dual_mul21(Dual<21>& a, const Dual<21>& b) noexcept {
    const double spare = a.deriv(21);
    a *= b;
    a.deriv(21) = spare;
}

template <int N>
inline void cdual_div(ComplexDual<N>& a, const ComplexDual<N>& b) noexcept {
    a /= b;
}
inline void cdual_div7(ComplexDual<7>& a, const ComplexDual<7>& b) noexcept { a /= b; }
inline void cdual_div9(ComplexDual<9>& a, const ComplexDual<9>& b) noexcept { a /= b; }
inline void cdual_div11(ComplexDual<11>& a, const ComplexDual<11>& b) noexcept { a /= b; }
inline void cdual_div13(ComplexDual<13>& a, const ComplexDual<13>& b) noexcept { a /= b; }
inline void cdual_div17(ComplexDual<17>& a, const ComplexDual<17>& b) noexcept { a /= b; }
inline void cdual_mul11(ComplexDual<11>& a, const ComplexDual<11>& b) noexcept { a *= b; }
inline void cdual_mul13(ComplexDual<13>& a, const ComplexDual<13>& b) noexcept { a *= b; }
inline void cdual_mul17(ComplexDual<17>& a, const ComplexDual<17>& b) noexcept { a *= b; }
inline void cdual_sub13(ComplexDual<13>& a, const ComplexDual<13>& b) noexcept { a -= b; }
inline void cdual_sub17(ComplexDual<17>& a, const ComplexDual<17>& b) noexcept { a -= b; }
inline void cdual_add17(ComplexDual<17>& a, const ComplexDual<17>& b) noexcept { a += b; }
inline Dual<17> cdual_abs17(const ComplexDual<17>& a) noexcept { return abs(a); }

// ---------------------------------------------------------------------------
// Error propagation: sqrt(sum_i sum_j g_i g_j C_ij) over the partials of g
// and a covariance view with `data`, `stride`, `rows` and `columns` (span2d),
// summed row by row. The sum runs over min(N, rows, columns) partials, so
// the spare partial of an even parameter count never reads past the matrix.
// NaN when rounding makes the sum negative.
template <int N, class Cov>
inline double grad_stddev(const Dual<N>& g, const Cov& cov) noexcept {
    size_t n = static_cast<size_t>(N);
    if (cov.rows < n) n = cov.rows;
    if (cov.columns < n) n = cov.columns;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double* row = cov.data + i * cov.stride;
        for (size_t j = 0; j < n; ++j) sum += g[int(i) + 1] * g[int(j) + 1] * row[j];
    }
    return std::sqrt(sum);
}

}  // namespace ost

// ---------------------------------------------------------------------------
// Limits of Dual<N>: those of double, as plain numbers with zero partials.
template <int N>
struct std::numeric_limits<ost::Dual<N>> : std::numeric_limits<double> {
    using D = ost::Dual<N>;
    static constexpr D min() noexcept { return D(std::numeric_limits<double>::min()); }
    static constexpr D max() noexcept { return D(std::numeric_limits<double>::max()); }
    static constexpr D lowest() noexcept { return D(std::numeric_limits<double>::lowest()); }
    static constexpr D epsilon() noexcept { return D(std::numeric_limits<double>::epsilon()); }
    static constexpr D round_error() noexcept {
        return D(std::numeric_limits<double>::round_error());
    }
    static constexpr D infinity() noexcept { return D(std::numeric_limits<double>::infinity()); }
    static constexpr D quiet_NaN() noexcept { return D(std::numeric_limits<double>::quiet_NaN()); }
    static constexpr D signaling_NaN() noexcept {
        return D(std::numeric_limits<double>::signaling_NaN());
    }
    static constexpr D denorm_min() noexcept {
        return D(std::numeric_limits<double>::denorm_min());
    }
};
