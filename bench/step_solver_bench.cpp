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
#include "core/fit/step_solver.h"
#include "core/numeric/eigen_svd.h"
#include "core/numeric/small_jacobi_svd.h"
#include "testing/fit_cases.h"

namespace {

using namespace ost;

struct Steps {
    Eigen::MatrixXd A;
    Eigen::VectorXd g;
    std::vector<double> mus;
    std::vector<Eigen::MatrixXd> damped;
};

Steps make_steps(std::uint32_t seed, std::initializer_list<double> factors) {
    std::mt19937 rng(seed);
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
    for (const double f : factors) {
        out.mus.push_back(f * top);
        out.damped.push_back(out.A);
        out.damped.back().diagonal().array() += f * top;
    }
    return out;
}

const Steps& steps() {
    static const Steps s = make_steps(1, {1e-6, 1e-3, 1.0});
    return s;
}

// 64 damped matrices, 16 data sets at 4 dampings each: too many for the
// branch predictor to learn, as in a fit, where every step is new.
const std::vector<Eigen::MatrixXd>& many_damped() {
    static const std::vector<Eigen::MatrixXd> m = [] {
        std::vector<Eigen::MatrixXd> out;
        for (std::uint32_t seed = 1; seed <= 16; ++seed)
            for (Eigen::MatrixXd& d : make_steps(seed, {1e-7, 1e-5, 1e-3, 1e-1}).damped)
                out.push_back(std::move(d));
        return out;
    }();
    return m;
}

const std::vector<Eigen::MatrixXd>& damped(const benchmark::State& state) {
    return state.range(0) ? many_damped() : steps().damped;
}

// Argument many: the 64 matrices instead of the 3.
void BM_SmallJacobiSvd(benchmark::State& state) {
    const std::vector<Eigen::MatrixXd>& d = damped(state);
    SmallJacobiSvd svd(d[0].rows());
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(svd.compute(d[k]));
        k = (k + 1) % d.size();
    }
}
BENCHMARK(BM_SmallJacobiSvd)->ArgName("many")->Arg(0)->Arg(1);

void BM_EigenJacobiSvd(benchmark::State& state) {
    const std::vector<Eigen::MatrixXd>& d = damped(state);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(d[0].rows(), d[0].cols(),
                                          Eigen::ComputeThinU | Eigen::ComputeThinV);
    std::size_t k = 0;
    for (auto _ : state) {
        svd.compute(d[k], Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
        k = (k + 1) % d.size();
    }
}
BENCHMARK(BM_EigenJacobiSvd)->ArgName("many")->Arg(0)->Arg(1);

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
