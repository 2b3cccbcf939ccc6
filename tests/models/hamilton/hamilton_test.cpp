#include "models/hamilton/hamilton.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/model_self_test.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pseudo_voigt.h"
#include "testing/model_fixtures.h"
#include "tests/core/subspec/model_harness.h"
#include "tests/models/hamilton/hamilton_fixtures.h"

namespace ost::hamilton_tests {
namespace {

using hamilton_test::as_hamilton8;
using hamilton_test::fe57;
using hamilton_test::make;
using testing::ModelCase;

const double magic = magic_angle_deg;
constexpr int64_t sep = param_group_separator;

std::vector<double> eval(const SubSpecPtr& s, const std::vector<double>& x,
                         const std::vector<double>& p) {
    std::vector<double> out(x.size());
    s->calc(x, p, out.data());
    return out;
}

std::vector<double> linspace(double a, double b, size_t n) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = a + (b - a) * static_cast<double>(i) / (n - 1);
    return x;
}

// I γ δ Q Hn θ φ η Γ α, including the points where matrix entries are 0 in
// value but not in slope and where levels are degenerate.
struct Row {
    std::string label;
    std::vector<double> p;
};
const std::vector<Row> rows = {
    {"generic", {1.2, 40, 0.3, 1.1, 200, 35, 20, 0.4, 0.3, 0.2}},
    {"start values", {1, magic, 0, 0, 335, 0, 0, 0, 0.2425, 0}},
    {"theta, phi = 0, eta = 0", {1, magic, 0, 1.1, 200, 35, 0, 0, 0.3, 0.2}},
    {"theta, phi = 0, eta = 0, gamma 20", {0.7, 20, -0.2, -0.6, 300, 60, 0, 0, 0.25, 0.5}},
    {"field along z with eta", {1, 70, 0.1, 0.8, 250, 0, 0, 0.6, 0.3, 0.2}},
    {"Hn = 0", {1, 30, 0.1, 1.5, 0, 35, 20, 0.4, 0.3, 0.2}},
    {"Hn = 0, phi = eta = 0", {1, 30, 0.1, 1.5, 0, 35, 0, 0, 0.3, 0.2}},
    {"Q = 0", {1, 30, 0.1, 0, 250, 35, 20, 0.4, 0.3, 0.2}},
    {"Q = 0, field along z", {1, 30, 0.1, 0, 250, 0, 0, 0.4, 0.3, 0.2}},
    {"Q = Hn = 0", {1, 30, 0.1, 0, 0, 35, 20, 0.4, 0.3, 0.2}},
    {"Q = Hn = 0 along z", {1, 30, 0.1, 0, 0, 0, 0, 0, 0.3, 0.2}},
    {"negative field, Gaussian", {2, 80, -0.4, 0.5, -320, 110, 200, -0.7, 0.35, 1}},
    {"field along z with eta, Hn 50", {1, magic, 0, 0.8, 50, 0, 0, 0.6, 0.3, 0.2}},
    {"field along z with eta and phi", {1.3, 30, 0.1, 0.8, 50, 0, 20, 0.6, 0.25, 0.4}},
    {"Hn = 1e-14", {1, 30, 0.1, 0.8, 1e-14, 35, 20, 0.4, 0.3, 0.2}},
    {"Hn = -1e-14 along z with eta", {1, 30, 0.1, 0.8, -1e-14, 0, 0, 0.6, 0.3, 0.2}},
    {"Hn = 1e-10", {1, 30, 0.1, 0.8, 1e-10, 35, 20, 0.4, 0.3, 0.2}},
};

TEST(Hamilton, EveryRowPassesTheHarness) {
    for (const Row& r : rows) testing::check_model({r.label, make<Hamilton>, r.p});
    testing::check_model_structure(make<Hamilton>());
}

// The chunks of one evaluation share the solved lines of the last
// parameter vector: calls from several threads, each alternating between
// vectors, still give every vector's own curve and partials to the bit.
TEST(Hamilton, ConcurrentCallsOnOtherVectorsGiveTheirOwnCurves) {
    const auto x = linspace(-8, 8, 97);
    const std::vector<std::vector<double>> vectors = {rows[0].p, rows[1].p, rows[5].p, rows[11].p};
    std::vector<std::vector<double>> values, partials;
    for (const auto& p : vectors) {
        values.push_back(eval(make<Hamilton>(), x, p));
        partials.push_back(testing::derivs(make<Hamilton>(), x, p));
    }
    const SubSpecPtr shared = make<Hamilton>();
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const size_t k = static_cast<size_t>(t + round) % vectors.size();
                if (eval(shared, x, vectors[k]) != values[k]) ++wrong[t];
                if (testing::derivs(shared, x, vectors[k]) != partials[k]) ++wrong[t];
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// The derivative paths run two points side by side: every point's record
// has the bits of that point evaluated alone, for an odd count too.
TEST(Hamilton, PointsInPairsGiveTheBitsOfSinglePoints) {
    const auto x = linspace(-7, 7, 31);
    for (size_t r : {0, 1, 11}) {
        SCOPED_TRACE(rows[r].label);
        for (const auto& [s, p] : {std::pair{make<Hamilton>(), rows[r].p},
                                   std::pair{make<Hamilton8>(), as_hamilton8(rows[r].p, 0.1)}}) {
            const size_t stride = p.size() + 1;
            const std::vector<double> all = testing::derivs(s, x, p);
            for (size_t i = 0; i < x.size(); ++i) {
                const std::vector<double> one = testing::derivs(s, {x[i]}, p);
                EXPECT_EQ(std::memcmp(one.data(), &all[i * stride], stride * sizeof(double)), 0)
                    << "x=" << x[i];
            }
        }
    }
}

TEST(Hamilton8, EveryRowPassesTheHarness) {
    // Equal widths everywhere; distinct widths where the curve is smooth.
    // Where intensities tie exactly (Q = 0, or Hn = 0 with Q = 0) lines swap
    // ranks, and with them their widths, when a parameter moves: the curve
    // jumps there and has no derivative to compare.
    for (const Row& r : rows)
        testing::check_model({r.label + ", equal widths", make<Hamilton8>, as_hamilton8(r.p)});
    for (size_t i : {0, 1, 2, 3, 4, 12, 13})
        testing::check_model(
            {rows[i].label + ", own widths", make<Hamilton8>, as_hamilton8(rows[i].p, 0.1)});
    testing::check_model_structure(make<Hamilton8>());
}

TEST(Hamilton8, SplitKramersPairsDoNotMoveAtZeroField) {
    // At Hn = 0 with widths of their own the curve is even in Hn (reversing
    // the field gives the same lines), yet it jumps at 0: the field splits
    // every Kramers pair and ranks its lines anew. Its derivative in Hn is
    // 0, the mean of the two sides, not the slope of the solver's basis.
    const auto x = linspace(-3, 3, 121);
    for (size_t i : {5, 6}) {
        SCOPED_TRACE(rows[i].label);
        const std::vector<double> p = as_hamilton8(rows[i].p, 0.1);
        const SubSpecPtr s = make<Hamilton8>();
        std::vector<double> d(x.size() * 18);
        s->calcDerivs(x, p, d);
        std::vector<double> up = p, down = p;
        up[4] = 1e-3;
        down[4] = -1e-3;
        const std::vector<double> fu = eval(s, x, up), fd = eval(s, x, down);
        for (size_t j = 0; j < x.size(); ++j) {
            EXPECT_NEAR(d[j * 18 + 5], 0, 1e-15) << x[j];
            EXPECT_NEAR(fu[j], fd[j], 1e-12) << x[j];
        }
    }
}

// At Hn = 0 the Kramers pairs and the ground level are degenerate, and the
// records take the basis the field splits them into: with widths of their
// own the curve at Hn = 0 is its limit from either side (the solver's own
// basis put it 5 % off at +0.3 mm/s for θ = 35°, Q = 1.2).
TEST(Hamilton8, CurveIsContinuousAtZeroField) {
    // I γ δ Q Hn θ φ η
    const std::vector<std::vector<double>> cases = {
        {1, 30, 0, 1.2, 0, 35, 0, 0},         {1, 30, 0, 1.2, 0, 35, 20, 0.4},
        {1, magic, 0.2, -0.9, 0, 60, 0, 0},   {1, 0, 0, 1.5, 0, 20, 45, 0.7},
        {1, 90, -0.1, 0.8, 0, 75, 130, -0.3}, {1, 70, 0, 2.0, 0, 10, 0, 0.05},
    };
    const auto x = linspace(-3, 3, 241);
    const SubSpecPtr s = make<Hamilton8>();
    for (const auto& base : cases) {
        std::vector<double> p = base;
        for (int k = 0; k < 8; ++k) p.push_back(0.2 + 0.1 * k);
        p.push_back(0.3);
        SCOPED_TRACE(::testing::Message() << "gamma " << p[1] << " Q " << p[3] << " theta " << p[5]
                                          << " phi " << p[6] << " eta " << p[7]);
        const std::vector<double> at0 = eval(s, x, p);
        double peak = 0;
        for (double v : at0) peak = std::max(peak, std::abs(v));
        for (double hn : {1e-9, -1e-9, 1e-6, -1e-6, 1e-4, -1e-4}) {
            SCOPED_TRACE(hn);
            std::vector<double> q = p;
            q[4] = hn;
            const std::vector<double> near = eval(s, x, q);
            for (size_t j = 0; j < x.size(); ++j)
                EXPECT_NEAR(near[j], at0[j], (10 * std::abs(hn) + 1e-10) * peak) << x[j];
        }
        // At Hn = 0 the angles, η and Q turn that basis: every column but
        // Hn's (0, the mean of the two sides) against central differences.
        std::vector<double> d(x.size() * 18);
        s->calcDerivs(x, p, d);
        for (size_t k = 0; k < p.size(); ++k) {
            if (k == 4) continue;
            SCOPED_TRACE(k);
            const double h = 1e-6 * std::max(1.0, std::abs(p[k]));
            std::vector<double> up = p, down = p;
            up[k] += h;
            down[k] -= h;
            const std::vector<double> fu = eval(s, x, up), fd = eval(s, x, down);
            std::vector<double> central(x.size());
            double column = 0;
            for (size_t j = 0; j < x.size(); ++j) {
                central[j] = (fu[j] - fd[j]) / (2 * h);
                column = std::max(column, std::abs(central[j]));
            }
            for (size_t j = 0; j < x.size(); ++j)
                EXPECT_NEAR(d[j * 18 + 1 + k], central[j], 1e-6 * column + 1e-9 * peak) << x[j];
        }
    }
}

// At an accidental crossing (field along z, η = 0: the excited levels +3/2
// and +1/2 meet at Hn = Q/(2·g_ex·κ)) each line keeps its own identity and
// slope: in Q the two crossing lines move apart at ±1/4, which the
// centroid of the pair (slope 0) missed on either side of it. Every column
// against central differences, from 1e-6 to 1e-2 kOe away, and the line
// table's position errors σ(Q)/4.
TEST(Hamilton8, LinesKeepTheirOwnSlopesAtALevelCrossing) {
    const Isotope& iso = fe57();
    for (double Q : {1.0, -2.4}) {
        const double crossing = Q / (2 * iso.g_ex * iso.velocity_per_field);
        for (double away : {1e-6, -1e-6, 1e-4, -1e-4, 1e-2, -1e-2}) {
            const std::string label =
                "Q " + std::to_string(Q) + ", " + std::to_string(away) + " kOe from the crossing";
            const std::vector<double> p = {1, 70, 0.1, Q, crossing + away, 0, 0, 0, 0.3, 0.2};
            testing::ModelCase c8{label + ", own widths", make<Hamilton8>, as_hamilton8(p, 0.3)};
            c8.x = linspace(-8, 8, 801);
            testing::check_model(c8);

            // Hamilton's line table: σ(Q) = 0.01 moves every line by 0.0025.
            std::vector<double> cov(10 * 10, 0.0);
            cov[3 * 10 + 3] = 0.01 * 0.01;
            const SubSpecPtr s = make<Hamilton>();
            const auto info =
                dynamic_cast<ILineInfo*>(s.get())->lineInfo(p, span2d{cov.data(), 10, 10, 10});
            ASSERT_EQ(info.size(), 8u);
            for (size_t k = 0; k < 8; ++k)
                EXPECT_NEAR(info[k].position_error, 0.0025, 1e-12) << label << ", line " << k;
        }
    }
}

TEST(Hamilton, ParameterTablesGroupsAndKinds) {
    using P = testing::ParamRow;
    const double inf = std::numeric_limits<double>::infinity();
    const P common[] = {
        {u"I", u"%.3f", 5, 0, inf, true},      {u"γ", u"%.3f", 21, -inf, inf, false},
        {u"δ", u"%.3f", 1, -inf, inf, true},   {u"Q", u"%.3f", 2, -inf, inf, true},
        {u"Hn", u"%.2f", 12, -inf, inf, true}, {u"θ", u"%.3f", 21, -inf, inf, false},
        {u"φ", u"%.3f", 21, -inf, inf, false}, {u"η", u"%.3f", 22, -1, 1, false},
    };
    const P width = {u"Γ", u"%.3f", 10, 0.19, inf, true};
    const P alpha = {u"α", u"%.3f", 9, 0, 1, true};
    const char16_t* widths[] = {u"Γ₁", u"Γ₂", u"Γ₃", u"Γ₄", u"Γ₅", u"Γ₆", u"Γ₇", u"Γ₈"};

    std::vector<P> h(std::begin(common), std::end(common)), h8 = h;
    h.push_back(width);
    h.push_back(alpha);
    for (const char16_t* w : widths) h8.push_back({w, u"%.3f", 10, 0.19, inf, true});
    h8.push_back(alpha);

    for (const auto& [s, table] :
         {std::pair{make<Hamilton>(), h}, std::pair{make<Hamilton8>(), h8}}) {
        testing::check_param_rows(s, table);
        if (::testing::Test::HasFatalFailure()) return;
        auto* aa = dynamic_cast<IAAParam*>(s.get());
        ASSERT_TRUE(aa);
        EXPECT_EQ(aa->areaParams().size(), 1u);
        EXPECT_EQ(aa->areaParams()[0], 0);
        auto* dv = dynamic_cast<IDistVarTypes*>(s.get());
        ASSERT_TRUE(dv);
        const auto kinds = dv->distVarTypes();
        ASSERT_EQ(kinds.size(), 5u);
        const int32_t expected_kinds[] = {1, 2, 12, 21, 22};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(kinds[i].kind, expected_kinds[i]);
            EXPECT_FALSE(kinds[i].offByDefault);
        }
        EXPECT_EQ(dynamic_cast<ISubSpecArea*>(s.get())->area_expr(3), u"[3:I]");
        EXPECT_TRUE(dynamic_cast<ISubSpecRange*>(s.get()));
        EXPECT_FALSE(dynamic_cast<ISubSpecData*>(s.get()));
        EXPECT_EQ(s->clone()->name(), s->name());
    }
    EXPECT_EQ(make<Hamilton>()->name(), u"Hamilton (Fe57)");
    EXPECT_EQ(make<Hamilton8>()->name(), u"Hamilton/separate width (Fe57)");
    EXPECT_EQ(make<Hamilton>()->paramGroups(),
              (std::vector<int64_t>{0, 1, sep, 2, 3, 4, sep, 5, 6, 7, sep, 8, sep, 9}));
    EXPECT_EQ(make<Hamilton8>()->paramGroups(),
              (std::vector<int64_t>{0, 1, sep, 2,  3,  4,  sep, 5,  6,   7, sep,
                                    8, 9, 10,  11, 12, 13, 14,  15, sep, 16}));
}

TEST(Hamilton, StartingValues) {
    const double gt = fe57().natural_width;
    const double span = std::abs(fe57().sextet_span);
    struct Case {
        double half_depth_span, centroid, field;
    };
    const Case cases[] = {
        {11, 0.2, (11 - 2 * gt) / span},
        {2 * gt, -0.1, 0},  // no spread beyond the natural widths
        {0.1, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.half_depth_span);
        SpectrumEstimate e;
        e.reset();
        e.half_depth_span = c.half_depth_span;
        e.centroid = c.centroid;
        std::vector<double> p(10, -7), p8(17, -7);
        make<Hamilton>()->initialGuess(e, p);
        make<Hamilton8>()->initialGuess(e, p8);
        const std::vector<double> expected = {1, magic, c.centroid, 0,        c.field,
                                              0, 0,     0,          2.5 * gt, 0};
        for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(p[i], expected[i], 1e-12) << i;
        EXPECT_EQ(p8, as_hamilton8(p));
    }
}

TEST(Hamilton8, EqualWidthsGiveHamilton) {
    const auto x = linspace(-12, 12, 801);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::vector<double> a = eval(make<Hamilton>(), x, r.p);
        const std::vector<double> b = eval(make<Hamilton8>(), x, as_hamilton8(r.p));
        double peak = 0;
        for (double v : a) peak = std::max(peak, std::abs(v));
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(b[i], a[i], 1e-14 * peak) << x[i];

        const auto la = dynamic_cast<ILinePos*>(make<Hamilton>().get())->linePositions(r.p);
        const auto lb =
            dynamic_cast<ILinePos*>(make<Hamilton8>().get())->linePositions(as_hamilton8(r.p));
        EXPECT_EQ(la, lb);
        const auto ra = dynamic_cast<ISubSpecRange*>(make<Hamilton>().get())->range(r.p);
        const auto rb =
            dynamic_cast<ISubSpecRange*>(make<Hamilton8>().get())->range(as_hamilton8(r.p));
        EXPECT_EQ(ra, rb);
    }
}

