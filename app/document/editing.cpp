// The operations through which the window, the model grid and the
// distribution view change the model. Each pushes its records on the model
// history, grouped into one step where it pushes more than one.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include "app/document/change_records.h"
#include "core/expr/ref_scanner.h"
#include "core/text/file_write.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"

namespace ost {

namespace {

bool is_baseline(const ISubSpec& s) { return dynamic_cast<const IBaseLine*>(&s) != nullptr; }

bool starts_with_baseline(const SpectrumModel& m) {
    return !m.subspecs.empty() && is_baseline(*m.subspecs.front()->subspec);
}

LinkKind kind_of(const ParamLink& link) { return static_cast<LinkKind>(link.source.index()); }

// What moving a sub-spectrum or an expression changes in the model, as it
// was before the move. A move that fails part-way takes these back; taking
// them back allocates nothing.
struct ModelOrder {
    std::vector<SubModelPtr> subspecs;
    std::vector<std::vector<ParamLink>> links;  // of each entry
    std::vector<ModelExpression> expressions;
    std::vector<ModelExpression> area;
    std::vector<ModelExpression> area_percent;
    std::vector<ModelExpression> area_baseline;

    explicit ModelOrder(const SpectrumModel& m)
        : subspecs(m.subspecs),
          expressions(m.expressions),
          area(m.area_exprs),
          area_percent(m.area_percent_exprs),
          area_baseline(m.area_baseline_exprs) {
        links.reserve(subspecs.size());
        for (const SubModelPtr& sp : subspecs) links.push_back(sp->links);
    }

