/*
 * Runs Lua-scripted line models through the same sub-spectrum interface as the built-in ones and
 * checks values, partials, cloning, failures and threading. A test writes a script to a temporary
 * folder, loads it into the script state shared by the whole process, creates an instance by name
 * from the factory and evaluates it through values() and derivs(). The results are compared with
 * built-in lines, central differences or numbers worked by hand. Script errors during evaluation
 * reach the log and not the caller, so many tests also read the log through LogWatch. Loaded
 * models stay registered and a taken name is refused, so each script here needs a name of its own.
 * Tests that switch the global use_all_cpu_cores off set it to true again.
 */
#include "models/scripted/lua_sub_spec.h"

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fit/fit_model.h"
#include "core/model/model_interfaces.h"
#include "core/model/spectrum_model.h"
#include "core/spectrum/spectrum_data.h"
#include "core/subspec/lorentz.h"
#include "tests/core/subspec/model_harness.h"
#include "tests/models/scripted/script_fixture.h"

namespace ost {
namespace {

using test::LogWatch;
using test::make_script;
using test::ScriptDir;
using test::simple_model;
using testing::ModelCase;

// Loads one throw-away model script and creates an instance of it.
SubSpecPtr load_and_make(const ScriptDir& dir, const std::string& file, const std::string& text,
                         std::u16string_view name, const Isotope* isotope = nullptr) {
    // The support library and the examples must be in the script state before a model is loaded
    // into it; repeated calls do nothing, because the set-up sits behind a static.
    test::load_examples();
    lua_load_model(dir.write(file, text));
    // The name passed in must match the name field inside the script text, since the factory looks
    // the model up by that and not by its file name.
    return SubSpecFactory::instance().create_by_name(name, isotope);
}

// Evaluates into a buffer filled with 99, so a point that calc leaves unwritten shows up as 99 and
// can't pass for a computed or zeroed value.
std::vector<double> values(const ISubSpec& s, std::span<const double> x,
                           std::span<const double> p) {
    std::vector<double> out(x.size(), 99);
    s.calc(x, p, out.data());
    return out;
}

std::vector<double> derivs(const ISubSpec& s, std::span<const double> x,
                           std::span<const double> p) {
    // Each point takes one value and one partial per parameter: 3 points of a two-parameter model
    // need 3 * (2 + 1) = 9 elements.
    std::vector<double> out(x.size() * (s.paramCount() + 1), 99);
    s.calcDerivs(x, p, out);
    return out;
}

// Evenly spaced points with both ends included: grid(-10, 10, 1001) has a step of 0.02. It needs n
// of at least 2, because n = 1 divides zero by zero.
std::vector<double> grid(double from, double to, size_t n) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = from + (to - from) * double(i) / double(n - 1);
    return x;
}

TEST(LuaSubSpec, ExamplesThroughTheModelHarness) {
    // The harness evaluates long axes through a script, so the limit is raised for the length of
    // the test; on a loaded machine the default could end a sound call with an error.
    const test::GenerousTimeLimit limit;
    const Isotope* fe = &test::fe57();
    // Builds a factory instead of an instance, so each call of row.make() creates a new
    // sub-spectrum. The inner lambda copies the name view, which stays valid because the names are
    // string literals.
    auto maker = [fe](std::u16string_view name, bool iso) {
        return [name, iso, fe] { return make_script(name, iso ? fe : nullptr); };
    };
    const std::vector<ModelCase> rows = {
        {"Lorentz [script] centred", maker(u"Lorentz singlet [script]", false), {1, 0, 1}},
        {"Lorentz [script] narrow", maker(u"Lorentz singlet [script]", false), {2.5, -1.3, 0.19}},
        {"Gauss [script]", maker(u"Gauss line [script]", false), {1, 0.4, 0.3}},
        {"Gauss [script] wide", maker(u"Gauss line [script]", false), {3, -2, 1.7}},
        {"Sextet [script]",
         maker(u"Lorentz sextet [script]", true),
         {1, 0.3, 0.05, 330, 0.25},
         {},
         std::nullopt,
         -2000,
         2000,
         400001},
        {"Sextet [script] small field",
         maker(u"Lorentz sextet [script]", true),
         {2, -0.2, -0.1, 120, 0.4},
         {},
         std::nullopt,
         -2000,
         2000,
         400001},
    };
    for (const ModelCase& row : rows) {
        SCOPED_TRACE(row.label);
        testing::check_model_structure(row.make());
        testing::check_model(row);
    }
}

// The script computes the built-in Lorentz line, partials included.
TEST(LuaSubSpec, ScriptedLorentzEqualsTheBuiltIn) {
    const SubSpecPtr script = make_script(u"Lorentz singlet [script]");
    SubSpecPtr builtin;
    // create hands the instance back through its first argument. Going to the class directly makes
    // sure the reference is the built-in line and not a factory entry.
    SubSpecImpl<LorenzLine>::create(builtin, nullptr, nullptr);
    const std::vector<double> x = grid(-10, 10, 1001);
    // The three sets cover a line centred on the axis, a narrow shifted one and one with a
    // negative first parameter.
    for (const std::vector<double>& p :
         {std::vector<double>{1, 0, 0.2425}, std::vector<double>{2.5, -1.3, 0.19},
          std::vector<double>{-1.5, 4, 3.5}}) {
        const auto a = values(*script, x, p), b = values(*builtin, x, p);
        const auto da = derivs(*script, x, p), db = derivs(*builtin, x, p);
        // The tolerance is absolute for values below 1 and relative above: a value of 50 may
        // differ by 5e-11, a value of 0.001 by 1e-12.
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-12 * std::max(1.0, std::abs(b[i]))) << i;
        // The index printed on failure runs over rows of four, so i / 4 is the point and i % 4 the
        // column, with column 0 the value.
        for (size_t i = 0; i < da.size(); ++i)
            EXPECT_NEAR(da[i], db[i], 1e-12 * std::max(1.0, std::abs(db[i]))) << i;
    }
}

