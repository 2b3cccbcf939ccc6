/*
 * Holds SmallJacobiSvd to the bits of Eigen's JacobiSVD and BDCSVD, and StepSolver to a step
 * worked out from Eigen's factors. cases() builds named square matrices for every size from 1 to
 * SmallJacobiSvd::max_size; two of the tests run through that whole list and put the matrix's name
 * in a failure's trace. The third makes its own input and checks that a refused matrix leaves the
 * earlier result readable. Random values come from generators with fixed seeds, so runs repeat the
 * same matrices.
 */
#include "core/numeric/small_jacobi_svd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fit/step_solver.h"
#include "core/numeric/eigen_svd.h"

namespace ost {
namespace {

// The matrices here are square, so thin and full factors have the same shape and can be compared
// with each other.
constexpr unsigned thin = Eigen::ComputeThinU | Eigen::ComputeThinV;

// Equal bits, so that -0 and +0 differ.
::testing::AssertionResult same_bits(const Eigen::MatrixXd& expected,
                                     const Eigen::MatrixXd& actual) {
    // Shapes come first, since the loops read actual at indices taken from expected. Vectors
    // arrive here as one-column matrices.
    if (expected.rows() != actual.rows() || expected.cols() != actual.cols())
        return ::testing::AssertionFailure() << "shape differs";
    for (Eigen::Index j = 0; j < expected.cols(); ++j)
        for (Eigen::Index i = 0; i < expected.rows(); ++i)
            if (std::bit_cast<std::uint64_t>(expected(i, j)) !=
                std::bit_cast<std::uint64_t>(actual(i, j)))
                return ::testing::AssertionFailure()
                       << "(" << i << ", " << j << "): " << expected(i, j) << " vs "
                       << actual(i, j);
    return ::testing::AssertionSuccess();
}

struct Case {
    std::string name;
    Eigen::MatrixXd a;
};

// JᵀJ of a random J whose columns span 10^±8, as the normal matrix of a fit.
Eigen::MatrixXd wide_normal_matrix(int n, std::mt19937& rng) {
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> exponent(-8, 8);
    Eigen::MatrixXd J(3 * n + 4, n);
    for (int j = 0; j < n; ++j) {
        // One scale per column: entry (i, j) of the product carries the scales of both columns, so
        // the diagonal can run from about 1e-16 to 1e16.
        const double scale = std::pow(10.0, exponent(rng));
        for (Eigen::Index i = 0; i < J.rows(); ++i) J(i, j) = normal(rng) * scale;
    }
    return J.transpose() * J;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    // The random cases draw from this one generator in turn, so a case added in the middle changes
    // the random matrices after it.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-1, 1);
    const auto random = [&](int n) {
        Eigen::MatrixXd a(n, n);
        for (Eigen::Index j = 0; j < n; ++j)
            for (Eigen::Index i = 0; i < n; ++i) a(i, j) = uniform(rng);
        return a;
    };
    for (int n = 1; n <= SmallJacobiSvd::max_size; ++n) {
        const std::string size = " " + std::to_string(n);
        for (int k = 0; k < 8; ++k) {
            Eigen::MatrixXd a = wide_normal_matrix(n, rng);
            out.push_back({"normal matrix" + size, a});
            // The shift is a thousandth of the largest diagonal entry, which bounds the condition
            // number near 1000 n.
            a.diagonal().array() += 1e-3 * a.diagonal().maxCoeff();
            out.push_back({"damped normal matrix" + size, a});
        }
        out.push_back({"unsymmetric" + size, random(n)});
        out.push_back({"zero" + size, Eigen::MatrixXd::Zero(n, n)});
        out.push_back({"identity" + size, Eigen::MatrixXd::Identity(n, n)});
        Eigen::MatrixXd diagonal = Eigen::MatrixXd::Zero(n, n);
        // Gives -1.5, 0, 3.5, -4.5, 0 and so on. Singular values are never negative, so the signs
        // have to go into the factors.
        for (int i = 0; i < n; ++i) diagonal(i, i) = (i % 3 - 1) * (i + 1.5);
        out.push_back({"diagonal with zeros and negatives" + size, diagonal});
        if (n >= 3) {
            Eigen::MatrixXd a = wide_normal_matrix(n, rng);
            // Row first, then column, keeps the matrix symmetric: a(1, 1) ends up as a(0, 0). With
            // row and column 2 zeroed as well, the rank is at most n - 2.
            a.row(1) = a.row(0);
            a.col(1) = a.col(0);
            a.row(2).setZero();
            a.col(2).setZero();
            out.push_back({"rank deficient" + size, a});
        }
        if (n % 2 == 0) {
            // Blocks [2 1; 1 2]: repeated singular values 3 and 1.
            Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
            for (int i = 0; i < n; i += 2) a.block(i, i, 2, 2) << 2, 1, 1, 2;
            out.push_back({"repeated singular values" + size, a});
        }
        Eigen::MatrixXd tiny = random(n) * 1e-300;
        tiny(0, 0) = 4e-320;  // subnormal
        out.push_back({"tiny and subnormal" + size, tiny});
        Eigen::MatrixXd mixed = random(n);
        mixed(n - 1, 0) = 1e-310;
        // For n = 1 both writes hit the same entry and -1e300 stays.
        mixed(0, n - 1) = -1e300;
        out.push_back({"huge next to subnormal" + size, mixed});
        // Off-diagonal entries far below the diagonal's differences: the
        // rotations' square roots round to the plain ratios from the first
        // sweep on.
        Eigen::MatrixXd nearly_diagonal = random(n) * 1e-9;
        // Neighbours on the diagonal differ by 1 while the other entries stay within 1e-9, so a
        // squared ratio of order 1e-18 vanishes when added to 1.
        for (int i = 0; i < n; ++i) nearly_diagonal(i, i) = 1 + i;
        out.push_back({"nearly diagonal" + size, nearly_diagonal});
        Eigen::MatrixXd every_scale = random(n);
        std::uniform_real_distribution<double> exponent(-300, 300);
        for (Eigen::Index j = 0; j < n; ++j)
            for (Eigen::Index i = 0; i < n; ++i) every_scale(i, j) *= std::pow(10.0, exponent(rng));
        out.push_back({"entries of every scale" + size, every_scale});
        Eigen::MatrixXd small_diagonal = random(n);
        small_diagonal.diagonal() *= 1e-200;
        out.push_back({"diagonal far below the rest" + size, small_diagonal});
    }
    return out;
}

TEST(SmallJacobiSvd, GivesTheBitsOfEigensJacobiSvd) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Eigen::JacobiSVD<Eigen::MatrixXd> expected(c.a, thin);
        SmallJacobiSvd svd(c.a.rows());
        ASSERT_TRUE(svd.compute(c.a));
        // Two-lane vectors give the same bits as four.
        SmallJacobiSvd two_lanes(c.a.rows(), false);
        ASSERT_TRUE(two_lanes.compute(c.a));
        EXPECT_TRUE(same_bits(svd.matrixU(), two_lanes.matrixU()));
        EXPECT_TRUE(same_bits(svd.matrixV(), two_lanes.matrixV()));
        EXPECT_TRUE(same_bits(svd.singularValues(), two_lanes.singularValues()));
        EXPECT_TRUE(same_bits(expected.singularValues(), svd.singularValues()));
        EXPECT_TRUE(same_bits(expected.matrixU(), svd.matrixU()));
        EXPECT_TRUE(same_bits(expected.matrixV(), svd.matrixV()));
        // rank() leaves out values that are tiny beside the largest, whereas the count of nonzero
        // values below keeps them: 1e-20 next to 1 counts there but not here.
        EXPECT_EQ(expected.rank(), svd.rank());
        // The divide-and-conquer SVD, which the covariance used, agrees too.
        const Eigen::BDCSVD<Eigen::MatrixXd> bdc(c.a, Eigen::ComputeFullU | Eigen::ComputeFullV);
        EXPECT_TRUE(same_bits(bdc.matrixU(), svd.matrixU()));
        EXPECT_TRUE(same_bits(bdc.matrixV(), svd.matrixV()));
        EXPECT_TRUE(same_bits(bdc.singularValues(), svd.singularValues()));
        EXPECT_EQ(expected.nonzeroSingularValues(),
                  std::count_if(svd.singularValues().begin(), svd.singularValues().end(),
                                [](double s) { return s != 0; }));
        // Reused on another matrix it forgets the first one.
        const Eigen::MatrixXd other = c.a.transpose() * 0.5;
        ASSERT_TRUE(svd.compute(other));
        const Eigen::JacobiSVD<Eigen::MatrixXd> expected_other(other, thin);
        EXPECT_TRUE(same_bits(expected_other.matrixU(), svd.matrixU()));
        EXPECT_TRUE(same_bits(expected_other.singularValues(), svd.singularValues()));
    }
}

