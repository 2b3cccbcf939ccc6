#include "core/subspec/lorentz.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_estimate.h"

namespace ost::lorentz_tests {
namespace {

constexpr double pi = 3.141592653589793;

SubSpecPtr make_lorentz(const Isotope* iso = nullptr) {
    SubSpecPtr s;
    SubSpecImpl<LorenzLine>::create(s, nullptr, iso);
    return s;
}

TEST(LorenzLine, ValuesAtPeakAndHalfWidth) {
    const SubSpecPtr s = make_lorentz();
    // With I = 1, δ = 0 and Γ = 1 the peak is 2I/(πΓ) = 2/π. The points at ±0.5 lie Γ/2 from the
    // centre, where the value must be half of that, which shows that Γ is the full width at half
    // height.
    const std::vector<double> x = {0, 0.5, -0.5};
    const std::vector<double> p = {1, 0, 1};
    double out[3];
    s->calc(x, p, out);
    EXPECT_DOUBLE_EQ(out[0], 2 / pi);
    EXPECT_DOUBLE_EQ(out[1], 1 / pi);
    EXPECT_DOUBLE_EQ(out[2], 1 / pi);
}

TEST(LorenzLine, DerivativesMatchClosedForm) {
    const SubSpecPtr s = make_lorentz();
    const double I = 1.7, d = 0.3, G = 0.6, x0 = 0.55;
    const std::vector<double> x = {x0};
    const std::vector<double> p = {I, d, G};
    double out[4];
    s->calcDerivs(x, p, out);
    // u is the distance from the centre in half widths: 0.25 * 2 / 0.6 = 0.8333. Then t = 1/(π *
    // 1.6944), about 0.18786, and the value is about 1.0645.
    const double l = 2 / G, u = (x0 - d) * l, t = 1 / (pi * (1 + u * u));
    const double value = I * l * t;
    EXPECT_NEAR(out[0], value, 1e-15);
    EXPECT_NEAR(out[1], l * t, 1e-14);
    // Positive because x lies above the centre: moving δ up brings the peak closer to the point.
    EXPECT_NEAR(out[2], I * l * t * t * pi * 2 * u * l, 1e-13);
    // Two effects oppose each other: a wider line is lower, giving -value/G, but it also brings
    // the point closer in half widths, giving the second term.
    EXPECT_NEAR(out[3], -value / G + value * t * pi * 2 * u * u / G, 1e-13);
}

TEST(LorenzLine, TableGroupsAndName) {
    Isotope fe;
    fe.name = u"Fe57";
    fe.natural_width = 0.097;
    const SubSpecPtr s = make_lorentz(&fe);
    EXPECT_EQ(s->name(), u"Lorentz singlet");  // no isotope suffix
    ASSERT_EQ(s->paramCount(), 3u);
    const struct {
        const char16_t* name;
        int32_t kind;
        double min;
    } rows[] = {{u"I", 5, 0}, {u"δ", 1, -param_inf}, {u"Γ", 10, 0.19}};
    for (size_t k = 0; k < 3; ++k) {
        const ParamDesc& d = s->paramDesc(k);
        EXPECT_EQ(d.name_view(), rows[k].name);
        EXPECT_EQ(d.format_view(), u"%.3f");
        EXPECT_EQ(d.kind, rows[k].kind);
        EXPECT_EQ(d.min, rows[k].min);
        EXPECT_EQ(d.max, param_inf);
        EXPECT_TRUE(d.freeByDefault);
    }
    // Separators split the flat list into three groups of one parameter.
    EXPECT_EQ(s->paramGroups(),
              (std::vector<int64_t>{0, param_group_separator, 1, param_group_separator, 2}));
    EXPECT_EQ(dynamic_cast<IAAParam*>(s.get())->areaParams(), AreaParamList{0});
    EXPECT_EQ(dynamic_cast<ISubSpecArea*>(s.get())->area_expr(3), u"[3:I]");
    // One kind of parameter may be distributed: kind 1, the one the table above gives for δ.
    const auto kinds = dynamic_cast<IDistVarTypes*>(s.get())->distVarTypes();
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds[0].kind, 1);
    EXPECT_FALSE(kinds[0].offByDefault);
    // These interfaces must be absent, since callers find out what a model supports by casting.
    EXPECT_EQ(dynamic_cast<ILineDistance*>(s.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ISubSpecData*>(s.get()), nullptr);
}

TEST(LorenzLine, InitialGuessFromEstimateAndIsotope) {
    Isotope fe;
    fe.name = u"Fe57";
    fe.natural_width = 0.1;
    SpectrumEstimate e;
    e.centroid = 0.42;
    std::vector<double> p(3, 0.0);
    make_lorentz(&fe)->initialGuess(e, p);
    // Unit area at the centroid, with 2.5 natural widths, here 0.25. The product is spelled out so
    // that it rounds the same way as the result it is compared with exactly.
    EXPECT_EQ(p, (std::vector<double>{1, 0.42, 2.5 * 0.1}));
}

// A singlet needs no isotope; unbound it starts from the default natural width.
TEST(LorenzLine, InitialGuessWithoutIsotopeUsesDefaultWidth) {
    SpectrumEstimate e;
    e.centroid = -0.2;
    std::vector<double> p(3, 0.0);
    make_lorentz(nullptr)->initialGuess(e, p);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], -0.2);
    EXPECT_EQ(p[2], 2.5 * default_natural_width);
    EXPECT_GT(p[2], make_lorentz()->paramDesc(2).min);  // above the width's lower bound
}

