/*
 * Replaces the secular equation sum inside Eigen's divide-and-conquer SVD with a vectorised one
 * and instantiates the SVD classes for MatrixXd. The specialised secularEq asks for the machine's
 * lane count on each call and passes raw pointers to the matching wrapper. The three wrappers
 * share one template and differ in lane count and instruction set.
 */
#include "core/text/eigen_svd.h"

#include <cstring>

#include "core/text/vector_lanes.h"

namespace {

using Eigen::Index;

// 1 + Σ (z_j/(s_j − μ))·(z_j/(d_j + shift + μ)) over j = perm(0 … m−1), as
// Eigen's loop: W terms side by side, every lane rounded as the scalar
// operation, then added to the sum one by one in index order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <int W>
[[gnu::always_inline]] inline double secular_sum(double mu, const double* col0, const double* diag,
                                                 const Index* perm, Index m, const double* shifted,
                                                 double shift) {
    using vec = typename ost::VectorLanes<W>::vec;
    double res = 1;
    Index i = 0;
    // perm ascends, so equal ends mean consecutive indices.
    const bool consecutive = m > 0 && perm[m - 1] - perm[0] == m - 1;
    for (; i + W <= m; i += W) {
        vec z, s, d;
        if (consecutive) {
            const Index j = perm[0] + i;
            // memcpy loads a whole vector without asking for the alignment that a vector pointer
            // would need.
            std::memcpy(&z, col0 + j, sizeof z);
            std::memcpy(&s, shifted + j, sizeof s);
            std::memcpy(&d, diag + j, sizeof d);
        } else {
            for (int b = 0; b < W; ++b) {
                const Index j = perm[i + b];
                z[b] = col0[j];
                s[b] = shifted[j];
                d[b] = diag[j];
            }
        }
        const vec t = (z / (s - mu)) * (z / (d + shift + mu));
        // Adding whole vectors and folding them at the end would change the order of the
        // additions, and with it the rounding.
        for (int b = 0; b < W; ++b) res += t[b];
    }
    // Takes the terms that fill no whole vector: with m = 11 and W = 4, two blocks cover 0 to 7
    // and this loop 8 to 10.
    for (; i < m; ++i) {
        const Index j = perm[i];
        res += (col0[j] / (shifted[j] - mu)) * (col0[j] / (diag[j] + shift + mu));
    }
    return res;
}

// The template is forced inline so that its body is compiled with this wrapper's instruction set.
// The wrapper may run only on a machine that has it, which the switch in secularEq decides.
[[gnu::target("avx512f")]] double secular_sum_avx512(double mu, const double* col0,
                                                     const double* diag, const Index* perm, Index m,
                                                     const double* shifted, double shift) {
    return secular_sum<8>(mu, col0, diag, perm, m, shifted, shift);
}
[[gnu::target("avx2")]] double secular_sum_avx2(double mu, const double* col0, const double* diag,
                                                const Index* perm, Index m, const double* shifted,
                                                double shift) {
    return secular_sum<4>(mu, col0, diag, perm, m, shifted, shift);
}
double secular_sum_sse2(double mu, const double* col0, const double* diag, const Index* perm,
                        Index m, const double* shifted, double shift) {
    return secular_sum<2>(mu, col0, diag, perm, m, shifted, shift);
}
#pragma GCC diagnostic pop

}  // namespace

namespace Eigen {

// Must stand before the instantiations at the end: a member cannot be specialised once its use has
// instantiated it.
template <>
BDCSVD<MatrixXd>::RealScalar BDCSVD<MatrixXd>::secularEq(RealScalar mu, const ArrayRef& col0,
                                                         const ArrayRef& diag,
                                                         const IndicesRef& perm,
                                                         const ArrayRef& diagShifted,
                                                         RealScalar shift) {
    const Index m = perm.size();
    switch (ost::machine_vector_lanes()) {
        case 8:
            return secular_sum_avx512(mu, col0.data(), diag.data(), perm.data(), m,
                                      diagShifted.data(), shift);
        case 4:
            return secular_sum_avx2(mu, col0.data(), diag.data(), perm.data(), m,
                                    diagShifted.data(), shift);
        default:
            return secular_sum_sse2(mu, col0.data(), diag.data(), perm.data(), m,
                                    diagShifted.data(), shift);
    }
}

}  // namespace Eigen

template class Eigen::JacobiSVD<Eigen::MatrixXd>;
template class Eigen::BDCSVD<Eigen::MatrixXd>;
