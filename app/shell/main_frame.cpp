#include "app/shell/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QSessionManager>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/document/change_records.h"
#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/platform/settings.h"
#include "app/platform/splitter.h"
#include "app/platform/tab_container.h"
#include "app/platform/ui_helpers.h"
#include "app/shell/demo_collections.h"
#include "app/shell/main_menu.h"
#include "app/shell/startup.h"
#include "app/ui/corr_grid.h"
#include "app/ui/extra_graph_panel.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "core/base/evaluation_limits.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "core/subspec/sub_spec.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// A queued call of the fit protocol's frame side.
class FitInboxEvent : public QEvent {
public:
    static QEvent::Type type() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    FitInboxEvent() : QEvent(type()) {}
};

// A fit that could not start: too many variables, none, or a zero
// deviation.
bool fit_not_started(FitExitCode code) {
    return code == FitExitCode::too_many_variables || code == FitExitCode::no_variables ||
           code == FitExitCode::stddev_zero;
}

}  // namespace

CMainFrame::CMainFrame()
    : doc_(this),
      recent_models_(*this, 601),
      recent_spectra_(*this, 621),
      recent_folders_(*this, 661),
      recent_calibrations_(*this, 641) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(to_qstring(message(50000)));
    setMinimumSize(320, 200);
}

CMainFrame::~CMainFrame() {
    // Each stops its thread, if it still runs, and waits for its end.
    fit_.reset();
    ending_fits_.clear();
    if (CMessageLoop* loop = CMessageLoop::current()) loop->RemoveIdleHandler(this);
}

void CMainFrame::OnCreate() {
    QFont ui_font;
    create_ui_font(ui_font, UiFont::menu, get_dpi_for_window(this), 100);

    status_label_ = new QLabel(QStringLiteral(" "));
    statusBar()->setSizeGripEnabled(true);
    statusBar()->addWidget(status_label_, 1);

    CreateMenus();
    CreateToolBar();

    outer_ = new CSplitter(Qt::Vertical, this);
    setCentralWidget(outer_);
    tabs_ = new CTabContainer(control_id::tab_container, *this, outer_);
    tabs_->setFont(ui_font);
    inner_ = new CSplitter(Qt::Horizontal, outer_);
    inner_->SetDefaultPosPct(66);
    outer_->SetSplitterPanes(tabs_, inner_);

    plot_ = new CModelDataView2(control_id::main_plot, *this, inner_);
    plot_->SetSources(&doc_.model, &doc_.spectrum, &doc_.values, &doc_, nullptr);
    plot_->change_stamp = [this] { return ScriptChangeStamp(); };
    extra_panel_ = new CExtraGraphPanel(control_id::extra_panel, *this, inner_);
    inner_->SetSplitterPanes(plot_, extra_panel_);

    initial_grid_ =
        new CModelGrid(doc_, CModelGrid::Values::committed, control_id::initial_grid, *this, tabs_);
    initial_grid_->options |= CModelGrid::editing;
    tabs_->AddPage(initial_grid_, message(50033));
    results_grid_ =
        new CModelGrid(doc_, CModelGrid::Values::shown, control_id::results_grid, *this, tabs_);
    tabs_->AddPage(results_grid_, message(50034));
    corr_grid_ = new CCorrGrid(control_id::corr_grid, *this, tabs_);
    tabs_->AddPage(corr_grid_, message(50035));
    nullspace_grid_ = new CNullspaceGrid(control_id::nullspace_grid, *this, tabs_);
    tabs_->AddPage(nullspace_grid_, message(50036));

    // Isotopes: the combo box and the menu list the table in its order.
    isotope_combo_->clear();
    for (const Isotope& iso : isotope_table()) isotope_combo_->addItem(to_qstring(iso.name));
    isotope_combo_->setCurrentIndex(0);
    BuildIsotopeMenu();
    doc_.select_isotope(CurrentIsotope());

    if (CMessageLoop* loop = CMessageLoop::current()) loop->AddIdleHandler(this);
    // A move to a screen of another resolution makes the UI font again.
    winId();
    if (QWindow* w = windowHandle())
        connect(w, &QWindow::screenChanged, this, [this](QScreen*) {
            QFont font;
            create_ui_font(font, UiFont::menu, get_dpi_for_window(this), 100);
            tabs_->setFont(font);
            for (CGrid* g : std::initializer_list<CGrid*>{initial_grid_, results_grid_, corr_grid_,
                                                          nullspace_grid_})
                g->OnDpiChanged();
        });
    // The session ending: the save question without Cancel, then no more
    // questions.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { OnSessionEnd(); });

    outer_->SetProportional(false);
    inner_->SetProportional(true);
    outer_->SetSplitterPos(2 * get_dpi_for_window(this) * 96 / get_dpi_for_window(this));
    inner_->SetSplitterPosPct(-1);
    inner_->SetSinglePaneMode(0);

    if (round_results_)
        results_grid_->options |= CModelGrid::round_results;
    else
        results_grid_->options &= ~CModelGrid::round_results;
    results_grid_->Refresh(true);
    initial_grid_->Refresh(true);
    initial_grid_->setFocus();

    SetUpRecentLists();
    BuildLanguageMenu();
    BuildModelMenus();
    BuildCalibrationMenu();
    BuildTransformMenu();
    BuildDemoMenu(23101, demo_spectrum_text);
    BuildDemoMenu(23201, demo_model_text);
    plot_->SetMouseMode(mouse_mode_ == 2 ? CModelDataView2::mouse_zoom
                                         : CModelDataView2::mouse_select);
    UpdateUIState();
}

