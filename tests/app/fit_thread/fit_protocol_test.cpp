// The fit thread's message protocol, played from the frame's side without a
// window: codes and their order for running, stepping, pausing, stopping,
// stopping for an edit and a failing fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/document/model_state.h"
#include "app/shell/fit_thread.h"
#include "core/fit/fit_model.h"
#include "core/text/message_texts.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/fit_thread/fit_fixtures.h"

namespace ost {
namespace {

void build(ModelState& doc) { test::build_fit_document(doc); }

std::unique_ptr<FitInitArgs> make_args(const ModelState& doc, bool run) {
    auto args = std::make_unique<FitInitArgs>(FitInitArgs{doc.values,
                                                          doc.lower_bounds,
                                                          doc.upper_bounds,
                                                          {},
                                                          FitSettings{},
                                                          doc.spectrum,
                                                          doc.model.detached_copy(),
                                                          run,
                                                          std::make_shared<FitChannel>()});
    args->free_mask.resize(doc.flags.size());
    for (std::size_t i = 0; i < doc.flags.size(); ++i) args->free_mask[i] = doc.is_param_fitted(i);
    return args;
}

// The frame's side: takes messages, notes their codes and what the reports
// said while the thread waited for the answer.
struct Frame {
    std::shared_ptr<FitChannel> channel;
    std::vector<FitMsg> codes;
    int results_exit_code = -1;
    double results_chi2 = 0;
    std::vector<double> results_params;
    std::size_t covariance_rows = 0;
    std::string ended_error;
    // The values of the last progress record and of the last step done.
    std::vector<double> progress_params;
    std::vector<double> step_params;

