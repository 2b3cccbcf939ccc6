/*
 * Checks a model that wraps a line model and spreads one or more of its parameters over N evenly
 * spaced points. Its parameter list drops the inner area, puts two range ends in place of each
 * distributed parameter, and appends one intensity per point. The tests build the object, call
 * setup or load to fix the point count and the variables, and then look at the layout, the
 * spectrum and its partials, the settings text, resampling and moved range ends. Small fake line
 * models serve where names, groups, settings or a refusal have to be controlled.
 */
#include "models/distribution/distribution.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/lorentz.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/subspec/pv_sextet.h"
#include "core/text/text_utils.h"
#include "testing/model_fixtures.h"
#include "tests/core/subspec/model_harness.h"

namespace ost {
namespace {

constexpr int64_t sep = param_group_separator;

SubSpecPtr lorentz() {
    SubSpecPtr s;
    SubSpecImpl<LorenzLine>::create(s, nullptr, nullptr);
    return s;
}

// A distribution over a Lorentz singlet (I, δ, Γ) with the given inner indices distributed.
SubSpecPtr lorentz_dist(size_t n, std::vector<int64_t> vars) {
    // The distribution is built around the inner model first; until setup has run it has no points
    // and no parameters.
    SubSpecPtr d(new Distribution(lorentz()));
    static_cast<Distribution*>(d.get())->setup(n, vars);
    return d;
}

Distribution& dist(const SubSpecPtr& s) { return *dynamic_cast<Distribution*>(s.get()); }

// Both ends are included, so n has to be at least 2 for the divisor n − 1. grid(201, -4, 4) has a
// step of 0.04.
std::vector<double> grid(size_t n, double from, double to) {
    std::vector<double> x(n);
    for (size_t j = 0; j < n; ++j)
        x[j] = from + (to - from) * static_cast<double>(j) / static_cast<double>(n - 1);
    return x;
}

// A line model with two area parameters: no distribution may wrap it.
class TwoAreas final : public ISubSpec, public IAAParam {
public:
    size_t paramCount() const override { return 2; }
    size_t shapeParamCount() const override { return 2; }
    void calc(std::span<const double> x, std::span<const double>, double* out) const override {
        std::fill(out, out + x.size(), 0.0);
    }
    void calcDerivs(std::span<const double>, std::span<const double>,
                    std::span<double> out) const override {
        std::fill(out.begin(), out.end(), 0.0);
    }
    void initialGuess(const SpectrumEstimate&, std::span<double>) const override {}
    const ParamDesc& paramDesc(size_t) const override { return desc_; }
    std::u16string name() const override { return u"two areas"; }
    std::vector<int64_t> paramGroups() const override { return {0, 1}; }
    SubSpecPtr clone() const override { return SubSpecPtr(new TwoAreas); }
    // These two entries are what makes the Distribution constructor refuse the model; the other
    // methods are there to complete the interface.
    AreaParamList areaParams() const override { return {0, 1}; }

private:
    ParamDesc desc_ = make_param_desc(u"A", u"%.3f", 0, 0, 1, true);
};

// A line model with a configurable name and parameter table; parameter 0 is
// its area, and it keeps a settings text when asked to.
class FakeLine : public ISubSpec, public IAAParam {
public:
    // params gives the names in parameter order, so their number is the parameter count; groups is
    // handed back as it is by paramGroups.
    FakeLine(std::u16string name, std::vector<std::u16string> params, std::vector<int64_t> groups)
        : name_(std::move(name)), groups_(std::move(groups)) {
        for (const auto& p : params) table_.push_back(make_param_desc(p, u"%.2f", 1, -5, 5, true));
    }
    size_t paramCount() const override { return table_.size(); }
    size_t shapeParamCount() const override { return table_.size(); }
    void calc(std::span<const double> x, std::span<const double> p, double* out) const override {
        for (size_t j = 0; j < x.size(); ++j) out[j] = p[0];
    }
    void calcDerivs(std::span<const double> x, std::span<const double> p,
                    std::span<double> out) const override {
        std::fill(out.begin(), out.end(), 0.0);
        for (size_t j = 0; j < x.size(); ++j) {
            // Each channel has a row of table_.size() + 1 slots: the value first, then the partial
            // of parameter i in slot i + 1. As calc gives p[0] at each channel, the partial of
            // parameter 0 is 1 and the others stay 0.
            out[j * (table_.size() + 1)] = p[0];
            out[j * (table_.size() + 1) + 1] = 1;
        }
    }
    void initialGuess(const SpectrumEstimate&, std::span<double> p) const override {
        // Each parameter gets a different value, so a test can tell which one was read: 10 for
        // parameter 0, 11 for parameter 1.
        for (size_t i = 0; i < p.size(); ++i) p[i] = 10.0 + static_cast<double>(i);
    }
    const ParamDesc& paramDesc(size_t i) const override { return table_.at(i); }
    std::u16string name() const override { return name_; }
    std::vector<int64_t> paramGroups() const override { return groups_; }
    SubSpecPtr clone() const override { return SubSpecPtr(new FakeLine(*this)); }
    AreaParamList areaParams() const override { return {0}; }

protected:
    // The bases are default-constructed, not copied, so a clone starts with fresh base state and
    // takes over the name, the groups and the table.
    FakeLine(const FakeLine& o)
        : ISubSpec(), IAAParam(), name_(o.name_), groups_(o.groups_), table_(o.table_) {}

private:
    std::u16string name_;
    std::vector<int64_t> groups_;
    std::vector<ParamDesc> table_;
};

class FakeWithSettings final : public FakeLine, public ISubSpecData {
public:
    FakeWithSettings() : FakeLine(u"settable", {u"I", u"a"}, {0, 1}) {}
    bool init(const SubSpecInitArgs&) override { return true; }
    bool load(std::u16string_view t) override {
        // The text is stored before it is judged, so a test can read what arrived; u"bad" plays
        // the settings an inner model refuses.
        text = t;
        return t != u"bad";
    }
    std::u16string save() const override { return text; }
    std::u16string text = u"K=5";
};

TEST(Distribution, RangeEndsOfFieldShiftAndSplittingAreNotFittedByDefault) {
    struct Case {
        std::u16string model;
        std::u16string param;
        bool fitted;
        // A fitted range starts with both ends on the inner guess. One that is not fitted starts
        // at 0 and ends above the guess: 11 + 50 = 61 for H, and 11 + 0.5 = 11.5 for ε and the
        // singlet's δ.
        double guess_l, guess_r;  // inner guess is 11
    };
    const std::vector<Case> cases = {
        {u"Magnetic sextet", u"H", false, 0, 61},
        {u"Magnetic sextet", u"δ", true, 11, 11},
        {u"Quadrupole doublet", u"ε", false, 0, 11.5},
        {u"Quadrupole doublet", u"δ", true, 11, 11},
        {u"Gauss singlet", u"δ", false, 0, 11.5},
        {u"Sextet", u"H", true, 11, 11},  // containment is case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.model + u" " + c.param));
        Distribution d(SubSpecPtr(new FakeLine(c.model, {u"I", c.param}, {0, 1})));
        d.setup(2, std::vector<int64_t>{1});
        EXPECT_EQ(d.paramDesc(0).freeByDefault, c.fitted);
        EXPECT_EQ(d.paramDesc(1).freeByDefault, c.fitted);
        std::vector<double> p(d.paramCount());
        d.initialGuess(SpectrumEstimate{}, p);
        EXPECT_EQ(p[0], c.guess_l);
        EXPECT_EQ(p[1], c.guess_r);
        // Each of the N points starts with the intensity 1/N, here 1/2.
        EXPECT_EQ(p[2], 0.5);
    }
}

TEST(Distribution, ParamGroupsFollowTheInnerGroups) {
    // Inner I | δ ε | Γ with δ distributed.
    Distribution d(
        SubSpecPtr(new FakeLine(u"x", {u"I", u"δ", u"ε", u"Γ"}, {0, sep, 1, 2, sep, 3})));
    d.setup(3, std::vector<int64_t>{1});
    // The numbers are positions in the distribution's own list: δL 0, δR 1, ε 2, Γ 3. The inner
    // area is dropped, the pair is followed by a separator of its own, and the intensities appear
    // in no group.
    EXPECT_EQ(d.paramGroups(), (std::vector<int64_t>{sep, 0, 1, sep, 2, sep, 3}));
    // A long name is shortened to leave room for the suffix.
    Distribution l(SubSpecPtr(new FakeLine(u"x", {u"I", u"abcdefg"}, {0, sep, 1})));
    l.setup(2, std::vector<int64_t>{1});
    // The name stays at seven characters: g gives way to L or R.
    EXPECT_EQ(l.paramDesc(0).name_view(), u"abcdefL");
    EXPECT_EQ(l.paramDesc(1).name_view(), u"abcdefR");
    EXPECT_EQ(l.paramGroups(), (std::vector<int64_t>{sep, 0, 1, sep}));
}

TEST(DistributionSettings, InnerSettingsFollowTheRanges) {
    Distribution d(SubSpecPtr(new FakeWithSettings));
    d.setup(2, std::vector<int64_t>{1});
    d.set_info_ranges({{0, 1}});
    // The fields are the point count, the number of variables, their inner indices, one weight per
    // point, the number of info ranges, the first and last point of each, and the inner text. Here
    // that reads 2, then 1 and 1, weights 1;1, then 1 and 0;1, then K=5.
    EXPECT_EQ(d.save(), u"2;1;1;1;1;1;0;1;K=5");

    Distribution back(SubSpecPtr(new FakeWithSettings));
    // What follows the ranges belongs to the inner model, so a semicolon there separates no fields
    // and K=7;x arrives whole.
    ASSERT_TRUE(back.load(u"2;1;1;1;1;1;0;1;K=7;x"));
    EXPECT_EQ(dynamic_cast<const FakeWithSettings&>(back.inner()).text, u"K=7;x");
    EXPECT_EQ(back.save(), u"2;1;1;1;1;1;0;1;K=7;x");
    // With 0 ranges the inner text follows directly; the inner model turns it down, and that makes
    // the whole load fail.
    EXPECT_FALSE(back.load(u"2;1;1;1;1;0;bad"));
    // For an inner model that keeps settings, a text ending after the range count lacks a
    // semicolon, and that throws instead of returning false.
    EXPECT_THROW(back.load(u"2;1;1;1;1;0"), std::runtime_error);
}

TEST(Distribution, RefusesUnsupportedInnerModels) {
    const std::vector<std::pair<std::string, std::function<SubSpecPtr()>>> cases = {
        {"two area parameters", [] { return SubSpecPtr(new TwoAreas); }},
        {"a distribution", [] { return lorentz_dist(3, {1}); }},
        {"no model", [] { return SubSpecPtr(); }},
    };
    for (const auto& [label, make] : cases) {
        SCOPED_TRACE(label);
        try {
            // The checks sit in the constructor, so the refusal comes before any setup, and a null
            // handle has to give the same error as the other two.
            Distribution d(make());
            ADD_FAILURE() << "constructed";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported model for distribution");
        }
    }
}

TEST(Distribution, LayoutOverLorentzSinglet) {
    const SubSpecPtr d = lorentz_dist(100, {1});
    // Two ends for δ, one Γ and 100 intensities make 103; the first three are the shape
    // parameters.
    EXPECT_EQ(d->paramCount(), 103u);
    EXPECT_EQ(d->shapeParamCount(), 3u);
    EXPECT_EQ(d->name(), u"[D] Lorentz singlet");
    EXPECT_EQ(d->paramDesc(0).name_view(), u"δL");
    EXPECT_EQ(d->paramDesc(1).name_view(), u"δR");
    EXPECT_EQ(d->paramDesc(2).name_view(), u"Γ");
    EXPECT_EQ(d->paramDesc(3).name_view(), u"I0");
    EXPECT_EQ(d->paramDesc(102).name_view(), u"I99");
    EXPECT_FALSE(d->paramDesc(0).freeByDefault);
    EXPECT_FALSE(d->paramDesc(1).freeByDefault);
    EXPECT_TRUE(d->paramDesc(2).freeByDefault);
    // The ends keep the physical kind of the inner parameter, while an intensity, here I47 at
    // index 50, has the general kind and the lower limit 0.
    EXPECT_EQ(d->paramDesc(0).kind, quantity::shift);
    EXPECT_EQ(d->paramDesc(50).kind, quantity::any);
    EXPECT_EQ(d->paramDesc(50).min, 0);
    EXPECT_EQ(d->paramDesc(50).format_view(), u"%.3f");
    // 103 equals the parameter count, so it is the first index out of range.
    for (size_t bad : {size_t{103}, size_t{1000}}) {
        try {
            d->paramDesc(bad);
            ADD_FAILURE() << "index " << bad << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "parameter index is out of range");
        }
    }
    EXPECT_EQ(d->paramGroups(), (std::vector<int64_t>{sep, 0, 1, sep, sep, 2}));
    const AreaParamList area = dynamic_cast<IAAParam*>(d.get())->areaParams();
    ASSERT_EQ(area.size(), 100u);
    EXPECT_EQ(area.front(), 3);
    EXPECT_EQ(area.back(), 102);
}

TEST(Distribution, InvalidIndicesGiveNoVariable) {
    // Index 0 is the inner area and 7 lies beyond the three inner parameters, so neither becomes a
    // variable.
    const SubSpecPtr d = lorentz_dist(4, {0, 7});
    EXPECT_EQ(d->shapeParamCount(), 2u);  // δ, Γ
    // The indices are saved as they were given, including the two that gave no variable.
    EXPECT_EQ(dist(d).save(), u"4;2;0;7;1;1;1;1;0");
}

TEST(Distribution, CalcIsTheSumOfItsPoints) {
    const SubSpecPtr d = lorentz_dist(5, {1, 2});
    const std::vector<double> p = {-1, 1.5, 0.3, 0.6, 0.1, 0.4, 0.2, 0.3, 0.5};
    const auto x = grid(201, -4, 4);
    // f starts at −1, so a calc that added to its output or skipped a channel would show in the
    // comparison.
    std::vector<double> f(x.size(), -1), sum(x.size(), 0), one(x.size());
    d->calc(x, p, f.data());
    for (size_t k = 0; k < 5; ++k) {
        // Both variables run along the same index: point 2 of 0 … 4 has δ = 0.25 and Γ = 0.45, the
        // middle of both ranges.
        dist(d).calc_point(k, x, p, one.data());
        for (size_t j = 0; j < x.size(); ++j) sum[j] += one[j];
    }
    for (size_t j = 0; j < x.size(); ++j) EXPECT_DOUBLE_EQ(f[j], sum[j]) << j;

    // Point k beyond N writes nothing.
    std::vector<double> untouched(x.size(), 7.0);
    dist(d).calc_point(5, x, p, untouched.data());
    EXPECT_EQ(untouched, std::vector<double>(x.size(), 7.0));

    // N = 2: the two points sit at L and at R.
    const SubSpecPtr two = lorentz_dist(2, {1});
    const std::vector<double> q = {-1, 2, 0.4, 1, 1};
    const SubSpecPtr inner = lorentz();
    std::vector<double> a(x.size()), b(x.size()), c(x.size());
    dist(two).calc_point(0, x, q, a.data());
    dist(two).calc_point(1, x, q, b.data());
    inner->calc(x, std::vector<double>{1, -1, 0.4}, c.data());
    EXPECT_EQ(a, c);
    // The comparison is exact, so the last point has to land on δR itself; a position rounded on
    // the way from δL would fail.
    inner->calc(x, std::vector<double>{1, 2, 0.4}, c.data());
    EXPECT_EQ(b, c);
}

TEST(Distribution, EqualEndsGiveOneLineOfTheTotalArea) {
    const SubSpecPtr d = lorentz_dist(4, {1});
    // The four points fall on δ = 0.5, and 0.1 + 0.2 + 0.3 + 0.4 = 1 is the area of the single
    // line. Adding four lines rounds differently from computing one, hence the relative tolerance.
    const std::vector<double> p = {0.5, 0.5, 0.3, 0.1, 0.2, 0.3, 0.4};
    const auto x = grid(101, -3, 3);
    std::vector<double> f(x.size()), g(x.size());
    d->calc(x, p, f.data());
    lorentz()->calc(x, std::vector<double>{1.0, 0.5, 0.3}, g.data());
    for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(f[j], g[j], 1e-12 * std::abs(g[j]));
}

TEST(Distribution, PassesTheModelHarness) {
    using testing::ModelCase;
    std::vector<ModelCase> rows;
    rows.push_back(
        {"δ over 2 points", [] { return lorentz_dist(2, {1}); }, {-1, 1, 0.4, 0.7, 1.2}});
    // The expected area is the sum of the intensities, 0.7 + 1.2, whatever the ends and Γ are.
    rows.back().expected_area = 1.9;
    rows.push_back({"δ over 5 points",
                    [] { return lorentz_dist(5, {1}); },
                    {-2, 2, 0.5, 1, 0.2, 0.4, 0.3, 0.9}});
    rows.back().expected_area = 2.8;
    rows.push_back({"δ and Γ over 3 points",
                    [] {
                        // The first four values of this row are δL, δR, ΓL and ΓR, so the middle
                        // point has δ = 0 and Γ = 0.6.
                        return lorentz_dist(3, {1, 2});
                    },
                    {-0.5, 0.5, 0.3, 0.9, 0.25, 0.5, 0.25}});
    rows.back().expected_area = 1.0;
    for (const auto& row : rows) testing::check_model(row);
}

// A Lorentz singlet without ISubSpecSelectedDerivs: the distribution's
// selected path then picks its partials from calcDerivs.
class PlainLorentz final : public ISubSpec, public IAAParam {
public:
    size_t paramCount() const override { return 3; }
    size_t shapeParamCount() const override { return 3; }
    void calc(std::span<const double> x, std::span<const double> p, double* out) const override {
        line_->calc(x, p, out);
    }
    void calcDerivs(std::span<const double> x, std::span<const double> p,
                    std::span<double> out) const override {
        line_->calcDerivs(x, p, out);
    }
    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const override {
        line_->initialGuess(e, p);
    }
    const ParamDesc& paramDesc(size_t i) const override { return line_->paramDesc(i); }
    std::u16string name() const override { return u"plain Lorentz"; }
    std::vector<int64_t> paramGroups() const override { return line_->paramGroups(); }
    SubSpecPtr clone() const override { return SubSpecPtr(new PlainLorentz); }
    AreaParamList areaParams() const override { return {0}; }

private:
    SubSpecPtr line_ = lorentz();
};

SubSpecPtr pv_sextet_field_dist(size_t n) {
    SubSpecPtr d(new Distribution(testing::make_fe57<SimplePseudoVoigtSextet>()));
    // Position of Hn in the inner list I, I₂/I₁, I₃/I₁, δ, ε, Hn, counted from 0.
    const int64_t field = 5;
    static_cast<Distribution*>(d.get())->setup(n, std::span<const int64_t>(&field, 1));
    return d;
}

// The selected partials equal those of calcDerivs to the bit, whether the
// inner model has a selected path (a fixed α of 0 skipping its Gaussian
// part) or not.
TEST(Distribution, SelectedPartialsAreThoseOfCalcDerivs) {
    using testing::ModelCase;
    std::vector<ModelCase> rows;
    rows.push_back({"δ over 3 points of an inner without a selected path",
                    [] {
                        SubSpecPtr d(new Distribution(SubSpecPtr(new PlainLorentz)));
                        static_cast<Distribution*>(d.get())->setup(3, std::vector<int64_t>{1});
                        return d;
                    },
                    {-0.5, 0.5, 0.3, 0.2, 0.5, 0.3}});
    rows.back().expected_area = 1.0;
    // I₂/I₁ I₃/I₁ δ ε HnL HnR Γ Γ₂/Γ₁ Γ₃/Γ₁ α I0 … I3
    for (double alpha : {0.0, 0.4}) {
        // A row holds ten shape values and four intensities: the nine inner parameters besides the
        // area, plus one because Hn turns into two ends.
        rows.push_back({"sextet field over 4 points, α = " + std::to_string(alpha),
                        [] { return pv_sextet_field_dist(4); },
                        {0.6, 0.3, 0.1, 0.05, 300, 330, 0.3, 1.1, 0.9, alpha, 0.3, 0.2, 0.4, 0.1}});
        rows.back().expected_area = 1.0;
    }
    for (const auto& row : rows) testing::check_model(row);
}

// One setting of a distribution of a pseudo-Voigt model: the inner values
// (the area ignored), the distributed inner parameter and its ends.
struct WideCase {
    std::string name;
    // A function rather than an object, so that each distribution is built around a new inner
    // model.
    SubSpecPtr (*inner)();
    // Indexed like the inner model, with the area at 0; the last element is α, which own_params
    // replaces by its argument.
    std::vector<double> values;
    int64_t var;
    double left, right;
    size_t points;
};

SubSpecPtr pv_simple_sextet() { return testing::make_fe57<SimplePseudoVoigtSextet>(); }
SubSpecPtr pv_full_sextet() { return testing::make_fe57<PseudoVoigtSextet>(); }
SubSpecPtr pv_doublet() { return testing::make_fe57<PseudoVoigtDoublet>(); }

// Own parameters in the layout order: every inner value but the area, the
// distributed one as its two ends, then smooth point intensities.
std::vector<double> own_params(const WideCase& c, double alpha) {
    std::vector<double> p;
    // Starts at 1 because the inner area has no place among the distribution's own parameters.
    for (size_t i = 1; i < c.values.size(); ++i) {
        if (static_cast<int64_t>(i) == c.var) {
            p.push_back(c.left);
            p.push_back(c.right);
        } else {
            p.push_back(i + 1 == c.values.size() ? alpha : c.values[i]);
        }
    }
    for (size_t k = 0; k < c.points; ++k) p.push_back(0.2 + 0.1 * std::sin(0.7 * k));
    return p;
}

// The distribution's values and selected partials over a spectrum of 1024
// channels, evaluated at once (the line sums then run many points side by
// side), equal those of the channels evaluated one at a time (the paired
// loops alone) to the bit, for field, isomer-shift and splitting
// distributions, α of 0 and not, and several selections.
TEST(Distribution, ValuesAndPartialsDoNotDependOnHowManyChannelsRunTogether) {
    // I I₂/I₁ I₃/I₁ δ ε Hn Γ Γ₂/Γ₁ Γ₃/Γ₁ α
    const std::vector<double> simple = {1, 0.6, 0.3, 0.1, 0.05, 330, 0.3, 1.1, 0.9, 0};
    // I I₂/I₁ I₃/I₁ δ ε Hn a₊ a₋ Γ₁ Γ₂/Γ₁ Γ₃/Γ₁ Γ₄/Γ₃ Γ₅/Γ₂ Γ₆/Γ₁ α
    const std::vector<double> full = {1,    0.6, 0.3, 0.1, 0.05, 330,  0.02, -0.01,
                                      0.28, 1.1, 0.9, 1.0, 1.05, 0.95, 0};
    // I I₂/I₁ δ ε Γ₁ Γ₂/Γ₁ α
    const std::vector<double> doublet = {1, 0.9, 0.3, 0.8, 0.25, 1.2, 0};
    const std::vector<WideCase> cases = {
        {"field of a simple sextet, 2 points", pv_simple_sextet, simple, 5, 300, 340, 2},
        {"field of a simple sextet, 24 points", pv_simple_sextet, simple, 5, 280, 340, 24},
        {"field of a simple sextet, 50 points", pv_simple_sextet, simple, 5, 280, 340, 50},
        {"shift of a sextet, 7 points", pv_full_sextet, full, 3, -0.4, 0.6, 7},
        {"splitting of a doublet, 10 points", pv_doublet, doublet, 3, 0.1, 2.5, 10},
    };
    const std::vector<double> x = grid(1024, -10, 10);
    for (const WideCase& c : cases) {
        const SubSpecPtr d = [&] {
            SubSpecPtr r(new Distribution(c.inner()));
            static_cast<Distribution*>(r.get())->setup(c.points,
                                                       std::span<const int64_t>(&c.var, 1));
            return r;
        }();
        const size_t P = d->paramCount();
        const size_t S = d->shapeParamCount();
        const auto* some = dynamic_cast<const ISubSpecSelectedDerivs*>(d.get());
        ASSERT_NE(some, nullptr);
        // The fit's selections: shape and intensities, intensities only,
        // the range ends and α, every other parameter.
        std::vector<std::vector<bool>> selections(4, std::vector<bool>(P, false));
        for (size_t j = 0; j < P; ++j) {
            const std::u16string_view name = d->paramDesc(j).name_view();
            const bool end = j < S && (name.back() == u'L' || name.back() == u'R');
            selections[0][j] = !end && !(j < S && name.starts_with(u"I"));
            selections[1][j] = j >= S;
            selections[2][j] = end || j + 1 == S;
            selections[3][j] = j % 2 == 0;
        }
        for (const double alpha : {0.0, 0.35}) {
            const std::vector<double> p = own_params(c, alpha);
            ASSERT_EQ(p.size(), P);
            std::vector<double> all(x.size()), one(1);
            d->calc(x, p, all.data());
            for (size_t i = 0; i < x.size(); ++i) {
                d->calc(std::span<const double>(&x[i], 1), p, one.data());
                // Comparing bit patterns tells 0 from −0 and finds a difference in the last digit
                // that a tolerance would hide.
                ASSERT_EQ(std::bit_cast<uint64_t>(all[i]), std::bit_cast<uint64_t>(one[0]))
                    << c.name << ", α " << alpha << ", value at channel " << i;
            }
            for (size_t s = 0; s < selections.size(); ++s) {
                // A vector<bool> packs its bits and cannot be viewed as a span of bool, so the
                // flags are copied to a plain array.
                const std::unique_ptr<bool[]> flags(new bool[P]);
                // Counting starts at 1 because slot 0 of each row is the value. A row is therefore
                // one slot longer than the number of selected parameters, and channel i begins at
                // i·m.
                size_t m = 1;
                for (size_t j = 0; j < P; ++j) m += (flags[j] = selections[s][j]) ? 1 : 0;
                std::vector<double> together(x.size() * m), alone(m);
                some->calcSelectedDerivs(x, p, {flags.get(), P}, together);
                for (size_t i = 0; i < x.size(); ++i) {
                    some->calcSelectedDerivs(std::span<const double>(&x[i], 1), p, {flags.get(), P},
                                             alone);
                    for (size_t j = 0; j < m; ++j)
                        ASSERT_EQ(std::bit_cast<uint64_t>(together[i * m + j]),
                                  std::bit_cast<uint64_t>(alone[j]))
                            << c.name << ", α " << alpha << ", selection " << s << ", channel " << i
                            << ", slot " << j;
                    // Slot 0 also has to equal what calc gives, whichever partials are asked for.
                    EXPECT_EQ(std::bit_cast<uint64_t>(together[i * m]),
                              std::bit_cast<uint64_t>(all[i]))
                        << c.name << ", α " << alpha << ", selection " << s
                        << ": the value differs from calc at channel " << i;
                }
            }
        }
    }
}

TEST(Distribution, InitialGuessOverLorentzSinglet) {
    const SubSpecPtr d = lorentz_dist(4, {1});
    SpectrumEstimate e;
    // From this centroid δL starts at 0 and δR at 0.25 + 0.5; the four points share the unit area.
    e.centroid = 0.25;
    std::vector<double> p(d->paramCount(), 0.0);
    d->initialGuess(e, p);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0.75);
    EXPECT_EQ(p[2], 2.5 * default_natural_width);
    for (size_t k = 3; k < 7; ++k) EXPECT_EQ(p[k], 0.25);
}

