// Operations that change the measured spectrum. Each goes through
// change_spectrum, which records the change as a ChangeRecordData on the
// spectrum history only when the spectrum would open again; most then
// adjust the model to the new data.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/document/change_records.h"
#include "core/base/evaluation_limits.h"
#include "core/expr/compiled_expr.h"
#include "core/model/spectrum_transforms.h"
#include "core/numeric/smoothing.h"
#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_document.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution_export.h"

namespace ost {

namespace {

constexpr std::u16string_view kComment = u"Comment";

[[noreturn]] void refuse_change(const std::optional<std::u16string>& text) {
    throw std::runtime_error(to_utf8(text.value_or(u"")));
}

// Whether a point has a positive deviation: a count a fit weighs.
bool has_count_to_fit(const std::vector<double>& deviations) {
    return std::any_of(deviations.begin(), deviations.end(), [](double s) { return s > 0; });
}

// A channel spectrum whose kept points are one run of consecutive
// channels stays a channel spectrum: the points outside the run go and the
// first channel moves up by the channels dropped before it, so that the
// zero channel and the price, and with them every kept point's x, stay as
// they were. false, nothing changed: not a channel spectrum, a gap inside
// the run, no point kept, or an axis that would not give each kept point
// its x to the last bit.
bool delete_end_channels(SpectrumData& s, const std::vector<bool>& kept) {
    KWList& doc = s.document;
    if (!spectrum_number(doc, channel_price_key)) return false;
    std::vector<double> kept_at(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept_at[i] = kept[i] ? 1 : 0;
    const std::vector<double> by_channel = s.by_channel(kept_at);
    const auto first = std::find(by_channel.begin(), by_channel.end(), 1.0);
    if (first == by_channel.end()) return false;
    const auto end = std::find(first, by_channel.end(), 0.0);
    if (std::find(end, by_channel.end(), 1.0) != by_channel.end()) return false;

    std::vector<double> x, counts, deviations;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i]) continue;
        x.push_back(s.x_values[i]);
        counts.push_back(s.counts[i]);
        deviations.push_back(s.stddevs[i]);
    }
    KWList moved = doc;
    if (const auto dropped = first - by_channel.begin(); dropped > 0)
        kw_set_double(
            moved, first_channel_key,
            spectrum_number(doc, first_channel_key).value_or(1) + static_cast<double>(dropped));
    std::vector<double> axis = channel_axis(moved, x.size());
    std::sort(axis.begin(), axis.end());
    if (!std::equal(axis.begin(), axis.end(), x.begin(), x.end(), [](double a, double b) {
            return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
        }))
        return false;
    doc = std::move(moved);
    s.x_values = std::move(x);
    s.counts = std::move(counts);
    s.stddevs = std::move(deviations);
    return true;
}

}  // namespace

bool ModelState::change_spectrum(const std::function<bool()>& change, bool clears) {
    return change_spectrum_replacing(change, clears, std::nullopt);
}

bool ModelState::change_spectrum_replacing(const std::function<bool()>& change, bool clears,
                                           std::optional<SpectrumSource> replaced) {
    SpectrumData backup = spectrum;
    const bool had_points = !spectrum.counts.empty();
    const std::uint64_t changes = spectrum_undo.changes();
    try {
        KWList before = spectrum_document_before();
        if (!change()) {
            spectrum = std::move(backup);
            return false;
        }
        if (spectrum.counts.empty() && had_points && !clears) refuse_change(format_message(50154));
        // Counts made anew are held by one data entry: another the file
        // gave would still hold the counts they replace.
        if (!same_bits(spectrum.counts, backup.counts)) spectrum.keep_one_data_entry();
        spectrum_undo.reserve_push();
        // The record reads the written spectrum back with the reader's own
        // steps: a spectrum that would not open again throws the reader's
        // refusal there, and nothing is recorded.
        push_spectrum_change(std::move(before), std::move(replaced));
    } catch (const EvaluationLimitError&) {
        spectrum = std::move(backup);
        throw;
    } catch (const std::runtime_error& e) {
        spectrum = std::move(backup);
        throw SpectrumRefused(e.what());
    } catch (...) {
        spectrum = std::move(backup);
        throw;
    }
    // A result that reads back as the spectrum was is no step.
    return spectrum_undo.changes() != changes;
}

