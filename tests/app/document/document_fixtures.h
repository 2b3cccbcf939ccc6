// A small document for the document tests: a channel spectrum with two
// absorption lines and a model of a baseline, two Lorentz singlets and two
// 20-point distributions, with links, expressions and exclusion ranges.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/document/change_records.h"
#include "core/spectrum/isotope.h"
#include "core/text/keyword_document.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"

namespace ost::test {

namespace fs = std::filesystem;

inline void load_isotopes() {
    if (isotope_count() == 0)
        isotope_table_load(isotope_table(), fs::path(OST_RESOURCES_DIR) / "isotope.txt");
}

inline const Isotope* fe57() {
    load_isotopes();
    return &isotope_at(0);
}

inline SubSpecPtr make(std::u16string_view name) { return create_subspec(name, fe57()); }

// A distribution of n points over the inner parameters vars.
inline SubSpecPtr distribution(std::u16string_view inner, std::size_t n,
                               std::vector<std::int64_t> vars) {
    SubSpecPtr d = make_distribution(make(inner));
    distribution_of(d.get())->setup(n, vars);
    return d;
}

// Two Lorentz dips on a level of 1e6 counts, channel price 0.1 mm/s.
inline std::u16string spectrum_text(std::size_t channels = 128) {
    std::u16string counts;
    for (std::size_t i = 0; i < channels; ++i) {
        const double v = (static_cast<double>(i) - channels / 2.0) * 0.1;
        auto dip = [&](double c, double w, double d) {
            return d / (1 + 4 * (v - c) * (v - c) / (w * w));
        };
        const double y = std::round(1e6 - dip(-1.5, 0.3, 5e4) - dip(2.0, 0.4, 3e4) +
                                    200 * std::sin(static_cast<double>(i)));
        counts += fmt::format(u"{} ", y);
    }
    return u"Sample: test\nChannelPrice(mm/s): 0.1\nZeroChannel: " +
           fmt::format(u"{}", channels / 2) + u"\nFirstChannel: 1\nSpectrum: " + counts + u"\n";
}

// 512 channels from −half to half mm/s with small counts (short labels).
inline std::u16string spectrum_across(double half) {
    std::u16string text = fmt::format(
        u"ChannelPrice(mm/s): {}\nZeroChannel: 256.5\nFirstChannel: 1\nSpectrum: ", 2 * half / 511);
    for (int i = 0; i < 512; ++i) text += fmt::format(u"{} ", 1 + i % 9);
    return text + u"\n";
}

enum Position : std::size_t { kBase = 0, kL1 = 1, kL2 = 2, kDA = 3, kDB = 4 };

inline std::size_t first_param(const ModelState& doc, std::size_t position) {
    return doc.model.subspecs.at(position)->first_param;
}

// The isotopes and the example spectrum with its estimate applied; the
// absorption estimate.
inline const SpectrumEstimate& load_example_spectrum(ModelState& doc) {
    load_isotopes();
    doc.spectrum.load_text(spectrum_text());
    doc.reapply_estimate();
    return *doc.spectrum.estimate(false);
}

// A baseline and two Lorentz singlets on the example spectrum.
inline const SpectrumEstimate& build_two_lines(ModelState& doc) {
    const SpectrumEstimate& e = load_example_spectrum(doc);
    doc.add_new_subspec(0, e, make(u"Baseline"), false);
    doc.add_new_subspec(1, e, make(u"Lorentz singlet"), true);
    doc.add_new_subspec(2, e, make(u"Lorentz singlet"), true);
    return e;
}

// The example document with both histories empty and the shown values
// equal to the committed ones.
inline void build_example(ModelState& doc) {
    const SpectrumEstimate& e = build_two_lines(doc);
    doc.add_new_subspec(3, e, distribution(u"Lorentz singlet", 20, {1}), true);
    doc.add_new_subspec(4, e, distribution(u"Lorentz singlet", 20, {1}), true);
    // Distinct point intensities, so that resampling has something to do.
    for (std::size_t p : {kDA, kDB}) {
        const SubModel& d = *doc.model.subspecs[p];
        for (std::size_t k = 0; k < d.point_count(); ++k)
            doc.values[d.first_param + d.shape_param_count + k] = 1 + 0.1 * k * (p == kDA ? 1 : 2);
    }
    doc.add_expression(0, u"twice", u"[1:I]*2");
    doc.add_expression(1, u"split", u"[2:δ]-[1:δ]");
    // Γ of the second line follows the first; its I follows the expression.
    doc.set_link({ParamRef{kL1, 2}, LinkKind::param, kL2, 2, 1.0});
    doc.set_link({std::size_t{0}, LinkKind::expression, kL2, 0, 0.25});
    doc.model_undo.push(std::make_shared<ModelState::ChangeRecordAddXR>(doc, -6.0, -5.5));
    doc.model_undo.push(std::make_shared<ModelState::ChangeRecordAddXR>(doc, 5.0, 5.5));
    doc.shown_values = doc.values;
    doc.model_undo.clear();
    doc.spectrum_undo.clear();
}

// A step of the model history of its own: the first free value one more.
inline void push_value_step(ModelState& doc) {
    std::vector<double> v = doc.values;
    for (const SubModelPtr& s : doc.model.subspecs) {
        const auto free = std::find_if(s->links.begin(), s->links.end(),
                                       [](const ParamLink& l) { return l.is_free(); });
        if (free == s->links.end()) continue;
        v.at(s->first_param + static_cast<std::size_t>(free - s->links.begin())) += 1;
        break;
    }
    doc.model_undo.push(std::make_shared<ModelState::ChangeRecordA0>(doc, std::move(v)));
}

// ---- Bytes of what the document would write

inline fs::path temp_file(const std::string& name) {
    static int counter = 0;
    return fs::temp_directory_path() /
           fmt::format("ost_document_{}_{}_{}", ::getpid(), counter++, name);
}

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string model_bytes(const ModelState& doc) {
    SpectrumModel copy(doc.model);
    const fs::path p = temp_file("model.mdl");
    copy.save(p, doc.values, doc.flags, doc.lower_bounds, doc.upper_bounds);
    std::string bytes = read_bytes(p);
    fs::remove(p);
    return bytes;
}

// The model file of doc with two more expressions that read each other.
inline void save_with_ring(ModelState& doc, const fs::path& p) {
    doc.save_model(p);
    KWList list;
    kwfile_load(p, list);
    list.emplace_back(u"Expression = 98", KWData{u"ring1=<ring2>+1", 0});
    list.emplace_back(u"Expression = 99", KWData{u"ring2=<ring1>*2", 0});
    kwfile_save(p, list);
}

// A baseline and two lines: ring reads [1:Γ], which follows ring, a cycle
// that link closes; [2:δ] follows ring at half and holds a number the ring
// does not give (0.471, where the ring gives 1.5).
inline constexpr std::u16string_view closed_ring_model =
    u"Direction:-1\n"
    u"Component = 01-Baseline:N∞=1.000000000000000e+06 c=0.000000000000000e+00F "
    u"v₀=0.000000000000000e+00F\n"
    u"Component = 02-Lorentz singlet:I=2.000000000000000e+00 δ=0.000000000000000e+00 "
    u"Γ=2.500000000000000e-01L1.000000000000000e+00*1\n"
    u"Component = 03-Lorentz singlet:I=1.000000000000000e+00 "
    u"δ=4.710000000000000e-01L5.000000000000000e-01*1 Γ=2.500000000000000e-01\n"
    u"Expression = 01:ring=[1:Γ]*2+1\n";

// A spectrum file's bytes as the document would write them now.
inline std::string spectrum_bytes(const SpectrumData& spectrum) {
    SpectrumData copy(spectrum);
    copy.update_document();
    return kwfile_bytes(copy.document);
}
inline std::string spectrum_bytes(const ModelState& doc) { return spectrum_bytes(doc.spectrum); }

inline std::vector<std::uint64_t> bits(const std::vector<double>& v) {
    std::vector<std::uint64_t> out;
    for (double d : v) out.push_back(std::bit_cast<std::uint64_t>(d));
    return out;
}

// A history's records and positions, to compare with it later.
struct History {
    std::vector<ChangeRecordPtr> records;
    std::size_t position = 0;
    std::size_t saved_position = 0;
    friend bool operator==(const History&, const History&) = default;
};
inline History history_of(const UndoStack& s) {
    return {s.records(), s.position(), s.saved_position()};
}

// Everything the tests compare between two states of a document.
struct Snapshot {
    std::string model;
    std::string spectrum;
    std::vector<std::uint64_t> values, shown, lower, upper;
    std::vector<std::uint8_t> flags;
    std::uint64_t scale = 0;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

inline void PrintTo(const Snapshot& s, std::ostream* os) { *os << "model file:\n" << s.model; }

inline Snapshot snapshot(const ModelState& doc) {
    return {model_bytes(doc),
            spectrum_bytes(doc),
            bits(doc.values),
            bits(doc.shown_values),
            bits(doc.lower_bounds),
            bits(doc.upper_bounds),
            doc.flags,
            std::bit_cast<std::uint64_t>(doc.model.scale)};
}

// Names the fields in which two snapshots differ, with the first
// differing line or entry. A sub-spectrum inserted again shows its
// committed values: with_shown false leaves the shown values out.
inline ::testing::AssertionResult same(const Snapshot& a, const Snapshot& b,
                                       bool with_shown = true) {
    std::string report;
    auto text = [&](const char* name, const std::string& x, const std::string& y) {
        if (x == y) return;
        std::size_t at = 0;
        while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
        const std::size_t line = x.rfind('\n', at) == std::string::npos ? 0 : x.rfind('\n', at) + 1;
        report += fmt::format("{} differs at line\n  {}\n  {}\n", name,
                              x.substr(line, x.find('\n', at) - line),
                              y.substr(line, y.find('\n', at) - line));
    };
    auto list = [&](const char* name, const auto& x, const auto& y) {
        if (x == y) return;
        std::size_t at = 0;
        while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
        report += fmt::format("{} differ at {} of {}/{}\n", name, at, x.size(), y.size());
    };
    text("model file", a.model, b.model);
    text("spectrum file", a.spectrum, b.spectrum);
    list("values", a.values, b.values);
    if (with_shown) list("shown values", a.shown, b.shown);
    list("lower bounds", a.lower, b.lower);
    list("upper bounds", a.upper, b.upper);
    list("flags", a.flags, b.flags);
    if (a.scale != b.scale)
        report += fmt::format("scale {} / {}\n", std::bit_cast<double>(a.scale),
                              std::bit_cast<double>(b.scale));
    if (report.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << report;
}

// The five vectors, the links and the fit matrices have the model's layout.
inline ::testing::AssertionResult layout_holds(const ModelState& doc) {
    const std::size_t n = doc.model.param_count();
    auto fail = [&](const std::string& what) {
        return ::testing::AssertionFailure() << what << " (model has " << n << " parameters)";
    };
    if (doc.values.size() != n) return fail(fmt::format("values: {}", doc.values.size()));
    if (doc.shown_values.size() != n)
        return fail(fmt::format("shown values: {}", doc.shown_values.size()));
    if (doc.lower_bounds.size() != n)
        return fail(fmt::format("lower bounds: {}", doc.lower_bounds.size()));
    if (doc.upper_bounds.size() != n)
        return fail(fmt::format("upper bounds: {}", doc.upper_bounds.size()));
    if (doc.flags.size() != n) return fail(fmt::format("flags: {}", doc.flags.size()));
    // Empty until a fit, then one row and column per parameter.
    const bool no_fit = doc.covariance.rows == 0 && doc.covariance.columns == 0;
    if (!no_fit && (doc.covariance.rows != n || doc.covariance.columns != n))
        return fail(fmt::format("covariance {}x{}", doc.covariance.rows, doc.covariance.columns));
    std::size_t next = 0;
    for (std::size_t p = 0; p < doc.model.subspecs.size(); ++p) {
        const SubModel& s = *doc.model.subspecs[p];
        if (s.position != p || s.first_param != next || s.param_count != s.subspec->paramCount() ||
            s.links.size() != s.param_count)
            return fail(fmt::format("sub-spectrum {} out of step", p));
        for (const ParamLink& l : s.links) {
            if (const ParamRef* r = l.param_source();
                r && (r->position >= doc.model.subspecs.size() ||
                      r->param >= doc.model.subspecs[r->position]->param_count))
                return fail(fmt::format("sub-spectrum {} links past a sub-spectrum", p));
            if (const std::size_t* e = l.expression_source();
                e && *e >= doc.model.expressions.size())
                return fail(fmt::format("sub-spectrum {} links past the expressions", p));
        }
        next += s.param_count;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ost::test
