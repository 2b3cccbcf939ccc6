/*
 * Checks the model self-test by comparing its pass or fail result and the text it logs with what
 * is expected. Several cases hand a constant curve to the check of a single model, altered in one
 * respect such as a drift of the derivative path or another area expression. The last case runs
 * the whole registry once, reads the log file back and passes its text to the registry and README
 * checks. The isotope table is shared by the whole process, so a case that empties it must put it
 * back.
 */
#include "core/model/model_self_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "core/spectrum/isotope.h"
#include "core/subspec/param_desc.h"
#include "core/text/data_files.h"
#include "tests/support/readme.h"

namespace ost {
namespace {

namespace fs = std::filesystem;

// Loads the table only while it is empty, so cases can call this in any order without loading the
// data twice.
void ensure_isotopes() {
    if (isotope_table().empty())
        isotope_table_load(isotope_table(), fs::path(find_data_file(u"isotope.txt")));
}

// A constant curve p[0]; the derivative path can be made to drift by some
// ulp at one point, and the area expression is a given text.
class ConstSubSpec : public ISubSpec, public ISubSpecArea {
public:
    // Number of steps to the next larger double by which calcDerivs raises its value at
    // drift_point; 0 keeps both paths equal.
    int drift_ulp = 0;
    size_t drift_point = 500;
    // The 20 is the width of the range the self-test samples, so by default the expression agrees
    // with the area under the constant.
    std::u16string area = u"[0:a]*20";