// ---- Close questions

// The model's save question, then the spectrum's. When the session ends
// both are asked whatever the first answer.
bool CMainFrame::QueryClose(bool closing) {
    const bool asked = doc_.model_undo.is_modified() || SpectrumChangesToSave();
    const MessageButtons buttons = closing ? MessageButtons::yes_no_cancel : MessageButtons::yes_no;
    bool go_on = AskSaveChanges(doc_.model_undo, 50012, 252, buttons);
    if (!go_on && closing) return false;
    go_on = AskSaveSpectrum(buttons) && go_on;
    if (!go_on) return false;
    if (closing && !asked) {
        const MessageAnswer a = message_box(this, message(50014), message(50000),
                                            MessageIcon::question, MessageButtons::ok_cancel);
        if (a == MessageAnswer::cancel) return false;
    }
    return true;
}

void CMainFrame::OnSessionEnd() {
    QueryClose(false);
    windows_ending_ = true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (initial_grid_) initial_grid_->CommitEdit();
    if (!windows_ending_ && !QueryClose(true)) {
        event->ignore();
        return;
    }
    event->accept();
    StopFit();
    // The frame is the program's only window: closing it ends the loop
    // with exit code 1.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() == FitInboxEvent::type()) {
        DrainFitInbox();
        return true;
    }
    return QMainWindow::event(event);
}

bool CMainFrame::OnIdle() {
    FollowFitBasisInViews();
    UpdateUIState();
    return false;
}

void CMainFrame::PostCommand(std::uint32_t id, std::uint32_t code) {
    QMetaObject::invokeMethod(
        this, [this, id, code] { OnCommand(id, code); }, Qt::QueuedConnection);
}

// ---- Fit thread: the frame's side

bool CMainFrame::StartFit(bool run_to_completion) {
    if (fit_) return true;
    ++fits_started_;
    tabs_->ShowPageOf(results_grid_);
    // Another fit's results end with its start.
    RefreshViews(refresh::reset);
    views_behind_ = false;
    fit_ = std::make_unique<RunningFit>(doc_, fit_settings_, run_to_completion, [this] {
        QCoreApplication::postEvent(this, new FitInboxEvent());
    });
    // The first message is Started.
    const std::shared_ptr<FitChannel> channel = fit_->channel();
    if (auto e = channel->to_frame.take()) HandleFrameMessage(channel, *e);
    return true;
}

void CMainFrame::SetFitAside(FitMsg word) {
    fit_->set_aside(word);
    ending_fits_.push_back(std::move(fit_));
    // A command that stopped the fit evaluates its script models in full.
    WindowEvaluation::restart_current();
}

void CMainFrame::StopFit() {
    if (!fit_) return;
    SetFitAside(FitMsg::StopForEdit);
    // As for a fit whose results are thrown away.
    RefreshViews(refresh::reset);
    UpdateUIState();
}

