#include "core/fit/fit_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <Eigen/Core>
#include <Eigen/SVD>

#include <fmt/format.h>

#include "core/fit/fit_workspace.h"
#include "core/fit/step_solver.h"
#include "core/model/model_interfaces.h"
#include "core/text/shortest.h"
#include "core/text/spectrum_estimate.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

constexpr int nu_limit = 1073741823;  // 2^30 - 1
constexpr double pin_distance = 1e-5;
constexpr double min_step_scale = 1e-5;

struct DataPoint {
    double x;
    double y;
    double sigma;
};

FitBound make_bound(double lower, double upper) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    FitBound b;
    if (!(upper > lower)) return b;
    if (lower == -inf) {
        if (upper != inf) {
            b.kind = 3;
            b.value = upper;
        }
    } else if (upper == inf) {
        b.kind = 2;
        b.value = lower;
    } else {
        b.kind = 1;
        b.value = (lower + upper) * 0.5;
        b.scale = 2 / (upper - lower);
        b.half_width = (upper - lower) * 0.5;
    }
    return b;
}

double clamp_into(const FitBound& b, double p) {
    switch (b.kind) {
        case 1: {
            const double s = (p - b.value) * b.scale;
            if (s < -1) return b.value - b.half_width;
            if (s > 1) return b.value + b.half_width;
            return p;
        }
        case 2:
            return std::max(b.value, p);
        case 3:
            return std::min(b.value, p);
        default:
            return p;
    }
}

bool violates(const FitBound& b, double q) {
    switch (b.kind) {
        case 1:
            return std::abs((q - b.value) * b.scale) > 1;
        case 2:
            return q < b.value;
        case 3:
            return q > b.value;
        default:
            return false;
    }
}

// Within pin_distance of a bound (for both bounds: of either end, in the
// scaled coordinate).
bool at_bound(const FitBound& b, double p) {
    if (b.kind == 1) return std::abs(std::abs((p - b.value) * b.scale) - 1) < pin_distance;
    return std::abs(p - b.value) < pin_distance;
}

// Fraction of the step t that reaches the bound.
double bound_fraction(const FitBound& b, double p, double t) {
    if (std::abs(t) < 1e-20) return 1;
    switch (b.kind) {
        case 3:
            return (b.value - p) / t;
        case 2:
            return (p - b.value) / t;
        default:
            return t < 0 ? (p - b.value + b.half_width) / t : (b.value + b.half_width - p) / t;
    }
}

std::span<const double> as_span(const Eigen::VectorXd& v) {
    return {v.data(), static_cast<std::size_t>(v.size())};
}

double max_abs(const Eigen::VectorXd& v) {
    if (v.size() == 0) return 0;
    return v.cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
}

// Covariance and singular vectors from the normal matrix A at the fitted point.
void form_covariance(Eigen::MatrixXd& A, const FitParamMap& map, std::size_t n,
                     DenseMatrix& out_covariance, DenseMatrix& out_vectors) {
    const std::size_t nfree = map.fitted.size();
    Eigen::BDCSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);

    DenseMatrix vectors(nfree, n + 1);
    if (svd.info() != Eigen::Success) {
        // No usable decomposition: no vectors, unknown relative values and
        // the zero covariance of the entry.
        for (std::size_t k = 0; k < nfree; ++k)
            vectors(k, n) = std::numeric_limits<double>::quiet_NaN();
        out_vectors = std::move(vectors);
        return;
    }

    const Eigen::VectorXd& s = svd.singularValues();
    const Eigen::MatrixXd& V = svd.matrixV();
    const double s0 = s(0);
    for (std::size_t k = 0; k < nfree; ++k) {
        for (std::size_t l = 0; l < nfree; ++l)
            vectors(k, map.fitted[l]) =
                V(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(k));
        vectors(k, n) = s(static_cast<Eigen::Index>(k)) / s0;
    }
    out_vectors = std::move(vectors);

    // Pseudo-inverse. Zero or non-finite singular values contribute nothing,
    // so a matrix without any usable one gives a zero covariance.
    Eigen::VectorXd t(static_cast<Eigen::Index>(nfree));
    for (Eigen::Index k = 0; k < t.size(); ++k) {
        const double sk = s(k);
        t(k) = (sk >= s0 * 1e-10 && sk > 0 && std::isfinite(sk)) ? 1 / sk : 0.0;
    }
    A.noalias() = V * t.asDiagonal() * svd.matrixU().transpose();
    for (Eigen::Index k = 0; k < A.rows(); ++k)
        if (A(k, k) < 0) A(k, k) = 0;

    for (std::size_t k = 0; k < nfree; ++k)
        for (std::size_t l = 0; l < nfree; ++l)
            out_covariance(map.fitted[k], map.fitted[l]) =
                A(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(l));
}

