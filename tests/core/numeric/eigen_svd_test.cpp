#include "core/numeric/eigen_svd.h"

#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/core/numeric/bdcsvd_fingerprints.h"
#include "tests/core/numeric/svd_cases.h"

namespace ost {
namespace {

using Eigen::MatrixXd;

// The project's instance gives the bits of Eigen's own code, with thin
// factors (the fit's steps), full ones (the covariance) and values only,
// fresh and in a reused decomposition: every decomposition's fingerprint is
// the one recorded from an untouched copy of Eigen
// (tests/tools/bdcsvd_fingerprints.cpp), and so is every matrix's.
TEST(EigenSvd, DivideAndConquerKeepsEigensBits) {
    std::mt19937 rng(11);
    Eigen::BDCSVD<MatrixXd> reused;
    const svd_cases::Recorded* want = std::begin(svd_cases::recorded);
    for (const svd_cases::Case& c : svd_cases::cases()) {
        const MatrixXd a = c.make(rng);
        for (const unsigned options : svd_cases::options) {
            SCOPED_TRACE(c.name + " options " + std::to_string(options));
            ASSERT_NE(want, std::end(svd_cases::recorded)) << "no fingerprint recorded";
            ASSERT_EQ(want->name, c.name);
            ASSERT_EQ(want->options, options);
            ASSERT_EQ(want->input, svd_cases::input_fingerprint(a))
                << "the matrix differs from the one recorded";
            Eigen::BDCSVD<MatrixXd> fresh(a, options);
            reused.compute(a, options);
            for (const Eigen::BDCSVD<MatrixXd>* svd : {&fresh, &reused}) {
                const bool ok = svd->info() == Eigen::Success;
                const auto& s = svd->singularValues();
                const bool u = ok && svd->computeU(), v = ok && svd->computeV();
                EXPECT_EQ(want->output,
                          svd_cases::output_fingerprint(
                              static_cast<int>(svd->info()), ok ? svd->nonzeroSingularValues() : 0,
                              s.data(), ok ? s.size() : 0, u ? svd->matrixU().data() : nullptr,
                              u ? svd->matrixU().size() : 0, v ? svd->matrixV().data() : nullptr,
                              v ? svd->matrixV().size() : 0))
                    << (svd == &fresh ? "fresh" : "reused") << " decomposition";
            }
            ++want;
        }
    }
    EXPECT_EQ(want, std::end(svd_cases::recorded)) << "more fingerprints than cases";
}

}  // namespace
}  // namespace ost
