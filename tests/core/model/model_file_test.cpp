/*
 * Exercises writing a SpectrumModel and its parameter vectors to the text format and reading them
 * back: the exact bytes, the messages for refused input, and that a refused read or save leaves
 * the model as it was. Tests typically build a model with add or load_lines, carry the four
 * parallel arrays in Vectors, and compare model fields, file bytes or the text that error_of
 * returns. Round trips go save, load, save, and compare the saved texts. The isotope table is
 * shared by the whole process, so tests that read component lines call ensure_isotope first. Those
 * that write files use their own names in the temp directory and remove them.
 */
#include "core/model/model_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/setting_rules.h"
#include "core/text/text_utils.h"
#include "tests/core/error_of.h"
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

namespace fs = std::filesystem;
constexpr double inf = std::numeric_limits<double>::infinity();

using test::error_of;

// Component keys without an isotope take the first isotope of the table.
void ensure_isotope() {
    // The table is global and outlives a single test. The first caller fills it and later calls
    // return here, so tests can run alone or in any order without adding a second entry.
    if (isotope_count() > 0) return;
    // Just the names and the natural width are set. EveryTypeWithItsStartValuesOpensAgain depends
    // on the magnetic constants being absent, because that is what yields a guessed start value
    // that is not finite. Giving this isotope more constants would empty that check of its
    // meaning.
    Isotope i;
    i.display_name = u"57Fe";
    i.name = u"Fe57";
    i.natural_width = 0.097;
    isotope_table().push_back(i);
}

// The four arrays that save and load take beside the model. They share one global index that runs
// through the subspectra in order, so with three parameters per subspectrum the entry for
// parameter p of position k is 3*k+p. For example, δ of the third singlet is entry 7. All four
// must keep the same length.
struct Vectors {
    std::vector<double> values;
    // Bit 1 means the parameter is fitted; without it the text carries the suffix F. Bit 2 means
    // it is locked, which the text holds per component as a GLock entry. A fixed, locked parameter
    // is therefore 2 and a fitted, locked one 3.
    std::vector<std::uint8_t> flags;
    std::vector<double> lower;
    std::vector<double> upper;
};

std::string read_bytes(const fs::path& p) {
    // Binary mode keeps the \r\n line ends and the byte-order mark as stored, which the exact
    // comparisons need. A file that can't be opened gives an empty string rather than an error, so
    // two missing files would compare equal.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path temp_path(const std::string& name) {
    // The directory is shared and the names are fixed, so a new test needs a name no other test
    // uses. A failed ASSERT leaves its test early and can leave the file behind; tests that check
    // a file is absent therefore remove it beforehand.
    return fs::temp_directory_path() / ("ost_model_file_" + name);
}

// Extends the model alone. The caller must supply matching entries for the new parameters in the
// vectors, in the same order as the calls to add.
void add(SpectrumModel& m, SubSpecPtr s, std::uint32_t color) {
    m.subspecs.push_back(std::make_shared<SubModel>(std::move(s), color));
    // The push goes straight into the list, so the model has to number its subspectra again before
    // links, which name a position, or a save make use of them.
    m.renumber();
}

// The example model: an x range, a baseline, two singlets whose second
// intensity follows the first with factor 0.5, the second singlet locked,
// and one expression.
SpectrumModel example_model(Vectors& v) {
    SpectrumModel m;
    m.scale = -1;
    m.xranges.push_back({-0.5, 0.25});
    add(m, test::plain_baseline(), 0xc0c0c0);
    add(m, test::lorentz(), 0x0000ff);
    add(m, test::lorentz(), 0x00ff00);
    // Nine values for three subspectra of three parameters. Entry 6, the intensity of the second
    // singlet, is 1 because it follows entry 3, which is 2, with the factor 0.5; the stored value
    // already agrees with the link.
    v.values = {1e6, 0, 0, 2, 0.3, 0.25, 1, -1, 0.25};
    // The last three entries carry the lock bit, as a GLock entry locks the whole component. Entry
    // 6 is 2, so it is locked but not fitted, and its text gets an F before the link.
    v.flags = {1, 0, 0, 1, 1, 1, 2, 3, 3};
    // The two Γ entries differ on purpose. Entry 5 has the type's own lower bound 0.19 and is
    // written without a bound, while entry 8 is open below and needs the mark b, since a reader
    // would otherwise put 0.19 back.
    v.lower = {0, -inf, -inf, 0, -inf, 0.19, 0, -inf, -inf};
    v.upper.assign(9, inf);
    // Positions in a ParamRef count from zero, so {1, 0} is the intensity of the first singlet
    // behind the baseline. In the file the same link reads "2.0": there the component counts from
    // one and the parameter from zero.
    m.subspecs[2]->links[0] = ParamLink{ParamRef{1, 0}, 0.5};
    m.append_expression(u"split", u"[2:δ]-[1:δ]");
    return m;
}

// Numbers have sixteen significant digits. After a value, F means not fitted, b an open lower
// bound, and L a link as factor*source. Component, Color and GLock keys count from one, while the
// references inside an expression count from zero, so [2:δ] belongs to Component 03.
const char* const example_lines[] = {
    "Direction:-1",
    "XRange = 01:-0.5 0.25",
    "Component = 01-Baseline:N∞=1.000000000000000e+06 c=0.000000000000000e+00F "
    "v₀=0.000000000000000e+00F",
    "Color = 01:c0c0c0",
    "Component = 02-Lorentz singlet:I=2.000000000000000e+00 δ=3.000000000000000e-01 "
    "Γ=2.500000000000000e-01",
    "Color = 02:0000ff",
    "Component = 03-Lorentz singlet:I=1.000000000000000e+00FL5.000000000000000e-01*2.0 "
    "δ=-1.000000000000000e+00 Γ=2.500000000000000e-01b",
    "Color = 03:00ff00",
    "GLock = 03:1",
    "Expression = 01:split=[2:δ]-[1:δ]",
};

// Pins the format byte by byte, including the mark at the start, the \r\n after each line and the
// order of entries. A deliberate change of the format has to change example_lines too. Nothing is
// read here, so no isotope is needed.
TEST(ModelFile, WritesTheExampleFileExactly) {
    Vectors v;
    SpectrumModel m = example_model(v);
    const fs::path p = temp_path("example.mdl");
    m.save(p, v.values, v.flags, v.lower, v.upper);
    std::string expected = "\xEF\xBB\xBF";
    for (const char* l : example_lines) expected += std::string(l) + "\r\n";
    EXPECT_EQ(read_bytes(p), expected);
    fs::remove(p);
    // Saving leaves its entries in kept_entries. For this model, which held no others, they must
    // all carry KW_HIDDEN.
    for (const KWEntry& e : m.kept_entries)
        EXPECT_EQ(e.second.flags, KW_HIDDEN) << to_utf8(e.first);
}

