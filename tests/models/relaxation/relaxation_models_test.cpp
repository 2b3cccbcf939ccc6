// Interfaces of the relaxation types: registry places, lines, ranges, the
// level-count setting, exported variables, the superparamagnetic weights,
// the sign of the anisotropic rate matrix and the 3×3 inverse.
#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "core/expr/compiled_expr.h"
#include "core/model/model_file.h"
#include "core/model/model_self_test.h"
#include "core/model/spectrum_model.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/baseline.h"
#include "models/distribution/distribution.h"
#include "models/relaxation/efg_relax.h"
#include "models/relaxation/many_state_relax.h"
#include "models/relaxation/relax_doublet.h"
#include "models/relaxation/relax_sextet.h"
#include "models/relaxation/spin_relax.h"
#include "models/relaxation/two_state_relax.h"
#include "tests/models/relaxation/relaxation_fixtures.h"

namespace ost {
namespace {

using test::area;
using test::axis;
using test::eval;
using test::eval_at;
using test::fe57;
using test::make;
using test::make_levels;

// Checks the nine relaxation line shapes from outside, through the factory and the interfaces they
// offer. A test creates a type, hands it a flat parameter vector in that type's own order, and
// compares its lines, ranges, guesses, curves or derivatives with formulas and sums worked out in
// the test. The many-state types also carry a level count, which is set through their settings
// text and followed into the description, the curve, the exported expressions and the model text.
// That count has to be set before anything is evaluated or exported, since the curve and the
// exported texts depend on it.
TEST(RelaxationRegistry, NineTypesInTheirMenuPlaces) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    const auto& names = test::kRelaxationTypes;
    // The highest place asked for below is 37, so the table needs at least 38 entries before the
    // lookups make sense.
    ASSERT_GT(f.size(), 37u);
    EXPECT_EQ(f.name_at(27), u"");
    EXPECT_EQ(f.name_at(37), u"");
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(to_utf8(names[i]));
        EXPECT_EQ(f.name_at(28 + i), names[i]);
        EXPECT_FALSE(f.is_hidden(28 + i));
        // A type cannot be created without an isotope: the same place throws for null and gives an
        // object for Fe57.
        EXPECT_THROW(f.create_at(28 + i, nullptr), std::runtime_error);
        const SubSpecPtr s = f.create_at(28 + i, &fe57());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->name(), names[i] + u" (Fe57)");
        const SubSpecPtr c = s->clone();
        EXPECT_EQ(c->name(), s->name());
        // The clone is held by c alone, so its count starts at 1 and is not copied from the
        // source, which has its own holder.
        EXPECT_EQ(c->ref_count(), 1);
        EXPECT_TRUE(side_interface<ILineInfo>(s)
                        ->lineInfo(std::vector<double>(s->paramCount(), 1), span2d{})
                        .empty());
    }
    // Old names of stored model files.
    EXPECT_TRUE(f.create_by_name(u"Fluctuating EFG", &fe57()));
    EXPECT_TRUE(f.create_by_name(u"Fluctuating MMF", &fe57()));
    EXPECT_TRUE(f.create_by_name(u"Two level charge relaxation doublet", &fe57()));
}