    ConstSubSpec() { desc_ = make_param_desc(u"a", u"%.3f", 0, -param_inf, param_inf, true); }
    size_t paramCount() const override { return 1; }
    size_t shapeParamCount() const override { return 1; }
    void calc(std::span<const double> x, std::span<const double> p, double* out) const override {
        for (size_t i = 0; i < x.size(); ++i) out[i] = p[0];
    }
    // Writes two doubles per point, the value and then the partial by p[0], so out must hold 2 ·
    // x.size() entries. The drift touches the value only; the partial of a constant curve stays 1.
    void calcDerivs(std::span<const double> x, std::span<const double> p,
                    std::span<double> out) const override {
        for (size_t i = 0; i < x.size(); ++i) {
            double v = p[0];
            if (i == drift_point)
                for (int k = 0; k < drift_ulp; ++k) v = std::nextafter(v, 1e300);
            out[2 * i] = v;
            out[2 * i + 1] = 1;
        }
    }
    void initialGuess(const SpectrumEstimate&, std::span<double> p) const override { p[0] = 0.05; }
    const ParamDesc& paramDesc(size_t) const override { return desc_; }
    std::u16string name() const override { return u"Const"; }
    std::vector<int64_t> paramGroups() const override { return {}; }
    SubSpecPtr clone() const override { return nullptr; }
    std::u16string area_expr(size_t) const override { return area; }

private:
    ParamDesc desc_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every built type passes; the others are named as not available.
void check_registry_log(const std::string& text) {
    // rfind with start 0 can match only at the beginning, so this asks whether the log opens with
    // the baseline's three lines.
    EXPECT_EQ(text.rfind(
                  "Testing Baseline [auto,scaled]\nΔN₀=0.000 c=0.000 v₀=0.000 \nTest PASSED.\n", 0),
              0u)
        << text;

    auto lines = lines_of(text);
    int passed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A record is a heading followed either by one line that replaces the test, or by a
        // parameter line and then the verdict, hence the looks at i + 1 and i + 2.
        if (lines[i].rfind("Testing ", 0) != 0) continue;
        const std::string name = lines[i].substr(8);
        // ASSERT leaves only this function, so the caller still goes on to its README check after
        // a failure here.
        ASSERT_LT(i + 1, lines.size());
        if (lines[i + 1].rfind("Not tested: Model not available: ", 0) == 0) {
            EXPECT_EQ(lines[i + 1], "Not tested: Model not available: " + name);
            continue;
        }
        // Its set-up declines without a file chooser, before any parameter line.
        if (name == "Spectrum") {
            EXPECT_EQ(lines[i + 1], "Test FAILED! (Spectrum)");
            continue;
        }
        ASSERT_LT(i + 2, lines.size()) << name;
        EXPECT_EQ(lines[i + 2], "Test PASSED.") << name << "\n" << text;
        ++passed;
    }
    // The newline closing each entry makes the match cover the name to its end, so a heading with
    // a further suffix does not count.
    for (const char* built :
         {"Testing Baseline\n", "Testing Lorentz singlet\n", "Testing PseudoVoigt singlet\n",
          "Testing PseudoVoigt doublet\n", "Testing PseudoVoigt sextet\n",
          "Testing Voigt singlet\n", "Testing Voigt doublet\n", "Testing Voigt sextet [simple]\n"})
        EXPECT_NE(text.find(built), std::string::npos) << built;
    // A lower bound, so further types that pass do not break the check.
    EXPECT_GE(passed, 11);
    EXPECT_EQ(text.find("Error: "), std::string::npos) << text;
    // Without the many-state model its checks are reported once as not run.
    if (text.find("Not tested: Model not available: Many-state superparamagnetic relaxation\n") !=
        std::string::npos) {
        EXPECT_TRUE(text.ends_with(
            "Not tested: Model not available: Many-state superparamagnetic relaxation\n"))
            << text;
    }
}

// The README tells what the self-test logs for the measured-spectrum type;
// it must say what the run actually writes.
void check_readme_tells_the_spectrum_outcome(const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    // Both loops stop once outcome is set, so a later record cannot replace it. The prefix "Test "
    // with its space does not match a "Testing " heading.
    std::string outcome;
    // The first outcome line after the type's heading.
    for (size_t i = 0; i < lines.size() && outcome.empty(); ++i)
        if (lines[i] == "Testing Spectrum")
            for (size_t j = i + 1; j < lines.size() && outcome.empty(); ++j)
                if (lines[j].starts_with("Not tested: ") || lines[j].starts_with("Test "))
                    outcome = lines[j];
    ASSERT_FALSE(outcome.empty());

    const std::string readme = test::readme_words();
    ASSERT_FALSE(readme.empty());
    if (outcome == "Not tested: Model not available: Spectrum")
        EXPECT_NE(readme.find("\"Not tested: Model not available: <name>\" for types that are not "
                              "built yet, the measured-spectrum type \"Spectrum\" among them"),
                  std::string::npos);
    else {
        EXPECT_EQ(outcome, "Test FAILED! (Spectrum)");
        EXPECT_NE(readme.find("\"Test FAILED! (Spectrum)\" for the measured-spectrum type"),
                  std::string::npos);
    }
}

// Swapping with an empty vector empties the shared table for one run, and the second swap puts the
// same entries back. That happens before the expectation, so later cases find the table as it was
// even if the text differs.
TEST(ModelSelfTest, NoIsotopesWritesOneErrorLine) {
    ensure_isotopes();
    std::vector<Isotope> saved;
    saved.swap(isotope_table());
    std::ostringstream log;
    run_model_selftest(log);
    saved.swap(isotope_table());
    EXPECT_EQ(log.str(), "ERROR: no isotopes available.\n");
}

// Two steps of drift are still accepted; the next case shows that three are not. The summed area
// is 0.05 · 20 · 1000 / 999 ≈ 1.001, close enough to 1 to pass, and a pass logs nothing beyond the
// parameter line.
TEST(ModelSelfTest, AgreeingPathsAndMatchingAreaPass) {
    // The plain pointer serves only to set the fields. SubSpecPtr takes the object over in the
    // call, so raw must not be used afterwards.
    auto* raw = new ConstSubSpec;
    raw->drift_ulp = 2;
    std::ostringstream log;
    const double p[] = {0.05};  // area 0.05·20 = 1
    EXPECT_TRUE(selftest_check_model(SubSpecPtr(raw), p, log));
    EXPECT_EQ(log.str(), "a=0.050 \n");
}

TEST(ModelSelfTest, ThreeUlpAtOnePointWritesTheTable) {
    auto* raw = new ConstSubSpec;
    raw->drift_ulp = 3;
    raw->drift_point = 999;
    std::ostringstream log;
    const double p[] = {0.05};
    EXPECT_FALSE(selftest_check_model(SubSpecPtr(raw), p, log));
    // Repeats the drift of calcDerivs. nextafter uses its second argument only for the direction,
    // so 1.0 here and 1e300 there give the same double.
    const double b = std::nextafter(std::nextafter(std::nextafter(0.05, 1.0), 1.0), 1.0);
    // One row for the one differing point, index 999 at v = 10: the curve's value, the derivative
    // path's value and the first minus the second, negative here. The sum below it is positive, b
    // - 0.05.
    const std::string expected =
        std::string("a=0.050 \n") + "   v     " + std::string(10, ' ') + "F2" +
        std::string(11, ' ') + std::string(8, ' ') + "dFda2" + std::string(10, ' ') +
        std::string(8, ' ') + "delta" + std::string(10, ' ') + "  deltau  \n" +
        fmt::format("{:8.5f} {:22.15e} {:22.15e} {:22.15e} 11\n", 10.0, 0.05, b, 0.05 - b) +
        fmt::format("Sum diff={:22.15e}\n", b - 0.05);
    EXPECT_EQ(log.str(), expected);
}

TEST(ModelSelfTest, AreaMismatchIsReported) {
    auto* raw = new ConstSubSpec;
    raw->area = u"1";
    std::ostringstream log;
    // The self-test sums 1000 points spaced 20/999 apart, so a constant p has the area p · 20 ·
    // 1000 / 999. Solved for 0.985 this gives p ≈ 0.0492, logged as 0.049.
    const double p[] = {0.985 * 999 / 20 / 1000};
    EXPECT_FALSE(selftest_check_model(SubSpecPtr(raw), p, log));
    EXPECT_EQ(log.str(), "a=0.049 \nArea: 0.985, should be 1, error=1.5%\n");
}

// A note follows an area line only where the numerical area falls short.
TEST(ModelSelfTest, AreaNoteFollowsAShortfallOnly) {
    const std::pair<double, const char*> cases[] = {
        {0.985, "a=0.049 \nArea: 0.985, should be 1, error=1.5% (tails)\n"},
        {1.015, "a=0.051 \nArea: 1.015, should be 1, error=-1.5%\n"},
    };
    for (const auto& [area, expected] : cases) {
        auto* raw = new ConstSubSpec;
        raw->area = u"1";
        std::ostringstream log;
        const double p[] = {area * 999 / 20 / 1000};
        EXPECT_FALSE(selftest_check_model(SubSpecPtr(raw), p, log, "tails"));
        EXPECT_EQ(log.str(), expected);
    }
}

// Only the fixed start of the message is compared; the reason after it is left open.
TEST(ModelSelfTest, UncompilableAreaExpressionFails) {
    auto* raw = new ConstSubSpec;
    raw->area = u"[nope]";
    std::ostringstream log;
    const double p[] = {0.05};
    EXPECT_FALSE(selftest_check_model(SubSpecPtr(raw), p, log));
    EXPECT_NE(log.str().find("Area: the area expression does not compile: "), std::string::npos);
}

// No parameters are passed, so they come from initialGuess, which sets a to 0.05, and the default
// area expression then gives 1.
TEST(ModelSelfTest, SelftestModelTakesStartingValues) {
    std::ostringstream log;
    EXPECT_TRUE(selftest_model(SubSpecPtr(new ConstSubSpec), log));
    EXPECT_EQ(log.str(), "a=0.050 \n");
}

// One run of the whole registry (it takes seconds) serves every check of it:
// the log file replaces an old one in the current directory, and its text
// is what the registry and the README expect.
TEST(ModelSelfTest, RegistryRunWritesItsLogFileAndPassesEveryBuiltType) {
    ensure_isotopes();
    const fs::path old = fs::current_path();
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir =
        fs::temp_directory_path() / ("ost_model_self_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The log goes to the current directory, which applies to the whole process. It is therefore
    // set back right after the run, and before the temporary directory is removed.
    fs::current_path(dir);
    { std::ofstream(model_test_log_name) << "old content that must go\n"; }
    // The stream above is a temporary that closes at the end of its statement, so the old content
    // is in the file before the run opens it.
    run_model_selftest();
    fs::current_path(old);
    std::ifstream in(dir / model_test_log_name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    EXPECT_EQ(text.find("old content"), std::string::npos);
    check_registry_log(text);
    check_readme_tells_the_spectrum_outcome(text);
}

}  // namespace
}  // namespace ost
