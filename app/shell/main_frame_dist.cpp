// The distribution plots' notifications: hovering a point, the context
// menu with its point and range commands, painting intensities with the
// mouse and typing one point's share. Which menu command stops a running
// fit when is said by DistRoutes; a painted point and a typed share stop it
// before their edit, whether or not it changes anything.
#include <QAction>
#include <QMenu>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/document/change_records.h"
#include "app/platform/command_action.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/message_box.h"
#include "app/platform/popup_menu.h"
#include "app/platform/qt_text.h"
#include "app/platform/tab_container.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/dist_view.h"
#include "app/ui/extra_graph_panel.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/small_dialogs.h"
#include "core/numeric/dense_matrix.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"
#include "models/distribution/distribution_export.h"

namespace ost {

namespace fs = std::filesystem;

namespace {

// Commands of the distribution plot's context menu.
namespace dist_command {
inline constexpr std::uint32_t lock = 266;
inline constexpr std::uint32_t unlock = 267;
inline constexpr std::uint32_t weight = 268;
inline constexpr std::uint32_t clear = 269;
inline constexpr std::uint32_t info = 270;
inline constexpr std::uint32_t clear_and_lock = 274;
inline constexpr std::uint32_t unlink = 275;
inline constexpr std::uint32_t save_as = 276;
inline constexpr std::uint32_t lock_shape = 277;
inline constexpr std::uint32_t link_first = 23001;
inline constexpr std::uint32_t link_last = 23100;
// Unlock of a locked shape, which takes the shape's link away: no item of
// its own on the menu.
inline constexpr std::uint32_t unlock_shape = 0x10000 | unlock;
}  // namespace dist_command

// A point of the distribution links to a parameter of the distribution
// itself: its shape is locked.
bool shape_locked(const SubModel& d) {
    const std::size_t n = std::min<std::size_t>(d.point_count(), 2);
    for (std::size_t k = 0; k < n; ++k) {
        const ParamRef* src = d.links[d.shape_param_count + k].param_source();
        if (src && src->position == d.position) return true;
    }
    return false;
}

QAction* add_item(QMenu& menu, std::uint32_t id, const QString& text, bool enabled = true) {
    auto* a = new QAction(text, &menu);
    a->setData(static_cast<qulonglong>(id));
    a->setEnabled(enabled);
    menu.addAction(a);
    return a;
}

// The parameter index of point k of an unlinked distribution when that
// point is free; nothing otherwise.
std::optional<std::size_t> free_point(const SubModel* d, std::size_t k) {
    if (!d || d->dist_link() || k >= d->point_count() ||
        !d->links[d->shape_param_count + k].is_free())
        return std::nullopt;
    return d->first_param + d->shape_param_count + k;
}

// The position of the distribution with the ordinal, 0 when there is none.
std::size_t dist_position(const SpectrumModel& m, std::uint64_t ordinal) {
    const SubModel* d = m.nth_distribution(ordinal);
    return d ? d->position : 0;
}

}  // namespace

void CMainFrame::OnDistHover(const DistViewNotify& r) {
    std::optional<std::pair<std::size_t, std::size_t>> h;
    if (r.where.x() >= 0)
        h = {dist_position(doc_.model, r.dist), static_cast<std::size_t>(r.where.x())};
    if (h == plot_->highlight) return;
    plot_->highlight = h;
    plot_->Refresh(false);
}

void CMainFrame::BuildDistLinkMenu(QMenu* menu, std::size_t position) {
    menu->clear();
    const SpectrumModel& m = doc_.model;
    bool any = false;
    if (position < m.subspecs.size() && !m.subspecs[position]->dist_link()) {
        for (std::size_t i = 0; i < m.subspecs.size(); ++i) {
            const SubModel& s = *m.subspecs[i];
            if (i == position || !s.is_distribution() || s.dist_link()) continue;
            const std::uint32_t id = dist_command::link_first + static_cast<std::uint32_t>(i);
            if (id > dist_command::link_last) break;
            add_item(*menu, id, to_qstring(fmt::format(u"{}. {}", i, s.subspec->name())));
            any = true;
        }
    }
    if (!any) add_item(*menu, dist_command::link_first, QString(), false);
    menu->menuAction()->setEnabled(any);
}

void CMainFrame::OnDistViewMenu(std::uint32_t code, const DistViewNotify& r, QPoint point) {
    const SubModel* sub = doc_.model.nth_distribution(r.dist);
    if (!sub || sub->point_count() == 0) return;
    const std::size_t n = sub->point_count();
    const std::size_t position = sub->position;
    std::size_t first = 0, last = n - 1;
    if (code == dist_code::selection) {
        const double a = std::round(r.a), b = std::round(r.b);
        const auto top = static_cast<double>(n - 1);
        if (a >= 0 && a <= top) first = static_cast<std::size_t>(a);
        if (b >= 0 && b <= top) last = static_cast<std::size_t>(b);
    }
    const std::optional<DistLink> link = sub->dist_link();
    const bool locked = shape_locked(*sub);
    const bool free = !link && !locked;

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("dist_menu"));
    add_item(menu, dist_command::info, QStringLiteral("Info..."));
    add_item(menu, dist_command::save_as, QStringLiteral("Save As..."), ResultsToSave());
    menu.addSeparator();
    add_item(menu, dist_command::lock, QStringLiteral("Lock"), free);
    add_item(menu, dist_command::lock_shape, QStringLiteral("Lock shape"), free);
    add_item(menu, dist_command::unlock, QStringLiteral("Unlock"), !link);
    menu.addSeparator();
    add_item(menu, dist_command::weight, QStringLiteral("Weight..."));
    menu.addSeparator();
    add_item(menu, dist_command::clear, QStringLiteral("Clear..."), free);
    add_item(menu, dist_command::clear_and_lock, QStringLiteral("Clear and lock..."), free);
    menu.addSeparator();
    BuildDistLinkMenu(menu.addMenu(QStringLiteral("Link to")), position);
    std::u16string unlink = u"Unlink";
    if (link)
        unlink = fmt::format(u"{} (={:.3f} × [{}])", unlink, shown(link->factor, number_place),
                             link->position);
    add_item(menu, dist_command::unlink, to_qstring(unlink), link.has_value());

