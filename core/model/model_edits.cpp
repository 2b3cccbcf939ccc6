// Edits of a SpectrumModel. Each keeps the numbering invariants (consecutive
// first_param, one link per parameter, valid link sources) and leaves the
// dependency graph stale. Reordering or removing sub-spectra renumbers link
// sources and the parameter references of expression texts through a table
// of old -> new positions; an entry not below the table's length means the
// old position has no new one.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/expr/compiled_expr.h"
#include "core/expr/ref_scanner.h"
#include "core/model/distribution_access.h"
#include "core/model/spectrum_model.h"

namespace ost {

namespace {

bool is_baseline(const ISubSpec& s) { return dynamic_cast<const IBaseLine*>(&s) != nullptr; }

// Recognised by its name, not by an interface, so the string must match what the sub-spectrum
// reports.
bool is_free_var(const ISubSpec& s) { return s.name() == u"FreeVar"; }

// Old -> new positions of a rotation that moves the entry at `from` to `to`.
std::vector<std::uint64_t> rotation_table(std::size_t count, std::size_t from, std::size_t to) {
    // Entries between the two positions shift by one towards the gap. With count 5, from 1 and to
    // 3 the table is 0, 3, 1, 2, 4.
    std::vector<std::uint64_t> table(count);
    for (std::size_t p = 0; p < count; ++p) {
        if (p == from)
            table[p] = to;
        else if (from < to && p > from && p <= to)
            table[p] = p - 1;
        else if (to < from && p >= to && p < from)
            table[p] = p + 1;
        else
            table[p] = p;
    }
    return table;
}

// Moves one entry so that it ends at index `to`, in step with rotation_table: A B C D E with from
// 1 and to 3 becomes A C D B E. Both indices must be below the size; callers check that first.
template <class T>
void rotate_entry(std::vector<T>& v, std::size_t from, std::size_t to) {
    if (from < to)
        std::rotate(v.begin() + from, v.begin() + from + 1, v.begin() + to + 1);
    else if (to < from)
        std::rotate(v.begin() + to, v.begin() + from, v.begin() + from + 1);
}

// The range is tested before the erase, since erasing past the end is undefined. A count of 0
// changes nothing.
template <class T>
void delete_elements(std::vector<T>& v, std::size_t pos, std::size_t count) {
    if (pos + count > v.size()) throw std::out_of_range("index out of range in delete_elements");
    v.erase(v.begin() + pos, v.begin() + pos + count);
}

// The value comes in as a copy, so a caller may pass an element of the same vector. A position
// equal to the size appends.
template <class T>
void insert_copies(std::vector<T>& v, std::size_t pos, std::size_t count, T value) {
    if (pos > v.size()) throw std::out_of_range("index out of range in insert_elements");
    v.insert(v.begin() + pos, count, value);
}

}  // namespace

void insert_elements(std::vector<double>& v, std::size_t pos, std::size_t count, double value) {
    insert_copies(v, pos, count, value);
}

// Throws for a sub-spectrum without the automatic baseline interface; apply_estimates counts on
// that to pass over a plain baseline.
void set_auto_baseline_n0(ISubSpec& subspec, double level) {
    auto* auto_base = dynamic_cast<IAutoBaseLine*>(&subspec);
    if (!auto_base) throw std::runtime_error("SubSpec is not an auto baseline, can't set N0");
    auto_base->setN0(level);
}

// ---- Links

void SpectrumModel::remap_links(const std::vector<std::uint64_t>& table) {
    // Only the position of a parameter source changes, not the parameter index within it; links to
    // named expressions are passed over. After removing entry 1 of 3 the table is 0, 3, 1: a link
    // to position 2 now reads 1, and a link to position 1 becomes free with factor 0.
    for (const SubModelPtr& sp : subspecs) {
        for (ParamLink& link : sp->links) {
            ParamRef* src = std::get_if<ParamRef>(&link.source);
            if (!src) continue;
            // The first test guards the lookup in the second, so a source position beyond the
            // table is freed too.
            if (src->position < table.size() && table[src->position] < table.size()) {
                src->position = static_cast<std::size_t>(table[src->position]);
            } else {
                link.source = std::monostate{};
                link.factor = 0;
            }
        }
    }
    invalidate_graph();
}

void SpectrumModel::reset_uncompiled_expression_links() {
    for (const SubModelPtr& sp : subspecs) {
        for (ParamLink& link : sp->links) {
            // An expression index past the end of the list frees the link as well, and is tested
            // first so that the list is not read there.
            const std::size_t* e = link.expression_source();
            if (e && (*e >= expressions.size() || !expressions[*e].compiled))
                link.source = std::monostate{};
        }
    }
    invalidate_graph();
}

void SpectrumModel::remap_expressions(const std::vector<std::uint64_t>& table) {
    // All texts first: a text compiled while a later one still held the
    // old numbers would read the wrong parameters through it.
    for (ModelExpression& e : expressions) e.text = remap_component_refs(e.text, table);
    compile_all_expressions();
}

void SpectrumModel::compile_all_expressions() {
    // The context gathers names and texts when it is built, so every text must have its final form
    // by now. Sharing one context lets an expression that several texts read be compiled once.
    const ModelCompileContext context(*this);
    for (ModelExpression& e : expressions) e.compile(context);
    invalidate_graph();
}

// ---- Sub-spectra

namespace {

// Colour of a new entry; an automatic baseline takes the model's level.
std::uint32_t prepare_new_subspec(ISubSpec& s, double n0,
                                  const boost::container::flat_set<std::uint32_t>& used) {
    // Baselines and FreeVar entries are grey and leave the colour set unread. A plain baseline
    // passes through unchanged, as it has no level to set here.
    if (is_baseline(s)) {
        if (dynamic_cast<IAutoBaseLine*>(&s)) set_auto_baseline_n0(s, n0);
        return subspec_grey;
    }
    if (is_free_var(s)) return subspec_grey;
    return choose_subspec_color(used);
}

}  // namespace

void SpectrumModel::append_subspec(SubSpecPtr subspec) {
    // Tested before anything changes, so a refused baseline leaves the model as it was. The area
    // expressions look for the baseline in entry 0.
    if (is_baseline(*subspec) && !subspecs.empty())
        throw std::runtime_error("Baseline can't be added after the model is populated");
    // Must come before the push_back below, which moves the pointer away.
    const std::uint32_t color = prepare_new_subspec(*subspec, N0, used_subspec_colors(subspecs));
    subspecs.push_back(std::make_shared<SubModel>(std::move(subspec), color));
    // Positions have to be right before the area expressions compile, because parameter names are
    // built from them. Existing entries keep their positions, so links and texts need no table
    // here.
    renumber();
    rebuild_area_expressions();
    invalidate_graph();
}

void SpectrumModel::insert_subspec(std::size_t position, SubSpecPtr subspec) {
    const std::size_t old_count = subspecs.size();
    // A position past the end means append.
    position = std::min(position, old_count);
    const std::uint32_t color = prepare_new_subspec(*subspec, N0, used_subspec_colors(subspecs));
    subspecs.insert(subspecs.begin() + static_cast<std::ptrdiff_t>(position),
                    std::make_shared<SubModel>(std::move(subspec), color));
    renumber();
    rebuild_area_expressions();
    // The table is one longer than the old list so that the highest new position still counts as
    // valid. Inserting at 1 into 3 entries gives 0, 2, 3, 4: old position 2 becomes 3, which is
    // below the length 4, while the last entry equals the length and so marks no position.
    std::vector<std::uint64_t> table(old_count + 1);
    for (std::size_t p = 0; p < old_count; ++p) table[p] = p < position ? p : p + 1;
    table[old_count] = table.size();  // no old entry there
    remap_links(table);
    remap_expressions(table);
    invalidate_graph();
}

void SpectrumModel::append_subspecs(const std::vector<SubSpecPtr>& list) {
    // The colours of insert_subspec, chosen from a set kept up to date
    // instead of one gathered from the whole list for each entry.
    auto used = used_subspec_colors(subspecs);
    // New entries are gathered aside, so an exception while preparing one leaves the model's list
    // untouched.
    std::vector<SubModelPtr> added;
    added.reserve(list.size());
    for (const SubSpecPtr& s : list) {
        const std::uint32_t color = prepare_new_subspec(*s, N0, used);
        // Recorded at once, so that the choice for the next entry of the batch takes this colour
        // into account.
        used.insert(color);
        added.push_back(std::make_shared<SubModel>(s, color));
    }
    subspecs.insert(subspecs.end(), added.begin(), added.end());
    // One renumbering and one rebuild serve the whole batch, after the last entry is in.
    renumber();
    rebuild_area_expressions();
    invalidate_graph();
}

void SpectrumModel::remove_subspec(std::size_t position) {
    const std::size_t old_count = subspecs.size();
    if (position >= old_count) throw std::out_of_range("invalid vector subscript");
    subspecs.erase(subspecs.begin() + static_cast<std::ptrdiff_t>(position));
    renumber();
    rebuild_area_expressions();
    // The removed position gets old_count, which is the table's length and so means gone. Removing
    // 1 of 4 entries gives 0, 4, 1, 2.
    std::vector<std::uint64_t> table(old_count);
    for (std::size_t p = 0; p < old_count; ++p)
        table[p] = p < position ? p : p == position ? old_count : p - 1;
    remap_links(table);
    remap_expressions(table);
    // Comes last because only the recompilation above shows which texts no longer compile; links
    // to those become free.
    reset_uncompiled_expression_links();
}

// `to` is the index the entry has after the move, not a gap between entries. Equal indices leave
// the order as it is.
void SpectrumModel::move_subspec(std::size_t from, std::size_t to) {
    const std::size_t count = subspecs.size();
    if (from >= count || to >= count) throw std::out_of_range("invalid vector subscript");
    rotate_entry(subspecs, from, to);
    renumber();
    rebuild_area_expressions();
    // Must be built from the same count, from and to as the rotation above, or links and texts
    // would follow the wrong sub-spectra.
    const std::vector<std::uint64_t> table = rotation_table(count, from, to);
    remap_links(table);
    remap_expressions(table);
    invalidate_graph();
}

// ---- Named expressions

void SpectrumModel::insert_expression(std::size_t index, std::u16string name, std::u16string text) {
    // An index past the end appends the expression.
    index = std::min(index, expressions.size());
    ModelExpression expr;
    expr.name = std::move(name);
    expr.text = std::move(text);
    expressions.insert(expressions.begin() + static_cast<std::ptrdiff_t>(index), std::move(expr));
    // Links hold expression indices, so those at or behind the new entry go up by one: after
    // inserting at 1, a link to 1 reads 2 and a link to 0 stays.
    for (const SubModelPtr& sp : subspecs)
        for (ParamLink& link : sp->links)
            if (std::size_t* e = std::get_if<std::size_t>(&link.source); e && *e >= index) ++*e;
    // The new name may be one that texts read, or hide an earlier one.
    compile_all_expressions();
}

void SpectrumModel::replace_expression(std::size_t index, std::u16string name,
                                       std::u16string text) {
    // The constructor compiles against a model that still holds the old expression, so the pass
    // below is needed for this text as well as for those that read its old or new name.
    expressions.at(index) = ModelExpression(std::move(name), std::move(text), *this);
    compile_all_expressions();
    reset_uncompiled_expression_links();
}

void SpectrumModel::move_expression(std::size_t from, std::size_t to) {
    const std::size_t count = expressions.size();
    if (from >= count || to >= count) throw std::out_of_range("invalid vector subscript");
    rotate_entry(expressions, from, to);
    // Of several expressions of one name texts read the last: which one
    // that is may change.
    const std::u16string& name = expressions[to].name;
    // With two expressions named A at 0 and 1, moving 0 to 1 swaps which of them is last, and
    // readers of A must compile again. A unique name reads the same from any place.
    if (std::count_if(expressions.begin(), expressions.end(),
                      [&](const ModelExpression& e) { return e.name == name; }) > 1)
        compile_all_expressions();
    // This table holds expression indices, not sub-spectrum positions, so it must not go through
    // remap_links, which changes parameter sources.
    const std::vector<std::uint64_t> table = rotation_table(count, from, to);
    for (const SubModelPtr& sp : subspecs) {
        for (ParamLink& link : sp->links) {
            std::size_t* e = std::get_if<std::size_t>(&link.source);
            if (!e) continue;
            if (*e < table.size() && table[*e] < table.size()) {
                *e = static_cast<std::size_t>(table[*e]);
            } else {
                // A rotation gives every old index a new one, so this is reached only by a link
                // that already pointed past the end.
                link.source = std::monostate{};
                link.factor = 0;
            }
        }
    }
    invalidate_graph();
}

// ---- Excluded ranges

void SpectrumModel::remove_xrange(double a, double b) {
    // Takes the cut from a to b out of the excluded ranges, by cases: a covered range goes, a
    // range around the cut splits, and a range that overlaps one side is shortened.
    auto erase_at = [this](std::size_t i) {
        xranges.erase(xranges.begin() + static_cast<std::ptrdiff_t>(i));
    };
    // A range cut down to less than a thousandth of the cut goes.
    auto keep_unless_sliver = [&](std::size_t& i) {
        // For a cut of length 10, a remainder of 0.005 goes because 10 > 5, and one of 0.02 stays
        // because 10 is not above 20. The reference is not used after the erase, and the index
        // then already stands at the next range.
        const XRange& r = xranges[i];
        if (b - a > 1000 * (r.to - r.from))
            erase_at(i);
        else
            ++i;
    };
    std::size_t i = 0;
    while (i < xranges.size()) {
        XRange& r = xranges[i];
        // Covered completely. The index stays, since the next range has moved into this place.
        if (a <= r.from && r.to <= b) {
            erase_at(i);
            continue;
        }
        if (a >= r.from) {
            if (r.to > b) {
                // The upper part is copied before r.to is overwritten, and r.to is set before the
                // insert, which may invalidate r. Cutting 4 to 6 from 0 to 10 leaves 0 to 4 and 6
                // to 10; the index then skips both parts.
                const XRange upper{b, r.to};
                r.to = a;
                xranges.insert(xranges.begin() + static_cast<std::ptrdiff_t>(i + 1), upper);
                i += 2;
                continue;
            }
            // The cut covers the upper end: 0 to 10 cut by 7 to 20 leaves 0 to 7.
            if (r.to > a) {
                r.to = a;
                keep_unless_sliver(i);
                continue;
            }
        }
        // Reached with a below r.from, so the cut covers the lower end: 5 to 15 cut by 0 to 10
        // leaves 10 to 15.
        if (b > r.from && r.to > b) {
            r.from = b;
            keep_unless_sliver(i);
            continue;
        }
        ++i;
    }
    // Also undoes an empty cut: with a and b both 5, the range 0 to 10 splits into two touching
    // parts, which merge again here.
    normalize_xranges();
}

// Leaves the ranges sorted by lower end, with a gap between neighbours. Ranges that merely touch
// are joined: 1 to 5 and 5 to 7 become 1 to 7. After a merge the index stays, because the longer
// range may reach the next one too.
void SpectrumModel::normalize_xranges() {
    std::stable_sort(xranges.begin(), xranges.end(),
                     [](const XRange& l, const XRange& r) { return l.from < r.from; });
    std::size_t i = 0;
    while (i + 1 < xranges.size()) {
        if (xranges[i].to >= xranges[i + 1].from) {
            // The maximum matters when the second range lies inside the first: 1 to 7 with 2 to 3
            // must stay 1 to 7.
            xranges[i].to = std::max(xranges[i].to, xranges[i + 1].to);
            xranges.erase(xranges.begin() + static_cast<std::ptrdiff_t>(i + 1));
        } else {
            ++i;
        }
    }
}

// ---- Distributions

void SpectrumModel::link_distribution(std::size_t source, std::size_t target, double factor) {
    // Links are made only between two distributions of equal point count; otherwise the existing
    // links stay, without an error.
    if (source < subspecs.size() && target < subspecs.size()) {
        const SubModel& src = *subspecs[source];
        SubModel& dst = *subspecs[target];
        const std::size_t n = dst.point_count();
        if (src.is_distribution() && dst.is_distribution() && n == src.point_count()) {
            // Intensities are paired by point, not by parameter index. With 2 shape parameters in
            // the source and 3 in the target, point 1 links target parameter 4 to source parameter
            // 3.
            for (std::size_t k = 0; k < n; ++k)
                dst.links[dst.shape_param_count + k] =
                    ParamLink{ParamRef{source, src.shape_param_count + k}, factor};
        }
    }
    invalidate_graph();
}

// Frees the intensities only; links of the shape parameters stay.
void SpectrumModel::unlink_distribution(std::size_t position) {
    if (position < subspecs.size()) {
        SubModel& d = *subspecs[position];
        const std::size_t n = d.point_count();
        for (std::size_t k = 0; k < n; ++k)
            d.links[d.shape_param_count + k] = ParamLink{std::monostate{}, 0.0};
    }
    invalidate_graph();
}

// Ties the other intensities to the largest one by their present ratios. Intensities 2, 5, 1 give
// factors 0.4 and 0.2 on the second, whose own link is left alone. `values` is indexed by model
// parameter number and must reach the distribution's last intensity. False means that no link was
// changed.
bool SpectrumModel::lock_distribution_shape(std::size_t position, std::span<const double> values) {
    if (position >= subspecs.size()) return false;
    SubModel& d = *subspecs[position];
    const std::size_t n = d.point_count();
    const std::size_t first = d.first_param + d.shape_param_count;
    std::size_t best = n;
    for (std::size_t k = 0; k < n; ++k) {
        // best equal to n means none chosen yet. NaN is skipped because no later value would
        // compare greater than it. Of equal largest values the first wins.
        const double v = values[first + k];
        if (!std::isnan(v) && (best == n || v > values[first + best])) best = k;
    }
    // The largest becomes the divisor below, so it has to be positive.
    if (best == n || !(values[first + best] > 0)) return false;
    const double largest = values[first + best];
    for (std::size_t k = 0; k < n; ++k)
        if (k != best)
            d.links[d.shape_param_count + k] = ParamLink{
                ParamRef{position, d.shape_param_count + best}, values[first + k] / largest};
    invalidate_graph();
    return true;
}

// Changes the point count of a distribution together with the ones tied to it, and updates the
// value, limit and flag arrays to match.
void SpectrumModel::resize_distribution(std::size_t position, std::size_t n,
                                        std::span<const double> values,
                                        std::vector<double>* out_values, std::vector<double>* lower,
                                        std::vector<double>* upper,
                                        std::vector<std::uint8_t>* flags) {
    std::vector<double> local;
    std::vector<double>& work = out_values ? *out_values : local;
    // Filled before the early returns, so out_values holds a full copy even when nothing is
    // resized. `values` must not view that same vector, since assign needs a source outside it.
    work.assign(values.begin(), values.end());
    if (position >= subspecs.size() || !subspecs[position]->is_distribution()) return;
    // A count the model file reader refuses would save a model that cannot
    // be opened again.
    as_distribution(subspecs[position]->subspec.get())->check_points(n);
    // A linked distribution needs as many points as its source, so the request is redirected to
    // the source, which then takes its linked ones along.
    SubModel* source = subspecs[position].get();
    if (source->dist_link()) source = subspecs.at(source->dist_link_source().position).get();
    // Resampling onto the same count yields no values; keep the old ones.
    if (source->point_count() == n) return;
    resize_linked_distributions(*source, n, work, lower, upper, flags);
    // Sub-spectrum positions stay, so the texts remain valid, but the parameters behind the
    // resized blocks have new model indices and the compiled programs must be made again.
    rebuild_area_expressions();
    compile_all_expressions();
    invalidate_graph();
}

void SpectrumModel::resize_linked_distributions(SubModel& source, std::size_t n,
                                                std::vector<double>& values,
                                                std::vector<double>* lower,
                                                std::vector<double>* upper,
                                                std::vector<std::uint8_t>* flags) {
    // Position and factor are noted before unlinking, as unlink_distribution wipes them from the
    // links.
    std::vector<DistLink> linked;  // {position of the linked one, its factor}
    for (const SubModelPtr& sp : subspecs) {
        if (sp.get() == &source || !sp->dist_link()) continue;
        const DistLink src = sp->dist_link_source();
        if (src.position == source.position) {
            linked.push_back({sp->position, src.factor});
            unlink_distribution(sp->position);
        }
    }
    // The source goes first, then each linked one is resized and linked again: link_distribution
    // does nothing while the counts differ. Positions do not change on the way, so the noted ones
    // stay valid.
    resize_distribution_points(source, n, values, lower, upper, flags);
    for (const DistLink& d : linked) {
        resize_distribution_points(*subspecs[d.position], n, values, lower, upper, flags);
        link_distribution(source.position, d.position, d.factor);
    }
}

// Replaces one sub-spectrum's block in the arrays. The values are resampled, while limits and
// flags repeat those of the first intensity. lower, upper and flags may be null; n must be at
// least 1, because n - 1 copies are inserted.
void SpectrumModel::resize_distribution_points(SubModel& sub, std::size_t n,
                                               std::vector<double>& values,
                                               std::vector<double>* lower,
                                               std::vector<double>* upper,
                                               std::vector<std::uint8_t>* flags) {
    IDistribution* d = as_distribution(sub.subspec.get());
    const std::size_t N = sub.point_count();
    // Besides skipping needless work, this keeps N - 1 below from wrapping around at zero points.
    if (!d || N == n || N == 0) return;
    // The old layout is copied out here, before resampling and renumbering, because the deletions
    // below need the old counts.
    const std::size_t F = sub.first_param;
    const std::size_t P = sub.param_count;
    const std::size_t f0 = sub.shape_param_count;
    // Checked before the distribution changes, so a bad call leaves it as it was.
    if (F + P > values.size()) throw std::out_of_range("index out of range in delete_elements");

    std::vector<double> resampled;
    // Reads the old block while it is still in place, and switches the distribution itself to n
    // points.
    dist_resample_points(*d, n, std::span<const double>(values).subspan(F, P), resampled);

    delete_elements(values, F, P);
    // First entry behind the first intensity. With F 10, two shape parameters, N 4 and n 6, tail
    // is 13: entries 13 to 15 go, then 5 copies of entry 12 are inserted, giving 6 intensities at
    // 12 to 17.
    const std::size_t tail = F + f0 + 1;
    if (lower) delete_elements(*lower, tail, N - 1);
    if (upper) delete_elements(*upper, tail, N - 1);
    if (flags) delete_elements(*flags, tail, N - 1);
    renumber();
    if (F > values.size()) throw std::out_of_range("index out of range in insert_elements");
    // The resampled values replace the whole block, shape parameters included. F may equal the
    // size here when the block was the last one.
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(F), resampled.begin(),
                  resampled.end());
    if (lower) insert_copies(*lower, tail, n - 1, lower->at(tail - 1));
    if (upper) insert_copies(*upper, tail, n - 1, upper->at(tail - 1));
    if (flags) insert_copies(*flags, tail, n - 1, flags->at(tail - 1));
    invalidate_graph();
}

