// Fe57 spectra for fits: a model of registered sub-spectrum types, counts
// simulated from it with Poisson noise, the true parameters, a start off
// them and the parameters a fit frees. Shared by the fit tests and the fit
// benchmark.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "core/model/spectrum_model.h"
#include "core/spectrum/spectrum_data.h"
#include "core/subspec/baseline.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/subspec/pv_sextet.h"
#include "core/subspec/voigt.h"
#include "testing/model_fixtures.h"

namespace ost::testing {

struct FitCase {
    SpectrumModel model;
    SpectrumData data;
    std::vector<double> truth;
    std::vector<double> start;
    std::vector<bool> free;
    // Bounds for the fit: empty (unbounded) unless use_table_bounds() fills them.
    std::vector<double> lower, upper;

    // Appends a sub-spectrum with its true values; `fitted` marks the free ones.
    void add(SubSpecPtr s, std::vector<double> values, std::vector<bool> fitted) {
        model.append_subspec(std::move(s));
        truth.insert(truth.end(), values.begin(), values.end());
        free.insert(free.end(), fitted.begin(), fitted.end());
    }

    // Counts of the true model on `points` velocities from -v to +v, with
    // Poisson noise when a generator is given; σ = √max(y, 1).
    void simulate(std::size_t points, double v, std::mt19937* rng) {
        data.x_values = velocity_axis(points, v);
        data.counts.assign(points, 0.0);
        model.calc(data.x_values, truth, data.counts);
        data.stddevs.resize(points);
        for (std::size_t i = 0; i < points; ++i) {
            double& y = data.counts[i];
            if (rng)
                y = static_cast<double>(std::poisson_distribution<long>(std::max(y, 1e-9))(*rng));
            data.stddevs[i] = std::sqrt(std::max(y, 1.0));
        }
        data.update_estimates();
    }

    // The minimum and maximum of every parameter's table as its bounds.
    void use_table_bounds() {
        lower.clear();
        upper.clear();
        for (const SubModelPtr& sub : model.subspecs) {
            for (std::size_t j = 0; j < sub->param_count; ++j) {
                lower.push_back(sub->subspec->paramDesc(j).min);
                upper.push_back(sub->subspec->paramDesc(j).max);
            }
        }
    }

    // The start: every free value off by `factor`.
    void start_off(double factor) {
        start = truth;
        for (std::size_t i = 0; i < start.size(); ++i)
            if (free[i]) start[i] = start[i] == 0 ? 0.001 : start[i] * factor;
    }
};

// "Baseline" (N∞ free), a simple pseudo-Voigt sextet (I, δ, ε, Hn, Γ free)
// and a pseudo-Voigt doublet (I, δ, ε, Γ free) with α = 0 fixed: 10 free
// parameters. The model scale is -1e4, so intensities are near 1. With
// scaled_n0 > 0 the baseline is "Baseline [auto,scaled]" with N₀ that
// fraction of the true level 10⁵ and ΔN₀ free, starting from the level of
// the other form's start.
inline std::unique_ptr<FitCase> sextet_doublet_case(std::size_t points, double v, std::mt19937* rng,
                                                    double scaled_n0 = 0) {
    auto c = std::make_unique<FitCase>();
    c->model.scale = -1e4;
    if (scaled_n0 > 0) {
        SubSpecPtr base = make_fe57<AutoBaseLine2>();
        dynamic_cast<IAutoBaseLine&>(*base).setN0(scaled_n0 * 1e5);
        c->add(base, {1 - scaled_n0, 0, 0}, {true, false, false});
    } else {
        c->add(make_fe57<BaseLine>(), {1e5, 0, 0}, {true, false, false});
    }
    c->add(make_fe57<SimplePseudoVoigtSextet>(),
           {2, 2.0 / 3, 1.0 / 3, 0.3, 0.05, 330, 0.3, 1, 1, 0},
           {true, false, false, true, true, true, true, false, false, false});
    c->add(make_fe57<PseudoVoigtDoublet>(), {0.5, 1, 0.4, 0.4, 0.35, 1, 0},
           {true, false, true, true, true, false, false});
    c->simulate(points, v, rng);
    c->start_off(1.1);
    if (scaled_n0 > 0) c->start[0] = 1.1 - scaled_n0;
    return c;
}

// "Baseline" and three simple pseudo-Voigt sextets (I, δ, Hn, Γ free):
// 13 free parameters.
inline std::unique_ptr<FitCase> three_sextets_case(std::size_t points, double v,
                                                   std::mt19937* rng) {
    auto c = std::make_unique<FitCase>();
    c->model.scale = -1e4;
    c->add(make_fe57<BaseLine>(), {1e5, 0, 0}, {true, false, false});
    for (int s = 0; s < 3; ++s)
        c->add(make_fe57<SimplePseudoVoigtSextet>(),
               {1.5 - 0.3 * s, 2.0 / 3, 1.0 / 3, 0.1 + 0.2 * s, 0, 330 - 75.0 * s, 0.3 + 0.05 * s,
                1, 1, 0},
               {true, false, false, true, false, true, true, false, false, false});
    c->simulate(points, v, rng);
    c->start_off(1.03);
    return c;
}

// "Baseline" (N∞ free) and a simple Voigt sextet (I, δ, ε, Hn, ΓL and ΓG₁
// free) within the bounds of its table: 7 free parameters, six Faddeeva
// evaluations per point.
inline std::unique_ptr<FitCase> voigt_sextet_case(std::size_t points, double v, std::mt19937* rng) {
    auto c = std::make_unique<FitCase>();
    c->model.scale = -1e4;
    c->add(make_fe57<BaseLine>(), {1e5, 0, 0}, {true, false, false});
    c->add(make_fe57<SimpleVoigtSextet>(), {2, 2.0 / 3, 1.0 / 3, 0.3, 0.05, 330, 0.2, 0.15, 1, 1},
           {true, false, false, true, true, true, true, true, false, false});
    c->simulate(points, v, rng);
    c->start_off(1.02);
    c->use_table_bounds();
    return c;
}

}  // namespace ost::testing
