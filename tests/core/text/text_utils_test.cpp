/*
 * Pins the exact results of the text helpers, from trimming and replacing through number parsing
 * and UTF conversion to the writing of values with errors. The tests share no state, so they can
 * run in any order. Tables of inputs and expected results are walked in loops, and the text
 * streamed after a check tells which row failed. The number readers differ in strictness on
 * similar inputs, and the forms the formatters write, such as (1235±34)×10⁻¹⁰, are of the kind the
 * display readers take back, so a change on one side concerns the other.
 */
#include "core/text/text_utils.h"

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include <fmt/xchar.h>
#include <gtest/gtest.h>

#include "core/text/shortest.h"

namespace ost {
namespace {

// Failure messages go to a narrow stream, so UTF-16 inputs are converted first. A space or
// parenthesis must follow the name, since u8 directly before a quote is a literal prefix.
std::string u8(const std::u16string& s) { return to_utf8(s); }

// Control characters count as blanks here, not only space, tab and line ends: the last row loses a
// leading \x01, and its inner pair of \x1f collapses to one space.
TEST(TextUtils, TrimAndCollapse) {
    // The literals are split after a hex escape because the escape takes every hex digit that
    // follows: "\x01a" in one piece would be the single character 0x1A.
    struct Case {
        std::u16string in, trimmed, collapsed;
    } cases[] = {
        {u"  a \t b  ", u"a \t b", u"a b"},
        {u"   ", u"", u""},
        {u"", u"", u""},
        {u"\r\nx\n", u"x", u"x"},
        {u"a", u"a", u"a"},
        {u"\x01"
         u"a\x1f\x1f"
         u"b ",
         u"a\x1f\x1f"
         u"b",
         u"a b"},
    };
    for (const auto& c : cases) {
        // Both functions edit their argument in place, so each gets its own copy and c.in stays
        // intact for trim_view and the messages.
        std::u16string t = c.in, k = c.in;
        trim(t);
        collapse_spaces(k);
        EXPECT_EQ(t, c.trimmed) << u8(c.in);
        EXPECT_EQ(k, c.collapsed) << u8(c.in);
        EXPECT_EQ(trim_view(c.in), c.trimmed) << u8(c.in);
    }
}

TEST(TextUtils, ReplaceAndErase) {
    // The first row has a replacement that contains the pattern, which would never end if the
    // search restarted inside the inserted text. In the second, matches are taken from the left
    // without overlap: "aaa" loses its first two characters to "b" and the third stays, giving
    // "ba".
    struct Case {
        std::u16string in, pattern, replacement, out;
    } cases[] = {
        {u"[1]+[2]", u"[", u"[3:", u"[3:1]+[3:2]"},
        {u"aaa", u"aa", u"b", u"ba"},
        {u"abc", u"b", u"bb", u"abbc"},  // replaced text is not searched again
        {u"abc", u"x", u"y", u"abc"},
        {u"", u"x", u"y", u""},
    };
    for (const auto& c : cases) {
        std::u16string t = c.in;
        replace_all(t, c.pattern, c.replacement);
        EXPECT_EQ(t, c.out) << u8(c.in);
    }
    // Four dashes are two adjacent matches, so both go and no dash is left between b and c.
    std::u16string t = u"a--b----c";
    erase_all(t, u"--");
    EXPECT_EQ(t, u"abc");
}

TEST(TextUtils, SuperscriptMapsRoundTrip) {
    // The three strings are parallel: index i must name the same character in each, so a new
    // symbol has to be added to all of them at the same place.
    const std::u16string ascii = u"0123456789+-=()n";
    // Superscript 1, 2 and 3 lie at U+00B9, U+00B2 and U+00B3, outside the block of the other
    // digits, so a plain offset from U+2070 would get them wrong.
    const std::u16string sup =
        u"\u2070\u00B9\u00B2\u00B3\u2074\u2075\u2076\u2077\u2078\u2079"
        u"\u207A\u207B\u207C\u207D\u207E\u207F";
    const std::u16string sub =
        u"\u2080\u2081\u2082\u2083\u2084\u2085\u2086\u2087\u2088\u2089"
        u"\u208A\u208B\u208C\u208D\u208E\u2099";
    EXPECT_EQ(to_superscript(ascii), sup);
    // Both scripts lead back to the same ASCII character, so the way back does not tell a
    // superscript from a subscript.
    for (size_t i = 0; i < ascii.size(); ++i) {
        EXPECT_EQ(unscript_char(sup[i]), ascii[i]) << i;
        EXPECT_EQ(unscript_char(sub[i]), ascii[i]) << i;
    }
    // Characters with no script form, and those that are already plain, pass through unchanged.
    EXPECT_EQ(superscript_char(u'x'), u'x');
    EXPECT_EQ(superscript_char(u'.'), u'.');
    EXPECT_EQ(unscript_char(u'x'), u'x');
    EXPECT_EQ(unscript_char(u'5'), u'5');
}

// Reads the longest numeric prefix and ignores the rest: "3,5" stops at the comma and gives 3,
// "0x10" stops at the x and gives 0. A leading blank or plus sign means no number at all, and an
// overflow gives infinity, not an empty result.
TEST(TextUtils, ParseDouble) {
    struct Case {
        std::u16string in;
        std::optional<double> out;
    } cases[] = {
        {u"2.5e3x", 2500.0},  {u" 2.5", std::nullopt}, {u"+2.5", std::nullopt}, {u"-1.25", -1.25},
        {u"1e400", HUGE_VAL}, {u"abc", std::nullopt},  {u"", std::nullopt},     {u".5", 0.5},
        {u"3,5", 3.0},        {u"0x10", 0.0},          {u"1.5\u00D710", 1.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_double(c.in), c.out) << u8(c.in);
    }
    EXPECT_TRUE(std::isinf(*parse_double(u"inf")));
    // NaN compares unequal to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(*parse_double(u"nan")));
    // Only the first 64 characters are read.
    std::u16string longnum(70, u'1');
    // The limit shows in the magnitude: 64 ones are about 1.11e63, while all 70 would be about
    // 1.11e69.
    EXPECT_DOUBLE_EQ(*parse_double(longnum), 1.111111111111111e63);
}

// Picks the value out of a displayed text: a name up to "=" is dropped, a comma is the decimal
// point, and the error after ± is ignored. In (1.23±0.05)×10⁻⁵ the exponent behind the bracket
// still applies to the value, giving 1.23e-5. Brackets without ± are not such a form, so "(12)" is
// refused.
TEST(TextUtils, ParseDisplayNumber) {
    struct Case {
        std::u16string in;
        std::optional<double> out;
    } cases[] = {
        {u"\u03B4=0,345\u00B10,012", 0.345},
        {u"(1.23\u00B10.05)\u00D710\u207B\u2075", 1.23e-5},
        {u"1,5", 1.5},
        {u"abc", std::nullopt},
        {u"S=1.5", 1.5},
        {u"  2.5  ", 2.5},
        {u"1.234\u00D710\u2075", 123400.0},
        {u"12\u00B13", 12.0},
        {u"(12)", std::nullopt},
        {u"3\u00D710", 3.0},  // "×10" at the end reads as "3e", which still gives 3
    };
    for (const auto& c : cases) {
        auto r = parse_display_number(c.in);
        // ASSERT ends the whole test at the first mismatch, so the rows after it are not checked
        // in that run.
        ASSERT_EQ(r.has_value(), c.out.has_value()) << u8(c.in);
        if (r) {
            EXPECT_DOUBLE_EQ(*r, *c.out) << u8(c.in);
        }
    }
}

// A cell takes one finite number as a whole, in the forms the grids show,
// named only by its own name (here δ).
TEST(TextUtils, ParseEnteredNumber) {
    // Stricter than parse_display_number: "3×10" gives 3 there and nothing here. An error that is
    // infinite or a dash is accepted, because the value before it is still a number, but "12±x" is
    // not. Underflow is accepted as 0 (1e-400) while overflow (1e400) is refused, as the result
    // must be finite.
    struct Case {
        std::u16string in;
        std::optional<double> out;
    } cases[] = {
        {u"-1.5e-3", -1.5e-3},
        {u"  0.0129 ", 0.0129},
        {u"+2", 2.0},
        {u"1,5", 1.5},
        {u"1e-400", 0.0},
        {u"\u03B4=0,345\u00B10,012", 0.345},
        {u"(1.23\u00B10.05)\u00D710\u207B\u2075", 1.23e-5},
        {u"1.234\u00D710\u2075", 123400.0},
        {u"\u03B4=1.5\u00B1inf", 1.5},
        {u"\u03B4=1.5\u00B1\u2014", 1.5},
        {u"\u2014", std::nullopt},
        {u"\u03B4=\u2014", std::nullopt},
        {u"\u03B4=(1.23\u00B10.05)\u00D710\u207B\u2075", 1.23e-5},
        {u" \u03B4 = 2", 2.0},
        {u"abc=3", std::nullopt},
        {u"\u0393=0.3", std::nullopt},
        {u"=3", std::nullopt},
        {u"\u03B4=\u03B4=3", std::nullopt},
        {u"x(1\u00B12)", std::nullopt},
        {u"2*3", std::nullopt},
        {u"0x10", std::nullopt},
        {u"nan", std::nullopt},
        {u"inf", std::nullopt},
        {u"-inf", std::nullopt},
        {u"1e400", std::nullopt},
        {u"", std::nullopt},
        {u"  ", std::nullopt},
        {u"1.2.3", std::nullopt},
        {u"1 2", std::nullopt},
        {u"++1", std::nullopt},
        {u"+-1", std::nullopt},
        {u"12\u00B1x", std::nullopt},
        {u"(12\u00B13", std::nullopt},
        {u"(12\u00B13)abc", std::nullopt},
        {u"3\u00D710", std::nullopt},
        {u"1.5\u00B2", std::nullopt},
    };
    for (const auto& c : cases) {
        // The second argument is the one name allowed before "=", which is why "Γ=0.3" and "abc=3"
        // fail while "δ=2" and a bare number pass.
        auto r = parse_entered_number(c.in, u"\u03B4");
        ASSERT_EQ(r.has_value(), c.out.has_value()) << u8(c.in);
        if (r) {
            EXPECT_DOUBLE_EQ(*r, *c.out) << u8(c.in);
        }
    }
}

// A typed number is read whole or not at all; the decimal comma is the
// point.
TEST(TextUtils, ParseTypedNumber) {
    // An empty {} stands for no value. One separator may lead or trail, so "1," is 1 and ",5" is
    // 0.5, but two are refused even when they differ, as in "1.5,0". Superscript and non-ASCII
    // digits are not read as digits.
    struct Case {
        std::u16string in;
        std::optional<double> out;
    } cases[] = {
        {u"1.5", 1.5},  {u" 1,5\t", 1.5}, {u"+2", 2.0}, {u"-1e-3", -1e-3}, {u"1.5abc", {}},
        {u"0x10", {}},  {u"3x", {}},      {u"2e", {}},  {u"0x1", {}},      {u"1,5,0", {}},
        {u"1.5,0", {}}, {u"1 5", {}},     {u"", {}},    {u"inf", {}},      {u"nan", {}},
        {u"1e400", {}}, {u"1,", 1.0},     {u",5", 0.5}, {u"٣", {}},        {u"1.5\u00B2", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_typed_number(c.in), c.out) << u8(c.in);
    // Passing false admits infinity, which the default refuses, as the "inf" row shows.
    EXPECT_TRUE(std::isinf(*parse_typed_number(u"-inf", false)));
    // A zero has no sign, however typed.
    for (const std::u16string in : {u"-0", u"-0,000", u"-.0", u"-1e-400", u"-0e5"}) {
        // "-1e-400" is in the list because it underflows to zero and would keep its minus sign
        // just like a typed "-0".
        const std::optional<double> v = parse_typed_number(in);
        ASSERT_TRUE(v) << u8(in);
        EXPECT_EQ(*v, 0) << u8(in);
        // Negative zero equals 0, so the comparison before this cannot see the sign; only signbit
        // does.
        EXPECT_FALSE(std::signbit(*v)) << u8(in);
    }
}

// Typed ranges count from 1 and include both ends, results count from 0: with 10 items "2-5" gives
// {1, 4} and "1-10" gives {0, 9}. Index 0, an end above the count and reversed ends are refused,
// neither clamped nor swapped.
TEST(TextUtils, ParseIndexRange) {
    using R = std::optional<std::pair<size_t, size_t>>;
    struct Case {
        std::u16string in;
        // Allows a lone number, which then stands for both ends: "4" gives {3, 3}, and nothing
        // when this is false.
        bool single;
        R out;
    } cases[] = {
        {u"2-5", false, R({1, 4})},
        {u"5-2", false, std::nullopt},
        {u"0-3", false, std::nullopt},
        {u"2-11", false, std::nullopt},
        {u"4", false, std::nullopt},
        {u"4", true, R({3, 3})},
        // Each number whole, decimal, blanks around it allowed.
        {u"0x2-0x3", false, std::nullopt},
        {u"0XA-0xa", true, std::nullopt},
        {u"1-10", false, R({0, 9})},
        {u" 1-3", false, R({0, 2})},
        {u"1 - 3 ", false, R({0, 2})},
        {u"2x-5y", false, std::nullopt},
        {u"3x", true, std::nullopt},
        {u"1.5-3", false, std::nullopt},
        {u"2-", false, std::nullopt},
        {u"1-2-3", false, std::nullopt},
        {u"1 2", true, std::nullopt},
        {u"99999999999999999999-5", false, std::nullopt},  // overflow reads as 0
        {u"", true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_index_range(c.in, 10, c.single), c.out) << u8(c.in);
    }
}

TEST(TextUtils, Utf8Conversions) {
    // The last row lies beyond U+FFFF: a surrogate pair in UTF-16 but one four-byte sequence in
    // UTF-8, so both directions must treat the pair as one character.
    struct Case {
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00B1\u00D7", "\xC2\xB1\xC3\x97"},
        {u"\u0393\u2070", "\xCE\x93\xE2\x81\xB0"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8(c.wide), c.utf8);
        EXPECT_EQ(from_utf8(c.utf8), c.wide);
    }
    // Unpaired surrogates and invalid sequences become U+FFFD.
    EXPECT_EQ(to_utf8(std::u16string(1, char16_t(0xD800)) + u"a"),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(to_utf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    // The number of replacements matters, not just their presence. A valid but cut-off start such
    // as E2 81 gives one for both bytes, whereas bytes that can never begin or continue a valid
    // sequence count singly: C0 AF gives two, and F4 90 80 80, above U+10FFFF, gives four.
    struct Bad {
        std::string in;
        std::u16string out;
    } bad[] = {
        {"\xFF"
         "a",
         u"\uFFFD"
         u"a"},
        {"\xC3", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xE2\x81"
         "a",
         u"\uFFFD"
         u"a"},  // truncated sequence is one replacement
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xE9t\xE9", u"\uFFFDt\uFFFD"},
    };
    for (const auto& b : bad) EXPECT_EQ(from_utf8(b.in), b.out);
}

TEST(TextUtils, ThrowErrno) {
    // Returns the text of the exception, or an empty string if nothing was thrown, which then
    // fails the comparison.
    auto message = [](int e) {
        try {
            throw_errno(e);
        } catch (const std::runtime_error& ex) {
            return std::string(ex.what());
        }
        return std::string();
    };
    EXPECT_EQ(message(EACCES), "Permission denied [13]");
    EXPECT_EQ(message(ENOENT), "No such file or directory [2]");
    // An unknown code appears once, in the brackets, and is not repeated in the wording.
    EXPECT_EQ(message(99999), "Unknown error [99999]");
}

// format_sci gives the printf text with its exponent rewritten: "1.2e-07" becomes 1.2×10⁻⁷,
// without the zero padding or a plus sign. Text without an exponent is the same from both, as for
// %.3g of 12.345. The dash for a value that is not finite ignores the width, so %6.2e does not pad
// it.
TEST(TextUtils, FormatPrintfAndSci) {
    struct Case {
        std::u16string format;
        double v;
        std::u16string printf_text, sci_text;
    } cases[] = {
        {u"%.3f", 1234.5, u"1234.500", u"1234.500"},
        {u"%6.2f", 1.5, u"  1.50", u"  1.50"},
        {u"%.3e", 123400, u"1.234e+05", u"1.234\u00D710\u2075"},
        {u"%.1e", 1.2e-7, u"1.2e-07", u"1.2\u00D710\u207B\u2077"},
        {u"%.1e", 1.5, u"1.5e+00", u"1.5\u00D710\u2070"},
        {u"%.0e", 1e100, u"1e+100", u"1\u00D710\u00B9\u2070\u2070"},
        {u"%.3g", 0.000012345, u"1.23e-05", u"1.23\u00D710\u207B\u2075"},
        {u"%.3g", 12.345, u"12.3", u"12.3"},
        {u"%.3f", std::nan(""), u"\u2014", u"\u2014"},
        {u"%6.2e", -std::nan(""), u"\u2014", u"\u2014"},
        {u"%.2f", -HUGE_VAL, u"\u2014", u"\u2014"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_printf(c.format, c.v), c.printf_text) << u8(c.format);
        EXPECT_EQ(format_sci(c.format, c.v), c.sci_text) << u8(c.format);
    }
    for (std::u16string f : {u"", u".3f", u"x%f"}) {
        try {
            format_printf(f, 1.0);
            // Without this a call that returns normally would skip the catch block and the test
            // would pass.
            ADD_FAILURE() << u8(f);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid format string");
        }
    }
    // Reading a double through %d is undefined in printf, so the conversion type has to be refused
    // before formatting.
    EXPECT_THROW(format_printf(u"%d", 1.0), std::runtime_error);
}

// A value, its error and a format, and the text they give.
struct ValueErrorCase {
    double v, s;
    std::u16string format;
    // With true, a fixed format sets the decimals of both numbers: 1.23456 and 0.05 in %.3f give
    // 1.235±0.050, against 1.23±0.05 with false. It gives way where the error would round to zero,
    // as in %.0f, and for %.3g.
    bool honour;
    std::u16string out;
};

// The error decides how many digits are shown. It keeps two digits while they are at most 34 and
// one from 35 on: 0.034 stays, 0.035 becomes 0.04. The value is rounded to the same place, so
// 123456 with error 789 reads 123500±800. A zero or negative error leaves the value alone in the
// given format, and a value that rounds to zero loses its minus sign.
TEST(TextUtils, FormatValueError) {
    const ValueErrorCase cases[] = {
        {1.23456, 0.0123, u"%.3f", false, u"1.235\u00B10.012"},
        {123456, 789, u"%.3f", false, u"123500\u00B1800"},
        {1.23456, 0.05, u"%.3f", true, u"1.235\u00B10.050"},
        {1.23456, 0.05, u"%.3f", false, u"1.23\u00B10.05"},
        {1.23456, 0.05, u"%8.3f", true, u"1.235\u00B10.050"},
        {1.23456, 0.05, u"%.0f", true, u"1.23\u00B10.05"},
        {1.23456, 0.05, u"%.3g", true, u"1.23\u00B10.05"},
        {1.2345e-7, 3.4e-9, u"%.3e", false, u"(1235\u00B134)\u00D710\u207B\u00B9\u2070"},
        {1.5, 0, u"%.3f", false, u"1.500"},
        {1.5, -1, u"%.2e", false, u"1.50\u00D710\u2070"},
        {1.0, 0.035, u"%.3f", false, u"1.00\u00B10.04"},
        {1.0, 0.034, u"%.3f", false, u"1.000\u00B10.034"},
        {-0.0001, 0.01, u"%.3f", false, u"0.000\u00B10.010"},
        {1.0, 0.0987, u"%.3f", false, u"1.00\u00B10.10"},
        {1e7, 1, u"%.3f", false, u"10000000.000"},  // |v| > 1e6·s: value alone
        {12345.6, 0.5, u"%.3e", true, u"12345.6\u00B10.5"},
        {2.5e7, 5e5, u"%.3f", false, u"(250\u00B15)\u00D710\u2075"},
        // The format's digits for an error up to the 10⁴ digit; beyond it
        // the exponent form, as without them.
        {0.5, 1.7e11, u"%.3f", true, u"(0\u00B117)\u00D710\u00B9\u2070"},
        {0.5, 1.7e11, u"%.3f", false, u"(0\u00B117)\u00D710\u00B9\u2070"},
        {12.5, 3e5, u"%.3f", true, u"12.500\u00B1300000.000"},
        {12.5, 5e5, u"%.3f", true, u"(0\u00B15)\u00D710\u2075"},
        {4.2e9, 2.5e8, u"%.2f", true, u"(420\u00B125)\u00D710\u2077"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_value_error(c.v, c.s, c.format, c.honour), c.out)
            << c.v << " " << c.s << " " << u8(c.format) << " -> "
            << u8(format_value_error(c.v, c.s, c.format, c.honour));
    }
    // Errors that are not finite keep the value and say so; a value that
    // does not exist is no number, whatever its error.
    EXPECT_EQ(format_value_error(1.5, std::nan(""), u"%.1f", false), u"1.5\u00B1\u2014");
    EXPECT_EQ(format_value_error(1.5, -std::nan(""), u"%.1f", false), u"1.5\u00B1\u2014");
    EXPECT_EQ(format_value_error(1.5, HUGE_VAL, u"%.1f", false), u"1.5\u00B1\u2014");
    // The value is judged before the error, so no kind of error adds a ± part to the dash.
    for (double e : {0.01, 0.0, std::nan(""), HUGE_VAL}) {
        EXPECT_EQ(format_value_error(std::nan(""), e, u"%.3f", false), u"\u2014") << e;
        EXPECT_EQ(format_value_error(-std::nan(""), e, u"%.3e", true), u"\u2014") << e;
    }
    EXPECT_EQ(format_value_error(HUGE_VAL, 0.1, u"%.1f", false), u"\u2014");
    // With a zero error the value is written through the format itself, so a malformed one throws
    // here as well.
    EXPECT_THROW(format_value_error(1.0, 0.0, u"f", false), std::runtime_error);
}

// A value written alone takes the exponent form where its fixed form would
// pass sixteen characters; every ordinary value keeps its form.
TEST(TextUtils, FormatValueErrorKeepsHugeValuesNarrow) {
    const std::u16string e300 = u"\u00D710\u00B3\u2070\u2070";  // ×10³⁰⁰
    // The limit falls between 1e15, sixteen digits in %.0f and kept, and 1e16, seventeen and
    // rewritten. A minus sign counts, the padding of %20.3f does not. The rewritten number keeps
    // the format's decimals but shows at least two for fixed formats, hence 1.00 from %.0f.
    const ValueErrorCase cases[] = {
        {1e300, 0, u"%.0f", false, u"1.00" + e300},
        {-1e300, 0, u"%.0f", true, u"-1.00" + e300},
        {1e300, 0, u"%.3f", false, u"1.000" + e300},
        {1e300, 1, u"%.1f", false, u"1.00" + e300},  // |v| > 1e6·s
        {1e300, std::nan(""), u"%.0f", false, u"1.00" + e300 + u"\u00B1\u2014"},
        {-1e300, HUGE_VAL, u"%.2f", false, u"-1.00" + e300 + u"\u00B1\u2014"},
        {1e300, 0, u"%6.4f", false, u"1.0000" + e300},
        {1e300, 0, u"%.3g", false, u"1" + e300},
        {1e300, 0, u"%.3e", false, u"1.000" + e300},
        {1e300, 3e297, u"%.0f", false, u"(10000\u00B130)\u00D710\u00B2\u2079\u2076"},
        {1e16, 0, u"%.0f", false, u"1.00\u00D710\u00B9\u2076"},
        {-1e16, 0, u"%.3f", false, u"-1.000\u00D710\u00B9\u2076"},
        {1.7976931348623157e308, 0, u"%.0f", false, u"1.80\u00D710\u00B3\u2070\u2078"},
        // Sixteen characters and fewer, and padding, as before.
        {1e15, 0, u"%.0f", false, u"1000000000000000"},
        {-1e14, 0, u"%.0f", false, u"-100000000000000"},
        {123456789012.345, 0, u"%.3f", false, u"123456789012.345"},
        {22899, 9, u"%.0f", true, u"22899\u00B19"},
        {22899.4, 0, u"%.0f", true, u"22899"},
        {1.5, 0, u"%20.3f", false, u"               1.500"},
        {-0.123, 0.004, u"%.3f", false, u"-0.123\u00B10.004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_value_error(c.v, c.s, c.format, c.honour), c.out)
            << c.v << " " << c.s << " " << u8(c.format) << " -> "
            << u8(format_value_error(c.v, c.s, c.format, c.honour));
        // A zero error means the value stands alone, so format_value must give the same text for
        // these rows.
        if (c.s == 0) {
            EXPECT_EQ(format_value(c.format, c.v), c.out) << c.v << " " << u8(c.format);
        }
    }
    EXPECT_EQ(format_value(u"%.0f", std::nan("")), u"\u2014");
    EXPECT_EQ(format_value(u"%.0f", -HUGE_VAL), u"\u2014");
}

// Every way a double becomes a text the user reads gives one text for a
// value that does not exist or is infinite: "—", and "±—" for such an
// error after its value; never "nan" or "inf".
TEST(TextUtils, ValuesThatAreNotFiniteShowNoNumber) {
    const std::u16string dash(no_number);
    const std::u16string pm_dash = u"\u00B1" + dash;
    const double inf = std::numeric_limits<double>::infinity();
    // One route from a double to text, with the text expected when the double is not finite; the
    // name only labels failures. A new formatter belongs in the list as another row.
    struct Way {
        const char* name;
        std::function<std::u16string(double)> text;
        std::u16string of_no_number;
    };
    // Widths such as %8.2e and {:6.2e} are included on purpose: the dash must come out bare,
    // without padding. The narrow route is converted back to UTF-16 so that all rows compare
    // alike.
    const Way ways[] = {
        {"shown {:.3f}", [](double v) { return fmt::format(u"{:.3f}", shown(v)); }, dash},
        {"shown {:6.2e} in a place", [](double v) { return fmt::format(u"{:6.2e}", shown(v, 12)); },
         dash},
        {"shown {:.3g}, narrow",
         [](double v) { return from_utf8(fmt::format("{:.3g}", shown(v))); }, dash},
        {"shown {}", [](double v) { return fmt::format(u"{}", shown(v)); }, dash},
        {"format_printf %.3f", [](double v) { return format_printf(u"%.3f", v); }, dash},
        {"format_printf %8.2e", [](double v) { return format_printf(u"%8.2e", v); }, dash},
        {"format_sci %.3e", [](double v) { return format_sci(u"%.3e", v); }, dash},
        {"format_value %.0f", [](double v) { return format_value(u"%.0f", v); }, dash},
        {"format_value_error, the value",
         [](double v) { return format_value_error(v, 0.01, u"%.3f", true); }, dash},
        {"format_value_error, both",
         [](double v) { return format_value_error(v, v, u"%.3f", false); }, dash},
        {"format_value_error, the error",
         [](double v) { return format_value_error(1.5, v, u"%.1f", false); }, u"1.5" + pm_dash},
        {"format_value_error, the error of a huge value",
         [](double v) { return format_value_error(1e300, v, u"%.0f", true); },
         u"1.00\u00D710\u00B3\u2070\u2070" + pm_dash},
    };
    for (const Way& w : ways)
        for (const double v : {std::nan(""), -std::nan(""), inf, -inf}) {
            // NaN is tried with both signs because printf may write a negative one as "-nan",
            // which a check for "nan" alone could miss.
            const std::u16string t = w.text(v);
            EXPECT_EQ(t, w.of_no_number) << w.name << " of " << v << ": " << to_utf8(t);
        }
    // Finite values keep their forms.
    EXPECT_EQ(format_printf(u"%8.2e", 1234.5), u"1.23e+03");
    // The error's two digits set the decimals here, so the value reads 1.50 although the format
    // asks for one decimal.
    EXPECT_EQ(format_value_error(1.5, 0.25, u"%.1f", false), u"1.50\u00B10.25");
}

}  // namespace
}  // namespace ost
