/*
 * Carries out one fit on the worker thread and reports it to the frame through the channel.
 * run_fit_thread posts Started and calls fit_model, which reports its steps to FitStepCallback;
 * there Progress goes out, the frame's words are read and, in step mode, the thread waits.
 * Afterwards either Results or Discarded is sent, unless an error ended the fit, and Ended comes
 * last in every case. Reports point into the thread's own memory, so they go out with send, while
 * messages that own their contents are posted.
 */
#include "app/shell/fit_thread.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/thread_priority.h"
#include "core/base/process_log.h"
#include "core/fit/fit_model.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

using Clock = std::chrono::steady_clock;

// Links the fit's steps to the frame. It starts in run or step mode and can change between them at
// any step: Pause leads to step mode, RunToEnd back to run mode. The report member is filled here
// for StepDone and used again by run_fit_thread for the final message.
class FitStepCallback final : public IFitStepCallback {
public:
    FitStepCallback(FitChannel& channel, bool run_to_completion, std::stop_token stop)
        : channel_(channel), run_to_completion_(run_to_completion), stop_(std::move(stop)) {}

    // Returns true to go on with the fit and false to end it. Runs on the fit's thread, so a wait
    // in here holds up the fit itself.
    bool on_step(const FitStepInfo& info) override {
        log_append(
            fmt::format("{}. χ²={:.3f}, Δχ²={:6.2e}, Δp={:6.2e}, gradient={:6.2e}, ρ={:.3f}, "
                        "λ={:.3f}, ν={}",
                        info.iteration, shown(info.chi2, chi2_place),
                        shown(info.chi2 - info.prev_chi2), shown(info.step_size),
                        shown(info.gradient), shown(info.rho), shown(info.lambda), info.nu));
        auto progress = std::make_unique<FitProgress>();
        progress->iteration = info.iteration;
        progress->chi2 = info.chi2;
        progress->prev_chi2 = info.prev_chi2;
        progress->reduced_chi2 = info.reduced_chi2;
        progress->rho = info.rho;
        progress->step_size = info.step_size;
        // The values are copied, because the message is read after the fit has moved on.
        progress->params.assign(info.params.begin(), info.params.end());
        const Clock::time_point now = Clock::now();
        // Limits how often the frame is asked to show a step; the record itself is posted for
        // every step. The time counts from the callback's construction, so steps within the first
        // interval are not marked.
        if (std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_shown_).count() >
            progress_show_interval_ns) {
            progress->show = true;
            last_shown_ = now;
        }
        channel_.to_frame.post({.code = FitMsg::Progress, .progress = std::move(progress)});

        if (run_to_completion_) {
            // Takes what is in the inbox without waiting. OneStep and RunToEnd have no effect in
            // run mode. Pause leaves the loop at once and the words behind it stay queued: with
            // Pause and RunToEnd waiting, this step is reported by StepDone, then the wait below
            // takes RunToEnd and the fit runs on.
            while (auto e = channel_.to_thread.try_take()) {
                last_ = e->message;
                if (last_ == FitMsg::StopForEdit || last_ == FitMsg::Stop) return false;
                if (last_ == FitMsg::Pause) {
                    run_to_completion_ = false;
                    break;
                }
            }
            // Still in run mode: a stop request ends the fit even when no word came with it.
            if (run_to_completion_) return !stop_.stop_requested();
        }

        // Step mode: report the step and wait for the frame's word.
        report.params = info.params;
        // A step has no matrices to show; they are filled in only for the final results.
        report.covariance = {};
        report.singular_vectors = {};
        report.rho = info.rho;
        report.chi2 = info.chi2;
        report.prev_chi2 = info.prev_chi2;
        report.reduced_chi2 = info.reduced_chi2;
        if (!channel_.to_frame.send({.code = FitMsg::StepDone, .report = &report}, stop_))
            return false;
        for (;;) {
            auto e = channel_.to_thread.take(stop_);
            if (!e) return false;
            last_ = e->message;
            switch (e->message) {
                case FitMsg::OneStep:
                    // run_to_completion_ stays false, so the next step waits here again.
                    return true;
                case FitMsg::RunToEnd:
                    run_to_completion_ = true;
                    return true;
                case FitMsg::Pause:
                    // Already waiting: a pause changes nothing.
                    continue;
                // Stop and StopForEdit end the fit; last_ keeps which of them it was for
                // stopped_for_edit.
                default:
                    return false;
            }
        }
    }

    // Empty when no word was ever taken.
    std::optional<FitMsg> last() const { return last_; }
    FitReport report;

private:
    FitChannel& channel_;
    bool run_to_completion_;
    std::stop_token stop_;
    std::optional<FitMsg> last_;
    Clock::time_point last_shown_ = Clock::now();
};