// Goes through three files, because the first load adds a comment block. File a, from a model
// built in code, lacks it, while b has it. Loading b must not add it again, so b and c are the
// files that have to match byte for byte.
TEST(ModelFile, RoundTripIsByteIdentical) {
    ensure_isotope();
    Vectors v;
    SpectrumModel m = example_model(v);
    const fs::path a = temp_path("a.mdl"), b = temp_path("b.mdl"), c = temp_path("c.mdl");
    m.save(a, v.values, v.flags, v.lower, v.upper);

    // The second model and its vectors start empty, so whatever they hold afterwards came from the
    // file and can't be left over from the first model.
    SpectrumModel m2;
    Vectors v2;
    m2.load(a, v2.values, v2.flags, v2.lower, v2.upper);
    EXPECT_EQ(v2.values, v.values);
    EXPECT_EQ(v2.flags, v.flags);
    EXPECT_EQ(v2.lower, v.lower);
    EXPECT_EQ(v2.upper, v.upper);
    ASSERT_EQ(m2.subspecs.size(), 3u);
    EXPECT_EQ(m2.subspecs[2]->color, 0x00ff00u);
    // The link is an ASSERT because the next lines dereference the pointer. A link that had been
    // read as following an expression would give null here.
    ASSERT_NE(m2.subspecs[2]->links[0].param_source(), nullptr);
    EXPECT_EQ(m2.subspecs[2]->links[0].param_source()->position, 1u);
    EXPECT_EQ(m2.subspecs[2]->links[0].factor, 0.5);
    EXPECT_LT(m2.scale, 0);
    ASSERT_EQ(m2.expressions.size(), 1u);
    EXPECT_TRUE(m2.expressions[0].compiled);
    EXPECT_TRUE(kw_has(m2.kept_entries, u"Comment"));

    m2.save(b, v2.values, v2.flags, v2.lower, v2.upper);
    SpectrumModel m3;
    Vectors v3;
    m3.load(b, v3.values, v3.flags, v3.lower, v3.upper);
    m3.save(c, v3.values, v3.flags, v3.lower, v3.upper);
    EXPECT_EQ(read_bytes(b), read_bytes(c));
    // The second file is the first with the comment block the reader added.
    std::string first = read_bytes(a), second = read_bytes(b);
    // The literal is split after the mark because a hexadecimal escape takes as many hex digits as
    // follow it. Joined to the D of "Direction", \xBF would be read as a longer escape.
    const std::string direction =
        "\xEF\xBB\xBF"
        "Direction:-1\r\n";
    // rfind with start 0 can match at the very beginning alone, so this tests for a prefix. The
    // comment block must come behind the Direction line, not before it.
    ASSERT_EQ(second.rfind(direction, 0), 0u);
    const std::size_t models = second.find("XRange = 01");
    ASSERT_NE(models, std::string::npos);
    EXPECT_NE(second.substr(direction.size(), models - direction.size()).find("Comment"),
              std::string::npos);
    // With the text between the Direction line and the first XRange cut out, the second file must
    // equal the first. This shows that the comment block is the sole difference and that it sits
    // in that one place.
    EXPECT_EQ(direction + second.substr(models), first);
    for (const fs::path& p : {a, b, c}) fs::remove(p);
}

// Reads a document given as text lines into a fresh model.
void load_lines(SpectrumModel& m, Vectors& v, std::initializer_list<std::u16string> lines) {
    // Lines are joined with a bare \n, while saved files use \r\n, so these tests also cover the
    // other line end. A text may be refused; the exception then passes through to the caller,
    // which usually wraps the call in error_of.
    std::u16string text;
    for (const auto& l : lines) text += l + u"\n";
    m.load_text(text, v.values, v.flags, v.lower, v.upper);
}

// Every case is one component line, with an expression line where the link needs a target. The
// full message is compared, so it must quote the offending token as written and, for a bad value
// or bound, also the line it stands in.
TEST(ModelFile, ReaderErrors) {
    ensure_isotope();
    struct Case {
        std::u16string component;  // value of "Component = 01-..."
        std::u16string extra;      // one further line, or empty
        std::string message;
    };
    // In a link, "1*2.0" has factor 1 and names component 2, parameter 0, which fails with just
    // one component. "1*0.3" names parameter 3 of the own component, whose parameters end at 2. A
    // source without a point is an expression counted from one, so with a single expression both 0
    // and 2 are invalid. B and T give a lower and an upper bound, b and t mark an end as open.
    // "Γ=0.3T0.1" fails since 0.1 lies below the type's own lower bound 0.19.
    const Case cases[] = {
        {u"Component = 01-Lorentz singlet (99Zz):I=1", u"", "Isotope not found: 99Zz"},
        {u"Component = 01-No such type:I=1", u"", "Model not found: No such type"},
        {u"Component = 01-[D] No such type:I=1", u"", "Model not found: [D] No such type"},
        {u"Component = 01-Lorentz singlet:I", u"", "Invalid parameter format: I"},
        {u"Component = 01-Lorentz singlet:I=x1", u"", "Invalid parameter format: I=x1"},
        {u"Component = 01-Lorentz singlet:=1", u"", "Invalid parameter format: =1"},
        {u"Component = 01-Lorentz singlet:I=1 δ=0 Γ=1 Γ=1", u"",
         "Parameter count mismatch between program and model file: 3/3"},
        {u"Component = 01-Lorentz singlet:X=1", u"",
         "Parameter name mismatch between program and model file: I/X"},
        {u"Component = 01-Lorentz singlet:I=1L1*2.0", u"",
         "Invalid reference to a linked variable"},
        {u"Component = 01-Lorentz singlet:I=1L1*0.3", u"",
         "Invalid reference to a linked variable"},
        {u"Component = 01-Lorentz singlet:I=1L1*1", u"", "Invalid reference to a linked variable"},
        {u"Component = 01-Lorentz singlet:I=1L1*0", u"Expression = 01:a=1",
         "Invalid reference to a linked variable"},
        {u"Component = 01-Lorentz singlet:I=1L1*2", u"Expression = 01:a=1",
         "Invalid reference to a linked variable"},
        {u"Component = 01-Lorentz singlet:I=1L1*1", u"Expression = 01:a=1+",
         "Invalid reference to a linked variable: a parameter follows the expression \"a\", "
         "which does not compile"},
        // A value is one finite number followed only by the suffixes.
        {u"Component = 01-Lorentz singlet:I=1 δ=1.00000000000000!e-01", u"",
         "Invalid parameter value: δ=1.00000000000000!e-01 (in the line \"Component = "
         "01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=-nan", u"",
         "Invalid parameter value: I=-nan (in the line \"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=infF", u"",
         "Invalid parameter value: I=infF (in the line \"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1FX", u"",
         "Invalid parameter value: I=1FX (in the line \"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1BnanT2", u"",
         "Invalid parameter value: I=1BnanT2 (in the line \"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1B", u"",
         "Invalid parameter value: I=1B (in the line \"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1Lnan*1", u"Expression = 01:a=1",
         "Invalid parameter value: I=1Lnan*1 (in the line \"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1L2*", u"",
         "Invalid parameter value: I=1L2* (in the line \"Component = 01-Lorentz singlet\")"},
        // Numbers are decimal: a hexadecimal form would swallow the F flag.
        {u"Component = 01-Lorentz singlet:I=0x1F", u"",
         "Invalid parameter value: I=0x1F (in the line \"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1B0x1", u"",
         "Invalid parameter value: I=1B0x1 (in the line \"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1L0x1*1", u"Expression = 01:a=1",
         "Invalid parameter value: I=1L0x1*1 (in the line \"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1e400", u"",
         "Invalid parameter value: I=1e400 (in the line \"Component = 01-Lorentz singlet\")"},
        // Bounds the wrong way round, given or against the type's own.
        {u"Component = 01-Lorentz singlet:I=1B5T-5", u"",
         "The lower bound of a parameter lies above its upper bound: I=1B5T-5 (in the line "
         "\"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1 δ=0 Γ=0.3T0.1", u"",
         "The lower bound of a parameter lies above its upper bound: Γ=0.3T0.1 (in the line "
         "\"Component = 01-Lorentz singlet\")"},
        // A bound at the other end's infinity, which no value meets, however
        // written; on its own end it is an open bound.
        {u"Component = 01-Lorentz singlet:I=1 δ=0.1Binf", u"",
         "The lower bound of a parameter lies at +infinity: δ=0.1Binf (in the line "
         "\"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1 δ=0.1B1e999T2", u"",
         "The lower bound of a parameter lies at +infinity: δ=0.1B1e999T2 (in the line "
         "\"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1T-inf", u"",
         "The upper bound of a parameter lies at -infinity: I=1T-inf (in the line "
         "\"Component = 01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1 δ=0 Γ=0.3FT-INFINITY", u"",
         "The upper bound of a parameter lies at -infinity: Γ=0.3FT-INFINITY (in the line "
         "\"Component = 01-Lorentz singlet\")"},
        // A second link or bound of one parameter would be lost.
        {u"Component = 01-Lorentz singlet:I=1B1FB2", u"",
         "A second lower bound of one parameter: I=1B1FB2 (in the line \"Component = "
         "01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1T2T3", u"",
         "A second upper bound of one parameter: I=1T2T3 (in the line \"Component = "
         "01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1 δ=0L1*0.0L1*0.2", u"",
         "A second link of one parameter: δ=0L1*0.0L1*0.2 (in the line \"Component = "
         "01-Lorentz singlet\")"},
        // So would a bound beside an open mark on the same end.
        {u"Component = 01-Lorentz singlet:I=1B0.5b", u"",
         "A second lower bound of one parameter: I=1B0.5b (in the line \"Component = "
         "01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1bFB0.5", u"",
         "A second lower bound of one parameter: I=1bFB0.5 (in the line \"Component = "
         "01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1 δ=0 Γ=0.3T2bt", u"",
         "A second upper bound of one parameter: Γ=0.3T2bt (in the line \"Component = "
         "01-Lorentz singlet\")"},
        {u"Component = 01-Lorentz singlet:I=1tT2", u"",
         "A second upper bound of one parameter: I=1tT2 (in the line \"Component = "
         "01-Lorentz singlet\")"},
    };
    // Each case gets a fresh model and fresh vectors, so a failed read can't influence the next
    // one. The component text in the trace tells which case failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.component));
        SpectrumModel m;
        Vectors v;
        if (c.extra.empty())
            EXPECT_EQ(error_of([&] { load_lines(m, v, {c.component}); }), c.message);
        else
            EXPECT_EQ(error_of([&] { load_lines(m, v, {c.component, c.extra}); }), c.message);
    }
}

