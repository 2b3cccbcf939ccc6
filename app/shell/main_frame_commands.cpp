// The main frame's menus, toolbar, command dispatch and notifications.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QShortcut>
#include <QToolBar>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/document/change_records.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/launcher.h"
#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/platform/settings.h"
#include "app/platform/tab_container.h"
#include "app/platform/ui_helpers.h"
#include "app/shell/main_frame.h"
#include "app/shell/main_menu.h"
#include "app/shell/startup.h"
#include "app/ui/corr_grid.h"
#include "app/ui/d2d_window.h"
#include "app/ui/dist_view.h"
#include "app/ui/extra_graph_panel.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/small_dialogs.h"
#include "core/base/evaluation_limits.h"
#include "core/base/process_log.h"
#include "core/model/sub_spec_factory.h"
#include "core/subspec/param_desc.h"
#include "core/text/data_files.h"
#include "core/text/message_texts.h"

namespace ost {

namespace {

// A short sign as a toolbar image's mask, size × size pixels.
QImage glyph_mask(const QString& glyph, int size) {
    QImage mask(size, size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = p.font();
    f.setPixelSize(size * (glyph.size() > 1 ? 15 : 22) / 32);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(mask.rect(), Qt::AlignCenter, glyph);
    return mask;
}

// The freedesktop icon name of a toolbar command; null for none that fits.
const char* toolbar_icon_name(std::uint32_t id) {
    switch (id) {
        case 993:
            return "edit-cut";
        case 991:
            return "edit-copy";
        case 992:
            return "edit-paste";
        case 257:
            return "edit-undo";
        case 258:
            return "edit-redo";
        case 403:
            return "zoom-in";
        case 308:
            return "zoom-original";
        case 351:
            return "media-playback-start";
        case 352:
            return "media-skip-forward";
        case 363:
            return "media-playback-pause";
        case 353:
            return "media-playback-stop";
        default:
            return nullptr;
    }
}

QString toolbar_glyph(std::uint32_t id) {
    switch (id) {
        case 993:
            return QStringLiteral("✂");
        case 991:
            return QStringLiteral("Cp");
        case 992:
            return QStringLiteral("Ps");
        case 257:
            return QStringLiteral("↶");
        case 258:
            return QStringLiteral("↷");
        case 301:
            return QStringLiteral("∴");
        case 304:
            return QStringLiteral("Δ");
        case 305:
            return QStringLiteral("∿");
        case 306:
            return QStringLiteral("#");
        case 307:
            return QStringLiteral("N");
        case 311:
            return QStringLiteral("σ");
        case 312:
            return QStringLiteral("|");
        case 401:
            return QStringLiteral("[+]");
        case 402:
            return QStringLiteral("[-]");
        case 403:
            return QStringLiteral("⌕");
        case 308:
            return QStringLiteral("1:1");
        case 351:
            return QStringLiteral("▶");
        case 352:
            return QStringLiteral("▷|");
        case 363:
            return QStringLiteral("||");
        case 353:
            return QStringLiteral("■");
        default:
            return QStringLiteral("?");
    }
}

// "&&" stands for "&"; a single "&" marks the next letter.
std::u16string without_mnemonics(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && ++i == text.size()) break;
        out += text[i];
    }
    return out;
}

// The items that lead to a command in a menu, as they read: "Spectrum ›
// Transform › Scale"; empty when the menu does not hold it.
std::u16string menu_path(const QWidget* menu, std::uint32_t id) {
    for (const QAction* a : menu->actions()) {
        std::u16string rest;
        if (const QMenu* sub = a->menu()) {
            rest = menu_path(sub, id);
            if (rest.empty()) continue;
        } else if (a->isSeparator() || command_id(a) != id) {
            continue;
        }
        std::u16string label = without_mnemonics(from_qstring(a->text()));
        label = label.substr(0, label.find(u'\t'));
        if (label.ends_with(u"...")) label.resize(label.size() - 3);
        return rest.empty() ? label : label + u" › " + rest;
    }
    return {};
}

bool in(std::uint32_t id, std::uint32_t first, std::uint32_t last) {
    return id >= first && id <= last;
}

// The commands that stop a running fit as their first step, before a
// dialog and whether or not they then change anything: opening,
// generating, transforming and clearing the spectrum and its undo, the
// model's files, structure, links, bounds, expressions, properties,
// direction and undo, the fit's settings and the area fit. Any other
// change that a fit may not run on stops it when the change is made
// (CMainFrame::FollowFitBasis).
struct CommandRange {
    std::uint32_t first, last;
};
constexpr CommandRange stops_fit_first[] = {
    {201, 201}, {204, 207},   {209, 214},   {216, 217},     {231, 249},     {251, 251},
    {255, 260}, {262, 264},   {272, 273},   {279, 279},     {358, 359},     {601, 620},
    {800, 899}, {1001, 1099}, {5001, 5999}, {21001, 23000}, {23101, 23300},
};

bool stops_fit_first_step(std::uint32_t id) {
    for (const CommandRange& r : stops_fit_first)
        if (in(id, r.first, r.last)) return true;
    return false;
}

}  // namespace

