#pragma once
// Working storage of one fit: weighted residuals r, Jacobian J = -dr/dp over
// the fitted parameters, normal matrix A = JᵀJ and gradient g = Jᵀr.
//
// Rows 0 … N-1 are data points, r = (y - f)·w; rows N … N+S-1 are the
// second-difference smoothing rows of distribution intensities,
// r = w·(2sₖ - sₖ₋₁ - sₖ₊₁) with missing neighbours counted as 0.
//
// The data rows are evaluated in chunks, in parallel when use_all_cpu_cores
// is set (about 16 chunks; in order, as the flag stands when the workspace
// is made, chunks of 256 rows). Every chunk writes only its own rows, and A
// and g are formed after all chunks have finished, so parallel and
// sequential runs give identical numbers. For up to 64 fitted parameters A
// and g are sums over fixed blocks of 64 rows (the upper triangle of A),
// most of them formed inside the chunks, and added in block order: their
// bits depend neither on the threads nor on the processor count. An
// exception from the model in a chunk leaves evaluate (and so fit_model) on
// the caller's thread once the other chunks have finished.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace ost {

class IModel;
class IModelSelectedDerivs;
class IDepVars;
class IDistParams;
class IModelData;

// Map between model parameters and fitted positions.
struct FitParamMap {
    static constexpr std::uint16_t not_fitted = 0xFFFF;

    // Parameter i is fitted when its bit in free_mask is set and it is not
    // linked (a dependent mask of another length is ignored). Throws
    // std::runtime_error for 65535 or more parameters.
    FitParamMap(const std::vector<bool>& free_mask, const IDepVars* dep_vars);

    // Per model parameter: its fitted position, or not_fitted.
    std::vector<std::uint16_t> position;
    // Per fitted position: the model parameter index, increasing.
    std::vector<std::uint16_t> fitted;
};

// The point intensities of one distribution: smoothing rows and columns.
struct SmoothingBlock {
    std::size_t first = 0;  // global index of the first point intensity
    std::size_t count = 0;  // number of points
};

class FitWorkspace {
public:
    // x, y: the N data points; weights: N + S row weights (copied);
    // parameters: the n-value working vector; residual: N + S values.
    FitWorkspace(IModel& model, std::span<const double> x, std::span<const double> y,
                 std::span<const double> weights, const FitParamMap& map,
                 std::span<double> parameters, std::span<double> residual);

    // Writes p into the working vector, recomputes linked parameters and
    // fills residuals, Jacobian, A (nfree × nfree) and g (nfree). Columns
    // listed in `zeroed` are forced to zero. Returns χ².
    double evaluate(std::span<const std::uint16_t> zeroed, IDepVars* dep_vars,
                    std::span<const SmoothingBlock> blocks, std::span<const double> p,
                    Eigen::MatrixXd& A, Eigen::VectorXd& g);

    // Values, derivatives, Jacobian and residuals of data rows of chunk k;
    // its blocks add their rows' r² in order to *chi2 unless null.
    void evaluate_chunk(std::size_t k, std::span<const std::uint16_t> zeroed, double* chi2);

    // χ² at p from model values alone (no Jacobian): a trial point.
    double trial_chi2(IDepVars* dep_vars, std::span<const SmoothingBlock> blocks,
                      std::span<const double> p);

    std::size_t point_count() const { return point_count_; }
    std::size_t fitted_count() const { return map_.fitted.size(); }

    std::int32_t chunk_count = 1;
    std::size_t chunk_size = 0;

private:
    void write_fitted(std::span<const double> p);
    // Block b's share of the upper triangle of A and of g; adds its rows'
    // r² in order to *chi2 unless null.
    void sum_block(std::size_t b, double* chi2);
    // The blocks not summed in chunks (adding to *chi2 as sum_block), then A and g.
    void form_normal_by_blocks(Eigen::MatrixXd& A, Eigen::VectorXd& g, double* chi2);
    // Smoothing residuals of all blocks from the working vector.
    void smoothing_residuals(std::span<const SmoothingBlock> blocks);
    // chi2 plus r² of the rows from `first` on, in order.
    double chi2_from(std::size_t first, double chi2) const;

    std::size_t point_count_ = 0;
    IModel& model_;
    std::span<const double> x_;
    const FitParamMap& map_;
    std::span<const double> y_;
    std::vector<double> weights_;
    std::span<double> residual_;
    std::span<double> parameters_;
    std::vector<std::vector<double>> expr_gradients_;
    std::vector<double> model_values_;
    // The model's derivatives of the fitted parameters only, when it offers them.
    const IModelSelectedDerivs* selected_derivs_ = nullptr;
    std::unique_ptr<bool[]> fitted_flags_;  // per model parameter
    std::vector<double> model_derivs_;      // N × n, row stride n, without them
    // (N + S) × nfree; when A is formed by blocks the rows are padded with
    // zeros to whole vectors (and A's rows in block_sums_ alike).
    std::vector<double> jacobian_;
    std::size_t row_stride_ = 0;
    std::vector<std::int32_t> chunk_indices_;
    // Per block of rows: A's upper triangle, row by row, then g; none when
    // A is formed by one product.
    std::vector<double> block_sums_;
    std::size_t block_stride_ = 0;
    // Lanes of the vectors A is summed in.
    std::size_t lanes_ = 2;
    // Per chunk the blocks it sums: [first, second).
    std::vector<std::pair<std::size_t, std::size_t>> chunk_blocks_;
    // Per block whether a chunk sums it; empty when A is formed by one product.
    std::vector<char> block_in_chunk_;
    // Whether chunks in order sum the first blocks in order (the others
    // follow in form_normal_by_blocks), so that χ² can be added there.
    bool blocks_in_order_ = false;
};

// χ² contribution of the smoothing rows of distribution d outside a fit; NaN
// when the object is no IModel or the distribution has fewer than 2 points.
double distribution_smoothness(const IDistParams& model, std::size_t d,
                               std::span<const double> params, const IModelData& data);

}  // namespace ost
