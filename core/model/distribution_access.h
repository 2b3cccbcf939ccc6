// What the model reads of distribution sub-spectra, in one place.
//
// A distribution is recognised by a dynamic cast to `Distribution`. Its
// own parameters are S shape parameters followed by one intensity per point,
// so with a SubModel's counts the point count is param_count −
// shape_param_count and the first intensity is at shape_param_count.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/model/model_interfaces.h"

namespace ost {

class ISubSpec;
class Distribution;

// The sub-spectrum as a distribution, or null.
Distribution* as_distribution(const ISubSpec* subspec) noexcept;

std::size_t dist_point_count(const Distribution& d);
std::vector<double> dist_point_weights(const Distribution& d);
PointRanges dist_info_ranges(const Distribution& d);
// The inner curve of point k alone; nothing is written for k >= N.
void dist_calc_point(const Distribution& d, std::size_t k, std::span<const double> x,
                     std::span<const double> params, double* out);
bool dist_select_var(Distribution& d, std::size_t own_param);
DistVarRange dist_var_range(const Distribution& d, const double* params);
DistVarRangeList dist_var_ranges(const Distribution& d, const double* params);
// Throws std::runtime_error for a point count a distribution cannot have.
void dist_check_point_count(std::size_t n);
// New parameter values for n points into out; N becomes n. Leaves out
// untouched when n equals N.
void dist_resample_points(Distribution& d, std::size_t n, std::span<const double> params,
                          std::vector<double>& out);

}  // namespace ost