TEST(Distribution, SelectsVariablesAndReportsRanges) {
    const SubSpecPtr d = lorentz_dist(10, {1, 2});  // δL δR ΓL ΓR I0...
    Distribution& x = dist(d);
    std::vector<double> p(d->paramCount(), 0.1);
    p[0] = -1, p[1] = 1, p[2] = 0.2, p[3] = 0.6;

    // Without a selected variable the range is that of the point number, 1 … 10, under the name n.
    auto r = x.var_range(p);
    EXPECT_EQ(r.from, 1);
    EXPECT_EQ(r.to, 10);
    EXPECT_EQ(r.name, u"n");

    // Index 3 is ΓR: either end selects its variable, and the result tells whether the selection
    // changed. That is why index 2, ΓL, gives false afterwards.
    EXPECT_TRUE(x.select_var(3));
    r = x.var_range(p);
    EXPECT_EQ(r.from, 0.2);
    EXPECT_EQ(r.to, 0.6);
    EXPECT_EQ(r.name, u"Γ");
    EXPECT_FALSE(x.select_var(2));  // the same variable
    EXPECT_TRUE(x.select_var(0));   // δ
    EXPECT_EQ(x.var_range(p).name, u"δ");
    EXPECT_TRUE(x.select_var(5));  // an intensity: clears
    EXPECT_EQ(x.selected_var(), -1);
    EXPECT_FALSE(x.select_var(5));  // nothing was selected

    // The list has n first and then the variables in layout order; it does not depend on the
    // selection, which is empty by now.
    const DistVarRangeList all = x.var_ranges(p);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, u"n");
    EXPECT_EQ(all[1].from, -1);
    EXPECT_EQ(all[1].to, 1);
    EXPECT_EQ(all[2].name, u"Γ");

    for (size_t q = 0; q < d->paramCount(); ++q) EXPECT_EQ(x.is_range_param(q), q < 4) << q;
}

