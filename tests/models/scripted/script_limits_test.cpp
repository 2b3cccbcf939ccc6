// Scripts that never return or allocate without end, names that a model
// file could not read back, and script models whose initialize fails.
#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include "core/fit/fit_model.h"
#include "core/model/model_self_test.h"
#include "core/model/spectrum_model.h"
#include "core/spectrum/spectrum_data.h"
#include "core/text/message_texts.h"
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
        set_evaluation_time_limit(300ms);
        lua_set_memory_limit(std::size_t{64} << 20);
    }
    void TearDown() override {
        for (const char* g : {"hang", "hog", "hang_init"}) set_global(g, false);
        set_evaluation_time_limit(0ms);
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

// The folder of the models above, loaded once.
const ScriptDir& load_misbehaving_models() {
    static const ScriptDir* dir = [] {
        auto* d = new ScriptDir;
        for (const auto& m : misbehaving_models) lua_load_model(d->write(m[0], m[1]));
        return d;
    }();
    return *dir;
}

// The text of the EvaluationLimitError of a model of `dir`.
std::string limit_error(const ScriptDir& dir, std::string_view model, const char* file,
                        std::string_view limit) {
    return fmt::format("Script model \"{}\" ({}): {}", model,
                       to_utf8((dir.path() / file).u16string()), limit);
}

// What the evaluation throws, and that it is a EvaluationLimitError.
template <class F>
std::string limit_error_of(F&& f) {
    try {
        f();
    } catch (const EvaluationLimitError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a EvaluationLimitError: ") + e.what();
    }
    return "<no error>";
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
    const ScriptDir& dir = load_misbehaving_models();
    struct Case {
        const char* model;
        const char* file;
        const char* global;
        std::chrono::milliseconds time_limit;
        const char* message;
    };
    const Case cases[] = {
        {"Limit loop", "loop.lua", "hang", 300ms,
         "the script ran longer than its time limit (0.3 s). The setting \"ScriptTimeLimit\" "
         "sets the limit in seconds."},
        {"Limit calls", "calls.lua", "hang", 300ms,
         "the script ran longer than its time limit (0.3 s). The setting \"ScriptTimeLimit\" "
         "sets the limit in seconds."},
        {"Limit hog", "hog.lua", "hog", 60s, "not enough memory"},
    };
    for (const Case& c : cases) {
        set_evaluation_time_limit(c.time_limit);
        for (const bool derivs : {false, true}) {
            SCOPED_TRACE(std::string(c.model) + (derivs ? " derivatives" : " values"));
            const SubSpecPtr s =
                SubSpecFactory::instance().create_by_name(from_utf8(c.model), nullptr);
            ASSERT_TRUE(s);
            set_global(c.global, true);
            LogWatch watch;
            const std::string expected = limit_error(dir, c.model, c.file, c.message);
            EXPECT_EQ(limit_error_of([&] { eval(*s, derivs, 2); }), expected);
            EXPECT_EQ(watch.added(), "ERROR: " + expected + "\r\n");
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

// An initialize that runs into the limit is no failure of the script: the
// creation ends with the limit's error, which names the model, its file
// and the setting and is logged once, and the model makes instances again.
TEST_F(ScriptLimits, AnEndlessInitializeEndsWithTheLimitsError) {
    const ScriptDir& dir = load_misbehaving_models();
    set_global("hang_init", true);
    SubSpecFactory::set_create_error("stale");
    LogWatch watch;
    const std::string expected =
        limit_error(dir, "Limit init", "initloop.lua",
                    "the script ran longer than its time limit (0.3 s). The setting "
                    "\"ScriptTimeLimit\" sets the limit in seconds.");
    EXPECT_EQ(limit_error_of(
                  [] { SubSpecFactory::instance().create_by_name(u"Limit init", &test::fe57()); }),
              expected);
    EXPECT_EQ(watch.added(), "ERROR: " + expected + "\r\n");
    EXPECT_EQ(SubSpecFactory::create_error(), "");
    set_global("hang_init", false);
    const SubSpecPtr s = SubSpecFactory::instance().create_by_name(u"Limit init", &test::fe57());
    ASSERT_TRUE(s);
    EXPECT_EQ(eval(*s, false, 3), (std::vector<double>{3, 3, 3}));
}

// A fit whose script never returns ends soon after the stop request,
// although every call would run for a minute, and logs no error; a sound
// call that runs while the stop is asked for keeps its values, and the
// stop ends the calls of the stopped evaluation only.
TEST_F(ScriptLimits, StopEndsAFitInAnEndlessScript) {
    load_misbehaving_models();
    set_evaluation_time_limit(60s);
    {
        const SubSpecPtr lorentz = test::make_script(u"Lorentz singlet [script]");
        std::vector<double> x(2000);
        for (size_t i = 0; i < x.size(); ++i) x[i] = -5 + 0.005 * double(i);
        const std::vector<double> p{1, 0.1, 0.3};
        std::vector<double> expected(x.size()), during(x.size());
        lorentz->calc(x, p, expected.data());
        BackgroundEvaluation stopped;
        stopped.request_stop();
        const EvaluationScope scope(&stopped.limits());
        LogWatch watch;
        lorentz->calc(x, p, during.data());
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
    BackgroundEvaluation fit_scripts;
    std::atomic<bool> fit_done{false};
    std::vector<double> out;
    DenseMatrix covariance, vectors;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    std::thread fit([&] {
        const EvaluationScope scope(&fit_scripts.limits());
        fit_model(model, data, std::vector<double>{1}, std::vector<bool>{true}, {}, {},
                  FitSettings{}, out, covariance, vectors, chi2, reduced, iterations, code,
                  nullptr);
        fit_done = true;
    });
    while (lua_call_mutex.try_lock()) {  // until the fit's call holds the state
        lua_call_mutex.unlock();
        std::this_thread::yield();
    }
    fit_scripts.request_stop();
    // Only against a runaway: the call would run for a minute.
    for (const Clock::time_point start = Clock::now(); !fit_done && Clock::now() - start < 30s;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fit_done);
    fit.join();
    // The fit ends as stopped at its start values, which it could not
    // evaluate: no χ² and no covariance.
    EXPECT_EQ(code, FitExitCode::stopped_by_caller);
    EXPECT_EQ(out, std::vector<double>{1});
    EXPECT_TRUE(std::isnan(chi2));
    EXPECT_EQ(iterations, 0);
    EXPECT_EQ(covariance.rows, 0u);
    EXPECT_EQ(watch.added(), "");
    set_global("hang", false);
    const SubSpecPtr s = SubSpecFactory::instance().create_by_name(u"Limit loop", nullptr);
    EXPECT_EQ(eval(*s, false, 4), (std::vector<double>{4, 4, 4}));
}

// An evaluation without limits that finds the state held by another
// evaluation's runaway call waits until that call has run into its limit,
// which ends the other evaluation, and then computes its own values.
TEST_F(ScriptLimits, AnEvaluationWaitsNoLongerThanARunawayCallOfAnother) {
    load_misbehaving_models();
    set_evaluation_time_limit(500ms);
    const SubSpecPtr loop = SubSpecFactory::instance().create_by_name(u"Limit loop", nullptr);
    const SubSpecPtr gauss = test::make_script(u"Gauss line [script]");
    const std::vector<double> x{0}, p{1, 0, 1};
    std::vector<double> expected(1);
    gauss->calc(x, p, expected.data());
    set_global("hang", true);
    std::string runaway_error;
    std::thread runaway([&] { runaway_error = limit_error_of([&] { eval(*loop, false, 1); }); });
    while (lua_call_mutex.try_lock()) {  // until the runaway call holds the state
        lua_call_mutex.unlock();
        std::this_thread::yield();
    }
    std::vector<double> out{99};
    gauss->calc(x, p, out.data());
    EXPECT_EQ(out, expected);
    runaway.join();
    EXPECT_NE(runaway_error.find("time limit"), std::string::npos) << runaway_error;
    set_global("hang", false);
}

const ScriptDir& slow_dir() {
    static const ScriptDir* dir = new ScriptDir;
    return *dir;
}

// A model whose calls take 2 ms of processor time a point: many of them
// outrun a short limit, one takes little of it.
SubSpecPtr make_slow_model() {
    static const bool loaded = [] {
        lua_load_model(slow_dir().write(
            "slow.lua", test::simple_model("Limit slow",
                                           "local t = os.clock() "
                                           "while os.clock() - t < 0.002 do end return p[1]")));
        return true;
    }();
    (void)loaded;
    return SubSpecFactory::instance().create_by_name(u"Limit slow", nullptr);
}

std::string total_time_error(std::string_view seconds) {
    return limit_error(slow_dir(), "Limit slow", "slow.lua",
                       fmt::format("the evaluation ran longer than the time limit ({} s). The "
                                   "setting \"ScriptTimeLimit\" sets the limit in seconds.",
                                   seconds));
}

// The window's evaluations: many short calls end together within the
// limit, naming the setting, with one log line; a new evaluation has its
// own time; while a fit's call holds the state, a window evaluation that
// finds it held gives way without waiting for the fit's call, logs nothing,
// and is not ended by the fit's stop.
TEST_F(ScriptLimits, WindowEvaluationsEndWithinTheLimitInAllAndGiveWayToAFit) {
    load_misbehaving_models();
    const SubSpecPtr slow = make_slow_model();
    set_evaluation_time_limit(300ms);
    {
        LogWatch watch;
        const WindowEvaluation scripts;
        int calls = 0;
        const std::string error = limit_error_of([&] {
            for (; calls < 100000; ++calls) eval(*slow, false, 1);
        });
        // Each call takes 6 ms: the calls together ran into the limit.
        EXPECT_LT(calls, 100000);
        EXPECT_EQ(error, total_time_error("0.3"));
        EXPECT_EQ(watch.added(), "ERROR: " + error + "\r\n");
    }
    // A new evaluation has its own time (the call needs a fiftieth of it).
    {
        const WindowEvaluation scripts;
        EXPECT_EQ(eval(*slow, false, 3), (std::vector<double>{3, 3, 3}));
    }

    set_evaluation_time_limit(60s);
    const SubSpecPtr loop = SubSpecFactory::instance().create_by_name(u"Limit loop", nullptr);
    set_global("hang", true);
    BackgroundEvaluation fit_scripts;
    std::string fit_error;
    std::atomic<bool> fit_done{false};
    std::thread fit([&] {
        const EvaluationScope scope(&fit_scripts.limits());
        fit_error = limit_error_of([&] { eval(*loop, false, 1); });
        fit_done = true;
    });
    while (lua_call_mutex.try_lock()) {  // until the fit's call holds the state
        lua_call_mutex.unlock();
        std::this_thread::yield();
    }
    {
        LogWatch watch;
        const WindowEvaluation scripts;
        std::string gave_way;
        try {
            eval(*slow, false, 1);
        } catch (const EvaluationGaveWay& e) {
            gave_way = e.what();
        }
        EXPECT_EQ(gave_way, limit_error(slow_dir(), "Limit slow", "slow.lua",
                                        "the script models were busy with the fit"));
        // It did not wait for the fit's call, which runs for a minute.
        EXPECT_FALSE(fit_done);
        EXPECT_EQ(watch.added(), "");
    }
    fit_scripts.request_stop();
    {
        // The window's own calls are not stopped with the fit's.
        std::string error = "<gave way>";
        for (const Clock::time_point start = Clock::now();
             error == "<gave way>" && Clock::now() - start < 30s;) {
            const WindowEvaluation scripts;
            try {
                EXPECT_EQ(eval(*slow, false, 5), (std::vector<double>{5, 5, 5}));
                error.clear();
            } catch (const EvaluationGaveWay&) {
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(error, "");
    }
    fit.join();
    EXPECT_EQ(fit_error, limit_error(load_misbehaving_models(), "Limit loop", "loop.lua",
                                     "the script was stopped"));
    set_global("hang", false);
}

// A window evaluation whose time runs out between two calls: the next
// call, alone or as many chunks on the pool, ends it with the limit's
// error, and the evaluation logs that once.
TEST_F(ScriptLimits, AWindowEvaluationOutOfTimeBetweenCallsLogsOnce) {
    const SubSpecPtr slow = make_slow_model();
    SpectrumModel model;
    model.append_subspec(SubSpecFactory::instance().create_by_name(u"Limit slow", nullptr));
    std::vector<double> x(512);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = double(i);
    const bool saved = use_all_cpu_cores;
    for (const bool chunks : {false, true}) {
        SCOPED_TRACE(chunks ? "chunks on the pool" : "one call");
        use_all_cpu_cores = true;
        set_evaluation_time_limit(300ms);
        const WindowEvaluation scripts;
        EXPECT_EQ(eval(*slow, false, 2), (std::vector<double>{2, 2, 2}));
        // Past the evaluation's time, without using the processor.
        std::this_thread::sleep_for(400ms);
        LogWatch watch;
        std::vector<double> out(x.size());
        const std::string first = limit_error_of([&] {
            if (chunks)
                model.calc(x, std::vector<double>{1}, out);
            else
                eval(*slow, false, 2);
        });
        EXPECT_EQ(first, total_time_error("0.3"));
        EXPECT_EQ(limit_error_of([&] { eval(*slow, false, 2); }), first);
        EXPECT_EQ(watch.added(), "ERROR: " + first + "\r\n");
    }
    use_all_cpu_cores = saved;
}

// A window evaluation gives way only while a fit's call holds or waits
// for the state: past the give-way time it still computes its values while
// the fit evaluates nothing (it waits for the user, or its results are
// shown), and its own call that runs then ends as soon as a fit's call
// waits for the state, which then computes its values.
TEST_F(ScriptLimits, AWindowEvaluationGivesWayOnlyWhileAFitsCallNeedsTheState) {
    load_misbehaving_models();
    const SubSpecPtr slow = make_slow_model();
    const SubSpecPtr loop = SubSpecFactory::instance().create_by_name(u"Limit loop", nullptr);
    set_evaluation_time_limit(60s);
    BackgroundEvaluation fit_scripts;
    const WindowEvaluation scripts;
    // Past the give-way time, without using the processor.
    std::this_thread::sleep_for(window_give_way_time + 100ms);
    std::vector<double> values;
    EXPECT_EQ(limit_error_of([&] { values = eval(*slow, false, 4); }), "<no error>");
    EXPECT_EQ(values, (std::vector<double>{4, 4, 4}));

    set_global("hang", true);
    std::string fit_error;
    std::thread fit([&] {
        // Until the window's call holds the state; only against a runaway.
        for (const Clock::time_point start = Clock::now();
             lua_call_mutex.try_lock() && Clock::now() - start < 30s;) {
            lua_call_mutex.unlock();
            std::this_thread::yield();
        }
        const EvaluationScope scope(&fit_scripts.limits());
        fit_error = limit_error_of([&] { values = eval(*slow, false, 6); });
    });
    std::string gave_way;
    try {
        eval(*loop, false, 1);
    } catch (const EvaluationGaveWay& e) {
        gave_way = e.what();
    }
    fit.join();
    set_global("hang", false);
    EXPECT_EQ(gave_way, limit_error(load_misbehaving_models(), "Limit loop", "loop.lua",
                                    "the script models were busy with the fit"));
    EXPECT_EQ(fit_error, "<no error>");
    EXPECT_EQ(values, (std::vector<double>{6, 6, 6}));
    EXPECT_FALSE(background_call_active());
}

// Once a stop is asked of a fit, a window evaluation past its give-way
// time no longer gives way to the fit's call, which ends within its grace
// after the stop: it waits for it and computes its values.
TEST_F(ScriptLimits, AWindowEvaluationWaitsForTheCallOfAStoppedFit) {
    load_misbehaving_models();
    const SubSpecPtr slow = make_slow_model();
    const SubSpecPtr loop = SubSpecFactory::instance().create_by_name(u"Limit loop", nullptr);
    set_evaluation_time_limit(60s);
    set_global("hang", true);
    BackgroundEvaluation fit_scripts;
    std::string fit_error;
    std::thread fit([&] {
        const EvaluationScope scope(&fit_scripts.limits());
        fit_error = limit_error_of([&] { eval(*loop, false, 1); });
    });
    while (lua_call_mutex.try_lock()) {  // until the fit's call holds the state
        lua_call_mutex.unlock();
        std::this_thread::yield();
    }
    {
        const WindowEvaluation scripts;
        // Past the give-way time, without using the processor.
        std::this_thread::sleep_for(window_give_way_time + 100ms);
        fit_scripts.request_stop();
        std::vector<double> values;
        EXPECT_EQ(limit_error_of([&] { values = eval(*slow, false, 4); }), "<no error>");
        EXPECT_EQ(values, (std::vector<double>{4, 4, 4}));
    }
    fit.join();
    set_global("hang", false);
    EXPECT_EQ(fit_error, limit_error(load_misbehaving_models(), "Limit loop", "loop.lua",
                                     "the script was stopped"));
    EXPECT_FALSE(background_call_active());
}

// A window evaluation that waited for a fit's call gives way also where it
// would run into its limit, which the fit's call took part of: when its
// thread comes back only after its time (a busy machine) while the call
// still holds the state, and when the call ends first and the window's own
// call then runs out of the time left. It logs nothing.
TEST_F(ScriptLimits, AWindowEvaluationThatWaitedForAFitsCallGivesWayAtItsLimit) {
    const ScriptDir& dir = load_misbehaving_models();
    const SubSpecPtr loop = SubSpecFactory::instance().create_by_name(u"Limit loop", nullptr);
    set_global("hang", true);
    for (const bool call_ends_first : {false, true}) {
        SCOPED_TRACE(call_ends_first ? "the fit's call ends first" : "the window comes back late");
        BackgroundEvaluation fit_scripts;
        std::atomic<bool> held{false}, released{false};
        // A call of the fit that holds the state until released, or for
        // less than the window's give-way time.
        std::thread fit([&] {
            const EvaluationScope scope(&fit_scripts.limits());
            const LuaCallLock call;
            held = true;
            if (call_ends_first) std::this_thread::sleep_for(window_give_way_time - 100ms);
            while (!call_ends_first && !released) std::this_thread::sleep_for(1ms);
        });
        while (!held) std::this_thread::yield();
        LogWatch watch;
        std::string error;
        {
            const WindowEvaluation scripts;
            // Past its time, without using the processor.
            if (!call_ends_first) std::this_thread::sleep_for(400ms);
            error = limit_error_of([&] { eval(*loop, false, 1); });
        }
        released = true;
        fit.join();
        EXPECT_EQ(error, limit_error(dir, "Limit loop", "loop.lua",
                                     "the script models were busy with the fit"));
        EXPECT_EQ(watch.added(), "");
    }
    set_global("hang", false);
}

// A script that takes the entry points of the support library away and
// puts an __index on the globals, which would run (and could loop) outside
// any limit: the host finds the entry points by raw access, so its
// look-ups run no metamethod, and the calls and loads that follow end with
// an error instead.
TEST_F(ScriptLimits, TheHostsLookUpsRunNoMetamethodOfAScript) {
    test::load_examples();
    static const ScriptDir* dir = [] {
        auto* d = new ScriptDir;
        lua_load_model(
            d->write("takes_away.lua",
                     test::simple_model(
                         "Takes away",
                         "if rawget(_G, 'take_away') then _G.take_away = nil "
                         "_G.invoke = nil _G.loadModel = nil "
                         "setmetatable(_G, { __index = function(t, k) "
                         "rawset(t, 'missed_' .. tostring(k), true) end }) end return p[1]")));
        return d;
    }();
    const SubSpecPtr s = SubSpecFactory::instance().create_by_name(u"Takes away", nullptr);
    ASSERT_TRUE(s);
    // Puts the entry points back and takes the metatable away again.
    struct Restore {
        int invoke = LUA_NOREF, load = LUA_NOREF;
        Restore() {
            LuaCallLock lock;
            lua_push_raw_field(lua_state, LUA_GLOBALSINDEX, "invoke");
            invoke = luaL_ref(lua_state, LUA_REGISTRYINDEX);
            lua_push_raw_field(lua_state, LUA_GLOBALSINDEX, "loadModel");
            load = luaL_ref(lua_state, LUA_REGISTRYINDEX);
        }
        ~Restore() {
            LuaCallLock lock;
            lua_State* L = lua_state;
            lua_pushnil(L);
            lua_setmetatable(L, LUA_GLOBALSINDEX);
            for (const auto& [name, ref] : {std::pair{"invoke", invoke}, {"loadModel", load}}) {
                lua_pushstring(L, name);
                lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
                lua_rawset(L, LUA_GLOBALSINDEX);
                luaL_unref(L, LUA_REGISTRYINDEX, ref);
            }
        }
    } restore;
    set_global("take_away", true);
    EXPECT_EQ(eval(*s, false, 1), (std::vector<double>{1, 1, 1}));
    LogWatch watch;
    EXPECT_EQ(eval(*s, false, 1), (std::vector<double>{0, 0, 0}));
    EXPECT_NE(watch.added().find("ERROR: attempt to call"), std::string::npos) << watch.added();
    const std::string load_error = test::error_of(
        [&] { lua_load_model(dir->write("after.lua", test::simple_model("After", "return 0"))); });
    EXPECT_EQ(load_error.rfind("Error loading model: attempt to call", 0), 0u) << load_error;
    {
        LuaCallLock lock;
        for (const char* missed : {"missed_invoke", "missed_loadModel"}) {
            lua_push_raw_field(lua_state, LUA_GLOBALSINDEX, missed);
            EXPECT_EQ(lua_type(lua_state, -1), LUA_TNIL) << missed;
            lua_settop(lua_state, -2);
        }
    }
}

// Scripts that would hold a call past its limit: a loop, a tail call
// without end, an allocating loop, a pcall loop that catches the limit's
// error (nested, so that every error is caught by the next level), an
// xpcall handler that loops, a script that removes the hook, one that turns
// the compiler on. Evaluated on many points, in chunks on the pool or in
// order, the model ends at the first call with one error naming the model
// and its file; no other chunk enters the script; the state goes on.
TEST_F(ScriptLimits, ARunawayCallEndsItsWholeEvaluation) {
    test::load_examples();
    struct Case {
        const char* file;
        const char* body;
        const char* limit;
    };
    const Case cases[] = {
        {"run_loop.lua", "while true do end", "time limit"},
        {"run_tail.lua", "local function f(n) return f(n + 1) end return f(1)", "time limit"},
        {"run_alloc.lua", "local t = {} while true do t[#t + 1] = {} end", ""},
        {"run_pcall.lua",
         "local function g() while true do pcall(g) end end while true do pcall(g) end",
         "time limit"},
        {"run_pcall2.lua", "local function g() pcall(g) pcall(g) end g()", "time limit"},
        {"run_xpcall.lua",
         "xpcall(function() while true do end end, function() while true do end end)",
         "time limit"},
        {"run_unhook.lua", "debug.sethook() while true do end", "time limit"},
        {"run_jit.lua", "jit.on() local i = 0 while true do i = i + 1 end", "time limit"},
        {"run_load.lua", "load(function() while true do end end)", "time limit"},
    };
    ScriptDir dir;
    set_evaluation_time_limit(100ms);
    const std::vector<double> x = [] {
        std::vector<double> v(4096);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = -5 + 0.0025 * double(i);
        return v;
    }();
    const bool saved = use_all_cpu_cores;
    for (const Case& c : cases) {
        const std::string name = std::string("Runaway ") + c.file;
        lua_load_model(dir.write(
            c.file, test::simple_model(name, std::string("ost.log('entered') ") + c.body)));
        SpectrumModel model;
        model.append_subspec(SubSpecFactory::instance().create_by_name(from_utf8(name), nullptr));
        const std::vector<double> p{1};
        for (const bool parallel : {true, false}) {
            SCOPED_TRACE(name + (parallel ? " on the pool" : " in order"));
            use_all_cpu_cores = parallel;
            LogWatch watch;
            std::vector<double> out(x.size());
            const std::string error = limit_error_of([&] { model.calc(x, p, out); });
            EXPECT_EQ(error.rfind(limit_error(dir, name, c.file, ""), 0), 0u) << error;
            EXPECT_NE(error.find(c.limit), std::string::npos) << error;
            EXPECT_EQ(watch.added(), "entered\r\nERROR: " + error + "\r\n");
        }
    }
    use_all_cpu_cores = saved;
    // The calls after them are sound again.
    const SubSpecPtr gauss = test::make_script(u"Gauss line [script]");
    std::vector<double> out(1);
    gauss->calc(std::vector<double>{0}, std::vector<double>{1, 0, 1}, out.data());
    EXPECT_GT(out[0], 0);
}

// pcall and xpcall still catch a script's own errors and return what they
// return; debug.sethook and jit.on do nothing.
TEST_F(ScriptLimits, ProtectedCallsAndSwitchesOfSoundScripts) {
    test::load_examples();
    ScriptDir dir;
    lua_load_model(dir.write(
        "sound.lua",
        test::simple_model(
            "Sound protected calls",
            "local ok, e = pcall(error, 'boom', 0) "
            "local ok2, e2, e3 = xpcall(function(a) error(a, 0) end, "
            "function(m) return m .. '!' end, 'x') "
            "local ok3, v, w = pcall(function(a, b) return a + b, 7 end, 1, 2) "
            "local pieces, i = {'return ', 4, '0 + 2'}, 0 "
            "local read = load(function() i = i + 1 return pieces[i] end) "
            "local bad, why = load(function() return {} end) "
            "debug.sethook() jit.on() "
            "if not ok and e == 'boom' and not ok2 and e2 == 'x!' and e3 == nil and ok3 and "
            "v == 3 and w == 7 and debug.gethook() and read() == 42 and bad == nil and "
            "why == 'reader function must return a string' then return p[1] end return -1")));
    const SubSpecPtr s =
        SubSpecFactory::instance().create_by_name(u"Sound protected calls", nullptr);
    LogWatch watch;
    EXPECT_EQ(eval(*s, false, 5), (std::vector<double>{5, 5, 5}));
    EXPECT_EQ(watch.added(), "");
}

// A model script that loops while it is loaded is stopped, and the
// message names its file.
TEST_F(ScriptLimits, AScriptThatLoopsWhileLoadedNamesItsFile) {
    ScriptDir dir;
    for (const char* text :
         {"while true do end", "local function g() while true do pcall(g) end end g()"}) {
        SCOPED_TRACE(text);
        const std::filesystem::path file = dir.write("loads_forever.lua", text);
        EXPECT_EQ(test::error_of([&] { lua_load_model(file); }),
                  "Error loading model: " + to_utf8(file.u16string()) +
                      ": the script ran longer than its time limit (0.3 s)");
    }
}

// A script that fails to load is named in the chosen language, with the
// script's own text as the script gives it; English keeps its words.
TEST_F(ScriptLimits, LoadFailuresAreWordedInTheChosenLanguage) {
    ScriptDir dir;
    const std::filesystem::path loops = dir.write("loads_forever.lua", "while true do end");
    const std::string at = to_utf8(loops.u16string()) + ": ";
    struct Case {
        const char* what;
        std::filesystem::path file;
        std::string english;
        std::string russian;
    };
    const Case cases[] = {
        {"neither initialize nor F",
         dir.write("neither.lua", "return { name = \"Neither\", params = {} }"),
         "Model has no inialize/F functions", "В модели нет ни функции initialize, ни функции F"},
        {"runs away while loaded", loops,
         "Error loading model: " + at + "the script ran longer than its time limit (0.3 s)",
         "Ошибка загрузки модели: " + at + "скрипт выполнялся дольше допустимого времени (0.3 с)"},
        {"a name taken", dir.write("taken.lua", test::simple_model("Lorentz singlet", "return 0")),
         "Error loading model: the model name \"Lorentz singlet\" is already taken by another "
         "model type",
         "Ошибка загрузки модели: имя модели \"Lorentz singlet\" уже занято другим типом модели"},
        {"a name a file cannot keep",
         dir.write("colon.lua", test::simple_model("Ratio a:b", "return 0")),
         "Error loading model: the model name \"Ratio a:b\" can't be kept in a model file: it "
         "holds \"(\", \":\" or a line break",
         "Ошибка загрузки модели: имя модели \"Ratio a:b\" нельзя сохранить в файле модели: в "
         "нём есть \"(\", \":\" или разрыв строки"},
        {"the script's own error", dir.write("own.lua", "error('not today', 0)"),
         "Error loading model: not today", "Ошибка загрузки модели: not today"},
        {"an error that is no text", dir.write("table.lua", "error({}, 0)"),
         "Error loading model: (error object is a table value)",
         "Ошибка загрузки модели: (объект ошибки — значение типа table)"},
    };
    const size_t before = SubSpecFactory::instance().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::uint32_t language : {0x419u, 0x409u}) {
            set_ui_language(language);
            EXPECT_EQ(test::error_of([&] { lua_load_model(c.file); }),
                      language == 0x419 ? c.russian : c.english);
        }
    }
    EXPECT_EQ(SubSpecFactory::instance().size(), before);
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