// ---- Estimates and baseline level

void SpectrumModel::apply_estimates(double area, double level) {
    // An estimate of zero is replaced by 1, so neither the scale nor the level becomes zero.
    if (area == 0) area = 1;
    if (level == 0) level = 1;
    // The sign of the old scale survives, whatever the sign of the estimate: scale -3 with area 50
    // gives -50.
    scale = scale < 0 ? -std::fabs(area) : std::fabs(area);
    N0 = level;
    if (const SubModel* base = baseline()) {
        try {
            set_auto_baseline_n0(*base->subspec, level);
        } catch (const std::runtime_error&) {
            // a plain baseline keeps its own level
        }
    }
    // Follows the level change because the area expressions ask the baseline for its level text.
    rebuild_area_expressions();
}

void SpectrumModel::reset_baseline_level(double level, std::span<double> values) {
    N0 = level;
    if (const SubModel* base = baseline()) {
        const std::vector<std::size_t> aa = base->aa_params();
        const bool automatic = dynamic_cast<IAutoBaseLine*>(base->subspec.get()) != nullptr;
        if (automatic) {
            try {
                set_auto_baseline_n0(*base->subspec, level);
            } catch (const std::runtime_error&) {
            }
        }
        // An automatic baseline has received the level through N0, so its parameter starts from 0;
        // a plain one takes the level as the parameter value. An index beyond `values` is ignored.
        if (!aa.empty() && aa[0] < values.size()) values[aa[0]] = automatic ? 0.0 : level;
    }
    rebuild_area_expressions();
}

