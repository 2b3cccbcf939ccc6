// Records that change what the document consists of: sub-spectra, the
// whole model, distribution sizes, links, named expressions, exclusion
// ranges and the spectrum.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/document/change_records.h"
#include "models/distribution/distribution.h"

namespace ost {

namespace {

// Puts run in place of the count elements that start at first. The two lengths may differ, and
// everything behind the block then shifts: with 10 elements, first 4, count 3 and a run of 5, v
// ends with 12 elements and the old element 7 lands at 9.
template <class T>
void replace_run(std::vector<T>& v, std::size_t first, std::size_t count,
                 const std::vector<T>& run) {
    // The second test subtracts instead of adding first and count, so a very large count cannot
    // wrap round and pass; the first test keeps that subtraction from going below zero. A first
    // equal to the size with count 0 is valid and appends the run.
    if (first > v.size() || count > v.size() - first)
        throw std::out_of_range("index out of range in delete_elements");
    // The range is tested before this point, so a throw leaves v untouched.
    const auto b = v.begin() + static_cast<std::ptrdiff_t>(first);
    v.erase(b, b + static_cast<std::ptrdiff_t>(count));
    // The erase has invalidated b, so the position is worked out again from the start of v.
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(first), run.begin(), run.end());
}

// Overwrites the whole link, source and factor, of one parameter. A position or parameter out of
// range throws from at() before anything is written, and the graph is dropped because it depends
// on the links.
void write_link(SpectrumModel& model, const LinkDesc& d) {
    model.subspecs.at(d.position)->links.at(d.param) = ParamLink{d.source, d.factor};
    model.invalidate_graph();
}

// Adds the links of list that are not in out yet (one per parameter).
void merge_links(std::vector<LinkDesc>& out, const std::vector<LinkDesc>& list) {
    for (const LinkDesc& d : list) {
        // A parameter is recognised by position and param alone, so the first description wins: a
        // later one for the same parameter is left out even when its source or factor differs.
        const bool known = std::any_of(out.begin(), out.end(), [&](const LinkDesc& o) {
            return o.position == d.position && o.param == d.param;
        });
        if (!known) out.push_back(d);
    }
}

// The entries a model file of this version would hold, its values aside;
// nothing when it cannot be written.
std::optional<KWList> file_entries(const SpectrumModel& m, std::span<const double> values,
                                   std::span<const std::uint8_t> flags,
                                   std::span<const double> lower, std::span<const double> upper) {
    // The entries are written into a copy, so the kept_entries of m stay as they are and m can be
    // const.
    SpectrumModel copy(m);
    try {
        copy.write_model_entries(values, flags, lower, upper);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The member of a local object is not moved by a plain return, so without std::move the whole
    // list would be copied.
    return std::move(copy.kept_entries);
}

}  // namespace

// Sets the estimated area and baseline of the model from the spectrum. The negated comparison
// passes true for a scale of zero and for NaN as well, since neither is below zero.
void take_estimate(const SpectrumData& spectrum, SpectrumModel& model) {
    const SpectrumEstimate* e = spectrum.estimate(!(model.scale < 0));
    model.apply_estimates(e->area, e->baseline);
}

// Compares the numbers and flags first and writes the two models out as entries when those agree.
// Models thus count as equal when they would be saved alike, whatever objects they hold.
bool versions_differ(const ModelVersion& a, const ModelVersion& b) {
    if (!same_bits(a.values, b.values) || !same_bits(a.lower, b.lower) ||
        !same_bits(a.upper, b.upper) || !std::ranges::equal(a.flags, b.flags))
        return true;
    const std::optional<KWList> x = file_entries(a.model, a.values, a.flags, a.lower, a.upper);
    // Two empty optionals compare equal, so the test of x is needed: without it two models that
    // cannot be written would pass as the same. With it, a failure on either side counts as a
    // difference.
    return !x || x != file_entries(b.model, b.values, b.flags, b.lower, b.upper);
}

// The factor matters when the link has a source. Two free links with factors 1 and 2 are the same
// link, while two links to one source with those factors differ.
bool same_link(const ParamLink& a, const ParamLink& b) {
    return a.source == b.source && (a.is_free() || same_bits(a.factor, b.factor));
}

// Both ends are passed to std::equal, so lists of different length differ instead of being read
// past their end. The order counts too, which suits lists from expression_links, as they come in
// model order.
bool same_links(const std::vector<LinkDesc>& a, const std::vector<LinkDesc>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const LinkDesc& x, const LinkDesc& y) {
            return x.kind == y.kind && x.position == y.position && x.param == y.param &&
                   same_link({x.source, x.factor}, {y.source, y.factor});
        });
}

// A plain copy of the model still points to the same SubModel objects. Each pointer is therefore
// given its own copy, so that later edits of links or positions in one model do not show up in the
// other.
SpectrumModel detached_copy(const SpectrumModel& m) {
    SpectrumModel copy(m);
    for (SubModelPtr& sp : copy.subspecs) sp = std::make_shared<SubModel>(*sp);
    copy.invalidate_graph();
    return copy;
}

// ---- Expressions and the links to them

std::vector<LinkDesc> expression_links(const SpectrumModel& model) {
    // The list runs by sub-spectrum and then by parameter, and carries the factor too, so
    // write_link can rebuild each link from its entry alone.
    std::vector<LinkDesc> out;
    for (const SubModelPtr& sp : model.subspecs)
        for (std::size_t i = 0; i < sp->links.size(); ++i)
            if (sp->links[i].expression_source())
                out.push_back({sp->links[i].source, LinkKind::expression, sp->position, i,
                               sp->links[i].factor});
    return out;
}

// Makes the expression links of the model exactly those listed. Links to expressions are freed
// first, so one that is missing from the list ends up free; links to parameters stay unless the
// list names the same parameter.
void set_expression_links(SpectrumModel& model, const std::vector<LinkDesc>& links) {
    for (const SubModelPtr& sp : model.subspecs)
        for (ParamLink& link : sp->links)
            if (link.expression_source()) link.source = std::monostate{};
    for (const LinkDesc& d : links) write_link(model, d);
    // With an empty list write_link does not run, yet links may have been freed above, so the
    // graph has to be dropped here as well.
    model.invalidate_graph();
}

