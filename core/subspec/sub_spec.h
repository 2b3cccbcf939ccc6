// The sub-spectrum interface and its optional side interfaces.
//
// Every sub-spectrum of a model (line shape, baseline, free variable,
// distribution, scripted or measured curve) implements ISubSpec. Everything
// else a sub-spectrum can do is a side interface found by a dynamic cast;
// a failed cast means the feature is absent.
//
// Objects are shared through an intrusive, atomic reference count that lives
// right after the interface's virtual table pointer. A factory or clone hands
// out an object with count 1 (a SubSpecPtr holding it); the holder whose
// release takes the count to 0 destroys it through the virtual destructor.
//
// Call order on a new object: factory, ISubSpecData::init where present
// (false cancels the addition), paramCount, initialGuess into a zero-filled
// span, IAAParam::areaParams, paramDesc for every index, then calc and
// calcDerivs any number of times. A model file replaces init by
// ISubSpecData::load and initialGuess by the stored values.
//
// calc and calcDerivs are re-entrant: they are called concurrently on one
// object for different chunks of points and keep no mutable state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/numeric/span2d.h"
#include "core/subspec/param_desc.h"
#include "core/text/keyword_document.h"

namespace ost {

struct Isotope;
struct SpectrumEstimate;

// Separator between groups in ISubSpec::paramGroups.
inline constexpr int64_t param_group_separator = 2147483647;

// One line of a sub-spectrum with its standard errors.
struct LineInfo {
    double position;
    double position_error;
    double width;
    double width_error;
    double intensity;
    double intensity_error;
};

// Argument of ISubSpecData::init: a start folder and a file chooser
// (default extension, filter text, start path, out: chosen path) that
// returns true when a file was chosen. The self-test passes an empty record.
struct SubSpecInitArgs {
    using FileChooser =
        std::function<bool(std::u16string_view extension, std::u16string_view filter,
                           std::u16string_view start_path, std::u16string& chosen)>;
    std::u16string start_folder;
    FileChooser choose_file;
};

// Positions of one group of lines; room for 8 before it allocates.
using LinePosGroup = boost::container::small_vector<double, 8>;
using LinePosGroups = std::vector<LinePosGroup>;

// Parameter indices that scale the area; room for one inline.
using AreaParamList = boost::container::small_vector<int64_t, 1>;

class SubSpecPtr;

class ISubSpec {
public:
    virtual ~ISubSpec() = default;
    virtual size_t paramCount() const = 0;
    virtual size_t shapeParamCount() const = 0;
    // out[i] = value at x[i]; overwrites every element of out.
    virtual void calc(std::span<const double> x, std::span<const double> params,
                      double* out) const = 0;
    // Per point the value, then the partial derivative for every parameter
    // (stride paramCount() + 1); any alignment of out is accepted.
    virtual void calcDerivs(std::span<const double> x, std::span<const double> params,
                            std::span<double> out) const = 0;
    virtual void initialGuess(const SpectrumEstimate& estimate, std::span<double> params) const = 0;
    // Throws std::runtime_error "parameter index is out of range" for index >= paramCount().
    virtual const ParamDesc& paramDesc(size_t index) const = 0;
    virtual std::u16string name() const = 0;
    virtual std::vector<int64_t> paramGroups() const = 0;
    virtual SubSpecPtr clone() const = 0;

