// The change records of the document.
//
// Each constructor captures the old state, applies the change and keeps the
// new one; undo puts the document back exactly as the record found it and
// redo exactly as it left it. Records keep only what changed (slices,
// single values, the entries a recomputation touched), by value, plus
// counted references to sub-spectra; they reach the document only through
// the ModelState handed to undo and redo.
//
// Exceptions to "the constructor applies": ChangeRecordMoveModel and
// ChangeRecordMoveExpr leave the move to ModelState::reorder_subspec and
// ModelState::reorder_expression; ChangeRecordBounds writes the bounds the
// command has usually written already; ChangeRecordData and
// ChangeRecordSettings are made after their edit.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/document/model_state.h"

namespace ost {

// The entries of a value vector that a change altered, before and after.
// NaN compares by its bits, so a NaN that stays is no change.
class ValueChanges {
public:
    ValueChanges() = default;
    ValueChanges(std::span<const double> before, std::span<const double> after);

    void write_before(std::vector<double>& v) const;
    void write_after(std::vector<double>& v) const;
    bool empty() const { return index_.empty(); }

private:
    std::vector<std::size_t> index_;
    std::vector<double> before_;
    std::vector<double> after_;
};

// Some entries of a value vector, by index.
class KeptValues {
public:
    void keep(std::size_t index, double value) {
        index_.push_back(index);
        value_.push_back(value);
    }
    void write(std::vector<double>& v) const;

private:
    std::vector<std::size_t> index_;
    std::vector<double> value_;
};

// The parameters that follow a link on one side of a change and are free
// on the other, with their values on the side where they are free. While
// a parameter follows, its value is its link's under the isotope chosen
// now, which need not be the one the change was made under: a record that
// goes back to the side where the parameter is free writes its value back.
class FreedValues {
public:
    // Which parameters follow a link, sub-spectrum by sub-spectrum, and
    // every value: the document before a change.
    struct Followed {
        struct Entry {
            const ISubSpec* subspec;
            std::size_t first;
            std::vector<bool> follows;
        };
        std::vector<Entry> entries;
        std::vector<double> values;

        static Followed of(const ModelState& doc);
    };

    FreedValues() = default;
    // `before` as the document was, `after` as it is now; a sub-spectrum
    // on one side only has no part.
    FreedValues(const Followed& before, const ModelState& after);
    // A change of the expression links alone (the expression links before
    // and after it), made while the values are still as before it: no
    // dependent has been computed.
    FreedValues(const std::vector<LinkDesc>& before, const std::vector<LinkDesc>& after,
                const ModelState& doc);

    // The values to write back on the side before the change, and after it.
    const KeptValues& before() const { return before_; }
    const KeptValues& after() const { return after_; }
    // The same with the sides exchanged.
    FreedValues reversed() const {
        FreedValues r;
        r.before_ = after_;
        r.after_ = before_;
        return r;
    }

private:
    KeptValues before_;  // free before, following after
    KeptValues after_;   // following before, free after
};

// The same number to the last bit (NaN by its bits).
inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
bool same_bits(std::span<const double> a, std::span<const double> b);
// The same link: a free link's factor is not read.
bool same_link(const ParamLink& a, const ParamLink& b);
bool same_links(const std::vector<LinkDesc>& a, const std::vector<LinkDesc>& b);

// Throws std::runtime_error "Invalid variable index" for a linked parameter
// that does not exist and "Invalid reference to a linked variable" for a
// source that does not exist or does not match the kind.
void check_link(const SpectrumModel& model, const LinkDesc& link);

// The named expressions of a model with every link to them. Records that
// add or remove sub-spectra or expressions keep it, because those edits
// rewrite texts (a reference to a removed component becomes "[?:name]")
// and free links to texts that stop compiling.
struct ExpressionState {
    std::vector<std::pair<std::u16string, std::u16string>> texts;  // name, text
    std::vector<LinkDesc> links;

