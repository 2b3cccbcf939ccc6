#include "core/model/distribution_access.h"

#include "models/distribution/distribution.h"

namespace ost {

Distribution* as_distribution(const ISubSpec* subspec) noexcept {
    return dynamic_cast<Distribution*>(const_cast<ISubSpec*>(subspec));
}

std::size_t dist_point_count(const Distribution& d) { return d.point_count(); }

std::vector<double> dist_point_weights(const Distribution& d) { return d.point_weights(); }

PointRanges dist_info_ranges(const Distribution& d) { return d.info_ranges(); }

void dist_calc_point(const Distribution& d, std::size_t k, std::span<const double> x,
                     std::span<const double> params, double* out) {
    d.calc_point(k, x, params, out);
}

bool dist_select_var(Distribution& d, std::size_t own_param) { return d.select_var(own_param); }

DistVarRange dist_var_range(const Distribution& d, const double* params) {
    return d.var_range(std::span<const double>(params, d.paramCount()));
}

DistVarRangeList dist_var_ranges(const Distribution& d, const double* params) {
    return d.var_ranges(std::span<const double>(params, d.paramCount()));
}

void dist_check_point_count(std::size_t n) { Distribution::check_point_count(n); }

void dist_resample_points(Distribution& d, std::size_t n, std::span<const double> params,
                          std::vector<double>& out) {
    d.resample_points(n, params, out);
}

}  // namespace ost
