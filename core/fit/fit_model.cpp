// fit_model: a bounded Levenberg-Marquardt fit, in four steps.
//
//   0. A model whose links form a cycle is refused (its dependents could
//      not follow the fitted values).
//   1. Rows: data points sorted by x without the excluded ranges, then one
//      smoothing row per distribution point; weights w = 1/σ. Codes 8, 9
//      and 10 end the fit here; a count that is not finite, a σ that is not
//      a number, or a χ² at the start values that is not finite throws,
//      naming the point.
//   2. Bounds: one FitBound per fitted position (fit_bounds.h); the start
//      values are clamped into them.
//   3. The iteration below, on the fitted values p.
//   4. Results at the last accepted p: parameters, χ², the singular vectors
//      of the normal matrix and the covariance, its pseudo-inverse with the
//      small singular values of the column-scaled matrix dropped
//      (form_covariance).
//
// An exception from the model, also one thrown in a parallel chunk, leaves
// fit_model on the caller's thread with the outputs partly written.
//
// A stop asked of the caller's evaluation (EvaluationLimits) is read inside
// a step: before each solve, between the chunks of every evaluation and
// between the column panels of the normal matrix; only a decomposition
// already begun runs on. The fit then ends with code 6 at the last accepted
// step: its values and their χ² (NaN when the evaluation at the start
// values did not finish), and no covariance or singular vectors (both
// empty), which are not computed after a stop.
//
// Notation: r the weighted residuals, J = -∂r/∂p, A = JᵀJ, g = Jᵀr,
// χ² = Σ r² (no factor ½, so a Gauss-Newton step h solves A h = g).
//
// Start:    evaluate A, g, χ² at p; code 0 when max|gⱼ| < gradient_tol.
//           μ = lambda0 · max|Aⱼⱼ|,  ν = 2,  k = 0 (accepted steps).
// Pass:     code 3 when k >= max_iterations.
//           h = (A + μI)⁺ g                                (StepSolver)
//           code 1 when step_tol·‖p‖ >= ‖h‖.
//           Bound pass (below): a step scale α in (0, 1] and the pins.
//           Pins: zero their columns of J, evaluate again at the same p
//           and begin the next pass; μ, ν and k stay.
// Trial:    p' = p + α h,  χ²ₜ = χ²(p')                    (values only)
//           pred = Σⱼ hⱼ (μ α hⱼ + gⱼ),  ρ = (χ²_prev - χ²ₜ) / pred
// Rejected  (ρ <= 0, or χ²ₜ not finite):
//           μ ← μ ν, then ν ← 2ν while ν < 2³⁰ - 1, else code 4:
//           the 30th rejection in a row ends the fit.
// Accepted: p ← p', k ← k + 1, evaluate A, g, χ² at p;
//           code 0 when max|gⱼ| <= gradient_tol, code 2 when
//           chi2_tol >= √χ²; else μ ← μ · max(1 - (2ρ - 1)³, 1/3), ν ← 2,
//           and the callback (false: code 6).
//
// Bound pass, over the fitted positions j in order with α = 1 at first:
//   - p + α h keeps j inside its bound: nothing;
//   - j was pinned by the previous pass (held): hⱼ ← 0;
//   - j lies at its bound (within fit_pin_distance): pin j;
//   - else α ← 0.99 · |f| · α, f the fraction of α hⱼ that reaches the
//     bound, so the whole step stops 1 % short of it; when that α would
//     fall below 1e-5, pin j instead and keep α.
// Pinning solves the step again without the pinned columns. The pins hold
// only until the next trial: a trial clears held, so a parameter at its
// bound is pinned anew after every accepted step whose step pushes it out.

#include "core/fit/fit_model.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <Eigen/Core>

#include "core/base/evaluation_limits.h"
#include "core/fit/fit_bounds.h"
#include "core/fit/fit_workspace.h"
#include "core/fit/step_solver.h"
#include "core/model/model_interfaces.h"
#include "core/numeric/eigen_svd.h"
#include "core/numeric/small_jacobi_svd.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

