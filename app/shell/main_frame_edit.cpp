// The model-editing commands: delete, link, unlink, bounds, properties,
// colour, and the grid's context menu and cell activation.
#include <QMenu>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/document/change_records.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/message_box.h"
#include "app/platform/popup_menu.h"
#include "app/platform/qt_text.h"
#include "app/report/statistics_list.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/expression_editor.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/small_dialogs.h"
#include "core/model/distribution_access.h"
#include "core/model/model_file.h"
#include "core/spectrum/isotope.h"
#include "core/subspec/param_desc.h"
#include "core/text/data_files.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"

namespace ost {

namespace {

// Builds the text shown before the factor field: position 2 and a parameter named A give "[2] A =
// ". The position is printed as stored, counting from zero. Its digits are plain ASCII, so each
// char can be widened to char16_t by itself.
std::u16string link_label(std::size_t position, const ISubSpec& s, std::size_t param) {
    const std::string p = std::to_string(position);
    return u"[" + std::u16string(p.begin(), p.end()) + u"] " + s.paramDesc(param).name + u" = ";
}

// Derives the kind from the alternative the variant holds: a ParamRef is a parameter link and a
// bare index is an expression link. Whatever else it holds counts as free. AskLink and OnUnlink
// both use it, so setting and removing a link describe it alike.
LinkKind kind_of(const LinkSource& s) {
    if (std::holds_alternative<ParamRef>(s)) return LinkKind::param;
    if (std::holds_alternative<std::size_t>(s)) return LinkKind::expression;
    return LinkKind::free;
}

}  // namespace

// An empty caption selects message 50103, the same number RunLinkEdit hands to RunShowingError.
void CMainFrame::ErrorBox(std::string_view what, std::u16string_view caption) {
    message_box(this, from_utf8(what), caption.empty() ? message(50103) : std::u16string(caption),
                MessageIcon::error);
}

// The grid lists the sub-spectra first and the expressions after them, so a row at or past the
// sub-spectrum count gives nullopt here, just as no selection does.
std::optional<std::size_t> CMainFrame::SelectedSubspec() const {
    const int row = initial_grid_->GetSelectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= doc_.model.subspecs.size()) return std::nullopt;
    return static_cast<std::size_t>(row);
}

// The first three columns hold no parameters, so column 3 is parameter 0 and column 5 is parameter
// 2. Sub-spectra differ in how many parameters they have: on one with two parameters, column 5
// yields nullopt.
std::optional<std::pair<std::size_t, std::size_t>> CMainFrame::CurrentParameter() {
    const std::optional<std::size_t> position = SelectedSubspec();
    const int column = initial_grid_->GetCurrentColumn();
    if (!position || column < 3) return std::nullopt;
    const auto param = static_cast<std::size_t>(column - 3);
    if (param >= doc_.model.subspecs[*position]->subspec->paramCount()) return std::nullopt;
    return std::pair{*position, param};
}

// Deletes either kind of row. With 5 sub-spectra and 2 expressions, row 6 is expression 1, while
// row 7 lies past the end and is ignored.
void CMainFrame::OnDeleteRow() {
    const int row = initial_grid_->GetSelectedRow();
    if (row < 0) return;
    const auto r = static_cast<std::size_t>(row);
    const std::size_t n = doc_.model.subspecs.size();
    if (r >= n) {
        if (r - n >= doc_.model.expressions.size()) return;
        if (!RunLinkEdit([&] { doc_.delete_expression(r - n); })) return;
        initial_grid_->Refresh(false);
        results_grid_->Refresh(false);
        return;
    }
    // A baseline stays in the model: the command ends here without a message.
    if (dynamic_cast<const IBaseLine*>(doc_.model.subspecs[r]->subspec.get())) return;
    // RunLinkEdit has already told the user when the edit failed, so the views are then left as
    // they are.
    if (!RunLinkEdit([&] { doc_.delete_subspec(r); })) return;
    RefreshAfterChange(refresh::reset);
}

void CMainFrame::OnDeleteAllSubspectra() {
    if (!RunLinkEdit([&] { doc_.delete_all_subspecs(); })) return;
    RefreshAfterChange(refresh::reset);
}

