// The value decomposition behind hermitian_eigen: Eigen's self-adjoint
// solver on ComplexDual<1>, whose value arithmetic is that of the dual
// scalars (Smith's complex division), so the plain and every dual form of a
// caller share these bits. Instantiating it is slow: this is its only unit.
#include "core/numeric/hermitian_eigen.h"

#include <algorithm>

#include <Eigen/Eigenvalues>

namespace ost::hermitian_detail {

template <int Size>
HermitianEigen<1, Size> solve_values(const CDualMatrix<1, Size>& a) {
    const Eigen::SelfAdjointEigenSolver<CDualMatrix<1, Size>> solver(a, Eigen::ComputeEigenvectors);
    HermitianEigen<1, Size> r;
    r.info = solver.info();
    r.values = solver.eigenvalues();
    r.vectors = solver.eigenvectors();
    // Neighbours within cluster_tolerance·‖A‖ share a cluster; NaN values
    // stand alone.
    double norm = 0;
    for (int i = 0; i < Size; ++i) norm = std::max(norm, std::abs(r.values(i).value()));
    const double gap = cluster_tolerance * norm;
    for (int i = 1; i < Size; ++i)
        r.cluster[i] =
            r.cluster[i - 1] + (r.values(i).value() - r.values(i - 1).value() <= gap ? 0 : 1);
    return r;
}

template HermitianEigen<1, 2> solve_values<2>(const CDualMatrix<1, 2>&);
template HermitianEigen<1, 4> solve_values<4>(const CDualMatrix<1, 4>&);

}  // namespace ost::hermitian_detail