constexpr int nu_limit = 1073741823;  // 2^30 - 1
constexpr double shortening = 0.99;   // a shortened step stops 1 % before the bound
constexpr double min_step_scale = 1e-5;
// Singular values below this fraction of the largest are dropped from the covariance.
constexpr double covariance_cut = 1e-10;

using Index = Eigen::Index;

std::span<const double> as_span(const Eigen::VectorXd& v) {
    return {v.data(), static_cast<std::size_t>(v.size())};
}

double max_abs(const Eigen::VectorXd& v) {
    if (v.size() == 0) return 0;
    return v.cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
}

// ---- 1. Rows

// The rows of the least-squares problem.
struct FitRows {
    std::vector<double> x, y;  // the N data points, by increasing x
    // N + S values: σ of the data points, then of the smoothing rows;
    // turned into the weights 1/σ by weigh_rows.
    std::vector<double> weights;
    std::vector<SmoothingBlock> blocks;
};

struct DataPoint {
    double x;
    double y;
    double sigma;
};

// Data points sorted by x, without the model's excluded ranges, and the
// smoothing rows of its distributions.
FitRows prepare_rows(IModel& model, const IModelData& data) {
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

    FitRows rows;
    const std::size_t N = points.size();
    rows.x.resize(N);
    rows.y.resize(N);
    rows.weights.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
        rows.x[i] = points[i].x;
        rows.y[i] = points[i].y;
        rows.weights[i] = points[i].sigma;
    }
    if (auto* dists = dynamic_cast<IDistParams*>(&model)) {
        const SpectrumEstimate* estimate = data.estimate(model.is_emission());
        for (const DistValues& d : dists->all_dist_sigmas(*estimate)) {
            rows.blocks.push_back({static_cast<std::size_t>(d.first), d.values.size()});
            rows.weights.insert(rows.weights.end(), d.values.begin(), d.values.end());
        }
    }
    return rows;
}

// Which σ is zero: a data point's (with its count, the usual cause) or a
// distribution point's smoothing σ.
std::string zero_sigma_detail(std::size_t row, std::span<const double> x, std::span<const double> y,
                              std::span<const double> sigma,
                              std::span<const SmoothingBlock> blocks) {
    if (row < x.size())
        return fmt::format("the standard deviation of the point at x = {} (count {}) is {}",
                           shown(x[row], number_place), shown(y[row], number_place),
                           shown(sigma[row], number_place));
    std::size_t first = x.size();
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (row < first + blocks[b].count)
            return fmt::format("the smoothing deviation of point {} of distribution {} is {}",
                               row - first + 1, b + 1, shown(sigma[row], number_place));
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
                                                 shown(x[i], number_place),
                                                 shown(y[i], number_place)));
        if (std::isnan(sigma[i]))
            throw std::runtime_error(
                fmt::format("The fit cannot start: the standard deviation at x = {} is {}",
                            shown(x[i], number_place), shown(sigma[i], number_place)));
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
            shown(x[worst], number_place), shown(y[worst], number_place),
            shown(1 / weights[worst], number_place), shown(residual[worst], number_place)));
    throw std::runtime_error(fmt::format(
        "The fit cannot start: χ² is not finite at the start values; smoothing row {} has the "
        "residual {}",
        worst - x.size() + 1, shown(residual[worst], number_place)));
}

// Codes 8, 9 and 10, in that order; otherwise every σ becomes its weight 1/σ.
std::optional<FitExitCode> weigh_rows(FitRows& rows, std::size_t nfree, std::string* detail,
                                      bool* negative) {
    if (nfree >= rows.x.size()) return FitExitCode::too_many_variables;
    if (nfree == 0) return FitExitCode::no_variables;
    for (std::size_t i = 0; i < rows.weights.size(); ++i) {
        if (rows.weights[i] <= 0) {
            if (detail) *detail = zero_sigma_detail(i, rows.x, rows.y, rows.weights, rows.blocks);
            if (negative) *negative = rows.weights[i] < 0;
            return FitExitCode::stddev_zero;
        }
    }
    check_finite_data(rows.x, rows.y, rows.weights);
    for (double& w : rows.weights) w = 1 / w;
    return std::nullopt;
}