TEST(Distribution, ResamplesPoints) {
    const SubSpecPtr d = lorentz_dist(4, {1});
    Distribution& x = dist(d);
    x.set_point_weights({1, 2, 3, 4});
    x.set_info_ranges({{0, 1}, {1, 3}});
    const std::vector<double> p = {-1, 1, 0.3, 1, 2, 3, 4};

    // Same count: nothing changes, the output is not written.
    std::vector<double> out = {42};
    // out keeps its 42, so a caller has to handle an unchanged count itself and cannot take out
    // for the new parameters.
    x.resample_points(4, p, out);
    EXPECT_EQ(out, std::vector<double>{42});
    EXPECT_EQ(x.point_count(), 4u);
    EXPECT_EQ(x.point_weights(), (std::vector<double>{1, 2, 3, 4}));

    // 4 → 2 keeps the two ends, old points 0 and 3, scaled to the old total 10.
    x.resample_points(2, p, out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[2], 0.3);
    EXPECT_DOUBLE_EQ(out[3], 1 * 10.0 / 5);
    EXPECT_DOUBLE_EQ(out[4], 4 * 10.0 / 5);
    // The weights come from the same old points 0 and 3 but are not rescaled, while the
    // intensities double to 2 and 8.
    EXPECT_EQ(x.point_weights(), (std::vector<double>{1, 4}));
    EXPECT_EQ(x.info_ranges(), (PointRanges{{0, 1}}));  // {1, 3} reached past the last point
    EXPECT_EQ(d->paramCount(), 5u);
    EXPECT_EQ(d->paramDesc(4).name_view(), u"I1");
    EXPECT_THROW(d->paramDesc(5), std::runtime_error);
}

