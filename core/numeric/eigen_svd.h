// Eigen's SVD classes on dense double matrices, compiled once.
//
// Instantiating BDCSVD (and the JacobiSVD it falls back on for small
// matrices) costs about a minute of compile time per translation unit, so
// eigen_svd.cpp instantiates both and every other file includes this header
// instead of <Eigen/SVD>.
//
// The divide-and-conquer SVD spends much of its time finding the roots of
// its secular equations, each a serial sum of terms with two divisions.
// Its double instance searches through the specialisation below: all roots
// of one merge side by side, a vector lane per root, every lane with
// Eigen's operations in Eigen's order, so every result keeps Eigen's bits
// (tests/core/numeric/eigen_svd_test.cpp compares them with those of an
// untouched copy of Eigen). It is written against Eigen 3.4.0; another
// version must be checked again. The perturbed column's products and the
// entries of the singular vectors, two divisions a factor or entry, are
// formed a vector at a time the same way.
#pragma once

#include <Eigen/Core>
#include <Eigen/SVD>

static_assert(EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION == 4 && EIGEN_MINOR_VERSION == 0,
              "BDCSVD<MatrixXd> is specialised for Eigen 3.4.0");

namespace Eigen {
template <>
void BDCSVD<MatrixXd>::computeSingVals(const ArrayRef& col0, const ArrayRef& diag,
                                       const IndicesRef& perm, VectorType& singVals,
                                       ArrayRef shifts, ArrayRef mus);
template <>
void BDCSVD<MatrixXd>::perturbCol0(const ArrayRef& col0, const ArrayRef& diag,
                                   const IndicesRef& perm, const VectorType& singVals,
                                   const ArrayRef& shifts, const ArrayRef& mus, ArrayRef zhat);
template <>
void BDCSVD<MatrixXd>::computeSingVecs(const ArrayRef& zhat, const ArrayRef& diag,
                                       const IndicesRef& perm, const VectorType& singVals,
                                       const ArrayRef& shifts, const ArrayRef& mus, MatrixXr& U,
                                       MatrixXr& V);
}  // namespace Eigen

extern template class Eigen::JacobiSVD<Eigen::MatrixXd>;
extern template class Eigen::BDCSVD<Eigen::MatrixXd>;