bool ModelState::generate_spectrum(std::size_t count, double from, double to, bool noise,
                                   SpectrumSource replaced) {
    return change_spectrum_replacing(
        [&] {
            simulate(spectrum, count, from, to, noise, model, values);
            return true;
        },
        false, std::move(replaced));
}

bool ModelState::clear_spectrum(SpectrumSource replaced) {
    return change_spectrum_replacing(
        [&] {
            spectrum.absorption_estimate.reset();
            spectrum.emission_estimate.reset();
            spectrum.emission_estimate.apply(true);
            spectrum.x_values.clear();
            spectrum.counts.clear();
            spectrum.stddevs.clear();
            return true;
        },
        true, std::move(replaced));
}

SpectrumSource ModelState::step_spectrum_history(bool undo, SpectrumSource named) {
    stepped_source_ = std::move(named);
    try {
        if (undo)
            spectrum_undo.undo();
        else
            spectrum_undo.redo();
    } catch (...) {
        stepped_source_.reset();
        throw;
    }
    return *std::exchange(stepped_source_, std::nullopt);
}

void ModelState::append_comment(std::u16string_view note) {
    spectrum.update_document();
    std::u16string text;
    kw_get_string(spectrum.document, kComment, &text);
    if (!text.empty()) text += u", ";
    text += note;
    kw_set_string(spectrum.document, kComment, std::move(text), 0);
    spectrum.parse(spectrum.document);
}

void ModelState::take_new_spectrum(SpectrumData s) {
    spectrum = std::move(s);
    const bool emission = spectrum.absorption_estimate.emission;
    {
        UndoStack::GroupGuard group(model_undo);
        if (model.subspecs.empty()) {
            const double magnitude = std::fabs(model.scale);
            model.scale = emission ? magnitude : -magnitude;
        } else {
            model_undo.push(std::make_shared<ChangeRecordDir>(*this, emission));
        }
        reapply_estimate();
        reset_baseline_from_data();
    }
    spectrum_undo.clear();
}

void ModelState::reset_baseline_from_data() {
    std::vector<double> next = values;
    model.reset_baseline_level(spectrum.estimate(!(model.scale < 0))->baseline, next);
    bool differs = next.size() != values.size();
    for (std::size_t i = 0; !differs && i < next.size(); ++i) differs = !(next[i] == values[i]);
    if (differs) model_undo.push(std::make_shared<ChangeRecordA0>(*this, std::move(next)));
}

void ModelState::delete_points_in_xranges() {
    if (model.xranges.empty()) return;
    const std::vector<XRange> ranges = model.xranges;
    change_spectrum([&] {
        // As delete_range decides: a point at a bound goes, and so does one
        // whose x is not a number.
        std::vector<bool> kept(spectrum.x_values.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const double x = spectrum.x_values[i];
            kept[i] = std::all_of(ranges.begin(), ranges.end(),
                                  [x](const XRange& r) { return x < r.from || x > r.to; });
        }
        if (std::all_of(kept.begin(), kept.end(), [](bool k) { return k; }))
            refuse_change(format_message(50180));
        if (!delete_end_channels(spectrum, kept))
            for (const XRange& r : ranges) spectrum.delete_range(r.from, r.to);
        return true;
    });
    model_undo.push(std::make_shared<ChangeRecordDelXRAll>(*this));
}

bool ModelState::invert_spectrum() {
    if (spectrum.counts.empty()) return false;
    change_spectrum([&] {
        std::reverse(spectrum.counts.begin(), spectrum.counts.end());
        std::reverse(spectrum.stddevs.begin(), spectrum.stddevs.end());
        spectrum.update_estimates();
        append_comment(u"inverse");
        return true;
    });
    reapply_estimate();
    reset_baseline_from_data();
    return true;
}

