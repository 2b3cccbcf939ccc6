#include "models/scripted/lua_host.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <lua.hpp>

#include "core/base/parallel_chunks.h"
#include "core/base/process_log.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"
#include "models/scripted/lua_sub_spec.h"

namespace ost {

lua_State* lua_state = nullptr;
std::timed_mutex lua_call_mutex;

namespace {

thread_local bool inside_script = false;

// Set once the separator before the script models is in the registry.
bool script_separator_added = false;

using Clock = std::chrono::steady_clock;

// A stop ends a call that is still running a while after it was asked
// for: calls of a sound script end by then with their values, and the
// evaluation ends before its next chunk.
constexpr std::chrono::milliseconds stop_grace{200};

using Ending = ScriptEnding;

// The script call that runs; guarded by lua_call_mutex like the state.
struct ScriptCall {
    bool active = false;
    Clock::time_point started;
    Clock::time_point deadline;
    Ending at_deadline = Ending::time_limit;   // what the deadline is
    const EvaluationLimits* limits = nullptr;  // the caller's evaluation
    Ending ending = Ending::none;
    bool every_instruction = false;   // the hook looks at every instruction
    Ending failed_by = Ending::none;  // why the last call failed, if a limit
    // The error values a script sees of each ending (in English: the host
    // words what it shows itself), made before the call, so that raising
    // them needs no formatting.
    char texts[static_cast<int>(Ending::memory) + 1][96] = {};
    std::chrono::milliseconds texts_limit{-1};  // the limit the texts name
};
ScriptCall script_call;

// The message of an ending; 0 for none.
std::uint32_t ending_message(Ending ending) {
    switch (ending) {
        case Ending::time_limit:
            return 50210;
        case Ending::total_time:
            return 50211;
        case Ending::gave_way:
            return 50212;
        case Ending::stopped:
            return 50213;
        case Ending::memory:
            return 50214;
        case Ending::none:
            break;
    }
    return 0;
}

// The text of an ending in a language; a time ending names the limit.
std::string ending_text_in(UiLanguage language, Ending ending, std::chrono::milliseconds limit) {
    const std::uint32_t id = ending_message(ending);
    if (id == 0) return {};
    const std::u16string seconds =
        from_utf8(fmt::format("{:g}", static_cast<double>(limit.count()) / 1000));
    const MessageInsert inserts[] = {std::u16string_view(seconds)};
    return to_utf8(format_message_in(language, id, inserts).value_or(u""));
}

// Message `id` in the chosen language with one text.
std::string message_utf8(std::uint32_t id, std::string_view insert) {
    return to_utf8(format_message(id, from_utf8(insert)).value_or(u""));
}

template <std::size_t N>
void copy_text(char (&buffer)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The script heap; guarded by lua_call_mutex like the state.
struct ScriptHeap {
    std::size_t used = 0;
    std::size_t limit = lua_default_memory_limit;
    bool capped = false;  // a script is running
};
ScriptHeap script_heap;

// Only growth beyond the limit while a script runs is refused, so the
// host's own pushes between calls never fail for memory. A refusal ends
// the call, as the time limit does.
void* script_alloc(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
    auto& heap = *static_cast<ScriptHeap*>(ud);
    if (!ptr) old_size = 0;
    if (new_size == 0) {
        std::free(ptr);
        heap.used -= old_size;
        return nullptr;
    }
    if (heap.capped && new_size > old_size && heap.used - old_size + new_size > heap.limit) {
        if (script_call.ending == Ending::none) script_call.ending = Ending::memory;
        return nullptr;
    }
    void* grown = std::realloc(ptr, new_size);
    if (!grown) return nullptr;
    heap.used = heap.used - old_size + new_size;
    return grown;
}

// Instructions between two looks at the clock and the stop request.
constexpr int hook_instruction_count = 1000;

const char* ending_text(Ending e) { return script_call.texts[static_cast<int>(e)]; }

// True once the running call has to end: past its time limit, stopped, or
// refused memory.
bool call_must_end() noexcept {
    ScriptCall& c = script_call;
    if (!c.active) return false;
    if (c.ending != Ending::none) return true;
    const Clock::time_point now = Clock::now();
    if (c.limits) {
        if (const Clock::rep asked = c.limits->stop_asked.load(std::memory_order_acquire)) {
            const Clock::time_point at{Clock::duration(asked)};
            if (now - at > stop_grace) c.ending = Ending::stopped;
        }
    }
    if (c.ending == Ending::none && c.limits && must_give_way(*c.limits, now))
        c.ending = Ending::gave_way;
    if (c.ending == Ending::none && now > c.deadline) c.ending = c.at_deadline;
    return c.ending != Ending::none;
}

void script_hook(lua_State* L, lua_Debug* ar);

// Raises the error of the ending; from now on the hook looks at every
// instruction, so that a caught error is raised again at once.
int raise_ending(lua_State* L) {
    if (!script_call.every_instruction) {
        script_call.every_instruction = true;
        lua_sethook(L, &script_hook, LUA_MASKCOUNT, 1);
    }
    lua_pushstring(L, ending_text(script_call.ending));
    return lua_error(L);
}

void script_hook(lua_State* L, lua_Debug* /*ar*/) {
    if (call_must_end()) raise_ending(L);
}

// pcall and xpcall of the scripts return through this: all their results,
// unless the call has to end.
int leave_protected_call(lua_State* L) {
    if (call_must_end()) return raise_ending(L);
    return lua_gettop(L);
}

int call_is_ending(lua_State* L) {
    lua_pushboolean(L, call_must_end());
    return 1;
}

int do_nothing(lua_State* /*L*/) { return 0; }

// pcall and xpcall that hold no call past its limit: the error of the
// ending passes through them, and an xpcall handler, which would run
// without the hook, is not called then. load reads a reader function's
// pieces in script code, where the hook reaches the reader.
constexpr const char* protected_call_wrappers = R"lua(
local raw_pcall, raw_xpcall, leave, ending = ...
pcall = function(f, ...) return leave(raw_pcall(f, ...)) end
xpcall = function(f, handler, ...)
  if type(handler) == "function" then
    local h = handler
    handler = function(e) if ending() then return e end return h(e) end
  end
  return leave(raw_xpcall(f, handler, ...))
end
local raw_load, concat, type, tostring = load, table.concat, type, tostring
load = function(chunk, name, ...)
  if type(chunk) ~= "function" then return raw_load(chunk, name, ...) end
  local parts = {}
  while true do
    local piece = chunk()
    if piece == nil or piece == "" then break end
    local kind = type(piece)
    if kind == "number" then piece = tostring(piece)
    elseif kind ~= "string" then return nil, "reader function must return a string" end
    parts[#parts + 1] = piece
  end
  return raw_load(concat(parts), name or "=(load)", ...)
end
)lua";

void wrap_protected_calls(lua_State* L) {
    if (luaL_loadbuffer(L, protected_call_wrappers, std::strlen(protected_call_wrappers),
                        "=protected calls") != 0)
        lua_raise_error(50217);
    lua_getfield(L, LUA_GLOBALSINDEX, "pcall");
    lua_getfield(L, LUA_GLOBALSINDEX, "xpcall");
    lua_pushcfunction(L, &leave_protected_call);
    lua_pushcfunction(L, &call_is_ending);
    if (lua_pcall(L, 4, 0, 0) != 0) lua_raise_error(50217);
}

// The switches that would take the hook or the interpreter away from a
// script do nothing; the support library has run with the real ones.
void disarm_switches(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    for (const auto& [lib, name] : {std::pair{"debug", "sethook"}, std::pair{"jit", "on"}}) {
        lua_getfield(L, -1, lib);
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_pushcfunction(L, &do_nothing);
            lua_setfield(L, -2, name);
        }
        lua_settop(L, -2);
    }
    lua_settop(L, -2);
}

// Every loaded model, reachable for the life of the process.
std::vector<std::unique_ptr<LuaModelDesc>>& loaded_models() {
    static auto* models = new std::vector<std::unique_ptr<LuaModelDesc>>;
    return *models;
}

}  // namespace

void lua_log_exception(std::string_view prefix) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            log_append(std::string(prefix) + e.what());
        } catch (...) {
            log_append(std::string(prefix) + "unknown exception");
        }
    } catch (...) {
        log_append("ERROR: out of memory");
    }
}

