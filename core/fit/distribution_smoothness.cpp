/*
 * Measures how rough a fitted distribution is by summing the squared second differences of its
 * parameters, each divided by that element's sigma. Smaller sums mean a smoother curve.
 */
#include <cmath>
#include <limits>

#include "core/fit/fit_workspace.h"
#include "core/model/model_interfaces.h"
#include "core/spectrum/spectrum_estimate.h"

namespace ost {

double distribution_smoothness(const IDistParams& model, std::size_t d,
                               std::span<const double> params, const IModelData& data) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const auto* as_model = dynamic_cast<const IModel*>(&model);
    if (!as_model) return nan;
    const DistValues sigma = model.dist_sigma(d, *data.estimate(as_model->is_emission()));
    const std::size_t m = sigma.values.size();
    // A single point has no shape to judge, so the result is NaN, not 0.
    if (m < 2) return nan;
    const auto first = static_cast<std::size_t>(sigma.first);
    double sum = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const double s = params[first + k];
        // Neighbours beyond either end count as zero, so a nonzero edge adds to the sum: 1, 2, 3
        // with unit sigmas gives 0 + 0 + 16.
        const double prev = k >= 1 ? params[first + k - 1] : 0.0;
        const double next = k + 2 <= m ? params[first + k + 1] : 0.0;
        const double r = (2 * s - prev - next) / sigma.values[k];
        sum += r * r;
    }
    return sum;
}

}  // namespace ost