void CMainFrame::StopFitWithResults() {
    if (!fit_) return;
    // A fit that may not run on what the document holds is set aside as
    // for an edit; what it said already counts: its results, or its end.
    FollowFitBasisInViews();
    DrainFitInbox();
    if (!fit_) return;
    // The fit's script calls end before the views evaluate the model.
    SetFitAside(FitMsg::Stop);
    const RunningFit& stopped = *ending_fits_.back();
    if (!stopped.results_taken()) ShowStoppedFit(stopped);
    // The model and free marks the results were made under: the fit's
    // marks and the document's model, which no change a fit reads has
    // touched while the fit ran.
    stated_.fitted.reset();
    if (stated_.valid)
        stated_.fitted =
            std::make_unique<FittedModel>(doc_.model.detached_copy(), stopped.free_mask());
    // The point that kept the fit from starting, which its end would tell.
    const std::string refusal = stopped.refusal;
    UpdateUIState();
    if (!refusal.empty()) ErrorBox(refusal);
}

void CMainFrame::ShowStoppedFit(const RunningFit& fit) {
    const FitProgress& p = fit.last_progress();
    if (p.iteration == 0 || p.params.size() != doc_.values.size()) {
        // Before its first step: the reason alone, with the committed
        // values.
        RefreshViews(refresh::reset);
        stated_.status_text = message(fit_exit_message_id(FitExitCode::stopped_by_caller));
        stated_.status_shows_reason = true;
        return;
    }
    doc_.shown_values = p.params;
    // A stopped fit computes no covariance.
    doc_.take_fit_matrices(DenseMatrix(), DenseMatrix());
    stated_.chi2 = p.chi2;
    stated_.reduced_chi2 = p.reduced_chi2;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - fit.started_at);
    stated_.status_text =
        FitResultsText(p.chi2, p.reduced_chi2, static_cast<std::int64_t>(p.iteration),
                       FitExitCode::stopped_by_caller, elapsed.count());
    RefreshViews(refresh::results_valid | refresh::fit_values);
}

std::u16string CMainFrame::FitResultsText(double chi2, double reduced_chi2, std::int64_t iterations,
                                          FitExitCode exit_code, std::int64_t elapsed_ns) const {
    const FitChi2 fit{chi2, reduced_chi2};
    return from_utf8(fmt::format("χ² = {:.2f} ({:.3f}±{:.3f}),  {}: {}, {} ({:.3})",
                                 shown(chi2, chi2_place), shown(reduced_chi2, chi2_place),
                                 shown(fit.spread()), to_utf8(message(50032)), iterations,
                                 to_utf8(message(fit_exit_message_id(exit_code))),
                                 std::chrono::duration<double>(elapsed_ns * 1e-9)));
}

void CMainFrame::AfterFit(std::function<void()> then) {
    // The stopped fit's script calls end within their grace; the window's
    // evaluations in `then` wait for them instead of giving way.
    StopFitWithResults();
    then();
}

bool CMainFrame::ResultsToSave() const {
    return results_valid() || (fit_ && fit_->last_progress().iteration != 0);
}

void CMainFrame::change_made() {
    if (FollowFitBasis()) views_behind_ = true;
}

bool CMainFrame::FollowFitBasis() {
    bool ended = false;
    // A fit whose results are in only has its end to come.
    if (fit_ && !fit_->results_taken() && fit_->basis.changed(doc_, FitEffect::stops_fit)) {
        SetFitAside(FitMsg::StopForEdit);
        ended = true;
    }
    if (stated_.valid && !stated_.hold(doc_)) ended = true;
    if (ended) stated_.end();
    return ended;
}

void CMainFrame::FollowFitBasisInViews() {
    if (!FollowFitBasis() && !views_behind_) return;
    RefreshViews(refresh::reset);
    views_behind_ = false;
    UpdateUIState();
}

void CMainFrame::DrainEndedFits() {
    bool joined = false;
    for (auto f = ending_fits_.begin(); f != ending_fits_.end();) {
        bool ended = false;
        const std::shared_ptr<FitChannel>& channel = (*f)->channel();
        while (auto e = channel->to_frame.try_take()) {
            channel->to_frame.reply(*e);
            ended = ended || e->message.code == FitMsg::Ended;
        }
        if (!ended) {
            ++f;
            continue;
        }
        // Ended is its last word: the thread is leaving. Its copies are
        // released here, on the window's thread.
        (*f)->end();
        f = ending_fits_.erase(f);
        joined = true;
    }
    // A plot that gave way to the ended fit's calls draws anew.
    if (joined && plot_->gave_way()) RedrawPlots(false);
}

void CMainFrame::DrainFitInbox() {
    DrainEndedFits();
    if (draining_ || !fit_) return;
    const std::shared_ptr<FitChannel> channel = fit_->channel();
    draining_ = true;
    while (fit_ && fit_->channel() == channel) {
        auto e = channel->to_frame.try_take();
        if (!e) break;
        HandleFrameMessage(channel, *e);
    }
    draining_ = false;
    // The rest of a fit set aside meanwhile is taken with the ended ones.
    if (!fit_ || fit_->channel() != channel) DrainEndedFits();
}

