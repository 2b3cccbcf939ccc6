// The background fit: its argument, the records of its message protocol
// and the thread body. The thread works on its own copies of the model and
// the spectrum and talks to the main window only through two inboxes: the
// frame's (codes 0, 1, 5, 7, 8, 11) and its own (codes 2, 3, 4, 6, 10).
// Nothing here touches a window; the frame's side is CMainFrame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/inbox.h"
#include "core/base/evaluation_limits.h"
#include "core/fit/fit_types.h"
#include "core/model/spectrum_model.h"
#include "core/numeric/dense_matrix.h"
#include "core/spectrum/spectrum_data.h"

namespace ost {

enum class FitMsg : int {
    Started = 0,      // thread → frame, posted
    StepDone = 1,     // thread → frame, sent, FitReport
    OneStep = 2,      // frame → thread
    RunToEnd = 3,     // frame → thread
    StopForEdit = 4,  // frame → thread
    Results = 5,      // thread → frame, sent, FitReport
    Stop = 6,         // frame → thread
    Discarded = 7,    // thread → frame, sent, FitReport without results
    Progress = 8,     // thread → frame, posted, FitProgress
    UpdateUI = 9,     // frame → frame, posted
    Pause = 10,       // frame → thread
    Ended = 11,       // thread → frame, posted, always last
};

// A row-major matrix seen through its first value and row stride.
struct MatrixView {
    const double* data = nullptr;
    std::size_t row_stride = 0;
    std::size_t rows = 0;
    std::size_t columns = 0;
};

// Lives on the fit thread; the frame reads it only while it handles the
// message that carries it.
struct FitReport {
    std::span<const double> params;
    MatrixView covariance;
    MatrixView singular_vectors;
    double rho = 0;
    double chi2 = 0;
    double prev_chi2 = 0;
    double reduced_chi2 = 0;
    std::int32_t iterations = 0;
    std::int32_t exit_code = 0;
    std::int64_t elapsed = 0;  // nanoseconds
};

struct FitProgress {
    std::uint64_t iteration = 0;
    double chi2 = 0;
    double prev_chi2 = 0;
    double reduced_chi2 = 0;
    double rho = 0;
    double step_size = 0;
    // The step's values, in every record: a stop takes the last ones.
    std::vector<double> params;
    // More than 2 s passed since the last values to show: the window shows
    // these.
    bool show = false;
};

// What arrives in the frame's inbox.
struct FrameMessage {
    FitMsg code = FitMsg::UpdateUI;
    FitReport* report = nullptr;
    std::unique_ptr<FitProgress> progress;
    // Ended: the text of the error that ended the fit; empty when none did.
    std::string error;
    // Ended: a script model ran into a limit (or was stopped).
    bool script_limit = false;
    // Results: which point kept the fit from starting (a deviation that is
    // not positive), and whether that deviation is below zero; empty
    // otherwise.
    std::string detail;
    bool negative_deviation = false;
};

struct FitChannel {
    Inbox<FrameMessage> to_frame;
    Inbox<FitMsg> to_thread;
    // The fit's evaluation: a stop asked of it ends the fit inside its step
    // and its script calls; the window's script calls give way to the fit's.
    BackgroundEvaluation evaluation;
};

struct FitInitArgs {
    std::vector<double> values;
    std::vector<double> lower;
    std::vector<double> upper;
    std::vector<bool> free_mask;
    FitSettings settings;
    SpectrumData spectrum;
    SpectrumModel model;
    bool run_to_completion = true;
    std::shared_ptr<FitChannel> channel;
};

// A rows × columns matrix copied row by row from the view; a view of no
// rows gives that size with nothing copied.
DenseMatrix copy_to_dense_matrix(const MatrixView& view);

// The text of an exit code (fit_exit_message_id), followed by ": " and the
// detail (the point whose deviation kept the fit from starting) when there
// is one.
std::u16string fit_exit_text(FitExitCode exit_code, std::string_view detail = {},
                             bool negative_deviation = false);

// The thread body. Posts Started first and Ended last, also when the fitter
// throws: the exception ends the thread and Ended carries its text. A stop
// asked of the fit's evaluation (FitChannel::evaluation) ends the fit inside
// its step, at the last accepted one: Results with exit code
// stopped_by_caller and an empty
// covariance (a χ² that is NaN when the start values were not evaluated
// yet), or, for an edit, Discarded. A stop request (the window going away)
// ends every wait.
void run_fit_thread(FitInitArgs& args, std::stop_token stop);

// The nanoseconds past which a progress record's values are shown.
inline constexpr std::int64_t progress_show_interval_ns = 2'000'000'000;

}  // namespace ost