    static ExpressionState of(const SpectrumModel& model);
    // Texts first (compiled again), then exactly these expression links.
    void restore(SpectrumModel& model) const;
};

// The sub-spectrum as the distribution type whose weights and ranges the
// records keep, or null.
Distribution* distribution_of(const ISubSpec* subspec) noexcept;

// count entries of v from first; std::out_of_range past the end.
template <class T>
std::vector<T> slice_of(const std::vector<T>& v, std::size_t first, std::size_t count) {
    if (first > v.size() || count > v.size() - first)
        throw std::out_of_range("index out of range in delete_elements");
    const auto b = v.begin() + static_cast<std::ptrdiff_t>(first);
    return std::vector<T>(b, b + static_cast<std::ptrdiff_t>(count));
}

// A copy of the model with sub-spectrum entries of its own, so that edits of
// either leave the other alone (the sub-spectra themselves stay shared).
SpectrumModel detached_copy(const SpectrumModel& model);

// The model's entry that names its spectrum is written by each save of the
// model, outside the history: a record that put back entries it did not
// change (the same in `before` and `after`) leaves that entry as the
// document holds it `now`.
void keep_spectrum_entry(KWList& put, const KWList& now, const KWList& before, const KWList& after);
// The same for a record that changes no such entry.
void keep_spectrum_entry(KWList& put, const KWList& now);

// The spectrum's estimate for the model's own direction (its scale and the
// baseline level), taken by a whole model before it is put in place.
void take_estimate(const SpectrumData& spectrum, SpectrumModel& model);

// A version of the whole model, as the records keep it or the document
// holds it.
struct ModelVersion {
    const SpectrumModel& model;
    std::span<const double> values, lower, upper;
    std::span<const std::uint8_t> flags;
};
// Two versions differ in what the document shows or its file holds.
bool versions_differ(const ModelVersion& a, const ModelVersion& b);

// The settings list a sub-spectrum with settings holds now.
KWList settings_of(const SubSpecPtr& owner);

// Every link to a named expression.
std::vector<LinkDesc> expression_links(const SpectrumModel& model);
// Frees every link to an expression, then writes these.
void set_expression_links(SpectrumModel& model, const std::vector<LinkDesc>& links);
// The same in the document, then the values of the parameters these links
// leave free written back as they were on that side of the change.
void set_expression_links(ModelState& doc, const std::vector<LinkDesc>& links,
                          const KeptValues& freed);

// ---- Values, bounds, flags and weights

class ModelState::ChangeRecordDir final : public ChangeRecordBase {
public:
    ChangeRecordDir(ModelState& doc, bool emission);
    bool changes_document() const override { return old_emission_ != new_emission_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    bool old_emission_;
    bool new_emission_;
};

// A run of values, one value and every value: each stops a running fit and
// leaves a fit's results standing, unless its maker says that the change
// ends them (ends_results: the distribution plots' edits of point values,
// the area fit).

// end may be the largest size_t: up to the last value.
class ModelState::ChangeRecordParams final : public ChangeRecordBase {
public:
    ChangeRecordParams(ModelState& doc, std::size_t first, std::size_t end, double value,
                       FitEffect effect = FitEffect::stops_fit);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::vector<double> old_values_;
    std::vector<double> new_values_;
    std::size_t first_;
};

class ModelState::ChangeRecordParam final : public ChangeRecordBase {
public:
    ChangeRecordParam(ModelState& doc, std::size_t index, double value,
                      FitEffect effect = FitEffect::stops_fit);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    double old_value_;
    double new_value_;
    std::size_t index_;
    // With dependents: every value the change and the recomputation touched.
    bool recomputed_ = false;
    ValueChanges changes_;
};

// Replaces every value, then recomputes the dependents.
class ModelState::ChangeRecordA0 final : public ChangeRecordBase {
public:
    ChangeRecordA0(ModelState& doc, std::vector<double> new_values,
                   FitEffect effect = FitEffect::stops_fit);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::vector<double> old_values_;
    std::vector<double> new_values_;  // as recomputed
};

class ModelState::ChangeRecordBounds final : public ChangeRecordBase {
public:
    ChangeRecordBounds(ModelState& doc, double old_lower, double old_upper, double new_lower,
                       double new_upper, std::size_t index);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    double old_lower_, old_upper_, new_lower_, new_upper_;
    std::size_t index_;
};

// Each flag byte becomes (byte AND NOT mask) XOR value.
class ModelState::ChangeRecordLock final : public ChangeRecordBase {
public:
    ChangeRecordLock(ModelState& doc, std::size_t first, std::size_t end, std::uint8_t mask,
                     std::uint8_t value);
    bool changes_document() const override { return old_flags_ != new_flags_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::vector<std::uint8_t> old_flags_;
    std::vector<std::uint8_t> new_flags_;
    std::size_t first_;
};

// Point weights [first, end) of distribution n: value < 0 scales them by
// −value, else sets them to value; clamped to [1e-5, 1e5].
class ModelState::ChangeRecordDistYDev final : public ChangeRecordBase {
public:
    ChangeRecordDistYDev(ModelState& doc, std::size_t n, std::size_t first, std::size_t end,
                         double value);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::vector<double> old_weights_;
    std::vector<double> new_weights_;
    std::size_t n_;
    std::size_t first_;
};

class ModelState::ChangeRecordDistYDevAll final : public ChangeRecordBase {
public:
    ChangeRecordDistYDevAll(ModelState& doc, std::size_t n, std::vector<double> new_weights);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::vector<double> old_weights_;
    std::vector<double> new_weights_;
    std::size_t n_;
};

// ---- Sub-spectra

class ModelState::ChangeRecordModel : public ChangeRecordBase {
protected:
    ChangeRecordModel(ModelState& doc, SubSpecPtr subspec, std::size_t position);
    // Takes the entry out with its slices of the five vectors.
    void remove(ModelState& doc);
    // Puts it back with the kept slices, colour, links and expressions.
    void insert(ModelState& doc);