void CMainFrame::HandleFrameMessage(const std::shared_ptr<FitChannel>& channel,
                                    Inbox<FrameMessage>::Envelope& envelope) {
    // A fit that may not run on what the document holds now shows nothing
    // more: it is set aside before its message is looked at.
    if (fit_ && fit_->channel() == channel) FollowFitBasisInViews();
    if (fit_ && fit_->channel() == channel) {
        OnFitMessage(envelope.message);
        channel->to_frame.reply(envelope);
        return;
    }
    channel->to_frame.reply(envelope);
    // The last word of a fit set aside while its message waited.
    if (envelope.message.code != FitMsg::Ended) return;
    for (auto f = ending_fits_.begin(); f != ending_fits_.end(); ++f) {
        if ((*f)->channel() != channel) continue;
        (*f)->end();
        ending_fits_.erase(f);
        break;
    }
}

void CMainFrame::OnFitMessage(FrameMessage& m) {
    // The fit's own state first, then what the window shows of it.
    fit_->hear(m);
    switch (m.code) {
        case FitMsg::Started:
            UpdateUIState();
            break;
        case FitMsg::StepDone:
            OnFitStep(*m.report);
            break;
        case FitMsg::Progress:
            OnFitProgress(m.progress != nullptr);
            return;
        case FitMsg::Results:
            OnFitResults(m);
            break;
        case FitMsg::Discarded:
            OnFitDiscarded(m.report);
            break;
        case FitMsg::Ended:
            OnFitEnded(m);
            break;
        default:
            UpdateUIState();
            return;
    }
    // The command states once more after what the message set off.
    QMetaObject::invokeMethod(
        this, [this] { UpdateUIState(); }, Qt::QueuedConnection);
}

void CMainFrame::OnFitStep(const FitReport& r) {
    doc_.shown_values.assign(r.params.begin(), r.params.end());
    stated_.chi2 = r.chi2;
    stated_.reduced_chi2 = r.reduced_chi2;
    RefreshViews(refresh::fit_values);
    UpdateUIState();
}

void CMainFrame::OnFitProgress(bool record) {
    if (record) {
        const FitProgress& p = fit_->last_progress();
        if (p.show && !p.params.empty()) {
            doc_.shown_values = p.params;
            stated_.chi2 = p.chi2;
            stated_.reduced_chi2 = p.reduced_chi2;
            RefreshViews(refresh::fit_values);
        }
    }
    SetFitStatusText();
    QMetaObject::invokeMethod(
        this, [this] { UpdateUIState(); }, Qt::QueuedConnection);
}

void CMainFrame::OnFitResults(const FrameMessage& m) {
    const FitReport& r = *m.report;
    doc_.shown_values.assign(r.params.begin(), r.params.end());
    doc_.take_fit_matrices(copy_to_dense_matrix(r.covariance),
                           copy_to_dense_matrix(r.singular_vectors));
    // A fit stopped in a script call before its first step has no χ².
    const bool no_step = !std::isfinite(r.chi2);
    if (!no_step) {
        stated_.chi2 = r.chi2;
        stated_.reduced_chi2 = r.reduced_chi2;
    }
    // A free variable with its own standard deviation and no variance
    // from the fit takes the square of that deviation; a fit that
    // computed no covariance leaves it empty.
    for (const SubModelPtr& s : doc_.model.subspecs) {
        auto* sd = dynamic_cast<ISubSpecStdDev*>(s->subspec.get());
        if (!sd) continue;
        const std::size_t i = s->first_param;
        DenseMatrix& c = doc_.covariance;
        if (i < c.rows && i < c.columns && c(i, i) == 0) {
            const double d = sd->stdDev();
            c(i, i) = d * d;
        }
    }
    const auto code = static_cast<FitExitCode>(r.exit_code);
    const bool not_started = fit_not_started(code) || no_step;
    if (!not_started)
        stated_.status_text = FitResultsText(r.chi2, r.reduced_chi2, r.iterations, code, r.elapsed);
    RefreshViews(no_step ? refresh::reset : refresh::results_valid | refresh::fit_values, m.report);
    // A fit that could not start resets the views; its reason stays in
    // the status bar until the next refresh, and a box names the point
    // that kept it from starting when the fit ends.
    if (not_started) {
        stated_.status_text = message(fit_exit_message_id(code, m.negative_deviation));
        stated_.status_shows_reason = true;
        if (fit_ && !m.detail.empty())
            fit_->refusal = to_utf8(fit_exit_text(code, m.detail, m.negative_deviation));
    }
    UpdateUIState();
}

