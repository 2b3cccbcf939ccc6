// ModelState: the open document.
//
// The current spectrum, the model fitted to it, the model-wide vectors of
// parameter values, bounds and flag bytes, the matrices of the last fit and
// the two histories (spectrum and model). Every change goes through an
// operation below or a change record made against the document
// (change_records.h), so that it can be undone.
//
// The five per-parameter vectors (shown_values, values, lower_bounds,
// upper_bounds, flags) always hold one entry per model parameter, in the
// model's global order. Only the records that add, remove, move or resize
// sub-spectra change their length, and they change all five together;
// each such change also empties the covariance and the null space: the fit
// matrices exist only after a fit. Other edits keep them; the covariance
// gives errors only while covariance_holds().
//
// Flag byte: bit 0 fitted, bit 1 the whole sub-spectrum locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/document/undo_stack.h"
#include "core/model/model_file.h"
#include "core/model/spectrum_model.h"
#include "core/numeric/dense_matrix.h"
#include "core/spectrum/spectrum_data.h"

namespace ost {

class IExpr;
class Distribution;
struct Isotope;

class ILockInfo {
public:
    virtual bool is_param_fitted(std::size_t index) const = 0;

protected:
    ~ILockInfo() = default;
};

// Puts one text on the clipboard under a format name; the window layer
// supplies it (owner window and clipboard together).
using ClipboardWriter = std::function<void(std::u16string_view format, std::u16string_view text)>;

inline constexpr std::u16string_view subspec_clipboard_format = u"Brenvik.Ostrafel.SubSpectrum";
inline constexpr std::u16string_view expression_clipboard_format = u"Brenvik.Ostrafel.Expression";

// Throws std::out_of_range "index out of range in delete_elements" when
// pos + count exceeds the size.
template <class T>
void delete_elements(std::vector<T>& v, std::size_t pos, std::size_t count) {
    if (pos > v.size() || count > v.size() - pos)
        throw std::out_of_range("index out of range in delete_elements");
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos),
            v.begin() + static_cast<std::ptrdiff_t>(pos + count));
}
// Throws std::out_of_range when pos exceeds the size.
void insert_zero_elements(std::vector<double>& v, std::size_t pos, std::size_t count);

// An edit refused because it would close a cycle of links and expressions:
// "Cyclic dependecy: " and the nodes of the cycle.
class CycleError : public std::runtime_error {
public:
    explicit CycleError(std::u16string cycle);
    // The nodes, "a, b, a".
    const std::u16string& cycle() const noexcept { return *cycle_; }

private:
    std::shared_ptr<const std::u16string> cycle_;
};

// An expression edit refused because a model file could not hold it; the
// text (the message table's, in the chosen language) says why.
class ExpressionRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the window names the spectrum by: its file, or a demo's title
// without one.
struct SpectrumSource {
    std::u16string name;
    std::u16string path;
};

// A change of the spectrum refused: the spectrum it would leave does not
// open again, or the change has nothing to do. Nothing was changed; the
// text says why.
class SpectrumRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ModelState : public ILockInfo {
public:
    using ChangeRecordBase = ost::ChangeRecordBase;
    using ChangeRecordList = ost::ChangeRecordList;

    // Value, bound and flag records.
    class ChangeRecordDir;
    class ChangeRecordParams;
    class ChangeRecordParam;
    class ChangeRecordA0;
    class ChangeRecordBounds;
    class ChangeRecordLock;
    class ChangeRecordDistYDev;
    class ChangeRecordDistYDevAll;
    // Structure records.
    class ChangeRecordModel;
    class ChangeRecordAddModel;
    class ChangeRecordDelModel;
    class ChangeRecordMoveModel;
    class ChangeRecordWholeModel;
    class ChangeRecordAddModelFile;
    class ChangeRecordResizeDist;
    class ChangeRecordLink;
    class ChangeRecordAddLink;
    class ChangeRecordDelLink;
    class ChangeRecordLinkDist;
    class ChangeRecordAddLinkDist;
    class ChangeRecordDelLinkDist;
    class ChangeRecordExpr;
    class ChangeRecordAddExpr;
    class ChangeRecordDelExpr;
    class ChangeRecordReplaceExpr;
    class ChangeRecordMoveExpr;
    class ChangeRecordXR;
    class ChangeRecordAddXR;
    class ChangeRecordDelXR;
    class ChangeRecordDelXRAll;
    class ChangeRecordReplaceXR;
    class ChangeRecordData;
    // Kept entries, colours, settings and information ranges.
    class ChangeRecordEntries;
    class ChangeRecordColor;
    class ChangeRecordSettings;
    class ChangeRecordInfoRanges;