void CMainFrame::OnDeleteAllExpressions() {
    {
        // The guard lives only in this block, so the group of deletions is closed before the views
        // are refreshed.
        UndoStack::GroupGuard group(doc_.model_undo);
        // Pushing a record also carries out its deletion; the loop relies on this to end. Deleting
        // from the back keeps the index valid at each turn and leaves the positions of the
        // remaining expressions unchanged.
        while (!doc_.model.expressions.empty())
            doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordDelExpr>(
                doc_, doc_.model.expressions.size() - 1, FitEffect::ends_results));
    }
    RefreshAfterChange(0);
}

// Asks for the factor and then sets the link. The result says whether the dialog was confirmed,
// not whether the link was accepted: a link refused as a cycle is reported by RunLinkEdit, and
// true is still returned.
bool CMainFrame::AskLink(const LinkSource& source, const std::u16string& source_text,
                         std::size_t position, std::size_t param, double factor) {
    const ISubSpec& s = *doc_.model.subspecs[position]->subspec;
    const std::optional<double> chosen =
        CLinkCDlg::Run(this, link_label(position, s, param), u" × " + source_text, factor);
    if (!chosen) return false;
    RunLinkEdit([&] {
        doc_.set_link(LinkDesc{source, kind_of(source), position, param, *chosen});
    });
    return true;
}

// Menu ids count from 5001 in the order of GetLinkTargets, which is called here with the same
// arguments as in BuildLinkMenu, so id 5003 means target 2. An id below 5001 wraps round to a huge
// unsigned number and fails the range check. A new link is offered with factor 1.
void CMainFrame::OnLinkTo(std::uint32_t id) {
    const auto current = CurrentParameter();
    if (!current) return;
    const auto [position, param] = *current;
    const std::vector<DepNode> targets = GetLinkTargets(position, param);
    const std::size_t k = id - 5001;
    if (k >= targets.size()) return;
    if (!AskLink(targets[k], doc_.model.node_text(targets[k]), position, param, 1.0)) return;
    initial_grid_->Refresh(false);
    RedrawPlots(false);
}

void CMainFrame::OnUnlink() {
    const auto current = CurrentParameter();
    if (!current) return;
    const auto [position, param] = *current;
    const SubModel& sub = *doc_.model.subspecs[position];
    // The list of links may be shorter than the list of parameters; a parameter without an entry
    // counts as free, and no record is pushed for it.
    if (param < sub.links.size() && !sub.links[param].is_free()) {
        const ParamLink& link = sub.links[param];
        doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordDelLink>(
            doc_, LinkDesc{link.source, kind_of(link.source), position, param, link.factor}));
    }
    initial_grid_->Refresh(false);
    RedrawPlots(false);
}

void CMainFrame::OnBounds() {
    const auto current = CurrentParameter();
    if (!current) return;
    // The bounds of all sub-spectra lie in two flat arrays, so the parameter is found by adding
    // its place to the sub-spectrum's first index: first_param 7 and parameter 2 give entry 9.
    const std::size_t index = doc_.model.subspecs[current->first]->first_param + current->second;
    if (index >= doc_.lower_bounds.size() || index >= doc_.upper_bounds.size()) return;
    // The old values are copied before the dialog runs because the undo record needs them beside
    // the new ones.
    const double lower = doc_.lower_bounds[index];
    const double upper = doc_.upper_bounds[index];
    CBoundsDlg dlg(lower, upper, this);
    if (dialog_service().run(dlg) != QDialog::Accepted) return;
    doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordBounds>(
        doc_, lower, upper, dlg.lower, dlg.upper, index));
}

// Wraps the properties dialog as a callback for the document's edit functions. The callback owns
// the rules but holds the frame by pointer, so it must not outlive the frame. If no dialog is
// installed it returns false, the same answer as an edit not made.
std::function<bool(KWList&)> CMainFrame::PropertiesEditor(SettingRuleOf rules) {
    return [this, rules = std::move(rules)](KWList& list) {
        auto& dialog = command_dialogs().properties;
        return dialog && dialog(this, u"Properties", list, false, rules);
    };
}

namespace {

// The model's entries that are read as numbers: the plot's background
// colour (0xBBGGRR) and an exclusion range typed as an entry, which the
// reader passes over unless it reads as two numbers. The key is taken as
// its file reads it back (" XRange = 09" is a range).
std::optional<SettingRule> model_setting_rule(std::u16string_view typed_key) {
    const std::u16string key = kw_key_as_read(typed_key);
    if (key == u"BackgroundColor") return SettingRule{SettingRule::Kind::integer, 0, 0xFFFFFF};
    if (is_xrange_key(key)) return SettingRule{SettingRule::Kind::number_pair};
    return std::nullopt;
}

}  // namespace

