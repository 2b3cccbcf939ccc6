/*
 * Applies single edits to small models and checks that whatever refers to a sub-spectrum,
 * parameter or expression by number still means the same thing afterwards. Links and expression
 * texts hold positions, so an insert, move or removal has to renumber both and free the links
 * whose source is gone. Most tests start from five Lorentz lines with three parameters each, which
 * makes the expected indices easy to work out. Others cover the x ranges, baselines, colours,
 * starting estimates, parameter errors and distribution edits on lines that are no distribution.
 */
#include <gtest/gtest.h>

#include "core/expr/compiled_expr.h"
#include "core/model/spectrum_model.h"
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

using Ranges = std::vector<std::pair<double, double>>;

// Pairs can be compared and printed by GoogleTest, so a failing row shows both lists.
Ranges ranges_of(const SpectrumModel& m) {
    Ranges out;
    for (const XRange& r : m.xranges) out.emplace_back(r.from, r.to);
    return out;
}

TEST(ModelEdits, RemoveXRange) {
    struct Row {
        Ranges before;
        double a, b;
        Ranges after;
    };
    // The first row cuts the end of one range and the start of the next; the second splits a range
    // in two. In the third the removed width is 5000.5, so a remnant must be wider than about 5 to
    // stay, and 0.5 is not.
    const Row rows[] = {
        {{{-10, -5}, {5, 10}}, -7, 7, {{-10, -7}, {7, 10}}},
        {{{0, 10}}, 4, 6, {{0, 4}, {6, 10}}},
        // The remnant [0.5, 1] is narrower than a thousandth of the removed width.
        {{{0, 1}}, -5000, 0.5, {}},
        {{{0, 1}, {2, 3}}, -1, 5, {}},
        {{{0, 1}}, 2, 3, {{0, 1}}},
        {{{0, 10}}, 8, 20, {{0, 8}}},
    };
    for (const Row& r : rows) {
        SpectrumModel m;
        for (const auto& [f, t] : r.before) m.xranges.push_back({f, t});
        m.remove_xrange(r.a, r.b);
        EXPECT_EQ(ranges_of(m), r.after) << r.a << ".." << r.b;
    }
}

TEST(ModelEdits, NormalizeXRangesSortsAndMerges) {
    SpectrumModel m;
    // Out of order on purpose. {0, 2} and {1, 3} overlap and {3, 4} only touches them at 3, yet
    // all three become {0, 4}; the gap from 4 to 5 keeps {5, 6} apart.
    m.xranges = {{5, 6}, {0, 2}, {1, 3}, {3, 4}, {8, 9}};
    m.normalize_xranges();
    EXPECT_EQ(ranges_of(m), (Ranges{{0, 4}, {5, 6}, {8, 9}}));
    EXPECT_EQ(m.xrange_count(), 3u);
    double f = 0, t = 0;
    m.xrange(1, f, t);
    EXPECT_EQ(f, 5);
    EXPECT_EQ(t, 6);
}

// Five Lorentz lines, each parameter k of line p at 3p + k.
SpectrumModel five_lines() {
    SpectrumModel m;
    for (int i = 0; i < 5; ++i) m.append_subspec(test::lorentz());
    return m;
}

// Gives the parameter a link follows. Tests dereference the result only where the link must still
// follow a parameter, and ask `is_free` where it must not.
const ParamRef* source_of(const SpectrumModel& m, size_t pos, size_t param) {
    return m.subspecs[pos]->links[param].param_source();
}

