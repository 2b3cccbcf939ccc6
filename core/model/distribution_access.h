// What the model reads of distribution sub-spectra, in one place.
//
// A distribution is a sub-spectrum that also implements `IDistribution`,
// found by a dynamic cast. Its own parameters are S shape parameters
// followed by one intensity per point, so with a SubModel's counts the point
// count is param_count − shape_param_count and the first intensity is at
// shape_param_count. The model family that provides distributions
// implements the interface; the model knows no more of it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/model/model_interfaces.h"

namespace ost {

class ISubSpec;

class IDistribution {
public:
    // The sub-spectrum's own parameter count (ISubSpec::paramCount).
    virtual std::size_t paramCount() const = 0;
    virtual std::size_t point_count() const = 0;
    virtual const std::vector<double>& point_weights() const = 0;
    virtual const PointRanges& info_ranges() const = 0;
    // The inner curve of point k alone; nothing is written for k >= N.
    virtual void calc_point(std::size_t k, std::span<const double> x,
                            std::span<const double> params, double* out) const = 0;
    virtual bool select_var(std::size_t own_index) = 0;
    virtual DistVarRange var_range(std::span<const double> params) const = 0;
    virtual DistVarRangeList var_ranges(std::span<const double> params) const = 0;
    // New parameter values for n points into out; N becomes n. Leaves out
    // untouched when n equals N.
    virtual void resample_points(std::size_t n, std::span<const double> params,
                                 std::vector<double>& out) = 0;
    // Throws std::runtime_error for a point count no distribution can have
    // (one its settings reader would refuse).
    virtual void check_points(std::size_t n) const = 0;

protected:
    ~IDistribution() = default;
};

// The sub-spectrum as a distribution, or null.
IDistribution* as_distribution(const ISubSpec* subspec) noexcept;

std::size_t dist_point_count(const IDistribution& d);
std::vector<double> dist_point_weights(const IDistribution& d);
PointRanges dist_info_ranges(const IDistribution& d);
// The inner curve of point k alone; nothing is written for k >= N.
void dist_calc_point(const IDistribution& d, std::size_t k, std::span<const double> x,
                     std::span<const double> params, double* out);
bool dist_select_var(IDistribution& d, std::size_t own_param);
DistVarRange dist_var_range(const IDistribution& d, const double* params);
DistVarRangeList dist_var_ranges(const IDistribution& d, const double* params);
// New parameter values for n points into out; N becomes n. Leaves out
// untouched when n equals N.
void dist_resample_points(IDistribution& d, std::size_t n, std::span<const double> params,
                          std::vector<double>& out);

}  // namespace ost
