// Eigen's SVD classes on dense double matrices, compiled once.
//
// Instantiating BDCSVD (and the JacobiSVD it falls back on for small
// matrices) costs about a minute of compile time per translation unit, so
// eigen_svd.cpp instantiates both and every other file includes this header
// instead of <Eigen/SVD>.
//
// The divide-and-conquer SVD spends much of its time in the sums of its
// secular equation, two divisions a term. Its double instance sums through
// the specialisation below: the terms a vector at a time, each lane rounded
// as the scalar operation, added one by one in Eigen's order, so every
// result keeps Eigen's bits (tests/core/text/eigen_svd_test.cpp compares
// them with an untouched copy of Eigen). The specialisation is written
// against Eigen 3.4.0; another version must be checked again.
#pragma once

#include <Eigen/Core>
#include <Eigen/SVD>

static_assert(EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION == 4 && EIGEN_MINOR_VERSION == 0,
              "BDCSVD<MatrixXd>::secularEq is specialised for Eigen 3.4.0");

namespace Eigen {
template <>
BDCSVD<MatrixXd>::RealScalar BDCSVD<MatrixXd>::secularEq(RealScalar mu, const ArrayRef& col0,
                                                         const ArrayRef& diag,
                                                         const IndicesRef& perm,
                                                         const ArrayRef& diagShifted,
                                                         RealScalar shift);
}  // namespace Eigen

extern template class Eigen::JacobiSVD<Eigen::MatrixXd>;
extern template class Eigen::BDCSVD<Eigen::MatrixXd>;