// Does the same on the document and then writes the kept values, which belong to the links just
// set; the two arguments must come from the same side of a change.
void set_expression_links(ModelState& doc, const std::vector<LinkDesc>& links,
                          const KeptValues& freed) {
    set_expression_links(doc.model, links);
    freed.write(doc.values);
}

// Keeps names, texts and links together, because a link refers to an expression by its index and
// means nothing without the list in this order.
ExpressionState ExpressionState::of(const SpectrumModel& model) {
    ExpressionState s;
    for (const ModelExpression& e : model.expressions) s.texts.emplace_back(e.name, e.text);
    s.links = expression_links(model);
    return s;
}

// Brings back the kept expressions and the links to them. While names and order still agree, the
// existing entries stay and just the differing texts are replaced; otherwise the list is built
// anew.
void ExpressionState::restore(SpectrumModel& m) const {
    // The size test comes first and also guards the loop: with different sizes it does not run, so
    // m.expressions[i] stays in range.
    bool same_names = m.expressions.size() == texts.size();
    for (std::size_t i = 0; same_names && i < texts.size(); ++i)
        same_names = m.expressions[i].name == texts[i].first;
    // The texts first, then one compile of them all: each text may read
    // any other.
    bool changed = !same_names;
    if (same_names) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (m.expressions[i].text == texts[i].second) continue;
            m.expressions[i].text = texts[i].second;
            changed = true;
        }
    } else {
        m.expressions.clear();
        for (const auto& [name, text] : texts) {
            ModelExpression& e = m.expressions.emplace_back();
            e.name = name;
            e.text = text;
        }
    }
    // Skipped when names and texts were already as kept, since nothing would compile differently.
    if (changed) m.compile_all_expressions();
    // The links come last, because their sources are indices into the list that may just have been
    // rebuilt.
    set_expression_links(m, links);
}

// ---- Adding and removing a sub-spectrum

ModelState::ChangeRecordModel::ChangeRecordModel(ModelState& doc, SubSpecPtr subspec,
                                                 std::size_t position)
    : ChangeRecordBase(FitEffect::ends_results),
      subspec_(std::move(subspec)),
      position_(position) {}

// Takes the sub-spectrum out together with its block in each of the five parameter arrays, which
// must keep the same length and order. It serves the constructor of the delete record as well as
// later steps.
void ModelState::ChangeRecordModel::remove(ModelState& doc) {
    // The offset has to be read before remove_subspec, after which position_ no longer refers to
    // this sub-spectrum.
    const std::size_t first = doc.model.subspecs.at(position_)->first_param;
    const std::size_t k = subspec_->paramCount();
    doc.model.remove_subspec(position_);
    delete_elements(doc.values, first, k);
    delete_elements(doc.shown_values, first, k);
    delete_elements(doc.lower_bounds, first, k);
    delete_elements(doc.upper_bounds, first, k);
    delete_elements(doc.flags, first, k);
    doc.reset_fit_matrices();
    // Without a kept state this is the first removal, so the expressions are recorded as it leaves
    // them. Later removals put exactly that state back instead of relying on its being worked out
    // the same way again.
    if (has_absent_) {
        absent_.restore(doc.model);
    } else {
        absent_ = ExpressionState::of(doc.model);
        has_absent_ = true;
    }
    // The values go in after the links are settled. During the constructor of the delete record
    // freed_ is not filled yet; it is built from the result of this call.
    freed_.before().write(doc.values);
}

// The counterpart of remove: puts the sub-spectrum back, opens its block in the arrays, fills it
// from the record, then restores links, expressions and freed values in that order.
void ModelState::ChangeRecordModel::insert(ModelState& doc) {
    SpectrumModel& m = doc.model;
    m.insert_subspec(position_, subspec_);
    SubModel& sub = *m.subspecs.at(position_);
    // The first insertion of an added model keeps the colour the sub-spectrum has then, and later
    // ones put it back, so a redo does not change it.
    if (has_color_) {
        sub.color = color_;
    } else {
        color_ = sub.color;
        has_color_ = true;
    }
    const std::size_t first = sub.first_param;
    const std::size_t k = sub.param_count;
    // The arrays of doubles get room first and are filled below. With first 10 and k 5, the old
    // element 10 moves to 15 and elements 10 to 14 are free for the block.
    insert_zero_elements(doc.values, first, k);
    insert_zero_elements(doc.shown_values, first, k);
    insert_zero_elements(doc.lower_bounds, first, k);
    insert_zero_elements(doc.upper_bounds, first, k);
    // std::vector::insert does not test its position, so an offset past the end must be caught
    // before the iterator is formed.
    if (first > doc.flags.size()) throw std::out_of_range("index out of range in insert_elements");
    doc.flags.insert(doc.flags.begin() + static_cast<std::ptrdiff_t>(first), flags_.begin(),
                     flags_.end());
    doc.reset_fit_matrices();
    const auto at = static_cast<std::ptrdiff_t>(first);
    // The copies have no bounds test of their own. They fit because the record holds k values: the
    // add constructor refuses other sizes and the delete constructor slices k elements.
    std::copy(values_.begin(), values_.end(), doc.values.begin() + at);
    // The record keeps one set of values, so the shown values start out equal to the actual ones.
    std::copy(values_.begin(), values_.end(), doc.shown_values.begin() + at);
    std::copy(lower_.begin(), lower_.end(), doc.lower_bounds.begin() + at);
    std::copy(upper_.begin(), upper_.end(), doc.upper_bounds.begin() + at);
    // These come before the expression state, whose restore frees the expression links and writes
    // its own list; the links to parameters written here are not touched by that first step.
    for (const LinkDesc& d : links_) write_link(m, d);
    if (has_present_) {
        present_.restore(m);
    } else {
        present_ = ExpressionState::of(m);
        has_present_ = true;
    }
    freed_.after().write(doc.values);
}

