/*
 * Checks how Lua scripts become spectrum models and how they call back into the program. Loading
 * runs from a script's file through its table into a model descriptor, which an entry of the
 * factory registry carries as user data; the tests read both ends of that path. The registry, the
 * Lua state and the log are shared by the tests, so those that need the example models load them
 * first, and log checks look only at what was added under a watch. The callbacks are called
 * directly from C++, with a small probe sub-spectrum standing behind the evaluation ones.
 */
#include "models/scripted/lua_host.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "core/text/text_utils.h"
#include "models/scripted/lua_sub_spec.h"
#include "tests/core/error_of.h"
#include "tests/models/scripted/script_fixture.h"

namespace ost {
namespace {

using test::LogWatch;
using test::ScriptDir;
using test::simple_model;

// Index of the first script model in the registry.
size_t first_script_entry() {
    const auto& entries = *SubSpecFactory::instance().entries;
    // A script model is known by its factory callback, not by its name. Without one the result is
    // the registry's size, so a caller must check it against size() before using it as an index.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].callback == &lua_model_factory) return i;
    return entries.size();
}

const LuaModelDesc& desc_of(std::u16string_view name) {
    // index_of gives 0 for an unknown name, so the name comparison below is what shows a failed
    // lookup. Pass only names of script models: the cast of user_data holds for their entries
    // alone.
    const SubSpecFactory& f = SubSpecFactory::instance();
    const auto& entry = (*f.entries)[f.index_of(name)];
    EXPECT_EQ(entry.name, name);
    return *static_cast<const LuaModelDesc*>(entry.user_data);
}

TEST(LuaHost, ExamplesFollowTheBuiltInsAfterOneSeparator) {
    test::load_examples();
    const SubSpecFactory& f = SubSpecFactory::instance();
    const size_t first = first_script_entry();
    ASSERT_LT(first, f.size());
    // Both are size_t, so with first at 0 the index first - 1 below would wrap round to a huge
    // value.
    ASSERT_GT(first, 0u);
    EXPECT_EQ(f.name_at(first - 1), u"") << "a separator before the script models";
    EXPECT_EQ(f.name_at(first - 2), u"Spectrum");
    for (size_t i = first; i < f.size(); ++i) EXPECT_NE(f.name_at(i), u"") << "one separator only";
    // Only the examples' own stretch is compared, in order. Models that another test has appended
    // behind them don't disturb this check.
    for (size_t k = 0; k < std::size(test::example_names); ++k)
        EXPECT_EQ(f.name_at(first + k), test::example_names[k]);
    EXPECT_FALSE((*f.entries)[first].needs_isotope);     // F only
    EXPECT_TRUE((*f.entries)[first + 2].needs_isotope);  // initialize
    EXPECT_FALSE(f.is_baseline(first));
}

TEST(LuaHost, ParameterTableFromTheScript) {
    test::load_examples();
    const LuaModelDesc& d = desc_of(u"Lorentz singlet [script]");
    ASSERT_EQ(d.params.size(), 3u);
    struct Row {
        std::u16string_view name, format;
        int32_t kind;
        double min, max, value;
        bool free, dist, area;
    };
    const Row rows[] = {
        {u"I", u"%.3f", quantity::area, 0, param_inf, 1, true, false, true},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, 0, true, true, false},
        {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, 0.2425, true, false, false},
    };
    // The ASSERT on the size above keeps this loop inside d.params when the script yields fewer
    // parameters.
    for (size_t k = 0; k < 3; ++k) {
        const LuaParamDesc& p = d.params[k];
        EXPECT_EQ(p.desc.name_view(), rows[k].name);
        EXPECT_EQ(p.desc.format_view(), rows[k].format);
        EXPECT_EQ(p.desc.kind, rows[k].kind);
        EXPECT_EQ(p.desc.min, rows[k].min);
        EXPECT_EQ(p.desc.max, rows[k].max);
        EXPECT_EQ(p.desc.freeByDefault, rows[k].free);
        EXPECT_EQ(p.default_value, rows[k].value);
        EXPECT_EQ(p.distributable, rows[k].dist);
        EXPECT_EQ(p.area, rows[k].area);
    }
    // The two tables hold different things: dist_var_types has the kind of each distributable
    // parameter, here δ's shift, while area_params has parameter indices, here 0 for I.
    ASSERT_EQ(d.dist_var_types.size(), 1u);
    EXPECT_EQ(d.dist_var_types[0].kind, quantity::shift);
    EXPECT_FALSE(d.dist_var_types[0].offByDefault);
    EXPECT_EQ(std::vector<int64_t>(d.area_params.begin(), d.area_params.end()),
              std::vector<int64_t>{0});
    // A function the script defines gets a reference of 0 or more, and -1 marks one it leaves out.
    // The singlet has only F and the sextet only initialize, so each field is seen in both states.
    EXPECT_GE(d.f_ref, 0);
    EXPECT_EQ(d.initialize_ref, -1);
    const LuaModelDesc& sextet = desc_of(u"Lorentz sextet [script]");
    EXPECT_EQ(sextet.f_ref, -1);
    EXPECT_GE(sextet.initialize_ref, 0);
}

// Both flags on one parameter list it in both tables, once per parameter.
TEST(LuaHost, RegistrarFunctions) {
    // A local descriptor is enough, as the registrar functions only fill the object they are
    // given; the registry plays no part here.
    LuaModelDesc d;
    lua_cb_set_name(&d, "Näme");
    EXPECT_EQ(d.name, u"Näme");
    // After the kind come min, max, free by default, default value, distributable and area. So "a"
    // is fixed at 0.5 in the range -1 to 1 and carries both flags.
    lua_cb_add_param(&d, "a", "%.2f", 7, -1, 1, 0, 0.5, 1, 1);
    lua_cb_add_param(&d, "b", "%.2f", 7, 0, 2, 1, 1, 1, 0);
    lua_cb_add_param(&d, "much too long", "%.3f and more", 1, 0, 1, 1, 0, 0, 1);
    ASSERT_EQ(d.params.size(), 3u);
    EXPECT_EQ(d.params[0].desc.name_view(), u"a");
    EXPECT_FALSE(d.params[0].desc.freeByDefault);
    EXPECT_EQ(d.params[0].default_value, 0.5);
    EXPECT_EQ(d.params[2].desc.name_view(), u"much to");  // cut to the 7-unit field
    // The format is cut at 7 units like the name: "%.3f and more" keeps its first four characters,
    // the blank and "an".
    EXPECT_EQ(d.params[2].desc.format_view(), u"%.3f an");
    // "a" and "b" share kind 7 and still get an entry each, so the table is not reduced to
    // distinct kinds.
    ASSERT_EQ(d.dist_var_types.size(), 2u);
    EXPECT_EQ(d.dist_var_types[0].kind, 7);
    EXPECT_EQ(d.dist_var_types[1].kind, 7);
    EXPECT_EQ(std::vector<int64_t>(d.area_params.begin(), d.area_params.end()),
              (std::vector<int64_t>{0, 2}));
    lua_cb_set_name(nullptr, "x");  // ignored
    lua_cb_add_param(nullptr, "x", "%f", 0, 0, 0, 0, 0, 0, 0);
}

TEST(LuaHost, ModelFilesInNameOrder) {
    // The files are written out of order, so the order found can't simply be that of creation.
    // Capitals sort before small letters, which puts C.lua first. The hidden file and the
    // directory named like a script are left out, and a missing directory gives an empty list
    // instead of an error.
    ScriptDir dir;
    dir.write("b.lua", "");
    dir.write("a.lua", "");
    dir.write("C.lua", "");
    dir.write(".hidden.lua", "");
    std::filesystem::create_directories(dir.path() / "sub.lua");
    std::vector<std::string> names;
    for (const auto& p : lua_model_files(dir.path())) names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"C.lua", "a.lua", "b.lua"}));
    EXPECT_TRUE(lua_model_files(dir.path() / "absent").empty());
}