// ---- 2. Bounds

// One bound per fitted position, or none when no bound is active (also when
// the limits do not hold one value per parameter).
std::vector<FitBound> make_bounds(std::span<const double> lower, std::span<const double> upper,
                                  const FitParamMap& map, std::size_t n) {
    if (lower.size() != n || upper.size() != n) return {};
    std::vector<FitBound> bounds(map.fitted.size());
    bool active = false;
    for (std::size_t j = 0; j < bounds.size(); ++j) {
        bounds[j] = FitBound::from_limits(lower[map.fitted[j]], upper[map.fitted[j]]);
        active = active || bounds[j].kind != FitBoundKind::none;
    }
    if (!active) bounds.clear();
    return bounds;
}

// ---- 3. The iteration

class LevenbergMarquardt {
public:
    LevenbergMarquardt(FitWorkspace& ws, IDepVars* dep_vars, std::span<const SmoothingBlock> blocks,
                       std::vector<FitBound> bounds, const FitSettings& settings, double dof)
        : ws_(ws),
          dep_vars_(dep_vars),
          blocks_(blocks),
          bounds_(std::move(bounds)),
          settings_(settings),
          dof_(dof),
          size_(static_cast<Index>(ws.fitted_count())),
          solver_(size_),
          p_(size_),
          trial_(size_),
          h_(size_),
          g_(size_),
          A_(size_, size_) {
        held_.reserve(ws.fitted_count());
        pins_.reserve(ws.fitted_count());
        zeroed_.reserve(ws.fitted_count());
    }

    // Runs from the start values (clamped into the bounds) to an exit code.
    // `params` is the caller's vector and `work` the workspace's, both for
    // the callback. Each trial's χ² is written to last_trial_chi2.
    // check_start sees χ² at the start values and may throw.
    FitExitCode run(std::span<const double> start, std::span<const double> params,
                    std::span<const double> work, IFitStepCallback* callback,
                    double& last_trial_chi2, const std::function<void(double)>& check_start) {
        for (Index j = 0; j < size_; ++j) {
            const double v = start[static_cast<std::size_t>(j)];
            p_(j) = bounds_.empty() ? v : bounds_[static_cast<std::size_t>(j)].clamp(v);
        }
        chi2_prev_ = ws_.evaluate({}, dep_vars_, blocks_, as_span(p_), A_, g_);
        chi2_at_p_ = chi2_prev_;
        whole_ = true;
        check_start(chi2_prev_);
        std::optional<FitExitCode> code;
        if (max_abs(g_) < settings_.gradient_tol) code = FitExitCode::gradient_small;
        mu_ = settings_.lambda0 * A_.diagonal().cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
        nu_ = 2;
        while (!code) code = pass(params, work, callback, last_trial_chi2);
        return *code;
    }

    // The fitted values of the last accepted step (or the clamped start).
    const Eigen::VectorXd& p() const { return p_; }
    // χ², A and g at p() with no column zeroed, when the last evaluation
    // gave them (false after pins).
    bool has_whole_normal() const { return whole_; }
    double chi2() const { return chi2_at_p_; }
    Eigen::MatrixXd& normal() { return A_; }
    std::uint64_t accepted() const { return k_; }

private:
    // One pass: a step, then pins or a trial. A code ends the fit.
    std::optional<FitExitCode> pass(std::span<const double> params, std::span<const double> work,
                                    IFitStepCallback* callback, double& last_trial_chi2) {
        if (k_ >= settings_.max_iterations) return FitExitCode::iteration_limit;
        end_if_stopped();
        // A step that cannot be solved counts as a rejected trial.
        if (!solver_.solve(A_, mu_, g_, h_)) return reject();
        if (settings_.step_tol * p_.norm() >= h_.norm()) return FitExitCode::step_small;

        double alpha = 1;
        if (!bounds_.empty()) {
            alpha = bound_pass();
            if (!pins_.empty()) {
                pin();
                return std::nullopt;
            }
        }

        held_.clear();
        trial_ = p_ + alpha * h_;
        const double chi2_trial = ws_.trial_chi2(dep_vars_, blocks_, as_span(trial_));
        last_trial_chi2 = chi2_trial;

        // The decrease of χ² that the damped linear model predicts for the
        // full step h. For a step shortened by a bound (α < 1) it is not the
        // linear model's decrease for the step αh actually taken, which is
        // α(2 - α)·hᵀg + α²μ·hᵀh: an exactly linear model then gets
        // ρ = α(2 - α) instead of 1. The damping schedule is defined on this
        // formula, so it stays.
        double predicted = 0;
        for (Index j = 0; j < size_; ++j) predicted += h_(j) * (mu_ * alpha * h_(j) + g_(j));
        const double rho = (chi2_prev_ - chi2_trial) / predicted;
        if (rho <= 0 || !std::isfinite(chi2_trial)) return reject();
        return accept(rho, alpha, chi2_trial, params, work, callback);
    }

