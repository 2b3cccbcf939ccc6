/*
 * Compares the singular value decomposition compiled for the project with a reference
 * implementation, bit for bit. A list of named generators yields square matrices chosen to be hard
 * on a divide-and-conquer solver: wide scales, lost rank, repeated or clustered values, zeros and
 * subnormal numbers. Each matrix is decomposed with thin factors, full factors and values alone,
 * by a fresh object and by one reused throughout. One seeded random generator runs through all
 * cases in order, so adding or moving a case changes the matrices after it.
 */
#include "core/text/eigen_svd.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/text/bdcsvd_reference.h"

namespace ost {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Orthogonal n×n from the QR factors of a random matrix.
MatrixXd random_orthogonal(Index n, std::mt19937& rng) {
    std::normal_distribution<double> g;
    MatrixXd a(n, n);
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i) a(i, j) = g(rng);
    Eigen::HouseholderQR<MatrixXd> qr(a);
    // householderQ() is a chain of reflections; multiplying by the identity writes it out as a
    // dense matrix.
    return qr.householderQ() * MatrixXd::Identity(n, n);
}

// Q·diag(s)·Qᵀ.
MatrixXd with_values(const VectorXd& s, std::mt19937& rng) {
    // The same q on both sides makes the result symmetric, so its singular values are the absolute
    // values of s, up to rounding.
    const MatrixXd q = random_orthogonal(s.size(), rng);
    return q * s.asDiagonal() * q.transpose();
}

// D·JᵀJ·D + μI from a random r-column J of `rows` rows, column scales D
// spread over 10^±spread: the damped normal matrix of a fit.
MatrixXd normal_matrix(Index n, Index r, double spread, double mu, std::mt19937& rng) {
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> e(-spread, spread);
    // Three times as many rows as columns leave random columns independent in practice, so the
    // rank is set by r alone. r must be at least 1, as it is a divisor below.
    MatrixXd j(3 * n, n);
    for (Index c = 0; c < n; ++c) {
        // Drawn for the columns beyond r too, although those are overwritten below.
        const double scale = std::pow(10.0, e(rng));
        for (Index i = 0; i < j.rows(); ++i) j(i, c) = c < r ? scale * g(rng) : 0.0;
    }
    // Columns beyond r repeat earlier ones: rank r, not zero columns.
    for (Index c = r; c < n; ++c) j.col(c) = j.col(c % r) * 0.5;
    // The product squares the column scales: a spread of 6 gives diagonal entries from about 1e-12
    // to 1e12, times the row count.
    MatrixXd a = j.transpose() * j;
    // Adding mu to the diagonal raises each eigenvalue by mu, which lifts the smallest ones away
    // from zero.
    a.diagonal().array() += mu;
    return a;
}

// The matrix is built only when make is called, from the generator handed in.
struct Case {
    std::string name;
    std::function<MatrixXd(std::mt19937&)> make;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    // By default Eigen leaves matrices with fewer than 16 columns to its Jacobi solver, so 16 is
    // the smallest size that reaches divide and conquer. The others include both neighbours of 32
    // and 64, where halving gives uneven parts.
    for (Index n : {16, 17, 23, 31, 32, 33, 40, 47, 54, 63, 64, 65, 80}) {
        const std::string at = std::to_string(n);
        // n is captured by value because the lambda outlives the loop.
        c.push_back({"spd wide scales " + at,
                     [n](std::mt19937& r) { return normal_matrix(n, n, 6, 0, r); }});
        c.push_back(
            {"damped " + at, [n](std::mt19937& r) { return normal_matrix(n, n, 3, 1e-3, r); }});
        // For n = 16 the rank is 16 / 3 + 1 = 6, and columns 6 and 12 are both half of column 0.
        c.push_back({"rank deficient " + at,
                     [n](std::mt19937& r) { return normal_matrix(n, n / 3 + 1, 2, 0, r); }});
        c.push_back({"general " + at, [n](std::mt19937& r) {
                         std::uniform_real_distribution<double> u(-1, 1);
                         MatrixXd a(n, n);
                         for (Index j = 0; j < n; ++j)
                             for (Index i = 0; i < n; ++i) a(i, j) = u(r);
                         return a;
                     }});
        c.push_back({"repeated values " + at, [n](std::mt19937& r) {
                         VectorXd s(n);
                         // Gives 1, 2, 3, 1, 2, 3 and so on, so each value occurs about n / 3
                         // times.
                         for (Index i = 0; i < n; ++i) s(i) = 1.0 + static_cast<double>(i % 3);
                         return with_values(s, r);
                     }});
        c.push_back({"clustered values " + at, [n](std::mt19937& r) {
                         // Integer division makes groups of eight: entries 0 to 7 lie within 3e-15
                         // of 1, entries 8 to 15 near 2. Close to 1 the step of 1e-15 is only a
                         // few units in the last place, so the values are distinct but nearly
                         // equal.
                         VectorXd s(n);
                         for (Index i = 0; i < n; ++i)
                             s(i) = 1.0 + 1e-15 * static_cast<double>(i % 4) +
                                    static_cast<double>(i / 8);
                         return with_values(s, r);
                     }});
    }
    for (Index n : {16, 33, 54}) {
        const std::string at = std::to_string(n);
        c.push_back({"identity " + at, [n](std::mt19937&) { return MatrixXd::Identity(n, n); }});
        c.push_back({"diagonal repeats " + at, [n](std::mt19937&) {
                         MatrixXd a = MatrixXd::Zero(n, n);
                         // Entries 0 to 3 are 1, entries 4 to 7 are 2, and so on.
                         for (Index i = 0; i < n; ++i) a(i, i) = static_cast<double>(i / 4 + 1);
                         return a;
                     }});
        c.push_back({"zero " + at, [n](std::mt19937&) { return MatrixXd::Zero(n, n); }});
        c.push_back({"zero rows and columns " + at, [n](std::mt19937& r) {
                         MatrixXd a = normal_matrix(n, n, 1, 0, r);
                         // For n = 16 this clears rows and columns 1, 6 and 11. The comma keeps
                         // both calls inside the loop.
                         for (Index k = 1; k < n; k += 5) a.row(k).setZero(), a.col(k).setZero();
                         return a;
                     }});
        c.push_back(
            {"tiny " + at, [n](std::mt19937& r) { return normal_matrix(n, n, 1, 0, r) * 1e-300; }});
        c.push_back({"denormal " + at, [n](std::mt19937& r) {
                         MatrixXd a = normal_matrix(n, n, 1, 0, r);
                         // Dividing by the largest entry first bounds all entries by 1, so the
                         // scaled ones lie below the smallest normal double, about 2.2e-308. The
                         // explicit MatrixXd evaluates the expression while a still exists.
                         return MatrixXd(a / a.cwiseAbs().maxCoeff() * 1e-310);
                     }});
        c.push_back({"denormal entries " + at, [n](std::mt19937& r) {
                         MatrixXd a = normal_matrix(n, n, 1, 0, r);
                         // Only every third column is scaled, so subnormal and ordinary entries
                         // meet in one matrix, which is no longer symmetric.
                         for (Index k = 0; k < n; k += 3) a.col(k) *= 1e-315;
                         return a;
                     }});
        c.push_back(
            {"huge " + at, [n](std::mt19937& r) { return normal_matrix(n, n, 1, 0, r) * 1e300; }});
        c.push_back(
            {"rank one " + at, [n](std::mt19937& r) { return normal_matrix(n, 1, 3, 0, r); }});
    }
    return c;
}