// Posts Ended when the body is left, however it is left, with the text of
// the error that ended it.
struct PostFitThreadEnded {
    FitChannel& channel;
    std::string error;
    bool script_limit = false;
    ~PostFitThreadEnded() {
        channel.to_frame.post(
            {.code = FitMsg::Ended, .error = std::move(error), .script_limit = script_limit});
    }
};

}  // namespace

// Copies a view into a matrix of its own, which may outlive the memory the view points to. Rows
// start row_stride apart, which may be more than the column count: with a stride of 5, element (2,
// 1) is read from data[11]. Without data the matrix has the view's size and nothing is copied.
DenseMatrix copy_to_dense_matrix(const MatrixView& view) {
    DenseMatrix m(view.rows, view.columns);
    if (view.rows == 0 || !view.data) return m;
    for (std::size_t r = 0; r < view.rows; ++r)
        for (std::size_t c = 0; c < view.columns; ++c) m(r, c) = view.data[r * view.row_stride + c];
    return m;
}

// Joins the message for the exit code and the detail with a colon. A message that cannot be
// formatted counts as empty text, so the detail is still told.
std::u16string fit_exit_text(FitExitCode exit_code, std::string_view detail,
                             bool negative_deviation) {
    std::u16string text =
        format_message(fit_exit_message_id(exit_code, negative_deviation)).value_or(u"");
    if (!detail.empty()) text += u": " + from_utf8(detail);
    return text;
}

namespace {

// True when the frame asked to stop the fit for an edit: the last word the
// callback took, or one still waiting for it.
bool stopped_for_edit(const FitStepCallback& callback, FitChannel& channel) {
    bool for_edit = callback.last() == FitMsg::StopForEdit;
    // Empties the inbox, since a word may come after the last step, when no callback reads it any
    // more. StopForEdit counts wherever it stands, even behind a Stop.
    while (auto e = channel.to_thread.try_take())
        if (e->message == FitMsg::StopForEdit) for_edit = true;
    return for_edit;
}

}  // namespace

void run_fit_thread(FitInitArgs& args, std::stop_token stop) {
    FitChannel& channel = *args.channel;
    // Made before the try block, so that it is destroyed after a catch clause has filled in the
    // error and after the last report was sent.
    PostFitThreadEnded ended{channel, {}};
    const EvaluationScope evaluation(&channel.evaluation.limits());
    try {
        const Clock::time_point start = Clock::now();
        FitStepCallback callback(channel, args.run_to_completion, stop);
        channel.to_frame.post({.code = FitMsg::Started});
        lower_current_thread_priority();
        log_append(message_utf8(50030));

        std::vector<double> fitted;
        std::string detail;
        bool negative = false;
        DenseMatrix covariance;
        DenseMatrix vectors;
        double chi2 = 0;
        double reduced_chi2 = 0;
        int iterations = 0;
        FitExitCode code = FitExitCode::gradient_small;
        fit_model(args.model, args.spectrum, args.values, args.free_mask, args.lower, args.upper,
                  args.settings, fitted, covariance, vectors, chi2, reduced_chi2, iterations, code,
                  &callback, &detail, &negative);
        const std::int64_t elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        // Three decimals and the unit: 1500000000 ns gives "1.500s".
        const std::u16string seconds =
            from_utf8(fmt::format("{:.3}", std::chrono::duration<double>(elapsed * 1e-9)));
        const std::u16string reason =
            format_message(fit_exit_message_id(code, negative)).value_or(u"");
        log_append(to_utf8(format_message(50031, reason, seconds).value_or(u"")));

        FitReport& report = callback.report;
        // Asked before the results are filled in: after a stop for an edit they are not sent, even
        // if the fit had already finished by itself.
        if (stopped_for_edit(callback, channel)) {
            channel.to_frame.send({.code = FitMsg::Discarded, .report = &report}, stop);
            return;
        }
        // These views point to the local vector and matrices above, which must live until send
        // returns.
        report.params = fitted;
        report.covariance = {covariance.values.data(), covariance.columns, covariance.rows,
                             covariance.columns};
        report.singular_vectors = {vectors.values.data(), vectors.columns, vectors.rows,
                                   vectors.columns};
        report.chi2 = chi2;
        report.reduced_chi2 = reduced_chi2;
        report.iterations = iterations;
        report.exit_code = static_cast<std::int32_t>(code);
        report.elapsed = elapsed;
        channel.to_frame.send({.code = FitMsg::Results,
                               .report = &report,
                               .detail = detail,
                               .negative_deviation = negative},
                              stop);
    } catch (const std::exception& e) {
        ended.error = e.what();
        // Tells the frame that an evaluation limit ended the fit and not some other error.
        ended.script_limit = dynamic_cast<const EvaluationLimitError*>(&e) != nullptr;
        log_append("ERROR: " + ended.error);
    } catch (...) {
        // Catches what does not derive from std::exception; if it left the thread function, the
        // whole program would terminate.
        ended.error = "the fit failed";
        log_append("ERROR: " + ended.error);
    }
}

}  // namespace ost