// Text without a component is no model file, even with other entries of a
// model; the program writes no such file.
TEST(ModelFile, TextThatIsNoModel) {
    ensure_isotope();
    const fs::path p = temp_path("not_a_model.mdl");
    // The length is passed because the text holds zero bytes, at which a plain C string would end:
    // 14 characters of two bytes make 28. In "\0001" the octal escape stops after three digits, so
    // it is a zero byte followed by the character 1.
    const std::string utf16_without_mark("D\0i\0r\0e\0c\0t\0i\0o\0n\0:\0-\0001\0\r\0\n\0", 28);
    // The last text has a direction, a range, a colour, a lock and an expression, so it looks most
    // like a model. It is still refused, since what decides is whether a component was read.
    for (const std::string& bytes :
         {std::string("hello world"), std::string("\r\r\r"), std::string("Comment:x\r\n"),
          utf16_without_mark, std::string("Direction:\r\n"),
          std::string("Direction:-1\r\nXRange = 01:0 1\r\nColor = 01:ff\r\nGLock = 01:1\r\n"
                      "Expression = 01:a=1\r\n")}) {
        SCOPED_TRACE(bytes);
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before load opens the file. Opening it for output also cuts off what the previous case
        // wrote.
        std::ofstream(p, std::ios::binary) << bytes;
        SpectrumModel m;
        Vectors v;
        EXPECT_EQ(error_of([&] { m.load(p, v.values, v.flags, v.lower, v.upper); }),
                  "The file " + p.string() + " is not a model file: it holds no subspectrum.");
    }
    fs::remove(p);
    // An expression alone doesn't make a model that can be written. The file was removed just
    // above, so its absence at the end shows that the save stopped before creating it.
    SpectrumModel empty;
    empty.append_expression(u"a", u"1");
    Vectors v;
    EXPECT_EQ(error_of([&] { empty.save(p, v.values, v.flags, v.lower, v.upper); }),
              "Can't write the model: it holds no subspectrum");
    EXPECT_FALSE(fs::exists(p));
}

// Component numbers need not be in order or without gaps: 07, 03 and 05 become positions 0, 1 and
// 2 as they appear. Color, GLock and link sources then count these positions from one, so "Color =
// 02" colours the component written as 03. Within a component, tabs and runs of blanks separate
// the parameters.
TEST(ModelFile, ParametersLinksAndBounds) {
    ensure_isotope();
    SpectrumModel m;
    Vectors v;
    load_lines(m, v,
               {u"Direction:1", u"Component = 07-Lorentz singlet:I=2.5Fb\tδ=1L2*0.2   Γ=0.5T3",
                u"Component = 03-Lorentz singlet:I=1L3*1",
                u"Component = 05-Lorentz singlet:I=1B-infTinf δ=2", u"Color = 02:abcdef",
                u"GLock = 01:true", u"GLock = 03:01", u"XRange = 01:0 1", u"XRange = 02:3 4",
                u"XRange = 03:0.5 2", u"XRange = 04:x", u"Expression = 01:first=[2:δ]*2",
                u"Expression = 02:=[0:I]"});
    ASSERT_EQ(m.subspecs.size(), 3u);
    EXPECT_GT(m.scale, 0);
    EXPECT_EQ(v.values[0], 2.5);
    EXPECT_EQ(v.flags[0], 0);
    // The b in "2.5Fb" opens the lower end, where the type's own bound would otherwise stand.
    // Entry 2, Γ, is given an upper bound only and so keeps the type's lower bound of 0.19.
    EXPECT_EQ(v.lower[0], -inf);
    EXPECT_EQ(v.upper[2], 3);
    EXPECT_EQ(v.lower[2], 0.19);
    // Each end's own infinity is an open bound.
    EXPECT_EQ(v.lower[6], -inf);
    EXPECT_EQ(v.upper[6], inf);
    // δ of the first follows its own Γ with factor 2.
    const ParamRef* ref = m.subspecs[0]->links[1].param_source();
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->position, 0u);
    EXPECT_EQ(ref->param, 2u);
    EXPECT_EQ(m.subspecs[0]->links[1].factor, 2);
    // Links to expression 1 and position-counted references.
    ASSERT_NE(m.subspecs[1]->links[0].expression_source(), nullptr);
    EXPECT_EQ(*m.subspecs[1]->links[0].expression_source(), 0u);
    EXPECT_EQ(m.subspecs[1]->color, 0xabcdefu);
    // Missing parameters: initial guess, not fitted, default bounds.
    EXPECT_EQ(v.flags[5], 0);
    EXPECT_EQ(v.lower[5], 0.19);
    EXPECT_EQ(v.flags[8], 0);
    // Locks need the value "1" exactly.
    for (std::uint8_t f : v.flags) EXPECT_EQ(f & 2, 0);
    // Four entries give two ranges. 0 to 1 and 0.5 to 2 overlap and are joined to 0 to 2, although
    // 3 to 4 stands between them in the file, and "x" is passed over.
    ASSERT_EQ(m.xranges.size(), 2u);
    EXPECT_EQ(m.xranges[0].from, 0);
    EXPECT_EQ(m.xranges[0].to, 2);
    EXPECT_EQ(m.xranges[1].from, 3);
    ASSERT_EQ(m.expressions.size(), 2u);
    // The value ":=[0:I]" has nothing before the equals sign, so the name is empty. Such an
    // expression is shown by its index, counted from zero: the second one is <E1>, although its
    // key says 02.
    EXPECT_EQ(m.expressions[1].name, u"");
    EXPECT_EQ(m.expressions[1].text, u"[0:I]");
    EXPECT_EQ(m.link_source_text(ParamLink{std::size_t{1}, 1.0}), u"<E1>");
    EXPECT_EQ(m.link_source_text(ParamLink{std::size_t{0}, 1.0}), u"first");
    // The text names the source alone; the factor 2 of this link is not part of it.
    EXPECT_EQ(m.link_text(*m.subspecs[0], 1), u"[0:Γ]");
    EXPECT_EQ(m.node_text(DepNode{ParamRef{2, 1}}), u"[2:δ]");
    EXPECT_EQ(m.node_text(DepNode{}), u"");
    EXPECT_EQ(m.expression_text(0), u"first=[2:δ]*2");
}