// ---- Queries

SubModel& SpectrumModel::submodel_of_param(std::size_t global_index) const {
    // Relies on ascending, consecutive first_param: the first block ending beyond the index holds
    // it. With blocks of 3 and 4 parameters, index 3 falls in the second. Empty blocks are never
    // returned.
    for (const SubModelPtr& sp : subspecs)
        if (global_index < sp->first_param + sp->param_count) return *sp;
    throw std::runtime_error("Invalid variable index");
}

// `param` counts within the sub-spectrum, while the covariance is indexed by model parameter
// number. An index without a link throws.
double SpectrumModel::param_stddev(const SubModel& sub, std::size_t param,
                                   std::span<const double> params, span2d covariance) const {
    const ParamLink& link = sub.links.at(param);
    if (const ParamRef* src = link.param_source()) {
        const std::size_t s = subspecs.at(src->position)->first_param + src->param;
        // The error scales with the size of the factor: factor -2 and a source variance of 9 give
        // 6. The source's own variance is read directly, without following a further link.
        return std::fabs(link.factor) * std::sqrt(covariance(s, s));
    }
    if (const std::size_t* e = link.expression_source()) {
        // A missing or uncompiled expression has no error to report, which NaN tells apart from an
        // error of zero.
        const IExpr* expr = *e < expressions.size() ? expressions[*e].compiled.get() : nullptr;
        if (!expr) return std::numeric_limits<double>::quiet_NaN();
        return std::fabs(link.factor) * expr->value_with_error(params, covariance).error;
    }
    const std::size_t g = sub.first_param + param;
    return std::sqrt(covariance(g, g));
}

