#include "core/fit/fit_workspace.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "core/base/parallel_chunks.h"
#include "core/base/processor_count.h"
#include "core/base/vector_lanes.h"
#include "core/model/model_interfaces.h"
#include "core/numeric/double_pair.h"

namespace ost {

namespace {

constexpr std::size_t max_fit_params = 65534;
// The normal matrix and gradient of up to this many fitted parameters are
// summed over fixed blocks of rows; larger ones by one Eigen product.
constexpr std::size_t max_blocked_fitted = 64;
constexpr std::size_t block_rows = 64;
// Rows per chunk of an evaluation in order on one thread (whole blocks).
constexpr std::size_t sequential_chunk_rows = 4 * block_rows;
// Columns of the normal matrix formed between two looks at a stop request.
constexpr Eigen::Index normal_panel_columns = 64;

using RowMajorMap =
    Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

}  // namespace

FitParamMap::FitParamMap(const std::vector<bool>& free_mask, const IDepVars* dep_vars) {
    const std::size_t n = free_mask.size();
    if (n > max_fit_params)
        throw std::runtime_error(
            fmt::format("Too many parameters, up to {} are supported", max_fit_params));
    std::vector<bool> dependent;
    if (dep_vars) dependent = dep_vars->dependent_mask();
    const bool use_dependent = dependent.size() == n;
    position.assign(n, not_fitted);
    for (std::size_t i = 0; i < n; ++i) {
        if (free_mask[i] && !(use_dependent && dependent[i])) {
            position[i] = static_cast<std::uint16_t>(fitted.size());
            fitted.push_back(static_cast<std::uint16_t>(i));
        }
    }
}

FitWorkspace::FitWorkspace(IModel& model, std::span<const double> x, std::span<const double> y,
                           std::span<const double> weights, const FitParamMap& map,
                           std::span<double> parameters, std::span<double> residual)
    : point_count_(x.size()),
      model_(model),
      x_(x),
      map_(map),
      y_(y),
      weights_(weights.begin(), weights.end()),
      residual_(residual),
      parameters_(parameters) {
    const std::size_t N = point_count_;
    if (processor_count() == 1 || N <= 64) {
        chunk_size = N;
        chunk_count = 1;
    } else if (!use_all_cpu_cores.load(std::memory_order_relaxed)) {
        // In order on one thread: few chunks, so that the models' work per
        // call outweighs their set-up, each small enough that its rows of J
        // are still in the cache when their blocks are summed.
        chunk_size = std::min(N, sequential_chunk_rows);
        chunk_count = static_cast<std::int32_t>((N + chunk_size - 1) / chunk_size);
    } else {
        chunk_size = std::bit_ceil(N / 16);
        chunk_count = static_cast<std::int32_t>((N + chunk_size - 1) / chunk_size);
    }
    chunk_indices_.resize(static_cast<std::size_t>(chunk_count));
    for (std::int32_t k = 0; k < chunk_count; ++k) chunk_indices_[static_cast<std::size_t>(k)] = k;

    const std::size_t n = parameters_.size();
    const std::size_t nfree = map_.fitted.size();
    selected_derivs_ = dynamic_cast<const IModelSelectedDerivs*>(&model_);
    fitted_flags_ = std::make_unique<bool[]>(n);
    for (std::uint16_t i : map_.fitted) fitted_flags_[i] = true;
    model_values_.assign(N, 0.0);
    if (!selected_derivs_) model_derivs_.assign(N * n, 0.0);
    row_stride_ = nfree;
    if (nfree <= max_blocked_fitted) {
        const std::size_t blocks = (weights_.size() + block_rows - 1) / block_rows;
        // The rows of J, and A's rows and then g, padded to whole vectors:
        // the padding of J stays zero, so the sums never read another row.
        lanes_ = static_cast<std::size_t>(machine_vector_lanes());
        row_stride_ = (nfree + lanes_ - 1) / lanes_ * lanes_;
        block_stride_ = (nfree + 1) * row_stride_;
        block_sums_.assign(blocks * block_stride_, 0.0);
        // Chunk k sums the blocks that lie wholly inside its rows while they
        // are fresh (with no smoothing rows the last, shorter block ends the
        // last chunk); evaluate sums the others after all chunks.
        block_in_chunk_.assign(blocks, 0);
        for (std::size_t k = 0; k < static_cast<std::size_t>(chunk_count); ++k) {
            const std::size_t start = k * chunk_size;
            const std::size_t end = std::min(start + chunk_size, N);
            const std::size_t first = (start + block_rows - 1) / block_rows;
            const std::size_t last = end == weights_.size() ? blocks : end / block_rows;
            chunk_blocks_.push_back({first, std::max(first, last)});
            for (std::size_t b = first; b < last; ++b) block_in_chunk_[b] = 1;
        }
        // Chunks in order sum the blocks in order when theirs come first,
        // one after another.
        std::size_t next = 0;
        blocks_in_order_ = true;
        for (const auto& [first, second] : chunk_blocks_) {
            if (first == second) continue;
            if (first != next) blocks_in_order_ = false;
            next = second;
        }
    }
    jacobian_.assign(weights_.size() * row_stride_, 0.0);
}

void FitWorkspace::write_fitted(std::span<const double> p) {
    for (std::size_t j = 0; j < map_.fitted.size(); ++j) parameters_[map_.fitted[j]] = p[j];
}

void FitWorkspace::smoothing_residuals(std::span<const SmoothingBlock> blocks) {
    std::size_t R = point_count_;
    for (const SmoothingBlock& b : blocks) {
        const std::size_t m = b.count;
        for (std::size_t k = 0; k < m; ++k) {
            const double s = parameters_[b.first + k];
            const double prev = k >= 1 ? parameters_[b.first + k - 1] : 0.0;
            const double next = k + 2 <= m ? parameters_[b.first + k + 1] : 0.0;
            residual_[R + k] = weights_[R + k] * (2 * s - prev - next);
        }
        R += m;
    }
}

double FitWorkspace::chi2_from(std::size_t first, double chi2) const {
    for (std::size_t i = first; i < residual_.size(); ++i) chi2 += residual_[i] * residual_[i];
    return chi2;
}

void FitWorkspace::evaluate_chunk(std::size_t k, std::span<const std::uint16_t> zeroed,
                                  double* chi2) {
    const std::size_t start = k * chunk_size;
    const std::size_t end = std::min(start + chunk_size, point_count_);
    if (start >= end) return;
    const std::size_t len = end - start;
    const std::size_t n = parameters_.size();
    const std::size_t nfree = map_.fitted.size();
    const std::span<double> values = std::span<double>(model_values_).subspan(start, len);
    if (selected_derivs_) {
        // The model writes the fitted columns, weighted, straight into the
        // Jacobian's rows.
        selected_derivs_->calc_selected_derivs(
            x_.subspan(start, len), parameters_, expr_gradients_, {fitted_flags_.get(), n}, values,
            {jacobian_.data() + start * row_stride_, row_stride_, len, nfree},
            std::span<const double>(weights_).subspan(start, len));
    } else {
        model_.calc_derivs(x_.subspan(start, len), parameters_, expr_gradients_, values,
                           {model_derivs_.data() + start * n, n, len, n});
        for (std::size_t i = start; i < end; ++i) {
            const double* d = model_derivs_.data() + i * n;
            double* J = jacobian_.data() + i * row_stride_;
            const double w = weights_[i];
            for (std::size_t j = 0; j < nfree; ++j) J[j] = d[map_.fitted[j]] * w;
        }
    }
    for (std::size_t i = start; i < end; ++i) {
        double* J = jacobian_.data() + i * row_stride_;
        for (std::uint16_t z : zeroed) J[z] = 0.0;
        residual_[i] = (y_[i] - model_values_[i]) * weights_[i];
    }
    if (!chunk_blocks_.empty())
        for (std::size_t b = chunk_blocks_[k].first; b < chunk_blocks_[k].second; ++b)
            sum_block(b, chi2);
}

double FitWorkspace::evaluate(std::span<const std::uint16_t> zeroed, IDepVars* dep_vars,
                              std::span<const SmoothingBlock> blocks, std::span<const double> p,
                              Eigen::MatrixXd& A, Eigen::VectorXd& g) {
    write_fitted(p);
    if (dep_vars) {
        expr_gradients_.resize(dep_vars->expression_count());
        dep_vars->update_dependents_with_derivs(parameters_, expr_gradients_);
    } else {
        expr_gradients_.clear();
    }

    // Chunks in order on this thread add χ² row by row as they sum their
    // blocks, in the order of the plain sum over all rows.
    const bool parallel = use_all_cpu_cores.load(std::memory_order_relaxed);
    double chi2_sum = 0.0;
    double* const in_blocks = blocks_in_order_ && !parallel ? &chi2_sum : nullptr;
    // A chunk whose model evaluation throws fails the evaluation here, on
    // the caller's thread, after every other chunk has finished.
    for_each_chunk(std::span<const std::int32_t>(chunk_indices_), parallel,
                   [this, zeroed, in_blocks](std::int32_t k) {
                       evaluate_chunk(static_cast<std::size_t>(k), zeroed, in_blocks);
                   });

    const std::size_t N = point_count_;
    const std::size_t rows = weights_.size();
    const std::size_t nfree = map_.fitted.size();
    std::fill(jacobian_.begin() + static_cast<std::ptrdiff_t>(N * row_stride_), jacobian_.end(),
              0.0);
    std::size_t R = N;
    for (const SmoothingBlock& b : blocks) {
        const std::size_t m = b.count;
        for (std::size_t k = 0; k < m; ++k) {
            const double w = weights_[R + k];
            double* J = jacobian_.data() + (R + k) * row_stride_;
            const std::uint16_t self = map_.position[b.first + k];
            if (self != FitParamMap::not_fitted) J[self] = -2 * w;
            if (k >= 1) {
                const std::uint16_t left = map_.position[b.first + k - 1];
                if (left != FitParamMap::not_fitted) J[left] = w;
            }
            if (k + 2 <= m) {
                const std::uint16_t right = map_.position[b.first + k + 1];
                if (right != FitParamMap::not_fitted) J[right] = w;
            }
        }
        R += m;
    }
    for (std::size_t i = N; i < rows; ++i)
        for (std::uint16_t z : zeroed) jacobian_[i * row_stride_ + z] = 0.0;
    smoothing_residuals(blocks);

    if (!block_in_chunk_.empty()) {
        form_normal_by_blocks(A, g, in_blocks);
        return in_blocks ? chi2_sum : chi2_from(0, 0.0);
    }
    const double chi2 = chi2_from(0, 0.0);
    const RowMajorMap J(jacobian_.data(), static_cast<Eigen::Index>(rows),
                        static_cast<Eigen::Index>(nfree));
    const Eigen::Map<const Eigen::VectorXd> r(residual_.data(), static_cast<Eigen::Index>(rows));
    // A panel of columns at a time, so that a stop asked of the evaluation
    // ends it between panels. The last panel takes the rest, so none is
    // narrow enough for Eigen to take another path: every column has the
    // bits of one whole product.
    const auto columns = static_cast<Eigen::Index>(nfree);
    for (Eigen::Index c = 0; c < columns;) {
        end_if_stopped();
        const Eigen::Index rest = columns - c;
        const Eigen::Index w = rest < 2 * normal_panel_columns ? rest : normal_panel_columns;
        A.middleCols(c, w).noalias() = J.transpose() * J.middleCols(c, w);
        c += w;
    }
    if (nfree == 1) {
        double dot = 0;
        for (std::size_t i = 0; i < rows; ++i) dot += jacobian_[i] * residual_[i];
        g(0) = dot;
    } else {
        g.noalias() = J.transpose() * r;
    }
    return chi2;
}

namespace {

inline double_pair load_pair(const double* p) {
    double_pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Rows j0 … j0 + R − 1 and column pairs q0 … q0 + Q − 1 of Σᵢ JᵢᵀJᵢ over
// the rows [begin, end) of J (row stride `stride`), summed row by row in
// registers, into `out` (row stride `width`).
template <int R, int Q>
void normal_tile(const double* J, std::size_t stride, std::size_t begin, std::size_t end,
                 std::size_t j0, std::size_t q0, double* out, std::size_t width) {
    double_pair acc[R][Q] = {};
    for (std::size_t i = begin; i < end; ++i) {
        const double* row = J + i * stride;
        double_pair c[Q];
        for (int q = 0; q < Q; ++q) c[q] = load_pair(row + 2 * (q0 + q));
        for (int r = 0; r < R; ++r) {
            const double v = row[j0 + r];
            for (int q = 0; q < Q; ++q) acc[r][q] += v * c[q];
        }
    }
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < Q; ++q)
            std::memcpy(out + (j0 + r) * width + 2 * (q0 + q), &acc[r][q], sizeof(double_pair));
}

template <int R>
void normal_tile(int Q, const double* J, std::size_t stride, std::size_t begin, std::size_t end,
                 std::size_t j0, std::size_t q0, double* out, std::size_t width) {
    if (Q == 2)
        normal_tile<R, 2>(J, stride, begin, end, j0, q0, out, width);
    else
        normal_tile<R, 1>(J, stride, begin, end, j0, q0, out, width);
}

// The same sums in vectors of W lanes: rows j0 … j0 + R − 1 over Q vectors
// from column s and, with G, g = Σᵢ Jᵢ rᵢ over the same vectors into
// `grad` and the rows' rᵢ² in order onto chi2. Every entry is the same sum
// in the same order as in the paired tiles, so it has the same bits. The
// helpers are inlined into the wrappers of each width, so how a wide vector
// is passed without AVX is of no concern.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

template <int W, int R, int Q, bool G>
[[gnu::always_inline]] inline void wide_tile(const double* J, const double* res, std::size_t stride,
                                             std::size_t begin, std::size_t end, std::size_t j0,
                                             std::size_t s, double* out, std::size_t width,
                                             double* grad, double& chi2) {
    using vec = typename VectorLanes<W>::vec;
    vec acc[R][Q] = {};
    vec acc_g[Q] = {};
    double sum = chi2;
    for (std::size_t i = begin; i < end; ++i) {
        const double* row = J + i * stride;
        vec c[Q];
        for (int q = 0; q < Q; ++q) std::memcpy(&c[q], row + s + W * q, sizeof(vec));
        for (int r = 0; r < R; ++r) {
            const double v = row[j0 + r];
            for (int q = 0; q < Q; ++q) acc[r][q] += v * c[q];
        }
        if constexpr (G) {
            for (int q = 0; q < Q; ++q) acc_g[q] += c[q] * res[i];
            sum += res[i] * res[i];
        }
    }
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < Q; ++q)
            std::memcpy(out + (j0 + r) * width + s + W * q, &acc[r][q], sizeof(vec));
    if constexpr (G) {
        for (int q = 0; q < Q; ++q) std::memcpy(grad + s + W * q, &acc_g[q], sizeof(vec));
        chi2 = sum;
    }
}

template <int W, int Q, bool G>
[[gnu::always_inline]] inline void wide_tile(int R, const double* J, const double* res,
                                             std::size_t stride, std::size_t begin, std::size_t end,
                                             std::size_t j0, std::size_t s, double* out,
                                             std::size_t width, double* grad, double& chi2) {
    const auto tile = [&](auto rows) {
        wide_tile<W, decltype(rows)::value, Q, G>(J, res, stride, begin, end, j0, s, out, width,
                                                  grad, chi2);
    };
    switch (R) {
        case 8:
            if constexpr (Q == 1) tile(std::integral_constant<int, 8>{});
            break;
        case 7:
            if constexpr (Q == 1) tile(std::integral_constant<int, 7>{});
            break;
        case 6:
            if constexpr (Q == 1) tile(std::integral_constant<int, 6>{});
            break;
        case 5:
            if constexpr (Q == 1) tile(std::integral_constant<int, 5>{});
            break;
        case 4:
            tile(std::integral_constant<int, 4>{});
            break;
        case 3:
            tile(std::integral_constant<int, 3>{});
            break;
        case 2:
            tile(std::integral_constant<int, 2>{});
            break;
        default:
            tile(std::integral_constant<int, 1>{});
            break;
    }
}

// A's upper triangle over the rows [begin, end), and g after it; returns
// chi2 plus the rows' rᵢ² in order. Row j needs the columns j … nfree − 1:
// rows that need as many vectors for them go together, up to 8 rows of one
// vector or 4 rows of two (wider rows two vectors at a time), their vectors
// from the first row's diagonal, or earlier where they would pass the row's
// end. The first rows' vectors span all columns: g and χ² are summed with
// them.
template <int W>
[[gnu::always_inline]] inline double wide_normal(const double* J, const double* res,
                                                 std::size_t nfree, std::size_t stride,
                                                 std::size_t begin, std::size_t end, double* out,
                                                 std::size_t width, double chi2) {
    const auto vectors = [&](std::size_t j) { return (nfree - j + W - 1) / W; };
    double* grad = out + nfree * width;
    double total = chi2;
    std::size_t j0 = 0;
    while (j0 < nfree) {
        const std::size_t q = vectors(j0);
        const std::size_t most = q == 1 ? 8 : 4;
        std::size_t rows = 1;
        while (rows < most && j0 + rows < nfree && vectors(j0 + rows) == q) ++rows;
        const std::size_t s = std::min(j0, width - q * W);
        const auto r = static_cast<int>(rows);
        for (std::size_t q0 = 0; q0 < q; q0 += 2) {
            const std::size_t at = s + W * q0;
            double c = chi2;
            // Q vectors, with g and χ² in the first rows' tiles.
            const auto tile = [&](auto vecs) {
                if (j0 == 0)
                    wide_tile<W, decltype(vecs)::value, true>(r, J, res, stride, begin, end, j0, at,
                                                              out, width, grad, c);
                else
                    wide_tile<W, decltype(vecs)::value, false>(r, J, res, stride, begin, end, j0,
                                                               at, out, width, grad, c);
            };
            if (q - q0 >= 2)
                tile(std::integral_constant<int, 2>{});
            else
                tile(std::integral_constant<int, 1>{});
            if (j0 == 0 && q0 == 0) total = c;
        }
        j0 += rows;
    }
    if (nfree == 0)
        for (std::size_t i = begin; i < end; ++i) total += res[i] * res[i];
    return total;
}

[[gnu::target("avx512f")]] double wide_normal_avx512(const double* J, const double* r,
                                                     std::size_t nfree, std::size_t stride,
                                                     std::size_t begin, std::size_t end,
                                                     double* out, std::size_t width, double chi2) {
    return wide_normal<8>(J, r, nfree, stride, begin, end, out, width, chi2);
}

[[gnu::target("avx2")]] double wide_normal_avx2(const double* J, const double* r, std::size_t nfree,
                                                std::size_t stride, std::size_t begin,
                                                std::size_t end, double* out, std::size_t width,
                                                double chi2) {
    return wide_normal<4>(J, r, nfree, stride, begin, end, out, width, chi2);
}

#pragma GCC diagnostic pop

}  // namespace

