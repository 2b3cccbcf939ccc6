// The body of hermitian_eigen; included only by hermitian_eigen_<N>.cpp.
//
// Eigen's solver runs unchanged but for one step of its tridiagonalisation.
// Each Householder reflector there is skipped when the part of the column it
// would clear (the tail and the imaginary part of the first entry) is
// negligible in value. On dual scalars that part can be exactly zero in value
// while its partials are not (an azimuth of exactly 0 makes every entry real
// in value, not in slope); skipping then drops those partials and the
// eigenvectors lose their derivatives. The reflector below is made in that
// case. Its values are exact sign flips of the skipped one (beta = -c0,
// tau = 2 with the tail zero), which the rest of the solver mirrors: the
// eigenvalues keep their values bit for bit, an eigenvector may come out
// negated as a whole (still a unit eigenvector; |amplitude|^2 is the same).
#pragma once

#include <Eigen/Eigenvalues>

#include "core/subspec/hermitian_eigen.h"

namespace ost {
namespace detail {

template <int N>
inline bool has_partials(const Dual<N>& a) {
    for (int k = 1; k <= N; ++k)
        if (a.deriv(k) != 0.0) return true;
    return false;
}

// Eigen's makeHouseholderInPlace on x = [c0; tail]: afterwards
// (I - tau v v*)* x = beta e0 with v = [1; tail as overwritten].
template <int N, class Vector>
void make_householder(Vector&& x, ComplexDual<N>& tau, Dual<N>& beta) {
    using C = ComplexDual<N>;
    using R = Dual<N>;
    const Eigen::Index n = x.size();
    R tail_sq;
    for (Eigen::Index i = 1; i < n; ++i) tail_sq += abs2(x(i));
    const C c0 = x(0);
    const R tol = std::numeric_limits<R>::min();
    bool skip = tail_sq <= tol && abs2(c0.imag()) <= tol;
    if (skip && c0.real().value() != 0.0) {
        bool moving = has_partials(c0.imag());
        for (Eigen::Index i = 1; i < n && !moving; ++i)
            moving = has_partials(x(i).real()) || has_partials(x(i).imag());
        skip = !moving;
    }
    if (skip) {
        tau = C(0.0);
        beta = c0.real();
        for (Eigen::Index i = 1; i < n; ++i) x(i) = C(0.0);
        return;
    }
    beta = eigen_sqrt(abs2(c0) + tail_sq);
    if (c0.real() >= 0.0) beta = -beta;
    const C denom = c0 - beta;
    for (Eigen::Index i = 1; i < n; ++i) x(i) = x(i) / denom;
    tau = conj((beta - c0) / beta);
}

// Eigen's tridiagonalization_inplace with the reflector above.
template <class Matrix, class Coeffs>
void tridiagonalize(Matrix& a, Coeffs& h_coeffs) {
    using Scalar = typename Matrix::Scalar;
    using Real = typename Matrix::RealScalar;
    const Eigen::Index n = a.rows();
    for (Eigen::Index i = 0; i < n - 1; ++i) {
        const Eigen::Index rest = n - i - 1;
        Real beta;
        Scalar h;
        make_householder(a.col(i).tail(rest), h, beta);
        a.col(i).coeffRef(i + 1) = Scalar(1.0);
        h_coeffs.tail(rest).noalias() =
            a.bottomRightCorner(rest, rest).template selfadjointView<Eigen::Lower>() *
            (conj(h) * a.col(i).tail(rest));
        h_coeffs.tail(rest) +=
            (conj(h) * Real(-0.5) * (h_coeffs.tail(rest).dot(a.col(i).tail(rest)))) *
            a.col(i).tail(rest);
        a.bottomRightCorner(rest, rest)
            .template selfadjointView<Eigen::Lower>()
            .rankUpdate(a.col(i).tail(rest), h_coeffs.tail(rest), Scalar(-1.0));
        a.col(i).coeffRef(i + 1) = beta;
        h_coeffs.coeffRef(i) = h;
    }
}

}  // namespace detail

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

namespace Eigen {
namespace internal {

// tridiagonalization_inplace_selector is an Eigen internal; ost::detail::
// tridiagonalize copies Eigen 3.4's tridiagonalization_inplace but for the
// reflector. Under another version the selector may be renamed or called
// differently, and the solver would skip the reflectors whose value is zero
// but whose partials are not, losing eigenvector derivatives without a word.
// Compare with the new Eigen's Tridiagonalization.h before raising this.
static_assert(EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION == 4,
              "hermitian_eigen_impl.h replaces an Eigen 3.4 internal: check it for this Eigen "
              "version");

template <int N, int Size>
struct tridiagonalization_inplace_selector<Matrix<ost::ComplexDual<N>, Size, Size>, Size, true> {
    using MatrixType = Matrix<ost::ComplexDual<N>, Size, Size>;
    using CoeffVectorType = typename Tridiagonalization<MatrixType>::CoeffVectorType;
    using HouseholderSequenceType =
        typename Tridiagonalization<MatrixType>::HouseholderSequenceType;

    template <typename DiagonalType, typename SubDiagonalType>
    static void run(MatrixType& mat, DiagonalType& diag, SubDiagonalType& subdiag,
                    CoeffVectorType& h_coeffs, bool extract_q) {
        ost::detail::tridiagonalize(mat, h_coeffs);
        diag = mat.diagonal().real();
        subdiag = mat.template diagonal<-1>().real();
        if (extract_q)
            mat = HouseholderSequenceType(mat, h_coeffs.conjugate())
                      .setLength(mat.rows() - 1)
                      .setShift(1);
    }
};

}  // namespace internal
}  // namespace Eigen