void CMainFrame::OnModelProperties() {
    ModelState::EntriesEdit edit = ModelState::EntriesEdit::none;
    // An exception from the edit is shown and ends the command before any view is touched.
    try {
        edit = doc_.edit_model_entries(PropertiesEditor(model_setting_rule));
    } catch (const std::exception& e) {
        ErrorBox(e.what());
        return;
    }
    if (edit == ModelState::EntriesEdit::none) return;
    // The background colour is itself one of the model's entries, so it is applied after either
    // kind of change and before the plot is redrawn.
    ShowModelBackgroundColor();
    // Entries the model does not read leave a fit's results as they are.
    if (edit == ModelState::EntriesEdit::entries)
        plot_->Refresh(false);
    else
        RefreshViews(refresh::reset | refresh::structure);
}

void CMainFrame::ShowModelBackgroundColor() { set_plot_background_color(doc_.background_color()); }

void CMainFrame::OnSubspecColor() {
    const std::optional<std::size_t> row = SelectedSubspec();
    if (!row) return;
    SubModel& sub = *doc_.model.subspecs[*row];
    CustomColors previous;
    // Read before the dialog runs, since the dialog is handed custom_colors(). The same object
    // goes to WriteColors at the end, also when the dialog is cancelled or the old colour is
    // chosen again.
    ReadColors(previous);
    const std::optional<std::uint32_t> chosen =
        file_dialog_service().choose_color(this, sub.color, custom_colors());
    // Choosing the colour the sub-spectrum already has pushes no record, so undo gains no step
    // that changes nothing.
    if (chosen && *chosen != sub.color) {
        // The colour is no parameter: the views keep the values they show,
        // a running fit runs on and a fit's results hold (FitEffect::none).
        doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordColor>(doc_, *row, *chosen));
        RefreshViews(0);
    }
    WriteColors(previous);
}

// Chooses the editor by what the sub-spectrum can do. One with its own properties gets the general
// dialog, even if it is also a distribution; otherwise a distribution gets the setup dialog. For
// anything else the command does nothing.
void CMainFrame::OnModelSubspecProps() {
    const std::optional<std::size_t> row = SelectedSubspec();
    if (!row) return;
    const std::size_t r = *row;
    const SubSpecPtr s = doc_.model.subspecs[r]->subspec;
    if (auto* p = dynamic_cast<ISubSpecProperties*>(s.get())) {
        try {
            if (doc_.edit_subspec_properties(*p, PropertiesEditor(setting_rules_of(s))))
                RefreshViews(refresh::reset);
        } catch (const std::exception& e) {
            ErrorBox(e.what());
        }
    } else if (const Distribution* d = distribution_of(s.get())) {
        // The line's settings edited from the dialog and the point count,
        // one record with every distribution linked to it: one step.
        auto& dialog = command_dialogs().distribution_setup;
        // A local copy for the dialog to change. Comparing it with the distribution's own count
        // afterwards shows whether a resize is needed; 20 left at 20 pushes no resize record.
        std::size_t points = d->point_count();
        std::vector<std::int64_t> variables = d->distributed_params();
        {
            UndoStack::GroupGuard group(doc_.model_undo);
            if (dialog && dialog(this, doc_, d->inner_subspec(), points, variables) &&
                points != d->point_count()) {
                try {
                    doc_.model_undo.push(
                        std::make_shared<ModelState::ChangeRecordResizeDist>(doc_, r, points));
                } catch (const std::exception& e) {
                    ErrorBox(e.what());
                }
            }
        }
        // Runs whatever the dialog returned, because settings edited from within it are separate
        // from the point count tested above.
        RefreshAfterChange(refresh::reset);
        UpdateUIState();
    }
}

void CMainFrame::ShowCycle(std::u16string_view names) { show_cycle_message(this, names); }

