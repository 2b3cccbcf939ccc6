// Scripts that never return or allocate without end, names that a model
// file could not read back, and script models whose initialize fails.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "core/fit/fit_model.h"
#include "core/model/model_self_test.h"
#include "core/model/spectrum_model.h"
#include "core/text/spectrum_data.h"
#include "core/text/text_utils.h"
#include "models/scripted/lua_host.h"
#include "models/scripted/lua_sub_spec.h"
#include "tests/core/error_of.h"
#include "tests/models/scripted/script_fixture.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using test::LogWatch;
using test::ScriptDir;
using Clock = std::chrono::steady_clock;

// Sets a script global, which the scripts below read to decide whether to
// misbehave; the registered models stay harmless for later tests.
void set_global(const char* name, bool value) {
    LuaCallLock lock;
    lua_pushboolean(lua_state, value);
    lua_setfield(lua_state, LUA_GLOBALSINDEX, name);
}

// Short limits for the test, the defaults again afterwards.
class ScriptLimits : public ::testing::Test {
protected:
    void SetUp() override {
        test::load_examples();
        lua_set_time_limit(300ms);
        lua_set_memory_limit(std::size_t{64} << 20);
    }
    void TearDown() override {
        for (const char* g : {"hang", "hog", "hang_init"}) set_global(g, false);
        lua_clear_stop();
        lua_set_time_limit(0ms);
        lua_set_memory_limit(0);
    }
};

// The runaway parts of these models only run while their global is set.
constexpr const char* misbehaving_models[][2] = {
    {"loop.lua",
     "return { name = \"Limit loop\", params = { { name = \"a\" } }, F = function(x, p) "
     "local i = 0 while hang do i = i + 1 end return p[1] end }"},
    {"calls.lua",
     "local function step(i) return i + 1 end\n"
     "return { name = \"Limit calls\", params = { { name = \"a\" } }, F = function(x, p) "
     "local i = 0 while hang do i = step(i) end return p[1] end }"},
    {"hog.lua",
     "return { name = \"Limit hog\", params = { { name = \"a\" } }, F = function(x, p) "
     "local t = {} local i = 0 while hog do i = i + 1 t[i] = string.rep('x', 1000) .. i end "
     "return p[1] end }"},
    {"initloop.lua",
     "return { name = \"Limit init\", params = { { name = \"a\" } }, initialize = function(iso) "
     "while hang_init do end return function(x, p) return p[1] end end }"},
};

void load_misbehaving_models() {
    static const ScriptDir* dir = [] {
        auto* d = new ScriptDir;
        for (const auto& m : misbehaving_models) lua_load_model(d->write(m[0], m[1]));
        return d;
    }();
    (void)dir;
}

std::vector<double> eval(const ISubSpec& s, bool derivs, double a) {
    const std::vector<double> x{-1, 0, 1};
    const std::vector<double> p{a};
    std::vector<double> out(derivs ? 6 : 3, 99);
    if (derivs)
        s.calcDerivs(x, p, out);
    else
        s.calc(x, p, out.data());
    return out;
}

TEST_F(ScriptLimits, EndlessOrGreedyCallsEndWithAnErrorAndTheStateGoesOn) {
    load_misbehaving_models();
    struct Case {
        std::u16string_view model;
        const char* global;
        std::chrono::milliseconds time_limit;
        const char* message;
    };
    const Case cases[] = {
        {u"Limit loop", "hang", 300ms, "the script ran longer than its time limit (0.3 s)"},
        {u"Limit calls", "hang", 300ms, "the script ran longer than its time limit (0.3 s)"},
        {u"Limit hog", "hog", 60s, "not enough memory"},
    };
    for (const Case& c : cases) {
        lua_set_time_limit(c.time_limit);
        for (const bool derivs : {false, true}) {
            SCOPED_TRACE(to_utf8(c.model) + (derivs ? " derivatives" : " values"));
            const SubSpecPtr s = SubSpecFactory::instance().create_by_name(c.model, nullptr);
            ASSERT_TRUE(s);
            set_global(c.global, true);
            LogWatch watch;
            const std::vector<double> zeros(derivs ? 6 : 3, 0.0);
            EXPECT_EQ(eval(*s, derivs, 2), zeros);
            const std::string log = watch.added();
            EXPECT_EQ(log.rfind("ERROR: ", 0), 0u) << log;
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
            EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line: " << log;
            // Nothing of the runaway call is left behind.
            set_global(c.global, false);
            const std::vector<double> v = eval(*s, derivs, 2);
            EXPECT_EQ(v[0], 2);
            EXPECT_EQ(v[derivs ? 2 : 1], 2);
        }
    }
    // The memory of the greedy call is given back.
    LuaCallLock lock;
    lua_gc(lua_state, LUA_GCCOLLECT, 0);
    EXPECT_LT(lua_gc(lua_state, LUA_GCCOUNT, 0), 16 * 1024);
}

