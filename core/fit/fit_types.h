#pragma once
// Settings, outcome codes and the step callback of a fit.

#include <cstdint>
#include <span>
#include <utility>

namespace ost {

struct FitSettings {
    // First damping: lambda0 times the largest |A(i, i)| at the start point.
    double lambda0 = 1e-5;
    // Ends the fit when max |g(i)| falls to it.
    double gradient_tol = 1e-8;
    // Ends the fit when step_tol * |p| >= |h|.
    double step_tol = 1e-8;
    // Ends the fit when chi2_tol >= sqrt(chi2).
    double chi2_tol = 1e-8;
    // Limit on the number of accepted steps.
    std::uint32_t max_iterations = 1000;
};

enum class FitExitCode : int {
    gradient_small = 0,
    step_small = 1,
    chi2_small = 2,
    iteration_limit = 3,
    nu_too_large = 4,
    no_decrease = 5,  // never produced
    stopped_by_caller = 6,
    step_small_vs_stddev = 7,  // never produced
    too_many_variables = 8,
    no_variables = 9,
    stddev_zero = 10,
};

// (code, message number) of every outcome.
inline constexpr std::pair<int, std::uint32_t> fit_exit_message_ids[11] = {
    {0, 50018}, {1, 50019}, {2, 50020}, {3, 50021}, {4, 50022},  {5, 50023},
    {6, 50024}, {7, 50025}, {8, 50026}, {9, 50028}, {10, 50029},
};

// Message number of an outcome; 50027 ("unspecified exit reason") for any other code.
// A deviation below zero that kept the fit from starting (code 10) is
// told as not positive (50194) rather than zero.
std::uint32_t fit_exit_message_id(FitExitCode code, bool negative_deviation = false);

// Handed to the callback after an accepted step; valid only during the call.
struct FitStepInfo {
    std::span<const double> initial_params;
    std::span<const double> params;
    double rho = 0;
    double chi2 = 0;
    double prev_chi2 = 0;
    double reduced_chi2 = 0;
    double step_size = 0;
    double gradient = 0;
    double lambda = 0;
    int nu = 2;
    std::uint64_t iteration = 0;
};

class IFitStepCallback {
public:
    // False ends the fit with FitExitCode::stopped_by_caller.
    virtual bool on_step(const FitStepInfo& info) = 0;

protected:
    ~IFitStepCallback() = default;
};

}  // namespace ost
