// The SVD of a damped fit step on the normal matrix of the raw sextet and
// doublet fit (testing::sextet_doublet_case, 512 channels, 10 free
// parameters) at its start, damped by μ = 10⁻⁶, 10⁻³ and 1 times its
// largest diagonal entry in turn: SmallJacobiSvd, which the step solver
// uses, against Eigen's JacobiSVD (the same numbers), and the whole step.

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/fit/fit_workspace.h"
#include "core/fit/small_jacobi_svd.h"
#include "core/fit/step_solver.h"
#include "core/text/eigen_svd.h"
#include "testing/fit_cases.h"

namespace {

using namespace ost;

struct Steps {
    Eigen::MatrixXd A;
    Eigen::VectorXd g;
    std::vector<double> mus;
    std::vector<Eigen::MatrixXd> damped;
};

const Steps& steps() {
    static const Steps s = [] {
        std::mt19937 rng(1);
        auto c = testing::sextet_doublet_case(512, 8, &rng);
        const FitParamMap map(c->free, nullptr);
        std::vector<double> weights;
        for (double sd : c->data.stddevs) weights.push_back(1 / sd);
        std::vector<double> params = c->start;
        std::vector<double> residual(c->data.x_values.size());
        FitWorkspace ws(c->model, c->data.x_values, c->data.counts, weights, map, params, residual);
        std::vector<double> p;
        for (std::uint16_t i : map.fitted) p.push_back(c->start[i]);
        const auto n = static_cast<Eigen::Index>(p.size());
        Steps out{Eigen::MatrixXd(n, n), Eigen::VectorXd(n), {}, {}};
        ws.evaluate({}, nullptr, {}, p, out.A, out.g);
        const double top = out.A.diagonal().maxCoeff();
        for (const double f : {1e-6, 1e-3, 1.0}) {
            out.mus.push_back(f * top);
            out.damped.push_back(out.A);
            out.damped.back().diagonal().array() += f * top;
        }
        return out;
    }();
    return s;
}

void BM_SmallJacobiSvd(benchmark::State& state) {
    const Steps& s = steps();
    SmallJacobiSvd svd(s.A.rows());
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(svd.compute(s.damped[k]));
        k = (k + 1) % s.damped.size();
    }
}
BENCHMARK(BM_SmallJacobiSvd);

void BM_EigenJacobiSvd(benchmark::State& state) {
    const Steps& s = steps();
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(s.A.rows(), s.A.cols(),
                                          Eigen::ComputeThinU | Eigen::ComputeThinV);
    std::size_t k = 0;
    for (auto _ : state) {
        svd.compute(s.damped[k], Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
        k = (k + 1) % s.damped.size();
    }
}
BENCHMARK(BM_EigenJacobiSvd);

void BM_StepSolver(benchmark::State& state) {
    const Steps& s = steps();
    StepSolver solver(s.A.rows());
    Eigen::VectorXd h(s.A.rows());
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(solver.solve(s.A, s.mus[k], s.g, h));
        k = (k + 1) % s.mus.size();
    }
}
BENCHMARK(BM_StepSolver);

}  // namespace