    SpectrumModel model;
    SpectrumData spectrum;
    std::vector<double> shown_values;
    std::vector<double> values;
    std::vector<double> lower_bounds;
    std::vector<double> upper_bounds;
    DenseMatrix covariance;
    DenseMatrix null_space;
    std::vector<std::uint8_t> flags;
    UndoStack spectrum_undo;
    UndoStack model_undo;
    // Whether shown_values are a fit's: the steps of a running fit, or its
    // results while they hold. The window says so; otherwise shown_values
    // may be a stale copy, and what is shown is the model as it is.
    bool shown_values_are_fit = false;

    // Empty model (absorption), empty spectrum, empty histories; the scale
    // and N0 come from the empty spectrum's estimate. The listener, when
    // given, hears of every change made for the document's whole life.
    explicit ModelState(ChangeListener* listener = nullptr);
    ModelState(const ModelState&) = delete;
    ModelState& operator=(const ModelState&) = delete;

    // The estimate of the model's direction handed to the model.
    void reapply_estimate();

    // The isotope whose constants the expressions read (the window's
    // choice): the expressions compiled with it and the linked values
    // computed again.
    void select_isotope(const Isotope* isotope);
    // The linked values computed from their sources, under the selected
    // isotope: what the document shows, what its model file holds and what
    // that file reads back as are then one number. Both histories call it
    // after every push, undo and redo.
    void follow_links();

    // What the views of the fit's results show and the results files
    // state: shown_values while they are a fit's, else the committed values
    // as they are, whatever changed them.
    const std::vector<double>& displayed_values() const {
        return shown_values_are_fit ? shown_values : values;
    }

    // Moves with every change the two histories record (a refused change
    // moves it not).
    std::uint64_t change_count() const { return spectrum_undo.changes() + model_undo.changes(); }

    // The counts of the recorded changes of one meaning for a fit, of
    // either history (UndoStack::count_of): equal stamps, no such change in
    // between.
    struct FitStamp {
        std::uint64_t spectrum = 0;
        std::uint64_t model = 0;
        bool operator==(const FitStamp&) const = default;
    };
    // Moves with every change that stops a running fit (stops_fit), or with
    // every change that ends a fit's results (ends_results).
    FitStamp fit_stamp(FitEffect effect) const {
        return {spectrum_undo.count_of(effect), model_undo.count_of(effect)};
    }

    // Bit 0 set, bit 1 clear and the link free. Throws "Invalid variable index".
    bool is_param_fitted(std::size_t index) const override;

    // ---- The matrices of a fit

    // Takes the covariance and null space of a fit that has just ended on
    // this document, and records what its errors depend on besides the
    // values: which parameters were fitted, every link, and the named
    // expressions when a link follows one.
    void take_fit_matrices(DenseMatrix covariance, DenseMatrix null_space);
    // The covariance exists, covers the model, and what take_fit_matrices
    // recorded is as it is now: only then are its errors the model's. An
    // edit made and taken back makes it hold again.
    bool covariance_holds() const;
    // What take_fit_matrices recorded is as it is now, whether or not the
    // fit computed a covariance.
    bool covariance_basis_holds() const;

    // ---- Editing (each pushes its records on model_undo)

