#include "core/numeric/eigen_svd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/base/vector_lanes.h"

namespace {

using Eigen::Index;
using Eigen::numext::maxi;

// The search for one root of the secular equation, Eigen's loop for one k
// (BDCSVD::computeSingVals) cut at each evaluation of the equation: `x` and
// `shift` ask for f(x) with the diagonal shifted by `shift`, resume() takes
// it and asks for the next one until done. The steps, their operations and
// their order are Eigen's, so the root has Eigen's bits.
struct RootSearch {
    enum class Wait { mid, mid_shifted, prev, cur, interpolated, bisect_left, bisect };

    Index k = 0, actual_n = 0, n = 0;
    double left = 0, right = 0, shift = 0;
    double mu_prev = 0, mu_cur = 0, f_prev = 0, f_cur = 0;
    double left_shifted = 0, right_shifted = 0, f_left = 0;
    bool use_bisection = false;
    Wait wait = Wait::mid;
    bool done = false;
    double x = 0, x_shift = 0;  // the evaluation asked for
    int iterations = 0;

    void ask(double at, Wait w) {
        x = at;
        x_shift = shift;
        wait = w;
    }

    // z_k = col0(k) and z_next = col0(k + 1) (0 past the end) bound the
    // bisection.
    void start(double z_k, double z_next) {
        col0_k = z_k;
        col0_next = z_next;
        const double mid = left + (right - left) / 2.0;
        // f(mid) on the unshifted diagonal: shift 0 leaves its bits.
        shift = 0;
        ask(mid, Wait::mid);
    }

    void resume(double f) {
        switch (wait) {
            case Wait::mid: {
                shift = (k == actual_n - 1 || f > 0.0) ? left : right;
                if (k != actual_n - 1) {
                    double mid_shifted = (right - left) / 2.0;
                    if (shift == right) mid_shifted = -mid_shifted;
                    return ask(mid_shifted, Wait::mid_shifted);
                }
                return guesses();
            }
            case Wait::mid_shifted:
                // f(mid) had the wrong sign after the shift.
                if (f > 0.0) shift = left;
                return guesses();
            case Wait::prev:
                f_prev = f;
                return ask(mu_cur, Wait::cur);
            case Wait::cur:
                f_cur = f;
                if (std::abs(f_prev) < std::abs(f_cur)) {
                    std::swap(f_prev, f_cur);
                    std::swap(mu_prev, mu_cur);
                }
                use_bisection = f_prev * f_cur > 0.0;
                return interpolate();
            case Wait::interpolated:
                mu_prev = mu_cur;
                f_prev = f_cur;
                mu_cur = x;
                f_cur = f;
                if (shift == left && (mu_cur < 0.0 || mu_cur > right - left)) use_bisection = true;
                if (shift == right && (mu_cur < -(right - left) || mu_cur > 0.0))
                    use_bisection = true;
                if (std::abs(f_cur) > std::abs(f_prev)) use_bisection = true;
                return interpolate();
            case Wait::bisect_left:
                f_left = f;
                if (f_left < 0.0) return bisect();
                mu_cur = (right - left) * 0.5;
                if (shift == right) mu_cur = -mu_cur;
                done = true;
                return;
            case Wait::bisect:
                if (f_left * f < 0.0) {
                    right_shifted = x;
                } else {
                    left_shifted = x;
                    f_left = f;
                }
                return bisect();
        }
    }

private:
    double col0_k = 0, col0_next = 0;

    void guesses() {
        if (shift == left) {
            mu_prev = (right - left) * 0.1;
            if (k == actual_n - 1)
                mu_cur = right - left;
            else
                mu_cur = (right - left) * 0.5;
        } else {
            mu_prev = -(right - left) * 0.1;
            mu_cur = -(right - left) * 0.5;
        }
        ask(mu_prev, Wait::prev);
    }