// A smooth distribution resampled N → n → N keeps its place on the
// variable's axis at every step: the ends of the range map onto each other.
TEST(Distribution, ResamplingKeepsTheMeanAndWidth) {
    const double L = 0, R = 10, mu = 3, sigma = 0.7;
    // Places point k between the range ends L and R, the first and last point exactly on them, and
    // returns the mean and the standard deviation. A resampling that did not map the ends onto
    // each other would show as a shifted mean.
    auto moments = [&](std::span<const double> I) {
        const size_t N = I.size();
        double s = 0, m = 0, v = 0;
        for (size_t k = 0; k < N; ++k) {
            const double x = L + (R - L) * static_cast<double>(k) / static_cast<double>(N - 1);
            s += I[k];
            m += x * I[k];
            v += x * x * I[k];
        }
        m /= s;
        return std::pair{m, std::sqrt(v / s - m * m)};
    };
    for (size_t n : {50, 25, 10, 150}) {
        SCOPED_TRACE(n);
        const size_t N = 100;
        const SubSpecPtr d = lorentz_dist(N, {1});
        std::vector<double> p = {L, R, 0.3};
        for (size_t k = 0; k < N; ++k) {
            const double x = L + (R - L) * static_cast<double>(k) / (N - 1);
            p.push_back(std::exp(-0.5 * std::pow((x - mu) / sigma, 2)));
        }
        const auto [m0, s0] = moments(std::span(p).subspan(3));

        std::vector<double> there, back;
        dist(d).resample_points(n, p, there);
        const auto [m1, s1] = moments(std::span(there).subspan(3));
        EXPECT_NEAR(m1, m0, 3e-3);
        // With 10 points the step is 10/9 ≈ 1.11, wider than σ = 0.7, so the width is matched less
        // closely; with 25 points the step is about 0.42.
        EXPECT_NEAR(s1 / s0, 1, n < 25 ? 0.05 : 0.01);

        // The input has to fit the layout the object has at the time of the call: after the first
        // resampling that is there with its n intensities, no longer p.
        dist(d).resample_points(N, there, back);
        const auto [m2, s2] = moments(std::span(back).subspan(3));
        EXPECT_NEAR(m2, m0, 3e-3);
        // Linear interpolation on the coarse grid widens the way back.
        EXPECT_NEAR(s2 / s0, 1, n <= 10 ? 0.2 : n <= 25 ? 0.05 : 0.02);
    }
}

