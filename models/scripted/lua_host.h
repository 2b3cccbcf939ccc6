// The script host: sub-spectrum models written in Lua (LuaJIT 2.1 with its
// FFI). One script state serves the whole process. At start-up the support
// library "lib.lua" is run, then every model script of the folder "models"
// is loaded and entered in the registry after a separator of its own; the
// registry creates LuaSubSpec instances from them. The program starts and
// ends all this through models/script_models.h.
//
// The protocol between host and scripts:
//   lib.lua defines the globals
//     init(dualImplPath, callbacks)       once, after the library has run
//     loadModel(path, registrar) -> model table with "initialize" or "F"
//     invoke(n, m, out, x, p, fn)         values of n points
//     invokeDF(n, m, out, x, p, fn)       values and m partials per point
//   model.initialize(isotope) -> the instance value handed to invoke as fn;
//   a model without it hands its "F" instead and needs no isotope.
// Pointers reach the scripts as light userdata; the scripts read the binary
// records below and call the host functions through the FFI, so every
// record has a fixed layout and every host function the C calling
// convention. No host function lets an exception out.
//
// Limits: every script call runs with the JIT compiler off under a count
// hook, which ends it with an error once it has run longer than the time
// limit or when its evaluation is stopped; while a script runs, the state's
// heap may not grow beyond the memory limit ("not enough memory"). A call
// that has run into a limit must end: from then on every look of the hook
// and every return of pcall or xpcall raises the error again, and an
// xpcall handler is not called, until the call has returned. For the
// scripts, debug.sethook and jit.on do nothing. A script model whose call
// runs into a limit ends the evaluation that made the call with an
// EvaluationLimitError; the evaluation's other chunks do not call it again.
// The host finds the scripts' entry points and model fields by raw access,
// so no metamethod of a script runs outside the limits.
//
// Evaluations: the caller of an evaluation may set its EvaluationLimits
// (core/base/evaluation_limits.h), which reach every chunk it runs. The
// window's evaluations (WindowEvaluation) end, all their script calls and
// waits for the state together, within the time limit; while a call of a
// fit (BackgroundEvaluation) holds or waits for the state they give way to
// it once they have run for window_give_way_time, with EvaluationGaveWay,
// which is no error of the script; so does one that waited for such a call
// when its time runs out, since the call took part of it. A stop asked of
// an evaluation ends its own calls only: those still running 0.2 s after
// the request, with EvaluationStopped; the window's evaluations wait for
// them from the request on, within their own time limit, instead of giving
// way. Without limits a thread that evaluates a script sub-spectrum waits
// for the state at most as long as the call holding it may run.
//
// Threads: every call into the script state, evaluation as well as
// creation, cloning and release of script sub-spectra, holds
// lua_call_mutex (LuaCallLock). A host function runs on the thread that
// called into the script, under that lock; it must not call into the
// script state again, so a script model cannot use another script model.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/evaluation_limits.h"
#include "core/subspec/param_desc.h"
#include "core/subspec/sub_spec.h"

struct lua_State;