    // Rational interpolation: the zero of a/μ + b through the last two
    // iterates, while it converges.
    void interpolate() {
        constexpr double eps = std::numeric_limits<double>::epsilon();
        if (f_cur != 0.0 &&
            std::abs(mu_cur - mu_prev) >
                8.0 * eps * maxi<double>(std::abs(mu_cur), std::abs(mu_prev)) &&
            std::abs(f_cur - f_prev) > eps && !use_bisection) {
            ++iterations;
            const double a = (f_cur - f_prev) / (1.0 / mu_cur - 1.0 / mu_prev);
            const double b = f_cur - a / mu_cur;
            return ask(-a / b, Wait::interpolated);
        }
        if (!use_bisection) {
            done = true;
            return;
        }
        constexpr double tiny = (std::numeric_limits<double>::min)();
        const double root_max = std::sqrt((std::numeric_limits<double>::max)());
        if (shift == left) {
            left_shifted = maxi<double>(tiny, 2.0 * std::abs(col0_k) / root_max);
            right_shifted = (k == actual_n - 1) ? right : ((right - left) * 0.51);
        } else {
            left_shifted = -(right - left) * 0.51;
            if (k + 1 < n)
                right_shifted = -maxi<double>(tiny, std::abs(col0_next) / root_max);
            else
                right_shifted = -tiny;
        }
        ask(left_shifted, Wait::bisect_left);
    }