// A cycle among links and expressions switches off every link, so opening
// such a file names the cycle's nodes; the model is read as it stands.
TEST(ModelFile, CycleIsReportedOnOpening) {
    ensure_isotope();
    struct Case {
        const char* name;
        std::vector<std::u16string> lines;
        std::u16string cycle;  // empty: none
    };
    // The nodes are listed with positions from zero, so "1*2.0" in component 01 and "1*1.0" in
    // component 02 give [0:I] and [1:I]. In the second case the link itself is sound and the two
    // expressions form the cycle. In the last case the expression reads Γ while δ follows the
    // expression, so nothing leads back.
    const Case cases[] = {
        {"two intensities following each other",
         {u"Component = 01-Lorentz singlet:I=1L1*2.0 δ=0 Γ=0.2",
          u"Component = 02-Lorentz singlet:I=1L1*1.0 δ=0 Γ=0.2"},
         u"[0:I], [1:I]"},
        {"expressions naming each other beside a sound link",
         {u"Component = 01-Lorentz singlet:I=1 δ=0 Γ=0.2",
          u"Component = 02-Lorentz singlet:I=1 δ=0L1*1.1 Γ=0.2", u"Expression = 01:a=<b>*2",
          u"Expression = 02:b=<a>+1"},
         u"a, b"},
        {"a link to an expression that reads the linked parameter",
         {u"Component = 01-Lorentz singlet:I=1 δ=0L1*1 Γ=0.2", u"Expression = 01:e=[0:δ]*2"},
         u"[0:δ], e"},
        {"no cycle",
         {u"Component = 01-Lorentz singlet:I=1 δ=0L1*1 Γ=0.2",
          u"Component = 02-Lorentz singlet:I=1L0.5*1.0 δ=0 Γ=0.2", u"Expression = 01:e=[0:Γ]*2"},
         u""},
    };
    for (const Case& c : cases) {
        std::u16string text;
        for (const auto& l : c.lines) text += l + u"\n";
        SpectrumModel m;
        Vectors v;
        const std::optional<std::u16string> cycle =
            m.load_text(text, v.values, v.flags, v.lower, v.upper);
        // load_text gives no value when there is no cycle, and dependency_cycle gives an empty
        // text; value_or maps the first to the second so that one expected text serves both.
        EXPECT_EQ(cycle.value_or(u""), c.cycle) << c.name;
        EXPECT_EQ(m.dependency_cycle(), c.cycle) << c.name;
        // Read as it stands: every component and link is there.
        EXPECT_EQ(m.subspecs.size(), static_cast<std::size_t>(std::count_if(
                                         c.lines.begin(), c.lines.end(),
                                         [](const auto& l) { return l.starts_with(u"Comp"); })))
            << c.name;
    }
}

// A link to an expression that does not compile names the expression, the
// cycle it is on and the file it was read from.
TEST(ModelFile, ALinkToAnExpressionThatDoesNotCompileIsNamed) {
    ensure_isotope();
    // ring1 and ring2 need each other. reader uses ring1 but nothing leads back to it, so it
    // doesn't compile without being on the cycle, and its message leaves the cycle out. The fourth
    // names an expression that doesn't exist and has no name itself, so it appears as <E3>.
    const std::u16string ring =
        u"Expression = 01:ring1=<ring2>+1\nExpression = 02:ring2=<ring1>*2\n"
        u"Expression = 03:reader=<ring1>\nExpression = 04:=<none>\n";
    const std::string prefix =
        "Invalid reference to a linked variable: a parameter follows the expression ";
    const std::pair<int, std::string> cases[] = {
        {1, prefix + "\"ring1\", which is on the cycle ring1, ring2, ring1"},
        {2, prefix + "\"ring2\", which is on the cycle ring2, ring1, ring2"},
        {3, prefix + "\"reader\", which does not compile"},
        {4, prefix + "\"<E3>\", which does not compile"},
    };
    for (const auto& [number, message] : cases) {
        // Puts the expression number behind "1*" as a single digit, which limits this construction
        // to the numbers 1 to 9.
        const std::u16string text = u"Component = 01-Lorentz singlet:I=1 δ=0L1*" +
                                    std::u16string(1, char16_t(u'0' + number)) + u" Γ=0.2\n" + ring;
        SpectrumModel m;
        Vectors v;
        EXPECT_EQ(error_of([&] { m.load_text(text, v.values, v.flags, v.lower, v.upper); }),
                  message);
        // Read from a file, the message names it.
        KWList list;
        // The same text goes through the entry list to a file, so that load can be compared with
        // load_text: the reason must stay the same with the path inserted before the colon.
        kwfile_load_from_memory(text, list);
        const fs::path p = temp_path("ring_link.mdl");
        kwfile_save(p, list);
        try {
            m.load(p, v.values, v.flags, v.lower, v.upper);
            // Without this line a load that succeeds would skip the catch block, and the checks in
            // it would pass unseen.
            ADD_FAILURE() << "read";
        } catch (const ExpressionLinkError& e) {
            EXPECT_EQ(e.file(), p);
            EXPECT_EQ(e.what(), "Invalid reference to a linked variable in \"" + p.string() + "\"" +
                                    message.substr(prefix.find(':')));
        }
        fs::remove(p);
    }
}

// A refused settings text is quoted by its start only.
TEST(ModelFile, RefusedSettingsAreQuotedShort) {
    ensure_isotope();
    // The text is built of 10 characters and 100001 times two more, 200012 in all, and holds no
    // blank, so it is read as one token. The message must show the first 80 characters and the
    // full count.
    std::u16string settings = u"100001;1;1";
    for (int i = 0; i < 100001; ++i) settings += u";1";
    SpectrumModel m;
    Vectors v;
    const std::string error = error_of(
        [&] { load_lines(m, v, {u"Component = 01-[D] Lorentz singlet:extradata=" + settings}); });
    EXPECT_EQ(error, "Invalid parameter format: " + to_utf8(settings.substr(0, 80)) + "... (" +
                         std::to_string(settings.size()) + " characters)");
}

// The baseline's first parameter may be given as N₀, but the model knows it as N∞. References in
// expressions follow the rename where they point at that component. [0:N₀] becomes [0:N∞], while
// [1:N₀] stays because position 1 holds no baseline.
TEST(ModelFile, AliasRenamesParametersAndExpressionReferences) {
    ensure_isotope();
    SpectrumModel m;
    Vectors v;
    load_lines(m, v,
               {u"Component = 01-Baseline:N₀=5 c=0F v₀=0F", u"Expression = 01:e=[0:N₀]*2+[1:N₀]"});
    EXPECT_EQ(v.values[0], 5);
    ASSERT_EQ(m.expressions.size(), 1u);
    EXPECT_EQ(m.expressions[0].name, u"e");
    EXPECT_EQ(m.expressions[0].text, u"[0:N∞]*2+[1:N₀]");
}

