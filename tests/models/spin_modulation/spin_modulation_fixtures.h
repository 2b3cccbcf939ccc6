// Shared by the spin-modulation tests: the seven types (bound to Fe57 where
// they take an isotope) with the wave settings initialised or loaded.
#pragma once

#include <string>
#include <vector>

#include <fmt/xchar.h>

#include "models/spin_modulation/anharmonic_anisotropic.h"
#include "models/spin_modulation/anharmonic_hamilton.h"
#include "models/spin_modulation/anharmonic_spin_modulation.h"
#include "models/spin_modulation/nmr_spin_modulation.h"
#include "models/spin_modulation/spiral_spin.h"
#include "testing/model_fixtures.h"

namespace ost::spin_modulation_test {

using testing::derivs;
using testing::eval;
using testing::fe57;
using testing::velocity_axis;

// A new sub-spectrum after ISubSpecData::init, or with the settings text
// loaded; NMR_AnharmonicSpinModulation without an isotope.
template <class T>
SubSpecPtr make_loaded(std::u16string_view settings) {
    SubSpecPtr s = testing::make<T>(T::isotope_in_name ? &fe57() : nullptr);
    auto* data = dynamic_cast<ISubSpecData*>(s.get());
    if (settings.empty())
        data->init({});
    else
        data->load(settings);
    return s;
}
template <class T>
SubSpecPtr make(int qxPoints = 0) {
    return make_loaded<T>(qxPoints > 0 ? fmt::format(u"0|qxPoints|{}", qxPoints) : u"");
}

inline double peak(const std::vector<double>& v) {
    double m = 0;
    for (double a : v) m = std::max(m, std::abs(a));
    return m;
}

}  // namespace ost::spin_modulation_test