TEST(RelaxationModels, LineGroupsAndRanges) {
    struct Row {
        SubSpecPtr s;
        std::vector<double> p;
        std::vector<size_t> groups;
    };
    // Relative area of the innermost sextet lines. With 0.6 for the middle pair, the vectors below
    // describe lines in the ratio 1 : 0.6 : 1/3.
    const double t = 1.0 / 3;
    // Each row ends with the expected size of every group, in order: {6, 6, 6} means three groups
    // of six lines, {2} a single pair.
    const Row rows[] = {
        {make<RelaxDoublet>(), {1, 1, 0, 1, 0.5, -2, 0, 1, 0.2}, {2, 2}},
        {make<RelaxSextet>(), {1, 0.6, t, 0, 0, 330, 0, 1, 0.2}, {6}},
        {make<TwoStateRelaxSextet>(), {1, 0.6, t, 0, 0, 330, 0.1, 0, 200, 0, 1, 0.19}, {6, 6}},
        {make<SpinRelaxSextet>(), {1, 0.6, t, 0, 0, 330, 0, 0.5, 0.2, 5, 8, 9}, {6, 6, 6}},
        {make<ManyStateRelaxSextet>(), {1, 0.6, t, 0, 0, 330, 0, 0.5, 0.2, 1.5, 1}, {6}},
        {make<ManyStateSPRelaxSextet>(), {1, 0.6, t, 0, 0, 330, 0, 1, 0, 0.2, 1, 1.5}, {6}},
        {make<FluctuatingMMF>(), {1, 0.6, t, 0, 0, 330, 0, 0.2}, {6}},
        {make<FluctuatingEFG>(), {1, 1, 0, -1, 0, 0.2}, {2}},
        {make<AnisotropicEFG>(), {1, 0.5, 1, 0, 1, 0, 0, t, t, 0.25}, {2}},
    };
    // The span is per unit of field, so times 330 it is the distance between the outer lines, and
    // half of that reaches from the centre to one of them. The absolute value makes this a length
    // whatever the sign of the span.
    const double half_span = std::abs(fe57().sextet_span) * 330 / 2;
    for (const Row& r : rows) {
        SCOPED_TRACE(to_utf8(r.s->name()));
        const LinePosGroups g = side_interface<ILinePos>(r.s)->linePositions(r.p);
        ASSERT_EQ(g.size(), r.groups.size());
        for (size_t k = 0; k < g.size(); ++k) EXPECT_EQ(g[k].size(), r.groups[k]);
        const auto range = side_interface<ISubSpecRange>(r.s)->range(r.p);
        EXPECT_LT(range.first, range.second);
        // Every listed line lies inside the range.
        for (const auto& group : g)
            for (double pos : group) {
                // Both comparisons are strict: a line exactly on the edge of the range fails too.
                EXPECT_GT(pos, range.first);
                EXPECT_LT(pos, range.second);
            }
    }
    // The ranges of known parameter sets.
    auto range = [](const SubSpecPtr& s, std::vector<double> p) {
        return side_interface<ISubSpecRange>(s)->range(p);
    };
    // The reach is 12 times the width plus the splitting: 12·0.2 + 1 = 3.4. The splitting is given
    // as −1, so its sign must not shrink the range.
    EXPECT_NEAR(range(make<FluctuatingEFG>(), {1, 1, 0, -1, 0, 0.2}).first, -3.4, 1e-12);
    EXPECT_NEAR(range(make<FluctuatingEFG>(), {1, 1, 0, -1, 0, 0.2}).second, 3.4, 1e-12);
    const auto aniso = range(make<AnisotropicEFG>(), {1, 0.5, 1, 0, 1, 0, 0, t, t, 0.25});
    // Centre 0.5, reach 12·0.25 + 1 = 4, hence −3.5 and 4.5.
    EXPECT_NEAR(aniso.first, -3.5, 1e-12);
    EXPECT_NEAR(aniso.second, 4.5, 1e-12);
    for (const SubSpecPtr& s : {make<RelaxSextet>(), make<FluctuatingMMF>()}) {
        std::vector<double> p = {1, 0.6, t, 0.1, 0, 330, 0, 0.2};
        // The eight values fit FluctuatingMMF. RelaxSextet takes one more parameter just before
        // the width, so 1.0 goes in at index 7 and the width 0.2 moves to the end.
        if (p.size() < s->paramCount()) p.insert(p.begin() + 7, 1.0);
        const auto r = range(s, p);
        // The shift 0.1 moves both ends alike, and 12·0.2 = 2.4 is added on each side.
        EXPECT_NEAR(r.first, 0.1 - half_span - 2.4, 1e-9);
        EXPECT_NEAR(r.second, 0.1 + half_span + 2.4, 1e-9);
    }
    // Two state: 12·0.19 = 2.28 beyond the outermost line of either site.
    const auto two =
        range(make<TwoStateRelaxSextet>(), {1, 0.6, t, 0, 0, 330, 0.1, 0, 200, 0, 1, 0.19});
    // The site with field 330 sets both ends. The other one, with field 200, is shifted by 0.1 but
    // its lines stay inside.
    EXPECT_NEAR(two.first, -half_span - 2.28, 1e-9);
    EXPECT_NEAR(two.second, half_span + 2.28, 1e-9);
    // Many-state: the largest of the three widths.
    const auto many =
        range(make<ManyStateRelaxSextet>(), {1, 0.6, t, 0, 0, 330, 0, 0.5, 0.2, 1.5, 1});
    // The last two parameters multiply the width 0.2: the candidates are 0.2, 0.2·1.5 = 0.3 and
    // 0.2·1 = 0.2, so the range takes 0.3 and reaches 3.6 past the outer line.
    EXPECT_NEAR(many.second, half_span + 12 * 0.3, 1e-9);
}

TEST(RelaxationModels, InitialGuesses) {
    SpectrumEstimate e;
    // reset comes first: it would otherwise undo the two fields set below.
    e.reset();
    e.centroid = 0.4;
    e.half_depth_span = 10;
    const double gt = fe57().natural_width;
    const relax::Consts k = relax::consts(&fe57());
    // Two field estimates are in use. H puts the outermost line, whose position per unit of field
    // is the bracket times mv, at half the observed span of 10. Hn first takes 2·Γτ off the span
    // and divides by the full line distance per unit of field. The rows below show which type uses
    // which.
    const double H = std::abs(0.5 * 10 / ((1.5 * k.g_ex - 0.5 * k.g_gr) * k.mv));
    const double Hn = (10 - 2 * gt) / std::abs(k.span);
    struct Row {
        SubSpecPtr s;
        std::vector<double> expected;
    };
    const double t = 1.0 / 3;
    const Row rows[] = {
        {make<RelaxDoublet>(), {1, 1, 0.4, 3 * gt, 0.4, 3 * gt, 0, 1, 2.5 * gt}},
        {make<RelaxSextet>(), {1, 2 * t, t, 0.4, 0, Hn, 0, 1, 2.5 * gt}},
        {make<TwoStateRelaxSextet>(), {1, 2 * t, t, 0.4, 0, H, 0.4, 0, H, 0, 1, 2.5 * gt}},
        {make<SpinRelaxSextet>(), {1, 2 * t, t, 0.4, 0, H, 0, 0, 2.5 * gt, 5, 8, 9}},
        {make<ManyStateRelaxSextet>(), {1, 2 * t, t, 0.4, 0, H, 0, 0, 2.5 * gt, 1, 1}},
        {make<ManyStateSPRelaxSextet>(), {1, 2 * t, t, 0.4, 0, H, 0, 0, 0, 2.5 * gt, 1, 1}},
        {make<FluctuatingMMF>(), {1, 2 * t, t, 0.4, 0, Hn, 0, 2.5 * gt}},
        {make<FluctuatingEFG>(), {1, 1, 0.4, 3 * gt, 0, 2.5 * gt}},
        {make<AnisotropicEFG>(), {1, 0.4, 3 * gt, 0, 1, 0, 0, t, t, 2.5 * gt}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(to_utf8(r.s->name()));
        // Filled with −99 so that a parameter the guess leaves untouched keeps a value that
        // matches no expected entry.
        std::vector<double> p(r.s->paramCount(), -99);
        r.s->initialGuess(e, p);
        for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], r.expected[i], 1e-12) << i;
    }
    // A narrow spectrum gives no field to the sextets that subtract 2·Γτ.
    e.half_depth_span = 2 * gt;
    std::vector<double> p(8);
    make<FluctuatingMMF>()->initialGuess(e, p);
    // Index 5 is the field. Its numerator is 2·gt − 2·gt, so the result is exactly 0 and needs no
    // tolerance.
    EXPECT_EQ(p[5], 0);
}