    void bisect() {
        constexpr double eps = std::numeric_limits<double>::epsilon();
        if (right_shifted - left_shifted >
            2.0 * eps * maxi<double>(std::abs(left_shifted), std::abs(right_shifted))) {
            return ask((left_shifted + right_shifted) / 2.0, Wait::bisect);
        }
        mu_cur = (left_shifted + right_shifted) / 2.0;
        done = true;
    }
};

// f(x) = 1 + Σ (z_j/((d_j − shift) − x))·(z_j/(d_j + shift + x)) over
// j = perm(0 … m−1) for W searches at once, one per lane: every lane adds
// its terms one by one in index order with the scalar operations, as
// Eigen's secularEq on the diagonal shifted by `shift`.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <int W>
[[gnu::always_inline]] inline void secular_lanes(const double* col0, const double* diag,
                                                 const Index* perm, Index m, const double* x,
                                                 const double* shift, double* f) {
    using vec = typename ost::VectorLanes<W>::vec;
    vec mu, sh;
    for (int b = 0; b < W; ++b) {
        mu[b] = x[b];
        sh[b] = shift[b];
    }
    vec res = vec{} + 1.0;
    for (Index i = 0; i < m; ++i) {
        const Index j = perm[i];
        const double z = col0[j], d = diag[j];
        res += (z / ((d - sh) - mu)) * (z / (d + sh + mu));
    }
    for (int b = 0; b < W; ++b) f[b] = res[b];
}

constexpr int max_lanes = 8;

[[gnu::target("avx512f")]] void secular_avx512(const double* col0, const double* diag,
                                               const Index* perm, Index m, const double* x,
                                               const double* shift, double* f) {
    secular_lanes<8>(col0, diag, perm, m, x, shift, f);
}
[[gnu::target("avx2")]] void secular_avx2(const double* col0, const double* diag, const Index* perm,
                                          Index m, const double* x, const double* shift,
                                          double* f) {
    secular_lanes<4>(col0, diag, perm, m, x, shift, f);
}
void secular_sse2(const double* col0, const double* diag, const Index* perm, Index m,
                  const double* x, const double* shift, double* f) {
    secular_lanes<2>(col0, diag, perm, m, x, shift, f);
}
// One singular vector's entries before normalisation, at i = perm(l) for l
// from `first` on: w_i/((d_i − shift) − μ)/(d_i + σ) with w_i = z_i, or
// d_i·z_i for V, as Eigen's computeSingVecs; W entries at once, every lane
// rounded as the scalar operation.
template <int W, bool TimesDiag>
[[gnu::always_inline]] inline void vector_entries(const double* zhat, const double* diag,
                                                  const Index* perm, Index first, Index m,
                                                  double shift, double mu, double sigma,
                                                  double* col) {
    using vec = typename ost::VectorLanes<W>::vec;
    Index l = first;
    for (; l + W <= m; l += W) {
        vec z, d;
        for (int b = 0; b < W; ++b) {
            z[b] = zhat[perm[l + b]];
            d[b] = diag[perm[l + b]];
        }
        vec w;
        if constexpr (TimesDiag)
            w = d * z;
        else
            w = z;
        const vec r = w / ((d - shift) - mu) / (d + sigma);
        for (int b = 0; b < W; ++b) col[perm[l + b]] = r[b];
    }
    for (; l < m; ++l) {
        const Index i = perm[l];
        if constexpr (TimesDiag)
            col[i] = diag[i] * zhat[i] / ((diag[i] - shift) - mu) / (diag[i] + sigma);
        else
            col[i] = zhat[i] / ((diag[i] - shift) - mu) / (diag[i] + sigma);
    }
}

template <int W>
[[gnu::always_inline]] inline void vector_entries_both(const double* zhat, const double* diag,
                                                       const Index* perm, Index m, double shift,
                                                       double mu, double sigma, double* u,
                                                       double* v) {
    vector_entries<W, false>(zhat, diag, perm, 0, m, shift, mu, sigma, u);
    if (v) vector_entries<W, true>(zhat, diag, perm, 1, m, shift, mu, sigma, v);
}

[[gnu::target("avx512f")]] void vector_entries_avx512(const double* zhat, const double* diag,
                                                      const Index* perm, Index m, double shift,
                                                      double mu, double sigma, double* u,
                                                      double* v) {
    vector_entries_both<8>(zhat, diag, perm, m, shift, mu, sigma, u, v);
}
[[gnu::target("avx2")]] void vector_entries_avx2(const double* zhat, const double* diag,
                                                 const Index* perm, Index m, double shift,
                                                 double mu, double sigma, double* u, double* v) {
    vector_entries_both<4>(zhat, diag, perm, m, shift, mu, sigma, u, v);
}
void vector_entries_sse2(const double* zhat, const double* diag, const Index* perm, Index m,
                         double shift, double mu, double sigma, double* u, double* v) {
    vector_entries_both<2>(zhat, diag, perm, m, shift, mu, sigma, u, v);
}
// z̃_k² of Eigen's perturbCol0 for W values of k at once, one per lane:
// each lane multiplies its factors in Eigen's order; the factor Eigen skips
// (i = k) is 1 in its lane, which leaves the product's bits.
template <int W>
[[gnu::always_inline]] inline void perturbed_squares(const double* diag, const Index* perm, Index m,
                                                     const double* sing, const double* mus,
                                                     const double* shifts, const Index* ks,
                                                     double* out) {
    using vec = typename ost::VectorLanes<W>::vec;
    const Index last = perm[m - 1];
    vec dk, kf;
    for (int b = 0; b < W; ++b) {
        dk[b] = diag[ks[b]];
        kf[b] = static_cast<double>(ks[b]);
    }
    vec prod = (sing[last] + dk) * (mus[last] + (shifts[last] - dk));
    for (Index l = 0; l < m; ++l) {
        const Index i = perm[l];
        // j = i below k, else perm(l − 1); where i = k no factor.
        const Index before = l > 0 ? perm[l - 1] : i;
        const auto fi = static_cast<double>(i);
        const auto below = fi < kf;
        const vec sj = below ? vec{} + sing[i] : vec{} + sing[before];
        const vec mj = below ? vec{} + mus[i] : vec{} + mus[before];
        const vec hj = below ? vec{} + shifts[i] : vec{} + shifts[before];
        const double di = diag[i];
        const vec f = ((sj + dk) / ((di + dk))) * ((mj + (hj - dk)) / ((di - dk)));
        prod *= fi == kf ? vec{} + 1.0 : f;
    }
    for (int b = 0; b < W; ++b) out[b] = prod[b];
}

[[gnu::target("avx512f")]] void perturbed_squares_avx512(const double* diag, const Index* perm,
                                                         Index m, const double* sing,
                                                         const double* mus, const double* shifts,
                                                         const Index* ks, double* out) {
    perturbed_squares<8>(diag, perm, m, sing, mus, shifts, ks, out);
}
[[gnu::target("avx2")]] void perturbed_squares_avx2(const double* diag, const Index* perm, Index m,
                                                    const double* sing, const double* mus,
                                                    const double* shifts, const Index* ks,
                                                    double* out) {
    perturbed_squares<4>(diag, perm, m, sing, mus, shifts, ks, out);
}
void perturbed_squares_sse2(const double* diag, const Index* perm, Index m, const double* sing,
                            const double* mus, const double* shifts, const Index* ks, double* out) {
    perturbed_squares<2>(diag, perm, m, sing, mus, shifts, ks, out);
}
#pragma GCC diagnostic pop

// The kernels of one vector width.
struct LaneKernels {
    decltype(&secular_sse2) secular;
    decltype(&perturbed_squares_sse2) perturbed_squares;
    decltype(&vector_entries_sse2) vector_entries;
};

// The kernels of `width` lanes: 8, 4 or 2 (any other), no wider than the
// processor's.
const LaneKernels& lane_kernels(int width) {
    static constexpr LaneKernels k8{secular_avx512, perturbed_squares_avx512,
                                    vector_entries_avx512};
    static constexpr LaneKernels k4{secular_avx2, perturbed_squares_avx2, vector_entries_avx2};
    static constexpr LaneKernels k2{secular_sse2, perturbed_squares_sse2, vector_entries_sse2};
    return width == 8 ? k8 : width == 4 ? k4 : k2;
}

}  // namespace

