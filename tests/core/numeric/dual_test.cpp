/*
 * Checks the arithmetic, comparisons and elementary functions of Dual<N>, a value carrying N first
 * partials, and of ComplexDual<N>, a pair of them. Expected results come from two sources: numbers
 * or formulas worked by hand, and central differences of the same formula on plain double or
 * std::complex. Most tests seed their inputs with distinct partials, run an expression and read
 * the value and the partials separately, so a wrong partial cannot hide behind a right value. The
 * helpers build inputs and compare slot by slot, with NaN handled apart. The tests share no state
 * and can run in any order.
 */
#include "core/numeric/dual.h"

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ost {
namespace {

using D3 = Dual<3>;
using D5 = Dual<5>;
using C3 = ComplexDual<3>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One slot for the value and N for the partials, with nothing in between. The 16-byte alignment
// leaves no padding only when N is odd: 3 partials make 4 doubles, or 32 bytes, while 4 would need
// 40 bytes and be padded to 48.
static_assert(sizeof(Dual<3>) == 4 * sizeof(double) && alignof(Dual<3>) == 16);
static_assert(sizeof(Dual<29>) == 30 * sizeof(double) && alignof(Dual<29>) == 16);
static_assert(sizeof(ComplexDual<11>) == 24 * sizeof(double) && alignof(ComplexDual<11>) == 16);

// The value goes to slot 0 and the partials to slots 1 to 3, since deriv() counts from 1.
D3 make(double v, double d1, double d2 = 0, double d3 = 0) {
    D3 r(v);
    r.deriv(1) = d1;
    r.deriv(2) = d2;
    r.deriv(3) = d3;
    return r;
}

// NaN never compares equal, so an expected NaN is tested by kind. The other slots may differ by up
// to 4 units in the last place, and an expected infinity matches an infinity. want must hold at
// least D3::kSize entries.
void expect_components(const D3& got, const std::vector<double>& want, const std::string& what) {
    for (int i = 0; i < D3::kSize; ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << what << " component " << i;
        else
            EXPECT_DOUBLE_EQ(got[i], want[i]) << what << " component " << i;
    }
}

TEST(Dual, ConstructionAndSeeding) {
    const D5 zero;
    for (int i = 0; i < D5::kSize; ++i) EXPECT_EQ(zero[i], 0.0);
    const D5 plain = 2.5;
    EXPECT_EQ(plain.value(), 2.5);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(plain.deriv(k), 0.0);
    // variable() counts parameters from 0 while deriv() counts partials from 1, so parameter 2
    // lands in deriv(3).
    const D5 p2 = D5::variable(7.0, 2);
    EXPECT_EQ(p2.value(), 7.0);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(p2.deriv(k), k == 3 ? 1.0 : 0.0);
    const ComplexDual<5> z = plain;
    EXPECT_EQ(z.real().value(), 2.5);
    for (int i = 0; i < D5::kSize; ++i) EXPECT_EQ(z.imag()[i], 0.0);
}

// The worked examples: a = 3 with d1 = 1, b = 2 with d2 = 1.
struct ArithmeticCase {
    const char* name;
    // Takes both operands even where a case uses one, so that a single loop can run the whole
    // table.
    std::function<D3(const D3&, const D3&)> op;
    std::vector<double> want;  // value, d1, d2, d3
};

TEST(Dual, ArithmeticTable) {
    const D3 a = make(3, 1, 0);
    const D3 b = make(2, 0, 1);
    // The quotient row worked through: d1 = (1*2 - 3*0) / 4 = 0.5 and d2 = (0*2 - 3*1) / 4 =
    // -0.75. In a/0 the numerators of the partials are 0 and the scale is infinite, hence NaN
    // beside an infinite value. The aliased rows need the value written last: in x *= x, storing 9
    // first would turn d1 = 1*3 + 3*1 = 6 into 18.
    const std::vector<ArithmeticCase> cases = {
        {"a*b", [](const D3& x, const D3& y) { return x * y; }, {6, 2, 3, 0}},
        {"a/b", [](const D3& x, const D3& y) { return x / y; }, {1.5, 0.5, -0.75, 0}},
        {"a*=b", [](D3 x, const D3& y) { return x *= y; }, {6, 2, 3, 0}},
        {"a/=b", [](D3 x, const D3& y) { return x /= y; }, {1.5, 0.5, -0.75, 0}},
        {"a+b", [](const D3& x, const D3& y) { return x + y; }, {5, 1, 1, 0}},
        {"a-b", [](const D3& x, const D3& y) { return x - y; }, {1, 1, -1, 0}},
        {"-a", [](const D3& x, const D3&) { return -x; }, {-3, -1, 0, 0}},
        {"a*4", [](const D3& x, const D3&) { return x * 4.0; }, {12, 4, 0, 0}},
        {"4*a", [](const D3& x, const D3&) { return 4.0 * x; }, {12, 4, 0, 0}},
        {"a+4", [](const D3& x, const D3&) { return x + 4.0; }, {7, 1, 0, 0}},
        {"4-a", [](const D3& x, const D3&) { return 4.0 - x; }, {1, -1, 0, 0}},
        {"a/4", [](const D3& x, const D3&) { return x / 4.0; }, {0.75, 0.25, 0, 0}},
        {"6/b", [](const D3&, const D3& y) { return 6.0 / y; }, {3, 0, -1.5, 0}},
        {"a*a aliased", [](D3 x, const D3&) { return x *= x; }, {9, 6, 0, 0}},
        {"a/a aliased", [](D3 x, const D3&) { return x /= x; }, {1, 0, 0, 0}},
        {"a/0", [](const D3& x, const D3&) { return x / D3(0.0); }, {INFINITY, kNaN, kNaN, kNaN}},
    };
    // The in-place lambdas take x by value, so a and b reach the next case unchanged.
    for (const auto& c : cases) expect_components(c.op(a, b), c.want, c.name);
}

TEST(Dual, ProductWritesTheValueAfterTheLoop) {
    // One loop gives ak*b0 + a0*bk for every component; the value must be
    // a0*b0 and the quotient's value a direct division.
    const D3 a = make(0.1, 1);
    // At k = 0 the loop's formula would add a0*b0 twice and give 0.06 instead of 0.03.
    const D3 b = make(0.3, 0, 1);
    EXPECT_EQ((a * b).value(), 0.1 * 0.3);
    // Compared exactly, because 0.1 * (1 / 0.3) rounds twice and may differ from the division in
    // the last bit.
    EXPECT_EQ((a / b).value(), 0.1 / 0.3);
    // The partials are scaled by the squared reciprocal. Dividing by 0.3 * 0.3 instead is equal on
    // paper but may round differently, and this comparison allows no difference.
    EXPECT_EQ((a / b).deriv(1), (1.0 * 0.3 - 0.1 * 0.0) * ((1 / 0.3) * (1 / 0.3)));
}

TEST(Dual, SpareSlotStaysZero) {
    // Four parameters carried as Dual<5>: partial 5 is never seeded.
    D5 p[4];
    const double v[4] = {1.7, -0.4, 2.2, 0.9};
    // Seeds deriv(1) to deriv(4), leaving deriv(5) at 0 in all four inputs.
    for (int j = 0; j < 4; ++j) p[j] = D5::variable(v[j], j);
    D5 x = p[0] * p[1] + p[2] / p[3];
    x -= p[3] * 2.0;
    x /= p[1] - p[2];
    x *= x + p[0];
    x = (1.0 - x) / (3.0 + p[2] * p[2]);
    x += exp(p[0]) * sin(p[1]) + cos(p[2]) * sqrt(p[3]) + abs(p[1]);
    // A zero partial survives only while the factors it meets are finite, as 0 * inf is NaN. The
    // finite value shows that the chosen inputs stay clear of such factors.
    EXPECT_TRUE(std::isfinite(x.value()));
    EXPECT_EQ(x.deriv(5), 0.0);

    ComplexDual<5> z(p[0], p[1]);
    z *= ComplexDual<5>(p[2], p[3]);
    z /= ComplexDual<5>(p[3], p[0]);
    // Mixes complex, real dual and plain double operands, so the conversions between them must
    // keep the spare slot at 0 too.
    z = z - p[2] * z + 2.0;
    EXPECT_EQ(z.real().deriv(5), 0.0);
    EXPECT_EQ(z.imag().deriv(5), 0.0);
    EXPECT_EQ(abs(z).deriv(5), 0.0);
}

TEST(Dual, ComparisonsIgnorePartials) {
    const D3 a = make(2, 1, 5);
    const D3 b = make(2, -3, 0, 9);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a <= b && a >= b);
    EXPECT_FALSE(a < b || a > b);
    EXPECT_TRUE(a == 2.0 && 2.0 == a);
    EXPECT_TRUE(a < 3.0 && 1.0 < a && a > 1.0 && 3.0 > a);
    EXPECT_FALSE(D3(kNaN) == D3(kNaN));
    // Both complex numbers have the value 2 + 2i and differ only in their partials, so swapping
    // the parts changes nothing here.
    EXPECT_TRUE(C3(a, b) == C3(b, a));
}

// Elementary functions against central differences of the value path.
struct UnaryCase {
    const char* name;
    std::function<D3(const D3&)> dual;
    std::function<double(double)> plain;
    double x;
};

TEST(Dual, ElementaryDerivativesMatchCentralDifferences) {
    const std::vector<UnaryCase> cases = {
        {"exp", [](const D3& a) { return exp(a); }, [](double a) { return std::exp(a); }, 0.7},
        {"exp negative", [](const D3& a) { return exp(a); }, [](double a) { return std::exp(a); },
         -3.1},
        {"sin", [](const D3& a) { return sin(a); }, [](double a) { return std::sin(a); }, 1.2},
        {"cos", [](const D3& a) { return cos(a); }, [](double a) { return std::cos(a); }, 1.2},
        {"cos negative", [](const D3& a) { return cos(a); }, [](double a) { return std::cos(a); },
         -2.5},
        {"sqrt", [](const D3& a) { return sqrt(a); }, [](double a) { return std::sqrt(a); }, 0.3},
        {"abs positive", [](const D3& a) { return abs(a); }, [](double a) { return std::fabs(a); },
         0.8},
        {"abs negative", [](const D3& a) { return abs(a); }, [](double a) { return std::fabs(a); },
         -0.8},
        {"reciprocal", [](const D3& a) { return reciprocal(a); }, [](double a) { return 1 / a; },
         -1.7},
        {"square", [](const D3& a) { return a * a; }, [](double a) { return a * a; }, 1.9},
        {"abs2", [](const D3& a) { return abs2(a); }, [](double a) { return a * a; }, -1.9},
        {"composite", [](const D3& a) { return exp(-a * a) / (1.0 + sin(a) * sin(a)); },
         [](double a) { return std::exp(-a * a) / (1.0 + std::sin(a) * std::sin(a)); }, 0.45},
    };
    // With this step the truncation error is of order h^2 = 1e-12 and the rounding error of order
    // 1e-16 / h = 1e-10, both well below the 1e-7 allowed. The points at +0.8 and -0.8 keep the
    // step from crossing the kink of abs at 0.
    const double h = 1e-6;
    for (const auto& c : cases) {
        const D3 r = c.dual(D3::variable(c.x, 0));
        // Exact equality, so the plain formula has to do the same operations in the same order as
        // the dual one.
        EXPECT_EQ(r.value(), c.plain(c.x)) << c.name;
        const double fd = (c.plain(c.x + h) - c.plain(c.x - h)) / (2 * h);
        // The tolerance is relative for slopes above 1 and absolute below, so a slope near 0 does
        // not demand impossible accuracy.
        EXPECT_NEAR(r.deriv(1), fd, 1e-7 * std::max(1.0, std::fabs(fd))) << c.name;
        EXPECT_EQ(r.deriv(2), 0.0) << c.name;
    }
}

TEST(Dual, AbsAtZeroKeepsPartialsAndSqrtAtZeroIsNotFinite) {
    const D3 z = make(0.0, 2.0, -1.0);
    // At 0 the modulus takes the positive side: the partials 2 and -1 pass through with their
    // signs unchanged.
    expect_components(abs(z), {0, 2, -1, 0}, "abs(0)");
    const D3 s = sqrt(z);
    EXPECT_EQ(s.value(), 0.0);
    // The slope 1 / (2 * sqrt(0)) is infinite, so a partial of 2 becomes infinite while the
    // unseeded third one becomes NaN.
    EXPECT_FALSE(std::isfinite(s.deriv(1)));
    EXPECT_TRUE(std::isnan(s.deriv(3)));  // 0 * inf
}

// Complex functions of two seeded variables x, y against central differences
// of the same formula on std::complex<double>.
struct ComplexCase {
    const char* name;
    // Returns a complex number even for abs and abs2, whose real results are wrapped with a zero
    // imaginary part to fit the same comparison.
    std::function<C3(const D3&, const D3&)> dual;
    std::function<std::complex<double>(double, double)> plain;
};

TEST(ComplexDual, DerivativesMatchCentralDifferences) {
    using cd = std::complex<double>;
    const std::vector<ComplexCase> cases = {
        {"mul", [](const D3& x, const D3& y) { return C3(x, y) * C3(y * 2.0, x - 1.0); },
         [](double x, double y) { return cd(x, y) * cd(y * 2, x - 1); }},
        {"div |c|>|d|", [](const D3& x, const D3& y) { return C3(x, y) / C3(3.0 + x, y); },
         [](double x, double y) { return cd(x, y) / cd(3 + x, y); }},
        {"div |c|<|d|", [](const D3& x, const D3& y) { return C3(x, y) / C3(y, 3.0 + x * x); },
         [](double x, double y) { return cd(x, y) / cd(y, 3 + x * x); }},
        {"conj", [](const D3& x, const D3& y) { return conj(C3(x * y, y)); },
         [](double x, double y) { return std::conj(cd(x * y, y)); }},
        {"abs", [](const D3& x, const D3& y) { return C3(abs(C3(x, y))); },
         [](double x, double y) { return cd(std::abs(cd(x, y))); }},
        {"abs2", [](const D3& x, const D3& y) { return C3(abs2(C3(x, y))); },
         [](double x, double y) { return cd(std::norm(cd(x, y))); }},
        {"dual/complex", [](const D3& x, const D3& y) { return x / C3(y, x); },
         [](double x, double y) { return x / cd(y, x); }},
        {"mixed",
         [](const D3& x, const D3& y) { return (C3(x, 1.0) - y) * x + 2.0 * C3(y, y) / y; },
         [](double x, double y) { return (cd(x, 1) - y) * x + 2.0 * cd(y, y) / y; }},
    };
    // These values send the two quotient cases down different branches: the first divisor is 3.6 -
    // 1.3i, the second -1.3 + 3.36i.
    const double x0 = 0.6, y0 = -1.3, h = 1e-6;
    for (const auto& c : cases) {
        const C3 r = c.dual(D3::variable(x0, 0), D3::variable(y0, 1));
        const cd v = c.plain(x0, y0);
        // Near rather than equal, because std::complex may multiply and divide by other steps and
        // round differently.
        EXPECT_NEAR(r.real().value(), v.real(), 1e-14 * (1 + std::abs(v))) << c.name;
        EXPECT_NEAR(r.imag().value(), v.imag(), 1e-14 * (1 + std::abs(v))) << c.name;
        const cd dx = (c.plain(x0 + h, y0) - c.plain(x0 - h, y0)) / (2 * h);
        const cd dy = (c.plain(x0, y0 + h) - c.plain(x0, y0 - h)) / (2 * h);
        EXPECT_NEAR(r.real().deriv(1), dx.real(), 1e-7) << c.name;
        EXPECT_NEAR(r.imag().deriv(1), dx.imag(), 1e-7) << c.name;
        EXPECT_NEAR(r.real().deriv(2), dy.real(), 1e-7) << c.name;
        EXPECT_NEAR(r.imag().deriv(2), dy.imag(), 1e-7) << c.name;
        EXPECT_EQ(r.real().deriv(3), 0.0) << c.name;
    }
}

// The branches of the complex quotient, written out for comparison.
C3 smith_c_larger(const C3& z, const C3& w) {
    const D3 r = w.imag() / w.real();
    const D3 s = w.real() + r * w.imag();
    return C3((z.real() + z.imag() * r) / s, (z.imag() - z.real() * r) / s);
}
// The mirror case, with r = c/d. For (1 + 2i) / (1 + 2i): r = 0.5, s = 2.5, giving 2.5 / 2.5 = 1
// and (1 - 1) / 2.5 = 0.
C3 smith_d_larger(const C3& z, const C3& w) {
    const D3 r = w.real() / w.imag();
    const D3 s = w.imag() + w.real() * r;
    return C3((z.real() * r + z.imag()) / s, (z.imag() * r - z.real()) / s);
}
// Right only when the imaginary part of w is zero in its partials as well as its value, since
// those partials are dropped here.
C3 by_real_part(const C3& z, const C3& w) { return C3(z.real() / w.real(), z.imag() / w.real()); }

// Stricter than expect_components: apart from NaN, the slots must be equal, with no rounding
// allowance. Zeros of either sign still count as equal.
void expect_same(const C3& got, const C3& want, const std::string& what) {
    for (int i = 0; i < D3::kSize; ++i) {
        if (std::isnan(want.real()[i]))
            EXPECT_TRUE(std::isnan(got.real()[i])) << what << " re " << i;
        else
            EXPECT_EQ(got.real()[i], want.real()[i]) << what << " re " << i;
        if (std::isnan(want.imag()[i]))
            EXPECT_TRUE(std::isnan(got.imag()[i])) << what << " im " << i;
        else
            EXPECT_EQ(got.imag()[i], want.imag()[i]) << what << " im " << i;
    }
}

TEST(ComplexDual, DivisionCases) {
    const C3 z(make(1.3, 1, 0.5), make(-0.7, 0, 1, 2));
    struct Case {
        const char* name;
        C3 w;
        C3 (*want)(const C3&, const C3&);
    };
    // The table fixes the choice of branch. The first branch needs |c| strictly greater than |d|,
    // so a tie goes to the second, and so does a NaN, for which the comparison is false. A divisor
    // counts as real when its imaginary part is 0 of either sign with zero partials.
    const std::vector<Case> cases = {
        {"real divisor", C3(make(2.5, 0.3, 1), D3()), by_real_part},
        {"negative zero imaginary", C3(make(2.5, 0.3, 1), D3(-0.0)), by_real_part},
        {"|c| > |d|", C3(make(2.5, 0.3), make(-1.5, 0, 1)), smith_c_larger},
        {"|c| < |d|", C3(make(0.5, 0.3), make(-1.5, 0, 1)), smith_d_larger},
        {"|c| = |d|", C3(make(-1.5, 0.3), make(1.5, 0, 1)), smith_d_larger},
        {"NaN imaginary", C3(make(1.0, 0.3), D3(kNaN)), smith_d_larger},
        // Imaginary value 0 but partials not 0: the partials of d still
        // enter (the scaled branch; r has value 0).
        {"zero imaginary value, live partials", C3(make(2.5, 0.3), make(0.0, 0, 1)),
         smith_c_larger},
    };
    for (const auto& c : cases) {
        C3 got = z;
        got /= c.w;
        expect_same(got, c.want(z, c.w), c.name);
        expect_same(z / c.w, c.want(z, c.w), c.name);
    }
    C3 nan = z;
    nan /= C3(make(1.0, 0.3), D3(kNaN));
    EXPECT_TRUE(std::isnan(nan.real().value()) && std::isnan(nan.imag().value()));
}

TEST(ComplexDual, ZeroImaginaryValueStillDifferentiatesThroughIt) {
    // z / (c + i d) with d(t) = t at t = 0: d/dt = -i z / c^2.
    const C3 z(D3(1.3), D3(-0.7));
    // Choosing the real-divisor shortcut by the value alone would lose this partial and report a
    // slope of 0.
    const C3 w(D3(2.0), D3::variable(0.0, 0));
    const C3 q = z / w;
    EXPECT_DOUBLE_EQ(q.real().value(), 1.3 / 2.0);
    EXPECT_DOUBLE_EQ(q.imag().value(), -0.7 / 2.0);
    // Worked out: -i * (1.3 - 0.7i) / 4 = -0.175 - 0.325i.
    const std::complex<double> want =
        -std::complex<double>(0, 1) * std::complex<double>(1.3, -0.7) / 4.0;
    EXPECT_DOUBLE_EQ(q.real().deriv(1), want.real());
    EXPECT_DOUBLE_EQ(q.imag().deriv(1), want.imag());
}

TEST(ComplexDual, ModulusOfZeroHasNonFinitePartials) {
    const C3 zero(make(0, 1, 0), make(0, 0, 1));
    const D3 m = abs(zero);
    EXPECT_EQ(m.value(), 0.0);
    // The partials divide by the modulus, which is 0 here; at 3 - 4i they are 3/5 and -4/5.
    EXPECT_FALSE(std::isfinite(m.deriv(1)));
    EXPECT_FALSE(std::isfinite(m.deriv(2)));
    const D3 m2 = abs(C3(make(3, 1), make(-4, 0, 1)));
    expect_components(m2, {5, 0.6, -0.8, 0}, "|3-4i|");
}

TEST(ComplexDual, ProductUsesOldParts) {
    C3 z(make(1, 1), make(2, 0, 1));
    // The imaginary part needs the old real part. With -3 already stored it would come out as -3*2
    // + 2*(-3) = -12 instead of 4.
    z *= z;  // (1 + 2i)^2 = -3 + 4i; d/dx = 2 z dz/dx
    expect_same(z, C3(make(-3, 2, -4), make(4, 4, 2)), "square in place");
}

TEST(ComplexDual, InPlaceOperandsMayAliasThisNumber) {
    C3 real(make(2.0, 1.0), D3());
    real /= real;
    expect_same(real, C3(make(1.0, 0.0), D3()), "z /= z, real z");
    C3 z(make(2.0, 1.0), make(3.0, 0.0, 1.0));
    // The factor lies inside z, so it must be read before the real part is overwritten: otherwise
    // the imaginary part becomes 3 * 4 = 12 instead of 6. As a formula this is x^2 + xy i, hence
    // d1 = (4, 3) and d2 = (0, 2).
    z *= z.real();  // (2 + 3i) * 2 with partials of 2x + 3x i
    expect_same(z, C3(make(4.0, 4.0), make(6.0, 3.0, 2.0)), "z *= Re z");
    // The divisor is again a part of z: 6/6 = 1, with d1 = (3*6 - 6*3) / 36 = 0.
    z /= z.imag();
    EXPECT_DOUBLE_EQ(z.imag().value(), 1.0);
    EXPECT_DOUBLE_EQ(z.imag().deriv(1), 0.0);
    C3 w(make(1.0, 1.0), make(-2.0, 0.0, 1.0));
    w /= w;
    EXPECT_DOUBLE_EQ(w.real().value(), 1.0);
    EXPECT_DOUBLE_EQ(w.imag().value(), 0.0);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(w.real().deriv(k), 0.0, 1e-15) << k;
}

TEST(NamedDualForms, MatchTheOperators) {
    Dual<13> a = Dual<13>::variable(1.5, 3), b = Dual<13>::variable(-0.5, 7);
    Dual<13> q = a;
    dual_div13(q, b);
    // Exact equality in each slot: the named form, which writes into its first argument, must
    // round as the operator does.
    for (int i = 0; i < Dual<13>::kSize; ++i) EXPECT_EQ(q[i], (a / b)[i]);

    Dual<21> x = Dual<21>::variable(2.0, 0), y = Dual<21>::variable(3.0, 19);
    x.deriv(21) = 7.0;  // not a parameter's slot: left as it is
    Dual<21> p = x;
    // The named form handles the value and partials 1 to 20 only. The ordinary product would have
    // scaled slot 21 to 7 * 3 = 21.
    dual_mul21(p, y);
    EXPECT_EQ(p.value(), 6.0);
    EXPECT_EQ(p.deriv(1), 3.0);
    EXPECT_EQ(p.deriv(20), 2.0);
    EXPECT_EQ(p.deriv(21), 7.0);
    dual_div21(p, y);
    EXPECT_EQ(p.deriv(21), 7.0);

    ComplexDual<17> u(Dual<17>::variable(1.0, 0), Dual<17>(2.0));
    const ComplexDual<17> v(Dual<17>(0.5), Dual<17>::variable(-1.0, 1));
    ComplexDual<17> w = u;
    // Multiplying and dividing by v cancels its value and its partial, so after subtracting u the
    // number is 0 up to rounding, and w + u has the modulus |1 + 2i| = sqrt(5).
    cdual_mul17(w, v);
    cdual_div17(w, v);
    cdual_sub17(w, u);
    EXPECT_NEAR(cdual_abs17(w + u).value(), std::sqrt(5.0), 1e-15);
    EXPECT_NEAR(w.real().value(), 0.0, 1e-15);
    EXPECT_NEAR(w.imag().deriv(2), 0.0, 1e-15);
}

// A view of a row-major matrix it does not own: element (i, j) is data[i * stride + j], with the
// stride counted in doubles.
struct Cov {
    const double* data;
    size_t stride, rows, columns;
};

TEST(GradStddev, QuadraticFormOverThePartials) {
    // g = (1, 2), C = [[4, 1], [1, 9]] stored with a row stride of 3.
    const double c[] = {4, 1, -99, 1, 9, -99};
    // Only the partials enter; the value 10 does not. The form is 1*4*1 + 2*(1*1*2) + 2*9*2 = 44,
    // and reading a -99 from the padding would spoil it.
    D3 g = make(10, 1, 2, 0);
    EXPECT_DOUBLE_EQ(grad_stddev(g, Cov{c, 3, 2, 2}), std::sqrt(4 + 2 * 2 + 4 * 9));
    // A 2x2 covariance for a Dual<3> with a spare slot: never read past it.
    g.deriv(3) = 0.0;
    EXPECT_DOUBLE_EQ(grad_stddev(g, Cov{c, 3, 2, 2}), std::sqrt(44.0));
    // An empty covariance gives 0 and its null data is not read.
    EXPECT_EQ(grad_stddev(g, Cov{nullptr, 0, 0, 0}), 0.0);
    const double neg[] = {-1, 0, 0, -1};
    // The form is -1 - 4 = -5 here, and its root is passed on as NaN instead of being clamped to
    // 0.
    EXPECT_TRUE(std::isnan(grad_stddev(g, Cov{neg, 2, 2, 2})));
}

TEST(DualLimits, ThoseOfDouble) {
    using L = std::numeric_limits<Dual<7>>;
    // Without a specialisation the standard template would still compile and return a
    // default-constructed number, that is 0, for each limit.
    static_assert(L::is_specialized);
    EXPECT_EQ(L::epsilon().value(), std::ldexp(1.0, -52));
    EXPECT_EQ(L::min().value(), std::numeric_limits<double>::min());
    EXPECT_EQ(L::max().deriv(3), 0.0);
    EXPECT_TRUE(std::isinf(L::infinity().value()));
}

}  // namespace
}  // namespace ost
