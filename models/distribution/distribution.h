// Distribution: spreads one line model (the inner sub-spectrum) over N points
// of one or more of its parameters. Each distributed inner parameter is
// replaced by two range ends L and R; point k puts it at L + k/(N−1)·(R − L)
// and gives the inner model its own area I_k. Own parameters: the shape
// parameters (S of them) followed by the N point intensities I0 … I{N−1}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/model/distribution_access.h"
#include "core/model/model_interfaces.h"
#include "core/subspec/sub_spec.h"

namespace ost {

struct MacroDef;

class Distribution final : public ISubSpec,
                           public IAAParam,
                           public ILinePos,
                           public ISubSpecArea,
                           public ISubSpecData,
                           public ISubSpecDesc,
                           public ISubSpecRange,
                           public IModelExtVars,
                           public IExtraGraph,
                           public IDistribution,
                           public ISubSpecSelectedDerivs {
public:
    // Point counts a distribution can have: a settings text asking for
    // others does not load, so no edit may make one.
    static constexpr uint64_t min_points = 2;
    static constexpr uint64_t max_points = 100000;
    // Throws std::runtime_error "A distribution needs 2 to 100000 points, not
    // <n>" for any other count.
    static void check_point_count(uint64_t n);

    // Throws std::runtime_error "Unsupported model for distribution" when the
    // inner model has no single area parameter or is itself a distribution.
    explicit Distribution(SubSpecPtr inner);

    // Throws as check_point_count for a count the reader would refuse.
    void setup(size_t n, std::span<const int64_t> indices);

    // ISubSpec, IDistribution
    size_t paramCount() const override { return S_ + N_; }
    size_t shapeParamCount() const override { return S_; }
    void calc(std::span<const double> x, std::span<const double> params,
              double* out) const override;
    void calcDerivs(std::span<const double> x, std::span<const double> params,
                    std::span<double> out) const override;
    // ISubSpecSelectedDerivs: per point the inner model computes only the
    // partials the selected own parameters need (through its own selected
    // path where it has one); sums as calcDerivs, so the bits are its bits.
    void calcSelectedDerivs(std::span<const double> x, std::span<const double> params,
                            std::span<const bool> selected, std::span<double> out) const override;
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> params) const override;
    const ParamDesc& paramDesc(size_t index) const override;
    std::u16string name() const override;
    std::vector<int64_t> paramGroups() const override;
    SubSpecPtr clone() const override;

    // IAAParam, ILinePos, ISubSpecArea, ISubSpecRange
    AreaParamList areaParams() const override;
    LinePosGroups linePositions(std::span<const double> params) const override;
    std::u16string area_expr(size_t component) const override;
    std::pair<double, double> range(std::span<const double> params) const override;

    // ISubSpecData, ISubSpecDesc
    bool init(const SubSpecInitArgs& args) override;
    bool load(std::u16string_view text) override;
    std::u16string save() const override;
    std::u16string description() const override;

    // IModelExtVars: the total intensity "[n:I]" and, per variable v, the
    // mean "[n:Xv]" and standard deviation "[n:Sv]" over all points, each
    // with the helper statements it needs.
    void exportVars(size_t component,
                    std::function<void(std::u16string, std::u16string)> add) const override;

    // IExtraGraph: the inner model's graphs at the mid-range vector.
    size_t graphCount() const override;
    void graphWithErrors(size_t index, std::span<const double> params, span2d covariance,
                         std::vector<double>& x, std::vector<double>& y,
                         std::vector<double>& err) const override;
    void graph(size_t index, std::span<const double> params, std::vector<double>& x,
               std::vector<double>& y) const override;
    void graphTitles(size_t index, std::u16string& xLabel, std::u16string& title) const override;
    std::u16string graphNote(std::span<const double> params) const override;

    // The inner curve of point k alone; nothing is written when k >= N.
    void calc_point(size_t k, std::span<const double> x, std::span<const double> params,
                    double* out) const override;
    // {some L differs from its R, inner vector at the L ends ++ at the R ends}.
    std::pair<bool, std::vector<double>> end_params(std::span<const double> params) const;

    // The statistics program of the points a … b of component n (see
    // distribution_statistics.h); total_area is the model's total area text.
    std::vector<MacroDef> statistics_macros(size_t n, uint64_t a, uint64_t b,
                                            std::u16string_view total_area) const;

    // Height, position and width of each point's line when the inner model is
    // a Lorentz line (ILorenzLine); the width of the last point is kept. False,
    // with nothing written, for any other inner model.
    bool lorenz_lines(std::span<const double> params, std::vector<double>& heights,
                      std::vector<double>& positions, double& width) const;

    DistVarRange var_range(std::span<const double> params) const override;
    DistVarRangeList var_ranges(std::span<const double> params) const override;
    bool select_var(size_t own_index) override;
    bool is_range_param(size_t own_index) const;
    void set_range_param(size_t own_index, double value, std::span<const double> params,
                         std::vector<double>& out_params, std::vector<double>& out_weights) const;
    // Resamples the intensities to n points; with n == N nothing changes and
    // out_params is not written.
    void resample_points(size_t n, std::span<const double> params,
                         std::vector<double>& out_params) override;
    void check_points(size_t n) const override { check_point_count(n); }

    size_t point_count() const override { return N_; }
    const std::vector<double>& point_weights() const override { return weights_; }
    void set_point_weights(std::vector<double> w) { weights_ = std::move(w); }
    const PointRanges& info_ranges() const override { return info_ranges_; }
    void set_info_ranges(PointRanges r) { info_ranges_ = std::move(r); }
    int32_t selected_var() const { return selected_; }
    // The inner model's indices of the distributed parameters, in its order.
    std::vector<int64_t> distributed_params() const;
    const ISubSpec& inner() const { return *inner_; }
    const SubSpecPtr& inner_subspec() const { return inner_; }

private:
    struct MapEntry {
        int64_t inner;
        int64_t own;
    };

    void build_intensity_params();
    // Inner parameter vector of point k (the common ones already in v).
    void point_params(size_t k, std::span<const double> params, std::vector<double>& v) const;
    std::vector<double> mid_range_params(std::span<const double> params) const;
    double t_of(size_t k) const;

    SubSpecPtr inner_;
    uint64_t N_ = 0;
    uint64_t S_ = 0;
    boost::container::small_vector<int64_t, 5> stored_vars_;
    std::vector<MapEntry> var_map_;
    int64_t area_index_ = 0;
    uint64_t M_ = 0;
    std::vector<MapEntry> common_map_;
    std::vector<ParamDesc> table_;
    std::vector<double> weights_;
    int32_t selected_ = -1;
    PointRanges info_ranges_;

    // The exported variables of the last component number asked for. They
    // depend on the layout alone, and the model asks for them whenever it
    // compiles an expression; a new layout drops them.
    struct ExportedVars;
    mutable std::mutex export_mutex_;
    mutable std::shared_ptr<const ExportedVars> exported_;
};

// A new distribution sub-spectrum around inner; an unsuitable inner type is
// refused as by the constructor.
SubSpecPtr make_distribution(SubSpecPtr inner);

}  // namespace ost
