// A fit runs on a detached copy of the document's model while the document
// goes on editing the original (adding an expression does not stop a
// running fit): no edit reaches the fit, and ThreadSanitizer (scripts/test.sh
// --tsan) sees no race.
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fit/fit_model.h"
#include "core/model/spectrum_model.h"
#include "tests/core/fit/fit_fakes.h"
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

// Baseline and two Lorentz lines; the second line's width follows the
// first's and its position follows an expression of the first's.
SpectrumModel linked_lines(bool automatic_baseline = false) {
    SpectrumModel m;
    m.append_subspec(automatic_baseline ? test::auto_baseline() : test::plain_baseline());
    m.append_subspec(test::lorentz());
    m.append_subspec(test::lorentz());
    m.insert_expression(0, u"mirror", u"[1:δ]*(-1)");
    m.subspecs[2]->links[1] = ParamLink{std::size_t{0}, 1.0};
    m.subspecs[2]->links[2] = ParamLink{ParamRef{1, 2}, 1.0};
    m.invalidate_graph();
    return m;
}

struct Fit {
    std::vector<double> params;
    int iterations = 0;
    FitExitCode code = FitExitCode::no_decrease;
};

Fit run(SpectrumModel& model, const IModelData& data, std::vector<double> start) {
    const std::vector<bool> mask{true, false, false, true, true, true, true, false, false};
    model.update_dependents(start);
    Fit f;
    DenseMatrix cov, vectors;
    double chi2 = 0, reduced = 0;
    fit_model(model, data, start, mask, {}, {}, FitSettings{}, f.params, cov, vectors, chi2,
              reduced, f.iterations, f.code, nullptr);
    return f;
}

TEST(FitSnapshot, EditsOfTheOriginalDoNotReachARunningFit) {
    SpectrumModel model = linked_lines();
    std::vector<double> truth{1e5, 0, 0, 3e3, -1.2, 0.3, 2e3, 0, 0};
    model.update_dependents(truth);
    const std::vector<double> x = test::linspace(-4, 4, 2048);
    std::vector<double> y(x.size()), sigma(x.size());
    model.calc(x, truth, y);
    for (std::size_t i = 0; i < y.size(); ++i) sigma[i] = std::sqrt(y[i]);
    const fit_test::FakeData data(x, y, sigma);
    const std::vector<double> start{0.98e5, 0, 0, 2.5e3, -1.0, 0.25, 2.4e3, 0, 0};

    SpectrumModel quiet = model.detached_copy();
    const Fit want = run(quiet, data, start);
    ASSERT_GT(want.iterations, 1);
    EXPECT_NEAR(want.params[4], -1.2, 1e-6);

    SpectrumModel snapshot = model.detached_copy();
    std::atomic<bool> done{false};
    Fit got;
    std::thread fitter([&] {
        got = run(snapshot, data, start);
        done = true;
    });
    // The document edits the original meanwhile: expressions come and go
    // before the one the link names, and links change.
    for (int round = 0; !done || round < 20; ++round) {
        model.insert_expression(0, u"extra", u"[1:I]*2");
        model.subspecs[2]->links[2] = ParamLink{};
        model.subspecs[1]->links[0] = ParamLink{ParamRef{2, 0}, 1.5};
        model.invalidate_graph();
        model.replace_expression(0, u"extra", u"[2:I]+1");
        model.subspecs[2]->links[2] = ParamLink{ParamRef{1, 2}, 1.0};
        model.subspecs[1]->links[0] = ParamLink{};
        model.remove_subspec(2);
        model.append_subspec(test::lorentz());
        if (model.expressions.size() > 8) model.expressions.resize(1);
        std::this_thread::yield();
    }
    fitter.join();
    EXPECT_EQ(got.params, want.params);
    EXPECT_EQ(got.iterations, want.iterations);
    EXPECT_EQ(got.code, want.code);
}

// A fit of the copy evaluates the copy's own sub-spectra, values and
// derivatives alike: a setting changed in the original, or the original
// gone, does not reach it.
TEST(FitSnapshot, ACopyFitsItsOwnSubSpectra) {
    auto model = std::make_unique<SpectrumModel>(linked_lines(true));
    set_auto_baseline_n0(*model->subspecs[0]->subspec, 2e4);
    std::vector<double> truth{0.8, 0, 0, 3e3, -1.2, 0.3, 2e3, 0, 0};
    model->update_dependents(truth);
    const std::vector<double> x = test::linspace(-4, 4, 512);
    std::vector<double> y(x.size()), sigma(x.size());
    model->calc(x, truth, y);
    for (std::size_t i = 0; i < y.size(); ++i) sigma[i] = std::sqrt(y[i]);
    const fit_test::FakeData data(x, y, sigma);
    const std::vector<double> start{0.7, 0, 0, 2.5e3, -1.0, 0.25, 2.4e3, 0, 0};

    SpectrumModel quiet = model->detached_copy();
    const Fit want = run(quiet, data, start);
    ASSERT_GT(want.iterations, 1);
    EXPECT_NEAR(want.params[4], -1.2, 1e-6);

    SpectrumModel copy = model->detached_copy();
    set_auto_baseline_n0(*model->subspecs[0]->subspec, 9e4);
    model.reset();
    const Fit got = run(copy, data, start);
    EXPECT_EQ(got.params, want.params);
    EXPECT_EQ(got.iterations, want.iterations);
}

// The copy owns its entries and its sub-spectra, settings included.
TEST(FitSnapshot, DetachedCopySharesNoEntry) {
    SpectrumModel model = linked_lines(true);
    set_auto_baseline_n0(*model.subspecs[0]->subspec, 1234.5);
    const SpectrumModel copy = model.detached_copy();
    ASSERT_EQ(copy.subspecs.size(), model.subspecs.size());
    for (std::size_t i = 0; i < copy.subspecs.size(); ++i) {
        EXPECT_NE(copy.subspecs[i], model.subspecs[i]);
        EXPECT_NE(copy.subspecs[i]->subspec.get(), model.subspecs[i]->subspec.get());
        EXPECT_EQ(copy.subspecs[i]->subspec->name(), model.subspecs[i]->subspec->name());
        EXPECT_EQ(copy.subspecs[i]->color, model.subspecs[i]->color);
        EXPECT_EQ(copy.subspecs[i]->links.size(), model.subspecs[i]->links.size());
    }
    EXPECT_EQ(dynamic_cast<const IAutoBaseLine&>(*copy.subspecs[0]->subspec).getN0(), 1234.5);
    model.subspecs[2]->links[2] = ParamLink{};
    EXPECT_FALSE(copy.subspecs[2]->links[2].is_free());
    EXPECT_EQ(copy.dependent_mask(),
              (std::vector<bool>{false, false, false, false, false, false, false, true, true}));
}

}  // namespace
}  // namespace ost