namespace Eigen {

// Eigen's computeSingVals with the searches of all roots run side by side:
// each round evaluates the secular equation once for every unfinished root,
// a vector lane per root, which hides the latency of each root's serial sum.
template <>
void BDCSVD<MatrixXd>::computeSingVals(const ArrayRef& col0, const ArrayRef& diag,
                                       const IndicesRef& perm, VectorType& singVals,
                                       ArrayRef shifts, ArrayRef mus) {
    const Index n = col0.size();
    Index actual_n = n;
    while (actual_n > 1 && col0(actual_n - 1) == 0.0) --actual_n;

    std::vector<RootSearch> searches;
    searches.reserve(static_cast<std::size_t>(n));
    for (Index k = 0; k < n; ++k) {
        if (col0(k) == 0.0 || actual_n == 1) {
            singVals(k) = k == 0 ? col0(0) : diag(k);
            mus(k) = 0.0;
            shifts(k) = k == 0 ? col0(0) : diag(k);
            continue;
        }
        RootSearch s;
        s.k = k;
        s.actual_n = actual_n;
        s.n = n;
        s.left = diag(k);
        if (k == actual_n - 1) {
            s.right = (diag(actual_n - 1) + col0.matrix().norm());
        } else {
            Index l = k + 1;
            while (col0(l) == 0.0) ++l;
            s.right = diag(l);
        }
        s.start(col0(k), k + 1 < n ? col0(k + 1) : 0.0);
        searches.push_back(s);
    }

    const int lanes = ost::machine_vector_lanes();
    std::vector<RootSearch*> open;
    for (RootSearch& s : searches) open.push_back(&s);
    while (!open.empty()) {
        for (std::size_t g = 0; g < open.size(); g += static_cast<std::size_t>(lanes)) {
            const auto count =
                static_cast<int>(std::min(open.size() - g, static_cast<std::size_t>(lanes)));
            // The narrowest vector that holds them: a wide division costs as
            // much with idle lanes. Spare lanes repeat the first search.
            const int width = count <= 2 ? 2 : count <= 4 ? 4 : 8;
            double x[max_lanes], sh[max_lanes], f[max_lanes];
            for (int b = 0; b < width; ++b) {
                const RootSearch& s = *open[g + static_cast<std::size_t>(b < count ? b : 0)];
                x[b] = s.x;
                sh[b] = s.x_shift;
            }
            lane_kernels(width).secular(col0.data(), diag.data(), perm.data(), perm.size(), x, sh,
                                        f);
            for (int b = 0; b < count; ++b) open[g + static_cast<std::size_t>(b)]->resume(f[b]);
        }
        std::erase_if(open, [](const RootSearch* s) { return s->done; });
    }
    for (const RootSearch& s : searches) {
        m_numIters += s.iterations;
        singVals[s.k] = s.shift + s.mu_cur;
        shifts[s.k] = s.shift;
        mus[s.k] = s.mu_cur;
    }
}

// Eigen's perturbCol0 with the products of several k side by side.
template <>
void BDCSVD<MatrixXd>::perturbCol0(const ArrayRef& col0, const ArrayRef& diag,
                                   const IndicesRef& perm, const VectorType& singVals,
                                   const ArrayRef& shifts, const ArrayRef& mus, ArrayRef zhat) {
    const Index n = col0.size();
    const Index m = perm.size();
    if (m == 0) {
        zhat.setZero();
        return;
    }
    const int lanes = ost::machine_vector_lanes();
    const LaneKernels& kernels = lane_kernels(lanes);
    Index ks[max_lanes];
    double squares[max_lanes];
    int count = 0;
    auto flush = [&] {
        for (int b = count; b < lanes; ++b) ks[b] = ks[0];
        kernels.perturbed_squares(diag.data(), perm.data(), m, singVals.data(), mus.data(),
                                  shifts.data(), ks, squares);
        for (int b = 0; b < count; ++b) {
            const double tmp = std::sqrt(squares[b]);
            zhat(ks[b]) = col0(ks[b]) > 0.0 ? tmp : -tmp;
        }
        count = 0;
    };
    for (Index k = 0; k < n; ++k) {
        if (col0(k) == 0.0) {
            zhat(k) = 0.0;
            continue;
        }
        ks[count++] = k;
        if (count == lanes) flush();
    }
    if (count > 0) flush();
}

// Eigen's computeSingVecs with the entries of each vector a vector at a
// time; the normalisation is Eigen's own.
template <>
void BDCSVD<MatrixXd>::computeSingVecs(const ArrayRef& zhat, const ArrayRef& diag,
                                       const IndicesRef& perm, const VectorType& singVals,
                                       const ArrayRef& shifts, const ArrayRef& mus, MatrixXr& U,
                                       MatrixXr& V) {
    const Index n = zhat.size();
    const Index m = perm.size();
    const LaneKernels& kernels = lane_kernels(ost::machine_vector_lanes());
    for (Index k = 0; k < n; ++k) {
        if (zhat(k) == 0.0) {
            U.col(k) = VectorType::Unit(n + 1, k);
            if (m_compV) V.col(k) = VectorType::Unit(n, k);
            continue;
        }
        U.col(k).setZero();
        if (m_compV) V.col(k).setZero();
        double* u = U.col(k).data();
        double* v = m_compV ? V.col(k).data() : nullptr;
        kernels.vector_entries(zhat.data(), diag.data(), perm.data(), m, shifts(k), mus(k),
                               singVals[k], u, v);
        U(n, k) = 0.0;
        U.col(k).normalize();
        if (m_compV) {
            V(0, k) = -1.0;
            V.col(k).normalize();
        }
    }
    U.col(n) = VectorType::Unit(n + 1, n);
}

}  // namespace Eigen

template class Eigen::JacobiSVD<Eigen::MatrixXd>;
template class Eigen::BDCSVD<Eigen::MatrixXd>;