// A position past the end is cut to the number of sub-spectra, so 7 in a model of 3 becomes 3 and
// the new one is appended.
ModelState::ChangeRecordAddModel::ChangeRecordAddModel(
    ModelState& doc, std::size_t position, SubSpecPtr subspec, std::vector<double> values,
    std::vector<std::uint8_t> flags, std::vector<double> lower, std::vector<double> upper)
    : ChangeRecordModel(doc, std::move(subspec), std::min(position, doc.model.subspecs.size())) {
    const std::size_t k = subspec_->paramCount();
    // Tested before the document is touched, so wrong sizes leave it as it was.
    if (values.size() != k || flags.size() != k || lower.size() != k || upper.size() != k)
        throw std::invalid_argument("ChangeRecordAddModel: one value per parameter expected");
    values_ = std::move(values);
    flags_ = std::move(flags);
    lower_ = std::move(lower);
    upper_ = std::move(upper);
    // Taken before the insertion, so that the first undo already restores this state instead of
    // recording a new one.
    absent_ = ExpressionState::of(doc.model);
    has_absent_ = true;
    // This must be read before insert, since freed_ is built from the state before and the
    // document after it.
    const FreedValues::Followed before = FreedValues::Followed::of(doc);
    insert(doc);
    freed_ = FreedValues(before, doc);
}

// Hands the sub-spectrum's pointer to the base, so the record still holds it once the model has
// let it go. Everything else that insert needs is copied here before remove runs; a bad position
// throws from at() first.
ModelState::ChangeRecordDelModel::ChangeRecordDelModel(ModelState& doc, std::size_t position)
    : ChangeRecordModel(doc, doc.model.subspecs.at(position)->subspec, position) {
    const SpectrumModel& m = doc.model;
    const SubModel& sub = *m.subspecs[position];
    const std::size_t first = sub.first_param;
    const std::size_t k = subspec_->paramCount();
    values_ = slice_of(doc.values, first, k);
    lower_ = slice_of(doc.lower_bounds, first, k);
    upper_ = slice_of(doc.upper_bounds, first, k);
    flags_ = slice_of(doc.flags, first, k);
    color_ = sub.color;
    has_color_ = true;
    links_ = m.links_of_submodel(sub);
    present_ = ExpressionState::of(m);
    has_present_ = true;
    const FreedValues::Followed before = FreedValues::Followed::of(doc);
    remove(doc);
    // Seen from this record, the sub-spectrum is there before and gone after, the other way round
    // than for an added one. Reversing lets remove use before() and insert use after() in both
    // records.
    freed_ = FreedValues(before, doc).reversed();
}

// Keeps just the two positions and does not move anything itself. Undo relies on moving from to_
// to from_ being the exact reverse: a move from 1 to 3 is undone by one from 3 to 1.
ModelState::ChangeRecordMoveModel::ChangeRecordMoveModel(ModelState& doc, std::size_t from,
                                                         std::size_t to)
    : ChangeRecordBase(FitEffect::ends_results), from_(from), to_(to) {}

void ModelState::ChangeRecordMoveModel::undo(ModelState& doc) { doc.move_subspec(to_, from_); }

void ModelState::ChangeRecordMoveModel::redo(ModelState& doc) { doc.move_subspec(from_, to_); }

// ---- The whole model

ModelState::ChangeRecordWholeModel::ChangeRecordWholeModel(ModelState& doc,
                                                           const SpectrumModel& new_model,
                                                           std::vector<double> new_values,
                                                           std::vector<std::uint8_t> new_flags,
                                                           std::vector<double> new_lower,
                                                           std::vector<double> new_upper)
    : ChangeRecordBase(FitEffect::ends_results),
      old_{doc.values, doc.lower_bounds, doc.upper_bounds, doc.flags, detached_copy(doc.model)},
      new_{std::move(new_values), std::move(new_lower), std::move(new_upper), std::move(new_flags),
           detached_copy(new_model)} {
    // The sizes are compared with the model that was just copied, before the document is changed.
    const std::size_t n = new_.model.param_count();
    if (new_.values.size() != n || new_.flags.size() != n || new_.lower.size() != n ||
        new_.upper.size() != n)
        throw std::invalid_argument("ChangeRecordWholeModel: one value per parameter expected");
    // Must be worked out before redo, while the result still decides whether the document is
    // touched at all.
    changes_ = versions_differ({old_.model, old_.values, old_.lower, old_.upper, old_.flags},
                               {new_.model, new_.values, new_.lower, new_.upper, new_.flags});
    // A version that changes nothing is not put in: the document keeps its
    // sub-spectra, which earlier records undo and redo.
    if (changes_) redo(doc);
}

// Hands the document fresh copies of a version. Both versions stay in the record for further
// steps, so sharing sub-spectra with the document would let later edits change what undo brings
// back.
void ModelState::ChangeRecordWholeModel::put(ModelState& doc, const Version& v) const {
    SpectrumModel m = detached_copy(v.model);
    // Has to run before put_model, while doc.model still holds the entries of the model being
    // replaced.
    keep_spectrum_entry(m.kept_entries, doc.model.kept_entries, old_.model.kept_entries,
                        new_.model.kept_entries);
    // The spectrum may have changed since the version was kept.
    take_estimate(doc.spectrum, m);
    // The values are passed twice: the second set becomes the shown values, which this record does
    // not keep separately.
    doc.put_model(std::move(m), std::vector(v.values), std::vector(v.values), std::vector(v.flags),
                  std::vector(v.lower), std::vector(v.upper));
}

void ModelState::ChangeRecordWholeModel::undo(ModelState& doc) { put(doc, old_); }

void ModelState::ChangeRecordWholeModel::redo(ModelState& doc) { put(doc, new_); }

// ---- An added model file

ModelState::ChangeRecordAddModelFile::ChangeRecordAddModelFile(
    ModelState& doc, SpectrumModel new_model, std::vector<double> new_values,
    std::vector<double> new_shown, std::vector<std::uint8_t> new_flags,
    std::vector<double> new_lower, std::vector<double> new_upper)
    : ChangeRecordBase(FitEffect::ends_results), new_{std::move(new_model), std::move(new_values),
                                                      std::move(new_shown), std::move(new_lower),
                                                      std::move(new_upper), std::move(new_flags)} {
    // Runs before redo, so a mismatch throws with the document unchanged.
    const std::size_t n = new_.model.param_count();
    if (new_.values.size() != n || new_.shown.size() != n || new_.flags.size() != n ||
        new_.lower.size() != n || new_.upper.size() != n)
        throw std::invalid_argument("ChangeRecordAddModelFile: one value per parameter expected");
    // The comparison must come before redo, which moves new_ into the document and leaves nothing
    // in it to compare. Unlike the whole-model record, this one puts its version in even when
    // nothing differs.
    changes_ =
        versions_differ({new_.model, new_.values, new_.lower, new_.upper, new_.flags},
                        {doc.model, doc.values, doc.lower_bounds, doc.upper_bounds, doc.flags});
    redo(doc);
}