TEST_F(ScriptLimits, EndlessInitializeRefusesTheInstance) {
    load_misbehaving_models();
    set_global("hang_init", true);
    SubSpecFactory::set_create_error("stale");
    LogWatch watch;
    EXPECT_FALSE(SubSpecFactory::instance().create_by_name(u"Limit init", &test::fe57()));
    EXPECT_EQ(SubSpecFactory::create_error().rfind("Model initialize function failed: ", 0), 0u)
        << SubSpecFactory::create_error();
    EXPECT_NE(SubSpecFactory::create_error().find("time limit"), std::string::npos);
    EXPECT_EQ(watch.added(), "Exception: " + SubSpecFactory::create_error() + "\r\n");
    set_global("hang_init", false);
    const SubSpecPtr s = SubSpecFactory::instance().create_by_name(u"Limit init", &test::fe57());
    ASSERT_TRUE(s);
    EXPECT_EQ(SubSpecFactory::create_error(), "");
    EXPECT_EQ(eval(*s, false, 3), (std::vector<double>{3, 3, 3}));
}

// A fit whose script never returns ends soon after the stop request,
// although every call would run for a minute; a sound call that runs
// while the stop is asked for keeps its values.
TEST_F(ScriptLimits, StopEndsAFitInAnEndlessScript) {
    load_misbehaving_models();
    lua_set_time_limit(60s);
    {
        const SubSpecPtr lorentz = test::make_script(u"Lorentz singlet [script]");
        std::vector<double> x(2000);
        for (size_t i = 0; i < x.size(); ++i) x[i] = -5 + 0.005 * double(i);
        const std::vector<double> p{1, 0.1, 0.3};
        std::vector<double> expected(x.size()), during(x.size());
        lorentz->calc(x, p, expected.data());
        lua_request_stop();
        LogWatch watch;
        lorentz->calc(x, p, during.data());
        lua_clear_stop();
        EXPECT_EQ(during, expected);
        EXPECT_EQ(watch.added(), "");
    }
    SpectrumModel model;
    model.append_subspec(SubSpecFactory::instance().create_by_name(u"Limit loop", nullptr));
    SpectrumData data;
    data.x_values = {-2, -1, 0, 1, 2};
    data.counts = {5, 6, 7, 6, 5};
    data.stddevs = {2, 2, 2, 2, 2};
    data.update_estimates();
    set_global("hang", true);
    LogWatch watch;
    Clock::time_point stopped;
    std::thread fit([&] {
        std::vector<double> out;
        DenseMatrix covariance, vectors;
        double chi2 = 0, reduced = 0;
        int iterations = 0;
        FitExitCode code{};
        fit_model(model, data, std::vector<double>{1}, std::vector<bool>{true}, {}, {},
                  FitSettings{}, out, covariance, vectors, chi2, reduced, iterations, code,
                  nullptr);
    });
    std::this_thread::sleep_for(200ms);
    stopped = Clock::now();
    lua_request_stop();
    fit.join();
    EXPECT_LT(Clock::now() - stopped, 5s);
    EXPECT_NE(watch.added().find("the script was stopped"), std::string::npos);
    // Until the stop is withdrawn every script call ends at once.
    set_global("hang", false);
    const SubSpecPtr s = SubSpecFactory::instance().create_by_name(u"Limit loop", nullptr);
    lua_clear_stop();
    EXPECT_EQ(eval(*s, false, 4), (std::vector<double>{4, 4, 4}));
}

