/*
 * Passes the model's requests on distributions straight to the IDistribution interface, after
 * as_distribution has found that interface behind a sub-spectrum.
 */
#include "core/model/distribution_access.h"

#include "core/subspec/sub_spec.h"

namespace ost {

IDistribution* as_distribution(const ISubSpec* subspec) noexcept {
    // The lookup takes a const sub-spectrum but returns a mutable interface, hence the const_cast;
    // a null pointer or another kind of sub-spectrum gives null.
    return dynamic_cast<IDistribution*>(const_cast<ISubSpec*>(subspec));
}

std::size_t dist_point_count(const IDistribution& d) { return d.point_count(); }

// Returns a copy, so the result outlives later changes to the distribution.
std::vector<double> dist_point_weights(const IDistribution& d) { return d.point_weights(); }

PointRanges dist_info_ranges(const IDistribution& d) { return d.info_ranges(); }

void dist_calc_point(const IDistribution& d, std::size_t k, std::span<const double> x,
                     std::span<const double> params, double* out) {
    d.calc_point(k, x, params, out);
}

bool dist_select_var(IDistribution& d, std::size_t own_param) { return d.select_var(own_param); }

DistVarRange dist_var_range(const IDistribution& d, const double* params) {
    // params must point to at least paramCount() values, the sub-spectrum's own block.
    return d.var_range(std::span<const double>(params, d.paramCount()));
}

DistVarRangeList dist_var_ranges(const IDistribution& d, const double* params) {
    return d.var_ranges(std::span<const double>(params, d.paramCount()));
}

void dist_resample_points(IDistribution& d, std::size_t n, std::span<const double> params,
                          std::vector<double>& out) {
    d.resample_points(n, params, out);
}

}  // namespace ost