    // Returns whether other values depend on the parameter. The change
    // stops a running fit; with ends_results it also ends a fit's results
    // (a point of a distribution painted or typed on its plot).
    bool set_param(std::size_t index, double value, FitEffect effect = FitEffect::stops_fit);
    void set_lock_flags(std::size_t first, std::size_t end, std::uint8_t mask, std::uint8_t value);
    bool set_distribution_points_fixed(std::size_t n, std::size_t first_point,
                                       std::size_t last_point, bool fixed);
    // Throws std::runtime_error for a target or source that does not exist,
    // CycleError (nothing changed) for a link that would close a cycle.
    void set_link(const LinkDesc& link);
    // Makes (and so applies) the record that adds the link.
    std::shared_ptr<ChangeRecordAddLink> make_add_link(const LinkDesc& link);
    // The target's points follow the source's (the source itself: its
    // shape locked to its largest point), resized to the source's count
    // first. Throws CycleError, nothing changed, when a link it makes would
    // close a cycle.
    void link_distribution(std::size_t source, std::size_t target, double factor);
    // Throws "Distribution is not linked" for a distribution that is not.
    void unlink_distribution(std::size_t position);
    // The additions, deletes and moves of sub-spectra and expressions
    // below change nothing and record nothing when they throw CycleError:
    // a reference "[n:…]" they renumber, or a name of several expressions
    // they uncover, would read another expression and close a cycle of
    // links and expressions.
    //
    // Returns the position used.
    std::size_t add_subspec(std::size_t position, SubSpecPtr subspec, std::vector<double> values,
                            std::vector<std::uint8_t> flags, std::vector<double> lower,
                            std::vector<double> upper, const std::vector<PendingLink>& links);
    std::size_t add_new_subspec(std::size_t position, const SpectrumEstimate& estimate,
                                SubSpecPtr subspec, bool chosen_by_user);
    void delete_subspec(std::size_t position);
    // Every sub-spectrum but a leading baseline, as one step.
    void delete_all_subspecs();
    // Moves the entry and its slices of the five vectors; a failure leaves
    // the document as it was. Pushes nothing: ChangeRecordMoveModel calls it.
    void move_subspec(std::size_t from, std::size_t to);
    // move_subspec with its ChangeRecordMoveModel, as one step: a failure
    // leaves the document and its history as they were.
    void reorder_subspec(std::size_t from, std::size_t to);
    // An expression added, or one renamed and rewritten (a text that does
    // not compile is kept, without a compiled form). Nothing is changed or
    // recorded when either throws: ExpressionRefused for a name or text a
    // model file could not hold, CycleError for an edit that would close a
    // cycle of links and expressions.
    void add_expression(std::size_t index, std::u16string name, std::u16string text);
    void edit_expression(std::size_t index, std::u16string name, std::u16string text);
    void delete_expression(std::size_t index);
    // The expression moved with its ChangeRecordMoveExpr, as one step: a
    // failure leaves the document and its history as they were.
    void reorder_expression(std::size_t from, std::size_t to);
    // The settings edited in place; true only when the editor accepted a
    // list that differs from the one it was given. An edit of a
    // sub-spectrum of the model (or of a distribution's line) is one
    // ChangeRecordSettings.
    bool edit_subspec_properties(ISubSpecProperties& properties,
                                 const std::function<bool(KWList&)>& editor);
    // The model's entries edited as its file holds them (Model > Properties).
    enum class EntriesEdit {
        none,     // declined, or the list came back as it was given
        entries,  // only entries the model does not read: one ChangeRecordEntries
        model,    // the list read as a new model: one ChangeRecordWholeModel
    };
    // Throws, changing nothing, when the edited list does not read.
    EntriesEdit edit_model_entries(const std::function<bool(KWList&)>& editor);
    // The plot's background colour (0xBBGGRR) the model's entries give,
    // 0x800000 when they hold none.
    std::uint32_t background_color() const;
    // The colour as an entry of the model, one ChangeRecordEntries; a colour
    // the model gives already changes nothing.
    void set_background_color(std::uint32_t color);
    // Open and add read the whole file first: a failure changes nothing.
    // They return the text of a cycle of the file's links and expressions,
    // which stays unevaluated while the rest of the model works.
    std::optional<std::u16string> open_model(const Isotope* isotope,
                                             const std::filesystem::path& path);
    std::optional<std::u16string> open_model_text(const Isotope* isotope, std::u16string_view text);
    std::optional<std::u16string> add_model_file(const Isotope* isotope,
                                                 const std::filesystem::path& path);
    // Marks the model history saved only when the file was written.
    void save_model(const std::filesystem::path& path);
    // save_model in two steps, so that a caller can make several files
    // before it writes any: the file's bytes and the entries the model
    // keeps once they are written (throws, changing nothing, where
    // save_model would), then the writing.
    struct ModelFileText {
        std::string bytes;
        KWList entries;
    };
    ModelFileText model_file_text() const;
    void write_model_file(const std::filesystem::path& path, const ModelFileText& text);

