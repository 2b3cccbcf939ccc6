// Named expressions read by other texts are compiled once and called; the
// results must be those of compiling the expanded program.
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
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

using Texts = std::vector<std::pair<std::u16string, std::u16string>>;

// One row of the table below. The model is built from `expressions` and `exports`, while the texts
// in `more` are compiled against it without being part of it. An empty `calls` skips the check
// that a compiled program holds calls, so such a row only compares results.
struct CallCase {
    const char* name;
    Texts expressions;
    Texts exports;                     // of the sub-spectrum at 3
    std::vector<std::u16string> more;  // other texts compiled with the model as scope
    std::u16string calls;              // an expression expected to read callees
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CallCase. A failing row is then shown by its name.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

// Baseline at 0, Lorentz lines at 1 and 2, an exporting polynomial at 3.
SpectrumModel make_model(const CallCase& c) {
    SpectrumModel m;
    m.append_subspec(test::plain_baseline());
    m.append_subspec(test::lorentz());
    m.append_subspec(test::lorentz());
    // `poly` hands back a pointer to the new sub-spectrum through its last argument, which lets
    // the exports be set after the model has taken it. The parameters come out as 0-2 for the
    // baseline, 3-5 and 6-8 for the lines and 9 for x.
    test::PolySubSpec* exporter = nullptr;
    m.append_subspec(test::poly(u"exporter", {u"x"}, &exporter));
    exporter->exports = c.exports;
    for (const auto& [n, t] : c.expressions) m.append_expression(n, t);
    return m;
}

// The text compiled as the expanded program, the way every text was.
Expression::CompileResult expanded(const SpectrumModel& m, std::u16string_view text) {
    std::vector<std::u16string> names;
    for (const SubModelPtr& sp : m.subspecs)
        for (std::size_t i = 0; i < sp->param_count; ++i)
            names.push_back(std::u16string(1, char16_t(u'0' + sp->position)) + u':' +
                            std::u16string(sp->subspec->paramDesc(i).name_view()));
    // The macros are expanded first and the compiler gets a plain list of parameter names, not the
    // model, so there is no named expression here that could be called.
    return SpectrumModel::compile_expression(m.expand_macros(text), &names);
}

// Only for trace messages: each unit outside ASCII becomes '?', so δ and Γ look the same in the
// output.
std::string narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

// Comparing bits is stricter than == for zeros, as 0.0 and -0.0 differ, and it also accepts a NaN
// that equals the expected one bit for bit, which == would refuse.
void expect_same_bits(double got, double want, const char* what) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
        << what << ": " << got << " vs " << want;
}

void expect_same(const Expression::CompileResult& got, const Expression::CompileResult& want,
                 std::size_t param_count) {
    // A failed ASSERT returns from this helper only; the calling test goes on with its next text.
    ASSERT_EQ(got.has_value(), want.has_value()) << got.message() << want.message();
    if (!want) {
        // Both compiles failed, so there is nothing to evaluate, but the user must be told the
        // same thing either way.
        EXPECT_EQ(got.message(), want.message());
        return;
    }
    EXPECT_EQ(got.value()->parameters(), want.value()->parameters());
    // Each point has ten values, one for each parameter of `make_model`. A change to the
    // sub-spectra there needs new points here, or the size check below fails.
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
        // A finite value can still have a derivative that is not finite, and that lane is skipped.
        // The expanded program decides this, so a call that yields NaN where a number is expected
        // still fails.
        for (std::size_t i = 0; i < param_count; ++i)
            if (std::isfinite(g2[i])) expect_same_bits(g1[i], g2[i], "derivative");
    }
}

class ExpressionCallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(ExpressionCallTest, MatchesTheExpandedProgram) {
    const CallCase& c = GetParam();
    SpectrumModel m = make_model(c);
    // One context serves all the texts of a row, so the comparison also covers compiling one text
    // after another in it.
    const ModelCompileContext context(m);
    for (const ModelExpression& e : m.expressions) {
        SCOPED_TRACE(narrow(e.name + u" = " + e.text));
        expect_same(context.compile(e.name, e.text), expanded(m, e.text), m.param_count());
    }
    for (const std::u16string& text : c.more) {
        SCOPED_TRACE(narrow(text));
        expect_same(context.compile(text), expanded(m, text), m.param_count());
        // The same text again, this time with the model itself as scope instead of a prepared
        // context. Both ways must agree with the expanded program.
        expect_same(SpectrumModel::compile_expression(text, &m), expanded(m, text),
                    m.param_count());
    }
    // Equal results alone would also come from a compiler that expanded everything, so this looks
    // into the program for actual calls.
    if (!c.calls.empty()) {
        m.compile_all_expressions();
        // The search stops at the first expression of that name, so `calls` should name one that
        // is not repeated in its row.
        const auto it = std::find_if(m.expressions.begin(), m.expressions.end(),
                                     [&](const ModelExpression& e) { return e.name == c.calls; });
        ASSERT_NE(it, m.expressions.end());
        // The cast gives null when the expression did not compile or is of another type, and the
        // assertion then stops the test before the program is read.
        const auto* e = dynamic_cast<const Expr*>(it->compiled.get());
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->program().calls.empty());
    }
}

// The rows with an empty last field cover texts of several statements, a cycle and a callee that
// does not compile. In the row with two expressions named x, y reads the later one, [2:I]*3.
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
        CallCase{"constant callee",
                 {{u"k", u"2*3"}, {u"u", u"<k>+[1:I]"}, {u"w", u"<k>*<k>"}},
                 {},
                 {},
                 u"u"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "read before
        // defined" becomes "read_before_defined".
        std::string s = info.param.name;
        for (char& ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

// Gives 0.25, 0.75, 1.25 and so on. The values all differ, so reading a wrong parameter shows, and
// they are exact in binary, so the tests can compare with ==.
std::vector<double> sample_params(const SpectrumModel& m) {
    std::vector<double> p(m.param_count());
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

    // No compile is asked for after this: replacing e1 must by itself renew e3, which reads it
    // only through e2. The value becomes (3.25 - 1) * 2 + 1 = 5.5.
    m.replace_expression(0, u"e1", u"[2:I]-1");
    EXPECT_EQ(m.expressions[2].compiled->value(p), (p[I2] - 1) * 2 + 1);
    EXPECT_EQ(m.expressions[2].read_params, (boost::container::flat_set<std::size_t>{I2}));

    // A later expression of the same name is the one readers read.
    m.insert_expression(3, u"e1", u"10");
    m.compile_all_expressions();
    EXPECT_EQ(m.expressions[2].compiled->value(p), 21);
    EXPECT_TRUE(m.expressions[2].read_params.empty());
}

TEST(ExpressionCalls, MovedSubSpectraRenumberReadersAndCallees) {
    // The reader comes first in the list: it must not compile against the
    // callee's old numbers.
    CallCase c{"move", {{u"reader", u"<callee>*2"}, {u"callee", u"[2:I]"}}, {}, {}, {}};
    SpectrumModel m = make_model(c);
    m.compile_all_expressions();
    m.move_subspec(2, 1);
    EXPECT_EQ(m.expressions[1].text, u"[1:I]");
    const std::size_t moved_I = m.subspecs[1]->first_param;
    const std::vector<double> p = sample_params(m);
    EXPECT_EQ(m.expressions[0].compiled->value(p), p[moved_I] * 2);
    EXPECT_EQ(m.expressions[0].read_params, (boost::container::flat_set<std::size_t>{moved_I}));
}

}  // namespace
}  // namespace ost