// The stack undoes and redoes a record only on the state it left, so the
// two versions change places with the document's instead of being copied.
void ModelState::ChangeRecordAddModelFile::exchange(ModelState& doc, Version& put,
                                                    Version& keep) noexcept {
    // The document's state must be moved out first, as put_model overwrites it. Afterwards keep is
    // filled and put is hollow until the next step in the other direction, so the two must be
    // different versions.
    keep.model = std::move(doc.model);
    keep.values = std::move(doc.values);
    keep.shown = std::move(doc.shown_values);
    keep.lower = std::move(doc.lower_bounds);
    keep.upper = std::move(doc.upper_bounds);
    keep.flags = std::move(doc.flags);
    doc.put_model(std::move(put.model), std::move(put.values), std::move(put.shown),
                  std::move(put.flags), std::move(put.lower), std::move(put.upper));
}

// The entry that names the spectrum stays as the document has it: the
// record adds none, and a save since it wrote the entry outside the history.
void ModelState::ChangeRecordAddModelFile::undo(ModelState& doc) {
    // The estimate is taken again because the spectrum may have changed since. Both steps prepare
    // old_ before the exchange, which moves doc.model, with the entries read here, out of the
    // document.
    take_estimate(doc.spectrum, old_.model);
    keep_spectrum_entry(old_.model.kept_entries, doc.model.kept_entries);
    exchange(doc, old_, new_);
}

void ModelState::ChangeRecordAddModelFile::redo(ModelState& doc) {
    take_estimate(doc.spectrum, new_.model);
    keep_spectrum_entry(new_.model.kept_entries, doc.model.kept_entries);
    exchange(doc, new_, old_);
}

// ---- Point count of a distribution

namespace {

// The distribution whose size decides: the source when the distribution is
// linked as a whole to another distribution, else itself.
SubModel* resize_source(const SpectrumModel& m, std::size_t position) {
    // Expects a valid position, which the resize constructor tests. It looks one link up and no
    // further, and a link to something that is not a distribution leaves the sub-spectrum as its
    // own source.
    SubModel* t = m.subspecs[position].get();
    if (const auto link = t->dist_link())
        if (SubModel* s = m.subspecs.at(link->position).get(); s->is_distribution()) return s;
    return t;
}

}  // namespace

ModelState::ChangeRecordResizeDist::ChangeRecordResizeDist(ModelState& doc, std::size_t position,
                                                           std::size_t n)
    : ChangeRecordBase(FitEffect::ends_results), position_(position), n_(n) {
    const SpectrumModel& m = doc.model;
    // Returning with blocks_ empty makes a record whose undo and redo do nothing; the same happens
    // below when the size is already right.
    if (position >= m.subspecs.size() || !m.subspecs[position]->is_distribution()) return;
    if (n < 2 || n > Distribution::max_points)
        throw std::runtime_error("Invalid number of distribution points");
    // If distribution 2 is linked to 0, asking to resize 2 resizes 0, and with it 2 and the others
    // that are linked to 0.
    const SubModel* source = resize_source(m, position);

    // The source and every distribution linked to it take the new size.
    std::vector<const SubModel*> affected{source};
    for (const SubModelPtr& sp : m.subspecs)
        if (sp.get() != source && sp->dist_link() &&
            sp->dist_link_source().position == source->position)
            affected.push_back(sp.get());
    // Each affected distribution is looked at, not just the source, so one that differs from n
    // still gets a resize.
    if (std::all_of(affected.begin(), affected.end(),
                    [n](const SubModel* s) { return s->point_count() == n; }))
        return;
    // Sorted by position so that the blocks come in the order of their place in the arrays; undo
    // and redo walk them from the back and depend on it.
    std::sort(affected.begin(), affected.end(),
              [](const SubModel* a, const SubModel* b) { return a->position < b->position; });
    // Keeps each block whole before the resize. Resampling loses the original points, so undo
    // cannot compute them back and needs these copies.
    for (const SubModel* sub : affected) {
        const std::size_t f = sub->first_param;
        const std::size_t k = sub->param_count;
        const Distribution& d = *distribution_of(sub->subspec.get());
        blocks_.push_back({sub->position, slice_of(doc.values, f, k),
                           slice_of(doc.shown_values, f, k), slice_of(doc.lower_bounds, f, k),
                           slice_of(doc.upper_bounds, f, k), slice_of(doc.flags, f, k),
                           d.point_weights(), d.info_ranges()});
        // The links of several blocks are merged, so one that is listed for two of them is kept
        // once.
        merge_links(links_, m.links_of_submodel(*sub));
    }
    // Texts that name removed points stop compiling, which frees the links to them.
    merge_links(links_, expression_links(m));
    // Again read before the change, as freed_ compares it with the document after redo.
    const FreedValues::Followed before = FreedValues::Followed::of(doc);
    redo(doc);
    freed_ = FreedValues(before, doc);
}

// Gives offset and length of each block as the model has them at the moment of the call. Callers
// take it before resizing, because the arrays they still have to edit follow the old layout.
std::vector<std::pair<std::size_t, std::size_t>> ModelState::ChangeRecordResizeDist::layout(
    const SpectrumModel& m) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Block& b : blocks_)
        out.emplace_back(m.subspecs[b.position]->first_param, m.subspecs[b.position]->param_count);
    return out;
}