// ---- Level count setting

TEST(ManyStateModels, LevelCountSetting) {
    for (const SubSpecPtr& s : {make<ManyStateRelaxSextet>(), make<ManyStateSPRelaxSextet>()}) {
        SCOPED_TRACE(to_utf8(s->name()));
        auto* data = side_interface<ISubSpecData>(s);
        auto* desc = side_interface<ISubSpecDesc>(s);
        auto* props = side_interface<ISubSpecProperties>(s);
        ASSERT_TRUE(data && desc && props);
        // The description is the level count in use, which makes it the probe for the count
        // throughout this test.
        EXPECT_EQ(desc->description(), u"101");
        EXPECT_TRUE(data->init(SubSpecInitArgs{}));
        // The saved key is "Levels (2S+1)" with the space, the brackets and the plus sign each
        // written as $ and four hex digits. The count follows after the last bar.
        EXPECT_EQ(data->save(), u"0|Levels$0020$00282S$002b1$0029|101");

        struct Load {
            std::u16string value;
            std::u16string description;
        };
        // The count in use is held within 2 … 10000, so 1 becomes 2 and 20000 becomes 10000, while
        // text that is no number falls back to 101. Loading reports success in all four cases.
        for (const Load& l :
             {Load{u"1", u"2"}, Load{u"20000", u"10000"}, Load{u"abc", u"101"}, Load{u"7", u"7"}}) {
            const SubSpecPtr fresh = s->clone();
            auto* d = side_interface<ISubSpecData>(fresh);
            EXPECT_TRUE(d->load(u"0|Levels$0020$00282S$002b1$0029|" + l.value));
            EXPECT_EQ(side_interface<ISubSpecDesc>(fresh)->description(), l.description);
            // The list keeps what was read, except an unreadable count.
            const std::u16string kept = l.value == u"abc" ? u"101" : l.value;
            // The stored text and the count in use can therefore differ: after loading 20000 the
            // description says 10000 but save still writes 20000.
            EXPECT_EQ(d->save(), u"0|Levels$0020$00282S$002b1$0029|" + kept);
        }
        const SubSpecPtr empty = s->clone();
        EXPECT_TRUE(side_interface<ISubSpecData>(empty)->load(u""));
        EXPECT_EQ(side_interface<ISubSpecDesc>(empty)->description(), u"101");

        // Edits: accepted and readable, declined, unreadable.
        EXPECT_TRUE(props->editProperties([](KWList& list) {
            kw_set_int(list, u"Levels (2S+1)", 5);
            return true;
        }));
        EXPECT_EQ(desc->description(), u"5");
        // False comes back in two cases: the callback declines, or it accepts but leaves a count
        // that cannot be read. In both the count stays at the 5 set before.
        EXPECT_FALSE(props->editProperties([](KWList&) { return false; }));
        EXPECT_FALSE(props->editProperties([](KWList& list) {
            kw_set_string(list, u"Levels (2S+1)", u"x", 0);
            return true;
        }));
        EXPECT_EQ(desc->description(), u"5");
        // The callback is called without a test for emptiness, so an empty one surfaces as the
        // standard exception.
        EXPECT_THROW(props->editProperties({}), std::bad_function_call);
        // A clone starts again at 101 levels.
        EXPECT_EQ(side_interface<ISubSpecDesc>(s->clone())->description(), u"101");
    }
}

// The level count reaches the curve: 2 levels flip ±H, 3 add the level
// m = 0 with its lines at δ ± ε.
TEST(ManyStateModels, LevelCountChangesTheCurve) {
    // The eighth value is p = 1, which gives all levels equal weight, and ln(R) = 0 keeps
    // relaxation slow, so each level shows its own lines.
    const std::vector<double> p = {1, 0.7, 0.3, 0, 0, 330, 0, 1, 0.25, 1, 1};
    auto loaded = [&](std::u16string_view count) {
        const SubSpecPtr s = make<ManyStateRelaxSextet>();
        side_interface<ISubSpecData>(s)->load(u"0|Levels$0020$00282S$002b1$0029|" +
                                              std::u16string(count));
        return eval_at(s, 0, p);
    };
    // At x = 0 two levels leave only the far tails of lines at ±H. A third level brings a third of
    // the area to the centre, where with width 0.25 the peak is about 2/(π·0.25)/3 ≈ 0.85.
    EXPECT_LT(loaded(u"2"), 0.05);
    EXPECT_GT(loaded(u"3"), 0.5);
}

