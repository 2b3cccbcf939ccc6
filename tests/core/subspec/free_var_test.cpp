/*
 * Checks a model that adds nothing to a spectrum: calc() and calcDerivs() write zeros whatever its
 * single parameter is. What it does carry is settings, a name, a standard deviation and a step,
 * which come in through init(), load() or editProperties() and go out through stdDev(),
 * paramStep() and description(). The settings list and the numbers read from it are kept in step,
 * so an unreadable number is replaced in both.
 */
#include "core/subspec/free_var.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/spectrum/spectrum_estimate.h"
#include "tests/core/subspec/model_harness.h"

namespace ost {
namespace {

SubSpecPtr make_free_var() {
    SubSpecPtr s;
    SubSpecImpl<FreeVar>::create(s, nullptr, nullptr);
    return s;
}

// The casts here and below are on references, so a missing interface throws std::bad_cast instead
// of giving a null pointer.
SubSpecPtr loaded(std::u16string_view text) {
    SubSpecPtr s = make_free_var();
    EXPECT_TRUE(dynamic_cast<ISubSpecData&>(*s).load(text));
    return s;
}

// The result refers into the model, so the handle must outlive it.
const KWList& settings_of(const SubSpecPtr& s) {
    return dynamic_cast<const FreeVar&>(*s).settings();
}

std::u16string value_of(const SubSpecPtr& s, std::u16string_view key) {
    std::u16string v;
    EXPECT_TRUE(kw_get_string(settings_of(s), key, &v)) << to_utf8(key);
    return v;
}

TEST(FreeVar, PassesTheHarness) {
    testing::check_model_structure(make_free_var());
    // All outputs are 0, so the harness tolerance for the partials shrinks to exactly 0 and a
    // single nonzero value would fail. The factory itself is passed, because check_model() builds
    // its own object.
    testing::check_model({"FreeVar", make_free_var, {1.5}});
    testing::check_model({"FreeVar negative", make_free_var, {-3e8}});
}

TEST(FreeVar, WritesOnlyZeros) {
    SubSpecPtr s = make_free_var();
    // 1000 points with one parameter need 2000 derivative slots, a value and a partial per point.
    // The fill of 7 reveals slots that were skipped.
    std::vector<double> x(1000, 1.0), out(1000, 7.0), derivs(2000, 7.0);
    const double p[] = {4.0};
    s->calc(x, p, out.data());
    s->calcDerivs(x, p, derivs);
    for (double v : out) ASSERT_EQ(v, 0.0);
    for (double v : derivs) ASSERT_EQ(v, 0.0);
}

TEST(FreeVar, NamesTableAndGuess) {
    SubSpecPtr s = make_free_var();
    EXPECT_EQ(s->name(), u"FreeVar");
    EXPECT_EQ(s->paramCount(), 1u);
    EXPECT_EQ(s->shapeParamCount(), 1u);
    EXPECT_EQ(s->paramGroups(), std::vector<int64_t>{0});
    // The area interface for parameters is present but lists none, while ISubSpecArea is absent
    // altogether; callers have to cope with both.
    EXPECT_TRUE(dynamic_cast<IAAParam&>(*s).areaParams().empty());
    EXPECT_EQ(dynamic_cast<ISubSpecArea*>(s.get()), nullptr);
    const ParamDesc& d = s->paramDesc(0);
    EXPECT_EQ(d.name_view(), u"x");
    EXPECT_EQ(d.format_view(), u"%.6g");
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.min, -param_inf);
    EXPECT_EQ(d.max, param_inf);
    double p[] = {9};
    s->initialGuess(SpectrumEstimate{}, p);
    EXPECT_EQ(p[0], 0);
}

TEST(FreeVar, InitStoresDefaults) {
    SubSpecPtr s = make_free_var();
    EXPECT_TRUE(dynamic_cast<ISubSpecData&>(*s).init(SubSpecInitArgs{}));
    // The defaults in their storing order; save() must give exactly the encoding of this list.
    const KWList expected = {{u"Name", {u"", 0}}, {u"StdDev", {u"0", 0}}, {u"Step", {u"0.01", 0}}};
    EXPECT_EQ(settings_of(s), expected);
    EXPECT_EQ(dynamic_cast<ISubSpecData&>(*s).save(), kw_encode_line(expected));
    EXPECT_EQ(dynamic_cast<ISubSpecDesc&>(*s).description(), u"");
    EXPECT_EQ(dynamic_cast<ISubSpecStdDev&>(*s).stdDev(), 0);
    EXPECT_EQ(dynamic_cast<ISubSpecParamStep&>(*s).paramStep(0), 0.01);
}

TEST(FreeVar, LoadAppendsMissingKeysAndReadsNumbers) {
    {
        SubSpecPtr s = loaded(u"0|StdDev|0.5");
        const KWList& l = settings_of(s);
        // The loaded StdDev keeps its place at the front, and the missing Name and Step are added
        // behind it.
        const KWList expected = {
            {u"StdDev", {u"0.5", 0}}, {u"Name", {u"", 0}}, {u"Step", {u"0.01", 0}}};
        EXPECT_EQ(l, expected);
        EXPECT_EQ(dynamic_cast<ISubSpecStdDev&>(*s).stdDev(), 0.5);
        EXPECT_EQ(dynamic_cast<ISubSpecParamStep&>(*s).paramStep(0), 0.01);
        // The model has one parameter, yet index 5 gives the same step: the index is neither used
        // to select nor checked.
        EXPECT_EQ(dynamic_cast<ISubSpecParamStep&>(*s).paramStep(5), 0.01);
    }
    {
        SubSpecPtr s = loaded(u"0|StdDev|-2|0|Step|0.25|0|Name|Tc");
        // The sign is dropped when the number is read, so -2 gives a deviation of 2.
        EXPECT_EQ(dynamic_cast<ISubSpecStdDev&>(*s).stdDev(), 2);
        EXPECT_EQ(dynamic_cast<ISubSpecParamStep&>(*s).paramStep(0), 0.25);
        EXPECT_EQ(dynamic_cast<ISubSpecDesc&>(*s).description(), u"Tc");
    }
    {
        SubSpecPtr s = loaded(u"");
        EXPECT_EQ(value_of(s, u"Name"), u"");
        EXPECT_EQ(value_of(s, u"StdDev"), u"0");
        EXPECT_EQ(value_of(s, u"Step"), u"0.01");
        EXPECT_EQ(dynamic_cast<ISubSpecDesc&>(*s).description(), u"");
    }
    {
        // Unreadable numbers fall back and are repaired in the list.
        SubSpecPtr s = loaded(u"0|StdDev|abc|0|Step|x");
        EXPECT_EQ(value_of(s, u"StdDev"), u"0");
        EXPECT_EQ(value_of(s, u"Step"), u"0.01");
    }
}

TEST(FreeVar, EditRereadsNumbersNotName) {
    SubSpecPtr s = loaded(u"0|Name|a|0|StdDev|1|0|Step|0.5");
    auto& props = dynamic_cast<ISubSpecProperties&>(*s);
    // Returning false discards the edit, so StdDev stays 1 although the callback had set 3.
    EXPECT_FALSE(props.editProperties([](KWList& l) {
        kw_set_string(l, u"StdDev", u"3");
        return false;
    }));
    EXPECT_EQ(dynamic_cast<ISubSpecStdDev&>(*s).stdDev(), 1);

    // One bad number does not refuse this edit. Step "abc" falls back to the default 0.01, not to
    // the earlier 0.5, while -4 is taken as 4 and the new name is kept.
    EXPECT_TRUE(props.editProperties([](KWList& l) {
        kw_set_string(l, u"Step", u"abc");
        kw_set_string(l, u"StdDev", u"-4");
        kw_set_string(l, u"Name", u"b");
        return true;
    }));
    EXPECT_EQ(dynamic_cast<ISubSpecParamStep&>(*s).paramStep(0), 0.01);
    EXPECT_EQ(value_of(s, u"Step"), u"0.01");
    EXPECT_EQ(dynamic_cast<ISubSpecStdDev&>(*s).stdDev(), 4);
    EXPECT_EQ(dynamic_cast<ISubSpecDesc&>(*s).description(), u"b");
}

TEST(FreeVar, CloneHasDefaultsAndNoSettings) {
    SubSpecPtr s = loaded(u"0|Name|a|0|StdDev|1|0|Step|0.5");
    SubSpecPtr c = s->clone();
    // A clone has an empty list until it is initialised or loaded, but its numbers already hold
    // the defaults 0 and 0.01.
    EXPECT_TRUE(settings_of(c).empty());
    EXPECT_EQ(dynamic_cast<ISubSpecStdDev&>(*c).stdDev(), 0);
    EXPECT_EQ(dynamic_cast<ISubSpecParamStep&>(*c).paramStep(0), 0.01);
}

}  // namespace
}  // namespace ost