TEST(Hamilton, NoFieldNoGradientIsOnePseudoVoigtLine) {
    const auto x = linspace(-3, 3, 301);
    const std::vector<double> p = {1.7, 30, 0.25, 0, 0, 35, 20, 0.4, 0.3, 0.4};
    const std::vector<double> got = eval(make<Hamilton>(), x, p);
    SubSpecPtr line;
    SubSpecImpl<PseudoVoigtLine>::create(line, nullptr, nullptr);
    const std::vector<double> want = eval(line, x, {1.7, 0.25, 0.3, 0.4});
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-14) << x[i];

    // Every line sits at δ whatever the beam angle, so γ has no effect.
    std::vector<double> d(x.size() * 11);
    make<Hamilton>()->calcDerivs(x, p, d);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(d[i * 11 + 2], 0, 1e-15) << x[i];
}

// The line list of a pure magnetic sextet at the magic angle: outer, middle
// and inner lines from the highest position to the lowest, then the two of
// zero intensity.
TEST(Hamilton, LineListOfAPureMagneticSextet) {
    const double I = 2.5;
    const std::vector<double> p = {I, magic, 0.3, 0, 330, 0, 0, 0, 0.25, 0};
    const SubSpecPtr s = make<Hamilton>();
    const LineList list = dynamic_cast<const Hamilton*>(s.get())->lineList(p);
    ASSERT_EQ(list.size(), 8u);
    const double w[8] = {I / 4, I / 6, I / 12, I / 12, I / 6, I / 4, 0, 0};
    for (int m = 0; m < 8; ++m) {
        EXPECT_NEAR(list[m].intensity, w[m], 1e-14) << m;
        EXPECT_EQ(list[m].width, 0.25);
        if (m > 0 && m < 6) {
            EXPECT_LT(list[m].position, list[m - 1].position) << m;
        }
    }
    const auto groups = dynamic_cast<ILinePos*>(s.get())->linePositions(p);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 8u);
    for (int m = 0; m < 8; ++m) EXPECT_EQ(groups[0][m], list[m].position);
}