TEST(Distribution, MovingARangeEnd) {
    const SubSpecPtr d = lorentz_dist(4, {1, 2});  // δL δR ΓL ΓR I0..I3
    const Distribution& x = dist(d);
    std::vector<double> out_p, out_w;

    // All intensities equal: only the edited end changes.
    const std::vector<double> flat = {0, 4, 1, 2, 0.25, 0.25, 0.25, 0.25};
    // The arguments are the parameter index, its new value and the current parameters. The object
    // is const here, and the results go to out_p and out_w. With flat intensities ΓL stays at 1,
    // unlike in the case below.
    x.set_range_param(0, 2, flat, out_p, out_w);
    std::vector<double> expect = flat;
    expect[0] = 2;
    EXPECT_EQ(out_p, expect);
    EXPECT_EQ(out_w, x.point_weights());

    // Moving δL from 0 to 2 cuts the low half: ΓL moves by the same fraction
    // and the kept intensities (points 2 and 3) keep their sum.
    const std::vector<double> p = {0, 4, 1, 2, 1, 2, 3, 4};
    // The new δL lies halfway along 0 … 4, so ΓL goes halfway from 1 to 2. If it stayed at 1, the
    // kept points would pair their shifts with other widths than before.
    x.set_range_param(0, 2, p, out_p, out_w);
    EXPECT_EQ(out_p[0], 2);
    EXPECT_EQ(out_p[1], 4);
    EXPECT_DOUBLE_EQ(out_p[2], 1.5);
    EXPECT_EQ(out_p[3], 2);
    // g = 2, m = 2, 2.5, 3, 3.5 → 3, 3.5, 4, 4 scaled by 7/14.5.
    const std::vector<double> sampled = {3, 3.5, 4, 4};
    // 7 = 3 + 4 is the sum of the kept points and 14.5 that of the samples. The sample at 3.5 lies
    // past the last point, index 3, and takes its value 4.
    for (size_t l = 0; l < 4; ++l) EXPECT_DOUBLE_EQ(out_p[4 + l], sampled[l] * 7 / 14.5) << l;
    EXPECT_EQ(out_w, std::vector<double>(4, 1.0));
}