// Which σ is zero: a data point's (with its count, the usual cause) or a
// distribution point's smoothing σ.
std::string zero_sigma_detail(std::size_t row, std::span<const double> x, std::span<const double> y,
                              std::span<const double> sigma,
                              std::span<const SmoothingBlock> blocks) {
    if (row < x.size())
        return fmt::format("the standard deviation of the point at x = {} (count {}) is {}",
                           shortest(x[row]), shortest(y[row]), shortest(sigma[row]));
    std::size_t first = x.size();
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (row < first + blocks[b].count)
            return fmt::format("the smoothing deviation of point {} of distribution {} is {}",
                               row - first + 1, b + 1, shortest(sigma[row]));
        first += blocks[b].count;
    }
    return "a standard deviation is zero";
}

// A count or deviation that is not a number would end the fit at once
// with a meaningless code; say which point holds it.
void check_finite_data(std::span<const double> x, std::span<const double> y,
                       std::span<const double> sigma) {
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (!std::isfinite(y[i]))
            throw std::runtime_error(fmt::format("The fit cannot start: the count at x = {} is {}",
                                                 shortest(x[i]), shortest(y[i])));
        if (std::isnan(sigma[i]))
            throw std::runtime_error(
                fmt::format("The fit cannot start: the standard deviation at x = {} is {}",
                            shortest(x[i]), shortest(sigma[i])));
    }
}

// χ² at the start values is not a number: name the point whose residual
// made it so (not a number, or the largest when the sum overflowed).
[[noreturn]] void throw_start_not_finite(std::span<const double> x, std::span<const double> y,
                                         std::span<const double> weights,
                                         std::span<const double> residual) {
    std::size_t worst = 0;
    for (std::size_t i = 0; i < residual.size(); ++i) {
        if (std::isnan(residual[i])) {
            worst = i;
            break;
        }
        if (std::abs(residual[i]) > std::abs(residual[worst])) worst = i;
    }
    if (worst < x.size())
        throw std::runtime_error(fmt::format(
            "The fit cannot start: χ² is not finite at the start values; the point at x = {} "
            "(count {}, deviation {}) has the weighted residual {}",
            shortest(x[worst]), shortest(y[worst]), shortest(1 / weights[worst]),
            shortest(residual[worst])));
    throw std::runtime_error(fmt::format(
        "The fit cannot start: χ² is not finite at the start values; smoothing row {} has the "
        "residual {}",
        worst - x.size() + 1, shortest(residual[worst])));
}

}  // namespace