TEST(Hamilton8, WidthsFollowTheIntensityRanks) {
    // At γ = 90° the Δm = 0 pair ranks first: Γ₁ and Γ₆ are its widths and
    // Γ₂, Γ₅ those of the outer lines. Γ₇, Γ₈ belong to the lines of zero
    // intensity and leave the curve alone.
    const double c = std::abs(fe57().g_ex * fe57().velocity_per_field * 330);
    const double f = std::abs(0.5 * fe57().g_gr * fe57().velocity_per_field * 330);
    std::vector<double> p = {1, 90, 0, 0, 330, 0, 0, 0};
    for (int k = 0; k < 8; ++k) p.push_back(0.2 + 0.05 * k);
    p.push_back(0);
    const SubSpecPtr s = make<Hamilton8>();
    const LineList list = dynamic_cast<const Hamilton8*>(s.get())->lineList(p);
    EXPECT_NEAR(std::abs(list[0].position), 0.5 * c + f, 1e-12);
    EXPECT_NEAR(std::abs(list[5].position), 0.5 * c + f, 1e-12);
    EXPECT_NEAR(std::abs(list[1].position), 1.5 * c + f, 1e-12);
    EXPECT_NEAR(std::abs(list[4].position), 1.5 * c + f, 1e-12);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(list[k].width, p[8 + k]);

    const auto x = linspace(-8, 8, 161);
    std::vector<double> d(x.size() * 18);
    s->calcDerivs(x, p, d);
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(d[i * 18 + 1 + 14], 0);
        EXPECT_EQ(d[i * 18 + 1 + 15], 0);
    }
}