    std::uint32_t id = command_id(track_popup_menu(menu, point));
    if (id == dist_command::unlock && locked) id = dist_command::unlock_shape;
    const DistCommand c{id, code, r.dist, position, first, last, n};
    for (const DistRoute& route : DistRoutes()) {
        if (id < route.first || id > route.last) continue;
        if (route.stop == DistFitStop::first) StopFit();
        route.run(*this, c, [&] {
            if (route.stop == DistFitStop::answered) StopFit();
        });
        break;
    }
    UpdateUIState();
}

// Every command of the distribution plots' menu and when it stops a
// running fit: Lock shape first; Lock, Unlock, Weight..., Clear... and
// Clear and lock... once their dialog is answered OK; Link to, Unlink and
// Unlock of a locked shape only with a change made. Info... changes
// nothing a fit reads, and Save As... stops it as Stop does (AfterFit).
std::span<const CMainFrame::DistRoute> CMainFrame::DistRoutes() {
    using F = CMainFrame;
    using C = DistCommand;
    using Answered = std::function<void()>;
    using enum DistFitStop;
    namespace d = dist_command;
    static constexpr DistRoute routes[] = {
        {d::info, d::info, on_change, [](F& f, const C& c, const Answered&) { f.OnDistInfo(c); }},
        {d::save_as, d::save_as, on_change,
         [](F& f, const C& c, const Answered&) { f.OnSaveDistribution(c.dist); }},
        {d::lock, d::lock, answered,
         [](F& f, const C& c, const Answered& a) { f.OnDistPointsFixed(c, true, a); }},
        {d::unlock, d::unlock, answered,
         [](F& f, const C& c, const Answered& a) { f.OnDistPointsFixed(c, false, a); }},
        {d::lock_shape, d::lock_shape, first,
         [](F& f, const C& c, const Answered&) {
             f.RunLinkEdit([&] { f.doc_.link_distribution(c.position, c.position, 0.0); });
             f.RedrawPlots(false);
         }},
        {d::unlock_shape, d::unlock_shape, on_change,
         [](F& f, const C& c, const Answered&) { f.UnlinkDistribution(c.position); }},
        {d::weight, d::weight, answered,
         [](F& f, const C& c, const Answered& a) { f.OnDistWeight(c, a); }},
        {d::clear, d::clear, answered,
         [](F& f, const C& c, const Answered& a) { f.OnDistClear(c, false, a); }},
        {d::clear_and_lock, d::clear_and_lock, answered,
         [](F& f, const C& c, const Answered& a) { f.OnDistClear(c, true, a); }},
        {d::unlink, d::unlink, on_change,
         [](F& f, const C& c, const Answered&) { f.UnlinkDistribution(c.position); }},
        {d::link_first, d::link_last, on_change,
         [](F& f, const C& c, const Answered&) {
             f.LinkDistribution(c.id - d::link_first, c.position);
         }},
    };
    return routes;
}

