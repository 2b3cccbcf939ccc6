/*
 * Compiles expressions to stack programs and checks their values, analytic derivatives and error
 * estimates. The first tests build trees by hand and run them through compile and eval, comparing
 * with finite differences, exact results at singular points, or the instructions themselves. Later
 * ones compile text with compile_text, where an expression can read others by name, and compare
 * the result with the same formula written as one program. Deep chains, shared callees, batches
 * and concurrent threads must give the same numbers as a plain evaluation, mostly compared exactly
 * rather than within a tolerance.
 */
#include "core/expr/compiled_expr.h"

#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/expr/expression.h"

namespace ost::compiled_expr_tests {
namespace {

// In GradientCase a NaN value means that the value is not checked; in PointCase it means that the
// result must be NaN.
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();

AstNode num(double v) { return AstNode::make_number(v); }
AstNode ref(uint64_t i) { return AstNode::make_reference(i); }
// A reference at or above ast_statement_ref_base reads the result of an earlier statement instead
// of a parameter, so stmt(0) is the result of the first one.
AstNode stmt(uint64_t i) { return AstNode::make_reference(ast_statement_ref_base + i); }
AstNode op(char c, AstNode a, AstNode b) { return ast_make_binary(c, std::move(a), std::move(b)); }
AstNode fn(funcs_t id, AstNode a) { return ast_make_function(id, std::move(a)); }
AstNode binom(uint32_t n, uint32_t k, AstNode x) { return ast_make_binom(n, k, std::move(x)); }

// The names label the statements in order, so a tree with two statements passes two names, as
// StatementsLeaveOneRowEach does. The default serves a tree with a single result.
Expr compile(const AstNode& tree, std::vector<std::u16string> names = {u"%"}) {
    return Expr(u"", std::move(names), tree);
}

struct Eval {
    double value;
    std::vector<double> grad;
};

Eval eval(const Expr& e, const std::vector<double>& p) {
    Eval r;
    // The span handed over below needs one element for every parameter, including those the
    // expression does not read.
    r.grad.assign(p.size(), 0.0);
    r.value = e.value_and_gradient(p, r.grad);
    return r;
}

// Central differences of the value by every parameter.
std::vector<double> numeric_gradient(const Expr& e, std::vector<double> p) {
    std::vector<double> g(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        // The step grows with the parameter but never falls below 1e-6: x = 1000 gives h = 1e-3,
        // while x = 0.3 gives 1e-6. A fixed step would lose more digits to rounding at large x.
        const double x = p[i], h = 1e-6 * std::max(1.0, std::abs(x));
        p[i] = x + h;
        const double up = e.value(p);
        p[i] = x - h;
        const double down = e.value(p);
        // Put back from the saved value, not by adding h, which could leave a rounding error in
        // the parameter while the next ones are varied.
        p[i] = x;
        g[i] = (up - down) / (2 * h);
    }
    return g;
}

struct GradientCase {
    const char* name;
    // A function that builds the tree, so the table's entries can be copied into the vector and
    // each case makes a fresh tree when it runs.
    std::function<AstNode()> tree;
    std::vector<double> params;
    double expected;  // NaN: not checked
};

// Values, and analytic derivatives against central differences, for every
// operator and built-in function at ordinary points.
TEST(CompiledExpr, ValuesAndGradientsMatchFiniteDifferences) {
    constexpr double pi = 3.141592653589793;
    const std::vector<GradientCase> cases = {
        {"a*b", [] { return op('*', ref(0), ref(1)); }, {2, 3}, 6},
        {"a/b", [] { return op('/', ref(0), ref(1)); }, {1.5, -0.7}, 1.5 / -0.7},
        {"a+b-c", [] { return op('-', op('+', ref(0), ref(1)), ref(2)); }, {1, 2, 4}, -1},
        {"a-b-c chain",
         [] {
             // One node with three operands, unlike the nested case above. It must be taken from
             // the left: 10 - 2 - 3 is 5, while 10 - (2 - 3) would be 11.
             AstNode n = ref(0);
             n.append_operand('-', ref(1));
             n.append_operand('-', ref(2));
             return n;
         },
         {10, 2, 3},
         5},
        {"a/b/c chain",
         [] {
             // Order matters here too: (12 / 2) / 3 is 2, while 12 / (2 / 3) would be 18.
             AstNode n = ref(0);
             n.append_operand('/', ref(1));
             n.append_operand('/', ref(2));
             return n;
         },
         {12, 2, 3},
         2},
        {"a^b", [] { return op('^', ref(0), ref(1)); }, {1.7, 2.3}, std::pow(1.7, 2.3)},
        {"a^3 negative base", [] { return op('^', ref(0), num(3)); }, {-2}, -8},
        {"a^2.5", [] { return op('^', ref(0), num(2.5)); }, {4}, 32},
        {"2^a", [] { return op('^', num(2), ref(0)); }, {3}, 8},
        {"-a", [] { return fn(fn_neg, ref(0)); }, {1.25}, -1.25},
        {"abs(a) a<0", [] { return fn(fn_abs, ref(0)); }, {-1}, 1},
        {"abs(a) a>0", [] { return fn(fn_abs, ref(0)); }, {2}, 2},
        {"ln", [] { return fn(fn_ln, ref(0)); }, {2}, std::log(2.0)},
        {"lg", [] { return fn(fn_lg, ref(0)); }, {1000}, 3},
        {"exp", [] { return fn(fn_exp, ref(0)); }, {0.5}, std::exp(0.5)},
        {"sin", [] { return fn(fn_sin, ref(0)); }, {0.3}, std::sin(0.3)},
        {"cos", [] { return fn(fn_cos, ref(0)); }, {0.3}, std::cos(0.3)},
        {"sin deg",
         [] { return fn(fn_sin_deg, ref(0)); },
         {30},
         std::sin(30 * 0.017453292519943295)},
        {"cos deg",
         [] { return fn(fn_cos_deg, ref(0)); },
         {60},
         std::cos(60 * 0.017453292519943295)},
        {"asin", [] { return fn(fn_asin, ref(0)); }, {0.5}, std::asin(0.5)},
        {"acos", [] { return fn(fn_acos, ref(0)); }, {0.5}, std::acos(0.5)},
        {"asin deg",
         [] { return fn(fn_asin_deg, ref(0)); },
         {0.5},
         std::asin(0.5) * 57.29577951308232},
        {"acos deg",
         [] { return fn(fn_acos_deg, ref(0)); },
         {-0.5},
         std::acos(-0.5) * 57.29577951308232},
        {"K", [] { return fn(fn_K, ref(0)); }, {0.5}, 1.854074677301372},
        {"K near 0", [] { return fn(fn_K, ref(0)); }, {0.01}, nan_v},
        {"binom(4,2,x)", [] { return binom(4, 2, ref(0)); }, {0.3}, 6 * 0.09 * 0.49},
        {"binom(5,5,x)", [] { return binom(5, 5, ref(0)); }, {0.4}, std::pow(0.4, 5)},
        {"sin(a*b)+c^2",
         [] { return op('+', fn(fn_sin, op('*', ref(0), ref(1))), op('^', ref(2), num(2))); },
         {0.4, 1.3, -0.8},
         std::sin(0.4 * 1.3) + 0.64},
        {"sparse indices",
         [] { return op('*', ref(4), op('+', ref(1), num(pi))); },
         {0, 2, 0, 0, 3},
         3 * (2 + pi)},
    };
    for (const GradientCase& c : cases) {
        SCOPED_TRACE(c.name);
        Expr e = compile(c.tree());
        Eval r = eval(e, c.params);
        // "K near 0" gives no expected value, but its derivative is still compared below.
        if (!std::isnan(c.expected)) {
            EXPECT_NEAR(r.value, c.expected, 1e-12 * std::max(1.0, std::abs(c.expected)));
        }
        std::vector<double> num_g = numeric_gradient(e, c.params);
        // Parameters that are not read count as well. "sparse indices" reads only 1 and 4, so the
        // derivatives for 0, 2 and 3 must be zero.
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_NEAR(r.grad[i], num_g[i], 1e-6 * std::max(1.0, std::abs(num_g[i])))
                << "parameter " << i;
    }
}

struct PointCase {
    const char* name;
    std::function<AstNode()> tree;
    std::vector<double> params;
    double value;
    std::vector<double> grad;  // NaN entries must be NaN
};

void expect_same(double got, double want) {
    // NaN is unequal to itself and needs its own test. The exact comparison in the other branch
    // also works for infinities, where a difference of two equal ones would be NaN.
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << got;
    else
        EXPECT_EQ(got, want);
}

// Exact values and derivatives at singular points: division by zero, powers
// at a zero or negative base, binomial terms at 0 and 1, |x| at 0, K at the
// ends of its domain.
TEST(CompiledExpr, SingularPoints) {
    // Several rows fix conventions that plain calculus would not give: x^-1 at 0 is 0 with
    // derivative 0, and |x| at 0 has derivative 1. A literal exponent 3 at -2 gives the derivative
    // 12, while the same exponent read from a parameter gives NaN for both derivatives. An unknown
    // function id passes its argument through with derivative 1.
    const std::vector<PointCase> cases = {
        {"a/b at b=0", [] { return op('/', ref(0), ref(1)); }, {1, 0}, inf_v, {nan_v, -inf_v}},
        {"x^2 at 0", [] { return op('^', ref(0), num(2)); }, {0}, 0, {0}},
        {"x^1 at 0 keeps the derivative", [] { return op('^', ref(0), num(1)); }, {0}, 0, {1}},
        {"(3x)^1 at 0", [] { return op('^', op('*', num(3), ref(0)), num(1)); }, {0}, 0, {3}},
        {"x^0 at 0", [] { return op('^', ref(0), num(0)); }, {0}, 1, {0}},
        {"x^-1 at 0", [] { return op('^', ref(0), num(-1)); }, {0}, 0, {0}},
        {"x^0.5 at 0", [] { return op('^', ref(0), num(0.5)); }, {0}, 0, {0}},
        {"x^y at x=0, y=0", [] { return op('^', ref(0), ref(1)); }, {0, 0}, 1, {0, 0}},
        {"x^y at x=0, y=1", [] { return op('^', ref(0), ref(1)); }, {0, 1}, 0, {1, 0}},
        {"x^y at x=0, y=2", [] { return op('^', ref(0), ref(1)); }, {0, 2}, 0, {0, 0}},
        {"x^3 at -2", [] { return op('^', ref(0), num(3)); }, {-2}, -8, {12}},
        {"x^-2 at -2", [] { return op('^', ref(0), num(-2)); }, {-2}, 0.25, {0.25}},
        {"x^-1 at -4", [] { return op('^', ref(0), num(-1)); }, {-4}, -0.25, {-0.0625}},
        {"x^n at x=-2, n=3", [] { return op('^', ref(0), ref(1)); }, {-2, 3}, -8, {nan_v, nan_v}},
        {"binom(2,1,x) at 0.5", [] { return binom(2, 1, ref(0)); }, {0.5}, 0.5, {0}},
        {"binom(3,0,x) at 0", [] { return binom(3, 0, ref(0)); }, {0}, 1, {-3}},
        {"binom(3,3,x) at 1", [] { return binom(3, 3, ref(0)); }, {1}, 1, {3}},
        {"binom(3,2,x) at 1", [] { return binom(3, 2, ref(0)); }, {1}, 0, {-3}},
        {"binom(3,1,x) at 0", [] { return binom(3, 1, ref(0)); }, {0}, 0, {3}},
        {"binom(3,2,x) at 0", [] { return binom(3, 2, ref(0)); }, {0}, 0, {0}},
        {"abs(x) at 0", [] { return fn(fn_abs, ref(0)); }, {0}, 0, {1}},
        {"abs(x) at -1", [] { return fn(fn_abs, ref(0)); }, {-1}, 1, {-1}},
        {"K(1)", [] { return fn(fn_K, ref(0)); }, {1}, inf_v, {nan_v}},
        {"K(0)", [] { return fn(fn_K, ref(0)); }, {0}, 1.5707963267948966, {nan_v}},
        {"K(-0.5)", [] { return fn(fn_K, ref(0)); }, {-0.5}, nan_v, {nan_v}},
        {"K(1.5)", [] { return fn(fn_K, ref(0)); }, {1.5}, nan_v, {nan_v}},
        {"ln(0)", [] { return fn(fn_ln, ref(0)); }, {0}, -inf_v, {inf_v}},
        {"unknown function id",
         [] { return fn(static_cast<funcs_t>(14), ref(0)); },
         {2.5},
         2.5,
         {1}},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.name);
        Eval r = eval(compile(c.tree()), c.params);
        expect_same(r.value, c.value);
        // Stops the test on a size mismatch, so the loop below cannot index past the end of either
        // vector.
        ASSERT_EQ(r.grad.size(), c.grad.size());
        for (size_t i = 0; i < c.grad.size(); ++i) {
            SCOPED_TRACE(i);
            expect_same(r.grad[i], c.grad[i]);
        }
    }
}

TEST(CompiledExpr, KAtOneHalf) {
    Eval r = eval(compile(fn(fn_K, ref(0))), {0.5});
    // K takes the parameter m, the square of the modulus, as its argument: K is about 1.854 at m =
    // 0.5, while a modulus of 0.5 would give about 1.686.
    EXPECT_NEAR(r.value, 1.854074677, 1e-9);
    EXPECT_NEAR(r.grad[0], 0.8472130848, 1e-9);
}

// C(100,50) = 100891344545564193334812497256 is beyond 64 bits; at x = 1/2
// the term is that coefficient times 2^-100 exactly.
TEST(CompiledExpr, BinomialCoefficientBeyond64Bits) {
    Eval r = eval(compile(binom(100, 50, ref(0))), {0.5});
    const double c = 100891344545564193334812497256.0;  // nearest double
    // Scaling by a power of two changes only the exponent, so exact equality holds only if the
    // coefficient itself comes out as the nearest double. A product of rounded factors could miss
    // it by the last bit.
    EXPECT_EQ(r.value, std::ldexp(c, -100));
    EXPECT_EQ(r.grad[0], 0);  // the maximum
}

TEST(CompiledExpr, BinomialProgramEvaluatesArgumentOnce) {
    // The term needs its argument twice, in x^2 and in (1 - x)^2. Compiling the argument twice
    // would call sin twice, so the single 'F' shows that its result is reused from the stack.
    Expr e = compile(binom(4, 2, fn(fn_sin, ref(0))));
    const auto& in = e.program().instructions;
    size_t calls = 0;
    for (const ExprInstr& i : in) calls += i.opcode == 'F';
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(e.program().max_depth, 3u);
}

TEST(CompiledExpr, ProgramLayout) {
    // [5]*[2]+[5]: parameters indexed once, ascending, slots by position.
    Expr e = compile(op('+', op('*', ref(5), ref(2)), ref(5)));
    // Instructions address a parameter by its position in this sorted list, not by its own index:
    // 2 has slot 0 and 5 has slot 1. Reading 5 twice adds no second entry.
    EXPECT_EQ(e.program().param_indices, (std::vector<uint64_t>{2, 5}));
    EXPECT_EQ(e.program().param_count, 2u);
    EXPECT_EQ(e.program().max_depth, 2u);
    EXPECT_EQ(e.parameters(), (std::set<size_t>{2, 5}));
    std::string ops;
    std::vector<uint32_t> slots;
    for (const ExprInstr& i : e.program().instructions) {
        ops += i.opcode;
        if (i.opcode == 'V') slots.push_back(i.arg.slot);
    }
    // The stack depth after each instruction is 1, 2, 1, 2, 1, which is where the max_depth of 2
    // checked above comes from.
    EXPECT_EQ(ops, "VV*V+");
    EXPECT_EQ(slots, (std::vector<uint32_t>{1, 0, 1}));
}

TEST(CompiledExpr, StatementsLeaveOneRowEach) {
    // s=[a]*2; <s>+1
    AstNode root = op('@', op('*', ref(0), num(2)), op('+', stmt(0), num(1)));
    Expr e = compile(root, {u"s", u"%"});
    std::vector<double> p = {3};
    ExprRows rows = e.run(p);
    ASSERT_EQ(rows.rows, 2u);
    // A row holds the value and then one derivative for each parameter read, here 1 + 1. The
    // second statement's derivative is 2 because it passes through the first: the derivative of 2a
    // + 1 by a.
    EXPECT_EQ(rows.width, 2u);
    EXPECT_EQ(rows.row(0)[0], 6);
    EXPECT_EQ(rows.row(1)[0], 7);
    EXPECT_EQ(rows.row(1)[1], 2);
    // The value of the whole expression is that of its last statement.
    EXPECT_EQ(e.value(p), 7);

    const double cov[] = {0.25};
    // The arguments of span2d after the data are the row stride and then the two extents.
    auto values = e.values_with_errors(p, span2d{cov, 1, 1, 1});
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, u"s");
    EXPECT_EQ(values[1].name, u"%");
    EXPECT_EQ(values[0].value, 6);
    EXPECT_EQ(values[1].value, 7);
    // A 1x1 view does not have more rows than the one parameter read.
    EXPECT_EQ(values[0].error, 0);
    EXPECT_EQ(values[1].error, 0);