    // Scans the step against the bounds: returns the step scale α and
    // fills pins_; zeroes the step of held positions that would leave.
    double bound_pass() {
        double alpha = 1;
        pins_.clear();
        for (std::size_t j = 0; j < bounds_.size(); ++j) {
            const FitBound& b = bounds_[j];
            if (b.kind == FitBoundKind::none) continue;
            const auto jj = static_cast<Index>(j);
            const double pj = p_(jj);
            if (!b.violated_by(pj + alpha * h_(jj))) continue;
            const auto pos = static_cast<std::uint16_t>(j);
            if (std::binary_search(held_.begin(), held_.end(), pos)) {
                h_(jj) = 0;
            } else if (b.at_limit(pj)) {
                pins_.push_back(pos);
            } else {
                const double f = std::abs(b.fraction_to_limit(pj, h_(jj) * alpha));
                const double shortened = f < 1 ? shortening * f * alpha : alpha;
                if (shortened < min_step_scale)
                    pins_.push_back(pos);
                else
                    alpha = shortened;
            }
        }
        return alpha;
    }

    // Evaluates again at p with the held and newly pinned columns zeroed;
    // they stay held for the next pass.
    void pin() {
        zeroed_.clear();
        std::set_union(held_.begin(), held_.end(), pins_.begin(), pins_.end(),
                       std::back_inserter(zeroed_));
        chi2_prev_ = ws_.evaluate(zeroed_, dep_vars_, blocks_, as_span(p_), A_, g_);
        chi2_at_p_ = chi2_prev_;
        whole_ = zeroed_.empty();
        std::swap(held_, zeroed_);
    }

    std::optional<FitExitCode> reject() {
        mu_ *= nu_;
        if (nu_ >= nu_limit) return FitExitCode::nu_too_large;
        nu_ *= 2;
        return std::nullopt;
    }

    std::optional<FitExitCode> accept(double rho, double alpha, double chi2_trial,
                                      std::span<const double> params, std::span<const double> work,
                                      IFitStepCallback* callback) {
        // p and its χ² change together, once the evaluation at p' is done:
        // a stop inside it ends the fit at the previous step.
        const double chi2_new = ws_.evaluate({}, dep_vars_, blocks_, as_span(trial_), A_, g_);
        p_ = trial_;
        chi2_at_p_ = chi2_new;
        whole_ = true;
        ++k_;
        const double G = max_abs(g_);
        if (G <= settings_.gradient_tol) return FitExitCode::gradient_small;
        if (settings_.chi2_tol >= std::sqrt(chi2_new)) return FitExitCode::chi2_small;
        const double two_rho = 2 * rho - 1;
        mu_ *= std::max(1 - two_rho * two_rho * two_rho, 1.0 / 3);
        std::optional<FitExitCode> code;
        if (callback) {
            FitStepInfo info;
            info.initial_params = params;
            info.params = work;
            info.rho = rho;
            info.chi2 = chi2_trial;
            info.prev_chi2 = chi2_prev_;
            info.reduced_chi2 = chi2_trial / dof_;
            info.step_size = alpha * max_abs(h_);
            info.gradient = G;
            info.lambda = mu_;
            info.nu = 2;
            info.iteration = k_;
            if (!callback->on_step(info)) code = FitExitCode::stopped_by_caller;
        }
        nu_ = 2;
        chi2_prev_ = chi2_new;
        return code;
    }