// ---- Exported variables

std::vector<std::pair<std::u16string, std::u16string>> exports(const SubSpecPtr& s, size_t N) {
    // Collects name and text in the order they are handed out. The tests rely on that order:
    // average, average of the absolute value, then S. N is the component number that appears
    // inside the names, and s must be a type that implements IModelExtVars.
    std::vector<std::pair<std::u16string, std::u16string>> out;
    dynamic_cast<IModelExtVars*>(s.get())->exportVars(
        N, [&out](std::u16string n, std::u16string t) { out.emplace_back(n, t); });
    return out;
}

TEST(ManyStateModels, ExportedTexts) {
    {
        const auto v = exports(make_levels<ManyStateRelaxSextet>(3), 1);
        // Stops here on a wrong count, since the entries are then read by index.
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0].first, u"[1:Sz_avg]");
        // With three levels S = 1, and the numerator runs over m = 1, 0, −1 with the powers
        // p^(m+S) = p², p, 1. At p = 0.7 this is (0.49 − 1)/(0.49 + 0.7 + 1) ≈ −0.233.
        EXPECT_EQ(v[0].second, u"(+1*[1:p]^2+0*[1:p]-1)/(+[1:p]^2+[1:p]+1)");
        EXPECT_EQ(v[1].first, u"[1:\u23B9Sz\u23B8_avg]");
        // Same denominator, but the numerator uses |m|, so the last term turns positive: 1.49/2.19
        // ≈ 0.680 at p = 0.7.
        EXPECT_EQ(v[1].second, u"(+1*[1:p]^2+0*[1:p]+1)/(+[1:p]^2+[1:p]+1)");
        EXPECT_EQ(v[2].first, u"[1:S]");
        EXPECT_EQ(v[2].second, u"1");
    }
    {
        const auto v = exports(make_levels<ManyStateRelaxSextet>(2), 1);
        EXPECT_EQ(v[0].second, u"(+0.5*[1:p]-0.5)/(+[1:p]+1)");
        EXPECT_EQ(v[1].second, u"(+0.5*[1:p]+0.5)/(+[1:p]+1)");
        EXPECT_EQ(v[2].second, u"0.5");
    }
    {
        const auto v = exports(make<ManyStateRelaxSextet>(), 1);
        // The default 101 levels give S = 50 and powers from 100 down to 0. Checking the start,
        // the junction of numerator and denominator, and the end covers the coefficients 50 and 49
        // at one side and −48, −49, −50 at the other.
        EXPECT_TRUE(v[0].second.starts_with(u"(+50*[1:p]^100+49*[1:p]^99"));
        EXPECT_NE(v[0].second.find(u"-48*[1:p]^2-49*[1:p]-50)/(+[1:p]^100+"), std::u16string::npos);
        EXPECT_TRUE(v[0].second.ends_with(u"+[1:p]^2+[1:p]+1)"));
        EXPECT_EQ(v[2].second, u"50");
    }
    {
        const auto v = exports(make_levels<ManyStateSPRelaxSextet>(3), 1);
        EXPECT_EQ(v[0].first, u"[1:Sz_avg]");
        // Each exponent is x·(α·x − h) less the common offset (|α| + α)/2 + |h|, which equals
        // max(α, 0) + |h|. As |x| ≤ 1, the first part cannot exceed the offset, so no exponential
        // exceeds 1, and the offset cancels in the ratio. For α = 750, h = 0 the outer levels give
        // exp(0) in place of exp(750).
        EXPECT_EQ(v[0].second,
                  u"(1*exp(1*([1:α]*1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+0*exp(0*([1:α]*0-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+-1*exp(-1*([1:α]*-1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h]))))"
                  u"/(exp(1*([1:α]*1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+exp(0*([1:α]*0-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+exp(-1*([1:α]*-1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h]))))");
        EXPECT_EQ(v[1].second,
                  u"(1*exp(1*([1:α]*1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+0*exp(0*([1:α]*0-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+1*exp(-1*([1:α]*-1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h]))))"
                  u"/(exp(1*([1:α]*1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+exp(0*([1:α]*0-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+exp(-1*([1:α]*-1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h]))))");
        EXPECT_EQ(v[2].second, u"1");
    }
    {
        const auto v = exports(make_levels<ManyStateSPRelaxSextet>(2), 1);
        // Two levels show the two scales apart: the factor before exp is m = ±0.5, while inside
        // the exponent stands x = m/S = ±1.
        EXPECT_EQ(v[0].second,
                  u"(0.5*exp(1*([1:α]*1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+-0.5*exp(-1*([1:α]*-1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h]))))"
                  u"/(exp(1*([1:α]*1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h])))"
                  u"+exp(-1*([1:α]*-1-[1:h])-((abs([1:α])+[1:α])/2+abs([1:h]))))");
        EXPECT_EQ(v[2].second, u"0.5");
    }
    // An empty receiver is not skipped; the first variable handed to it throws.
    EXPECT_THROW(
        dynamic_cast<IModelExtVars*>(make<ManyStateSPRelaxSextet>().get())->exportVars(1, {}),
        std::bad_function_call);
}