namespace ost {

struct Isotope;
class SubSpecFactory;

// One parameter of a script model: 80 bytes.
struct LuaParamDesc {
    ParamDesc desc;
    double default_value = 0;
    bool distributable = false;
    bool area = false;
};
static_assert(sizeof(LuaParamDesc) == 80);

// One loaded model script; the registry keeps it as its entry's user data
// for the life of the process.
struct LuaModelDesc {
    std::u16string name;  // first member: its address is the record's
    std::vector<LuaParamDesc> params;
    std::vector<IDistVarTypes::vtype> dist_var_types;
    AreaParamList area_params;
    int32_t f_ref = -1;           // the model's "F"; -1 when it has "initialize"
    int32_t initialize_ref = -1;  // the model's "initialize"; -1 when absent
    std::filesystem::path file;   // the script it was loaded from
};

using LuaSetNameFn = void (*)(LuaModelDesc* model, const char* name);
using LuaAddParamFn = void (*)(LuaModelDesc* model, const char* name, const char* format,
                               int32_t kind, double min, double max, int32_t free_by_default,
                               double default_value, int32_t distributable, int32_t area);

// Handed to "loadModel"; lives for that call only.
struct LuaRegistrar {
    LuaModelDesc* model;
    LuaSetNameFn set_name;
    LuaAddParamFn add_param;
};

// Isotope constants for a script, 13 doubles.
struct LuaIsotopeInfo {
    double natural_width;       // Γτ, mm/s
    double splitting;           // magnetic splitting factor, mm/s per kOe (1/H_v)
    double splitting_abs;       // its absolute value
    double omega_per_velocity;  // L, (radian/s)/(mm/s)
    double velocity_per_field;  // mm/s per kOe per unit of g
    double alpha;
    double beta;
    double e_gamma;  // keV
    double g_gr;
    double g_ex;
    double q_ex;  // barn
    double mu_gr;
    double mu_ex;
};
static_assert(sizeof(LuaIsotopeInfo) == 104);

// The script state; null until lua_setup, null again after lua_shutdown.
extern lua_State* lua_state;
// Serialises every call into the script state.
extern std::timed_mutex lua_call_mutex;

// Holds lua_call_mutex for a call into the script state and marks the
// thread as inside a script until it ends. A call of a background
// evaluation counts as a BackgroundCall from the start of its wait.
class LuaCallLock {
public:
    enum class Wait {
        always,
        // Gives up when the chunk run of this thread is called off (a
        // chunk of the same evaluation ran into a limit); owns() tells.
        unless_called_off,
    };
    // With unless_called_off the wait also ends at the deadline of the
    // thread's evaluation limits, and when the evaluation has to give way
    // (must_give_way); gave_up() and gave_way() tell.
    explicit LuaCallLock(Wait wait = Wait::always);
    ~LuaCallLock();
    bool owns() const { return owns_; }
    bool gave_up() const { return gave_up_; }
    bool gave_way() const { return gave_way_; }
    LuaCallLock(const LuaCallLock&) = delete;
    LuaCallLock& operator=(const LuaCallLock&) = delete;

