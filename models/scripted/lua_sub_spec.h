// LuaSubSpec: the sub-spectrum of every script model. Its parameter table
// is the model's LuaModelDesc; values come from the script's "invoke",
// values with partials from "invokeDF", each entered once per evaluated
// chunk with the whole chunk.
//
// A script error never interrupts a fit: the output is zeroed before the
// call, and a failing call leaves what the script wrote (zeros elsewhere)
// and logs "ERROR: " and the message. A call that runs into a limit (time,
// memory, or a stop) is no script error: calc and calcDerivs throw
// EvaluationLimitError (EvaluationStopped for a stop), which ends the
// evaluation; the other chunks of that evaluation then return zeros
// without calling the script. So does a wait for the state that outlasts
// the evaluation's time; the evaluation logs "ERROR: " and the text once.
// A window evaluation that gives way to a fit's call throws
// EvaluationGaveWay, and a stopped call EvaluationStopped, both unlogged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/subspec/sub_spec.h"
#include "models/scripted/lua_host.h"

namespace ost {

class LuaSubSpec final : public ISubSpec,
                         public ISubSpecArea,
                         public IDistVarTypes,
                         public IAAParam {
public:
    // Runs the model's "initialize" with the isotope when it has one;
    // throws std::runtime_error "Model initialize function failed: ..." when
    // that fails, the limit's error (as calc does) when a limit ends it,
    // and refuses creation on a thread that is running a script.
    LuaSubSpec(const LuaModelDesc* model, const Isotope* isotope);
    ~LuaSubSpec() override;

    size_t paramCount() const override { return model_->params.size(); }
    size_t shapeParamCount() const override { return model_->params.size(); }
    void calc(std::span<const double> x, std::span<const double> params,
              double* out) const override;
    void calcDerivs(std::span<const double> x, std::span<const double> params,
                    std::span<double> out) const override;
    // The table's default values; the estimate is not used.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> params) const override;
    const ParamDesc& paramDesc(size_t index) const override;
    std::u16string name() const override { return model_->name; }
    std::vector<int64_t> paramGroups() const override;
    // A new instance of the model for the same isotope: "initialize" runs
    // again, so the clone has its own instance value.
    SubSpecPtr clone() const override;

    // "[component:name of parameter 0]"; "0" for a model without parameters.
    std::u16string area_expr(size_t component) const override;
    std::span<const vtype> distVarTypes() const override { return model_->dist_var_types; }
    AreaParamList areaParams() const override { return model_->area_params; }

    const LuaModelDesc& model() const { return *model_; }
    const Isotope* isotope() const { return isotope_; }
    int32_t instance_ref() const { return instance_ref_; }

private:
    // One call of "invoke" or "invokeDF" with n points; out holds n·stride.
    void invoke(const char* entry, std::span<const double> x, std::span<const double> params,
                double* out, size_t stride) const;
    // The call itself, under the lock; a limit that ends it sets `ending`.
    void call_script(const char* entry, std::span<const double> x, std::span<const double> params,
                     double* out, size_t stride, ScriptEnding& ending) const;

    const LuaModelDesc* model_;
    const Isotope* isotope_;
    int32_t instance_ref_ = -1;
};

}  // namespace ost