TEST(Hamilton, RangeWidensTheExtremeLines) {
    const std::vector<double> p = {1, magic, 0, 0.4, 330, 30, 0, 0, 0.3, 0};
    std::vector<double> shifted = p;
    shifted[2] = 5;
    const SubSpecPtr s = make<Hamilton>();
    auto* r = dynamic_cast<ISubSpecRange*>(s.get());
    const auto a = r->range(p), b = r->range(shifted);
    EXPECT_NEAR(b.first, a.first + 5, 1e-12);
    EXPECT_NEAR(b.second, a.second + 5, 1e-12);
    const auto pos = dynamic_cast<ILinePos*>(s.get())->linePositions(p)[0];
    EXPECT_EQ(a.first, *std::min_element(pos.begin(), pos.end()) - 12 * 0.3);
    EXPECT_EQ(a.second, *std::max_element(pos.begin(), pos.end()) + 12 * 0.3);

    // Hamilton8 widens by the largest width, whichever line has it.
    std::vector<double> p8 = as_hamilton8(p);
    p8[15] = -0.9;
    const auto c = dynamic_cast<ISubSpecRange*>(make<Hamilton8>().get())->range(p8);
    EXPECT_EQ(c.first, a.first + 12 * 0.3 - 12 * 0.9);
    EXPECT_EQ(c.second, a.second - 12 * 0.3 + 12 * 0.9);
}

