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
    // QImage starts with undefined pixels, so the transparent fill has to come before the painter
    // draws. Without it, the space around the sign would hold whatever was in memory and show up
    // in the tinted icon.
    QImage mask(size, size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = p.font();
    // The letter height scales with the image and shrinks for signs of more than one UTF-16 unit,
    // so that "1:1" or "[+]" still fits. At size 24 a single sign gets 24 * 22 / 32 = 16 pixels
    // and a longer one 24 * 15 / 32 = 11; at size 48 these become 33 and 22.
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

// Signs for CreateToolBar to draw when a command has no icon name or the desktop supplies no image
// for it. A new toolbar command that is in neither this list nor toolbar_icon_name appears as "?".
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
        // The increment inside the condition steps over the mark, and the append below takes the
        // character after it. "Sa&ve" gives "Save" and "A && B" gives "A & B", because the second
        // "&" is appended without being tested. A lone "&" at the very end has nothing after it
        // and is dropped.
        if (text[i] == u'&' && ++i == text.size()) break;
        out += text[i];
    }
    return out;
}

// The items that lead to a command in a menu, as they read: "Spectrum ›
// Transform › Scale"; empty when the menu does not hold it.
std::u16string menu_path(const QWidget* menu, std::uint32_t id) {
    // The search goes depth first and stops at the first item carrying the id. Submenus call this
    // function again, and an empty result from one means that the search goes on with the next
    // item. Each level puts its own label in front, so the path is assembled from the innermost
    // item outwards.
    for (const QAction* a : menu->actions()) {
        std::u16string rest;
        if (const QMenu* sub = a->menu()) {
            rest = menu_path(sub, id);
            if (rest.empty()) continue;
        } else if (a->isSeparator() || command_id(a) != id) {
            continue;
        }
        std::u16string label = without_mnemonics(from_qstring(a->text()));
        // Text after a tab is cut before the dots are tested, since otherwise they would not be at
        // the end. "&Open...\tCtrl+O" becomes "Open...\tCtrl+O", then "Open...", then "Open". With
        // no tab, find returns npos and the whole label stays.
        label = label.substr(0, label.find(u'\t'));
        if (label.ends_with(u"...")) label.resize(label.size() - 3);
        return rest.empty() ? label : label + u" › " + rest;
    }
    return {};
}

// Both ends belong to the range, so a single command is written with first equal to last.
bool in(std::uint32_t id, std::uint32_t first, std::uint32_t last) {
    return id >= first && id <= last;
}

// No id in two entries of a list of commands, and none in an empty range.
template <class Route, std::size_t N>
constexpr bool each_id_once(const Route (&routes)[N]) {
    // Two closed ranges share an id exactly when each begins no later than the other ends. 257 to
    // 258 and 258 to 260 collide at 258, while 257 to 258 and 259 to 259 do not. Comparing each
    // pair once is enough because the test is symmetric.
    for (std::size_t i = 0; i < N; ++i) {
        if (routes[i].first > routes[i].last) return false;
        for (std::size_t j = i + 1; j < N; ++j)
            if (routes[i].first <= routes[j].last && routes[j].first <= routes[i].last)
                return false;
    }
    return true;
}

}  // namespace