// In a model the exported names expand to the population averages of the
// value path: Σ m·P_m / Σ P_m.
TEST(ManyStateModels, ExportedVariablesEvaluateInAModel) {
    struct Row {
        SubSpecPtr s;
        int n;
        size_t first_param;  // p, or α then h
        std::vector<double> level;
    };
    for (int n : {2, 5, 12}) {
        SCOPED_TRACE(n);
        // The levels are m = S, S − 1, … −S. For n = 12 that is 5.5 down to −5.5, so half-integer
        // spins are covered along with n = 5, where S = 2.
        const double S = (n - 1) * 0.5;
        // Many-state: P_m ∝ p^(m+S).
        {
            SpectrumModel model;
            // The baseline takes place 0, which makes the relaxation component number 1, the
            // number used in the names below.
            model.append_subspec(make<BaseLine>());
            model.append_subspec(make_levels<ManyStateRelaxSextet>(n));
            std::vector<double> values(model.param_count(), 0.0);
            const double p = 0.7;
            // Offset 7 is the place of p in this type's parameters. The others may stay 0 because
            // the averages depend on p alone.
            values[model.subspecs[1]->first_param + 7] = p;
            double sum = 0, msum = 0, asum = 0;
            for (int k = 0; k < n; ++k) {
                const double m = S - k, w = std::pow(p, m + S);
                sum += w;
                msum += m * w;
                asum += std::abs(m) * w;
            }
            auto value = [&](std::u16string_view text) {
                auto c = SpectrumModel::compile_expression(text, &model);
                EXPECT_TRUE(c) << c.message();
                // A text that does not compile yields NaN, so the comparison that follows fails as
                // well and no missing result is dereferenced.
                return c ? c.value()->value(values) : NAN;
            };
            EXPECT_NEAR(value(u"[1:Sz_avg]"), msum / sum, 1e-12);
            EXPECT_NEAR(value(u"[1:\u23B9Sz\u23B8_avg]"), asum / sum, 1e-12);
            // Zero tolerance: 0.5, 2 and 5.5 are exact in binary, so S has to come through
            // unrounded.
            EXPECT_NEAR(value(u"[1:S]"), S, 0);
        }
        // Superparamagnetic: P_m ∝ exp(x·(α·x − h)), x = m/S.
        {
            SpectrumModel model;
            model.append_subspec(make<BaseLine>());
            model.append_subspec(make_levels<ManyStateSPRelaxSextet>(n));
            std::vector<double> values(model.param_count(), 0.0);
            const double alpha = 3.1, h = 0.4;
            // This type has α at offset 7 and h at offset 8, where the other one has p and then
            // the width.
            values[model.subspecs[1]->first_param + 7] = alpha;
            values[model.subspecs[1]->first_param + 8] = h;
            double sum = 0, msum = 0;
            for (int k = 0; k < n; ++k) {
                const double m = S - k, x = m / S, w = std::exp(x * (alpha * x - h));
                sum += w;
                msum += m * w;
            }
            auto c = SpectrumModel::compile_expression(u"[1:Sz_avg]", &model);
            ASSERT_TRUE(c) << c.message();
            // The average can be as large as S, so the tolerance grows with it.
            EXPECT_NEAR(c.value()->value(values), msum / sum, 1e-12 * S);
        }
    }
}

// The exported averages stay finite wherever the curve is: at large α or
// |h| the plain weights overflow (α = 750, h = 0 gave NaN), yet the ratios
// are the long-double averages of the relative weights.
TEST(ManyStateModels, ExportedAveragesAtLargeExponents) {
    struct Case {
        int n;
        double alpha, h;
    };
    // The rows reach the different places where the largest weight can sit. A large positive α
    // favours the outer levels, a negative α such as −800 the middle one, and a large h a single
    // end, chosen by its sign. With α = h = 0 all weights are equal, and 101 levels make the
    // longest expression.
    const Case cases[] = {
        {5, 750, 0},    {5, 1e5, 0},       {12, 709, 0.3},  {2, 1e5, 1e5},
        {5, 2000, 800}, {12, 0, -1e4},     {101, 1e5, 1e3}, {12, 3.1, -0.4},
        {5, 0, 0},      {12, 1e4, -37.25}, {5, -800, 0},    {12, -40, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << ", α " << c.alpha << ", h " << c.h);
        SpectrumModel model;
        model.append_subspec(make<BaseLine>());
        model.append_subspec(make_levels<ManyStateSPRelaxSextet>(c.n));
        std::vector<double> values(model.param_count(), 0.0);
        values[model.subspecs[1]->first_param + 7] = c.alpha;
        values[model.subspecs[1]->first_param + 8] = c.h;
        const long double S = (c.n - 1) * 0.5L;
        std::vector<long double> e(c.n);
        for (int k = 0; k < c.n; ++k) {
            const long double x = (S - k) / S;
            e[k] = x * (c.alpha * x - c.h);
        }
        // Subtracting the largest exponent makes the largest weight exp(0) = 1. The sum is then at
        // least 1 and cannot overflow, and levels that underflow to 0 are too small to matter.
        const long double top = *std::max_element(e.begin(), e.end());
        long double sum = 0, msum = 0, asum = 0;
        for (int k = 0; k < c.n; ++k) {
            const long double w = std::exp(e[k] - top), m = S - k;
            sum += w;
            msum += m * w;
            asum += std::abs(m) * w;
        }
        auto value = [&](std::u16string_view text) {
            auto compiled = SpectrumModel::compile_expression(text, &model);
            EXPECT_TRUE(compiled) << compiled.message();
            return compiled ? compiled.value()->value(values) : NAN;
        };
        const double sz = value(u"[1:Sz_avg]"), abs_sz = value(u"[1:\u23B9Sz\u23B8_avg]");
        EXPECT_NEAR(sz, double(msum / sum), 1e-12 * double(S));
        EXPECT_NEAR(abs_sz, double(asum / sum), 1e-12 * double(S));
    }
}