void CMainFrame::CreateMenus() {
    std::vector<QMenu*> stack;
    QMenuBar* bar = menuBar();
    for (const MenuEntry& e : main_menu_entries()) {
        QWidget* parent = stack.empty() ? static_cast<QWidget*>(bar) : stack.back();
        switch (e.kind) {
            case MenuEntry::popup: {
                QMenu* m = stack.empty() ? bar->addMenu(to_qstring(e.text))
                                         : stack.back()->addMenu(to_qstring(e.text));
                if (e.text == u"Isotope") isotope_menu_ = m;
                stack.push_back(m);
                break;
            }
            case MenuEntry::end:
                stack.pop_back();
                break;
            case MenuEntry::separator:
                stack.back()->addSeparator();
                break;
            default: {
                QAction* a = make_command_action(*this, e.id, to_qstring(e.text), parent);
                if (e.kind == MenuEntry::check) a->setCheckable(true);
                // A shortcut fires only while its command is enabled.
                if (!e.keys.empty()) {
                    a->setShortcut(QKeySequence(
                        QString::fromLatin1(e.keys.data(), static_cast<int>(e.keys.size()))));
                    a->setShortcutContext(Qt::WindowShortcut);
                }
                // A placeholder of a run-time submenu stays disabled until
                // its list is built.
                if (e.text.empty() || e.text == u"No files" || e.text == u"No folders")
                    a->setEnabled(false);
                stack.back()->addAction(a);
                actions_.emplace(e.id, a);
                break;
            }
        }
    }
}

void CMainFrame::CreateToolBar() {
    toolbar_ = addToolBar(QStringLiteral("Toolbar"));
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(24, 24));
    auto* modes = new QActionGroup(toolbar_);
    for (std::uint32_t id : toolbar_buttons()) {
        if (id == 0) {
            toolbar_->addSeparator();
            continue;
        }
        QAction* a = action(id);
        if (!a) {
            // Buttons without a menu item: the mouse modes.
            a = make_command_action(*this, id, to_qstring(message(id)), toolbar_);
            a->setCheckable(true);
            modes->addAction(a);
            actions_.emplace(id, a);
        }
        // The desktop's symbolic icon, else a drawn sign, in the text colour.
        std::vector<QImage> masks;
        for (const int size : {24, 48}) {
            QImage mask;
            if (const char* name = toolbar_icon_name(id)) mask = desktop_symbolic_shape(name, size);
            masks.push_back(mask.isNull() ? glyph_mask(toolbar_glyph(id), size) : mask);
        }
        a->setIcon(tinted_icon(masks, toolbar_->palette().color(QPalette::ButtonText)));
        // The tooltip is the message of the command's number, without its
        // mnemonic marks.
        const std::u16string tip = without_mnemonics(message(id));
        if (!tip.empty()) a->setToolTip(to_qstring(tip.substr(0, 79)));
        toolbar_->addAction(a);
    }
    toolbar_->addSeparator();
    isotope_combo_ = new QComboBox(toolbar_);
    isotope_combo_->setObjectName(QStringLiteral("isotope"));
    isotope_combo_->setMinimumWidth(100);
    toolbar_->addWidget(isotope_combo_);
    // Ctrl+Tab shows the next page; Ctrl+Shift+Tab has no handler.
    auto* next_page = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    connect(next_page, &QShortcut::activated, this,
            [this] { OnCommand(CTabContainer::next_page_command, 1); });
    connect(isotope_combo_, &QComboBox::activated, this,
            [this](int) { OnCommand(control_id::isotope_combo, 1); });
}