namespace {

// Runs one sub-spectrum evaluation for a script; zeros and a log line when
// it throws.
template <class F>
void guarded_eval(double* out, size_t count, F&& f) noexcept {
    try {
        f();
    } catch (...) {
        std::fill(out, out + count, 0.0);
        lua_log_exception("ERROR: ");
    }
}

std::string path_text(const std::filesystem::path& p) { return p.string(); }

// Cuts an entry of the 8-unit fields of ParamDesc at 7 units without
// splitting a surrogate pair.
std::u16string fit_field(std::u16string s) {
    if (s.size() > 7) {
        size_t n = 7;
        if ((s[n - 1] & 0xFC00) == 0xD800) --n;
        s.resize(n);
    }
    return s;
}

}  // namespace

// ---- LuaCallLock

LuaCallLock::LuaCallLock(Wait wait) : background_(evaluation_limits()) {
    if (wait == Wait::always) {
        lua_call_mutex.lock();
        inside_script = true;
        return;
    }
    // A call that holds the state returns within its time limit (the
    // evaluation it belongs to ends there). A chunk whose run is called off
    // has nothing left to compute: it stops waiting, and so does one whose
    // evaluation is out of time or has to give way to a fit's call.
    EvaluationLimits* limits = evaluation_limits();
    while (!chunk_run_called_off()) {
        auto slice = Clock::duration(std::chrono::milliseconds(20));
        if (limits) {
            note_wait(*limits);
            const Clock::time_point now = Clock::now();
            if (must_give_way(*limits, now)) {
                gave_up_ = gave_way_ = true;
                break;
            }
            if (now >= limits->deadline) {
                gave_up_ = true;
                break;
            }
            if (limits->deadline != Clock::time_point::max())
                slice = std::min(slice, limits->deadline - now);
            if (now < limits->give_way_at) slice = std::min(slice, limits->give_way_at - now);
        }
        owns_ = lua_call_mutex.try_lock_for(slice);
        if (owns_) {
            inside_script = true;
            return;
        }
    }
    owns_ = false;
}

