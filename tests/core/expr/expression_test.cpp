/*
 * Checks how expression text turns into a compiled program, from the folded tree and the opcodes
 * to values, gradients, propagated errors and failure messages. The tree tests parse a text and
 * run flattening and folding themselves, while the others go through compile2 and evaluate or
 * inspect what it returns. Names resolve against one shared parameter table, so a position in a
 * point, in a gradient or in a dumped tree stands for the same parameter throughout. Failed
 * compiles are expected to come back as results carrying a message, not as exceptions.
 */
#include "core/expr/expression.h"

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/expr/compiled_expr.h"
#include "core/expr/parser.h"
#include "core/text/text_utils.h"
#include "tests/core/expr/ast_dump.h"

namespace ost::expression_tests {
namespace {

using Expression::compile2;

// Pairs each name with a value so that one class serves both as parameter table and as constants
// table. An index past the end throws from at().
class Names : public Expression::IStringEnumerator {
public:
    Names(std::vector<std::pair<std::u16string, double>> entries) : entries_(std::move(entries)) {}
    size_t count() const override { return entries_.size(); }
    std::u16string name(size_t i) const override { return entries_.at(i).first; }
    double value(size_t i) const override { return entries_.at(i).second; }

private:
    std::vector<std::pair<std::u16string, double>> entries_;
};

// Parameters a, b, c, x, n at indices 0..4.
const Names& params() {
    // The zeros are placeholders: a parameter gets its value from the point passed at evaluation.
    // The local static is initialized once even if several threads arrive together, which the
    // concurrent test may do.
    static const Names n({{u"a", 0}, {u"b", 0}, {u"c", 0}, {u"x", 0}, {u"n", 0}});
    return n;
}

// Returns null after a failed compile, since EXPECT_TRUE records the failure and carries on.
// Callers therefore test the pointer before using it.
std::shared_ptr<IExpr> compile_ok(std::u16string_view text,
                                  const Expression::IStringEnumerator* consts = nullptr) {
    Expression::CompileResult r = compile2(text, &params(), consts);
    EXPECT_TRUE(r.has_value()) << r.message();
    return r.value();
}

// The statement trees after flattening and folding, as compile2 hands them on.
std::string folded(std::u16string_view text) {
    // Flattening goes before folding so that constants of nested sums meet in one node:
    // [a]+([b]+2)+3 becomes a sum of four terms, and then 2 and 3 fold to 5. Both passes change
    // the statement in place.
    auto parsed = Expression::parse(text, &params(), nullptr, nullptr);
    if (!parsed) return "parse failed";
    std::string out;
    for (AstNode& s : parsed->root.children()) {
        ast_flatten(s);
        ast_fold_constants(s);
        if (!out.empty()) out += "; ";
        out += test::ast_dump(s);
    }
    return out;
}

// Constants of a chain are gathered into one: 5-1-[a]-2 becomes 2-[a]. Division by several
// constants turns into one factor, [a]/2/4 into [a]*0.125, but a single [a]/4 stays a division.
// Powers and binom() are left for run time even with constant arguments, and an added 0 is kept,
// since dropping it would turn the result 0 into -0 for a = -0.
TEST(ExpressionFolding, Table) {
    struct Case {
        const char16_t* text;
        const char* tree;
    };
    // [0] = a, [1] = b, [2] = c
    const Case cases[] = {
        {u"1+2", "3"},
        {u"[a]+1+2", "(+ [0] 3)"},
        {u"1+[a]+2", "(+ [0] 3)"},
        {u"2*[a]*3", "(* [0] 6)"},
        {u"5-1-[a]-2", "(- 2 [0])"},
        {u"[a]-1-2", "(- [0] 3)"},
        {u"-1-2", "-3"},
        {u"8/2/4", "1"},
        {u"2/[a]/4", "(/ 0.5 [0])"},
        {u"[a]/2/4", "(* [0] 0.125)"},
        {u"[a]/4", "(/ [0] 4)"},
        {u"[a]/[b]/2/4", "(/ [0] [1] 8)"},
        {u"2/[a]/[b]/4", "(/ 0.5 [0] [1])"},
        {u"[a]+([b]+[c])", "(+ [0] [1] [2])"},
        {u"[a]+[b]+[c]", "(+ [0] [1] [2])"},
        {u"[a]*([b]*[c])", "(* [0] [1] [2])"},
        {u"([a]*[b])*[c]", "(* [0] [1] [2])"},
        {u"[a]+([b]+2)+3", "(+ [0] [1] 5)"},
        {u"[a]-([b]-[c])", "(- [0] (- [1] [2]))"},
        {u"[a]-[b]+[c]", "(+ (- [0] [1]) [2])"},
        {u"sin(0)+[a]", "(+ 0 [0])"},
        {u"sin(cos(0))", "0.8414709848078965"},
        {u"-(2)", "-2"},
        {u"2^3", "(^ 2 3)"},
        {u"binom(2,1,0.5)", "binom(2,1,0.5)"},
        {u"binom(2,1,[a]*2*3)", "binom(2,1,(* [0] 6))"},
        {u"C(5,2)*[a]*2", "(* [0] 20)"},
        {u"s=1+2;<s>*[a]", "3; (* <0> [0])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        EXPECT_EQ(folded(c.text), c.tree);
    }
}

TEST(ExpressionFolding, NoDomainTests) {
    auto parsed = Expression::parse(u"ln(0)", nullptr, nullptr, nullptr);
    ASSERT_TRUE(parsed);
    // A reference into the parsed tree, so parsed has to outlive it; folding replaces this very
    // node, which is why the same reference is a number afterwards.
    AstNode& s = parsed->root.children().front();
    ast_fold_constants(s);
    // Fatal, because number() below is meaningful just for a number node.
    ASSERT_TRUE(s.is_number());
    EXPECT_EQ(s.number(), -std::numeric_limits<double>::infinity());
}

struct ValueCase {
    const char16_t* text;
    std::vector<double> p;  // a, b, c, x, n
    double value;
    std::vector<double> grad;  // empty: compared with central differences
};

// Texts compiled end to end: values and exact derivatives.
TEST(ExpressionCompile, ValuesAndGradients) {
    const double nan_v = std::numeric_limits<double>::quiet_NaN();
    const double inf_v = std::numeric_limits<double>::infinity();
    // Some rows worth knowing: -2^2 is -4 since the power binds tighter than the sign, and 2^3^2
    // is 2^9 = 512 while (2^3)^2 is 64. [x]^3 at -2 has slope 3*4 = 12, but with the exponent as a
    // parameter, [x]^[n], both derivatives are NaN there. abs() has slope 1 at 0. binom(3,0,[x])
    // is (1-x)^3, hence the slope -3 at 0.
    const ValueCase cases[] = {
        {u"[a]*[b]", {2, 3, 0, 0, 0}, 6, {3, 2, 0, 0, 0}},
        {u"[a]/[b]", {1, 0, 0, 0, 0}, inf_v, {nan_v, -inf_v, 0, 0, 0}},
        {u"[a]/2/4", {3, 0, 0, 0, 0}, 0.375, {0.125, 0, 0, 0, 0}},
        {u"2/[a]/4", {2, 0, 0, 0, 0}, 0.25, {-0.125, 0, 0, 0, 0}},
        {u"5-1-[a]-2", {1.5, 0, 0, 0, 0}, 0.5, {-1, 0, 0, 0, 0}},
        {u"[a]-([b]-[c])", {1, 2, 4, 0, 0}, 3, {1, -1, 1, 0, 0}},
        {u"[x]^2", {0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0}},
        {u"[x]^1", {0, 0, 0, 0, 0}, 0, {0, 0, 0, 1, 0}},
        {u"0^0", {0, 0, 0, 0, 0}, 1, {0, 0, 0, 0, 0}},
        {u"[x]^0", {0, 0, 0, 0, 0}, 1, {0, 0, 0, 0, 0}},
        {u"[x]^-1", {0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0}},
        {u"[x]^3", {0, 0, 0, -2, 0}, -8, {0, 0, 0, 12, 0}},
        {u"[x]^[n]", {0, 0, 0, -2, 3}, -8, {0, 0, 0, nan_v, nan_v}},
        {u"2^3", {0, 0, 0, 0, 0}, 8, {0, 0, 0, 0, 0}},
        {u"-2^2", {0, 0, 0, 0, 0}, -4, {0, 0, 0, 0, 0}},
        {u"2^3^2", {0, 0, 0, 0, 0}, 512, {0, 0, 0, 0, 0}},
        {u"(2^3)^2", {0, 0, 0, 0, 0}, 64, {0, 0, 0, 0, 0}},
        {u"binom(2,1,[x])", {0, 0, 0, 0.5, 0}, 0.5, {0, 0, 0, 0, 0}},
        {u"binom(3,0,[x])", {0, 0, 0, 0, 0}, 1, {0, 0, 0, -3, 0}},
        {u"binom(3,3,[x])", {0, 0, 0, 1, 0}, 1, {0, 0, 0, 3, 0}},
        {u"binom(3,1,[x])", {0, 0, 0, 0, 0}, 0, {0, 0, 0, 3, 0}},
        {u"binom(4,2,[x])", {0, 0, 0, 0.3, 0}, 6 * 0.09 * 0.49, {}},
        {u"abs([x])", {0, 0, 0, 0, 0}, 0, {0, 0, 0, 1, 0}},
        {u"abs([x])", {0, 0, 0, -1, 0}, 1, {0, 0, 0, -1, 0}},
        {u"K([x])", {0, 0, 0, 1, 0}, inf_v, {0, 0, 0, nan_v, 0}},
        {u"K([x])", {0, 0, 0, 1.5, 0}, nan_v, {0, 0, 0, nan_v, 0}},
        {u"sin°([a])+cos°([b])",
         {30, 60, 0, 0, 0},
         std::sin(30 * 0.017453292519943295) + std::cos(60 * 0.017453292519943295),
         {}},
        {u"asin°([a])*acos°([b])",
         {0.5, 0.25, 0, 0, 0},
         std::asin(0.5) * 57.29577951308232 * std::acos(0.25) * 57.29577951308232,
         {}},
        {u"ln([a])+lg([b])+exp([c])", {2, 100, 0.5, 0, 0}, std::log(2.0) + 2 + std::exp(0.5), {}},
        {u"[a]*c/π", {2, 0, 0, 0, 0}, 2 * 299792458 / 3.141592653589793, {}},
        {u"([a]+[b])*([a]-[b])/[c]^2", {3, 1, 2, 0, 0}, 2, {}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        auto e = compile_ok(c.text);
        if (!e) continue;
        // Prefilled with 99 so that a slot the evaluation leaves untouched shows up; parameters
        // the expression does not use must be set to 0.
        std::vector<double> g(c.p.size(), 99);
        const double v = e->value_and_gradient(c.p, g);
        // NaN is unequal to itself, so it needs its own test, here and for the gradient entries
        // below.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(v)) << v;
        } else if (std::isinf(c.value)) {
            // Infinity is compared directly, because a tolerance would need inf - inf, which is
            // NaN.
            EXPECT_EQ(v, c.value);
        } else {
            // The tolerance is relative for large results and absolute below 1, so small values do
            // not demand more digits than the arithmetic gives.
            EXPECT_NEAR(v, c.value, 1e-12 * std::max(1.0, std::abs(c.value)));
            // The path without a gradient has to agree to the last bit with the one that computes
            // it.
            EXPECT_EQ(e->value(c.p), v);
        }
        if (c.grad.empty()) {
            for (size_t i = 0; i < c.p.size(); ++i) {
                // A fresh copy for each parameter, so one coordinate moves while the others stay
                // at the point.
                std::vector<double> q = c.p;
                // The step grows with the coordinate: 1e-6 up to magnitude 1, 1e-4 for lg([b]) at
                // 100.
                const double h = 1e-6 * std::max(1.0, std::abs(q[i]));
                q[i] += h;
                const double up = e->value(q);
                // The coordinate already sits at +h, so taking off 2h lands at -h from the
                // starting point.
                q[i] -= 2 * h;
                const double num = (up - e->value(q)) / (2 * h);
                EXPECT_NEAR(g[i], num, 1e-6 * std::max(1.0, std::abs(num))) << "parameter " << i;
            }
        } else {
            for (size_t i = 0; i < c.p.size(); ++i) {
                if (std::isnan(c.grad[i]))
                    EXPECT_TRUE(std::isnan(g[i])) << "parameter " << i;
                else
                    EXPECT_EQ(g[i], c.grad[i]) << "parameter " << i;
            }
        }
    }
}

TEST(ExpressionCompile, ErrorsAreValues) {
    struct Case {
        const char16_t* text;
        const char* message;
    };
    // Three kinds of failure share this table: text the parser refuses silently gives an empty
    // message, a failed expectation gives position, echo and caret, and bad binom() arguments give
    // a plain sentence.
    const Case cases[] = {
        {u"", "empty expression"},
        {u"2 3", ""},
        {u"1+2)", ""},
        {u"1;", ""},
        {u"1e", ""},
        {u"2π", ""},
        {u"binom(101,1,[x])", "invalid arguments to binom()"},
        {u"binom(0,0,[x])", "invalid arguments to binom()"},
        {u"binom(3,4,[x])", "invalid arguments to binom()"},
        {u"(1+2", "1:4: error: Expected ')' here (end of input):\n(1+2\n    ^\n"},
        {u"   ", "1:3: error: Expected expression[<<action>>] here (end of input):\n   \n   ^\n"},
        {u"[q]", "1:1: error: Expected model parameter here:\n[q]\n ^\n"},
        {u"a = 1; <a>", "1:8: error: Expected subexpression name here:\na = 1; <a>\n        ^\n"},
        {u"1+\n*2", "2:0: error: Expected term here:\n*2\n^\n"},
        // An exponent out of range: no number, as for any number outside the window.
        {u"1e99999999999", "1:0: error: Expected expression[<<action>>] here:\n1e99999999999\n^\n"},
        {u"2*1e-99999999999", "1:2: error: Expected factor here:\n2*1e-99999999999\n  ^\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        Expression::CompileResult r = compile2(c.text, &params(), nullptr);
        ASSERT_FALSE(r.has_value());
        // A failed result can still be asked for its value and yields null, which is what
        // compile_ok passes on.
        EXPECT_EQ(r.value(), nullptr);
        EXPECT_EQ(r.message(), c.message);
        EXPECT_STREQ(r.error().what(), c.message);
    }
}

TEST(ExpressionCompile, BinomialBeyond64Bits) {
    auto e = compile_ok(u"binom(100,50,[x])");
    ASSERT_TRUE(e);
    std::vector<double> p = {0, 0, 0, 0.5, 0};
    // At x = 0.5 the polynomial is C(100,50)*0.5^50*0.5^50, that is C(100,50)*2^-100. The
    // coefficient is about 1e29, beyond the 1.8e19 of 64 bits, and scaling by a power of two adds
    // no rounding.
    EXPECT_EQ(e->value(p), std::ldexp(100891344545564193334812497256.0, -100));
}

TEST(ExpressionCompile, FoldedProgramShapes) {
    // Spells a program as one opcode character per instruction, operands before operators. A
    // failed compile gives an empty string, which matches none of the expected shapes.
    auto program_of = [](std::u16string_view text) {
        auto e = compile_ok(text);
        std::string ops;
        if (!e) return ops;
        for (const ExprInstr& i : dynamic_cast<const Expr&>(*e).program().instructions)
            ops += i.opcode;
        return ops;
    };
    EXPECT_EQ(program_of(u"8/2/4"), "L");
    // The two divisors have become one literal and a multiplication; with one divisor, below, the
    // division survives.
    EXPECT_EQ(program_of(u"[a]/2/4"), "VL*");
    EXPECT_EQ(program_of(u"[a]/4"), "VL/");
    EXPECT_EQ(program_of(u"2^3"), "LL^");
    EXPECT_EQ(program_of(u"sin(0)+[x]"), "LV+");
}

TEST(ExpressionCompile, StatementsAndNames) {
    auto e = compile_ok(u"s=[a]*2;<s>+1");
    ASSERT_TRUE(e);
    const Expr& ex = dynamic_cast<const Expr&>(*e);
    // The last statement has no name of its own and is listed as "%".
    EXPECT_EQ(ex.statement_names(), (std::vector<std::u16string>{u"s", u"%"}));
    EXPECT_EQ(ex.source(), u"s=[a]*2;<s>+1");
    std::vector<double> p = {3, 0, 0, 0, 0};
    EXPECT_EQ(e->value(p), 7);
    // The remaining 24 entries are zero, so a has variance 0.25 and the other parameters have
    // none. With sigma 0.5 and slope 2 the error of s is 1, and adding 1 to <s> leaves it
    // unchanged.
    const double cov[25] = {0.25};
    auto values = e->values_with_errors(p, span2d{cov, 5, 5, 5});
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, u"s");
    EXPECT_EQ(values[0].value, 6);
    EXPECT_EQ(values[0].error, 1);
    EXPECT_EQ(values[1].name, u"%");
    EXPECT_EQ(values[1].value, 7);
    EXPECT_EQ(values[1].error, 1);
    EXPECT_EQ(e->parameters(), (std::set<size_t>{0}));

    // A single expression compiles its own tree: one row.
    auto single = compile_ok(u"[b]+[a]");
    ASSERT_TRUE(single);
    // An empty covariance is accepted and still gives the value rows.
    EXPECT_EQ(single->values_with_errors(p, span2d{}).size(), 1u);
    EXPECT_EQ(single->parameters(), (std::set<size_t>{0, 1}));
}

TEST(ExpressionCompile, ConstantsEnumerator) {
    Names consts({{u"g", 9.5}, {u"π", 3}});  // a built-in name keeps its value
    auto e = compile_ok(u"[a]*g+π", &consts);
    ASSERT_TRUE(e);
    std::vector<double> p = {2, 0, 0, 0, 0};
    // 2*9.5 = 19 plus the built-in π; the 3 from the table would give 22.
    EXPECT_EQ(e->value(p), 19 + 3.141592653589793);
    // Without the enumerator g is an unknown name, so the text no longer compiles.
    EXPECT_FALSE(compile2(u"g", nullptr, nullptr).has_value());
}

TEST(ExpressionCompile, ConcurrentCompiles) {
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Thread t puts the digit t+1 into its text, so names or trees leaking between
                // threads would change a result.
                auto r = compile2(u"s=[a]*" + std::u16string(1, u'1' + t) + u";<s>+binom(3,1,[x])",
                                  &params(), nullptr);
                std::vector<double> p = {1, 0, 0, 0.5, 0};
                // binom(3,1,0.5) is 3*0.5*0.25 = 0.375, and with a = 1 the sum t+1+0.375 is exact
                // in binary, so plain inequality works. A failed compile counts as bad before its
                // value is touched.
                if (!r || r.value()->value(p) != (t + 1) + 0.375) ++bad[t];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, (std::vector<int>(4, 0)));
}

}  // namespace
}  // namespace ost::expression_tests