TEST(Distribution, SideInterfaces) {
    const SubSpecPtr d = lorentz_dist(3, {1});
    const Distribution& x = dist(d);
    const std::vector<double> p = {-1, 2, 0.4, 1, 1, 1};
    const LinePosGroups g = x.linePositions(p);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].back(), -1);
    EXPECT_EQ(g[1].back(), 2);
    const auto [lo, hi] = x.range(p);
    EXPECT_LT(lo, -1);
    EXPECT_GT(hi, 2);
    EXPECT_EQ(x.area_expr(2), u"([2:I0]+[2:I1]+[2:I2])");
    EXPECT_EQ(dist(lorentz_dist(2, {1})).area_expr(2), u"([2:I0]+[2:I1])");
    EXPECT_EQ(x.graphCount(), 0u);
    // err is filled beforehand to show that the call empties it when there is no graph.
    std::vector<double> gx, gy, err = {1, 2};
    x.graphWithErrors(0, p, span2d{}, gx, gy, err);
    EXPECT_TRUE(err.empty());
}

TEST(Distribution, CloneKeepsLayoutAndWeightsOnly) {
    const SubSpecPtr d = lorentz_dist(3, {1});
    dist(d).set_point_weights({0.5, 2, 3});
    dist(d).set_info_ranges({{0, 2}});
    dist(d).select_var(0);
    const SubSpecPtr c = d->clone();
    EXPECT_EQ(c->ref_count(), 1);
    EXPECT_EQ(dist(c).point_count(), 3u);
    EXPECT_EQ(dist(c).point_weights(), (std::vector<double>{0.5, 2, 3}));
    EXPECT_EQ(dist(c).selected_var(), -1);
    EXPECT_TRUE(dist(c).info_ranges().empty());
    EXPECT_EQ(c->paramDesc(0).name_view(), u"δL");
}

