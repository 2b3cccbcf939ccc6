// A field distribution for fits: "Baseline" (N∞ free), with `doublet` a
// pseudo-Voigt doublet (I, δ, ε, Γ free), and a pseudo-Voigt sextet's
// field spread over n points from 280 to 340 kOe, α = 0 fixed: δ, ε, Γ and
// every point intensity free, the intensities a smooth two-humped profile
// fitted from equal ones. Counts on `channels` velocities from -10 to 10
// mm/s. Shared by the fit benchmarks and the window's.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "models/distribution/distribution.h"
#include "testing/fit_cases.h"

namespace ost::testing {

inline std::unique_ptr<FitCase> field_distribution_case(std::size_t n, std::size_t channels,
                                                        bool doublet = false) {
    auto c = std::make_unique<FitCase>();
    c->model.scale = -2e5;
    c->add(make_fe57<BaseLine>(), {1e6, 0, 0}, {true, false, false});
    if (doublet)
        c->add(make_fe57<PseudoVoigtDoublet>(), {0.3, 1, 0.4, 0.6, 0.3, 1, 0},
               {true, false, true, true, true, false, false});
    auto* dist = new Distribution(make_fe57<SimplePseudoVoigtSextet>());
    const std::int64_t field = 5;
    dist->setup(n, std::span<const std::int64_t>(&field, 1));
    // I₂/I₁ I₃/I₁ δ ε HnL HnR Γ Γ₂/Γ₁ Γ₃/Γ₁ α
    std::vector<double> v = {2.0 / 3, 1.0 / 3, 0.3, 0.05, 280, 340, 0.3, 1, 1, 0};
    std::vector<bool> f = {false, false, true, true, false, false, true, false, false, false};
    double total = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(n - 1);
        const double g = std::exp(-std::pow((t - 0.7) / 0.12, 2)) +
                         0.5 * std::exp(-std::pow((t - 0.3) / 0.1, 2));
        v.push_back(g * 3 / static_cast<double>(n));
        f.push_back(true);
        total += v.back();
    }
    c->add(SubSpecPtr(dist), v, f);
    std::mt19937 rng(4);
    c->simulate(channels, 10, &rng);
    c->start_off(1.05);
    const std::size_t first = c->truth.size() - n;
    for (std::size_t k = 0; k < n; ++k) c->start[first + k] = total / static_cast<double>(n);
    return c;
}

}  // namespace ost::testing
