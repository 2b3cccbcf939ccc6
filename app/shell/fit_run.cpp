/*
 * Runs a fit on its own thread over copies of the document and tracks its state for the window.
 * The window passes each message of the thread to hear and sends its words with say or set_aside;
 * both sides share only the channel and the arguments. A fit finishes through end, which gives the
 * model back, or through the destructor, which stops it.
 */
#include "app/shell/fit_run.h"

#include <utility>

namespace ost {

FitBasis FitBasis::of(const ModelState& doc) {
    return {doc.fit_stamp(FitEffect::stops_fit), doc.fit_stamp(FitEffect::ends_results),
            doc.model.isotope};
}

// Compares the stamps taken at the start with the document's present ones. FitEffect::none answers
// false even when the isotope differs.
bool FitBasis::changed(const ModelState& doc, FitEffect effect) const {
    if (effect == FitEffect::none) return false;
    const ModelState::FitStamp& was = effect == FitEffect::stops_fit ? stops_fit : ends_results;
    return was != doc.fit_stamp(effect) || isotope != doc.model.isotope;
}

RunningFit::RunningFit(const ModelState& doc, const FitSettings& settings, bool run_to_completion,
                       std::function<void()> wake)
    : basis(FitBasis::of(doc)),
      waiting_(run_to_completion),
      args_(std::make_unique<FitInitArgs>(FitInitArgs{doc.values,
                                                      doc.lower_bounds,
                                                      doc.upper_bounds,
                                                      {},
                                                      settings,
                                                      doc.spectrum,
                                                      doc.model.detached_copy(),
                                                      run_to_completion,
                                                      std::make_shared<FitChannel>()})),
      channel_(args_->channel) {
    args_->free_mask.resize(doc.flags.size());
    for (std::size_t i = 0; i < doc.flags.size(); ++i) args_->free_mask[i] = doc.is_param_fitted(i);
    // Set before the thread starts, so that its first message already finds the wake function.
    channel_->to_frame.set_wake(std::move(wake));
    // The thread gets the address of the arguments, which stays the same until args_ goes, after
    // the join.
    FitInitArgs* args = args_.get();
    thread_ = std::jthread([args](std::stop_token stop) { run_fit_thread(*args, stop); });
}

RunningFit::~RunningFit() {
    if (!thread_.joinable()) return;
    // No message of it wakes the window any more.
    channel_->to_frame.set_wake({});
    // Both stops are needed before the join: this one ends script calls, the next one the waits on
    // the channel.
    channel_->evaluation.request_stop();
    thread_.request_stop();
    thread_.join();
}

void RunningFit::set_aside(FitMsg word) {
    channel_->evaluation.request_stop();
    // Posted before the stop is requested: a thread that the stop wakes can then still find
    // StopForEdit in its inbox and discard the results.
    channel_->to_thread.post(word);
    // Ends the thread's waits, its sends of results included.
    thread_.request_stop();
    waiting_ = false;
    pausing_ = false;
}

void RunningFit::hear(FrameMessage& m) {
    switch (m.code) {
        case FitMsg::Started:
            waiting_ = false;
            break;
        case FitMsg::StepDone:
            waiting_ = true;
            pausing_ = false;
            break;
        case FitMsg::Progress:
            if (m.progress) last_progress_ = std::move(*m.progress);
            break;
        case FitMsg::Results:
            results_taken_ = true;
            pausing_ = false;
            break;
        default:
            break;
    }
}

bool RunningFit::say(FitMsg word) {
    switch (word) {
        case FitMsg::RunToEnd:
        case FitMsg::OneStep:
            if (!waiting_) return false;
            // Cleared at once, not when the thread answers, so a second OneStep is refused until
            // the next StepDone is heard.
            waiting_ = false;
            break;
        case FitMsg::Pause:
            if (waiting_) return false;
            pausing_ = true;
            break;
        default:
            return false;
    }
    channel_->to_thread.post(word);
    return true;
}

// Requests no stop, so a thread still waiting for a word would block the join. The model is moved
// out, so this gives it only once.
SpectrumModel RunningFit::end() {
    if (thread_.joinable()) thread_.join();
    waiting_ = false;
    pausing_ = false;
    return std::move(args_->model);
}

}  // namespace ost