// Resizes the linked distributions, then brings the shown values, links and expressions into line.
// The constructor uses it for the first run, when resampled_ and freed_ are still to be filled.
void ModelState::ChangeRecordResizeDist::redo(ModelState& doc) {
    if (blocks_.empty()) return;
    SpectrumModel& m = doc.model;
    const std::vector<std::pair<std::size_t, std::size_t>> old_layout = layout(m);
    // The resize works on a copy of the values, and the document takes it over once the call has
    // returned.
    std::vector<double> work = doc.values;
    m.resize_linked_distributions(*resize_source(m, position_), n_, work, &doc.lower_bounds,
                                  &doc.upper_bounds, &doc.flags);
    doc.values = std::move(work);
    // The points are resampled from values that may have followed links
    // under another isotope: again they are those first resampled.
    if (has_resampled_) {
        resampled_.write(doc.values);
    } else {
        // First run: the resampled values are kept under their absolute indices. These fit a later
        // redo because it starts from the same layout.
        for (const Block& b : blocks_) {
            const SubModel& sub = *m.subspecs[b.position];
            for (std::size_t i = sub.first_param; i < sub.first_param + sub.param_count; ++i)
                resampled_.keep(i, doc.values[i]);
        }
        has_resampled_ = true;
    }
    // The shown values follow the same layout; resized blocks show the
    // resampled values.
    for (std::size_t i = blocks_.size(); i-- > 0;) {
        const SubModel& sub = *m.subspecs[blocks_[i].position];
        replace_run(doc.shown_values, old_layout[i].first, old_layout[i].second,
                    slice_of(doc.values, sub.first_param, sub.param_count));
    }
    // Links into points that no longer exist would read past the block.
    for (const SubModelPtr& sp : m.subspecs)
        for (ParamLink& link : sp->links)
            if (const ParamRef* src = link.param_source();
                src && src->param >= m.subspecs.at(src->position)->param_count)
                link.source = std::monostate{};
    // The order counts: the area expressions are rebuilt before the texts compile, and compiling
    // tells which expression links have to be freed. The freed values are written once the links
    // are final.
    m.rebuild_area_expressions();
    m.compile_all_expressions();
    m.reset_uncompiled_expression_links();
    freed_.after().write(doc.values);
    doc.reset_fit_matrices();
}

// Resizes the distributions back and overwrites their blocks with the kept ones, then restores the
// links and recompiles the texts.
void ModelState::ChangeRecordResizeDist::undo(ModelState& doc) {
    if (blocks_.empty()) return;
    SpectrumModel& m = doc.model;
    // Read before the loop below changes the model, since the document's arrays still have the
    // resized blocks.
    const std::vector<std::pair<std::size_t, std::size_t>> new_layout = layout(m);
    // Each block back to its own size; values, weights and links come from
    // the record, so the resampled ones are thrown away.
    std::vector<double> scratch = doc.values;
    for (const Block& b : blocks_) {
        // The kept weights give the old number of points. No bounds or flags are passed and the
        // values are a scratch copy, so the document's arrays keep the new layout until the next
        // loop replaces their blocks.
        m.resize_distribution_points(*m.subspecs[b.position], b.weights.size(), scratch, nullptr,
                                     nullptr, nullptr);
        Distribution& d = *distribution_of(m.subspecs[b.position]->subspec.get());
        // The weights and ranges can go in now that the distribution has its old number of points
        // again.
        d.set_point_weights(b.weights);
        d.set_info_ranges(b.info_ranges);
    }
    // Also from the back, so the offsets in new_layout stay right for the blocks still to come.
    for (std::size_t i = blocks_.size(); i-- > 0;) {
        const auto [f, k] = new_layout[i];
        replace_run(doc.values, f, k, blocks_[i].values);
        replace_run(doc.shown_values, f, k, blocks_[i].shown);
        replace_run(doc.lower_bounds, f, k, blocks_[i].lower);
        replace_run(doc.upper_bounds, f, k, blocks_[i].upper);
        replace_run(doc.flags, f, k, blocks_[i].flags);
    }
    // The list holds the links recorded for the resized blocks and the expression links of the
    // whole model, so those that redo freed for either reason come back.
    for (const LinkDesc& d : links_) write_link(m, d);
    m.rebuild_area_expressions();
    m.compile_all_expressions();
    freed_.before().write(doc.values);
    doc.reset_fit_matrices();
}

// ---- Links of parameters

void check_link(const SpectrumModel& m, const LinkDesc& d) {
    // Throws unless the link could be set as described. Indices start at 0, so parameter 3 of a
    // sub-spectrum with 3 parameters is already invalid.
    if (d.position >= m.subspecs.size() || d.param >= m.subspecs[d.position]->param_count)
        throw std::runtime_error("Invalid variable index");
    // The kind must agree with what the source holds: a parameter reference goes with
    // LinkKind::param and an index with LinkKind::expression. Any mix of the two is refused.
    const bool ok = [&] {
        if (const auto* ref = std::get_if<ParamRef>(&d.source))
            return d.kind == LinkKind::param && ref->position < m.subspecs.size() &&
                   ref->param < m.subspecs[ref->position]->param_count;
        // A link to a text that does not compile would not read back.
        if (const auto* e = std::get_if<std::size_t>(&d.source))
            return d.kind == LinkKind::expression && *e < m.expressions.size() &&
                   m.expressions[*e].compiled;
        // A source that is neither, such as a free one, is no link to add.
        return false;
    }();
    if (!ok) throw std::runtime_error("Invalid reference to a linked variable");
}

namespace {

ParamLink& link_of(SpectrumModel& m, const LinkDesc& d) {
    return m.subspecs.at(d.position)->links.at(d.param);
}

}  // namespace

// Keeps the parameter's value and its present link before the derived constructors change them;
// undo and redo work from these two.
ModelState::ChangeRecordLink::ChangeRecordLink(ModelState& doc, const LinkDesc& link)
    : ChangeRecordBase(FitEffect::stops_fit), link_(link), value_(0) {
    const SubModel& sub = *doc.model.subspecs.at(link.position);
    value_ = doc.values.at(sub.first_param + link.param);
    previous_ = sub.links.at(link.param);
}

// Writes the values recorded when the link was made instead of computing the dependents again, so
// a redo gives the same numbers.
void ModelState::ChangeRecordLink::apply_link(ModelState& doc) {
    link_of(doc.model, link_) = ParamLink{link_.source, link_.factor};
    doc.model.invalidate_graph();
    changes_.write_after(doc.values);
}