// got must hold at least want.size() values. Comparing bits tells 0.0 from -0.0 and lets a NaN
// match an identical NaN, which == would not. Only the first difference is reported.
void expect_same_bits(const double* got, const std::vector<double>& want, const std::string& what) {
    for (size_t i = 0; i < want.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(got[i]) == std::bit_cast<std::uint64_t>(want[i])) continue;
        ADD_FAILURE() << what << " differs at " << i << ": " << got[i] << " vs " << want[i];
        return;
    }
}

// The project's instance gives the bits of Eigen's own code, with thin
// factors (the fit's steps) and full ones (the covariance), fresh and in a
// reused decomposition.
TEST(EigenSvd, DivideAndConquerKeepsEigensBits) {
    const unsigned thin = Eigen::ComputeThinU | Eigen::ComputeThinV;
    const unsigned full = Eigen::ComputeFullU | Eigen::ComputeFullV;
    std::mt19937 rng(11);
    // Lives across all sizes and options, so anything left over from an earlier matrix would show
    // as a difference.
    Eigen::BDCSVD<MatrixXd> reused;
    for (const Case& c : cases()) {
        const MatrixXd a = c.make(rng);
        // A copy in Eigen's column-major order, the order in which the factors are compared too.
        const std::vector<double> flat(a.data(), a.data() + a.size());
        for (unsigned options : {thin, full, 0u}) {
            SCOPED_TRACE(c.name + (options == thin   ? ", thin"
                                   : options == full ? ", full"
                                                     : ", values"));
            const svd_reference::SvdOutcome want =
                svd_reference::reference_bdcsvd(flat, a.rows(), a.cols(), options);
            Eigen::BDCSVD<MatrixXd> fresh(a, options);
            reused.compute(a, options);
            for (const Eigen::BDCSVD<MatrixXd>* svd : {&fresh, &reused}) {
                // Both sides must agree on failure as well; after a failure there are no results
                // to compare.
                ASSERT_EQ(static_cast<int>(svd->info()), want.info);
                if (want.info != Eigen::Success) continue;
                EXPECT_EQ(svd->nonzeroSingularValues(), want.nonzero);
                expect_same_bits(svd->singularValues().data(), want.s, "singular value");
                // The sizes are asserted before the raw pointers are read, as the comparison runs
                // to the reference's length. matrixU() may be called only if U was asked for, so
                // otherwise the size counts as 0.
                ASSERT_EQ(svd->computeU() ? svd->matrixU().size() : 0,
                          static_cast<Index>(want.u.size()));
                ASSERT_EQ(svd->computeV() ? svd->matrixV().size() : 0,
                          static_cast<Index>(want.v.size()));
                if (svd->computeU()) expect_same_bits(svd->matrixU().data(), want.u, "U");
                if (svd->computeV()) expect_same_bits(svd->matrixV().data(), want.v, "V");
            }
        }
    }
}

}  // namespace
}  // namespace ost