TEST(ModelEdits, RemoveSubspecRenumbersLinksAndTexts) {
    SpectrumModel m = five_lines();
    m.subspecs[0]->links[0] = {ParamRef{4, 0}, 2.0};
    m.subspecs[1]->links[1] = {ParamRef{2, 1}, 3.0};
    m.insert_expression(0, u"E", u"[4:I]+[1:δ]");
    m.insert_expression(1, u"Gone", u"[2:Γ]");
    m.subspecs[3]->links[2] = {std::size_t{1}, 0.5};
    m.subspecs[4]->links[2] = {std::size_t{0}, 0.25};

    m.remove_subspec(2);
    ASSERT_EQ(m.subspec_count(), 4u);
    EXPECT_EQ(m.param_count(), 12u);
    EXPECT_EQ(*source_of(m, 0, 0), (ParamRef{3, 0}));
    // The source was the removed line itself: the link is freed and its factor set to 0.
    EXPECT_TRUE(m.subspecs[1]->links[1].is_free());
    EXPECT_EQ(m.subspecs[1]->links[1].factor, 0.0);
    EXPECT_EQ(m.expressions[0].text, u"[3:I]+[1:δ]");
    // [1:δ] is parameter 3 * 1 + 1 = 4 and [3:I] is 3 * 3 = 9.
    EXPECT_EQ(std::vector<size_t>(m.expressions[0].read_params.begin(),
                                  m.expressions[0].read_params.end()),
              (std::vector<size_t>{4, 9}));
    // The expression that read the removed line no longer compiles; its link is freed.
    EXPECT_EQ(m.expressions[1].text, u"[?:Γ]");
    EXPECT_FALSE(m.expressions[1].compiled);
    // A link freed because its expression stopped compiling keeps its factor, unlike the link to
    // the removed line above.
    EXPECT_TRUE(m.subspecs[2]->links[2].is_free());
    EXPECT_EQ(m.subspecs[2]->links[2].factor, 0.5);
    // The broken expression stays in the list, so expression indices do not shift.
    EXPECT_EQ(*m.subspecs[3]->links[2].expression_source(), 0u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.subspecs[i]->position, i);
        EXPECT_EQ(m.subspecs[i]->first_param, 3 * i);
    }
    EXPECT_EQ(m.area_exprs.size(), 5u);
    EXPECT_EQ(m.area_exprs[3].text, u"[3:I]");
}

TEST(ModelEdits, MoveSubspecRotates) {
    SpectrumModel m = five_lines();
    std::vector<SubModel*> before;
    // The addresses identify the sub-models: a move reorders the pointers that own them and must
    // not create new objects.
    for (const auto& s : m.subspecs) before.push_back(s.get());
    for (size_t p = 1; p <= 3; ++p) m.subspecs[0]->links[p - 1] = {ParamRef{p, 0}, 1.0};
    m.insert_expression(0, u"E", u"[1:I]+[2:I]+[3:I]");

    m.move_subspec(1, 3);
    EXPECT_EQ(m.subspecs[3].get(), before[1]);
    EXPECT_EQ(m.subspecs[1].get(), before[2]);
    EXPECT_EQ(m.subspecs[2].get(), before[3]);
    EXPECT_EQ(source_of(m, 0, 0)->position, 3u);
    EXPECT_EQ(source_of(m, 0, 1)->position, 1u);
    EXPECT_EQ(source_of(m, 0, 2)->position, 2u);
    EXPECT_EQ(m.expressions[0].text, u"[3:I]+[1:I]+[2:I]");

    m.move_subspec(3, 1);  // and back
    EXPECT_EQ(m.subspecs[1].get(), before[1]);
    EXPECT_EQ(source_of(m, 0, 0)->position, 1u);
    EXPECT_EQ(m.expressions[0].text, u"[1:I]+[2:I]+[3:I]");
}

TEST(ModelEdits, InsertSubspecShiftsLaterPositions) {
    SpectrumModel m = five_lines();
    m.subspecs[0]->links[0] = {ParamRef{4, 0}, 1.0};
    m.subspecs[4]->links[0] = {ParamRef{1, 0}, 1.0};
    m.insert_expression(0, u"E", u"[4:I]*[0:I]");
    m.insert_subspec(1, test::lorentz());
    EXPECT_EQ(m.subspec_count(), 6u);
    EXPECT_EQ(m.param_count(), 18u);
    EXPECT_EQ(source_of(m, 0, 0)->position, 5u);
    EXPECT_EQ(source_of(m, 5, 0)->position, 2u);
    EXPECT_EQ(m.expressions[0].text, u"[5:I]*[0:I]");
    EXPECT_TRUE(m.expressions[0].compiled);
    // A position equal to the count is allowed and appends; nothing is renumbered.
    m.insert_subspec(6, test::lorentz());  // at the end
    EXPECT_EQ(m.subspec_count(), 7u);
    EXPECT_EQ(m.expressions[0].text, u"[5:I]*[0:I]");
}

