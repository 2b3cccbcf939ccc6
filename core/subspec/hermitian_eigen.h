// Eigen-decomposition of small Hermitian matrices of ComplexDual<N>: the
// eigenvalues (ascending) and eigenvectors carry their partial derivatives
// with respect to the model parameters the entries were computed from.
//
// The solver is Eigen's self-adjoint one (Householder tridiagonalisation,
// then implicit QR with Wilkinson shifts), run on the dual scalars of
// dual_eigen.h. Only the diagonal and the lower triangle are read.
//
// Instantiating the solver on a dual scalar is expensive, so it happens only
// in hermitian_eigen_<N>.cpp, for the sizes 2 and 4 of the instances below;
// a new instance is one more such file and one more extern line here. Each
// file is a library of its own, ost_hermitian_<N>, which a user of that
// instance links.
#pragma once

#include <Eigen/Core>

#include "core/subspec/dual_eigen.h"

namespace ost {

template <int N, int Size>
using CDualMatrix = Eigen::Matrix<ComplexDual<N>, Size, Size>;
template <int N, int Size>
using DualVector = Eigen::Matrix<Dual<N>, Size, 1>;

template <int N, int Size>
struct HermitianEigen {
    DualVector<N, Size> values;                    // ascending by value
    CDualMatrix<N, Size> vectors;                  // column k belongs to values(k)
    Eigen::ComputationInfo info = Eigen::Success;  // as the solver reports it
};

// Diagonalises the Hermitian matrix whose diagonal and lower triangle a holds.
template <int N, int Size>
HermitianEigen<N, Size> hermitian_eigen(const CDualMatrix<N, Size>& a);

#define OST_HERMITIAN_EIGEN_INSTANCE(ext, N, Size) \
    ext template HermitianEigen<N, Size> hermitian_eigen<N, Size>(const CDualMatrix<N, Size>&);
#define OST_HERMITIAN_EIGEN_INSTANCES(ext, N) \
    OST_HERMITIAN_EIGEN_INSTANCE(ext, N, 2)   \
    OST_HERMITIAN_EIGEN_INSTANCE(ext, N, 4)

OST_HERMITIAN_EIGEN_INSTANCES(extern, 11)
OST_HERMITIAN_EIGEN_INSTANCES(extern, 17)
OST_HERMITIAN_EIGEN_INSTANCES(extern, 19)
OST_HERMITIAN_EIGEN_INSTANCES(extern, 29)

}  // namespace ost