    // The next message other than progress.
    FitMsg next() {
        for (;;) {
            auto e = channel->to_frame.take();
            if (!e) return FitMsg::UpdateUI;
            const FitMsg code = e->message.code;
            codes.push_back(code);
            if (code == FitMsg::Results) {
                const FitReport& r = *e->message.report;
                results_exit_code = r.exit_code;
                results_chi2 = r.chi2;
                results_params.assign(r.params.begin(), r.params.end());
                covariance_rows = copy_to_dense_matrix(r.covariance).rows;
            }
            if (code == FitMsg::Ended) ended_error = e->message.error;
            if (code == FitMsg::Progress) progress_params = e->message.progress->params;
            if (code == FitMsg::StepDone) {
                const FitReport& r = *e->message.report;
                step_params.assign(r.params.begin(), r.params.end());
            }
            channel->to_frame.reply(*e);
            if (code != FitMsg::Progress) return code;
        }
    }
    void post(FitMsg code) { channel->to_thread.post(code); }
};

class FitProtocol : public testing::Test {
protected:
    // `first`, when given, is in the thread's inbox before the thread starts,
    // so it is read at the first step however fast the fit runs.
    void start(bool run, std::optional<FitMsg> first = std::nullopt) {
        build(doc);
        args = make_args(doc, run);
        frame.channel = args->channel;
        if (first) frame.post(*first);
        thread = std::jthread([a = args.get()](std::stop_token stop) { run_fit_thread(*a, stop); });
    }
    void TearDown() override {
        if (thread.joinable()) thread.join();
    }
    ModelState doc;
    std::unique_ptr<FitInitArgs> args;
    Frame frame;
    std::jthread thread;
};

TEST_F(FitProtocol, RunToCompletionReportsResultsThenEndedLast) {
    start(true);
    EXPECT_EQ(frame.next(), FitMsg::Started);
    EXPECT_EQ(frame.next(), FitMsg::Results);
    EXPECT_EQ(frame.next(), FitMsg::Ended);
    thread.join();
    EXPECT_TRUE(frame.ended_error.empty());
    EXPECT_TRUE(frame.channel->to_frame.empty());
    EXPECT_LE(frame.results_exit_code, 3);
    EXPECT_EQ(frame.results_params.size(), doc.values.size());
    EXPECT_GT(frame.covariance_rows, 0u);
    // Progress came between the start and the results.
    EXPECT_EQ(frame.codes.front(), FitMsg::Started);
    EXPECT_EQ(frame.codes[1], FitMsg::Progress);

    // The same fit on the window's thread gives the same χ².
    ModelState same;
    build(same);
    auto direct = make_args(same, true);
    std::vector<double> out;
    DenseMatrix cov, vec;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    fit_model(direct->model, direct->spectrum, direct->values, direct->free_mask, direct->lower,
              direct->upper, direct->settings, out, cov, vec, chi2, reduced, iterations, code,
              nullptr);
    EXPECT_EQ(frame.results_chi2, chi2);
    // The document was not touched.
    EXPECT_EQ(doc.values, doc.shown_values);
}

// Every step's progress record carries its values, however soon it came:
// a stop takes them.
TEST_F(FitProtocol, StepPauseResumeAndRun) {
    start(false);
    EXPECT_EQ(frame.next(), FitMsg::Started);
    EXPECT_EQ(frame.next(), FitMsg::StepDone);
    EXPECT_EQ(frame.progress_params.size(), doc.values.size());
    EXPECT_EQ(frame.progress_params, frame.step_params);
    // Waiting: a pause changes nothing and does not end the fit. The thread
    // reads its inbox in order, so whatever the pause made would come before
    // the step's answer.
    frame.post(FitMsg::Pause);
    frame.post(FitMsg::OneStep);
    EXPECT_EQ(frame.next(), FitMsg::StepDone);
    EXPECT_EQ(frame.progress_params, frame.step_params);
    frame.post(FitMsg::RunToEnd);
    EXPECT_EQ(frame.next(), FitMsg::Results);
    EXPECT_EQ(frame.next(), FitMsg::Ended);
    EXPECT_LE(frame.results_exit_code, 3);
}

TEST_F(FitProtocol, PauseWhileRunningWaitsAfterTheStep) {
    start(true, FitMsg::Pause);
    EXPECT_EQ(frame.next(), FitMsg::Started);
    EXPECT_EQ(frame.next(), FitMsg::StepDone);
    frame.post(FitMsg::RunToEnd);
    EXPECT_EQ(frame.next(), FitMsg::Results);
    EXPECT_EQ(frame.next(), FitMsg::Ended);
}

TEST_F(FitProtocol, StopWhileWaitingShowsResultsOfExitCodeSix) {
    start(false);
    EXPECT_EQ(frame.next(), FitMsg::Started);
    EXPECT_EQ(frame.next(), FitMsg::StepDone);
    frame.post(FitMsg::Stop);
    EXPECT_EQ(frame.next(), FitMsg::Results);
    EXPECT_EQ(frame.results_exit_code, 6);
    EXPECT_EQ(frame.next(), FitMsg::Ended);
}

TEST_F(FitProtocol, StopForEditDiscardsTheResults) {
    start(false);
    EXPECT_EQ(frame.next(), FitMsg::Started);
    EXPECT_EQ(frame.next(), FitMsg::StepDone);
    frame.post(FitMsg::StopForEdit);
    EXPECT_EQ(frame.next(), FitMsg::Discarded);
    EXPECT_EQ(frame.next(), FitMsg::Ended);
    EXPECT_EQ(std::count(frame.codes.begin(), frame.codes.end(), FitMsg::Results), 0);
}

TEST_F(FitProtocol, AnExceptionEndsTheThreadWithEndedOnly) {
    build(doc);
    args = make_args(doc, true);
    args->values.pop_back();  // the fitter refuses vectors of different lengths
    frame.channel = args->channel;
    thread = std::jthread([a = args.get()](std::stop_token stop) { run_fit_thread(*a, stop); });
    EXPECT_EQ(frame.next(), FitMsg::Started);
    EXPECT_EQ(frame.next(), FitMsg::Ended);
    thread.join();
    EXPECT_EQ(frame.codes, (std::vector<FitMsg>{FitMsg::Started, FitMsg::Ended}));
    // Ended carries the error's text for the window to show.
    EXPECT_NE(frame.ended_error.find("differ in length"), std::string::npos) << frame.ended_error;
}

TEST_F(FitProtocol, AStopRequestEndsAWaitingThread) {
    start(false);
    EXPECT_EQ(frame.next(), FitMsg::Started);
    EXPECT_EQ(frame.next(), FitMsg::StepDone);
    thread.request_stop();
    thread.join();
    // Ended is always the last message.
    FitMsg last = FitMsg::UpdateUI;
    while (auto e = frame.channel->to_frame.try_take()) last = e->message.code;
    EXPECT_EQ(last, FitMsg::Ended);
}

TEST(FitThread, ExitTextsAndMatrixCopies) {
    // The fitter's message, then the point that kept the fit from starting;
    // a deviation below zero is told as not positive.
    EXPECT_EQ(fit_exit_text(FitExitCode::no_variables), message(50028));
    EXPECT_EQ(fit_exit_text(FitExitCode::stddev_zero, "point 3", true),
              message(50194) + u": point 3");
    EXPECT_EQ(fit_exit_text(FitExitCode::stddev_zero, "point 3"), message(50029) + u": point 3");
    const double v[] = {1, 2, 9, 3, 4, 9};
    const DenseMatrix m = copy_to_dense_matrix({v, 3, 2, 2});
    EXPECT_EQ(m.values, (std::vector<double>{1, 2, 3, 4}));
    const DenseMatrix empty = copy_to_dense_matrix({nullptr, 0, 0, 5});
    EXPECT_EQ(empty.rows, 0u);
    EXPECT_EQ(empty.columns, 5u);
}

}  // namespace
}  // namespace ost