std::intptr_t CMainFrame::OnCommand(std::uint32_t id, std::uint32_t code) {
    const std::intptr_t r = GuardScripts(id, [&] { return DispatchCommand(id, code); });
    FollowFitBasisInViews();
    FollowFitErrors();
    return r;
}

std::uint64_t CMainFrame::ScriptChangeStamp() const {
    std::uint64_t stamp = 0;
    for (const std::uint64_t part :
         {static_cast<std::uint64_t>(doc_.model_undo.changes),
          static_cast<std::uint64_t>(doc_.spectrum_undo.changes), fits_started_,
          static_cast<std::uint64_t>(evaluation_time_limit().count())})
        stamp = (stamp ^ part) * 0x100000001B3ull;
    return stamp;
}

template <class F>
std::intptr_t CMainFrame::GuardScripts(std::uint32_t id, F&& f) {
    // What a command or a notification evaluates (the report, fitting the
    // areas, using the difference) runs its script models under the
    // window's limits and ends when one runs into them.
    const WindowEvaluation scripts;
    CommandStart start{doc_.change_count(), id, {}, command_};
    command_ = &start;
    struct Restore {
        CommandStart*& current;
        CommandStart* outer;
        ~Restore() { current = outer; }
    } restore{command_, start.outer};
    try {
        return f();
    } catch (const EvaluationLimitError& e) {
        if (!dynamic_cast<const EvaluationGaveWay*>(&e)) plot_->LeaveOutModelUntilChange();
        ErrorBox(e.what());
        UpdateUIState();
        return 0;
    } catch (const SpectrumRefused& e) {
        // The document is as it was: the window stays as it was.
        ShowRefusal(e);
        UpdateUIState();
        return 0;
    }
}

bool CMainFrame::CommandChangedDocument() const {
    return !command_ || doc_.change_count() != command_->changes;
}

void CMainFrame::RefreshAfterChange(unsigned flags) {
    if (CommandChangedDocument()) RefreshViews(flags);
}

void CMainFrame::NameNotification(std::u16string name) {
    if (command_) command_->name = std::move(name);
}

void CMainFrame::ShowRefusal(const SpectrumRefused& refusal) {
    const std::u16string why = from_utf8(refusal.what());
    std::u16string what;
    if (command_) what = command_->id ? menu_path(menuBar(), command_->id) : command_->name;
    const std::u16string text = what.empty() ? why : format_message(50181, what, why).value_or(why);
    message_box(this, text, message(50103), MessageIcon::error);
}

std::intptr_t CMainFrame::DispatchCommand(std::uint32_t id, std::uint32_t code) {
    // A value still in the cell editor is part of the model the command sees.
    if (initial_grid_) initial_grid_->CommitEdit();
    if (stops_fit_first_step(id)) StopFit();
    if (const auto r = OnFitCommand(id, code)) return *r;
    if (const auto r = OnUndoOrClipboardCommand(id, code)) return *r;
    if (const auto r = OnSpectrumOrModelCommand(id)) return *r;
    if (const auto r = OnWindowCommand(id, code)) return *r;
    return OnFileDataModelCommand(id, code);
}

