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

namespace ost {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct Trace : IFitStepCallback {
    bool on_step(const FitStepInfo& info) override {
        for (double v :
             {info.chi2, info.prev_chi2, info.rho, info.step_size, info.gradient, info.lambda})
            steps.push_back(v);
        return true;
    }
    std::vector<double> steps;
};

struct Pinned {
    std::vector<double> params;
    double chi2;
    int iterations;
    FitExitCode code;
    std::vector<double> steps;  // chi2, prev_chi2, rho, step_size, gradient, lambda per step
};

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
    if (bounded) {
        lower.assign(start.size(), -inf);
        upper.assign(start.size(), inf);
        upper[3] = 0.28;   // Γ of line 0 held below its optimum
        lower[7] = 1.7;    // I of line 2 held above it
        lower[5] = -0.45;  // δ of line 1 in a narrow window
        upper[5] = -0.38;
        lower[12] = 0.1, upper[12] = 0.42;  // Γ of line 3: start clamped onto its upper bound
        start[12] = 0.5;
    }
    Pinned r;
    Trace trace;
    DenseMatrix covariance, vectors;
    double reduced = 0;
    fit_model(model, data, start, std::vector<bool>(start.size(), true), lower, upper,
              FitSettings{}, r.params, covariance, vectors, r.chi2, reduced, r.iterations, r.code,
              &trace);
    r.steps = std::move(trace.steps);
    return r;
}

const Pinned pinned_free = {
    {0x1.ffe84d6f60a16p-1, 0x1.993b26420d177p-1, -0x1.7fdc00d33ff52p+1, 0x1.33099f9e63ae8p-2,
     0x1.3097728cf52e5p+0, -0x1.006e96fc2f238p-1, 0x1.619d0c1f84c5cp-2, 0x1.9957509204dfap+0,
     0x1.ffd61254aa3fap+0, 0x1.97d5602a3ad5bp-2, 0x1.000dd6a9366f4p+1, 0x1.1ff94a7daa6dcp+2,
     0x1.cefa255c424f7p-2},
    0x1.fd2e314b7d294p+8,
    13,
    static_cast<FitExitCode>(1),
    {0x1.131d771a57ba8p+17, 0x1.219cebc5fd6aep+18, 0x1.bcd7579c6b43fp-1,  0x1.0134b66b2058ep-1,
     0x1.aee19b476bd13p+15, 0x1.3eb765bc5a727p+8,  0x1.c564ada234a15p+16, 0x1.131d771a57ba8p+17,
     0x1.f6a7c04ed7b3fp-3,  0x1.30bfa4351e998p+0,  0x1.ba7a7a48d7e1p+16,  0x1.68c702b46463p+8,
     0x1.712005717c2cdp+16, 0x1.c564ada234a15p+16, 0x1.d6270ba67a12ep-2,  0x1.00aad9c2fa9bcp-1,
     0x1.0a320266ce751p+15, 0x1.68f9706fdf57cp+14, 0x1.1e24ae1924636p+16, 0x1.712005717c2cdp+16,
     0x1.25176ff0e04f9p-1,  0x1.66f5e8b956cf3p-2,  0x1.413683c4e3c3ep+15, 0x1.67e05d5d4fc04p+14,
     0x1.8a198682a95cbp+15, 0x1.1e24ae1924636p+16, 0x1.43f51b8f443ffp-1,  0x1.27ca21b6a8cd4p-2,
     0x1.70de7feae8f76p+15, 0x1.6124f859f82c3p+14, 0x1.be77661cc0942p+14, 0x1.8a198682a95cbp+15,
     0x1.a6af3bfed6653p-1,  0x1.03816a9b6b07dp-2,  0x1.1e8584f21da6dp+15, 0x1.ff53e043aa078p+13,
     0x1.d552981fed66fp+13, 0x1.be77661cc0942p+14, 0x1.00233dee44d76p+0,  0x1.98b3f869f6e4p-3,
     0x1.3e850cbcbea3fp+14, 0x1.54e29582715a5p+12, 0x1.a7c41c0f397e3p+12, 0x1.d552981fed66fp+13,
     0x1.28e4105b29b32p+0,  0x1.64d098f70bddp-2,   0x1.26b519cd7615ap+12, 0x1.c683720341cdcp+10,
     0x1.c839575e52fb6p+9,  0x1.a7c41c0f397e3p+12, 0x1.5add10e92a406p+0,  0x1.f19b95f1d8622p-2,
     0x1.8b4bf4dcd2bbep+11, 0x1.2f024c022bde8p+9,  0x1.feacf60ed52fap+8,  0x1.c839575e52fb6p+9,
     0x1.03b721f0b432ep+0,  0x1.0cf75b79b87bep-3,  0x1.4b7380af3cc44p+8,  0x1.94031002e528ap+7,
     0x1.fd2e4bc6cd0e4p+8,  0x1.feacf60ed52fap+8,  0x1.fe1c37007a12dp-1,  0x1.36dfd40cfd5bbp-8,
     0x1.2b563c0406f4fp+3,  0x1.0d576001ee1b1p+6,  0x1.fd2e314c9b2bcp+8,  0x1.fd2e4bc6cd0e4p+8,
     0x1.02787b18fcccfp+0,  0x1.87dba457a8a4ap-14, 0x1.1da12a3c635c8p-3,  0x1.671f2aad3d796p+4,
     0x1.fd2e314b7d294p+8,  0x1.fd2e314c9b2bcp+8,  0x1.02f98c25a01cp+0,   0x1.401702b3d0789p-20,
     0x1.d06689ce636fp-10,  0x1.ded438e6fca1dp+2},
};

