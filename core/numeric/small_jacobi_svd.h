#pragma once
// Two-sided Jacobi SVD of a small square matrix (up to 15 rows) with thin U
// and V: the floating-point operations of Eigen::JacobiSVD<MatrixXd> on a
// square matrix, in its order, so its singular values, U, V and rank have
// the same bits. The work runs on fixed storage of the object, the column
// rotations a vector of doubles at a time (every lane rounded as the scalar
// operation; four with AVX), and nothing is allocated after construction.

#include <Eigen/Core>

namespace ost {

class SmallJacobiSvd {
public:
    static constexpr Eigen::Index max_size = 15;

    // For matrices of `size` rows and columns, 0 … max_size. With
    // allow_avx false the vectors have two lanes on any processor (the
    // numbers are the same).
    explicit SmallJacobiSvd(Eigen::Index size, bool allow_avx = true);

    // Decomposes a (size × size). False, with the results unchanged, when
    // a has a non-finite entry (Eigen's InvalidInput).
    bool compute(const Eigen::MatrixXd& a);

    // Sorted decreasing, as Eigen's.
    const Eigen::VectorXd& singularValues() const { return singular_; }
    const Eigen::MatrixXd& matrixU() const { return u_; }
    const Eigen::MatrixXd& matrixV() const { return v_; }
    // Singular values above Eigen's default threshold: size·ε times the largest.
    Eigen::Index rank() const;

private:
    static constexpr int ld = 16;  // leading dimension of the work arrays

    Eigen::Index size_;
    Eigen::Index nonzero_ = 0;
    // The sweeps for this size and processor.
    void (*sweeps_)(double* w, double* u, double* v, double max_diag);
    Eigen::VectorXd singular_;
    Eigen::MatrixXd u_;
    Eigen::MatrixXd v_;
    // Column-major work matrix, U and V; rows and columns past size_ stay
    // zero (the column rotations run over whole vectors).
    alignas(64) double w_[ld * ld];
    alignas(64) double uw_[ld * ld];
    alignas(64) double vw_[ld * ld];
};

}  // namespace ost
