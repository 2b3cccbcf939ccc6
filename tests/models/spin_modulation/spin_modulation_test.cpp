// The pieces the spin-modulation types share: the elliptic functions and
// their slope in m, the angle profile, the field of the p(H) graph, the
// settings with "WaveView", titles, notes and the spiral direction graph.
#include "models/spin_modulation/spin_modulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/math/special_functions/ellint_1.hpp>
#include <boost/math/special_functions/jacobi_elliptic.hpp>
#include <boost/multiprecision/cpp_bin_float.hpp>

#include "core/text/text_utils.h"
#include "tests/models/spin_modulation/spin_modulation_fixtures.h"

namespace ost::spin_modulation_tests {
namespace {

using spin_modulation_test::make;
using spin_modulation_test::make_loaded;

constexpr double pi = 3.141592653589793;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(EllipticFunctions, HarmonicAtMZero) {
    for (double x : {-0.5, -0.3, -0.1, 0.0, 0.07, 0.25, 0.4, 0.75, 1.3}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(elliptic_sn(x, 0), std::sin(2 * pi * x), 4e-15);
        EXPECT_NEAR(elliptic_cn(x, 0), std::cos(2 * pi * x), 4e-15);
    }
}

// One period per unit of x whatever m is: sn(¼) = 1, sn(x − ½) = −sn(x),
// sn² + cn² = 1; and am(u) = asin(sn) inverts the incomplete integral F.
TEST(EllipticFunctions, OnePeriodPerUnit) {
    EXPECT_NEAR(elliptic_sn(0.25, 0.9), 1, 1e-14);
    for (double m : {0.001, 0.3, 0.5, 0.9, 0.999999}) {
        SCOPED_TRACE(m);
        const double k = std::sqrt(m), K = std::comp_ellint_1(k);
        EXPECT_NEAR(elliptic_sn(0.25, m), 1, 1e-13);
        EXPECT_NEAR(elliptic_cn(0.25, m), 0, 1e-7);
        for (double x : {0.03, 0.11, 0.2, 0.37, 0.61, 0.9}) {
            const double s = elliptic_sn(x, m), c = elliptic_cn(x, m);
            // The argument 4K·x grows with K (7.6 at m = 0.999999).
            EXPECT_NEAR(elliptic_sn(x - 0.5, m), -s, 1e-11 * K) << x;
            EXPECT_NEAR(elliptic_sn(x + 1, m), s, 1e-11 * K) << x;
            EXPECT_NEAR(s * s + c * c, 1, 1e-13) << x;
            if (x < 0.25 && m < 0.99) {
                EXPECT_NEAR(boost::math::ellint_1(k, std::asin(s)), 4 * K * x, 1e-12) << x;
            }
        }
    }
}

// Near m = 1 the profile is almost a square wave: the spins dwell at ±1
// and turn over quickly near x = 0 and x = ½.
TEST(EllipticFunctions, NearlySquareNearOne) {
    int flat = 0;
    const int n = 1000;
    for (int i = 0; i < n; ++i) {
        const double s = elliptic_sn(static_cast<double>(i) / n, 0.999999);
        EXPECT_LE(std::abs(s), 1 + 1e-15);
        if (std::abs(s) > 0.99) ++flat;
    }
    EXPECT_GT(flat, 600);
}

// Where there is no period the functions give NaN and return: m = 1, beyond
// and below the domain, a NaN modulus (on which the library's recursion
// would never end), and non-finite arguments.
TEST(EllipticFunctions, NaNWithoutAPeriod) {
    for (double m : {1.0, 1.5, -0.2, nan, inf, -inf}) {
        SCOPED_TRACE(m);
        for (double x : {0.0, 0.1, 0.25}) {
            EXPECT_TRUE(std::isnan(elliptic_sn(x, m)));
            EXPECT_TRUE(std::isnan(elliptic_cn(x, m)));
        }
    }
    for (double x : {nan, inf, -inf}) {
        EXPECT_TRUE(std::isnan(elliptic_sn(x, 0.5)));
        EXPECT_TRUE(std::isnan(elliptic_cn(x, 0)));
    }
}

// sn and cn of x at a with 50 digits, one period per unit of x.
using Wide = boost::multiprecision::cpp_bin_float_50;
std::pair<Wide, Wide> sn_cn_wide(const Wide& x, const Wide& a) {
    const Wide k = sqrt(a);
    const Wide u = 4 * x * boost::math::ellint_1(k);
    Wide cn = 0;
    const Wide sn = boost::math::jacobi_elliptic(k, u, &cn);
    return {sn, cn};
}

// The slope in m is exact: against 50-digit differences with a step far
// below 1 − |m| (second order, one-sided at m = 0) from the harmonic profile
// to the square wave, the sign of m's branch carried. A one-sided quotient
// of step 0.001 was off by 0.3 % at 0.9 and 91 % at 0.99999.
TEST(EllipticSlope, ExactSlopeInM) {
    const double ms[] = {0.0, -0.0, 1e-9, 0.02,   -0.3,   0.5,     0.500001,
                         0.7, -0.9, 0.99, -0.999, 0.9999, 0.99999, 0.999999};
    const double xs[] = {-0.5, -0.37, -0.2, 0.05, 0.13, 0.25, 0.31, 0.49};
    for (double m : ms) {
        SCOPED_TRACE(m);
        const EllipticSlope slope(m);
        EXPECT_EQ(slope.easyAxis(), m >= 0);
        const double a = std::abs(m);
        const Wide wa = a, h = Wide(1e-15) * std::min(0.1, 1 - a);
        // Reference slopes of sn and cn at each x; tolerances scale with
        // the largest of them (near the square wave the slopes reach 1e4,
        // while at sn = 0 the double's own residue is amplified).
        std::vector<std::pair<double, double>> ref;
        double scale = 1;
        for (double x : xs) {
            Wide dsn, dcn;
            if (wa > 2 * h) {
                const auto [s1, c1] = sn_cn_wide(x, wa + h);
                const auto [s0, c0] = sn_cn_wide(x, wa - h);
                dsn = (s1 - s0) / (2 * h);
                dcn = (c1 - c0) / (2 * h);
            } else {
                const auto [s0, c0] = sn_cn_wide(x, wa);
                const auto [s1, c1] = sn_cn_wide(x, wa + h);
                const auto [s2, c2] = sn_cn_wide(x, wa + 2 * h);
                dsn = (-3 * s0 + 4 * s1 - s2) / (2 * h);
                dcn = (-3 * c0 + 4 * c1 - c2) / (2 * h);
            }
            const double sign = slope.easyAxis() ? 1 : -1;
            ref.emplace_back(sign * dsn.convert_to<double>(), sign * dcn.convert_to<double>());
            scale = std::max({scale, std::abs(ref.back().first), std::abs(ref.back().second)});
        }
        for (size_t i = 0; i < std::size(xs); ++i) {
            const double x = xs[i];
            SCOPED_TRACE(x);
            const EllipticSlope::Values v = slope.at(x);
            EXPECT_EQ(v.sn, elliptic_sn(x, a));
            EXPECT_EQ(v.cn, elliptic_cn(x, a));
            EXPECT_NEAR(v.dsn, ref[i].first, 1e-10 * scale);
            EXPECT_NEAR(v.dcn, ref[i].second, 1e-10 * scale);
        }
    }
    const EllipticSlope none(nan);
    EXPECT_FALSE(none.easyAxis());
    const EllipticSlope::Values v = none.at(0.13);
    for (double f : {v.sn, v.cn, v.dsn, v.dcn}) EXPECT_TRUE(std::isnan(f));
}

TEST(AnharmonicAngleProfile, ViewsAndBranches) {
    std::vector<double> x, y, err = {1, 2};
    auto at = [&](int count, int view, double m) {
        anharmonic_angle_profile(count, view, m, x, y, err);
        EXPECT_TRUE(err.empty());
        EXPECT_EQ(x.size(), static_cast<size_t>(count));
        EXPECT_EQ(y.size(), static_cast<size_t>(count));
    };
    for (int view : {0, 1}) {
        at(50, view, 0);
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(y[i], std::sin(2 * pi * x[i]), 1e-15) << view << " " << i;
    }
    const struct {
        double m;
        int view;
        bool sn;  // sn(x, |m|), else cn(x − ¼, |m|)
    } cases[] = {{0.9, 0, true},   {0.9, 1, false}, {-0.5, 1, true},
                 {-0.5, 0, false}, {-0.0, 0, true}, {-0.0, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m);
        at(40, c.view, c.m);
        for (size_t i = 0; i < x.size(); ++i) {
            const double a = std::abs(c.m);
            EXPECT_EQ(y[i], c.sn ? elliptic_sn(x[i], a) : elliptic_cn(x[i] - 0.25, a)) << i;
        }
    }
    at(2, 0, 0.3);
    EXPECT_EQ(x, (std::vector<double>{0, 1}));
    at(500, 0, 0.3);
    EXPECT_EQ(x[499], 499 * (1.0 / 499));
    at(10, 1, nan);
    for (double v : y) EXPECT_TRUE(std::isnan(v));
    at(0, 0, 0.3);
}

TEST(AnharmonicField, MagnitudeAlongThePeriod) {
    const anharmonic_field constant(0.6, -320, 0);
    const anharmonic_field harmonic(0, 0, 1);
    const anharmonic_field plane(-0.6, 300, 40);
    for (double t : {0.0, 0.1, 0.33, 0.5, 0.9, 1.0}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(constant(t), 320);
        const double s = std::sin(2 * pi * (t - 0.5));
        EXPECT_NEAR(harmonic(t), std::abs(1.5 * s * s - 0.5), 1e-15);
        const double e = elliptic_sn(t - 0.5, 0.6);
        EXPECT_NEAR(plane(t), std::abs(300 + 40 * (1 - 1.5 * e * e)), 1e-12);
    }
}

TEST(SpinWaveSettings, WaveViewThroughTheTypes) {
    const std::u16string text = u"0|qxPoints|250|0|DPoints|500|0|HPoints|50000|0|WaveView|cos";
    for (const SubSpecPtr& s : {make<AnharmonicSpinModulation>(), make<Spiral_Spin_Sextet>(),
                                make<NMR_AnharmonicSpinModulation>(), make<NMR_Spiral_Spin>()}) {
        SCOPED_TRACE(to_utf8(s->name()));
        EXPECT_EQ(dynamic_cast<ISubSpecData*>(s.get())->save(), text);
        EXPECT_EQ(dynamic_cast<ISubSpecDesc*>(s.get())->description(), u"250");
    }
    const struct {
        const char16_t* stored;
        const char16_t* title;
        const char16_t* kept;  // the list's WaveView after loading
    } cases[] = {
        {u"0|WaveView|sin", u"sinϑ(qx)", u"sin"}, {u"0|WaveView|cos", u"cosϑ(qx)", u"cos"},
        {u"0|WaveView|Sin", u"cosϑ(qx)", u"cos"}, {u"0|WaveView|1", u"cosϑ(qx)", u"cos"},
        {u"0|qxPoints|40", u"cosϑ(qx)", u"cos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.stored));
        for (const SubSpecPtr& s : {make_loaded<AnharmonicSpinModulationHamilton>(c.stored),
                                    make_loaded<Spiral_Spin_Hamilton>(c.stored)}) {
            std::u16string label, title;
            dynamic_cast<IExtraGraph*>(s.get())->graphTitles(1, label, title);
            EXPECT_EQ(label, u"qx");
            EXPECT_EQ(title, c.title);
            const std::u16string saved = dynamic_cast<ISubSpecData*>(s.get())->save();
            EXPECT_NE(saved.find(std::u16string(u"WaveView|") + c.kept), std::u16string::npos)
                << to_utf8(saved);
        }
    }
    const SubSpecPtr s = make<AnharmonicSpinModulationAnisotropic>();
    auto* props = dynamic_cast<ISubSpecProperties*>(s.get());
    EXPECT_FALSE(props->editProperties([](KWList& l) {
        kw_set_string(l, u"WaveView", u"tan");
        return true;
    }));
    EXPECT_TRUE(props->editProperties([](KWList& l) {
        kw_set_string(l, u"WaveView", u"sin");
        return true;
    }));
    std::u16string label, title;
    dynamic_cast<IExtraGraph*>(s.get())->graphTitles(1, label, title);
    EXPECT_EQ(title, u"sinϑ(qx)");
}

TEST(SpinWaveTitles, EveryIndex) {
    const struct {
        size_t index;
        int view;
        const char16_t* label;
        const char16_t* title;
    } cases[] = {{0, 0, u"", u""},      {1, 0, u"qx", u"cosϑ(qx)"}, {1, 1, u"qx", u"sinϑ(qx)"},
                 {2, 1, u"H", u"p(H)"}, {3, 0, u"", u""},           {7, 1, u"", u""}};
    for (const auto& c : cases) {
        std::u16string label = u"old", title = u"old";
        spin_wave_titles(c.index, c.view, label, title);
        EXPECT_EQ(label, c.label) << c.index;
        EXPECT_EQ(title, c.title) << c.index;
    }
    EXPECT_EQ(std::u16string(u"ϑ")[0], u'\u03d1');
}

TEST(AnharmonicNote, SignOfM) {
    EXPECT_EQ(anharmonic_note(0), u"Easy axis");
    EXPECT_EQ(anharmonic_note(-0.0), u"Easy axis");
    EXPECT_EQ(anharmonic_note(nan), u"Easy axis");
    EXPECT_EQ(anharmonic_note(0.4), u"Easy axis");
    EXPECT_EQ(anharmonic_note(-0.5), u"Easy plane");
    EXPECT_EQ(anharmonic_note(-1e-300), u"Easy plane");
}

TEST(SpiralField, ComponentsMagnitudeAndBound) {
    SpiralField f{-8, 5, 0.8, 25 * pi / 180, {300, -20, 10, 0, 0, 0, 0, 0}, false};
    double largest = 0;
    for (int i = 0; i < 720; ++i) {
        const double qx = i * pi / 360;
        const auto v = f.at(qx);
        double c = -8, b = 0;
        for (int k = 0; k < 3; ++k) {
            c += f.c[k] * std::sin((2 * k + 1) * qx + f.phase);
            b += f.c[k] * std::cos((2 * k + 1) * qx);
        }
        EXPECT_NEAR(v.c, c, 1e-11);
        EXPECT_NEAR(v.b, 5 + 0.8 * b, 1e-11);
        EXPECT_NEAR(f.magnitude(qx / (2 * pi)), std::hypot(v.b, v.c), 1e-11);
        largest = std::max(largest, std::hypot(v.b, v.c));
    }
    EXPECT_GE(f.bound(), largest);
    EXPECT_NEAR(f.bound(), std::hypot(5 + 0.8 * 330, 8 + 330), 1e-9);
    // The NMR vector: c₀ starts the b sum too.
    f.c0_in_b = true;
    EXPECT_NEAR(f.at(0).b, 5 + 0.8 * (-8 + 300 - 20 + 10), 1e-11);
    EXPECT_NEAR(f.bound(), std::hypot(5 + 0.8 * 338, 338), 1e-9);
}

TEST(SpiralDirectionGraph, AlongOnePeriod) {
    std::vector<double> x, y, err = {1};
    const SpiralField circle{0, 0, 1, 0, {100, 0, 0, 0, 0, 0, 0, 0}, false};
    spiral_direction_graph(circle, 8, 0, x, y, err);
    ASSERT_EQ(x.size(), 9u);
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[8], 2 * pi);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], std::sin(x[i]), 1e-15) << i;
    spiral_direction_graph(circle, 8, 1, x, y, err);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], std::cos(x[i]), 1e-15) << i;
    // No field: 0 at the ends, +1 between, for either view.
    const SpiralField none{0, 0, 1, 0, {}, false};
    for (int view : {0, 1}) {
        spiral_direction_graph(none, 4, view, x, y, err);
        EXPECT_EQ(y, (std::vector<double>{0, 1, 1, 1, 0}));
    }
}

}  // namespace
}  // namespace ost::spin_modulation_tests