    // With two rows the view is large enough. Only the entry at (0, 0) belongs to a parameter that
    // is read, so both statements give sqrt(2 * 0.25 * 2) = 1.
    const double cov2[] = {0.25, 0, 0, 0};
    values = e.values_with_errors(p, span2d{cov2, 2, 2, 2});
    EXPECT_EQ(values[0].error, 1);  // 2 * sqrt(0.25)
    EXPECT_EQ(values[1].error, 1);
}

TEST(CompiledExpr, GradientSpanIsZeroedWhole) {
    Expr e = compile(op('*', ref(1), num(4)));
    std::vector<double> p = {9, 2, 9, 9};
    // Filled with 7 so that an element left untouched would show. Only parameter 1 is read, yet
    // the other three must come back as 0.
    std::vector<double> g = {7, 7, 7, 7};
    EXPECT_EQ(e.value_and_gradient(p, g), 8);
    EXPECT_EQ(g, (std::vector<double>{0, 4, 0, 0}));
}

TEST(CompiledExpr, ErrorsFromCovariance) {
    // f = a*b at a=2, b=3: g = (3, 2) over parameters 0 and 2.
    Expr e = compile(op('*', ref(0), ref(2)), {u"%"});
    std::vector<double> p = {2, 0, 3};
    // 3x3 covariance, row stride 4 (a padded block).
    const double cov[] = {
        0.5, 9, 0.1, -1,  //
        9,   9, 9,   -1,  //
        0.1, 9, 0.2, -1,  //
    };
    // The error is the root of the sum of g[i] * g[j] * cov[i][j] over the parameters read: 4.5 +
    // 1.2 + 0.8 = 6.5, so about 2.55. The entries of 9 belong to the unread parameter 1 and those
    // of -1 to the padding, so using either would change the sum.
    const double expected = std::sqrt(9 * 0.5 + 2 * 3 * 2 * 0.1 + 4 * 0.2);

    ValueWithError ve = e.value_with_error(p, span2d{cov, 4, 3, 3});
    EXPECT_EQ(ve.value, 6);
    EXPECT_NEAR(ve.error, expected, 1e-15);

    auto square = e.values_with_errors(p, span2d{cov, 4, 3, 3});
    ASSERT_EQ(square.size(), 1u);
    EXPECT_NEAR(square[0].error, expected, 1e-15);

    // Unequal extents: no errors from values_with_errors, while
    // value_with_error does not look at the extents at all.
    auto unequal = e.values_with_errors(p, span2d{cov, 4, 3, 4});
    EXPECT_EQ(unequal[0].error, 0);
    EXPECT_NEAR(e.value_with_error(p, span2d{cov, 4, 3, 4}).error, expected, 1e-15);

    // A square view with more rows than parameters read, but too small to
    // reach parameter 2, is not read past its end.
    Expr one = compile(op('*', ref(2), num(2)));
    EXPECT_EQ(one.values_with_errors(p, span2d{cov, 4, 2, 2})[0].error, 0);
    EXPECT_NEAR(one.values_with_errors(p, span2d{cov, 4, 3, 3})[0].error, 2 * std::sqrt(0.2),
                1e-15);

    // A negative quadratic form gives NaN.
    const double neg[] = {-1, 0, 0, 0, 0, 0, 0, 0, -1};
    // With g = (3, 2) the sum is 9 * -1 + 4 * -1 = -13, and its square root is NaN. The negative
    // variance is neither clamped to zero nor reported as an exception.
    EXPECT_TRUE(std::isnan(e.value_with_error(p, span2d{neg, 3, 3, 3}).error));
}

