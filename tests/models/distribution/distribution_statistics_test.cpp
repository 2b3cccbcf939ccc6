/*
 * Checks the statistics of a run of distribution points in three forms: as macro texts, as numbers
 * with standard deviations, and as names that a model's own expressions can use. The Model fixture
 * builds a small spectrum together with a value vector in the same parameter order, and its
 * macros() hands both to distribution_macros. A run is given by its first and last point, both
 * included and counted from 0, while the texts of L, R, Nmax and CHM count from 1. Expressions
 * name a component by its place in the order of appending, so the fixture's distribution is
 * component 2.
 */
#include "models/distribution/distribution_statistics.h"

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <gtest/gtest.h>

#include "core/expr/compiled_expr.h"
#include "core/model/spectrum_model.h"
#include "core/subspec/baseline.h"
#include "core/subspec/lorentz.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"
#include "tests/models/distribution/distribution_fixtures.h"

namespace ost::distribution_statistics_tests {
namespace {

using test::delta_distribution;
using test::make_subspec;

SubSpecPtr delta_dist(size_t n) { return delta_distribution(make_subspec<LorenzLine>(), n); }

// Baseline at 0, a Lorentz singlet at 1 and a δ distribution at 2, whose
// own parameters are δL, δR, Γ, I0 … I{N−1}.
struct Model {
    SpectrumModel model;
    std::vector<double> values;

    // The order of the three append calls fixes the component numbers that expected texts such as
    // [2:I0] rely on. The default ends put δ on −1 … 1, so five points are 0.5 apart.
    explicit Model(const std::vector<double>& intensities, double L = -1, double R = 1) {
        model.append_subspec(make_subspec<BaseLine>());
        model.append_subspec(make_subspec<LorenzLine>());
        model.append_subspec(delta_dist(intensities.size()));
        values.assign(model.param_count(), 0.0);
        values[model.subspecs[0]->first_param] = 1e6;
        const size_t f1 = model.subspecs[1]->first_param;
        values[f1] = 0.5;  // the singlet's area
        values[f1 + 2] = 0.3;
        const size_t f = first();
        values[f] = L;
        values[f + 1] = R;
        values[f + 2] = 0.3;
        for (size_t k = 0; k < intensities.size(); ++k) values[f + 3 + k] = intensities[k];
    }
    size_t first() const { return model.subspecs[2]->first_param; }
    const SubModel& dist() const { return *model.subspecs[2]; }