    SubSpecPtr subspec_;
    std::size_t position_;
    std::vector<LinkDesc> links_;  // of the entry and of others to it
    std::vector<double> values_;
    std::vector<double> lower_;
    std::vector<double> upper_;
    std::vector<std::uint8_t> flags_;
    // The expressions without and with the entry; each is taken the first
    // time the document is in that state.
    ExpressionState absent_;
    ExpressionState present_;
    bool has_absent_ = false;
    bool has_present_ = false;
    std::uint32_t color_ = 0;
    bool has_color_ = false;  // the first insertion of a new entry picks one
    // Before: the side without the entry; after: the side with it.
    FreedValues freed_;
};

class ModelState::ChangeRecordAddModel final : public ChangeRecordModel {
public:
    ChangeRecordAddModel(ModelState& doc, std::size_t position, SubSpecPtr subspec,
                         std::vector<double> values, std::vector<std::uint8_t> flags,
                         std::vector<double> lower, std::vector<double> upper);
    bool changes_document() const override { return true; }

private:
    void undo(ModelState& doc) override { remove(doc); }
    void redo(ModelState& doc) override { insert(doc); }
};

class ModelState::ChangeRecordDelModel final : public ChangeRecordModel {
public:
    ChangeRecordDelModel(ModelState& doc, std::size_t position);
    bool changes_document() const override { return true; }

private:
    void undo(ModelState& doc) override { insert(doc); }
    void redo(ModelState& doc) override { remove(doc); }
};

// Undoes and redoes ModelState::move_subspec (from, to) but moves nothing
// when made: ModelState::reorder_subspec makes the two together.
class ModelState::ChangeRecordMoveModel final : public ChangeRecordBase {
public:
    ChangeRecordMoveModel(ModelState& doc, std::size_t from, std::size_t to);
    bool changes_document() const override { return from_ != to_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::size_t from_;
    std::size_t to_;
};

class ModelState::ChangeRecordWholeModel final : public ChangeRecordBase {
public:
    ChangeRecordWholeModel(ModelState& doc, const SpectrumModel& new_model,
                           std::vector<double> new_values, std::vector<std::uint8_t> new_flags,
                           std::vector<double> new_lower, std::vector<double> new_upper);
    bool changes_document() const override { return changes_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    struct Version {
        std::vector<double> values, lower, upper;
        std::vector<std::uint8_t> flags;
        SpectrumModel model;
    };
    void put(ModelState& doc, const Version& v) const;

    Version old_;
    Version new_;
    bool changes_ = true;
};

// A model file added to the document as one step: the model and the five
// vectors before and after, the one the document does not hold kept here.
class ModelState::ChangeRecordAddModelFile final : public ChangeRecordBase {
public:
    ChangeRecordAddModelFile(ModelState& doc, SpectrumModel new_model,
                             std::vector<double> new_values, std::vector<double> new_shown,
                             std::vector<std::uint8_t> new_flags, std::vector<double> new_lower,
                             std::vector<double> new_upper);
    bool changes_document() const override { return changes_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    struct Version {
        SpectrumModel model;
        std::vector<double> values, shown, lower, upper;
        std::vector<std::uint8_t> flags;
    };
    // The document takes `put`; `keep` takes what the document held.
    static void exchange(ModelState& doc, Version& put, Version& keep) noexcept;

    Version old_;
    Version new_;
    bool changes_ = true;
};

// A distribution's point count, with every distribution linked to it.
class ModelState::ChangeRecordResizeDist final : public ChangeRecordBase {
public:
    ChangeRecordResizeDist(ModelState& doc, std::size_t position, std::size_t n);
    bool changes_document() const override { return !blocks_.empty(); }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    // One distribution whose point count the resize changes, as it was.
    struct Block {
        std::size_t position;
        std::vector<double> values, shown, lower, upper;
        std::vector<std::uint8_t> flags;
        std::vector<double> weights;
        PointRanges info_ranges;
    };
    // Where the blocks stand in the model now: first parameter and count.
    std::vector<std::pair<std::size_t, std::size_t>> layout(const SpectrumModel& m) const;

