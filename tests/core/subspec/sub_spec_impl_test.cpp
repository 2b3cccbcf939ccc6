/*
 * Tests SubSpecImpl, the template that wraps a plain model struct in a reference-counted object
 * behind ISubSpec. Each model struct supplies static tables (parameters, groups, name) and the
 * functions calc, calcDual and initialGuess; optional bases such as LineSet and DefaultArea add
 * interfaces that callers reach by dynamic_cast. GaussTest covers most of the features, WaveTest
 * the settings and ThrowingTest failing evaluations. Tests that count destructions share one
 * global counter and must reset it first.
 */
#include "core/subspec/sub_spec_impl.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/spectrum/isotope.h"
#include "core/subspec/default_sub_spec_data.h"
#include "tests/core/subspec/model_harness.h"

namespace ost {
namespace {

// Atomic because the last reference may be dropped on any of several threads.
std::atomic<int> destroyed{0};

// An even parameter count (4, so Dual<5> with a spare partial), an isotope
// suffix, a line list with a group break and a NaN intensity:
//   f = I/(w√π)·exp(−t²)·(1 + s·t),  t = (x − x0)/w,  area I.
template <class S>
S gauss_skew(double x, const S& I, const S& x0, const S& w, const S& s) {
    using std::exp;
    // The using-declaration serves plain doubles, while argument-dependent lookup finds exp for
    // Dual, so one formula yields both values and derivatives.
    const S t = (x - x0) / w;
    // 1.7724538509055159 is √π, so the Gaussian part integrates to I. The s·t term is odd about x0
    // and adds no area.
    return I / (w * 1.7724538509055159) * exp(-(t * t)) * (1.0 + s * t);
}

struct GaussTest : DefaultArea,
                   LineSet<GaussTest>,
                   SubSpecRange<GaussTest>,
                   DefaultDVTx<IDistVarTypes::vtype{1, false}, IDistVarTypes::vtype{10, true}> {
    static constexpr size_t param_count = 4;
    static constexpr std::array<ParamDesc, 4> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"x₀", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"w", u"%.3f", quantity::width, 0, param_inf, true},
        {u"s", u"%.3f", quantity::unused17, -1, 1, false},
    }};
    static constexpr std::u16string_view display_name = u"@Test gauss";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 5> param_groups = {0, param_group_separator, 1, 2, 3};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;
    ~GaussTest() { ++destroyed; }

    void calc(std::span<const double> x, std::span<const double> p, double* out) const {
        for (size_t i = 0; i < x.size(); ++i) out[i] = gauss_skew(x[i], p[0], p[1], p[2], p[3]);
    }
    void calcDual(std::span<const double> x, std::span<const Dual<5>> p, Dual<5>* out) const {
        for (size_t i = 0; i < x.size(); ++i) out[i] = gauss_skew(x[i], p[0], p[1], p[2], p[3]);
    }
    void initialGuess(const SpectrumEstimate&, std::span<double> p) const {
        p[0] = 1;
        p[1] = 0;
        p[2] = 1;
        p[3] = 0;
    }
    LineList lineList(std::span<const double> p) const {
        // A NaN position separates two line groups; a NaN intensity marks a line that has a
        // position but is left out of the line info.
        return {{p[1], p[2], p[0]}, {NAN, 0, 0}, {p[1] + 1, p[2], p[0] / 2}, {p[1] + 2, p[2], NAN}};
    }
    DualLineList<5> lineInfoDual(std::span<const Dual<5>> p) const {
        return {{p[1], p[2], p[0]},
                {NAN, 0, 0},
                {p[1] + 1.0, p[2], p[0] * 0.5},
                {p[1] + 2.0, p[2], NAN}};
    }
    std::pair<double, double> calcRange(std::span<const double> p) const {
        // At five widths from the centre exp(−t²) is down to about 1.4e-11.
        return {p[1] - 5 * p[2], p[1] + 5 * p[2]};
    }
};