    // True on a thread that is running a script (inside a host function).
    static bool held_by_this_thread() noexcept;

private:
    BackgroundCall background_;
    bool owns_ = true;
    bool gave_up_ = false;
    bool gave_way_ = false;
};

// ---- Host functions (the order of lua_host_callbacks is the protocol).

// A new sub-spectrum of a registered type, owned by the script (one
// reference); null when no type has that name, and null with a log line
// when it is a script model or its creation fails.
ISubSpec* lua_cb_create_submodel(const char* name, const Isotope* isotope) noexcept;
// Drops one reference; null is ignored.
void lua_cb_release_submodel(ISubSpec* subspec) noexcept;
void lua_cb_log(const char* text) noexcept;
// calc / calcDerivs at one point or n points; a null sub-spectrum writes
// nothing, a failing one writes zeros and logs "ERROR: " and the message.
void lua_cb_calc_point(ISubSpec* subspec, double* out, double x, const double* params) noexcept;
void lua_cb_calc(ISubSpec* subspec, uint64_t n, double* out, const double* x,
                 const double* params) noexcept;
void lua_cb_calc_derivs_point(ISubSpec* subspec, double* out, double x,
                              const double* params) noexcept;
void lua_cb_calc_derivs(ISubSpec* subspec, uint64_t n, double* out, const double* x,
                        const double* params) noexcept;
uint64_t lua_cb_param_count(ISubSpec* subspec) noexcept;
LuaIsotopeInfo lua_cb_isotope_info(const Isotope* isotope) noexcept;

// Registrar functions called by "loadModel".
void lua_cb_set_name(LuaModelDesc* model, const char* name) noexcept;
void lua_cb_add_param(LuaModelDesc* model, const char* name, const char* format, int32_t kind,
                      double min, double max, int32_t free_by_default, double default_value,
                      int32_t distributable, int32_t area) noexcept;

using LuaHostFn = void (*)();
// 0 create_submodel, 1 release_submodel, 2 log, 3 calc_point, 4 calc,
// 5 calc_derivs_point, 6 calc_derivs, 7 param_count, 8 isotope_info.
extern const LuaHostFn lua_host_callbacks[9];

// ---- Limits of script calls.

inline constexpr std::size_t lua_default_memory_limit = std::size_t{512} << 20;

// The longest a single script call may run is the evaluation time limit
// (set_evaluation_time_limit).

// The most the script heap may hold while a script runs; 0 restores the
// default.
void lua_set_memory_limit(std::size_t bytes) noexcept;
// lua_pcall under the limits, those of this thread's evaluation included;
// the caller holds LuaCallLock. A call that runs into a limit calls off the
// chunk run it belongs to (call_off_chunk_run) before it returns.
int lua_limited_call(lua_State* L, int nargs, int nresults);

// What ended a script call before it returned by itself.
enum class ScriptEnding {
    none,
    time_limit,  // the call ran longer than the time limit
    total_time,  // the window's evaluation ran out of its time
    gave_way,    // the window's evaluation gave way to a fit's call
    stopped,     // the evaluation was stopped
    memory,      // the script heap reached its limit
};
// Why the last lua_limited_call failed; none when it succeeded or failed by
// itself.
ScriptEnding lua_call_ending() noexcept;
// The text of an ending in the chosen language: "the script ran longer
// than its time limit (5 s)", "the script was stopped", "not enough
// memory", ...; empty for none.
std::string lua_ending_text(ScriptEnding ending);
// The text of the last lua_limited_call's ending.
inline std::string lua_call_limit() { return lua_ending_text(lua_call_ending()); }
// The text of an EvaluationLimitError, in the chosen language: the model,
// its file and the ending; an ending in time also names the setting that
// sets the limit.
std::string lua_limit_message(const LuaModelDesc& model, ScriptEnding ending);

// ---- Host operations.

// Creates the state, runs folder/"lib.lua" and calls its "init" with the
// path of folder/"dualImpl.lua" and the host functions. Does nothing when
// the state exists (also when its library failed). Throws
// std::runtime_error.
void lua_setup(const std::filesystem::path& folder);
// Loads one model script through "loadModel" and appends it to the
// registry (after the separator that precedes the first script model).
// Throws std::runtime_error.
void lua_load_model(const std::filesystem::path& path);
// Why a script model's name can't be registered: one a model file could
// not read back (holding "(", ":" or a line break) or that another type
// or an old type name already bears; empty when the name is fine.
std::string lua_model_name_problem(std::u16string_view name);
// The registry factory of every script model: a new LuaSubSpec, or null
// with the log line "Exception: " and the message, which also becomes the
// registry's create_error. Throws only the limit's error of an "initialize"
// that a limit ended (LuaSubSpec).
SubSpecPtr& lua_model_factory(SubSpecPtr& out, void* model, const Isotope* isotope);
// Pops the error value on top of the script stack and throws
// std::runtime_error with message `message_id` in the chosen language
// ("Error loading model: %1", ...), its text the insert.
[[noreturn]] void lua_raise_error(std::uint32_t message_id);
// Closes the state and takes the script types out of the registry. Every
// script sub-spectrum must be gone.
void lua_shutdown();

// Pushes t[name] of the table at `index` without calling a metamethod (nil
// when t is no table): a script's __index can't hold the host outside the
// limits.
void lua_push_raw_field(lua_State* L, int index, const char* name);

// The text of the value on top of the script stack (not popped): strings
// and numbers as they are, other values as "(error object is a <type>
// value)" in the chosen language.
std::string lua_top_text(lua_State* L);

// Logs the prefix and the message of the exception being handled; never
// throws (an allocation failure logs "ERROR: out of memory").
void lua_log_exception(std::string_view prefix) noexcept;

// The model scripts of a folder in the order they are loaded: its regular
// files whose names do not begin with ".", sorted by name so every machine
// loads them alike. An absent folder has none.
std::vector<std::filesystem::path> lua_model_files(const std::filesystem::path& folder);
// Sets up the script state from library_folder and loads every model script
// of models_folder in order; the first failure ends the loading with its
// std::runtime_error, also written to the log; the models loaded before it
// stay registered. No scripts: nothing happens, not even the set-up.
void lua_load_models(const std::filesystem::path& models_folder,
                     const std::filesystem::path& library_folder);

}  // namespace ost
