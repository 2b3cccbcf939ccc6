// The FFT of real blocks of a power-of-two length, with the bits of Eigen's
// FFT (kissfft: half spectrum, inverse scaled by 1/n) for every value: the
// same operations on the same operands in the same order, only several
// points side by side and on split real and imaginary arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ost {

class RealFft {
public:
    // n a power of two, at least 8.
    explicit RealFft(size_t n);
    // Shares the other's tables; has its own work space, so the two can
    // run on two threads.
    RealFft(const RealFft& other);
    RealFft& operator=(const RealFft&) = delete;

    size_t size() const { return n_; }
    // n values that may be passed as the input of convolve or forward
    // (they are overwritten by every transform).
    double* scratch() { return b_.get(); }
    // The half spectrum (n/2 + 1 bins) of in[0..n) into re and im.
    void forward(const double* in, double* re, double* im);
    // Values first .. first + count of the inverse transform of the half
    // spectrum (n/2 + 1 bins), into out.
    void inverse(const double* re, const double* im, size_t first, size_t count, double* out);
    // The inverse transform of the half spectrum of in[0..n) times the
    // half spectrum (kre, kim), values first .. first + count into out:
    // forward, multiply bin by bin and inverse in one go.
    void convolve(const double* in, const double* kre, const double* kim, size_t first,
                  size_t count, double* out);

    // One pass over the points of a block, by direction (0 forward, 1 inverse).
    struct Stage {
        int radix = 4;
        size_t m = 0;                  // butterflies per group
        std::vector<double> twiddles;  // per direction: radix − 1 pairs of m (re, im)
    };

private:
    // The passes of a transform. Unchecked, a product that comes out NaN
    // stays NaN where std::complex would recover an infinity; a NaN cannot
    // vanish from the results, so results without one are exact, and a
    // transform with one is run again checked.
    void gather(const double* re, const double* im, size_t stride, int dir, bool checked);
    template <bool C>
    void gather_with(const double* re, const double* im, size_t stride, int dir);
    void run_stages(int dir, bool checked);
    void unpack_forward(const double* kre, const double* kim, bool checked);
    void pack_inverse(bool checked);
    static bool has_nan(const double* v, size_t count);
    void allocate();
    double* a_re() { return a_.get(); }
    double* a_im() { return a_.get() + half_ + 1; }
    double* b_re() { return b_.get(); }
    double* b_im() { return b_.get() + half_; }
    const double* b_re() const { return b_.get(); }
    const double* b_im() const { return b_.get() + half_; }
    void write_out(size_t first, size_t count, double* out) const;

    struct Plan {
        int last_radix = 4;                    // of the last stage, whose groups are single
        std::vector<uint32_t> leaf_start;      // per group of the last stage: its first input
        std::vector<Stage> stages[2];          // stages but the last, first to last
        bool conjugate_inverse = false;        // the inverse's twiddles are left out
        std::vector<double> real_re, real_im;  // twiddles of the real unpacking, 1 .. n / 4
    };

    size_t n_;
    size_t half_;  // complex points: n / 2
    std::shared_ptr<Plan> plan_;
    std::unique_ptr<double[]> a_;  // n / 2 + 1 real parts, then as many imaginary ones
    std::unique_ptr<double[]> b_;  // n / 2 real parts, then n / 2 imaginary ones
};

}  // namespace ost