    std::size_t position_;
    std::size_t n_;
    std::vector<Block> blocks_;    // ascending positions
    std::vector<LinkDesc> links_;  // links of, and into, those distributions
    KeptValues resampled_;         // the blocks' values after the first resize
    bool has_resampled_ = false;
    FreedValues freed_;
};

// ---- Links

class ModelState::ChangeRecordLink : public ChangeRecordBase {
protected:
    ChangeRecordLink(ModelState& doc, const LinkDesc& link);
    // Writes the link and recomputes the dependents.
    void apply_link(ModelState& doc);
    // Puts back the link the parameter had and the values the link had
    // changed; a parameter that was free gets its value back.
    void remove_link(ModelState& doc);
    // The parameter's value when the record was made.
    void write_value(ModelState& doc) const;

    LinkDesc link_;
    double value_;
    ParamLink previous_;    // the parameter's link before the record
    ValueChanges changes_;  // what applying the link changed
};

class ModelState::ChangeRecordAddLink final : public ChangeRecordLink {
public:
    ChangeRecordAddLink(ModelState& doc, const LinkDesc& link);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override { remove_link(doc); }
    void redo(ModelState& doc) override { apply_link(doc); }
};

class ModelState::ChangeRecordDelLink final : public ChangeRecordLink {
public:
    ChangeRecordDelLink(ModelState& doc, const LinkDesc& link);
    bool changes_document() const override { return !previous_.is_free(); }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;
};

class ModelState::ChangeRecordLinkDist : public ChangeRecordBase {
protected:
    ChangeRecordLinkDist(ModelState& doc, std::size_t source, std::size_t target, double factor);
    // The target's point links as given.
    void write_point_links(ModelState& doc, const std::vector<ParamLink>& links) const;
    void link(ModelState& doc);

