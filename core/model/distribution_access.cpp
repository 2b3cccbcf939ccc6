#include "core/model/distribution_access.h"

#include <stdexcept>

// WIRE-UP: the distribution type (models/distribution/distribution.h) is not
// linked into the engine yet, so no sub-spectrum is recognised as one and
// the other functions are unreachable. Once it exists, each body becomes a
// dynamic_cast<Distribution*> or a call of the matching member (point
// count, point weights, information ranges, calc_point, select_var,
// var_range, var_ranges, resample_points), and ost_model links the
// distribution library.

namespace ost {

namespace {

[[noreturn]] void not_linked()
{
    throw std::logic_error("distribution support is not linked");
}

}  // namespace

Distribution* as_distribution(const ISubSpec*) noexcept
{
    return nullptr;
}

std::size_t dist_point_count(const Distribution&)
{
    not_linked();
}

std::vector<double> dist_point_weights(const Distribution&)
{
    not_linked();
}

PointRanges dist_info_ranges(const Distribution&)
{
    not_linked();
}

void dist_calc_point(const Distribution&, std::size_t, std::span<const double>,
                     std::span<const double>, double*)
{
    not_linked();
}

bool dist_select_var(Distribution&, std::size_t)
{
    not_linked();
}

DistVarRange dist_var_range(const Distribution&, const double*)
{
    not_linked();
}

DistVarRangeList dist_var_ranges(const Distribution&, const double*)
{
    not_linked();
}

void dist_resample_points(Distribution&, std::size_t, std::span<const double>,
                          std::vector<double>&)
{
    not_linked();
}

}  // namespace ost