// Runs an edit that may be refused and returns true only if it went through. A CycleError is
// caught inside, so RunShowingError sees a normal end and shows no second message; the flag then
// turns its success into false. Other exceptions pass on to RunShowingError.
bool CMainFrame::RunLinkEdit(const std::function<void()>& edit) {
    bool cycle = false;
    const bool ran = RunShowingError(
        [&] {
            try {
                edit();
            } catch (const CycleError& e) {
                ShowCycle(e.cycle());
                cycle = true;
            }
        },
        50103);
    return ran && !cycle;
}

void CMainFrame::OnAddExpression() {
    const int row = initial_grid_->GetSelectedRow();
    const std::size_t n = doc_.model.subspecs.size();
    // The new expression goes after the selected one, to the front if a sub-spectrum is selected,
    // and to the end otherwise. With 3 sub-spectra and 2 expressions, row 3 gives index 1, row 1
    // gives 0 and no selection gives 2.
    std::size_t index = doc_.model.expressions.size();
    if (row >= 0 && static_cast<std::size_t>(row) < n)
        index = 0;
    else if (row >= 0 && static_cast<std::size_t>(row) - n < doc_.model.expressions.size())
        index = static_cast<std::size_t>(row) - n + 1;
    // An edit refused leaves the editor open with what was typed.
    const auto add = [&](const ExpressionEdit& e) {
        return RunLinkEdit([&] { doc_.add_expression(index, e.name, e.text); });
    };
    if (!CExpressionEditorDlg::Run(this, doc_.model, CurrentIsotope(), {}, {},
                                   ExpressionText::typed, add))
        return;
    initial_grid_->Refresh(false);
    results_grid_->Refresh(false);
}

// Sets position only when a sub-spectrum is selected; otherwise it returns null and leaves
// position alone. A non-null result may still be an empty list, so callers check the size as well.
const std::vector<ExpressionPreset>* CMainFrame::SelectedPresets(std::size_t& position) {
    const std::optional<std::size_t> row = SelectedSubspec();
    if (!row) return nullptr;
    position = *row;
    return &find_expression_presets(doc_.model.subspecs[position]->subspec->name());
}

// Presets 801-899 one at a time, 800 all of them, each its own record.
void CMainFrame::OnExpressionPreset(std::uint32_t id) {
    std::size_t position = 0;
    const std::vector<ExpressionPreset>* presets = SelectedPresets(position);
    if (!presets) return;
    // Id 803 gives the range 2 to 3, one preset, and id 800 the whole list. The check on first
    // also covers an empty list, where even "all" has nothing to add.
    const std::size_t first = id == 800 ? 0 : id - 801;
    const std::size_t end = id == 800 ? presets->size() : first + 1;
    if (first >= presets->size()) return;
    // The size is read again for each preset, so they are appended in list order. The first one
    // that throws ends the loop and the rest are not added.
    RunLinkEdit([&] {
        for (std::size_t k = first; k < end; ++k)
            doc_.add_expression(doc_.model.expressions.size(), (*presets)[k].name,
                                instantiate_expression_preset((*presets)[k], position));
    });
    initial_grid_->Refresh(false);
    results_grid_->Refresh(false);
}

// "Statistics...": the spectrum's statistics, shown read-only.
void CMainFrame::OnStatistics() {
    // Without data there is nothing to estimate, and the estimate's result is dereferenced
    // unchecked below.
    if (doc_.spectrum.x_values.empty()) return;
    KWList list = spectrum_statistics_list(*doc_.spectrum.estimate(doc_.model.scale >= 0));
    if (auto& dialog = command_dialogs().properties)
        dialog(this, format_message(50059).value_or(u"Information"), list, true, {});
}

// The constants of the current isotope.
void CMainFrame::OnIsotopeInfo() {
    const Isotope* iso = CurrentIsotope();
    if (!iso) return;
    const auto f = [](double v) {
        return from_utf8(fmt::format("{:.5f}", shown(v, number_place)));
    };
    const std::u16string& name = iso->display_name.empty() ? iso->name : iso->display_name;
    // The arguments must stay in the order of the placeholders in message 50058. The sextet span
    // is shown as its reciprocal, and omega_per_velocity in exponent form rather than with five
    // fixed decimals. If the message cannot be formatted, the box shows just the isotope's name.
    const std::u16string text =
        format_message(50058, name, f(iso->natural_width), f(iso->e_gamma), f(iso->g_gr),
                       f(iso->g_ex), f(iso->q_ex), f(1 / iso->sextet_span),
                       from_utf8(fmt::format("{:.5e}", shown(iso->omega_per_velocity))),
                       f(iso->alpha), f(iso->beta))
            .value_or(name);
    message_box(this, text, format_message(50059).value_or(u"Information"),
                MessageIcon::information);
}