    // Uses the current contents of values: the maximum, its width and its centre are picked from
    // the numbers, so the same model can give other texts for other intensities.
    std::vector<MacroDef> macros(uint64_t a, uint64_t b) const {
        return distribution_macros(model, dist(), a, b, values);
    }
};

const MacroDef* find(const std::vector<MacroDef>& list, std::u16string_view name) {
    // The result points into list, so the list has to outlive it. Null means that no macro has
    // this name, which the tests also use to check that one is left out.
    for (const MacroDef& m : list)
        if (m.name == name) return &m;
    return nullptr;
}

std::vector<std::u16string> names_of(const std::vector<MacroDef>& list) {
    std::vector<std::u16string> out;
    for (const MacroDef& m : list) out.push_back(m.name);
    return out;
}

TEST(DistributionStatistics, SumOfTerms) {
    struct Case {
        uint64_t first, last;
        std::u16string format, expect;
    } cases[] = {
        {0, 2, u"[2:I{0}]", u"[2:I0]+[2:I1]+[2:I2]"},
        {5, 5, u"[2:I{0}]", u"[2:I5]"},
        {3, 1, u"[2:I{0}]", u"[2:I3]"},  // last below first: one term
        {1, 2, u"{0}*[3:I{0}]", u"1*[3:I1]+2*[3:I2]"},
        {9, 10, u"x", u"x+x"},
    };
    // Each index from first to last replaces {0} wherever the format has it, twice in 1*[3:I1] and
    // not at all in x, and the terms are joined by +.
    for (const Case& c : cases)
        EXPECT_EQ(sum_of_terms(c.first, c.last, c.format), c.expect) << to_utf8(c.expect);
}

TEST(DistributionStatistics, MacroTextsOfAVariable) {
    const SubSpecPtr d = delta_dist(100);
    const auto macros = static_cast<Distribution&>(*d).statistics_macros(3, 0, 99, u"T");
    EXPECT_EQ(names_of(macros),
              (std::vector<std::u16string>{u"δL", u"δR", u"I", u"J", u"%I", u"%Id", u"Xδ", u"Dδ",
                                           u"Sδ", u"Asδ", u"Exδ"}));
    // Point k lies at δL + k·(δR − δL)/99, as 100 points make 99 steps. The same formula is
    // written out for k = 0 and k = 99, where it reduces to δL and δR.
    EXPECT_EQ(macros[0].expr, u"([3:δL]+0*([3:δR]-[3:δL])/99)");
    EXPECT_EQ(macros[0].flags, 5);
    EXPECT_EQ(macros[0].format, u"%.3f");
    EXPECT_EQ(macros[1].expr, u"([3:δL]+99*([3:δR]-[3:δL])/99)");
    EXPECT_EQ(macros[1].flags, 8);
    // J/I is the mean point index, and J/(99·I) turns it into a fraction of the range. The <$…>
    // references name other macros of the same list, so the sums are not repeated here.
    EXPECT_EQ(find(macros, u"Xδ")->expr, u"[3:δL] + ([3:δR] - [3:δL]) * <$J> / (99 * <$I>)");
    EXPECT_EQ(find(macros, u"Sδ")->expr, u"<$Dδ>^0.5");

    // A short run shows every term.
    const auto run = static_cast<Distribution&>(*d).statistics_macros(3, 4, 5, u"T");
    // Indices stay those of the whole distribution: point 4 keeps its weight 4 in J and the
    // divisor 99 although the run starts there. Counting from 0 again would pull the mean towards
    // δL.
    EXPECT_EQ(find(run, u"I")->expr, u"[3:I4]+[3:I5]");
    EXPECT_EQ(find(run, u"J")->expr, u"4*[3:I4]+5*[3:I5]");
    EXPECT_EQ(find(run, u"%I")->expr, u"([3:I4]+[3:I5])*100/(T)");
    EXPECT_EQ(find(run, u"%Id")->expr,
              u"([3:I4]+[3:I5])*100/(" + static_cast<Distribution&>(*d).area_expr(3) + u")");
    // These are the second, third and fourth central moments. The last two are divided by Sδ³ and
    // Sδ⁴, which frees them of the unit of δ, and 3 is taken off the fourth so that a Gaussian
    // gives 0.
    EXPECT_EQ(find(run, u"Dδ")->expr,
              u"((4*([3:δR]-[3:δL])/99+[3:δL]-<$Xδ>)^2*[3:I4]+"
              u"(5*([3:δR]-[3:δL])/99+[3:δL]-<$Xδ>)^2*[3:I5])/<$I>");
    EXPECT_EQ(find(run, u"Asδ")->expr,
              u"((4*([3:δR]-[3:δL])/99+[3:δL]-<$Xδ>)^3*[3:I4]+"
              u"(5*([3:δR]-[3:δL])/99+[3:δL]-<$Xδ>)^3*[3:I5])/(<$Sδ>^3*<$I>)");
    EXPECT_EQ(find(run, u"Exδ")->expr,
              u"((4*([3:δR]-[3:δL])/99+[3:δL]-<$Xδ>)^4*[3:I4]+"
              u"(5*([3:δR]-[3:δL])/99+[3:δL]-<$Xδ>)^4*[3:I5])/(<$Sδ>^4*<$I>)-3");
}

TEST(DistributionStatistics, ExportedVariables) {
    const SubSpecPtr d = delta_dist(3);
    std::map<std::u16string, std::u16string> got;
    std::vector<std::u16string> order;
    static_cast<Distribution&>(*d).exportVars(2, [&](std::u16string name, std::u16string text) {
        order.push_back(name);
        got[name] = std::move(text);
    });
    EXPECT_EQ(order, (std::vector<std::u16string>{u"[2:I]", u"[2:Sδ]", u"[2:Xδ]"}));
    // Helper definitions come first, each closed by a semicolon and named with the component
    // number, and the value expression stands last without one. Three points give the divisor 2.
    EXPECT_EQ(got[u"[2:Xδ]"],
              u"2@J=0*[2:I0]+1*[2:I1]+2*[2:I2];\n2@I=[2:I0]+[2:I1]+[2:I2];\n"
              u"[2:δL] + ([2:δR] - [2:δL]) * <2@J> / (2 * <2@I>)");
    EXPECT_EQ(got[u"[2:I]"], u"[2:I0]+[2:I1]+[2:I2]");
    // The deviation defines each helper once, before its first use.
    const std::u16string& s = got[u"[2:Sδ]"];
    const size_t j = s.find(u"2@J="), i = s.find(u"2@I="), x = s.find(u"2@Xδ="),
                 v = s.find(u"2@Dδ=");
    // npos is the largest size_t, so once v is found, j < i < x < v shows that the other three
    // were found too.
    ASSERT_NE(v, std::u16string::npos);
    EXPECT_LT(j, i);
    EXPECT_LT(i, x);
    EXPECT_LT(x, v);
    EXPECT_EQ(s.find(u"2@I=", i + 1), std::u16string::npos);
    EXPECT_TRUE(s.ends_with(u"<2@Dδ>^0.5"));
    EXPECT_EQ(s.find(u'$'), std::u16string::npos);

    EXPECT_THROW(static_cast<Distribution&>(*d).exportVars(2, nullptr), std::bad_function_call);

    // Another component number, and a new point count, show at once.
    Distribution& dd = static_cast<Distribution&>(*d);
    auto total = [&](size_t component) {
        std::u16string t;
        dd.exportVars(component, [&](std::u16string name, std::u16string text) {
            if (name.ends_with(u":I]")) t = name + u" " + text;
        });
        return t;
    };
    EXPECT_EQ(total(5), u"[5:I] [5:I0]+[5:I1]+[5:I2]");
    std::vector<double> out;
    dd.resample_points(2, std::vector<double>{0, 1, 0.3, 1, 1, 1}, out);
    EXPECT_EQ(total(5), u"[5:I] [5:I0]+[5:I1]");
    const int64_t gamma = 2;
    dd.setup(4, std::span<const int64_t>(&gamma, 1));
    EXPECT_EQ(total(5), u"[5:I] [5:I0]+[5:I1]+[5:I2]+[5:I3]");
}

// The maximum, its width and centre in points, for runs of known shape.
TEST(DistributionStatistics, MaximumOfARun) {
    struct Case {
        const char* what;
        std::vector<double> y;
        uint64_t a, b;
        // With two points on each side of the peak, a parabola fitted to the five gives the place.
        // For the triangle its numerator is 0, so the result is 2 + 1 = 3. With fewer neighbours
        // the point's own number is used: {1, 3, 2, 3, 1} gives 2, the first of its two maxima.
        const char16_t* nmax;  // null: no maximum
        // Distance between the half-height crossings, interpolated linearly: {1, 3, 2, 3, 1}
        // passes 1.5 at 0.25 and 3.75, which gives 3.5. Where there is no crossing the run's end
        // counts, so {4, 3, 1, …} spans 0 to 1.5.
        const char16_t* fwhm;
        // Middle of the same two places, counted from 1: (0.25 + 3.75)/2 + 1 = 3 for the repeated
        // maximum and (0 + 1.5)/2 + 1 = 1.75 for the one at the start.
        const char16_t* chm;
    } cases[] = {
        {"triangle",
         {0, 1, 2, 1, 0},
         0,
         4,
         u"2+1-0.7*(-2*[2:I0]-[2:I1]+[2:I3]+2*[2:I4])/(2*[2:I0]-[2:I1]-2*[2:I2]-[2:I3]+2*[2:I4])",
         u"2",
         u"3"},
        {"flat top of two", {1, 3, 3, 1}, 0, 3, nullptr, nullptr, nullptr},
        {"repeated maximum", {1, 3, 2, 3, 1}, 0, 4, u"2", u"3.5", u"3"},
        {"all equal", {2, 2, 2, 2}, 0, 3, u"2", u"3", u"2.5"},
        {"one point", {0, 0, 0, 0, 0, 7, 0}, 5, 5, u"6", u"0", u"6"},
        {"maximum at the start", {4, 3, 1, 0, 0, 0}, 0, 5, u"1", u"1.5", u"1.75"},
        {"maximum at the end", {0, 0, 1, 2, 4}, 0, 4, u"5", u"1", u"4.5"},
        {"not a number never wins", {1, NAN, 3, 1}, 0, 3, u"3", u"1.75", u"2.875"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Model m(c.y);
        const auto macros = m.macros(c.a, c.b);
        EXPECT_EQ(find(macros, u"L")->expr, fmt::format(u"{}", c.a + 1));
        EXPECT_EQ(find(macros, u"R")->expr, fmt::format(u"{}", c.b + 1));
        const MacroDef* nmax = find(macros, u"Nmax");
        if (!c.nmax) {
            EXPECT_EQ(nmax, nullptr);
            EXPECT_EQ(find(macros, u"FWHM"), nullptr);
            EXPECT_EQ(find(macros, u"CHM"), nullptr);
            EXPECT_EQ(find(macros, u"δmax"), nullptr);
            continue;
        }
        ASSERT_NE(nmax, nullptr);
        EXPECT_EQ(nmax->expr, c.nmax);
        EXPECT_EQ(find(macros, u"FWHM")->expr, c.fwhm);
        EXPECT_EQ(find(macros, u"CHM")->expr, c.chm);
        EXPECT_NE(find(macros, u"δmax"), nullptr);
    }
}

TEST(DistributionStatistics, OrderAndAxisMacros) {
    const Model m({0, 1, 2, 1, 0});
    const auto macros = m.macros(0, 4);
    EXPECT_EQ(names_of(macros),
              (std::vector<std::u16string>{u"L", u"R", u"Nmax", u"FWHM", u"CHM", u"δL", u"δR",
                                           u"δmax", u"δFWHM", u"δCHM", u"I", u"J", u"%I", u"%Id",
                                           u"Xδ", u"Dδ", u"Sδ", u"Asδ", u"Exδ"}));
    EXPECT_EQ(find(macros, u"Nmax")->format, u"%.2f");
    // Nmax counts from 1 and this run begins at number 1, so Nmax − 1 steps are taken, each 1/(4 −
    // 0) = 0.25 of the run's span.
    EXPECT_EQ(find(macros, u"δmax")->expr, u"<$δL>+(<$Nmax>-1)*(<$δR>-<$δL>)*0.25");
    // A width needs no offset, and abs keeps it positive when δR lies below δL.
    EXPECT_EQ(find(macros, u"δFWHM")->expr, u"<$FWHM>*abs(<$δR>-<$δL>)*0.25");
    EXPECT_EQ(find(macros, u"δCHM")->expr, u"<$δL>+(<$CHM>-1)*(<$δR>-<$δL>)*0.25");
    EXPECT_EQ(find(macros, u"%I")->expr.substr(find(macros, u"%I")->expr.find(u")*100/(")),
              u")*100/(" + m.model.area_exprs.back().text + u")");

    // 1/(b − a) in its shortest exact form.
    const auto third = m.macros(1, 4);
    EXPECT_EQ(find(third, u"δmax")->expr, u"<$δL>+(<$Nmax>-2)*(<$δR>-<$δL>)*0.3333333333333333");

    // A run that is not inside the points gives nothing.
    EXPECT_TRUE(m.macros(3, 2).empty());
    EXPECT_TRUE(m.macros(0, 5).empty());
}

// The statistics of a sampled Gaussian against its closed forms.
TEST(DistributionStatistics, GaussianMeanAndDeviation) {
    // Tails of more than 8σ, the peak between two points.
    const double mu = 0.31, sigma = 0.5, L = -4, R = 4.6;
    // 215 steps over 8.6 make a step of 0.04, so the mean lies 107.75 steps from L. The tails
    // reach 8.62σ to the left and 8.58σ to the right, far enough that the cut-off does not show in
    // the moments.
    const size_t N = 216;
    std::vector<double> y(N);
    for (size_t k = 0; k < N; ++k) {
        const double x = L + (R - L) * static_cast<double>(k) / (N - 1);
        y[k] = 5 * std::exp(-0.5 * std::pow((x - mu) / sigma, 2));
    }
    Model m(y, L, R);
    // Variances: 0.01 on δL, 0.04 on δR.
    const size_t P = m.values.size();
    std::vector<double> cov(P * P, 0.0);
    // The matrix is stored row by row, so the variance of parameter i is at i·P + i. The
    // intensities keep variance 0.
    cov[m.first() * P + m.first()] = 0.01;
    cov[(m.first() + 1) * P + m.first() + 1] = 0.04;
    // The first 0 picks the model's first distribution, not component 0, which is the baseline.
    const auto stats =
        distribution_statistics(m.model, 0, 0, N - 1, m.values, span2d{cov.data(), P, P, P});
    std::map<std::u16string, DistStat> by_name;
    std::vector<std::u16string> order;
    for (const DistStat& s : stats) {
        order.push_back(s.name);
        by_name[s.name] = s;
    }
    EXPECT_EQ(order, (std::vector<std::u16string>{u"L", u"R", u"Nmax", u"FWHM", u"CHM", u"δL",
                                                  u"δR", u"δmax", u"δFWHM", u"δCHM", u"%I", u"%Id",
                                                  u"Xδ", u"Dδ", u"Sδ", u"Asδ", u"Exδ"}));
    EXPECT_EQ(by_name[u"L"].value, 1);
    EXPECT_EQ(by_name[u"R"].value, 216);
    EXPECT_TRUE(by_name[u"L"].group_start);
    EXPECT_FALSE(by_name[u"R"].group_start);
    EXPECT_TRUE(by_name[u"Xδ"].group_start);
    EXPECT_EQ(by_name[u"Xδ"].format, u"%.3f");
    EXPECT_EQ(by_name[u"Sδ"].format, u"%.5g");

    EXPECT_NEAR(by_name[u"Xδ"].value, mu, 1e-9);
    EXPECT_NEAR(by_name[u"Dδ"].value, sigma * sigma, 1e-9);
    EXPECT_NEAR(by_name[u"Sδ"].value, sigma, 1e-9);
    EXPECT_NEAR(by_name[u"Asδ"].value, 0, 1e-6);
    EXPECT_NEAR(by_name[u"Exδ"].value, 0, 1e-6);
    // The moments use the sums over all 216 points, but the maximum and the half-height places
    // come from a few points near them, hence the wider tolerances.
    EXPECT_NEAR(by_name[u"δmax"].value, mu, 1e-3);
    EXPECT_NEAR(by_name[u"δFWHM"].value, 2 * std::sqrt(2 * std::log(2.0)) * sigma, 2e-3);
    EXPECT_NEAR(by_name[u"δCHM"].value, mu, 1e-3);
    EXPECT_EQ(by_name[u"δL"].value, L);
    EXPECT_EQ(by_name[u"δR"].value, R);
    EXPECT_DOUBLE_EQ(by_name[u"%Id"].value, 100);
    double total = 0.5;  // the singlet's area
    for (double v : y) total += v;
    // The singlet's 0.5 counts in the whole but not in the distribution's share; the baseline adds
    // no area.
    EXPECT_DOUBLE_EQ(by_name[u"%I"].value, (total - 0.5) * 100 / total);

    // Errors propagate from the covariance.
    EXPECT_DOUBLE_EQ(by_name[u"δL"].stddev, 0.1);
    EXPECT_DOUBLE_EQ(by_name[u"δR"].stddev, 0.2);
    // X = L + (R − L)·t with t = J/((N−1)·I): σ² = (1 − t)²·0.01 + t²·0.04.
    const double t = (mu - L) / (R - L);
    // t = 4.31/8.6 ≈ 0.501, which makes the expected deviation about 0.112.
    EXPECT_NEAR(by_name[u"Xδ"].stddev, std::sqrt((1 - t) * (1 - t) * 0.01 + t * t * 0.04), 1e-9);
    // %Id depends on the intensities alone, and their covariances are 0 here.
    EXPECT_EQ(by_name[u"%Id"].stddev, 0);
}

TEST(DistributionStatistics, NamedExpressionsDoNotReplaceStatements) {
    Model plain({0, 1, 2, 1, 0});
    Model named({0, 1, 2, 1, 0});
    // These names equal those of the statistics' own terms; if they took precedence, Xδ would be
    // computed from a J of 7.
    named.model.append_expression(u"I", u"[1:I]*1000");
    named.model.append_expression(u"J", u"7");
    named.model.append_expression(u"Nmax", u"7");
    const auto a = distribution_statistics(plain.model, 0, 0, 4, plain.values, span2d{});
    const auto b = distribution_statistics(named.model, 0, 0, 4, named.values, span2d{});
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].value, b[i].value) << to_utf8(a[i].name);
    }
}