TEST(DistributionSettings, SaveLoadRoundTrip) {
    const SubSpecPtr d = lorentz_dist(3, {2, 1});
    // 1/3 and 2e-300 need enough digits and a wide exponent in the text, as the weights are
    // compared exactly after loading.
    dist(d).set_point_weights({0.1, 1.0 / 3, 2e-300});
    dist(d).set_info_ranges({{0, 2}, {1, 2}});
    const std::u16string text = dist(d).save();
    // Three points, two variables, and index 2 as the first of them: the given order {2, 1} is
    // kept.
    EXPECT_EQ(text.substr(0, 6), u"3;2;2;");

    // The text holds indices and weights but no model name, so the reader has to be built around
    // the matching inner model first.
    Distribution back(lorentz());
    ASSERT_TRUE(back.load(text));
    EXPECT_EQ(back.point_count(), 3u);
    EXPECT_EQ(back.point_weights(), dist(d).point_weights());
    EXPECT_EQ(back.info_ranges(), dist(d).info_ranges());
    EXPECT_EQ(back.save(), text);
    EXPECT_EQ(back.paramCount(), d->paramCount());
}

TEST(DistributionSettings, LoadsTheSettingsText) {
    struct Case {
        std::u16string text;
        bool ok;
        // Number of ranges that survive: one whose last point is N, or whose first is not below
        // its last, is dropped without failing the load.
        size_t ranges;
    };
    const std::vector<Case> cases = {
        {u"3;1;1;1;1;1;1;0;2", true, 1},
        {u"3;1;1;1;1;1;1;2;3", true, 0},    // last = N
        {u"3;1;1;1;1;1;1;2;1", true, 0},    // first >= last
        {u" 3 ; 1 ; 1;1;1;1; 0", true, 0},  // blanks before fields
        {u"0;1;1", false, 0},
        {u"3;0", false, 0},
        {u"1;1;1;1;0", false, 0},       // one point spans no range
        {u"1000000000;1;1", false, 0},  // beyond the point cap
        {u"18446744073709551615;1;1", false, 0},
        {u"99999999999999999999;1;1", false, 0},  // does not fit 64 bits
        {u"3;1;x", false, 0},
        {u"3;1;1;1;1;abc;0", false, 0},
        {u"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        Distribution d(lorentz());
        bool ok = false;
        // A value that cannot be used gives false and no exception, in contrast to a missing
        // semicolon.
        ASSERT_NO_THROW(ok = d.load(c.text));
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(d.info_ranges().size(), c.ranges);
        } else {
            // The object was never set up, so 0 is its count from before the load; a refused text
            // must not leave part of a layout behind.
            EXPECT_EQ(d.paramCount(), 0u) << "a failed load changed the layout";
        }
    }
}

