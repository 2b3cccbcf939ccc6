/*
 * Computes real FFTs of power-of-two length n through a complex FFT of n/2 points, even samples as
 * real parts and odd ones as imaginary parts. The constructor tabulates the factors and twiddles
 * of Eigen's kissfft. A forward transform goes gather, run_stages, unpack_forward; an inverse goes
 * pack_inverse, gather, run_stages, write_out. Spectra live in the scratch a_ and the inverse's
 * time points in b_, so one object runs one transform at a time, while copies share the plan. Each
 * transform runs first without checks on its vector products and is repeated with them if its
 * result holds a NaN.
 */
#include "core/numeric/real_fft.h"

#include <bit>
#include <complex>
#include <cstring>
#include <stdexcept>

#include <unsupported/Eigen/FFT>

#include "core/base/huge_pages.h"
#include "core/base/vector_lanes.h"

namespace ost {

// Vectors cross no function boundary but within one target.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using Complex = std::complex<double>;

// The real-FFT twiddles of the library's own code, so they have its bits.
struct LibraryRealTwiddles : Eigen::internal::kissfft_impl<double> {
    using kissfft_impl::real_twiddles;
};

// W doubles handled as one value, so that each pass is written once for the widths 2, 4 and 8.
// Width 1 has its own specialization.
template <int W>
struct Lanes {
    using vec = typename VectorLanes<W>::vec;
    using mask = typename VectorLanes<W>::mask;
    [[gnu::always_inline]] static vec load(const double* p) {
        vec v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void store(double* p, vec v) { std::memcpy(p, &v, sizeof v); }
    [[gnu::always_inline]] static vec reversed(vec v) {
        if constexpr (W == 2)
            return __builtin_shufflevector(v, v, 1, 0);
        else if constexpr (W == 4)
            return __builtin_shufflevector(v, v, 3, 2, 1, 0);
        else
            return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    }
    // Whether a lane of a or of b is NaN.
    [[gnu::always_inline]] static bool any_nan(vec a, vec b) {
        // NaN is the one value unequal to itself, and a comparison sets all bits of a lane where
        // it holds. Building with -ffinite-math-only would let the compiler drop this test and the
        // one in has_nan.
        const mask m = (a != a) | (b != b);
        std::int64_t any = 0;
        for (int j = 0; j < W; ++j) any |= m[j];
        return any != 0;
    }
};

// Plain doubles under the same interface, for what the vector widths leave over.
template <>
struct Lanes<1> {
    using vec = double;
    [[gnu::always_inline]] static vec load(const double* p) { return *p; }
    [[gnu::always_inline]] static void store(double* p, vec v) { *p = v; }
    [[gnu::always_inline]] static vec reversed(vec v) { return v; }
    [[gnu::always_inline]] static bool any_nan(vec a, vec b) { return a != a || b != b; }
};

// Lanes whose product came out NaN get the product of std::complex, which
// then recovers infinities as the library's multiplication does.
[[gnu::noinline]] void fix_products(int w, const double* ar, const double* ai, const double* br,
                                    const double* bi, double* xr, double* xi) {
    for (int j = 0; j < w; ++j) {
        if (!(xr[j] != xr[j] || xi[j] != xi[j])) continue;
        // For example (inf + i·inf)·(1 + 0i) is NaN in both parts by the plain formula, because of
        // inf·0, and infinite in both here.
        const Complex z = Complex(ar[j], ai[j]) * Complex(br[j], bi[j]);
        xr[j] = z.real();
        xi[j] = z.imag();
    }
}

// x = a·b as std::complex multiplies: (ar·br − ai·bi, ar·bi + ai·br), and
// where that is NaN, as its recovery of infinities has it. Without C the
// recovery is left out: a NaN product cannot vanish from the results, and
// a transform whose results hold a NaN is run again checked.
template <int W, bool C, class V>
[[gnu::always_inline]] inline void cmul(V ar, V ai, V br, V bi, V& xr, V& xi) {
    // The operands arrive by value, so a caller may name the same variables as inputs and outputs,
    // as unpack_pairs does with skr and ski.
    xr = ar * br - ai * bi;
    xi = ar * bi + ai * br;
    if (C && Lanes<W>::any_nan(xr, xi)) [[unlikely]] {
        double a[4][W], x[2][W];
        std::memcpy(a[0], &ar, sizeof(V));
        std::memcpy(a[1], &ai, sizeof(V));
        std::memcpy(a[2], &br, sizeof(V));
        std::memcpy(a[3], &bi, sizeof(V));
        std::memcpy(x[0], &xr, sizeof(V));
        std::memcpy(x[1], &xi, sizeof(V));
        fix_products(W, a[0], a[1], a[2], a[3], x[0], x[1]);
        std::memcpy(&xr, x[0], sizeof(V));
        std::memcpy(&xi, x[1], sizeof(V));
    }
}

// One radix-4 butterfly on W points side by side (the library's bfly4):
// f[q] are the four inputs, t[q] the twiddles of inputs 1..3.
template <int W, bool C, class V>
[[gnu::always_inline]] inline void butterfly4(V (&fr)[4], V (&fi)[4], const V (&tr)[3],
                                              const V (&ti)[3], double nii) {
    V s0r, s0i, s1r, s1i, s2r, s2i;
    cmul<W, C>(fr[1], fi[1], tr[0], ti[0], s0r, s0i);
    cmul<W, C>(fr[2], fi[2], tr[1], ti[1], s1r, s1i);
    cmul<W, C>(fr[3], fi[3], tr[2], ti[2], s2r, s2i);
    const V s5r = fr[0] - s1r, s5i = fi[0] - s1i;
    fr[0] = fr[0] + s1r;
    fi[0] = fi[0] + s1i;
    const V s3r = s0r + s2r, s3i = s0i + s2i;
    const V d4r = s0r - s2r, d4i = s0i - s2i;
    // s4 is d4 times −i·nii, where nii is 1 forward and −1 inverse. With inputs (0, 1, 0, 0), unit
    // twiddles and nii = 1, d4 = 1 and s4 = −i, and the outputs are 1, −i, −1, i.
    const V s4r = d4i * nii, s4i = -d4r * nii;
    fr[2] = fr[0] - s3r;
    fi[2] = fi[0] - s3i;
    fr[0] = fr[0] + s3r;
    fi[0] = fi[0] + s3i;
    fr[1] = s5r + s4r;
    fi[1] = s5i + s4i;
    fr[3] = s5r - s4r;
    fi[3] = s5i - s4i;
}

// The library's bfly2.
template <int W, bool C, class V>
[[gnu::always_inline]] inline void butterfly2(V (&fr)[4], V (&fi)[4], const V (&tr)[3],
                                              const V (&ti)[3]) {
    V tr0, ti0;
    cmul<W, C>(fr[1], fi[1], tr[0], ti[0], tr0, ti0);
    fr[1] = fr[0] - tr0;
    fi[1] = fi[0] - ti0;
    fr[0] = fr[0] + tr0;
    fi[0] = fi[0] + ti0;
}

// One stage on the split arrays: groups of radix·m points, butterfly k of a
// group on its points k + q·m with the twiddles tw[(q − 1)·2m + k] (real)
// and tw[(q − 1)·2m + m + k] (imaginary). m is a multiple of W.
// With Conj the imaginary twiddles are read as 0 − t: the inverse's from
// the forward's.
template <int W, bool C, int R, bool Conj>
[[gnu::always_inline]] inline void stage_radix(double* re, double* im, size_t n, size_t m,
                                               const double* tw, double nii) {
    constexpr int radix = R;
    using L = Lanes<W>;
    using V = typename L::vec;
    // Works in place: each step loads all its points before it stores any, and different k touch
    // different points. For n = 32, radix 4 and m = 8 there is one group, whose butterfly 3
    // combines points 3, 11, 19 and 27.
    for (size_t g = 0; g < n; g += size_t(radix) * m)
        for (size_t k = 0; k < m; k += W) {
            V fr[4], fi[4], tr[3], ti[3];
            for (int q = 0; q < radix; ++q) {
                fr[q] = L::load(re + g + k + size_t(q) * m);
                fi[q] = L::load(im + g + k + size_t(q) * m);
            }
            for (int q = 0; q + 1 < radix; ++q) {
                // Here q counts from 0, so it is the layout's q − 1. With m = 8 the twiddle of
                // input 2 for k = 3 is tw[16 + 3] and tw[16 + 8 + 3].
                tr[q] = L::load(tw + size_t(q) * 2 * m + k);
                ti[q] = L::load(tw + size_t(q) * 2 * m + m + k);
                // 0.0 − t gives +0 for a zero of either sign, where −t would turn +0 into −0. The
                // constructor compares bits with this same form before it drops the inverse's
                // table, so the two must stay alike.
                if constexpr (Conj) ti[q] = 0.0 - ti[q];
            }
            if constexpr (R == 4)
                butterfly4<W, C>(fr, fi, tr, ti, nii);
            else
                butterfly2<W, C>(fr, fi, tr, ti);
            for (int q = 0; q < radix; ++q) {
                L::store(re + g + k + size_t(q) * m, fr[q]);
                L::store(im + g + k + size_t(q) * m, fi[q]);
            }
        }
}

template <int W, bool C>
[[gnu::always_inline]] inline void stage_lanes(double* re, double* im, size_t n, int radix,
                                               size_t m, const double* tw, double nii, bool conj) {
    if (radix == 4)
        conj ? stage_radix<W, C, 4, true>(re, im, n, m, tw, nii)
             : stage_radix<W, C, 4, false>(re, im, n, m, tw, nii);
    else
        conj ? stage_radix<W, C, 2, true>(re, im, n, m, tw, nii)
             : stage_radix<W, C, 2, false>(re, im, n, m, tw, nii);
}

// The bins k .. k + W − 1 and their partners n/2 − k, read in reverse, as
// the sums z_k + conj(z_p) and differences z_k − conj(z_p) both packings use.
template <int W>
[[gnu::always_inline]] inline void pair_sums(const double* re, const double* im, size_t k, size_t p,
                                             typename Lanes<W>::vec& sr, typename Lanes<W>::vec& si,
                                             typename Lanes<W>::vec& dr,
                                             typename Lanes<W>::vec& di) {
    using L = Lanes<W>;
    using V = typename L::vec;
    const V zkr = L::load(re + k), zki = L::load(im + k);
    // For half = 16, k = 1 and W = 4, p is 12: the load takes bins 12..15, and the reversal lines
    // up 15, 14, 13, 12 with 1, 2, 3, 4.
    const V znr = L::reversed(L::load(re + p)), zni = L::reversed(L::load(im + p));
    const V nzi = -zni;
    sr = zkr + znr;
    si = zki + nzi;
    dr = zkr - znr;
    di = zki - nzi;
}

// The unpacking of the forward real FFT (the library's loop over k and
// n/2 − k), for the pairs k .. k + W − 1, each bin then multiplied by the
// kernel's when one is given (kre non-null).
template <int W, bool C>
[[gnu::always_inline]] inline void unpack_pairs(double* re, double* im, size_t half, size_t k,
                                                const double* rr, const double* ri,
                                                const double* kre, const double* kim) {
    using L = Lanes<W>;
    using V = typename L::vec;
    const size_t p = half - k - (W - 1);  // the partners, in reverse
    V f1r, f1i, f2r, f2i;
    pair_sums<W>(re, im, k, p, f1r, f1i, f2r, f2i);
    V twr, twi;
    cmul<W, C>(f2r, f2i, L::load(rr + k), L::load(ri + k), twr, twi);
    // With f1 the sum and tw the twiddled difference, bin k is (f1 + tw)/2 and its partner is
    // conj((f1 − tw)/2), so one twiddle product serves both.
    V skr = (f1r + twr) * 0.5, ski = (f1i + twi) * 0.5;
    V snr = (f1r - twr) * 0.5, sni = -(f1i - twi) * 0.5;
    if (kre) {
        cmul<W, C>(skr, ski, L::load(kre + k), L::load(kim + k), skr, ski);
        cmul<W, C>(snr, sni, L::reversed(L::load(kre + p)), L::reversed(L::load(kim + p)), snr,
                   sni);
    }
    L::store(re + k, skr);
    L::store(im + k, ski);
    L::store(re + p, L::reversed(snr));
    L::store(im + p, L::reversed(sni));
}

// The packing of the inverse real FFT for the pairs k .. k + W − 1.
template <int W, bool C>
[[gnu::always_inline]] inline void pack_pairs(double* re, double* im, size_t half, size_t k,
                                              const double* rr, const double* ri) {
    using L = Lanes<W>;
    using V = typename L::vec;
    const size_t p = half - k - (W - 1);
    V fer, fei, tmr, tmi;
    pair_sums<W>(re, im, k, p, fer, fei, tmr, tmi);
    V for_, foi;
    cmul<W, C>(tmr, tmi, L::load(rr + k), -L::load(ri + k), for_, foi);
    // Nothing is halved here, unlike in unpack_pairs, so the points come out doubled. The unscaled
    // inverse transform adds a factor n/2, and write_out divides by the product, n.
    L::store(re + k, fer + for_);
    L::store(im + k, fei + foi);
    L::store(re + p, L::reversed(fer - for_));
    L::store(im + p, L::reversed(-(fei - foi)));
}

// Runs the pairs in full vectors and returns the first k not done, which the caller finishes
// singly. It starts at 1 because bin 0 is handled apart, and goes on only while k + W ≤ half/2, so
// that a block never overlaps its partners. For half = 16 and W = 4 it does k = 1..4 and returns
// 5.
template <int W, bool C>
[[gnu::always_inline]] inline size_t unpack_lanes(double* re, double* im, size_t half,
                                                  const double* rr, const double* ri,
                                                  const double* kre, const double* kim) {
    size_t k = 1;
    for (; k + W <= half / 2; k += W) unpack_pairs<W, C>(re, im, half, k, rr, ri, kre, kim);
    return k;
}
template <int W, bool C>
[[gnu::always_inline]] inline size_t pack_lanes(double* re, double* im, size_t half,
                                                const double* rr, const double* ri) {
    size_t k = 1;
    for (; k + W <= half / 2; k += W) pack_pairs<W, C>(re, im, half, k, rr, ri);
    return k;
}

// The passes at each vector width, checked (C) or not, each built for the
// instructions its width needs (ISA: the target attribute, or nothing).
#define OST_FFT_PASSES(suffix, W, ISA)                                                        \
    ISA void stage_##suffix(bool c, double* re, double* im, size_t n, int radix, size_t m,    \
                            const double* tw, double nii, bool conj) {                        \
        c ? stage_lanes<W, true>(re, im, n, radix, m, tw, nii, conj)                          \
          : stage_lanes<W, false>(re, im, n, radix, m, tw, nii, conj);                        \
    }                                                                                         \
    ISA size_t unpack_##suffix(bool c, double* re, double* im, size_t half, const double* rr, \
                               const double* ri, const double* kre, const double* kim) {      \
        return c ? unpack_lanes<W, true>(re, im, half, rr, ri, kre, kim)                      \
                 : unpack_lanes<W, false>(re, im, half, rr, ri, kre, kim);                    \
    }                                                                                         \
    ISA size_t pack_##suffix(bool c, double* re, double* im, size_t half, const double* rr,   \
                             const double* ri) {                                              \
        return c ? pack_lanes<W, true>(re, im, half, rr, ri)                                  \
                 : pack_lanes<W, false>(re, im, half, rr, ri);                                \
    }
