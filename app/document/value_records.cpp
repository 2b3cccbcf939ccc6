// Records that change numbers of the document but not its structure:
// values, bounds, flag bytes, point weights and the direction.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "app/document/change_records.h"
#include "models/distribution/distribution.h"

namespace ost {

namespace {

// The direction lives in the sign of the scale: positive for emission, negative otherwise. Taking
// the magnitude first makes the call repeatable, so setting the same direction twice does not flip
// it.
void set_direction(ModelState& doc, bool emission) {
    const double magnitude = std::fabs(doc.model.scale);
    doc.model.scale = emission ? magnitude : -magnitude;
    doc.reapply_estimate();
}

// The entries [first, end) of v, both clamped to its size (end may be the
// largest size_t); first becomes the clamped start.
template <class T>
std::vector<T> clamped_run(const std::vector<T>& v, std::size_t& first, std::size_t end) {
    // The end is clamped before the start, so start <= end holds even for an inverted range. With
    // 10 entries, first 8 and the largest size_t give the last two; first 7 with end 5 gives an
    // empty run and first = 5.
    end = std::min(end, v.size());
    first = std::min(first, end);
    return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(first),
                          v.begin() + static_cast<std::ptrdiff_t>(end));
}

// Does no bounds check: first + run.size() must not exceed v.size(). Records meet this because
// they are undone and redone in stack order, when the vector has the size it had at capture.
template <class T>
void write_run(std::vector<T>& v, std::size_t first, const std::vector<T>& run) {
    std::copy(run.begin(), run.end(), v.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

// Spans of different length compare unequal, because std::equal is given both ends.
bool same_bits(std::span<const double> a, std::span<const double> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](double x, double y) { return same_bits(x, y); });
}

// ---- ValueChanges

ValueChanges::ValueChanges(std::span<const double> before, std::span<const double> after) {
    // Entries past the shorter span are not compared and leave no trace in the record.
    const std::size_t n = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Keeps just the entries that differ, in three parallel vectors. Before {1, 2, 3} and
        // after {1, 5, 3} store index 1 with 2 and 5.
        if (same_bits(before[i], after[i])) continue;
        index_.push_back(i);
        before_.push_back(before[i]);
        after_.push_back(after[i]);
    }
}

// Touches the recorded indices and leaves every other value as it stands; an index past the end of
// v throws std::out_of_range.
void ValueChanges::write_before(std::vector<double>& v) const {
    for (std::size_t k = 0; k < index_.size(); ++k) v.at(index_[k]) = before_[k];
}

void ValueChanges::write_after(std::vector<double>& v) const {
    for (std::size_t k = 0; k < index_.size(); ++k) v.at(index_[k]) = after_[k];
}

// ---- KeptValues and FreedValues

void KeptValues::write(std::vector<double>& v) const {
    for (std::size_t k = 0; k < index_.size(); ++k) v.at(index_[k]) = value_[k];
}

// Snapshot to take before a change of structure: all values and, for each subspectrum, its
// address, its first parameter and which of its parameters follow a link. The address serves as
// identity in the FreedValues constructor, where it is compared and not dereferenced.
FreedValues::Followed FreedValues::Followed::of(const ModelState& doc) {
    Followed f;
    f.values = doc.values;
    f.entries.reserve(doc.model.subspecs.size());
    for (const SubModelPtr& sp : doc.model.subspecs) {
        Entry& e = f.entries.emplace_back(Entry{sp->subspec.get(), sp->first_param, {}});
        e.follows.reserve(sp->links.size());
        for (const ParamLink& link : sp->links) e.follows.push_back(!link.is_free());
    }
    return f;
}

