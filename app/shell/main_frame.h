// CMainFrame: the program's only top-level window. It owns the open
// document, the four grid pages in the tab container, the main plot, the
// extra-graph panel, the fit settings, the fit thread and the recent lists,
// and dispatches every command and child notification.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/document/model_state.h"
#include "app/platform/command_action.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/message_box.h"
#include "app/platform/message_loop.h"
#include "app/platform/notify.h"
#include "app/platform/recent_documents.h"
#include "app/report/report_numbers.h"
#include "app/shell/fit_run.h"
#include "app/shell/fit_thread.h"
#include "core/fit/fit_types.h"
#include "core/subspec/setting_rules.h"
#include "core/text/keyword_document.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QToolBar;

namespace ost {

struct ExpressionPreset;

class CCorrGrid;
class CExtraGraphPanel;
class CModelDataView2;
class CModelGrid;
class CNullspaceGrid;
class CSplitter;
class CTabContainer;
struct DistViewNotify;
struct PlotSources;
struct ReportSources;
struct Isotope;

// Control ids of the frame's children.
namespace control_id {
inline constexpr int initial_grid = 9001;
inline constexpr int results_grid = 9002;
inline constexpr int tab_container = 9003;
inline constexpr int corr_grid = 9004;
inline constexpr int nullspace_grid = 9005;
inline constexpr int main_plot = 10011;
inline constexpr int extra_panel = 10012;
inline constexpr int isotope_combo = 30006;
inline constexpr int status_bar = 59393;
}  // namespace control_id

// Flags of CMainFrame::RefreshViews. Whether a fit's results hold is not
// the caller's to say: a refresh ends them only with `reset`, and
// CMainFrame::FollowFitBasis ends those that no longer hold.
namespace refresh {
inline constexpr unsigned reset = 1;
inline constexpr unsigned results_valid = 2;
inline constexpr unsigned fit_values = 4;
inline constexpr unsigned data_changed = 8;
inline constexpr unsigned structure = 16;
}  // namespace refresh

// The view items that toggle a display bit of the main plot: command and
// bit.
inline constexpr std::pair<std::uint32_t, int> view_option_bits[] = {
    {301, 0}, {304, 3}, {305, 4}, {306, 5}, {307, 9}, {310, 10}, {311, 14}, {312, 13}};

class CMainFrame : public QMainWindow,
                   public ICommandSink,
                   public INotifySink,
                   public CIdleHandler,
                   private ChangeListener {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // Builds the layout; the window is shown by the caller.
    void OnCreate();

    // ---- Commands and notifications
    std::intptr_t OnCommand(std::uint32_t id, std::uint32_t code) override;
    std::intptr_t OnNotify(const Notify& n) override;
    // Posts a command to the frame (handled after the current event).
    void PostCommand(std::uint32_t id, std::uint32_t code = 0);
    bool OnIdle() override;

    // ---- Fit thread
    bool StartFit(bool run_to_completion);
    // Ends a running fit for an edit without waiting for it: its results
    // are thrown away, the committed values are shown, and the edit may be
    // made at once, as the fit works on its own copies. Its thread ends by
    // itself within a step's decomposition and is joined when it has.
    // The commands that stop a fit first call it as their first step
    // (CommandRoute::stops_fit_first), the distribution plots' as their
    // route says (DistRoute::stop); every other change a fit may not run
    // on stops it once it is made (change_made, FollowFitBasis).
    void StopFit();
    // Ends a running fit as command Stop does, at once: its results as far
    // as it got are shown (those it reported already, else the values and
    // χ² of its last accepted step, without errors; before its first step
    // only the reason) and its thread ends by itself, as for an edit.
    void StopFitWithResults();
    // Runs `then` with no fit running: a running fit is first stopped as
    // Stop does (StopFitWithResults) and `then` runs at once; its script
    // evaluations wait for the stopped fit's call to end.
    void AfterFit(std::function<void()> then);
    // Hands a message of the running fit to the fit, then to its kind's
    // handler.
    void OnFitMessage(FrameMessage& message);
    void SetFitStatusText();
    bool FitRunning() const { return fit_ != nullptr; }
    bool FitWaiting() const { return fit_ && fit_->waiting(); }
    // The results of a fit may be saved: valid results, or a running fit
    // that has made a step (the save stops it).
    bool ResultsToSave() const;
    // A fit stopped or ended for an edit whose thread has not been seen to
    // end yet.
    bool FitEnding() const { return !ending_fits_.empty(); }
    // The one place that decides what a change means for the fits: a
    // running fit that may not run on what the document holds now is
    // stopped as for an edit, and results made under another model or
    // spectrum end (FitBasis). Every refresh, every command and
    // notification, every message of the fit and the idle time pass here.
    // true: it ended something, and the views are to show the committed
    // values.
    bool FollowFitBasis();

    // ---- Views
    void RefreshViews(unsigned flags, const FitReport* report = nullptr);
    // The refresh of a command that changes the document: only when the
    // command or notification being handled recorded a change, so that one
    // refused or with nothing to do leaves the window as it was. Outside
    // a command it refreshes.
    void RefreshAfterChange(unsigned flags);
    void RedrawPlots(bool now);
    void UpdateExtraGraphs();
    // The views that keep the fit's errors (the correlation and
    // singular-vector grids, the extra panel's error bars) follow whether
    // its covariance holds for the model: an edit of a link, a lock or a
    // followed expression hides them, the edit taken back shows them again.
    // Every command and notification ends with it; `anew` takes the
    // covariance again (another fit's, or other results).
    void FollowFitErrors(bool anew = false);
    // Valid results whose covariance holds for the model: only then does
    // a view or a file show the fit's errors.
    bool FitErrorsHold() const;
    // Command states, status text and title.
    void UpdateUIState();

    bool QueryClose(bool closing);
    const Isotope* CurrentIsotope() const;
    // The parameters and expressions that parameter `param` of the
    // sub-spectrum at `position` may be linked to, in menu order.
    std::vector<DepNode> GetLinkTargets(std::size_t position, std::size_t param) const;

    // ---- State read by tests and by the command handlers
    ModelState& document() { return doc_; }
    const FitSettings& fit_settings() const { return fit_settings_; }
    void set_fit_settings(const FitSettings& s) { fit_settings_ = s; }
    double fit_chi2() const { return stated_.chi2; }
    double fit_reduced_chi2() const { return stated_.reduced_chi2; }
    const std::u16string& fit_status_text() const { return stated_.status_text; }
    std::u16string status_text() const;
    // A fit's results are shown and hold for the document as it is.
    bool results_valid() const { return stated_.hold(doc_); }
    int mouse_mode() const { return mouse_mode_; }
    // Every action of a command id (menus and toolbar share them).
    QAction* action(std::uint32_t id) const;
    CTabContainer* tab_container() const { return tabs_; }
    CModelGrid* initial_grid() const { return initial_grid_; }
    CModelGrid* results_grid() const { return results_grid_; }
    CCorrGrid* corr_grid() const { return corr_grid_; }
    CNullspaceGrid* nullspace_grid() const { return nullspace_grid_; }
    CModelDataView2* main_plot() const { return plot_; }
    CExtraGraphPanel* extra_panel() const { return extra_panel_; }
    CSplitter* outer_splitter() const { return outer_; }
    CSplitter* inner_splitter() const { return inner_; }
    QToolBar* tool_bar() const { return toolbar_; }
    QComboBox* isotope_combo() const { return isotope_combo_; }
    std::u16string model_path;
    // The spectrum's name (its file, a demo's title); empty for generated
    // counts and a cleared spectrum.
    std::u16string spectrum_name;
    // The file the spectrum was last read from or written to; empty for a
    // demo, a generated or a cleared spectrum.
    std::u16string spectrum_path;
    std::u16string work_folder;
    KWList transform_keywords;
    bool round_results() const { return round_results_; }
    const RecentDocumentList& recent_models() const { return recent_models_; }
    const RecentDocumentList& recent_spectra() const { return recent_spectra_; }
    const RecentDocumentList& recent_folders() const { return recent_folders_; }
    const RecentDocumentList& recent_calibrations() const { return recent_calibrations_; }

    // ---- File commands, demos, settings and view options
    void OnOpenModel(std::uint32_t id);
    void OpenModelFile(const std::u16string& path, std::uint32_t recent_id, bool add);
    void OnSaveModel(std::uint32_t code);
    void OnSaveModelAs(std::uint32_t code);
    // false: the user cancelled; true: the caller may go on.
    bool WriteModelFile(std::uint32_t mode, const std::u16string& path);
    bool WriteResultsTable(std::uint32_t mode, const std::u16string& path);
    bool WriteReport(std::uint32_t mode, const std::u16string& path);
    // The report of the document with the view's options.
    ReportSources ReportOfDocument() const;
    void OnSaveResults(std::uint32_t code);
    bool WriteSpectrumFile(std::uint32_t mode, const std::u16string& path);
    void OnSaveResultsTable(std::uint32_t code);
    // The main plot as it is shown, as a table.
    bool WriteGraphTable(std::uint32_t mode, const std::u16string& path);
    void OnSaveGraphTable(std::uint32_t code);
    // Model, report, results table and graph table under one chosen name:
    // all four are made before any is written, and a failure box says
    // which files are written and which not. A spectrum without a file is
    // said not to be saved.
    void OnSaveAll(std::uint32_t code);
    void SaveAll(const std::u16string& base);
    // Adds a spectrum file's counts to the spectrum.
    void OnAddSpectrum();
    // Takes the zero channel and channel price of a calibrated spectrum
    // file; recent_id: the entry of the recent calibration files, or 0.
    void OnLoadCalibration();
    void LoadCalibrationFile(const std::u16string& path, std::uint32_t recent_id);
    void OnOpenSpectrum();
    void OpenSpectrumFile(const std::u16string& path, std::uint32_t recent_id);
    // Writes the spectrum's own file without a dialog (the save question's
    // Yes); a spectrum without a file asks for a name.
    void OnSaveSpectrum(std::uint32_t code);
    // The save dialog with the spectrum's file preselected (F2).
    void OnSaveSpectrumAs(std::uint32_t code);
    void OnOpenDemoSpectrum(int n);
    void OnOpenDemoModel(int n);
    bool AddSubSpectrum(int index, const Isotope* isotope, bool as_distribution);
    void OnAddSubSpectrum(std::uint32_t id);
    static void ReadColors(CustomColors& out);
    static void WriteColors(const CustomColors& previous);
    void SetWorkFolderText(std::u16string folder);
    void SetWorkFolder(std::u16string folder);
    void OnSetWorkFolder();
    void OnRecentFolder(std::uint32_t id);
    void OnViewOption(std::uint32_t id);

    // ---- Spectrum data commands
    void OnGenerateSpectrum();
    // Scales the areas to the spectrum's area as one record, after the
    // caller has set the baseline level from the data.
    void NormalizeAreas();
    void OnDecimate();
    void OnFilter();
    void OnClearSpectrum();
    void OnDeconvolution();
    void OnCopySpectrumImage();
    void OnCalibrate(std::uint32_t id);
    void OnTransform(std::uint32_t id);
    void OnDataPointClick(int index);
    void FitArea();
    void OnViewResults();
    // "Use difference as data": the counts become the baseline level minus
    // the model plus the counts, as one spectrum record.
    void OnUseDifference();
    // The spectrum's keyword list in the property dialog.
    void OnDataProperties();

    // ---- Model editing
    // The position of the sub-spectrum selected in the "Initial parameters"
    // grid; nothing on an expression row or none.
    std::optional<std::size_t> SelectedSubspec() const;
    // The current parameter of the "Initial parameters" grid: position and
    // parameter index.
    std::optional<std::pair<std::size_t, std::size_t>> CurrentParameter();
    void OnDeleteRow();
    void OnDeleteAllSubspectra();
    void OnDeleteAllExpressions();
    void OnLinkTo(std::uint32_t id);
    void OnUnlink();
    void OnBounds();
    void OnModelProperties();
    void OnSubspecColor();
    void OnModelSubspecProps();
    void OnAddExpression();
    void OnStatistics();
    void OnIsotopeInfo();
    void OnExpressionPreset(std::uint32_t id);
    // The presets of the selected sub-spectrum's model; nothing without one.
    const std::vector<ExpressionPreset>* SelectedPresets(std::size_t& position);
    // "Cyclic dependecy: …" with the nodes of a cycle.
    void ShowCycle(std::u16string_view names);
    // Runs an edit of links or expressions as RunShowingError runs a
    // change: one that would close a cycle is refused with the box that
    // names the cycle, any other failure with an error box titled "Error";
    // one of the evaluation limits goes on to the command's guard. false:
    // it was refused.
    bool RunLinkEdit(const std::function<void()>& edit);
    // An error box with an engine message (UTF-8), titled "Error" (50103)
    // unless a caption is given.
    void ErrorBox(std::string_view what, std::u16string_view caption = {});
    void OnGridActivate(int row, int param);
    void OnGridContextMenu(const Notify& n);
    // Fills a "Link to" menu with the candidates of the current parameter
    // (null: none) and sets Unlink by its link; true when the parameter is
    // linked.
    bool BuildLinkMenu(QMenu* menu);
    QMenu* MakeGridMenu();
    // Shows the grid's context menu instead of running it (tests).
    std::function<void(QMenu&)> grid_menu_hook;

    // ---- Distribution plots
    void OnDistHover(const DistViewNotify& r);
    // The context menu of a selection (300) or a right click (302) at the
    // screen point, and the command chosen from it.
    void OnDistViewMenu(std::uint32_t code, const DistViewNotify& r, QPoint point);
    // "Link to" of the distribution menu: the other distributions that are
    // not linked, command 23001 + position.
    void BuildDistLinkMenu(QMenu* menu, std::size_t position);
    void OnDistViewPaint(const DistViewNotify& r);
    void OnDistViewPointClick(const DistViewNotify& r);
    void OnSaveDistribution(std::uint64_t dist);
    void WriteDistribution(std::uint64_t dist, const std::u16string& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The document's listener: a change made that a running fit may not run
    // on sets the fit aside at once; the views follow with the command's
    // refresh (FollowFitBasis).
    void change_made() override;
    void CreateMenus();
    void CreateToolBar();
    void BuildLanguageMenu();
    void ShowLanguageInUse();
    void BuildIsotopeMenu();
    void SelectIsotope(int index);
    bool InitialPageVisible() const;
    void SetPlotSources();
    // Whether the shown values are a fit's, after a refresh with `flags`.
    void FollowShownValues(unsigned flags);
    void SetStatedFit();
    void SetExtraPanelSources();
    // The running fit stopped, its thread set aside to end by itself; the
    // thread reads `word` at its next step.
    void SetFitAside(FitMsg word);
    // Shows the last accepted step a stopped fit reported as its results.
    void ShowStoppedFit(const RunningFit& fit);
    // The status text of a fit's results.
    std::u16string FitResultsText(double chi2, double reduced_chi2, std::int64_t iterations,
                                  FitExitCode exit_code, std::int64_t elapsed_ns) const;
    // Takes the messages of the fits set aside (stopped, or ended for an
    // edit), whose threads are joined once they have ended.
    void DrainEndedFits();
    void DrainFitInbox();
    // A message of the running fit goes to OnFitMessage; one of a fit set
    // aside meanwhile is dropped.
    void HandleFrameMessage(const std::shared_ptr<FitChannel>& channel,
                            Inbox<FrameMessage>::Envelope& envelope);
    // What the window shows of the fit's messages, once the fit has heard
    // them (RunningFit::hear); `record`: the message brought the progress
    // record the fit took.
    void OnFitStep(const FitReport& report);
    void OnFitProgress(bool record);
    void OnFitResults(const FrameMessage& m);
    void OnFitDiscarded(const FitReport* report);
    void OnFitEnded(const FrameMessage& m);
    // FollowFitBasis, and the views and command states after what it ended.
    void FollowFitBasisInViews();
    QWidget* FocusedGrid() const;
    void SelectParameterEverywhere(int from);
    void OnGridSelChanged(int from);
    void RunUndo(UndoStack& stack, bool undo);
    void SetStatusBarText(const std::u16string& text);
    void OnBackgroundColor();
    // Opens a file with the desktop's program for it; a failure box says
    // why not.
    void OpenWithDesktop(const std::u16string& path);
    void OnHelpContents();
    void OnSessionEnd();

    struct MenuItem {
        std::uint32_t id;  // 0: a separator
        std::u16string text;
    };
    // The "Link to" items of the current parameter as last worked out;
    // serial counts the lists (0: none yet).
    struct LinkMenuState {
        struct Key {
            std::optional<std::pair<std::size_t, std::size_t>> parameter;
            std::uint64_t graph_build = 0;
            bool operator==(const Key&) const = default;
        };
        Key key;
        qulonglong serial = 0;
        bool linked = false;
        std::vector<MenuItem> items;
    };
    LinkMenuState link_menu_;
    QMenu* FindSubmenu(std::uint32_t first_id) const;
    // Removes a menu's items and their entries in the action table.
    void ForgetActions(QMenu* menu);
    // Calls f with every action of a command id (menus and toolbar).
    template <class F>
    void ForEachAction(std::uint32_t id, F&& f) const {
        auto [first, last] = actions_.equal_range(id);
        for (auto it = first; it != last; ++it) f(it->second);
    }
    // Makes every action of a command id checkable and sets its check.
    void CheckAction(std::uint32_t id, bool on);
    // Enables or disables every action of a command id.
    void EnableAction(std::uint32_t id, bool on);
    // The steps of UpdateUIState, in its order.
    void UpdateSpectrumCommands();
    void UpdateModelCommands();
    void UpdateRowCommands();
    void UpdateViewCommands();
    void UpdateFitCommands();
    void UpdatePlotHighlight();
    void UpdateTitle();
    // The model has a sub-spectrum and the spectrum a point.
    bool ModelAndDataPresent() const;
    // Takes one action out of the action table.
    void ForgetAction(QAction* a);
    // Appends a command item to the menu and enters it in the action table.
    QAction* AddCommand(QMenu* menu, std::uint32_t id, const QString& text);
    // Rebuilds the submenu holding first_id; an empty one gets one empty
    // item with that id and is disabled.
    void RebuildSubmenu(std::uint32_t first_id, const std::vector<MenuItem>& items);
    void BuildDemoMenu(std::uint32_t first_id,
                       const std::function<bool(int, std::u16string&)>& source);
    void BuildCalibrationMenu();
    void BuildTransformMenu();
    void BuildModelMenus();
    void SetUpRecentLists();
    // Runs an open; on success the path goes to the top of the list and,
    // while none is set, its folder becomes the work folder; on failure a
    // chosen entry leaves the list and "Open failed" (50161) shows the error. The
    // list is written to the settings either way. An open that returns
    // false was declined: the list stays as it was.
    void OpenWithRecentList(RecentDocumentList& list, std::u16string_view key,
                            const std::u16string& path, std::uint32_t recent_id,
                            const std::function<bool()>& open);
    // The open and save dialogs of one kind of file, in the work folder;
    // the open dialog offers the name only while no work folder is set.
    std::optional<std::u16string> AskOpenPath(std::vector<FileFilter> filters,
                                              std::u16string extension,
                                              std::u16string initial_name);
    // The save dialog starts in `folder` when given, else in the work folder.
    std::optional<std::u16string> AskSavePath(std::vector<FileFilter> filters,
                                              std::u16string extension, std::u16string initial_name,
                                              std::optional<std::u16string> folder = {});
    std::optional<std::u16string> AskResultsPath(std::u16string type, std::u16string extension);
    // The save dialog of model files, named after the model, else the
    // spectrum.
    std::optional<std::u16string> AskModelSavePath();
    // The open dialog of spectrum files.
    std::optional<std::u16string> AskSpectrumFile(std::u16string initial_name);
    // What the main plot shows: its sources and its normalisation.
    PlotSources ShownPlotSources() const;
    static CustomColors& custom_colors();
    // `note`, when not empty, follows the failure's text in the box.
    bool WriteWithFailureBox(std::uint32_t mode, const std::u16string& path,
                             const std::function<void()>& write, std::u16string_view note = {});
    // A file the report and the results table name, and whether it holds
    // the model or spectrum as it was before the edits since.
    struct StatedFile {
        std::u16string_view path;
        bool edited = false;
    };
    // What the report and the results table state: the model, which of its
    // parameters were fitted and the covariance of the errors that hold,
    // with the fit's χ² while its results hold. While the links, free marks
    // or followed expressions differ from the fit's, the model and free
    // marks the fit was made under.
    struct StatedResults {
        const SpectrumModel* model = nullptr;
        const ILockInfo* lock = nullptr;
        span2d covariance;
        std::optional<FitChi2> fit;
        bool model_changed = false;
        StatedFile model_file;
        StatedFile spectrum_file;
    };
    StatedResults ResultsToState() const;
    // The model file that a file stating the results may name: the
    // window's own while it holds the document's model (the file there,
    // the model unchanged since it was opened from or saved to it), else
    // none. `model_changed`: the results state the fit's copy of the
    // model, and the file holds the model as edited since the fit.
    StatedFile ModelFileToName(bool model_changed) const;
    // The spectrum's file, its changes since it was read or saved noted; a
    // demo's title while the demo is unchanged, which names no file; else
    // none.
    StatedFile SpectrumFileToName() const;
    // The model's "Spectrum" entry naming the spectrum in the window. Counts
    // without a name (generated from the model) name none: the entry is
    // neither written nor shown, but keeps its place for an Undo that names
    // the file again, so that the model saves as it did. Without a spectrum
    // the entry stays as it was.
    void NameSpectrumIn(KWList& entries) const;
    // The model file's text, naming the spectrum; then the file written
    // and the model's name taken from it.
    ModelState::ModelFileText ModelFileText();
    void TakeModelFile(const std::u16string& path, const ModelState::ModelFileText& text);
    // The bytes of the results table and of the graph table; a name ending
    // in ".csv" gives ";"-separated cells.
    std::string ResultsTableText(const std::u16string& path) const;
    std::string GraphTableText(const std::u16string& path) const;
    void TakeNewSpectrum(SpectrumData spectrum, std::u16string name);
    // The plot's background colour from the model's entries (dark blue
    // without one).
    void ShowModelBackgroundColor();
    // The save question of a modified history; Yes runs the save command.
    // false: the user cancelled or the save failed, do not go on.
    bool AskSaveChanges(const UndoStack& history, std::uint32_t question,
                        std::uint32_t save_command,
                        MessageButtons buttons = MessageButtons::yes_no_cancel);
    // The save question of the spectrum, asked only when it has changes a
    // file can hold.
    bool AskSaveSpectrum(MessageButtons buttons = MessageButtons::yes_no_cancel);
    // Changes to the spectrum a file can hold: a spectrum without points (a
    // cleared one) has none, and its file stays as it is.
    bool SpectrumChangesToSave() const;
    // The property dialog, titled "Properties", as the editor of a keyword
    // list whose values are checked by `rules`; without a dialog the edit
    // is declined.
    std::function<bool(KWList&)> PropertiesEditor(SettingRuleOf rules);
    // The factor dialog of a link of parameter `param` at `position` to
    // `source` (shown as source_text), then the link; false: cancelled.
    bool AskLink(const LinkSource& source, const std::u16string& source_text, std::size_t position,
                 std::size_t param, double factor);
    // A change of the spectrum alone through the document's one boundary
    // (ModelState::change_spectrum); a refusal (SpectrumRefused) ends the
    // command, and its guard shows it. true: recorded, and the model may
    // follow the new data.
    bool ChangeSpectrum(const std::function<bool()>& change, bool clears = false);
    // Runs a command's change of the document; an error is shown in an
    // error box titled by message `caption` (the program's name), one of
    // the evaluation limits and a refused spectrum change go on to the
    // command's guard. false: it failed.
    bool RunShowingError(const std::function<void()>& run, std::uint32_t caption = 50000);

    // A command chosen from a distribution plot's menu: the notification
    // (a range or a right click), the distribution and the points chosen.
    struct DistCommand {
        std::uint32_t id;
        std::uint32_t code;
        std::uint64_t dist;       // its ordinal among the distributions
        std::size_t position;     // its place in the model
        std::size_t first, last;  // the points chosen
        std::size_t n;            // its point count
    };
    // When a command of the distribution plots' menu stops a running fit.
    enum class DistFitStop {
        first,      // as its first step, before its dialog
        answered,   // once its dialog is answered OK, before its edit
        on_change,  // only with a change made (change_made)
    };
    // A command of the distribution plots' menu, or a range of them: when
    // it stops a running fit, and what it does. `answered` is to be called
    // once the command's dialog is answered OK, before its edit.
    struct DistRoute {
        std::uint32_t first, last;
        DistFitStop stop;
        void (*run)(CMainFrame& frame, const DistCommand& c, const std::function<void()>& answered);
    };
    // The one list of the distribution plots' commands, which
    // OnDistViewMenu follows.
    static std::span<const DistRoute> DistRoutes();
    void UnlinkDistribution(std::size_t position);
    void LinkDistribution(std::size_t source, std::size_t position);
    void OnDistPointsFixed(const DistCommand& c, bool fixed, const std::function<void()>& answered);
    void OnDistWeight(const DistCommand& c, const std::function<void()>& answered);
    void OnDistClear(const DistCommand& c, bool lock, const std::function<void()>& answered);
    void OnDistInfo(const DistCommand& c);

    // OnCommand and OnNotify without their guard.
    std::intptr_t DispatchCommand(std::uint32_t id, std::uint32_t code);
    std::intptr_t DispatchNotify(const Notify& n);
    // What the command or notification being handled began with; a
    // command run inside another (a menu shown by a notification) has its
    // own.
    struct CommandStart {
        std::uint64_t changes = 0;  // the document's change count
        std::uint32_t id = 0;       // the command; 0: a notification
        std::u16string name;        // what a notification that changes the document is called
        CommandStart* outer = nullptr;
    };
    CommandStart* command_ = nullptr;
    // The command or notification being handled has recorded a change of
    // the document.
    bool CommandChangedDocument() const;
    // A notification that changes the document names itself for a refusal.
    void NameNotification(std::u16string name);
    // The box of a refused spectrum change: what was refused (the menu
    // path of the command, or the notification's name), then why.
    void ShowRefusal(const SpectrumRefused& refusal);
    // A command of the window, or a range of them: whether it stops a
    // running fit as its first step (StopFit, before a dialog and whether
    // or not it then changes anything), and what it does.
    struct CommandRoute {
        std::uint32_t first, last;
        bool stops_fit_first;
        void (*run)(CMainFrame& frame, std::uint32_t id, std::uint32_t code);
    };
    // The one list of the window's commands, which DispatchCommand follows.
    static std::span<const CommandRoute> CommandRoutes();
    void OnLanguage(std::uint32_t id);
    // Runs a command (id) or a notification (0) as one window evaluation of
    // the script models, with its start recorded; one that runs into a
    // limit, or whose change of the spectrum is refused, ends with a box.
    template <class F>
    std::intptr_t GuardScripts(std::uint32_t id, F&& f);
    // Moves with every change that may make a script model behave otherwise:
    // an edit, undo or redo, a fit started, the time limit.
    std::uint64_t ScriptChangeStamp() const;
    // The notifications of the plots.
    std::intptr_t OnViewNotify(const Notify& n);

    ModelState doc_;
    CSplitter* outer_ = nullptr;
    CSplitter* inner_ = nullptr;
    CTabContainer* tabs_ = nullptr;
    CModelGrid* initial_grid_ = nullptr;
    CModelGrid* results_grid_ = nullptr;
    CCorrGrid* corr_grid_ = nullptr;
    CNullspaceGrid* nullspace_grid_ = nullptr;
    int mouse_mode_ = 2;
    bool round_results_ = false;
    // The model path holds a demo model's title, not a file.
    bool model_path_is_title_ = false;
    CModelDataView2* plot_ = nullptr;
    CExtraGraphPanel* extra_panel_ = nullptr;
    std::u16string status_cache_;
    // The correlation grids and the extra panel show the fit's errors.
    bool errors_shown_ = false;
    FitSettings fit_settings_;

    // What the window states of a fit: the χ² shown, the status text and
    // the results with what they were made under.
    StatedFit stated_;
    // The running fit; null when none runs.
    std::unique_ptr<RunningFit> fit_;
    // Fits stopped or ended for an edit whose threads have not ended yet;
    // their messages are taken and dropped.
    std::vector<std::unique_ptr<RunningFit>> ending_fits_;
    // A change ended a fit or its results: every refresh resets the views
    // until the command's own (FollowFitBasisInViews) has brought them and
    // the command states along.
    bool views_behind_ = false;
    std::uint64_t fits_started_ = 0;
    bool draining_ = false;

    bool windows_ending_ = false;
    // The "Language" setting read at start.
    std::uint32_t language_in_use_ = 0;
    RecentDocumentList recent_models_;
    RecentDocumentList recent_spectra_;
    RecentDocumentList recent_folders_;
    RecentDocumentList recent_calibrations_;

    std::multimap<std::uint32_t, QAction*> actions_;
    QMenu* isotope_menu_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QComboBox* isotope_combo_ = nullptr;
    QLabel* status_label_ = nullptr;
};

}  // namespace ost