// The AVX2 and AVX-512 versions may be called only where machine_vector_lanes() reports at least 4
// or 8 lanes; on a processor without these instructions they would fault. The templates inside are
// always_inline, so they are compiled for the target of these functions.
OST_FFT_PASSES(sse2, 2, )
OST_FFT_PASSES(avx2, 4, [[gnu::target("avx2")]])
OST_FFT_PASSES(avx512, 8, [[gnu::target("avx512f")]])
#undef OST_FFT_PASSES

// The gather of the inputs with the single-butterfly last stage (radix P),
// four groups side by side: the groups d·G/4 + r, d < 4, whose inputs
// start[r] + d are neighbours, so a whole cache line of the input is read
// at once. Input point j is at re[j], im[j], or with `interleaved` at re[2j],
// re[2j + 1]; the point q of a group lies `step` points after point q − 1.
// Unchecked: a NaN product is caught by the transform's check.
template <int P>
[[gnu::always_inline]] inline void gather_quads(const double* re, const double* im,
                                                bool interleaved, size_t step,
                                                const uint32_t* start, size_t quarter,
                                                double* out_re, double* out_im, double nii) {
    using L = Lanes<4>;
    using V = L::vec;
    // The unit twiddles are multiplied in, not skipped: an infinity in one of the points 1 to P −
    // 1 gives inf·0 = NaN, which makes the transform run again checked.
    const V one = {1, 1, 1, 1}, zero = {0, 0, 0, 0};
    const V tr[3] = {one, one, one}, ti[3] = {zero, zero, zero};
    for (size_t r = 0; r < quarter; ++r) {
        V fr[4], fi[4];
        for (int q = 0; q < P; ++q) {
            const size_t j = size_t(start[r]) + size_t(q) * step;
            if (interleaved) {
                // Four points lie in memory as r0 i0 r1 i1, r2 i2 r3 i3: the even positions go to
                // fr, the odd ones to fi.
                const V lo = L::load(re + 2 * j), hi = L::load(re + 2 * j + 4);
                fr[q] = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
                fi[q] = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
            } else {
                fr[q] = L::load(re + j);
                fi[q] = L::load(im + j);
            }
        }
        if constexpr (P == 4)
            butterfly4<4, false>(fr, fi, tr, ti, nii);
        else
            butterfly2<4, false>(fr, fi, tr, ti);
        // Lane d holds group d·quarter + r: its P results are contiguous.
        for (int part = 0; part < 2; ++part) {
            const V* f = part == 0 ? fr : fi;
            double* out = part == 0 ? out_re : out_im;
            // A 4×4 transpose: f[q] holds result q of four groups, while each store wants results
            // 0..3 of one group. t0 is f0[0] f1[0] f0[1] f1[1], and its first half joined with
            // that of t2 is group r.
            if constexpr (P == 4) {
                const V t0 = __builtin_shufflevector(f[0], f[1], 0, 4, 1, 5);
                const V t1 = __builtin_shufflevector(f[0], f[1], 2, 6, 3, 7);
                const V t2 = __builtin_shufflevector(f[2], f[3], 0, 4, 1, 5);
                const V t3 = __builtin_shufflevector(f[2], f[3], 2, 6, 3, 7);
                L::store(out + (0 * quarter + r) * 4, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
                L::store(out + (1 * quarter + r) * 4, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
                L::store(out + (2 * quarter + r) * 4, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
                L::store(out + (3 * quarter + r) * 4, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
            } else {
                const V t0 = __builtin_shufflevector(f[0], f[1], 0, 4, 1, 5);
                const V t1 = __builtin_shufflevector(f[0], f[1], 2, 6, 3, 7);
                const auto* h0 = reinterpret_cast<const char*>(&t0);
                const auto* h1 = reinterpret_cast<const char*>(&t1);
                constexpr size_t half = 2 * sizeof(double);
                std::memcpy(out + (0 * quarter + r) * 2, h0, half);
                std::memcpy(out + (1 * quarter + r) * 2, h0 + half, half);
                std::memcpy(out + (2 * quarter + r) * 2, h1, half);
                std::memcpy(out + (3 * quarter + r) * 2, h1 + half, half);
            }
        }
    }
}

[[gnu::target("avx2")]] void gather_quads_avx2(int p, const double* re, const double* im,
                                               bool interleaved, size_t step, const uint32_t* start,
                                               size_t quarter, double* out_re, double* out_im,
                                               double nii) {
    if (p == 4)
        gather_quads<4>(re, im, interleaved, step, start, quarter, out_re, out_im, nii);
    else
        gather_quads<2>(re, im, interleaved, step, start, quarter, out_re, out_im, nii);
}

}  // namespace

// Builds the plan, which later calls only read, and then the scratch. The stages are cut out of
// Eigen's kissfft plan for each direction, all but the last, which gather does while it reads the
// input.
RealFft::RealFft(size_t n) : n_(n), half_(n / 2), plan_(std::make_shared<Plan>()) {
    // The upper bound keeps the int conversions and the uint32_t group starts in range. The
    // smallest n, 8, leaves half = 4: a single radix-4 group and no further stages.
    if (n < 8 || !std::has_single_bit(n) || n > (size_t(1) << 30))
        throw std::invalid_argument("RealFft: the length must be a power of two from 8 on");
    const int N = int(half_);
    for (int dir = 0; dir < 2; ++dir) {
        Eigen::internal::kiss_cpx_fft<double> plan;
        plan.make_twiddles(N, dir == 1);
        plan.factorize(N);
        const size_t count = plan.m_stageRadix.size();
        // The product of the radices before this stage, which is the step through the full twiddle
        // table. For half = 32 the radices are 4, 4, 2 with remainders 8, 2, 1: stage 1 has
        // fstride 4, and its k = 1, q = 3 takes entry 12.
        size_t fstride = 1;
        for (size_t s = 0; s + 1 < count; ++s) {
            Stage stage;
            stage.radix = plan.m_stageRadix[s];
            stage.m = size_t(plan.m_stageRemainder[s]);
            const size_t m = stage.m;
            stage.twiddles.resize(size_t(stage.radix - 1) * 2 * m);
            for (int q = 1; q < stage.radix; ++q)
                for (size_t k = 0; k < m; ++k) {
                    const Complex t = plan.m_twiddles[k * fstride * size_t(q)];
                    stage.twiddles[size_t(q - 1) * 2 * m + k] = t.real();
                    stage.twiddles[size_t(q - 1) * 2 * m + m + k] = t.imag();
                }
            plan_->stages[dir].push_back(std::move(stage));
            fstride *= size_t(plan.m_stageRadix[s]);
        }
        plan_->last_radix = plan.m_stageRadix.back();
        if (dir == 0) {
            // Where the library's recursion reads the inputs of each group
            // of the last stage: input start + q·stride for point q.
            plan_->leaf_start.resize(half_ / size_t(plan_->last_radix));
            std::vector<int> radix = plan.m_stageRadix;
            std::vector<int> rem = plan.m_stageRemainder;
            // Descends until m is 1, carrying the output position, the first input and the input
            // stride. For half = 8 (radices 4, 2) the starts are 0, 1, 2, 3, and group 1 reads
            // points 1 and 5.
            auto fill = [&](auto& self, size_t s, size_t out, size_t in, size_t stride) -> void {
                const size_t p = size_t(radix[s]), m = size_t(rem[s]);
                if (m == 1) {
                    plan_->leaf_start[out / p] = uint32_t(in);
                    return;
                }
                for (size_t q = 0; q < p; ++q)
                    self(self, s + 1, out + q * m, in + q * stride, stride * p);
            };
            fill(fill, 0, 0, 0, 1);
        }
    }
    // The inverse's twiddles are the forward's conjugates, imaginary parts
    // 0 − t to the bit, where the library's formulas give that: then only
    // the forward's are kept.
    bool conjugate = true;
    // Compares bits, not values, so −0 against +0 counts as a difference. One mismatch in any
    // stage keeps both tables.
    for (size_t s = 0; s < plan_->stages[0].size() && conjugate; ++s) {
        const Stage& f = plan_->stages[0][s];
        const Stage& i = plan_->stages[1][s];
        const size_t m = f.m;
        for (size_t j = 0; j < f.twiddles.size() && conjugate; ++j) {
            // Blocks of m real and m imaginary parts alternate, so an odd j / m marks an imaginary
            // part.
            const double v = (j / m) % 2 == 0 ? f.twiddles[j] : 0.0 - f.twiddles[j];
            conjugate = std::memcmp(&v, &i.twiddles[j], sizeof v) == 0;
        }
    }
    // The swap with an empty vector gives the memory back. The Stage entries themselves stay,
    // since run_stages still takes the inverse's radix and m from them.
    if (conjugate)
        for (Stage& s : plan_->stages[1]) std::vector<double>().swap(s.twiddles);
    plan_->conjugate_inverse = conjugate;
    LibraryRealTwiddles library;
    // The pointer leads into the local object, so the values are copied out. The library keeps bin
    // k at k − 1; the shift lets the passes index by k, and slot 0 is never read.
    const Complex* rtw = library.real_twiddles(int(n / 4));
    plan_->real_re.assign(n / 4 + 1, 0.0);
    plan_->real_im.assign(n / 4 + 1, 0.0);
    for (size_t k = 1; k <= n / 4; ++k) {
        plan_->real_re[k] = rtw[k - 1].real();
        plan_->real_im[k] = rtw[k - 1].imag();
    }
    allocate();
}

void RealFft::allocate() {
    // Every transform writes them in full before reading.
    a_ = std::make_unique_for_overwrite<double[]>(2 * (half_ + 1));
    b_ = std::make_unique_for_overwrite<double[]>(2 * half_);
    advise_huge_pages(a_.get(), 2 * (half_ + 1) * sizeof(double));
    advise_huge_pages(b_.get(), 2 * half_ * sizeof(double));
}

// Shares the plan, which does not change after construction, and takes fresh scratch; its contents
// are not copied, because no result is kept there between calls.
RealFft::RealFft(const RealFft& other) : n_(other.n_), half_(other.half_), plan_(other.plan_) {
    allocate();
}

// Reads the half-length complex input in the recursion's order and does the last-stage butterflies
// at once, into a_ for dir 0 and b_ for dir 1. Input and output must be different buffers, since
// the points change places. Point j is at re[j·stride] and im[j·stride].
void RealFft::gather(const double* re, const double* im, size_t stride, int dir, bool checked) {
    if (checked)
        gather_with<true>(re, im, stride, dir);
    else
        gather_with<false>(re, im, stride, dir);
}

template <bool C>
void RealFft::gather_with(const double* re, const double* im, size_t stride, int dir) {
    double* out_re = dir == 0 ? a_re() : b_re();
    double* out_im = dir == 0 ? a_im() : b_im();
    const size_t p = size_t(plan_->last_radix);
    // With n = 16, last radix 2 and stride 2 the step is 8: group 1 takes in[2], in[3] as one
    // point and in[10], in[11] as the other.
    const size_t step = half_ / p * stride;
    const double nii = dir == 0 ? 1 : -1;
    const size_t groups = plan_->leaf_start.size();
    // The quad version relies on a first radix of 4, which makes groups a quarter apart start at
    // neighbouring inputs. For half = 32 the starts are 0, 4, 8, 12, 1, 5, 9, 13 and so on, so
    // groups 0, 4, 8, 12 begin at 0, 1, 2, 3. It has no checked form, so the checked run takes the
    // loop below.
    if (!C && machine_vector_lanes() >= 4 && groups % 4 == 0 && !plan_->stages[0].empty() &&
        plan_->stages[0][0].radix == 4) {
        gather_quads_avx2(int(p), re, im, stride == 2, half_ / p, plan_->leaf_start.data(),
                          groups / 4, out_re, out_im, nii);
        return;
    }
    // The twiddle of every point of a single-butterfly group is the first.
    const double one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    for (size_t g = 0; g < groups; ++g) {
        const size_t at = size_t(plan_->leaf_start[g]) * stride;
        double fr[4], fi[4];
        for (size_t q = 0; q < p; ++q) {
            fr[q] = re[at + q * step];
            fi[q] = im[at + q * step];
        }
        if (p == 4)
            butterfly4<1, C>(fr, fi, one, zero, nii);
        else
            butterfly2<1, C>(fr, fi, one, zero);
        for (size_t q = 0; q < p; ++q) {
            out_re[g * p + q] = fr[q];
            out_im[g * p + q] = fi[q];
        }
    }
}

void RealFft::run_stages(int dir, bool checked) {
    double* re = dir == 0 ? a_re() : b_re();
    double* im = dir == 0 ? a_im() : b_im();
    const double nii = dir == 0 ? 1 : -1;
    const int lanes = machine_vector_lanes();
    // Last stage first: the library recombines the smallest groups first.
    for (size_t s = plan_->stages[dir].size(); s-- > 0;) {
        const Stage& st = plan_->stages[dir][s];
        const bool conj = dir == 1 && plan_->conjugate_inverse;
        const double* tw = (conj ? plan_->stages[0][s] : st).twiddles.data();
        // A width may be used only if it divides m, because stage_radix steps k by it. For half =
        // 32 the m = 2 stage comes first, two lanes at a time, and the m = 8 stage can then use up
        // to eight.
        if (lanes >= 8 && st.m % 8 == 0)
            stage_avx512(checked, re, im, half_, st.radix, st.m, tw, nii, conj);
        else if (lanes >= 4 && st.m % 4 == 0)
            stage_avx2(checked, re, im, half_, st.radix, st.m, tw, nii, conj);
        else if (st.m % 2 == 0)
            stage_sse2(checked, re, im, half_, st.radix, st.m, tw, nii, conj);
        else
            stage_lanes<1, true>(re, im, half_, st.radix, st.m, tw, nii, conj);
    }
}

// Turns the half-length transform in a_ into bins 0..half of the real input's spectrum, in place,
// times the kernel if one is given. The kernel must then have half + 1 bins too.
void RealFft::unpack_forward(const double* kre, const double* kim, bool checked) {
    double* re = a_re();
    double* im = a_im();
    const size_t half = half_;
    const double* rr = plan_->real_re.data();
    const double* ri = plan_->real_im.data();
    const double z0r = re[0], z0i = im[0];
    const int lanes = machine_vector_lanes();
    size_t k = lanes >= 8   ? unpack_avx512(checked, re, im, half, rr, ri, kre, kim)
               : lanes >= 4 ? unpack_avx2(checked, re, im, half, rr, ri, kre, kim)
                            : unpack_sse2(checked, re, im, half, rr, ri, kre, kim);
    // At most W − 1 pairs are left over by the vector loop. They are checked in both runs.
    for (; k < half / 2; ++k) unpack_pairs<1, true>(re, im, half, k, rr, ri, kre, kim);
    {
        // The middle bin is its own partner: the second result stays.
        const size_t h = half / 2;
        double f1r, f1i, f2r, f2i, twr, twi;
        pair_sums<1>(re, im, h, h, f1r, f1i, f2r, f2i);
        cmul<1, true>(f2r, f2i, rr[h], ri[h], twr, twi);
        double snr = (f1r - twr) * 0.5, sni = -(f1i - twi) * 0.5;
        if (kre) cmul<1, true>(snr, sni, kre[h], kim[h], snr, sni);
        re[h] = snr;
        im[h] = sni;
    }
    // Bin 0 is the sum of all even and odd samples, bin half the even sum minus the odd one, both
    // real. For n = 8 and all ones, z0 = 4 + 4i gives 8 and 0.
    double dcr = z0r + z0i, dci = 0, nyr = z0r - z0i, nyi = 0;
    if (kre) {
        cmul<1, true>(dcr, dci, kre[0], kim[0], dcr, dci);
        cmul<1, true>(nyr, nyi, kre[half], kim[half], nyr, nyi);
    }
    re[0] = dcr;
    im[0] = dci;
    re[half] = nyr;
    im[half] = nyi;
}

// Undoes unpack_forward in place, up to a factor of 2.
void RealFft::pack_inverse(bool checked) {
    double* re = a_re();
    double* im = a_im();
    const size_t half = half_;
    const double* rr = plan_->real_re.data();
    const double* ri = plan_->real_im.data();
    // Only the real parts of bins 0 and half enter. Their imaginary parts, zero in the spectrum of
    // a real signal, are not read.
    const double first_re = re[0] + re[half], first_im = re[0] - re[half];
    const int lanes = machine_vector_lanes();
    size_t k = lanes >= 8   ? pack_avx512(checked, re, im, half, rr, ri)
               : lanes >= 4 ? pack_avx2(checked, re, im, half, rr, ri)
                            : pack_sse2(checked, re, im, half, rr, ri);
    for (; k < half / 2; ++k) pack_pairs<1, true>(re, im, half, k, rr, ri);
    {
        const size_t h = half / 2;
        double fer, fei, tmr, tmi, for_, foi;
        pair_sums<1>(re, im, h, h, fer, fei, tmr, tmi);
        cmul<1, true>(tmr, tmi, rr[h], -ri[h], for_, foi);
        re[h] = fer - for_;
        im[h] = -(fei - foi);
    }
    // Bin half keeps its old value, which does no harm because gather reads just points 0..half −
    // 1.
    re[0] = first_re;
    im[0] = first_im;
}

// Writes samples first .. first + count − 1, so first + count may not exceed n; a count of 0
// writes nothing. Sample t is the real part of point t/2 if t is even and the imaginary part if
// odd: first = 3, count = 4 gives im[1], re[2], im[2], re[3].
void RealFft::write_out(size_t first, size_t count, double* out) const {
    const double scale = 1. / int(n_);
    const double* re = b_re();
    const double* im = b_im();
    size_t t = first;
    const size_t end = first + count;
    if (t < end && t % 2 == 1) {
        *out++ = im[t / 2] * scale;
        ++t;
    }
    for (; t + 1 < end; t += 2) {
        out[0] = re[t / 2] * scale;
        out[1] = im[t / 2] * scale;
        out += 2;
    }
    if (t < end) *out = re[t / 2] * scale;
}

// Callers pass the size of a whole scratch buffer, so that real and imaginary parts are covered by
// one call.
bool RealFft::has_nan(const double* v, size_t count) {
    bool nan = false;
    for (size_t i = 0; i < count; ++i) nan |= v[i] != v[i];
    return nan;
}

// Takes n samples and gives n/2 + 1 bins. The outputs are written only after the loop, so a second
// run still finds the input intact even where they share memory with it.
void RealFft::forward(const double* in, double* re, double* im) {
    for (bool checked : {false, true}) {
        gather(in, in + 1, 2, 0, checked);
        run_stages(0, checked);
        unpack_forward(nullptr, nullptr, checked);
        // A NaN in the input itself survives the checked run too, and that result is then taken as
        // it is.
        if (!has_nan(a_re(), 2 * (half_ + 1))) break;
    }
    std::memcpy(re, a_re(), (half_ + 1) * sizeof(double));
    std::memcpy(im, a_im(), (half_ + 1) * sizeof(double));
}

void RealFft::inverse(const double* re, const double* im, size_t first, size_t count, double* out) {
    for (bool checked : {false, true}) {
        // Copied anew in each run, since pack_inverse overwrites a_.
        std::memcpy(a_re(), re, (half_ + 1) * sizeof(double));
        std::memcpy(a_im(), im, (half_ + 1) * sizeof(double));
        pack_inverse(checked);
        gather(a_re(), a_im(), 1, 1, checked);
        run_stages(1, checked);
        if (!has_nan(b_re(), 2 * half_)) break;
    }
    write_out(first, count, out);
}

// Circular convolution of length n with a kernel given by its spectrum. For a linear convolution
// the caller has to pad with zeros, or use first and count to pick the samples that did not wrap
// around.
void RealFft::convolve(const double* in, const double* kre, const double* kim, size_t first,
                       size_t count, double* out) {
    for (bool checked : {false, true}) {
        gather(in, in + 1, 2, 0, checked);
        run_stages(0, checked);
        unpack_forward(kre, kim, checked);
        pack_inverse(checked);
        gather(a_re(), a_im(), 1, 1, checked);
        run_stages(1, checked);
        // The spectrum in between is not tested; a NaN in b_ repeats both transforms from the
        // input.
        if (!has_nan(b_re(), 2 * half_)) break;
    }
    write_out(first, count, out);
}

}  // namespace ost
