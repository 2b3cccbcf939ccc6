/*
 * Provides in-memory spectra and models whose true parameters are known to the test. A ShapeFn
 * computes the value and derivatives at one x, FakeModel applies it along the axis, and simulate()
 * evaluates such a model to fill a FakeData. LinkedModel and DistModel add parameter links and
 * smoothing blocks, which a test sets through public vectors. lorentz_lines() and
 * lorentz_lines_truth() share one parameter layout and must be changed together.
 */
#pragma once
// Small models and spectra for exercising the fitter through the model
// interfaces: a shape function with analytic derivatives, optional links,
// exclusion ranges and distribution smoothing blocks.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "core/model/model_interfaces.h"
#include "core/text/spectrum_estimate.h"

namespace ost::fit_test {

class FakeData : public IModelData {
public:
    FakeData() = default;
    FakeData(std::vector<double> x, std::vector<double> y, std::vector<double> sigma)
        : x_(std::move(x)), y_(std::move(y)), sigma_(std::move(sigma)) {}

    DataRef x() const override { return DataRef(&x_); }
    DataRef y() const override { return DataRef(&y_); }
    DataRef stddev() const override { return DataRef(&sigma_); }
    // Points to a member, so the result is non-null even for a default-built object and is valid
    // only while this object lives.
    const SpectrumEstimate* estimate(bool emission) const override {
        return emission ? &emission_estimate : &absorption_estimate;
    }
    // Uses the absorption estimate whatever the model's emission flag says; the sign of the stored
    // depth is dropped.
    double depth() const override { return std::abs(absorption_estimate.depth); }

    std::vector<double> x_, y_, sigma_;
    SpectrumEstimate absorption_estimate;
    SpectrumEstimate emission_estimate;
};

// f(x) and ∂f/∂p for every parameter at one point.
using ShapeFn = std::function<double(double x, std::span<const double> p, double* d)>;

// A model given by one shape function, with optional parameter links
// {dependent, source, factor}, exclusion ranges and smoothing blocks.
class FakeModel : public IModel, public IModelWithXRanges {
public:
    // n isn't checked against the shape: it must cover every parameter the shape reads and every
    // derivative it writes.
    FakeModel(std::size_t n, ShapeFn shape) : n_(n), shape_(std::move(shape)) {}

    std::size_t param_count() const override { return n_; }
    // The single shape is the whole model, so the component and subspectrum indices are ignored
    // and these calls count in calc_calls as well.
    void calc_component(std::size_t, std::size_t, std::span<const double> x,
                        std::span<const double> params, std::span<double> out) const override {
        calc(x, params, out);
    }
    void calc_subspec(std::size_t, std::span<const double> x, std::span<const double> params,
                      std::span<double> out) const override {
        calc(x, params, out);
    }
    void calc_derivs(std::span<const double> x, std::span<const double> params,
                     std::span<const std::vector<double>>, std::span<double> values,
                     JacobianView derivs) const override {
        // The counters are mutable because the calculation methods are const, and atomic so that
        // concurrent calls are all counted. Relaxed order is enough for a plain total.
        derivs_calls.fetch_add(1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < x.size(); ++i) {
            values[i] = shape_(x[i], params, derivs.row(i));
            // Chain rule for links: with source 1, dependent 4 and factor 0.5, column 1 gains half
            // of column 4, which is then zeroed. The shape uses params as given, so dependents
            // must already hold their linked values. A source should not itself be a dependent,
            // since its column may have been folded away before this link adds to it.
            for (const auto& [d, s, factor] : links) {
                derivs(i, s) += factor * derivs(i, d);
                derivs(i, d) = 0;
            }
        }
    }
    void calc(std::span<const double> x, std::span<const double> params,
              std::span<double> out) const override {
        calc_calls.fetch_add(1, std::memory_order_relaxed);
        // The shape writes derivatives on every call, so they need somewhere to go even when
        // unwanted. The size caps a model at 64 parameters, which is 21 lines for lorentz_lines().
        double scratch[64];
        for (std::size_t i = 0; i < x.size(); ++i) out[i] = shape_(x[i], params, scratch);
    }
    bool has_subspectra() const override { return true; }
    bool is_emission() const override { return emission; }
    std::size_t subspec_count() const override { return 1; }
    bool is_spectral(std::size_t) const override { return true; }
    bool select_dist_var(std::size_t, std::size_t) override { return false; }

    std::size_t xrange_count() const override { return ranges.size(); }
    // The index isn't checked; it must be below xrange_count().
    void xrange(std::size_t index, double& from, double& to) const override {
        from = ranges[index].from;
        to = ranges[index].to;
    }

    struct Link {
        std::size_t dependent;
        std::size_t source;
        double factor;
    };
    std::vector<Link> links;
    std::vector<XRange> ranges;
    bool emission = false;
    mutable std::atomic<long> calc_calls{0};
    mutable std::atomic<long> derivs_calls{0};

private:
    std::size_t n_;
    ShapeFn shape_;
};

// A model with linked parameters.
class LinkedModel : public FakeModel, public IDepVars {
public:
    using FakeModel::FakeModel;

    std::vector<bool> dependent_mask() const override {
        std::vector<bool> mask(param_count());
        for (const Link& l : links) mask[l.dependent] = true;
        return mask;
    }
    void update_dependents(std::span<double> params) override {
        // Links are applied in list order, straight into the caller's parameters.
        for (const Link& l : links) params[l.dependent] = l.factor * params[l.source];
    }
    // The derivative argument is left alone because calc_derivs() already folds the links into the
    // source columns; doing it here too would count them twice.
    void update_dependents_with_derivs(std::span<double> params,
                                       std::span<std::vector<double>>) override {
        update_dependents(params);
    }
    std::size_t expression_count() const override { return 0; }
};

// A model with distribution blocks whose smoothing σ come from `sigmas`.
class DistModel : public FakeModel, public IDistParams {
public:
    using FakeModel::FakeModel;