// An evaluation that finds the state held by a runaway script, right after
// a call ran into the time limit, gives up at once instead of waiting for
// it (the window during a fit whose script never returns).
TEST_F(ScriptLimits, EvaluationsDoNotWaitForARunawayScript) {
    load_misbehaving_models();
    lua_set_time_limit(500ms);
    const SubSpecPtr loop = SubSpecFactory::instance().create_by_name(u"Limit loop", nullptr);
    const SubSpecPtr gauss = test::make_script(u"Gauss line [script]");
    const std::vector<double> x{0}, p{1, 0, 1};
    std::vector<double> expected(1);
    gauss->calc(x, p, expected.data());
    set_global("hang", true);
    eval(*loop, false, 1);  // runs into the limit
    std::thread runaway([&] { eval(*loop, false, 1); });
    while (lua_call_mutex.try_lock()) {  // until the runaway call holds the state
        lua_call_mutex.unlock();
        std::this_thread::yield();
    }
    LogWatch watch;
    std::vector<double> out{99};
    gauss->calc(x, p, out.data());
    EXPECT_EQ(out, std::vector<double>{0});
    EXPECT_EQ(watch.added(),
              "ERROR: the script state is held by a script that runs into its time limit\r\n");
    runaway.join();
    set_global("hang", false);
    gauss->calc(x, p, out.data());
    EXPECT_EQ(out, expected);
}

TEST_F(ScriptLimits, NamesAModelFileCannotReadBackAreRefused) {
    ScriptDir dir;
    struct Case {
        std::string name;
        const char* reason;
    };
    const Case cases[] = {
        {"Lorentz singlet", "is already taken by another model type"},
        {"@Lorentz singlet", "is already taken by another model type"},
        {"Gauss line [script]", "is already taken by another model type"},
        {"PseudoVoigt line", "is already taken by another model type"},  // an old type name
        {"Line (Fe57)", "holds \"(\", \":\" or a line break"},
        {"Ratio a:b", "holds \"(\", \":\" or a line break"},
        {"Two\\nlines", "holds \"(\", \":\" or a line break"},
        {"Two\\rlines", "holds \"(\", \":\" or a line break"},
    };
    const size_t before = SubSpecFactory::instance().size();
    int k = 0;
    for (const Case& c : cases) {
        const std::string m = test::error_of([&] {
            lua_load_model(dir.write("n" + std::to_string(k++) + ".lua",
                                     test::simple_model(c.name, "return p[1]")));
        });
        EXPECT_EQ(m.rfind("Error loading model: the model name \"", 0), 0u) << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << m;
    }
    EXPECT_EQ(SubSpecFactory::instance().size(), before);
    // A name that differs only in letter case or spacing is a name of its own.
    lua_load_model(dir.write("ok.lua", test::simple_model("Lorentz singlet [mine]", "return 0")));
    EXPECT_EQ(SubSpecFactory::instance().size(), before + 1);
}

TEST_F(ScriptLimits, SelfTestReportsAFailingInitializeAndGoesOn) {
    test::fe57();  // the self-test needs the isotope table
    ScriptDir dir;
    lua_load_model(dir.write("selfinit.lua",
                             "return { name = \"Init fails self\", params = { { name = \"a\" } },"
                             " initialize = function(iso) error('no instance', 0) end }"));
    lua_load_model(dir.write("selfafter.lua", test::simple_model("After init fails", "return 0")));
    std::ostringstream log;
    run_model_selftest(log);
    const std::string text = log.str();
    EXPECT_NE(text.find("Testing Init fails self\n"
                        "Error: Model initialize function failed: no instance\n"
                        "Test FAILED! (Init fails self)\n"
                        "Testing After init fails\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace ost
