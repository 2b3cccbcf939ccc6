/*
 * Compares the Voigt singlet, doublet and simple sextet with closed formulas. The singlet is
 * checked first, against its Gaussian and Lorentzian limits and for unit area, and then serves as
 * the reference from which the doublet and sextet curves are rebuilt line by line. The remaining
 * tests cover line positions, areas and their errors, starting values, names and parameter bounds.
 */
#include "core/subspec/voigt.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_estimate.h"

namespace ost::voigt_tests {
namespace {

// k1 is an argument so that tests can use either sign. alpha and beta place the middle and inner
// lines as fractions of the outer line's offset.
Isotope test_isotope(double k1) {
    Isotope iso;
    iso.name = u"57Fe";
    iso.display_name = u"57Fe";
    iso.natural_width = 0.097;
    iso.sextet_span = k1;
    iso.alpha = 0.58;
    iso.beta = 0.16;
    return iso;
}

template <class T>
SubSpecPtr make(const Isotope* iso = nullptr) {
    SubSpecPtr s;
    SubSpecImpl<T>::create(s, nullptr, iso);
    return s;
}

std::vector<double> grid(double from, double to, size_t n) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = from + (to - from) * static_cast<double>(i) / (n - 1);
    return x;
}

std::vector<double> eval(const ISubSpec& s, const std::vector<double>& x,
                         const std::vector<double>& p) {
    std::vector<double> out(x.size());
    s.calc(x, p, out.data());
    return out;
}

double max_rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double peak = 0, d = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Deviations are scaled by the highest point of b and not point by point, so b must be the
        // reference curve and must not be zero throughout.
        peak = std::max(peak, std::abs(b[i]));
        d = std::max(d, std::abs(a[i] - b[i]));
    }
    return d / peak;
}

TEST(Voigt, SingletTendsToItsGaussianAndLorentzianLimits) {
    const SubSpecPtr s = make<VoigtLine>();
    const std::vector<double> x = grid(-3, 3, 601);
    const double pi = 3.141592653589793;
    // Gaussian: ΓG = 1 with ΓL at its minimum 0.1 of a much smaller scale.
    {
        const double G = 1;
        std::vector<double> g(x.size());
        // Converts the full width at half maximum to σ, about 0.4247 for G = 1.
        const double sigma = G / (2 * std::sqrt(2 * std::log(2.0)));
        for (size_t i = 0; i < x.size(); ++i)
            g[i] = std::exp(-x[i] * x[i] / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * pi));
        EXPECT_LT(max_rel_diff(eval(*s, x, {1, 0, 1e-4, G}), g), 1e-3);
    }
    // Lorentzian: ΓL = 0.5, ΓG tiny.
    {
        const double L = 0.5;
        std::vector<double> l(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            // u reaches 1 at half the full width, x = 0.25, where the curve has fallen to half its
            // peak of 2/(πL).
            const double u = 2 * x[i] / L;
            l[i] = 2 / (pi * L * (1 + u * u));
        }
        EXPECT_LT(max_rel_diff(eval(*s, x, {1, 0, L, 1e-3}), l), 1e-3);
    }
}

TEST(Voigt, SingletHasUnitAreaAtTheNarrowestWidths) {
    const SubSpecPtr s = make<VoigtLine>();
    // The step is 0.005, or 20 steps per ΓL of 0.1, and the Lorentzian tails beyond ±4000 hold
    // about 8e-6 of the area, within the tolerance of 2e-5.
    const std::vector<double> x = grid(-4000, 4000, 1600001);
    const std::vector<double> v = eval(*s, x, {1, 0, 0.1, 0.01});
    double sum = 0;
    for (size_t i = 0; i < v.size(); ++i) sum += (i == 0 || i + 1 == v.size()) ? v[i] / 2 : v[i];
    EXPECT_NEAR(sum * (x[1] - x[0]), 1, 2e-5);
}

