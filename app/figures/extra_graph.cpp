/*
 * Has the model fill the curve's vectors, then measures the extents over the points that have both
 * coordinates.
 */
#include "app/figures/extra_graph.h"

#include <algorithm>

namespace ost {

std::optional<ExtraGraphCurve> extra_graph_curve(const IModelWithEG& eg, std::size_t subspec,
                                                 std::size_t graph, std::span<const double> values,
                                                 span2d covariance) {
    ExtraGraphCurve c;
    if (!covariance.empty())
        eg.graph_with_errors(subspec, graph, values, covariance, c.x, c.y, c.err);
    else
        eg.graph(subspec, graph, values, c.x, c.y);
    // Surplus entries of a longer x or y stay in their vector, so readers must stop at count: 5 x
    // and 4 y give 4.
    c.count = std::min(c.x.size(), c.y.size());
    if (c.count == 0) return std::nullopt;
    const auto n = static_cast<std::ptrdiff_t>(c.count);
    const auto [xlo, xhi] = std::minmax_element(c.x.begin(), c.x.begin() + n);
    const auto [ylo, yhi] = std::minmax_element(c.y.begin(), c.y.begin() + n);
    c.x0 = *xlo;
    c.x1 = *xhi;
    c.y0 = *ylo;
    c.y1 = *yhi;
    // Without a covariance err stays empty. Otherwise y from 2 to 5 with errors up to 0.5 becomes
    // 1.5 to 5.5.
    if (!c.err.empty()) {
        const double e = *std::max_element(c.err.begin(), c.err.end());
        c.y0 -= e;
        c.y1 += e;
    }
    return c;
}

}  // namespace ost