// A double click on a cell: a linked parameter edits its factor, other
// sub-spectrum cells open the properties.
void CMainFrame::OnGridActivate(int row, int param) {
    if (row < 0) return;
    const auto r = static_cast<std::size_t>(row);
    if (r >= doc_.model.subspecs.size()) {
        const std::size_t k = r - doc_.model.subspecs.size();
        if (k >= doc_.model.expressions.size()) return;
        const auto replace = [&](const ExpressionEdit& e) {
            return RunLinkEdit([&] { doc_.edit_expression(k, e.name, e.text); });
        };
        if (!CExpressionEditorDlg::Run(
                this, doc_.model, CurrentIsotope(), doc_.model.expressions[k].name,
                doc_.model.expressions[k].text, ExpressionText::held, replace))
            return;
        results_grid_->Refresh(false);
        RedrawPlots(false);
        return;
    }
    const SubModel& sub = *doc_.model.subspecs[r];
    if (param >= 0 && static_cast<std::size_t>(param) < sub.links.size() &&
        !sub.links[static_cast<std::size_t>(param)].is_free()) {
        const auto p = static_cast<std::size_t>(param);
        // Copied, not referenced: AskLink takes the source by reference and uses it while set_link
        // changes this very link. Source and target stay the same, so only the factor is edited.
        const ParamLink link = sub.links[p];
        if (!AskLink(link.source, doc_.model.link_text(sub, p), r, p, link.factor)) return;
        RedrawPlots(false);
        return;
    }
    // The properties command takes its row from the grid's selection, not from the row passed in,
    // so the activated row has to be the selected one.
    OnModelSubspecProps();
}

// Works in two stages: it brings the cached candidate list up to date, then fills the given menu
// from it if needed. With a null menu only the cache and the Unlink actions are updated. Returns
// whether the current parameter is linked.
bool CMainFrame::BuildLinkMenu(QMenu* menu) {
    // The current parameter of the visible "Initial parameters" grid; a
    // linked one offers nothing. The candidates are worked out again only
    // when the parameter or the model's dependency graph changed: every
    // edit that could change them builds the graph anew.
    const auto current = InitialPageVisible() ? CurrentParameter() : std::nullopt;
    const LinkMenuState::Key key{current, doc_.model.dependency_graph().build()};
    // Serial 0 means nothing has been worked out yet, so a default key that happens to match is
    // not taken for a valid cache. Each new list gets a new serial, which marks menus filled from
    // an older one as out of date.
    if (link_menu_.serial == 0 || link_menu_.key != key) {
        link_menu_.key = key;
        ++link_menu_.serial;
        link_menu_.linked = false;
        link_menu_.items.clear();
        if (current) {
            const auto [position, param] = *current;
            const SubModel& sub = *doc_.model.subspecs[position];
            link_menu_.linked = param < sub.links.size() && !sub.links[param].is_free();
            if (!link_menu_.linked) {
                const std::vector<DepNode> targets = GetLinkTargets(position, param);
                // At most 999 candidates are offered, which keeps the ids within 5001 to 5999.
                for (std::size_t k = 0; k < targets.size() && k < 999; ++k)
                    link_menu_.items.push_back(
                        {static_cast<std::uint32_t>(5001 + k), doc_.model.node_text(targets[k])});
            }
        }
    }
    const bool linked = link_menu_.linked;
    const std::vector<MenuItem>& items = link_menu_.items;
    // An open popup keeps its items; a menu filled from these items, or
    // showing the same list, is left as it is.
    static constexpr char filled_from[] = "link_menu_serial";
    // A menu never filled before has no such property; its invalid QVariant differs from every
    // serial, so the menu goes on to be compared and filled.
    if (menu && !menu->isVisible() && menu->property(filled_from) != QVariant(link_menu_.serial)) {
        const QList<QAction*> shown = menu->actions();
        // An empty list is shown as one blank disabled entry, so the expected count is at least 1.
        // That is why the empty case needs its own text check below: a menu with one real
        // candidate has the same count.
        bool same = shown.size() == static_cast<qsizetype>(std::max<std::size_t>(items.size(), 1));
        for (std::size_t k = 0; same && k < items.size(); ++k)
            same = command_id(shown[static_cast<qsizetype>(k)]) == items[k].id &&
                   shown[static_cast<qsizetype>(k)]->text() == to_qstring(items[k].text);
        if (same && items.empty()) same = shown[0]->text().isEmpty();
        if (!same) {
            // The old actions go first because the new ones reuse the same ids from 5001 up.
            ForgetActions(menu);
            for (const MenuItem& item : items) AddCommand(menu, item.id, to_qstring(item.text));
            if (items.empty()) AddCommand(menu, 5001, QString())->setEnabled(false);
        }
        menu->menuAction()->setEnabled(!items.empty());
        // Set even when the entries already matched, so the next call with this serial skips the
        // comparison.
        menu->setProperty(filled_from, QVariant(link_menu_.serial));
    }
    // Done on every call, also when the cache was still valid, because a menu made since then
    // brings its own Unlink action.
    ForEachAction(259, [linked](QAction* a) { a->setEnabled(linked); });
    return linked;
}