TEST(LuaSubSpec, InstanceOperations) {
    const SubSpecPtr s = make_script(u"Gauss line [script]");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name(), u"Gauss line [script]");
    EXPECT_EQ(s->paramCount(), 3u);
    EXPECT_EQ(s->shapeParamCount(), 3u);
    EXPECT_EQ(s->paramGroups(), (std::vector<int64_t>{0, 1, 2}));
    // Starting from -1 shows that the guess overwrites every slot, including the second one, whose
    // expected value is 0.
    std::vector<double> p(3, -1);
    s->initialGuess(SpectrumEstimate{}, p);
    EXPECT_EQ(p, (std::vector<double>{1, 0, 0.3}));
    // The number passed in comes back inside the brackets of the expression.
    EXPECT_EQ(side_interface<ISubSpecArea>(s)->area_expr(4), u"[4:I]");
    const auto types = side_interface<IDistVarTypes>(s)->distVarTypes();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].kind, quantity::shift);
    const auto area = side_interface<IAAParam>(s)->areaParams();
    EXPECT_EQ(std::vector<int64_t>(area.begin(), area.end()), std::vector<int64_t>{0});

    // No points: nothing is written and nothing is called.
    double guard = 5;
    s->calc({}, p, &guard);
    // The span is empty but points at the guard, so a stray write to its start would change the 5
    // checked below.
    s->calcDerivs({}, p, std::span<double>(&guard, size_t{0}));
    EXPECT_EQ(guard, 5);
}

// For m = 2 and n = 3 the value of point 2 and its partial by parameter 2
// land where calcDerivs puts them (value, then one partial per parameter).
TEST(LuaSubSpec, DerivativeLayout) {
    ScriptDir dir;
    const SubSpecPtr s = load_and_make(
        dir, "layout.lua",
        "return { name = \"Layout probe\", params = { { name = \"a\" }, { name = \"b\" } },"
        " F = function(x, p) return p[1] * x + p[2] * x * x end }",
        u"Layout probe");
    ASSERT_TRUE(s);
    const std::vector<double> x = {1, 2, 3}, p = {10, 100};
    // Row of x = 2: the value is 10 * 2 + 100 * 4 = 420, the partial by p[1] is x = 2 and by p[2]
    // is x * x = 4. It fills elements 3 to 5, as point i starts at i * (2 + 1).
    EXPECT_EQ(derivs(*s, x, p), (std::vector<double>{110, 1, 1, 420, 2, 4, 930, 3, 9}));
    EXPECT_EQ(values(*s, x, p), (std::vector<double>{110, 420, 930}));
}