TEST(Voigt, DoubletSecondLineWiderByItsGaussianRatio) {
    const SubSpecPtr d = make<VoigtDoublet>();
    const SubSpecPtr s = make<VoigtLine>();
    const std::vector<double> x = grid(-6, 6, 1201);
    // I = 3, I₂/I₁ = 2: areas 1 and 2; ΓG₂ = 2·ΓG₁.
    const std::vector<double> v = eval(*d, x, {3, 2, 0.5, 1.5, 0.2, 0.4, 2});
    // The lines lie at 0.5 ∓ 1.5, that is at −1 and 2, so entry 3 is half their distance and
    // lineDistance gives 3.
    const std::vector<double> l1 = eval(*s, x, {1, -1, 0.2, 0.4});
    const std::vector<double> l2 = eval(*s, x, {2, 2, 0.2, 0.8});
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(v[i], l1[i] + l2[i], 1e-14) << x[i];
    EXPECT_EQ(dynamic_cast<ILineDistance&>(*d).lineDistance(
                  std::vector<double>{3, 2, 0.5, 1.5, 0.2, 0.4, 2}),
              3.0);
}

TEST(Voigt, SextetLinePositionsAndAreas) {
    const Isotope iso = test_isotope(0.0322);
    const SubSpecPtr s = make<SimpleVoigtSextet>(&iso);
    const std::vector<double> p = {6, 0.5, 0.25, 0.1, 0.05, 330, 0.2, 0.01, 1, 1};
    const LinePosGroups groups = dynamic_cast<ILinePos&>(*s).linePositions(p);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 6u);
    // The outer lines sit h ≈ 5.313 from their centre. That centre is δ + ε = 0.15 for the outer
    // pair and δ − ε = 0.05 for the two inner pairs.
    const double h = 0.5 * 0.0322 * 330;
    const double expected[6] = {0.15 + h,        0.05 + h * 0.58, 0.05 + h * 0.16,
                                0.05 - h * 0.16, 0.05 - h * 0.58, 0.15 - h};
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(groups[0][j], expected[j], 1e-12) << j;

    const std::vector<LineInfo> info = dynamic_cast<ILineInfo&>(*s).lineInfo(p, span2d{});
    ASSERT_EQ(info.size(), 6u);
    const double a = 6 / (2 * 1.75);
    const double areas[6] = {a, a * 0.5, a * 0.25, a * 0.25, a * 0.5, a};
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(info[j].intensity, areas[j], 1e-14) << j;
        // The width reported is ΓL alone; ΓG = 0.01 does not enter it.
        EXPECT_EQ(info[j].width, 0.2);
    }

    // Without the inner pairs only lines 1 and 6 remain, each with area I/2.
    const std::vector<double> q = {2, 0, 0, 0.1, 0.05, 330, 0.2, 0.05, 1, 1};
    const SubSpecPtr line = make<VoigtLine>();
    const std::vector<double> x = grid(-8, 8, 801);
    const std::vector<double> v = eval(*s, x, q);
    const std::vector<double> o1 = eval(*line, x, {1, 0.15 + h, 0.2, 0.05});
    const std::vector<double> o6 = eval(*line, x, {1, 0.15 - h, 0.2, 0.05});
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(v[i], o1[i] + o6[i], 1e-13) << x[i];

    // The margin of 2.4 on each side is 12 times the width 0.2.
    const auto [lo, hi] = dynamic_cast<ISubSpecRange&>(*s).range(q);
    EXPECT_NEAR(lo, 0.15 - h - 2.4, 1e-12);
    EXPECT_NEAR(hi, 0.15 + h + 2.4, 1e-12);
}