TEST(ModelEdits, BaselinesAndColours) {
    SpectrumModel m;
    // Set before the append, because the automatic baseline takes its N0 from the model when it is
    // added.
    m.N0 = 12345;
    m.append_subspec(test::auto_baseline());
    EXPECT_EQ(m.subspecs[0]->color, subspec_grey);
    EXPECT_EQ(dynamic_cast<IAutoBaseLine*>(m.subspecs[0]->subspec.get())->getN0(), 12345);
    try {
        m.append_subspec(test::plain_baseline());
        FAIL() << "second baseline accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Baseline can't be added after the model is populated");
    }
    // The refused append must leave the model as it was.
    EXPECT_EQ(m.subspec_count(), 1u);
    EXPECT_THROW(set_auto_baseline_n0(*test::lorentz(), 1), std::runtime_error);

    // Seven lines take the palette in order, the eighth one of the seven.
    SpectrumModel lines;
    for (int i = 0; i < 8; ++i) lines.append_subspec(test::lorentz());
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(lines.subspec_color(i), subspec_palette_color(i));
    const auto used = used_subspec_colors(lines.subspecs);
    // The eighth line repeats a colour, so eight lines use seven.
    EXPECT_EQ(used.size(), 7u);
    EXPECT_TRUE(used.contains(lines.subspec_color(7)));
    // A position past the end gives the first palette colour instead of throwing, and a palette
    // index past the end wraps round: 7 gives colour 0.
    EXPECT_EQ(lines.subspec_color(99), subspec_palette_color(0));
    EXPECT_EQ(subspec_palette_color(7), subspec_palette_color(0));
    lines.append_subspec(test::poly(u"FreeVar", {u"x"}));
    EXPECT_EQ(lines.subspecs.back()->color, subspec_grey);
}

TEST(ModelEdits, EstimatesAndBaselineLevel) {
    SpectrumModel m;
    // Zero estimates are not taken over; the model gets -1 and 1 instead.
    m.apply_estimates(0, 0);
    EXPECT_EQ(m.scale, -1);
    EXPECT_EQ(m.N0, 1);
    m.apply_estimates(-300, 5000);
    EXPECT_EQ(m.scale, -300);
    // The result depends on the scale held before the call: the same estimate of -300 gave -300
    // when it was -1, and gives 300 when it is 0.
    m.scale = 0;
    m.apply_estimates(-300, 5000);
    EXPECT_EQ(m.scale, 300);

    SpectrumModel a;
    a.append_subspec(test::auto_baseline());
    a.append_subspec(test::lorentz());
    a.apply_estimates(10, 777);
    EXPECT_EQ(dynamic_cast<IAutoBaseLine*>(a.subspecs[0]->subspec.get())->getN0(), 777);
    std::vector<double> v(6, 9.0);
    // With an automatic baseline the level goes into the N0 of the model and of the baseline, and
    // the first parameter is set to 0.
    a.reset_baseline_level(888, v);
    EXPECT_EQ(a.N0, 888);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(dynamic_cast<IAutoBaseLine*>(a.subspecs[0]->subspec.get())->getN0(), 888);

    SpectrumModel p;
    p.append_subspec(test::plain_baseline());
    p.apply_estimates(10, 777);  // a plain baseline keeps its level
    // A plain baseline has its level in the first parameter. The call above left 0 there, so 555
    // can only come from this one.
    p.reset_baseline_level(555, v);
    EXPECT_EQ(v[0], 555.0);
}

