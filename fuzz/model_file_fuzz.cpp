// Model-file reader on arbitrary text: it either fails with an exception or
// yields a model whose vectors match its parameter count; a model read back
// is written again and must read back once more.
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

    try {
        m.write_model_entries(v.values, v.flags, v.lower, v.upper);
    } catch (const std::runtime_error&) {
        return 0;  // a name that would not read back is refused
    }
    SpectrumModel again;
    Vectors w;
    KWList list = m.kept_entries;
    try {
        again.parse_model_file(list, w.values, w.flags, w.lower, w.upper);
    } catch (const std::exception&) {
        // Only an expression whose text changed meaning on its own (none
        // expected) could fail here.
        std::abort();
    }
    if (!consistent(again, w) || again.subspecs.size() != m.subspecs.size()) std::abort();
    return 0;
}