// A two-parameter model "a", "b" whose F returns `expr`.
std::string two_param_model(const std::string& name, const std::string& expr) {
    // The name and the expression are pasted in unescaped: a quote in the name would break the
    // script, and the expression has to fit between "return" and "end".
    return "return { name = \"" + name +
           "\", params = { { name = \"a\" }, { name = \"b\" } },"
           " F = function(x, p) local a, b = p[1], p[2] return " +
           expr + " end }\n";
}

// That model loaded from `name`.lua and made under its name.
SubSpecPtr two_param_sub_spec(const ScriptDir& dir, const std::string& name,
                              const std::string& expr) {
    // One name serves as file name, script name and look-up key, so the three can't drift apart;
    // the factory takes UTF-16, hence the conversion.
    return load_and_make(dir, name + ".lua", two_param_model(name, expr), from_utf8(name));
}

// max, min, floor and ceil take parameters: the derivative call gives the
// value of calc bit for bit and the partials of central differences (all
// points lie away from kinks and steps, so the differences are smooth).
TEST(LuaSubSpec, PiecewiseMathFunctionsCarryPartials) {
    ScriptDir dir;
    struct Case {
        const char* name;
        const char* expr;
        std::vector<double> p;
    };
    const Case cases[] = {
        // The branch changes along x: a below 2·x at the last points.
        {"Pw max", "math.max(a, b * x) * x", {1.5, 2.0}},
        {"Pw max3", "math.max(0.5, a * x, b)", {0.8, 1.3}},
        {"Pw min", "math.min(a * x, b) + a", {1.5, 2.0}},
        {"Pw min3", "math.min(b, 3, a * a * x)", {1.1, 2.5}},
        {"Pw floor", "math.floor(a * x) + b * x", {1.3, 0.7}},
        {"Pw ceil", "math.ceil(a - x) * b + a * x", {2.2, 1.7}},
        {"Pw mixed", "math.exp(-math.max(a, 0) * x) * math.abs(math.min(b, -0.2))", {0.4, -0.9}},
    };
    // New points or parameters must keep clear of the switches by far more than the step h. In "Pw
    // min" the branch changes at x = 2 / 1.5 = 1.333, so 1.35 already takes b. In "Pw floor" the
    // products a * x run from 0.39 to 2.73 and none is near a whole number.
    const std::vector<double> x = {0.3, 0.55, 0.9, 1.35, 2.1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SubSpecPtr s = two_param_sub_spec(dir, c.name, c.expr);
        ASSERT_TRUE(s);
        LogWatch watch;
        const auto v = values(*s, x, c.p);
        const auto d = derivs(*s, x, c.p);
        // An empty log matters here, because a script error leaves zeros behind and does not
        // throw.
        EXPECT_EQ(watch.added(), "");
        for (size_t i = 0; i < x.size(); ++i) {
            // With two parameters a row has three elements, so i * 3 is the value column and i * 3
            // + 1 + j the partial by parameter j.
            EXPECT_EQ(d[i * 3], v[i]) << "x = " << x[i];
            for (size_t j = 0; j < 2; ++j) {
                // A central difference with this step has a truncation error of the order of h
                // squared, 1e-12, and a rounding error near 1e-16 / 1e-6 = 1e-10. Both stay well
                // under the tolerance of 1e-7; a much smaller h would let the rounding grow.
                const double h = 1e-6;
                std::vector<double> up = c.p, down = c.p;
                up[j] += h;
                down[j] -= h;
                const double slope = (values(*s, x, up)[i] - values(*s, x, down)[i]) / (2 * h);
                EXPECT_NEAR(d[i * 3 + 1 + j], slope, 1e-7 * std::max(1.0, std::abs(slope)))
                    << "x = " << x[i] << ", parameter " << j;
            }
        }
    }
    {
        // On a tie the first argument is the branch taken.
        const SubSpecPtr s =
            load_and_make(dir, "tie.lua",
                          two_param_model("Pw tie", "math.max(a, b) + math.min(b, a)"), u"Pw tie");
        ASSERT_TRUE(s);
        EXPECT_EQ(derivs(*s, std::vector<double>{1}, std::vector<double>{2, 2}),
                  (std::vector<double>{4, 1, 1}));
    }
}