void ModelState::filter_spectrum(double width) {
    const std::size_t n = spectrum.counts.size();
    double price = spectrum_number(spectrum.document, channel_price_key).value_or(0);
    if (!(price > 0)) {
        price = 0;
        if (spectrum.x_values.size() >= 2)
            price = (spectrum.x_values.back() - spectrum.x_values.front()) /
                    static_cast<double>(spectrum.x_values.size() - 1);
        if (!(price > 0)) return;
    }
    const double h = std::fabs(width) * 0.5 / price;
    if (!(h <= 1000)) return;
    const long d = std::lround(h);
    if (d < 2 || static_cast<std::size_t>(d) > n / 4) return;
    change_spectrum([&] {
        const std::vector<double> c =
            savitzky_golay_coefficients(4, static_cast<std::uint32_t>(d), 0);
        apply_filter(spectrum, c);
        append_comment(fmt::format(u"Filter ({:.2f})", shown(width)));
        return true;
    });
    reapply_estimate();
    reset_baseline_from_data();
}

void ModelState::set_data_point(int index, double value) {
    const bool changed = change_spectrum([&] {
        // A point given its own count is no edit.
        if (index < 0 || static_cast<std::size_t>(index) >= spectrum.counts.size() ||
            same_bits(spectrum.counts[static_cast<std::size_t>(index)], value))
            return false;
        const auto i = static_cast<std::size_t>(index);
        spectrum.counts[i] = value;
        // Deviations the file lists stay; the edited point's follows its
        // count.
        if (spectrum.lists_deviations())
            spectrum.stddevs[i] = std::sqrt(std::fabs(value));
        else
            spectrum.derive_stddev(spectrum.document);
        spectrum.update_estimates();
        return true;
    });
    if (!changed) return;
    reapply_estimate();
    reset_baseline_from_data();
}

SpectrumData::EditResult ModelState::edit_data_properties(
    const std::function<bool(KWList&)>& editor) {
    // Declined, or the edited document refused: the spectrum stays as it
    // was.
    try {
        return change_spectrum([&] {
            // A list that comes back as it was given, or as its file would
            // read it back, is no edit.
            SpectrumData::EditResult r = spectrum.edit_properties(
                [&](KWList& list) { return kw_edit_as_read(list, editor); });
            if (const auto* error = std::get_if<std::runtime_error>(&r)) throw *error;
            return std::get<bool>(r);
        });
    } catch (const std::runtime_error& e) {
        return std::runtime_error(e.what());
    }
}

