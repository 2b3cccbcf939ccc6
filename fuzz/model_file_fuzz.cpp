// Model-file reader on arbitrary text: it either fails with an exception or
// yields a model whose vectors match its parameter count. A model read is
// settled as the document settles it (cycles broken, linked values
// computed), written, and must read back to the same model: the same
// entries when written again, and the same values, flags, bounds and links.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model_file.h"
#include "core/spectrum/isotope.h"
#include "core/text/text_utils.h"
#include "models/register_models.h"

namespace {

void ensure_isotope() {
    if (ost::isotope_count() > 0) return;
    ost::Isotope i;
    i.display_name = u"57Fe";
    i.name = u"Fe57";
    i.natural_width = 0.097;
    ost::isotope_table().push_back(i);
}

struct Vectors {
    std::vector<double> values;
    std::vector<std::uint8_t> flags;
    std::vector<double> lower;
    std::vector<double> upper;
};

bool consistent(const ost::SpectrumModel& m, const Vectors& v) {
    const std::size_t n = m.param_count();
    if (v.values.size() != n || v.flags.size() != n || v.lower.size() != n || v.upper.size() != n)
        return false;
    for (const auto& sp : m.subspecs)
        if (sp->links.size() != sp->param_count) return false;
    return true;
}

// Equal as written: values keep 16 significant digits.
bool same_number(double a, double b) {
    if (a == b || (std::isnan(a) && std::isnan(b))) return true;
    return std::abs(a - b) <= 1e-15 * std::max(std::abs(a), std::abs(b));
}

bool same_link(const ost::ParamLink& a, const ost::ParamLink& b) {
    return a.source == b.source && (a.is_free() || same_number(a.factor, b.factor));
}

bool same_model(const ost::SpectrumModel& a, const Vectors& va, const ost::SpectrumModel& b,
                const Vectors& vb) {
    if (a.subspecs.size() != b.subspecs.size() || a.expressions.size() != b.expressions.size() ||
        a.xranges.size() != b.xranges.size() || (a.scale < 0) != (b.scale < 0) ||
        va.flags != vb.flags)
        return false;
    for (std::size_t k = 0; k < a.xranges.size(); ++k)
        if (!same_number(a.xranges[k].from, b.xranges[k].from) ||
            !same_number(a.xranges[k].to, b.xranges[k].to))
            return false;
    for (std::size_t k = 0; k < a.subspecs.size(); ++k) {
        const ost::SubModel& x = *a.subspecs[k];
        const ost::SubModel& y = *b.subspecs[k];
        if (x.subspec->name() != y.subspec->name() || x.param_count != y.param_count ||
            x.color != y.color)
            return false;
        for (std::size_t i = 0; i < x.param_count; ++i) {
            const std::size_t g = x.first_param + i;
            if (!same_link(x.links[i], y.links[i]) || !same_number(va.lower[g], vb.lower[g]) ||
                !same_number(va.upper[g], vb.upper[g]))
                return false;
            // A linked value follows its link.
            if (x.links[i].is_free() && !same_number(va.values[g], vb.values[g])) return false;
        }
    }
    for (std::size_t k = 0; k < a.expressions.size(); ++k)
        if (a.expressions[k].name != b.expressions[k].name ||
            a.expressions[k].text != b.expressions[k].text)
            return false;
    return true;
}

// Reads the entries `from` wrote into `to`, settled as the document
// settles a model it opens; the program's own file must open.
void read_back(const ost::SpectrumModel& from, ost::SpectrumModel& to, Vectors& v) {
    ost::KWList list = from.kept_entries;
    try {
        to.parse_model_file(list, v.values, v.flags, v.lower, v.upper);
    } catch (const std::exception&) {
        std::abort();
    }
    to.kept_entries = std::move(list);
    if (!consistent(to, v)) std::abort();
    to.break_expression_cycles();
    to.update_dependents(v.values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ost;
    register_models();
    ensure_isotope();
    const std::u16string text =
        from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

    SpectrumModel m;
    Vectors v;
    try {
        m.load_text(text, v.values, v.flags, v.lower, v.upper);
    } catch (const std::exception&) {
        if (!consistent(m, v)) std::abort();
        return 0;
    }
    if (!consistent(m, v)) std::abort();
    m.break_expression_cycles();
    m.update_dependents(v.values);

    try {
        m.write_model_entries(v.values, v.flags, v.lower, v.upper);
    } catch (const std::runtime_error& e) {
        // A name that would not read back is refused; a value of "[n:name]"
        // that the reader took is not.
        if (std::string_view(e.what()).find(" of [") != std::string_view::npos) std::abort();
        return 0;
    }
    SpectrumModel again;
    Vectors w;
    read_back(m, again, w);
    if (!same_model(m, v, again, w)) std::abort();
    // Written once more, the entries are the same (the first writing may
    // add the settings a sub-spectrum filled in with their defaults).
    SpectrumModel third;
    Vectors x;
    again.write_model_entries(w.values, w.flags, w.lower, w.upper);
    read_back(again, third, x);
    if (!same_model(again, w, third, x)) std::abort();
    third.write_model_entries(x.values, x.flags, x.lower, x.upper);
    if (third.kept_entries != again.kept_entries) std::abort();
    return 0;
}