// Turns the flat entry list into nested menus. The stack holds the menus still open: a popup entry
// is added to the innermost one, or to the menu bar when none is open, and an end entry closes it.
// The list must therefore be balanced, and separators and commands must stand inside a popup,
// because stack.back() and pop_back() are undefined on an empty stack.
void CMainFrame::CreateMenus() {
    std::vector<QMenu*> stack;
    QMenuBar* bar = menuBar();
    for (const MenuEntry& e : main_menu_entries()) {
        QWidget* parent = stack.empty() ? static_cast<QWidget*>(bar) : stack.back();
        switch (e.kind) {
            case MenuEntry::popup: {
                QMenu* m = stack.empty() ? bar->addMenu(to_qstring(e.text))
                                         : stack.back()->addMenu(to_qstring(e.text));
                // The menu is recognised by its exact text, so renaming the entry in the list
                // leaves isotope_menu_ unset.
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
                    // The key text is passed with its length, so it need not end in a null
                    // character. It is read as Latin-1, which suffices for key names such as
                    // "Ctrl+O".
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

// Builds the buttons from a list of ids and reuses the menu's actions where they exist, so that a
// button and its menu item share their enabled and checked state. CreateMenus has to run first: a
// command whose action is not found here is taken for a mouse mode and becomes a checkable button
// in the modes group.
void CMainFrame::CreateToolBar() {
    toolbar_ = addToolBar(QStringLiteral("Toolbar"));
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(24, 24));
    // A QActionGroup is exclusive by default, so checking one mouse mode unchecks the others.
    auto* modes = new QActionGroup(toolbar_);
    for (std::uint32_t id : toolbar_buttons()) {
        // Id 0 in the button list stands for a separator, not for a command.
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
        // Two images are made, one at the toolbar's icon size of 24 and one at twice that. The
        // choice between the desktop's icon and the drawn sign is made per size, so a theme that
        // has just one of them still leaves no gap.
        for (const int size : {24, 48}) {
            QImage mask;
            if (const char* name = toolbar_icon_name(id)) mask = desktop_symbolic_shape(name, size);
            masks.push_back(mask.isNull() ? glyph_mask(toolbar_glyph(id), size) : mask);
        }
        a->setIcon(tinted_icon(masks, toolbar_->palette().color(QPalette::ButtonText)));
        // The tooltip is the message of the command's number, without its
        // mnemonic marks.
        const std::u16string tip = without_mnemonics(message(id));
        // The tooltip is cut to 79 UTF-16 units. With an empty message the action keeps the
        // tooltip that Qt derives from its text.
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
    // QComboBox emits activated when the user picks an entry, not when code changes the index.
    // Filling the box or setting its index from the program therefore does not run the isotope
    // command.
    connect(isotope_combo_, &QComboBox::activated, this,
            [this](int) { OnCommand(control_id::isotope_combo, 1); });
}

// Entry point for commands. GuardScripts turns an evaluation limit or a refused spectrum into a
// message and a return value of 0, so the two follow-up calls also run after such a failure. Any
// other exception passes through and skips them.
std::intptr_t CMainFrame::OnCommand(std::uint32_t id, std::uint32_t code) {
    const std::intptr_t r = GuardScripts(id, [&] { return DispatchCommand(id, code); });
    FollowFitBasisInViews();
    FollowFitErrors();
    return r;
}

std::uint64_t CMainFrame::ScriptChangeStamp() const {
    // Folds four numbers into one stamp that moves when one of them does. The multiplication after
    // each xor makes the position count: 1 model change and 2 spectrum changes give another stamp
    // than 2 and 1. Unsigned overflow simply wraps, which is well defined here. Stamps are meant
    // to be compared for equality; a larger one does not mean a later one.
    std::uint64_t stamp = 0;
    for (const std::uint64_t part :
         {static_cast<std::uint64_t>(doc_.model_undo.changes()),
          static_cast<std::uint64_t>(doc_.spectrum_undo.changes()), fits_started_,
          static_cast<std::uint64_t>(evaluation_time_limit().count())})
        stamp = (stamp ^ part) * 0x100000001B3ull;
    return stamp;
}

// Runs f as one command or notification and keeps a record of its start in command_, which
// CommandChangedDocument, NameNotification and ShowRefusal read. Notifications come with id 0.
// Calls may nest, for instance when a command causes a notification; each level then has its own
// record linked to the outer one.
template <class F>
std::intptr_t CMainFrame::GuardScripts(std::uint32_t id, F&& f) {
    // What a command or a notification evaluates (the report, fitting the
    // areas, using the difference) runs its script models under the
    // window's limits and ends when one runs into them.
    const WindowEvaluation scripts;
    // The change count is taken before f runs, as the mark to compare with afterwards. The record
    // lives on this stack frame, so command_ must not keep pointing to it after the return.
    // Restore puts the outer record back on each way out, including an exception that is not
    // caught below.
    CommandStart start{doc_.change_count(), id, {}, command_};
    command_ = &start;
    struct Restore {
        CommandStart*& current;
        CommandStart* outer;
        ~Restore() { current = outer; }
    } restore{command_, start.outer};
    // The try block lies inside the lifetime of restore, so command_ still points to this
    // command's record while the handlers run. ShowRefusal depends on that to name the command
    // that was refused.
    try {
        return f();
    } catch (const EvaluationLimitError& e) {
        // Both kinds of error are shown, but an EvaluationGaveWay does not take the model out of
        // the plot. For the other limits the plot leaves it out until something changes; otherwise
        // the next drawing could run into the same limit again.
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

// Compares the document's count with the one noted when the innermost running command began. If
// that was 12 and a change made it 13, the answer is true; after a cancelled dialog it is still 12
// and the answer is false. Outside a command there is nothing to compare with, so the answer is
// true and the views get refreshed.
bool CMainFrame::CommandChangedDocument() const {
    return !command_ || doc_.change_count() != command_->changes;
}

// Lets commands ask for a refresh unconditionally: if a dialog was cancelled or the operation
// failed before changing anything, the views are left alone.
void CMainFrame::RefreshAfterChange(unsigned flags) {
    if (CommandChangedDocument()) RefreshViews(flags);
}

// Gives the running notification a name for ShowRefusal, which has no menu path to look up when
// the id is 0. Outside a guarded call the name is dropped.
void CMainFrame::NameNotification(std::u16string name) {
    if (command_) command_->name = std::move(name);
}

void CMainFrame::ShowRefusal(const SpectrumRefused& refusal) {
    const std::u16string why = from_utf8(refusal.what());
    std::u16string what;
    // A command is named by its menu path, a notification by the name it gave itself. Both may be
    // empty, for example for a toolbar mode without a menu item; the message then consists of the
    // reason alone.
    if (command_) what = command_->id ? menu_path(menuBar(), command_->id) : command_->name;
    const std::u16string text = what.empty() ? why : format_message(50181, what, why).value_or(why);
    message_box(this, text, message(50103), MessageIcon::error);
}

std::intptr_t CMainFrame::DispatchCommand(std::uint32_t id, std::uint32_t code) {
    // A value still in the cell editor is part of the model the command sees.
    if (initial_grid_) initial_grid_->CommitEdit();
    // The first entry that contains the id runs and ends the search; an id in no entry does
    // nothing. The cell editor is committed before this loop, so that value is in the model before
    // a fit is stopped and before the command reads the model.
    for (const CommandRoute& r : CommandRoutes()) {
        if (!in(id, r.first, r.last)) continue;
        if (r.stops_fit_first) StopFit();
        r.run(*this, id, code);
        break;
    }
    return 0;
}

// Every command of the window: its ids (no two entries share one), whether
// it stops a running fit as its first step, and what it does. The commands
// that stop the fit first (before a dialog, whether or not they then change
// anything) open, generate, transform and clear the spectrum and undo its
// changes, open and add models and change the model's structure, links,
// bounds, expressions, properties and direction and undo its changes, set
// the fit and fit the areas. Any other change that a fit may not run on
// stops it once the change is made (change_made).
std::span<const CMainFrame::CommandRoute> CMainFrame::CommandRoutes() {
    using F = CMainFrame;
    using Id = std::uint32_t;
    // Each entry gives the first id, the last id, whether to stop the fit, and the action. The
    // lambdas capture nothing, which lets them convert to plain function pointers in a constexpr
    // table, so they reach the window through the parameter f. Being static, the array outlives
    // the call and the returned span stays valid.
    static constexpr CommandRoute routes[] = {
        // ---- The spectrum's files and changes.
        {201, 201, true, [](F& f, Id, Id) { f.OnOpenSpectrum(); }},
        {202, 202, false, [](F& f, Id, Id code) { f.OnSaveSpectrum(code); }},
        {203, 203, false, [](F& f, Id, Id code) { f.OnSaveSpectrumAs(code); }},
        {204, 204, true, [](F& f, Id, Id) { f.OnGenerateSpectrum(); }},
        {205, 205, true,
         [](F& f, Id, Id) {
             f.OnUseDifference();
             f.RefreshAfterChange(0);
             f.UpdateUIState();
         }},
        {206, 206, true, [](F& f, Id, Id) { f.OnDataProperties(); }},
        {207, 207, true, [](F& f, Id, Id) { f.OnDecimate(); }},
        {208, 208, false, [](F& f, Id, Id) { f.OnLoadCalibration(); }},
        {209, 210, true,
         [](F& f, Id id, Id) {
             // Generated and cleared counts name no file; their undo names the
             // spectrum they replaced again.
             SpectrumSource named =
                 f.doc_.step_spectrum_history(id == 209, {f.spectrum_name, f.spectrum_path});
             // Name and path travel along with the history: the current pair is handed in with the
             // step, and the pair belonging to the spectrum that is now current comes back.
             // Changing the counts without taking over this pair would leave the window naming the
             // wrong file.
             f.spectrum_name = std::move(named.name);
             f.spectrum_path = std::move(named.path);
             // Other data: the last fit's results no longer hold.
             f.RefreshAfterChange(0);
             f.UpdateUIState();
         }},
        {211, 211, true, [](F& f, Id, Id) { f.OnFilter(); }},
        {212, 212, true, [](F& f, Id, Id) { f.OnAddSpectrum(); }},
        {213, 213, true, [](F& f, Id, Id) { f.OnClearSpectrum(); }},
        {214, 214, true, [](F& f, Id, Id) { f.OnDeconvolution(); }},
        {215, 215, false, [](F& f, Id, Id) { f.OnStatistics(); }},
        {216, 216, true,
         [](F& f, Id, Id) {
             f.RunShowingError([&] { f.doc_.delete_points_in_xranges(); });
             f.RefreshAfterChange(refresh::data_changed);
         }},
        {217, 217, true,
         [](F& f, Id, Id) {
             f.RunShowingError([&] { f.doc_.invert_spectrum(); });
             f.RefreshAfterChange(0);
         }},
        {218, 218, false, [](F& f, Id, Id) { f.OnCopySpectrumImage(); }},
        {231, 249, true, [](F& f, Id id, Id) { f.OnCalibrate(id); }},
        {621, 640, false,
         [](F& f, Id id, Id) {
             std::u16string path;
             // The list is asked first, so an entry without a path raises no question about
             // saving. The file is opened only if AskSaveSpectrum agrees.
             if (f.recent_spectra_.GetFromList(id, path) && f.AskSaveSpectrum())
                 f.OpenSpectrumFile(path, id);
         }},
        {641, 660, false,
         [](F& f, Id id, Id) {
             std::u16string path;
             if (f.recent_calibrations_.GetFromList(id, path)) f.LoadCalibrationFile(path, id);
         }},
        {1001, 1099, true, [](F& f, Id id, Id) { f.OnTransform(id); }},
        {23101, 23200, true,
         [](F& f, Id id, Id) { f.OnOpenDemoSpectrum(static_cast<int>(id - 23101)); }},
        // ---- The model's files and edits.
        {251, 251, true, [](F& f, Id id, Id) { f.OnOpenModel(id); }},
        {279, 279, true, [](F& f, Id id, Id) { f.OnOpenModel(id); }},
        {252, 252, false, [](F& f, Id, Id code) { f.OnSaveModel(code); }},
        {253, 253, false, [](F& f, Id, Id code) { f.OnSaveModelAs(code); }},
        {255, 255, true, [](F& f, Id, Id) { f.OnDeleteRow(); }},
        {256, 256, true, [](F& f, Id, Id) { f.OnModelProperties(); }},
        {257, 258, true,
         [](F& f, Id id, Id) {
             f.RunUndo(f.doc_.model_undo, id == 257);
             // The plot's background follows the model's entry.
             f.ShowModelBackgroundColor();
             f.RefreshAfterChange(refresh::reset);
             f.UpdateUIState();
         }},
        {259, 259, true, [](F& f, Id, Id) { f.OnUnlink(); }},
        {260, 260, true, [](F& f, Id, Id) { f.OnDeleteAllSubspectra(); }},
        {261, 261, false, [](F& f, Id, Id) { f.OnIsotopeInfo(); }},
        {262, 262, true, [](F& f, Id, Id) { f.OnAddExpression(); }},
        {263, 263, true,
         [](F& f, Id, Id) {
             f.doc_.model_undo.push(
                 std::make_shared<ModelState::ChangeRecordDir>(f.doc_, f.doc_.model.scale < 0));
             f.RefreshAfterChange(refresh::reset);
             f.UpdateUIState();
         }},
        {264, 264, true, [](F& f, Id, Id) { f.OnBounds(); }},
        {265, 265, false, [](F& f, Id, Id) { f.OnModelSubspecProps(); }},
        {272, 272, true, [](F& f, Id, Id) { f.OnDeleteAllExpressions(); }},
        {273, 273, true,
         [](F& f, Id, Id) {
             // The type is looked up by name, so its position in the factory's list may change
             // without affecting this command.
             f.AddSubSpectrum(static_cast<int>(SubSpecFactory::instance().index_of(u"FreeVar")),
                              f.CurrentIsotope(), false);
             // The page with the initial values comes to the front only if something was added; a
             // refused or failed addition leaves the user on the current page.
             if (f.CommandChangedDocument()) f.tabs_->ShowPageOf(f.initial_grid_);
             f.RefreshAfterChange(refresh::reset);
             f.UpdateUIState();
         }},
        {278, 278, false, [](F& f, Id, Id) { f.OnSubspecColor(); }},
        {601, 620, true,
         [](F& f, Id id, Id) {
             std::u16string path;
             // Command 252 is the one that saves the model, passed along as the command belonging
             // to this question. If the question is not answered with consent, the model stays;
             // the fit has been stopped by then, because the table stops it before this code runs.
             if (f.recent_models_.GetFromList(id, path) &&
                 f.AskSaveChanges(f.doc_.model_undo, 50012, 252))
                 f.OpenModelFile(path, id, false);
         }},
        {800, 899, true, [](F& f, Id id, Id) { f.OnExpressionPreset(id); }},
        {5001, 5999, true, [](F& f, Id id, Id) { f.OnLinkTo(id); }},
        {21001, 23000, true, [](F& f, Id id, Id) { f.OnAddSubSpectrum(id); }},
        {23201, 23300, true,
         [](F& f, Id id, Id) { f.OnOpenDemoModel(static_cast<int>(id - 23201)); }},
        // ---- Undo and redo (above) and the clipboard of the focused grid.
        {991, 993, false,
         [](F& f, Id id, Id code) {
             QWidget* grid = f.FocusedGrid();
             if (!grid) return;
             // FocusedGrid returns one of four grids, two of them matrix grids and the other two
             // model grids. That is what makes both static casts valid; a fifth grid of another
             // class would need its own branch.
             if (grid == f.corr_grid_ || grid == f.nullspace_grid_)
                 static_cast<CMatrixGrid*>(grid)->OnCommand(id, code);
             else
                 static_cast<CModelGrid*>(grid)->OnCommand(id, code);
         }},
        // ---- Running, stepping, pausing and stopping the fit, its results,
        // its settings and fitting the areas.
        {351, 351, false,
         [](F& f, Id, Id) {
             // One command both starts and resumes: without a fit it starts one that runs on, and
             // with a fit already there, such as one that is stepping, it tells that fit to run to
             // the end.
             if (!f.fit_)
                 f.StartFit(true);
             else
                 f.fit_->say(FitMsg::RunToEnd);
             f.UpdateUIState();
         }},
        {352, 352, false,
         [](F& f, Id, Id) {
             f.StartFit(false);
             // fit_ is tested again because StartFit need not leave a fit behind; without one
             // there is nobody to receive the message.
             if (f.fit_) f.fit_->say(FitMsg::OneStep);
             f.UpdateUIState();
         }},
        {363, 363, false,
         [](F& f, Id, Id) {
             // The fit pauses at the end of its step; until then the status
             // bar says that it is pausing.
             if (f.fit_) f.fit_->say(FitMsg::Pause);
             f.UpdateUIState();
         }},
        {353, 353, false, [](F& f, Id, Id) { f.StopFitWithResults(); }},
        {355, 355, false,
         [](F& f, Id, Id) {
             // The displayed values enter the model as a record on its history, so the model's
             // undo command can take the step back. The grid, its page and the plots are then
             // brought up to date directly.
             f.doc_.model_undo.push(
                 std::make_shared<ModelState::ChangeRecordA0>(f.doc_, f.doc_.displayed_values()));
             f.initial_grid_->Refresh(false);
             f.tabs_->ShowPageOf(f.initial_grid_);
             f.RedrawPlots(false);
             f.UpdateUIState();
         }},
        {358, 358, true,
         [](F& f, Id, Id) {
             CFitSettingsDlg settings(f.fit_settings_, &f);
             if (dialog_service().run(settings) == QDialog::Accepted)
                 f.fit_settings_ = settings.settings;
         }},
        {359, 359, true, [](F& f, Id, Id) { f.FitArea(); }},
        // ---- Saving and viewing the results, the work folder and the view
        // options.
        {356, 356, false, [](F& f, Id, Id code) { f.OnSaveResults(code); }},
        {357, 357, false, [](F& f, Id, Id code) { f.OnSaveGraphTable(code); }},
        {360, 360, false, [](F& f, Id, Id code) { f.OnSaveAll(code); }},
        {361, 361, false, [](F& f, Id, Id code) { f.OnSaveResultsTable(code); }},
        {362, 362, false, [](F& f, Id, Id) { f.OnViewResults(); }},
        {452, 452, false, [](F& f, Id, Id) { f.OnSetWorkFolder(); }},
        {661, 680, false, [](F& f, Id id, Id) { f.OnRecentFolder(id); }},
        {301, 301, false, [](F& f, Id id, Id) { f.OnViewOption(id); }},
        {304, 312, false, [](F& f, Id id, Id) { f.OnViewOption(id); }},
        // ---- The window's own commands: closing, the log, help and about,
        // the mouse modes, the background, the language, the isotope and
        // the pages.
        {451, 451, false,
         [](F& f, Id, Id) {
             // The close is queued and runs from the event loop, after this command has returned
             // and GuardScripts has restored command_. Closing directly would run the window's
             // closing code in the middle of its own command. As f is the context object, Qt drops
             // the call if the window is gone by then.
             QMetaObject::invokeMethod(
                 &f, [&f] { f.close(); }, Qt::QueuedConnection);
         }},
        {341, 341, false,
         [](F& f, Id, Id) {
             CMultilineTextDlg log(log_text(), &f);
             dialog_service().run(log);
         }},
        {951, 951, false,
         [](F& f, Id, Id) {
             CAboutDlg about(&f);
             dialog_service().run(about);
         }},
        {952, 952, false, [](F& f, Id, Id) { f.OnHelpContents(); }},
        {401, 403, false,
         [](F& f, Id id, Id) {
             // Ids 401, 402 and 403 become modes 0, 1 and 2. Mode 2 zooms; modes 0 and 1 look the
             // same to the plot, which just reports the selected range, and DispatchNotify decides
             // from mouse_mode_ whether to exclude the range or to lift exclusions.
             f.mouse_mode_ = static_cast<int>(id) - 401;
             f.plot_->SetMouseMode(f.mouse_mode_ == 2 ? CModelDataView2::mouse_zoom
                                                      : CModelDataView2::mouse_select);
             f.UpdateUIState();
         }},
        {340, 340, false, [](F& f, Id, Id) { f.OnBackgroundColor(); }},
        {701, 750, false, [](F& f, Id id, Id) { f.OnLanguage(id); }},
        {20001, 21000, false,
         [](F& f, Id id, Id) { f.SelectIsotope(static_cast<int>(id - 20001)); }},
        {control_id::isotope_combo, control_id::isotope_combo, false,
         [](F& f, Id, Id) { f.SelectIsotope(f.isotope_combo_->currentIndex()); }},
        {control_id::tab_container, control_id::tab_container, false,
         [](F& f, Id, Id code) {
             if (code == CTabContainer::page_changed_code) f.SetPlotSources();
         }},
        {CTabContainer::next_page_command, CTabContainer::next_page_command, false,
         [](F& f, Id, Id) { f.tabs_->OnNextPage(); }},
    };
    static_assert(each_id_once(routes));
    return routes;
}

// Language 701 is the system's own, 702 on the list's entries: the choice
// applies at the next start.
void CMainFrame::OnLanguage(std::uint32_t id) {
    ShowLanguageInUse();
    // The value 0 is stored for the system's language. The separate test for 701 also protects the
    // subtraction below, since 701 - 702 would wrap around in an unsigned type. Id 702 gives entry
    // 0 and 703 entry 1; an id past the end of the list returns before anything is stored.
    std::uint32_t language = 0;
    if (id != 701) {
        const std::size_t k = id - 702;
        if (k >= ui_languages().size()) return;
        language = ui_languages()[k].id;
    }
    settings_write_dword(u"Language", language);
    message_box(this, message(50067), message(50000), MessageIcon::information);
}

void CMainFrame::OpenWithDesktop(const std::u16string& path) {
    if (launcher().open(this, path)) return;
    // If the message text cannot be formatted, the bare path is shown, so the user still learns
    // which file failed. The launcher's reason, when it has one, follows as a separate paragraph.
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
    // A result that is not an absolute path is treated as "not found", and the message then names
    // both places where the manual may lie. A failed search that throws has already been reported
    // above.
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
    // The custom colours are noted before the dialog opens, because the dialog is given the live
    // set and may alter it. WriteColors at the end gets the earlier state whether or not a colour
    // was chosen, so edits to the custom colours are handled after a cancelled dialog too.
    CustomColors previous;
    ReadColors(previous);
    const std::uint32_t current = plot_background_color();
    const std::optional<std::uint32_t> chosen =
        file_dialog_service().choose_color(this, current, custom_colors());
    if (chosen) {
        // An entry of the model file: a change the model history knows.
        doc_.set_background_color(*chosen);
        // The colour is held twice, in the document and as the plot's own setting, and both must
        // be set before the plot is redrawn.
        set_plot_background_color(*chosen);
        plot_->Refresh(false);
    }
    WriteColors(previous);
}

// Lists what the given parameter may be linked to: first parameters in model order, then
// expressions. A position past the last subspectrum gives an empty list, but param is not checked,
// so the caller must pass a valid index for that subspectrum.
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
            // A source must be of the target's kind or of kind any. This does not work the other
            // way round: a target of kind any accepts only sources of kind any.
            if (k != quantity::any && k != q) continue;
            const DepNode node = ParamRef{i, j};
            // If B is already linked to A, B is among A's dependents and is not offered as a
            // source for A. A remains available as a source for B as long as it does not depend on
            // B.
            if (!dependents.contains(node)) out.push_back(node);
        }
    }
    for (std::size_t i = 0; i < m.expressions.size(); ++i) {
        // An expression is identified by its index alone, a parameter by subspectrum and parameter
        // index. Expressions have no kind to compare, so the cycle test is their one condition.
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
    // While a cell is being edited the focus is on a child widget, so the grid's descendants count
    // as well. isAncestorOf is false for the widget itself, hence the separate comparison. With
    // the focus elsewhere the result is null.
    QWidget* f = QApplication::focusWidget();
    for (QWidget* g : {static_cast<QWidget*>(initial_grid_), static_cast<QWidget*>(results_grid_),
                       static_cast<QWidget*>(corr_grid_), static_cast<QWidget*>(nullspace_grid_)})
        if (f && (f == g || g->isAncestorOf(f))) return g;
    return nullptr;
}

std::intptr_t CMainFrame::OnNotify(const Notify& n) {
    // Id 0 marks a notification, which ShowRefusal names by what NameNotification has stored
    // instead of by a menu path.
    const std::intptr_t r = GuardScripts(0, [&] { return DispatchNotify(n); });
    FollowFitBasisInViews();
    FollowFitErrors();
    return r;
}

// Sender and code together decide what a notification means, since different controls may use the
// same numbers. The first matching test handles it and returns; whatever matches none goes on to
// OnViewNotify.
std::intptr_t CMainFrame::DispatchNotify(const Notify& n) {
    if (n.from == control_id::initial_grid && n.code == notify_code::key_down &&
        n.key == Qt::Key_Delete) {
        // The Delete key goes through command 255, the same as the menu item, and thereby gets its
        // rule of stopping the fit first. Deleting the row right here would bypass the command
        // table.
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
        // The type behind n.record depends on sender and code: text for this one, a PlotNotify for
        // a selection. The cast is valid just for this pair, so the tests above must stay in step
        // with what the plot sends.
        ErrorBox(*static_cast<const std::string*>(n.record));
        return 0;
    }
    if (n.from == control_id::main_plot && n.code == plot_code::selection && n.record) {
        // An x range chosen with the mouse: mode 0 excludes it, mode 1
        // removes exclusions inside it. The ranges decide which points a
        // fit uses: when they change, a running fit stops and a fit's
        // results end.
        const auto& r = *static_cast<const PlotNotify*>(n.record);
        // Excluding needs a range with some width: a selection from 5 to 5 in mode 0 falls through
        // to the last branch and changes nothing, as does any selection in mode 2. The changes go
        // onto the model's history and can be undone.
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
    // The matrix grids have two rows before their first parameter, and the model grids three
    // columns. Row 4 gives k = 2; if Parameters()[2] is 7 and its subspectrum begins at parameter
    // 5, the cell to select is in column 7 - 5 + 3 = 5. Rows below 2 are turned away before the
    // subtraction, which would otherwise wrap to a huge index.
    const int r = grid->GetCurrentRow();
    if (r < 2 || r >= grid->GetItemCount()) return;
    const auto k = static_cast<std::size_t>(r - 2);
    if (k >= grid->Parameters().size()) return;
    const std::size_t p = grid->Parameters()[k];
    const SubModel& s = doc_.model.submodel_of_param(p);
    int position = 0;
    // The submodel is found by address, since its place in the list is what gives the row in the
    // model grids.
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
    // The possible link targets depend on the selected parameter, so the submenu is rebuilt with
    // each change of selection.
    if (QMenu* links = FindSubmenu(5001)) BuildLinkMenu(links);
    // Moving along a row keeps the same subspectrum, so the plot is redrawn only when the row
    // changes.
    if (plot_->selected_subspec != row) {
        plot_->selected_subspec = row;
        plot_->Refresh(false);
    }
    if (row >= 0 && static_cast<std::size_t>(row) < doc_.model.subspecs.size() && column >= 3) {
        const SubModel& s = *doc_.model.subspecs[static_cast<std::size_t>(row)];
        // The reverse of the mapping in SelectParameterEverywhere: with first_param 5, column 5
        // gives parameter 7. Columns 0 to 2 hold no parameter and were ruled out by the condition
        // above.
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

std::intptr_t CMainFrame::OnViewNotify(const Notify& n) {
    // Notifications of the extra panel carry a DistViewNotify and end here, even with an unknown
    // code. Selection and context menu share a handler, which receives the code to tell them
    // apart.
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
    // This 201 is a notification code of the plot and has nothing to do with command 201 in the
    // command table.
    if (n.from == control_id::main_plot && n.code == 201) OnDataPointClick(n.item);
    if (n.from == control_id::initial_grid && n.code == grid_code::context_menu)
        OnGridContextMenu(n);
    if (n.from == control_id::initial_grid && n.code == grid_code::activated)
        OnGridActivate(n.item, n.sub_item);
    return 0;
}

}  // namespace ost