// The model holds the isotope as a bare pointer and does not free it, so the isotope must outlive
// the object and its clones.
SubSpecPtr make_gauss(const Isotope* iso = nullptr) {
    SubSpecPtr s;
    SubSpecImpl<GaussTest>::create(s, nullptr, iso);
    return s;
}

// A type with settings: clone starts from the defaults and an empty list.
struct WaveTest : DefaultWavePoints<0, 1>, DefaultArea {
    static constexpr size_t param_count = 1;
    static constexpr std::array<ParamDesc, 1> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
    }};
    static constexpr std::u16string_view display_name = u"Wave test";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 1> param_groups = {0};
    static constexpr std::array<int64_t, 1> area_params = {0};
    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const {
        for (size_t i = 0; i < x.size(); ++i) out[i] = p[0] * qxPoints;
    }
    void calcDual(std::span<const double> x, std::span<const Dual<1>> p, Dual<1>* out) const {
        for (size_t i = 0; i < x.size(); ++i) out[i] = p[0] * double(qxPoints);
    }
    void initialGuess(const SpectrumEstimate&, std::span<double> p) const { p[0] = 1; }
};

// A model whose computation throws, as an allocation that fails would.
struct ThrowingTest {
    static constexpr size_t param_count = 1;
    static constexpr std::array<ParamDesc, 1> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
    }};
    static constexpr std::u16string_view display_name = u"Throwing test";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 1> param_groups = {0};
    static constexpr std::array<int64_t, 1> area_params = {0};
    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double>, double* out) const {
        // One point succeeds and more than one throws, so a single object can show both outcomes.
        // calcDual throws a different exception type, so handling bad_alloc alone is not enough.
        if (x.size() > 1) throw std::bad_alloc();
        out[0] = 1;
    }
    void calcDual(std::span<const double> x, std::span<const Dual<1>>, Dual<1>* out) const {
        if (x.size() > 1) throw std::runtime_error("no room");
        out[0] = 1.0;
    }
    void initialGuess(const SpectrumEstimate&, std::span<double> p) const { p[0] = 1; }
};

// Evaluation runs in parallel chunks, which an exception must never leave:
// the call's output becomes NaN instead.
TEST(SubSpecImpl, ExceptionInsideAnEvaluationGivesNaN) {
    SubSpecPtr s;
    SubSpecImpl<ThrowingTest>::create(s, nullptr, nullptr);
    const std::vector<double> x = {0, 1, 2}, p = {1};
    // Starting from zeros proves that the NaN is written by the failed call. d needs 3 · 2
    // doubles: a value and one partial for each point.
    std::vector<double> f(3, 0.0), d(6, 0.0);
    EXPECT_NO_THROW(s->calc(x, p, f.data()));
    EXPECT_NO_THROW(s->calcDerivs(x, p, d));
    for (double v : f) EXPECT_TRUE(std::isnan(v));
    for (double v : d) EXPECT_TRUE(std::isnan(v));
    // A call that does not throw is untouched.
    s->calc(std::span(x).first(1), p, f.data());
    EXPECT_EQ(f[0], 1);
}

TEST(SubSpecImpl, CloneStartsWithDefaultSettings) {
    SubSpecPtr s;
    SubSpecImpl<WaveTest>::create(s, nullptr, nullptr);
    auto* data = dynamic_cast<ISubSpecData*>(s.get());
    ASSERT_NE(data, nullptr);
    ASSERT_NE(dynamic_cast<ISubSpecProperties*>(s.get()), nullptr);
    EXPECT_TRUE(data->load(u"0|qxPoints|40"));
    EXPECT_EQ(dynamic_cast<ISubSpecDesc*>(s.get())->description(), u"40");
    const SubSpecPtr c = s->clone();
    EXPECT_EQ(dynamic_cast<ISubSpecDesc*>(c.get())->description(), u"250");
    EXPECT_EQ(dynamic_cast<ISubSpecData*>(c.get())->save(), u"");
    const std::vector<double> x = {0}, p = {2};
    double v = 0;
    c->calc(x, p, &v);
    // 2 · 250 = 500: the clone also computes with the default, not with the 40 loaded into the
    // original.
    EXPECT_EQ(v, 500);
}