void FitWorkspace::sum_block(std::size_t b, double* chi2) {
    // A in tiles of up to 4 rows and 2 column vectors (pairs without wider
    // vectors), from the vector holding the diagonal (the entries below it
    // are not read). The zero padding of J's rows lands in unread columns.
    const std::size_t nfree = map_.fitted.size();
    const std::size_t pairs = (nfree + 1) / 2;
    const std::size_t width = row_stride_;
    const std::size_t begin = b * block_rows;
    const std::size_t end = std::min(begin + block_rows, weights_.size());
    const double* J = jacobian_.data();
    double* out = block_sums_.data() + b * block_stride_;
    if (lanes_ == 8 || lanes_ == 4) {
        const double c = (lanes_ == 8 ? wide_normal_avx512 : wide_normal_avx2)(
            J, residual_.data(), nfree, row_stride_, begin, end, out, width, chi2 ? *chi2 : 0.0);
        if (chi2) *chi2 = c;
        return;
    }
    for (std::size_t j0 = 0; j0 < nfree; j0 += 4) {
        const std::size_t rows = std::min<std::size_t>(4, nfree - j0);
        for (std::size_t q0 = j0 / 2; q0 < pairs; q0 += 2) {
            const int q = pairs - q0 >= 2 ? 2 : 1;
            switch (rows) {
                case 4:
                    normal_tile<4>(q, J, row_stride_, begin, end, j0, q0, out, width);
                    break;
                case 3:
                    normal_tile<3>(q, J, row_stride_, begin, end, j0, q0, out, width);
                    break;
                case 2:
                    normal_tile<2>(q, J, row_stride_, begin, end, j0, q0, out, width);
                    break;
                default:
                    normal_tile<1>(q, J, row_stride_, begin, end, j0, q0, out, width);
                    break;
            }
        }
    }
    // g, after A's rows (the wider vectors above form it too).
    double* grad = out + nfree * width;
    for (std::size_t q = 0; q < pairs; ++q) {
        double_pair acc{};
        for (std::size_t i = begin; i < end; ++i)
            acc += load_pair(J + i * row_stride_ + 2 * q) * residual_[i];
        std::memcpy(grad + 2 * q, &acc, sizeof acc);
    }
    if (chi2)
        for (std::size_t i = begin; i < end; ++i) *chi2 += residual_[i] * residual_[i];
}