void ModelState::ChangeRecordLink::remove_link(ModelState& doc) {
    link_of(doc.model, link_) = previous_;
    doc.model.invalidate_graph();
    changes_.write_before(doc.values);
    // A parameter that was linked before gets its value from that link, whereas a free one has no
    // other source for it than value_.
    if (previous_.is_free()) write_value(doc);
}

// The index is worked out at each call as the sub-spectrum's offset plus the parameter: with
// first_param 12 and param 3 it is element 15.
void ModelState::ChangeRecordLink::write_value(ModelState& doc) const {
    doc.values.at(doc.model.subspecs.at(link_.position)->first_param + link_.param) = value_;
}

// The comma expression runs check_link before the base constructor reads the document, so a bad
// link is reported with the messages of check_link and nothing has changed yet.
ModelState::ChangeRecordAddLink::ChangeRecordAddLink(ModelState& doc, const LinkDesc& link)
    : ChangeRecordLink(doc, (check_link(doc.model, link), link)) {
    // All values are copied, as a new link can move other parameters that depend on this one, not
    // just its own.
    const std::vector<double> before = doc.values;
    link_of(doc.model, link_) = ParamLink{link_.source, link_.factor};
    doc.model.invalidate_graph();
    doc.update_dependents();
    changes_ = ValueChanges(before, doc.values);
}

// Setting the same link again still counts as a change when updating the dependents moved a value.
bool ModelState::ChangeRecordAddLink::changes_document() const {
    return !same_link(previous_, ParamLink{link_.source, link_.factor}) || !changes_.empty();
}

// The base has kept the value and the old link by now, so redo can serve as the first run.
ModelState::ChangeRecordDelLink::ChangeRecordDelLink(ModelState& doc, const LinkDesc& link)
    : ChangeRecordLink(doc, link) {
    redo(doc);
}

// The link gives the value again.
void ModelState::ChangeRecordDelLink::undo(ModelState& doc) {
    link_of(doc.model, link_) = previous_;
    doc.model.invalidate_graph();
}

// The value stays what the link made it when the record was made.
void ModelState::ChangeRecordDelLink::redo(ModelState& doc) {
    // The factor stays on the freed link; same_link ignores it there.
    link_of(doc.model, link_) = ParamLink{std::monostate{}, previous_.factor};
    doc.model.invalidate_graph();
    write_value(doc);
}

// ---- Links of whole distributions

ModelState::ChangeRecordLinkDist::ChangeRecordLinkDist(ModelState& doc, std::size_t source,
                                                       std::size_t target, double factor)
    : ChangeRecordBase(FitEffect::stops_fit), source_(source), target_(target), factor_(factor) {
    // The first shape_param_count links belong to the shape and the rest to the points. With 3
    // shape parameters and 20 points, links 3 to 22 are kept. A target out of range leaves the
    // list empty.
    if (target < doc.model.subspecs.size()) {
        const SubModel& t = *doc.model.subspecs[target];
        point_links_.assign(t.links.begin() + static_cast<std::ptrdiff_t>(t.shape_param_count),
                            t.links.end());
    }
}

void ModelState::ChangeRecordLinkDist::write_point_links(
    ModelState& doc, const std::vector<ParamLink>& links) const {
    if (target_ >= doc.model.subspecs.size()) return;
    SubModel& t = *doc.model.subspecs[target_];
    // The lists must match in length, otherwise the copy would run past the end of the target's
    // links; in that case nothing is written.
    if (t.links.size() != t.shape_param_count + links.size()) return;
    std::copy(links.begin(), links.end(),
              t.links.begin() + static_cast<std::ptrdiff_t>(t.shape_param_count));
    doc.model.invalidate_graph();
}

// Equal source and target stand for a locked shape, made from the distribution's own values.
// Otherwise the target is linked to the source, and the dependents are brought up to date at once.
void ModelState::ChangeRecordLinkDist::link(ModelState& doc) {
    if (source_ == target_) {
        doc.model.lock_distribution_shape(target_, doc.values);
    } else {
        doc.model.link_distribution(source_, target_, factor_);
        doc.update_dependents();
    }
}

ModelState::ChangeRecordAddLinkDist::ChangeRecordAddLinkDist(ModelState& doc, std::size_t source,
                                                             std::size_t target, double factor)
    : ChangeRecordLinkDist(doc, source, target, factor), values_(doc.values) {
    // values_ and point_links_ were taken by the initialisers, so both show the state before the
    // link.
    link(doc);
    changes_ = !same_bits(values_, doc.values);
    if (target_ < doc.model.subspecs.size()) {
        const SubModel& t = *doc.model.subspecs[target_];
        const auto now = t.links.begin() + static_cast<std::ptrdiff_t>(t.shape_param_count);
        // Values alone do not tell: points that already matched the source keep their values, yet
        // their links are new.
        changes_ = changes_ || !std::equal(now, t.links.end(), point_links_.begin(),
                                           point_links_.end(), same_link);
        // Kept so that redo writes these very links back and does not have to derive them from the
        // current values.
        linked_.assign(now, t.links.end());
    }
}

// After the unlink the earlier point links are written back and the full set of values replaced,
// which needs the document to have the same parameters as when the record was made.
void ModelState::ChangeRecordAddLinkDist::undo(ModelState& doc) {
    doc.model.unlink_distribution(target_);
    write_point_links(doc, point_links_);
    doc.values = values_;
}

// A locked shape's factors came from the values when the record was made.
void ModelState::ChangeRecordAddLinkDist::redo(ModelState& doc) { write_point_links(doc, linked_); }

ModelState::ChangeRecordDelLinkDist::ChangeRecordDelLinkDist(ModelState& doc, std::size_t source,
                                                             std::size_t target, double factor)
    : ChangeRecordLinkDist(doc, source, target, factor) {
    // With no point link to write back, undo has to make the link anew from source, target and
    // factor. An empty list also counts as free throughout.
    relink_ = std::all_of(point_links_.begin(), point_links_.end(),
                          [](const ParamLink& l) { return l.is_free(); });
    // On this first run freed_ is still empty, so redo just unlinks and the values it leaves can
    // be collected below.
    redo(doc);
    // The points that followed, as the unlink leaves them.
    if (target_ >= doc.model.subspecs.size()) return;
    const SubModel& t = *doc.model.subspecs[target_];
    for (std::size_t k = 0; k < point_links_.size(); ++k) {
        // When some points had links, the others were free already and their values are not this
        // record's business. With relink_ set, each point is kept.
        if (!relink_ && point_links_[k].is_free()) continue;
        const std::size_t i = t.first_param + t.shape_param_count + k;
        if (i < doc.values.size()) freed_.keep(i, doc.values[i]);
    }
}

