// The fitter's arithmetic, pinned bit for bit: χ², parameters and the
// course of every accepted step of a free and of a bounded fit (with
// shortened steps, pinned parameters and rejected trials) on an analytic
// model. A restructuring of the fitter must leave every bit in place; a
// deliberate change of its numbers updates the pins.

#include <bit>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/fit/fit_model.h"
#include "tests/core/fit/fit_fakes.h"

namespace ost::fit_pinned_tests {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Each accepted step appends six doubles in the order χ², previous χ², rho, step size, gradient,
// lambda. The pinned lists are flat and compared by index, so adding, dropping or reordering a
// value here shifts every later entry, and both lists must then change with it.
struct Trace : IFitStepCallback {
    bool on_step(const FitStepInfo& info) override {
        for (double v :
             {info.chi2, info.prev_chi2, info.rho, info.step_size, info.gradient, info.lambda})
            steps.push_back(v);
        return true;
    }
    std::vector<double> steps;
};

// Holds either the result of a run or its expected values. The scalars have no initial value: a
// run relies on fit_model to write them through the references it gets, while the pinned constants
// set every field.
struct Pinned {
    std::vector<double> params;
    double chi2;
    int iterations;
    FitExitCode code;
    std::vector<double> steps;  // chi2, prev_chi2, rho, step_size, gradient, lambda per step
};

// Both variants fit the same simulated data. The truth, the sizes and the generator's seed are
// fixed, so a repeated call starts from the same random sequence, and only the start values and
// the bounds tell a free run from a bounded one. Changing the seed, the number of lines or the
// order of the random draws invalidates both sets of pins.
Pinned run(bool bounded) {
    constexpr int lines = 4;
    fit_test::FakeModel model(1 + 3 * lines, fit_test::lorentz_lines(lines));
    const std::vector<double> truth = fit_test::lorentz_lines_truth(lines);
    std::mt19937 rng(11);
    const fit_test::FakeData data = fit_test::simulate(model, truth, 512, 8, &rng);
    std::vector<double> start = truth;
    for (int l = 0; l < lines; ++l) {
        start[1 + 3 * l] *= 1.15;
        start[2 + 3 * l] += bounded ? 0.08 : 0.5;
        start[3 + 3 * l] *= 1.2;
    }
    std::vector<double> lower, upper;
    // A free run passes both vectors empty. A bounded run needs one entry per parameter, so
    // infinity fills the ones without a limit. In the pinned result parameters 3 and 12 end
    // exactly on 0.28 and 0.42, while 7 stops just above 1.7 and 5 just inside -0.45.
    if (bounded) {
        lower.assign(start.size(), -inf);
        upper.assign(start.size(), inf);
        upper[3] = 0.28;   // Γ of line 0 held below its optimum
        lower[7] = 1.7;    // I of line 2 held above it
        lower[5] = -0.45;  // δ of line 1 in a narrow window
        upper[5] = -0.38;
        lower[12] = 0.1, upper[12] = 0.42;  // Γ of line 3: start clamped onto its upper bound
        // Replaces the start set in the loop, so that it lies above the upper bound of 0.42
        // whatever the true width is.
        start[12] = 0.5;
    }
    Pinned r;
    Trace trace;
    DenseMatrix covariance, vectors;
    double reduced = 0;
    // The mask frees all 13 parameters. Covariance, vectors and the reduced χ² are outputs the
    // call requires but the test does not pin. The trace is handed over as a raw pointer, so it
    // must outlive the call; its steps are moved out only afterwards.
    fit_model(model, data, start, std::vector<bool>(start.size(), true), lower, upper,
              FitSettings{}, r.params, covariance, vectors, r.chi2, reduced, r.iterations, r.code,
              &trace);
    r.steps = std::move(trace.steps);
    return r;
}

// Hexadecimal literals give each double exactly, with no decimal rounding. The 78 step values are
// 13 steps of six, one per iteration. The list can be checked against itself: each step's second
// value repeats the χ² of the step before, and the last step's χ² equals the final one, about
// 509.2. The first step takes χ² from about 296,600 to 140,900.
const Pinned pinned_free = {
    {0x1.ffe84d6f60a16p-1, 0x1.993b26420d177p-1, -0x1.7fdc00d33ff52p+1, 0x1.33099f9e63ae8p-2,
     0x1.3097728cf52e5p+0, -0x1.006e96fc2f238p-1, 0x1.619d0c1f84c5cp-2, 0x1.9957509204dfap+0,
     0x1.ffd61254aa3fap+0, 0x1.97d5602a3ad5bp-2, 0x1.000dd6a9366f3p+1, 0x1.1ff94a7daa6dcp+2,
     0x1.cefa255c424f7p-2},
    0x1.fd2e314b7d29ep+8,
    13,
    static_cast<FitExitCode>(1),
    {0x1.131d771a57baap+17, 0x1.219cebc5fd6aep+18, 0x1.bcd7579c6b441p-1,  0x1.0134b66b2059p-1,
     0x1.aee19b476bd1p+15,  0x1.3eb765bc5a71ep+8,  0x1.c564ada234a19p+16, 0x1.131d771a57baap+17,
     0x1.f6a7c04ed7b36p-3,  0x1.30bfa4351e99fp+0,  0x1.ba7a7a48d7dap+16,  0x1.68c702b464628p+8,
     0x1.712005717c2d9p+16, 0x1.c564ada234a19p+16, 0x1.d6270ba67a102p-2,  0x1.00aad9c2fa9c3p-1,
     0x1.0a320266ce765p+15, 0x1.68f9706fdf576p+14, 0x1.1e24ae192463dp+16, 0x1.712005717c2d9p+16,
     0x1.25176ff0e050bp-1,  0x1.66f5e8b956cfcp-2,  0x1.413683c4e3c43p+15, 0x1.67e05d5d4fbfcp+14,
     0x1.8a198682a95d5p+15, 0x1.1e24ae192463dp+16, 0x1.43f51b8f44404p-1,  0x1.27ca21b6a8cdbp-2,
     0x1.70de7feae8f7dp+15, 0x1.6124f859f82bap+14, 0x1.be77661cc0941p+14, 0x1.8a198682a95d5p+15,
     0x1.a6af3bfed6666p-1,  0x1.03816a9b6b07ep-2,  0x1.1e8584f21da63p+15, 0x1.ff53e043aa027p+13,
     0x1.d552981fed66cp+13, 0x1.be77661cc0941p+14, 0x1.00233dee44d6bp+0,  0x1.98b3f869f6e42p-3,
     0x1.3e850cbcbea8dp+14, 0x1.54e295827156fp+12, 0x1.a7c41c0f397c6p+12, 0x1.d552981fed66cp+13,
     0x1.28e4105b29b3p+0,   0x1.64d098f70bdefp-2,  0x1.26b519cd76134p+12, 0x1.c683720341c94p+10,
     0x1.c839575e52e95p+9,  0x1.a7c41c0f397c6p+12, 0x1.5add10e92a4p+0,    0x1.f19b95f1d867cp-2,
     0x1.8b4bf4dcd2a9dp+11, 0x1.2f024c022bdb8p+9,  0x1.feacf60ed52f4p+8,  0x1.c839575e52e95p+9,
     0x1.03b721f0b431ap+0,  0x1.0cf75b79b86edp-3,  0x1.4b7380af3c8ddp+8,  0x1.94031002e524ap+7,
     0x1.fd2e4bc6cd0ddp+8,  0x1.feacf60ed52f4p+8,  0x1.fe1c37007a791p-1,  0x1.36dfd40cfd381p-8,
     0x1.2b563c04049d5p+3,  0x1.0d576001ee186p+6,  0x1.fd2e314c9b2bfp+8,  0x1.fd2e4bc6cd0ddp+8,
     0x1.02787b12e2a0dp+0,  0x1.87dba457a6be3p-14, 0x1.1da12a3c3fa04p-3,  0x1.671f2aad3d75dp+4,
     0x1.fd2e314b7d29ep+8,  0x1.fd2e314c9b2bfp+8,  0x1.02f926bc31433p+0,  0x1.401702b51a0c9p-20,
     0x1.d06689ff3be1p-10,  0x1.ded438e6fc9d1p+2},
};

// Laid out like the free pins, with 66 values for 11 steps. The final χ² is about 2765, well above
// that of the free fit on the same data, because the bounds keep several parameters away from
// their optimum.
const Pinned pinned_bounded = {
    {0x1.fffce8077e527p-1, 0x1.8ae21cb12a75bp-1, -0x1.7fd9b41c74afep+1, 0x1.1eb851eb851ecp-2,
     0x1.38f8e8da83144p+0, -0x1.cccccac96767ap-2, 0x1.80119e706b116p-2, 0x1.b333b062d5c61p+0,
     0x1.ffe81e59d143cp+0, 0x1.b2aec437ecee9p-2, 0x1.eb385c17dc6a4p+0, 0x1.1ffbe2d296304p+2,
     0x1.ae147ae147ae1p-2},
    0x1.59a8380172177p+11,
    11,
    static_cast<FitExitCode>(1),
    {0x1.b6fd8b7f6dca8p+13, 0x1.ca0c40d70c0cbp+14, 0x1.262175ffb2631p-1,  0x1.45ddde08d9559p-3,
     0x1.5d4afd5f99f37p+17, 0x1.0955e54e5beb3p+9,  0x1.b30a3d3ffd69bp+13, 0x1.b6fd8b7f6dca8p+13,
     0x1.4bb6fa9275238p-7,  0x1.6656567d2a41cp-10, 0x1.5b853b7c080b6p+17, 0x1.017082cfed47fp+10,
     0x1.b3002fea21438p+13, 0x1.b30a3d3ffd69bp+13, 0x1.ac749be86036p-14,  0x1.c1313a0b81544p-17,
     0x1.5b80b031018dbp+17, 0x1.015c517de6575p+11, 0x1.6e35d1d269b9fp+12, 0x1.b3002fea21438p+13,
     0x1.8d6ca114c400fp-1,  0x1.0ae4b871ac076p-3,  0x1.4a2edc1e29684p+16, 0x1.abf0b3ec7786fp+10,
     0x1.6b77abce719dep+12, 0x1.6e35d1d269b9fp+12, 0x1.dfa625f96a1c6p-7,  0x1.9421963106476p-11,
     0x1.47c1f97199207p+16, 0x1.99b15c0cac07ep+11, 0x1.5f621c1c1d6b2p+11, 0x1.6b77abce719dep+12,
     0x1.0cdb2dd78211bp+0,  0x1.80fb97dcf0b51p-4,  0x1.181c7f73aedfdp+15, 0x1.1120e80872afep+10,
     0x1.59ae3375f9666p+11, 0x1.5f621c1c1d6b2p+11, 0x1.0cce796086f7cp+0,  0x1.42702bab8bf38p-7,
     0x1.1914f1423d77dp+15, 0x1.6c2be00b43952p+8,  0x1.59a83f60c64d2p+11, 0x1.59ae3375f9666p+11,
     0x1.10083d06da475p+0,  0x1.df71a5ee5247cp-12, 0x1.19159b9bcb6d8p+15, 0x1.e58fd5645a1c2p+6,
     0x1.59a8380bc068bp+11, 0x1.59a83f60c64d2p+11, 0x1.12b49148ca564p+0,  0x1.846d58b2ff11ap-16,
     0x1.1915481737e03p+15, 0x1.43b538ed91681p+5,  0x1.59a8380180922p+11, 0x1.59a8380bc068bp+11,
     0x1.12fa1c6336f09p+0,  0x1.d35d8fd97647bp-20, 0x1.19154bdf353cep+15, 0x1.af9c4be76c8acp+3,
     0x1.59a8380172177p+11, 0x1.59a8380180922p+11, 0x1.130b9acb52398p+0,  0x1.18e88f8e7294ep-23,
     0x1.19154bab86e08p+15, 0x1.1fbd87ef9db1dp+2},
};

// Comparing the bit patterns is stricter than comparing doubles: 0.0 and -0.0 differ, and a NaN
// equals one with the same bits.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The size check must be fatal, since the loop indexes the expected vector by the length of the
// actual one. It leaves only this helper, so the caller's other checks still run. Failures also
// print the doubles, as the integers alone say little.
void expect_bits(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(bits(got[i]), bits(want[i])) << i << ": " << got[i] << " vs " << want[i];
}

void expect_pinned(const Pinned& got, const Pinned& want) {
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(got.iterations, want.iterations);
    EXPECT_EQ(bits(got.chi2), bits(want.chi2)) << got.chi2 << " vs " << want.chi2;
    expect_bits(got.params, want.params);
    expect_bits(got.steps, want.steps);
}

// From a start far enough off that some trials are rejected.
TEST(FitPinned, FreeFit) { expect_pinned(run(false), pinned_free); }

// Steps shortened before a bound, parameters pinned at their bounds and a
// start clamped onto one.
TEST(FitPinned, BoundedFit) { expect_pinned(run(true), pinned_bounded); }

}  // namespace
}  // namespace ost::fit_pinned_tests
