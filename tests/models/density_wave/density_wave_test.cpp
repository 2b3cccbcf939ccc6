#include "models/density_wave/density_wave.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subspec/pv_sextet.h"
#include "core/text/text_utils.h"
#include "tests/models/density_wave/density_wave_fixtures.h"

namespace ost {
namespace {

using density_wave_test::fe57;
using density_wave_test::make;

constexpr double pi = 3.141592653589793;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(DensityWaveSettings, InitLoadSaveAndDescribe) {
    for (const SubSpecPtr& s :
         {make<SDW_CDW_Sextet>(), make<SDW_CDW_Sextet_Ext>(), make<SDW_CDW_Hamilton>()}) {
        SCOPED_TRACE(to_utf8(s->name()));
        EXPECT_EQ(dynamic_cast<ISubSpecData*>(s.get())->save(),
                  u"0|qxPoints|250|0|DPoints|500|0|HPoints|50000");
        EXPECT_EQ(dynamic_cast<ISubSpecDesc*>(s.get())->description(), u"250");
        // clone does not copy settings.
        EXPECT_EQ(dynamic_cast<ISubSpecData*>(s->clone().get())->save(), u"");
    }

    struct Case {
        std::u16string text;
        int qx, d, h;
        std::u16string saved;
    };
    const Case cases[] = {
        {u"0|qxPoints|1", 2, 500, 50000, u"0|qxPoints|1|0|DPoints|500|0|HPoints|50000"},
        {u"0|DPoints|5000|0|HPoints|7|0|qxPoints|20000", 10000, 1000, 10,
         u"0|DPoints|5000|0|HPoints|7|0|qxPoints|20000"},
        {u"0|qxPoints|many|0|DPoints|40", 250, 40, 50000,
         u"0|qxPoints|250|0|DPoints|40|0|HPoints|50000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        SubSpecPtr s = density_wave_test::make_fe57<SDW_CDW_Sextet>();
        auto* data = dynamic_cast<ISubSpecData*>(s.get());
        EXPECT_TRUE(data->load(c.text));
        const auto* w = dynamic_cast<const SDW_CDW_Sextet*>(s.get());
        EXPECT_EQ(w->qxPoints, c.qx);
        EXPECT_EQ(w->DPoints, c.d);
        EXPECT_EQ(w->HPoints, c.h);
        // The list keeps numbers as loaded, out of range or not; a missing or
        // unreadable key gets its default.
        EXPECT_EQ(data->save(), c.saved);
    }
}

TEST(DensityWaveSettings, AFailedEditLeavesListAndRecordAlone) {
    const SubSpecPtr s = make<SDW_CDW_Hamilton>();
    auto* props = dynamic_cast<ISubSpecProperties*>(s.get());
    auto* data = dynamic_cast<ISubSpecData*>(s.get());
    const auto* w = dynamic_cast<const SDW_CDW_Hamilton*>(s.get());
    EXPECT_FALSE(props->editProperties([](KWList& l) {
        kw_set_int(l, u"qxPoints", 40);
        kw_set_string(l, u"HPoints", u"lots");
        return true;
    }));
    EXPECT_EQ(w->qxPoints, 250);
    EXPECT_EQ(data->save(), u"0|qxPoints|250|0|DPoints|500|0|HPoints|50000");
    // A count below its limit is refused, not raised to it.
    EXPECT_FALSE(props->editProperties([](KWList& l) {
        kw_set_int(l, u"qxPoints", 1);
        return true;
    }));
    EXPECT_EQ(w->qxPoints, 250);
    EXPECT_TRUE(props->editProperties([](KWList& l) {
        kw_set_int(l, u"qxPoints", 2);
        return true;
    }));
    EXPECT_EQ(w->qxPoints, 2);
    EXPECT_EQ(data->save(), u"0|qxPoints|2|0|DPoints|500|0|HPoints|50000");
    EXPECT_EQ(dynamic_cast<ISubSpecDesc*>(s.get())->description(), u"2");
}

// |100·sin(2πt)| with the default settings.
TEST(FieldHistogram, SineWaveOfAmplitude100) {
    std::vector<double> x = {1, 2, 3}, y = {4}, err = {5, 6};
    field_histogram(
        250, 50000, 500, [](double t) { return std::abs(100 * std::sin(2 * pi * t)); }, x, y, err);
    ASSERT_EQ(x.size(), 500u);
    ASSERT_EQ(y.size(), 500u);
    EXPECT_TRUE(err.empty());
    // Extremes 0 and 100·sin(2π·62/249) = 99.998…: the bins start at 0 (not
    // at −c) and run to 1.1 times the largest sample.
    const double M = 100 * std::sin(2 * pi * 62 / 249);
    EXPECT_GT(M, 99.99);
    EXPECT_EQ(x[0], 0);
    EXPECT_NEAR(x[1] - x[0], 1.1 * M / 500, 1e-12);
    EXPECT_NEAR(x[1] - x[0], 0.22, 1e-4);
    EXPECT_NEAR(std::accumulate(y.begin(), y.end(), 0.0), 1.0, 1e-12);
    // The density of |sin| peaks at the crest: the largest fraction lies in
    // the highest bin whose centre is below 100.
    const size_t top = std::max_element(y.begin(), y.end()) - y.begin();
    EXPECT_LT(x[top], 100);
    EXPECT_GE(x[top + 1], 100 - 1e-9);
    EXPECT_EQ(y[top + 5], 0);
}

// Fields with no bin width or with samples that are not numbers: explicit
// rules, never a conversion of an out-of-range float. The outputs start
// with another graph's points, which must not survive.
TEST(FieldHistogram, DegenerateFields) {
    struct Case {
        const char* label;
        std::function<double(double)> field;
        size_t points;  // 0: emptied
        double at;      // the value whose bin holds every counted sample
        double total;   // sum of the fractions
    };
    const Case cases[] = {
        {"constant", [](double) { return 42.0; }, 50, 42, 1},
        {"constant zero", [](double) { return 0.0; }, 50, 0, 1},
        {"negative constant", [](double) { return -3.0; }, 50, -3, 1},
        {"NaN everywhere", [](double) { return nan; }, 0, 0, 0},
        {"NaN at one end", [](double t) { return t == 0 ? nan : 5.0; }, 50, 5, 1 - 1.0 / 1000},
        {"infinite at one end, counted in the last bin",
         [](double t) { return t == 1 ? inf : 5.0; }, 50, 5, 1},
        {"far beyond the coarse extremes",
         [](double t) { return t > 0.4 && t < 0.4005 ? 1e300 : 5.0; }, 50, 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<double> x(7, -1), y(7, -1), err(7, -1);
        field_histogram(11, 1000, 50, c.field, x, y, err);
        EXPECT_TRUE(err.empty());
        ASSERT_EQ(x.size(), c.points);
        ASSERT_EQ(y.size(), c.points);
        if (c.points == 0) continue;
        if (c.at >= 0) {
            for (double v : x) EXPECT_GE(v, 0);
        }
        const double total = std::accumulate(y.begin(), y.end(), 0.0);
        if (c.total >= 0) {
            EXPECT_NEAR(total, c.total, 1e-12);
        }
        const size_t top = std::max_element(y.begin(), y.end()) - y.begin();
        const double step = x[1] - x[0];
        EXPECT_GT(step, 0);
        EXPECT_NEAR(x[top], c.at, step / 2 + 1e-12);
    }
    // The samples beyond the coarse extremes count in the last bin.
    std::vector<double> x, y, err;
    field_histogram(
        11, 1000, 50, [](double t) { return t > 0.4 && t < 0.4005 ? 1e300 : t; }, x, y, err);
    EXPECT_GT(y.back(), 0);
    EXPECT_NEAR(std::accumulate(y.begin(), y.end(), 0.0), 1, 1e-12);

    field_histogram(
        11, 1000, 0, [](double) { return 1.0; }, x, y, err);
    EXPECT_TRUE(x.empty() && y.empty());
}

// The graphs of a wave with H₀ = 30, h₁ = 100, h₃ = −20 and two shift
// harmonics under the phase 30°.
struct GraphFixture {
    SubSpecPtr s = make<SDW_CDW_Sextet>(8);
    std::vector<double> p = [] {
        std::vector<double> v(27, 0.0);
        v[7] = 30;     // H₀
        v[10] = 100;   // h₁
        v[11] = -20;   // h₃
        v[18] = 30;    // φ
        v[19] = 0.2;   // δ₂
        v[20] = -0.1;  // δ₄
        return v;
    }();
    const SDW_CDW_Sextet& w() const { return *dynamic_cast<const SDW_CDW_Sextet*>(s.get()); }
    IExtraGraph& graphs() const { return *dynamic_cast<IExtraGraph*>(s.get()); }
};

TEST(DensityWaveGraphs, ProfilesAlongOnePeriod) {
    GraphFixture f;
    std::vector<double> x, y, err = {9};
    f.graphs().graphWithErrors(1, f.p, span2d{}, x, y, err);
    ASSERT_EQ(x.size(), 9u);
    EXPECT_TRUE(err.empty());
    for (size_t i = 0; i < 8; ++i) {
        const double qx = i * 2 * pi / 8;
        EXPECT_EQ(x[i], qx);
        EXPECT_NEAR(y[i], 30 + 100 * std::sin(qx) - 20 * std::sin(3 * qx), 1e-12);
    }
    EXPECT_EQ(x[8], 2 * pi);
    EXPECT_EQ(y[8], y[0]);

    f.graphs().graph(0, f.p, x, y);
    ASSERT_EQ(y.size(), 9u);
    for (size_t i = 0; i < 8; ++i) {
        const double qx = x[i], ph = pi / 6;
        EXPECT_NEAR(y[i], 0.2 * std::sin(2 * qx + ph) - 0.1 * std::sin(4 * qx + ph), 1e-14);
    }

    // p(H) of |H|: the field changes sign, the bins still start at 0.
    f.graphs().graph(2, f.p, x, y);
    ASSERT_EQ(x.size(), 500u);
    EXPECT_EQ(x[0], 0);
    EXPECT_NEAR(std::accumulate(y.begin(), y.end(), 0.0), 1, 1e-12);

    // qxPoints = 2: three points at 0, π and 2π, the last repeating the first.
    const SubSpecPtr two = make<SDW_CDW_Sextet>(2);
    dynamic_cast<IExtraGraph*>(two.get())->graph(1, f.p, x, y);
    EXPECT_EQ(x, (std::vector<double>{0, pi, 2 * pi}));
    EXPECT_EQ(y[2], y[0]);

    // Another index touches nothing.
    x = {1};
    y = {2};
    err = {3};
    f.graphs().graphWithErrors(3, f.p, span2d{}, x, y, err);
    EXPECT_EQ(x, std::vector<double>{1});
    EXPECT_EQ(y, std::vector<double>{2});
    EXPECT_EQ(err, std::vector<double>{3});
}

TEST(DensityWaveGraphs, ErrorBandsFromTheCovariance) {
    GraphFixture f;
    // σ(H₀) = 2, σ(h₁) = 3, cov(H₀, h₁) = 1.5; σ(φ) = 4°, σ(δ₂) = 0.01; a
    // parameter outside the graph's set (I) with a large variance.
    std::vector<double> c(27 * 27, 0.0);
    auto at = [&](size_t r, size_t k) -> double& { return c[r * 27 + k]; };
    at(0, 0) = 100;
    at(7, 7) = 4;
    at(10, 10) = 9;
    at(7, 10) = at(10, 7) = 1.5;
    at(18, 18) = 16;
    at(19, 19) = 1e-4;
    const span2d cov{c.data(), 27, 27, 27};
    std::vector<double> x, y, err;
    f.graphs().graphWithErrors(1, f.p, cov, x, y, err);
    ASSERT_EQ(err.size(), 9u);
    for (size_t i = 0; i < 8; ++i) {
        const double s = std::sin(x[i]);
        EXPECT_NEAR(err[i], std::sqrt(4 + 9 * s * s + 2 * 1.5 * s), 1e-12);
    }
    EXPECT_EQ(err[8], err[0]);

    f.graphs().graphWithErrors(0, f.p, cov, x, y, err);
    ASSERT_EQ(err.size(), 9u);
    for (size_t i = 0; i < 8; ++i) {
        const double ph = pi / 6, qx = x[i];
        const double slope = pi / 180 * (0.2 * std::cos(2 * qx + ph) - 0.1 * std::cos(4 * qx + ph));
        const double g2 = std::sin(2 * qx + ph);
        EXPECT_NEAR(err[i], std::sqrt(16 * slope * slope + 1e-4 * g2 * g2), 1e-14);
    }

    // A variance that rounding made slightly negative gives a band of 0,
    // not NaN.
    std::fill(c.begin(), c.end(), 0.0);
    at(7, 7) = -1e-30;
    f.graphs().graphWithErrors(1, f.p, cov, x, y, err);
    for (double e : err) EXPECT_EQ(e, 0);

    // The p(H) graph never has a band.
    f.graphs().graphWithErrors(2, f.p, cov, x, y, err);
    EXPECT_TRUE(err.empty());
}

TEST(DensityWaveGraphs, TitlesAndNote) {
    const SubSpecPtr s = make<SDW_CDW_Hamilton>();
    const IExtraGraph& g = *dynamic_cast<IExtraGraph*>(s.get());
    EXPECT_EQ(g.graphCount(), 3u);
    const char16_t* expected[4][2] = {
        {u"qx", u"δ(qx)"}, {u"qx", u"H(qx)"}, {u"H", u"p(H)"}, {u"", u""}};
    for (size_t i = 0; i < 4; ++i) {
        std::u16string label = u"old", title = u"old";
        g.graphTitles(i, label, title);
        EXPECT_EQ(label, expected[i][0]);
        EXPECT_EQ(title, expected[i][1]);
    }
    EXPECT_EQ(g.graphNote(std::vector<double>(29, 1.0)), u"");
}

TEST(SdwRange, ExtremeLinesWidenedByWidthAndShiftModulation) {
    const double h0[8] = {}, d0[8] = {};
    const auto [lo, hi] = sdw_range(fe57(), 0.3, 0.1, 330, -0.25, h0, d0);
    const auto lines = sextet_lines(&fe57(), 0.3, 0.1, 330);
    EXPECT_EQ(lo, *std::min_element(lines.begin(), lines.end()) - 12 * 0.25);
    EXPECT_EQ(hi, *std::max_element(lines.begin(), lines.end()) + 12 * 0.25);

    // Hm = H₀ + Σ|h| and D = Σ|δ₂ₖ|.
    const double h[8] = {100, -50, 0, 0, 0, 0, 0, 30};
    const double d[8] = {0.1, 0, 0, 0, 0, 0, 0, -0.2};
    const auto [lo2, hi2] = sdw_range(fe57(), 0.3, 0.1, 150, 0.25, h, d);
    const auto lines2 = sextet_lines(&fe57(), 0.3, 0.1, 330);
    EXPECT_NEAR(lo2, *std::min_element(lines2.begin(), lines2.end()) - 3 - 0.3, 1e-12);
    EXPECT_NEAR(hi2, *std::max_element(lines2.begin(), lines2.end()) + 3 + 0.3, 1e-12);
}

}  // namespace
}  // namespace ost
