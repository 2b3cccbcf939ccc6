/*
 * Checks how a spectrum model turns expression texts into compiled programs: which scope resolves
 * a parameter, how named and exported expressions expand, and how area, display and link factor
 * texts are built. Most tests start from a small model, add expressions, compile, and compare
 * values, gradients, errors or the set of parameters read. The later tests compare two routes to
 * one result: compiling with the model as scope, where a reader may call an already compiled
 * expression, and compiling the fully expanded text against a plain list of parameter names. Edits
 * and moves of sub-spectra then check that readers keep up with what they read.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/expr/compiled_expr.h"
#include "core/expr/expression.h"
#include "core/model/spectrum_model.h"
#include "core/numeric/dense_matrix.h"
#include "core/spectrum/isotope.h"
#include "models/distribution/distribution.h"
#include "testing/model_texts.h"
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

// Baseline at 0 and Lorentz lines at 1 and 2: parameters 0..2, 3..5, 6..8.
SpectrumModel baseline_and_lines() {
    SpectrumModel m;
    m.append_subspec(test::plain_baseline());
    m.append_subspec(test::lorentz());
    m.append_subspec(test::lorentz());
    return m;
}

TEST(ModelExpressions, CompileWithModelScopeReadsGlobalIndices) {
    SpectrumModel m = baseline_and_lines();
    auto r = SpectrumModel::compile_expression(u"[1:δ]*2", &m);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r.value()->parameters(), (std::set<size_t>{4}));
    std::vector<double> p(9, 0.0);
    p[4] = 1.25;
    EXPECT_EQ(r.value()->value(p), 2.5);
    // Positions carry no leading zeros.
    EXPECT_FALSE(SpectrumModel::compile_expression(u"[01:δ]*2", &m));
}

TEST(ModelExpressions, CompileScopes) {
    const std::vector<std::u16string> vars{u"a", u"b"};
    // With a list of names as scope, a name's place in the list is its parameter index: a is 0 and
    // b is 1, so {1, 2} gives 1 + 10*2 = 21.
    auto r = SpectrumModel::compile_expression(u"[a]+10*[b]", &vars);
    ASSERT_TRUE(r) << r.message();
    const std::vector<double> ab{1, 2};
    EXPECT_EQ(r.value()->value(ab), 21);

    SubSpecPtr line = test::lorentz();
    r = SpectrumModel::compile_expression(u"[0:Γ]/2", line.get());
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r.value()->parameters(), (std::set<size_t>{2}));

    // Nothing in scope: parameters are unknown, constants still work.
    EXPECT_FALSE(SpectrumModel::compile_expression(u"[a]", SpectrumModel::Scope{}));
    EXPECT_TRUE(SpectrumModel::compile_expression(u"2*3", SpectrumModel::Scope{}));
    // The cast types the null as a model pointer. A null model has to fail like an empty scope
    // instead of being read.
    EXPECT_FALSE(
        SpectrumModel::compile_expression(u"[a]", static_cast<const SpectrumModel*>(nullptr)));
}

// One expansion case. The expected text holds the needed definitions first, each ended by a
// semicolon and a line break, and then the text itself.
struct MacroCase {
    const char* name;
    std::vector<std::pair<std::u16string, std::u16string>> expressions;
    std::vector<std::pair<std::u16string, std::u16string>> exports;  // of the sub-spectrum at 3
    std::u16string text;
    std::u16string expanded;
};

class MacroTest : public ::testing::TestWithParam<MacroCase> {};

TEST_P(MacroTest, Expands) {
    const MacroCase& c = GetParam();
    SpectrumModel m = baseline_and_lines();
    test::PolySubSpec* exporter = nullptr;
    // The model takes the sub-spectrum over, and the raw pointer stays usable only while the model
    // holds it. It is needed because the model's interface does not show the fake's fields.
    m.append_subspec(test::poly(u"exporter", {u"x"}, &exporter));
    // The exports are set before any expression goes in, because insert_expression already
    // compiles and could read them.
    exporter->exports = c.exports;
    for (const auto& [n, t] : c.expressions) m.insert_expression(m.expressions.size(), n, t);
    EXPECT_EQ(m.expand_macros(c.text), c.expanded);
}

// A definition comes after those it reads. In the mutual case B is needed first, its text reads A,
// and A reads B again; B is already under way, so A is written, then B, and the expansion ends.
// For an exported variable of several statements the last one becomes the variable and the earlier
// ones stay definitions of their own, while the plain read [3:S] in the text turns into <[3:S]>.
INSTANTIATE_TEST_SUITE_P(
    ModelExpressions, MacroTest,
    ::testing::Values(MacroCase{"plain", {}, {}, u"[1:I]*2+<none>", u"[1:I]*2+<none>"},
                      MacroCase{
                          "named", {{u"E2", u"[1:I]+1"}}, {}, u"<E2>*2", u"E2=[1:I]+1;\n<E2>*2"},
                      MacroCase{"nested once each",
                                {{u"A", u"[1:I]"}, {u"B", u"<A>*2"}},
                                {},
                                u"<B>+<A>",
                                u"A=[1:I];\nB=<A>*2;\n<B>+<A>"},
                      MacroCase{"mutual",
                                {{u"A", u"<B>+1"}, {u"B", u"<A>+1"}},
                                {},
                                u"<B>+1",
                                u"A=<B>+1;\nB=<A>+1;\n<B>+1"},
                      MacroCase{"exported",
                                {},
                                {{u"[3:S]", u"h=[3:x]*2;<h>+1"}},
                                u"[3:S]*10",
                                u"h=[3:x]*2;\n[3:S]=<h>+1;\n<[3:S]>*10"},
                      // A named expression wins over an exported variable of the same name.
                      MacroCase{"named first",
                                {{u"h", u"5"}},
                                {{u"[3:S]", u"h=[3:x]*2;<h>+1"}},
                                u"[3:S]",
                                u"h=5;\n[3:S]=<h>+1;\n<[3:S]>"}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in the name of a parameterized test,
        // so the blanks have to go.
        std::string s = info.param.name;
        for (char& ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

TEST(ModelExpressions, NamedExpressionsCompileThroughMacros) {
    SpectrumModel m = baseline_and_lines();
    m.insert_expression(0, u"E2", u"[1:I]+1");
    m.insert_expression(1, u"Twice", u"<E2>*2");
    ASSERT_TRUE(m.expressions[1].compiled);
    EXPECT_EQ(std::vector<size_t>(m.expressions[1].read_params.begin(),
                                  m.expressions[1].read_params.end()),
              std::vector<size_t>{3});
    std::vector<double> p(9, 0.0);
    p[3] = 4;
    // With I = 4, E2 is 5 and Twice is 10.
    EXPECT_EQ(m.expressions[1].compiled->value(p), 10);

    // B does not exist yet when A goes in, so the whole list is compiled again below, once the
    // cycle is closed.
    m.insert_expression(2, u"A", u"<B>+1");
    m.insert_expression(3, u"B", u"<A>+1");
    m.compile_all_expressions();
    EXPECT_FALSE(m.expressions[2].compiled);
    EXPECT_FALSE(m.expressions[3].compiled);
    // An expression that failed to compile must not keep a read set, or it would seem to depend on
    // parameters.
    EXPECT_TRUE(m.expressions[2].read_params.empty());
}

TEST(ModelExpressions, AreaExpressions) {
    SpectrumModel m = baseline_and_lines();
    // There is one entry for each of the three sub-spectra. The area and baseline lists carry a
    // fourth for the total; the percent list has none.
    ASSERT_EQ(m.area_exprs.size(), 4u);
    ASSERT_EQ(m.area_percent_exprs.size(), 3u);
    ASSERT_EQ(m.area_baseline_exprs.size(), 4u);
    // The baseline has no area, so its entry stays in place with an empty text. That keeps the
    // entry index equal to the sub-spectrum's position.
    EXPECT_TRUE(m.area_exprs[0].text.empty());
    EXPECT_FALSE(m.area_exprs[0].compiled);
    const std::u16string a1 = m.area_exprs[1].text, a2 = m.area_exprs[2].text;
    EXPECT_EQ(a1, u"[1:I]");
    EXPECT_EQ(a2, u"[2:I]");
    EXPECT_EQ(m.area_exprs[3].text, a1 + u"+" + a2);
    EXPECT_EQ(m.area_percent_text(1), a1 + u"*100/(" + a1 + u"+" + a2 + u")");
    EXPECT_TRUE(m.area_percent_text(0).empty());
    // The area is put in parentheses before the division, so that a sum such as the total is
    // divided as a whole.
    EXPECT_EQ(m.area_baseline_exprs[2].text, u"(" + a2 + u")/[0:N∞]");
    EXPECT_EQ(m.area_baseline_exprs[3].text, u"(" + a1 + u"+" + a2 + u")/[0:N∞]");
    for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(m.area_exprs[i].compiled) << i;

    std::vector<double> p{1000, 0, 0, 2, 0, 0.3, 3, 0, 0.3};
    EXPECT_EQ(m.total_area(p), 5);

    // Without areas every entry is empty and the total is missing.
    SpectrumModel b;
    b.append_subspec(test::plain_baseline());
    EXPECT_EQ(b.area_exprs.size(), 2u);
    EXPECT_TRUE(b.area_exprs[1].text.empty());
    // Here -1 stands for a missing total, so a caller has to test for it before using the result
    // as an area.
    EXPECT_EQ(b.total_area(std::vector<double>{1, 0, 0}), -1);
}

// The shares in percent come from the compiled area and the one compiled
// total; they give the numbers the compiled text gives: value, gradient
// and error, also for a parenthesised area and at a zero total.
TEST(ModelExpressions, AreaSharesMatchTheirCompiledTexts) {
    SpectrumModel m = baseline_and_lines();
    SubSpecPtr d(new Distribution(test::lorentz()));
    const int64_t delta = 1;
    static_cast<Distribution*>(d.get())->setup(3, std::span<const int64_t>(&delta, 1));
    m.append_subspec(d);
    // The size comes from the model, since the distribution's own parameter count is not fixed in
    // this test.
    const size_t n = m.param_count();
    ASSERT_EQ(m.area_percent_exprs.size(), 4u);
    std::vector<double> cov(n * n, 0.0);
    // The row factor makes the matrix asymmetric: entry (0,1) is 0.001 and entry (1,0) is 0.002. A
    // route that used one triangle for both would give another error.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) cov[i * n + j] = (i == j ? 0.04 : 0.001) * double(1 + i % 3);
    const span2d c{cov.data(), n, n, n};
    std::vector<std::vector<double>> points;
    std::vector<double> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = 0.5 + 0.37 * double(i);
    points.push_back(p);
    // Even indices get 3.5 and odd ones -1.25, so that negative parameters are covered as well.
    for (size_t i = 0; i < n; ++i) p[i] = i % 2 ? -1.25 : 3.5;
    points.push_back(p);
    points.push_back(std::vector<double>(n, 0.0));  // total 0: not a number
    // The loop starts at 1 because the baseline at 0 has no share to compile.
    for (size_t k = 1; k < m.area_percent_exprs.size(); ++k) {
        const ModelExpression& share = m.area_percent_exprs[k];
        ASSERT_TRUE(share.compiled) << k;
        // This route compiles the whole percent text in one go and serves as the reference for the
        // shared total.
        const auto direct = SpectrumModel::compile_expression(m.area_percent_text(k), &m);
        ASSERT_TRUE(direct) << k;
        const IExpr& want = *direct.value();
        const std::set<size_t> read = want.parameters();
        EXPECT_EQ(share.compiled->parameters(), read) << k;
        for (const auto& q : points) {
            // NaN never equals itself, so a pair of NaNs is accepted explicitly. Without that the
            // point with a zero total could not pass.
            auto same = [](double a, double b) {
                return a == b || (std::isnan(a) && std::isnan(b));
            };
            // Both gradients start at 7 rather than 0, so a slot that only one route leaves
            // unwritten shows up as a difference.
            std::vector<double> g1(n, 7.0), g2(n, 7.0);
            EXPECT_TRUE(
                same(share.compiled->value_and_gradient(q, g1), want.value_and_gradient(q, g2)));
            for (size_t i = 0; i < n; ++i) EXPECT_TRUE(same(g1[i], g2[i])) << k << " " << i;
            EXPECT_TRUE(same(share.compiled->value(q), want.value(q)));
            const ValueWithError e1 = share.compiled->value_with_error(q, c);
            const ValueWithError e2 = want.value_with_error(q, c);
            EXPECT_TRUE(same(e1.value, e2.value) && same(e1.error, e2.error)) << k;
            const auto v1 = share.compiled->values_with_errors(q, c);
            const auto v2 = want.values_with_errors(q, c);
            ASSERT_EQ(v1.size(), v2.size());
            // The last entry is compared by name and error; for the others only their number has
            // to agree.
            EXPECT_EQ(v1.back().name, v2.back().name);
            EXPECT_TRUE(same(v1.back().error, v2.back().error));
        }
    }
}

TEST(ModelExpressions, RenderFreeVariableNames) {
    SpectrumModel m = baseline_and_lines();
    test::PolySubSpec* fv = nullptr;
    m.append_subspec(test::poly(u"FreeVar", {u"x"}, &fv));
    struct Row {
        std::u16string description, text, shown;
    };
    // A description replaces the reference only if it is neither empty nor equal to the
    // parameter's own name. One with a blank gets parentheses, so "T ext" times 3 reads (T ext)*3.
    // References to other sub-spectra, to named expressions and to the missing position 9 stay as
    // written.
    for (const Row& r : {Row{u"T ext", u"[3:x]*3", u"(T ext)*3"}, Row{u"T", u"[3:x]*3", u"T*3"},
                         Row{u"x", u"[3:x]*3", u"[3:x]*3"}, Row{u"", u"[3:x]*3", u"[3:x]*3"},
                         Row{u"T", u"[1:I]+<E>", u"[1:I]+<E>"}, Row{u"T", u"[9:x]", u"[9:x]"}}) {
        // The description changes after the sub-spectrum was added, so rendering has to ask for it
        // at each call.
        fv->description_text = r.description;
        EXPECT_EQ(m.render_expression(r.text), r.shown);
    }
    m.insert_expression(0, u"E", u"[3:x]+1");
    fv->description_text = u"T";
    EXPECT_EQ(m.expression_display_text(0), u"T+1");
    // Index 1 is past the only expression and gives an empty text, not a failure.
    EXPECT_EQ(m.expression_display_text(1), u"");
}

TEST(ModelExpressions, LinkFactorText) {
    // Factor 1 needs no text. Some short values appear bare, such as 2 and 0.5, while 1.25 and
    // 1000 get three decimals. The lowest finite double switches to exponent form, which avoids a
    // text of over 300 digits.
    const std::pair<double, std::u16string> rows[] = {
        {1, u""},
        {2, u"2×"},
        {3, u"3×"},
        {0.5, u"0.5×"},
        {-1, u"-1×"},
        {1.25, u"1.250×"},
        {1000, u"1000.000×"},
        {0.1234, u"0.123×"},
        {0, u"0×"},
        {12345678.5, u"12345678.500×"},
        {-1.7976931348623157e308, u"-1.798e+308×"},
    };
    for (const auto& [f, text] : rows) EXPECT_EQ(link_factor_text(f), text) << f;
}

// ---- Readers of named expressions call their compiled forms; the results
// must be those of compiling the expanded program.

using Texts = std::vector<std::pair<std::u16string, std::u16string>>;

// One set of expressions for the comparison of both routes. An empty calls field skips the check
// that a compiled expression is really called.
struct CallCase {
    const char* name;
    Texts expressions;
    Texts exports;                     // of the sub-spectrum at 3
    std::vector<std::u16string> more;  // other texts compiled with the model as scope
    std::u16string calls;              // an expression expected to read callees
};

// gtest finds this overload by argument lookup and prints the case name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

// Baseline at 0, Lorentz lines at 1 and 2, an exporting polynomial at 3.
SpectrumModel make_model(const CallCase& c) {
    SpectrumModel m;
    m.append_subspec(test::plain_baseline());
    m.append_subspec(test::lorentz());
    m.append_subspec(test::lorentz());
    test::PolySubSpec* exporter = nullptr;
    m.append_subspec(test::poly(u"exporter", {u"x"}, &exporter));
    exporter->exports = c.exports;
    for (const auto& [n, t] : c.expressions) m.append_expression(n, t);
    return m;
}

// The text compiled as the expanded program, the way every text was.
Expression::CompileResult expanded(const SpectrumModel& m, std::u16string_view text) {
    // The names are listed in global parameter order, so a name's place in the list equals its
    // index in the model. The position is written as a single character, which holds for positions
    // 0 to 9 only.
    std::vector<std::u16string> names;
    for (const SubModelPtr& sp : m.subspecs)
        for (std::size_t i = 0; i < sp->param_count; ++i)
            names.push_back(std::u16string(1, char16_t(u'0' + sp->position)) + u':' +
                            std::u16string(sp->subspec->paramDesc(i).name_view()));
    // This scope knows parameter names but no named expressions, so each <name> has to be defined
    // by the expanded text itself. No compiled callee can enter the reference.
    return SpectrumModel::compile_expression(m.expand_macros(text), &names);
}

std::string narrow(std::u16string_view s) {
    std::string out;
    // Trace messages are narrow strings. A character outside ASCII, such as δ, becomes a question
    // mark, which is enough to tell the cases apart.
    for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

void expect_same_bits(double got, double want, const char* what) {
    // Comparing bits is stricter than ==: 0.0 and -0.0 differ, and a change in the order of
    // operations shows in the last digit. Equal NaN patterns do match.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
        << what << ": " << got << " vs " << want;
}

void expect_same(const Expression::CompileResult& got, const Expression::CompileResult& want,
                 std::size_t param_count) {
    ASSERT_EQ(got.has_value(), want.has_value()) << got.message() << want.message();
    if (!want) {
        // A failure inside a callee has to be reported in the same words as in the expanded
        // program.
        EXPECT_EQ(got.message(), want.message());
        return;
    }
    EXPECT_EQ(got.value()->parameters(), want.value()->parameters());
    // Each point has ten values: three for the baseline, three for each line, and the exporter's x
    // at index 9.
    const std::vector<std::vector<double>> points = {
        {0.5, 1.5, 2.5, 1.25, -0.5, 0.75, 3.0, 0.125, 2.0, 1.75},
        {-1.5, 0.25, 4.0, -2.0, 1.5, 0.5, -0.75, 2.5, -3.0, 0.3},
        // I of line 1 zero: a quotient by it is infinite.
        {1.0, 1.0, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
    };
    for (const std::vector<double>& p : points) {
        ASSERT_EQ(p.size(), param_count);
        std::vector<double> g1(param_count), g2(param_count);
        const double v1 = got.value()->value_and_gradient(p, g1);
        const double v2 = want.value()->value_and_gradient(p, g2);
        expect_same_bits(v1, v2, "value");
        if (!std::isfinite(v2)) continue;  // lanes of parameters not read may differ
        // A derivative is compared only where the reference is finite, as a finite value can still
        // come with an infinite or undefined slope.
        for (std::size_t i = 0; i < param_count; ++i)
            if (std::isfinite(g2[i])) expect_same_bits(g1[i], g2[i], "derivative");
    }
}

class ExpressionCallTest : public ::testing::TestWithParam<CallCase> {};

// Compiles each expression and each extra text by both routes and demands the same parameters,
// bits and messages.
TEST_P(ExpressionCallTest, MatchesTheExpandedProgram) {
    const CallCase& c = GetParam();
    SpectrumModel m = make_model(c);
    // The context is made once all expressions are in the model and then serves every compile
    // below, so a callee compiled for one reader can also be met by the next.
    const ModelCompileContext context(m);
    for (const ModelExpression& e : m.expressions) {
        SCOPED_TRACE(narrow(e.name + u" = " + e.text));
        const Expression::CompileResult want = expanded(m, e.text);
        expect_same(context.compile(e.name, e.text), want, m.param_count());
        // Without the message: compiled exactly when the expanded program is.
        const std::shared_ptr<IExpr> quiet = context.compile_named(e.name, e.text);
        // A null pointer is the only sign of failure here, so it is checked against the reference
        // before the result is used.
        ASSERT_EQ(quiet != nullptr, want.has_value()) << want.message();
        if (quiet) expect_same(quiet, want, m.param_count());
    }
    for (const std::u16string& text : c.more) {
        SCOPED_TRACE(narrow(text));
        expect_same(context.compile(text), expanded(m, text), m.param_count());
        expect_same(SpectrumModel::compile_expression(text, &m), expanded(m, text),
                    m.param_count());
    }
    if (!c.calls.empty()) {
        // In one case the reader stands before its callee in the list, so everything is compiled
        // again before the program is inspected.
        m.compile_all_expressions();
        const auto it = std::find_if(m.expressions.begin(), m.expressions.end(),
                                     [&](const ModelExpression& e) { return e.name == c.calls; });
        ASSERT_NE(it, m.expressions.end());
        const auto* e = dynamic_cast<const Expr*>(it->compiled.get());
        ASSERT_TRUE(e);
        // Equal numbers alone would also come from an expanded text. Only a non-empty call list
        // proves that the reader uses its callee's compiled form.
        EXPECT_FALSE(e->program().calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModelExpressions, ExpressionCallTest,
    ::testing::Values(
        CallCase{"chain",
                 {{u"e1", u"[1:I]+1"}, {u"e2", u"<e1>*2"}, {u"e3", u"<e2>-[2:δ]/<e1>"}},
                 {},
                 {u"<e3>+<e1>", u"<e2>"},
                 u"e3"},
        CallCase{"diamond",
                 {{u"a", u"[1:I]*[2:I]"},
                  {u"b", u"<a>+[1:δ]"},
                  {u"c", u"<a>/[2:Γ]"},
                  {u"d", u"<b>*<c>+<a>"}},
                 {},
                 {u"<d>-<b>"},
                 u"d"},
        CallCase{"read before defined",
                 {{u"late", u"<early>^2"}, {u"early", u"[1:Γ]-[0:N∞]"}},
                 {},
                 {},
                 u"late"},
        CallCase{"exported variables",
                 {{u"s10", u"[3:S]*10"}, {u"both", u"<s10>+[3:S]-<h>"}, {u"k", u"<both>*2"}},
                 {{u"[3:S]", u"h=[3:x]*2;<h>+1"}},
                 {u"<k>/[3:S]", u"<h>"},
                 u"k"},
        CallCase{"several statements",
                 {{u"base", u"[1:I]-1"},
                  {u"m", u"s=[1:I]*2;<s>+1"},
                  {u"reads m", u"<m>*2"},
                  {u"q", u"t=<base>;<t>*3"},
                  {u"reads q", u"<q>+<base>"}},
                 {},
                 {u"x=<base>;<x>"},
                 u""},
        CallCase{"cycle",
                 {{u"A", u"<B>+1"}, {u"B", u"<A>+1"}, {u"C", u"<A>*2"}, {u"ok", u"[1:I]"}},
                 {},
                 {u"<C>+<ok>"},
                 u""},
        CallCase{"callee does not compile",
                 {{u"bad", u"[1:I]+"}, {u"user", u"<bad>*2"}, {u"unknown", u"<nope>+1"}},
                 {},
                 {u"<user>"},
                 u""},
        CallCase{"repeated and odd names",
                 {{u"x", u"[1:I]"},
                  {u"x", u"[2:I]*3"},
                  {u"y", u"<x>+1"},
                  {u"my e", u"[1:δ]"},
                  {u"z", u"<my e>*<y>"},
                  {u"e", u"<x>"},
                  {u"e1", u"<e>+<x>"}},
                 {},
                 {u"<my e>", u"<e1>+<e>"},
                 u"y"},
        CallCase{"names with blanks",
                 {{u"e 1", u"[1:I]+1"},
                  {u"e 2", u"<e 1>*2"},
                  {u"e 3 ", u"<e 2>-<e 1>"},
                  {u"t\tab", u"<e 3 >/2"}},
                 {},
                 {u"<t\tab>+<e 1>"},
                 u"t\tab"},
        CallCase{"names no program defines",
                 {{u" lead", u"[1:I]"},
                  {u"reads lead", u"< lead>+1"},
                  {u"a;b", u"[2:I]"},
                  {u"reads a;b", u"<a;b>*2"},
                  {u"", u"[1:δ]"},
                  {u"reads empty", u"<>+1"},
                  {u"chained", u"<reads lead>"}},
                 {},
                 {u"< lead>", u"<chained>"},
                 u""},
        CallCase{"failures along a chain",
                 {{u"root", u"<missing>+1"},
                  {u"r1", u"<root>*2"},
                  {u"r2", u"<r1>+[1:I]"},
                  {u"ring1", u"<ring2>+1"},
                  {u"ring2", u"<ring1>+1"},
                  {u"off ring", u"<ring2>*[2:Γ]"},
                  {u"fine", u"[2:Γ]"}},
                 {},
                 {u"<r2>+<fine>", u"<off ring>"},
                 u""},
        CallCase{"a callee of several statements",
                 {{u"odd", u"1;x=2"}, {u"reads odd", u"<odd>+[1:I]"}, {u"next", u"<reads odd>"}},
                 {},
                 {u"<next>*2"},
                 u""},
        CallCase{"constant callee",
                 {{u"k", u"2*3"}, {u"u", u"<k>+[1:I]"}, {u"w", u"<k>*<k>"}},
                 {},
                 {},
                 u"u"}),
    [](const auto& info) {
        // Case names must still differ after the replacement, because gtest demands unique names
        // within a suite.
        std::string s = info.param.name;
        for (char& ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

std::vector<double> sample_params(const SpectrumModel& m) {
    std::vector<double> p(m.param_count());
    // The values 0.25, 0.75, 1.25 and so on are all different, so a wrong index changes the
    // result, and exact in binary, so == can be used.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = 0.25 + 0.5 * static_cast<double>(i);
    return p;
}

TEST(ExpressionCalls, ReadersFollowAnEditedCallee) {
    CallCase c{"edit", {{u"e1", u"[1:I]+1"}, {u"e2", u"<e1>*2"}, {u"e3", u"<e2>+1"}}, {}, {}, {}};
    SpectrumModel m = make_model(c);
    m.compile_all_expressions();
    const std::vector<double> p = sample_params(m);
    const std::size_t I1 = m.subspecs[1]->first_param, I2 = m.subspecs[2]->first_param;
    EXPECT_EQ(m.expressions[2].compiled->value(p), (p[I1] + 1) * 2 + 1);

    // e3 reads e1 only through e2. Replacing e1 has to renew both without a call of
    // compile_all_expressions, and e3 becomes (3.25 - 1)*2 + 1 = 5.5.
    m.replace_expression(0, u"e1", u"[2:I]-1");
    EXPECT_EQ(m.expressions[2].compiled->value(p), (p[I2] - 1) * 2 + 1);
    EXPECT_EQ(std::vector<std::size_t>(m.expressions[2].read_params.begin(),
                                       m.expressions[2].read_params.end()),
              std::vector<std::size_t>{I2});

    // A later expression of the same name is the one readers read.
    m.insert_expression(3, u"e1", u"10");
    m.compile_all_expressions();
    EXPECT_EQ(m.expressions[2].compiled->value(p), 21);
    // The new e1 is the constant 10, so nothing is read any more and the old index must be gone
    // from the set.
    EXPECT_TRUE(m.expressions[2].read_params.empty());
}

TEST(ExpressionCalls, MovedSubSpectraRenumberReadersAndCallees) {
    // The reader comes first in the list: it must not compile against the
    // callee's old numbers.
    CallCase c{"move", {{u"reader", u"<callee>*2"}, {u"callee", u"[2:I]"}}, {}, {}, {}};
    SpectrumModel m = make_model(c);
    m.compile_all_expressions();
    // The two lines change places, and the callee's text has to follow its line from position 2 to
    // position 1.
    m.move_subspec(2, 1);
    EXPECT_EQ(m.expressions[1].text, u"[1:I]");
    const std::size_t moved_I = m.subspecs[1]->first_param;
    const std::vector<double> p = sample_params(m);
    // After the move that line starts at parameter 3, where the sample value is 1.75, so the
    // reader gives 3.5. With the old index 6 it would give 6.5.
    EXPECT_EQ(m.expressions[0].compiled->value(p), p[moved_I] * 2);
    EXPECT_EQ(std::vector<std::size_t>(m.expressions[0].read_params.begin(),
                                       m.expressions[0].read_params.end()),
              std::vector<std::size_t>{moved_I});
}

// A chain of expressions, each reading the one before and one more point
// of a distribution, and one that reads many points and a short chain:
// values (with and without their derivatives), gradients and errors as the
// sums give them.
TEST(ModelExpressions, ChainOverDistributionPoints) {
    // An isotope is added only to an empty table, because the entry stays there after this test.
    if (isotope_count() == 0) {
        Isotope i;
        i.name = u"Fe57";
        i.natural_width = 0.097;
        isotope_table().push_back(i);
    }
    const std::size_t n = 300;
    SpectrumModel m;
    std::vector<double> values, lower, upper;
    std::vector<std::uint8_t> flags;
    m.load_text(testing::distribution_chain_text(static_cast<int>(n)), values, flags, lower, upper);
    ASSERT_EQ(m.expressions.size(), n);
    const SubModel& d = *m.subspecs[0];
    // The shape parameters come first within the distribution and the points follow them.
    const std::size_t first = d.first_param + d.shape_param_count;  // I0
    // Values such as 1/3 and 1/5 are not exact in binary, so a sum taken in another order could
    // differ in its last digits.
    for (std::size_t k = 0; k < n; ++k) values[first + k] = 1.0 / static_cast<double>(k + 3);
    // e2 holds the first two points, and the loop adds points 10 to 49, so this expression reads
    // 42 parameters.
    std::u16string wide = u"<e2>";
    for (std::size_t k = 10; k < 50; ++k) wide += fmt::format(u"+[0:I{}]", k);
    m.append_expression(u"wide", wide);
    ASSERT_TRUE(m.expressions.back().compiled);

    const std::size_t P = values.size();
    DenseMatrix identity(P, P);
    // With the identity as covariance the error is the root of the sum of squared derivatives.
    // Each derivative is 1, so a sum of k + 1 points has the error sqrt(k + 1).
    for (std::size_t i = 0; i < P; ++i) identity(i, i) = 1;
    const std::vector<ValueWithError> got = m.expression_values(values, to_span2d(&identity));
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        sum += values[first + k];
        // Exact equality holds because sum adds the points in the same order as the chain does.
        EXPECT_EQ(got[k].value, sum) << k;
        EXPECT_DOUBLE_EQ(got[k].error, std::sqrt(static_cast<double>(k + 1))) << k;
        ASSERT_EQ(m.expressions[k].read_params.size(), k + 1);
    }
    // The values alone are the same numbers.
    const std::vector<ValueWithError> alone = m.expression_values(values);
    // The bound includes n, the entry of the wide expression appended after the chain.
    for (std::size_t k = 0; k <= n; ++k) EXPECT_EQ(alone[k].value, got[k].value) << k;
    EXPECT_EQ(m.expressions[n - 1].compiled->value(values), sum);
    double expected = values[first] + values[first + 1];
    for (std::size_t k = 10; k < 50; ++k) expected += values[first + k];
    EXPECT_EQ(got[n].value, expected);
    EXPECT_DOUBLE_EQ(got[n].error, std::sqrt(42.0));

    // The start value 7 reveals any slot the gradient leaves alone; parameters that are not read
    // must get 0.
    std::vector<double> g(P, 7.0);
    m.expressions[n - 1].compiled->value_and_gradient(values, g);
    for (std::size_t i = 0; i < P; ++i)
        EXPECT_EQ(g[i], i >= first && i < first + n ? 1.0 : 0.0) << i;
    m.expressions[n].compiled->value_and_gradient(values, g);
    for (std::size_t i = 0; i < P; ++i) {
        // For i below first this unsigned difference wraps to a huge number. The test i >= first
        // in the next line keeps such a k from counting.
        const std::size_t k = i - first;
        const bool read = i >= first && (k < 2 || (k >= 10 && k < 50));
        EXPECT_EQ(g[i], read ? 1.0 : 0.0) << i;
    }
}

}  // namespace
}  // namespace ost