LuaCallLock::~LuaCallLock() {
    if (!owns_) return;
    inside_script = false;
    lua_call_mutex.unlock();
}

bool LuaCallLock::held_by_this_thread() noexcept { return inside_script; }

// ---- Limits

void lua_set_memory_limit(std::size_t bytes) noexcept {
    std::lock_guard lock(lua_call_mutex);
    script_heap.limit = bytes > 0 ? bytes : lua_default_memory_limit;
}

int lua_limited_call(lua_State* L, int nargs, int nresults) {
    ScriptCall& c = script_call;
    const std::chrono::milliseconds limit = evaluation_time_limit();
    if (c.texts_limit != limit) {
        for (int e = 0; e < static_cast<int>(std::size(c.texts)); ++e)
            copy_text(c.texts[e], ending_text_in(UiLanguage::english, Ending(e), limit));
        c.texts_limit = limit;
    }
    c.started = Clock::now();
    c.deadline = c.started + limit;
    c.at_deadline = Ending::time_limit;
    c.limits = evaluation_limits();
    if (c.limits && c.limits->deadline < c.deadline) {
        c.deadline = c.limits->deadline;
        c.at_deadline = Ending::total_time;
    }
    c.ending = Ending::none;
    c.failed_by = Ending::none;
    c.every_instruction = false;
    // A call that ran into a limit left the hook at every instruction.
    lua_sethook(L, &script_hook, LUA_MASKCOUNT, hook_instruction_count);
    c.active = true;
    script_heap.capped = true;
    const int status = lua_pcall(L, nargs, nresults, 0);
    script_heap.capped = false;
    c.active = false;
    c.limits = nullptr;
    if (status == LUA_ERRMEM && c.ending == Ending::none) c.ending = Ending::memory;
    if (status != 0 && c.ending != Ending::none) {
        c.failed_by = c.ending;
        // Before the state is free again: a chunk of the same run that
        // waits for it must not call the script once more.
        call_off_chunk_run();
    }
    // The engine collects no garbage when an allocation fails: what the
    // greedy call left would fail the next one.
    if (status == LUA_ERRMEM) lua_gc(L, LUA_GCCOLLECT, 0);
    return status;
}

ScriptEnding lua_call_ending() noexcept { return script_call.failed_by; }

std::string lua_ending_text(ScriptEnding ending) {
    return ending_text_in(ui_language(), ending, evaluation_time_limit());
}

