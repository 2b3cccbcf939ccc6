/*
 * Checks how an expression text is split into plain runs, [..] and <..> tokens, and how the free
 * functions read, renumber and rename the square-bracket references. The rewriting tests compare
 * the whole result string, so text between references must come through unchanged too.
 */
#include "core/expr/ref_scanner.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/text_utils.h"

namespace ost {
namespace {

// Flattens the token stream into one string, so that a case checks kinds, texts and order at once.
// "x<" gives "0'x' 0'<' ": kind, quoted text, then a space after each token.
std::string scan(std::u16string_view text) {
    std::string out;
    for (RefScanner s(text); !s.empty(); s.pop_front()) {
        RefScanner::Token t = s.front();
        out += std::to_string(t.kind) + "'" + to_utf8(t.text) + "' ";
    }
    return out;
}

TEST(RefScannerTest, Tokens) {
    struct Case {
        std::u16string text;
        std::string tokens;
    };
    // A reference ends at the first matching closer, so "[a[b]]" leaves a plain "]" behind. An
    // opener with no closer becomes a plain token of its own, apart from the text after it.
    const Case cases[] = {
        {u"2*[3:I0]+<E1>", "0'2*' 1'[3:I0]' 0'+' 2'<E1>' "},
        {u"[abc", "0'[' 0'abc' "},
        {u"[a[b]]", "1'[a[b]' 0']' "},
        {u"<a]>", "2'<a]>' "},
        {u"x<", "0'x' 0'<' "},
        {u"[]<>", "1'[]' 2'<>' "},
        {u"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.tokens) << to_utf8(c.text);

    RefScanner empty(u"");
    EXPECT_TRUE(empty.front().text.empty());
    EXPECT_EQ(empty.front().kind, RefScanner::plain);
}

TEST(RefScannerTest, ReferenceParts) {
    struct Case {
        std::u16string token;
        uint64_t index;
        std::u16string name;
    };
    // The first colon splits number from name. Digits are read up to the first character that
    // isn't one; no digits, or a value above 64 bits, gives 0.
    const Case cases[] = {
        {u"[3:I0]", 3, u"I0"},
        {u"[0x1F:A]", 31, u"A"},
        {u"[0X1f:A]", 31, u"A"},
        {u"[12x:A]", 12, u"A"},
        {u"[x:A]", 0, u"A"},
        {u"[A]", 0, u"A"},
        {u"[1:]", 1, u""},
        {u"[0x:A]", 0, u"A"},
        {u"[:AB]", 0, u"AB"},
        {u"[18446744073709551615:A]", 18446744073709551615u, u"A"},
        {u"[18446744073709551616:A]", 0, u"A"},
        {u"[1:a:b]", 1, u"a:b"},
        {u"[]", 0, u""},
        {u"[Long name]", 0, u"Long name"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ref_component_index(c.token), c.index) << to_utf8(c.token);
        EXPECT_EQ(ref_parameter_name(c.token), c.name) << to_utf8(c.token);
    }
    // Only the first 32 characters of the number count.
    std::u16string long_num = u"[" + std::u16string(31, u'0') + u"12:A]";
    // 31 zeros and "12" make 33 characters: the cut drops the 2 and leaves 1.
    EXPECT_EQ(ref_component_index(long_num), 1u);

    EXPECT_EQ(ref_inner(u"[1:G]"), u"1:G");
    EXPECT_EQ(ref_inner(u"["), u"");
    EXPECT_EQ(ref_inner(u"[]"), u"");
}

TEST(RefScannerTest, RemapAndShift) {
    // The position in the vector is the old index and the element is the new one. "[A]" counts as
    // component 0 and comes back with the index written out.
    const std::vector<uint64_t> swap{0, 2, 1};
    EXPECT_EQ(remap_component_refs(u"[1:A]+[2:B]", swap), u"[2:A]+[1:B]");
    EXPECT_EQ(remap_component_refs(u"[A]*<E1>+[abc", swap), u"[0:A]*<E1>+[abc");

    // Component 1 maps to 5 in a table of two entries and 7 has no entry: both become "?".
    const std::vector<uint64_t> gone{0, 5};
    EXPECT_EQ(remap_component_refs(u"[1:A]", gone), u"[?:A]");
    EXPECT_EQ(remap_component_refs(u"[7:A]", gone), u"[?:A]");
    EXPECT_EQ(remap_component_refs(u"2*[0:A]", gone), u"2*[0:A]");
    // A removed reference stays removed through later renumberings.
    EXPECT_EQ(remap_component_refs(u"[?:A]+[1:B]", swap), u"[?:A]+[2:B]");
    EXPECT_EQ(shift_component_refs(u"[?:A]", 0, 3), u"[?:A]");

    // Index 0 lies below the start 1 and stays, while 2 becomes 2 + 3 = 5. Hexadecimal input is
    // written back in decimal: 0x10 + 1 is 17.
    EXPECT_EQ(shift_component_refs(u"[0:N]+[2:A]", 1, 3), u"[0:N]+[5:A]");
    EXPECT_EQ(shift_component_refs(u"[A]", 1, 3), u"[0:A]");
    EXPECT_EQ(shift_component_refs(u"[0x10:A]<1:B>", 0, 1), u"[17:A]<1:B>");
}

TEST(RefScannerTest, RenameParamRefs) {
    // The whole text inside the brackets must match, so a longer name or a leading space prevents
    // the rename.
    const RefRenames renames{{u"1:G", u"1:Γ"}};
    EXPECT_EQ(rename_param_refs(u"[1:G]*2", renames), u"[1:Γ]*2");
    EXPECT_EQ(rename_param_refs(u"<1:G>+[1:G2]+[ 1:G]", renames), u"<1:G>+[1:G2]+[ 1:G]");
    EXPECT_EQ(rename_param_refs(u"[1:G]", RefRenames{}), u"[1:G]");
}

TEST(RefScannerTest, AssignmentList) {
    using Pairs = std::vector<std::pair<std::u16string_view, std::u16string_view>>;
    // Text after the last semicolon is the rest. Names lose their surrounding spaces but values
    // keep theirs.
    AssignmentList a = parse_assignment_list(u"a = 1;b=2;[3:S]*2");
    EXPECT_EQ(a.rest, u"[3:S]*2");
    EXPECT_EQ(a.assignments, (Pairs{{u"a", u" 1"}, {u"b", u"2"}}));

    a = parse_assignment_list(u"x");
    EXPECT_EQ(a.rest, u"x");
    EXPECT_TRUE(a.assignments.empty());

    a = parse_assignment_list(u"a=1;");
    EXPECT_EQ(a.rest, u"");
    EXPECT_EQ(a.assignments, (Pairs{{u"a", u"1"}}));

    // Pieces without "=" are dropped, and only the first "=" splits, so the value here is "x=y ".
    a = parse_assignment_list(u";;junk; c =x=y ;rest");
    EXPECT_EQ(a.rest, u"rest");
    EXPECT_EQ(a.assignments, (Pairs{{u"c", u"x=y "}}));
}

}  // namespace
}  // namespace ost
