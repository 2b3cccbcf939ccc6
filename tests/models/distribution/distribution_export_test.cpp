#include "models/distribution/distribution_export.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/model/spectrum_model.h"
#include "core/numeric/smoothing.h"
#include "core/spectrum/spectrum_data.h"
#include "core/subspec/baseline.h"
#include "core/subspec/lorentz.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"
#include "tests/models/distribution/distribution_fixtures.h"

namespace ost {
namespace {

using test::delta_distribution;
using test::make_subspec;

// Baseline (N∞ = B) at 0 and a δ distribution over a Lorentz singlet at 1:
// δ from L to R, width Γ, the given intensities.
struct Model {
    SpectrumModel model;
    std::vector<double> values;

    Model(const std::vector<double>& I, double L, double R, double G, double B = 1e6) {
        model.append_subspec(make_subspec<BaseLine>());
        model.append_subspec(delta_distribution(make_subspec<LorenzLine>(), I.size()));
        values.assign(model.param_count(), 0.0);
        values[0] = B;
        const size_t f = model.subspecs[1]->first_param;
        values[f] = L;
        values[f + 1] = R;
        values[f + 2] = G;
        for (size_t k = 0; k < I.size(); ++k) values[f + 3 + k] = I[k];
    }
    Distribution& dist() { return static_cast<Distribution&>(*model.subspecs[1]->subspec); }
    size_t first_intensity() const { return model.subspecs[1]->first_param + 3; }
};

std::u16string value_of(const KWList& list, std::u16string_view key) {
    for (const auto& e : list)
        if (e.first == key) return e.second.value;
    return u"<missing>";
}

TEST(SaveDistribution, WritesPercentagesWithDeviations) {
    Model m({1, 3, 4, 2}, -1, 2, 0.3);
    const size_t P = m.values.size(), f = m.first_intensity();
    std::vector<double> cov(P * P, 0.0);
    const double var[] = {0.25, 1, 9, 4};
    for (size_t k = 0; k < 4; ++k) cov[(f + k) * P + f + k] = var[k];
    const span2d C{cov.data(), P, P, P};

    struct Case {
        const char* what;
        int select;  // own parameter to select, −1 for none
        double R;
        std::u16string comment, expect_comment, expect_lines;
    } cases[] = {
        {"point axis", -1, 2, u"Sample A", u"Sample A - 1 - n - [D] Lorentz singlet",
         u"1 10 5\n2 30 10\n3 40 30\n4 20 20\n"},
        {"variable axis", 0, 2, u"", u"1 - δ - [D] Lorentz singlet",
         u"-1 10 5\n0 30 10\n1 40 30\n2 20 20\n"},
        {"empty range", 0, -1, u"", u"1 - [D] Lorentz singlet",
         u"0 10 5\n1 30 10\n2 40 30\n3 20 20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.dist().select_var(c.select < 0 ? 99 : static_cast<size_t>(c.select));
        m.values[m.model.subspecs[1]->first_param + 1] = c.R;
        KWList doc;
        save_distribution(m.model, c.comment, 0, m.values, C, doc);
        ASSERT_EQ(doc.size(), 2u);
        EXPECT_EQ(doc[0].first, u"Comment");
        EXPECT_EQ(doc[0].second.value, c.expect_comment);
        EXPECT_EQ(doc[1].first, u"VelocitySpectrumStdDev");
        EXPECT_EQ(doc[1].second.value, c.expect_lines);
        EXPECT_EQ(doc[0].second.flags, 0u);
        EXPECT_EQ(doc[1].second.flags, 0u);
    }
}

// Where the covariance does not give every point a finite deviation, the
// points go without deviations: x, intensity pairs, whose deviations the
// reader takes from the counts; never "nan".
TEST(SaveDistribution, WithoutDeviationsWhereOneDoesNotHold) {
    Model m({1, 3, 4, 2}, -1, 2, 0.3);
    const size_t P = m.values.size(), f = m.first_intensity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double variance;  // of the third point; the others 1
        size_t size;      // of the covariance
    } cases[] = {
        {"no covariance", 1, 0},          {"one not covering the points", 1, P - 1},
        {"a negative variance", -1, P},   {"a variance that is no number", nan, P},
        {"an infinite variance", inf, P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> cov(P * P, 0.0);
        for (size_t k = 0; k < 4; ++k) cov[(f + k) * P + f + k] = k == 2 ? c.variance : 1;
        KWList doc{{u"VelocitySpectrumStdDev", {u"1 2 3", 0}}};
        save_distribution(m.model, u"", 0, m.values, span2d{cov.data(), P, c.size, c.size}, doc);
        EXPECT_FALSE(kw_has(doc, u"VelocitySpectrumStdDev"));
        EXPECT_EQ(value_of(doc, u"VelocitySpectrum"), u"1 10\n2 30\n3 40\n4 20\n");
    }
}

TEST(SaveDistribution, ZeroSumNoCovarianceAndNoDistribution) {
    Model m({0, 0, 0}, 0, 1, 0.3);
    KWList doc;
    save_distribution(m.model, u"", 0, m.values, span2d{}, doc);
    EXPECT_EQ(value_of(doc, u"VelocitySpectrum"), u"1 0\n2 0\n3 0\n");

    KWList untouched = {{u"Comment", {u"keep", 0}}};
    save_distribution(m.model, u"x", 1, m.values, span2d{}, untouched);
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_EQ(untouched[0].second.value, u"keep");
}

// Points that would not read back as a spectrum are refused with the
// reader's reason, the document as it was.
TEST(SaveDistribution, RefusesPointsThatWouldNotReadBack) {
    const double inf = std::numeric_limits<double>::infinity();
    Model m({1, inf, 2}, 0, 1, 0.3);
    KWList doc = {{u"Comment", {u"keep", 0}}};
    EXPECT_THROW(save_distribution(m.model, u"x", 0, m.values, span2d{}, doc), std::runtime_error);
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0].second.value, u"keep");
}

// The written document opens as a spectrum.
TEST(SaveDistribution, ReadsBackAsASpectrum) {
    Model m({0.5, 1.25, 2, 0.25}, -1, 2, 0.3);
    const size_t P = m.values.size(), f = m.first_intensity();
    std::vector<double> cov(P * P, 0.0);
    for (size_t k = 0; k < 4; ++k) cov[(f + k) * P + f + k] = 0.01 * (k + 1);
    m.dist().select_var(1);
    KWList doc;
    save_distribution(m.model, u"Sample B", 0, m.values, span2d{cov.data(), P, P, P}, doc);
    const auto path = std::filesystem::temp_directory_path() /
                      ("ost_save_distribution_" + std::to_string(::getpid()) + ".spc");
    kwfile_save(path, doc);
    SpectrumData data;
    data.load_file(path);
    std::filesystem::remove(path);
    ASSERT_EQ(data.x_values.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(data.x_values[k], -1.0 + k);
        EXPECT_DOUBLE_EQ(data.counts[k], m.values[f + k] * 25);
        EXPECT_DOUBLE_EQ(data.stddevs[k], std::sqrt(0.01 * (k + 1)) * 25);
    }
}

TEST(Deconvolve, WrongModels) {
    double o = -1, g = -1;
    std::vector<double> counts;
    const std::vector<double> x = {0, 1};

    SpectrumModel only_dist;
    only_dist.append_subspec(delta_distribution(make_subspec<LorenzLine>(), 3));
    std::vector<double> v(only_dist.param_count(), 1.0);
    EXPECT_EQ(deconvolve(only_dist, v, 0.8, 0.1, 1000, x, o, g, counts), deconvolve_wrong_model);

    SpectrumModel no_baseline;
    no_baseline.append_subspec(make_subspec<LorenzLine>());
    no_baseline.append_subspec(delta_distribution(make_subspec<LorenzLine>(), 3));
    v.assign(no_baseline.param_count(), 1.0);
    EXPECT_EQ(deconvolve(no_baseline, v, 0.8, 0.1, 1000, x, o, g, counts), deconvolve_wrong_model);

    // Distributions over other lines are passed over.
    SpectrumModel other;
    other.append_subspec(make_subspec<BaseLine>());
    other.append_subspec(make_subspec<LorenzLine>());
    other.append_subspec(delta_distribution(make_subspec<PseudoVoigtLine>(), 3));
    v.assign(other.param_count(), 1.0);
    EXPECT_EQ(deconvolve(other, v, 0.8, 0.1, 1000, x, o, g, counts), deconvolve_wrong_model);

    // No count level to absorb from.
    Model flat({1e5, 1e5, 1e5}, -1, 1, 0.5, 0);
    EXPECT_EQ(deconvolve(flat.model, flat.values, 0.8, 0.1, 1000, x, o, g, counts),
              deconvolve_wrong_model);

    // Nothing absorbs: no depth to scale to.
    Model zero({0, 0, 0}, -1, 1, 0.5);
    EXPECT_EQ(deconvolve(zero.model, zero.values, 0.8, 0.1, 1000, x, o, g, counts),
              deconvolve_wrong_model);
    EXPECT_TRUE(counts.empty() || counts.size() == x.size());
}

TEST(Deconvolve, SourceAndAbsorptionLimits) {
    Model m({1e5, 2e5, 1e5}, -0.5, 0.5, 0.4);
    const std::vector<double> x = {-1, -0.5, 0, 0.5, 1};
    double o = -1, g = -1;
    std::vector<double> counts;

    // Γₛ equal to the model's width.
    EXPECT_EQ(deconvolve(m.model, m.values, 0.8, 0.4, 1e5, x, o, g, counts),
              deconvolve_source_too_wide);
    EXPECT_EQ(g, 0.4);

    // fₛχ below the largest absorption fails and reports it; just above it passes.
    EXPECT_EQ(deconvolve(m.model, m.values, 0.05, 0.2, 1e5, x, o, g, counts),
              deconvolve_absorption_too_large);
    const double largest = o;
    EXPECT_GT(largest, 0.05);
    EXPECT_EQ(deconvolve(m.model, m.values, largest * 0.999, 0.2, 1e5, x, o, g, counts),
              deconvolve_absorption_too_large);
    EXPECT_EQ(o, largest);
    EXPECT_EQ(deconvolve(m.model, m.values, largest * 1.001, 0.2, 1e5, x, o, g, counts),
              deconvolve_ok);
    EXPECT_EQ(o, 0);
    EXPECT_EQ(counts.size(), x.size());

    // An empty axis has nothing to fail on.
    EXPECT_EQ(deconvolve(m.model, m.values, 0.8, 0.2, 1e5, {}, o, g, counts), deconvolve_ok);
    EXPECT_TRUE(counts.empty());
}

// Three Lorentz lines in a distribution come back, narrower, at their positions.
TEST(Deconvolve, KnownLinesKeepTheirPositions) {
    const size_t N = 61;  // δ from −3 to 3 in steps of 0.1
    std::vector<double> I(N, 0.0);
    I[10] = 1e5;  // δ = −2
    I[30] = 6e4;  // δ = 0
    I[45] = 8e4;  // δ = 1.5
    const double B = 1e6, depth = 2e5;
    Model m(I, -3, 3, 0.6, B);
    std::vector<double> x(801);
    for (size_t i = 0; i < x.size(); ++i) x[i] = -4 + 0.01 * static_cast<double>(i);

    noise_generator().seed(15);
    double o = 0, g = 0;
    std::vector<double> counts;
    ASSERT_EQ(deconvolve(m.model, m.values, 0.8, 0.3, depth, x, o, g, counts), deconvolve_ok);
    EXPECT_EQ(g, 0.6);
    ASSERT_EQ(counts.size(), x.size());
    for (double c : counts) EXPECT_EQ(c, std::floor(c));

    double lowest = B;
    for (double line : {-2.0, 0.0, 1.5}) {
        size_t at = 0;
        for (size_t i = 0; i < x.size(); ++i)
            if (std::abs(x[i] - line) < 0.25 && (at == 0 || counts[i] < counts[at])) at = i;
        EXPECT_NEAR(x[at], line, 0.03) << line;
        // Narrowed to Γ − Γₛ = 0.3: half a width away the absorption has
        // fallen well below its depth at the line.
        const size_t off = at + 30;
        EXPECT_GT(counts[off] - counts[at], 0.4 * (B - counts[at])) << line;
        lowest = std::min(lowest, counts[at]);
    }
    // The deepest point lies the given depth below the baseline, up to noise.
    EXPECT_NEAR(lowest, B - depth, 5 * std::sqrt(B));
}

}  // namespace
}  // namespace ost
