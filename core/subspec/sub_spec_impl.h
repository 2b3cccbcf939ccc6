// SubSpecImpl: turns a plain model type T into a complete sub-spectrum.
//
// SubSpecImpl<T> derives from ISubSpec, IAAParam and T, in this order, and
// implements both interfaces by forwarding to T. T picks the side interfaces
// it wants by deriving from the helper bases below (DefaultArea, LineSet,
// SubSpecRange, LineDistance, DefaultDVTx, Sextet, BaseLineImpl,
// SubSpecExtraGraph, DefaultSubSpecData with its records).
//
// What the template needs of T:
//
//   static constexpr size_t param_count;                        // P
//   static constexpr std::array<ParamDesc, P> param_table;
//   static constexpr std::u16string_view display_name;          // may start with '@'
//   static constexpr bool isotope_in_name;                      // append " (isotope)"
//   static constexpr std::array<int64_t, K> param_groups;       // display order
//   static constexpr std::array<int64_t, L> area_params;
//   const Isotope* isotope;                                     // own field or Sextet's
//   void calc(std::span<const double> x, std::span<const double> p, double* out) const;
//   void calcDual(std::span<const double> x, std::span<const Dual<N>> p, Dual<N>* out) const;
//   void initialGuess(const SpectrumEstimate& e, std::span<double> p) const;
//
// N is P rounded up to the next odd number (dual_size). The helper bases add
// their own requirements, listed with each.
//
// Derivatives: calcDerivs seeds every parameter as a Dual<N> and runs T's
// dual computation. It writes straight into the caller's buffer when a
// Dual<N> is exactly one output record (N == P) and the buffer is 16-byte
// aligned; otherwise it uses one aligned temporary of count(x) Dual<N> per
// call and copies the first P + 1 doubles of each. Nothing else is allocated.
// An exception out of T's computation never leaves calc or calcDerivs: the
// output of that call becomes NaN.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/numeric/dual.h"
#include "core/subspec/param_desc.h"
#include "core/subspec/sub_spec.h"

namespace ost {

// Number of derivative slots of the dual numbers of a type with P parameters.
constexpr size_t dual_size(size_t param_count) { return param_count | 1; }

// Starting natural line width when a line model has no isotope (the 57Fe value).
inline constexpr double default_natural_width = 0.097;
// The bound isotope's natural width, or the default for an unbound model.
double natural_width_or_default(const Isotope* isotope);
// δ and ε of a doublet from exactly two detected lines p₁, p₂: δ = (p₁ + p₂)/2,
// ε = (p₂ − p₁)/2. Any other count writes nothing.
void doublet_from_peaks(const SpectrumEstimate& estimate, double& delta, double& epsilon);

namespace detail {

[[noreturn]] void throw_param_index_out_of_range();
// Display name without a leading '@', with " ({})" of the isotope's name
// when asked for and an isotope is bound.
std::u16string sub_spec_display_name(std::u16string_view name, bool with_isotope,
                                     const Isotope* isotope);
// Copies the first `keep` of every `stride` doubles of n records.
void copy_dual_records(const double* src, size_t stride, size_t keep, size_t n, double* dst);
void fill_nan(double* out, size_t n) noexcept;
std::u16string param_ref_text(size_t component, std::u16string_view name);

inline bool is_aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// A dual computation's output that goes to a fit's rows: the first `count`
// partials of each point's record, weighted as DerivRows says.
struct RowsOut {
    DerivRows to;
    size_t count;

    // Point i's record, by the operations of the copy of a record.
    template <int N>
    void put(size_t i, const Dual<N>& r) const {
        // Read before the first store, which might alias them.
        const double w = to.w;
        const double rw = to.row_weights ? to.row_weights[i] : 1.0;
        double* row = to.rows + i * to.stride;
        const size_t n = count;
        to.values[i] += w * r[0];
        if (n == static_cast<size_t>(N)) {
            for (int c = 0; c < N; ++c) row[c] = w * r[c + 1] * rw;
        } else {
            for (size_t c = 0; c < n; ++c) row[c] = w * r[static_cast<int>(c) + 1] * rw;
        }
    }
    // NaN for n points from i, where the computation failed.
    void fail(size_t i, size_t n) const;
};

// Runs eval(Dual<N>* records) for n points and leaves in out the value and
// the first `partials` partials of each record (stride partials + 1): in
// place where the records are those of out and out is aligned, else through
// a buffer.
template <int N, class Eval>
void write_dual_records(size_t n, size_t partials, double* out, Eval&& eval) {
    if (partials == static_cast<size_t>(N) && is_aligned16(out)) {
        eval(reinterpret_cast<Dual<N>*>(out));
        return;
    }
    // Every record is overwritten: the buffer needs no initial values.
    std::unique_ptr<double[]> tmp(new double[(N + 1) * n]);
    eval(reinterpret_cast<Dual<N>*>(tmp.get()));
    copy_dual_records(tmp.get(), N + 1, partials + 1, n, out);
}

}  // namespace detail

// Seeds parameters as independent variables: value p[j], partial j + 1 = 1.
template <int N>
void seed_duals(std::span<const double> params, Dual<N>* out) {
    for (size_t j = 0; j < params.size(); ++j)
        out[j] = Dual<N>::variable(params[j], static_cast<int>(j));
}

template <class T>
class SubSpecImpl final : public ISubSpec, public IAAParam, public T {
public:
    static constexpr size_t P = T::param_count;
    static constexpr int N = static_cast<int>(dual_size(P));
    using dual_type = Dual<N>;