// Compares the snapshot with the changed model and keeps the values of parameters whose link came
// or went. Subspectra are matched by address, not by position, so one that moved in the list is
// still found.
FreedValues::FreedValues(const Followed& before, const ModelState& after) {
    for (const SubModelPtr& sp : after.model.subspecs) {
        const auto was =
            std::find_if(before.entries.begin(), before.entries.end(),
                         [&](const Followed::Entry& e) { return e.subspec == sp->subspec.get(); });
        // A subspectrum that the snapshot does not hold has no earlier state to compare with.
        if (was == before.entries.end()) continue;
        const std::size_t n = std::min(was->follows.size(), sp->links.size());
        for (std::size_t k = 0; k < n; ++k) {
            const bool follows = !sp->links[k].is_free();
            if (follows == was->follows[k]) continue;
            // A parameter that follows now was free before, so its old value is kept for undo, at
            // its old index; one that became free keeps its present value for redo, at its new
            // index. With k = 2 and a first parameter moved from 4 to 7, these are indices 6 and
            // 9.
            if (follows)
                before_.keep(was->first + k, before.values.at(was->first + k));
            else
                after_.keep(sp->first_param + k, after.values.at(sp->first_param + k));
        }
    }
}

// Does the same from two link lists when the structure stays as it is. Both sides read the present
// doc.values, so a newly linked parameter must still hold its free value at this point.
FreedValues::FreedValues(const std::vector<LinkDesc>& before, const std::vector<LinkDesc>& after,
                         const ModelState& doc) {
    // Those of one list that the other does not hold.
    const auto only_in = [&](const std::vector<LinkDesc>& a, const std::vector<LinkDesc>& b,
                             KeptValues& out) {
        for (const LinkDesc& d : a) {
            // Links match by the parameter they sit on. One that stays on its parameter but has
            // other contents counts as held by both lists, and no value is kept for it.
            const bool both = std::any_of(b.begin(), b.end(), [&](const LinkDesc& o) {
                return o.position == d.position && o.param == d.param;
            });
            if (both) continue;
            // Global index of the parameter: a subspectrum starting at 10 and param 3 give 13.
            const std::size_t i = doc.model.subspecs.at(d.position)->first_param + d.param;
            out.keep(i, doc.values.at(i));
        }
    };
    // A link that is gone leaves its parameter free after the change; a link that is new means it
    // was free before. Hence the crossed arguments.
    only_in(before, after, after_);
    only_in(after, before, before_);
}

// ---- Direction

ModelState::ChangeRecordDir::ChangeRecordDir(ModelState& doc, bool emission)
    : ChangeRecordBase(FitEffect::ends_results),
      old_emission_(!(doc.model.scale < 0)),
      new_emission_(emission) {
    // The initialisers have already read the old direction from the sign, which this call
    // overwrites. A scale of zero reads as emission.
    set_direction(doc, new_emission_);
}

void ModelState::ChangeRecordDir::undo(ModelState& doc) { set_direction(doc, old_emission_); }

void ModelState::ChangeRecordDir::redo(ModelState& doc) { set_direction(doc, new_emission_); }

// ---- A run of values

ModelState::ChangeRecordParams::ChangeRecordParams(ModelState& doc, std::size_t first,
                                                   std::size_t end, double value, FitEffect effect)
    : ChangeRecordBase(effect), first_(first) {
    // clamped_run also moves first_ to the clamped start, which undo and redo then write from.
    old_values_ = clamped_run(doc.values, first_, end);
    new_values_.assign(old_values_.size(), value);
    // Applies the change, as a record must be applied by the time it is pushed.
    redo(doc);
}

// An empty run compares equal, so push drops a record whose range lay past the end.
bool ModelState::ChangeRecordParams::changes_document() const {
    return !same_bits(old_values_, new_values_);
}

void ModelState::ChangeRecordParams::undo(ModelState& doc) {
    write_run(doc.values, first_, old_values_);
}

void ModelState::ChangeRecordParams::redo(ModelState& doc) {
    write_run(doc.values, first_, new_values_);
}

// ---- One value