void ModelState::ChangeRecordDelLinkDist::undo(ModelState& doc) {
    if (relink_)
        link(doc);
    else
        write_point_links(doc, point_links_);
}

// The kept values are written over what the unlink leaves, so a redo ends with the same numbers as
// the first run.
void ModelState::ChangeRecordDelLinkDist::redo(ModelState& doc) {
    doc.model.unlink_distribution(target_);
    freed_.write(doc.values);
}

// ---- Named expressions

ModelState::ChangeRecordExpr::ChangeRecordExpr(ModelState& doc, std::u16string name,
                                               std::u16string text, std::size_t index,
                                               FitEffect effect)
    : ChangeRecordBase(effect), name_(std::move(name)), text_(std::move(text)), index_(index) {}

void ModelState::ChangeRecordExpr::insert_expression_apply(ModelState& doc) {
    doc.model.insert_expression(index_, name_, text_);
}

// Links hold indices, so those behind the deleted expression move down by one. When 2 is deleted,
// a link to 2 becomes free, one to 5 becomes 4 and one to 1 stays.
void ModelState::ChangeRecordExpr::delete_expression_apply(ModelState& doc) {
    SpectrumModel& m = doc.model;
    for (const SubModelPtr& sp : m.subspecs) {
        for (ParamLink& link : sp->links) {
            std::size_t* e = std::get_if<std::size_t>(&link.source);
            if (!e) continue;
            if (*e == index_)
                link.source = std::monostate{};
            else if (*e > index_)
                --*e;
        }
    }
    m.expressions.erase(m.expressions.begin() + static_cast<std::ptrdiff_t>(index_));
    m.invalidate_graph();
    // Texts may read one another, so those that named the deleted expression have to be compiled
    // again.
    m.compile_all_expressions();
}

// First run, from the constructors: it records the links on both sides of the change.
// links_before_ is numbered by the old list and links_after_ by the new one, so neither fits the
// other list.
void ModelState::ChangeRecordExpr::apply_first(ModelState& doc, bool insert) {
    links_before_ = expression_links(doc.model);
    if (insert)
        insert_expression_apply(doc);
    else
        delete_expression_apply(doc);
    // A name that comes can shadow another or close a cycle, one that goes
    // leaves texts naming it.
    doc.model.reset_uncompiled_expression_links();
    links_after_ = expression_links(doc.model);
    // Built once both lists are known and before the expressions are settled.
    freed_ = FreedValues(links_before_, links_after_, doc);
    doc.settle_expressions();
}

// Later runs: changes the list and then sets recorded links instead of finding again which ones to
// free. The links must come second, because their indices belong to the changed list; back selects
// those from before the change.
void ModelState::ChangeRecordExpr::apply_again(ModelState& doc, bool insert, bool back) {
    if (insert)
        insert_expression_apply(doc);
    else
        delete_expression_apply(doc);
    if (back)
        set_expression_links(doc, links_before_, freed_.before());
    else
        set_expression_links(doc, links_after_, freed_.after());
    doc.settle_expressions();
}

// An index past the end appends: 9 with 4 expressions becomes 4.
ModelState::ChangeRecordAddExpr::ChangeRecordAddExpr(ModelState& doc, std::size_t index,
                                                     std::u16string name, std::u16string text)
    : ChangeRecordExpr(doc, std::move(name), std::move(text),
                       std::min(index, doc.model.expressions.size())) {
    apply_first(doc, true);
}

// Name and text are copied out of the model before the deletion, so that undo can insert them
// again.
ModelState::ChangeRecordDelExpr::ChangeRecordDelExpr(ModelState& doc, std::size_t index,
                                                     FitEffect effect)
    : ChangeRecordExpr(doc, doc.model.expressions.at(index).name,
                       doc.model.expressions.at(index).text, index, effect) {
    apply_first(doc, false);
}

ModelState::ChangeRecordReplaceExpr::ChangeRecordReplaceExpr(ModelState& doc,
                                                             std::u16string new_name,
                                                             std::u16string new_text,
                                                             std::size_t index)
    : ChangeRecordBase(FitEffect::stops_fit),
      old_name_(doc.model.expressions.at(index).name),
      old_text_(doc.model.expressions.at(index).text),
      new_name_(std::move(new_name)),
      new_text_(std::move(new_text)),
      index_(index),
      links_before_(expression_links(doc.model)) {
    // The old name, text and links were taken by the initialisers, before this call overwrites
    // them.
    doc.model.replace_expression(index_, new_name_, new_text_);
    links_after_ = expression_links(doc.model);
    freed_ = FreedValues(links_before_, links_after_, doc);
    doc.settle_expressions();
}

// Equal name and text do not settle it, since the replacement may still have altered the links to
// expressions.
bool ModelState::ChangeRecordReplaceExpr::changes_document() const {
    return old_name_ != new_name_ || old_text_ != new_text_ ||
           !same_links(links_before_, links_after_);
}

void ModelState::ChangeRecordReplaceExpr::undo(ModelState& doc) {
    doc.model.replace_expression(index_, old_name_, old_text_);
    // The recorded links are set after the replacement, so they stand whatever it did to the
    // links.
    set_expression_links(doc, links_before_, freed_.before());
    doc.settle_expressions();
}

void ModelState::ChangeRecordReplaceExpr::redo(ModelState& doc) {
    doc.model.replace_expression(index_, new_name_, new_text_);
    set_expression_links(doc, links_after_, freed_.after());
    doc.settle_expressions();
}

// The move is made: the links it left to texts that stopped compiling
// are numbered as after it, and undo puts them back before moving back.
ModelState::ChangeRecordMoveExpr::ChangeRecordMoveExpr(ModelState& doc, std::size_t from,
                                                       std::size_t to)
    : ChangeRecordBase(FitEffect::stops_fit),
      from_(from),
      to_(to),
      links_before_(expression_links(doc.model)) {
    // The difference between the two lists is what this call frees, so links_before_ has to be
    // read ahead of it.
    doc.model.reset_uncompiled_expression_links();
    links_after_ = expression_links(doc.model);
    freed_ = FreedValues(links_before_, links_after_, doc);
    doc.settle_expressions();
}

