#include "models/scripted/lua_sub_spec.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <lua.hpp>

#include "core/base/parallel_chunks.h"
#include "core/base/process_log.h"
#include "core/subspec/sub_spec_impl.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// The scripts index from 1: they get each array's address one record early.
void* one_before(const double* p, size_t stride) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) - stride * sizeof(double));
}

// Pushes registry[ref] (nil for a negative ref that was never a reference),
// without metamethods.
void push_ref(lua_State* L, int32_t ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

// Ends the evaluation of a call of the model that a limit ended. Giving way
// to a fit is no fault of the script, and a stop no error: the fit logs its
// end as stopped. A limit logs one line per evaluation, from whichever of
// its calls or waits met it first.
[[noreturn]] void end_at_limit(const LuaModelDesc& model, ScriptEnding ending) {
    const std::string text = lua_limit_message(model, ending);
    if (ending == ScriptEnding::gave_way) throw EvaluationGaveWay(text);
    if (ending == ScriptEnding::stopped) throw EvaluationStopped(text);
    EvaluationLimits* limits = evaluation_limits();
    if (!limits || limits->first_to_log_limit()) log_append("ERROR: " + text);
    throw EvaluationLimitError(text);
}

}  // namespace

LuaSubSpec::LuaSubSpec(const LuaModelDesc* model, const Isotope* isotope)
    : model_(model), isotope_(isotope) {
    if (model_->initialize_ref < 0) return;
    if (LuaCallLock::held_by_this_thread()) throw std::runtime_error(message_utf8(50228));
    LuaCallLock lock;
    lua_State* L = lua_state;
    if (!L) throw std::runtime_error(message_utf8(50222));
    push_ref(L, model_->initialize_ref);
    lua_pushlightuserdata(L, const_cast<Isotope*>(isotope));
    if (lua_limited_call(L, 1, 1) != 0) {
        const ScriptEnding ending = lua_call_ending();
        if (ending == ScriptEnding::none) lua_raise_error(50220);
        lua_settop(L, -2);
        end_at_limit(*model_, ending);
    }
    instance_ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaSubSpec::~LuaSubSpec() {
    if (instance_ref_ < 0) return;
    auto unref = [this] {
        if (lua_state) luaL_unref(lua_state, LUA_REGISTRYINDEX, instance_ref_);
    };
    if (LuaCallLock::held_by_this_thread()) {
        unref();  // this thread already holds the lock
    } else {
        LuaCallLock lock;
        unref();
    }
}

void LuaSubSpec::calc(std::span<const double> x, std::span<const double> params,
                      double* out) const {
    if (x.empty()) return;
    std::fill(out, out + x.size(), 0.0);
    invoke("invoke", x, params, out, 1);
}

void LuaSubSpec::calcDerivs(std::span<const double> x, std::span<const double> params,
                            std::span<double> out) const {
    if (x.empty()) return;
    const size_t stride = paramCount() + 1;
    std::fill(out.data(), out.data() + x.size() * stride, 0.0);
    invoke("invokeDF", x, params, out.data(), stride);
}

void LuaSubSpec::invoke(const char* entry, std::span<const double> x,
                        std::span<const double> params, double* out, size_t stride) const {
    const size_t m = paramCount();
    ScriptEnding ending = ScriptEnding::none;
    try {
        if (params.size() < m) {
            log_append("ERROR: too few parameters for " + to_utf8(model_->name));
            return;
        }
        // A script that evaluates a script model would re-enter the state.
        if (LuaCallLock::held_by_this_thread()) {
            log_append("ERROR: a script model can't evaluate another script model");
            return;
        }
        LuaCallLock lock(LuaCallLock::Wait::unless_called_off);
        if (lock.gave_up()) {
            // The evaluation is out of time, or gives way to a fit's call,
            // while waiting for the state.
            ending = lock.gave_way() ? ScriptEnding::gave_way : ScriptEnding::total_time;
            call_off_chunk_run();
        } else if (lock.owns() && !chunk_run_called_off()) {
            // (A called-off chunk's values are not used: another chunk's
            // error ends the evaluation.)
            call_script(entry, x, params, out, stride, ending);
        }
    } catch (...) {
        lua_log_exception("ERROR: ");
    }
    if (ending != ScriptEnding::none) end_at_limit(*model_, ending);
}

void LuaSubSpec::call_script(const char* entry, std::span<const double> x,
                             std::span<const double> params, double* out, size_t stride,
                             ScriptEnding& ending) const {
    lua_State* L = lua_state;
    if (!L) {
        log_append("ERROR: lua is not initialized");
        return;
    }
    lua_push_raw_field(L, LUA_GLOBALSINDEX, entry);
    lua_pushinteger(L, static_cast<lua_Integer>(x.size()));
    lua_pushinteger(L, static_cast<lua_Integer>(paramCount()));
    lua_pushlightuserdata(L, one_before(out, stride));
    lua_pushlightuserdata(L, one_before(x.data(), 1));
    lua_pushlightuserdata(L, one_before(params.data(), 1));
    push_ref(L, instance_ref_ >= 0 ? instance_ref_ : model_->f_ref);
    if (lua_limited_call(L, 6, 0) != 0) {
        ending = lua_call_ending();
        if (ending == ScriptEnding::none) log_append("ERROR: " + lua_top_text(L));
        lua_settop(L, -2);
    }
}

void LuaSubSpec::initialGuess(const SpectrumEstimate& /*estimate*/,
                              std::span<double> params) const {
    for (size_t k = 0; k < model_->params.size() && k < params.size(); ++k)
        params[k] = model_->params[k].default_value;
}

const ParamDesc& LuaSubSpec::paramDesc(size_t index) const {
    if (index >= model_->params.size()) detail::throw_param_index_out_of_range();
    return model_->params[index].desc;
}

std::vector<int64_t> LuaSubSpec::paramGroups() const {
    std::vector<int64_t> groups(model_->params.size());
    for (size_t k = 0; k < groups.size(); ++k) groups[k] = static_cast<int64_t>(k);
    return groups;
}

SubSpecPtr LuaSubSpec::clone() const { return SubSpecPtr(new LuaSubSpec(model_, isotope_)); }

std::u16string LuaSubSpec::area_expr(size_t component) const {
    if (model_->params.empty()) return u"0";
    return detail::param_ref_text(component, model_->params[0].desc.name_view());
}

}  // namespace ost