TEST(Voigt, LineInfoErrorsFromTheCovariance) {
    // Singlet: the errors are the square roots of the diagonal entries.
    const std::vector<double> c4 = {0.04, 0,    0,    0,  //
                                    0,    0.09, 0,    0,  //
                                    0,    0,    0.16, 0,  //
                                    0,    0,    0,    0.25};
    const std::vector<double> p = {2, 0.5, 0.3, 0.2};
    const std::vector<LineInfo> one =
        dynamic_cast<ILineInfo&>(*make<VoigtLine>()).lineInfo(p, span2d{c4.data(), 4, 4, 4});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].position_error, 0.3);
    EXPECT_DOUBLE_EQ(one[0].width_error, 0.4);
    EXPECT_DOUBLE_EQ(one[0].intensity_error, 0.2);

    // Doublet: the area I/(1 + r) of line 1 with correlated I and r.
    std::vector<double> c7(49, 0);
    c7[0] = 0.01;
    c7[8] = 0.04;
    c7[1] = c7[7] = 0.005;
    const std::vector<double> q = {3, 2, 0, 1, 0.2, 0.1, 1};
    const std::vector<LineInfo> two =
        dynamic_cast<ILineInfo&>(*make<VoigtDoublet>()).lineInfo(q, span2d{c7.data(), 7, 7, 7});
    ASSERT_EQ(two.size(), 2u);
    // The partials of I/(1 + r) are 1/(1 + r) = 1/3 and −I/(1 + r)² = −3/9. Their opposite signs
    // let the positive covariance lower the error, to about 0.067 here.
    const double gI = 1.0 / 3, gr = -3.0 / 9;
    EXPECT_NEAR(two[0].intensity_error,
                std::sqrt(gI * gI * 0.01 + gr * gr * 0.04 + 2 * gI * gr * 0.005), 1e-15);
    EXPECT_EQ(two[0].position, -1);
    EXPECT_EQ(two[1].position, 1);
    EXPECT_EQ(two[1].intensity, 2);
}

TEST(Voigt, InitialGuesses) {
    // With a negative span constant the guessed field must still come out positive, since only the
    // magnitude is used.
    const Isotope iso = test_isotope(-0.0322);
    SpectrumEstimate e;
    e.centroid = 0.3;
    e.half_depth_span = 10;

    std::vector<double> p(4);
    make<VoigtLine>(&iso)->initialGuess(e, p);
    EXPECT_EQ(p, (std::vector<double>{1, 0.3, 2 * 0.097, 0.01}));

    p.assign(7, 0);
    const SubSpecPtr d = make<VoigtDoublet>(&iso);
    d->initialGuess(e, p);
    EXPECT_EQ(p, (std::vector<double>{1, 1, 0.3, 3 * 0.097, 2 * 0.097, 0.01, 1}));
    // Two found lines set the centre and half distance, here 0 and 1. With three, as with none,
    // the guess falls back to the centroid and three natural widths.
    e.lines = {{-1, 0, 0}, {1, 0, 0}};
    d->initialGuess(e, p);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 1);
    e.lines.push_back({2, 0, 0});
    d->initialGuess(e, p);
    EXPECT_EQ(p[2], 0.3);
    EXPECT_EQ(p[3], 3 * 0.097);

    p.assign(10, 0);
    const SubSpecPtr s = make<SimpleVoigtSextet>(&iso);
    s->initialGuess(e, p);
    EXPECT_EQ(p, (std::vector<double>{1, 2.0 / 3.0, 1.0 / 3.0, 0.3, 0, (10 - 2 * 0.097) / 0.0322,
                                      2 * 0.097, 0.01, 1, 1}));
    // A span of 0.1 is less than two natural widths, 0.194, and would give a negative field; NaN
    // must end as 0 too.
    for (double span : {0.1, std::nan("")}) {
        e.half_depth_span = span;
        s->initialGuess(e, p);
        EXPECT_EQ(p[5], 0) << span;
    }
}

TEST(Voigt, NamesAndParameterBounds) {
    const Isotope iso = test_isotope(0.0322);
    // Singlet and doublet leave the isotope out of their names even when bound to one. The sextet
    // shows it, and its clone must keep it.
    EXPECT_EQ(make<VoigtLine>(&iso)->name(), u"Voigt singlet");
    EXPECT_EQ(make<VoigtDoublet>(&iso)->name(), u"Voigt doublet");
    EXPECT_EQ(make<SimpleVoigtSextet>(&iso)->name(), u"Voigt sextet [simple] (57Fe)");
    EXPECT_EQ(make<SimpleVoigtSextet>(&iso)->clone()->name(), u"Voigt sextet [simple] (57Fe)");
    try {
        make<VoigtLine>()->paramDesc(4);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "parameter index is out of range");
    }
    const SubSpecPtr s = make<SimpleVoigtSextet>(&iso);
    EXPECT_EQ(s->paramDesc(1).max, 4.0 / 3.0);
    EXPECT_EQ(s->paramDesc(5).name_view(), u"Hn");
}

}  // namespace
}  // namespace ost::voigt_tests