    explicit SubSpecImpl(const Isotope* iso) { this->isotope = iso; }

    static SubSpecPtr& create(SubSpecPtr& out, void* /*user_data*/, const Isotope* isotope) {
        out = SubSpecPtr(new SubSpecImpl(isotope));
        return out;
    }

    size_t paramCount() const override { return P; }
    size_t shapeParamCount() const override { return P; }

    // Evaluation runs in parallel chunks, where an escaping exception would
    // end the process: a model that throws (an allocation that fails, say)
    // gives NaN values instead.
    void calc(std::span<const double> x, std::span<const double> params,
              double* out) const override {
        if (x.empty()) return;
        try {
            T::calc(x, params, out);
        } catch (...) {
            detail::fill_nan(out, x.size());
        }
    }

    void calcDerivs(std::span<const double> x, std::span<const double> params,
                    std::span<double> out) const override {
        const size_t n = x.size();
        if (n == 0) return;
        dual_type seeded[P];
        seed_duals<N>(params.first(P), seeded);
        std::span<const dual_type> p(seeded, P);
        try {
            detail::write_dual_records<N>(n, P, out.data(),
                                          [&](dual_type* records) { T::calcDual(x, p, records); });
        } catch (...) {
            detail::fill_nan(out.data(), n * (P + 1));
        }
    }

    void initialGuess(const SpectrumEstimate& estimate, std::span<double> params) const override {
        T::initialGuess(estimate, params);
    }

    const ParamDesc& paramDesc(size_t index) const override {
        if (index >= P) detail::throw_param_index_out_of_range();
        return T::param_table[index];
    }

    std::u16string name() const override {
        return detail::sub_spec_display_name(T::display_name, T::isotope_in_name, this->isotope);
    }

    std::vector<int64_t> paramGroups() const override {
        return std::vector<int64_t>(T::param_groups.begin(), T::param_groups.end());
    }

    SubSpecPtr clone() const override {
        SubSpecPtr out;
        create(out, nullptr, this->isotope);
        return out;
    }

    AreaParamList areaParams() const override {
        return AreaParamList(T::area_params.begin(), T::area_params.end());
    }
};

// ---- Helper bases

// Area expression: the reference to parameter 0 (every line model is
// area-normalised with its intensity as parameter 0).
class DefaultArea : public ISubSpecArea {
public:
    std::u16string area_expr(size_t component) const override;
};

// One line of a type's line list; a NaN position separates groups.
struct LineRecord {
    double position;
    double width;
    double intensity;
};
using LineList = boost::container::small_vector<LineRecord, 8>;

template <int N>
struct DualLineRecord {
    Dual<N> position;
    Dual<N> width;
    Dual<N> intensity;
};
template <int N>
using DualLineList = boost::container::small_vector<DualLineRecord<N>, 8>;

// Groups of line positions from a line list: the first group exists from the
// start, a NaN position opens a new one.
LinePosGroups line_position_groups(std::span<const LineRecord> lines);

// The line of a singlet whose parameters start I, δ, Γ: at δ, of width Γ
// and intensity I; its range is δ ± 12·|Γ|.
inline LineList single_line_list(std::span<const double> p) { return LineList{{p[1], p[2], p[0]}}; }
template <int N>
DualLineList<N> single_line_info(std::span<const Dual<N>> p) {
    return DualLineList<N>{{p[1], p[2], p[0]}};
}
inline std::pair<double, double> single_line_range(std::span<const double> p) {
    const double w = 12 * std::abs(p[2]);
    return {p[1] - w, p[1] + w};
}

// ILinePos and ILineInfo from T's line list. T provides
//   LineList lineList(std::span<const double> p) const;
//   DualLineList<N> lineInfoDual(std::span<const Dual<N>> p) const;
template <class T>
class LineSet : public ILinePos, public ILineInfo {
public:
    LinePosGroups linePositions(std::span<const double> params) const override {
        const LineList lines = self().lineList(params);
        return line_position_groups({lines.data(), lines.size()});
    }