std::string lua_limit_message(const LuaModelDesc& model, ScriptEnding ending) {
    const bool in_time = ending == Ending::time_limit || ending == Ending::total_time;
    const std::u16string what = from_utf8(lua_ending_text(ending));
    return to_utf8(format_message(in_time ? 50216 : 50215, model.name, model.file.u16string(), what)
                       .value_or(u""));
}

// ---- Host functions

ISubSpec* lua_cb_create_submodel(const char* name, const Isotope* isotope) noexcept {
    try {
        const std::u16string wname = from_utf8(name ? name : "");
        const SubSpecFactory& registry = SubSpecFactory::instance();
        // index_of gives 0 for an unknown name; entry 0 is no script model.
        // Creating a script model here would call into the script state
        // that is running this function.
        if (registry.size() > 0 &&
            (*registry.entries)[registry.index_of(wname)].callback == &lua_model_factory)
            throw std::runtime_error(
                fmt::format("a script model can't use another script model ({})", name));
        SubSpecPtr s = registry.create_by_name(wname, isotope);
        if (!s) return nullptr;
        ISubSpec* raw = s.get();
        raw->add_ref();  // the script's reference outlives s
        return raw;
    } catch (...) {
        lua_log_exception("Error creating submodel from Lua: ");
        return nullptr;
    }
}

void lua_cb_release_submodel(ISubSpec* subspec) noexcept {
    if (subspec) subspec->release();
}

void lua_cb_log(const char* text) noexcept { log_append(text ? text : ""); }

void lua_cb_calc(ISubSpec* subspec, uint64_t n, double* out, const double* x,
                 const double* params) noexcept {
    if (!subspec) return;
    guarded_eval(out, n, [&] {
        subspec->calc(std::span<const double>(x, n), {params, subspec->paramCount()}, out);
    });
}

void lua_cb_calc_derivs(ISubSpec* subspec, uint64_t n, double* out, const double* x,
                        const double* params) noexcept {
    if (!subspec) return;
    const size_t stride = subspec->paramCount() + 1;
    guarded_eval(out, n * stride, [&] {
        subspec->calcDerivs(std::span<const double>(x, n), {params, stride - 1}, {out, n * stride});
    });
}

void lua_cb_calc_point(ISubSpec* subspec, double* out, double x, const double* params) noexcept {
    lua_cb_calc(subspec, 1, out, &x, params);
}

void lua_cb_calc_derivs_point(ISubSpec* subspec, double* out, double x,
                              const double* params) noexcept {
    lua_cb_calc_derivs(subspec, 1, out, &x, params);
}

uint64_t lua_cb_param_count(ISubSpec* subspec) noexcept {
    return subspec ? subspec->paramCount() : 0;
}

LuaIsotopeInfo lua_cb_isotope_info(const Isotope* iso) noexcept {
    if (!iso) return LuaIsotopeInfo{};
    return LuaIsotopeInfo{iso->natural_width,
                          iso->sextet_span,
                          std::abs(iso->sextet_span),
                          iso->omega_per_velocity,
                          iso->velocity_per_field,
                          iso->alpha,
                          iso->beta,
                          iso->e_gamma,
                          iso->g_gr,
                          iso->g_ex,
                          iso->q_ex,
                          iso->mu_gr,
                          iso->mu_ex};
}

void lua_cb_set_name(LuaModelDesc* model, const char* name) noexcept {
    try {
        if (model) model->name = from_utf8(name ? name : "");
    } catch (...) {
        lua_log_exception("ERROR: ");
    }
}

void lua_cb_add_param(LuaModelDesc* model, const char* name, const char* format, int32_t kind,
                      double min, double max, int32_t free_by_default, double default_value,
                      int32_t distributable, int32_t area) noexcept {
    if (!model) return;
    try {
        LuaParamDesc p;
        p.desc = make_param_desc(fit_field(from_utf8(name ? name : "")),
                                 fit_field(from_utf8(format ? format : "")), kind, min, max,
                                 free_by_default != 0);
        p.default_value = default_value;
        p.distributable = distributable != 0;
        p.area = area != 0;
        const auto index = static_cast<int64_t>(model->params.size());
        model->params.push_back(p);
        if (p.distributable) model->dist_var_types.push_back({kind, false});
        if (p.area) model->area_params.push_back(index);
    } catch (...) {
        lua_log_exception("ERROR: ");
    }
}