    std::size_t dist_count() const override { return sigmas.size(); }
    // Empty entries are skipped, so there can be fewer blocks than dist_count(), and a block's
    // position may differ from its index in sigmas.
    std::vector<DistBlock> dist_blocks() const override {
        std::vector<DistBlock> out;
        for (const DistValues& d : sigmas)
            if (!d.values.empty()) out.push_back({d.first, d.values.size()});
        return out;
    }
    // An index past the end gives an empty DistValues rather than an out-of-range read.
    DistValues dist_sigma(std::size_t n, const SpectrumEstimate&) const override {
        return n < sigmas.size() ? sigmas[n] : DistValues{};
    }
    std::vector<DistValues> all_dist_sigmas(const SpectrumEstimate&) const override {
        return sigmas;
    }
    // Weights are the same values as the sigmas, range check included.
    DistValues dist_weights(std::size_t n) const override { return dist_sigma(n, {}); }
    DistVarRange dist_var_range(std::size_t, std::span<const double>) const override { return {}; }
    std::size_t dist_submodel_index(std::size_t) const override { return 0; }
    PointRanges dist_point_ranges(std::size_t) const override { return {}; }
    DistVarRangeList dist_var_ranges(std::size_t, std::span<const double>) const override {
        return {};
    }

    std::vector<DistValues> sigmas;
};

// Lorentz line of area I at δ with full width Γ, and its derivatives by I, δ, Γ.
inline double lorentz(double x, double I, double delta, double gamma, double* dI, double* dd,
                      double* dg) {
    constexpr double pi = 3.141592653589793;
    const double u = x - delta;
    const double h = gamma / 2;
    const double q = u * u + h * h;
    // At the centre this is 1/(πh), about 2.12 for Γ = 0.3. The derivative by Γ carries a factor
    // 0.5 because h = Γ/2. Γ must not be 0, or q vanishes at x = δ.
    const double shape = h / (pi * q);
    *dI = shape;
    *dd = I * h * 2 * u / (pi * q * q);
    *dg = I * 0.5 * (q - 2 * h * h) / (pi * q * q);
    return I * shape;
}

// Counts of the baseline level and the area of a unit line: parameters stay
// near 1, as with the scaled parameters of real models.
inline constexpr double base_counts = 1e5;
// A line with I = 1 and Γ = 0.3 therefore dips about 21,200 counts below a baseline of 100,000.
inline constexpr double area_counts = 1e4;

// Baseline b and `lines` Lorentz lines (I, δ, Γ each), in counts.
inline ShapeFn lorentz_lines(int lines) {
    return [lines](double x, std::span<const double> p, double* d) {
        double f = base_counts * p[0];
        d[0] = base_counts;
        for (int l = 0; l < lines; ++l) {
            const double* q = p.data() + 1 + 3 * l;
            double* dq = d + 1 + 3 * l;
            f -= area_counts * lorentz(x, q[0], q[1], q[2], &dq[0], &dq[1], &dq[2]);
            // lorentz() gives the derivatives of a positive line in unit scale, while f has the
            // line subtracted in counts; without this step sign and size would disagree with the
            // value.
            for (int k = 0; k < 3; ++k) dq[k] *= -area_counts;
        }
        return f;
    };
}

// For two lines this gives 1, 0.8, -3, 0.3, 1.2, -0.5, 0.35.
inline std::vector<double> lorentz_lines_truth(int lines) {
    std::vector<double> p{1.0};
    for (int l = 0; l < lines; ++l) {
        p.push_back(0.8 + 0.4 * l);
        p.push_back(-3.0 + 2.5 * l);
        p.push_back(0.3 + 0.05 * l);
    }
    return p;
}

// Counts on an even velocity axis from -v to +v, with Poisson noise when a
// generator is given; σ = √max(y, 1).
inline FakeData simulate(const FakeModel& model, std::span<const double> p, std::size_t points,
                         double v, std::mt19937* rng) {
    // At least two points are needed, since the axis divides by points - 1. Five points with v = 8
    // give -8, -4, 0, 4, 8.
    std::vector<double> x(points), f(points), sigma(points);
    for (std::size_t i = 0; i < points; ++i)
        x[i] = -v + 2 * v * static_cast<double>(i) / static_cast<double>(points - 1);
    model.calc(x, p, f);
    for (std::size_t i = 0; i < points; ++i) {
        // A Poisson mean must be positive, hence the tiny floor. Without a generator the exact
        // curve is kept.
        if (rng)
            f[i] = static_cast<double>(std::poisson_distribution<long>(std::max(f[i], 1e-9))(*rng));
        // Taken from the count after noise, as for measured data; the floor of 1 keeps σ from
        // being zero for empty channels.
        sigma[i] = std::sqrt(std::max(f[i], 1.0));
    }
    FakeData data(std::move(x), std::move(f), std::move(sigma));
    // p[0] is taken to be the baseline, as in lorentz_lines(). The estimates come from the true
    // level, not the noisy counts, and the depth is a fixed fifth of it whatever the lines are.
    data.absorption_estimate.baseline = base_counts * p[0];
    data.absorption_estimate.depth = base_counts * p[0] * 0.2;
    return data;
}

}  // namespace ost::fit_test
