// The body of hermitian_eigen; included only by hermitian_eigen_<N>.cpp.
#pragma once

#include <Eigen/Eigenvalues>

#include "core/subspec/hermitian_eigen.h"

namespace ost {

template <int N, int Size>
HermitianEigen<N, Size> hermitian_eigen(const CDualMatrix<N, Size>& a) {
    Eigen::SelfAdjointEigenSolver<CDualMatrix<N, Size>> solver(a, Eigen::ComputeEigenvectors);
    HermitianEigen<N, Size> r;
    r.info = solver.info();
    r.values = solver.eigenvalues();
    r.vectors = solver.eigenvectors();
    return r;
}

}  // namespace ost