TEST(SubSpecImpl, EvenParameterCountThroughTheHarness) {
    // The lambda is needed because a default argument is lost when a function is passed by
    // pointer.
    testing::check_model({"gauss, even P", [] { return make_gauss(); }, {1.5, 0.4, 0.7, 0.3}});
    testing::check_model_structure(make_gauss());
}

TEST(SubSpecImpl, EvenParameterCountWritesPPlusOneDoublesPerPoint) {
    const SubSpecPtr s = make_gauss();
    const std::vector<double> x = {-1, 0, 0.5};
    const std::vector<double> p = {1, 0.1, 0.8, 0.2};
    for (size_t offset : {0, 1}) {  // aligned, then 8 bytes off
        // Three points of 5 doubles each, plus 2 guard entries. A Dual<5> has one spare partial
        // beyond the model's four, so storing it whole at the last point would overwrite the guard
        // right after the output.
        alignas(16) double buf[3 * 5 + 2];
        std::fill(std::begin(buf), std::end(buf), 777.0);
        s->calcDerivs(x, p, std::span<double>(buf + offset, 15));
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NE(buf[offset + 5 * i + 4], 777.0);  // the last partial is written
        EXPECT_EQ(buf[offset + 15], 777.0);             // nothing past the end
        if (offset == 0) {
            EXPECT_EQ(buf[16], 777.0);
        }
    }
}