// Running, stepping, pausing and stopping the fit, its results, its
// settings and fitting the areas.
std::optional<std::intptr_t> CMainFrame::OnFitCommand(std::uint32_t id, std::uint32_t code) {
    switch (id) {
        case 351:
            if (!fit_) {
                StartFit(true);
            } else if (fit_->waiting) {
                fit_->waiting = false;
                fit_->tell(FitMsg::RunToEnd);
            }
            UpdateUIState();
            return 0;
        case 352:
            StartFit(false);
            if (fit_ && fit_->waiting) {
                fit_->waiting = false;
                fit_->tell(FitMsg::OneStep);
            }
            UpdateUIState();
            return 0;
        case 363:
            // The fit pauses at the end of its step; until then the status
            // bar says that it is pausing.
            if (fit_ && !fit_->waiting) {
                fit_->tell(FitMsg::Pause);
                fit_->pausing = true;
            }
            UpdateUIState();
            return 0;
        case 353:
            StopFitWithResults();
            return 0;
        case 355:
            doc_.model_undo.push(
                std::make_shared<ModelState::ChangeRecordA0>(doc_, doc_.displayed_values()));
            initial_grid_->Refresh(false);
            tabs_->ShowPageOf(initial_grid_);
            RedrawPlots(false);
            UpdateUIState();
            return 0;
        case 358: {
            CFitSettingsDlg settings(fit_settings_, this);
            if (dialog_service().run(settings) == QDialog::Accepted)
                fit_settings_ = settings.settings;
            return 0;
        }
        case 359:
            return OnFileDataModelCommand(id, code);
        default:
            return std::nullopt;
    }
}

// Undo and redo of the model and of the spectrum, and the clipboard of the
// focused grid.
std::optional<std::intptr_t> CMainFrame::OnUndoOrClipboardCommand(std::uint32_t id,
                                                                  std::uint32_t code) {
    switch (id) {
        case 257:
        case 258:
            RunUndo(doc_.model_undo, id == 257);
            // The plot's background follows the model's entry.
            ShowModelBackgroundColor();
            RefreshAfterChange(refresh::reset);
            UpdateUIState();
            return 0;
        case 209:
        case 210:
            // Generated counts name no file; their undo names the spectrum
            // they replaced again.
            if (const std::optional<SpectrumSource> named = doc_.step_spectrum_history(id == 209)) {
                spectrum_name = named->name;
                spectrum_path = named->path;
            }
            // Other data: the last fit's results no longer hold.
            RefreshAfterChange(0);
            UpdateUIState();
            return 0;
        case 991:
        case 992:
        case 993:
            if (QWidget* grid = FocusedGrid()) {
                if (grid == corr_grid_ || grid == nullspace_grid_)
                    return static_cast<CMatrixGrid*>(grid)->OnCommand(id, code);
                return static_cast<CModelGrid*>(grid)->OnCommand(id, code);
            }
            return 0;
        default:
            return std::nullopt;
    }
}

// Changes of the spectrum and the model made here, and their dialogs.
std::optional<std::intptr_t> CMainFrame::OnSpectrumOrModelCommand(std::uint32_t id) {
    switch (id) {
        case 205:
            OnUseDifference();
            RefreshAfterChange(0);
            UpdateUIState();
            return 0;
        case 206:
            OnDataProperties();
            return 0;
        case 261:
            OnIsotopeInfo();
            return 0;
        case 217:
            RunShowingError([&] { doc_.invert_spectrum(); });
            RefreshAfterChange(0);
            return 0;
        case 216:
            RunShowingError([&] { doc_.delete_points_in_xranges(); });
            RefreshAfterChange(refresh::data_changed);
            return 0;
        case 263:
            doc_.model_undo.push(
                std::make_shared<ModelState::ChangeRecordDir>(doc_, doc_.model.scale < 0));
            RefreshAfterChange(refresh::reset);
            UpdateUIState();
            return 0;
        case 273:
            AddSubSpectrum(static_cast<int>(SubSpecFactory::instance().index_of(u"FreeVar")),
                           CurrentIsotope(), false);
            if (CommandChangedDocument()) tabs_->ShowPageOf(initial_grid_);
            RefreshAfterChange(refresh::reset);
            UpdateUIState();
            return 0;
        default:
            return std::nullopt;
    }
}