TEST(DistributionSettings, MissingSemicolonThrows) {
    // The first text has a comma, the second ends before its third weight, and the third announces
    // one range but gives just its first point.
    for (std::u16string_view text : {u"3,1", u"3;1;1;1;1", u"3;1;1;1;1;1;1;1"}) {
        SCOPED_TRACE(to_utf8(text));
        Distribution d(lorentz());
        try {
            d.load(text);
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "semicolon expected");
        }
    }
}

// setup refuses what the settings reader refuses, so no distribution can
// be saved that does not load again.
TEST(Distribution, SetupRefusesCountsTheReaderRefuses) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{100001}}) {
        Distribution d(SubSpecPtr(new FakeLine(u"x", {u"I", u"δ"}, {0, 1})));
        try {
            d.setup(n, std::vector<int64_t>{1});
            ADD_FAILURE() << n;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "A distribution needs 2 to 100000 points, not " + std::to_string(n));
        }
        // The refused count must not have been stored when setup throws.
        EXPECT_EQ(d.point_count(), 0u);
        EXPECT_TRUE(d.clone());  // one not set up still clones
    }
    Distribution d(SubSpecPtr(new FakeLine(u"x", {u"I", u"δ"}, {0, 1})));
    // The upper limit itself is allowed, and the text saved for it has to load again.
    d.setup(100000, std::vector<int64_t>{1});
    Distribution back(SubSpecPtr(new FakeLine(u"x", {u"I", u"δ"}, {0, 1})));
    EXPECT_TRUE(back.load(d.save()));
    EXPECT_EQ(back.point_count(), 100000u);
}

}  // namespace
}  // namespace ost