void CMainFrame::UnlinkDistribution(std::size_t position) {
    try {
        doc_.unlink_distribution(position);
    } catch (const std::exception& e) {
        ErrorBox(e.what());
        return;
    }
    initial_grid_->Refresh(false);
    RedrawPlots(false);
}

// The distribution at `position` follows the one at `source` times a
// factor.
void CMainFrame::LinkDistribution(std::size_t source, std::size_t position) {
    const SpectrumModel& m = doc_.model;
    if (source >= m.subspecs.size() || !m.subspecs[source]->is_distribution()) return;
    const std::optional<double> factor = CLinkCDlg::Run(this, fmt::format(u"[{}] = ", position),
                                                        fmt::format(u" × [{}]", source), 1.0);
    if (!factor) return;
    const bool resize = m.subspecs[source]->point_count() != m.subspecs[position]->point_count();
    RunLinkEdit([&] { doc_.link_distribution(source, position, *factor); });
    if (resize) {
        RefreshAfterChange(refresh::reset);
        return;
    }
    initial_grid_->Refresh(false);
    RedrawPlots(false);
}

void CMainFrame::OnDistPointsFixed(const DistCommand& c, bool fixed,
                                   const std::function<void()>& answered) {
    const auto range = CDistPointsDlg::Run(this, c.first, c.last, c.n);
    if (!range) return;
    answered();
    doc_.set_distribution_points_fixed(c.dist, range->first, range->second, fixed);
    RedrawPlots(false);
}

void CMainFrame::OnDistWeight(const DistCommand& command, const std::function<void()>& answered) {
    const std::uint64_t dist = command.dist;
    const DistValues sigmas = doc_.model.dist_weights(dist);
    double largest = 0;
    for (std::size_t k = command.first; k <= command.last && k < sigmas.values.size(); ++k)
        largest = std::max(largest, sigmas.values[k]);
    const std::optional<PointValueChoice> c = CDistWeightDlg::Run(
        this, false, command.first, command.last, command.n, 1 / (largest * largest));
    if (!c) return;
    answered();
    // Relative: every σ times 1/√v, so every weight times v; otherwise
    // every weight becomes v.
    const double value = c->relative && c->value > 0 ? -1 / std::sqrt(c->value)
                                                     : 1 / std::sqrt(std::max(c->value, 1e-10));
    doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordDistYDev>(doc_, dist, c->first,
                                                                            c->last + 1, value));
    RedrawPlots(false);
}

void CMainFrame::OnDistClear(const DistCommand& command, bool lock,
                             const std::function<void()>& answered) {
    const std::uint64_t dist = command.dist;
    const std::optional<PointValueChoice> c =
        CDistWeightDlg::Run(this, true, command.first, command.last, command.n, 0);
    if (!c) return;
    answered();
    {
        // One step on either history.
        UndoStack::GroupGuard model_group(doc_.model_undo);
        UndoStack::GroupGuard spectrum_group(doc_.spectrum_undo);
        const SubModel* sub = doc_.model.nth_distribution(dist);
        if (!sub) return;
        const std::size_t f = sub->first_param + sub->shape_param_count;
        doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordParams>(
            doc_, f + c->first, f + c->last + 1, std::clamp(c->value, 0.0, 10.0),
            FitEffect::ends_results));
        tabs_->ShowPageOf(initial_grid_);
        if (lock) doc_.set_distribution_points_fixed(dist, c->first, c->last, true);
    }
    RefreshAfterChange(0);
}