    void put_back(SpectrumModel& m) {
        m.subspecs.swap(subspecs);
        for (std::size_t i = 0; i < links.size(); ++i) m.subspecs[i]->links.swap(links[i]);
        m.renumber();
        m.expressions.swap(expressions);
        m.area_exprs.swap(area);
        m.area_percent_exprs.swap(area_percent);
        m.area_baseline_exprs.swap(area_baseline);
        m.invalidate_graph();
    }
};

// The model marks a reference to a component past its last entry as
// removed ("[?:name]") when it renumbers; a move removes nothing, so such a
// reference keeps its number and the move can be taken back exactly.
// `before.subspecs[p]` is the entry that was at position p.
void keep_references_past_the_end(SpectrumModel& m, const ModelOrder& before) {
    const std::size_t count = m.subspecs.size();
    bool changed = false;
    for (std::size_t i = 0; i < before.expressions.size() && i < m.expressions.size(); ++i) {
        const std::u16string& text = before.expressions[i].text;
        std::uint64_t highest = 0;
        for (RefScanner s(text); !s.empty(); s.pop_front())
            if (s.front().kind == RefScanner::parameter)
                highest = std::max(highest, ref_component_index(s.front().text));
        if (highest < count) continue;
        std::vector<std::uint64_t> table(static_cast<std::size_t>(highest) + 1);
        for (std::size_t p = 0; p < table.size(); ++p)
            table[p] = p < count ? before.subspecs[p]->position : p;
        std::u16string kept = remap_component_refs(text, table);
        if (kept == m.expressions[i].text) continue;
        m.expressions[i].text = std::move(kept);
        changed = true;
    }
    // Texts that read a changed one compile again with it.
    if (changed) m.compile_all_expressions();
}

}  // namespace

bool ModelState::set_param(std::size_t index, double value, FitEffect effect) {
    UndoStack::GroupGuard group(model_undo);
    const SubModel& sub = model.submodel_of_param(index);
    const std::size_t own = index - sub.first_param;
    Distribution* d = distribution_of(sub.subspec.get());
    if (d && d->is_range_param(own)) {
        std::vector<double> next = values;
        std::vector<double> params, weights;
        d->set_range_param(own, value, own_params(sub, values), params, weights);
        for (std::size_t i = 0; i < sub.param_count; ++i)
            if (is_param_fitted(sub.first_param + i)) next[sub.first_param + i] = params[i];
        next[index] = value;
        std::size_t number = 0;
        for (std::size_t p = 0; p < sub.position; ++p)
            if (model.subspecs[p]->is_distribution()) ++number;
        model_undo.push(std::make_shared<ChangeRecordA0>(*this, std::move(next), effect));
        model_undo.push(std::make_shared<ChangeRecordDistYDevAll>(*this, number, weights));
    } else {
        model_undo.push(std::make_shared<ChangeRecordParam>(*this, index, value, effect));
    }
    return model.is_param_referenced(index);
}

void ModelState::set_lock_flags(std::size_t first, std::size_t end, std::uint8_t mask,
                                std::uint8_t value) {
    model_undo.push(std::make_shared<ChangeRecordLock>(*this, first, end, mask, value));
}

bool ModelState::set_distribution_points_fixed(std::size_t n, std::size_t first_point,
                                               std::size_t last_point, bool fixed) {
    const SubModel* sub = model.nth_distribution(n);
    if (!sub) return false;
    const std::vector<std::size_t> points = sub->aa_params();
    if (first_point >= points.size() || last_point >= points.size()) return false;
    set_lock_flags(points[first_point], points[last_point] + 1, 1, fixed ? 0 : 1);
    return true;
}

std::shared_ptr<ModelState::ChangeRecordAddLink> ModelState::make_add_link(const LinkDesc& link) {
    return std::make_shared<ChangeRecordAddLink>(*this, link);
}

void ModelState::set_link(const LinkDesc& link) {
    check_link(model, link);
    // Only a cycle the link closes is refused: a parameter of a file read
    // with a cycle may still change its factor.
    std::u16string cycle = model.cycle_closed_by(ParamRef{link.position, link.param}, link.source);
    if (!cycle.empty()) throw CycleError(std::move(cycle));
    const ParamLink& existing = model.subspecs[link.position]->links[link.param];
    // The link as it is is no edit.
    if (same_link(existing, ParamLink{link.source, link.factor})) return;
    UndoStack::GroupGuard group(model_undo);
    if (!existing.is_free())
        model_undo.push(std::make_shared<ChangeRecordDelLink>(
            *this, LinkDesc{existing.source, kind_of(existing), link.position, link.param,
                            existing.factor}));
    model_undo.push(make_add_link(link));
}

void ModelState::link_distribution(std::size_t source, std::size_t target, double factor) {
    if (source >= model.subspecs.size() || target >= model.subspecs.size()) return;
    const SubModel& s = *model.subspecs[source];
    const SubModel& t = *model.subspecs[target];
    if (!s.is_distribution() || !t.is_distribution()) return;
    const std::vector<ParamLink> before(
        t.links.begin() + static_cast<std::ptrdiff_t>(t.shape_param_count), t.links.end());
    RefusableEdit edit(*this);
    {
        UndoStack::GroupGuard group(model_undo);
        if (s.point_count() != t.point_count())
            model_undo.push(
                std::make_shared<ChangeRecordResizeDist>(*this, target, s.point_count()));
        model_undo.push(std::make_shared<ChangeRecordAddLinkDist>(*this, source, target, factor));
    }
    // A point whose link changed is on a cycle only when the change closed it.
    if (model.dependency_graph().cycle_nodes.empty()) return;
    const SubModel& linked = *model.subspecs[target];
    for (std::size_t k = 0; k < linked.point_count(); ++k) {
        const std::size_t param = linked.shape_param_count + k;
        if (k < before.size() && same_link(before[k], linked.links[param])) continue;
        refuse_cycle_through(ParamRef{target, param}, edit);
    }
}

void ModelState::unlink_distribution(std::size_t position) {
    if (position >= model.subspecs.size()) return;
    const SubModel& sub = *model.subspecs[position];
    if (!sub.is_distribution()) return;
    const DistLink link = sub.dist_link_source();
    model_undo.push(
        std::make_shared<ChangeRecordDelLinkDist>(*this, link.position, position, link.factor));
}

void ModelState::check_own_links(const SubSpecPtr& subspec,
                                 const std::vector<PendingLink>& links) const {
    const std::size_t n = subspec->paramCount();
    for (const PendingLink& p : links)
        if (p.kind == 1 && p.source == 0 && (p.source_param >= n || p.own_param >= n))
            throw std::runtime_error("Invalid reference to a linked variable");
}

std::size_t ModelState::add_subspec(std::size_t position, SubSpecPtr subspec,
                                    std::vector<double> values, std::vector<std::uint8_t> flags,
                                    std::vector<double> lower, std::vector<double> upper,
                                    const std::vector<PendingLink>& links) {
    check_own_links(subspec, links);
    // A baseline in the place of one the same in every respect (the type
    // added again, a copy pasted or dropped) leaves the document as it
    // was: no step.
    struct Kept {
        SpectrumModel model;
        std::vector<double> values, lower, upper;
        std::vector<std::uint8_t> flags;
    };
    std::optional<Kept> replaced;
    // References "[n:…]" renumbered past the new entry may read an
    // expression of that name.
    const std::vector<bool> on_cycles = expressions_on_cycles(model);
    if (is_baseline(*subspec) && starts_with_baseline(model))
        replaced =
            Kept{detached_copy(model), this->values, lower_bounds, upper_bounds, this->flags};
    RefusableEdit edit(*this);
    {
        UndoStack::GroupGuard group(model_undo);
        position = std::min(position, model.subspecs.size());
        if (is_baseline(*subspec)) {
            if (replaced) model_undo.push(std::make_shared<ChangeRecordDelModel>(*this, 0));
            position = 0;
        } else if (position == 0 && starts_with_baseline(model)) {
            position = 1;
        }
        model_undo.push(std::make_shared<ChangeRecordAddModel>(*this, position, subspec,
                                                               std::move(values), std::move(flags),
                                                               std::move(lower), std::move(upper)));
        for (const PendingLink& p : links) {
            if (p.kind != 1 || p.source != 0) continue;
            model_undo.push(make_add_link(LinkDesc{
                ParamRef{position, static_cast<std::size_t>(p.source_param)}, LinkKind::param,
                position, static_cast<std::size_t>(p.own_param), p.factor}));
        }
    }
    if (replaced &&
        !versions_differ(
            {replaced->model, replaced->values, replaced->lower, replaced->upper, replaced->flags},
            {model, this->values, lower_bounds, upper_bounds, this->flags})) {
        edit.refuse();
        return position;
    }
    refuse_new_cycles(on_cycles, expressions_in_place(), edit);
    return position;
}

std::size_t ModelState::add_new_subspec(std::size_t position, const SpectrumEstimate& estimate,
                                        SubSpecPtr subspec, bool chosen_by_user) {
    ParamSet p = default_subspec_params(*subspec, estimate);
    const std::size_t m = model.subspecs.size();
    if (m > 0 && !is_baseline(*subspec)) {
        if (const auto* aa = side_interface<IAAParam>(subspec))
            for (std::int64_t i : aa->areaParams())
                p.values.at(static_cast<std::size_t>(i)) *= 1.0 / m;
    }
    const std::size_t used =
        add_subspec(position, std::move(subspec), std::move(p.values), std::move(p.flags),
                    std::move(p.lower), std::move(p.upper), {});
    if (!chosen_by_user && model_undo.size() == 1) model_undo.mark_saved();
    return used;
}

void ModelState::delete_subspec(std::size_t position) {
    refuse_cycles_closed(expressions_in_place(), [&] {
        model_undo.push(std::make_shared<ChangeRecordDelModel>(*this, position));
    });
}

void ModelState::delete_all_subspecs() {
    refuse_cycles_closed(expressions_in_place(), [&] {
        UndoStack::GroupGuard group(model_undo);
        const std::size_t keep = starts_with_baseline(model) ? 1 : 0;
        while (model.subspecs.size() > keep)
            model_undo.push(
                std::make_shared<ChangeRecordDelModel>(*this, model.subspecs.size() - 1));
    });
}

void ModelState::move_subspec(std::size_t from, std::size_t to) {
    const SubModel& f = *model.subspecs.at(from);
    const SubModel& t = *model.subspecs.at(to);
    const std::size_t a = f.first_param;
    const std::size_t d = a + f.param_count;
    const std::size_t c = t.first_param;
    const std::size_t e = c + t.param_count;
    ModelOrder before(model);
    try {
        model.move_subspec(from, to);
        keep_references_past_the_end(model, before);
    } catch (...) {
        before.put_back(model);
        throw;
    }
    // The slices follow the entry: rotations, which cannot fail.
    auto rotate = [&](auto& v) {
        const auto b = v.begin();
        if (a < e)
            std::rotate(b + static_cast<std::ptrdiff_t>(a), b + static_cast<std::ptrdiff_t>(d),
                        b + static_cast<std::ptrdiff_t>(e));
        else
            std::rotate(b + static_cast<std::ptrdiff_t>(c), b + static_cast<std::ptrdiff_t>(a),
                        b + static_cast<std::ptrdiff_t>(d));
    };
    rotate(values);
    rotate(shown_values);
    rotate(flags);
    rotate(lower_bounds);
    rotate(upper_bounds);
    reset_fit_matrices();
}

void ModelState::reorder_subspec(std::size_t from, std::size_t to) {
    // The record (which reads nothing of the document) and the room for it
    // come first: the move is then the last thing that can fail.
    auto record = std::make_shared<ChangeRecordMoveModel>(*this, from, to);
    model_undo.reserve_push();
    refuse_cycles_closed(expressions_in_place(), [&] {
        move_subspec(from, to);
        model_undo.push(std::move(record));
    });
}

namespace {

// The name and text as the model file reads them back (blanks it would not
// keep are no edit), or ExpressionRefused when it could not hold them.
void take_expression_entry(std::u16string& name, std::u16string& text) {
    expression_as_read(name, text);
    if (expression_entry_reads_back(name, text)) return;
    const std::u16string shown(name);
    throw ExpressionRefused(to_utf8(format_message(50199, shown).value_or(shown)));
}

}  // namespace

void ModelState::add_expression(std::size_t index, std::u16string name, std::u16string text) {
    take_expression_entry(name, text);
    index = std::min(index, model.expressions.size());
    refuse_expression_cycle(index, true,
                            [&](SpectrumModel& m) { m.insert_expression(index, name, text); });
    model_undo.push(
        std::make_shared<ChangeRecordAddExpr>(*this, index, std::move(name), std::move(text)));
}

void ModelState::edit_expression(std::size_t index, std::u16string name, std::u16string text) {
    if (index >= model.expressions.size()) throw std::out_of_range("invalid vector subscript");
    take_expression_entry(name, text);
    refuse_expression_cycle(index, false,
                            [&](SpectrumModel& m) { m.replace_expression(index, name, text); });
    model_undo.push(
        std::make_shared<ChangeRecordReplaceExpr>(*this, std::move(name), std::move(text), index));
}

void ModelState::delete_expression(std::size_t index) {
    // Those after it move up one place.
    std::vector<std::size_t> old_index = expressions_in_place();
    if (index < old_index.size())
        old_index.erase(old_index.begin() + static_cast<std::ptrdiff_t>(index));
    refuse_cycles_closed(
        old_index, [&] { model_undo.push(std::make_shared<ChangeRecordDelExpr>(*this, index)); });
}

void ModelState::reorder_expression(std::size_t from, std::size_t to) {
    // The record reads the moved model, so it is made after the move, with
    // room kept for it; when the move or the record fails, the model and
    // the values it recomputes are put back.
    model_undo.reserve_push();
    // Where each expression was before the move.
    std::vector<std::size_t> old_index = expressions_in_place();
    if (from < old_index.size() && to < old_index.size()) {
        old_index.erase(old_index.begin() + static_cast<std::ptrdiff_t>(from));
        old_index.insert(old_index.begin() + static_cast<std::ptrdiff_t>(to), from);
    }
    refuse_cycles_closed(old_index, [&] {
        ModelOrder before(model);
        std::vector<double> values_before = values;
        try {
            model.move_expression(from, to);
            model_undo.push(std::make_shared<ChangeRecordMoveExpr>(*this, from, to));
        } catch (...) {
            before.put_back(model);
            values.swap(values_before);
            throw;
        }
    });
}

namespace {

// The sub-spectrum of the model, or the line of one of its distributions,
// whose settings these are; null when the model holds none.
SubSpecPtr settings_owner(const SpectrumModel& m, const ISubSpecProperties& properties) {
    for (const SubModelPtr& sp : m.subspecs) {
        if (side_interface<ISubSpecProperties>(sp->subspec) == &properties) return sp->subspec;
        if (const Distribution* d = distribution_of(sp->subspec.get()))
            if (side_interface<ISubSpecProperties>(d->inner_subspec()) == &properties)
                return d->inner_subspec();
    }
    return {};
}

}  // namespace

bool ModelState::edit_subspec_properties(ISubSpecProperties& properties,
                                         const std::function<bool(KWList&)>& editor) {
    const SubSpecPtr owner = settings_owner(model, properties);
    const std::vector<LinkDesc> links = expression_links(model);
    // A list that comes back as it was given is no edit.
    KWList before;
    const bool changed = properties.editProperties([&](KWList& list) {
        before = list;
        return editor(list) && list != before;
    });
    if (!changed) return false;
    model.compile_all_expressions();
    // Keeps the model readable: a link to a text that no longer compiles
    // would refuse to load.
    model.reset_uncompiled_expression_links();
    if (owner)
        model_undo.push(
            std::make_shared<ChangeRecordSettings>(*this, owner, std::move(before), links));
    return true;
}

ModelState::EntriesEdit ModelState::edit_model_entries(const std::function<bool(KWList&)>& editor) {
    // The edit reads the list into a copy: a list that does not read
    // changes nothing.
    SpectrumModel m = detached_copy(model);
    std::vector<double> v = values, lower = lower_bounds, upper = upper_bounds;
    std::vector<std::uint8_t> fl = flags;
    KWList given, edited;
    const KeywordEditResult r = m.edit_as_keywords(
        [&](KWList& list) {
            given = list;
            if (!kw_edit_as_read(list, editor)) return false;
            edited = list;
            return true;
        },
        v, fl, lower, upper);
    if (!r) std::rethrow_exception(r.error());
    if (!r.value()) return EntriesEdit::none;
    const auto read_part = [](const KWList& list) {
        KWList part;
        std::copy_if(list.begin(), list.end(), std::back_inserter(part),
                     [](const KWEntry& e) { return is_model_entry_key(e.first); });
        return part;
    };
    // What the model reads is as it was: the model stays, values to the
    // last bit included, and only the entries change.
    const std::uint64_t changes = model_undo.changes();
    EntriesEdit edit = EntriesEdit::entries;
    if (read_part(edited) == read_part(given)) {
        model_undo.push(std::make_shared<ChangeRecordEntries>(*this, std::move(m.kept_entries)));
    } else {
        model_undo.push(std::make_shared<ChangeRecordWholeModel>(
            *this, m, std::move(v), std::move(fl), std::move(lower), std::move(upper)));
        edit = EntriesEdit::model;
    }
    // Entries that read as the model already was are no edit.
    return model_undo.changes() == changes ? EntriesEdit::none : edit;
}

namespace {

constexpr std::u16string_view background_key = u"BackgroundColor";

}  // namespace

std::uint32_t ModelState::background_color() const {
    std::int32_t color = 0;
    return kw_get_int(model.kept_entries, background_key, &color)
               ? static_cast<std::uint32_t>(color)
               : 0x800000u;
}

void ModelState::set_background_color(std::uint32_t color) {
    if (color == background_color()) return;
    KWList entries = model.kept_entries;
    kw_set_int(entries, background_key, static_cast<std::int32_t>(color));
    kw_set_flags(entries, background_key, KW_HIDDEN);
    model_undo.push(std::make_shared<ChangeRecordEntries>(*this, std::move(entries)));
}

// ---- Model files

namespace {

struct LoadedVectors {
    std::vector<double> values, lower, upper;
    std::vector<std::uint8_t> flags;
};

// A model file read into scratch storage with the given isotope, so that
// expressions using its constants compile; `current` lends its scale and N0.
struct LoadedModel {
    SpectrumModel model;
    LoadedVectors v;
    std::optional<std::u16string> cycle;
};

template <class Load>
LoadedModel read_model(const SpectrumModel& current, const Isotope* isotope, Load&& load) {
    LoadedModel r;
    r.model.N0 = current.N0;
    r.model.scale = current.scale;
    r.model.isotope = isotope;
    r.cycle = load(r.model, r.v);
    return r;
}

}  // namespace

std::optional<std::u16string> ModelState::open_model(const Isotope* isotope,
                                                     const std::filesystem::path& path) {
    LoadedModel r = read_model(model, isotope, [&](SpectrumModel& m, LoadedVectors& out) {
        return m.load(path, out.values, out.flags, out.lower, out.upper);
    });
    take_loaded_model(r.model, r.v.values, r.v.flags, r.v.lower, r.v.upper);
    return std::move(r.cycle);
}

std::optional<std::u16string> ModelState::open_model_text(const Isotope* isotope,
                                                          std::u16string_view text) {
    LoadedModel r = read_model(model, isotope, [&](SpectrumModel& m, LoadedVectors& out) {
        return m.load_text(text, out.values, out.flags, out.lower, out.upper);
    });
    take_loaded_model(r.model, r.v.values, r.v.flags, r.v.lower, r.v.upper);
    return std::move(r.cycle);
}

void ModelState::take_loaded_model(SpectrumModel& m, std::vector<double>& v,
                                   std::vector<std::uint8_t>& f, std::vector<double>& lower,
                                   std::vector<double>& upper) {
    // A file and a text are opened alike: the model takes the spectrum's
    // estimate of its own direction, the expressions on a cycle lose their
    // compiled forms and the linked values follow their sources.
    take_estimate(spectrum, m);
    m.break_expression_cycles();
    m.update_dependents(v);
    std::vector<std::pair<std::size_t, double>> held = values_held_by_cycle(m, v);
    // The last allocation; what follows are moves and releases.
    std::vector<double> shown = v;
    put_model(std::move(m), std::move(v), std::move(shown), std::move(f), std::move(lower),
              std::move(upper));
    held_by_cycle_ = std::move(held);
    model_undo.clear();
}

void ModelState::put_model(SpectrumModel&& m, std::vector<double>&& v, std::vector<double>&& shown,
                           std::vector<std::uint8_t>&& f, std::vector<double>&& lower,
                           std::vector<double>&& upper) noexcept {
    model = std::move(m);
    values = std::move(v);
    shown_values = std::move(shown);
    flags = std::move(f);
    lower_bounds = std::move(lower);
    upper_bounds = std::move(upper);
    reset_fit_matrices();
}

std::optional<std::u16string> ModelState::add_model_file(const Isotope* isotope,
                                                         const std::filesystem::path& path) {
    if (model.subspecs.empty()) return open_model(isotope, path);
    LoadedModel r = read_model(model, isotope, [&](SpectrumModel& m, LoadedVectors& out) {
        return m.load(path, out.values, out.flags, out.lower, out.upper, false);
    });
    const SpectrumModel& file = r.model;
    const LoadedVectors& v = r.v;

    // The document with the file's parts is built aside, every generated
    // text and expression compiled once, and taken over by one record.
    SpectrumModel m = detached_copy(model);
    std::vector<double> new_values = values, new_shown = shown_values;
    std::vector<double> new_lower = lower_bounds, new_upper = upper_bounds;
    std::vector<std::uint8_t> new_flags = flags;
    std::size_t offset = model.subspecs.size();
    std::size_t skip = 0;
    if (starts_with_baseline(file)) {
        skip = 1;
        --offset;
    }
    std::vector<SubSpecPtr> added;
    if (skip < file.subspecs.size()) {
        const std::size_t from = file.subspecs[skip]->first_param;
        auto append = [from](auto& to, const auto& v) {
            to.insert(to.end(), v.begin() + static_cast<std::ptrdiff_t>(from), v.end());
        };
        append(new_values, v.values);
        append(new_shown, v.values);
        append(new_lower, v.lower);
        append(new_upper, v.upper);
        append(new_flags, v.flags);
    }
    for (std::size_t i = skip; i < file.subspecs.size(); ++i)
        added.push_back(file.subspecs[i]->subspec);
    m.append_subspecs(added);

    std::set<std::u16string> names;
    for (const ModelExpression& e : model.expressions) names.insert(e.name);
    for (const ModelExpression& e : file.expressions) {
        if (names.contains(e.name)) continue;
        ModelExpression& added_expression = m.expressions.emplace_back();
        added_expression.name = e.name;
        added_expression.text = shift_component_refs(e.text, skip, offset);
    }
    m.compile_all_expressions();

    std::map<std::u16string_view, std::size_t> by_name;  // the first of each name
    for (std::size_t k = m.expressions.size(); k-- > 0;) by_name[m.expressions[k].name] = k;
    for (std::size_t i = skip; i < file.subspecs.size(); ++i) {
        const SubModel& sub = *file.subspecs[i];
        for (std::size_t j = 0; j < sub.links.size(); ++j) {
            const ParamLink& l = sub.links[j];
            LinkDesc d{l.source, kind_of(l), i + offset, j, l.factor};
            if (const ParamRef* src = l.param_source()) {
                const std::size_t p = src->position < skip ? src->position : src->position + offset;
                d.source = ParamRef{p, src->param};
            } else if (const std::size_t* e = l.expression_source()) {
                if (*e >= file.expressions.size()) continue;
                const auto k = by_name.find(file.expressions[*e].name);
                if (k == by_name.end()) continue;
                d.source = k->second;
            } else {
                continue;
            }
            // A source the document does not hold (the document's first
            // sub-spectrum standing in for the file's baseline may have
            // fewer parameters) is left out.
            try {
                check_link(m, d);
            } catch (const std::runtime_error&) {
                continue;
            }
            m.subspecs[d.position]->links[d.param] = ParamLink{d.source, d.factor};
        }
    }
    m.invalidate_graph();
    m.update_dependents(new_values);

    // The file's cycle, or one its links close through the document, named
    // as the document now numbers its nodes.
    std::optional<std::u16string> cycle;
    if (r.cycle || model.dependency_graph().cycle_nodes.empty())
        if (std::u16string c = m.dependency_cycle(); !c.empty()) cycle = std::move(c);

    // Pushing cannot fail once there is room: the record is then the last
    // thing that can.
    model_undo.reserve_push();
    model_undo.push(std::make_shared<ChangeRecordAddModelFile>(
        *this, std::move(m), std::move(new_values), std::move(new_shown), std::move(new_flags),
        std::move(new_lower), std::move(new_upper)));
    return cycle;
}

namespace {

// x as a model file stores it: sixteen digits read back.
double as_stored(double x) {
    const std::string text = format_sixteen_digits(x);
    double v = x;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

}  // namespace

ModelState::ModelFileText ModelState::model_file_text() const {
    // The file keeps 16 digits of values and link factors, and reading it
    // computes linked values from those. Writing linked values computed the
    // same way makes the file read back as it was written, so that saving
    // an opened model gives the same text.
    SpectrumModel copy = detached_copy(model);
    for (const SubModelPtr& sp : copy.subspecs)
        for (ParamLink& link : sp->links)
            if (!link.is_free()) link.factor = as_stored(link.factor);
    std::vector<double> stored(values.size());
    std::transform(values.begin(), values.end(), stored.begin(), as_stored);
    copy.update_dependents(stored);
    ModelFileText text;
    text.bytes = copy.file_bytes(stored, flags, lower_bounds, upper_bounds);
    text.entries = std::move(copy.kept_entries);
    return text;
}

void ModelState::write_model_file(const std::filesystem::path& path, const ModelFileText& text) {
    write_file_replacing(path, text.bytes);
    model.kept_entries = text.entries;
    model_undo.mark_saved();
}

void ModelState::save_model(const std::filesystem::path& path) {
    write_model_file(path, model_file_text());
}

}  // namespace ost