// ---- Superparamagnetic weights

// α inside its bounds (0 … ∞) used to overflow the weights exp(α·x² − h·x)
// above about 710, and neighbours far below the largest weight both
// underflowed to a 0/0 ratio. Taken relative to the largest weight, the
// curve stays finite, keeps its area and, for slow relaxation, is the
// sextet of the outer levels ±H.
TEST(ManyStateModels, LargeSuperparamagneticWeightsStayFinite) {
    // 401 points over 16 mm/s, a step of 0.04, which is several points per line at the width 0.25.
    const std::vector<double> x = axis(-8, 8, 401);
    const double r2 = 0.7, r3 = 0.3, G = 0.25;
    // Scales the six areas to a total of 1: with 0.7 and 0.3 this is 1/(2·2) = 0.25, and 2·(0.25 +
    // 0.175 + 0.075) = 1.
    const double a1 = 1 / (2 * (1 + r2 + r3));
    const std::vector<double> areas = {a1, a1 * r2, a1 * r3, a1 * r3, a1 * r2, a1};
    const relax::Consts k = relax::consts(&fe57());
    for (double alpha : {711.0, 2000.0, 1e5}) {
        SCOPED_TRACE(alpha);
        const SubSpecPtr s = make_levels<ManyStateSPRelaxSextet>(41);
        for (double lnr : {0.0, 16.0}) {
            const std::vector<double> p = {1, r2, r3, 0, 0.05, 330, lnr, alpha, 0, G, 1, 1};
            const std::vector<double> f = eval(s, x, p);
            // One row of 13 per point: the value first, then the derivatives by the 12 parameters.
            // Entry c of point i is at i·13 + c.
            std::vector<double> d(x.size() * 13);
            s->calcDerivs(x, p, d);
            for (size_t i = 0; i < x.size(); ++i) {
                ASSERT_TRUE(std::isfinite(f[i])) << x[i];
                for (size_t c = 0; c < 13; ++c) ASSERT_TRUE(std::isfinite(d[i * 13 + c])) << c;
            }
            EXPECT_NEAR(area(s, p), 1, 1e-3);
            // Only at the slow rate do the levels keep separate lines. The neighbour of an outer
            // level has x = 19/20, so even for α = 711 its weight is smaller by exp(−711·0.0975),
            // about exp(−69), and leaves no trace. With h = 0 both outer levels weigh the same,
            // and −H gives the lines of +H in reverse order, so one sextet describes both.
            if (lnr == 0) {
                for (size_t i = 0; i < x.size(); ++i) {
                    double expected = 0;
                    for (size_t j = 0; j < 6; ++j)
                        expected += test::lorentz(x[i], 0.05 * relax::eps_sign[j] + k.K[j] * 330, G,
                                                  areas[j]);
                    ASSERT_NEAR(f[i], expected, 1e-6);
                }
            }
        }
    }
}

// 10000 levels on Dual<13> need some 12 MB of working storage per call:
// it comes from the heap, so a thread with a 512 KB stack evaluates them.
TEST(ManyStateModels, TenThousandLevelsOnASmallStack) {
    // The starting values fail the checks below, so a body that never ran cannot pass: finite is
    // false, and value and dual_value differ.
    bool finite = false;
    double value = 0, dual_value = 1;
    // The body only stores its results in the captured variables; they are checked after the call
    // has returned.
    ASSERT_TRUE(test::run_on_stack(512 * 1024, [&] {
        const SubSpecPtr s = make_levels<ManyStateSPRelaxSextet>(10000);
        const std::vector<double> p = {1, 0.7, 0.3, 0, 0.05, 330, 6, 3, 0.2, 0.25, 1, 1};
        const std::vector<double> x = {-3.1, 0.4};
        std::vector<double> f(2), d(26);
        s->calc(x, p, f.data());
        s->calcDerivs(x, p, d);
        finite = std::isfinite(f[0]) && std::isfinite(f[1]);
        for (double v : d) finite = finite && std::isfinite(v);
        value = f[1];
        // Two points of 13 entries each: index 13 is the value at the second point, x = 0.4, as
        // computed along the derivative path.
        dual_value = d[13];
    }));
    EXPECT_TRUE(finite);
    // Compared without tolerance: plain numbers and dual numbers must go through the same steps
    // and round alike.
    EXPECT_EQ(value, dual_value);
}

// ---- Anisotropic gradient

