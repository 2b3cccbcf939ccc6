/*
 * Builds the three baseline models and checks their values, derivatives, level texts, descriptors,
 * starting guesses and clones. All three share one curve; they differ in how the first parameter
 * gives the level: taken as it is, added to N0, or multiplied by 1e5 and added to N0. N0 is not a
 * parameter but state of the automatic models, so a test sets it before it asks for a value or
 * text that depends on it. One handle serves throughout: it is cast to whichever interface a test
 * needs, and all casts reach the same object.
 */
#include "core/subspec/baseline.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/spectrum/spectrum_estimate.h"

namespace ost {
namespace {

template <class T>
SubSpecPtr make() {
    SubSpecPtr s;
    SubSpecImpl<T>::create(s, nullptr, nullptr);
    return s;
}

// Both casts give null when the model lacks the interface; NamesOrdersAndTexts uses that to tell
// automatic models from the plain one.
IBaseLine* base_of(const SubSpecPtr& s) { return dynamic_cast<IBaseLine*>(s.get()); }
IAutoBaseLine* auto_of(const SubSpecPtr& s) { return dynamic_cast<IAutoBaseLine*>(s.get()); }

TEST(BaseLine, ScaledAutomaticLevelAndDerivative) {
    const SubSpecPtr s = make<AutoBaseLine2>();
    auto_of(s)->setN0(1e6);
    const std::vector<double> x = {-10, 0, 7.5};
    // With c = 0 the curvature term vanishes, so all three x values give the bare level: 1e6 + 1e5
    // * 0.5 = 1050000.
    const std::vector<double> p = {0.5, 0, 0};
    // A derivative record is the value followed by three partials, so point i starts at d[4 * i].
    double v[3], d[12];
    s->calc(x, p, v);
    s->calcDerivs(x, p, d);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v[i], 1050000);
        EXPECT_EQ(d[4 * i], 1050000);
        EXPECT_EQ(d[4 * i + 1], 1e5);
    }
    EXPECT_EQ(base_of(s)->level(p), 1050000);
}

TEST(BaseLine, CurvatureValueAndDerivatives) {
    const SubSpecPtr s = make<BaseLine>();
    const std::vector<double> x = {10};
    // At x = 10 the curvature factor is 1 + 1e-4 * 1 * (10 - 0)² = 1.01, so the value is 1010. The
    // partials follow: 1.01 by level, 1000 * 1e-4 * 100 = 10 by c, and 1000 * 1e-4 * 1 * -2 * 10 =
    // -2 by v₀.
    const std::vector<double> p = {1000, 1, 0};
    double v, d[4];
    s->calc(x, p, &v);
    s->calcDerivs(x, p, d);
    EXPECT_DOUBLE_EQ(v, 1010);
    EXPECT_DOUBLE_EQ(d[0], 1010);
    EXPECT_DOUBLE_EQ(d[1], 1.01);
    EXPECT_DOUBLE_EQ(d[2], 10);
    EXPECT_DOUBLE_EQ(d[3], -2);
}

TEST(BaseLine, LevelExpressions) {
    const SubSpecPtr a = make<AutoBaseLine>();
    auto_of(a)->setN0(1.5);
    EXPECT_EQ(base_of(a)->levelExpr(no_component), u"([ΔN₀]+1.5)");
    EXPECT_EQ(base_of(a)->levelExpr(2), u"([2:ΔN₀]+1.5)");

    const SubSpecPtr a2 = make<AutoBaseLine2>();
    auto_of(a2)->setN0(250000);
    EXPECT_EQ(base_of(a2)->levelExpr(0), u"(1e5*[0:ΔN₀]+250000)");
    // 250000 is written out in full above, while 1e7 switches to exponent form; the expected texts
    // depend on that number format.
    auto_of(a2)->setN0(1e7);
    EXPECT_EQ(base_of(a2)->levelExpr(no_component), u"(1e5*[ΔN₀]+1e+07)");

    const SubSpecPtr b = make<BaseLine>();
    EXPECT_EQ(base_of(b)->levelExpr(3), u"[3:N∞]");
    EXPECT_EQ(base_of(b)->levelExpr(no_component), u"[N∞]");
}

TEST(BaseLine, LevelStdDev) {
    // The level's variance is the first diagonal element, 4, so its deviation is 2. The scaled
    // model multiplies that by 1e5, because its level moves 1e5 per unit of the parameter.
    const double cov[9] = {4, 0.5, 0.5, 0.5, 1, 0, 0.5, 0, 1};
    const span2d view{cov, 3, 3, 3};
    // The temporary handle lives until the end of the full expression, which keeps the raw
    // interface pointer valid for the call.
    EXPECT_EQ(base_of(make<AutoBaseLine2>())->levelStdDev(view), 2e5);
    EXPECT_EQ(base_of(make<AutoBaseLine>())->levelStdDev(view), 2);
    EXPECT_EQ(base_of(make<BaseLine>())->levelStdDev(view), 2);
    // No covariance: unknown, not a read through a null view.
    EXPECT_TRUE(std::isnan(base_of(make<BaseLine>())->levelStdDev(span2d{})));
}

