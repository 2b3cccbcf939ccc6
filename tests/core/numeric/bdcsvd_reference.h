// Eigen's divide-and-conquer SVD of a column-major double matrix from an
// untouched copy of Eigen (bdcsvd_reference.cpp), free of the project's
// specialisations: the yardstick whose fingerprints eigen_svd_test.cpp
// checks (tests/tools/bdcsvd_fingerprints.cpp records them).
#pragma once

#include <cstdint>
#include <vector>

namespace ost::svd_reference {

struct SvdOutcome {
    int info = 0;  // Eigen::ComputationInfo
    std::int64_t nonzero = 0;
    std::vector<double> s, u, v;  // column-major, empty when not computed
};

// options: Eigen's ComputeFullU/ThinU/FullV/ThinV bits.
SvdOutcome reference_bdcsvd(const std::vector<double>& a, std::int64_t rows, std::int64_t cols,
                            unsigned options);

}  // namespace ost::svd_reference