TEST(Hamilton, LineTableErrorsFromTheCovariance) {
    // A diagonal covariance: σ(δ) = 0.01, σ(I) = 0.05, σ(Γ₃) = 0.02.
    std::vector<double> p = as_hamilton8({1.5, magic, 0.1, 0.2, 300, 20, 0, 0, 0.3, 0});
    std::vector<double> cov(17 * 17, 0.0);
    cov[2 * 17 + 2] = 0.01 * 0.01;
    cov[0] = 0.05 * 0.05;
    cov[10 * 17 + 10] = 0.02 * 0.02;
    const SubSpecPtr s = make<Hamilton8>();
    const auto info =
        dynamic_cast<ILineInfo*>(s.get())->lineInfo(p, span2d{cov.data(), 17, 17, 17});
    ASSERT_EQ(info.size(), 8u);
    const auto groups = dynamic_cast<ILinePos*>(s.get())->linePositions(p);
    for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(info[k].position, groups[0][k]);
        EXPECT_NEAR(info[k].position_error, 0.01, 1e-15);
        EXPECT_NEAR(info[k].intensity_error, info[k].intensity / 1.5 * 0.05, 1e-15);
        EXPECT_EQ(info[k].width_error, k == 2 ? 0.02 : 0.0);
    }
}

TEST(Hamilton, RegisteredAtTheirPlacesAndPassTheSelfTest) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    EXPECT_EQ(f.name_at(14), u"Hamilton");
    EXPECT_EQ(f.name_at(15), u"Hamilton/separate width");
    EXPECT_EQ(f.create_at(14, &fe57())->paramCount(), 10u);
    EXPECT_EQ(f.create_at(15, &fe57())->paramCount(), 17u);
    EXPECT_THROW(f.create_at(14, nullptr), std::runtime_error);
    for (size_t i : {14, 15}) {
        std::ostringstream log;
        EXPECT_TRUE(selftest_model(f.create_at(i, &fe57()), log)) << log.str();
    }
}

}  // namespace
}  // namespace ost::hamilton_tests
