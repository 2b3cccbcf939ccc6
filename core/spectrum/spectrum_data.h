// One spectrum in memory: x axis, counts, one standard deviation per
// point, the keyword document it was read from (and is written back to),
// and the estimates derived from the data.
//
// Invariants after every operation that completes: counts and stddevs have
// as many values as x_values; x_values is ascending; emission_estimate is
// absorption_estimate with its emission half applied.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/numeric/dense_matrix.h"
#include "core/numeric/span2d.h"
#include "core/spectrum/spectrum_document.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/text/keyword_document.h"

namespace ost {

class SpectrumData final : public IModelData {
public:
    std::vector<double> x_values;  // mm/s, or a field/frequency axis
    std::vector<double> counts;
    std::vector<double> stddevs;
    KWList document;
    SpectrumEstimate absorption_estimate;
    SpectrumEstimate emission_estimate;

    // Empty arrays and document, estimates at their defaults.
    SpectrumData();
    SpectrumData(const SpectrumData&) = default;
    SpectrumData(SpectrumData&&) noexcept = default;
    SpectrumData& operator=(const SpectrumData&) = default;
    SpectrumData& operator=(SpectrumData&&) noexcept = default;
    ~SpectrumData() = default;

    // IModelData. The references stay valid while this object lives and
    // its arrays are not reassigned.
    DataRef x() const override { return DataRef(&x_values); }
    DataRef y() const override { return DataRef(&counts); }
    DataRef stddev() const override { return DataRef(&stddevs); }
    const SpectrumEstimate* estimate(bool emission) const override {
        return emission ? &emission_estimate : &absorption_estimate;
    }
    double depth() const override;

    // Recomputes both estimates from the arrays.
    void update_estimates();
    // Removes every point with lo <= x <= hi (and every point whose x is
    // NaN) and the channel keys of the document, which from then on
    // describes a velocity spectrum. Neither the estimates nor the data
    // keys are refreshed.
    void delete_range(double lo, double hi);
    // Index of the first x value greater than x (the point count when none).
    size_t upper_index(double x) const;
    // x at the index clamped to the axis; 0 for an empty axis.
    double x_clamped(int index) const;

    // ---- Spectrum documents (spectrum_document.cpp).

    // Reads and parses a keyword file; the document becomes this record's
    // only when parsing succeeds. Throws on failure, naming the file,
    // leaving the record as it was. The data entry that was read keeps its
    // key and flags but not its text, so the data are not held twice:
    // update_document writes it from the arrays, as before every save or
    // copy of the document. A file with none of a spectrum's keys, with a
    // byte-order mark before a key, or without a data point is refused. A
    // last value the file stops inside of is left out. `cut`, when given,
    // receives why the file looks cut short, if it does.
    void load_file(const std::filesystem::path& path,
                   std::optional<SpectrumFileCut>* cut = nullptr);
    void load_text(std::u16string_view text);
    // Why the spectrum, saved as it is, would not open again: the reader's
    // refusal of the document written from the arrays, in the reader's
    // words (the reader's own steps run on it), or that it holds no data
    // point. Nothing when it would open again. Every writer of the
    // spectrum's document asks this first; every change of the spectrum is
    // read back alike by its record (ModelState::change_spectrum).
    std::optional<std::u16string> reopen_fault() const;
    // Recomputes arrays and estimates from the document and normalises the
    // document. On failure (std::runtime_error) neither the record nor the
    // document has changed.
    void parse(KWList& document);
    // Writes the arrays back into `document`, under the data key the
    // reader takes.
    void update_document();
    // Whether the document lists a deviation of each point's own:
    // "StdDevSpectrum", or (x, count, deviation) triples as its data. The
    // reader gives each point its listed deviation (a list of another
    // length is refused), and the writers write the list from the points.
    bool lists_deviations() const;
    // The deviations again after the counts changed: those "StdDevSpectrum"
    // lists in `document` are the points' own and stay; else "StdDev",
    // else derived from the counts.
    void derive_stddev(const KWList& document);
    // New counts are held by one data entry: every data entry of the
    // counts they replace goes, but the one that will hold the new points
    // (the first, under the key update_document writes). The data keys are
    // not refreshed.
    void keep_one_data_entry();
    // Counts made anew for the points (simulated, deconvolved): they carry
    // deviations of their own, derived from them. One data entry holds
    // them (keep_one_data_entry), and what the document said of the
    // replaced counts' deviations ("StdDevSpectrum", "StdDev") goes with
    // those. Neither the estimates nor the data keys are refreshed.
    void replace_counts(std::vector<double> new_counts);
    // Replaces the counts, and the deviations when the document carries
    // its own (lists_deviations, or "StdDev"). Both spans hold one value
    // per point (std::invalid_argument else).
    void set_values(std::span<const double> new_counts, std::span<const double> new_deviations);

    // Values given one per point, rearranged into channel order. A channel
    // spectrum lists its counts and deviations by channel, and the points
    // are ordered by x, which reverses the channels of a negative channel
    // price; each point is its own channel in a velocity spectrum.
    std::vector<double> by_channel(std::span<const double> per_point) const;
    // The counts and the deviations by channel, the order found once.
    std::pair<std::vector<double>, std::vector<double>> counts_by_channel() const;

    // false: the editor declined; true: edited and re-parsed; an error:
    // the edited document did not parse (it keeps the editor's changes,
    // the arrays are unchanged).
    using EditResult = std::variant<bool, std::runtime_error>;
    EditResult edit_properties(const std::function<bool(KWList&)>& editor);

private:
    // What parse_fresh read as data.
    struct DataRead;
    // The parse steps on a fresh record; may throw half-way. Without
    // keep_data_text the data entry read is emptied once its numbers are.
    DataRead parse_fresh(KWList& document, bool keep_data_text);
    void take_points(KWList& document, std::vector<double> values, int per_point);
    // Deviations from "StdDev", else from the counts.
    void derive_unlisted_stddev(const KWList& document);
    // Counts and deviations (one a point, or none) that are not finite
    // numbers are refused, naming the first.
    void require_finite_values(const KWList& document, bool by_channel,
                               std::span<const double> deviations) const;
    // Orders the points by ascending x (stable, NaN last); the deviations
    // move along only when the file gave them. Returns whether any point
    // moved.
    bool sort_points(bool with_deviations);
    void take_data(SpectrumData&& from) noexcept;
};

}  // namespace ost