TEST(ModelFile, NameMatchingAndConversions) {
    SubSpecPtr s = test::poly(u"Poly", {u"I₂/I₁", u"ln(R)", u"exp(a)", u"q"});
    // Plain digits match subscripts, so "I2/I1" finds "I₂/I₁", and superscripts do so below. For a
    // parameter named ln(R) the token may give R itself, which is converted: R=10 is held as about
    // 2.303. Likewise a=2 for exp(a) is held as about 7.389.
    const ParamSet set = parse_subspec_params(u"I2/I1=0.5 R=10 a=2 q=1", s, nullptr);
    EXPECT_EQ(set.values[0], 0.5);
    EXPECT_DOUBLE_EQ(set.values[1], std::log(10.0));
    EXPECT_DOUBLE_EQ(set.values[2], std::exp(2.0));
    EXPECT_EQ(error_of([&] { parse_subspec_params(u"I²/I¹=1", s, nullptr); }), "<no error>");
    // A stored number whose logarithm or exponential is no finite number.
    EXPECT_EQ(error_of([&] { parse_subspec_params(u"I2/I1=0.5 R=0", s, nullptr); }),
              "Invalid parameter value: R=0");
    // exp(800) is beyond the largest double, as the exponent may reach only about 709. It is
    // refused like ln(0) above, although the number in the token is finite. Called without a
    // component key, the parser has no line to add to the message.
    EXPECT_EQ(error_of([&] { parse_subspec_params(u"I2/I1=0.5 R=1 a=800", s, nullptr); }),
              "Invalid parameter value: a=800");
    EXPECT_EQ(error_of([&] { parse_subspec_params(u"I₂/I₃=1", s, nullptr); }),
              "Parameter name mismatch between program and model file: I₂/I₁/I₂/I₃");
    // Fewer tokens: one token more gives the count twice.
    SubSpecPtr one = test::poly(u"One", {u"x"});
    EXPECT_EQ(error_of([&] { parse_subspec_params(u"x=1 x=2", one, nullptr); }),
              "Parameter count mismatch between program and model file: 1/1");
}

// A sub-spectrum with settings that load refuses unless they read "ok".
class SettingsSubSpec : public test::PolySubSpec, public ISubSpecData {
public:
    SettingsSubSpec() : PolySubSpec(u"Settings", {u"a"}) {}
    bool init(const SubSpecInitArgs&) override { return true; }
    bool load(std::u16string_view text) override { return text == u"ok"; }
    std::u16string save() const override { return saved; }
    std::u16string saved = u"ok";
};

TEST(ModelFile, SettingsToken) {
    // The pointer passes to the SubSpecPtr on the next line, which owns the object from then on
    // and deletes it.
    auto* raw = new SettingsSubSpec;
    SubSpecPtr s(raw);
    EXPECT_EQ(parse_subspec_params(u"extradata=ok a=3", s, nullptr).values[0], 3);
    EXPECT_EQ(error_of([&] { parse_subspec_params(u"extradata=bad a=3", s, nullptr); }),
              "Invalid parameter format: bad");
    // Without the token the settings read the empty text the writer stores.
    EXPECT_EQ(error_of([&] { parse_subspec_params(u"a=3", s, nullptr); }),
              "Invalid parameter format: ");

    SpectrumModel m;
    add(m, s, 0x123456);
    std::vector<double> values{1}, lower{-inf}, upper{inf};
    std::vector<std::uint8_t> flags{1};
    // Settings come before the parameters. The value is fitted and its bounds are infinite like
    // the type's own, so neither a mark nor a bound follows it.
    EXPECT_EQ(subspec_param_text(*m.subspecs[0], values, flags, lower, upper),
              u"Settings: extradata=ok a=1.000000000000000e+00");
}

// A sub-spectrum read without its settings, whose edited settings lack an
// entry its reader adds, or whose settings text marks an entry as held in
// memory only (which no file the program writes does) holds what its saved
// text reads back as: save, open and save give the same bytes, and the
// first file keeps what was read.
TEST(ModelFile, SettingsHeldAreTheSettingsReadBack) {
    ensure_isotope();
    const struct {
        const char* what;
        std::u16string line;
        std::function<void(SpectrumModel&)> edit;
        const char* holds;
    } cases[] = {
        {"read without settings", u"Component = 01-FreeVar:x=1", nullptr, "|Name||"},
        {"a setting the reader adds edited away", u"Component = 01-FreeVar:x=1",
         [](SpectrumModel& m) {
             side_interface<ISubSpecProperties>(m.subspecs[0]->subspec)
                 ->editProperties([](KWList& list) {
                     list.clear();
                     kw_set_string(list, u"Step", u"0.5");
                     return true;
                 });
         },
         "|Step|0$002e5|"},
        {"a free variable's name marked as held in memory only",
         u"Component = 01-FreeVar:extradata=1|Name|speed|0|StdDev|0|0|Step|0$002e01 x=1", nullptr,
         "=0|Name|speed|0|StdDev|0|0|Step|0$002e01 "},
        {"a measured spectrum's zero channel marked so",
         u"Component = 01-Spectrum:extradata=0|ChannelPrice$0028mm$002fs$0029|0$002e1|1|"
         u"ZeroChannel|3|0|FirstChannel|1|0|Spectrum|10$002011$002012$002013$002014",
         nullptr, "|0|ZeroChannel|3|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpectrumModel m;
        Vectors v;
        load_lines(m, v, {c.line});
        if (c.edit) c.edit(m);
        const fs::path a = temp_path("first.mdl"), b = temp_path("again.mdl");
        m.save(a, v.values, v.flags, v.lower, v.upper);
        SpectrumModel again;
        Vectors w;
        again.load(a, w.values, w.flags, w.lower, w.upper);
        again.save(b, w.values, w.flags, w.lower, w.upper);
        EXPECT_EQ(read_bytes(b), read_bytes(a));
        // Equal files alone would not show this, since both could have lost the entry. The first
        // file is therefore searched for the text that must have been kept.
        EXPECT_NE(read_bytes(a).find(c.holds), std::string::npos) << read_bytes(a);
        for (const fs::path& p : {a, b}) fs::remove(p);
    }
}

TEST(ModelFile, RefusesWhatWouldNotReadBack) {
    const fs::path p = temp_path("refused.mdl");
    fs::remove(p);
    // The blank in the settings would end the extradata token early, so the rest would read as a
    // parameter. The writer has to refuse such a text instead of storing it.
    auto with_settings = [](std::u16string text) {
        auto* raw = new SettingsSubSpec;
        raw->saved = std::move(text);
        return SubSpecPtr(raw);
    };
    const SubSpecPtr cases[] = {
        test::poly(u"Script: x", {u"a"}),
        test::poly(u"two  blanks", {u"a"}),
        test::poly(u"Fine", {u"a=b"}),
        with_settings(u"with blank"),
    };
    for (const SubSpecPtr& s : cases) {
        SCOPED_TRACE(to_utf8(s->name()));
        SpectrumModel m;
        add(m, s, 0);
        m.kept_entries.emplace_back(u"Comment", KWData{u"kept", 0});
        // The copy is taken after the Comment entry is added. A failed save must restore the list
        // as a whole, not leave the hidden entries it had begun to build beside the comment.
        const KWList before = m.kept_entries;
        std::vector<double> values{1}, lower{-inf}, upper{inf};
        std::vector<std::uint8_t> flags{1};
        EXPECT_THROW(m.save(p, values, flags, lower, upper), std::runtime_error);
        EXPECT_FALSE(fs::exists(p));
        EXPECT_EQ(m.kept_entries, before);
    }
}

// A read must build its result aside and put it in place at the end. The expression link is used
// because it fails late: by then the direction, the range and the component of the new text are
// known, and none of them may show in the model.
TEST(ModelFile, FailedReadLeavesModelAndVectorsUntouched) {
    ensure_isotope();
    Vectors v;
    SpectrumModel m = example_model(v);
    const Vectors before = v;
    m.kept_entries.emplace_back(u"Comment", KWData{u"old", 0});
    const KWList kept = m.kept_entries;
    // The expression link is found invalid only after everything else was read.
    EXPECT_EQ(error_of([&] {
                  load_lines(
                      m, v,
                      {u"Direction:1", u"XRange = 01:5 6",
                       u"Component = 01-Lorentz singlet:I=1L1*1", u"Expression = 01:bad=1+"});
              }),
              "Invalid reference to a linked variable: a parameter follows the expression "
              "\"bad\", which does not compile");
    EXPECT_EQ(m.subspecs.size(), 3u);
    EXPECT_EQ(m.param_count(), 9u);
    ASSERT_EQ(m.xranges.size(), 1u);
    EXPECT_EQ(m.xranges[0].from, -0.5);
    ASSERT_EQ(m.expressions.size(), 1u);
    EXPECT_EQ(m.expressions[0].name, u"split");
    EXPECT_LT(m.scale, 0);
    EXPECT_EQ(v.values, before.values);
    EXPECT_EQ(v.flags, before.flags);
    EXPECT_EQ(m.kept_entries, kept);
}

TEST(ModelFile, EditAsKeywords) {
    ensure_isotope();
    Vectors v;
    SpectrumModel m = example_model(v);
    // The result has three outcomes: false when the callback declines, true when the changed list
    // was read into the model, and no value but a message when the list was refused.
    auto r = m.edit_as_keywords([](KWList&) { return false; }, v.values, v.flags, v.lower, v.upper);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r.value());
    r = m.edit_as_keywords(
        [](KWList& l) {
            kw_set_string(l, u"Direction", u"1");
            return true;
        },
        v.values, v.flags, v.lower, v.upper);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r.value());
    EXPECT_GT(m.scale, 0);
    r = m.edit_as_keywords(
        [](KWList& l) {
            l.emplace_back(u"Component = 09-Nope", KWData{});
            return true;
        },
        v.values, v.flags, v.lower, v.upper);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.message(), "Model not found: Nope");
    // An empty callback is a mistake of the caller, not bad input, so its exception passes through
    // instead of becoming a message in the result.
    EXPECT_THROW(m.edit_as_keywords({}, v.values, v.flags, v.lower, v.upper),
                 std::bad_function_call);
}