const LuaHostFn lua_host_callbacks[9] = {
    reinterpret_cast<LuaHostFn>(&lua_cb_create_submodel),
    reinterpret_cast<LuaHostFn>(&lua_cb_release_submodel),
    reinterpret_cast<LuaHostFn>(&lua_cb_log),
    reinterpret_cast<LuaHostFn>(&lua_cb_calc_point),
    reinterpret_cast<LuaHostFn>(&lua_cb_calc),
    reinterpret_cast<LuaHostFn>(&lua_cb_calc_derivs_point),
    reinterpret_cast<LuaHostFn>(&lua_cb_calc_derivs),
    reinterpret_cast<LuaHostFn>(&lua_cb_param_count),
    reinterpret_cast<LuaHostFn>(&lua_cb_isotope_info),
};

// ---- Host operations

std::string lua_top_text(lua_State* L) {
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        return std::string(s, len);
    }
    // An empty stack has no value to name.
    const char* name = type == LUA_TNONE ? "unknown" : lua_typename(L, type);
    return message_utf8(50229, name);
}

void lua_push_raw_field(lua_State* L, int index, const char* name) {
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    if (lua_type(L, index) != LUA_TTABLE) {
        lua_pushnil(L);
        return;
    }
    lua_pushstring(L, name);
    lua_rawget(L, index);
}

void lua_raise_error(std::uint32_t message_id) {
    std::string message = message_utf8(message_id, lua_top_text(lua_state));
    lua_settop(lua_state, -2);
    throw std::runtime_error(message);
}

namespace {

// The error of a failed lua_limited_call: the script's own message, or,
// when a limit ended the call, the file that ran into it and the limit.
[[noreturn]] void raise_call_error(std::uint32_t message_id, const std::filesystem::path& file) {
    const std::string limit = lua_call_limit();
    if (limit.empty()) lua_raise_error(message_id);
    lua_settop(lua_state, -2);
    throw std::runtime_error(
        message_utf8(message_id, fmt::format("{}: {}", to_utf8(file.u16string()), limit)));
}

}  // namespace

void lua_setup(const std::filesystem::path& folder) {
    if (lua_state) return;
    LuaCallLock lock;
    script_heap.used = 0;
    lua_State* L = lua_newstate(&script_alloc, &script_heap);
    // A build that keeps its own allocator refuses ours: no memory limit.
    if (!L) L = luaL_newstate();
    if (!L) throw std::runtime_error(message_utf8(50221));
    lua_state = L;
    luaL_openlibs(L);
    // Compiled loops never reach the hook: scripts run interpreted.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    lua_sethook(L, &script_hook, LUA_MASKCOUNT, hook_instruction_count);
    wrap_protected_calls(L);
    // The engine would wait for a pipe's writer or read a device forever.
    for (const char* name : {"lib.lua", "dualImpl.lua"}) {
        std::error_code ec;
        if (std::filesystem::exists(folder / name, ec) &&
            !std::filesystem::is_regular_file(folder / name, ec))
            throw std::runtime_error(
                message_utf8(50217, message_utf8(50224, path_text(folder / name))));
    }
    const std::string lib = path_text(folder / "lib.lua");
    if (luaL_loadfile(L, lib.c_str()) != 0) lua_raise_error(50217);
    if (lua_limited_call(L, 0, LUA_MULTRET) != 0) raise_call_error(50217, folder / "lib.lua");
    // The library's chunk returns nothing the host uses.
    lua_settop(L, 0);
    lua_push_raw_field(L, LUA_GLOBALSINDEX, "init");
    const std::string dual_impl = path_text(folder / "dualImpl.lua");
    lua_pushstring(L, dual_impl.c_str());
    lua_pushlightuserdata(L, const_cast<LuaHostFn*>(lua_host_callbacks));
    if (lua_limited_call(L, 2, 0) != 0) raise_call_error(50218, folder / "lib.lua");
    disarm_switches(L);
}

