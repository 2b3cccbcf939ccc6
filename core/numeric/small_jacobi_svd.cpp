#include "core/numeric/small_jacobi_svd.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <emmintrin.h>

#include "core/base/vector_lanes.h"
#include "core/numeric/double_pair.h"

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
template <int W>
using mask = typename VectorLanes<W>::mask;

// The row indices 0 … W − 1 of a vector's lanes (filled in place: a
// vector return would change the ABI without AVX).
template <int W>
OST_INLINE void lane_rows(mask<W>& lane) {
    for (int k = 0; k < W; ++k) lane[k] = k;
}

// Columns x, y ← c·x + s·y, c·y − s·x over the first V vectors of W rows;
// with Keep, rows lo … hi keep their entries. Each entry is Eigen's scalar
// and vector form alike: −s·x + c·y is c·y − s·x.
template <int W, int V, bool Keep = false>
OST_INLINE void rotate_columns(double* x, double* y, Rotation r, int lo = 0, int hi = -1) {
    // Broadcasts (x − 0 is x, −0 included).
    const vec<W> c = r.c - vec<W>{};
    const vec<W> s = r.s - vec<W>{};
#pragma GCC unroll 8
    for (int i = 0; i < V * W; i += W) {
        vec<W> xi, yi;
        std::memcpy(&xi, x + i, sizeof xi);
        std::memcpy(&yi, y + i, sizeof yi);
        vec<W> xo = c * xi + s * yi;
        vec<W> yo = c * yi - s * xi;
        if constexpr (Keep) {
            mask<W> row;
            lane_rows<W>(row);
            row += i;
            const mask<W> keep = (row >= lo) & (row <= hi);
            xo = reinterpret_cast<vec<W>>((reinterpret_cast<mask<W>>(xi) & keep) |
                                          (reinterpret_cast<mask<W>>(xo) & ~keep));
            yo = reinterpret_cast<vec<W>>((reinterpret_cast<mask<W>>(yi) & keep) |
                                          (reinterpret_cast<mask<W>>(yo) & ~keep));
        }
        std::memcpy(x + i, &xo, sizeof xo);
        std::memcpy(y + i, &yo, sizeof yo);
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
// after r from the right. Eigen skips an identity rotation; the callers
// check.
inline Block rotate_block_rows(Block b, Rotation r) {
    return {r.c * b.pp + r.s * b.qp, r.c * b.pq + r.s * b.qq, r.c * b.qp - r.s * b.pp,
            r.c * b.qq - r.s * b.pq};
}

inline Block rotate_block_columns(Block b, Rotation r) {
    return {r.c * b.pp + r.s * b.pq, r.c * b.pq - r.s * b.pp, r.c * b.qp + r.s * b.qq,
            r.c * b.qq - r.s * b.qp};
}

// Eigen's internal::real_2x2_jacobi_svd of the block: the left and right
// rotations that make it diagonal.
OST_INLINE void real_2x2_jacobi_svd(Block m, Rotation& left, Rotation& right) {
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
    if (!is_identity(rot1)) m = rotate_block_rows(m, rot1);
    right = make_jacobi(m.pp, m.pq, m.qq);
    // rot1 times the transpose of the right rotation, as JacobiRotation::operator*.
    const double rs = -right.s;
    left = {rot1.c * right.c - rot1.s * rs, rot1.c * rs + rot1.s * right.c};
}

// real_2x2_jacobi_svd of two blocks at once, a vector lane each, without
// branches: two chains of dependent divisions and square roots run side by
// side. The shortcuts of the scalar form are exact, so the formulas without
// them give the same bits.
OST_INLINE void real_2x2_jacobi_svd_pair(const Block& b0, const Block& b1, Rotation* left,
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

// One row of the wavefront below: row s, its next pair (s, pos), the
// largest diagonal entry its rotations made, and the rotations of its
// pairs so far (the right ones transposed, as applied to columns; `on`
// where one was applied and is not the identity).
struct WaveRow {
    int s;
    int pos;
    double row_max;
    Rotation left[ld];
    Rotation rt[ld];
    bool left_on[ld];
    bool rt_on[ld];
};

// Pair (s, j) updates rows s, j and columns s, j of W. Of these entries,
// those in columns (for the rows) or rows (for the columns) j + 2 … s − 1
// may still take updates from the rows above, which come first in Eigen's
// order; the pair leaves them to flush_pending. The rest it updates now,
// and all of U's and V's columns s, j. The block b (W's entries before) is
// formed in registers and stored last. Returns the new block.
template <int W, int N>
OST_INLINE Block apply_wave(double* w, double* u, double* v, int s, int j, Block b, Rotation left,
                            Rotation rt, bool left_on, bool rt_on) {
    constexpr int V = (N + W - 1) / W;
    if (left_on) {
        // Rows s, j as Eigen's rotation of rows: c·x + s·y, c·y − s·x, in
        // columns 0 … j − 1, j + 1 (unless it is s) and s + 1 … N − 1.
        double* const ws = w + s;
        double* const wj = w + j;
        const auto row_op = [&](int c) {
            const double x = ws[c * ld];
            const double y = wj[c * ld];
            ws[c * ld] = left.c * x + left.s * y;
            wj[c * ld] = left.c * y - left.s * x;
        };
        for (int c = 0; c < j; ++c) row_op(c);
        if (j + 1 < s) row_op(j + 1);
        for (int c = s + 1; c < N; ++c) row_op(c);
        rotate_columns<W, V>(u + s * ld, u + j * ld, left);
        b = rotate_block_rows(b, left);
    }
    if (rt_on) {
        rotate_columns<W, V, true>(w + s * ld, w + j * ld, rt, j + 2, s - 1);
        rotate_columns<W, V>(v + s * ld, v + j * ld, rt);
        b = rotate_block_columns(b, rt);
    }
    w[s * ld + s] = b.pp;
    w[j * ld + s] = b.pq;
    w[s * ld + j] = b.qp;
    w[j * ld + j] = b.qq;
    return b;
}

// The updates of column j + 1 and row j + 1 that row r's pairs k < j left
// pending, in their order. Due before pair (s, j): no row above updates
// these entries any more, and the pair's rotations update them next.
inline void flush_pending(double* w, const WaveRow& r, int j) {
    const int s = r.s;
    const int c = j + 1;
    if (c >= s) return;
    double xl = w[c * ld + s];
    double xr = w[s * ld + c];
    for (int k = 0; k < j; ++k) {
        if (r.left_on[k]) {
            const Rotation l = r.left[k];
            const double y = w[c * ld + k];
            w[c * ld + k] = l.c * y - l.s * xl;
            xl = l.c * xl + l.s * y;
        }
        if (r.rt_on[k]) {
            const Rotation t = r.rt[k];
            const double y = w[k * ld + c];
            w[k * ld + c] = t.c * y - t.s * xr;
            xr = t.c * xr + t.s * y;
        }
    }
    w[c * ld + s] = xl;
    w[s * ld + c] = xr;
}

// Eigen's threshold above which a pair is rotated.
inline double threshold_of(double max_diag) { return maxi(consider_as_zero, precision * max_diag); }

// Whether a pair with off-diagonal entries x and y is rotated; false on
// NaN, so a sweep always ends.
inline bool above(double x, double y, double threshold) {
    return std::abs(x) > threshold || std::abs(y) > threshold;
}

// Whether any off-diagonal entry of the N × N work matrix is above the
// threshold (false on NaN): if none is, a sweep rotates no pair.
template <int W, int N>
OST_INLINE bool any_above(const double* w, double threshold) {
    constexpr int V = (N + W - 1) / W;
    const vec<W> t = threshold - vec<W>{};
    mask<W> lane;
    lane_rows<W>(lane);
    mask<W> any = {};
    for (int c = 0; c < N; ++c)
        for (int i = 0; i < V * W; i += W) {
            vec<W> x;
            std::memcpy(&x, w + c * ld + i, sizeof x);
            const vec<W> a = x < 0 ? -x : x;
            any |= (a > t) & (lane + i != c);
        }
    for (int k = 0; k < W; ++k)
        if (any[k]) return true;
    return false;
}

// Eigen's sweeps until none rotates, on an N × N work matrix W with U and
// V, with the same operations on every entry in the same order.
//
// Each rotation ends a chain of dependent divisions and square roots. Pair
// (s, j) needs W after pairs (s − 1, j) and (s, j − 1), so up to four rows
// run as a wavefront, each at least a pair behind the row above, and the
// chains of a step run side by side. A row's pair waits for the row above
// to pass pair j + 1, since both update entry (s, j + 1).
//
// Whether a pair rotates depends on the largest diagonal entry so far in
// Eigen's order, which the rows above may still raise. A pair below the
// threshold known now is below it then; a pair above the threshold of the
// largest entry a diagonal can reach (the Frobenius norm, which rotations
// keep; twice it for rounding) is above it then. A pair between the two
// waits until it is the top row.
template <int W, int N>
OST_INLINE void sweeps(double* w, double* u, double* v, double max_diag) {
    constexpr int lanes = 4;
    struct Task {
        WaveRow* row;
        int j;
        bool rotates;
        Block block;
        Rotation left;
        Rotation right;
    };
    WaveRow rows[lanes];
    // The bound of the diagonal: the Frobenius norm, summed a vector at a time.
    vec<W> sums[N > 0 ? N : 1] = {};
    for (int c = 0; c < N; ++c)
        for (int i = 0; i < W * ((N + W - 1) / W); i += W) {
            vec<W> x;
            std::memcpy(&x, w + c * ld + i, sizeof x);
            sums[c] += x * x;
        }
    double f2 = 0;
    for (int c = 0; c < N; ++c)
        for (int k = 0; k < W; ++k) f2 += sums[c][k];
    const double sure = threshold_of(2 * std::sqrt(f2));
    bool finished = false;
    // The last sweep, which rotates nothing, at a glance.
    while (!finished && any_above<W, N>(w, threshold_of(max_diag))) {
        finished = true;
        double done_max = max_diag;
        int first = 0;
        int count = 0;
        int next = 1;
        while (next < N || count > 0) {
            if (count < lanes && next < N) {
                WaveRow& r = rows[(first + count++) % lanes];
                r.s = next++;
                r.pos = 0;
                r.row_max = 0;
            }
            // Which rows take their next pair, and whether it rotates.
            Task tasks[lanes];
            int n_tasks = 0;
            int above_now = 0;
            int above_pos = 0;
            double known = done_max;
            for (int k = 0; k < count; ++k) {
                WaveRow& r = rows[(first + k) % lanes];
                const int j = r.pos;
                known = maxi(known, r.row_max);
                bool go = k == 0 || (above_now >= std::min(j + 1, r.s - 1) &&
                                     above_pos >= std::min(j + 2, r.s - 1));
                bool rotates = false;
                if (go) {
                    const double x = w[j * ld + r.s];
                    const double y = w[r.s * ld + j];
                    if (above(x, y, threshold_of(known))) {
                        if (k == 0 || above(x, y, sure))
                            rotates = true;
                        else
                            go = false;
                    }
                }
                if (go) {
                    Task& t = tasks[n_tasks++];
                    t.row = &r;
                    t.j = j;
                    t.rotates = rotates;
                    if (rotates) t.block = load_block(w, r.s, j);
                }
                above_now = j;
                above_pos = go ? j + 1 : j;
            }
            // The rotations, two chains at a time.
            Task* pending = nullptr;
            for (int t = 0; t < n_tasks; ++t) {
                if (!tasks[t].rotates) continue;
                if (!pending) {
                    pending = &tasks[t];
                    continue;
                }
                Rotation lefts[2], rights[2];
                real_2x2_jacobi_svd_pair(pending->block, tasks[t].block, lefts, rights);
                pending->left = lefts[0];
                pending->right = rights[0];
                tasks[t].left = lefts[1];
                tasks[t].right = rights[1];
                pending = nullptr;
            }
            if (pending) real_2x2_jacobi_svd(pending->block, pending->left, pending->right);
            // Applied from the top row down, as Eigen's order has them.
            for (int t = 0; t < n_tasks; ++t) {
                const Task& task = tasks[t];
                WaveRow& r = *task.row;
                const int j = task.j;
                flush_pending(w, r, j);
                r.left_on[j] = false;
                r.rt_on[j] = false;
                if (task.rotates) {
                    finished = false;
                    const Rotation rt{task.right.c, -task.right.s};
                    const bool left_on = !is_identity(task.left);
                    const bool rt_on = !is_identity(rt);
                    const Block nb = apply_wave<W, N>(w, u, v, r.s, j, task.block, task.left, rt,
                                                      left_on, rt_on);
                    r.row_max = maxi(r.row_max, maxi(std::abs(nb.pp), std::abs(nb.qq)));
                    r.left[j] = task.left;
                    r.rt[j] = rt;
                    r.left_on[j] = left_on;
                    r.rt_on[j] = rt_on;
                }
                ++r.pos;
            }
            while (count > 0 && rows[first].pos == rows[first].s) {
                done_max = maxi(done_max, rows[first].row_max);
                first = (first + 1) % lanes;
                --count;
            }
        }
        max_diag = done_max;
    }
}

template <int N>
void sweeps_sse2(double* w, double* u, double* v, double max_diag) {
    sweeps<2, N>(w, u, v, max_diag);
}

// Four lanes where the processor has them, which implies AVX2 (no FMA:
// every lane rounds as the scalar operation).
template <int N>
[[gnu::target("avx2")]] void sweeps_avx2(double* w, double* u, double* v, double max_diag) {
    sweeps<4, N>(w, u, v, max_diag);
}

using SweepsFn = void (*)(double*, double*, double*, double);

template <int... N>
SweepsFn pick_sweeps(int n, bool avx, std::integer_sequence<int, N...>) {
    SweepsFn fn = nullptr;
    ((n == N ? (fn = avx ? &sweeps_avx2<N> : &sweeps_sse2<N>) : nullptr), ...);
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