void CMainFrame::OnFitDiscarded(const FitReport* report) {
    RefreshViews(refresh::reset, report);
    UpdateUIState();
}

void CMainFrame::OnFitEnded(const FrameMessage& m) {
    const std::vector<bool> free = fit_->free_mask();
    const std::string refusal = fit_->refusal;
    // The copy of the model the fit ran on stays with its results; the
    // copies are released here, on the window's thread.
    SpectrumModel model = fit_->end();
    fit_.reset();
    // A command that stopped the fit evaluates its script models in full.
    WindowEvaluation::restart_current();
    stated_.fitted.reset();
    if (stated_.valid) stated_.fitted = std::make_unique<FittedModel>(std::move(model), free);
    // A fit that ended without results shows its steps no more.
    if (doc_.shown_values_are_fit && !stated_.valid) RefreshViews(0);
    // The window does not run the script model again until a change.
    if (m.script_limit) plot_->LeaveOutModelUntilChange();
    // A plot that gave way to the fit's calls draws anew.
    if (plot_->gave_way()) RedrawPlots(false);
    UpdateUIState();
    // The error that ended the fit, or what kept it from starting.
    if (!m.error.empty())
        ErrorBox(m.error);
    else if (!refusal.empty())
        ErrorBox(refusal);
}

void CMainFrame::SetFitStatusText() {
    std::u16string text;
    if (fit_) {
        std::u16string detail = u"...";
        const FitProgress& p = fit_->last_progress();
        if (p.iteration != 0) {
            detail = from_utf8(fmt::format(
                ": {}; χ²={:.3f} ({:.3f}); Δχ²={:.3f}; ρ={:.2f}; "
                "log₁₀║Δp║={:.1f}",
                p.iteration, shown(p.chi2, chi2_place), shown(p.reduced_chi2, chi2_place),
                shown(p.prev_chi2 - p.chi2, chi2_place), shown(p.rho),
                shown(std::log10(p.step_size))));
        }
        const std::uint32_t id = fit_->waiting() ? 50004 : fit_->pausing() ? 50196 : 50003;
        text = format_message(id, detail).value_or(u"");
    } else if ((results_valid() || stated_.status_shows_reason) && !InitialPageVisible()) {
        text = stated_.status_text;
    }
    SetStatusBarText(text);
}

void CMainFrame::SetStatusBarText(const std::u16string& text) {
    if (text == status_cache_) return;
    status_cache_ = text;
    if (status_label_) status_label_->setText(to_qstring(text));
}

std::u16string CMainFrame::status_text() const { return status_cache_; }

// ---- Views

bool CMainFrame::InitialPageVisible() const {
    return tabs_ && tabs_->VisiblePage() == initial_grid_;
}

void CMainFrame::RefreshViews(unsigned flags, const FitReport* report) {
    doc_.model.dependency_graph();
    stated_.status_shows_reason = false;
    if ((flags & refresh::results_valid) && (flags & refresh::fit_values) && report &&
        fit_not_started(static_cast<FitExitCode>(report->exit_code))) {
        flags &= ~(refresh::results_valid | refresh::fit_values);
        flags |= refresh::reset;
    }
    // Results taken now are those of the document as it is: a fit's
    // message is handled, and a fit stopped, only while what the fit runs
    // on is as it was (FollowFitBasis, change_made).
    // They are shown by this refresh, whatever a change ended before.
    if (flags & refresh::results_valid) {
        stated_.take(FitBasis::of(doc_));
        views_behind_ = false;
    }
    if (FollowFitBasis() || views_behind_) {
        flags &= ~(refresh::results_valid | refresh::fit_values);
        flags |= refresh::reset;
    }
    if (flags & refresh::reset) {
        doc_.shown_values = doc_.values;
        stated_.end();
    }
    FollowShownValues(flags);
    if (stated_.valid)
        results_grid_->options |= CModelGrid::show_errors;
    else
        results_grid_->options &= ~CModelGrid::show_errors;
    const bool rows = (flags & refresh::structure) != 0;
    results_grid_->Refresh(rows);
    initial_grid_->Refresh(rows);
    // The plot draws what the page shows, which may now be other values.
    SetPlotSources();
    // Taken anew: the covariance may be another fit's.
    FollowFitErrors(true);
    UpdateExtraGraphs();
    RedrawPlots(false);
}