// The rate matrix M carries the total rate out of each state on its
// diagonal (z₀ + M has eigenvalues of positive real part): the curve is
// positive with the area I at every rate. The opposite sign gives curves of
// area −I once the rates pass the line width.
TEST(AnisotropicEFG, PositiveSpectrumOfAreaI) {
    const SubSpecPtr s = make<AnisotropicEFG>();
    const std::vector<double> x = axis(-6, 6, 601);
    // The values are logarithms of rates. Most lie between 16 and 21, where the rates pass the
    // line width; 0 and 30 stand for the slow and the fast limit.
    for (double lnr : {0.0, 16.0, 17.5, 18.0, 19.0, 21.0, 30.0}) {
        // The pairs are the populations of x and y; z gets the rest: 0.35, 0.25 and 0.7.
        for (const auto& pops : {std::pair{0.35, 0.3}, std::pair{0.5, 0.25}, std::pair{0.2, 0.1}}) {
            SCOPED_TRACE(::testing::Message() << "ln " << lnr << " px " << pops.first);
            // The three rates differ by half a unit in the logarithm, so the states are not
            // interchangeable and a mixed-up index would not cancel out.
            const std::vector<double> p = {1.3,       0.1,       1,          lnr,         1.2,
                                           lnr - 0.5, lnr + 0.5, pops.first, pops.second, 0.25};
            for (double v : eval(s, x, p)) ASSERT_GT(v, 0);
            EXPECT_NEAR(area(s, p), 1.3, 2e-3);
        }
    }
    // px + py = 1 leaves no population in z: NaN, no failure.
    const std::vector<double> f = eval(s, {0.0, 1.0}, {1, 0, 1, 18, 1, 18, 18, 0.6, 0.4, 0.25});
    EXPECT_TRUE(std::isnan(f[0]) && std::isnan(f[1]));
}

TEST(AnisotropicEFG, ComplexInverseAgreesWithLu) {
    // A fixed seed gives the same 20 matrices on each run of one library.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int trial = 0; trial < 20; ++trial) {
        std::array<PlainComplex, 9> m;
        Eigen::Matrix3cd e;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Adding 3 moves the real part of the diagonal from −2 … 2 to 1 … 5. This makes a
                // nearly singular matrix unlikely, for which the absolute tolerance 1e-13 would be
                // too tight.
                const double re = u(rng) + (i == j ? 3 : 0), im = u(rng);
                // The flat array holds the rows one after another: element (1, 2) is entry 5.
                m[3 * i + j] = PlainComplex(re, im);
                e(i, j) = {re, im};
            }
        const std::array<PlainComplex, 9> inv = complex_inverse3(m);
        const Eigen::Matrix3cd ref = e.partialPivLu().inverse();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(inv[3 * i + j].real(), ref(i, j).real(), 1e-13);
                EXPECT_NEAR(inv[3 * i + j].imag(), ref(i, j).imag(), 1e-13);
            }
    }
}

// ---- Area for every rate

TEST(RelaxationModels, AreaIsIForEveryRate) {
    const double t = 1.0 / 3;
    // From the static pattern at 0 through the broadened shapes near the line width to the
    // averaged spectrum at 30. Relaxation only moves intensity about, so the area stays at the
    // first parameter, 1.
    for (double lnr : {0.0, 15.0, 17.0, 18.5, 20.0, 23.0, 30.0}) {
        SCOPED_TRACE(lnr);
        EXPECT_NEAR(area(make<RelaxDoublet>(), {1, 0.6, 0, 1, 0.5, -2, lnr, 2, 0.2}), 1, 1e-3);
        EXPECT_NEAR(area(make<RelaxSextet>(), {1, 0.6, t, 0, 0.1, 330, lnr, 3, 0.2}), 1, 1e-3);
        // The two sites differ in shift, in ε and in the sign of the field, so the area has to
        // hold while unlike sextets mix.
        EXPECT_NEAR(area(make<TwoStateRelaxSextet>(),
                         {1, 0.6, t, 0, 0.1, 330, 0.2, -0.1, -250, lnr, 0.4, 0.2}),
                    1, 1e-3);
        EXPECT_NEAR(area(make<SpinRelaxSextet>(), {1, 0.6, t, 0, 0.1, 330, lnr, 0.7, 0.2, 5, 8, 9}),
                    1, 1e-3);
        // 21 levels mean S = 10. The last two values widen lines by 1.2 and 1.1, which must leave
        // the area as it is.
        EXPECT_NEAR(area(make_levels<ManyStateRelaxSextet>(21),
                         {1, 0.6, t, 0, 0.1, 330, lnr - 3, 0.9, 0.2, 1.2, 1.1}),
                    1, 1e-3);
        EXPECT_NEAR(area(make_levels<ManyStateSPRelaxSextet>(21),
                         {1, 0.6, t, 0, 0.1, 330, lnr - 3, 4, 0.3, 0.2, 1.2, 1.1}),
                    1, 1e-3);
        EXPECT_NEAR(area(make<FluctuatingMMF>(), {1, 0.6, t, 0, 0.1, 330, lnr, 0.2}), 1, 1e-3);
        EXPECT_NEAR(area(make<FluctuatingEFG>(), {1, 0.6, 0, 1, lnr, 0.2}), 1, 1e-3);
    }
}

}  // namespace
}  // namespace ost

