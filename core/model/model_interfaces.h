#pragma once
// The interfaces through which the fitter, the views and the reports see a
// spectrum model. `SpectrumModel` implements all of them; every consumer
// finds the optional ones by a dynamic cast, a missing one meaning that the
// feature is absent.
//
// Spans are read-only views {pointer, length}. The parameter span always
// holds the model-wide vector of `IModel::param_count` values, indexed by
// global parameter number.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace ost {

struct SpectrumEstimate;
struct span2d;

// Chooses parallel or sequential chunk evaluation in the model and the
// fitter. Written on the window's thread while no evaluation runs.
inline std::atomic<bool> use_all_cpu_cores{true};

// Row-major, writable view of the model derivatives: element (i, j) is at
// data[i * stride + j]; rows are points, columns global parameters.
struct JacobianView {
    double* data = nullptr;
    std::size_t stride = 0;
    std::size_t rows = 0;
    std::size_t cols = 0;

    double& operator()(std::size_t i, std::size_t j) const { return data[i * stride + j]; }
    double* row(std::size_t i) const { return data + i * stride; }
};

// A parameter of a sub-spectrum: its position in the model and its index
// within that sub-spectrum.
struct ParamRef {
    std::size_t position = 0;
    std::size_t param = 0;

    friend bool operator==(const ParamRef&, const ParamRef&) = default;
    friend auto operator<=>(const ParamRef&, const ParamRef&) = default;
};

// One excluded interval of the x axis.
struct XRange {
    double from = 0;
    double to = 0;
};

class IModel {
public:
    virtual ~IModel() = default;

    virtual std::size_t param_count() const = 0;
    // Baseline plus one point of the distribution at `subspec` (or plus the
    // whole sub-spectrum when it is not a distribution).
    virtual void calc_component(std::size_t subspec, std::size_t point, std::span<const double> x,
                                std::span<const double> params, std::span<double> out) const = 0;
    // Baseline plus the sub-spectrum at `subspec`.
    virtual void calc_subspec(std::size_t subspec, std::span<const double> x,
                              std::span<const double> params, std::span<double> out) const = 0;
    // Values and derivatives of the whole model for every point of x. Columns
    // of linked parameters are folded onto their sources and left zero.
    // Keeps no mutable state: may run concurrently on disjoint runs of x.
    virtual void calc_derivs(std::span<const double> x, std::span<const double> params,
                             std::span<const std::vector<double>> expr_gradients,
                             std::span<double> values, JacobianView derivs) const = 0;
    // The model curve; splits the points into chunks of its own.
    virtual void calc(std::span<const double> x, std::span<const double> params,
                      std::span<double> out) const = 0;
    // calc's curve into `out` and, for each entry of `subspecs`,
    // calc_subspec's curve into the entry of `curves` at the same index,
    // the same numbers as those give. A model may evaluate each of its
    // sub-spectra once for all of them; this one calls calc and
    // calc_subspec.
    virtual void calc_with_subspecs(std::span<const double> x, std::span<const double> params,
                                    std::span<double> out, std::span<const std::size_t> subspecs,
                                    std::span<const std::span<double>> curves) const {
        calc(x, params, out);
        for (std::size_t j = 0; j < subspecs.size(); ++j)
            calc_subspec(subspecs[j], x, params, curves[j]);
    }
    virtual bool has_subspectra() const = 0;
    virtual bool is_emission() const = 0;
    virtual std::size_t subspec_count() const = 0;
    virtual bool is_spectral(std::size_t subspec) const = 0;
    virtual bool select_dist_var(std::size_t subspec, std::size_t param) = 0;
};

// Values with the derivatives of chosen parameters only: a fit needs the
// columns of its fitted parameters, and sub-spectra that carry fewer
// partials compute faster.
class IModelSelectedDerivs {
public:
    virtual ~IModelSelectedDerivs() = default;

    // IModel::calc_derivs for the parameters whose flag in `selected` (one
    // per model parameter) is set, into one column each in increasing
    // order of their index: the same values, and the columns of those
    // parameters with the same numbers, linked parameters folded onto them
    // (a zero's sign aside). With `row_weights` (one per point; empty for
    // none) every column entry of row i is then multiplied by its weight,
    // as a product of the column's number and row_weights[i].
    virtual void calc_selected_derivs(std::span<const double> x, std::span<const double> params,
                                      std::span<const std::vector<double>> expr_gradients,
                                      std::span<const bool> selected, std::span<double> values,
                                      JacobianView derivs,
                                      std::span<const double> row_weights) const = 0;
};