ModelState::ChangeRecordParam::ChangeRecordParam(ModelState& doc, std::size_t index, double value,
                                                 FitEffect effect)
    : ChangeRecordBase(effect), old_value_(doc.values.at(index)), new_value_(value), index_(index) {
    // When other parameters depend on this one, setting it moves them too, so the record keeps the
    // difference over all values. Otherwise one old and one new value suffice. The at() in the
    // initialiser has already thrown for a bad index.
    if (doc.model.is_param_referenced(index)) {
        const std::vector<double> before = doc.values;
        doc.values[index] = value;
        doc.update_dependents();
        changes_ = ValueChanges(before, doc.values);
        recomputed_ = true;
    } else {
        doc.values[index] = value;
    }
}

bool ModelState::ChangeRecordParam::changes_document() const {
    // With dependents the recorded difference decides, since recomputing may move values other
    // than the one set.
    return recomputed_ ? !changes_.empty() : !same_bits(old_value_, new_value_);
}

// Writes the recorded numbers back without recomputing the dependents.
void ModelState::ChangeRecordParam::undo(ModelState& doc) {
    if (recomputed_)
        changes_.write_before(doc.values);
    else
        doc.values.at(index_) = old_value_;
}

void ModelState::ChangeRecordParam::redo(ModelState& doc) {
    if (recomputed_)
        changes_.write_after(doc.values);
    else
        doc.values.at(index_) = new_value_;
}

// ---- Every value

ModelState::ChangeRecordA0::ChangeRecordA0(ModelState& doc, std::vector<double> new_values,
                                           FitEffect effect)
    : ChangeRecordBase(effect) {
    // Checked before anything is moved, so a refused list leaves the document untouched.
    if (new_values.size() != doc.values.size())
        throw std::invalid_argument("ChangeRecordA0: one value per parameter expected");
    old_values_ = std::move(doc.values);
    doc.values = std::move(new_values);
    doc.update_dependents();
    // Copied after the dependents are computed, so redo restores their results as well.
    new_values_ = doc.values;
}

bool ModelState::ChangeRecordA0::changes_document() const {
    return !same_bits(old_values_, new_values_);
}

// Copies rather than moves, because the record may be undone and redone many times.
void ModelState::ChangeRecordA0::undo(ModelState& doc) { doc.values = old_values_; }

void ModelState::ChangeRecordA0::redo(ModelState& doc) { doc.values = new_values_; }

// ---- Bounds of one parameter

ModelState::ChangeRecordBounds::ChangeRecordBounds(ModelState& doc, double old_lower,
                                                   double old_upper, double new_lower,
                                                   double new_upper, std::size_t index)
    : ChangeRecordBase(FitEffect::stops_fit),
      old_lower_(old_lower),
      old_upper_(old_upper),
      new_lower_(new_lower),
      new_upper_(new_upper),
      index_(index) {
    // Both vectors are checked before either is written, so a bad index cannot change one bound
    // alone.
    if (index >= doc.lower_bounds.size() || index >= doc.upper_bounds.size())
        throw std::runtime_error("Invalid variable index");
    redo(doc);
}

bool ModelState::ChangeRecordBounds::changes_document() const {
    return !same_bits(old_lower_, new_lower_) || !same_bits(old_upper_, new_upper_);
}

void ModelState::ChangeRecordBounds::undo(ModelState& doc) {
    doc.lower_bounds.at(index_) = old_lower_;
    doc.upper_bounds.at(index_) = old_upper_;
}

void ModelState::ChangeRecordBounds::redo(ModelState& doc) {
    doc.lower_bounds.at(index_) = new_lower_;
    doc.upper_bounds.at(index_) = new_upper_;
}

// ---- Flag bytes