// The window's own commands: closing, the log, help and about, the mouse
// modes, the background, the language, the isotope and the pages.
std::optional<std::intptr_t> CMainFrame::OnWindowCommand(std::uint32_t id, std::uint32_t code) {
    switch (id) {
        case 451:
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
            return 0;
        case 341: {
            CMultilineTextDlg log(log_text(), this);
            dialog_service().run(log);
            return 0;
        }
        case 951: {
            CAboutDlg about(this);
            dialog_service().run(about);
            return 0;
        }
        case 401:
        case 402:
        case 403:
            mouse_mode_ = static_cast<int>(id) - 401;
            plot_->SetMouseMode(mouse_mode_ == 2 ? CModelDataView2::mouse_zoom
                                                 : CModelDataView2::mouse_select);
            UpdateUIState();
            return 0;
        case 340:
            OnBackgroundColor();
            return 0;
        case 952:
            OnHelpContents();
            return 0;
        case 701:
            ShowLanguageInUse();
            settings_write_dword(u"Language", 0);
            message_box(this, message(50067), message(50000), MessageIcon::information);
            return 0;
        case control_id::isotope_combo:
            SelectIsotope(isotope_combo_->currentIndex());
            return 0;
        case control_id::tab_container:
            if (code == CTabContainer::page_changed_code) SetPlotSources();
            return 0;
        case CTabContainer::next_page_command:
            tabs_->OnNextPage();
            return 0;
        default:
            break;
    }
    if (in(id, 702, 750)) {
        const std::size_t k = id - 702;
        ShowLanguageInUse();
        if (k >= ui_languages().size()) return 0;
        settings_write_dword(u"Language", ui_languages()[k].id);
        message_box(this, message(50067), message(50000), MessageIcon::information);
        return 0;
    }
    if (in(id, 20001, 21000)) {
        SelectIsotope(static_cast<int>(id - 20001));
        return 0;
    }
    return std::nullopt;
}

void CMainFrame::OpenWithDesktop(const std::u16string& path) {
    if (launcher().open(this, path)) return;
    std::u16string text = format_message(50123, path).value_or(path);
    if (const std::u16string reason = launcher().failure_reason(); !reason.empty())
        text += u"\n\n" + reason;
    message_box(this, text, message(50000), MessageIcon::error);
}

// The manual lies beside the program or in the folder above it.
void CMainFrame::OnHelpContents() {
    std::u16string path;
    try {
        path = find_data_file(u"manual.xps");
    } catch (const std::exception& e) {
        ErrorBox(e.what());
        return;
    }
    if (!std::filesystem::path(path).is_absolute()) {
        const std::filesystem::path folder(QCoreApplication::applicationDirPath().toStdU16String());
        const std::u16string beside = (folder / "manual.xps").u16string();
        const std::u16string above = (folder.parent_path() / "manual.xps").u16string();
        message_box(this, format_message(50122, beside, above).value_or(beside), message(50000),
                    MessageIcon::warning);
        return;
    }
    OpenWithDesktop(path);
}

void CMainFrame::OnBackgroundColor() {
    CustomColors previous;
    ReadColors(previous);
    const std::uint32_t current = plot_background_color();
    const std::optional<std::uint32_t> chosen =
        file_dialog_service().choose_color(this, current, custom_colors());
    if (chosen) {
        // An entry of the model file: a change the model history knows.
        doc_.set_background_color(*chosen);
        set_plot_background_color(*chosen);
        plot_->Refresh(false);
    }
    WriteColors(previous);
}

std::vector<DepNode> CMainFrame::GetLinkTargets(std::size_t position, std::size_t param) const {
    std::vector<DepNode> out;
    const SpectrumModel& m = doc_.model;
    if (position >= m.subspecs.size()) return out;
    const std::int32_t q = m.subspecs[position]->subspec->paramDesc(param).kind;
    const DepNode target = ParamRef{position, param};
    // A source that depends on the target would close a cycle.
    const auto dependents = m.dependents_of(target);
    for (std::size_t i = 0; i < m.subspecs.size(); ++i) {
        const ISubSpec& s = *m.subspecs[i]->subspec;
        for (std::size_t j = 0; j < s.shapeParamCount(); ++j) {
            if (i == position && j == param) continue;
            const std::int32_t k = s.paramDesc(j).kind;
            if (k != quantity::any && k != q) continue;
            const DepNode node = ParamRef{i, j};
            if (!dependents.contains(node)) out.push_back(node);
        }
    }
    for (std::size_t i = 0; i < m.expressions.size(); ++i) {
        const DepNode node = i;
        if (!dependents.contains(node)) out.push_back(node);
    }
    return out;
}