// Linked parameters: recomputed from their sources in dependency order.
class IDepVars {
public:
    virtual ~IDepVars() = default;

    // One bit per model parameter, set for every linked parameter.
    virtual std::vector<bool> dependent_mask() const = 0;
    virtual void update_dependents(std::span<double> params) = 0;
    // Also fills, for every expression a link uses and that has an entry in
    // `gradients`, its gradient over all model parameters.
    virtual void update_dependents_with_derivs(std::span<double> params,
                                               std::span<std::vector<double>> gradients) = 0;
    virtual std::size_t expression_count() const = 0;
    // The nodes of a cycle among the links and expressions, named and
    // joined by ", "; empty when every dependent can be evaluated. While a
    // cycle exists no dependent is updated, so a fit must not start.
    virtual std::u16string dependency_cycle() const { return {}; }
};

class IModelWithXRanges {
public:
    virtual ~IModelWithXRanges() = default;

    virtual std::size_t xrange_count() const = 0;
    virtual void xrange(std::size_t index, double& from, double& to) const = 0;
};

class IModelWithBaseline {
public:
    virtual ~IModelWithBaseline() = default;

    virtual void normalize_to_baseline(std::span<const double> x, std::span<const double> params,
                                       std::span<double> values) const = 0;
    virtual double baseline_n0(std::span<const double> params) const = 0;
    virtual double baseline_n0_stddev(span2d covariance) const = 0;
    virtual bool calc_baseline(std::span<const double> x, std::span<const double> params,
                               std::span<double> out) const = 0;
    virtual bool can_normalize(bool flag) const = 0;
};

class IModelWithArea {
public:
    virtual ~IModelWithArea() = default;

    virtual double total_area(std::span<const double> params) const = 0;
};

// What the model reports of its distribution sub-spectra.

// First point intensity of a distribution (global index) with one value per point.
struct DistValues {
    std::int64_t first = 0;
    std::vector<double> values;
};

// The point intensities of one distribution: {first global index, point count}.
struct DistBlock {
    std::int64_t first = 0;
    std::uint64_t count = 0;
};

// The shown axis of a distributed variable; {1, N, "n"} for the point number.
struct DistVarRange {
    double from = 0;
    double to = 0;
    std::u16string name;
};

using DistVarRangeList = boost::container::small_vector<DistVarRange, 4>;

// Information ranges of a distribution: {first point, last point}, both included.
using PointRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class IDistParams {
public:
    virtual ~IDistParams() = default;

    virtual std::size_t dist_count() const = 0;
    virtual std::vector<DistBlock> dist_blocks() const = 0;
    // Point weights of distribution n scaled by 1/sqrt(max(|B + D|, |B|)).
    virtual DistValues dist_sigma(std::size_t n, const SpectrumEstimate& estimate) const = 0;
    virtual std::vector<DistValues> all_dist_sigmas(const SpectrumEstimate& estimate) const = 0;
    virtual DistValues dist_weights(std::size_t n) const = 0;
    virtual DistVarRange dist_var_range(std::size_t n, std::span<const double> params) const = 0;
    virtual std::size_t dist_submodel_index(std::size_t n) const = 0;
    virtual PointRanges dist_point_ranges(std::size_t n) const = 0;
    virtual DistVarRangeList dist_var_ranges(std::size_t n,
                                             std::span<const double> params) const = 0;
};

// Extra graphs of sub-spectra, addressed by sub-spectrum index.
class IModelWithEG {
public:
    virtual ~IModelWithEG() = default;

    virtual std::size_t graph_count(std::size_t subspec) const = 0;
    virtual std::u16string graph_note(std::size_t subspec,
                                      std::span<const double> params) const = 0;
    virtual void graph_with_errors(std::size_t subspec, std::size_t graph,
                                   std::span<const double> params, span2d covariance,
                                   std::vector<double>& x, std::vector<double>& y,
                                   std::vector<double>& errors) const = 0;
    virtual void graph(std::size_t subspec, std::size_t graph, std::span<const double> params,
                       std::vector<double>& x, std::vector<double>& y) const = 0;
    virtual void graph_titles(std::size_t subspec, std::size_t graph, std::u16string& axis_label,
                              std::u16string& title) const = 0;
};

namespace Colors {

class ISubSpColor {
public:
    virtual ~ISubSpColor() = default;

    // 0x00BBGGRR
    virtual std::uint32_t subspec_color(std::size_t subspec) const = 0;
};

}  // namespace Colors

// ILinePosModel and the model's ISubSpecRange use the line types of
// core/subspec and are declared with the model.

}  // namespace ost