// The step of the solver is the step through Eigen's decomposition.
TEST(SmallJacobiSvd, StepSolverStepIsEigensLeastSquaresStep) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Eigen::Index n = c.a.rows();
        Eigen::VectorXd g(n);
        // The + 1 keeps g from vanishing where the diagonal is 0, as in the zero matrix.
        for (Eigen::Index i = 0; i < n; ++i) g(i) = uniform(rng) * std::abs(c.a(i, i) + 1);
        for (const double mu : {0.0, 1e-2}) {
            // The solver gets the undamped matrix and mu separately, so it has to account for the
            // damping itself.
            Eigen::MatrixXd damped = c.a;
            damped.diagonal().array() += mu;
            const Eigen::JacobiSVD<Eigen::MatrixXd> svd(damped, thin);
            // Directions past the rank are left out, so the loop below never divides by a zero
            // singular value. The zero matrix with mu = 0 has rank 0 and a zero step.
            const Eigen::Index rank = svd.rank();
            Eigen::VectorXd t = svd.matrixU().leftCols(rank).transpose() * g;
            // Multiplying by the reciprocal rounds differently from dividing: 49.0 / 49.0 is 1,
            // but (1.0 / 49.0) * 49.0 falls just short. A plain division here could break the
            // comparison of bits.
            for (Eigen::Index i = 0; i < rank; ++i) t(i) = (1.0 / svd.singularValues()(i)) * t(i);
            const Eigen::VectorXd expected = svd.matrixV().leftCols(rank) * t;
            StepSolver solver(n);
            Eigen::VectorXd h(n);
            ASSERT_TRUE(solver.solve(c.a, mu, g, h));
            EXPECT_TRUE(same_bits(expected, h)) << mu;
        }
    }
}

// A non-finite entry is refused, as Eigen's InvalidInput, and leaves the
// last decomposition.
TEST(SmallJacobiSvd, NonFiniteInputIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {nan, inf, -inf}) {
        SmallJacobiSvd svd(4);
        // Twice the identity has four singular values of 2 and rank 4, easy to recognise after the
        // refusal.
        const Eigen::MatrixXd good = Eigen::MatrixXd::Identity(4, 4) * 2;
        ASSERT_TRUE(svd.compute(good));
        Eigen::MatrixXd a = good;
        // Off the diagonal, so a check of the diagonal alone would miss it.
        a(3, 1) = bad;
        EXPECT_FALSE(svd.compute(a)) << bad;
        EXPECT_EQ(svd.singularValues(), Eigen::VectorXd::Constant(4, 2.0));
        EXPECT_EQ(svd.rank(), 4);
    }
}

}  // namespace
}  // namespace ost