void CMainFrame::RunUndo(UndoStack& stack, bool undo) {
    // At either end of the history nothing happens; a record that cannot be
    // applied says why and leaves the history where it was.
    RunShowingError([&] {
        if (undo)
            stack.undo();
        else
            stack.redo();
    });
}

QWidget* CMainFrame::FocusedGrid() const {
    QWidget* f = QApplication::focusWidget();
    for (QWidget* g : {static_cast<QWidget*>(initial_grid_), static_cast<QWidget*>(results_grid_),
                       static_cast<QWidget*>(corr_grid_), static_cast<QWidget*>(nullspace_grid_)})
        if (f && (f == g || g->isAncestorOf(f))) return g;
    return nullptr;
}

std::intptr_t CMainFrame::OnNotify(const Notify& n) {
    const std::intptr_t r = GuardScripts(0, [&] { return DispatchNotify(n); });
    FollowFitBasisInViews();
    FollowFitErrors();
    return r;
}

std::intptr_t CMainFrame::DispatchNotify(const Notify& n) {
    if (n.from == control_id::initial_grid && n.code == notify_code::key_down &&
        n.key == Qt::Key_Delete) {
        PostCommand(255, 1);
        return 0;
    }
    if ((n.from == control_id::corr_grid || n.from == control_id::nullspace_grid) &&
        n.code == 2000) {
        SelectParameterEverywhere(n.from);
        return 0;
    }
    if ((n.from == control_id::initial_grid || n.from == control_id::results_grid) &&
        n.code == grid_code::values_changed) {
        results_grid_->Refresh(false);
        RedrawPlots(false);
        return 0;
    }
    if ((n.from == control_id::initial_grid || n.from == control_id::results_grid) &&
        n.code == grid_code::selection_changed) {
        OnGridSelChanged(n.from);
        return 0;
    }
    if (n.from == control_id::initial_grid && n.code == 0x8000) {
        RedrawPlots(false);
        return 0;
    }
    if (n.from == control_id::initial_grid && n.code == 0x8003) {
        // "Fit results" has the rows of the model too.
        results_grid_->Refresh(true);
        UpdateExtraGraphs();
        RedrawPlots(false);
        return 0;
    }
    if (n.from == control_id::main_plot && n.code == plot_code::script_limit && n.record) {
        ErrorBox(*static_cast<const std::string*>(n.record));
        return 0;
    }
    if (n.from == control_id::main_plot && n.code == plot_code::selection && n.record) {
        // An x range chosen with the mouse: mode 0 excludes it, mode 1
        // removes exclusions inside it. The ranges decide which points a
        // fit uses: when they change, a running fit stops and a fit's
        // results end.
        const auto& r = *static_cast<const PlotNotify*>(n.record);
        if (mouse_mode_ == 0 && r.x < r.y) {
            doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordAddXR>(doc_, r.x, r.y));
        } else if (mouse_mode_ == 1) {
            doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordDelXR>(doc_, r.x, r.y));
        } else {
            return 0;
        }
        RedrawPlots(false);
        return 0;
    }
    return OnViewNotify(n);
}