// Keys may be spaced in different ways around the equals sign. Writing must recognise these
// spellings as its own entries and replace them. If they stayed beside the new ones, reading the
// list again would give two components, two ranges and two expressions.
TEST(ModelFile, KeysReadAsModelEntriesAreReplacedOnWrite) {
    ensure_isotope();
    SpectrumModel m;
    Vectors v;
    load_lines(m, v,
               {u"Component= 01-Lorentz singlet:I=1", u"XRange =1:0 1", u"Expression=01:a=1",
                u"Color =01:ff", u"Other:kept"});
    m.write_model_entries(v.values, v.flags, v.lower, v.upper);
    // parse_model_file gets a copy, so reading into the second model can't alter the entries kept
    // by the first.
    KWList list = m.kept_entries;
    SpectrumModel again;
    Vectors w;
    again.parse_model_file(list, w.values, w.flags, w.lower, w.upper);
    EXPECT_EQ(again.subspecs.size(), 1u);
    EXPECT_EQ(again.xranges.size(), 1u);
    EXPECT_EQ(again.expressions.size(), 1u);
    EXPECT_TRUE(kw_has(list, u"Other"));
}

// Values, bounds and link factors are decimal numbers read whole.
// An exclusion range is two finite numbers, each read whole; any other
// value is passed over by the reader and listed as unread, never read as
// other numbers. The check of a typed entry takes the same ranges.
TEST(ModelFile, ExclusionRangesAreTwoNumbers) {
    ensure_isotope();
    const struct {
        std::u16string value;
        std::optional<XRange> read;
    } cases[] = {
        {u"abc", {}},
        {u"1", {}},
        {u"1,2", {}},
        {u"1 2 3", {}},
        {u"1 2 abc", {}},
        {u"nan 1", {}},
        {u"1 inf", {}},
        {u"1e400 2", {}},
        {u"0x10 2", {}},
        {u"1 2", XRange{1, 2}},
        {u" -1.5  2 ", XRange{-1.5, 2}},
        {u"+1\t2e-1", XRange{1, 0.2}},
        {u"5 1", XRange{5, 1}},  // kept as written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.value));
        SpectrumModel m;
        Vectors v;
        load_lines(m, v, {u"XRange = 01:" + c.value, u"Component = 01-Lorentz singlet:I=1"});
        ASSERT_EQ(m.subspecs.size(), 1u);
        ASSERT_EQ(m.xranges.size(), c.read ? 1u : 0u);
        if (c.read) {
            EXPECT_EQ(m.xranges[0].from, c.read->from);
            EXPECT_EQ(m.xranges[0].to, c.read->to);
        }
        // Both entries hold the same value under different keys. The comment must not be listed
        // even if its value is no range, and the hidden entry must be, flag included.
        const KWList list = {{u"Comment", {c.value, 0}}, {u"XRange = 07", {c.value, KW_HIDDEN}}};
        const KWList unread = unread_xranges(list);
        EXPECT_EQ(unread, c.read ? KWList{} : KWList{list[1]});

        // For "1,2" the typed check allows a decimal comma, so the text is the single number 1.2
        // and no pair. It is refused there as it is in a file.
        const std::optional<SettingValue> typed =
            read_setting(SettingRule{SettingRule::Kind::number_pair}, c.value);
        ASSERT_EQ(typed.has_value(), c.read.has_value());
        if (typed) {
            // Kept as the file reads it back: the same two numbers.
            const std::optional<std::pair<double, double>> stored =
                parse_number_pair(typed->text, false);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->first, c.read->from);
            EXPECT_EQ(stored->second, c.read->to);
        }
    }
    // A decimal comma is read as the point only where it is typed.
    EXPECT_EQ(read_setting(SettingRule{SettingRule::Kind::number_pair}, u"0,5 2")->text, u"0.5 2");
    // With false, the form used for files, the comma is no decimal point. The same text that was
    // accepted as typed is refused here.
    EXPECT_FALSE(parse_number_pair(u"0,5 2", false));
}

TEST(ModelFile, NumbersAreReadAsDecimals) {
    SubSpecPtr s = test::poly(u"Poly", {u"a"});
    const struct {
        std::u16string token;
        double value, lower, upper;
    } cases[] = {
        {u"a=+1", 1, -inf, inf},
        {u"a=.5", 0.5, -inf, inf},
        {u"a=1.F", 1, -inf, inf},
        {u"a=-2.5E-3", -0.0025, -inf, inf},
        {u"a=1e2B-1.5e0T2.5", 100, -1.5, 2.5},
        {u"a=3bT4", 3, -inf, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.token));
        const ParamSet set = parse_subspec_params(c.token, s, nullptr);
        EXPECT_EQ(set.values[0], c.value);
        EXPECT_EQ(set.lower[0], c.lower);
        EXPECT_EQ(set.upper[0], c.upper);
    }
    // A link factor is read by the same decimal rule, exponent included: 2.5e-1 gives 0.25. The
    // star ends the factor and starts the source.
    const ParamSet linked = parse_subspec_params(u"a=1L2.5e-1*0.0", s, nullptr);
    ASSERT_EQ(linked.links.size(), 1u);
    EXPECT_EQ(linked.links[0].factor, 0.25);
    EXPECT_EQ(linked.links[0].kind, 1);
}

