// Sub-spectra of eight pseudo-Voigt lines placed and weighted by the full
// hyperfine Hamiltonian (hamilton_lines): "Hamilton" with one width Γ for
// all lines, and "Hamilton/separate width" (Hamilton8) with a width per line.
//
// Parameters I γ δ Q Hn θ φ η, then Γ (Hamilton) or Γ₁ … Γ₈ (Hamilton8),
// then α. Line j lies at δ + p_j with area I·w_j, (p_j, w_j) the solver's
// records sorted by falling intensity. Line lists and widths follow the rank
// order σ = (0, 2, 4, 5, 3, 1, 6, 7): the strongest line, the second and
// third, the partners of the third, second and first, the two weakest. So
// Γk of Hamilton8 is the width of the entry of rank σ(k − 1), and with the
// usual pairing of equal intensities Γ₁ … Γ₆ run over a sextet from one end
// to the other.
//
// The Hamiltonians are solved once per parameter vector, never per point;
// per point only the eight line shapes are evaluated. The plain and the dual
// solver give the same bits, so both paths rank and pair the lines alike.
// The calls of one evaluation (the chunks of a fit) share the lines of the
// last vector solved on each path. The selected partials are those of the
// full dual solve, copied into a narrower dual before the per-point sums; a
// fixed α of 0 skips the Gaussian part there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/subspec/sub_spec_impl.h"
#include "models/hamilton/hamilton_lines.h"

namespace ost {

// The line order of the line lists: entry m comes from rank hamilton_rank[m].
inline constexpr std::array<int, 8> hamilton_rank = {0, 2, 4, 5, 3, 1, 6, 7};

// arccos(1/√3) in degrees: both angular weights are 4/3 and the sextet
// shows 3 : 2 : 1.
inline constexpr double magic_angle_deg = 54.735610317245346;

using HamiltonDistKinds = DefaultDVTx<
    IDistVarTypes::vtype{quantity::shift, false}, IDistVarTypes::vtype{quantity::quadrupole, false},
    IDistVarTypes::vtype{quantity::field, false}, IDistVarTypes::vtype{quantity::angle, false},
    IDistVarTypes::vtype{quantity::asymmetry, false}>;

// The lines solved for the last input (the bytes of the isotope pointer
// and of the parameters), shared by the concurrent calls of one evaluation:
// a call with the same input gets the lines it would solve itself.
template <class S, std::size_t P>
class LastSolvedLines {
public:
    // The stored lines when the input matches, else make()'s, stored.
    template <class L, class Make>
    std::shared_ptr<const L> get(const Isotope* iso, std::span<const S, P> p, Make&& make) const {
        std::array<std::byte, key_size> key;
        std::memcpy(key.data(), &iso, sizeof iso);
        std::memcpy(key.data() + sizeof iso, p.data(), p.size_bytes());
        {
            std::lock_guard lock(mutex_);
            if (lines_ && key == key_) return std::static_pointer_cast<const L>(lines_);
        }
        auto made = std::make_shared<const L>(make());
        std::lock_guard lock(mutex_);
        key_ = key;
        lines_ = made;
        return made;
    }

private:
    static constexpr std::size_t key_size = sizeof(const Isotope*) + P * sizeof(S);

    mutable std::mutex mutex_;
    mutable std::array<std::byte, key_size> key_{};
    mutable std::shared_ptr<const void> lines_;
};

// The solved-line caches of one object with W widths and Dual<N>
// parameters: plain and dual paths.
template <int W, int N>
struct HamiltonLineCaches {
    static constexpr std::size_t solve_params = 9 + W;
    LastSolvedLines<double, solve_params> plain;
    LastSolvedLines<Dual<N>, solve_params> dual;
};

#define OST_HAMILTON_COMMON_PARAMS                                          \
    {u"I", u"%.3f", quantity::area, 0, param_inf, true},                    \
        {u"γ", u"%.3f", quantity::angle, -param_inf, param_inf, false},     \
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},      \
        {u"Q", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true}, \
        {u"Hn", u"%.2f", quantity::field, -param_inf, param_inf, true},     \
        {u"θ", u"%.3f", quantity::angle, -param_inf, param_inf, false},     \
        {u"φ", u"%.3f", quantity::angle, -param_inf, param_inf, false}, {   \
        u"η", u"%.3f", quantity::asymmetry, -1, 1, false                    \
    }

struct Hamilton : DefaultArea,
                  LineSet<Hamilton>,
                  SubSpecRange<Hamilton>,
                  HamiltonDistKinds,
                  HamiltonLinesDual<11>,
                  ISubSpecSelectedDerivs {
    static constexpr size_t param_count = 10;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        OST_HAMILTON_COMMON_PARAMS,
        {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, true},
    }};
    static constexpr std::u16string_view display_name = u"Hamilton";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 14> param_groups = {0,
                                                             1,
                                                             param_group_separator,
                                                             2,
                                                             3,
                                                             4,
                                                             param_group_separator,
                                                             5,
                                                             6,
                                                             7,
                                                             param_group_separator,
                                                             8,
                                                             param_group_separator,
                                                             9};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;
    HamiltonLineCaches<1, 11> caches;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    void calcDual(std::span<const double> x, std::span<const Dual<11>> p, Dual<11>* out) const;
    void calcSelectedDerivs(std::span<const double> x, std::span<const double> params,
                            std::span<const bool> selected, std::span<double> out) const override;
    // I = 1, γ = magic angle, δ = centroid, Q = θ = φ = η = 0, Hn from the
    // half-depth span less two natural widths read as the outer-line
    // distance, Γ = 2.5·Γτ, α = 0.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<11> lineInfoDual(std::span<const Dual<11>> p) const;
    // The extreme positions widened by 12·|Γ|.
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

struct Hamilton8 : DefaultArea,
                   LineSet<Hamilton8>,
                   SubSpecRange<Hamilton8>,
                   HamiltonDistKinds,
                   HamiltonLinesDual<17>,
                   ISubSpecSelectedDerivs {
    static constexpr size_t param_count = 17;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        OST_HAMILTON_COMMON_PARAMS,
        {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₂", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₃", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₄", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₅", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₆", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₇", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₈", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, true},
    }};
    static constexpr std::u16string_view display_name = u"Hamilton/separate width";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 21> param_groups = {0,
                                                             1,
                                                             param_group_separator,
                                                             2,
                                                             3,
                                                             4,
                                                             param_group_separator,
                                                             5,
                                                             6,
                                                             7,
                                                             param_group_separator,
                                                             8,
                                                             9,
                                                             10,
                                                             11,
                                                             12,
                                                             13,
                                                             14,
                                                             15,
                                                             param_group_separator,
                                                             16};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;
    HamiltonLineCaches<8, 17> caches;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    void calcDual(std::span<const double> x, std::span<const Dual<17>> p, Dual<17>* out) const;
    void calcSelectedDerivs(std::span<const double> x, std::span<const double> params,
                            std::span<const bool> selected, std::span<double> out) const override;
    // Those of Hamilton with Γ repeated eight times.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<17> lineInfoDual(std::span<const Dual<17>> p) const;
    DualLineList<17> linesDual(std::span<const Dual<17>> p) const;
    // The extreme positions widened by 12 times the largest |Γk|.
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

#undef OST_HAMILTON_COMMON_PARAMS

extern template class SubSpecImpl<Hamilton>;
extern template class SubSpecImpl<Hamilton8>;

}  // namespace ost