namespace ost {
namespace {

// The self-test's ten extra runs of the superparamagnetic model (101 levels,
// α = 32.6308, ln(R) = 5 … 50): value and derivative paths agree at every
// point. With Γ₁ = 0.297 the ±10 mm/s window also holds the area; with
// Γ₁ = 2 the Lorentzian tails outside it are some 6 % of the area, which
// the log reports as an area line, never as a disagreement of the paths.
TEST(ManyStateModels, SelfTestRunsOfTheSuperparamagneticModel) {
    std::ostringstream narrow;
    EXPECT_TRUE(selftest_many_state_sp_relax(fe57(), 0.297, narrow));
    EXPECT_EQ(narrow.str().find("deltau"), std::string::npos) << narrow.str();
    EXPECT_EQ(narrow.str().find("Area:"), std::string::npos) << narrow.str();
    std::ostringstream wide;
    // The result is not tested here, because area lines are expected at this width; the log text
    // tells them from a disagreement of the paths.
    selftest_many_state_sp_relax(fe57(), 2, wide);
    EXPECT_EQ(wide.str().find("deltau"), std::string::npos) << wide.str();
    // Each area line says where the missing area went.
    std::istringstream lines(wide.str());
    int area_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        // rfind with start position 0 matches only at the beginning of the line, so this keeps
        // lines that start with "Area: ".
        if (line.rfind("Area: ", 0) != 0) continue;
        ++area_lines;
        EXPECT_NE(line.find("error="), std::string::npos) << line;
        EXPECT_NE(line.find("(the missing area lies in the Lorentz tails beyond the test's "
                            "window of ±10 mm/s)"),
                  std::string::npos)
            << line;
    }
    // Without at least one area line the checks in the loop would pass having tested nothing.
    EXPECT_GT(area_lines, 0);
}

}  // namespace
}  // namespace ost

namespace ost {
namespace {

// The level count travels with the parameters in a model file, and the old
// parameter names ln(Ω) and Γ read as ln(R) and Γ₁.
TEST(ManyStateModels, LevelCountInTheModelFileText) {
    SpectrumModel model;
    model.append_subspec(make<ManyStateSPRelaxSextet>());
    auto* data = side_interface<ISubSpecData>(model.subspecs[0]->subspec);
    // Set before the text is written. 7 differs from the default 101, so finding it again later
    // shows that it came from the text.
    data->load(u"0|Levels$0020$00282S$002b1$0029|7");
    const std::vector<double> values = {1, 0.6, 0.3, 0.1, 0.05, 330, 12, 2, 0.1, 0.3, 1, 1};
    const std::vector<std::uint8_t> flags(12, 1);
    const std::vector<double> lower(12, -relax::inf), upper(12, relax::inf);
    const std::u16string text = subspec_param_text(*model.subspecs[0], values, flags, lower, upper);
    // The text is the type name, a colon and the parameters. The parser gets only what follows the
    // first colon.
    const size_t colon = text.find(u':');
    ASSERT_NE(colon, std::u16string::npos);
    EXPECT_EQ(text.substr(0, colon), u"Many-state superparamagnetic relaxation (Fe57)");

    const SubSpecPtr fresh = make<ManyStateSPRelaxSextet>();
    // Parsing returns the parameters and also changes the component it is given: fresh takes the
    // level count from the same text. Current names need no alias, hence the null.
    const ParamSet read = parse_subspec_params(text.substr(colon + 1), fresh, nullptr);
    EXPECT_EQ(side_interface<ISubSpecDesc>(fresh)->description(), u"7");
    // Exact equality requires the text to hold enough digits for values such as 0.1 and 0.3 to
    // return bit for bit.
    EXPECT_EQ(read.values, values);

    // The alias is looked up under the bare type name, without the isotope suffix seen in the text
    // above.
    const ModelAlias* alias =
        lookup_model_alias(model_aliases, u"Many-state superparamagnetic relaxation");
    std::u16string old_text = text.substr(colon + 1);
    for (const auto& [from, to] :
         {std::pair<std::u16string, std::u16string>{u"ln(R)=", u"ln(Ω)="}, {u"Γ₁=", u"Γ="}})
        old_text.replace(old_text.find(from), from.size(), to);
    const SubSpecPtr old = make<ManyStateSPRelaxSextet>();
    // Through the alias, ln(Ω) has to bring back 12 and Γ has to bring back 0.3, in the places of
    // ln(R) and Γ₁.
    EXPECT_EQ(parse_subspec_params(old_text, old, alias).values, values);
}

// A distribution may spread any of the nine over its shift.
TEST(RelaxationRegistry, DistributionsWrapRelaxationTypes) {
    const std::vector<double> x = axis(-5, 5, 11);
    for (size_t i = 28; i <= 36; ++i) {
        const SubSpecPtr inner = SubSpecFactory::instance().create_at(i, &fe57());
        SCOPED_TRACE(to_utf8(inner->name()));
        // Finds the index of the first parameter of kind shift, which differs between types. Each
        // type must have one, since the loop ends only there.
        int64_t shift = 0;
        while (inner->paramDesc(static_cast<size_t>(shift)).kind != quantity::shift) ++shift;
        const size_t P = inner->paramCount();
        SubSpecPtr d(new Distribution(inner));
        static_cast<Distribution*>(d.get())->setup(3, std::span<const int64_t>(&shift, 1));
        // The distribution adds parameters of its own to those of the inner type. The count is
        // read after setup, and the vector for the guess is sized from it.
        EXPECT_GT(d->paramCount(), P);
        std::vector<double> p(d->paramCount(), 0.0);
        SpectrumEstimate e;
        e.reset();
        d->initialGuess(e, p);
        std::vector<double> f(x.size());
        d->calc(x, p, f.data());
        for (double v : f) EXPECT_TRUE(std::isfinite(v));
    }
}

}  // namespace
}  // namespace ost