std::vector<std::size_t> SpectrumModel::aa_params() const {
    std::vector<std::size_t> out;
    for (const SubModelPtr& sp : subspecs) {
        const std::vector<std::size_t> own = sp->aa_params();
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

// Lists the sub-spectrum's own links first, then the parameter links that read from it.
std::vector<LinkDesc> SpectrumModel::links_of_submodel(const SubModel& sub) const {
    std::vector<LinkDesc> out;
    for (std::size_t i = 0; i < sub.links.size(); ++i) {
        const ParamLink& link = sub.links[i];
        // The kind is taken from the variant's index, so LinkKind must keep the order of the
        // source's alternatives.
        if (!link.is_free())
            out.push_back({link.source, static_cast<LinkKind>(link.source.index()), sub.position, i,
                           link.factor});
    }
    // The sub-spectrum itself is searched too, so a link between two of its own parameters, as
    // lock_distribution_shape makes, is listed twice.
    for (const SubModelPtr& sp : subspecs) {
        for (std::size_t j = 0; j < sp->links.size(); ++j) {
            const ParamLink& link = sp->links[j];
            const ParamRef* src = link.param_source();
            if (src && src->position == sub.position)
                out.push_back({link.source, LinkKind::param, sp->position, j, link.factor});
        }
    }
    return out;
}

}  // namespace ost
