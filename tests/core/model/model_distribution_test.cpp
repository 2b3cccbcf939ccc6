// A distribution inside a model: the model's distribution queries and its curve.
#include <gtest/gtest.h>

#include "core/model/spectrum_model.h"
#include "models/distribution/distribution.h"
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

struct WithDistribution {
    SpectrumModel model;
    Distribution* dist = nullptr;
    std::vector<double> params;

    WithDistribution() {
        SubSpecPtr d(new Distribution(test::lorentz()));
        dist = static_cast<Distribution*>(d.get());
        const int64_t delta = 1;  // the Lorentz line's δ
        dist->setup(4, std::span<const int64_t>(&delta, 1));
        model.append_subspec(test::plain_baseline());
        model.append_subspec(d);
        params.assign(model.param_count(), 0.0);
        const SubModel& sm = *model.subspecs[1];
        for (size_t i = 0; i < sm.param_count; ++i) params[sm.first_param + i] = 0.5 + 0.25 * i;
        // The shape parameters are δ's left and right ends, then Γ; δ runs -1 .. 2.
        params[sm.first_param + 0] = -1;
        params[sm.first_param + 1] = 2;
    }
};

TEST(ModelDistribution, QueriesSeeTheDistribution) {
    WithDistribution t;
    const SubModel& sm = *t.model.subspecs[1];
    ASSERT_TRUE(sm.is_distribution());
    EXPECT_EQ(sm.point_count(), 4u);
    EXPECT_EQ(t.model.dist_count(), 1u);
    EXPECT_EQ(t.model.dist_submodel_index(0), 1u);
    const auto blocks = t.model.dist_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].first, int64_t(sm.first_param + sm.shape_param_count));
    EXPECT_EQ(blocks[0].count, 4u);

    const DistVarRange none = t.model.dist_var_range(0, t.params);
    EXPECT_EQ(none.from, 1);
    EXPECT_EQ(none.to, 4);
    EXPECT_EQ(none.name, u"n");

    // Selecting the left end of δ shows the δ axis.
    EXPECT_TRUE(t.model.select_dist_var(1, 0));
    const DistVarRange delta = t.model.dist_var_range(0, t.params);
    EXPECT_EQ(delta.from, -1);
    EXPECT_EQ(delta.to, 2);
    EXPECT_EQ(delta.name, u"δ");
}

TEST(ModelDistribution, CurveIsBaselinePlusScaledDistribution) {
    WithDistribution t;
    const auto x = test::linspace(-4, 4, 41);
    const std::span<const double> p(t.params);
    const SubModel& b = *t.model.subspecs[0];
    const SubModel& d = *t.model.subspecs[1];
    std::vector<double> base(x.size()), lines(x.size()), out(x.size());
    b.subspec->calc(x, p.subspan(b.first_param, b.param_count), base.data());
    d.subspec->calc(x, p.subspan(d.first_param, d.param_count), lines.data());
    t.model.calc(x, p, out);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_DOUBLE_EQ(out[i], base[i] + t.model.scale * lines[i]) << i;
}

// A point count the model file reader refuses is refused by the edit, with
// a short message, and the model stays as it was.
TEST(ModelDistribution, ResizeRefusesCountsTheReaderRefuses) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{100001}}) {
        WithDistribution t;
        const std::size_t before = t.model.param_count();
        std::vector<double> out, lower(before, 0.0), upper(before, 1.0);
        std::vector<std::uint8_t> flags(before, 1);
        try {
            t.model.resize_distribution(1, n, t.params, &out, &lower, &upper, &flags);
            ADD_FAILURE() << n;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "A distribution needs 2 to 100000 points, not " + std::to_string(n));
        }
        EXPECT_EQ(t.model.param_count(), before);
        EXPECT_EQ(t.dist->point_count(), 4u);
        EXPECT_EQ(lower.size(), before);
    }
    // Both ends of the range are allowed.
    for (std::size_t n : {std::size_t{2}, std::size_t{100000}}) {
        WithDistribution t;
        std::vector<double> out;
        t.model.resize_distribution(1, n, t.params, &out, nullptr, nullptr, nullptr);
        EXPECT_EQ(t.dist->point_count(), n);
        EXPECT_EQ(out.size(), t.model.param_count());
    }
}

}  // namespace
}  // namespace ost