void CMainFrame::SelectParameterEverywhere(int from) {
    CMatrixGrid* grid = from == control_id::corr_grid ? static_cast<CMatrixGrid*>(corr_grid_)
                                                      : static_cast<CMatrixGrid*>(nullspace_grid_);
    CMatrixGrid* other = grid == corr_grid_ ? static_cast<CMatrixGrid*>(nullspace_grid_)
                                            : static_cast<CMatrixGrid*>(corr_grid_);
    const int r = grid->GetCurrentRow();
    if (r < 2 || r >= grid->GetItemCount()) return;
    const auto k = static_cast<std::size_t>(r - 2);
    if (k >= grid->Parameters().size()) return;
    const std::size_t p = grid->Parameters()[k];
    const SubModel& s = doc_.model.submodel_of_param(p);
    int position = 0;
    for (std::size_t i = 0; i < doc_.model.subspecs.size(); ++i)
        if (doc_.model.subspecs[i].get() == &s) position = static_cast<int>(i);
    const int column = static_cast<int>(p - s.first_param) + 3;
    initial_grid_->SetCurrentCell(position, column);
    results_grid_->SetCurrentCell(position, column);
    other->SelectParameter(static_cast<std::ptrdiff_t>(p));
}

// The selection of the model grids: the other grid follows, and the
// current parameter is selected in the correlation and singular-vector
// grids.
void CMainFrame::OnGridSelChanged(int from) {
    CModelGrid* grid = from == control_id::initial_grid ? initial_grid_ : results_grid_;
    CModelGrid* other = grid == initial_grid_ ? results_grid_ : initial_grid_;
    const int row = grid->GetCurrentRow();
    const int column = grid->GetCurrentColumn();
    other->SetCurrentCell(row, column);
    if (QMenu* links = FindSubmenu(5001)) BuildLinkMenu(links);
    if (plot_->selected_subspec != row) {
        plot_->selected_subspec = row;
        plot_->Refresh(false);
    }
    if (row >= 0 && static_cast<std::size_t>(row) < doc_.model.subspecs.size() && column >= 3) {
        const SubModel& s = *doc_.model.subspecs[static_cast<std::size_t>(row)];
        const std::size_t index = s.first_param + static_cast<std::size_t>(column) - 3;
        corr_grid_->SelectParameter(static_cast<std::ptrdiff_t>(index));
        nullspace_grid_->SelectParameter(static_cast<std::ptrdiff_t>(index));
        if (doc_.model.select_dist_var(static_cast<std::size_t>(row),
                                       static_cast<std::size_t>(column) - 3))
            RedrawPlots(false);
    } else {
        corr_grid_->SetCurrentCell(-1, -1);
    }
}

// The file, data, model-editing, settings and view commands and the
// run-time menus.
std::intptr_t CMainFrame::OnFileDataModelCommand(std::uint32_t id, std::uint32_t code) {
    if (OnSpectrumMenuCommand(id, code)) return 0;
    if (OnModelMenuCommand(id, code)) return 0;
    if (OnResultsOrViewCommand(id, code)) return 0;
    OnRunTimeMenuCommand(id);
    return 0;
}

// The spectrum's files and changes through dialogs; false: not one of them.
bool CMainFrame::OnSpectrumMenuCommand(std::uint32_t id, std::uint32_t code) {
    switch (id) {
        case 201:
            OnOpenSpectrum();
            return true;
        case 202:
            OnSaveSpectrum(code);
            return true;
        case 203:
            OnSaveSpectrumAs(code);
            return true;
        case 204:
            OnGenerateSpectrum();
            return true;
        case 207:
            OnDecimate();
            return true;
        case 211:
            OnFilter();
            return true;
        case 213:
            OnClearSpectrum();
            return true;
        case 208:
            OnLoadCalibration();
            return true;
        case 212:
            OnAddSpectrum();
            return true;
        case 214:
            OnDeconvolution();
            return true;
        case 218:
            OnCopySpectrumImage();
            return true;
        case 215:
            OnStatistics();
            return true;
        default:
            return false;
    }
}

// The model's files and edits; false: not one of them.
bool CMainFrame::OnModelMenuCommand(std::uint32_t id, std::uint32_t code) {
    switch (id) {
        case 251:
        case 279:
            OnOpenModel(id);
            return true;
        case 252:
            OnSaveModel(code);
            return true;
        case 253:
            OnSaveModelAs(code);
            return true;
        case 359:
            FitArea();
            return true;
        case 255:
            OnDeleteRow();
            return true;
        case 260:
            OnDeleteAllSubspectra();
            return true;
        case 272:
            OnDeleteAllExpressions();
            return true;
        case 259:
            OnUnlink();
            return true;
        case 264:
            OnBounds();
            return true;
        case 256:
            OnModelProperties();
            return true;
        case 278:
            OnSubspecColor();
            return true;
        case 265:
            OnModelSubspecProps();
            return true;
        case 262:
            OnAddExpression();
            return true;
        default:
            return false;
    }
}

