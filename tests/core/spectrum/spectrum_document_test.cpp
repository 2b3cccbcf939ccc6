#include "core/spectrum/spectrum_document.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/spectrum/spectrum_data.h"
#include "core/text/keyword_document.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"
#include "tests/core/error_of.h"

namespace ost::spectrum_document_tests {
namespace {

using Doc = KWList;

std::vector<double> sqrts(std::vector<double> v) {
    for (double& x : v) x = std::sqrt(x);
    return v;
}

const KWData* find(const KWList& doc, std::u16string_view key) {
    for (const auto& e : doc)
        if (e.first == key) return &e.second;
    return nullptr;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "at " << i;
}

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The message of a number list's text that is no decimal number.
std::string not_decimal(std::u16string_view item, std::u16string_view line,
                        std::u16string_view key) {
    return to_utf8(format_message(50134, item, line, key).value());
}

// The message of a file that does not read, with the reason given.
std::string in_file(const std::filesystem::path& p, const std::optional<std::u16string>& why) {
    return to_utf8(format_message(50130, p.u16string(), why.value()).value());
}

class SpectrumFile : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("ost_spc_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const char* name, const std::string& bytes) {
        auto p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// ---- Number lists

TEST(KwGetNumbers, Lists) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::u16string text;
        std::vector<double> want;
    };
    const Case cases[] = {
        {u"", {}},
        {u" \t, ,\n", {}},
        {u"1 2 3", {1, 2, 3}},
        {u"1,2,,3", {1, 2, 3}},
        {u"  -1.5e2\t+4\r\n10 , 1e-3", {-150, 4, 10, 0.001}},
        {u"inf -INF 1E5", {inf, -inf, 1e5}},
        {u"1-2", {1, -2}},                // a number ends where the conversion stops
        {u"1\u00a02\u30003", {1, 2, 3}},  // wide white space separates
        {u"8 .5 5.", {8, 0.5, 5}},
        // Whole numbers, read without strtod up to fifteen digits.
        {u"007 -12 123456789012345 1234567890123456 99999999999999999",
         {7, -12, 123456789012345.0, 1234567890123456.0, 1e17}},
        // At the fifteen-character edge, with a sign; past 2^53 rounded.
        {u"-12345678901234 -123456789012345 9007199254740993",
         {-12345678901234.0, -123456789012345.0, 9007199254740992.0}},
        {u"12x", {12}},
    };
    for (const auto& c : cases) {
        Doc doc{{u"k", {c.text, 0}}};
        std::vector<double> out{42};
        if (c.text == u"12x") {
            EXPECT_THROW(kw_get_numbers(doc, u"k", out), std::runtime_error);
            continue;
        }
        ASSERT_TRUE(kw_get_numbers(doc, u"k", out));
        EXPECT_EQ(out, c.want);
    }
    {
        // -0 keeps its sign, as strtod gives it.
        Doc doc{{u"k", {u"-0", 0}}};
        std::vector<double> out;
        ASSERT_TRUE(kw_get_numbers(doc, u"k", out));
        EXPECT_TRUE(std::signbit(out.at(0)));
    }
    Doc doc{{u"k", {u"nan -nan", 0}}};
    std::vector<double> out;
    ASSERT_TRUE(kw_get_numbers(doc, u"k", out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

TEST(KwGetNumbers, AbsentKeyLeavesOutput) {
    Doc doc{{u"a", {u"1", 0}}};
    std::vector<double> out{7};
    EXPECT_FALSE(kw_get_numbers(doc, u"b", out));
    EXPECT_EQ(out, std::vector<double>{7});
}

// The message names the run that is no decimal number and its line;
// hexadecimal forms, which strtod reads, are no counts.
TEST(KwGetNumbers, TextThatIsNoNumberThrows) {
    const struct {
        std::u16string text;
        std::u16string item, line;
    } cases[] = {
        {u"1;2", u"1;2", u"1;2"},
        {u"abc", u"abc", u"abc"},
        {u"1 2 x", u"x", u"1 2 x"},
        {u"1 2\n3 1e\n4", u"1e", u"3 1e"},
        {u"--1", u"--1", u"--1"},
        {u"+-1", u"+-1", u"+-1"},
        {u"1\u03932", u"1\u03932", u"1\u03932"},
        {std::u16string(u"1 0.\u00001", 6), u"0.\uFFFD1", u"1 0.\uFFFD1"},
        {u"1 0x10 2", u"0x10", u"1 0x10 2"},
        {u"0x1p3", u"0x1p3", u"0x1p3"},
        {u"5 -0X1 6", u"-0X1", u"5 -0X1 6"},
        {u"1-0x5", u"1-0x5", u"1-0x5"},
        {u"7 99.00.1", u"99.00.1", u"7 99.00.1"},
        {u"  12 13\n  14 15 ?? 16  \n17", u"??", u"14 15 ?? 16"},
        {u"1 " + std::u16string(100, u'9') + u"x", std::u16string(80, u'9') + u"\u2026",
         u"1 " + std::u16string(78, u'9') + u"\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        Doc doc{{u"Spectrum", {c.text, 0}}};
        std::vector<double> out{7};
        EXPECT_EQ(test::error_of([&] { kw_get_numbers(doc, u"Spectrum", out); }),
                  not_decimal(c.item, c.line, u"Spectrum"));
        EXPECT_EQ(out, std::vector<double>{7});
    }
    // A byte-order mark in a line is named as such: it may hide an end line.
    Doc doc{{u"Spectrum", {u"1 2\n\uFEFFEndSpectrum:", 0}}};
    std::vector<double> out;
    EXPECT_EQ(test::error_of([&] { kw_get_numbers(doc, u"Spectrum", out); }),
              to_utf8(format_message(50135, u"EndSpectrum:").value()));
}

// Long lists are read in two halves split at a separator: every split
// must give the values, and the error, of reading the text in order.
TEST(KwGetNumbers, LongTextsReadAsInOrder) {
    const std::u16string pieces[] = {
        u"1-2",
        u"8",
        u"-0",
        u"123456789012345",
        u"1234567890123456",
        u"-nan",
        u"inf",
        u"1e-320",
        u".5",
        u"-1.5e2",
        u"+4",
        u"1\u00a02\u30003",
        u"9999999",
        u"16",
        u"5.",
    };
    const std::u16string separators[] = {u" ", u"\r\n", u",", u"\t", u"\u2003"};
    // Several lengths around the split, so that it lands in every piece.
    for (size_t pad = 0; pad < 12; ++pad) {
        std::u16string text(pad, u' ');
        std::vector<double> want;
        for (size_t i = 0; text.size() < 300000; ++i) {
            const std::u16string& piece = pieces[(i * 7 + pad) % std::size(pieces)];
            Doc one{{u"k", {piece, 0}}};
            std::vector<double> values;
            ASSERT_TRUE(kw_get_numbers(one, u"k", values));
            want.insert(want.end(), values.begin(), values.end());
            text += piece;
            text += separators[i % std::size(separators)];
        }
        Doc doc{{u"k", {text, 0}}};
        std::vector<double> got;
        ASSERT_TRUE(kw_get_numbers(doc, u"k", got));
        ASSERT_EQ(got.size(), want.size()) << pad;
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0) << pad;

        // A bad number anywhere fails the whole list and changes nothing.
        for (size_t at : {size_t(0), text.size() / 2, text.size() - 1}) {
            std::u16string bad = text;
            bad.insert(at, u" 1;2 ");
            Doc bad_doc{{u"Spectrum", {bad, 0}}};
            std::vector<double> out{7};
            // In the middle the insertion may split a piece, which then
            // fails first.
            const std::string error =
                test::error_of([&] { kw_get_numbers(bad_doc, u"Spectrum", out); });
            EXPECT_TRUE(error.ends_with(" of \"Spectrum:\" is not a decimal number.")) << error;
            if (at != text.size() / 2) {
                EXPECT_TRUE(error.starts_with("\"1;2\" in the line")) << error;
            }
            EXPECT_EQ(out, std::vector<double>{7});
        }
        // With one in each half, the first is named.
        Doc both{{u"Spectrum", {u"x1 " + text + u" y2", 0}}};
        std::vector<double> out;
        EXPECT_TRUE(test::error_of([&] {
                        kw_get_numbers(both, u"Spectrum", out);
                    }).starts_with("\"x1\" in the line"));
    }
}

TEST(ChannelAxis, CalibrationAndDefaults) {
    expect_near_all(channel_axis({}, 3), {0, 1, 2});
    Doc doc{{u"FirstChannel", {u"1", 0}},
            {u"ZeroChannel", {u"2.5", 0}},
            {u"ChannelPrice(mm/s)", {u"0.1", 0}}};
    expect_near_all(channel_axis(doc, 4), {-0.15, -0.05, 0.05, 0.15});
    Doc bad{{u"FirstChannel", {u"x", 0}},
            {u"ZeroChannel", {u"", 0}},
            {u"ChannelPrice(mm/s)", {u"2", 0}}};
    expect_near_all(channel_axis(bad, 2), {0, 2});
    EXPECT_TRUE(channel_axis(doc, 0).empty());
}

TEST(DeclaredPointCount, NumberElseLastChannel) {
    using N = std::optional<size_t>;
    const struct {
        Doc doc;
        N want;
    } cases[] = {
        {{}, std::nullopt},
        {{{u"NumberChannel", {u"512", 0}}}, 512},
        {{{u"NumberChannel", {u"512", 0}}, {u"LastChannel", {u"9", 0}}}, 512},
        {{{u"LastChannel", {u"512", 0}}}, 512},
        {{{u"FirstChannel", {u"0", 0}}, {u"LastChannel", {u"511", 0}}}, 512},
        {{{u"FirstChannel", {u"5", 0}}, {u"LastChannel", {u"4", 0}}}, std::nullopt},
        {{{u"NumberChannel", {u"0", 0}}, {u"LastChannel", {u"8", 0}}}, 8},
        {{{u"NumberChannel", {u"-3", 0}}}, std::nullopt},
        {{{u"NumberChannel", {u"many", 0}}}, std::nullopt},
        {{{u"NumberChannel", {u"5,12", 0}}, {u"LastChannel", {u"7", 0}}}, 7},
        {{{u"NumberChannel", {u"0x10", 0}}}, std::nullopt},
        {{{u"NumberChannel", {u"1e3", 0}}}, 1000},
        {{{u"FirstChannel", {u"1.5", 0}}, {u"LastChannel", {u"4", 0}}}, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(declared_point_count(c.doc), c.want);
}

// A file cut inside its data block still loads; its declared count tells.
TEST_F(SpectrumFile, CutFileHoldsFewerPointsThanDeclared) {
    std::string text = "FirstChannel:1\r\nLastChannel:8\r\nNumberChannel:8\r\nSpectrum:\r\n";
    text += "1 2 3 4 5 6 7 8\r\nEndSpectrum:\r\n";
    SpectrumData whole, cut;
    whole.load_file(write("whole.spc", text));
    cut.load_file(write("cut.spc", text.substr(0, text.find("4 5"))));
    EXPECT_EQ(declared_point_count(whole.document), whole.counts.size());
    EXPECT_EQ(cut.counts.size(), 3u);
    EXPECT_EQ(declared_point_count(cut.document), 8u);
}

// How a file ends tells whether it was cut: fewer points than declared,
// a data block without its end line (unless it holds the points declared
// and ends with a line break), a last line inside a number or a block. A
// whole file, or one that merely lacks a line end after a key line or its
// end line, is no cut. A last value cut short is left out and named.
TEST_F(SpectrumFile, CutShortFiles) {
    using K = SpectrumFileCut::Kind;
    const std::string head =
        "\xEF\xBB\xBF"
        "ChannelPrice(mm/s):0.1\r\n";
    const std::string n4 = head + "NumberChannel:4\r\n";
    const struct {
        std::string text;
        std::optional<K> cut;
        std::vector<double> counts;
        std::u16string block = {};
        std::u16string value = {};
    } cases[] = {
        {head + "Spectrum:\r\n1 2 3\r\n4\r\nEndSpectrum:\r\nZeroChannel:2\r\n", {}, {1, 2, 3, 4}},
        {head + "Spectrum:1 2 3\r\n", {}, {1, 2, 3}},
        {head + "Spectrum:\r\n1 2 3\r\nEndSpectrum:", {}, {1, 2, 3}},
        {head + "Spectrum:\r\n1 2 3\r\nEndSpectrum:\r\nSample:Fe", {}, {1, 2, 3}},
        {n4 + "Spectrum:\r\n1 2 3\r\n", K::fewer_points, {1, 2, 3}},
        {head + "Spectrum:\r\n1 2 3\r\n4\r\n", K::open_block, {1, 2, 3, 4}, u"Spectrum"},
        {head + "Spectrum:\r\n1 2 3\r\n4 ", K::open_block, {1, 2, 3, 4}, u"Spectrum"},
        {head + "Spectrum:\r\n1 2 3\r\nEndSpec", {}, {}},  // refused by the reader
        {head + "VelocitySpectrum:\r\n-1 5\r\n1 6\r\n", K::open_block, {5, 6}, u"VelocitySpectrum"},
        // A whole block without its end line: the points it declares and
        // a line break at the end.
        {n4 + "Spectrum:\r\n1 2 3\r\n4\r\n", {}, {1, 2, 3, 4}},
        {head + "LastChannel:4\r\nSpectrum:\r\n1 2 3\r\n4\n", {}, {1, 2, 3, 4}},
        {head + "FirstChannel:0\r\nLastChannel:3\r\nSpectrum:\r\n1 2 3 4\r\n", {}, {1, 2, 3, 4}},
        {head + "NumberChannel:2\r\nVelocitySpectrum:\r\n-1 5\r\n1 6\r\n", {}, {5, 6}},
        {head + "NumberChannel:3\r\nSpectrum:\r\n1 2 3\r\n4\r\n",
         K::open_block,
         {1, 2, 3, 4},
         u"Spectrum"},
        {head + "NumberChannel:2\r\nVelocitySpectrum:\r\n-1 5\r\n1 6 7\r\n",
         K::open_block,
         {5, 6},
         u"VelocitySpectrum"},
        {n4 + "Spectrum:\r\n1 2 3\r\n4 ", K::open_block, {1, 2, 3, 4}, u"Spectrum"},
        {n4 + "Spectrum:1 2 3 4\r\nComment:\r\nrun\r\n", K::open_block, {1, 2, 3, 4}, u"Comment"},
        // The text ends inside a number of the data: the values before it.
        {n4 + "Spectrum:\r\n1 2 3\r\n4", K::fewer_points, {1, 2, 3}, {}, u"4"},
        {head + "Spectrum:\r\n1 2 3\r\n68", K::open_block, {1, 2, 3}, u"Spectrum", u"68"},
        {head + "Spectrum:\r\n1 2 3\r\n4 1.5e", K::open_block, {1, 2, 3, 4}, u"Spectrum", u"1.5e"},
        {head + "Spectrum:1 2 3", K::last_line, {1, 2}, {}, u"3"},
        {head + "VelocitySpectrum:\r\n-1 5\r\n1 6\r\n2",
         K::open_block,
         {5, 6},
         u"VelocitySpectrum",
         u"2"},
        {head + "VelocitySpectrum:\r\n-1 5\r\n1 6", K::open_block, {5}, u"VelocitySpectrum", u"6"},
        {head + "Spectrum:\r\n", {}, {}},  // no points: refused
        {head + "Spectrum:", {}, {}},
        {head + "Spectrum:1 2 3 ", K::last_line, {1, 2, 3}},
        {head + "Spectrum:1 2 3\r\nEndSpectrum:\r\nZeroChannel:25", K::last_line, {1, 2, 3}},
        {head + "Spectrum:1 2 3\r\nEndSpectrum:\r\nZeroChannel:2.", K::last_line, {1, 2, 3}},
        {head + "Spectrum:1 2 3\r\nEndSpectrum:\r\nZeroChannel:2e", {}, {}},
        {head + "Spectrum:1 2 3\r\nEndSpectrum:\r\nZeroChannel:", {}, {}},
        {head + "Spectrum:1 2 3\r\nEndSpectrum:\r\nSample:Fe", {}, {1, 2, 3}},
        {head + "Spectrum:1 2 3\r\nEndSpectrum:\r\nZeroChan", K::last_line, {1, 2, 3}},
        {head + "Spectrum:1 2 3\r\nComment:\r\nrun 7\r\nEndComment:", {}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SpectrumData d;
        std::optional<SpectrumFileCut> got{SpectrumFileCut{}};
        try {
            d.load_file(write("cut.spc", c.text), &got);
        } catch (const std::runtime_error&) {
            EXPECT_FALSE(c.cut);
            EXPECT_TRUE(c.counts.empty());
            continue;
        }
        EXPECT_EQ(d.counts, c.counts);
        ASSERT_EQ(got.has_value(), c.cut.has_value());
        if (!got) continue;
        EXPECT_EQ(got->kind, *c.cut);
        EXPECT_EQ(got->block, c.block);
        EXPECT_EQ(got->cut_value, c.value);
        if (got->kind == K::fewer_points) {
            EXPECT_EQ(got->declared, 4u);
        }
    }
}

// A spectrum the program wrote, with and without its channel count, cut
// at every byte: each cut either reads every point, or is refused, or is
// reported cut, never silently fewer points, nor a point cut short. A key
// after the data is checked too: only a cut exactly at a line end or after
// the block's end line (which no reader can tell from a shorter file) may
// lose it.
TEST_F(SpectrumFile, EveryCutOfAWrittenFileIsNoticed) {
    SpectrumData whole;
    whole.load_text(
        u"FirstChannel:1\nChannelPrice(mm/s):0.25\nTitle:cut\nSpectrum:"
        u"100 200 300 400 500 600 700 800 900 1000 1100 1200\nZeroChannel:6.5\n");
    whole.update_document();
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted);
        KWList doc = whole.document;
        if (!counted) {
            kw_erase(doc, u"NumberChannel");
            kw_erase(doc, u"LastChannel");
        }
        const auto full = dir / "full.spc";
        kwfile_save(full, doc);
        const std::string bytes = read_bytes(full);
        ASSERT_NE(bytes.find("EndSpectrum:"), std::string::npos);
        int read_whole = 0, refused = 0, reported = 0;
        for (size_t n = 0; n <= bytes.size(); ++n) {
            SCOPED_TRACE(n);
            SpectrumData d;
            std::optional<SpectrumFileCut> cut;
            try {
                d.load_file(write("cut.spc", bytes.substr(0, n)), &cut);
            } catch (const std::runtime_error&) {
                ++refused;
                continue;
            }
            // Yes to a cut one gives whole points of the file.
            for (size_t i = 0; i < d.counts.size(); ++i) EXPECT_EQ(d.counts[i], whole.counts[i]);
            if (cut) {
                ++reported;
                continue;
            }
            ++read_whole;
            EXPECT_EQ(d.counts, whole.counts);
            const std::string cut_bytes = bytes.substr(0, n);
            if (!cut_bytes.ends_with("\r") && !cut_bytes.ends_with("\r\n") &&
                !cut_bytes.ends_with("EndSpectrum:")) {
                EXPECT_EQ(d.x_values, whole.x_values);
            }
        }
        EXPECT_GT(read_whole, 0);
        EXPECT_GT(refused, 0);
        EXPECT_GT(reported, 0);
    }
}

// Text that is no spectrum is named so; a doubled byte-order mark hides
// no key.
TEST_F(SpectrumFile, TextThatIsNoSpectrum) {
    const std::string utf16_without_mark("C\0h\0a\0n\0n\0e\0l\0P\0r\0i\0c\0e\0:\0001\0\r\0\n\0",
                                         32);
    for (const std::string& text :
         {std::string("100\r\n200\r\n300\r\n"), std::string("hello world"), std::string("\r\r\r"),
          utf16_without_mark}) {
        SpectrumData d;
        const auto p = write("column.spc", text);
        try {
            d.load_file(p);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "The file " + p.string() +
                                    " is not a spectrum file: it holds none of the keys of a "
                                    "spectrum.");
        }
    }
    // A spectrum's key without data, and a data block without a point,
    // have their own messages.
    SpectrumData d;
    const auto no_data = write("nodata.spc", "NumberChannel:5\r\nComment:\r\n1 2 3\r\n");
    EXPECT_EQ(test::error_of([&] { d.load_file(no_data); }),
              to_utf8(format_message(50136, no_data.u16string()).value()));
    for (const auto& [data, key] :
         {std::pair{"Spectrum:\r\nEndSpectrum:\r\n", u"Spectrum"},
          std::pair{"Data:\r\n\r\nEndData:\r\nVelocitySpectrum:1 2\r\n", u"Data"},
          std::pair{"Spectrum: , \r\n", u"Spectrum"},
          std::pair{"VelocitySpectrum:\r\n-1\r\nEndVelocitySpectrum:\r\n", u"VelocitySpectrum"},
          std::pair{"VelocitySpectrumStdDev:-1 2\r\n", u"VelocitySpectrumStdDev"}}) {
        SCOPED_TRACE(data);
        const auto p = write("empty.spc", std::string("NumberChannel:0\r\n") + data);
        EXPECT_EQ(test::error_of([&] { d.load_file(p); }),
                  to_utf8(format_message(50137, p.u16string(), key).value()));
    }
    EXPECT_TRUE(d.counts.empty());

    d.load_file(write("marks.spc",
                      "\xEF\xBB\xBF\xEF\xBB\xBF"
                      "ChannelPrice(mm/s):0.5\r\nSpectrum:1 2 3\r\n"));
    EXPECT_EQ(d.x_values, (std::vector<double>{0, 0.5, 1}));
}

// A file that does not read names itself and the line at fault: a key
// that is not one number, a data line with text that is no decimal
// number, a byte-order mark inside a block, where it may hide the end line
// (one at the start is the file's encoding; one before a later key is no
// part of the key).
TEST_F(SpectrumFile, ErrorsNameTheFileAndTheLine) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::string data = "Spectrum:\r\n1 2 3\r\n4 5\r\nEndSpectrum:\r\n";
    const struct {
        std::string text;
        std::optional<std::u16string> why;
    } cases[] = {
        {"ChannelPrice(mm/s): 0,05\r\n" + data,
         format_message(50131, u"ChannelPrice(mm/s)", u"0,05")},
        {"ChannelPrice(mm/s):0\r\n" + data, format_message(50133, u"ChannelPrice(mm/s)", u"0")},
        {"ZeroChannel: x12\r\n" + data, format_message(50131, u"ZeroChannel", u"x12")},
        {"NonresonantPart: 0,3\r\n" + data, format_message(50131, u"NonresonantPart", u"0,3")},
        {"ChannelPrice(mm/s): 1e200\r\n" + data,
         format_message(50141, u"ChannelPrice(mm/s)", u"1e200", u"ZeroChannel", u"1", u"5",
                        u"4e+200", u"1e+12")},
        {"FirstChannel: 1,5\r\n" + data, format_message(50132, u"FirstChannel", u"1,5")},
        {"Spectrum:\r\n1 2 3\r\n4 0x10\r\nEndSpectrum:\r\n",
         format_message(50134, u"0x10", u"4 0x10", u"Spectrum")},
        {"Spectrum:\r\n1 2 3\r\n4 5 6 7.5.1\r\nEndSpectrum:\r\n",
         format_message(50134, u"7.5.1", u"4 5 6 7.5.1", u"Spectrum")},
        {mark + "Spectrum:\r\n1 2 3\r\n4 5\r\n" + mark + "EndSpectrum:\r\n",
         format_message(50135, u"EndSpectrum:")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SpectrumData d;
        const auto p = write("bad.spc", c.text);
        EXPECT_EQ(test::error_of([&] { d.load_file(p); }), in_file(p, c.why));
        EXPECT_TRUE(d.counts.empty());
    }
    // Marks at the start, also doubled, are the encoding's; one before a
    // later key leaves the key as it is.
    for (const std::string& text :
         {mark + mark + "ZeroChannel:2\r\n" + data,
          mark + "ChannelPrice(mm/s):1\r\n" + data + mark + "ZeroChannel:2\r\n",
          mark + "ChannelPrice(mm/s):1\r\n" + mark + "Comment:\r\nrun\r\nEndComment:\r\n" + mark +
              "ZeroChannel:2\r\n" + data}) {
        SCOPED_TRACE(text);
        SpectrumData d;
        d.load_file(write("good.spc", text));
        EXPECT_EQ(d.x_values, (std::vector<double>{-1, 0, 1, 2, 3}));
    }
}

// ---- Parsing

TEST(SpectrumParse, ChannelSpectrumWithDefaults) {
    SpectrumData d;
    Doc doc{{u"Spectrum", {u"10 20 30", 0}}};
    d.parse(doc);
    EXPECT_EQ(d.x_values, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(d.counts, (std::vector<double>{10, 20, 30}));
    expect_near_all(d.stddevs, sqrts({10, 20, 30}));
    Doc want{{u"Spectrum", {u"10 20 30", KW_HIDDEN}},
             {u"NonresonantPart", {u"0", 0}},
             {u"ChannelPrice(mm/s)", {u"1", KW_TRANSIENT}},
             {u"ZeroChannel", {u"1", KW_TRANSIENT}}};
    EXPECT_EQ(doc, want);
    EXPECT_TRUE(d.absorption_estimate.valid);
    EXPECT_EQ(d.absorption_estimate.baseline, 30);
    EXPECT_EQ(d.emission_estimate.baseline, d.absorption_estimate.em_baseline);
}

TEST(SpectrumParse, CalibratedChannels) {
    SpectrumData d;
    Doc doc{{u"FirstChannel", {u"1", 0}},
            {u"ZeroChannel", {u"2.5", 0}},
            {u"ChannelPrice(mm/s)", {u"0.1", 0}},
            {u"(mm/s)PerChannel", {u"7", 0}},
            {u"Data", {u"4 3 2 1", 0}}};
    d.parse(doc);
    expect_near_all(d.x_values, {-0.15, -0.05, 0.05, 0.15});
    EXPECT_EQ(d.counts, (std::vector<double>{4, 3, 2, 1}));
    EXPECT_EQ(find(doc, u"(mm/s)PerChannel"), nullptr);
    EXPECT_EQ(find(doc, u"Data")->flags, KW_HIDDEN);
}

TEST(SpectrumParse, AlternativePriceName) {
    SpectrumData d;
    Doc doc{{u"(mm/s)PerChannel", {u"0.2", 0}}, {u"Spectrum", {u"1 1 1", 0}}};
    d.parse(doc);
    EXPECT_EQ(find(doc, u"(mm/s)PerChannel"), nullptr);
    ASSERT_NE(find(doc, u"ChannelPrice(mm/s)"), nullptr);
    EXPECT_EQ(*find(doc, u"ChannelPrice(mm/s)"), (KWData{u"0.2", 0}));
    expect_near_all(d.x_values, {0, 0.2, 0.4});

    // A price under the current name wins; the alternative is not read.
    Doc both{{u"(mm/s)PerChannel", {u"x", 0}},
             {u"ChannelPrice(mm/s)", {u"0.5", 0}},
             {u"Spectrum", {u"1 1", 0}}};
    d.parse(both);
    EXPECT_EQ(find(both, u"(mm/s)PerChannel"), nullptr);
    expect_near_all(d.x_values, {0, 0.5});
}

TEST(SpectrumParse, VelocityPairsSortedAndChannelKeysDropped) {
    SpectrumData d;
    Doc doc{{u"ChannelPrice(mm/s)", {u"0.1", 0}},
            {u"ZeroChannel", {u"3", 0}},
            {u"(mm/s)PerChannel", {u"3", 0}},
            {u"VelocitySpectrum", {u"1 5 -1 7 0 6 9", 0}}};
    d.parse(doc);
    EXPECT_EQ(d.x_values, (std::vector<double>{-1, 0, 1}));
    EXPECT_EQ(d.counts, (std::vector<double>{7, 6, 5}));
    expect_near_all(d.stddevs, sqrts({7, 6, 5}));
    Doc want{{u"VelocitySpectrum", {u"1 5 -1 7 0 6 9", KW_HIDDEN}},
             {u"NonresonantPart", {u"0", 0}}};
    EXPECT_EQ(doc, want);
}

// Points of a merged measurement may share an x, or lie a few ulps apart;
// a single point is a spectrum too.
TEST(SpectrumParse, VelocityPointsMayShareAnX) {
    for (const char16_t* points :
         {u"0.3 5 0.30000000000000004 6 1 7", u"0.5 5 0.5 6 1 7", u"0.5 5"}) {
        SpectrumData d;
        Doc doc{{u"VelocitySpectrum", {points, 0}}};
        EXPECT_NO_THROW(d.parse(doc)) << to_utf8(points);
    }
}

TEST(SpectrumParse, VelocityTriplesCarryTheirDeviations) {
    SpectrumData d;
    Doc doc{{u"VelocitySpectrumStdDev", {u"2 20 1.5\n-2 10 0.5\n0 30 2.5\n7", 0}},
            {u"StdDev", {u"9", 0}}};
    d.parse(doc);
    EXPECT_EQ(d.x_values, (std::vector<double>{-2, 0, 2}));
    EXPECT_EQ(d.counts, (std::vector<double>{10, 30, 20}));
    EXPECT_EQ(d.stddevs, (std::vector<double>{0.5, 2.5, 1.5}));
}

TEST(SpectrumParse, ItemAndMultipleScaleOnce) {
    SpectrumData d;
    Doc doc{{u"Item", {u"10", 0}}, {u"Multiple", {u"2", 0}}, {u"Spectrum", {u"0 5", 0}}};
    d.parse(doc);
    EXPECT_EQ(d.counts, (std::vector<double>{20, 30}));
    expect_near_all(d.stddevs, sqrts({20, 30}));
    EXPECT_FALSE(kw_has(doc, u"Item"));
    EXPECT_FALSE(kw_has(doc, u"Multiple"));
}

TEST(SpectrumParse, DeviationSources) {
    struct Case {
        Doc doc;
        std::vector<double> want;
    };
    const Case cases[] = {
        {{{u"Spectrum", {u"4 9 16 25 36", 0}}, {u"StdDev", {u"3", 0}}}, {3, 3, 3, 3, 3}},
        {{{u"Spectrum", {u"4 9 16", 0}},
          {u"StdDevSpectrum", {u"1 2 3", 0}},
          {u"StdDev", {u"3", 0}}},
         {1, 2, 3}},
        {{{u"Spectrum", {u"4 -9 16", 0}}}, {2, 3, 4}},
    };
    for (auto c : cases) {
        SpectrumData d;
        d.parse(c.doc);
        EXPECT_EQ(d.stddevs, c.want);
    }
}

TEST(SpectrumParse, EmptyDataList) {
    SpectrumData d;
    Doc doc{{u"Spectrum", {u"", 0}}, {u"FirstChannel", {u"1", 0}}};
    d.parse(doc);
    EXPECT_TRUE(d.x_values.empty());
    EXPECT_TRUE(d.counts.empty());
    EXPECT_FALSE(d.absorption_estimate.valid);
    EXPECT_EQ(d.absorption_estimate.baseline, 1e7);
}

std::string not_finite(std::u16string_view key, std::u16string_view value) {
    return to_utf8(format_message(50131, key, value).value());
}

std::string not_integer(std::u16string_view key, std::u16string_view value) {
    return to_utf8(format_message(50132, key, value).value());
}

std::string zero_price(std::u16string_view key, std::u16string_view value) {
    return to_utf8(format_message(50133, key, value).value());
}

// Any failing parse leaves record and document as they were, also when
// the failure comes after the data have been read.
TEST(SpectrumParse, FailureChangesNothing) {
    struct Case {
        Doc doc;
        std::string message;
    };
    const Case cases[] = {
        {{{u"Comment", {u"no data", 0}}, {u"Item", {u"5", 0}}}, "The file contains no data points"},
        {{{u"Spectrum", {u"1;2", 0}}, {u"Item", {u"5", 0}}},
         not_decimal(u"1;2", u"1;2", u"Spectrum")},
        {{{u"Spectrum", {u"x", 0}}, {u"Data", {u"1 2", 0}}}, not_decimal(u"x", u"x", u"Spectrum")},
        {{{u"VelocitySpectrum", {u"1 2 3 4 :", 0}}},
         not_decimal(u":", u"1 2 3 4 :", u"VelocitySpectrum")},
        {{{u"Spectrum", {u"1 2 3", 0}}, {u"Item", {u"5", 0}}, {u"StdDevSpectrum", {u"1 2 ?", 0}}},
         not_decimal(u"?", u"1 2 ?", u"StdDevSpectrum")},
        // A count that is not a finite number, also one the scaling makes
        // so; a channel named by its number, a point by its place in the
        // file and its x.
        {{{u"Spectrum", {u"1 2 nan 4", 0}}},
         "Channel 3 holds a count that is not a finite number."},
        {{{u"FirstChannel", {u"10", 0}}, {u"Data", {u"1 -inf", 0}}},
         "Channel 11 holds a count that is not a finite number."},
        {{{u"Spectrum", {u"1 1e308", 0}}, {u"Multiple", {u"10", 0}}},
         "Channel 2 holds a count that is not a finite number."},
        {{{u"VelocitySpectrum", {u"-1 5 0.5 inf", 0}}},
         "Point 2 (x = 0.5) holds a count that is not a finite number."},
        // So is a deviation the file lists: of a triple, or of
        // "StdDevSpectrum" (by channel, also under a negative price).
        {{{u"VelocitySpectrumStdDev", {u"-1 5 nan\n1 6 nan", 0}}},
         "Point 1 (x = -1) holds a deviation that is not a finite number."},
        {{{u"VelocitySpectrumStdDev", {u"2 20 1.5\n-2 10 inf", 0}}},
         "Point 2 (x = -2) holds a deviation that is not a finite number."},
        {{{u"FirstChannel", {u"10", 0}},
          {u"Spectrum", {u"1 2 3", 0}},
          {u"StdDevSpectrum", {u"1 -inf 3", 0}}},
         "Channel 11 holds a deviation that is not a finite number."},
        {{{u"ChannelPrice(mm/s)", {u"-0.1", 0}},
          {u"Spectrum", {u"1 2 3", 0}},
          {u"StdDevSpectrum", {u"1 2 nan", 0}}},
         "Channel 3 holds a deviation that is not a finite number."},
        {{{u"VelocitySpectrum", {u"-1 5 1 6", 0}}, {u"StdDevSpectrum", {u"nan 2", 0}}},
         "Point 1 (x = -1) holds a deviation that is not a finite number."},
        // Named as the file gives the point, which the reader then moves.
        {{{u"VelocitySpectrum", {u"0 10 1 20 2 30 1.5 40 0.5 50", 0}},
          {u"StdDevSpectrum", {u"1 2 3 4 nan", 0}}},
         "Point 5 (x = 0.5) holds a deviation that is not a finite number."},
        {{{u"VelocitySpectrum", {u"0 10 1 20 2 30 1 40 0 50", 0}},
          {u"StdDevSpectrum", {u"1 2 inf 4 5", 0}}},
         "Point 3 (x = 2) holds a deviation that is not a finite number."},
        // A velocity point lies where a plot can draw it.
        {{{u"VelocitySpectrum", {u"-1 5 nan 6", 0}}},
         "Point 2 holds an x that is not a finite number."},
        {{{u"VelocitySpectrumStdDev", {u"-1 5 1 -inf 6 1", 0}}},
         "Point 2 holds an x that is not a finite number."},
        {{{u"VelocitySpectrum", {u"1e300 5 2e300 6", 0}}},
         "Point 1 lies at x = 1e+300, beyond ±1e+12, where no spectrum lies."},
        {{{u"VelocitySpectrum", {u"0.5 5 0.5 6 0.5 7", 0}}},
         "Points 1 to 3 all lie at x = 0.5, where a plot cannot tell them apart."},
        {{{u"VelocitySpectrum", {u"0 5 1e-312 6", 0}}},
         "Points 1 to 2 lie between x = 0 and 1e-312, too close together for a plot to tell "
         "apart."},
        // A number that runs on into a point is no two channels; a count
        // is decimal.
        {{{u"Spectrum", {u"5 99.00.1 7", 0}}},
         not_decimal(u"99.00.1", u"5 99.00.1 7", u"Spectrum")},
        {{{u"Spectrum", {u"5 0x10 0x1p3", 0}}}, not_decimal(u"0x10", u"5 0x10 0x1p3", u"Spectrum")},
        // Every key read as a number is one whole number: a calibration
        // that is no finite number would make the axis so.
        {{{u"ChannelPrice(mm/s)", {u"nan", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"ChannelPrice(mm/s)", u"nan")},
        {{{u"ChannelPrice(mm/s)", {u"0,05", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"ChannelPrice(mm/s)", u"0,05")},
        {{{u"ChannelPrice(mm/s)", {std::u16string(u"0.\u00001", 4), 0}},
          {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"ChannelPrice(mm/s)", u"0.\uFFFD1")},
        {{{u"ChannelPrice(mm/s)", {u"abc", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"ChannelPrice(mm/s)", u"abc")},
        {{{u"ChannelPrice(mm/s)", {u"0.05mm", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"ChannelPrice(mm/s)", u"0.05mm")},
        {{{u"ChannelPrice(mm/s)", {u"0x1p-4", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"ChannelPrice(mm/s)", u"0x1p-4")},
        {{{u"ChannelPrice(mm/s)", {u"", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"ChannelPrice(mm/s)", u"")},
        {{{u"ChannelPrice(mm/s)", {u"0.000", 0}}, {u"Spectrum", {u"1 2", 0}}},
         zero_price(u"ChannelPrice(mm/s)", u"0.000")},
        {{{u"(mm/s)PerChannel", {u"-inf", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"(mm/s)PerChannel", u"-inf")},
        {{{u"(mm/s)PerChannel", {u"-0", 0}}, {u"Spectrum", {u"1 2", 0}}},
         zero_price(u"(mm/s)PerChannel", u"-0")},
        {{{u"ZeroChannel", {u"inf", 0}}, {u"Data", {u"1 2", 0}}},
         not_finite(u"ZeroChannel", u"inf")},
        {{{u"ZeroChannel", {u"x12", 0}}, {u"Data", {u"1 2", 0}}},
         not_finite(u"ZeroChannel", u"x12")},
        {{{u"ZeroChannel", {u"12 13", 0}}, {u"Data", {u"1 2", 0}}},
         not_finite(u"ZeroChannel", u"12 13")},
        {{{u"Item", {u"2x", 0}}, {u"Spectrum", {u"1 2", 0}}}, not_finite(u"Item", u"2x")},
        {{{u"Multiple", {u"inf", 0}}, {u"Spectrum", {u"1 2", 0}}}, not_finite(u"Multiple", u"inf")},
        {{{u"Spectrum", {u"1 2", 0}}, {u"StdDev", {u"x", 0}}}, not_finite(u"StdDev", u"x")},
        // The keys the reports and the transforms read are numbers alike:
        // a decimal comma or a unit after the number is refused, not read
        // by the number it starts with.
        {{{u"NonresonantPart", {u"0,3", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"NonresonantPart", u"0,3")},
        {{{u"NonresonantPart", {u"0.3abc", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"NonresonantPart", u"0.3abc")},
        {{{u"Temperature", {u"4,2", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"Temperature", u"4,2")},
        {{{u"Temperature", {u"4.2K", 0}}, {u"VelocitySpectrum", {u"1 2", 0}}},
         not_finite(u"Temperature", u"4.2K")},
        {{{u"ChannelPrice(kOe)", {u"0,5", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_finite(u"ChannelPrice(kOe)", u"0,5")},
        {{{u"ChannelPrice(kOe)", {u"inf", 0}}, {u"VelocitySpectrum", {u"1 2", 0}}},
         not_finite(u"ChannelPrice(kOe)", u"inf")},
        {{{u"VelocitySpectrum", {u"1 2", 0}}, {u"StdDev", {u"1,5", 0}}},
         not_finite(u"StdDev", u"1,5")},
        {{{u"FirstChannel", {u"NaN", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_integer(u"FirstChannel", u"NaN")},
        {{{u"FirstChannel", {u"1,5", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_integer(u"FirstChannel", u"1,5")},
        {{{u"FirstChannel", {u"1.5", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_integer(u"FirstChannel", u"1.5")},
        {{{u"FirstChannel", {u"3000000000", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_integer(u"FirstChannel", u"3000000000")},
        {{{u"LastChannel", {u"0x200", 0}}, {u"VelocitySpectrum", {u"1 2", 0}}},
         not_integer(u"LastChannel", u"0x200")},
        {{{u"NumberChannel", {u"512 channels", 0}}, {u"Spectrum", {u"1 2", 0}}},
         not_integer(u"NumberChannel", u"512 channels")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SpectrumData d;
        Doc good{{u"Spectrum", {u"5 6 7 8", 0}}};
        d.parse(good);
        d.document = good;
        const SpectrumData before = d;
        Doc doc = c.doc;
        EXPECT_EQ(test::error_of([&] { d.parse(doc); }), c.message);
        EXPECT_EQ(doc, c.doc);
        EXPECT_EQ(d.x_values, before.x_values);
        EXPECT_EQ(d.counts, before.counts);
        EXPECT_EQ(d.stddevs, before.stddevs);
        EXPECT_EQ(d.document, before.document);
        EXPECT_EQ(d.absorption_estimate.baseline, before.absorption_estimate.baseline);
    }
}

std::string beyond_limit(std::u16string_view price, std::u16string_view zero,
                         std::u16string_view channel, std::u16string_view x,
                         std::u16string_view price_key = u"ChannelPrice(mm/s)") {
    return to_utf8(
        format_message(50141, price_key, price, u"ZeroChannel", zero, channel, x, u"1e+12")
            .value());
}

std::string beyond_numbers(std::u16string_view price, std::u16string_view zero,
                           std::u16string_view channel) {
    return to_utf8(
        format_message(50152, u"ChannelPrice(mm/s)", price, u"ZeroChannel", zero, channel, u"1e+12")
            .value());
}

std::string same_x(std::u16string_view price, std::u16string_view zero, std::u16string_view a,
                   std::u16string_view b, std::u16string_view x) {
    return to_utf8(
        format_message(50142, u"ChannelPrice(mm/s)", price, u"ZeroChannel", zero, a, b, x).value());
}

std::string too_close(std::u16string_view price, std::u16string_view zero, std::u16string_view a,
                      std::u16string_view b, std::u16string_view xa, std::u16string_view xb) {
    return to_utf8(
        format_message(50143, u"ChannelPrice(mm/s)", price, u"ZeroChannel", zero, a, b, xa, xb)
            .value());
}

// A calibration under which a channel lies beyond the axis limit (at
// infinity, too), two channels share one x or neighbours lie closer than
// 1e-12 of the larger of 1 and their |x| is refused, whichever key makes
// it so; an axis up to the limits is read.
TEST(SpectrumParse, AxesThatCannotBeDrawn) {
    struct Case {
        Doc doc;
        std::string message;
    };
    const std::string read = "<no error>";
    const Doc counts{{u"Spectrum", {u"1 2 3 4", 0}}};
    auto with = [&](std::initializer_list<KWEntry> keys) {
        Doc doc(keys);
        doc.insert(doc.end(), counts.begin(), counts.end());
        return doc;
    };
    const Case cases[] = {
        {with({{u"ChannelPrice(mm/s)", {u"1e200", 0}}}),
         beyond_limit(u"1e200", u"1", u"4", u"3e+200")},
        {with({{u"ChannelPrice(mm/s)", {u"-1e308", 0}}}), beyond_numbers(u"-1e308", u"1", u"4")},
        {with({{u"(mm/s)PerChannel", {u"1e300", 0}}, {u"FirstChannel", {u"-1", 0}}}),
         beyond_limit(u"1e300", u"1", u"-1", u"-2e+300", u"(mm/s)PerChannel")},
        {with({{u"ZeroChannel", {u"1e300", 0}}}), beyond_limit(u"1", u"1e300", u"1", u"-1e+300")},
        {with({{u"ZeroChannel", {u"1e20", 0}}, {u"ChannelPrice(mm/s)", {u"1e-10", 0}}}),
         same_x(u"1e-10", u"1e20", u"1", u"2", u"-1e+10")},
        // Distinct but closer than a plot tells apart: subnormal steps, a
        // step below 1e-12 near zero, a few ulps at a large offset.
        {with({{u"ChannelPrice(mm/s)", {u"1e-310", 0}}}),
         too_close(u"1e-310", u"1", u"1", u"2", u"0", u"1e-310")},
        // The x values as the user reads them: without the rounding of
        // the computed values, with the digits that tell them apart.
        {with({{u"ChannelPrice(mm/s)", {u"-9e-13", 0}}, {u"ZeroChannel", {u"2.5", 0}}}),
         too_close(u"-9e-13", u"2.5", u"1", u"2", u"1.35e-12", u"4.5e-13")},
        {with({{u"ChannelPrice(mm/s)", {u"1e-12", 0}}, {u"ZeroChannel", {u"32", 0}}}),
         too_close(u"1e-12", u"32", u"1", u"2", u"-3.1e-11", u"-3e-11")},
        {with({{u"ChannelPrice(mm/s)", {u"1e-5", 0}}, {u"ZeroChannel", {u"-1e16", 0}}}),
         too_close(u"1e-5", u"-1e16", u"1", u"2", u"100000000000.00002", u"100000000000.00003")},
        {with({{u"ChannelPrice(mm/s)", {u"0.09", 0}}, {u"ZeroChannel", {u"-1111111111110", 0}}}),
         too_close(u"0.09", u"-1111111111110", u"1", u"2", u"99999999999.99", u"100000000000.08")},
        // Just apart enough: 1.1e-12 near zero and relative to x = 1e11.
        {with({{u"ChannelPrice(mm/s)", {u"1.1e-12", 0}}}), read},
        {with({{u"ChannelPrice(mm/s)", {u"-1.1e-12", 0}}, {u"ZeroChannel", {u"2.5", 0}}}), read},
        {with({{u"ChannelPrice(mm/s)", {u"0.11", 0}}, {u"ZeroChannel", {u"-909090909090", 0}}}),
         read},
        // Within the limit: the last channel at the limit, at -7.5e11.
        {with({{u"ChannelPrice(mm/s)", {u"5e11", 0}}, {u"ZeroChannel", {u"2", 0}}}), read},
        {with({{u"ChannelPrice(mm/s)", {u"-2.5e11", 0}}}), read},
        {with({{u"ChannelPrice(mm/s)", {u"3.4e11", 0}}}),
         beyond_limit(u"3.4e11", u"1", u"4", u"1.02e+12")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SpectrumData d;
        Doc doc = c.doc;
        EXPECT_EQ(test::error_of([&] { d.parse(doc); }), c.message);
        EXPECT_EQ(d.counts.size(), c.message == read ? 4u : 0u);
    }
}

// Number keys read whole: blanks around and a leading '+' are allowed,
// and the channel numbers and the count are held in their plain form.
TEST(SpectrumParse, NumberKeysReadWhole) {
    SpectrumData d;
    Doc doc{{u"FirstChannel", {u"+2.0", 0}},      {u"ZeroChannel", {u" 2.5e0 ", 0}},
            {u"ChannelPrice(mm/s)", {u"+.1", 0}}, {u"NumberChannel", {u"4e0", 0}},
            {u"LastChannel", {u"5", 0}},          {u"Multiple", {u"2", 0}},
            {u"Spectrum", {u"4 3 2 1", 0}}};
    d.parse(doc);
    expect_near_all(d.x_values, {-0.05, 0.05, 0.15, 0.25});
    EXPECT_EQ(d.counts, (std::vector<double>{8, 6, 4, 2}));
    EXPECT_EQ(*find(doc, u"FirstChannel"), (KWData{u"2", 0}));
    EXPECT_EQ(*find(doc, u"NumberChannel"), (KWData{u"4", 0}));
    EXPECT_EQ(*find(doc, u"ZeroChannel"), (KWData{u" 2.5e0 ", 0}));
}

// A position that is no number has no place on the plot: the first one
// is named, and the record keeps what it held.
TEST(SpectrumParse, NanPositionsAreRefused) {
    SpectrumData d;
    Doc good{{u"VelocitySpectrum", {u"0 1 1 2", 0}}};
    d.parse(good);
    Doc doc{{u"VelocitySpectrum", {u"2 2 -1 3 nan 4 0 5 nan 6", 0}}};
    try {
        d.parse(doc);
        ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Point 3 holds an x that is not a finite number.");
    }
    EXPECT_EQ(d.x_values, (std::vector<double>{0, 1}));
    EXPECT_EQ(d.counts, (std::vector<double>{1, 2}));
}

// ---- Loading

// A loaded spectrum holds its data once: the entry they were read from
// keeps its key and flags but not its text, which update_document writes
// from the arrays; the document brought up to date is the one parsing the
// same text gives. Entries that were not read, "StdDevSpectrum" among them
// (the edits derive the deviations from it again), keep their text.
TEST(SpectrumLoad, DataEntryIsWrittenFromTheArrays) {
    struct Case {
        std::u16string text;
        std::u16string_view read, kept;
    };
    const Case cases[] = {
        {u"Comment: c\nSpectrum:\n1 2 3\n4 5\nEndSpectrum:\nData: 9 9", u"Spectrum", u"Data"},
        {u"Data: 1e3 +5 16 7.0\nFirstChannel: 3", u"Data", u""},
        {u"Item: 10\nMultiple: 2\nSpectrum: 0 5", u"Spectrum", u""},
        {u"VelocitySpectrum: 1 5 -1 7 0 6\nVelocitySpectrumStdDev: 0 1 1", u"VelocitySpectrum",
         u"VelocitySpectrumStdDev"},
        {u"VelocitySpectrumStdDev: 1 5 0.5 -1 7 0.25", u"VelocitySpectrumStdDev", u""},
        {u"Spectrum: 4 9 16\nStdDevSpectrum: 1 2 3", u"Spectrum", u"StdDevSpectrum"},
    };
    for (const Case& c : cases) {
        const std::string name = to_utf8(c.text);
        SpectrumData loaded;
        loaded.load_text(c.text);
        EXPECT_EQ(*find(loaded.document, c.read), (KWData{u"", KW_HIDDEN})) << name;
        KWList doc;
        kwfile_load_from_memory(c.text, doc);
        const KWData* kept = c.kept.empty() ? nullptr : find(doc, c.kept);
        if (kept) {
            EXPECT_EQ(find(loaded.document, c.kept)->value, kept->value) << name;
        }

        SpectrumData parsed;
        parsed.parse(doc);
        parsed.document = doc;
        EXPECT_EQ(loaded.x_values, parsed.x_values) << name;
        EXPECT_EQ(loaded.counts, parsed.counts) << name;
        EXPECT_EQ(loaded.stddevs, parsed.stddevs) << name;
        if (c.kept == u"StdDevSpectrum") {
            const std::vector<double> read = loaded.stddevs;
            loaded.derive_stddev(loaded.document);
            EXPECT_EQ(loaded.stddevs, read) << name;
        }
        loaded.update_document();
        parsed.update_document();
        EXPECT_EQ(loaded.document, parsed.document) << name;
    }
}

// ---- Writing

TEST(SpectrumWrite, ChannelCountsLayout) {
    SpectrumData d;
    d.load_text(u"Spectrum: 1 2 3 4 5 6 7 8 9\nFirstChannel: 1");
    d.update_document();
    EXPECT_EQ(*find(d.document, u"Spectrum"),
              (KWData{u"      1       2       3       4       5       6       7       8\n      9",
                      KW_HIDDEN}));
    EXPECT_EQ(*find(d.document, u"NumberChannel"), (KWData{u"9", 0}));
    EXPECT_EQ(*find(d.document, u"LastChannel"), (KWData{u"9", 0}));

    // Shortest round-trip forms, wider ones not cut.
    d.load_text(u"Spectrum: 100000 0.1 12345678 -2.5 1e-07");
    d.update_document();
    EXPECT_EQ(find(d.document, u"Spectrum")->value, u"  1e+05     0.1 12345678    -2.5   1e-07");
}

TEST(SpectrumWrite, CountsGoBackToTheKeyThatWasRead) {
    struct Case {
        std::u16string text;
        std::u16string_view written, stale;
    };
    const Case cases[] = {
        {u"Data: 1 2\nSpectrum: 3 4", u"Spectrum", u"Data"},
        {u"Spectrum: 3 4\nData: 1 2", u"Spectrum", u"Data"},
        {u"Data: 3 4", u"Data", u""},
        {u"VelocitySpectrum: 0 3 1 4\nVelocitySpectrumStdDev: 0 1 1 1 2 1", u"VelocitySpectrum",
         u"VelocitySpectrumStdDev"},
    };
    for (const auto& c : cases) {
        SpectrumData d;
        d.load_text(c.text);
        EXPECT_EQ(d.counts, (std::vector<double>{3, 4}));
        d.counts = {30, 40};
        d.update_document();
        SpectrumData again;
        KWList copy = d.document;
        again.parse(copy);
        EXPECT_EQ(again.counts, (std::vector<double>{30, 40}))
            << std::string(c.written.begin(), c.written.end());
        EXPECT_EQ(find(d.document, c.written)->flags, KW_HIDDEN);
        if (!c.stale.empty()) {
            EXPECT_NE(find(d.document, c.stale), nullptr);
        }
    }
}

// A negative channel price gives a descending channel axis, which the
// reader sorts; the counts are still written in channel order, so saving
// and reading again does not mirror the spectrum.
TEST(SpectrumWrite, NegativeChannelPriceKeepsChannelOrder) {
    SpectrumData d;
    d.load_text(u"ChannelPrice(mm/s): -0.1\nSpectrum: 1 2 3 4 5");
    expect_near_all(d.x_values, {-0.4, -0.3, -0.2, -0.1, 0});
    EXPECT_EQ(d.counts, (std::vector<double>{5, 4, 3, 2, 1}));
    d.update_document();
    EXPECT_EQ(find(d.document, u"Spectrum")->value, u"      1       2       3       4       5");
    KWList doc = d.document;
    SpectrumData again;
    again.parse(doc);
    EXPECT_EQ(again.counts, d.counts);
    EXPECT_EQ(again.x_values, d.x_values);
}

// A channel spectrum lists its deviations by channel like its counts:
// reading, writing and replacing them keeps each with its channel when the
// price is negative.
TEST(SpectrumWrite, NegativeChannelPriceKeepsEachChannelsDeviation) {
    SpectrumData d;
    d.load_text(u"ChannelPrice(mm/s): -0.1\nSpectrum: 1 4 9 16\nStdDevSpectrum: 0.5 1.5 2.5 3.5");
    EXPECT_EQ(d.counts, (std::vector<double>{16, 9, 4, 1}));
    EXPECT_EQ(d.stddevs, (std::vector<double>{3.5, 2.5, 1.5, 0.5}));
    EXPECT_EQ(d.by_channel(d.stddevs), (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
    d.update_document();
    EXPECT_EQ(find(d.document, u"StdDevSpectrum")->value, u"0.5 1.5 2.5 3.5");
    SpectrumData again;
    KWList doc = d.document;
    again.parse(doc);
    EXPECT_EQ(again.stddevs, d.stddevs);

    // Deriving them again from the document, as the edits do.
    again.derive_stddev(doc);
    EXPECT_EQ(again.stddevs, d.stddevs);

    d.set_values(std::vector<double>{16, 9, 4, 2}, std::vector<double>{4, 3, 2, 1});
    EXPECT_EQ(find(d.document, u"StdDevSpectrum")->value,
              u"1.0000000 2.0000000 3.0000000 4.0000000");
    d.update_document();
    doc = d.document;
    again.parse(doc);
    EXPECT_EQ(again.counts, (std::vector<double>{16, 9, 4, 2}));
    EXPECT_EQ(again.stddevs, (std::vector<double>{4, 3, 2, 1}));
}

TEST(SpectrumWrite, VelocityLayouts) {
    SpectrumData d;
    d.load_text(u"VelocitySpectrum: 1 5 -1 7 0 6 2.5 1e5 9");
    d.update_document();
    EXPECT_EQ(find(d.document, u"VelocitySpectrum")->value, u"-1 7 0 6\n1 5 2.5 1e+05");
    EXPECT_EQ(*find(d.document, u"NumberChannel"), (KWData{u"4", 0}));
    EXPECT_EQ(find(d.document, u"LastChannel"), nullptr);  // no "FirstChannel"

    d.load_text(u"VelocitySpectrumStdDev: 1 5 0.5 -1 7 0.25\nStdDevSpectrum: 3 4");
    d.update_document();
    EXPECT_EQ(find(d.document, u"VelocitySpectrumStdDev")->value, u"-1 7 0.25\n1 5 0.5");
    EXPECT_EQ(*find(d.document, u"StdDevSpectrum"), (KWData{u"0.25 0.5", KW_HIDDEN}));
}

TEST(SpectrumWrite, EmptySpectrumDropsChannelCounts) {
    SpectrumData d;
    d.load_text(u"Spectrum:\nNumberChannel: 4\nFirstChannel: 1\nLastChannel: 4");
    d.update_document();
    EXPECT_FALSE(kw_has(d.document, u"NumberChannel"));
    EXPECT_FALSE(kw_has(d.document, u"FirstChannel"));
    EXPECT_FALSE(kw_has(d.document, u"LastChannel"));
    EXPECT_EQ(*find(d.document, u"Spectrum"), (KWData{u"", KW_HIDDEN}));
}

TEST_F(SpectrumFile, SavedFileBytes) {
    SpectrumData d;
    d.load_text(u"Comment: run 7\nFirstChannel: 3\nSpectrum: 1 2 3 4 5 6 7 8 9\nSample: Fe");
    const auto out = dir / "out.spc";
    d.update_document();
    kwfile_save(out, d.document);
    EXPECT_EQ(read_bytes(out),
              "\xEF\xBB\xBF"
              "Comment:run 7\r\n"
              "FirstChannel:3\r\n"
              "Spectrum:\r\n"
              "      1       2       3       4       5       6       7       8\r\n"
              "      9\r\n"
              "EndSpectrum:\r\n"
              "Sample:Fe\r\n"
              "NonresonantPart:0\r\n"
              "NumberChannel:9\r\n"
              "LastChannel:11\r\n");

    // Read back: the same spectrum.
    SpectrumData back;
    back.load_file(out);
    EXPECT_EQ(back.counts, d.counts);
    EXPECT_EQ(back.x_values, d.x_values);
}

// A file in the saved form loads and saves to the same bytes; the same
// counts on one long line, one a line, without byte-order mark or in other
// spellings save to that form too.
TEST_F(SpectrumFile, LoadSaveRoundTripBytes) {
    const std::string channels =
        "\xEF\xBB\xBF"
        "Comment:run 7\r\n"
        "FirstChannel:3\r\n"
        "Spectrum:\r\n"
        "      1       2       3       4       5       6       7       8\r\n"
        "     -9    0.25\r\n"
        "EndSpectrum:\r\n"
        "NonresonantPart:0\r\n"
        "NumberChannel:10\r\n"
        "LastChannel:12\r\n";
    const std::string velocity =
        "\xEF\xBB\xBF"
        "VelocitySpectrumStdDev:\r\n"
        "-1 7 0.25\r\n"
        "1.5 5 0.5\r\n"
        "EndVelocitySpectrumStdDev:\r\n"
        "NonresonantPart:0\r\n"
        "NumberChannel:2\r\n";
    const std::string head =
        "\xEF\xBB\xBF"
        "Comment: run 7\r\nFirstChannel: 3\r\nSpectrum:\r\n";
    const std::string tail = "\r\nEndSpectrum:\r\n";
    struct Case {
        std::string in;
        const std::string& saved;
    };
    const Case cases[] = {
        {channels, channels},
        {head + "1 2 3 4 5 6 7 8 -9 0.25" + tail, channels},
        {head + "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n-9\r\n0.25" + tail, channels},
        {"Comment: run 7\nFirstChannel: 3\nSpectrum: 1,2, 3\t4 5 6 7 8 -9 .25\n", channels},
        {head + "1e0 +2 3 4.0 5.00 6e+0 7 8 -9.0 2.5e-1" + tail, channels},
        {velocity, velocity},
        {"VelocitySpectrumStdDev:\n1.5 5 0.5 -1 7 0.25\nEndVelocitySpectrumStdDev:\n", velocity},
    };
    for (const Case& c : cases) {
        SpectrumData d;
        d.load_file(write("in.spc", c.in));
        d.update_document();
        const auto out = dir / "out.spc";
        kwfile_save(out, d.document);
        EXPECT_EQ(read_bytes(out), c.saved) << c.in;
    }
}

// Keys that occur twice: the first is read, the later one (readable or
// not) is kept as it is, and a save and a load give the same spectrum.
TEST_F(SpectrumFile, DuplicateAxisKeysSurviveSaveAndLoad) {
    const std::string cases[] = {
        "ChannelPrice(mm/s): 0.25\r\nChannelPrice(mm/s): -9\r\nSpectrum: 1 2 3\r\n",
        "ZeroChannel: 3\r\nZeroChannel: ?\r\nSpectrum: 1 2 3 4\r\n",
        "(mm/s)PerChannel: 2\r\n(mm/s)PerChannel: x\r\nSpectrum: 5 6\r\n",
    };
    for (const std::string& text : cases) {
        SpectrumData d;
        d.load_file(write("in.spc", text));
        d.update_document();
        const auto out = dir / "out.spc";
        kwfile_save(out, d.document);
        SpectrumData back;
        back.load_file(out);
        EXPECT_EQ(back.x_values, d.x_values) << text;
        EXPECT_EQ(back.counts, d.counts) << text;
        // And once more: the saved file is stable.
        back.update_document();
        kwfile_save(out, back.document);
        SpectrumData third;
        third.load_file(out);
        EXPECT_EQ(third.x_values, d.x_values) << text;
    }
}

// A point as the record holds it: x, count, deviation.
struct Triple {
    double x, count, deviation;
    bool operator==(const Triple&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Triple& t) {
    return out << "(" << t.x << ", " << t.count << ", " << t.deviation << ")";
}

std::vector<Triple> triples(const SpectrumData& d) {
    std::vector<Triple> out;
    for (size_t i = 0; i < d.x_values.size(); ++i)
        out.push_back({d.x_values[i], d.counts[i], d.stddevs[i]});
    return out;
}

// Each deviation "StdDevSpectrum" lists belongs to the point at its place
// in the file, whatever the order of the points: opened, parsed, derived
// again from the document as the edits do, saved and opened again, it
// stays with its point. The points of one x keep the file's order.
TEST_F(SpectrumFile, ListedDeviationsStayWithTheirPoints) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Triple> want;
    };
    const Case cases[] = {
        {"velocity, as the drive ran: x rises, then falls",
         "VelocitySpectrum:\r\n-1 10 0 20 1 30 2 40 1 50 0 60 -1 70\r\nEndVelocitySpectrum:\r\n"
         "StdDevSpectrum: 0.1 0.2 0.3 0.4 0.5 0.6 0.7\r\n",
         {{-1, 10, 0.1},
          {-1, 70, 0.7},
          {0, 20, 0.2},
          {0, 60, 0.6},
          {1, 30, 0.3},
          {1, 50, 0.5},
          {2, 40, 0.4}}},
        {"velocity in no order, scaled",
         "Item: 1\r\nVelocitySpectrum: 2 1 -3 2 0 3 9\r\nStdDevSpectrum: 5, 6, 7\r\n",
         {{-3, 3, 6}, {0, 4, 7}, {2, 2, 5}}},
        {"velocity falling",
         "VelocitySpectrum: 1 5 0 6 -1 7\r\nStdDevSpectrum: 1.5 2.5 3.5\r\n",
         {{-1, 7, 3.5}, {0, 6, 2.5}, {1, 5, 1.5}}},
        {"velocity rising",
         "VelocitySpectrum: -1 5 0 6 1 7\r\nStdDevSpectrum: 1.5 2.5 3.5\r\n",
         {{-1, 5, 1.5}, {0, 6, 2.5}, {1, 7, 3.5}}},
        {"channels, rising price",
         "ChannelPrice(mm/s): 0.5\r\nZeroChannel: 2\r\nSpectrum: 1 2 3\r\n"
         "StdDevSpectrum: 1.5 2.5 3.5\r\n",
         {{-0.5, 1, 1.5}, {0, 2, 2.5}, {0.5, 3, 3.5}}},
        {"channels, falling price",
         "ChannelPrice(mm/s): -0.5\r\nZeroChannel: 2\r\nSpectrum: 1 2 3\r\n"
         "StdDevSpectrum: 1.5 2.5 3.5\r\n",
         {{-0.5, 3, 3.5}, {0, 2, 2.5}, {0.5, 1, 1.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpectrumData opened;
        opened.load_file(write("in.spc", c.text));
        EXPECT_EQ(triples(opened), c.want);
        opened.derive_stddev(opened.document);
        EXPECT_EQ(triples(opened), c.want);

        // The document parsed as it stands (a model file, an edit).
        KWList doc;
        kwfile_load(dir / "in.spc", doc);
        SpectrumData parsed;
        parsed.parse(doc);
        EXPECT_EQ(triples(parsed), c.want);
        parsed.derive_stddev(doc);
        EXPECT_EQ(triples(parsed), c.want);
        SpectrumData again;
        again.parse(doc);
        EXPECT_EQ(triples(again), c.want);

        // Save, and Save As under another name.
        opened.update_document();
        kwfile_save(dir / "out.spc", opened.document);
        SpectrumData back;
        back.load_file(dir / "out.spc");
        EXPECT_EQ(triples(back), c.want);
        back.update_document();
        kwfile_save(dir / "out2.spc", back.document);
        EXPECT_EQ(read_bytes(dir / "out2.spc"), read_bytes(dir / "out.spc"));
    }
}

// A "StdDevSpectrum" that lists one deviation too few or too many (or
// none) cannot give each point its own: the file is refused, named, with
// both counts, whatever the order of its points, and the record stays as
// it was. Parsed as a document (a model file, an edit) it is refused
// alike, the document as it was.
TEST_F(SpectrumFile, ADeviationListOfAnotherLengthIsRefused) {
    std::string counts, points, drive;
    for (int i = 0; i < 16; ++i) {
        counts += fmt::format(" {}", 1000 + i);
        points += fmt::format(" {} {}", 0.1 * (i - 8), 1000 + i);
        // As the drive ran: x rises, then falls.
        drive += fmt::format(" {} {}", i < 8 ? i : 15 - i, 1000 + i);
    }
    const struct {
        const char* name;
        std::string data;
    } spectra[] = {
        {"channels", "ChannelPrice(mm/s): 0.1\r\nZeroChannel: 8.5\r\nSpectrum:" + counts},
        {"velocities", "VelocitySpectrum:" + points},
        {"velocities as the drive ran", "VelocitySpectrum:" + drive},
    };
    for (const auto& spectrum : spectra) {
        for (int listed : {15, 17, 0}) {
            SCOPED_TRACE(std::string(spectrum.name) + ", " + std::to_string(listed));
            std::string text = spectrum.data + "\r\nStdDevSpectrum:";
            for (int i = 0; i < listed; ++i) text += fmt::format(" {}", 30 + i);
            const std::filesystem::path p = write("listed.spc", text + "\r\n");
            const std::optional<std::u16string> why =
                format_message(50193, u"StdDevSpectrum", fmt::format(u"{}", listed), u"16");

            SpectrumData d;
            d.load_text(u"Spectrum: 1 2 3\nComment: before");
            const SpectrumData before = d;
            EXPECT_EQ(test::error_of([&] { d.load_file(p); }), in_file(p, why));
            EXPECT_EQ(d.counts, before.counts);
            EXPECT_EQ(d.stddevs, before.stddevs);
            EXPECT_EQ(d.document, before.document);

            KWList doc;
            kwfile_load(p, doc);
            const KWList read = doc;
            EXPECT_EQ(test::error_of([&] { d.parse(doc); }), to_utf8(why.value()));
            EXPECT_EQ(doc, read);
            EXPECT_EQ(d.counts, before.counts);
        }
    }
}

// The refusal counts in words: one deviation or one point in the
// singular, in either language.
TEST_F(SpectrumFile, ARefusedDeviationListSaysOneInTheSingular) {
    struct Case {
        int points, listed;
        std::u16string english, russian;
    };
    const Case cases[] = {
        {16, 1,
         u"\"StdDevSpectrum:\" lists 1 deviation for 16 points; it must list one for each point.",
         u"В \"StdDevSpectrum:\" одно отклонение, а точек: 16; нужно по одному отклонению на "
         u"каждую точку."},
        {16, 2,
         u"\"StdDevSpectrum:\" lists 2 deviations for 16 points; it must list one for each "
         u"point.",
         u"В \"StdDevSpectrum:\" отклонений: 2, а точек: 16; нужно по одному отклонению на "
         u"каждую точку."},
        {1, 2, u"\"StdDevSpectrum:\" lists 2 deviations for 1 point; it must list one.",
         u"В \"StdDevSpectrum:\" отклонений: 2, а точка одна; нужно одно отклонение."},
        {1, 0, u"\"StdDevSpectrum:\" lists 0 deviations for 1 point; it must list one.",
         u"В \"StdDevSpectrum:\" отклонений: 0, а точка одна; нужно одно отклонение."},
    };
    for (const std::uint32_t language : {0x409u, 0x419u}) {
        set_ui_language(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(
                fmt::format("{} points, {} listed, language {:x}", c.points, c.listed, language));
            std::u16string text = u"Spectrum:";
            for (int i = 0; i < c.points; ++i) text += fmt::format(u" {}", 1000 + i);
            text += u"\nStdDevSpectrum:";
            for (int i = 0; i < c.listed; ++i) text += fmt::format(u" {}", 30 + i);
            SpectrumData d;
            EXPECT_EQ(test::error_of([&] { d.load_text(text); }),
                      to_utf8(language == 0x409 ? c.english : c.russian));
        }
    }
    set_ui_language(0x409);
}

TEST_F(SpectrumFile, LoadFileFailureKeepsRecord) {
    SpectrumData d;
    d.load_text(u"Spectrum: 1 2 3\nComment: first");
    const SpectrumData before = d;
    EXPECT_THROW(d.load_file(write("bad.spc", "\xEF\xBB\xBFSpectrum: 1 2 three\r\n")),
                 std::runtime_error);
    EXPECT_THROW(d.load_file(write("none.spc", "Comment: nothing\r\n")), std::runtime_error);
    EXPECT_THROW(d.load_file(dir / "missing.spc"), std::runtime_error);
    EXPECT_EQ(d.counts, before.counts);
    EXPECT_EQ(d.document, before.document);

    d.load_file(
        write("good.spc", "\xEF\xBB\xBFVelocitySpectrum:\r\n-1 5 1 6\r\nEndVelocitySpectrum:\r\n"));
    EXPECT_EQ(d.x_values, (std::vector<double>{-1, 1}));
    EXPECT_FALSE(kw_has(d.document, u"Comment"));
}

// ---- Editing

TEST(SpectrumSetValues, DeviationsFollowTheDocument) {
    SpectrumData d;
    d.load_text(u"Spectrum: 4 9 16\nStdDev: 1");
    const std::vector<double> c{1, 2, 3}, s{0.5, 0.25, 1.0 / 3};
    d.set_values(c, s);
    EXPECT_EQ(d.counts, c);
    EXPECT_EQ(d.stddevs, s);
    EXPECT_EQ(*find(d.document, u"StdDevSpectrum"),
              (KWData{u"0.5000000 0.2500000 0.3333333", KW_HIDDEN}));

    SpectrumData p;
    p.load_text(u"Spectrum: 4 9 16");
    p.set_values(std::vector<double>{25, 36, 49}, s);
    EXPECT_EQ(p.stddevs, (std::vector<double>{5, 6, 7}));
    EXPECT_FALSE(kw_has(p.document, u"StdDevSpectrum"));
    EXPECT_EQ(p.absorption_estimate.baseline, 49);

    EXPECT_THROW(p.set_values(std::vector<double>{1, 2}, s), std::invalid_argument);
    EXPECT_EQ(p.counts, (std::vector<double>{25, 36, 49}));
}

TEST(SpectrumEditProperties, Outcomes) {
    SpectrumData d;
    d.load_text(u"Spectrum: 1 2 3");
    d.counts = {4, 5, 6};  // written into the document before the editor runs

    auto r = d.edit_properties([](KWList& doc) {
        EXPECT_EQ(find(doc, u"Spectrum")->value, u"      4       5       6");
        return false;
    });
    EXPECT_EQ(std::get<bool>(r), false);

    r = d.edit_properties([](KWList& doc) {
        kw_set_string(doc, u"ChannelPrice(mm/s)", u"0.5");
        return true;
    });
    EXPECT_EQ(std::get<bool>(r), true);
    EXPECT_EQ(d.x_values, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(d.counts, (std::vector<double>{4, 5, 6}));

    r = d.edit_properties([](KWList& doc) {
        kw_set_string(doc, u"Spectrum", u"7 8 9", 0);
        kw_set_string(doc, u"StdDevSpectrum", u"1 x 3");
        return true;
    });
    ASSERT_TRUE(std::holds_alternative<std::runtime_error>(r));
    EXPECT_EQ(std::get<std::runtime_error>(r).what(),
              not_decimal(u"x", u"1 x 3", u"StdDevSpectrum"));
    EXPECT_EQ(d.counts, (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(find(d.document, u"Spectrum")->value, u"7 8 9");  // the editor's change stays

    EXPECT_THROW(d.edit_properties({}), std::bad_function_call);
}

// ---- Opening again

// A record changed in memory is asked whether, saved, it would open again:
// the reader's refusal of what would be written, in the reader's words.
TEST(SpectrumReopen, FaultsAreTheReadersRefusals) {
    const std::string opens = "<opens>";
    const struct {
        const char* what;
        std::u16string text;
        std::function<void(SpectrumData&)> change;
        std::string fault;
    } cases[] = {
        {"as read", u"VelocitySpectrum: -1 5 1 6 1 7", [](SpectrumData&) {}, opens},
        {"points left in pairs at one x", u"VelocitySpectrum: 1 5 1 6 2 7 2 8 3 9",
         [](SpectrumData& d) { d.delete_range(2, 3); },
         "Points 1 to 2 all lie at x = 1, where a plot cannot tell them apart."},
        {"no point left", u"VelocitySpectrum: 1 5 2 6",
         [](SpectrumData& d) { d.delete_range(0, 3); }, to_utf8(format_message(50153).value())},
        {"a count beyond the doubles", u"Spectrum: 1 2 3",
         [](SpectrumData& d) { d.counts[1] = HUGE_VAL; },
         "Channel 2 holds a count that is not a finite number."},
        {"a deviation the file lists", u"VelocitySpectrumStdDev: -1 5 1 1 6 1",
         [](SpectrumData& d) { d.stddevs[1] = NAN; },
         "Point 2 (x = 1) holds a deviation that is not a finite number."},
        {"a key that is no number", u"Spectrum: 1 2 3",
         [](SpectrumData& d) { kw_set_string(d.document, u"Temperature", u"4.2K"); },
         to_utf8(format_message(50131, u"Temperature", u"4.2K").value())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpectrumData d;
        d.load_text(c.text);
        c.change(d);
        const std::optional<std::u16string> fault = d.reopen_fault();
        EXPECT_EQ(fault ? to_utf8(*fault) : opens, c.fault);
    }
}

}  // namespace
}  // namespace ost::spectrum_document_tests