// Builds a fresh menu for each right click. The frame is its parent and would keep it until the
// frame itself goes, so the caller has to dispose of it. Qt shows the text after a tab in an entry
// as its shortcut.
QMenu* CMainFrame::MakeGridMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("grid_menu"));
    const auto add = [&](std::uint32_t id, const char16_t* text) {
        AddCommand(menu, id, to_qstring(text));
    };
    add(993, u"Cut\tCtrl-X");
    add(991, u"Copy\tCtrl-C");
    add(992, u"Paste\tCtrl-V");
    menu->addSeparator();
    add(255, u"&Delete subspectrum\tDel");
    QMenu* links = menu->addMenu(QStringLiteral("Link to"));
    BuildLinkMenu(links);
    add(259, u"Unlink");
    add(264, u"Bounds");
    // The presets of the selected sub-spectrum's type as "name:\ttext",
    // then "Add all"; without presets the submenu is disabled.
    QMenu* expressions = menu->addMenu(QStringLiteral("Expressions"));
    std::size_t position = 0;
    const auto* presets = InitialPageVisible() ? SelectedPresets(position) : nullptr;
    // Limited to 99 so that the ids run from 801 to 899; 800 is kept for "Add all".
    const std::size_t count = presets ? std::min<std::size_t>(presets->size(), 99) : 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::u16string text = (*presets)[k].name + u":\t";
        // The square brackets are dropped from the label only, so "[x]*2" reads "x*2".
        // OnExpressionPreset goes back to the preset itself and not to this text.
        for (const char16_t c : (*presets)[k].expression)
            if (c != u'[' && c != u']') text += c;
        AddCommand(expressions, static_cast<std::uint32_t>(801 + k), to_qstring(text));
    }
    if (count > 0) {
        expressions->addSeparator();
        AddCommand(expressions, 800, to_qstring(english_message(50075)));
    } else {
        AddCommand(expressions, 801, QString())->setEnabled(false);
    }
    expressions->menuAction()->setEnabled(count > 0);
    menu->addSeparator();
    add(278, u"Color...");
    add(265, u"Subspectrum Properties...");
    return menu;
}

void CMainFrame::OnGridContextMenu(const Notify& n) {
    if (n.item < 0) return;
    // The presets have to be loaded before MakeGridMenu looks them up for the Expressions submenu.
    load_expression_presets();
    QMenu* menu = MakeGridMenu();
    // Called once the menu exists, so that its new actions are there when the command states are
    // set.
    UpdateUIState();
    // When a hook is set it receives the finished menu and no popup is opened; the clean-up below
    // follows in both cases.
    if (grid_menu_hook) {
        grid_menu_hook(*menu);
    } else {
        track_popup_menu(*menu, n.point);
    }
    // Forget the menu's actions before it goes.
    std::function<void(QMenu*)> forget = [&](QMenu* m) {
        for (QAction* a : m->actions()) {
            if (a->menu()) forget(a->menu());
            ForgetAction(a);
        }
    };
    forget(menu);
    // Deletion waits for the event loop, so the menu is still there while the current event is
    // being handled.
    menu->deleteLater();
}

}  // namespace ost
