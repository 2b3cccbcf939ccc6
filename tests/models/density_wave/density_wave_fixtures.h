// Shared by the density-wave tests: the three types bound to Fe57, with the
// wave settings initialised or set to a given number of wave points.
#pragma once

#include <string>
#include <vector>

#include <fmt/xchar.h>

#include "models/density_wave/sdw_cdw_hamilton.h"
#include "models/density_wave/sdw_cdw_sextet.h"
#include "testing/model_fixtures.h"

namespace ost::density_wave_test {

using testing::derivs;
using testing::eval;
using testing::fe57;
using testing::make_fe57;
using testing::velocity_axis;

// A new sub-spectrum after ISubSpecData::init, or with qxPoints loaded.
template <class T>
SubSpecPtr make(int qxPoints = 0) {
    SubSpecPtr s = make_fe57<T>();
    auto* data = dynamic_cast<ISubSpecData*>(s.get());
    if (qxPoints > 0)
        data->load(fmt::format(u"0|qxPoints|{}", qxPoints));
    else
        data->init({});
    return s;
}

// Parameter vectors of the sextet types from their parts: I I₂/I₁ I₃/I₁ δ₀
// δ/H ε₀ ε/H H₀, the widths, α, h₁ … h₁₅, φ, δ₂ … δ₁₆.
struct SextetParams {
    std::vector<double> front;  // 8 values
    std::vector<double> widths;
    double alpha;
    std::vector<double> h;  // up to 8 values
    double phase;
    std::vector<double> d;  // up to 8 values

    // Harmonics not given are 0.
    std::vector<double> vector() const {
        std::vector<double> p = front;
        p.insert(p.end(), widths.begin(), widths.end());
        p.push_back(alpha);
        p.insert(p.end(), h.begin(), h.end());
        p.resize(p.size() + 8 - h.size(), 0.0);
        p.push_back(phase);
        p.insert(p.end(), d.begin(), d.end());
        p.resize(p.size() + 8 - d.size(), 0.0);
        return p;
    }
    // The same with the separate widths Γ₁ = Γ, ratios r₂, r₃.
    SextetParams separate(double r2, double r3) const {
        SextetParams q = *this;
        q.widths = {widths[0], r2, r3};
        return q;
    }
};

}  // namespace ost::density_wave_test
