#include "core/fit/step_solver.h"

namespace ost {

namespace {

constexpr unsigned thin_options = Eigen::ComputeThinU | Eigen::ComputeThinV;

// Below 16 unknowns BDCSVD hands the work to the Jacobi SVD.
bool small(Eigen::Index size) { return size <= SmallJacobiSvd::max_size; }

template <class Svd>
void solve_with(const Svd& svd, const Eigen::VectorXd& g, Eigen::VectorXd& tmp,
                Eigen::VectorXd& h) {
    // h = V S⁺ Uᵀ g over the singular values above the threshold.
    const Eigen::Index rank = svd.rank();
    auto t = tmp.head(rank);
    t.noalias() = svd.matrixU().leftCols(rank).transpose() * g;
    const auto& s = svd.singularValues();
    for (Eigen::Index i = 0; i < rank; ++i) t(i) = (1.0 / s(i)) * t(i);
    h.noalias() = svd.matrixV().leftCols(rank) * t;
}

}  // namespace

StepSolver::StepSolver(Eigen::Index size)
    : size_(size),
      damped_(size, size),
      tmp_(size),
      jacobi_(small(size) ? size : 0),
      bdc_(small(size) ? 0 : size, small(size) ? 0 : size, thin_options) {}

bool StepSolver::solve(const Eigen::MatrixXd& A, double mu, const Eigen::VectorXd& g,
                       Eigen::VectorXd& h) {
    damped_ = A;
    damped_.diagonal().array() += mu;
    // Refused before the SVD sees it: Eigen keeps the failure of a
    // non-finite input in a reused decomposition, so every later solve
    // would fail too.
    if (!damped_.allFinite()) return false;
    if (small(size_)) {
        if (!jacobi_.compute(damped_)) return false;
        solve_with(jacobi_, g, tmp_, h);
        return true;
    }
    bdc_.compute(damped_, thin_options);
    if (bdc_.info() != Eigen::Success) return false;
    solve_with(bdc_, g, tmp_, h);
    return true;
}

}  // namespace ost
