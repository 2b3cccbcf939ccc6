// Every relaxation type through the shared model harness: value against
// derivative path to 2 ulps, partials against central differences, area = I.
#include <vector>

#include <gtest/gtest.h>

#include "models/relaxation/efg_relax.h"
#include "models/relaxation/many_state_relax.h"
#include "models/relaxation/relax_doublet.h"
#include "models/relaxation/relax_sextet.h"
#include "models/relaxation/spin_relax.h"
#include "models/relaxation/two_state_relax.h"
#include "tests/core/subspec/model_harness.h"
#include "tests/models/relaxation/relaxation_fixtures.h"

namespace ost {
namespace {

using test::make;
using test::make_levels;
using testing::ModelCase;

// Rates near the line splittings matter most: ln(Ω) ≈ 18.1 is 1 mm/s for
// Fe57. The area runs on ±400 mm/s, enough for widths of 0.2 … 0.3.
ModelCase row(std::string label, std::function<SubSpecPtr()> make_fn, std::vector<double> p) {
    // Only the label, the factory and the parameters vary between rows. The factory is stored, not
    // called, so building the table creates no model here.
    ModelCase c{std::move(label), std::move(make_fn), std::move(p)};
    // A Lorentzian of width Γ leaves about Γ/(π·L) of its area outside ±L. For Γ = 0.25 and L =
    // 400 that is 2e-4 of I, so a narrower window would make the area fall visibly short of I.
    c.area_from = -400;
    c.area_to = 400;
    // With both ends counted, 80001 points are 80000 steps of 0.01 mm/s, so a line of width 0.2
    // still spans 20 steps. Widen the window only together with this count, or narrow lines are
    // sampled too coarsely.
    c.area_points = 80001;
    return c;
}

TEST(RelaxationModels, EveryTypePassesTheHarness) {
    // As line ratios I₂/I₁ and I₃/I₁ these give the 3:2:1 pattern. In the last row `third` is a
    // population instead: two of them leave 1 − 2/3 = 1/3 for the remaining state.
    const double third = 1.0 / 3, two_thirds = 2.0 / 3;
    const std::vector<ModelCase> rows = {
        row("doublet slow", make<RelaxDoublet>, {1, 1, 0, 1, 0.5, -2, 0, 1, 0.2}),
        row("doublet intermediate", make<RelaxDoublet>,
            {1.3, 0.7, 0.2, 0.8, -0.3, 1.1, 18, 0.6, 0.3}),
        row("doublet fast", make<RelaxDoublet>, {0.8, 1.2, 0.1, 0.5, -0.2, -0.9, 21, 2.5, 0.25}),
        row("magnetic sextet", make<RelaxSextet>,
            {1, two_thirds, third, 0.1, 0.05, 330, 18.5, 1, 0.25}),
        row("magnetic sextet asymmetric", make<RelaxSextet>,
            {1.2, 0.9, 0.4, -0.2, 0.1, 200, 20, 2.5, 0.3}),
        row("two state", make<TwoStateRelaxSextet>,
            {1, 0.67, 0.33, 0.3, 0.05, 330, 0.1, -0.1, 250, 18.3, 0.7, 0.25}),
        row("two state ±H", make<TwoStateRelaxSextet>,
            {1.5, 0.9, 0.25, 0, 0, 300, 0, 0, -300, 19.5, 1, 0.3}),
        row("single-ion spin", make<SpinRelaxSextet>,
            {1, two_thirds, third, 0.2, 0.05, 400, 17.5, 0.6, 0.25, 5, 8, 9}),
        row("single-ion spin p=1", make<SpinRelaxSextet>,
            {1.1, 0.8, 0.3, -0.1, 0, 300, 19, 1, 0.3, 1, 2, 3}),
        row("many-state 101 levels", [] { return make_levels<ManyStateRelaxSextet>(101); },
            {1, two_thirds, third, 0.1, 0.05, 330, 15, 0.8, 0.25, 1.1, 0.9}),
        row("many-state 11 levels", [] { return make_levels<ManyStateRelaxSextet>(11); },
            {1.2, 0.7, 0.3, 0, 0.1, 400, 17, 0.95, 0.3, 1, 1}),
        // h = 0.5 would make two neighbouring weights equal, where the
        // balanced rates have a kink.
        row("superparamagnetic 101 levels", [] { return make_levels<ManyStateSPRelaxSextet>(101); },
            {1, two_thirds, third, 0.343, 0.443, 40, 14, 5, 0.55, 0.3, 1, 1}),
        row("superparamagnetic 31 levels", [] { return make_levels<ManyStateSPRelaxSextet>(31); },
            {1, 0.6, 0.3, 0, 0.05, 330, 16, 2, 0.3, 0.25, 1.2, 0.8}),
        row("superparamagnetic α = 800", [] { return make_levels<ManyStateSPRelaxSextet>(21); },
            {1, two_thirds, third, 0, 0, 330, 14, 800, 0.2, 0.25, 1, 1}),
        row("isotropic field", make<FluctuatingMMF>,
            {1, two_thirds, third, 0.1, 0.05, 330, 18, 0.25}),
        row("isotropic field fast", make<FluctuatingMMF>, {1.4, 0.9, 0.2, -0.3, 0.1, 200, 20, 0.3}),
        row("isotropic gradient", make<FluctuatingEFG>, {1, 1.3, 0.2, 1, 18, 0.25}),
        row("isotropic gradient 2", make<FluctuatingEFG>, {0.9, 0.4, -0.1, -0.7, 19.5, 0.3}),
        row("anisotropic gradient", make<AnisotropicEFG>,
            {1, 0.1, 1, 18, 1.2, 17.5, 18.5, 0.35, 0.3, 0.25}),
        row("anisotropic gradient equal", make<AnisotropicEFG>,
            {1.2, -0.2, 0.6, 19, 1, 19, 19, third, third, 0.3}),
    };
    for (const ModelCase& c : rows) testing::check_model(c);
}

TEST(RelaxationModels, Structure) {
    // Each make returns the same SubSpecPtr type, which lets the braced list deduce its element
    // type; the list keeps the instances alive for the whole loop.
    for (const SubSpecPtr& s :
         {make<RelaxDoublet>(), make<RelaxSextet>(), make<TwoStateRelaxSextet>(),
          make<SpinRelaxSextet>(), make<ManyStateRelaxSextet>(), make<ManyStateSPRelaxSextet>(),
          make<FluctuatingMMF>(), make<FluctuatingEFG>(), make<AnisotropicEFG>()}) {
        testing::check_model_structure(s);
        // Must be an ASSERT, since the next checks dereference the result of this cast.
        ASSERT_NE(dynamic_cast<IAAParam*>(s.get()), nullptr);
        // The single area parameter has to be index 0, matching the table above, where the first
        // value of a row is its area.
        EXPECT_EQ(dynamic_cast<IAAParam*>(s.get())->areaParams().size(), 1u);
        EXPECT_EQ(dynamic_cast<IAAParam*>(s.get())->areaParams()[0], 0);
        EXPECT_EQ(s->paramDesc(0).name_view(), u"I");
        // The suffix names the isotope that make supplies. The name is UTF-16, hence the
        // conversion for the narrow message stream.
        EXPECT_TRUE(s->name().ends_with(u" (Fe57)")) << to_utf8(s->name());
    }
}

}  // namespace
}  // namespace ost