// A parameter that follows an expression whose value is no finite number
// is written with a value the reader takes; reading computes it again.
TEST(ModelFile, LinksToValuesThatAreNotFiniteOpenAgain) {
    ensure_isotope();
    // The first component's intensity is fixed at 0, so 1/0 gives inf, ln(0) gives -inf and 0/0
    // gives NaN. These values reach δ of the first component through the expression, and twice
    // that value reaches δ of the second.
    const struct {
        std::u16string expression;
        double value;  // of the linked δ, NaN for NaN
    } cases[] = {
        {u"1/[0:I]", inf},         {u"-1/[0:I]", -inf},        {u"ln([0:I])", -inf},
        {u"ln(-1)", std::nan("")}, {u"0/[0:I]", std::nan("")},
    };
    const fs::path p = temp_path("nonfinite.mdl");
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.expression));
        // δ of the first follows the expression, δ of the second that δ.
        SpectrumModel m;
        Vectors v;
        load_lines(m, v,
                   {u"Component = 01-Lorentz singlet:I=0F δ=0L1*1 Γ=0.3",
                    u"Component = 02-Lorentz singlet:I=1 δ=0L2*1.1 Γ=0.3",
                    u"Expression = 01:E=" + c.expression});
        m.update_dependents(v.values);
        // NaN is unequal to itself, so it is compared by isnan and other values by equality. The
        // loop over all values below does the same.
        ASSERT_EQ(std::isnan(v.values[1]), std::isnan(c.value));
        if (!std::isnan(c.value)) {
            ASSERT_EQ(v.values[1], c.value);
        }

        m.save(p, v.values, v.flags, v.lower, v.upper);
        const std::string bytes = read_bytes(p);
        // The value is stored as 0 in place of inf or NaN, which the reader refuses. Nothing is
        // lost, because the link behind it decides the value. The blank at the end of the pattern
        // makes sure the token ends after the source.
        EXPECT_NE(bytes.find("δ=0.000000000000000e+00L1.000000000000000e+00*1 "),
                  std::string::npos);
        EXPECT_NE(bytes.find("δ=0.000000000000000e+00L2.000000000000000e+00*1.1 "),
                  std::string::npos);

        SpectrumModel again;
        Vectors w;
        again.load(p, w.values, w.flags, w.lower, w.upper);
        // Until this call the linked values may be the zeros from the file. The links and the
        // expression must be computed before the vectors can be compared.
        again.update_dependents(w.values);
        ASSERT_EQ(w.values.size(), v.values.size());
        for (std::size_t g = 0; g < v.values.size(); ++g) {
            EXPECT_EQ(std::isnan(w.values[g]), std::isnan(v.values[g])) << g;
            if (!std::isnan(v.values[g])) {
                EXPECT_EQ(w.values[g], v.values[g]) << g;
            }
        }
        EXPECT_EQ(w.flags, v.flags);
        ASSERT_NE(again.subspecs[1]->links[1].param_source(), nullptr);
        EXPECT_EQ(again.subspecs[1]->links[1].factor, 2.0);
        ASSERT_NE(again.subspecs[0]->links[1].expression_source(), nullptr);
        // And it is written the same again.
        again.save(p, w.values, w.flags, w.lower, w.upper);
        EXPECT_EQ(read_bytes(p), bytes);
    }
    fs::remove(p);
}

// Values at the edge of the doubles, as values, bounds and link factors,
// are written with sixteen digits that read back finite and near, and the
// file reads back to the same text.
TEST(ModelFile, ValuesAtTheEdgeOfTheDoublesOpenAgain) {
    ensure_isotope();
    constexpr double max = std::numeric_limits<double>::max();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    // Sixteen digits of the largest double, 1.7976931348623157e+308, would round up to
    // ...316e+308, which reads back as infinity. The writer has to end in 315 instead. The next
    // smaller double has the same problem, while the one after it rounds down by itself.
    const struct {
        double x;
        std::string text;  // of |x|
    } cases[] = {
        {max, "1.797693134862315e+308"},
        {-max, "1.797693134862315e+308"},
        {std::nextafter(max, 0.0), "1.797693134862315e+308"},
        {-std::nextafter(max, 0.0), "1.797693134862315e+308"},
        {std::nextafter(std::nextafter(max, 0.0), 0.0), "1.797693134862315e+308"},
        {tiny, "4.940656458412465e-324"},
        {-tiny, "4.940656458412465e-324"},
        {std::numeric_limits<double>::min(), "2.225073858507201e-308"},
        {std::nextafter(1.3, 0.0), "1.300000000000000e+00"},
    };
    const fs::path a = temp_path("edge_a.mdl"), b = temp_path("edge_b.mdl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string sign = c.x < 0 ? "-" : "";
        // δ of the first holds x within ±|x|; δ of the second follows I of
        // the first (1) with the factor x.
        SpectrumModel m;
        add(m, test::lorentz(), 0xff);
        add(m, test::lorentz(), 0xff00);
        m.subspecs[1]->links[1] = ParamLink{ParamRef{0, 0}, c.x};
        Vectors v;
        v.values = {1, c.x, 0.3, 1, c.x, 0.3};
        v.flags.assign(6, 1);
        v.lower = {0, -std::abs(c.x), 0.19, 0, -inf, 0.19};
        v.upper = {inf, std::abs(c.x), inf, inf, inf, inf};
        m.save(a, v.values, v.flags, v.lower, v.upper);
        const std::string written = read_bytes(a);
        EXPECT_NE(written.find("δ=" + sign + c.text + "B-" + c.text + "T" + c.text + " "),
                  std::string::npos)
            << written;
        EXPECT_NE(written.find("δ=" + sign + c.text + "L" + sign + c.text + "*1.0 "),
                  std::string::npos)
            << written;

        SpectrumModel again;
        Vectors w;
        ASSERT_EQ(error_of([&] { again.load(a, w.values, w.flags, w.lower, w.upper); }),
                  "<no error>");
        again.update_dependents(w.values);
        // The text can be off by a few units in the sixteenth digit, so the tolerance is relative.
        // For the smallest double the product underflows to 0, and the value must come back
        // exactly.
        const double near = 1e-15 * std::abs(c.x);
        for (const std::size_t g : {1u, 4u}) {
            EXPECT_TRUE(std::isfinite(w.values[g])) << g;
            EXPECT_NEAR(w.values[g], c.x, near) << g;
        }
        EXPECT_NEAR(w.lower[1], -std::abs(c.x), near);
        EXPECT_NEAR(w.upper[1], std::abs(c.x), near);
        ASSERT_NE(again.subspecs[1]->links[1].param_source(), nullptr);
        EXPECT_NEAR(again.subspecs[1]->links[1].factor, c.x, near);
        // Written again, the same numbers.
        again.save(b, w.values, w.flags, w.lower, w.upper);
        const std::string rewritten = read_bytes(b);
        // The comparison starts at the first component because loading adds a comment block ahead
        // of it, as RoundTripIsByteIdentical shows.
        EXPECT_EQ(rewritten.substr(rewritten.find("Component")),
                  written.substr(written.find("Component")));
    }
    fs::remove(a);
    fs::remove(b);
}

