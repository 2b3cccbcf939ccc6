// One extra graph of a sub-spectrum (IModelWithEG), as the window's panel
// and the report's figure both draw it: its points, their errors when a
// covariance is given, and its range with y widened by the largest error.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/model/model_interfaces.h"
#include "core/numeric/span2d.h"

namespace ost {

struct ExtraGraphCurve {
    std::vector<double> x, y, err;
    std::size_t count = 0;  // points that have both x and y
    double x0 = 0, x1 = 0;  // least and greatest x of those
    double y0 = 0, y1 = 0;  // least and greatest y, less and plus the largest error
};

// Graph `graph` of sub-spectrum `subspec`, with errors when the covariance
// is not empty; nothing when it has no points.
std::optional<ExtraGraphCurve> extra_graph_curve(const IModelWithEG& eg, std::size_t subspec,
                                                 std::size_t graph, std::span<const double> values,
                                                 span2d covariance);

}  // namespace ost
