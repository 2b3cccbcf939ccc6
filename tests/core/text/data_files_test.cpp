/*
 * Checks where data files are looked up and how a file of expression presets is parsed, queried
 * and turned into fit expressions. The lookup test puts probe files around the running program and
 * sees which one wins. The preset tests write bytes to a temporary file, load it and query the
 * result through free functions, so what one load leaves behind is state shared by the later
 * queries. Each test therefore loads its own text before it looks anything up.
 */
#include "core/text/data_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/text/text_utils.h"

namespace ost {
namespace {

namespace fs = std::filesystem;

// The link names the running executable, so the result does not depend on the working directory.
fs::path program_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

TEST(DataFiles, FindBesideProgramThenParent) {
    // The process id keeps runs at the same time from seeing each other's probe files.
    const std::string name = "ost_data_probe_" + std::to_string(::getpid()) + ".txt";
    const std::u16string wname = from_utf8(name);
    EXPECT_EQ(find_data_file(wname), wname);  // nowhere: the name unchanged

    // Paths compare element by element without being resolved, so the lookup must return this very
    // spelling, ".." included.
    fs::path parent = program_dir() / ".." / name;
    std::ofstream(parent) << "x";
    EXPECT_EQ(fs::path(find_data_file(wname)), parent);

    // The parent's copy is still there, so this shows that the one beside the program wins.
    fs::path beside = program_dir() / name;
    std::ofstream(beside) << "x";
    EXPECT_EQ(fs::path(find_data_file(wname)), beside);
    fs::remove(beside);
    fs::remove(parent);

    // The shipped data files are copied beside the program.
    EXPECT_EQ(fs::path(find_data_file(u"isotope.txt")), program_dir() / "isotope.txt");
    EXPECT_EQ(fs::path(find_data_file(u"model_expressions.txt")),
              program_dir() / "model_expressions.txt");
    // An absolute name stays itself.
    EXPECT_EQ(find_data_file(u"/nonexistent/x.txt"), u"/nonexistent/x.txt");
}

class Presets : public ::testing::Test {
protected:
    fs::path write(const std::string& bytes) {
        // One name per process: a second write in a test replaces the first file's content.
        fs::path p = fs::temp_directory_path() / ("ost_presets_" + std::to_string(::getpid()));
        std::ofstream(p, std::ios::binary) << bytes;
        files_.push_back(p);
        return p;
    }
    void TearDown() override {
        // The same path may be listed twice; removing a file already gone is no error.
        for (auto& f : files_) fs::remove(f);
    }
    std::vector<fs::path> files_;
};

TEST_F(Presets, ReadsTypesAndPresets) {
    // The empty line ends the type, so "bad=1" belongs to none; "y=1" below shows that brackets
    // are not required. Lines lacking a name, an expression or "=" are dropped, and the second
    // Hamilton block adds to the first.
    load_expression_presets(
        write("Hamilton\r\n Hn0=[Hn]*2\r\n\r\n bad=1\r\nPseudoVoigt doublet\r\n e=[\xCE\xB5]\r\n"
              " a = b \r\n =x\r\n x=\r\n x\r\nHamilton\r\n second=[\xCE\xB4]\r\n\tTabbed type \r\n "
              "y=1\r\n"));
    const auto& h = find_expression_presets(u"Hamilton");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].name, u"Hn0");
    EXPECT_EQ(h[0].expression, u"[Hn]*2");
    EXPECT_EQ(h[1].name, u"second");
    const auto& d = find_expression_presets(u"PseudoVoigt doublet");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].name, u"e");
    EXPECT_EQ(d[0].expression, u"[\u03B5]");
    // From " a = b " only the outer blanks go; those around "=" stay.
    EXPECT_EQ(d[1].name, u"a ");
    EXPECT_EQ(d[1].expression, u" b");
    // A line starting with a tab names a type.
    ASSERT_EQ(find_expression_presets(u"Tabbed type").size(), 1u);

    // A display name with the isotope falls back to the type name.
    EXPECT_EQ(&find_expression_presets(u"Hamilton (Fe57)"), &h);
    const auto& none = find_expression_presets(u"Lorentz singlet");
    EXPECT_TRUE(none.empty());
    // Unknown types share one empty list, hence the same address.
    EXPECT_EQ(&find_expression_presets(u"Other (x)"), &none);
    EXPECT_TRUE(find_expression_presets(u"").empty());

    // The index goes in after each "[": 3 turns [Hn] into [3:Hn].
    EXPECT_EQ(instantiate_expression_preset(h[0], 3), u"[3:Hn]*2");
    EXPECT_EQ(instantiate_expression_preset({u"n", u"[a]+[b]"}, 0), u"[0:a]+[0:b]");
}

TEST_F(Presets, EncodingsAndMissingFile) {
    // UTF-16 little-endian with a byte-order mark.
    std::u16string text = u"T\n x=[\u03B4]\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    load_expression_presets(write(bytes));
    ASSERT_EQ(find_expression_presets(u"T").size(), 1u);
    EXPECT_EQ(find_expression_presets(u"T")[0].expression, u"[\u03B4]");
    // A missing or refused file keeps the map.
    load_expression_presets(fs::path("/nonexistent/presets.txt"));
    // These two bytes are the mark of UTF-16 big-endian.
    load_expression_presets(write("\xFE\xFF"));
    EXPECT_EQ(find_expression_presets(u"T").size(), 1u);
    // So does a folder, a device or a pipe nobody writes to, at once.
    const fs::path fifo =
        fs::temp_directory_path() / ("ost_presets_fifo_" + std::to_string(::getpid()));
    // A leftover of that name would make mkfifo fail.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    files_.push_back(fifo);
    for (const fs::path& p : {fifo, fs::path("/dev/zero"), fs::temp_directory_path()})
        load_expression_presets(p);
    EXPECT_EQ(find_expression_presets(u"T").size(), 1u);
}

TEST_F(Presets, ShippedFile) {
    load_expression_presets();
    EXPECT_FALSE(find_expression_presets(u"Hamilton (Fe57)").empty());
    EXPECT_FALSE(find_expression_presets(u"Transform").empty());
    for (const char16_t* type :
         {u"Hamilton", u"PseudoVoigt sextet", u"PseudoVoigt doublet", u"Transform"}) {
        for (const auto& p : find_expression_presets(type)) {
            EXPECT_FALSE(p.name.empty());
            // Without a bracket, instantiating would have no place for the index.
            EXPECT_NE(p.expression.find(u'['), std::u16string::npos) << to_utf8(p.name);
        }
    }
}

}  // namespace
}  // namespace ost
