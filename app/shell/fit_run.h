// The main window's fits: one fit on its thread from its start to its end
// (RunningFit), and what the window states of a fit (StatedFit). Each
// knows what it was made under (FitBasis), so that whether a running fit
// may run on and whether shown results still hold is answered here, from
// the document as it is now.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/document/model_state.h"
#include "app/shell/fit_thread.h"
#include "core/fit/fit_types.h"

namespace ost {

struct Isotope;

// What a fit was made under: the document's counts of the changes that
// stop a running fit and of those that end a fit's results
// (ModelState::fit_stamp), and its isotope.
struct FitBasis {
    ModelState::FitStamp stops_fit;
    ModelState::FitStamp ends_results;
    const Isotope* isotope = nullptr;

    static FitBasis of(const ModelState& doc);
    // Whether a change of `effect` (or a stronger one) was made since, or
    // another isotope chosen. stops_fit: the values, bounds, free marks,
    // links, expressions, spectrum or model a running fit reads changed (a
    // colour, the model's kept entries and information ranges do not
    // count). ends_results: the fit's results would be stated for a model
    // or spectrum they were not made under (its spectrum, ranges,
    // structure, settings, weights, direction or isotope changed); a value,
    // a bound, a lock, a link or an expression leaves them standing with
    // the fit's own values, and their errors only while
    // ModelState::covariance_holds.
    bool changed(const ModelState& doc, FitEffect effect) const;
};

// One fit on its thread, working on copies of the document taken at its
// start; it talks to the window only through its channel.
class RunningFit {
public:
    // Starts the thread. `wake` is called from the thread whenever a
    // message waits in the frame's inbox.
    RunningFit(const ModelState& doc, const FitSettings& settings, bool run_to_completion,
               std::function<void()> wake);
    // Stops the thread, if it still runs, and waits for its end.
    ~RunningFit();
    RunningFit(const RunningFit&) = delete;
    RunningFit& operator=(const RunningFit&) = delete;

    const std::shared_ptr<FitChannel>& channel() const { return channel_; }
    const std::vector<bool>& free_mask() const { return args_->free_mask; }
    // Asks the fit to end: `word` (Stop or StopForEdit) at its next step;
    // its script calls and its waits for the window end too.
    void set_aside(FitMsg word);
    // After its last message: waits for the thread, and gives the copy of
    // the model it ran on.
    SpectrumModel end();

    // A message of its thread, which moves its state: Started, it runs;
    // StepDone, it waits for the window's word; Progress, the step's
    // record is kept as the last (taken from the message); Results, only
    // its end is still to come. Discarded and Ended move nothing.
    void hear(FrameMessage& message);
    // The window's word to it, said only where its state takes it:
    // RunToEnd (on to its end) or OneStep (one step more) while it waits,
    // Pause (at the end of its step) while it runs. False when not said.
    // Stop and StopForEdit are set_aside's.
    bool say(FitMsg word);

    // It waits for the window's word after a step (or before the first).
    bool waiting() const { return waiting_; }
    // A pause was asked and the step has not ended yet.
    bool pausing() const { return pausing_; }
    // Its results were taken: only its end is still to come.
    bool results_taken() const { return results_taken_; }
    const FitProgress& last_progress() const { return last_progress_; }

    const FitBasis basis;
    const std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
    // The point that kept it from starting, told in a box at its end.
    std::string refusal;

private:
    bool waiting_ = false;
    bool pausing_ = false;
    bool results_taken_ = false;
    FitProgress last_progress_;

    // The thread last, so that it is joined before what it works on goes.
    std::unique_ptr<FitInitArgs> args_;
    std::shared_ptr<FitChannel> channel_;
    std::jthread thread_;
};

// The model and free marks shown results were fitted under: the fit's own
// copy.
struct FittedModel final : ILockInfo {
    FittedModel(SpectrumModel m, std::vector<bool> f) : model(std::move(m)), fitted(std::move(f)) {}
    bool is_param_fitted(std::size_t index) const override {
        return index < fitted.size() && fitted[index];
    }
    SpectrumModel model;
    std::vector<bool> fitted;
};

// What the window states of a fit: the χ² of the values it shows (a step
// of the running fit, or results) and the status text; and, while they
// are valid, whose results these are.
struct StatedFit {
    double chi2 = 0;
    double reduced_chi2 = 0;
    std::u16string status_text;
    // The status text is the reason a fit could not start.
    bool status_shows_reason = false;
    // Results were taken and not ended since.
    bool valid = false;
    FitBasis basis;
    std::unique_ptr<FittedModel> fitted;

    // Valid results, made under what the document holds now.
    bool hold(const ModelState& doc) const {
        return valid && !basis.changed(doc, FitEffect::ends_results);
    }
    // Results of a fit made under `b`.
    void take(const FitBasis& b) {
        valid = true;
        basis = b;
    }
    // No results any more: their χ² and status text go with them.
    void end() {
        valid = false;
        fitted.reset();
        status_text.clear();
    }
};

}  // namespace ost