TEST(ModelEdits, ExpressionInsertReplaceMove) {
    SpectrumModel m = five_lines();
    m.insert_expression(0, u"A", u"[0:I]");
    m.insert_expression(1, u"B", u"[1:I]");
    m.subspecs[2]->links[0] = {std::size_t{0}, 1.0};
    m.subspecs[3]->links[0] = {std::size_t{1}, 2.0};

    // Inserting at 1 pushes B from index 1 to 2, and the link to it follows; A at 0 is not
    // touched.
    m.insert_expression(1, u"C", u"[4:I]");
    EXPECT_EQ(*m.subspecs[2]->links[0].expression_source(), 0u);
    EXPECT_EQ(*m.subspecs[3]->links[0].expression_source(), 2u);

    // B moves from 2 to 0 and A from 0 to 1, so both links change their index while still meaning
    // the same expression.
    m.move_expression(2, 0);  // B, A, C
    EXPECT_EQ(m.expressions[0].name, u"B");
    EXPECT_EQ(*m.subspecs[2]->links[0].expression_source(), 1u);
    EXPECT_EQ(*m.subspecs[3]->links[0].expression_source(), 0u);

    m.replace_expression(0, u"B", u"[1:I]+");  // no longer compiles
    EXPECT_FALSE(m.expressions[0].compiled);
    // Only the link to B is freed, with its factor kept; the link to A stays.
    EXPECT_TRUE(m.subspecs[3]->links[0].is_free());
    EXPECT_EQ(m.subspecs[3]->links[0].factor, 2.0);
    EXPECT_FALSE(m.subspecs[2]->links[0].is_free());
}

TEST(ModelEdits, Queries) {
    SpectrumModel m = five_lines();
    m.subspecs[1]->links[0] = {ParamRef{0, 0}, -2.0};
    m.subspecs[2]->links[1] = {ParamRef{0, 1}, 1.0};
    m.subspecs[0]->links[2] = {ParamRef{3, 2}, 1.0};
    EXPECT_EQ(&m.submodel_of_param(7), m.subspecs[2].get());
    EXPECT_THROW(m.submodel_of_param(15), std::runtime_error);
    EXPECT_EQ(m.aa_params(), (std::vector<size_t>{0, 3, 6, 9, 12}));

    const auto links = m.links_of_submodel(*m.subspecs[0]);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].kind, LinkKind::param);
    EXPECT_EQ(links[0].position, 0u);
    EXPECT_EQ(links[0].param, 2u);
    EXPECT_EQ(links[1].position, 1u);
    EXPECT_EQ(links[1].factor, -2.0);
    EXPECT_EQ(links[2].position, 2u);
    EXPECT_EQ(links[2].param, 1u);

    // A diagonal covariance with variance (i + 1)², so the standard deviation of parameter i is i
    // + 1.
    std::vector<double> cov(15 * 15, 0.0);
    for (size_t i = 0; i < 15; ++i) cov[i * 15 + i] = static_cast<double>(i + 1) * (i + 1);
    const span2d c{cov.data(), 15, 15, 15};
    const std::vector<double> p(15, 1.0);
    EXPECT_DOUBLE_EQ(m.param_stddev(*m.subspecs[4], 1, p, c), 14.0);
    EXPECT_DOUBLE_EQ(m.param_stddev(*m.subspecs[1], 0, p, c), 2.0);
    m.insert_expression(0, u"E", u"[4:I]*3");
    m.subspecs[3]->links[0] = {std::size_t{0}, -0.5};
    // The error passes through the expression and then the link: parameter 12 has 13, the
    // derivative of E is 3 and the factor counts as 0.5, which gives 19.5.
    EXPECT_NEAR(m.param_stddev(*m.subspecs[3], 0, p, c), 0.5 * 3 * 13, 1e-12);
}

TEST(ModelEdits, DistributionEditsIgnoreOtherSubspectra) {
    SpectrumModel m = five_lines();
    const std::vector<double> values{1, 4, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // A Lorentz line is no distribution: locking reports false, linking leaves the link free and
    // resizing only copies the values to `out`. Null is accepted for the bounds and flags.
    EXPECT_FALSE(m.lock_distribution_shape(0, values));
    m.link_distribution(0, 1, 2.0);
    EXPECT_TRUE(m.subspecs[1]->links[0].is_free());
    EXPECT_FALSE(m.subspecs[0]->dist_link());
    EXPECT_THROW(m.subspecs[0]->dist_link_source(), std::runtime_error);
    std::vector<double> out;
    m.resize_distribution(0, 20, values, &out, nullptr, nullptr, nullptr);
    EXPECT_EQ(out, values);
    EXPECT_EQ(m.param_count(), 15u);

    std::vector<double> v{1, 2, 3};
    // An index equal to the size appends. The vector then has five elements, so 6 lies past the
    // end and throws.
    insert_elements(v, 3, 2, 9);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 9, 9}));
    EXPECT_THROW(insert_elements(v, 6, 1, 0), std::out_of_range);
}

}  // namespace
}  // namespace ost