    // ---- Spectrum data (records on spectrum_undo, baseline values on model_undo)

    // A spectrum just read takes the place of the document's: the model
    // turns to its direction and takes its baseline level, one step of the
    // model history (an empty model turns without one: no file holds it),
    // and the spectrum history starts empty.
    void take_new_spectrum(SpectrumData spectrum);
    void reset_baseline_from_data();
    // The points inside the exclusion ranges deleted, and the ranges with
    // them (one record on each history). A channel spectrum that loses
    // points only at its ends stays one, each point at its x; otherwise the
    // rest becomes a list of velocities and counts. Ranges that hold no
    // point are refused (SpectrumRefused); without ranges nothing happens.
    void delete_points_in_xranges();
    bool invert_spectrum();
    void filter_spectrum(double width);
    void set_data_point(int index, double value);
    // false: the editor declined or gave the document back as it was;
    // true: applied; an error: the edited document did not read, or would
    // not open again, and the spectrum is as it was.
    SpectrumData::EditResult edit_data_properties(const std::function<bool(KWList&)>& editor);
    void apply_calibration(const Isotope* isotope, double zero_channel, double channel_price);
    // Adds the counts of `other` channel by channel over the channels both
    // spectra have, the deviations in quadrature; one spectrum record whose
    // note "Add(name)" goes to "Comment".
    void add_spectrum(const SpectrumData& other, std::u16string_view name);
    // Spectrum > Generate from model: `count` counts of the model on an
    // even axis from `from` to `to` (simulate) replace the spectrum, as
    // change_spectrum records them. The record carries the name and file of
    // the spectrum replaced: its undo gives them back and its redo takes
    // them away again (step_spectrum_history).
    bool generate_spectrum(std::size_t count, double from, double to, bool noise,
                           SpectrumSource replaced);
    // Spectrum > Clear spectrum: no points, one record. It carries the name
    // and file of the spectrum cleared as Generate's does: its undo names
    // them again and its redo takes them away.
    bool clear_spectrum(SpectrumSource replaced);
    // Spectrum > Undo or Redo (at either end nothing happens), `named` the
    // name and file the window gives the spectrum; returns those it has
    // after the step. Generated counts name no file: a Generate's redo
    // takes the name away and its undo gives it back, unless a save came
    // between. A file saved while the generated counts were in place (or
    // counts made from them) holds them: their redo keeps its name, and so
    // does their undo, as after any save.
    SpectrumSource step_spectrum_history(bool undo, SpectrumSource named);
    // Replaces the counts by those a source of width gamma_s would give,
    // with deviations of their own; the result code of deconvolve (0
    // success, −1 wrong model, −2 source not narrower, −3 absorption too
    // large), on failure with nothing changed.
    int apply_deconvolution(bool use_shown, double fs, double chi, double gamma_s, double& maximum,
                            double& gamma);
    // The variable vector is params, then x and y of each point.
    void transform_data(std::u16string_view name, const IExpr& expression,
                        std::span<const double> params);
    void append_comment(std::u16string_view note);
    // The one way the spectrum changes. Runs `change` on the spectrum (it
    // touches nothing else; false: it changed nothing) and records the
    // result as one spectrum record when, saved, it would open again (the
    // record reads it back as SpectrumData::reopen_fault does, with the
    // reader's own steps). A result without a data point passes
    // only when `clears` says so (Spectrum > Clear) or the spectrum had
    // none before. Otherwise, and when the change throws, the spectrum is
    // put back as it was, the model and both histories were not touched,
    // nothing is recorded, and SpectrumRefused says why (an evaluation
    // limit and a lack of memory keep their own exceptions). True when a
    // record was pushed (a result that reads back as the spectrum was is
    // none); what the model takes from the new data follows only then.
    bool change_spectrum(const std::function<bool()>& change, bool clears = false);
    // The first step of every spectrum change: the arrays written into the
    // document, and a copy of it for ChangeRecordData.
    KWList spectrum_document_before();
    // The last step: ChangeRecordData with that copy, pushed on
    // spectrum_undo; `replaced` as generate_spectrum gives it.
    void push_spectrum_change(KWList before, std::optional<SpectrumSource> replaced = std::nullopt);