// The shown values are a fit's while its results hold and while a running
// fit shows its steps; otherwise every view and file of the results states
// the committed values as they are, whichever change made them.
void CMainFrame::FollowShownValues(unsigned flags) {
    const bool steps =
        (flags & refresh::fit_values) || (doc_.shown_values_are_fit && !(flags & refresh::reset));
    doc_.shown_values_are_fit = stated_.valid || (fit_ && steps);
}

bool CMainFrame::FitErrorsHold() const { return results_valid() && doc_.covariance_holds(); }

void CMainFrame::FollowFitErrors(bool anew) {
    const bool show = FitErrorsHold();
    if (show == errors_shown_ && !anew) return;
    errors_shown_ = show;
    if (show) {
        corr_grid_->Update(doc_);
        nullspace_grid_->Update(doc_);
    } else {
        corr_grid_->Clear();
        nullspace_grid_->Clear();
        corr_grid_->ResetColumns();
        nullspace_grid_->ResetColumns();
    }
    SetExtraPanelSources();
    results_grid_->RedrawAll();
}

void CMainFrame::RedrawPlots(bool now) {
    plot_->Refresh(now);
    extra_panel_->Redraw();
}

void CMainFrame::UpdateExtraGraphs() {
    std::size_t extra = 0;
    for (std::size_t i = 0; i < doc_.model.subspecs.size(); ++i)
        if (doc_.model.graph_count(i) != 0) ++extra;
    if (doc_.model.dist_count() == 0 && extra == 0) {
        inner_->SetSinglePaneMode(0);
        extra_panel_->RemoveAll();
        return;
    }
    inner_->SetSinglePaneMode(-1);
    extra_panel_->Rebuild(doc_.model, doc_.spectrum, doc_);
    SetExtraPanelSources();
}

void CMainFrame::SetPlotSources() {
    const bool initial = InitialPageVisible();
    plot_->SetSources(&doc_.model, &doc_.spectrum,
                      initial ? &doc_.values : &doc_.displayed_values(), &doc_, nullptr);
    SetStatedFit();
    SetExtraPanelSources();
}

// The plot's caption states the fit's χ² while it shows the fit's results
// or a step of the running fit: the number the status bar gives.
void CMainFrame::SetStatedFit() {
    plot_->stated_fit.reset();
    if (doc_.shown_values_are_fit && !InitialPageVisible())
        plot_->stated_fit = FitChi2{stated_.chi2, stated_.reduced_chi2};
}

// While the "Initial parameters" page is shown the panel shows the
// committed values alone; otherwise the shown values, the covariance of
// valid results while it holds and the committed values as reference.
void CMainFrame::SetExtraPanelSources() {
    const bool initial = InitialPageVisible();
    extra_panel_->SetSources(
        initial ? DataRef(&doc_.values) : DataRef(&doc_.displayed_values()),
        errors_shown_ && !initial ? DataRef(&doc_.covariance.values) : DataRef(),
        initial ? DataRef() : DataRef(&doc_.values));
}

// Command states, the status text, the plot's highlight and the title.
// Each action is set once to its final state, so that a call that finds
// nothing changed changes nothing on screen: idle processing then settles.
void CMainFrame::UpdateUIState() {
    UpdateSpectrumCommands();
    UpdateModelCommands();
    UpdateRowCommands();
    UpdateViewCommands();
    UpdateFitCommands();
    SetFitStatusText();
    UpdatePlotHighlight();
    UpdateTitle();
}

void CMainFrame::EnableAction(std::uint32_t id, bool on) {
    ForEachAction(id, [on](QAction* a) { a->setEnabled(on); });
}

bool CMainFrame::ModelAndDataPresent() const {
    return !doc_.model.subspecs.empty() && !doc_.spectrum.x_values.empty();
}

void CMainFrame::UpdateSpectrumCommands() {
    const std::size_t points = doc_.spectrum.x_values.size();
    const bool d = points >= 1, d2 = points >= 2;
    EnableAction(201, true);
    EnableAction(202, false);
    EnableAction(203, d);
    EnableAction(204, true);
    for (std::uint32_t id : {208u, 212u}) EnableAction(id, d);
    for (std::uint32_t id : {213u, 215u, 218u}) EnableAction(id, d);
    EnableAction(205, ModelAndDataPresent());
    EnableAction(206, true);
    for (std::uint32_t id : {207u, 217u, 211u}) EnableAction(id, d2);
    EnableAction(216, !doc_.model.xranges.empty());
    EnableAction(210, doc_.spectrum_undo.can_redo());
    EnableAction(209, doc_.spectrum_undo.can_undo());
}