const Pinned pinned_bounded = {
    {0x1.fffce8077e527p-1, 0x1.8ae21cb12a75bp-1, -0x1.7fd9b41c74afep+1, 0x1.1eb851eb851ecp-2,
     0x1.38f8e8da83144p+0, -0x1.cccccac96767ap-2, 0x1.80119e706b116p-2, 0x1.b333b062d5c61p+0,
     0x1.ffe81e59d143cp+0, 0x1.b2aec437ecee9p-2, 0x1.eb385c17dc6a4p+0, 0x1.1ffbe2d296304p+2,
     0x1.ae147ae147ae1p-2},
    0x1.59a8380172177p+11,
    11,
    static_cast<FitExitCode>(1),
    {0x1.b6fd8b7f6dca8p+13, 0x1.ca0c40d70c0cbp+14, 0x1.262175ffb262fp-1,  0x1.45ddde08d955ap-3,
     0x1.5d4afd5f99f38p+17, 0x1.0955e54e5beb4p+9,  0x1.b30a3d3ffd698p+13, 0x1.b6fd8b7f6dca8p+13,
     0x1.4bb6fa9275336p-7,  0x1.6656567d2a426p-10, 0x1.5b853b7c080bp+17,  0x1.017082cfed47ap+10,
     0x1.b3002fea21438p+13, 0x1.b30a3d3ffd698p+13, 0x1.ac749be858383p-14, 0x1.c1313a0b8155p-17,
     0x1.5b80b031018ddp+17, 0x1.015c517de6576p+11, 0x1.6e35d1d269bc3p+12, 0x1.b3002fea21438p+13,
     0x1.8d6ca114c3ff7p-1,  0x1.0ae4b871ac06fp-3,  0x1.4a2edc1e29687p+16, 0x1.abf0b3ec7789dp+10,
     0x1.6b77abce71a06p+12, 0x1.6e35d1d269bc3p+12, 0x1.dfa625f969eb1p-7,  0x1.9421963106493p-11,
     0x1.47c1f97199209p+16, 0x1.99b15c0cac0c6p+11, 0x1.5f621c1c1d6afp+11, 0x1.6b77abce71a06p+12,
     0x1.0cdb2dd782124p+0,  0x1.80fb97dcf0b46p-4,  0x1.181c7f73aedfap+15, 0x1.1120e80872b2ep+10,
     0x1.59ae3375f966ap+11, 0x1.5f621c1c1d6afp+11, 0x1.0cce796086db4p+0,  0x1.42702bab8bfa9p-7,
     0x1.1914f1423d77cp+15, 0x1.6c2be00b43992p+8,  0x1.59a83f60c64cdp+11, 0x1.59ae3375f966ap+11,
     0x1.10083d06f415dp+0,  0x1.df71a5ee524bcp-12, 0x1.19159b9bcb6dbp+15, 0x1.e58fd5645a218p+6,
     0x1.59a8380bc068ap+11, 0x1.59a83f60c64cdp+11, 0x1.12b4913f6bdebp+0,  0x1.846d58b2ff16cp-16,
     0x1.1915481737dfep+15, 0x1.43b538ed916bap+5,  0x1.59a8380180922p+11, 0x1.59a8380bc068ap+11,
     0x1.12fa1ab5f479ap+0,  0x1.d35d8fd97669ap-20, 0x1.19154bdf353ccp+15, 0x1.af9c4be76c8f8p+3,
     0x1.59a8380172177p+11, 0x1.59a8380180922p+11, 0x1.130b9acb5fee3p+0,  0x1.18e88f8e6ec2fp-23,
     0x1.19154bab86e0ap+15, 0x1.1fbd87ef9db5p+2},
};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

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
}  // namespace ost