TEST(CompiledExpr, ConstantExpressionHasNoError) {
    Expr e = compile(num(4));
    std::vector<double> p;
    // The empty view has no data. With no parameters read there is nothing to sum, so the error is
    // 0.
    EXPECT_EQ(e.value_with_error(p, span2d{}).error, 0);
    auto v = e.values_with_errors(p, span2d{});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].value, 4);
    EXPECT_EQ(v[0].error, 0);
    EXPECT_TRUE(e.parameters().empty());
}

TEST(CompiledExpr, CompileErrors) {
    try {
        compile(op('+', ref(0), AstNode()));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "empty AST node!!!");
    }
    // An '@' node is made with two statements and then emptied, since the helper needs operands.
    // Such a tree has no empty node in it but leaves no result, hence the different message.
    AstNode empty_root = op('@', num(1), num(2));
    empty_root.children().clear();
    try {
        compile(empty_root);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid AST (empty stack)");
    }
}

// The stack machine guards itself against programs the compiler never makes.
TEST(CompiledExpr, MalformedProgramsThrow) {
    struct Case {
        const char* ops;
        uint64_t depth;
        // Null means that the program must run and leave exactly one row.
        const char* message;
    };
    const Case cases[] = {
        {"LL", 1, "evaluation stack overflow"},
        {"L+", 2, "evaluation stack underflow"},
        {"LS", 2, "evaluation stack underflow"},
        {"F", 1, "evaluation stack underflow"},
        {"d", 1, "invalid evaluation stack reference"},
        {"LD", 2, "invalid evaluation stack reference"},
        {"", 1, "expression stack underflow"},
        {"LL-", 2, nullptr},
        {"L?", 1, nullptr},  // unknown opcodes change nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        ExprProgram prog;
        for (const char* o = c.ops; *o; ++o) {
            if (*o == 'L')
                prog.instructions.push_back(ExprInstr::make_literal(1));
            else
                prog.instructions.push_back(ExprInstr::make(*o, *o == 'D' ? 1 : 0));
        }
        prog.max_depth = c.depth;
        // The caller owns the working memory: row_stride() doubles and one span for each level of
        // depth. A push beyond max_depth would write past both buffers, so "LL" at depth 1 has to
        // throw before it writes.
        std::vector<double> stack(prog.row_stride() * c.depth);
        std::vector<ExprLaneSpan> spans(c.depth);
        std::vector<double> params;
        if (c.message) {
            try {
                prog.execute(params, stack.data(), spans.data());
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        } else {
            EXPECT_EQ(prog.execute(params, stack.data(), spans.data()), 1u);
        }
    }
}

TEST(CompiledExpr, FoldingAppliesBuiltinsToPlainNumbers) {
    double v = 0.5;
    // The third argument of 0 says that no derivatives follow the value. Here v is a single
    // double, so nothing beyond it may be touched.
    expr_builtin(fn_K, &v, 0);
    EXPECT_NEAR(v, 1.854074677301372, 1e-15);
    v = 30;
    expr_builtin(fn_sin_deg, &v, 0);
    EXPECT_NEAR(v, 0.5, 1e-15);
    v = 0;
    expr_builtin(fn_ln, &v, 0);
    EXPECT_EQ(v, -inf_v);
}

TEST(CompiledExpr, ThreadsEvaluateOneExprConcurrently) {
    Expr e = compile(op('+', fn(fn_sin, op('*', ref(0), ref(1))), binom(6, 2, ref(2))));
    const std::vector<double> p = {0.3, 1.7, 0.4};
    const Eval want = eval(e, p);
    std::vector<std::thread> threads;
    // One counter for each thread, so the threads share no element they write and need no lock.
    // The counters are read only after all threads are joined.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                Eval r = eval(e, p);
                // The comparison is exact, because the same program on the same input must repeat
                // every bit; working memory mixed up between threads would show as a difference.
                if (r.value != want.value || r.grad != want.grad) ++bad[t];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, (std::vector<int>(4, 0)));
}

