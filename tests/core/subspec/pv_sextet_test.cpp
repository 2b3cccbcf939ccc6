/*
 * Exercises the simple (10 parameters) and full (15 parameters) pseudo-Voigt sextet models, both
 * bound to 57Fe. They go through the shared model harness first; later tests compare line
 * positions, areas, range and names with values worked out by hand or from the isotope's own
 * constants. The line formula is also run backwards, from found peaks to δ, ε and Hn. Starting
 * values come in two steps: initialGuess fills the parameter vector, then initFromPeaks refines it
 * when the peaks allow.
 */
#include "core/subspec/pv_sextet.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/spectrum/spectrum_estimate.h"
#include "testing/model_fixtures.h"
#include "tests/core/subspec/model_harness.h"

namespace ost::pv_sextet_tests {
namespace {

using testing::ModelCase;

using testing::fe57;
using testing::make_fe57;

std::vector<double> eval(const SubSpecPtr& s, const std::vector<double>& x,
                         const std::vector<double>& p) {
    std::vector<double> out(x.size());
    s->calc(x, p, out.data());
    return out;
}

TEST(PseudoVoigtSextet, EveryRowPassesTheHarness) {
    const std::vector<ModelCase> rows = {
        {"simple sextet α-Fe",
         make_fe57<SimplePseudoVoigtSextet>,
         {1, 2.0 / 3, 1.0 / 3, 0, 0, 330, 0.25, 1, 1, 0}},
        {"simple sextet mixed",
         make_fe57<SimplePseudoVoigtSextet>,
         {2.5, 0.9, 0.4, 0.35, -0.12, 480, 0.3, 1.2, 0.8, 0.45}},
        {"full sextet",
         make_fe57<PseudoVoigtSextet>,
         {1.5, 0.7, 0.25, -0.2, 0.08, 500, 0.05, -0.03, 0.28, 1.1, 0.9, 1.3, 0.95, 1.05, 0.3}},
        {"full sextet Gaussian",
         make_fe57<PseudoVoigtSextet>,
         {0.8, 2.0 / 3, 1.0 / 3, 0.1, 0, 200, 0, 0, 0.4, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& row : rows) testing::check_model(row);
    testing::check_model_structure(make_fe57<SimplePseudoVoigtSextet>());
    testing::check_model_structure(make_fe57<PseudoVoigtSextet>());
}

TEST(PseudoVoigtSextet, Fe57LinePositionsAt330kOeAreThoseOfAlphaIron) {
    const auto pos = sextet_lines(&fe57(), 0.0, 0.0, 330.0);
    const double expected[] = {5.31, 3.08, 0.84};
    // With δ = ε = 0 the pattern is antisymmetric about 0, so three magnitudes and three mirror
    // checks cover all six lines. Magnitudes are compared because the sign of pos[0] follows that
    // of sextet_span.
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(std::abs(pos[j]), expected[j], 0.01);
        EXPECT_NEAR(pos[5 - j], -pos[j], 1e-12);
    }
    // Line 1 and 6 are the outer pair, 3 and 4 the inner one.
    EXPECT_GT(std::abs(pos[0]), std::abs(pos[1]));
    EXPECT_GT(std::abs(pos[1]), std::abs(pos[2]));

    // The dual form agrees and carries ∂/∂Hn = ±½k₁ on the outer lines.
    const auto dpos =
        sextet_lines<11>(&fe57(), Dual<11>(0.0), Dual<11>(0.0), Dual<11>::variable(330.0, 5));
    for (int j = 0; j < 6; ++j) EXPECT_EQ(dpos[j].value(), pos[j]);
    // The variable is seeded at index 5, and its partial is read with deriv(6), one higher.
    EXPECT_DOUBLE_EQ(dpos[0].deriv(6), 0.5 * fe57().sextet_span);

    // Found lines at those positions give back δ, ε and Hn.
    SpectrumEstimate e;
    for (double p : pos) e.lines.push_back({p + 0.1, 0, 0});
    if (pos[0] > pos[5]) std::reverse(e.lines.begin(), e.lines.end());
    // −1 is none of the expected results, so an output left unwritten would show.
    double d = -1, eps = -1, h = -1;
    sextet_from_peaks(fe57(), e, d, eps, h);
    EXPECT_NEAR(d, 0.1, 1e-12);
    EXPECT_NEAR(eps, 0, 1e-12);
    EXPECT_NEAR(h, 330, 1e-9);

    // Four lines are lines 2 to 5, two lines 3 and 4.
    SpectrumEstimate four;
    // Dropping one line at each end leaves those near 0.1 ± 3.08 and 0.1 ± 0.84. All four share
    // the centre δ − ε, so they cannot tell ε apart from δ, and ε is set to exactly 0.
    four.lines.assign(e.lines.begin() + 1, e.lines.end() - 1);
    d = eps = h = -1;
    sextet_from_peaks(fe57(), four, d, eps, h);
    EXPECT_NEAR(d, 0.1, 1e-12);
    EXPECT_EQ(eps, 0);
    EXPECT_NEAR(h, 330, 1e-9);
    SpectrumEstimate two;
    two.lines.assign(e.lines.begin() + 2, e.lines.end() - 2);
    d = eps = h = -1;
    sextet_from_peaks(fe57(), two, d, eps, h);
    EXPECT_NEAR(d, 0.1, 1e-12);
    EXPECT_NEAR(h, 330, 1e-9);
    // Any other count writes nothing.
    SpectrumEstimate three;
    three.lines.assign(e.lines.begin(), e.lines.begin() + 3);
    d = eps = h = -1;
    sextet_from_peaks(fe57(), three, d, eps, h);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(eps, -1);
    EXPECT_EQ(h, -1);
}

TEST(PseudoVoigtSextet, LineAreasAndCoincidences) {
    const SubSpecPtr s = make_fe57<SimplePseudoVoigtSextet>();
    auto* li = dynamic_cast<ILineInfo*>(s.get());
    ASSERT_TRUE(li);
    auto lines = li->lineInfo(std::vector<double>{1.2, 2.0 / 3, 1.0 / 3, 0, 0, 330, 0.25, 1, 1, 0},
                              span2d{});
    ASSERT_EQ(lines.size(), 6u);
    // The relative areas 1, 2/3 and 1/3 add up to 2 for each half, so an outer line gets 1.2 / (2
    // · 2) = 0.3 and the others 0.2 and 0.1.
    const double areas[] = {0.3, 0.2, 0.1, 0.1, 0.2, 0.3};
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(lines[j].intensity, areas[j], 1e-15);

    // Hn = 0: a doublet with the outer lines at δ + ε.
    lines = li->lineInfo(std::vector<double>{1, 2.0 / 3, 1.0 / 3, 0.2, 0.5, 0, 0.25, 1, 1, 0},
                         span2d{});
    // The outer lines lie at 0.2 + 0.5 = 0.7, the four inner ones at 0.2 − 0.5 = −0.3.
    for (int j = 0; j < 6; ++j)
        EXPECT_DOUBLE_EQ(lines[j].position, (j == 0 || j == 5) ? 0.7 : -0.3);
}

TEST(PseudoVoigtSextet, FullEqualsSimpleWithoutAsymmetry) {
    std::vector<double> x;
    for (int i = -40; i <= 40; ++i) x.push_back(i * 0.2);
    const auto simple = eval(make_fe57<SimplePseudoVoigtSextet>(), x,
                             {1.3, 0.6, 0.3, 0.1, -0.05, 320, 0.3, 1, 1, 0.2});
    const auto full = eval(make_fe57<PseudoVoigtSextet>(), x,
                           {1.3, 0.6, 0.3, 0.1, -0.05, 320, 0, 0, 0.3, 1, 1, 1, 1, 1, 0.2});
    // Equality is exact: with entries 6 and 7 at 0 and entries 9 to 13 at 1, the full model must
    // give the very same doubles as the simple one.
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(simple[i], full[i]) << x[i];
}

TEST(PseudoVoigtSextet, DistanceRangeAndName) {
    const SubSpecPtr s = make_fe57<PseudoVoigtSextet>();
    const std::vector<double> p = {1, 0.7, 0.3, 0.2, 0.1, 330, 0.15, -0.05, 0.3, 1, 1, 2, 1, 1, 0};
    const auto lines = dynamic_cast<ILineInfo*>(s.get())->lineInfo(p, span2d{});
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NEAR(dynamic_cast<ILineDistance*>(s.get())->lineDistance(p),
                lines[5].position - lines[0].position, 1e-12);
    const auto r = dynamic_cast<ISubSpecRange*>(s.get())->range(p);
    double lo = 1e300, hi = -1e300;
    for (const auto& l : lines) {
        lo = std::min(lo, l.position);
        hi = std::max(hi, l.position);
    }
    // The widest line decides the margin: entries 8 and 11 give 0.3 · 2 = 0.6, and 12 · 0.6 = 7.2
    // is added on each side.
    EXPECT_NEAR(r.first, lo - 12 * 0.6, 1e-12);
    EXPECT_NEAR(r.second, hi + 12 * 0.6, 1e-12);

    EXPECT_EQ(s->name(), u"PseudoVoigt sextet (" + fe57().name + u")");
    EXPECT_EQ(make_fe57<SimplePseudoVoigtSextet>()->name(),
              u"PseudoVoigt sextet [simple] (" + fe57().name + u")");
}

TEST(PseudoVoigtSextet, StartingValuesAndCalibration) {
    SpectrumEstimate e;
    e.centroid = -0.1;
    e.half_depth_span = 11;
    e.line_width = 0;
    // The −7 filler turns up in the comparison below if initialGuess leaves an entry unwritten.
    std::vector<double> p(15, -7);
    make_fe57<PseudoVoigtSextet>()->initialGuess(e, p);
    const double gt = fe57().natural_width;
    // Two natural widths are taken off the half-depth span before it is turned into a field. A
    // line_width of 0 counts as unknown, and the width then starts at 2.5 natural widths.
    const double hn = (11 - 2 * gt) / std::abs(fe57().sextet_span);
    EXPECT_EQ(p, (std::vector<double>{1, 2.0 / 3, 1.0 / 3, -0.1, 0, hn, 0, 0, 2.5 * gt, 1, 1, 1, 1,
                                      1, 0}));

    // Six lines symmetric about 0.1.
    for (double v : {-5.2, -3.0, -0.7, 0.9, 3.2, 5.4}) e.lines.push_back({v, 0, 0});
    e.line_width = 0.31;
    std::vector<double> q(10);
    const SubSpecPtr s = make_fe57<SimplePseudoVoigtSextet>();
    s->initialGuess(e, q);
    dynamic_cast<ICalibrationInit*>(s.get())->initFromPeaks(e, q);
    EXPECT_NEAR(q[3], 0.1, 1e-12);
    EXPECT_NEAR(q[4], 0, 1e-12);
    EXPECT_NEAR(q[5], 10.6 / std::abs(fe57().sextet_span), 1e-9);
    EXPECT_EQ(q[6], 0.31);

    // Three peaks do not make a sextet, so initFromPeaks must leave every entry of the guess as it
    // was.
    e.lines.resize(3);
    s->initialGuess(e, q);
    const std::vector<double> before = q;
    e.line_width = 0;
    dynamic_cast<ICalibrationInit*>(s.get())->initFromPeaks(e, q);
    EXPECT_EQ(q, before);

    // A span narrower than the natural lines gives no field.
    e.half_depth_span = 0.1;
    s->initialGuess(e, q);
    EXPECT_EQ(q[5], 0);
    // A NaN span must also end as field 0, or it would spread into the line positions.
    e.half_depth_span = std::nan("");
    s->initialGuess(e, q);
    EXPECT_EQ(q[5], 0);
}

}  // namespace
}  // namespace ost::pv_sextet_tests
