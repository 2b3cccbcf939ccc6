// The model and spectrum file commands, the demo collections, the recent
// lists, the work folder, the custom colours and the view options.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <filesystem>
#include <set>

#include "app/document/change_records.h"
#include "app/figures/plot_data.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/platform/settings.h"
#include "app/platform/tab_container.h"
#include "app/platform/ui_helpers.h"
#include "app/report/html_report.h"
#include "app/report/results_table.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/demo_collections.h"
#include "app/shell/main_frame.h"
#include "app/ui/calibrate_dialog.h"
#include "app/ui/d2d_window.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/open_dialog.h"
#include "app/ui/prop_page_dlg.h"
#include "app/ui/small_dialogs.h"
#include "core/base/evaluation_limits.h"
#include "core/model/model_file.h"
#include "core/model/sub_spec_factory.h"
#include "core/numeric/dense_matrix.h"
#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_document.h"
#include "core/subspec/sub_spec.h"
#include "core/text/data_files.h"
#include "core/text/file_write.h"
#include "core/text/message_texts.h"
#include "core/text/text_file.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"
#include "models/script_models.h"

namespace ost {

namespace fs = std::filesystem;

namespace {

// The decimal digits are ASCII, so widening each char to a char16_t gives valid UTF-16 and no text
// conversion is needed.
std::u16string u16(std::size_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

std::u16string stem_of(const std::u16string& path) { return fs::path(path).stem().u16string(); }

// Looks at the first sub-spectrum alone: a baseline further down the list does not count, and an
// empty model gives false. TakeNewSpectrum and OnAddSubSpectrum use the answer to decide whether
// to add a baseline of their own.
bool starts_with_baseline(const SpectrumModel& m) {
    return !m.subspecs.empty() && dynamic_cast<IBaseLine*>(m.subspecs[0]->subspec.get());
}

// The settings names of the four recent lists. SetUpRecentLists reads a list under the same name
// that the commands later write it to, so a changed name loses the entries users have stored.
constexpr std::u16string_view models_key = u"Models";
constexpr std::u16string_view spectra_key = u"Spectra";
constexpr std::u16string_view folders_key = u"Folder";
constexpr std::u16string_view calibrations_key = u"Calibrations";

const std::vector<FileFilter>& model_filters() {
    static const std::vector<FileFilter> f{{u"Model files (*.mdl)", u"*.mdl"},
                                           {u"All files (*.*)", u"*.*"}};
    return f;
}

const std::vector<FileFilter>& spectrum_filters() {
    static const std::vector<FileFilter> f{{u"Spectrum data files (*.spc)", u"*.spc"},
                                           {u"All files (*.*)", u"*.*"}};
    return f;
}

// Any answer other than yes counts as a refusal.
bool agreed_to_damaged(QWidget* owner, const std::u16string& text, const std::u16string& caption) {
    return message_box(owner, text, caption, MessageIcon::warning, MessageButtons::yes_no) ==
           MessageAnswer::yes;
}

// A spectrum file cut short (fewer points than it declares, a data block
// without its end line, a last line that stops inside a number) is used
// only when the user agrees: hand-made files may say too much. A last
// value cut short is said, and left out of the points.
bool agreed_to_spectrum(QWidget* owner, const std::optional<SpectrumFileCut>& cut,
                        std::size_t points, const std::u16string& path,
                        const std::u16string& caption) {
    if (!cut) return true;
    // Point counts above 4294967295 are shown as that number.
    const auto count = [](std::size_t n) { return std::min<std::size_t>(n, UINT32_MAX); };
    const std::u16string& value = cut->cut_value;
    std::optional<std::u16string> text;
    switch (cut->kind) {
        case SpectrumFileCut::fewer_points:
            // Each kind of cut has two messages, one for a cut at a clean place and one that also
            // quotes the value cut short.
            text = value.empty()
                       ? format_message(50105, path, count(cut->declared), count(points))
                       : format_message(50138, path, count(cut->declared), count(points), value);
            break;
        case SpectrumFileCut::open_block: {
            // A block key that is not found leaves the end line empty, and the question is still
            // asked.
            const std::optional<KWBlockKey> block = kw_find_block_key(cut->block);
            const std::u16string end(block ? block->end_key : u"");
            text = value.empty() ? format_message(50108, path, cut->block, end)
                                 : format_message(50139, path, cut->block, end, value);
            break;
        }
        case SpectrumFileCut::last_line:
            text = value.empty() ? format_message(50106, path) : format_message(50140, path, value);
            break;
    }
    // When the message cannot be composed the bare path stands in for it, so the user is still
    // asked and a cut file does not slip through.
    return agreed_to_damaged(owner, text.value_or(path), caption);
}

// Reads a spectrum file into s and asks about a file cut short; false: the
// user declined it. A file that does not read throws.
bool read_agreed_spectrum(QWidget* owner, const std::u16string& path, const std::u16string& caption,
                          SpectrumData& s) {
    std::optional<SpectrumFileCut> cut;
    // The points are in s before the question is asked, so after a false result s still holds the
    // declined data and the caller has to drop it.
    s.load_file(fs::path(path), &cut);
    return agreed_to_spectrum(owner, cut, s.counts.size(), path, caption);
}

// The chooser of a measured spectrum's file, asking about a file cut short
// as opening one does; a file that does not read fails in the sub-spectrum.
SubSpecInitArgs::FileChooser asking_spectrum_chooser(QWidget* owner,
                                                     SubSpecInitArgs::FileChooser choose) {
    // An empty chooser is handed back empty. Wrapped, it would look usable, and calling it would
    // throw std::bad_function_call.
    if (!choose) return choose;
    // The lambda outlives this call, so choose is captured by value. It returns false when the
    // choice is cancelled or a cut file is declined, and true when the sub-spectrum may go on with
    // the path in chosen. The file is loaded here just to find a cut; the points read are thrown
    // away.
    return [owner, choose](std::u16string_view extension, std::u16string_view filter,
                           std::u16string_view start, std::u16string& chosen) {
        if (!choose(extension, filter, start, chosen)) return false;
        SpectrumData s;
        std::optional<SpectrumFileCut> cut;
        try {
            s.load_file(fs::path(chosen), &cut);
        } catch (const std::exception&) {
            return true;
        }
        return agreed_to_spectrum(owner, cut, s.counts.size(), chosen, message(50162));
    };
}

// The question about exclusion ranges the reader passes over: the first
// of them named.
std::u16string unread_xranges_text(const std::u16string& path, const KWList& ranges) {
    // The list must not be empty. agreed_to_model_file, the one caller, tests that before it asks
    // for the text.
    const KWEntry& first = ranges.front();
    std::u16string value(text_head(first.second.value, 80));
    // The size comparison tells whether text_head shortened the value; the ellipsis is added just
    // in that case.
    if (value.size() < first.second.value.size()) value += u"…";
    const std::optional<std::u16string> text =
        ranges.size() == 1
            ? format_message(50156, path, first.first, value)
            : format_message(
                  50157, path,
                  static_cast<std::uint32_t>(std::min<std::size_t>(ranges.size(), UINT32_MAX)),
                  first.first, value);
    return text.value_or(path);
}

// The program ends every line of a model file and writes each exclusion
// range as two numbers: a file that ends inside a line was cut short, and
// one with a range the reader passes over was damaged; either is read only
// when the user agrees. Text that is no model is refused before that
// question; a file that does not read is left to the open, which says why.
bool agreed_to_model_file(QWidget* owner, const std::u16string& path) {
    const fs::path file(path);
    const bool cut = text_file_ends_inside_line(file);
    KWList list;
    try {
        kwfile_load(file, list);
    } catch (const std::exception&) {
        // Returning true here would count as agreement to a cut the user was never asked about.
        // The exception goes on to the error box of OpenWithRecentList instead. A file that is not
        // cut returns true, and the open that follows reports why it does not read.
        if (cut) throw;
        return true;
    }
    require_model_entries(list, file);
    if (cut &&
        !agreed_to_damaged(owner, format_message(50106, path).value_or(path), message(50000)))
        return false;
    // A file can be both cut and damaged. The user is then asked twice, and this second question
    // comes up only after a yes to the first.
    const KWList ranges = unread_xranges(list);
    return ranges.empty() ||
           agreed_to_damaged(owner, unread_xranges_text(path, ranges), message(50000));
}

}  // namespace

namespace {

// The program's dialogs, run through the dialog service.
CommandDialogs program_dialogs() {
    // Each entry runs one dialog and hides its class from the commands. Where an entry takes
    // values by reference, such as the modeling range or the filter width, it copies them back
    // after the dialog was accepted, so a cancel returns false and leaves the caller's values as
    // they were.
    CommandDialogs d;
    d.modeling = [](QWidget* owner, double& from, double& to, int& count, bool& noise) {
        CVRangeDlg dlg(owner, from, to, count, noise);
        if (dialog_service().run(dlg) != QDialog::Accepted) return false;
        from = dlg.vmin;
        to = dlg.vmax;
        count = dlg.points;
        noise = dlg.noise;
        return true;
    };
    d.filter = [](QWidget* owner, double& width) {
        CFilterDlg dlg(50072, width, owner);
        if (dialog_service().run(dlg) != QDialog::Accepted) return false;
        width = dlg.width;
        return true;
    };
    // The dialog takes the three values in the reverse order of this entry's parameters, so they
    // are matched by name on the way back: line_width to gamma_s, probability to chi, fraction to
    // fs. All are doubles, so the compiler would not notice a swap. Inside this lambda fs is the
    // parameter and hides the namespace alias.
    d.deconvolution = [](QWidget* owner, double& fs, double& chi, double& gamma_s) {
        CDeconvolutionDlg dlg(gamma_s, chi, fs, owner);
        if (dialog_service().run(dlg) != QDialog::Accepted) return false;
        gamma_s = dlg.line_width;
        chi = dlg.probability;
        fs = dlg.fraction;
        return true;
    };
    // This one runs through open_dialog_service, not dialog_service, so replacing one service
    // leaves the other in place. A cancelled dialog gives nullopt.
    d.open_file = [](const FileDialogRequest& r,
                     const Isotope* isotope) -> std::optional<std::u16string> {
        COpenDialog dialog(isotope, r.default_extension, r.initial_name, qt_name_filters(r.filters),
                           r.initial_folder, r.owner);
        if (open_dialog_service().run(dialog) != QDialog::Accepted) return std::nullopt;
        return dialog.chosen_path();
    };
    d.properties = [](QWidget* owner, const std::u16string& title, KWList& list, bool read_only,
                      const SettingRuleOf& rules) {
        CPropPageDlg dlg(list, read_only, title, owner, setting_check(rules));
        return dialog_service().run(dlg) == QDialog::Accepted;
    };
    d.transform_values = [](QWidget* owner, const std::u16string& title, KWList& list) {
        CPropPageDlg dlg(list, false, title, owner, transform_value_refusal);
        return dialog_service().run(dlg) == QDialog::Accepted;
    };
    d.data_point = [](QWidget* owner, double& value) {
        const std::optional<double> v = CYValDlg::Run(owner, value);
        if (!v) return false;
        value = *v;
        return true;
    };
    d.calibrate = [](QWidget* owner, const Isotope* iso, const SpectrumModel& model,
                     const SpectrumData& data, const std::u16string& name) {
        return CCalibrateDlg::Run(owner, iso, model, data, name);
    };
    d.choose_data_file = [](std::u16string_view extension, std::u16string_view filter,
                            std::u16string_view start, std::u16string& chosen) {
        return browse_open_file(extension, filter, start, chosen);
    };
    d.distribution_setup = [](QWidget* owner, ModelState& doc, const SubSpecPtr& inner,
                              std::size_t& points, std::vector<std::int64_t>& variables) {
        const std::optional<DistParamsChoice> c =
            CDSParamsDlg::Run(owner, doc, inner, points, variables);
        if (!c) return false;
        points = c->points;
        variables.assign(c->params.begin(), c->params.end());
        return true;
    };
    // The first text and the number are part of the entry's signature but are not shown; the
    // dialog gets the error text alone.
    d.syntax_error = [](QWidget* owner, const std::u16string&, const std::u16string& error, int) {
        CExpressionSyntaxErrorDlg::Show(owner, to_utf8(error));
    };
    return d;
}

}  // namespace

// Built at the first call and shared from then on. The reference is mutable, so an entry can be
// replaced or emptied. AskOpenPath takes an empty entry as a cancelled dialog, AddSubSpectrum
// gives up on a distribution without its setup entry, and asking_spectrum_chooser passes an empty
// file chooser on.
CommandDialogs& command_dialogs() {
    static CommandDialogs d = program_dialogs();
    return d;
}

// ---- Run-time submenus

QMenu* CMainFrame::FindSubmenu(std::uint32_t first_id) const {
    return qobject_cast<QMenu*>(find_menu_with_item(menuBar(), first_id));
}

// Several actions can share one id in actions_, so the entries under the id are compared by
// pointer and the others stay. erase returns the next iterator, which keeps the loop off the
// erased one.
void CMainFrame::ForgetAction(QAction* a) {
    auto [first, last] = actions_.equal_range(command_id(a));
    for (auto it = first; it != last;) it = it->second == a ? actions_.erase(it) : ++it;
}

void CMainFrame::ForgetActions(QMenu* menu) {
    // actions() returns a list of its own, so removing from the menu does not disturb the loop.
    // The entry in actions_ has to go as well, or it would point at a deleted action. deleteLater
    // puts the deletion off until control is back in the event loop, so an action whose own
    // handler led to this rebuild is not destroyed while that handler runs.
    for (QAction* a : menu->actions()) {
        ForgetAction(a);
        menu->removeAction(a);
        a->deleteLater();
    }
}

// The counterpart of ForgetAction: an action is put into the menu and into actions_ together, and
// has to leave both together.
QAction* CMainFrame::AddCommand(QMenu* menu, std::uint32_t id, const QString& text) {
    QAction* a = make_command_action(*this, id, text, menu);
    menu->addAction(a);
    actions_.emplace(id, a);
    return a;
}

// Replaces the whole content of the submenu that holds first_id; without such a menu nothing
// happens. An item with id 0 stands for a separator, and separators alone do not count as content.
void CMainFrame::RebuildSubmenu(std::uint32_t first_id, const std::vector<MenuItem>& items) {
    QMenu* menu = FindSubmenu(first_id);
    if (!menu) return;
    ForgetActions(menu);
    bool any = false;
    for (const MenuItem& item : items) {
        if (item.id == 0) {
            menu->addSeparator();
            continue;
        }
        AddCommand(menu, item.id, to_qstring(item.text));
        any = true;
    }
    // An empty list leaves one blank item that carries first_id, because FindSubmenu looks for the
    // menu by that id at the next rebuild. The submenu itself is greyed, so the blank item cannot
    // be reached.
    if (!any) AddCommand(menu, first_id, QString());
    menu->menuAction()->setEnabled(any);
}

// The id comes from the demo's index, not from its place in the menu. If demo 2 has no title it is
// left out, and demo 3 still gets first_id + 3, so an id leads back to the right demo. The loop
// ends at the first index the source does not know, or after 100.
void CMainFrame::BuildDemoMenu(std::uint32_t first_id,
                               const std::function<bool(int, std::u16string&)>& source) {
    std::vector<MenuItem> items;
    std::u16string text;
    for (int i = 0; i < 100 && source(i, text); ++i) {
        KWList doc;
        kwfile_load_from_memory(text, doc);
        std::u16string title;
        if (kw_get_string(doc, u"Title", &title))
            items.push_back({first_id + static_cast<std::uint32_t>(i), title});
    }
    RebuildSubmenu(first_id, items);
}

void CMainFrame::BuildCalibrationMenu() {
    std::vector<MenuItem> items;
    if (const Isotope* iso = CurrentIsotope()) {
        // The set drops repeated names and sorts them, so an item's id follows the sorted order
        // and not the order in iso->calibrations. Two calibrations both named "A" and one named
        // "B" give 231 for "A" and 232 for "B".
        std::set<std::u16string> names;
        for (const IsotopeCalibration& c : iso->calibrations) names.insert(c.calibration);
        std::uint32_t id = 231;
        for (const std::u16string& n : names) {
            // The ids run from 231 to 249, which is room for 19 names; names sorted after those
            // get no item.
            if (id > 249) break;
            items.push_back({id++, n});
        }
    }
    RebuildSubmenu(231, items);
}

void CMainFrame::BuildTransformMenu() {
    std::vector<MenuItem> items;
    const auto& presets = find_expression_presets(u"Transform");
    // At most 99 presets are listed, with ids 1001 to 1099; an id less 1001 is the preset's index.
    for (std::size_t i = 0; i < presets.size() && i < 99; ++i)
        items.push_back({static_cast<std::uint32_t>(1001 + i), presets[i].name});
    RebuildSubmenu(1001, items);
}

void CMainFrame::BuildModelMenus() {
    const SubSpecFactory& f = SubSpecFactory::instance();
    const Isotope* iso = CurrentIsotope();
    // Two passes over the same factory list: ids from 21001 for plain sub-spectra, from 22001 for
    // distributions. The limit of 1000 entries keeps the first range at 22000 or below, clear of
    // the second. Skipped entries still use up their index, which OnAddSubSpectrum gets back by
    // subtracting the base.
    for (const bool distribution : {false, true}) {
        std::vector<MenuItem> items;
        bool pending = false;
        for (std::size_t i = 0; i < f.size() && i < 1000; ++i) {
            const std::u16string name = f.name_at(i);
            // An empty name marks a break between groups. It is only remembered here, and the
            // separator goes in just before the next item that is really shown. So there is no
            // separator at the top or the bottom, and no two in a row when a whole group is
            // skipped.
            if (name.empty()) {
                pending = true;
                continue;
            }
            if (f.is_hidden(i)) continue;
            if (distribution) {
                if (f.is_baseline(i)) continue;
                // Whether a sub-spectrum can be distributed is known only from an instance, so one
                // is made, asked for its variables and dropped. A model that cannot be created is
                // left out of this menu without stopping the rebuild of the others.
                try {
                    SubSpecPtr trial = f.create_at(i, iso);
                    auto* dv = dynamic_cast<IDistVarTypes*>(trial.get());
                    if (!dv || dv->distVarTypes().empty()) continue;
                } catch (const std::exception&) {
                    continue;
                }
            }
            if (pending && !items.empty()) items.push_back({0, {}});
            pending = false;
            items.push_back({static_cast<std::uint32_t>((distribution ? 22001 : 21001) + i), name});
        }
        RebuildSubmenu(distribution ? 22001 : 21001, items);
    }
}

// ---- Recent lists, work folder, colours

void CMainFrame::SetUpRecentLists() {
    // The items the menu starts with leave actions_ before the list takes the menu over. Without a
    // menu the list is still set up and read from the settings.
    auto attach = [this](RecentDocumentList& list, std::uint32_t first_id, std::u16string_view key,
                         std::u16string placeholder) {
        QMenu* menu = FindSubmenu(first_id);
        if (menu) ForgetActions(menu);
        list.SetMaxEntries(9);
        list.SetPlaceholder(std::move(placeholder));
        list.SetMenuHandle(menu);
        list.ReadFromRegistry(key);
    };
    attach(recent_models_, 601, models_key, u"No files");
    attach(recent_spectra_, 621, spectra_key, u"No files");
    attach(recent_calibrations_, 641, calibrations_key, u"No files");
    attach(recent_folders_, 661, folders_key, u"No folders");
    // This item serves as a label: SetWorkFolderText writes the work folder into it, and it stays
    // disabled so that it cannot be chosen.
    if (QAction* a = action(961)) a->setEnabled(false);
}

// Fills the shared colours, taking white for those not stored. The copy in out is the state to
// hand to WriteColors later, which compares against it.
void CMainFrame::ReadColors(CustomColors& out) {
    CustomColors& colors = custom_colors();
    for (std::size_t i = 0; i < colors.size(); ++i)
        colors[i] = settings_read_dword(u"Colors/" + u16(i)).value_or(0xFFFFFF);
    out = colors;
}

// Stores just the colours that differ from previous. One that was never stored and still has its
// default stays out of the settings.
void CMainFrame::WriteColors(const CustomColors& previous) {
    const CustomColors& colors = custom_colors();
    for (std::size_t i = 0; i < colors.size(); ++i)
        if (colors[i] != previous[i]) settings_write_dword(u"Colors/" + u16(i), colors[i]);
}

// One set for the whole program; every colour is 0 until ReadColors has run.
CustomColors& CMainFrame::custom_colors() {
    static CustomColors colors{};
    return colors;
}

// Sets the folder and its label in the menu but leaves the recent list alone; SetWorkFolder adds
// that step. An empty folder also empties the label.
void CMainFrame::SetWorkFolderText(std::u16string folder) {
    work_folder = std::move(folder);
    if (QAction* a = action(961)) {
        a->setText(work_folder.empty() ? QString()
                                       : to_qstring(english_message(50104) + work_folder));
        a->setEnabled(false);
    }
}

void CMainFrame::SetWorkFolder(std::u16string folder) {
    SetWorkFolderText(folder);
    if (folder.empty()) return;
    // The list entry is limited to 259 characters, while work_folder keeps the full path. The
    // other lists get their paths with the same limit.
    recent_folders_.AddToList(folder.substr(0, 259));
    recent_folders_.WriteToRegistry(folders_key);
}

void CMainFrame::OnSetWorkFolder() {
    std::u16string start = work_folder;
    if (start.empty() && !recent_folders_.entries().empty())
        start = recent_folders_.entries().back();
    if (auto folder = file_dialog_service().choose_folder(this, start)) SetWorkFolder(*folder);
}

// The folder is already in the list, so it is moved up instead of added, and SetWorkFolderText is
// called in place of SetWorkFolder.
void CMainFrame::OnRecentFolder(std::uint32_t id) {
    std::u16string folder;
    if (!recent_folders_.GetFromList(id, folder)) return;
    SetWorkFolderText(folder);
    recent_folders_.MoveToTop(id);
    recent_folders_.WriteToRegistry(folders_key);
}

void CMainFrame::OnViewOption(std::uint32_t id) {
    for (const auto& [item, bit] : view_option_bits) {
        if (item != id) continue;
        // Exclusive-or turns the option on or off: with bit 3 the mask is 8, and a second command
        // restores the old flags.
        plot_->flags ^= 1u << bit;
        // Normalising and smoothing rebuild the plot; the others repaint it.
        if (id == 307 || id == 310)
            plot_->Refresh(false);
        else
            plot_->update();
    }
    switch (id) {
        case 308:
            plot_->ResetZoom();
            plot_->update();
            break;
        case 309:
            // Rounding belongs to the results grid, so it is kept in round_results_ and copied to
            // the grid's own option bit.
            round_results_ = !round_results_;
            if (round_results_)
                results_grid_->options |= CModelGrid::round_results;
            else
                results_grid_->options &= ~CModelGrid::round_results;
            results_grid_->Refresh(false);
            break;
        default:
            break;
    }
    UpdateUIState();
}

// ---- Model files

void CMainFrame::OnOpenModel(std::uint32_t id) {
    // Command 251 replaces the model, so unsaved changes are asked about first, with 252 as the
    // command that saves them. Command 279 adds the file to the present model and needs no
    // question.
    if (id == 251 && !AskSaveChanges(doc_.model_undo, 50012, 252)) return;
    if (auto path = AskOpenPath(model_filters(), u"mdl", model_path))
        OpenModelFile(*path, 0, id == 279);
}

// The common frame for opening a file that has a recent list. open returns true when the file was
// taken and false when the user declined; an exception means failure and ends in the error box. A
// recent_id of 0 means the path did not come from the list, so it is added; otherwise its entry is
// moved up, or removed after a failure.
void CMainFrame::OpenWithRecentList(RecentDocumentList& list, std::u16string_view key,
                                    const std::u16string& path, std::uint32_t recent_id,
                                    const std::function<bool()>& open) {
    try {
        if (open()) {
            if (recent_id != 0)
                list.MoveToTop(recent_id);
            else
                list.AddToList(path.substr(0, 259));
            // The first file opened sets the work folder if there is none. The path is made
            // absolute first: a bare "a.mdl" has an empty parent path, and SetWorkFolder would
            // then set nothing.
            if (work_folder.empty())
                SetWorkFolder(fs::absolute(fs::path(path)).parent_path().u16string());
        }
    } catch (const SpectrumRefused&) {
        // The file opened; what it would make of the spectrum was refused.
        throw;
    } catch (const std::exception& e) {
        // A file whose script model ran into a limit is still there.
        if (recent_id != 0 && !dynamic_cast<const EvaluationLimitError*>(&e))
            list.RemoveFromList(recent_id);
        ErrorBox(e.what(), message(50161));
    }
    list.WriteToRegistry(key);
    UpdateUIState();
}

// Does not ask about unsaved changes; OnOpenModel does that before it gets here. The path is taken
// over after open_model has returned, so a failed open keeps the old one. An added file leaves
// model_path alone, and saving still goes to the first file. A cycle does not fail the open: it is
// returned, and shown once the views are up to date.
void CMainFrame::OpenModelFile(const std::u16string& path, std::uint32_t recent_id, bool add) {
    OpenWithRecentList(recent_models_, models_key, path, recent_id, [&] {
        if (!agreed_to_model_file(this, path)) return false;
        const Isotope* iso = CurrentIsotope();
        std::optional<std::u16string> cycle;
        if (add) {
            cycle = doc_.add_model_file(iso, fs::path(path));
        } else {
            cycle = doc_.open_model(iso, fs::path(path));
            ShowModelBackgroundColor();
            model_path = path;
            model_path_is_title_ = false;
        }
        RefreshViews(refresh::reset | refresh::structure);
        tabs_->ShowPageOf(initial_grid_);
        if (cycle) ShowCycle(*cycle);
        return true;
    });
}

void CMainFrame::OnSaveModel(std::uint32_t code) {
    // After a demo model was opened, model_path holds its title and not a file's path, so saving
    // has to ask for a name first.
    if (model_path.empty() || model_path_is_title_) {
        OnSaveModelAs(code);
        return;
    }
    try {
        doc_.save_model(fs::path(model_path));
    } catch (const std::exception& e) {
        ErrorBox(e.what(), message(50015));
    }
    UpdateUIState();
}

std::optional<std::u16string> CMainFrame::AskOpenPath(std::vector<FileFilter> filters,
                                                      std::u16string extension,
                                                      std::u16string initial_name) {
    auto& dialog = command_dialogs().open_file;
    if (!dialog) return std::nullopt;
    FileDialogRequest r;
    r.owner = this;
    r.filters = std::move(filters);
    r.default_extension = std::move(extension);
    r.initial_folder = work_folder;
    // With a work folder the dialog starts there without a name; the initial name is passed on
    // only when no work folder is set.
    if (work_folder.empty()) r.initial_name = std::move(initial_name);
    return dialog(r, CurrentIsotope());
}

std::optional<std::u16string> CMainFrame::AskSavePath(std::vector<FileFilter> filters,
                                                      std::u16string extension,
                                                      std::u16string initial_name,
                                                      std::optional<std::u16string> folder) {
    FileDialogRequest r;
    r.owner = this;
    r.filters = std::move(filters);
    r.default_extension = std::move(extension);
    // A given folder wins over the work folder. OnSaveSpectrumAs uses this to stay in the folder
    // of the spectrum's own file.
    r.initial_folder = folder ? std::move(*folder) : work_folder;
    r.initial_name = std::move(initial_name);
    return file_dialog_service().save_file(r);
}

// Proposes the model's path, or a demo model's title. A model without either is named after the
// spectrum, so "fe.spc" proposes "fe".
std::optional<std::u16string> CMainFrame::AskModelSavePath() {
    return AskSavePath(model_filters(), u"mdl",
                       model_path.empty() ? stem_of(spectrum_name) : model_path);
}

void CMainFrame::OnSaveModelAs(std::uint32_t code) {
    if (auto path = AskModelSavePath()) WriteModelFile(code, *path);
    UpdateUIState();
}

// The result does not say whether the file was written: false means Cancel, and true is also
// returned after a failure that was acknowledged with OK or passed over with Continue. A caller
// that has to know looks elsewhere, as SaveAll does with its written flags. Mode 2 offers Cancel,
// Try again and Continue; any other mode has just OK.
bool CMainFrame::WriteWithFailureBox(std::uint32_t mode, const std::u16string& path,
                                     const std::function<void()>& write, std::u16string_view note) {
    // Try again runs the whole of write once more, so write must be able to start over after
    // failing halfway.
    for (;;) {
        try {
            write();
            return true;
        } catch (const std::exception& e) {
            std::u16string text =
                format_message(50016, path, from_utf8(e.what())).value_or(from_utf8(e.what()));
            if (!note.empty()) text += u"\n" + std::u16string(note);
            const MessageAnswer a =
                message_box(this, text, message(50015), MessageIcon::warning,
                            mode == 2 ? MessageButtons::cancel_try_continue : MessageButtons::ok);
            if (a == MessageAnswer::cancel) return false;
            if (a != MessageAnswer::try_again) return true;
        }
    }
}

// Records which spectrum the model belongs to. A loaded spectrum without a name gets no value; its
// entry is flagged transient and hidden instead. With no name and no spectrum loaded, the entries
// stay as they are.
void CMainFrame::NameSpectrumIn(KWList& entries) const {
    if (!spectrum_name.empty())
        kw_set_string(entries, u"Spectrum", spectrum_name);
    else if (!doc_.spectrum.counts.empty())
        kw_set_flags(entries, u"Spectrum", KW_TRANSIENT | KW_HIDDEN);
}

// Changes the document, hence not const: the spectrum's name has to be in kept_entries before the
// text is composed from them.
ModelState::ModelFileText CMainFrame::ModelFileText() {
    NameSpectrumIn(doc_.model.kept_entries);
    return doc_.model_file_text();
}

// The path is taken over after the write, so a failed write leaves the model tied to its old file.
// Clearing the title flag lets the next plain save write without asking.
void CMainFrame::TakeModelFile(const std::u16string& path, const ModelState::ModelFileText& text) {
    doc_.write_model_file(fs::path(path), text);
    model_path = path;
    model_path_is_title_ = false;
}

// The text is composed inside the callback, so a failure there is shown in the same box as a
// failed write.
bool CMainFrame::WriteModelFile(std::uint32_t mode, const std::u16string& path) {
    return WriteWithFailureBox(mode, path, [&] { TakeModelFile(path, ModelFileText()); });
}

// Nothing is written here: the path just decides between CSV and the other format. The figures
// come from ResultsToState, so table and fit describe the same model.
std::string CMainFrame::ResultsTableText(const std::u16string& path) const {
    const StatedResults r = ResultsToState();
    ResultsTableSources s(*r.model, doc_.spectrum, doc_.displayed_values());
    s.covariance = r.covariance;
    // Its one cell for each cannot say that the file holds another model or
    // spectrum.
    if (!r.spectrum_file.edited) s.spectrum_path = r.spectrum_file.path;
    if (!r.model_file.edited) s.model_path = r.model_file.path;
    s.fit = r.fit;
    return compose_results_table(s, results_table_is_csv(fs::path(path)));
}

// The table is composed in full before write_file_replacing is entered, so a failure in composing
// leaves an existing file untouched.
bool CMainFrame::WriteResultsTable(std::uint32_t mode, const std::u16string& path) {
    return WriteWithFailureBox(
        mode, path, [&] { write_file_replacing(fs::path(path), ResultsTableText(path)); });
}

bool CMainFrame::WriteReport(std::uint32_t mode, const std::u16string& path) {
    return WriteWithFailureBox(mode, path,
                               [&] { write_html_report(fs::path(path), ReportOfDocument()); });
}

// The save dialog of the results: one type and "All files", named after
// the model, else the spectrum, in the work folder.
std::optional<std::u16string> CMainFrame::AskResultsPath(std::u16string type,
                                                         std::u16string extension) {
    // The filter is built from the extension before the extension is moved into the save dialog's
    // request; the order of the two statements matters.
    std::vector<FileFilter> filters{{std::move(type), u"*." + extension},
                                    {u"All files (*.*)", u"*.*"}};
    return AskSavePath(std::move(filters), std::move(extension),
                       stem_of(model_path.empty() ? spectrum_name : model_path));
}

// "Save results...": the HTML report; the menu and the accelerator both
// get the OK box on a failure.
void CMainFrame::OnSaveResults(std::uint32_t code) {
    // The name is asked for first and the fit is dealt with afterwards, so a cancelled dialog does
    // not disturb a running fit. The path is copied into the callback, which may run after this
    // function has returned.
    if (auto path = AskResultsPath(u"HTML files (*.html)", u"html"))
        AfterFit([this, code, path = *path] { WriteReport(code, path); });
}

void CMainFrame::OnSaveResultsTable(std::uint32_t code) {
    if (auto path = AskResultsPath(u"CSV files (*.csv)", u"csv"))
        AfterFit([this, code, path = *path] { WriteResultsTable(code, path); });
}

PlotSources CMainFrame::ShownPlotSources() const {
    PlotSources s = plot_->sources();
    // Normalising counts only when it is switched on and also available for the plot: a flag left
    // on while the plot does not offer it gives false.
    s.normalize = (plot_->flags & plot_->available() & plot_flag::Normalize) != 0;
    return s;
}

std::string CMainFrame::GraphTableText(const std::u16string& path) const {
    return compose_graph_table(ShownPlotSources(), results_table_is_csv(fs::path(path)));
}

// The values shown, also while a fit runs: the table states no fit figure.
bool CMainFrame::WriteGraphTable(std::uint32_t mode, const std::u16string& path) {
    return WriteWithFailureBox(mode, path,
                               [&] { write_file_replacing(fs::path(path), GraphTableText(path)); });
}

// A running fit's calls keep the script state busy call after call: with a
// script model the fit is stopped first, as for the results; other models
// are written while the fit goes on.
void CMainFrame::OnSaveGraphTable(std::uint32_t code) {
    const std::optional<std::u16string> path = AskResultsPath(u"CSV files (*.csv)", u"csv");
    if (!path) return;
    if (uses_script_models(doc_.model))
        AfterFit([this, code, path = *path] { WriteGraphTable(code, path); });
    else
        WriteGraphTable(code, *path);
}

namespace {

// Which of the files are written and which not, by file name.
std::u16string written_note(const std::vector<std::u16string>& paths,
                            const std::vector<bool>& written) {
    // The two vectors run in parallel and must be equally long. With "a.mdl" written out of four,
    // the first line names "a.mdl" and the second "a.html, a.csv, a-graph.csv". SaveAll asks for
    // the note while at least one file is still to be written, so the second list has an entry.
    std::u16string done, not_done;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::u16string& list = written[i] ? done : not_done;
        if (!list.empty()) list += u", ";
        list += fs::path(paths[i]).filename().u16string();
    }
    std::u16string note;
    if (!done.empty()) note = format_message(50171, done).value_or(done) + u"\n";
    return note + format_message(50172, not_done).value_or(not_done);
}

}  // namespace

// "name.mdl", "name.html", "name.csv" and "name-graph.csv" from the one
// name chosen, once the fit has stopped.
void CMainFrame::OnSaveAll(std::uint32_t) {
    const std::optional<std::u16string> path = AskModelSavePath();
    if (!path) return;
    // The extension is taken off because SaveAll adds its own endings: "fe.mdl" becomes "fe",
    // which gives "fe.html" and "fe-graph.csv".
    AfterFit([this, base = fs::path(*path).replace_extension().u16string()] { SaveAll(base); });
}

// The four files' contents are made first: a failure there writes none.
// The report and the results table name the model file that holds their
// model (ResultsToState): once the model file is written they are made
// again to name it. Each failure to write offers Cancel, Try again and
// Continue, however the command came; Cancel stops the files after it.
void CMainFrame::SaveAll(const std::u16string& base) {
    // The order is fixed, since the steps below go by index: 0 is the model, 1 the report, 2 the
    // results table, 3 the graph table. The model goes first because the report and the results
    // table name its file.
    const std::vector<std::u16string> paths{base + u".mdl", base + u".html", base + u".csv",
                                            base + u"-graph.csv"};
    ModelState::ModelFileText model;
    std::vector<std::string> bytes(paths.size());
    std::vector<bool> written(paths.size(), false);
    // Index 0 has no case here: the model's content is kept in model, in the form TakeModelFile
    // needs, and bytes[0] stays empty.
    const auto make = [&](std::size_t i) {
        if (i == 1) bytes[1] = compose_html_report(ReportOfDocument());
        if (i == 2) bytes[2] = ResultsTableText(paths[2]);
        if (i == 3) bytes[3] = GraphTableText(paths[3]);
    };
    // Declared outside the try so that the handler can tell which content failed. It is 0 while
    // the model text is made; if the results table fails it is 2, and the message names the ".csv"
    // file.
    std::size_t made = 0;
    try {
        model = ModelFileText();
        for (made = 1; made < paths.size(); ++made) make(made);
    } catch (const std::exception& e) {
        const std::u16string text =
            format_message(50016, paths[made], from_utf8(e.what())).value_or(from_utf8(e.what()));
        message_box(this, text + u"\n" + written_note(paths, written), message(50015),
                    MessageIcon::warning);
        UpdateUIState();
        return;
    }
    constexpr std::uint32_t mode = 2;
    bool cancelled = false;
    for (std::size_t i = 0; i < paths.size() && !cancelled; ++i) {
        // Once the model file is written, the report and the results table are made again to show
        // its new path. If the model was not written, their first versions are used. The graph
        // table does not name the model file and is not remade.
        const bool remake = (i == 1 || i == 2) && written[0];
        cancelled = !WriteWithFailureBox(
            mode, paths[i],
            [&] {
                if (i == 0) {
                    TakeModelFile(paths[0], model);
                } else {
                    if (remake) make(i);
                    write_file_replacing(fs::path(paths[i]), bytes[i]);
                }
                // Set as the last step of the write, so a file that threw on the way stays marked
                // as not written, whatever WriteWithFailureBox returns.
                written[i] = true;
            },
            written_note(paths, written));
    }
    // The files written name a spectrum that no file holds.
    const bool any = std::find(written.begin(), written.end(), true) != written.end();
    // This is the case of a demo spectrum, for example: it has points but spectrum_path is empty.
    if (!cancelled && any && spectrum_path.empty() && !doc_.spectrum.counts.empty())
        message_box(this, message(50190), message(50000), MessageIcon::information);
    UpdateUIState();
}

// ---- Spectrum files

// Puts a newly read spectrum in place: direction and estimates, an empty
// spectrum history, the name, the calibration notice and a baseline.
void CMainFrame::TakeNewSpectrum(SpectrumData spectrum, std::u16string name) {
    // The spectrum has to be in the document before AddSubSpectrum runs, which takes the
    // baseline's starting values from the spectrum's estimates.
    doc_.take_new_spectrum(std::move(spectrum));
    spectrum_name = std::move(name);
    if (spectrum_number(doc_.spectrum.document, channel_price_key) == 1.0)
        message_box(this, message(50037), message(50038), MessageIcon::information);
    // Index -1 asks for a baseline. AddSubSpectrum marks it as saved when it is the first entry in
    // the model's history, so loading a spectrum into an empty model does not lead to a question
    // about unsaved changes.
    if (!starts_with_baseline(doc_.model)) AddSubSpectrum(-1, CurrentIsotope(), false);
    RefreshViews(refresh::data_changed);
}

std::optional<std::u16string> CMainFrame::AskSpectrumFile(std::u16string initial_name) {
    return AskOpenPath(spectrum_filters(), u"spc", std::move(initial_name));
}

void CMainFrame::OnOpenSpectrum() {
    if (!AskSaveSpectrum()) return;
    if (auto path = AskSpectrumFile(spectrum_path)) OpenSpectrumFile(*path, 0);
}

// Channel by channel; a different channel count or calibration is added
// only when the user agrees.
void CMainFrame::OnAddSpectrum() {
    if (doc_.spectrum.counts.empty()) return;
    const std::optional<std::u16string> path = AskSpectrumFile({});
    if (!path) return;
    try {
        SpectrumData other;
        if (!read_agreed_spectrum(this, *path, message(50046), other)) return;
        // Two separate questions, the channel count first; a no to either leaves the spectrum
        // unchanged.
        auto agreed = [&](std::uint32_t text) {
            return message_box(this, message(text), message(50046), MessageIcon::question,
                               MessageButtons::yes_no) == MessageAnswer::yes;
        };
        if (other.counts.size() != doc_.spectrum.counts.size() && !agreed(50043)) return;
        if (!same_calibration(other, doc_.spectrum) && !agreed(50045)) return;
        doc_.add_spectrum(other, fs::path(*path).filename().u16string());
        RefreshAfterChange(refresh::data_changed);
    } catch (const SpectrumRefused&) {
        throw;
    } catch (const std::exception& e) {
        ErrorBox(e.what(), message(50046));
    }
    UpdateUIState();
}

void CMainFrame::OnLoadCalibration() {
    if (doc_.spectrum.counts.empty()) return;
    if (auto path = AskSpectrumFile({})) LoadCalibrationFile(*path, 0);
}

void CMainFrame::LoadCalibrationFile(const std::u16string& path, std::uint32_t recent_id) {
    // Tested here as well as in OnLoadCalibration, since a call with a recent_id does not come
    // through that command.
    if (doc_.spectrum.counts.empty()) return;
    OpenWithRecentList(recent_calibrations_, calibrations_key, path, recent_id, [&] {
        SpectrumData calibration;
        if (!read_agreed_spectrum(this, path, message(50038), calibration)) return false;
        // A file without calibration data fails before the question.
        CalibrationValues v = calibration_from(calibration, doc_.spectrum, false);
        if (calibration.counts.size() != doc_.spectrum.counts.size()) {
            const MessageAnswer a =
                message_box(this, message(50044), message(50038), MessageIcon::question,
                            MessageButtons::yes_no_cancel);
            // True although nothing is applied: the file itself read well, so it still goes into
            // the recent list.
            if (a == MessageAnswer::cancel) return true;
            // On a no, v keeps the values worked out above with false as the last argument. On a
            // yes they are worked out again with true.
            if (a == MessageAnswer::yes) v = calibration_from(calibration, doc_.spectrum, true);
        }
        doc_.apply_calibration(CurrentIsotope(), v.zero_offset, v.channel_price);
        RefreshAfterChange(0);
        return true;
    });
}

// True means that the caller may go on: there were no changes, the user gave them up, or they were
// saved. history is a reference to the live undo stack, so the second look at is_modified sees
// what the save command has done in between.
bool CMainFrame::AskSaveChanges(const UndoStack& history, std::uint32_t question,
                                std::uint32_t save_command, MessageButtons buttons) {
    if (!history.is_modified()) return true;
    const MessageAnswer a =
        message_box(this, message(question), message(50000), MessageIcon::question, buttons);
    if (a == MessageAnswer::cancel) return false;
    if (a == MessageAnswer::yes) {
        OnCommand(save_command, 0);
        // A failed or cancelled save keeps the changes: the caller does not
        // go on.
        if (history.is_modified()) return false;
    }
    return true;
}

// A changed history without any points does not count, as there is no spectrum to write.
bool CMainFrame::SpectrumChangesToSave() const {
    return doc_.spectrum_undo.is_modified() && !doc_.spectrum.counts.empty();
}

bool CMainFrame::AskSaveSpectrum(MessageButtons buttons) {
    return !SpectrumChangesToSave() || AskSaveChanges(doc_.spectrum_undo, 50013, 202, buttons);
}

// Does not ask about unsaved changes to the present spectrum; OnOpenSpectrum does so before it
// calls. The path is set after the spectrum is in place, so a declined or failed file leaves the
// old one.
void CMainFrame::OpenSpectrumFile(const std::u16string& path, std::uint32_t recent_id) {
    OpenWithRecentList(recent_spectra_, spectra_key, path, recent_id, [&] {
        SpectrumData s;
        if (!read_agreed_spectrum(this, path, message(50000), s)) return false;
        TakeNewSpectrum(std::move(s), path);
        spectrum_path = path;
        return true;
    });
}

void CMainFrame::OnSaveSpectrum(std::uint32_t code) {
    if (spectrum_path.empty()) {
        OnSaveSpectrumAs(code);
        return;
    }
    WriteSpectrumFile(code, spectrum_path);
    UpdateUIState();
}

void CMainFrame::OnSaveSpectrumAs(std::uint32_t code) {
    // An opened spectrum's file is preselected in its own folder; the
    // dialog asks before it is overwritten.
    std::optional<std::u16string> folder;
    if (!spectrum_path.empty()) folder = fs::path(spectrum_path).parent_path().u16string();
    if (auto path = AskSavePath(spectrum_filters(), u"spc",
                                spectrum_path.empty() ? stem_of(spectrum_name) : spectrum_path,
                                std::move(folder))) {
        // WriteSpectrumFile also returns true after a failure that was just acknowledged; changes
        // still unsaved then keep the path off the recent list.
        if (WriteSpectrumFile(code, *path) && !doc_.spectrum_undo.is_modified()) {
            recent_spectra_.AddToList(path->substr(0, 259));
            recent_spectra_.WriteToRegistry(spectra_key);
        }
    }
    UpdateUIState();
}

bool CMainFrame::WriteSpectrumFile(std::uint32_t mode, const std::u16string& path) {
    return WriteWithFailureBox(mode, path, [&] {
        // Only a spectrum that opens again is written.
        if (const std::optional<std::u16string> fault = doc_.spectrum.reopen_fault())
            throw std::runtime_error(to_utf8(*fault));
        // The file is written from the document, not from the spectrum's own data, so the document
        // has to be brought up to date first.
        doc_.spectrum.update_document();
        kwfile_save(fs::path(path), doc_.spectrum.document);
        // These steps follow the write: if it throws, the changes still count as unsaved and the
        // spectrum keeps its old path and name. The exception thrown for a fault above ends in the
        // same failure box.
        doc_.spectrum_undo.mark_saved();
        spectrum_path = path;
        spectrum_name = path;
    });
}

// ---- Demo collections

void CMainFrame::OnOpenDemoSpectrum(int n) {
    std::u16string text;
    if (!demo_spectrum_text(n, text)) return;
    if (!AskSaveSpectrum()) return;
    try {
        SpectrumData s;
        s.load_text(text);
        std::u16string title;
        // Without a title the name stays empty, and NameSpectrumIn then flags the model's spectrum
        // entry instead of setting a name.
        kw_get_string(s.document, u"Title", &title);
        TakeNewSpectrum(std::move(s), title);
        // A demo has no file, so an empty path sends the next save to the dialog. The model stays
        // loaded but loses its path too, so saving it also asks for a name, and the spectrum's
        // title is proposed.
        spectrum_path.clear();
        model_path.clear();
        model_path_is_title_ = false;
    } catch (const std::exception& e) {
        ErrorBox(e.what(), message(50161));
    }
    UpdateUIState();
}

void CMainFrame::OnOpenDemoModel(int n) {
    std::u16string text;
    if (!demo_model_text(n, text)) return;
    if (!AskSaveChanges(doc_.model_undo, 50012, 252)) return;
    try {
        const std::optional<std::u16string> cycle = doc_.open_model_text(CurrentIsotope(), text);
        // Cleared first, so that a demo without a title does not keep the path of the model before
        // it.
        model_path.clear();
        kw_get_string(doc_.model.kept_entries, u"Title", &model_path);
        model_path_is_title_ = true;
        RefreshViews(refresh::reset | refresh::structure);
        tabs_->ShowPageOf(initial_grid_);
        if (cycle) ShowCycle(*cycle);
    } catch (const std::exception& e) {
        ErrorBox(e.what(), message(50161));
    }
    UpdateUIState();
}

// ---- Adding sub-spectra

bool CMainFrame::AddSubSpectrum(int index, const Isotope* isotope, bool as_distribution) {
    // A negative index stands for a baseline; others are the factory's index. False means that
    // nothing was added, whether through a cancelled dialog, a cycle or a failure, and the
    // messages have been shown by then.
    try {
        const SpectrumEstimate& e = *doc_.spectrum.estimate(doc_.model.scale >= 0);
        const SubSpecFactory& f = SubSpecFactory::instance();
        SubSpecPtr s = index >= 0 ? f.create_at(static_cast<std::size_t>(index), isotope)
                                  : f.create_baseline(isotope, e.baseline);
        if (!s) return false;
        // A sub-spectrum of this kind chooses its data file in init. A cancel there leaves before
        // add_new_subspec is reached.
        if (auto* data = dynamic_cast<ISubSpecData*>(s.get())) {
            SubSpecInitArgs args;
            args.start_folder = work_folder;
            args.choose_file = asking_spectrum_chooser(this, command_dialogs().choose_data_file);
            if (!data->init(args)) return false;
        }
        if (as_distribution) {
            if (!command_dialogs().distribution_setup) return false;
            std::size_t points = 0;
            std::vector<std::int64_t> vars;
            if (!command_dialogs().distribution_setup(this, doc_, s, points, vars)) return false;
            // The sub-spectrum made above becomes the inner one of the new distribution. The
            // distribution then takes its place in s, so the steps below need not tell the two
            // cases apart.
            SubSpecPtr d = f.distribution_maker()(s);
            distribution_of(d.get())->setup(points, vars);
            s = d;
        }
        // The new entry goes right below the selected one, or to the end without a selection: with
        // row 2 selected the position is 3.
        const std::optional<std::size_t> row = SelectedSubspec();
        const std::size_t position = row ? *row + 1 : doc_.model.subspecs.size();
        // Read before the add, which puts its own record into the history.
        const bool alone = doc_.model_undo.size() == 0;
        doc_.add_new_subspec(position, e, s, index >= 0);
        // A baseline that the program added by itself to a fresh model is no change to save. If
        // there were earlier records, the history is left as modified.
        if (index < 0 && alone && doc_.model_undo.size() == 1) doc_.model_undo.mark_saved();
        return true;
    } catch (const CycleError& ex) {
        ShowCycle(ex.cycle());
        return false;
    } catch (const std::exception& ex) {
        ErrorBox(ex.what(), message(50162));
        return false;
    }
}

void CMainFrame::OnAddSubSpectrum(std::uint32_t id) {
    const bool distribution = id >= 22001;
    // The reverse of the numbering in BuildModelMenus: both 21005 and 22005 mean index 4, the
    // second as a distribution. The subtraction is unsigned, so an id below 21001 wraps round to a
    // huge index and the size test stops it.
    const std::size_t index = id - (distribution ? 22001 : 21001);
    const SubSpecFactory& f = SubSpecFactory::instance();
    if (index >= f.size()) return;
    const Isotope* iso = CurrentIsotope();
    // A trial is made first so that a model that cannot be created is reported before a baseline
    // is added for it. It also tells whether the new sub-spectrum is a baseline itself.
    SubSpecPtr trial;
    try {
        trial = f.create_at(index, iso);
    } catch (const std::exception& e) {
        ErrorBox(e.what(), message(50162));
        return;
    }
    if (!trial) {
        // A script model whose initialize fails tells why.
        if (!SubSpecFactory::create_error().empty())
            ErrorBox(SubSpecFactory::create_error(), message(50162));
        return;
    }
    if (!dynamic_cast<IBaseLine*>(trial.get()) && !starts_with_baseline(doc_.model))
        AddSubSpectrum(-1, iso, false);
    // The trial has served its purpose; AddSubSpectrum creates the instance that goes into the
    // model.
    trial.reset();
    AddSubSpectrum(static_cast<int>(index), iso, distribution);
    // Cancelled: the window stays as it was.
    if (CommandChangedDocument()) tabs_->ShowPageOf(initial_grid_);
    RefreshAfterChange(refresh::reset);
    UpdateUIState();
}

}  // namespace ost