    FitWorkspace& ws_;
    IDepVars* dep_vars_;
    std::span<const SmoothingBlock> blocks_;
    const std::vector<FitBound> bounds_;  // empty: no bound is active
    const FitSettings& settings_;
    const double dof_;  // N + S - nfree
    const Index size_;  // nfree
    StepSolver solver_;

    Eigen::VectorXd p_, trial_, h_, g_;
    Eigen::MatrixXd A_;
    double chi2_prev_ = 0;
    double chi2_at_p_ = std::numeric_limits<double>::quiet_NaN();
    bool whole_ = false;
    double mu_ = 0;
    int nu_ = 2;
    std::uint64_t k_ = 0;
    // Fitted positions, ascending: pinned by the previous pass (held), pinned
    // in this pass (pins), and both together (zeroed).
    std::vector<std::uint16_t> held_, pins_, zeroed_;
};

// ---- 4. Results

// Singular vectors with relative singular values of A, and the covariance:
// the pseudo-inverse of A, overwriting A.
//
// The covariance drops singular values below covariance_cut of the largest,
// measured on the column-scaled matrix Â = D⁻¹ A D⁻¹, D = diag(√Aⱼⱼ), whose
// unit diagonal makes the cut independent of the parameters' units: on A
// itself a parameter in counts beside one in mm/s would lose all its
// variance. Then C = D⁻¹ Â⁺ D⁻¹, which is A⁻¹ when nothing is cut.
bool decompose(Eigen::BDCSVD<Eigen::MatrixXd>& svd, const Eigen::MatrixXd& m) {
    svd.compute(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    return svd.info() == Eigen::Success;
}

bool decompose(SmallJacobiSvd& svd, const Eigen::MatrixXd& m) { return svd.compute(m); }

template <class Svd>
void form_covariance(Svd& svd, Eigen::MatrixXd& A, const FitParamMap& map, std::size_t n,
                     DenseMatrix& out_covariance, DenseMatrix& out_vectors) {
    const std::size_t nfree = map.fitted.size();
    const auto size = static_cast<Index>(nfree);
    const bool decomposed = decompose(svd, A);

    DenseMatrix vectors(nfree, n + 1);
    if (!decomposed) {
        // No usable decomposition: no vectors, unknown relative values and
        // the zero covariance of the entry.
        for (std::size_t k = 0; k < nfree; ++k)
            vectors(k, n) = std::numeric_limits<double>::quiet_NaN();
        out_vectors = std::move(vectors);
        return;
    }
    end_if_stopped();
    const Eigen::VectorXd& s = svd.singularValues();
    const Eigen::MatrixXd& V = svd.matrixV();
    for (std::size_t k = 0; k < nfree; ++k) {
        for (std::size_t l = 0; l < nfree; ++l)
            vectors(k, map.fitted[l]) = V(static_cast<Index>(l), static_cast<Index>(k));
        vectors(k, n) = s(static_cast<Index>(k)) / s(0);
    }
    out_vectors = std::move(vectors);

    // A parameter without influence keeps its zero row: its scale is 1.
    Eigen::VectorXd inv_d(size);
    for (Index j = 0; j < size; ++j) {
        const double a = A(j, j);
        inv_d(j) = a > 0 && std::isfinite(a) ? 1 / std::sqrt(a) : 1.0;
    }
    const Eigen::MatrixXd scaled = inv_d.asDiagonal() * A * inv_d.asDiagonal();
    if (!decompose(svd, scaled)) return;

    // Zero or non-finite singular values contribute nothing, so a matrix
    // without any usable one gives a zero covariance.
    const Eigen::VectorXd& sc = svd.singularValues();
    Eigen::VectorXd t(size);
    for (Index k = 0; k < size; ++k) {
        const double sk = sc(k);
        t(k) = (sk >= sc(0) * covariance_cut && sk > 0 && std::isfinite(sk)) ? 1 / sk : 0.0;
    }
    A.noalias() = svd.matrixV() * t.asDiagonal() * svd.matrixU().transpose();
    A = inv_d.asDiagonal() * A * inv_d.asDiagonal();
    for (Index k = 0; k < size; ++k)
        if (A(k, k) < 0) A(k, k) = 0;

    for (std::size_t k = 0; k < nfree; ++k)
        for (std::size_t l = 0; l < nfree; ++l)
            out_covariance(map.fitted[k], map.fitted[l]) =
                A(static_cast<Index>(k), static_cast<Index>(l));
}

}  // namespace