void CMainFrame::UpdateModelCommands() {
    const bool m = !doc_.model.subspecs.empty();
    EnableAction(251, true);
    EnableAction(279, true);
    EnableAction(252, m);
    EnableAction(253, m);
    EnableAction(256, true);
    EnableAction(258, doc_.model_undo.can_redo());
    EnableAction(257, doc_.model_undo.can_undo());
    for (std::uint32_t id : {260u, 272u, 262u, 273u, 263u}) EnableAction(id, true);
    CheckAction(263, !(doc_.model.scale < 0));
}

// The commands of the selected row of the "Initial parameters" grid:
// Delete (with its text), Cut, Color and Subspectrum properties only for a
// row that is not a baseline; Bounds and "Link to" with Unlink for the
// current parameter; Copy and Paste.
void CMainFrame::UpdateRowCommands() {
    const bool initial_visible = InitialPageVisible();
    const int row = initial_grid_->GetSelectedRow();
    const int column = initial_grid_->GetCurrentColumn();
    const std::size_t subspecs = doc_.model.subspecs.size();
    const std::size_t rows = subspecs + doc_.model.expressions.size();
    const bool row_ok = row >= 0 && static_cast<std::size_t>(row) < rows;
    const bool subspec_row = row_ok && static_cast<std::size_t>(row) < subspecs;
    // "Link to" of the current parameter, with Unlink; Bounds for a free
    // one.
    const bool linked = BuildLinkMenu(FindSubmenu(5001));
    EnableAction(264, initial_visible && subspec_row && column >= 3 && !linked);

    bool del = false, cut = false, color = false, props = false;
    std::uint32_t delete_text = 0;
    if (initial_visible && row_ok) {
        if (subspec_row) {
            const ISubSpec* s = doc_.model.subspecs[static_cast<std::size_t>(row)]->subspec.get();
            if (!dynamic_cast<const IBaseLine*>(s)) {
                del = true;
                delete_text = 50060;
                cut = column == -1;
                color = true;
                props = dynamic_cast<const ISubSpecProperties*>(s) != nullptr ||
                        distribution_of(s) != nullptr;
            }
        } else {
            del = true;
            delete_text = 50061;
            cut = column == -1;
        }
    }
    EnableAction(255, del);
    // Otherwise the text stays as last set.
    if (delete_text != 0) {
        const QString t = to_qstring(english_message(delete_text));
        ForEachAction(255, [&t](QAction* a) { a->setText(t); });
    }
    EnableAction(993, cut);
    EnableAction(278, color);
    EnableAction(265, props);

    const bool grid_row = (initial_visible || tabs_->VisiblePage() == results_grid_) && row_ok;
    const bool corr_row = tabs_->VisiblePage() == corr_grid_ && corr_grid_->GetCurrentRow() >= 0 &&
                          corr_grid_->GetCurrentRow() < corr_grid_->GetItemCount();
    EnableAction(991, grid_row || corr_row);
    EnableAction(992, initial_visible && offers_row_text(QApplication::clipboard()->mimeData()));
}

// View items: checked from the plot's flags and enabled from what it can
// show (310 is never disabled).
void CMainFrame::UpdateViewCommands() {
    for (const auto& [id, bit] : view_option_bits) {
        CheckAction(id, (plot_->flags >> bit) & 1);
        if (id != 310) EnableAction(id, (plot_->available() >> bit) & 1);
    }
    CheckAction(309, round_results_);
    EnableAction(340, true);
    EnableAction(341, true);
}

void CMainFrame::UpdateFitCommands() {
    const bool running = FitRunning();
    const bool waiting = FitWaiting();
    const bool md = ModelAndDataPresent();
    EnableAction(351, md);
    EnableAction(359, md);
    EnableAction(352, (!running || waiting) && md);
    EnableAction(363, running && !waiting && !fit_->pausing());
    EnableAction(353, running);
    EnableAction(355, results_valid());
    // The saves of results stop a running fit as Stop does.
    const bool save = ResultsToSave();
    for (std::uint32_t id : {356u, 362u, 361u, 360u}) EnableAction(id, save);
    EnableAction(357, !doc_.spectrum.x_values.empty());
    for (std::uint32_t id : {401u, 402u, 403u})
        CheckAction(id, static_cast<int>(id) - 401 == mouse_mode_);
}

