#pragma once
// Solves the damped normal equations (A + μI) h = g of a Levenberg-Marquardt
// step through a singular value decomposition, as a least-squares solve that
// drops singular values below Eigen's default threshold.
//
// One solver serves a whole fit: its storage is sized once, so a step
// allocates nothing. Below 16 unknowns the divide-and-conquer SVD hands the
// work to Eigen's Jacobi SVD anyway; SmallJacobiSvd gives its numbers on
// fixed storage, faster.

#include <Eigen/Core>

#include "core/numeric/eigen_svd.h"
#include "core/numeric/small_jacobi_svd.h"

namespace ost {

class StepSolver {
public:
    explicit StepSolver(Eigen::Index size);

    // Decomposes A + μI and solves for h. False when the decomposition
    // failed (for example on non-finite input); h is then left unchanged.
    bool solve(const Eigen::MatrixXd& A, double mu, const Eigen::VectorXd& g, Eigen::VectorXd& h);

private:
    Eigen::Index size_;
    Eigen::MatrixXd damped_;
    Eigen::VectorXd tmp_;
    SmallJacobiSvd jacobi_;
    Eigen::BDCSVD<Eigen::MatrixXd> bdc_;
};

}  // namespace ost