    std::size_t source_;
    std::size_t target_;
    double factor_;
    std::vector<ParamLink> point_links_;  // the target's, before the record
};

class ModelState::ChangeRecordAddLinkDist final : public ChangeRecordLinkDist {
public:
    ChangeRecordAddLinkDist(ModelState& doc, std::size_t source, std::size_t target, double factor);
    bool changes_document() const override { return changes_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::vector<double> values_;
    std::vector<ParamLink> linked_;  // the target's point links after the record
    bool changes_ = true;
};

// Unlinks the target (idempotent when the maker has already unlinked it).
class ModelState::ChangeRecordDelLinkDist final : public ChangeRecordLinkDist {
public:
    ChangeRecordDelLinkDist(ModelState& doc, std::size_t source, std::size_t target, double factor);
    // Unlinks a linked distribution, or comes after its unlink.
    bool changes_document() const override { return true; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    bool relink_ = false;  // made after the unlink: undo links again
    KeptValues freed_;     // the points that followed, freed
};

// ---- Named expressions

class ModelState::ChangeRecordExpr : public ChangeRecordBase {
protected:
    ChangeRecordExpr(ModelState& doc, std::u16string name, std::u16string text, std::size_t index,
                     FitEffect effect = FitEffect::stops_fit);
    void insert_expression_apply(ModelState& doc);
    // Erases the expression; links to it become free, later ones move down.
    void delete_expression_apply(ModelState& doc);
    // The first application: the links to texts that stopped compiling are
    // freed, as a model file could not hold them.
    void apply_first(ModelState& doc, bool insert);
    // Undo and redo: the expression in or out, then the links and the
    // freed values as they were before the record (back) or after it.
    void apply_again(ModelState& doc, bool insert, bool back);

    std::u16string name_;
    std::u16string text_;
    std::size_t index_;
    // Expression links before and after the record: an expression that
    // comes or goes can make other texts compile or not.
    std::vector<LinkDesc> links_before_;
    std::vector<LinkDesc> links_after_;
    FreedValues freed_;
};

class ModelState::ChangeRecordAddExpr final : public ChangeRecordExpr {
public:
    ChangeRecordAddExpr(ModelState& doc, std::size_t index, std::u16string name,
                        std::u16string text);
    bool changes_document() const override { return true; }

private:
    void undo(ModelState& doc) override { apply_again(doc, false, true); }
    void redo(ModelState& doc) override { apply_again(doc, true, false); }
};

class ModelState::ChangeRecordDelExpr final : public ChangeRecordExpr {
public:
    // Stops a running fit; "Delete all expressions" ends a fit's results
    // (ends_results).
    ChangeRecordDelExpr(ModelState& doc, std::size_t index,
                        FitEffect effect = FitEffect::stops_fit);
    bool changes_document() const override { return true; }

private:
    void undo(ModelState& doc) override { apply_again(doc, true, true); }
    void redo(ModelState& doc) override { apply_again(doc, false, false); }
};

class ModelState::ChangeRecordReplaceExpr final : public ChangeRecordBase {
public:
    ChangeRecordReplaceExpr(ModelState& doc, std::u16string new_name, std::u16string new_text,
                            std::size_t index);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::u16string old_name_, old_text_, new_name_, new_text_;
    std::size_t index_;
    // A replacement frees links to texts that stop compiling.
    std::vector<LinkDesc> links_before_;
    std::vector<LinkDesc> links_after_;
    FreedValues freed_;
};

// Made after SpectrumModel::move_expression (from, to), which can change
// which of several expressions of one name texts read: frees the links to
// texts that stopped compiling. ModelState::reorder_expression makes the
// two together.
class ModelState::ChangeRecordMoveExpr final : public ChangeRecordBase {
public:
    ChangeRecordMoveExpr(ModelState& doc, std::size_t from, std::size_t to);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::size_t from_;
    std::size_t to_;
    // The expression links after the move, before and after the freeing.
    std::vector<LinkDesc> links_before_;
    std::vector<LinkDesc> links_after_;
    FreedValues freed_;
};

// ---- Exclusion ranges

class ModelState::ChangeRecordXR : public ChangeRecordBase {
public:
    bool is_model_change() const override { return false; }
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

protected:
    explicit ChangeRecordXR(const ModelState& doc);
    // Keeps the list as it is now as the list after.
    void keep_after(const ModelState& doc);

