/*
 * Checks what the parser makes of a text: its tree, its statement names, or the way it refuses the
 * text. A helper reduces every outcome, be it a tree, a diagnostic, a silent refusal or an
 * exception, to one string, which lets tables of text and expected string cover the grammar. Each
 * parse works in an arena of its own, so its result is dumped to a string before the arena goes
 * away. The last test calls the binomial coefficient function directly.
 */
#include "core/expr/parser.h"

#include <memory_resource>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/text_utils.h"
#include "tests/core/expr/ast_dump.h"

namespace ost::parser_tests {
namespace {

using test::ast_dump;

// The values may be left out for a parameter table. Asking such a table for a value throws
// std::out_of_range, which parse_to_string does not catch, so it would surface as a test failure.
class Names : public Expression::IStringEnumerator {
public:
    Names(std::vector<std::u16string> names, std::vector<double> values = {})
        : names_(std::move(names)), values_(std::move(values)) {}
    size_t count() const override { return names_.size(); }
    std::u16string name(size_t i) const override { return names_[i]; }
    double value(size_t i) const override { return values_.at(i); }

private:
    std::vector<std::u16string> names_;
    std::vector<double> values_;
};

// The tree of a single statement, the names and root of a program, the
// diagnostic of a failed expectation, "rejected" for a silent failure or
// "throw: <message>".
std::string parse_to_string(std::u16string_view text, const Expression::IStringEnumerator* params,
                            const Expression::IStringEnumerator* constants = nullptr) {
    // Declared first so that it is destroyed last, after the allocator scope and the parse result
    // that live on it.
    std::pmr::monotonic_buffer_resource arena;
    AstAllocatorScope scope(&arena);
    std::string diagnostic;
    int calls = 0;
    try {
        // Appends instead of assigning, so a second report for the same text would spoil the
        // comparison.
        auto r = Expression::parse(text, params, constants, [&](std::string_view d) {
            diagnostic += d;
            ++calls;
        });
        // The counter, not the text, decides, so a reported but empty diagnostic would not pass
        // for a silent refusal.
        if (!r) return calls ? diagnostic : "rejected";
        // A successful parse must not have reported anything, even if it tried and gave up
        // alternatives on the way.
        EXPECT_EQ(calls, 0);
        // The root is an '@' node with one child per statement, names run parallel to the
        // children, and the last is "%" for the final expression.
        EXPECT_TRUE(r->root.is_op('@'));
        EXPECT_EQ(r->names.size(), r->root.children().size());
        EXPECT_EQ(r->names.back(), "%");
        // A lone expression is shown without its '@' wrapper, which keeps the tables short.
        if (r->names.size() == 1) return ast_dump(r->root.children().front());
        std::string s;
        // The quotes make trailing blanks visible, as names may contain them.
        for (const std::string& n : r->names) s += "'" + n + "' ";
        return s + ast_dump(r->root);
    } catch (const std::runtime_error& e) {
        // Invalid binom() arguments leave the parser as an exception, not through the diagnostic
        // callback.
        return std::string("throw: ") + e.what();
    }
}

// Shared default table, giving [0] to [3] in the dumps. The subscript in the last name also lets
// the tests reach it as plain S2.
const Names abx({u"a", u"b", u"x", u"S₂"});

struct Case {
    std::u16string text;
    std::string expected;
};

// The whole table runs even after a mismatch, and the failing text is printed as UTF-8.
void run_cases(const std::vector<Case>& cases, const Expression::IStringEnumerator* params = &abx,
               const Expression::IStringEnumerator* constants = nullptr) {
    for (const Case& c : cases)
        EXPECT_EQ(parse_to_string(c.text, params, constants), c.expected)
            << "text: " << to_utf8(c.text);
}

// A run of one operator shares a node, while a change of operator nests. Thus 2^3^2 is nested on
// the right, and (2^3)^2 becomes the flat (^ 2 3 2), which is read from the left as 64. f0 is
// negation: in --2 the first minus is the operator and the second belongs to the number, but in
// 2^-1 the minus is the operator.
TEST(ParserTest, OperatorsAndPrecedence) {
    run_cases({
        {u"1+2*3^2", "(+ 1 (* 2 (^ 3 2)))"},
        {u"[a]-[b]-[x]", "(- [0] [1] [2])"},
        {u"[a]-[b]+[x]", "(+ (- [0] [1]) [2])"},
        {u"[a] * [b] / [x] * 2", "(* (/ (* [0] [1]) [2]) 2)"},
        {u"-2^2", "f0((^ 2 2))"},
        {u"--2", "f0(-2)"},
        {u"- -2", "f0(-2)"},
        {u"+[a]", "[0]"},
        {u"2^3^2", "(^ 2 (^ 3 2))"},
        {u"(2^3)^2", "(^ 2 3 2)"},
        {u"2^-1", "(^ 2 f0(1))"},
        {u"2*-3", "(* 2 f0(3))"},
        {u"2--3", "(- 2 f0(3))"},
        {u"(1+2)+3", "(+ 1 2 3)"},
        {u"((([x])))", "[2]"},
        {u" \t1 +\u3000 2\u2028", "(+ 1 2)"},
    });
}

// C(n,k) is computed while parsing and appears as a number: 0 for k > n, inf once it exceeds a
// double. binom() stays a node because its last argument may vary; n = 100 is accepted, whereas
// 101, 0 and k > n throw. Names with a degree sign win over their shorter forms, so cos° is f8 and
// cos is f6.
TEST(ParserTest, ValuesFunctionsConstants) {
    run_cases({
        {u"sin°(30)", "f7(30)"},
        {u"asin°(1)+acos°(1)+asin(1)+acos(1)", "(+ f11(1) f12(1) f9(1) f10(1))"},
        {u"abs(ln(lg(exp(sin(cos(cos°(K(0.5))))))))", "f1(f2(f3(f4(f5(f6(f8(f13(0.5))))))))"},
        {u"sin (1)", "f5(1)"},
        {u"c", "299792458"},
        {u"Nᴀ", "6.02214076e+23"},
        {u"ħ", "1.0545718176461565e-34"},
        {u"eV*μn*μB*kB*amu*π",
         "(* 1.602176634e-19 5.0507837461e-27 9.2740100783e-24 1.380649e-23 1.660539069e-27 "
         "3.141592653589793)"},
        {u"C(5,2)", "10"},
        {u"C( 5 , 2 )", "10"},
        {u"C(0,0)", "1"},
        {u"C(2,3)", "0"},
        {u"C(100,50)", "1.008913445455642e+29"},
        {u"C(4294967295,1)", "4294967295"},
        {u"C(4294967295,4294967294)", "4294967295"},
        {u"C(4294967295,2147483647)", "inf"},
        {u"binom(4,2,[x])", "binom(4,2,[2])"},
        {u"binom( 100 , 50 , [x]*2 )", "binom(100,50,(* [2] 2))"},
        {u"binom(101,1,[x])", "throw: invalid arguments to binom()"},
        {u"binom(0,0,[x])", "throw: invalid arguments to binom()"},
        {u"binom(3,4,[x])", "throw: invalid arguments to binom()"},
        {u"[S₂]", "[3]"},
        {u"[S2]", "[3]"},
        {u"[a]+[b]", "(+ [0] [1])"},
    });
}

// The upper limit applies to the exponent as written, not to the value: 10e308 is a number that
// overflows to inf, while 1e309, the same quantity, is no number. At the lower end 1e-614 is read
// as 0 and 1e-615 is refused. Long digit runs are combined with the exponent before rounding, so a
// 1 with 400 zeros and e-391 is 1e9.
TEST(ParserTest, NumberTokens) {
    run_cases({
        {u".5", "0.5"},
        {u"5.", "5"},
        {u"1E+3", "1000"},
        {u"2.5e-3", "0.0025"},
        {u"NaN", "nan"},
        {u"nan(0x7ff)", "nan"},
        {u"inf", "inf"},
        {u"Infinity", "inf"},
        {u"INF", "inf"},
        {u"--inf", "f0(-inf)"},
        {u"0.1", "0.1"},
        {u"1e308", "1e+308"},
        {u"10e308", "inf"},
        {u"1.5e308", "1.5e+308"},
        {u"1e-614", "0"},
        {u"4.9e-324", "5e-324"},
        {u"0.000000000000000000001", "1e-21"},
        {u"123456789012345678901234567890", "1.2345678901234568e+29"},
        {u"000.00012e2", "0.012"},
        {u"1" + std::u16string(400, u'0') + u"e-50", "inf"},
        {u"0." + std::u16string(400, u'0') + u"1e-200", "0"},
        {u"1" + std::u16string(400, u'0') + u"e-391", "1e+09"},
    });
    const std::string no_value = "1:0: error: Expected expression[<<action>>] here:\n";
    // Outside the exponent window (however long the exponent), or a NaN
    // without its ')', there is no number.
    const std::vector<std::u16string> no_number = {u"1e309",
                                                   u"1e-615",
                                                   u"0.5e-614",
                                                   u"nan(7",
                                                   u".",
                                                   u".e1",
                                                   u"1e99999999999",
                                                   u"1e-99999999999",
                                                   u"1e2147483648",
                                                   u"0e" + std::u16string(40, u'9')};
    // Just the part before the echo is compared, since the echoed line differs from text to text.
    for (const std::u16string& t : no_number)
        EXPECT_EQ(parse_to_string(t, &abx).substr(0, no_value.size()), no_value) << to_utf8(t);
}

// Blanks before a name are skipped, but those between the name and '=' belong to it, so "x =1" has
// to be read back as <x >. With a name defined twice the reference goes to the first: a=1;a=2;<a>
// reads statement 0. A statement can refer to those before it, as b does to a.
TEST(ParserTest, Statements) {
    run_cases({
        {u"a=[x]*2;<a>+1", "'a' '%' (@ (* [2] 2) (+ <0> 1))"},
        {u"a=1;a=2;<a>", "'a' 'a' '%' (@ 1 2 <0>)"},
        {u"x =1;<x >", "'x ' '%' (@ 1 <0>)"},
        {u"  s\u00B2 = 2 ;\n t=<s\u00B2 >;<t>", "'s\u00B2 ' 't' '%' (@ 2 <0> <1>)"},
        {u"a=1;b=<a>*2;<b>-<a>", "'a' 'b' '%' (@ 1 (* <0> 2) (- <1> <0>))"},
    });
}

// Here the beginning of the text is a valid expression and something is left over, which is
// refused without a message. In 1e the parser takes 1 and leaves e; in infin it takes inf and
// leaves in.
TEST(ParserTest, SilentRejection) {
    run_cases({
        {u"1e", "rejected"},
        {u"2 3", "rejected"},
        {u"2c", "rejected"},
        {u"2π", "rejected"},
        {u"1+2)", "rejected"},
        {u"1;", "rejected"},
        {u"2^", "rejected"},
        {u"infin", "rejected"},
    });
}

TEST(ParserTest, Diagnostics) {
    run_cases({
        {u"(1+2", "1:4: error: Expected ')' here (end of input):\n(1+2\n    ^\n"},
        {u"- - 2", "1:2: error: Expected power operator here:\n- - 2\n  ^\n"},
        {u"sin 30", "1:4: error: Expected parenthesized expression here:\nsin 30\n    ^\n"},
        {u"sin", "1:3: error: Expected parenthesized expression here (end of input):\nsin\n   ^\n"},
        {u"cos", "1:3: error: Expected parenthesized expression here (end of input):\ncos\n   ^\n"},
        {u"cosh", "1:3: error: Expected parenthesized expression here:\ncosh\n   ^\n"},
        {u"sin()", "1:3: error: Expected parenthesized expression here:\nsin()\n   ^\n"},
        {u"C(5 2)", "1:0: error: Expected expression[<<action>>] here:\nC(5 2)\n^\n"},
        {u"Cx", "1:1: error: Expected '(' here:\nCx\n ^\n"},
        {u"C(5,2", "1:5: error: Expected ')' here (end of input):\nC(5,2\n     ^\n"},
        {u"binom[", "1:5: error: Expected '(' here:\nbinom[\n     ^\n"},
        {u"binom(4,2,1",
         "1:11: error: Expected ')' here (end of input):\nbinom(4,2,1\n           ^\n"},
        {u"binom(4,2,)", "1:0: error: Expected expression[<<action>>] here:\nbinom(4,2,)\n^\n"},
        {u"[ a]", "1:1: error: Expected model parameter here:\n[ a]\n ^\n"},
        {u"[q]", "1:1: error: Expected model parameter here:\n[q]\n ^\n"},
        {u"a = 1; <a>", "1:8: error: Expected subexpression name here:\na = 1; <a>\n        ^\n"},
        {u"a=<a>+1;", "1:3: error: Expected subexpression name here:\na=<a>+1;\n   ^\n"},
        {u"y = 1", "1:5: error: Expected ';' here (end of input):\ny = 1\n     ^\n"},
        {u"y = 1 2;", "1:6: error: Expected ';' here:\ny = 1 2;\n      ^\n"},
        {u"a==1;2", "1:2: error: Expected expression here:\na==1;2\n  ^\n"},
        {u"a=1;",
         "1:4: error: Expected expression[<<action>>] here (end of input):\na=1;\n    ^\n"},
        {u"   ", "1:3: error: Expected expression[<<action>>] here (end of input):\n   \n   ^\n"},
        {u"1+\n*2", "2:0: error: Expected term here:\n*2\n^\n"},
        {u"1+\r\n\r\n *2", "3:1: error: Expected term here:\n *2\n ^\n"},
        {u"a=1;\n", "2:0: error: Expected expression[<<action>>] here (end of input):\n\n^\n"},
        {u"2*\n", "2:0: error: Expected factor here (end of input):\n\n^\n"},
        {u"2^-", "1:3: error: Expected power operator here (end of input):\n2^-\n   ^\n"},
        // A reference without its closing bracket fails quietly.
        {u"[a", "1:0: error: Expected expression[<<action>>] here:\n[a\n^\n"},
        {u"()", "1:0: error: Expected expression[<<action>>] here:\n()\n^\n"},
        // Columns count code points; the echo is UTF-8.
        {u"μB+😀\nz", "1:3: error: Expected term here:\nμB+😀\n   ^\n"},
        {u"[S₂]/\u2029[q]", "2:1: error: Expected model parameter here:\n[q]\n ^\n"},
    });
}

TEST(ParserTest, LongEchoedLinesAreCut) {
    // At column 2 up to 77 bytes of the rest of the line follow.
    std::u16string text = u"1+*" + std::u16string(100, u'2');
    // The 77 bytes are the '*' and 76 digits; with the two columns before them the echo is 79
    // bytes wide.
    EXPECT_EQ(parse_to_string(text, &abx),
              "1:2: error: Expected term here:\n1+*" + std::string(76, '2') + "\n  ^\n");
    // At column 60 still 40 bytes, and the text before the column in full.
    text = std::u16string(29, u'1') + u"+" + std::u16string(30, u' ') + u"*" +
           std::u16string(100, u'2');
    // 29 digits, the plus and 30 blanks make 60 columns. A total of 79 would leave 19 bytes, yet
    // 40 are shown: the '*' and 39 digits.
    std::string head = std::string(29, '1') + "+" + std::string(30, ' ');
    EXPECT_EQ(parse_to_string(text, &abx), "1:60: error: Expected term here:\n" + head + "*" +
                                               std::string(39, '2') + "\n" + std::string(60, ' ') +
                                               "^\n");
    // The cut never splits a character: 77 bytes would end inside "π".
    text = u"1+*" + std::u16string(75, u'2') + u"ππ";
    // The '*' and 75 digits fill 76 bytes. The next character takes two and would end at 78, so
    // the echo stops one byte short of the limit.
    EXPECT_EQ(parse_to_string(text, &abx),
              "1:2: error: Expected term here:\n1+*" + std::string(75, '2') + "\n  ^\n");
    // The rest of the line only, never the next line.
    EXPECT_EQ(parse_to_string(u"1+*2\n3", &abx), "1:2: error: Expected term here:\n1+*2\n  ^\n");
}

// Subscripts and superscripts can be typed in plain characters, x² as x2, but a parameter that
// really has the plain name takes precedence.
TEST(ParserTest, SymbolTables) {
    // An earlier "S2" keeps "S2"; the subscript name still reaches its own.
    const Names clash({u"S2", u"S₂", u"x²", u"₍₊₎", u"aⁿ"});
    run_cases(
        {{u"[S2]", "[0]"}, {u"[S₂]", "[1]"}, {u"[x2]", "[2]"}, {u"[(+)]", "[3]"}, {u"[a ]", "[4]"}},
        &clash);

    // Longest match, without falling back to a shorter name.
    const Names prefix({u"x", u"xy", u"long name"});
    // For [xyz] the longest known name is xy, and the z then stands where the bracket should
    // close. The reference fails as a whole, so the error points at the start of the text.
    run_cases({{u"[x]", "[0]"},
               {u"[xy]", "[1]"},
               {u"[long name]", "[2]"},
               {u"[xyz]", "1:0: error: Expected expression[<<action>>] here:\n[xyz]\n^\n"}},
              &prefix);

    // Built-in names come before the caller's: c keeps the speed of light although the table says
    // 1. The names of functions also win, so sinx is read as sin without its parenthesis and Cu as
    // an unfinished C(. Between e and eV the longer match decides.
    const Names constants({u"g", u"c", u"sinx", u"Cu", u"e"}, {9.81, 1, 2, 3, 4});
    run_cases(
        {
            {u"g*2", "(* 9.81 2)"},
            {u"c", "299792458"},
            {u"e+eV", "(+ 4 1.602176634e-19)"},
            {u"sinx", "1:3: error: Expected parenthesized expression here:\nsinx\n   ^\n"},
            {u"Cu", "1:1: error: Expected '(' here:\nCu\n ^\n"},
        },
        &abx, &constants);

    // Nothing one parse defines reaches the next.
    EXPECT_EQ(parse_to_string(u"g", &abx),
              "1:0: error: Expected expression[<<action>>] here:\ng\n^\n");
    // A null table means that no parameter names are known; the bracket is then refused with the
    // usual diagnostic.
    EXPECT_EQ(parse_to_string(u"[a]", nullptr),
              "1:1: error: Expected model parameter here:\n[a]\n ^\n");
    // Defines z in one parse so that the next check can show that it is unknown in another.
    EXPECT_EQ(parse_to_string(u"z=1;<z>", &abx), "'z' '%' (@ 1 <0>)");
    EXPECT_EQ(parse_to_string(u"<z>", &abx),
              "1:1: error: Expected subexpression name here:\n<z>\n ^\n");
}

TEST(ParserTest, DeepNestingIsRefused) {
    auto nested = [](size_t depth) {
        return std::u16string(depth, u'(') + u"1" + std::u16string(depth, u')');
    };
    // 200 levels are within the bound, and the parentheses leave no trace in the tree.
    EXPECT_EQ(parse_to_string(nested(200), &abx), "1");
    // Column 256 is the parenthesis after the first 256. The position is the same for 300 levels
    // and for a million, so the refusal comes on the way down and not after reading the whole
    // text.
    const std::string too_deep = "1:256: error: Expression nested too deeply here:\n";
    EXPECT_EQ(parse_to_string(nested(300), &abx).substr(0, too_deep.size()), too_deep);
    // Far deeper than any stack allows without the bound.
    EXPECT_EQ(parse_to_string(nested(1000000), &abx).substr(0, too_deep.size()), too_deep);

    std::u16string calls;
    for (int i = 0; i < 100000; ++i) calls += u"-sin(";
    // Looks for the message anywhere in the diagnostic, since the column depends on how much depth
    // a sign and a call use up together.
    EXPECT_NE(parse_to_string(calls, &abx).find("error: Expression nested too deeply here"),
              std::string::npos);

    std::u16string tower = u"2";
    // Powers group to the right, so each further ^2 lies one level deeper although the text has no
    // parentheses.
    for (int i = 0; i < 100000; ++i) tower += u"^2";
    EXPECT_NE(parse_to_string(tower, &abx).find("error: Expression nested too deeply here"),
              std::string::npos);

    // Alternating operators stack one node per operator; a long chain of one
    // operator stays flat. The refusal of a flat but alternating sum says so
    // and where, not "nested".
    std::u16string alternating = u"1";
    for (int i = 0; i < 25000; ++i) alternating += i % 2 ? u"+1" : u"-1";
    // The operators stand at columns 1, 3, 5 and so on, so column 2047 is the 1024th of them.
    const std::string too_long =
        "1:2047: error: Too many alternating operators in one chain (at most 1024) here:\n";
    EXPECT_EQ(parse_to_string(alternating, &abx).substr(0, too_long.size()), too_long);
    std::u16string flat = u"1";
    for (int i = 0; i < 100000; ++i) flat += u"+[x]";
    // 100000 additions pass because they are children of a single node; the first ten characters
    // are enough to see that it is flat.
    EXPECT_EQ(parse_to_string(flat, &abx).substr(0, 10), "(+ 1 [2] [");
}

// More picks than items give 0, and an empty choice gives 1.
TEST(ParserTest, BinomialCoefficient) {
    EXPECT_EQ(binomial_coefficient_double(0, 0), 1);
    EXPECT_EQ(binomial_coefficient_double(3, 4), 0);
    EXPECT_EQ(binomial_coefficient_double(1, 0), 1);
    EXPECT_EQ(binomial_coefficient_double(5, 2), 10);
    EXPECT_EQ(binomial_coefficient_double(100, 50), 100891344545564193334812497256.0);
    EXPECT_EQ(binomial_coefficient_double(62, 31), 465428353255261088.0);
    // Exact in 128 bits before the conversion: C(128,64) < 2^128.
    EXPECT_EQ(binomial_coefficient_double(128, 64), 2.3951146041928085e+37);
    // C(1000,500) does not fit in 128 bits, so rounding along the way is allowed for:
    // EXPECT_DOUBLE_EQ accepts a difference of 4 units in the last place.
    EXPECT_DOUBLE_EQ(binomial_coefficient_double(1000, 500), 2.7028824094543655e+299);
    // The true value is near 1e329, above the largest double of about 1.8e308, and comes back as
    // infinity.
    EXPECT_EQ(binomial_coefficient_double(1100, 550), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace ost::parser_tests