void ModelState::apply_calibration(const Isotope* isotope, double zero_channel,
                                   double channel_price) {
    // Each range bound goes to the first channel at or beyond it in the
    // direction of the channel axis, and back to that channel's new x.
    std::vector<std::pair<std::size_t, std::size_t>> channels;
    std::vector<double> old_axis;
    if (!model.xranges.empty()) {
        old_axis = spectrum.x_values;
        const std::vector<double> x = spectrum.by_channel(spectrum.x_values);
        const bool falling = x.size() >= 2 && x.back() < x.front();
        auto channel_at = [&](double bound) {
            const auto at = falling ? std::partition_point(x.begin(), x.end(),
                                                           [&](double v) { return v > bound; })
                                    : std::lower_bound(x.begin(), x.end(), bound);
            return static_cast<std::size_t>(at - x.begin());
        };
        for (const XRange& r : model.xranges)
            channels.emplace_back(channel_at(r.from), channel_at(r.to));
    }

    change_spectrum([&] {
        KWList& doc = spectrum.document;
        const bool deviations = spectrum.lists_deviations();
        // Counts and deviations by channel, as a channel spectrum lists them.
        const auto [counts, stddevs] = spectrum.counts_by_channel();
        for (std::u16string_view key : {velocity_key, velocity_deviations_key,
                                        std::u16string_view(u"Data"), stddev_spectrum_key})
            kw_erase(doc, key);
        kw_set_string(doc, u"Spectrum", format_number_lines(counts, u"{}"));
        if (deviations)
            kw_set_string(doc, stddev_spectrum_key, format_number_lines(stddevs, u"{}"));
        // The zero channel and the price go in together: a calibration
        // refused names both as they were tried.
        const double first = spectrum_number(doc, first_channel_key).value_or(1);
        kw_set_double(doc, zero_channel_key, zero_channel + first);
        if (channel_price != 0) {
            kw_set_double(doc, channel_price_key, channel_price);
            if (kw_has(doc, price_koe_key) && isotope && isotope->sextet_span != 0)
                kw_set_double(doc, price_koe_key, channel_price / std::fabs(isotope->sextet_span));
        }
        spectrum.parse(doc);
        return true;
    });

    // An axis that did not change keeps its ranges as they are.
    if (!channels.empty() && spectrum.x_values != old_axis) {
        const std::vector<double> x = spectrum.by_channel(spectrum.x_values);
        auto x_of = [&](std::size_t channel) {
            return x.empty() ? 0.0 : x[std::min(channel, x.size() - 1)];
        };
        std::vector<XRange> ranges;
        for (const auto& [a, b] : channels)
            ranges.push_back({std::min(x_of(a), x_of(b)), std::max(x_of(a), x_of(b))});
        model_undo.push(std::make_shared<ChangeRecordReplaceXR>(*this, std::move(ranges)));
    }
}

namespace {

// The point of each channel of a spectrum: the reader sorts by x, which
// reverses the channels of a negative channel price.
class ChannelPoints {
public:
    explicit ChannelPoints(const SpectrumData& s) : last_(s.counts.size() - 1) {
        reversed_ = spectrum_number(s.document, channel_price_key).value_or(0) < 0;
    }
    std::size_t operator()(std::size_t channel) const {
        return reversed_ ? last_ - channel : channel;
    }

private:
    std::size_t last_;
    bool reversed_ = false;
};

}  // namespace

void ModelState::add_spectrum(const SpectrumData& other, std::u16string_view name) {
    const std::size_t common = std::min(spectrum.counts.size(), other.counts.size());
    std::vector<double> counts = spectrum.counts;
    std::vector<double> deviations = spectrum.stddevs;
    const ChannelPoints mine(spectrum), theirs(other);
    for (std::size_t c = 0; c < common; ++c) {
        const std::size_t i = mine(c);
        const std::size_t j = theirs(c);
        counts[i] += other.counts[j];
        deviations[i] = std::hypot(deviations[i], other.stddevs[j]);
    }
    change_spectrum([&] {
        spectrum.set_values(counts, deviations);
        append_comment(u"Add(" + std::u16string(name) + u")");
        return true;
    });
    reapply_estimate();
    reset_baseline_from_data();
}

CalibrationValues calibration_from(const SpectrumData& calibration, const SpectrumData& current,
                                   bool convert) {
    const KWList& cal = calibration.document;
    const double price = spectrum_number(cal, channel_price_key).value_or(1);
    if (price == 1 || price == 0) throw std::runtime_error("The file holds no calibration data");
    const double cal_first = spectrum_number(cal, first_channel_key).value_or(1);
    const double zero = spectrum_number(cal, zero_channel_key).value_or(1);
    const double first = spectrum_number(current.document, first_channel_key).value_or(1);
    if (!convert || calibration.counts.empty() || current.counts.empty())
        return {zero - first, price};
    const double r =
        static_cast<double>(current.counts.size()) / static_cast<double>(calibration.counts.size());
    return {(zero - cal_first) * r, price / r};
}