    void add_ref() const noexcept { ref_count_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept {
        if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int32_t ref_count() const noexcept { return ref_count_.load(std::memory_order_relaxed); }

protected:
    ISubSpec() = default;
    ISubSpec(const ISubSpec&) = delete;
    ISubSpec& operator=(const ISubSpec&) = delete;

private:
    mutable std::atomic<int32_t> ref_count_{0};
};

// Shared reference to a sub-spectrum: copying adds a reference, destruction
// or reset releases one.
class SubSpecPtr {
public:
    SubSpecPtr() noexcept = default;
    SubSpecPtr(std::nullptr_t) noexcept {}
    // Takes a new reference to p.
    explicit SubSpecPtr(ISubSpec* p) noexcept : p_(p) {
        if (p_) p_->add_ref();
    }
    SubSpecPtr(const SubSpecPtr& o) noexcept : SubSpecPtr(o.p_) {}
    SubSpecPtr(SubSpecPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~SubSpecPtr() {
        if (p_) p_->release();
    }
    SubSpecPtr& operator=(SubSpecPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    void reset() noexcept { SubSpecPtr().swap(*this); }
    void swap(SubSpecPtr& o) noexcept { std::swap(p_, o.p_); }

    ISubSpec* get() const noexcept { return p_; }
    ISubSpec* operator->() const noexcept { return p_; }
    ISubSpec& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const SubSpecPtr& a, const SubSpecPtr& b) noexcept {
        return a.p_ == b.p_;
    }

private:
    ISubSpec* p_ = nullptr;
};

// Side interface of a sub-spectrum, or null when it lacks the feature.
template <class I>
I* side_interface(const SubSpecPtr& s) {
    return dynamic_cast<I*>(s.get());
}

// Factory of a registered type: fills out with a new object (count 1) bound
// to the isotope (null for types that need none) and returns out.
using SubSpecFactoryFn = SubSpecPtr& (*)(SubSpecPtr& out, void* user_data, const Isotope* isotope);

// ---- Side interfaces. None is deleted through; objects die through ISubSpec.

class IAAParam {
public:
    virtual AreaParamList areaParams() const = 0;

protected:
    ~IAAParam() = default;
};

class ISubSpecArea {
public:
    // Expression text of the area with "[component:name]" references.
    virtual std::u16string area_expr(size_t component) const = 0;

protected:
    ~ISubSpecArea() = default;
};

class ILinePos {
public:
    virtual LinePosGroups linePositions(std::span<const double> params) const = 0;

protected:
    ~ILinePos() = default;
};

class ILineInfo {
public:
    virtual std::vector<LineInfo> lineInfo(std::span<const double> params,
                                           span2d covariance) const = 0;

protected:
    ~ILineInfo() = default;
};

class ILineDistance {
public:
    virtual double lineDistance(std::span<const double> params) const = 0;

protected:
    ~ILineDistance() = default;
};

class ISubSpecRange {
public:
    virtual std::pair<double, double> range(std::span<const double> params) const = 0;

protected:
    ~ISubSpecRange() = default;
};

class IDistVarTypes {
public:
    struct vtype {
        int32_t kind;
        bool offByDefault;
    };
    virtual std::span<const vtype> distVarTypes() const = 0;

protected:
    ~IDistVarTypes() = default;
};

class ISubSpecData {
public:
    virtual bool init(const SubSpecInitArgs& args) = 0;
    virtual bool load(std::u16string_view text) = 0;
    virtual std::u16string save() const = 0;

protected:
    ~ISubSpecData() = default;
};

class ISubSpecProperties {
public:
    virtual bool editProperties(std::function<bool(KWList&)> edit) = 0;

protected:
    ~ISubSpecProperties() = default;
};

class ISubSpecDesc {
public:
    virtual std::u16string description() const = 0;

protected:
    ~ISubSpecDesc() = default;
};

class ISubSpecStdDev {
public:
    virtual double stdDev() const = 0;

protected:
    ~ISubSpecStdDev() = default;
};

class ISubSpecParamStep {
public:
    virtual double paramStep(size_t index) const = 0;

protected:
    ~ISubSpecParamStep() = default;
};

class ICalibrationInit {
public:
    virtual void initFromPeaks(const SpectrumEstimate& estimate,
                               std::span<double> params) const = 0;

protected:
    ~ICalibrationInit() = default;
};

class ILorenzLine {
public:
    virtual void lorenzParams(std::span<const double> params, double* height, double* position,
                              double* width) const = 0;

protected:
    ~ILorenzLine() = default;
};

class IBaseLine {
public:
    virtual double level(std::span<const double> params) const = 0;
    virtual double levelStdDev(span2d covariance) const = 0;
    // The marker for "no component" is the largest size_t value.
    virtual std::u16string levelExpr(size_t component) const = 0;
    virtual std::u16string levelName() const = 0;
    virtual std::u16string formula() const = 0;
    virtual double order() const = 0;

protected:
    ~IBaseLine() = default;
};

inline constexpr size_t no_component = static_cast<size_t>(-1);

class IAutoBaseLine {
public:
    virtual double getN0() const = 0;
    virtual void setN0(double n0) = 0;

protected:
    ~IAutoBaseLine() = default;
};

class IExtraGraph {
public:
    virtual size_t graphCount() const = 0;
    virtual void graphWithErrors(size_t index, std::span<const double> params, span2d covariance,
                                 std::vector<double>& x, std::vector<double>& y,
                                 std::vector<double>& err) const = 0;
    virtual void graph(size_t index, std::span<const double> params, std::vector<double>& x,
                       std::vector<double>& y) const = 0;
    virtual void graphTitles(size_t index, std::u16string& xLabel, std::u16string& title) const = 0;
    virtual std::u16string graphNote(std::span<const double> params) const = 0;

protected:
    ~IExtraGraph() = default;
};

class IModelExtVars {
public:
    // Calls add(name, expression) once per derived variable.
    virtual void exportVars(size_t component,
                            std::function<void(std::u16string, std::u16string)> add) const = 0;

protected:
    ~IModelExtVars() = default;
};

// Rows of a fit that take a sub-spectrum's weighted records: per point i,
// values[i] += w·value, and the selected partials, each times w and then
// times row_weights[i] (none: 1), go to row i of `rows` (row stride
// `stride`) from its first column on.
struct DerivRows {
    double w = 1.0;
    const double* row_weights = nullptr;
    double* values = nullptr;
    double* rows = nullptr;
    size_t stride = 0;
};

// Partials of chosen parameters only. A fit needs those of its free
// parameters; a type that carries fewer partials computes them faster.
class ISubSpecSelectedDerivs {
public:
    // selected: one flag per parameter. Per point of x, the value, then the
    // partials of the selected parameters in increasing order of their
    // index (stride 1 + the number selected). Value and partials are those
    // of calcDerivs, but that a zero may differ in sign.
    virtual void calcSelectedDerivs(std::span<const double> x, std::span<const double> params,
                                    std::span<const bool> selected,
                                    std::span<double> out) const = 0;

    // The records of calcSelectedDerivs straight into a fit's rows, with
    // the same bits as copying them there. False, with nothing written,
    // where the type has no such path.
    virtual bool addSelectedDerivs(std::span<const double> /*x*/,
                                   std::span<const double> /*params*/,
                                   std::span<const bool> /*selected*/,
                                   const DerivRows& /*out*/) const {
        return false;
    }

protected:
    ~ISubSpecSelectedDerivs() = default;
};

}  // namespace ost