ModelState::ChangeRecordLock::ChangeRecordLock(ModelState& doc, std::size_t first, std::size_t end,
                                               std::uint8_t mask, std::uint8_t value)
    : ChangeRecordBase(FitEffect::stops_fit), first_(first) {
    old_flags_ = clamped_run(doc.flags, first_, end);
    new_flags_.reserve(old_flags_.size());
    // Clears the mask bits, then flips the value bits. For flags 6, mask 2 with value 0 clears the
    // bit (4), mask 2 with value 2 sets it (6), and mask 0 with value 2 toggles it (4).
    for (std::uint8_t f : old_flags_)
        new_flags_.push_back(static_cast<std::uint8_t>((f & ~mask) ^ value));
    redo(doc);
}

void ModelState::ChangeRecordLock::undo(ModelState& doc) {
    write_run(doc.flags, first_, old_flags_);
}

void ModelState::ChangeRecordLock::redo(ModelState& doc) {
    write_run(doc.flags, first_, new_flags_);
}

// ---- Point weights

namespace {

// Writes run over the weights from first when the distribution still
// holds them.
void write_weights(Distribution* d, std::size_t first, const std::vector<double>& run) {
    if (!d) return;
    std::vector<double> w = d->point_weights();
    // Testing first on its own keeps the subtraction from wrapping. A run that does not fit is
    // skipped whole: with 10 weights, first 8 and a run of 3, nothing is written.
    if (first > w.size() || run.size() > w.size() - first) return;
    write_run(w, first, run);
    d->set_point_weights(std::move(w));
}

}  // namespace

ModelState::ChangeRecordDistYDev::ChangeRecordDistYDev(ModelState& doc, std::size_t n,
                                                       std::size_t first, std::size_t end,
                                                       double value)
    : ChangeRecordBase(FitEffect::ends_results), n_(n), first_(0) {
    Distribution* d = doc.nth_distribution(n);
    // Without a distribution both runs stay empty, so the record counts as no change and push
    // drops it.
    if (!d) return;
    first_ = first;
    old_weights_ = clamped_run(d->point_weights(), first_, end);
    for (double old : old_weights_) {
        // A negative value is a factor, any other the new weight itself: -2 turns a weight of 3
        // into 6, while 2 makes it 2. The result is then held within 1e-5 to 1e5, so 0 becomes
        // 1e-5.
        const double v = value < 0 ? old * -value : value;
        new_weights_.push_back(std::clamp(v, 1e-5, 1e5));
    }
    redo(doc);
}

bool ModelState::ChangeRecordDistYDev::changes_document() const {
    return !same_bits(old_weights_, new_weights_);
}

// Looks the distribution up by number each time instead of keeping a pointer to it.
void ModelState::ChangeRecordDistYDev::undo(ModelState& doc) {
    write_weights(doc.nth_distribution(n_), first_, old_weights_);
}

void ModelState::ChangeRecordDistYDev::redo(ModelState& doc) {
    write_weights(doc.nth_distribution(n_), first_, new_weights_);
}

ModelState::ChangeRecordDistYDevAll::ChangeRecordDistYDevAll(ModelState& doc, std::size_t n,
                                                             std::vector<double> new_weights)
    : ChangeRecordBase(FitEffect::ends_results), n_(n) {
    Distribution* d = doc.nth_distribution(n);
    if (!d) return;
    old_weights_ = d->point_weights();
    // Surplus weights are cut off: 7 given for 5 points leave 5. With 3 given, redo writes the
    // first three and the others stay.
    new_weights.resize(std::min(new_weights.size(), old_weights_.size()));
    new_weights_ = std::move(new_weights);
    redo(doc);
}

bool ModelState::ChangeRecordDistYDevAll::changes_document() const {
    return !same_bits(old_weights_, new_weights_);
}

// Writes the complete old list from 0, whatever the length of the new one.
void ModelState::ChangeRecordDistYDevAll::undo(ModelState& doc) {
    write_weights(doc.nth_distribution(n_), 0, old_weights_);
}

void ModelState::ChangeRecordDistYDevAll::redo(ModelState& doc) {
    write_weights(doc.nth_distribution(n_), 0, new_weights_);
}

}  // namespace ost
