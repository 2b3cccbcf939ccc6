/*
 * Builds parameter descriptors at run time and looks up the mouse-wheel step of a quantity code.
 */
#include "core/subspec/param_desc.h"

#include <algorithm>
#include <array>

namespace ost {

ParamDesc make_param_desc(std::u16string_view name, std::u16string_view format, int32_t kind,
                          double min, double max, bool freeByDefault) {
    ParamDesc d{};
    // d{} zeroed all 8 units, so copying at most 7 keeps the NUL that name_view stops at.
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 7), d.name);
    std::copy_n(format.begin(), std::min<size_t>(format.size(), 7), d.format);
    d.kind = kind;
    d.min = min;
    d.max = max;
    d.freeByDefault = freeByDefault;
    return d;
}

double wheel_step(int32_t kind) {
    static constexpr std::array<double, 28> steps = {
        0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.1, 1000, 0.01, 0.1,   0.01,  0.1,  0.5, 0.5,
        0.1,  0.1,  1,    0,    0.3,  0.1,  0,   1,    0.1,  0.001, 0.001, 0.05, 0.1, 0.01,
    };
    // Tested before the cast, which would turn a negative code into a huge index.
    if (kind < 0 || kind >= static_cast<int32_t>(steps.size())) return 0;
    return steps[static_cast<size_t>(kind)];
}

}  // namespace ost
