#include "core/fit/small_jacobi_svd.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <emmintrin.h>

#include "core/text/double_pair.h"
#include "core/text/vector_lanes.h"

namespace ost {

namespace {

constexpr int ld = 16;
// Eigen's: sweeps stop at twice the machine precision; smaller entries than
// the smallest normal number count as zero.
constexpr double precision = 2 * std::numeric_limits<double>::epsilon();
constexpr double consider_as_zero = std::numeric_limits<double>::min();

// std::max, as Eigen's numext::maxi.
inline double maxi(double a, double b) { return a < b ? b : a; }

struct Rotation {
    double c;
    double s;
};

// Eigen skips a rotation that is exactly the identity (which keeps the
// signs of zeros).
inline bool is_identity(Rotation r) { return r.c == 1 && r.s == 0; }

#define OST_INLINE [[gnu::always_inline]] inline

template <int W>
using vec = typename VectorLanes<W>::vec;

// Columns x, y ← c·x + s·y, c·y − s·x over the first V vectors of W rows.
// Each entry is Eigen's scalar and vector form alike: −s·x + c·y is
// c·y − s·x.
template <int W, int V>
OST_INLINE void rotate_columns(double* x, double* y, Rotation r) {
    vec<W> c, s;
    for (int k = 0; k < W; ++k) {
        c[k] = r.c;
        s[k] = r.s;
    }
#pragma GCC unroll 8
    for (int i = 0; i < V * W; i += W) {
        vec<W> xi, yi;
        std::memcpy(&xi, x + i, sizeof xi);
        std::memcpy(&yi, y + i, sizeof yi);
        const vec<W> xo = c * xi + s * yi;
        const vec<W> yo = c * yi - s * xi;
        std::memcpy(x + i, &xo, sizeof xo);
        std::memcpy(y + i, &yo, sizeof yo);
    }
}

// Rows p, q of the column-major w (N columns) the same way, each column's
// two entries in one vector: {c·x, c·y} + {s·y, −s·x}.
template <int N>
OST_INLINE void rotate_rows(double* w, int p, int q, Rotation r) {
    const double_pair c = {r.c, r.c};
    const double_pair s = {r.s, -r.s};
    double* const wp = w + p;
    double* const wq = w + q;
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) {
        const double_pair xy = {wp[j * ld], wq[j * ld]};
        const double_pair yx = {xy[1], xy[0]};
        const double_pair out = c * xy + s * yx;
        wp[j * ld] = out[0];
        wq[j * ld] = out[1];
    }
}

// a if x > 0, else b, without a branch: a mispredicted branch in one chain
// of rotations would discard the work on the other alongside it.
inline double if_positive(double x, double a, double b) {
    const double_pair_mask m = double_pair{x, x} > double_pair{0, 0};
    return ost::select(m, double_pair{a, a}, double_pair{b, b})[0];
}

// True when a² + 1 rounds to a² (finite): sqrt(a² + 1) then rounds to |a|,
// since the square root of a rounded square is the number itself. Near
// convergence most rotations take this case, which spares a square root
// and a division in a chain of dependent operations.
inline bool one_is_lost(double a2) {
    return a2 + 1 == a2 && a2 <= std::numeric_limits<double>::max();
}

// Eigen's JacobiRotation::makeJacobi(x, y, z) of the symmetric 2×2 [x y; y z].
inline Rotation make_jacobi(double x, double y, double z) {
    const double deno = 2 * std::abs(y);
    if (deno < consider_as_zero) return {1, 0};
    const double tau = (x - z) / deno;
    const double tau2 = tau * tau;
    double t;
    if (one_is_lost(tau2)) {
        // τ ± sqrt(τ² + 1) is τ ± |τ|, that is 2τ.
        t = 1 / (2 * tau);
    } else {
        const double w = std::sqrt(tau2 + 1);
        t = 1 / if_positive(tau, tau + w, tau - w);
    }
    const double sign_t = if_positive(t, 1.0, -1.0);
    const double t2 = t * t;
    // 1 / sqrt(1) is 1.
    const double n = t2 + 1 == 1 ? 1.0 : 1 / std::sqrt(t2 + 1);
    return {n, -sign_t * (y / std::abs(y)) * std::abs(t) * n};
}

// Entries (p, p), (p, q), (q, p) and (q, q) of the work matrix.
struct Block {
    double pp, pq, qp, qq;
};

inline Block load_block(const double* w, int p, int q) {
    return {w[p * ld + p], w[q * ld + p], w[p * ld + q], w[q * ld + q]};
}

// The block's rows p, q after the rotation r from the left, its columns
// after r from the right; an identity rotation is skipped, as Eigen does.
inline Block rotate_block_rows(Block b, Rotation r) {
    if (is_identity(r)) return b;
    return {r.c * b.pp + r.s * b.qp, r.c * b.pq + r.s * b.qq, r.c * b.qp - r.s * b.pp,
            r.c * b.qq - r.s * b.pq};
}

inline Block rotate_block_columns(Block b, Rotation r) {
    if (is_identity(r)) return b;
    return {r.c * b.pp + r.s * b.pq, r.c * b.pq - r.s * b.pp, r.c * b.qp + r.s * b.qq,
            r.c * b.qq - r.s * b.qp};
}

// Eigen's internal::real_2x2_jacobi_svd of the block: the left and right
// rotations that make it diagonal.
inline void real_2x2_jacobi_svd(Block m, Rotation& left, Rotation& right) {
    Rotation rot1{1, 0};
    const double t = m.pp + m.qq;
    const double d = m.qp - m.pq;
    if (!(std::abs(d) < consider_as_zero)) {
        const double u = t / d;
        const double u2 = u * u;
        if (one_is_lost(u2)) {
            // sqrt(1 + u²) is |u|, and u / |u| is ±1.
            rot1.s = 1 / std::abs(u);
            rot1.c = std::copysign(1.0, u);
        } else {
            const double tmp = std::sqrt(1 + u2);
            rot1.s = 1 / tmp;
            rot1.c = u / tmp;
        }
    }
    m = rotate_block_rows(m, rot1);
    right = make_jacobi(m.pp, m.pq, m.qq);
    // rot1 times the transpose of the right rotation, as JacobiRotation::operator*.
    const double rs = -right.s;
    left = {rot1.c * right.c - rot1.s * rs, rot1.c * rs + rot1.s * right.c};
}

// real_2x2_jacobi_svd of two blocks at once, a vector lane each, without
// branches: two chains of dependent divisions and square roots run side by
// side. The shortcuts of the scalar form are exact, so the formulas without
// them give the same bits.
inline void real_2x2_jacobi_svd_pair(const Block& b0, const Block& b1, Rotation* left,
                                     Rotation* right) {
    const double_pair pp = {b0.pp, b1.pp}, pq = {b0.pq, b1.pq}, qp = {b0.qp, b1.qp},
                      qq = {b0.qq, b1.qq};
    const double_pair one = {1, 1}, zero = {0, 0}, tiny = {consider_as_zero, consider_as_zero};
    // The rotation that makes the block symmetric, or none.
    const double_pair t = pp + qq;
    const double_pair d = qp - pq;
    const double_pair u = t / d;
    const double_pair tmp = _mm_sqrt_pd(one + u * u);
    const double_pair_mask none = ost::abs(d) < tiny;
    const double_pair s1 = select(none, zero, one / tmp);
    const double_pair c1 = select(none, one, u / tmp);
    // Its rows applied to the block (entries pp, pq, qq of the result).
    const double_pair_mask identity = (c1 == one) & (s1 == zero);
    const double_pair x = select(identity, pp, c1 * pp + s1 * qp);
    const double_pair y = select(identity, pq, c1 * pq + s1 * qq);
    const double_pair z = select(identity, qq, c1 * qq - s1 * pq);
    // makeJacobi(x, y, z).
    const double_pair ay = ost::abs(y);
    const double_pair deno = 2 * ay;
    const double_pair tau = (x - z) / deno;
    const double_pair w = _mm_sqrt_pd(tau * tau + one);
    const double_pair tt = one / select(tau > zero, tau + w, tau - w);
    const double_pair sign_t = select(tt > zero, one, -one);
    const double_pair n = one / _mm_sqrt_pd(tt * tt + one);
    const double_pair_mask flat = deno < tiny;
    const double_pair rc = select(flat, one, n);
    const double_pair rs = select(flat, zero, -sign_t * (y / ay) * ost::abs(tt) * n);
    // rot1 times the transpose of the right rotation.
    const double_pair lc = c1 * rc - s1 * -rs;
    const double_pair ls = c1 * -rs + s1 * rc;
    for (int k = 0; k < 2; ++k) {
        right[k] = {rc[k], rs[k]};
        left[k] = {lc[k], ls[k]};
    }
}

// The block after the left rotation of its rows and the right one (rt, the
// transposed rotation) of its columns.
inline Block rotate_block(Block b, Rotation left, Rotation rt) {
    return rotate_block_columns(rotate_block_rows(b, left), rt);
}

// One rotation pair applied as Eigen applies it: rows p, q of W, columns p,
// q of U, then columns p, q of W and V. The block b (W's entries before) is
// formed in registers and stored last, over the entries the rotations of
// whole rows and columns got wrong. Returns the new block.
template <int W, int N>
OST_INLINE Block apply_rotation(double* w, double* u, double* v, int p, int q, Block b,
                                Rotation left, Rotation rt) {
    constexpr int V = (N + W - 1) / W;
    if (!is_identity(left)) {
        rotate_rows<N>(w, p, q, left);
        rotate_columns<W, V>(u + p * ld, u + q * ld, left);
    }
    if (!is_identity(rt)) {
        rotate_columns<W, V>(w + p * ld, w + q * ld, rt);
        rotate_columns<W, V>(v + p * ld, v + q * ld, rt);
    }
    b = rotate_block(b, left, rt);
    w[p * ld + p] = b.pp;
    w[q * ld + p] = b.pq;
    w[p * ld + q] = b.qp;
    w[q * ld + q] = b.qq;
    return b;
}

// A rotation of the row after the current one, computed ahead: the block
// it was computed from, the rotation, and whether the pair was found above
// the threshold.
struct Ahead {
    Block block;
    Rotation left;
    Rotation right;
    bool rotates;
};

// Eigen's threshold above which a pair is rotated.
inline double threshold_of(double max_diag) { return maxi(consider_as_zero, precision * max_diag); }

// Whether a pair with off-diagonal entries x and y is rotated; false on
// NaN, so a sweep always ends.
inline bool above(double x, double y, double threshold) {
    return std::abs(x) > threshold || std::abs(y) > threshold;
}

// The rotations (left, right) applied to pair (p, q) whose block is b, and
// the running largest diagonal entry updated.
template <int W, int N>
OST_INLINE void apply_pair(double* w, double* u, double* v, int p, int q, Block b, Rotation left,
                           Rotation right, double& max_diag) {
    const Block nb = apply_rotation<W, N>(w, u, v, p, q, b, left, {right.c, -right.s});
    max_diag = maxi(max_diag, maxi(std::abs(nb.pp), std::abs(nb.qq)));
}

inline bool same_bits(const Block& a, const Block& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The rotation of pair (p, q) if it is above the threshold, applied as Eigen
// applies it. The rotation computed ahead serves where its block has the
// same bits as the pair's block now: a rotation depends on its block alone.
template <int W, int N>
OST_INLINE void rotate_pair(double* w, double* u, double* v, int p, int q, double& max_diag,
                            bool& finished, const Ahead* ahead) {
    if (!above(w[q * ld + p], w[p * ld + q], threshold_of(max_diag))) return;
    finished = false;
    const Block b = load_block(w, p, q);
    Rotation left, right;
    if (ahead && ahead->rotates && same_bits(b, ahead->block)) {
        left = ahead->left;
        right = ahead->right;
    } else {
        real_2x2_jacobi_svd(b, left, right);
    }
    apply_pair<W, N>(w, u, v, p, q, b, left, right, max_diag);
}

// Pair (r, j) of row r, ahead of its turn, while row r − 1 is rotated and
// once its pair (r − 1, j) has been: the block is W's as it will be at the
// pair's turn, that is with the rotations of pairs (r, k < j) found ahead
// applied to entries (r, j) and (j, r), whose partners (k, j) and (j, k)
// no rotation between now and then changes. `rr` is entry (r, r) so far.
// The threshold may grow before the pair's turn, which only makes the
// guess of a rotation wrong: its block then differs at the turn and the
// rotation is computed again. Sets the pair's `rotates` and block; the
// rotation is left to the caller.
inline bool block_ahead(const double* w, int r, int j, double rr, double threshold, Ahead* ahead) {
    double x = w[j * ld + r];
    double y = w[r * ld + j];
    for (int k = 0; k < j; ++k) {
        const Ahead& a = ahead[k];
        if (!a.rotates) continue;
        if (!is_identity(a.left)) x = a.left.c * x + a.left.s * w[j * ld + k];
        const Rotation rt{a.right.c, -a.right.s};
        if (!is_identity(rt)) y = rt.c * y + rt.s * w[k * ld + j];
    }
    Ahead& a = ahead[j];
    a.rotates = above(x, y, threshold);
    a.block = {rr, x, y, w[j * ld + j]};
    return a.rotates;
}

// Entry (r, r) after the pair ahead, if it rotates.
inline double diagonal_after(const Ahead& a, double rr) {
    return a.rotates ? rotate_block(a.block, a.left, {a.right.c, -a.right.s}).pp : rr;
}

// Eigen's sweeps until none rotates, on an N × N work matrix W with U and
// V. max_diag is its running largest diagonal entry, whose multiple decides
// which pairs are rotated. Each rotation ends a chain of dependent
// divisions and square roots. Rows go two at a time so that two chains
// run side by side: while the first row is rotated, the second row's
// rotations are found ahead, each with the first row's next one in the
// two lanes of a vector; the second row then mostly applies them.
template <int W, int N>
OST_INLINE void sweeps(double* w, double* u, double* v, double max_diag) {
    Ahead ahead[ld];
    bool finished = false;
    while (!finished) {
        finished = true;
        // Of an odd count of rows the shortest, row 1, goes alone.
        if (N % 2 == 0) rotate_pair<W, N>(w, u, v, 1, 0, max_diag, finished, nullptr);
        for (int p = N % 2 == 0 ? 2 : 1; p < N; p += 2) {
            const int r = p + 1;
            double rr = w[r * ld + r];
            for (int q = 0; q < p; ++q) {
                // (p, q) now and (r, q − 1) ahead.
                const double threshold = threshold_of(max_diag);
                const bool now = above(w[q * ld + p], w[p * ld + q], threshold);
                Ahead* const a = q > 0 ? &ahead[q - 1] : nullptr;
                const bool early = a && block_ahead(w, r, q - 1, rr, threshold, ahead);
                Block b;
                Rotation left, right;
                if (now) b = load_block(w, p, q);
                if (now && early) {
                    Rotation lefts[2], rights[2];
                    real_2x2_jacobi_svd_pair(b, a->block, lefts, rights);
                    left = lefts[0];
                    right = rights[0];
                    a->left = lefts[1];
                    a->right = rights[1];
                } else if (now) {
                    real_2x2_jacobi_svd(b, left, right);
                } else if (early) {
                    real_2x2_jacobi_svd(a->block, a->left, a->right);
                }
                if (a) rr = diagonal_after(*a, rr);
                if (now) {
                    finished = false;
                    apply_pair<W, N>(w, u, v, p, q, b, left, right, max_diag);
                }
            }
            // The last two pairs of row r ahead, one after the other.
            for (int j = p - 1; j <= p; ++j) {
                Ahead& a = ahead[j];
                if (block_ahead(w, r, j, rr, threshold_of(max_diag), ahead))
                    real_2x2_jacobi_svd(a.block, a.left, a.right);
                rr = diagonal_after(a, rr);
            }
            for (int q = 0; q < r; ++q)
                rotate_pair<W, N>(w, u, v, r, q, max_diag, finished, &ahead[q]);
        }
    }
}

template <int N>
void sweeps_sse2(double* w, double* u, double* v, double max_diag) {
    sweeps<2, N>(w, u, v, max_diag);
}

// Four lanes where the processor has them (no FMA: every lane rounds as the
// scalar operation).
template <int N>
[[gnu::target("avx")]] void sweeps_avx(double* w, double* u, double* v, double max_diag) {
    sweeps<4, N>(w, u, v, max_diag);
}

using SweepsFn = void (*)(double*, double*, double*, double);

template <int... N>
SweepsFn pick_sweeps(int n, bool avx, std::integer_sequence<int, N...>) {
    SweepsFn fn = nullptr;
    ((n == N ? (fn = avx ? &sweeps_avx<N> : &sweeps_sse2<N>) : nullptr), ...);
    return fn;
}

}  // namespace

SmallJacobiSvd::SmallJacobiSvd(Eigen::Index size, bool allow_avx)
    : size_(size), singular_(size), u_(size, size), v_(size, size) {
    if (size < 0 || size > max_size) throw std::invalid_argument("SmallJacobiSvd: size");
    // Four lanes where the machine's vectors have four or more (which
    // OST_VECTOR_LANES can narrow), else two.
    static const bool avx = machine_vector_lanes() >= 4;
    sweeps_ = pick_sweeps(static_cast<int>(size), avx && allow_avx,
                          std::make_integer_sequence<int, max_size + 1>());
    std::memset(w_, 0, sizeof w_);
    std::memset(uw_, 0, sizeof uw_);
    std::memset(vw_, 0, sizeof vw_);
}

bool SmallJacobiSvd::compute(const Eigen::MatrixXd& a) {
    const int n = static_cast<int>(size_);
    double scale = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double v = std::abs(a(i, j));
            if (!std::isfinite(v)) return false;
            scale = maxi(scale, v);
        }
    }
    if (scale == 0) scale = 1;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            w_[j * ld + i] = a(i, j) / scale;
            uw_[j * ld + i] = i == j ? 1.0 : 0.0;
            vw_[j * ld + i] = i == j ? 1.0 : 0.0;
        }
    }

    double max_diag = 0;
    for (int i = 0; i < n; ++i) max_diag = maxi(max_diag, std::abs(w_[i * ld + i]));

    if (n > 0) sweeps_(w_, uw_, vw_, max_diag);

    // Positive singular values; U's column flips with a negative one.
    double s[ld];
    for (int i = 0; i < n; ++i) {
        const double d = w_[i * ld + i];
        s[i] = std::abs(d);
        if (d < 0)
            for (int k = 0; k < n; ++k) uw_[i * ld + k] = -uw_[i * ld + k];
    }
    for (int i = 0; i < n; ++i) s[i] *= scale;

    // Decreasing order by selection (the first of equal maxima), swapping
    // U's and V's columns alike; the count of nonzero values.
    nonzero_ = n;
    for (int i = 0; i < n; ++i) {
        int pos = i;
        for (int k = i + 1; k < n; ++k)
            if (s[k] > s[pos]) pos = k;
        if (s[pos] == 0) {
            nonzero_ = i;
            break;
        }
        if (pos != i) {
            std::swap(s[i], s[pos]);
            for (int k = 0; k < n; ++k) {
                std::swap(uw_[i * ld + k], uw_[pos * ld + k]);
                std::swap(vw_[i * ld + k], vw_[pos * ld + k]);
            }
        }
    }
    for (int j = 0; j < n; ++j) {
        singular_(j) = s[j];
        for (int i = 0; i < n; ++i) {
            u_(i, j) = uw_[j * ld + i];
            v_(i, j) = vw_[j * ld + i];
        }
    }
    return true;
}

Eigen::Index SmallJacobiSvd::rank() const {
    if (size_ == 0) return 0;
    const double threshold = static_cast<double>(size_) * std::numeric_limits<double>::epsilon();
    const double premultiplied = maxi(singular_(0) * threshold, consider_as_zero);
    Eigen::Index i = nonzero_ - 1;
    while (i >= 0 && singular_(i) < premultiplied) --i;
    return i + 1;
}

}  // namespace ost