TEST(BaseLine, NamesOrdersAndTexts) {
    struct Row {
        SubSpecPtr s;
        const char16_t* name;
        double order;
        const char16_t* level_name;
        bool automatic;
    } rows[] = {
        {make<AutoBaseLine2>(), u"Baseline [auto,scaled]", 1, u"N₀+10⁵[ΔN₀]", true},
        {make<AutoBaseLine>(), u"Baseline [auto]", 1, u"N₀+[ΔN₀]", true},
        {make<BaseLine>(), u"Baseline", 0, u"[N∞]", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.s->name(), r.name);
        EXPECT_EQ(base_of(r.s)->order(), r.order);
        EXPECT_EQ(base_of(r.s)->levelName(), r.level_name);
        EXPECT_EQ(base_of(r.s)->formula(), u"N∞∙(1+10⁻⁴∙c∙(v-v₀)²)");
        EXPECT_EQ(auto_of(r.s) != nullptr, r.automatic);
        EXPECT_EQ(r.s->paramGroups(), (std::vector<int64_t>{0, 1, 2}));
        EXPECT_EQ(dynamic_cast<IAAParam*>(r.s.get())->areaParams(), AreaParamList{0});
        EXPECT_EQ(dynamic_cast<ISubSpecArea*>(r.s.get()), nullptr);
        EXPECT_EQ(r.s->paramDesc(1).name_view(), u"c");
        EXPECT_EQ(r.s->paramDesc(2).name_view(), u"v₀");
        EXPECT_FALSE(r.s->paramDesc(1).freeByDefault);
        // Indices 0 to 2 exist, so 3 is the first one out of range.
        EXPECT_THROW(r.s->paramDesc(3), std::runtime_error);
    }
}

TEST(BaseLine, ParameterTables) {
    // The model is gone once this statement ends, yet the descriptor is read afterwards, so these
    // checks rely on descriptors not being stored inside the model.
    const ParamDesc& a2 = make<AutoBaseLine2>()->paramDesc(0);
    EXPECT_EQ(a2.name_view(), u"ΔN₀");
    EXPECT_EQ(a2.format_view(), u"%.3f");
    EXPECT_EQ(a2.kind, 8);
    const ParamDesc& a = make<AutoBaseLine>()->paramDesc(0);
    EXPECT_EQ(a.format_view(), u"%.0f");
    EXPECT_EQ(a.kind, 7);
    EXPECT_EQ(a.min, -param_inf);
    const ParamDesc& b = make<BaseLine>()->paramDesc(0);
    EXPECT_EQ(b.name_view(), u"N∞");
    EXPECT_EQ(b.kind, 7);
    EXPECT_EQ(b.min, 0);
    EXPECT_EQ(b.max, param_inf);
    EXPECT_TRUE(b.freeByDefault);
    const ParamDesc& c = make<BaseLine>()->paramDesc(1);
    EXPECT_EQ(c.format_view(), u"%.3g");
    EXPECT_EQ(c.kind, 15);
    const ParamDesc& v0 = make<BaseLine>()->paramDesc(2);
    EXPECT_EQ(v0.format_view(), u"%.2f");
    EXPECT_EQ(v0.kind, 16);
}

TEST(BaseLine, InitialGuessStartsAtTheEstimatedLevel) {
    SpectrumEstimate e;
    e.baseline = 123456;
    e.axis_centre = 0.75;
    // The filler 9.0 differs from all expected results, so a slot the guess leaves unwritten would
    // show.
    std::vector<double> p(3, 9.0);
    make<BaseLine>()->initialGuess(e, p);
    EXPECT_EQ(p, (std::vector<double>{123456, 0, 0.75}));
    // The automatic models start at 0 here, not at 123456, because their first parameter is an
    // offset from N0. The vector still holds the previous guess, so the 0 must really be written.
    make<AutoBaseLine2>()->initialGuess(e, p);
    EXPECT_EQ(p, (std::vector<double>{0, 0, 0.75}));
    make<AutoBaseLine>()->initialGuess(e, p);
    EXPECT_EQ(p, (std::vector<double>{0, 0, 0.75}));
}

TEST(BaseLine, CloneDoesNotCopyN0) {
    for (SubSpecPtr s : {make<AutoBaseLine>(), make<AutoBaseLine2>()}) {
        EXPECT_EQ(auto_of(s)->getN0(), 0);
        auto_of(s)->setN0(5e5);
        const SubSpecPtr c = s->clone();
        // The clone is a separate object with one owner, not another handle to the source.
        EXPECT_EQ(c->ref_count(), 1);
        EXPECT_EQ(c->name(), s->name());
        // A clone starts with N0 = 0 like a new object, so whoever clones an automatic baseline
        // has to call setN0() again; the source keeps its 5e5.
        EXPECT_EQ(auto_of(c)->getN0(), 0);
        EXPECT_EQ(auto_of(s)->getN0(), 5e5);
    }
}

}  // namespace
}  // namespace ost