// Start values of a type that are no finite number (the field guessed from
// an isotope without magnetic constants is inf) begin at 0: a line missing
// parameters, and a new sub-spectrum of every type, write and read back.
TEST(ModelFile, EveryTypeWithItsStartValuesOpensAgain) {
    ensure_isotope();  // a natural width only
    SpectrumModel m;
    Vectors v;
    load_lines(m, v, {u"Component = 01-Two state magnetic relaxation:I=1"});
    // Makes sure entry 5 really is the guessed field, so a change in the type's parameter order
    // fails here and not as a puzzling value below.
    ASSERT_EQ(m.subspecs[0]->subspec->paramDesc(5).name_view(), u"Hn");
    EXPECT_EQ(v.values[5], 0);

    const SubSpecFactory& f = SubSpecFactory::instance();
    SpectrumModel all;
    Vectors d;
    for (std::size_t k = 0; k < f.size(); ++k) {
        if (!(*f.entries)[k].callback) continue;  // a separator
        SubSpecPtr s = f.create_at(k, &isotope_at(0));
        // Some types hold settings that must be set up before their parameters are asked for. A
        // type whose init reports failure with empty arguments is left out.
        if (auto* data = dynamic_cast<ISubSpecData*>(s.get()); data && !data->init({})) continue;
        const ParamSet set = default_subspec_params(*s, SpectrumEstimate());
        for (std::size_t i = 0; i < set.values.size(); ++i) {
            EXPECT_TRUE(std::isfinite(set.values[i])) << to_utf8(f.name_at(k)) << " " << i;
            EXPECT_LE(set.lower[i], set.upper[i]) << to_utf8(f.name_at(k)) << " " << i;
        }
        // The parts are appended in the same order as the subspectra are added, which keeps the
        // global index of the vectors in step with the model.
        d.values.insert(d.values.end(), set.values.begin(), set.values.end());
        d.flags.insert(d.flags.end(), set.flags.begin(), set.flags.end());
        d.lower.insert(d.lower.end(), set.lower.begin(), set.lower.end());
        d.upper.insert(d.upper.end(), set.upper.begin(), set.upper.end());
        add(all, s, 0x10 + static_cast<std::uint32_t>(k));
    }
    // Guards against a loop that skipped nearly everything: with an empty factory the checks below
    // would have nothing to compare.
    ASSERT_GT(all.subspecs.size(), 20u);
    const fs::path p = temp_path("all_types.mdl");
    all.save(p, d.values, d.flags, d.lower, d.upper);
    SpectrumModel again;
    Vectors w;
    EXPECT_EQ(error_of([&] { again.load(p, w.values, w.flags, w.lower, w.upper); }), "<no error>");
    ASSERT_EQ(again.subspecs.size(), all.subspecs.size());
    ASSERT_EQ(w.values.size(), d.values.size());
    for (std::size_t g = 0; g < d.values.size(); ++g) {
        SCOPED_TRACE(to_utf8(again.submodel_of_param(g).subspec->name()) + " " + std::to_string(g));
        // Values pass through sixteen digits and may differ in the last one, so they are compared
        // within a relative tolerance; a start value of 0 has to come back exactly.
        EXPECT_NEAR(w.values[g], d.values[g], 1e-15 * std::abs(d.values[g]));
        EXPECT_EQ(w.flags[g], d.flags[g]);
        EXPECT_EQ(w.lower[g], d.lower[g]);
        EXPECT_EQ(w.upper[g], d.upper[g]);
    }
    fs::remove(p);
}

// What the reader would refuse is not written: the save fails naming the
// parameter, before the file or the kept entries change.
TEST(ModelFile, ValuesTheReaderRefusesAreNotWritten) {
    const fs::path p = temp_path("unwritable.mdl");
    fs::remove(p);
    // An infinite value is refused here because no link would compute it again, unlike in
    // LinksToValuesThatAreNotFiniteOpenAgain. An infinite link factor is refused even though the
    // value is finite. In the last message the infinite lower bound is shown as a dash.
    const struct {
        double value, lower, upper;
        bool linked;
        double factor;
        std::string message;
    } cases[] = {
        {inf, -inf, inf, false, 1,
         "Can't write the model: the value of [0:δ] is not a finite number"},
        {std::nan(""), -inf, inf, false, 1,
         "Can't write the model: the value of [0:δ] is not a finite number"},
        {0, -inf, inf, true, inf,
         "Can't write the model: the link factor of [0:δ] is not a finite number"},
        {0, 5, -5, false, 1,
         "Can't write the model: the lower bound of [0:δ] (5) lies above its upper bound (-5)"},
        {0, inf, 5, false, 1,
         "Can't write the model: the lower bound of [0:δ] (\u2014) lies above its upper bound "
         "(5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SpectrumModel m;
        add(m, test::lorentz(), 0xff);
        if (c.linked) m.subspecs[0]->links[1] = ParamLink{ParamRef{0, 2}, c.factor};
        m.kept_entries.emplace_back(u"Comment", KWData{u"kept", 0});
        const KWList before = m.kept_entries;
        std::vector<double> values{1, c.value, 0.3}, lower{0, c.lower, 0.19},
            upper{inf, c.upper, inf};
        std::vector<std::uint8_t> flags{1, 1, 1};
        EXPECT_EQ(error_of([&] { m.save(p, values, flags, lower, upper); }), c.message);
        EXPECT_FALSE(fs::exists(p));
        EXPECT_EQ(m.kept_entries, before);
    }
}

// A byte-order mark before an entry (files joined, or saved again by a tool
// that adds its own) is no part of its key: the entry is read as it stands.
TEST(ModelFile, AByteOrderMarkBeforeAnEntryIsRead) {
    ensure_isotope();
    const std::u16string lines[] = {
        u"Direction:1",
        u"Component = 01-Lorentz singlet:I=1 δ=0L2*0.1 Γ=0.3",
        u"Component = 02-Lorentz singlet:I=2 δ=1 Γ=0.4",
        u"Color = 02:123456",
        u"Expression = 01:e=[1:δ]*2",
    };
    // Each line gets the mark in turn, so every kind of entry is tried, and all checks run each
    // time. Were the mark kept as part of the key, the marked entry would go unrecognised: one
    // component fewer, no colour or no expression.
    for (std::size_t marked = 0; marked < std::size(lines); ++marked) {
        SCOPED_TRACE(marked);
        std::u16string text;
        for (std::size_t i = 0; i < std::size(lines); ++i)
            text += (i == marked ? u"\uFEFF" : u"") + lines[i] + u"\n";
        SpectrumModel m;
        Vectors v;
        ASSERT_EQ(error_of([&] { m.load_text(text, v.values, v.flags, v.lower, v.upper); }),
                  "<no error>");
        ASSERT_EQ(m.subspecs.size(), 2u);
        EXPECT_GT(m.scale, 0);
        EXPECT_EQ(m.subspecs[1]->color, 0x123456u);
        ASSERT_NE(m.subspecs[0]->links[1].param_source(), nullptr);
        ASSERT_EQ(m.expressions.size(), 1u);
        EXPECT_EQ(v.values[3], 2);
    }
    // In a file, after its own mark.
    const fs::path p = temp_path("marked.mdl");
    // The first mark belongs to the file, the second stands in the middle as if two files had been
    // joined. The literals are split because the C of "Component" is a hex digit and would extend
    // the escape \xBF.
    std::ofstream(p, std::ios::binary) << "\xEF\xBB\xBF"
                                          "Component = 01-Lorentz singlet:I=1\r\n"
                                          "\xEF\xBB\xBF"
                                          "Component = 02-Lorentz singlet:I=2\r\n";
    SpectrumModel m;
    Vectors v;
    m.load(p, v.values, v.flags, v.lower, v.upper);
    ASSERT_EQ(m.subspecs.size(), 2u);
    EXPECT_EQ(v.values[3], 2);
    fs::remove(p);
}

TEST(ModelFile, SplitNameValue) {
    std::u16string n, val;
    // The split is at the first equals sign, and later ones belong to the value, as an expression
    // text may need. Without one, the name is emptied, even if it held something from the call
    // before, and the whole text is the value.
    split_name_value(u"a=b=c", n, val);
    EXPECT_EQ(n, u"a");
    EXPECT_EQ(val, u"b=c");
    split_name_value(u"abc", n, val);
    EXPECT_EQ(n, u"");
    EXPECT_EQ(val, u"abc");
}

}  // namespace
}  // namespace ost