// The first failing script ends the loading; those before it stay.
TEST(LuaHost, LoadingStopsAtTheFirstFailure) {
    test::load_examples();
    ScriptDir dir;
    dir.write("1.lua", simple_model("Stop test first", "return p[1]"));
    dir.write("2.lua", "return { name = \"Stop test broken\", params = {} }");
    dir.write("3.lua", simple_model("Stop test third", "return p[1]"));
    // Created after the examples are loaded, so that added() holds only what the failing load
    // writes.
    LogWatch watch;
    EXPECT_EQ(test::error_of([&] { lua_load_models(dir.path(), test::script_resources()); }),
              "Model has no inialize/F functions");
    EXPECT_EQ(watch.added(), "Model has no inialize/F functions\r\n");
    const SubSpecFactory& f = SubSpecFactory::instance();
    // An unknown name also yields an index, 0, so the name is read back to show that the entry
    // really exists.
    EXPECT_EQ(f.name_at(f.index_of(u"Stop test first")), u"Stop test first");
    EXPECT_EQ(f.index_of(u"Stop test broken"), 0u);
    EXPECT_EQ(f.index_of(u"Stop test third"), 0u);
    // The last entry is the first script's, so neither the broken model nor the one after it left
    // anything behind.
    EXPECT_EQ(f.name_at(f.size() - 1), u"Stop test first");
}