// Other math functions have no derivative rule: a parameter reaching one
// is an error that names it, while calc and plain-number uses still work.
TEST(LuaSubSpec, MathFunctionsWithoutDerivativesNameThemselves) {
    ScriptDir dir;
    struct Case {
        const char* name;
        const char* expr;
        const char* function;  // named in the log line; null: no error
    };
    // The parameter is the first argument in the fmod and asin rows and the second in the atan2
    // row. In the last row the functions see only x and literals, which are plain numbers in the
    // derivative call too.
    const Case cases[] = {
        {"Nd fmod", "math.fmod(a, 2) * x", "math.fmod"},
        {"Nd asin", "math.asin(a / 4) + b", "math.asin"},
        {"Nd atan2", "math.atan2(x, b) * a", "math.atan2"},
        {"Nd plain", "math.fmod(x, 0.5) * a + math.asin(0.25) * b", nullptr},
    };
    const std::vector<double> x = {0.3, 1.7}, p = {1.5, 0.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SubSpecPtr s = two_param_sub_spec(dir, c.name, c.expr);
        ASSERT_TRUE(s);
        LogWatch watch;
        const auto v = values(*s, x, p);
        // A failed evaluation would leave 0 here, so a nonzero value shows that calc went through:
        // "Nd fmod" gives 1.5 * 1.7 = 2.55.
        EXPECT_NE(v[1], 0.0);
        EXPECT_EQ(watch.added(), "") << "plain numbers pass";
        const auto d = derivs(*s, x, p);
        // The watch still counts from before calc. Since calc logged nothing, this text belongs to
        // the derivative call alone.
        const std::string line = watch.added();
        if (!c.function) {
            EXPECT_EQ(line, "");
            // The expression is linear in a and b, so the partials are their factors: fmod(0.3,
            // 0.5) = 0.3 and fmod(1.7, 0.5) = 0.2 for a, asin(0.25) for b at both points.
            EXPECT_EQ(d, (std::vector<double>{v[0], std::fmod(0.3, 0.5), std::asin(0.25), v[1],
                                              std::fmod(1.7, 0.5), std::asin(0.25)}));
            continue;
        }
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(line.rfind("ERROR: ", 0), 0u) << line;
        EXPECT_NE(line.find(std::string(c.function) + " does not take"), std::string::npos) << line;
        // There are two points but one line: the error is reported per call, not per point.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
}

// A failing script leaves zeros (or what it wrote before failing) and one
// log line per call; the rest of the model computes as before.
TEST(LuaSubSpec, BrokenScriptsLogAndLeaveZeros) {
    ScriptDir dir;
    struct Case {
        const char* name;
        const char* body;
        std::vector<double> expected;  // values at x = 1, 2, 3
        const char* log;               // start of the one log line
    };
    // "Broken runtime" returns p[1] = 1 at x = 1 and raises its error at x = 2, so the first value
    // stays and the other two are 0. The other bodies fail at the first point.
    const Case cases[] = {
        {"Broken runtime",
         "if x > 1.5 then error('bad point') end return p[1]",
         {1, 0, 0},
         "ERROR: "},
        {"Broken nil", "return nil + x", {0, 0, 0}, "ERROR: "},
        {"Broken two results",
         "return x, x",
         {0, 0, 0},
         "ERROR: F must return one value, it returned more"},
        {"Broken no result",
         "return",
         {0, 0, 0},
         "ERROR: F must return one number, it returned nothing"},
        {"Broken text result",
         "return 'x'",
         {0, 0, 0},
         "ERROR: F must return one number, it returned string"},
        {"Broken table error", "error({})", {0, 0, 0}, "ERROR: (error object is a table value)"},
    };
    const std::vector<double> x = {1, 2, 3}, p = {1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SubSpecPtr s = load_and_make(dir, std::string(c.name) + ".lua",
                                           simple_model(c.name, c.body), from_utf8(c.name));
        ASSERT_TRUE(s);
        LogWatch watch;
        EXPECT_EQ(values(*s, x, p), c.expected);
        // Read before the derivative call below, which fails too and would add its own line.
        const std::string line = watch.added();
        EXPECT_EQ(line.rfind(c.log, 0), 0u) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        const auto d = derivs(*s, x, p);
        // One parameter makes rows of two: element 2 is the value at x = 2 and element 5 the
        // partial at x = 3. Both lie at points where every case has failed, "Broken runtime"
        // included.
        EXPECT_EQ(d[2], 0.0);
        EXPECT_EQ(d[5], 0.0);

        // In a model the broken part adds nothing; the Lorentz line stays.
        SpectrumModel model;
        model.append_subspec(
            SubSpecFactory::instance().create_by_name(u"Lorentz singlet", nullptr));
        model.append_subspec(s);
        std::vector<double> with(3), alone(3);
        // The model takes its parameters in the order the parts were appended: three for the
        // Lorentz line, then one for the broken script. The reference model gets just the first
        // three.
        const std::vector<double> mp = {1, 0, 0.5, 1};
        model.calc(x, mp, with);
        SpectrumModel only;
        only.append_subspec(SubSpecFactory::instance().create_by_name(u"Lorentz singlet", nullptr));
        only.calc(x, std::span<const double>(mp).first(3), alone);
        // "Broken runtime" still adds 1 at x = 1, so the comparison holds only for scripts that
        // fail at every point. Adding zeros changes no bit, which allows exact equality.
        if (c.expected == std::vector<double>{0, 0, 0}) {
            EXPECT_EQ(with, alone);
        }
    }
}

TEST(LuaSubSpec, InitializeRunsPerInstanceAndPerClone) {
    ScriptDir dir;
    // calls belongs to the loaded script and is shared by its instances, while n is a local of one
    // initialize call, captured by the function it returns. This lets a result tell which instance
    // computed it.
    const std::string script =
        "local calls = 0\n"
        "return { name = \"Counting model\", params = { { name = \"a\", value = 1 } },\n"
        "  initialize = function(iso)\n"
        "    calls = calls + 1\n"
        "    ost.log('initialize ' .. calls .. ' ' .. tostring(iso.natural_width))\n"
        "    local n = calls\n"
        "    return function(x, p) return p[1] * n end\n"
        "  end }\n";
    const Isotope* fe = &test::fe57();
    // Made before the instance, so that the line logged by the first initialize is counted.
    LogWatch watch;
    const SubSpecPtr s = load_and_make(dir, "count.lua", script, u"Counting model", fe);
    ASSERT_TRUE(s);
    const SubSpecPtr c = s->clone();
    ASSERT_TRUE(c);
    // The clone starts with a single owner, so releasing c releases it.
    EXPECT_EQ(c->ref_count(), 1);
    EXPECT_EQ(static_cast<LuaSubSpec&>(*c).isotope(), fe);
    // Two lines mean that initialize ran once for the instance and once more for the clone. The
    // equal width shows that the clone was given the isotope as well.
    EXPECT_EQ(watch.added(), "initialize 1 0.097\r\ninitialize 2 0.097\r\n");
    const std::vector<double> x = {1}, p = {3};
    EXPECT_EQ(values(*s, x, p), std::vector<double>{3});  // its own instance
    // The clone captured n = 2, hence 3 * 2 = 6, while the first instance keeps n = 1 and gives 3.
    // Creating the clone has not replaced the function of the original.
    EXPECT_EQ(values(*c, x, p), std::vector<double>{6});
    EXPECT_THROW(SubSpecFactory::instance().create_by_name(u"Counting model", nullptr),
                 std::runtime_error)
        << "a model with initialize needs an isotope";
}

TEST(LuaSubSpec, InitializeFailures) {
    ScriptDir dir;
    const Isotope* fe = &test::fe57();
    {
        LogWatch watch;
        // Level 0 in error() keeps Lua from putting the file and line before the message, so the
        // log text can be compared as a whole.
        const SubSpecPtr s =
            load_and_make(dir, "initfail.lua",
                          "return { name = \"Init fails\", params = { { name = \"a\" } },"
                          " initialize = function(iso) error('no instance today', 0) end }",
                          u"Init fails", fe);
        // An error inside initialize gives a null pointer and a log line, unlike a missing
        // isotope, which throws. Callers have to handle both.
        EXPECT_FALSE(s);
        EXPECT_EQ(watch.added(),
                  "Exception: Model initialize function failed: no instance today\r\n");
    }
    {
        // initialize returning nil: invoke gets nil and says so.
        const SubSpecPtr s = load_and_make(dir, "initnil.lua",
                                           "return { name = \"Init nil\", params = { { name = "
                                           "\"a\" } }, initialize = function(iso) end }",
                                           u"Init nil", fe);
        ASSERT_TRUE(s);
        // The reference Lua hands out for nil is -1. The instance is still created, and the
        // problem surfaces at the first evaluation, as a zero and a log line.
        EXPECT_EQ(static_cast<LuaSubSpec&>(*s).instance_ref(), -1);
        LogWatch watch;
        EXPECT_EQ(values(*s, std::vector<double>{1}, std::vector<double>{1}),
                  std::vector<double>{0});
        EXPECT_EQ(watch.added(),
                  "ERROR: the model has no F to evaluate (initialize returned nil)\r\n");
    }
    {
        // A script model may not use another script model: refused, no deadlock.
        LogWatch watch;
        // initialize runs while this thread already holds the script state, so creating a second
        // script model from there would have to enter the state again.
        const SubSpecPtr s = load_and_make(
            dir, "nested.lua",
            "return { name = \"Nested script\", params = { { name = \"a\" } }, initialize = "
            "function(iso) local inner = ost.submodel('Gauss line [script]', iso) "
            "return function(x, p) return inner:eval(x, {p[1], 0, 1}) end end }",
            u"Nested script", fe);
        EXPECT_FALSE(s);
        const std::string log = watch.added();
        EXPECT_NE(log.find("Error creating submodel from Lua: a script model can't use another "
                           "script model (Gauss line [script])\r\n"),
                  std::string::npos)
            << log;
        // The refusal is raised as an error inside the script, which ends initialize; that is why
        // a second message follows the first.
        EXPECT_NE(log.find("Exception: Model initialize function failed: "), std::string::npos)
            << log;
    }
}

// A thread that is running a script cannot enter the script state again:
// creation is refused and evaluation logs instead of deadlocking.
TEST(LuaSubSpec, NoReentryFromAScript) {
    // Created before the lock is taken, because creation under the lock is refused, as the first
    // check below shows.
    const SubSpecPtr gauss = make_script(u"Gauss line [script]");
    // The temporary instance is gone after this statement, so the reference relies on the model
    // description outliving it.
    const LuaModelDesc& sextet =
        static_cast<const LuaSubSpec&>(*make_script(u"Lorentz sextet [script]", &test::fe57()))
            .model();
    LogWatch watch;
    {
        // Holding the lock puts this thread in the position of one that is running a script,
        // without needing a script that calls back.
        LuaCallLock lock;
        EXPECT_THROW(LuaSubSpec(&sextet, &test::fe57()), std::runtime_error);
        // The 7 must turn into 0: a refused evaluation clears its output and doesn't leave old
        // numbers there.
        std::vector<double> out = {7};
        gauss->calc(std::vector<double>{0}, std::vector<double>{1, 0, 0.3}, out.data());
        EXPECT_EQ(out[0], 0);
    }
    // The one line comes from calc; the refused creation reports through its exception and logs
    // nothing.
    EXPECT_EQ(watch.added(), "ERROR: a script model can't evaluate another script model\r\n");
}

// Baseline, a scripted Lorentz line and a scripted Gauss line, fitted to a
// simulated spectrum with all cores and with one: the same χ² and values.
struct ScriptFit {
    SpectrumModel model;
    SpectrumData data;
    std::vector<double> start;

    // The order of the appends fixes the parameter order: 0 to 2 for the baseline, 3 to 5 for the
    // Lorentz line, 6 to 8 for the Gauss line. truth, start and the mask in fit() follow it.
    ScriptFit() {
        model.append_subspec(SubSpecFactory::instance().create_by_name(u"Baseline", nullptr));
        model.append_subspec(make_script(u"Lorentz singlet [script]"));
        model.append_subspec(make_script(u"Gauss line [script]"));
        const std::vector<double> truth = {1e6, 0, 0, 4e4, -1.1, 0.3, 2.5e4, 1.4, 0.5};
        data.x_values = grid(-6, 6, 1024);
        data.counts.resize(data.x_values.size());
        use_all_cpu_cores = false;
        model.calc(data.x_values, truth, data.counts);
        use_all_cpu_cores = true;
        // The seed is fixed, so each ScriptFit built in the process holds the same noisy counts.
        std::mt19937 rng(7);
        for (double& c : data.counts) c = std::poisson_distribution<long>(c)(rng);
        data.stddevs.resize(data.counts.size());
        // The deviation of a Poisson count is its square root, about 1000 for the baseline of 1e6.
        for (size_t i = 0; i < data.counts.size(); ++i) data.stddevs[i] = std::sqrt(data.counts[i]);
        data.update_estimates();
        start = {1.01e6, 0, 0, 3e4, -1.0, 0.35, 2e4, 1.3, 0.45};
    }

    double fit(bool parallel, std::vector<double>& out) {
        use_all_cpu_cores = parallel;
        // The two false entries are baseline parameters that are 0 both in the simulated truth and
        // in the start values.
        std::vector<bool> mask = {true, false, false, true, true, true, true, true, true};
        DenseMatrix covariance, vectors;
        double chi2 = 0, reduced = 0;
        int iterations = 0;
        FitExitCode code{};
        fit_model(model, data, start, mask, {}, {}, FitSettings{}, out, covariance, vectors, chi2,
                  reduced, iterations, code, nullptr);
        use_all_cpu_cores = true;
        EXPECT_LE(static_cast<int>(code), 3) << "the fit converges";
        return chi2;
    }
};

TEST(LuaSubSpec, ManyThreadsGiveTheSameChiSquareAsOne) {
    const test::GenerousTimeLimit limit;
    ScriptFit f;
    std::vector<double> one, many;
    // A failing script leaves zeros in both runs, which could then agree with each other; the
    // empty log at the end rules that out.
    LogWatch watch;
    const double chi2_one = f.fit(false, one);
    const double chi2_many = f.fit(true, many);
    // Exact equality is intended: how the axis is split between threads must not change a single
    // bit of the result.
    EXPECT_EQ(chi2_many, chi2_one);
    EXPECT_EQ(many, one);
    // Equal results could still both be wrong, so the positions are held against the simulated
    // ones. The fit starts 0.1 away from each, ten times the tolerance, so it has to move to pass.
    EXPECT_NEAR(one[4], -1.1, 0.01);
    EXPECT_NEAR(one[7], 1.4, 0.01);
    EXPECT_EQ(watch.added(), "") << "no script error";
}

// The same evaluation with threads of our own, which ThreadSanitizer sees
// synchronise (the thread pool of the fit is not instrumented): slices of
// the axis on eight threads give the values of one thread.
TEST(LuaSubSpec, ModelSlicesOnManyThreadsMatchOneThread) {
    const test::GenerousTimeLimit limit;
    ScriptFit f;
    // Keeps each model.calc on the thread that calls it, so the threads started below are the only
    // ones. The flag may change back only after they have joined.
    use_all_cpu_cores = false;
    const std::span<const double> x(f.data.x_values);
    std::vector<double> one(x.size()), many(x.size());
    f.model.calc(x, f.start, one);
    std::vector<std::thread> threads;
    const size_t parts = 8, step = x.size() / parts;
    for (size_t k = 0; k < parts; ++k)
        threads.emplace_back([&, k] {
            // With 1024 points each slice has 128. The last one runs to the end of the axis, so a
            // length that 8 does not divide would lose no points.
            const size_t begin = k * step, end = k + 1 == parts ? x.size() : begin + step;
            // The slices don't overlap, so the threads write to the shared vector without a lock.
            f.model.calc(x.subspan(begin, end - begin), f.start,
                         std::span<double>(many).subspan(begin, end - begin));
        });
    for (auto& th : threads) th.join();
    use_all_cpu_cores = true;
    EXPECT_EQ(many, one);
}

// Creating, cloning and releasing script sub-spectra on some threads while
// others evaluate them: every call into the script state is serialised.
TEST(LuaSubSpec, CreateCloneReleaseWhileOthersEvaluate) {
    const test::GenerousTimeLimit limit;
    const Isotope* fe = &test::fe57();
    const SubSpecPtr shared = make_script(u"Lorentz sextet [script]", fe);
    const std::vector<double> x = grid(-8, 8, 256), p = {1, 0.2, 0.05, 330, 0.25};
    // Computed before any thread starts, as the undisturbed reference for all of them.
    const std::vector<double> expected = values(*shared, x, p);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Threads 0, 2 and 4 clone, create and evaluate; 1, 3 and 5 evaluate the one
                // shared instance. own and fresh are released at the end of each round, so
                // releases also fall between the calls of the others.
                if (t % 2 == 0) {
                    SubSpecPtr own = shared->clone();
                    SubSpecPtr fresh = make_script(u"Lorentz sextet [script]", fe);
                    if (values(*own, x, p) != expected) ++mismatches;
                } else {
                    if (values(*shared, x, p) != expected) ++mismatches;
                    // Six elements per point for five parameters and the value. The partials
                    // aren't compared; the call adds derivative evaluations to the mix.
                    std::vector<double> d(x.size() * 6);
                    shared->calcDerivs(x, p, d);
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace ost