    std::vector<XRange> before_;
    std::vector<XRange> after_;
};

class ModelState::ChangeRecordAddXR final : public ChangeRecordXR {
public:
    ChangeRecordAddXR(ModelState& doc, double from, double to);
};

class ModelState::ChangeRecordDelXR final : public ChangeRecordXR {
public:
    ChangeRecordDelXR(ModelState& doc, double from, double to);
};

class ModelState::ChangeRecordDelXRAll final : public ChangeRecordXR {
public:
    explicit ChangeRecordDelXRAll(ModelState& doc);
};

class ModelState::ChangeRecordReplaceXR final : public ChangeRecordXR {
public:
    ChangeRecordReplaceXR(ModelState& doc, std::vector<XRange> ranges);
};

// ---- The spectrum

// Made after a checked change (ModelState::change_spectrum), with the
// document as it was before it (ModelState::spectrum_document_before):
// undo and redo read back states that were checked. A record of Generate or Clear
// carries the name and file of the spectrum it replaced: its undo gives
// them back, its redo takes them away (ModelState::step_spectrum_history).
class ModelState::ChangeRecordData final : public ChangeRecordBase {
public:
    ChangeRecordData(ModelState& doc, KWList before,
                     std::optional<SpectrumSource> replaced = std::nullopt);
    bool changes_document() const override { return before_ != after_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    static void restore(ModelState& doc, const KWList& list);
    // A Generate's: the name the spectrum has after the step.
    void name_spectrum(ModelState& doc, bool undone);

    KWList before_;
    KWList after_;
    // A Generate's: the name its making or last redo took away.
    std::optional<SpectrumSource> replaced_;
    // The last save was made while its counts were in place: the saved
    // file holds them, or counts made from them, and keeps its name.
    bool saved_over_ = false;
    std::uint64_t saves_ = 0;  // the saves of the history at its last step
};

// ---- What the model file keeps besides values, links and structure

// The model's kept entries: its title, comment, background colour and the
// entries it does not read.
class ModelState::ChangeRecordEntries final : public ChangeRecordBase {
public:
    ChangeRecordEntries(ModelState& doc, KWList entries);
    bool changes_document() const override { return before_ != after_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    KWList before_;
    KWList after_;
};

// The colour of the sub-spectrum at a position.
class ModelState::ChangeRecordColor final : public ChangeRecordBase {
public:
    ChangeRecordColor(ModelState& doc, std::size_t position, std::uint32_t color);
    bool changes_document() const override { return before_ != after_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::size_t position_;
    std::uint32_t before_;
    std::uint32_t after_;
};

// The settings of a sub-spectrum of the model, or of a distribution's line,
// made after the edit (ModelState::edit_subspec_properties) from the
// settings and the expression links before it: the edit compiles the
// expressions again and frees the links to texts that stopped compiling.
class ModelState::ChangeRecordSettings final : public ChangeRecordBase {
public:
    ChangeRecordSettings(ModelState& doc, SubSpecPtr owner, KWList before,
                         std::vector<LinkDesc> links_before);
    bool changes_document() const override;

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    static void put(ModelState& doc, const SubSpecPtr& owner, const KWList& settings,
                    const std::vector<LinkDesc>& links, const KeptValues& freed);

    SubSpecPtr owner_;
    KWList before_;
    KWList after_;
    std::vector<LinkDesc> links_before_;
    std::vector<LinkDesc> links_after_;
    FreedValues freed_;
};

// The information ranges of the distribution at a position.
class ModelState::ChangeRecordInfoRanges final : public ChangeRecordBase {
public:
    ChangeRecordInfoRanges(ModelState& doc, std::size_t position, PointRanges ranges);
    bool changes_document() const override { return before_ != after_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    static void put(ModelState& doc, std::size_t position, const PointRanges& ranges);

    std::size_t position_;
    PointRanges before_;
    PointRanges after_;
};

}  // namespace ost