TEST(LuaHost, LoadErrorsNameTheScript) {
    test::load_examples();
    ScriptDir dir;
    struct Case {
        const char* file;
        std::string text;
        std::string expected;  // what the message contains after the prefix
    };
    // Each script fails at a different stage: parsing, running, the type of the result, then the
    // checks of name, parameters and F. The long name has 8 letters δ, one above the limit of 7;
    // in UTF-8 it takes 16 bytes.
    const Case cases[] = {
        {"syntax.lua", "return { name = ", "syntax.lua:1:"},
        {"runtime.lua", "local t = nil\nreturn t.x", "runtime.lua:2:"},
        {"number.lua", "return 42", "the script must return its model table"},
        {"noname.lua", "return { params = {}, F = function() return 0 end }", "needs a name"},
        {"longname.lua",
         "return { name = \"L\", params = { { name = \"δδδδδδδδ\" } }, F = function() end }",
         "parameter 1: name \"δδδδδδδδ\" is longer than 7 characters"},
        {"badparam.lua",
         "return { name = \"L\", params = { { name = \"a\", min = 2, max = 1 } }, F = "
         "function() end }",
         "parameter 1: min is above max"},
        {"badf.lua", "return { name = \"L\", params = {}, F = 3 }", "F must be a function"},
    };
    const size_t before = SubSpecFactory::instance().size();
    for (const Case& c : cases) {
        const std::string m = test::error_of([&] { lua_load_model(dir.write(c.file, c.text)); });
        // rfind with start position 0 can match only at the very beginning, so this tests for a
        // prefix.
        EXPECT_EQ(m.rfind("Error loading model: ", 0), 0u) << m;
        EXPECT_NE(m.find(c.expected), std::string::npos) << m;
    }
    EXPECT_EQ(SubSpecFactory::instance().size(), before) << "no entry for a failed script";
}

TEST(LuaHost, SetupFailuresAreReportedWithTheirPrefix) {
    // lua_setup returns at once once the state exists; its messages are
    // checked on the raise path every caller shares.
    test::load_examples();
    // The test works on the shared Lua state itself, so it holds the call lock from the first push
    // to the last raise. lua_raise_error takes its message from the value on top of the stack and
    // its prefix from the code passed.
    LuaCallLock lock;
    lua_pushstring(lua_state, "boom");
    EXPECT_EQ(test::error_of([] { lua_raise_error(50217); }), "Error loading library: boom");
    // A light userdata has no string form in Lua, so the message names the type of the error
    // object instead.
    lua_pushlightuserdata(lua_state, nullptr);
    EXPECT_EQ(test::error_of([] { lua_raise_error(50219); }),
              "Error loading model: (error object is a userdata value)");
}

