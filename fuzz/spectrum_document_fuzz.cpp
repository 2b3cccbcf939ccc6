// Spectrum reader: any text either parses into a record that keeps its
// invariants and reads back the same after writing, or fails and leaves the
// record as it was. A spectrum with points saved to a file opens again,
// whole and without a question, to the same arrays.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
    // Ascending, every x finite and within the axis limit.
    for (size_t i = 0; i < n; ++i) {
        check(std::abs(d.x_values[i]) <= axis_limit);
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

    // Saved and opened again. A key the text began with a byte-order mark
    // (no file the reader takes holds one) and a spectrum without points
    // are refused by the file reader.
    bool marked = false;
    for (const KWEntry& e : d.document) marked = marked || e.first.starts_with(u'\uFEFF');
    if (!d.x_values.empty() && !marked) {
        static const std::filesystem::path file =
            std::filesystem::temp_directory_path() /
            ("ost_spectrum_fuzz_" + std::to_string(::getpid()) + ".spc");
        bool saved = true;
        try {
            kwfile_save(file, d.document);
        } catch (const std::runtime_error&) {
            saved = false;  // a value that would read back as further entries
        }
        if (saved) {
            SpectrumData opened;
            std::optional<SpectrumFileCut> cut;
            opened.load_file(file, &cut);
            check(!cut);
            check(same(opened.x_values, d.x_values));
            check(same(opened.counts, d.counts));
            check(same(opened.stddevs, d.stddevs));
        }
    }

    // The one-line form keeps the document.
    KWList decoded;
    kw_decode_line(kw_encode_line(d.document), decoded);
    SpectrumData third;
    third.parse(decoded);
    check(same(third.counts, d.counts));

    // Editing operations on whatever the data are.
    const double lo = d.x_clamped(int(mode >> 1) % 7 - 1);
    const double hi = d.x_clamped(int(mode >> 4));
    check(d.upper_index(lo) <= d.x_values.size());
    d.absorption_estimate.estimate(d, mode >> 3);
    d.delete_range(lo, hi);
    check(d.counts.size() == d.x_values.size());
    d.update_estimates();
    d.update_document();
    KWList after = d.document;
    SpectrumData fourth;
    fourth.parse(after);
    check(same(fourth.counts, d.counts));
    return 0;
}