void fit_model(IModel& model, const IModelData& data, std::span<const double> params,
               const std::vector<bool>& free_mask, std::span<const double> lower,
               std::span<const double> upper, const FitSettings& settings,
               std::vector<double>& out_params, DenseMatrix& out_covariance,
               DenseMatrix& out_vectors, double& out_chi2, double& out_reduced_chi2,
               int& out_iterations, FitExitCode& out_code, IFitStepCallback* callback,
               std::string* out_detail, bool* out_negative) {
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

    // 1. Rows.
    FitRows rows = prepare_rows(model, data);
    if (const std::optional<FitExitCode> code = weigh_rows(rows, nfree, out_detail, out_negative)) {
        out_code = *code;
        return;
    }
    const std::size_t row_count = rows.weights.size();
    const double dof = static_cast<double>(static_cast<std::uint64_t>(row_count - nfree));

    // 2. Bounds.
    std::vector<FitBound> bounds = make_bounds(lower, upper, map, n);

    // 3. The iteration.
    std::vector<double> work(params.begin(), params.end());
    std::vector<double> residual(row_count, 0.0);
    FitWorkspace ws(model, rows.x, rows.y, rows.weights, map, work, residual);
    std::vector<double> start(nfree);
    for (std::size_t j = 0; j < nfree; ++j) start[j] = params[map.fitted[j]];
    LevenbergMarquardt lm(ws, dep_vars, rows.blocks, std::move(bounds), settings, dof);
    // The values of the last accepted step, with their dependents.
    auto take_values = [&] {
        const Eigen::VectorXd& p = lm.p();
        out_params.assign(params.begin(), params.end());
        for (std::size_t j = 0; j < nfree; ++j)
            out_params[map.fitted[j]] = p(static_cast<Index>(j));
        if (dep_vars) dep_vars->update_dependents(out_params);
        out_iterations = static_cast<int>(lm.accepted());
    };
    try {
        out_code = lm.run(start, params, work, callback, out_chi2, [&](double chi2) {
            if (!std::isfinite(chi2))
                throw_start_not_finite(rows.x, rows.y, rows.weights, residual);
        });

        // 4. Results at the last accepted point.
        take_values();
        end_if_stopped();
        // The last evaluation at p serves unless it zeroed pinned columns.
        const auto size = static_cast<Index>(nfree);
        Eigen::MatrixXd A;
        if (lm.has_whole_normal()) {
            A = std::move(lm.normal());
            out_chi2 = lm.chi2();
        } else {
            A.resize(size, size);
            Eigen::VectorXd g(size);
            out_chi2 = ws.evaluate({}, dep_vars, rows.blocks, as_span(lm.p()), A, g);
        }
        out_reduced_chi2 = out_chi2 / dof;
        // Below 16 unknowns BDCSVD hands the work to the Jacobi SVD, whose
        // numbers SmallJacobiSvd gives faster.
        if (size >= 1 && size <= SmallJacobiSvd::max_size) {
            SmallJacobiSvd svd(size);
            form_covariance(svd, A, map, n, out_covariance, out_vectors);
        } else {
            Eigen::BDCSVD<Eigen::MatrixXd> svd;
            form_covariance(svd, A, map, n, out_covariance, out_vectors);
        }
    } catch (const EvaluationStopped&) {
        out_code = FitExitCode::stopped_by_caller;
        take_values();
        out_chi2 = lm.chi2();
        out_reduced_chi2 = out_chi2 / dof;
        out_covariance = DenseMatrix();
        out_vectors = DenseMatrix();
    }
}

}  // namespace ost