// A stand-in sub-spectrum for the host functions: f = p0·x, or a throw.
class ProbeSubSpec final : public ISubSpec {
public:
    explicit ProbeSubSpec(bool fail) : fail_(fail) {}
    size_t paramCount() const override { return 1; }
    size_t shapeParamCount() const override { return 1; }
    void calc(std::span<const double> x, std::span<const double> p, double* out) const override {
        // Throws before writing anything, so zeros found in the output afterwards come from the
        // callback.
        if (fail_) throw std::runtime_error("probe failed");
        for (size_t i = 0; i < x.size(); ++i) out[i] = p[0] * x[i];
    }
    void calcDerivs(std::span<const double> x, std::span<const double> p,
                    std::span<double> out) const override {
        if (fail_) throw std::runtime_error("probe failed");
        for (size_t i = 0; i < x.size(); ++i) {
            // One record of two doubles per point, the value and then the partial by p0. With p0 =
            // 3 and x = 2 that is 6, 2.
            out[2 * i] = p[0] * x[i];
            out[2 * i + 1] = x[i];
        }
    }
    void initialGuess(const SpectrumEstimate&, std::span<double>) const override {}
    const ParamDesc& paramDesc(size_t) const override { return desc_; }
    std::u16string name() const override { return u"probe"; }
    std::vector<int64_t> paramGroups() const override { return {0}; }
    SubSpecPtr clone() const override { return SubSpecPtr(new ProbeSubSpec(fail_)); }

private:
    bool fail_;
    ParamDesc desc_ = make_param_desc(u"p", u"%f", 0, 0, 1, true);
};

TEST(LuaHost, EvaluationCallbacks) {
    SubSpecPtr probe(new ProbeSubSpec(false));
    const double p = 3;
    const double x[] = {1, 2};
    // Filled with 7, which none of the expected results contains, so an element that was not
    // written shows up.
    double out[4] = {7, 7, 7, 7};
    lua_cb_calc_point(probe.get(), out, 2, &p);
    EXPECT_EQ(out[0], 6);
    lua_cb_calc(probe.get(), 2, out, x, &p);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 6);
    lua_cb_calc_derivs_point(probe.get(), out, 2, &p);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[1], 2);
    lua_cb_calc_derivs(probe.get(), 2, out, x, &p);
    // Records for x = 1 and x = 2 in a row: 3·1 with partial 1, then 3·2 with partial 2.
    EXPECT_EQ((std::vector<double>(out, out + 4)), (std::vector<double>{3, 1, 6, 2}));
    EXPECT_EQ(lua_cb_param_count(probe.get()), 1u);

    // A null sub-spectrum leaves the output alone.
    double untouched = 7;
    lua_cb_calc_point(nullptr, &untouched, 1, &p);
    lua_cb_calc(nullptr, 1, &untouched, x, &p);
    lua_cb_calc_derivs_point(nullptr, &untouched, 1, &p);
    lua_cb_calc_derivs(nullptr, 1, &untouched, x, &p);
    EXPECT_EQ(untouched, 7);
    // There is nothing to compare here; the call just has to return.
    lua_cb_release_submodel(nullptr);
}

// No exception crosses into the script: a throwing sub-spectrum gives
// zeros and one log line per call.
TEST(LuaHost, CallbacksCatchEveryException) {
    SubSpecPtr probe(new ProbeSubSpec(true));
    const double p = 3;
    const double x[] = {1, 2};
    double out[4] = {7, 7, 7, 7};
    LogWatch watch;
    lua_cb_calc(probe.get(), 2, out, x, &p);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    // The buffer is filled again, since the zeros left by the call before would otherwise pass for
    // this one's. All four doubles must be cleared: two points of one value and one partial.
    std::fill(out, out + 4, 7.0);
    lua_cb_calc_derivs(probe.get(), 2, out, x, &p);
    EXPECT_EQ((std::vector<double>(out, out + 4)), (std::vector<double>(4, 0.0)));
    EXPECT_EQ(watch.added(), "ERROR: probe failed\r\nERROR: probe failed\r\n");
}