void CMainFrame::OnDistInfo(const DistCommand& c) {
    try {
        const std::uint64_t dist = c.dist;
        const bool initial = InitialPageVisible();
        DistInfoRequest request;
        request.mode = c.code == dist_code::selection ? 1 : 0;
        request.round_results = round_results_;
        if (c.code == dist_code::selection)
            request.ranges = {{c.first, c.last}};
        else
            request.ranges = doc_.model.dist_point_ranges(dist);
        request.values = initial ? doc_.values : doc_.displayed_values();
        if (!initial && FitErrorsHold()) request.covariance = doc_.covariance;
        const std::optional<PointRanges> ranges =
            CDistStatsDlg::Run(std::move(request), doc_, dist, c.n, this);
        if (!ranges) return;
        // The model file keeps them: a change the model history knows.
        if (const SubModel* sub = doc_.model.nth_distribution(dist))
            if (const Distribution* d = distribution_of(sub->subspec.get());
                d && d->info_ranges() != *ranges)
                doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordInfoRanges>(
                    doc_, sub->position, *ranges));
        RedrawPlots(false);
    } catch (const std::exception& e) {
        ErrorBox(e.what());
    }
}

// "Save As...": the points of one distribution written as a spectrum.
void CMainFrame::OnSaveDistribution(std::uint64_t dist) {
    try {
        const std::u16string& named = model_path.empty() ? spectrum_name : model_path;
        std::u16string name;
        if (!named.empty())
            name = fmt::format(u"{}-D{}", fs::path(named).stem().u16string(), dist + 1);
        const std::optional<std::u16string> path =
            AskSavePath({{u"Spectrum data files (*.spc)", u"*.spc"}}, u"spc", std::move(name));
        if (!path) return;
        AfterFit([this, dist, path = *path] { WriteDistribution(dist, path); });
    } catch (const std::exception& e) {
        ErrorBox(e.what());
    }
}

void CMainFrame::WriteDistribution(std::uint64_t dist, const std::u16string& path) {
    try {
        std::u16string comment;
        kw_get_string(doc_.spectrum.document, u"Comment", &comment);
        KWList list;
        // The errors only while the fit's results hold and its covariance
        // holds for the model.
        const span2d covariance = FitErrorsHold() ? to_span2d(&doc_.covariance) : span2d{};
        try {
            save_distribution(doc_.model, comment, dist, doc_.displayed_values(), covariance, list);
        } catch (const std::exception& e) {
            const std::u16string reason = from_utf8(e.what());
            ErrorBox(to_utf8(format_message(50173, reason).value_or(reason)));
            return;
        }
        kwfile_save(fs::path(path), list);
    } catch (const std::exception& e) {
        ErrorBox(e.what());
    }
}

// Ctrl-drag over the plot: the point under the mouse takes the height.
void CMainFrame::OnDistViewPaint(const DistViewNotify& r) {
    if (!InitialPageVisible() || !(r.a > -1)) return;
    const std::optional<std::size_t> index =
        free_point(doc_.model.nth_distribution(r.dist),
                   static_cast<std::size_t>(std::trunc(std::max(r.a, 0.0))));
    if (!index) return;
    StopFit();
    doc_.set_param(*index, std::clamp(r.b, 0.0, 1.0), FitEffect::ends_results);
    RefreshAfterChange(0);
    // Painted at once, so that the curve follows the mouse.
    plot_->Refresh(true);
    extra_panel_->Redraw(true);
}

// A click on a point: its share of the total area, in percent.
void CMainFrame::OnDistViewPointClick(const DistViewNotify& r) {
    if (!InitialPageVisible() || r.where.x() < 0) return;
    const std::optional<std::size_t> index =
        free_point(doc_.model.nth_distribution(r.dist), static_cast<std::size_t>(r.where.x()));
    if (!index) return;
    const double s = r.b > 0 ? 100 / r.b : 1;
    const double offered = s * doc_.values[*index];
    double value = offered;
    auto& dialog = command_dialogs().data_point;
    // The share as offered would not come back to the last bit: no edit.
    if (!dialog || !dialog(this, value) || value == offered) return;
    StopFit();
    doc_.set_param(*index, std::clamp(value / s, 0.0, 1.0), FitEffect::ends_results);
    RefreshAfterChange(0);
    UpdateUIState();
}

}  // namespace ost