TEST(LorenzLine, RangeLinesAndLorenzParams) {
    const SubSpecPtr s = make_lorentz();
    // Γ is negative here, yet the range must still run from low to high. Its half length 3.6 is 12
    // * 0.3, so the sign of the width is dropped.
    const std::vector<double> p = {pi, 0.5, -0.3};
    const auto r = dynamic_cast<ISubSpecRange*>(s.get())->range(p);
    EXPECT_DOUBLE_EQ(r.first, 0.5 - 3.6);
    EXPECT_DOUBLE_EQ(r.second, 0.5 + 3.6);

    // The reported height is 2I/(πΓ) = 2π/(2π) = 1; it is not the area I.
    const std::vector<double> q = {pi, 0.25, 2};
    double h = 0, pos = 0, w = 0;
    dynamic_cast<ILorenzLine*>(s.get())->lorenzParams(q, &h, &pos, &w);
    EXPECT_DOUBLE_EQ(h, 1);
    EXPECT_EQ(pos, 0.25);
    EXPECT_EQ(w, 2);

    const auto groups = dynamic_cast<ILinePos*>(s.get())->linePositions(q);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 1u);
    EXPECT_EQ(groups[0][0], 0.25);
}

TEST(LorenzLine, LineInfoErrorsFromCovariance) {
    const SubSpecPtr s = make_lorentz();
    auto* li = dynamic_cast<ILineInfo*>(s.get());
    // The diagonal holds the variances 4, 9 and 16 of I, δ and Γ, so the errors are 2, 3 and 4.
    // The ones beside it are covariances and must not enter.
    const double cov[9] = {4, 1, 1, 1, 9, 1, 1, 1, 16};
    const std::vector<double> p = {2, 0.3, 0.5};
    const auto lines = li->lineInfo(p, span2d{cov, 3, 3, 3});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].position, 0.3);
    EXPECT_EQ(lines[0].position_error, 3);
    EXPECT_EQ(lines[0].width, 0.5);
    EXPECT_EQ(lines[0].width_error, 4);
    EXPECT_EQ(lines[0].intensity, 2);
    EXPECT_EQ(lines[0].intensity_error, 2);

    // A position or intensity that is not a number gives no line at all, rather than a line with
    // NaN in it.
    for (const auto& bad : {std::vector<double>{2, NAN, 0.5}, std::vector<double>{NAN, 0.3, 0.5}})
        EXPECT_TRUE(li->lineInfo(bad, span2d{cov, 3, 3, 3}).empty());
}

TEST(LorenzLine, AreaOfFineWideGridApproachesI) {
    const SubSpecPtr s = make_lorentz();
    const std::vector<double> p = {1.3, 0.2, 0.4};
    // The grid cuts off both tails beyond ±400, which hold about Γ/(π * 400) = 0.03% of the area
    // for Γ = 0.4. That stays under the 0.1% allowed below.
    const double step = 0.001;
    std::vector<double> x;
    for (double v = -400; v <= 400; v += step) x.push_back(v);
    std::vector<double> out(x.size());
    s->calc(x, p, out.data());
    double sum = 0;
    for (double v : out) sum += v;
    EXPECT_NEAR(sum * step, 1.3, 1.3 * 1e-3);
}

}  // namespace
}  // namespace ost::lorentz_tests
