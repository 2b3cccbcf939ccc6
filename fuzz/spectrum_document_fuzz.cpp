// Spectrum reader: any text either parses into a record that keeps its
// invariants and reads back the same after writing, or fails and leaves the
// record as it was. A spectrum with points saved to a file opens again,
// whole and without a question, to the same arrays. Every operation on the
// spectrum is either refused, the record and its history as they were, or
// recorded, and the spectrum saved then opens again to the same points;
// undo and redo bring back both states.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/document/model_state.h"
#include "core/model/spectrum_model.h"
#include "core/model/spectrum_transforms.h"
#include "core/spectrum/spectrum_data.h"
#include "core/spectrum/spectrum_document.h"
#include "core/text/keyword_document.h"
#include "core/text/text_utils.h"

#include <unistd.h>

namespace {

using namespace ost;

bool same(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

void check(bool ok) {
    if (!ok) std::abort();
}

void check_invariants(const SpectrumData& d) {
    const size_t n = d.x_values.size();
    check(d.counts.size() == n && d.stddevs.size() == n);
    // Ascending, every x finite and within the axis limit; finite counts
    // and deviations.
    for (size_t i = 0; i < n; ++i) {
        check(std::abs(d.x_values[i]) <= axis_limit);
        check(std::isfinite(d.counts[i]) && std::isfinite(d.stddevs[i]));
        if (i + 1 < n) check(!(d.x_values[i + 1] < d.x_values[i]));
    }
    SpectrumEstimate em = d.absorption_estimate;
    em.apply(true);
    const SpectrumEstimate& e = d.emission_estimate;
    check(same(em.baseline, e.baseline) && same(em.depth, e.depth) && same(em.area, e.area) &&
          em.lines.size() == e.lines.size());
    for (const auto& l : d.absorption_estimate.lines) check(l.index >= 0 && size_t(l.index) < n);
    for (const auto& l : d.absorption_estimate.em_lines) check(l.index >= 0 && size_t(l.index) < n);
}

bool same_record(const SpectrumData& a, const SpectrumData& b) {
    return same(a.x_values, b.x_values) && same(a.counts, b.counts) && same(a.stddevs, b.stddevs) &&
           a.document == b.document;
}

bool same_points(const SpectrumData& a, const SpectrumData& b) {
    return same(a.x_values, b.x_values) && same(a.counts, b.counts) && same(a.stddevs, b.stddevs);
}

// A key the text began with a byte-order mark: no file the reader takes
// holds one.
bool marked(const KWList& document) {
    return std::any_of(document.begin(), document.end(),
                       [](const KWEntry& e) { return e.first.starts_with(u'\uFEFF'); });
}

// The edits derive the deviations from the parsed document again: those
// of a list ("StdDevSpectrum") each stay with their point, as read.
// Triples carry their own, which are not derived.
void check_derives_again(const SpectrumData& d, const KWList& document) {
    const bool triples = kw_has(document, velocity_deviations_key) &&
                         !kw_has(document, u"Spectrum") && !kw_has(document, u"Data") &&
                         !kw_has(document, velocity_key);
    if (triples) return;
    SpectrumData derived = d;
    derived.derive_stddev(document);
    check(same(derived.stddevs, d.stddevs));
}

// Saved and opened again, whole and without a question: the same points.
// A value that would read back as further entries is not saved.
void check_opens_again(const SpectrumData& d) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("ost_spectrum_fuzz_" + std::to_string(::getpid()) + ".spc");
    SpectrumData written = d;
    written.update_document();
    try {
        kwfile_save(file, written.document);
    } catch (const std::runtime_error&) {
        return;
    }
    SpectrumData opened;
    std::optional<SpectrumFileCut> cut;
    opened.load_file(file, &cut);
    check(!cut);
    check(same_points(opened, d));
}

// An operation on the document's spectrum: refused with the spectrum and
// its history as they were, or recorded as one step that undo and redo
// take back and bring again. Only a clearing leaves a spectrum that had
// points without one; one with points opens again.
template <class Operation>
void check_operation(ModelState& doc, Operation&& operation, bool clears = false) {
    const SpectrumData before = doc.spectrum;
    const std::vector<ChangeRecordPtr> records = doc.spectrum_undo.records();
    const size_t position = doc.spectrum_undo.position();
    try {
        operation();
    } catch (const std::runtime_error&) {
        check(same_record(doc.spectrum, before));
        check(doc.spectrum_undo.records() == records && doc.spectrum_undo.position() == position);
        return;
    }
    check_invariants(doc.spectrum);
    if (doc.spectrum_undo.position() == position) {
        check(same_record(doc.spectrum, before));
        return;
    }
    check(doc.spectrum_undo.position() == position + 1);
    const SpectrumData after = doc.spectrum;
    check(!after.counts.empty() || before.counts.empty() || clears);
    if (!after.counts.empty() && !marked(after.document)) check_opens_again(after);
    doc.spectrum_undo.undo();
    check(same_points(doc.spectrum, before));
    doc.spectrum_undo.redo();
    check(same_points(doc.spectrum, after));
}

// The operations of the Spectrum and Transform menus, their values taken
// from the mode and from the spectrum itself.
void run_operations(ModelState& doc, uint8_t mode) {
    SpectrumData& s = doc.spectrum;
    auto point = [&](size_t k) { return s.counts.empty() ? 0.0 : s.counts[k % s.counts.size()]; };

    doc.model.xranges = {{s.x_clamped(int(mode >> 1) % 7 - 1), s.x_clamped(int(mode >> 4))}};
    check_operation(doc, [&] { doc.delete_points_in_xranges(); });
    check_operation(doc, [&] { doc.invert_spectrum(); });
    if (s.x_values.size() >= 2)
        check_operation(doc, [&] {
            const double step =
                (s.x_values.back() - s.x_values.front()) / double(s.x_values.size() - 1);
            doc.filter_spectrum(step * double(4 + 2 * (mode % 4)));
        });
    check_operation(
        doc, [&] { doc.set_data_point(int(mode % 5), mode & 8 ? point(1) * 1e300 : point(2)); });
    check_operation(doc, [&] { doc.change_spectrum([&] { return decimate(s); }); });
    check_operation(doc, [&] {
        const SpectrumData other = s;
        doc.add_spectrum(other, u"self");
    });
    static const std::vector<std::u16string> names{u"k", u"v", u"I"};
    static const auto scale = SpectrumModel::compile_expression(u"[I]*[k]", &names);
    const double factors[] = {0, -0.0, 2, 1e308, point(3)};
    const double k = factors[mode % 5];
    check_operation(doc, [&] { doc.transform_data(u"Scale", *scale.value(), {&k, 1}); });
    check_operation(doc, [&] { doc.apply_calibration(nullptr, point(4), point(5)); });
    check_operation(doc, [&] {
        doc.edit_data_properties([&](KWList& list) {
            kw_set_double(list, mode & 16 ? channel_price_key : zero_channel_key, point(6));
            return true;
        });
    });
    if (mode & 64)
        check_operation(
            doc,
            [&] {
                doc.change_spectrum(
                    [&] {
                        s.x_values.clear();
                        s.counts.clear();
                        s.stddevs.clear();
                        return true;
                    },
                    true);
            },
            true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data, --size;

    std::u16string text;
    if (mode & 1) {
        text.resize(size / 2);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    } else {
        text = from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    }

    SpectrumData d;
    d.load_text(u"Spectrum: 1 2 3\nComment: before");
    const SpectrumData before = d;
    try {
        d.load_text(text);
    } catch (const std::runtime_error&) {
        check(same_record(d, before));
        return 0;
    }
    check_invariants(d);
    check_derives_again(d, d.document);
    // A channel spectrum's axis can be drawn: within the limit, no two
    // channels at one x or closer than a plot tells apart.
    if (spectrum_number(d.document, channel_price_key))
        check(!channel_axis_fault(d.document, channel_axis(d.document, d.counts.size())));

    // Written and read again: the same spectrum.
    d.update_document();
    KWList doc = d.document;
    SpectrumData again;
    again.parse(doc);
    check_invariants(again);
    check(same(again.x_values, d.x_values));
    check(same(again.counts, d.counts));
    check(same(again.stddevs, d.stddevs));
    check_derives_again(again, doc);

    // Saved and opened again. A spectrum without points is refused by the
    // file reader.
    if (!d.x_values.empty() && !marked(d.document)) check_opens_again(d);

    // The one-line form keeps the document.
    KWList decoded;
    kw_decode_line(kw_encode_line(d.document), decoded);
    SpectrumData third;
    third.parse(decoded);
    check(same(third.counts, d.counts));

    check(d.upper_index(d.x_clamped(int(mode >> 1) % 7 - 1)) <= d.x_values.size());
    SpectrumEstimate probe;
    probe.estimate(d, mode >> 3);

    ModelState document;
    document.spectrum = d;
    document.reapply_estimate();
    run_operations(document, mode);
    return 0;
}