bool ModelState::ChangeRecordMoveExpr::changes_document() const {
    return from_ != to_ || !same_links(links_before_, links_after_);
}

void ModelState::ChangeRecordMoveExpr::undo(ModelState& doc) {
    // links_before_ uses the numbering after the move, so it goes in while the list still has that
    // order. After a move from 0 to 2 the expression is 2 in that list; written after moving back,
    // the link would name whichever expression is then at 2.
    set_expression_links(doc, links_before_, freed_.before());
    doc.model.move_expression(to_, from_);
    doc.settle_expressions();
}

void ModelState::ChangeRecordMoveExpr::redo(ModelState& doc) {
    // Here the move comes first, because links_after_ is numbered as the list stands after it.
    doc.model.move_expression(from_, to_);
    set_expression_links(doc, links_after_, freed_.after());
    doc.settle_expressions();
}

// ---- Exclusion ranges

ModelState::ChangeRecordXR::ChangeRecordXR(const ModelState& doc)
    : ChangeRecordBase(FitEffect::ends_results), before_(doc.model.xranges) {}

// The last step of each derived constructor, once its change is complete. The ranges from before
// were already copied by the base constructor.
void ModelState::ChangeRecordXR::keep_after(const ModelState& doc) { after_ = doc.model.xranges; }

// Number, order and both bounds of the ranges must agree for the record to count as no change.
bool ModelState::ChangeRecordXR::changes_document() const {
    return !std::equal(before_.begin(), before_.end(), after_.begin(), after_.end(),
                       [](const XRange& a, const XRange& b) {
                           return same_bits(a.from, b.from) && same_bits(a.to, b.to);
                       });
}

void ModelState::ChangeRecordXR::undo(ModelState& doc) {
    // A copy is assigned, so the record keeps its list for the next undo.
    doc.model.xranges = before_;
    doc.model.normalize_xranges();
}

void ModelState::ChangeRecordXR::redo(ModelState& doc) {
    doc.model.xranges = after_;
    doc.model.normalize_xranges();
}

ModelState::ChangeRecordAddXR::ChangeRecordAddXR(ModelState& doc, double from, double to)
    : ChangeRecordXR(doc) {
    doc.model.xranges.push_back({from, to});
    doc.model.normalize_xranges();
    // What is kept is the list after normalizing, not the range as it was given, so redo starts
    // from the result.
    keep_after(doc);
}

ModelState::ChangeRecordDelXR::ChangeRecordDelXR(ModelState& doc, double from, double to)
    : ChangeRecordXR(doc) {
    doc.model.remove_xrange(from, to);
    keep_after(doc);
}

ModelState::ChangeRecordDelXRAll::ChangeRecordDelXRAll(ModelState& doc) : ChangeRecordXR(doc) {
    doc.model.xranges.clear();
    keep_after(doc);
}

ModelState::ChangeRecordReplaceXR::ChangeRecordReplaceXR(ModelState& doc,
                                                         std::vector<XRange> ranges)
    : ChangeRecordXR(doc) {
    doc.model.xranges = std::move(ranges);
    doc.model.normalize_xranges();
    keep_after(doc);
}

// ---- The spectrum

ModelState::ChangeRecordData::ChangeRecordData(ModelState& doc, KWList before,
                                               std::optional<SpectrumSource> replaced)
    : ChangeRecordBase(FitEffect::ends_results),
      before_(std::move(before)),
      replaced_(std::move(replaced)),
      saves_(doc.spectrum_undo.saves()) {
    // The spectrum has already been changed when the record is made, which is why the list from
    // before comes in as an argument and only the one for after is taken here.
    doc.spectrum.update_document();
    after_ = doc.spectrum.document;
    // The arrays become what the document reads back as, so that redo
    // brings back exactly this state. The change was checked to read
    // (ModelState::change_spectrum); one that does not throws here, and
    // nothing is recorded.
    doc.spectrum.parse(doc.spectrum.document);
    doc.reapply_estimate();
}

// Reads the spectrum back from a kept list. A list that does not parse leaves an empty spectrum
// instead of a half-read one, and the estimate is applied again in either case.
void ModelState::ChangeRecordData::restore(ModelState& doc, const KWList& list) {
    doc.spectrum.document = list;
    try {
        doc.spectrum.parse(doc.spectrum.document);
    } catch (const std::runtime_error&) {
        doc.spectrum = SpectrumData();
    }
    doc.reapply_estimate();
}

// Moves the source name between the document and the record along with the spectrum. Without a
// save, undo gives the document replaced_, and redo takes the current name back into replaced_ and
// leaves an empty source.
void ModelState::ChangeRecordData::name_spectrum(ModelState& doc, bool undone) {
    if (!replaced_) return;
    // A differing count means a save since the last step: 3 kept and 4 now. The count is then
    // updated, so the next step notices just the saves after this one.
    const bool saved = saves_ != doc.spectrum_undo.saves();
    saves_ = doc.spectrum_undo.saves();
    std::optional<SpectrumSource>& named = doc.stepped_source_;
    if (undone) {
        // A save while the generated counts were in place holds them: its
        // name stays, as after any save.
        if (saved) saved_over_ = true;
        // saved_over_ outlasts this step: after such a save the name also stays through later
        // undos and redos, until a save happens while the change is undone.
        if (!saved_over_ && named) *named = *replaced_;
        return;
    }
    // A save while they were undone holds what came before them.
    if (saved) saved_over_ = false;
    // The name is taken from the document at this moment, not from an older copy, so the next undo
    // returns the one that was in use right before this redo.
    if (!saved_over_ && named) replaced_ = std::exchange(*named, SpectrumSource{});
}

void ModelState::ChangeRecordData::undo(ModelState& doc) {
    restore(doc, before_);
    name_spectrum(doc, true);
}

void ModelState::ChangeRecordData::redo(ModelState& doc) {
    restore(doc, after_);
    name_spectrum(doc, false);
}

}  // namespace ost
