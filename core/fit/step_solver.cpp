#include "core/fit/step_solver.h"

namespace ost {

namespace {

constexpr unsigned thin_options = Eigen::ComputeThinU | Eigen::ComputeThinV;
constexpr Eigen::Index jacobi_limit = 16;

template <class Svd>
bool decompose_and_solve(Svd& svd, const Eigen::MatrixXd& damped, const Eigen::VectorXd& g,
                         Eigen::VectorXd& tmp, Eigen::VectorXd& h) {
    svd.compute(damped, thin_options);
    if (svd.info() != Eigen::Success) return false;
    // h = V S⁺ Uᵀ g over the singular values above the threshold.
    const Eigen::Index rank = svd.rank();
    auto t = tmp.head(rank);
    t.noalias() = svd.matrixU().leftCols(rank).transpose() * g;
    const auto& s = svd.singularValues();
    for (Eigen::Index i = 0; i < rank; ++i) t(i) = (1.0 / s(i)) * t(i);
    h.noalias() = svd.matrixV().leftCols(rank) * t;
    return true;
}

}  // namespace

StepSolver::StepSolver(Eigen::Index size)
    : size_(size),
      damped_(size, size),
      tmp_(size),
      jacobi_(size < jacobi_limit ? size : 0, size < jacobi_limit ? size : 0, thin_options),
      bdc_(size < jacobi_limit ? 0 : size, size < jacobi_limit ? 0 : size, thin_options) {}

bool StepSolver::solve(const Eigen::MatrixXd& A, double mu, const Eigen::VectorXd& g,
                       Eigen::VectorXd& h) {
    damped_ = A;
    damped_.diagonal().array() += mu;
    // Refused before the SVD sees it: Eigen keeps the failure of a
    // non-finite input in a reused decomposition, so every later solve
    // would fail too.
    if (!damped_.allFinite()) return false;
    if (size_ < jacobi_limit) return decompose_and_solve(jacobi_, damped_, g, tmp_, h);
    return decompose_and_solve(bdc_, damped_, g, tmp_, h);
}

}  // namespace ost