TEST(LuaHost, CreateSubmodel) {
    test::load_examples();
    {
        // Each case has its own scope and watch, so its log text is not mixed with that of the
        // others.
        LogWatch watch;
        EXPECT_EQ(lua_cb_create_submodel("No such model", nullptr), nullptr);
        EXPECT_EQ(watch.added(), "") << "an unknown name is no error";
    }
    {
        // No name is the empty name, which finds the first separator.
        LogWatch watch;
        EXPECT_EQ(lua_cb_create_submodel(nullptr, nullptr), nullptr);
        EXPECT_EQ(watch.added(),
                  "Error creating submodel from Lua: Can't create a dummy model\r\n");
    }
    ISubSpec* s = lua_cb_create_submodel("Lorentz singlet", nullptr);
    ASSERT_NE(s, nullptr);
    // The pointer comes with one reference that belongs to the caller, and the release below gives
    // it back.
    EXPECT_EQ(s->ref_count(), 1);
    EXPECT_EQ(s->name(), u"Lorentz singlet");
    lua_cb_release_submodel(s);
    {
        LogWatch watch;
        EXPECT_EQ(lua_cb_create_submodel("Hamilton", nullptr), nullptr);
        // Only the prefix is compared, which leaves the wording of the reason free to change.
        EXPECT_EQ(watch.added().rfind("Error creating submodel from Lua: ", 0), 0u);
    }
    {
        // A script model from a script would re-enter the script state.
        LogWatch watch;
        EXPECT_EQ(lua_cb_create_submodel("Gauss line [script]", nullptr), nullptr);
        EXPECT_EQ(watch.added(),
                  "Error creating submodel from Lua: a script model can't use another script "
                  "model (Gauss line [script])\r\n");
    }
}

TEST(LuaHost, IsotopeInfo) {
    const Isotope& fe = test::fe57();
    const LuaIsotopeInfo i = lua_cb_isotope_info(&fe);
    EXPECT_EQ(i.natural_width, fe.natural_width);
    EXPECT_EQ(i.splitting, fe.sextet_span);
    EXPECT_EQ(i.splitting_abs, std::abs(fe.sextet_span));
    EXPECT_EQ(i.omega_per_velocity, fe.omega_per_velocity);
    EXPECT_EQ(i.velocity_per_field, fe.velocity_per_field);
    EXPECT_EQ(i.alpha, fe.alpha);
    EXPECT_EQ(i.beta, fe.beta);
    EXPECT_EQ(i.e_gamma, fe.e_gamma);
    EXPECT_EQ(i.g_gr, fe.g_gr);
    EXPECT_EQ(i.g_ex, fe.g_ex);
    EXPECT_EQ(i.q_ex, fe.q_ex);
    EXPECT_EQ(i.mu_gr, fe.mu_gr);
    EXPECT_EQ(i.mu_ex, fe.mu_ex);
    // The offsets fix the layout as well as the values. With eight-byte fields in the order
    // checked above, three come before omega_per_velocity (24), seven before e_gamma (56) and
    // twelve before mu_ex (96).
    EXPECT_EQ(offsetof(LuaIsotopeInfo, omega_per_velocity), 24u);
    EXPECT_EQ(offsetof(LuaIsotopeInfo, e_gamma), 56u);
    EXPECT_EQ(offsetof(LuaIsotopeInfo, mu_ex), 96u);
}

TEST(LuaHost, LogCallbackAndScriptLog) {
    LogWatch watch;
    lua_cb_log("from a script");
    // A null message is logged as an empty line, hence the second \r\n below.
    lua_cb_log(nullptr);
    EXPECT_EQ(watch.added(), "from a script\r\n\r\n");
}

TEST(LuaHost, CallbackTableOrder) {
    // All entries are cast to one function pointer type, so only the position tells them apart,
    // and swapping two would still compile.
    EXPECT_EQ(lua_host_callbacks[0], reinterpret_cast<LuaHostFn>(&lua_cb_create_submodel));
    EXPECT_EQ(lua_host_callbacks[2], reinterpret_cast<LuaHostFn>(&lua_cb_log));
    EXPECT_EQ(lua_host_callbacks[6], reinterpret_cast<LuaHostFn>(&lua_cb_calc_derivs));
    EXPECT_EQ(lua_host_callbacks[8], reinterpret_cast<LuaHostFn>(&lua_cb_isotope_info));
}

}  // namespace
}  // namespace ost