void fit_model(IModel& model, const IModelData& data, std::span<const double> params,
               const std::vector<bool>& free_mask, std::span<const double> lower,
               std::span<const double> upper, const FitSettings& settings,
               std::vector<double>& out_params, DenseMatrix& out_covariance,
               DenseMatrix& out_vectors, double& out_chi2, double& out_reduced_chi2,
               int& out_iterations, FitExitCode& out_code, IFitStepCallback* callback,
               std::string* out_detail) {
    // The map comes first: a mask beyond the supported size is refused
    // before the n × n output is allocated.
    auto* dep_vars = dynamic_cast<IDepVars*>(&model);
    if (dep_vars) {
        // Linked parameters could only keep their start values.
        const std::u16string cycle = dep_vars->dependency_cycle();
        if (!cycle.empty())
            throw std::runtime_error(fmt::format("Cyclic dependecy: {}", to_utf8(cycle)));
    }
    const FitParamMap map(free_mask, dep_vars);
    const std::size_t n = params.size();
    if (free_mask.size() != n || model.param_count() != n)
        throw std::invalid_argument("parameter vector, free mask and model differ in length");

    out_params.assign(n, 0.0);
    out_covariance = DenseMatrix(n, n);
    out_chi2 = -1.0;
    out_reduced_chi2 = -1.0;
    out_iterations = 0;
    const std::size_t nfree = map.fitted.size();

    // Data points sorted by x, without the excluded ranges.
    const std::span<const double> xs = data.x().span();
    const std::span<const double> ys = data.y().span();
    const std::span<const double> ss = data.stddev().span();
    const std::size_t count = std::min({xs.size(), ys.size(), ss.size()});
    std::vector<DataPoint> points(count);
    for (std::size_t i = 0; i < count; ++i) points[i] = {xs[i], ys[i], ss[i]};
    std::stable_sort(points.begin(), points.end(),
                     [](const DataPoint& a, const DataPoint& b) { return a.x < b.x; });
    if (auto* ranges = dynamic_cast<IModelWithXRanges*>(&model)) {
        for (std::size_t j = 0, m = ranges->xrange_count(); j < m; ++j) {
            double from = 0, to = 0;
            ranges->xrange(j, from, to);
            auto first = std::partition_point(points.begin(), points.end(),
                                              [from](const DataPoint& p) { return p.x < from; });
            auto last = std::partition_point(points.begin(), points.end(),
                                             [to](const DataPoint& p) { return p.x < to; });
            // A reversed range holds no point.
            if (first < last) points.erase(first, last);
        }
    }
    const std::size_t N = points.size();
    std::vector<double> x(N), y(N), weights(N);
    for (std::size_t i = 0; i < N; ++i) {
        x[i] = points[i].x;
        y[i] = points[i].y;
        weights[i] = points[i].sigma;
    }
    points = {};

    // Smoothing rows of the distributions.
    std::vector<SmoothingBlock> blocks;
    if (auto* dists = dynamic_cast<IDistParams*>(&model)) {
        const SpectrumEstimate* estimate = data.estimate(model.is_emission());
        for (const DistValues& d : dists->all_dist_sigmas(*estimate)) {
            blocks.push_back({static_cast<std::size_t>(d.first), d.values.size()});
            weights.insert(weights.end(), d.values.begin(), d.values.end());
        }
    }
    const std::size_t rows = weights.size();

    if (nfree >= N) {
        out_code = FitExitCode::too_many_variables;
        return;
    }
    if (nfree == 0) {
        out_code = FitExitCode::no_variables;
        return;
    }
    for (std::size_t i = 0; i < rows; ++i) {
        if (weights[i] <= 0) {
            out_code = FitExitCode::stddev_zero;
            if (out_detail) *out_detail = zero_sigma_detail(i, x, y, weights, blocks);
            return;
        }
    }
    check_finite_data(x, y, weights);
    for (double& w : weights) w = 1 / w;

    std::vector<FitBound> bounds(nfree);
    bool bounded = false;
    if (lower.size() == n && upper.size() == n) {
        for (std::size_t j = 0; j < nfree; ++j) {
            bounds[j] = make_bound(lower[map.fitted[j]], upper[map.fitted[j]]);
            bounded = bounded || bounds[j].kind != 0;
        }
    }

    std::vector<double> work(params.begin(), params.end());
    std::vector<double> residual(rows, 0.0);
    FitWorkspace ws(model, x, y, weights, map, work, residual);
    const auto size = static_cast<Eigen::Index>(nfree);
    StepSolver solver(size);

    Eigen::VectorXd p(size), trial(size), h(size), g(size);
    Eigen::MatrixXd A(size, size);
    for (std::size_t j = 0; j < nfree; ++j) {
        const double v = params[map.fitted[j]];
        p(static_cast<Eigen::Index>(j)) = bounded ? clamp_into(bounds[j], v) : v;
    }

    const double dof = static_cast<double>(static_cast<std::uint64_t>(rows - nfree));
    std::vector<std::uint16_t> held, pins, zeroed;
    held.reserve(nfree);
    pins.reserve(nfree);
    zeroed.reserve(nfree);

    std::uint64_t k = 0;
    std::optional<FitExitCode> code;
    double chi2_prev = ws.evaluate({}, dep_vars, blocks, as_span(p), A, g);
    if (!std::isfinite(chi2_prev)) throw_start_not_finite(x, y, weights, residual);
    if (max_abs(g) < settings.gradient_tol) code = FitExitCode::gradient_small;
    double mu = settings.lambda0 * A.diagonal().cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
    int nu = 2;

    // A rejected trial, or a step that could not be solved.
    auto reject = [&]() {
        mu *= nu;
        if (nu < nu_limit)
            nu *= 2;
        else
            code = FitExitCode::nu_too_large;
    };

    while (!code) {
        if (k >= settings.max_iterations) {
            code = FitExitCode::iteration_limit;
            break;
        }
        if (!solver.solve(A, mu, g, h)) {
            reject();
            continue;
        }
        if (settings.step_tol * p.norm() >= h.norm()) {
            code = FitExitCode::step_small;
            break;
        }

        double alpha = 1;
        if (bounded) {
            pins.clear();
            for (std::size_t j = 0; j < nfree; ++j) {
                const FitBound& b = bounds[j];
                if (b.kind == 0) continue;
                const auto jj = static_cast<Eigen::Index>(j);
                const double pj = p(jj);
                if (!violates(b, pj + alpha * h(jj))) continue;
                if (std::binary_search(held.begin(), held.end(), static_cast<std::uint16_t>(j))) {
                    h(jj) = 0;
                } else if (at_bound(b, pj)) {
                    pins.push_back(static_cast<std::uint16_t>(j));
                } else {
                    const double f = std::abs(bound_fraction(b, pj, h(jj) * alpha));
                    const double shortened = f < 1 ? 0.99 * f * alpha : alpha;
                    if (shortened < min_step_scale)
                        pins.push_back(static_cast<std::uint16_t>(j));
                    else
                        alpha = shortened;
                }
            }
            if (!pins.empty()) {
                zeroed.clear();
                std::set_union(held.begin(), held.end(), pins.begin(), pins.end(),
                               std::back_inserter(zeroed));
                chi2_prev = ws.evaluate(zeroed, dep_vars, blocks, as_span(p), A, g);
                std::swap(held, zeroed);
                continue;
            }
        }

        held.clear();
        trial = p + alpha * h;
        const double chi2_trial = ws.trial_chi2(dep_vars, blocks, as_span(trial));
        out_chi2 = chi2_trial;

        double predicted = 0;
        for (Eigen::Index j = 0; j < size; ++j) predicted += h(j) * (mu * alpha * h(j) + g(j));
        const double rho = (chi2_prev - chi2_trial) / predicted;
        if (rho <= 0 || !std::isfinite(chi2_trial)) {
            reject();
            continue;
        }

        p = trial;
        const double chi2_new = ws.evaluate({}, dep_vars, blocks, as_span(p), A, g);
        ++k;
        const double G = max_abs(g);
        if (G <= settings.gradient_tol) {
            code = FitExitCode::gradient_small;
            break;
        }
        if (settings.chi2_tol >= std::sqrt(chi2_new)) {
            code = FitExitCode::chi2_small;
            break;
        }
        const double two_rho = 2 * rho - 1;
        mu *= std::max(1 - two_rho * two_rho * two_rho, 1.0 / 3);
        if (callback) {
            FitStepInfo info;
            info.initial_params = params;
            info.params = work;
            info.rho = rho;
            info.chi2 = chi2_trial;
            info.prev_chi2 = chi2_prev;
            info.reduced_chi2 = chi2_trial / dof;
            info.step_size = alpha * max_abs(h);
            info.gradient = G;
            info.lambda = mu;
            info.nu = 2;
            info.iteration = k;
            if (!callback->on_step(info)) code = FitExitCode::stopped_by_caller;
        }
        nu = 2;
        chi2_prev = chi2_new;
    }
    out_code = *code;

    // Results at the last accepted point.
    out_params.assign(params.begin(), params.end());
    for (std::size_t j = 0; j < nfree; ++j)
        out_params[map.fitted[j]] = p(static_cast<Eigen::Index>(j));
    if (dep_vars) dep_vars->update_dependents(out_params);
    out_chi2 = ws.evaluate({}, dep_vars, blocks, as_span(p), A, g);
    out_reduced_chi2 = out_chi2 / dof;
    out_iterations = static_cast<int>(k);
    form_covariance(A, map, n, out_covariance, out_vectors);
}

}  // namespace ost
