/*
 * Checks how isotope files are read into a table of Isotope records: the values taken over, the
 * constants computed from them, the calibrations and the exact text of refusals. Several tests
 * append to, cut or replace lines of kMinimal, write the result to a temporary file and load it
 * into a local table, so a change to kMinimal shifts their expected values and line numbers. The
 * last test uses the process-wide table behind isotope_find, isotope_count and isotope_at, and
 * clears it before and after because that state outlives a test.
 */
#include "core/spectrum/isotope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text/data_files.h"
#include "core/text/text_utils.h"

namespace ost {
namespace {

namespace fs = std::filesystem;

// The process id in the name keeps test programs running side by side from overwriting each
// other's files. The stream is a temporary destroyed at the end of its statement, so the file is
// flushed and closed before the path is returned. The caller removes it.
fs::path write_temp(const std::string& name, const std::string& text) {
    fs::path p = fs::temp_directory_path() / ("ost_iso_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// Loads p into table: the error's text, or "" when it loads.
std::string load_error(std::vector<Isotope>& table, const fs::path& p) {
    try {
        isotope_table_load(table, p);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The first line is 15 bytes long with its line break, which BrokenFiles relies on when it cuts it
// off with substr(15). NonPhysicalConstantsAreRefused searches for the value 0.1812 and counts
// lines in this text.
const char* kMinimal =
    "Isotopes: Fe57\n"
    "Fe57.name: 57Fe\n"
    "Fe57.E\xCE\xB3: 14.4125\n"
    "Fe57.\xCE\x93\xCF\x84: 0.097\n"
    "Fe57.I_gr: 0.5\n"
    "Fe57.I_ex: 1.5\n"
    "Fe57.g_gr: 0.1812\n"
    "Fe57.g_ex: -0.1033\n"
    "Fe57.Q_ex: 0.16\n";

TEST(Isotope, ShippedDatabase) {
    fs::path path(find_data_file(u"isotope.txt"));
    ASSERT_TRUE(fs::exists(path)) << path;
    std::vector<Isotope> table;
    isotope_table_load(table, path);
    // Ends the test on another size, before the code below picks isotopes by their index in the
    // table.
    ASSERT_EQ(table.size(), 5u);
    const char16_t* names[] = {u"Fe57", u"Sn119", u"Eu151", u"Sb121", u"Au197"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(table[i].name, names[i]);
        EXPECT_GT(table[i].e_gamma, 10);
        EXPECT_GT(table[i].natural_width, 0);
    }

    const Isotope& fe = table[0];
    EXPECT_EQ(fe.display_name, u"\u2075\u2077Fe");
    EXPECT_DOUBLE_EQ(fe.i_gr, 0.5);
    EXPECT_DOUBLE_EQ(fe.i_ex, 1.5);
    EXPECT_NEAR(fe.mu_gr, 0.0906, 1e-4);
    EXPECT_NEAR(fe.mu_ex, -0.1549, 1e-4);
    // The α-Fe sextet at 330 kOe: lines at ±5.31, ±3.08, ±0.84 mm/s.
    const double half = fe.sextet_span * 330 / 2;
    // sextet_span is negative, about -1 / 31.06 = -0.0322 mm/s per kOe, so half is -0.0322 * 165 =
    // -5.31. alpha and beta scale the outer pair of lines to the inner ones: 5.31 * 0.579 = 3.08
    // and 5.31 * 0.159 = 0.84.
    EXPECT_NEAR(half, -5.31, 0.01);
    EXPECT_NEAR(half * fe.alpha, -3.08, 0.01);
    EXPECT_NEAR(half * fe.beta, -0.84, 0.01);
    EXPECT_NEAR(1 / fe.sextet_span, -31.06, 0.02);

    ASSERT_EQ(fe.calibrations.size(), 1u);
    const IsotopeCalibration& c = fe.calibrations[0];
    EXPECT_EQ(c.calibration, u"\u03B1-Fe");
    EXPECT_EQ(c.line_count, 6u);
    EXPECT_EQ(c.model, u"PseudoVoigt sextet [simple]");
    // This field of 330 is the one used below: 330 / 31.06 gives a distance of about 10.62,
    // positive because the negative span is negated.
    EXPECT_NE(c.params.find(u"Hn=330"), std::u16string::npos);
    // The known distance of lines 1 and 6 agrees with the constants.
    EXPECT_NEAR(c.distance, -fe.sextet_span * 330, 0.005);

    const Isotope& sn = table[1];
    EXPECT_TRUE(sn.calibrations.empty());
    EXPECT_NEAR(sn.mu_gr, -1.0472, 1e-4);
    EXPECT_NEAR(sn.mu_ex, 0.633, 1e-4);
    EXPECT_NEAR(table[4].q_ex, 0, 0);
}

TEST(Isotope, DerivedConstants) {
    fs::path p = write_temp("min.txt", kMinimal);
    std::vector<Isotope> table;
    isotope_table_load(table, p);
    fs::remove(p);
    ASSERT_EQ(table.size(), 1u);
    const Isotope& iso = table[0];
    // The expected values agree with 3 * g_ex - g_gr = -0.3099 - 0.1812 = -0.4911. alpha is (g_ex
    // - g_gr) / -0.4911 = -0.2845 / -0.4911 = 0.5793, and beta is (-g_ex - g_gr) / -0.4911 =
    // -0.0779 / -0.4911 = 0.1586. The span is -0.4911 * velocity_per_field = -0.4911 * 0.06557 =
    // -0.0322, the inverse of -31.05.
    EXPECT_NEAR(iso.alpha, 0.5793, 1e-4);
    EXPECT_NEAR(iso.beta, 0.1586, 1e-4);
    EXPECT_NEAR(1 / iso.sextet_span, -31.05, 0.01);
    EXPECT_NEAR(iso.omega_per_velocity, 7.304e7, 0.001e7);
    EXPECT_NEAR(iso.velocity_per_field, 0.06557, 1e-5);
    EXPECT_DOUBLE_EQ(iso.mu_gr, 0.5 * 0.1812);
    EXPECT_DOUBLE_EQ(iso.mu_ex, 1.5 * -0.1033);

    auto k = isotope_constants(iso);
    const char16_t* names[] = {u"E\u03B3",   u"\u0393\u03C4", u"g_gr", u"g_ex",
                               u"\u03BC_gr", u"\u03BC_ex",    u"Q_ex", u"\u03B1",
                               u"\u03B2",    u"H_v",          u"L"};
    // The loop runs to k.size(), so names needs an entry for each constant, in the order
    // isotope_constants returns them. The length limits count UTF-16 units.
    for (size_t i = 0; i < k.size(); ++i) {
        EXPECT_EQ(k[i].name, names[i]);
        EXPECT_LE(k[i].name.size(), 4u);
        EXPECT_LE(k[i].unit.size(), 18u);
    }
    EXPECT_EQ(k[0].value, 14.4125);
    EXPECT_EQ(k[6].unit, u"b=10\u207B\u00B2\u2078 m\u00B2");
    EXPECT_EQ(k[9].value, 1 / iso.sextet_span);
    EXPECT_EQ(k[10].value, iso.omega_per_velocity);
}

TEST(Isotope, Calibrations) {
    // The entries of ".lines" are read as numbers, and the further keys are looked up by that
    // number, not by its spelling: "06" leads to "A.6.name", "0x2" to "A.2.name" and "junk" to
    // "A.0.name".
    std::string text = std::string(kMinimal) +
                       "Fe57.cm: A B\n"
                       "Fe57.cm.A.lines: 06 0x2 junk\n"
                       "Fe57.cm.A.6.name: PseudoVoigt sextet\n"
                       "Fe57.cm.A.6.param: Hn=330\n"
                       "Fe57.cm.A.6.distance: 10.6\n"
                       "Fe57.cm.A.2.name: PseudoVoigt doublet\n"
                       "Fe57.cm.A.2.param: \xCE\xB5=0.85\n"
                       "Fe57.cm.A.2.distance: n/a\n"
                       "Fe57.cm.A.0.name: PseudoVoigt singlet\n"
                       "Fe57.cm.A.0.param: x\n";
    fs::path p = write_temp("cal.txt", text);
    std::vector<Isotope> table;
    isotope_table_load(table, p);
    fs::remove(p);
    ASSERT_EQ(table.size(), 1u);
    const auto& c = table[0].calibrations;
    ASSERT_EQ(c.size(), 3u);  // "B" has no ".lines" and is skipped
    EXPECT_EQ(c[0].line_count, 6u);
    EXPECT_EQ(c[0].model, u"PseudoVoigt sextet");
    EXPECT_EQ(c[0].distance, 10.6);
    EXPECT_EQ(c[1].line_count, 2u);
    EXPECT_EQ(c[1].params, u"\u03B5=0.85");
    // "n/a" is no number. For a distance that gives 0, whereas an unreadable constant of the
    // isotope refuses the file.
    EXPECT_EQ(c[1].distance, 0);
    EXPECT_EQ(c[2].line_count, 0u);  // "junk" reads as 0
    EXPECT_EQ(c[2].calibration, u"A");
}

// Every error names the file (its absolute path) and, where one line of it
// is at fault, that line.
TEST(Isotope, BrokenFiles) {
    const std::string params = "can't get isotope parameters";
    struct Case {
        std::string text;
        std::string error;  // after the file name
        // Isotopes left in the table after the load. One that was read completely stays when a
        // later name in the list fails, as Fe57 does before Sn119, while a fault in an isotope's
        // own calibration keeps that isotope out.
        size_t kept;
    } cases[] = {
        {"Fe57.name: x\n", ": Invalid isotope file format: can't get isotopes list", 0},
        {std::string(kMinimal) + "Isotopes: Fe57  Sn119\n", "", 1},  // first "Isotopes" wins
        {"Isotopes: Fe57  Sn119\n" + std::string(kMinimal).substr(15),
         ", line 1: Invalid isotope file format: " + params +
             " (an empty name in the \"Isotopes\" list)",
         1},
        {"Isotopes: Fe57 Sn119\n" + std::string(kMinimal).substr(15),
         ": Invalid isotope file format: " + params +
             " (\"Sn119.\xCE\x93\xCF\x84\" is missing or not a number)",
         1},
        {std::string(kMinimal) + "Fe57.cm: A\nFe57.cm.A.lines: 6\nFe57.cm.A.6.name: x\n",
         ": can't get calibration model: no \"Fe57.cm.A.6.param\"", 0},
        {std::string(kMinimal) + "Fe57.cm: A\nFe57.cm.A.lines: 2\nFe57.cm.A.2.param: x\n",
         ": can't get calibration model: no \"Fe57.cm.A.2.name\"", 0},
        {"Isotopes: X\nX.name: x\nX.E\xCE\xB3: 1\nX.\xCE\x93\xCF\x84: abc\nX.I_gr: 1\nX.I_ex: "
         "1\nX.g_gr: 1\n"
         "X.g_ex: 1\nX.Q_ex: 1\n",
         ", line 4: Invalid isotope file format: " + params +
             " (\"X.\xCE\x93\xCF\x84\" is missing or not a number)",
         0},
        {"\xFE\xFF",
         ": The file starts with the byte-order mark of UTF-16 big-endian (FE FF), "
         "which cannot be read; save it as UTF-8 or UTF-16 little-endian",
         0},
        {"Isotopes:\n", "", 0},
        // Decoding stops at a bad sequence: its line and character.
        {"\xEF\xBB\xBFIsotopes: Fe57\r\nFe57.name: 5\xC3(\r\n",
         ", line 2, character 13: Invalid or incomplete multibyte or wide character [84]", 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path p = write_temp("broken" + std::to_string(i++), c.text);
        std::vector<Isotope> table;
        const std::string error = load_error(table, p);
        fs::remove(p);
        // fs::absolute needs no existing file, so the removal above does not matter. An empty
        // expected error stands for a load that succeeds.
        EXPECT_EQ(error, c.error.empty() ? "" : fs::absolute(p).string() + c.error) << c.text;
        EXPECT_EQ(table.size(), c.kept) << c.text;
    }
    std::vector<Isotope> table;
    try {
        isotope_table_load(table, "/nonexistent/isotope.txt");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/isotope.txt: No such file or directory [2]");
    }
}

// Constants no isotope has are refused at load, on their line, instead of
// failing a model later.
TEST(Isotope, NonPhysicalConstantsAreRefused) {
    struct Case {
        const char* key;  // after "Fe57."
        const char* value;
        std::string error;  // after the file name and line
    } cases[] = {
        {"E\xCE\xB3", "0", "Fe57.E\xCE\xB3 = 0 is not above 0 keV"},
        {"E\xCE\xB3", "-14.4", "Fe57.E\xCE\xB3 = -14.4 is not above 0 keV"},
        {"\xCE\x93\xCF\x84", "0", "Fe57.\xCE\x93\xCF\x84 = 0 is not above 0 mm/s"},
        {"Q_ex", "inf", "Fe57.Q_ex = \u2014 is not a finite number"},
        {"g_gr", "nan", "Fe57.g_gr = \u2014 is not a finite number"},
        {"I_ex", "1.3", "Fe57.I_ex = 1.3 is not a spin (0, 1/2, 1, 3/2, ...)"},
        {"I_gr", "-0.5", "Fe57.I_gr = -0.5 is not a spin (0, 1/2, 1, 3/2, ...)"},
        {"g_ex", "0.5",
         "Fe57.g_ex = 0.5 gives no magnetic splitting with g_gr (3\xC2\xB7g_ex \xE2\x88\x92 "
         "g_gr = 0)"},
    };
    // The key's line in kMinimal, from 1.
    const auto line_of = [](const std::string& key) {
        const std::string text = kMinimal;
        const size_t at = text.find("\n" + key + ":");
        return at == std::string::npos ? 0 : 2 + std::count(text.begin(), text.begin() + at, '\n');
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string text = kMinimal;
        const std::string key = std::string("Fe57.") + c.key;
        const size_t at = text.find(key + ":");
        ASSERT_NE(at, std::string::npos) << key;
        const size_t end = text.find('\n', at);
        // The line break at end is kept, so the lines keep their numbers and line_of, which counts
        // in the unchanged kMinimal, still gives the right one.
        text.replace(at, end - at, key + ": " + c.value);
        // A g_ex of 0.5 is at fault through its partner: with g_gr at 1.5, 3 * 0.5 - 1.5 = 0.
        if (std::string(c.key) == "g_ex") text.replace(text.find("0.1812"), 6, "1.5");
        fs::path p = write_temp("phys" + std::to_string(i++), text);
        std::vector<Isotope> table;
        const std::string error = load_error(table, p);
        fs::remove(p);
        EXPECT_EQ(error, fmt::format("{}, line {}: Invalid isotope file format: {}",
                                     fs::absolute(p).string(), line_of(key), c.error));
        EXPECT_TRUE(table.empty());
    }
}

// A folder, a device or a pipe in the file's place is refused at once.
TEST(Isotope, OnlyARegularFileIsRead) {
    const fs::path dir = fs::temp_directory_path() / ("ost_iso_dir_" + std::to_string(::getpid()));
    const fs::path fifo =
        fs::temp_directory_path() / ("ost_iso_fifo_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading waits for a writer, and /dev/zero has no end, so a loader that
    // opened or read before checking the file type would hang here.
    for (const fs::path& p : {dir, fifo, fs::path("/dev/zero")}) {
        std::vector<Isotope> table;
        const std::string error = load_error(table, p);
        EXPECT_EQ(error, p.string() + ": Not a regular file (a folder, a device or a pipe)");
    }
    fs::remove(fifo);
    fs::remove(dir);
}

TEST(Isotope, ProcessTable) {
    auto& table = isotope_table();
    table.clear();
    // The second "Isotopes" line is ignored, so a load adds one isotope. Loading twice appends,
    // which gives two equal entries to tell apart below.
    fs::path p = write_temp("proc.txt", std::string(kMinimal) + "Isotopes: Fe57\n");
    isotope_table_load(table, p);
    isotope_table_load(table, p);
    fs::remove(p);
    // isotope_find matches the name as well as the display name, so after this change "Fe57" fits
    // the first entry by name and the second by display name.
    table[1].display_name = u"Fe57";  // the identifier of the first one
    table[1].name = u"Other";
    EXPECT_EQ(isotope_count(), 2u);
    EXPECT_EQ(isotope_find(u"57Fe"), &table[0]);
    EXPECT_EQ(isotope_find(u"Fe57"), &table[0]);  // the first in table order
    EXPECT_EQ(isotope_find(u"Other"), &table[1]);
    EXPECT_EQ(isotope_find(u"fe57"), nullptr);
    EXPECT_EQ(&isotope_at(1), &table[1]);
    try {
        isotope_at(2);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    table.clear();
}

}  // namespace
}  // namespace ost