bool same_calibration(const SpectrumData& a, const SpectrumData& b) {
    const std::size_t common = std::min(a.x_values.size(), b.x_values.size());
    double span = 0;
    for (const SpectrumData* s : {&a, &b})
        if (!s->x_values.empty())
            span = std::max(span, std::fabs(s->x_values.back() - s->x_values.front()));
    const ChannelPoints point_a(a), point_b(b);
    for (std::size_t c = 0; c < common; ++c) {
        const double xa = a.x_values[point_a(c)];
        const double xb = b.x_values[point_b(c)];
        if (!(std::fabs(xa - xb) <= 1e-9 * span)) return false;
    }
    return true;
}

std::optional<unsigned> apply_calibration_result(ModelState& doc, const Isotope* isotope,
                                                 CalibrationChoice choice) {
    if (const auto* v = std::get_if<CalibrationValues>(&choice)) {
        doc.apply_calibration(isotope, v->zero_offset, v->channel_price);
        return 0u;
    }
    if (auto* m = std::get_if<CalibrationUseModel>(&choice)) {
        doc.model_undo.push(std::make_shared<ModelState::ChangeRecordWholeModel>(
            doc, m->model, std::move(m->values), std::move(m->flags), std::move(m->lower),
            std::move(m->upper)));
        return 16u;
    }
    return std::nullopt;
}

int ModelState::apply_deconvolution(bool use_shown, double fs, double chi, double gamma_s,
                                    double& maximum, double& gamma) {
    const std::vector<double>& params = use_shown ? displayed_values() : values;
    const double depth = spectrum.estimate(!(model.scale < 0))->depth;
    std::vector<double> counts;
    const int code = deconvolve(model, params, chi * fs, gamma_s, depth, spectrum.x_values, maximum,
                                gamma, counts);
    if (code != deconvolve_ok) return code;
    change_spectrum([&] {
        // Drawn from the model: deviations of their own.
        spectrum.replace_counts(std::move(counts));
        spectrum.update_estimates();
        spectrum.update_document();
        std::u16string comment;
        if (kw_get_string(spectrum.document, kComment, &comment)) comment += u' ';
        comment += fmt::format(u"(Deconvolution fₛ={:.5f}, χ={:.5f}, Γₛ={:.5f})", shown(fs),
                               shown(chi), shown(gamma_s));
        kw_set_string(spectrum.document, kComment, std::move(comment), 0);
        spectrum.parse(spectrum.document);
        return true;
    });
    reapply_estimate();
    reset_baseline_from_data();
    return code;
}

void ModelState::transform_data(std::u16string_view name, const IExpr& expression,
                                std::span<const double> params) {
    const std::size_t n = params.size();
    const std::size_t points = spectrum.counts.size();
    std::vector<double> vars(params.begin(), params.end());
    vars.resize(n + 2);
    std::vector<double> gradient(n + 2);
    std::vector<double> counts(points), deviations(points);
    for (std::size_t i = 0; i < points; ++i) {
        vars[n] = spectrum.x_values.at(i);
        vars[n + 1] = spectrum.counts[i];
        counts[i] = expression.value_and_gradient(vars, gradient);
        deviations[i] = spectrum.stddevs.at(i) * std::fabs(gradient[n + 1]);
    }
    // A transform that leaves no count a fit could weigh (a scale by 0)
    // is refused; a spectrum read with none stays as it is.
    const bool weighed = has_count_to_fit(spectrum.stddevs);
    // The counts read are finite: a result beyond the doubles overflowed.
    const auto overflowed = [](double v) { return std::isinf(v); };
    const bool overflows = std::any_of(counts.begin(), counts.end(), overflowed) ||
                           std::any_of(deviations.begin(), deviations.end(), overflowed);
    change_spectrum([&] {
        if (overflows) refuse_change(format_message(50195, name));
        spectrum.set_values(counts, deviations);
        if (weighed && !has_count_to_fit(spectrum.stddevs))
            refuse_change(format_message(50155, name));
        append_comment(u"Transform(" + std::u16string(name) + u")");
        return true;
    });
}

}  // namespace ost