    // ---- Copy and paste texts

    std::u16string subspec_text(std::size_t position, bool committed) const;
    void copy_subspec(const ClipboardWriter& clipboard, std::size_t position, bool committed) const;
    void copy_expression(const ClipboardWriter& clipboard, std::size_t index) const;
    // The position used, or −1 with nothing changed; error (when given)
    // receives the reason. Throws CycleError, nothing changed, when the
    // sub-spectrum's links to its own parameters form a cycle, or as
    // add_subspec does.
    int paste_subspec(std::u16string_view text, std::size_t position, std::string* error = nullptr);
    // The model-grid row of the new expression. Throws as add_expression,
    // nothing changed.
    std::size_t paste_expression(std::u16string_view text, std::size_t row);

private:
    friend class UndoStack;

    // Tells the listener of a change once it is made: by the histories
    // (UndoStack) and by select_isotope. A change that means nothing to a
    // fit is not told.
    void announce_change(FitEffect effect) noexcept;
    void tell_listener() noexcept;
    // An edit of the model that may still be refused. While it lives, what
    // the histories tell is held back, so that an edit kept tells its
    // change once, when it ends; refuse() takes back whatever the edit
    // pushed on the model history, which stands as it was, and drops what
    // was held since it began: a refused edit is no change.
    class RefusableEdit {
    public:
        explicit RefusableEdit(ModelState& doc);
        ~RefusableEdit();
        RefusableEdit(const RefusableEdit&) = delete;
        RefusableEdit& operator=(const RefusableEdit&) = delete;
        // At most once.
        void refuse();

    private:
        ModelState& doc_;
        // Taken first: only then is anything held back.
        UndoStack::Mark mark_;
        bool outer_;
        bool held_;
    };

    ChangeListener* const listener_;
    bool holding_ = false;
    // A change was made while holding: it is told once the edit ends kept.
    bool held_ = false;
    // What the errors of the covariance depend on, as take_fit_matrices
    // found it; the expressions, name and text, only when a link follows one.
    struct CovarianceBasis {
        std::vector<bool> fitted;
        std::vector<ParamLink> links;
        std::vector<std::pair<std::u16string, std::u16string>> expressions;
    };
    CovarianceBasis covariance_basis_;
    // The selected isotope; null until one is selected.
    const Isotope* isotope_ = nullptr;
    // values_held_by_cycle of the document as the last change left it; the
    // model history keeps them with the next record, for its undo.
    std::vector<std::pair<std::size_t, double>> held_by_cycle_;
    // The graph build settle_compiled_forms last settled against.
    std::uint64_t settled_build_ = 0;
    // The spectrum's name while step_spectrum_history steps; a Generate's
    // record (ChangeRecordData) gives it back or takes it away.
    std::optional<SpectrumSource> stepped_source_;

    // change_spectrum, the record carrying `replaced` (generate_spectrum).
    bool change_spectrum_replacing(const std::function<bool()>& change, bool clears,
                                   std::optional<SpectrumSource> replaced);