void lua_load_model(const std::filesystem::path& path) {
    lua_State* L = lua_state;
    if (!L) throw std::runtime_error(message_utf8(50222));
    auto model = std::make_unique<LuaModelDesc>();
    {
        LuaCallLock lock;
        LuaRegistrar registrar{model.get(), &lua_cb_set_name, &lua_cb_add_param};
        const std::string file = path_text(path);
        lua_push_raw_field(L, LUA_GLOBALSINDEX, "loadModel");
        lua_pushstring(L, file.c_str());
        lua_pushlightuserdata(L, &registrar);
        if (lua_limited_call(L, 2, 1) != 0) raise_call_error(50219, path);
        if (lua_type(L, -1) != LUA_TTABLE) {
            lua_settop(L, -2);
            throw std::runtime_error(message_utf8(50219, message_utf8(50225)));
        }
        if (const std::string why = lua_model_name_problem(model->name); !why.empty()) {
            lua_settop(L, -2);
            throw std::runtime_error(message_utf8(50219, why));
        }
        lua_push_raw_field(L, -1, "initialize");
        if (lua_type(L, -1) != LUA_TNIL) {
            model->initialize_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        } else {
            lua_settop(L, -2);
            lua_push_raw_field(L, -1, "F");
            if (lua_type(L, -1) == LUA_TNIL) {
                lua_settop(L, -3);
                throw std::runtime_error(message_utf8(50223));
            }
            model->f_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        lua_settop(L, -2);
    }
    SubSpecFactory& registry = SubSpecFactory::instance();
    if (!script_separator_added) {
        registry.add_separator();
        script_separator_added = true;
    }
    model->file = path;
    LuaModelDesc* desc = model.get();
    loaded_models().push_back(std::move(model));
    registry.add(&lua_model_factory, desc, desc->name, desc->initialize_ref >= 0);
}

std::string lua_model_name_problem(std::u16string_view name) {
    if (!name.empty() && name.front() == u'@') name.remove_prefix(1);
    if (name.find_first_of(u"(:\r\n") != std::u16string_view::npos)
        return to_utf8(format_message(50226, name).value_or(u""));
    const SubSpecFactory& registry = SubSpecFactory::instance();
    const bool taken =
        std::any_of(
            registry.entries->begin(), registry.entries->end(),
            [&](const SubSpecFactory::SubSpecDesc& e) { return e.callback && e.name == name; }) ||
        lookup_model_alias(model_aliases, name) != model_aliases.data() + model_aliases.size();
    if (taken) return to_utf8(format_message(50227, name).value_or(u""));
    return {};
}

SubSpecPtr& lua_model_factory(SubSpecPtr& out, void* model, const Isotope* isotope) {
    try {
        out = SubSpecPtr(new LuaSubSpec(static_cast<const LuaModelDesc*>(model), isotope));
    } catch (const EvaluationLimitError&) {
        // The model is there: a limit cut its set-up short.
        throw;
    } catch (const std::exception& e) {
        out.reset();
        lua_log_exception("Exception: ");
        try {
            SubSpecFactory::set_create_error(e.what());
        } catch (...) {
        }
    } catch (...) {
        out.reset();
        lua_log_exception("Exception: ");
    }
    return out;
}

void lua_shutdown() {
    if (!lua_state) return;
    {
        LuaCallLock lock;
        lua_close(lua_state);
        lua_state = nullptr;
    }
    // The script types and their separator leave the registry with the
    // state they call into, so a later start loads them afresh.
    std::vector<SubSpecFactory::SubSpecDesc>& entries = *SubSpecFactory::instance().entries;
    const auto is_script = [](const SubSpecFactory::SubSpecDesc& e) {
        return e.callback == &lua_model_factory;
    };
    auto first = std::find_if(entries.begin(), entries.end(), is_script);
    if (script_separator_added && first != entries.end() && first != entries.begin() &&
        !std::prev(first)->callback)
        first = entries.erase(std::prev(first));
    entries.erase(std::remove_if(first, entries.end(), is_script), entries.end());
    script_separator_added = false;
    loaded_models().clear();
}

std::vector<std::filesystem::path> lua_model_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
    return files;
}

void lua_load_models(const std::filesystem::path& models_folder,
                     const std::filesystem::path& library_folder) {
    const std::vector<std::filesystem::path> files = lua_model_files(models_folder);
    if (files.empty()) return;
    try {
        lua_setup(library_folder);
        for (const auto& file : files) lua_load_model(file);
    } catch (...) {
        // Start-up shows the message; the log keeps it for "View log...".
        lua_log_exception("");
        throw;
    }
}

}  // namespace ost