// Saving and viewing the results, the work folder and the view options;
// false: not one of them.
bool CMainFrame::OnResultsOrViewCommand(std::uint32_t id, std::uint32_t code) {
    switch (id) {
        case 356:
            OnSaveResults(code);
            return true;
        case 361:
            OnSaveResultsTable(code);
            return true;
        case 357:
            OnSaveGraphTable(code);
            return true;
        case 360:
            OnSaveAll(code);
            return true;
        case 362:
            OnViewResults();
            return true;
        case 452:
            OnSetWorkFolder();
            return true;
        case 301:
        case 304:
        case 305:
        case 306:
        case 307:
        case 308:
        case 309:
        case 310:
        case 311:
        case 312:
            OnViewOption(id);
            return true;
        default:
            return false;
    }
}

// The items of the menus built at run time: the recent lists, the presets,
// the link targets, the calibrations, the transforms, the sub-spectrum
// types and the demos.
void CMainFrame::OnRunTimeMenuCommand(std::uint32_t id) {
    if (in(id, 601, 620)) {
        std::u16string path;
        if (recent_models_.GetFromList(id, path)) {
            if (AskSaveChanges(doc_.model_undo, 50012, 252)) OpenModelFile(path, id, false);
        }
        return;
    }
    if (in(id, 621, 640)) {
        std::u16string path;
        if (recent_spectra_.GetFromList(id, path) && AskSaveSpectrum()) OpenSpectrumFile(path, id);
        return;
    }
    if (in(id, 641, 660)) {
        std::u16string path;
        if (recent_calibrations_.GetFromList(id, path)) LoadCalibrationFile(path, id);
        return;
    }
    // The menus whose items pass their command on.
    struct IdRange {
        std::uint32_t first, last;
        void (CMainFrame::*run)(std::uint32_t);
    };
    static constexpr IdRange passed_on[] = {
        {661, 680, &CMainFrame::OnRecentFolder}, {800, 899, &CMainFrame::OnExpressionPreset},
        {5001, 5999, &CMainFrame::OnLinkTo},     {231, 249, &CMainFrame::OnCalibrate},
        {1001, 1099, &CMainFrame::OnTransform},  {21001, 23000, &CMainFrame::OnAddSubSpectrum}};
    for (const IdRange& r : passed_on) {
        if (in(id, r.first, r.last)) {
            (this->*r.run)(id);
            return;
        }
    }
    if (in(id, 23101, 23200)) {
        OnOpenDemoSpectrum(static_cast<int>(id - 23101));
        return;
    }
    if (in(id, 23201, 23300)) OnOpenDemoModel(static_cast<int>(id - 23201));
}

std::intptr_t CMainFrame::OnViewNotify(const Notify& n) {
    if (n.from == control_id::extra_panel && n.record) {
        const auto& r = *static_cast<const DistViewNotify*>(n.record);
        switch (n.code) {
            case dist_code::selection:
            case dist_code::context:
                OnDistViewMenu(n.code, r, n.point);
                break;
            case dist_code::paint:
                OnDistViewPaint(r);
                break;
            case dist_code::hover:
                OnDistHover(r);
                break;
            case dist_code::click:
                OnDistViewPointClick(r);
                break;
            default:
                break;
        }
        return 0;
    }
    if (n.from == control_id::main_plot && n.code == 201) OnDataPointClick(n.item);
    if (n.from == control_id::initial_grid && n.code == grid_code::context_menu)
        OnGridContextMenu(n);
    if (n.from == control_id::initial_grid && n.code == grid_code::activated)
        OnGridActivate(n.item, n.sub_item);
    return 0;
}

}  // namespace ost