void FitWorkspace::form_normal_by_blocks(Eigen::MatrixXd& A, Eigen::VectorXd& g, double* chi2) {
    const std::size_t nfree = map_.fitted.size();
    const std::size_t blocks = block_in_chunk_.size();
    for (std::size_t b = 0; b < blocks; ++b)
        if (!block_in_chunk_[b]) sum_block(b, chi2);
    // The blocks in order: the same sums whichever thread formed them.
    const std::size_t width = row_stride_;
    const auto total = [&](std::size_t t) {
        double a = block_sums_[t];
        for (std::size_t b = 1; b < blocks; ++b) a += block_sums_[b * block_stride_ + t];
        return a;
    };
    for (std::size_t j = 0; j < nfree; ++j) {
        for (std::size_t k = j; k < nfree; ++k) {
            const double a = total(j * width + k);
            const auto jj = static_cast<Eigen::Index>(j), kk = static_cast<Eigen::Index>(k);
            A(jj, kk) = a;
            A(kk, jj) = a;
        }
        g(static_cast<Eigen::Index>(j)) = total(nfree * width + j);
    }
}

double FitWorkspace::trial_chi2(IDepVars* dep_vars, std::span<const SmoothingBlock> blocks,
                                std::span<const double> p) {
    write_fitted(p);
    if (dep_vars) dep_vars->update_dependents(parameters_);
    model_.calc(x_, parameters_, model_values_);
    smoothing_residuals(blocks);
    double chi2 = 0;
    for (std::size_t i = 0; i < point_count_; ++i) {
        const double r = (y_[i] - model_values_[i]) * weights_[i];
        residual_[i] = r;
        chi2 += r * r;
    }
    return chi2_from(point_count_, chi2);
}

}  // namespace ost
