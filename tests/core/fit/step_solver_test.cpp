#include "core/fit/step_solver.h"

#include <limits>

#include <gtest/gtest.h>
#include <Eigen/Core>

namespace ost {
namespace {

// Sizes on either side of the switch between the two SVDs.
constexpr Eigen::Index sizes[] = {1, 5, 15, 16, 24};

// JᵀJ of a fixed pseudo-random J with `rows` rows.
Eigen::MatrixXd normal_matrix(Eigen::Index size, Eigen::Index rows, unsigned seed) {
    std::srand(seed);
    const Eigen::MatrixXd J = Eigen::MatrixXd::Random(rows, size);
    return J.transpose() * J;
}

Eigen::VectorXd vector_of(Eigen::Index size, unsigned seed) {
    std::srand(seed);
    return Eigen::VectorXd::Random(size);
}

TEST(StepSolver, WellConditionedSolvesTheDampedSystem) {
    for (const Eigen::Index size : sizes) {
        SCOPED_TRACE(size);
        StepSolver solver(size);
        for (const double mu : {0.0, 1e-3, 10.0}) {
            const Eigen::MatrixXd A = normal_matrix(size, 3 * size, 1);
            const Eigen::VectorXd g = vector_of(size, 2);
            Eigen::VectorXd h(size);
            ASSERT_TRUE(solver.solve(A, mu, g, h));
            // A well-conditioned system: a small residual is a close solution.
            const Eigen::MatrixXd damped = A + mu * Eigen::MatrixXd::Identity(size, size);
            EXPECT_LT((damped * h - g).norm(), 1e-13 * damped.norm() * h.norm()) << mu;
            // A used solver gives what a fresh one gives.
            StepSolver fresh(size);
            Eigen::VectorXd h2(size);
            ASSERT_TRUE(fresh.solve(A, mu, g, h2));
            EXPECT_EQ(h, h2);
        }
    }
}

// Without damping a singular matrix gives the minimum-norm least-squares
// step: g lies in the range of A, so A h = g, and nothing moves along the
// null space (spanned by e₀ − e₁ and e₂), which together fix h.
TEST(StepSolver, RankDeficientGivesTheMinimumNormStep) {
    for (const Eigen::Index size : sizes) {
        if (size < 3) continue;
        SCOPED_TRACE(size);
        Eigen::MatrixXd J = Eigen::MatrixXd::Random(3 * size, size);
        J.col(1) = J.col(0);  // two parameters that act alike
        J.col(2).setZero();   // one that does nothing
        const Eigen::MatrixXd A = J.transpose() * J;
        const Eigen::VectorXd g = J.transpose() * Eigen::VectorXd::Random(3 * size);
        StepSolver solver(size);
        Eigen::VectorXd h(size);
        ASSERT_TRUE(solver.solve(A, 0.0, g, h));
        EXPECT_LT((A * h - g).norm(), 1e-12 * A.norm() * h.norm());
        EXPECT_NEAR(h(0), h(1), 1e-10 * h.norm());
        EXPECT_NEAR(h(2), 0, 1e-12 * h.norm());
        EXPECT_TRUE(h.allFinite());
    }
}

// A matrix that cannot be decomposed is refused and the step left alone.
TEST(StepSolver, FailingDecompositionLeavesTheStep) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Eigen::Index size : sizes) {
        SCOPED_TRACE(size);
        StepSolver solver(size);
        for (const double bad : {nan, inf}) {
            Eigen::MatrixXd A = normal_matrix(size, 2 * size, 3);
            A(0, 0) = bad;
            const Eigen::VectorXd g = vector_of(size, 4);
            Eigen::VectorXd h = Eigen::VectorXd::Constant(size, 7.0);
            EXPECT_FALSE(solver.solve(A, 1e-3, g, h)) << bad;
            EXPECT_EQ(h, Eigen::VectorXd::Constant(size, 7.0));
            // A bad damping factor fails the same way.
            EXPECT_FALSE(solver.solve(normal_matrix(size, 2 * size, 3), bad, g, h)) << bad;
            // The solver is fine afterwards.
            EXPECT_TRUE(solver.solve(normal_matrix(size, 2 * size, 3), 1e-3, g, h));
        }
    }
}

}  // namespace
}  // namespace ost