// ---- Expressions that read other compiled expressions by name

class Names : public Expression::IStringEnumerator {
public:
    explicit Names(std::vector<std::u16string> n) : names_(std::move(n)) {}
    // The position of a name is its parameter index, so in texts compiled here [a] reads element 0
    // of the parameters, [b] element 1 and [c] element 2.
    size_t count() const override { return names_.size(); }
    std::u16string name(size_t i) const override { return names_.at(i); }
    double value(size_t) const override { return 0; }

private:
    std::vector<std::u16string> names_;
};

const Names abc({u"a", u"b", u"c"});

std::shared_ptr<const Expr> compile_text(std::u16string_view text,
                                         std::vector<ExprCallee> callees = {}) {
    // Made on the first call and shared by later ones. It is given the address of abc, which is a
    // namespace-scope object and so is still there in every test.
    static const Expression::Symbols symbols(&abc, nullptr);
    Expression::CompileResult r = Expression::compile2(text, symbols, callees);
    if (!r) throw std::runtime_error(r.message());
    // The cast is unchecked: it relies on compile2 giving an Expr for every text used in these
    // tests.
    return std::static_pointer_cast<const Expr>(r.value());
}

// Runs f on a thread with a small stack.
void on_small_stack(const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 128 KiB, far below the usual default, so recursion once per level of a long chain would
    // overflow it.
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // pthread_create takes a plain void pointer, hence the const_cast; the body casts it back to
    // const before calling. Passing the address of f works because the join below keeps this
    // function from returning before the thread ends.
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(ExprCalls, CallerMatchesTheProgramThatDefinesItsCallees) {
    // The callee inlined as an earlier statement is the reference.
    const std::vector<double> p = {1.5, -2.25, 0.75};
    struct Case {
        std::u16string callee, caller, inlined;
    };
    const Case cases[] = {
        {u"[a]*[b]", u"<f>+[c]", u"f=[a]*[b];<f>+[c]"},
        {u"[c]^2", u"<f>*[a]-<f>", u"f=[c]^2;<f>*[a]-<f>"},
        {u"sin([b])/[c]", u"ln(<f>*<f>)", u"f=sin([b])/[c];ln(<f>*<f>)"},
        {u"3", u"<f>*[b]", u"f=3;<f>*[b]"},
        {u"[b]", u"binom(4,1,<f>)", u"f=[b];binom(4,1,<f>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caller.begin(), c.caller.end()));
        const auto f = compile_text(c.callee);
        const auto caller = compile_text(c.caller, {{u"f", f}});
        const auto want = compile_text(c.inlined);
        // A caller must also report what it reads only through its callee: "<f>+[c]" names only c
        // itself, but with f = [a]*[b] its set is {0, 1, 2}.
        EXPECT_EQ(caller->parameters(), want->parameters());
        const Eval got = eval(*caller, p), expected = eval(*want, p);
        // Exact equality, since both forms do the same arithmetic. In the first case f is 1.5 *
        // -2.25 = -3.375 and the result is -2.625, with the gradient (-2.25, 1.5, 1).
        EXPECT_EQ(got.value, expected.value);
        EXPECT_EQ(got.grad, expected.grad);
    }
}

TEST(ExprCalls, SharedCalleeRunsOncePerEvaluation) {
    // A lattice 60 levels deep reaches 2^60 paths; each node runs once.
    std::shared_ptr<const Expr> l = compile_text(u"[a]"), r = compile_text(u"[b]");
    for (int k = 0; k < 60; ++k) {
        auto next_l = compile_text(u"<l>+<r>", {{u"l", l}, {u"r", r}});
        auto next_r = compile_text(u"<r>+<l>", {{u"l", l}, {u"r", r}});
        // Replaced only after both new nodes are compiled, because next_r still reads the old l.
        l = std::move(next_l);
        r = std::move(next_r);
    }
    const Eval e = eval(*l, {1, 1, 0});
    // The first level gives a + b and each later one doubles it, so level 60 is 2^59 * (a + b):
    // 2^60 at a = b = 1, with 2^59 for each derivative. Powers of two are exact in a double, so no
    // tolerance is needed.
    EXPECT_EQ(e.value, std::ldexp(1.0, 60));
    EXPECT_EQ(e.grad, (std::vector<double>{std::ldexp(1.0, 59), std::ldexp(1.0, 59), 0}));
}

TEST(ExprCalls, DeepChainOnASmallStack) {
    // Built, evaluated and released on a thread whose stack holds a few
    // hundred frames at most.
    constexpr int depth = 100000;
    on_small_stack([&] {
        std::shared_ptr<const Expr> e = compile_text(u"[a]*2");
        // Each new expression reads the previous one and keeps it alive after e is overwritten, so
        // e ends up holding the whole chain.
        for (int k = 0; k < depth; ++k) e = compile_text(u"<p>+1", {{u"p", e}});
        EXPECT_EQ(e->parameters(), (std::set<size_t>{0}));
        const Eval r = eval(*e, {0.5, 0, 0});
        // The innermost expression gives 0.5 * 2 = 1 and every level adds 1, which makes 100001.
        // Adding a constant leaves the derivative at 2.
        EXPECT_EQ(r.value, 1.0 + depth);
        EXPECT_EQ(r.grad, (std::vector<double>{2, 0, 0}));
        // The last owner goes here: the chain is released without recursion.
    });
}

// Many expressions evaluated together give the bits each gives alone, in
// any order, shared and repeated callees included.
TEST(ExprCalls, ValuesOfManyMatchTheirOwnEvaluations) {
    const auto f = compile_text(u"[a]*[b]");
    const auto g = compile_text(u"<f>+[c]", {{u"f", f}});
    const auto h = compile_text(u"<g>*<f>", {{u"f", f}, {u"g", g}});
    const auto k = compile_text(u"sin(<h>)/<g>", {{u"g", g}, {u"h", h}});
    const auto plain = compile_text(u"[c]^2");
    // Another kind, which runs an Expr of its own.
    class Twice final : public IExpr {
    public:
        explicit Twice(std::shared_ptr<const Expr> e) : e_(std::move(e)) {}
        double value(std::span<const double> p) const override { return 2 * e_->value(p); }
        double value_and_gradient(std::span<const double> p, std::span<double> g) const override {
            return 2 * e_->value_and_gradient(p, g);
        }
        ValueWithError value_with_error(std::span<const double> p, span2d c) const override {
            const ValueWithError v = e_->value_with_error(p, c);
            return {2 * v.value, 2 * v.error};
        }
        std::vector<NamedValue> values_with_errors(std::span<const double>, span2d) const override {
            return {};
        }
        std::set<size_t> parameters() const override { return e_->parameters(); }

    private:
        std::shared_ptr<const Expr> e_;
    } twice(g);
    // The order is deliberately awkward: k stands before the h and g that it reads, appears again
    // at the end, and has a null entry and a foreign kind between. Results must still line up with
    // the list by position.
    const std::vector<const IExpr*> list = {k.get(), h.get(),     nullptr, &twice,
                                            f.get(), plain.get(), g.get(), k.get()};
    const std::vector<double> p = {0.3, 1.7, 0.4};
    const std::vector<double> cov = {0.01, 0.002, 0, 0.002, 0.04, 0.001, 0, 0.001, 0.09};
    // The second round passes a view without data, for which values are still expected but every
    // error is 0.
    for (const span2d c : {span2d{cov.data(), 3, 3, 3}, span2d{}}) {
        const std::vector<ValueWithError> got = Expr::values_of(list, p, c);
        ASSERT_EQ(got.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(i);
            if (!list[i]) {
                // A null entry gives NaN in its own place and must not disturb its neighbours.
                EXPECT_TRUE(std::isnan(got[i].value));
                continue;
            }
            const ValueWithError want =
                c.data ? list[i]->value_with_error(p, c) : ValueWithError{list[i]->value(p), 0};
            EXPECT_EQ(got[i].value, want.value);
            EXPECT_EQ(got[i].error, want.error);
        }
    }
}

TEST(ExprCalls, ThreadsEvaluateOneCallerConcurrently) {
    const auto f = compile_text(u"[a]*[b]");
    const auto g = compile_text(u"<f>+[c]", {{u"f", f}});
    // Here f is reached twice, directly and through g, so one evaluation of h shares its result.
    // The value is (0.51 + 0.4) * 0.51, about 0.464.
    const auto h = compile_text(u"<g>*<f>", {{u"f", f}, {u"g", g}});
    const std::vector<double> p = {0.3, 1.7, 0.4};
    const Eval want = eval(*h, p);
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread also evaluates the callee alone in between.
            for (int i = 0; i < 2000; ++i) {
                const Eval r = eval(*h, p);
                if (r.value != want.value || r.grad != want.grad) ++bad[t];
                // The callee is one multiplication, so it must equal the same product computed
                // here to the last bit. Running it between evaluations of h shows that a callee's
                // own run and its run for a caller do not mix.
                if (f->value(p) != 0.3 * 1.7) ++bad[t];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, (std::vector<int>(4, 0)));
}

}  // namespace
}  // namespace ost::compiled_expr_tests