    // The expressions compiled again with the selected isotope's constants.
    void compile_under_isotope();
    // The compiled forms as the model file reads them back: every text
    // compiled but those on the cycle the graph names first. A text whose
    // cycle is gone is compiled again; one a cycle came back to loses its
    // form. Done once for each build of the graph.
    void settle_compiled_forms();
    // The values of the linked parameters that no computation gives while
    // the model has a cycle (those on it or following it); empty without.
    static std::vector<std::pair<std::size_t, double>> values_held_by_cycle(
        const SpectrumModel& m, const std::vector<double>& values);
    // The n-th Distribution of the model, or null.
    Distribution* nth_distribution(std::size_t n) const;
    void reset_fit_matrices() noexcept;
    void update_dependents();
    // After an edit of the named expressions, the document as its model
    // file reads back: the expressions on a cycle without compiled forms,
    // the linked values computed.
    void settle_expressions();
    // The whole model with its five vectors, and empty fit matrices.
    void put_model(SpectrumModel&& m, std::vector<double>&& values, std::vector<double>&& shown,
                   std::vector<std::uint8_t>&& flags, std::vector<double>&& lower,
                   std::vector<double>&& upper) noexcept;
    // A model just read, with its vectors: its cycles broken, its linked
    // values computed, the shown values, an empty fit and an empty model
    // history. Fails only before it changes anything.
    void take_loaded_model(SpectrumModel& m, std::vector<double>& values,
                           std::vector<std::uint8_t>& flags, std::vector<double>& lower,
                           std::vector<double>& upper);
    // The pending links of a paste or a file that add_subspec would apply,
    // checked before anything is pushed.
    void check_own_links(const SubSpecPtr& subspec, const std::vector<PendingLink>& links) const;
    // After an edit pushed since it began: when `node` is on a cycle,
    // refuses the edit and throws CycleError.
    void refuse_cycle_through(const DepNode& node, RefusableEdit& edit);
    // Throws CycleError, nothing changed, when the named expressions as
    // `edit` leaves them in a copy of the model would put the edited one
    // (at `edited` after the edit; `inserted` when the edit inserts it
    // there) on a cycle, or another on one that it was not on; the edited
    // one's cycle is named first.
    void refuse_expression_cycle(std::size_t edited, bool inserted,
                                 const std::function<void(SpectrumModel&)>& edit) const;
    // Which named expressions of the model lie on a cycle of its
    // dependency graph.
    static std::vector<bool> expressions_on_cycles(const SpectrumModel& m);
    // After an edit made under `edit` that left expression k where
    // expression old_index[k] was (an index beyond the list: none): when
    // it put an expression on a cycle of links and expressions that it was
    // not on before (`before`, expressions_on_cycles of the model then),
    // takes the edit back and throws CycleError naming that cycle. So a
    // name or a reference "[n:…]" that reads another expression once an
    // expression or a sub-spectrum was deleted, moved or inserted closes
    // no cycle unseen.
    void refuse_new_cycles(const std::vector<bool>& before,
                           const std::vector<std::size_t>& old_index, RefusableEdit& edit);
    // Runs `edit`, which pushes its records on model_undo, under
    // refuse_new_cycles; only an edit kept is told.
    void refuse_cycles_closed(const std::vector<std::size_t>& old_index,
                              const std::function<void()>& edit);
    // The old_index of an edit that keeps every expression in its place.
    std::vector<std::size_t> expressions_in_place() const;
};

// What the calibration dialog returns: nothing (cancelled), accepted values,
// or its fitted model to take over.
struct CalibrationValues {
    double zero_offset = 0;    // channels from the first channel
    double channel_price = 0;  // mm/s per channel; not positive: no price
};
struct CalibrationUseModel {
    SpectrumModel model;
    std::vector<double> values;
    std::vector<double> lower;
    std::vector<double> upper;
    std::vector<std::uint8_t> flags;
};
using CalibrationChoice = std::variant<std::monostate, CalibrationValues, CalibrationUseModel>;

// The calibration of a calibrated spectrum file for the current spectrum:
// its zero channel (as an offset from the current first channel) and its
// channel price; with `convert` both are rescaled from the calibration
// spectrum's channel count to the current one. Throws std::runtime_error
// when `calibration` carries no channel price, or a price of 1 (not
// calibrated).
CalibrationValues calibration_from(const SpectrumData& calibration, const SpectrumData& current,
                                   bool convert);
// Both spectra have the same x value at every channel they share.
bool same_calibration(const SpectrumData& a, const SpectrumData& b);

// Applies the dialog's choice; returns the flags of the view refresh that
// must follow (0 after a calibration, 16 after a model replacement), or
// nothing when the dialog was cancelled.
std::optional<unsigned> apply_calibration_result(ModelState& doc, const Isotope* isotope,
                                                 CalibrationChoice choice);

}  // namespace ost