    std::vector<LineInfo> lineInfo(std::span<const double> params,
                                   span2d covariance) const override {
        constexpr size_t P = T::param_count;
        constexpr int N = static_cast<int>(dual_size(P));
        Dual<N> seeded[P];
        seed_duals<N>(params.first(P), seeded);
        const auto lines = self().lineInfoDual(std::span<const Dual<N>>(seeded, P));
        std::vector<LineInfo> out;
        for (const auto& l : lines) {
            if (std::isnan(l.position.value()) || std::isnan(l.intensity.value())) continue;
            out.push_back({l.position.value(), grad_stddev(l.position, covariance), l.width.value(),
                           grad_stddev(l.width, covariance), l.intensity.value(),
                           grad_stddev(l.intensity, covariance)});
        }
        return out;
    }

private:
    const T& self() const { return static_cast<const T&>(*this); }
};

// ISubSpecRange from T: std::pair<double, double> calcRange(std::span<const double> p) const;
template <class T>
class SubSpecRange : public ISubSpecRange {
public:
    std::pair<double, double> range(std::span<const double> params) const override {
        return static_cast<const T&>(*this).calcRange(params);
    }
};

// ILineDistance from T: double calcLineDistance(std::span<const double> p) const;
template <class T>
class LineDistance : public ILineDistance {
public:
    double lineDistance(std::span<const double> params) const override {
        return static_cast<const T&>(*this).calcLineDistance(params);
    }
};

// IDistVarTypes: the static list of the template arguments, in order.
template <IDistVarTypes::vtype... V>
class DefaultDVTx : public IDistVarTypes {
public:
    std::span<const vtype> distVarTypes() const override { return list_; }

private:
    static constexpr std::array<vtype, sizeof...(V)> list_ = {V...};
};

// Base of the sextet types: the isotope whose sextet constants place the lines.
struct Sextet {
    const Isotope* isotope = nullptr;
};

// ISubSpecSelectedDerivs from T's dual computation written for any width:
//   template <int M>
//   void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
// The selected parameters are seeded as variables 0, 1, … of the narrowest
// Dual<M> (M odd; T may ask for fewer widths, selected_derivs_impl.h) that
// holds them, the others as constants. A dual
// operation computes each partial from the values and that partial alone,
// so the selected partials run the operations they run in calcDerivs.
// The body is in selected_derivs_impl.h: T's source file instantiates
// SelectedDerivs<T> (and its calcDual<N>, which calcDerivs calls), its
// header declares them extern.
template <class T>
class SelectedDerivs : public ISubSpecSelectedDerivs {
public:
    void calcSelectedDerivs(std::span<const double> x, std::span<const double> params,
                            std::span<const bool> selected, std::span<double> out) const override;
    // Where T's dual computation also takes a detail::RowsOut for its output.
    bool addSelectedDerivs(std::span<const double> x, std::span<const double> params,
                           std::span<const bool> selected, const DerivRows& out) const override;
};

// IBaseLine from T:
//   double baseLevel(std::span<const double> p) const;
//   double baseLevelStdDev(span2d covariance) const;
//   std::u16string baseLevelExpr(size_t component) const;
//   static std::u16string_view level_name, formula_text; static double baseline_order.
// With Automatic it also implements IAutoBaseLine over its base level N₀.
template <class T, bool Automatic>
class BaseLineImpl;

template <class T>
class BaseLineImpl<T, false> : public IBaseLine {
public:
    double level(std::span<const double> params) const override { return self().baseLevel(params); }
    double levelStdDev(span2d covariance) const override {
        return self().baseLevelStdDev(covariance);
    }
    std::u16string levelExpr(size_t component) const override {
        return self().baseLevelExpr(component);
    }
    std::u16string levelName() const override { return std::u16string(T::level_name); }
    std::u16string formula() const override { return std::u16string(T::formula_text); }
    double order() const override { return T::baseline_order; }

private:
    const T& self() const { return static_cast<const T&>(*this); }
};

template <class T>
class BaseLineImpl<T, true> : public BaseLineImpl<T, false>, public IAutoBaseLine {
public:
    double getN0() const override { return n0; }
    void setN0(double v) override { n0 = v; }

protected:
    double n0 = 0;
};

// IExtraGraph from T:
//   void extraGraph(size_t index, std::span<const double> p, span2d covariance,
//                   std::vector<double>& x, std::vector<double>& y, std::vector<double>& err)
//                   const;
//   void extraGraphTitles(size_t index, std::u16string& xLabel, std::u16string& title) const;
//   std::u16string extraGraphNote(std::span<const double> p) const;
// Every wave model has three graphs; graph() asks for no error band.
template <class T>
class SubSpecExtraGraph : public IExtraGraph {
public:
    size_t graphCount() const override { return 3; }
    void graphWithErrors(size_t index, std::span<const double> params, span2d covariance,
                         std::vector<double>& x, std::vector<double>& y,
                         std::vector<double>& err) const override {
        self().extraGraph(index, params, covariance, x, y, err);
    }
    void graph(size_t index, std::span<const double> params, std::vector<double>& x,
               std::vector<double>& y) const override {
        std::vector<double> err;
        self().extraGraph(index, params, span2d{}, x, y, err);
    }
    void graphTitles(size_t index, std::u16string& xLabel, std::u16string& title) const override {
        xLabel.clear();
        title.clear();
        if (index > 2) return;
        self().extraGraphTitles(index, xLabel, title);
    }
    std::u16string graphNote(std::span<const double> params) const override {
        return self().extraGraphNote(params);
    }

private:
    const T& self() const { return static_cast<const T&>(*this); }
};

}  // namespace ost