// A run of one point has no width on the variable's axis; the rest still shows.
TEST(DistributionStatistics, OnePointRun) {
    const Model m({0, 0, 0, 0, 0, 7, 0});
    std::map<std::u16string, double> got;
    for (const DistStat& s : distribution_statistics(m.model, 0, 5, 5, m.values, span2d{}))
        got[s.name] = s.value;
    // operator[] yields 0 for a name that is not in the map, so a statistic left out fails these
    // checks.
    EXPECT_EQ(got[u"Nmax"], 6);
    EXPECT_EQ(got[u"CHM"], 6);
    EXPECT_DOUBLE_EQ(got[u"%Id"], 100);
    EXPECT_DOUBLE_EQ(got[u"Xδ"], -1 + 2 * 5 / 6.0);
}

TEST(DistributionStatistics, NoSuchDistributionOrRun) {
    const Model m({0, 1, 2, 1, 0});
    EXPECT_TRUE(distribution_statistics(m.model, 1, 0, 4, m.values, span2d{}).empty());
    EXPECT_TRUE(distribution_statistics(m.model, 0, 2, 9, m.values, span2d{}).empty());
}

// A distribution's statistics reach the model's expressions as macros.
TEST(DistributionStatistics, ModelMacrosShowTheStatistics) {
    const double L = -1, R = 2;
    const std::vector<double> y = {1, 3, 4, 2};
    Model m(y, L, R);
    double I = 0, J = 0;
    // I = 10 and J = 0 + 3 + 8 + 6 = 17, so the mean is −1 + 3·17/30 = 0.7. The squared deviations
    // weighted by y sum to 8.1, which gives the variance 0.81 and the deviation 0.9.
    for (size_t k = 0; k < y.size(); ++k) I += y[k], J += k * y[k];
    const double mean = L + (R - L) * J / (3 * I);
    double var = 0;
    for (size_t k = 0; k < y.size(); ++k) var += std::pow(L + (R - L) * k / 3.0 - mean, 2) * y[k];
    var /= I;

    m.model.append_expression(u"mean", u"[2:Xδ]");
    m.model.append_expression(u"spread", u"[2:Sδ]*2");
    m.model.append_expression(u"total", u"[2:I]+<mean>");
    for (const ModelExpression& e : m.model.expressions) ASSERT_TRUE(e.compiled) << to_utf8(e.name);
    EXPECT_DOUBLE_EQ(m.model.expressions[0].compiled->value(m.values), mean);
    EXPECT_DOUBLE_EQ(m.model.expressions[1].compiled->value(m.values), 2 * std::sqrt(var));
    EXPECT_DOUBLE_EQ(m.model.expressions[2].compiled->value(m.values), I + mean);
    // The mean reads the range ends and the intensities, nothing else.
    const auto read = m.model.expressions[0].compiled->parameters();
    // δL, δR and four intensities make 6. Γ lies between them in the layout and must not be among
    // the parameters read.
    EXPECT_EQ(read.size(), 2 + y.size());
    EXPECT_EQ(*read.begin(), m.first());
}

}  // namespace
}  // namespace ost::distribution_statistics_tests