// The plot highlights the selected row of the visible model grid.
void CMainFrame::UpdatePlotHighlight() {
    int highlight = -1;
    if (InitialPageVisible())
        highlight = initial_grid_->GetSelectedRow();
    else if (tabs_->VisiblePage() == results_grid_)
        highlight = results_grid_->GetSelectedRow();
    if (highlight != plot_->selected_subspec) {
        plot_->selected_subspec = highlight;
        plot_->update();
    }
}

// An edited model has no file any more.
void CMainFrame::UpdateTitle() {
    if (doc_.model_undo.is_modified()) model_path.clear();
    std::u16string title = message(50000);
    if (!spectrum_name.empty() || !model_path.empty()) {
        title += u" - ";
        if (!spectrum_name.empty()) {
            if (doc_.spectrum_undo.is_modified()) title += u"*";
            title += shorten_path(spectrum_name);
        }
        if (!model_path.empty()) {
            if (!spectrum_name.empty()) title += u", ";
            title += shorten_path(model_path);
        }
    }
    setWindowTitle(to_qstring(title));
}

// ---- Isotopes

const Isotope* CMainFrame::CurrentIsotope() const {
    if (!isotope_menu_) return nullptr;
    for (QAction* a : isotope_menu_->actions()) {
        const std::uint32_t id = command_id(a);
        if (id >= 20001 && id <= 21000 && a->isChecked()) {
            const std::size_t i = id - 20001;
            return i < isotope_table().size() ? &isotope_table()[i] : nullptr;
        }
    }
    return nullptr;
}

void CMainFrame::BuildIsotopeMenu() {
    if (!isotope_menu_) return;
    // Keep the information item (261) after the list.
    for (QAction* a : isotope_menu_->actions()) {
        const std::uint32_t id = command_id(a);
        if (id >= 20001 && id <= 21000) {
            isotope_menu_->removeAction(a);
            ForgetAction(a);
            a->deleteLater();
        }
    }
    auto* group = new QActionGroup(isotope_menu_);
    QAction* before = isotope_menu_->actions().isEmpty() ? nullptr : isotope_menu_->actions()[0];
    const auto& table = isotope_table();
    for (std::size_t i = 0; i < table.size() && i < 1000; ++i) {
        const auto id = static_cast<std::uint32_t>(20001 + i);
        QAction* a = make_command_action(*this, id, to_qstring(table[i].name), isotope_menu_);
        a->setCheckable(true);
        a->setChecked(i == 0);
        group->addAction(a);
        isotope_menu_->insertAction(before, a);
        actions_.emplace(id, a);
    }
}

void CMainFrame::SelectIsotope(int index) {
    if (isotope_menu_) {
        for (QAction* a : isotope_menu_->actions())
            if (command_id(a) == static_cast<std::uint32_t>(20001 + index)) a->setChecked(true);
    }
    if (isotope_combo_->currentIndex() != index) {
        const QSignalBlocker block(isotope_combo_);
        isotope_combo_->setCurrentIndex(index);
    }
    // Values that follow the isotope's constants through a link take the
    // new ones, as the model file holds them and reads them again.
    doc_.select_isotope(CurrentIsotope());
    BuildCalibrationMenu();
    // Another isotope ends a fit's results (FollowFitBasis).
    RefreshViews(0);
}

void CMainFrame::BuildLanguageMenu() {
    QWidget* menu = find_menu_with_item(menuBar(), 701);
    auto* m = qobject_cast<QMenu*>(menu);
    if (!m) return;
    language_in_use_ = settings_read_dword(u"Language").value_or(0);
    std::uint32_t k = 0;
    for (const UiLanguageEntry& entry : ui_languages())
        AddCommand(m, 702 + k++, to_qstring(entry.name));
    ShowLanguageInUse();
}

// The checks show the language of this run; a choice applies at the next
// start.
void CMainFrame::ShowLanguageInUse() {
    CheckAction(701, language_in_use_ == 0);
    for (std::size_t k = 0; k < ui_languages().size(); ++k)
        CheckAction(static_cast<std::uint32_t>(702 + k), ui_languages()[k].id == language_in_use_);
}

void CMainFrame::CheckAction(std::uint32_t id, bool on) {
    ForEachAction(id, [on](QAction* a) {
        a->setCheckable(true);
        a->setChecked(on);
    });
}

QAction* CMainFrame::action(std::uint32_t id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

}  // namespace ost