TEST(SubSpecImpl, ReferenceCountAndClone) {
    Isotope fe;
    fe.name = u"Fe57";
    destroyed = 0;
    {
        SubSpecPtr s = make_gauss(&fe);
        EXPECT_EQ(s->ref_count(), 1);
        SubSpecPtr t = s;
        EXPECT_EQ(s->ref_count(), 2);
        SubSpecPtr c = s->clone();
        EXPECT_NE(c.get(), s.get());
        EXPECT_EQ(c->ref_count(), 1);
        EXPECT_EQ(c->name(), u"Test gauss (Fe57)");
        t.reset();
        EXPECT_EQ(s->ref_count(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    // One destruction is the original's and one the clone's; t shared the original and only raised
    // its count.
    EXPECT_EQ(destroyed, 2);
}

TEST(SubSpecImpl, LastReleaseFromAnyThreadDestroysOnce) {
    destroyed = 0;
    {
        SubSpecPtr s = make_gauss();
        std::vector<std::thread> threads;
        // Each copy is captured on the main thread before its worker starts, so the object stays
        // alive after s.reset() below, and any of the workers may turn out to hold the last
        // reference.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([copy = s]() mutable {
                for (int i = 0; i < 1000; ++i) SubSpecPtr extra = copy;
                copy.reset();
            });
        s.reset();
        // The workers must have ended before the counter is read. A lost decrement would leave it
        // at 0, and a double release could push it past 1.
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(SubSpecImpl, NamesAndTables) {
    Isotope fe;
    fe.name = u"Fe57";
    EXPECT_EQ(make_gauss(&fe)->name(), u"Test gauss (Fe57)");
    EXPECT_EQ(make_gauss()->name(), u"Test gauss");  // unbound: no suffix, no crash
    const SubSpecPtr s = make_gauss();
    EXPECT_EQ(s->paramCount(), 4u);
    EXPECT_EQ(s->shapeParamCount(), 4u);
    EXPECT_EQ(s->paramGroups(), (std::vector<int64_t>{0, param_group_separator, 1, 2, 3}));
    EXPECT_EQ(dynamic_cast<IAAParam*>(s.get())->areaParams(), AreaParamList{0});
    EXPECT_EQ(s->paramDesc(3).name_view(), u"s");
    // A try block is used because the message is checked too; FAIL reports a call that returns
    // normally. With four parameters, index 4 is the first one past the end.
    try {
        s->paramDesc(4);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "parameter index is out of range");
    }
    const auto kinds = dynamic_cast<IDistVarTypes*>(s.get())->distVarTypes();
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[1].kind, 10);
    EXPECT_TRUE(kinds[1].offByDefault);
    EXPECT_EQ(dynamic_cast<IBaseLine*>(s.get()), nullptr);
}

TEST(SubSpecImpl, LinePositionsAndLineInfo) {
    const SubSpecPtr s = make_gauss();
    const std::vector<double> p = {2, 0.5, 0.3, 0};
    const auto groups = dynamic_cast<ILinePos*>(s.get())->linePositions(p);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(std::vector<double>(groups[0].begin(), groups[0].end()), std::vector<double>{0.5});
    EXPECT_EQ(std::vector<double>(groups[1].begin(), groups[1].end()),
              (std::vector<double>{1.5, 2.5}));

    // Diagonal covariance 1, 4, 9, 16: errors are |partial|·σ.
    const double cov[16] = {1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 9, 0, 0, 0, 0, 16};
    const auto info = dynamic_cast<ILineInfo*>(s.get())->lineInfo(p, span2d{cov, 4, 4, 4});
    ASSERT_EQ(info.size(), 2u);  // the NaN-position and NaN-intensity lines are skipped
    EXPECT_EQ(info[1].position, 1.5);
    // √4 = 2 comes from x₀ and √9 = 3 from w. The intensity of this line is I/2, so its error is
    // 0.5 · √1.
    EXPECT_EQ(info[1].position_error, 2);
    EXPECT_EQ(info[1].width_error, 3);
    EXPECT_EQ(info[1].intensity, 1);
    EXPECT_EQ(info[1].intensity_error, 0.5);
    // No covariance: zero errors.
    const auto bare = dynamic_cast<ILineInfo*>(s.get())->lineInfo(p, span2d{});
    EXPECT_EQ(bare[0].position_error, 0);
    // A negative quadratic form gives NaN.
    const double neg[16] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1};
    const auto bad = dynamic_cast<ILineInfo*>(s.get())->lineInfo(p, span2d{neg, 4, 4, 4});
    // The quadratic form is −1 here and its square root NaN, which keeps an invalid covariance
    // apart from a missing one, where the error is 0.
    EXPECT_TRUE(std::isnan(bad[0].position_error));
}

TEST(SubSpecImpl, DefaultAreaNeedsAnISubSpec) {
    struct Bare : DefaultArea {};
    Bare b;
    try {
        b.area_expr(0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't access ISubSpec in DefaultArea::area_expr");
    }
    // The number passed in goes unchanged into the text beside the parameter's name, so it may
    // exceed the model's own four parameters.
    EXPECT_EQ(dynamic_cast<ISubSpecArea*>(make_gauss().get())->area_expr(12), u"[12:I]");
}

TEST(SubSpecImpl, DualSizeIsTheNextOddNumber) {
    // The value plus an odd number of partials makes an even number of doubles: 4 for three
    // parameters, 6 for four.
    EXPECT_EQ(dual_size(3), 3u);
    EXPECT_EQ(dual_size(4), 5u);
    EXPECT_EQ(dual_size(10), 11u);
    EXPECT_EQ(dual_size(27), 27u);
}

TEST(SubSpecImpl, NaturalWidthDefaultsWithoutIsotope) {
    Isotope sn;
    sn.natural_width = 0.313;
    EXPECT_EQ(natural_width_or_default(&sn), 0.313);
    EXPECT_EQ(natural_width_or_default(nullptr), default_natural_width);
}

}  // namespace
}  // namespace ost
