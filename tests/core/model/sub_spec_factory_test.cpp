#include "core/model/sub_spec_factory.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/text/text_utils.h"
#include "testing/fe57.h"

namespace ost {
namespace {

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

using testing::fe57;

TEST(SubSpecFactory, FixedTableInMenuOrder) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    ASSERT_EQ(f.size(), 40u);
    const std::u16string names[40] = {
        u"Baseline [auto,scaled]",
        u"Baseline [auto]",
        u"Baseline",
        u"",
        u"Lorentz singlet",
        u"PseudoVoigt singlet",
        u"PseudoVoigt doublet",
        u"PseudoVoigt sextet [simple]",
        u"PseudoVoigt sextet",
        u"",
        u"Voigt singlet",
        u"Voigt doublet",
        u"Voigt sextet [simple]",
        u"",
        u"Hamilton",
        u"Hamilton/separate width",
        u"",
        u"Spin/Charge density wave",
        u"Spin/Charge density wave [separate width]",
        u"Spin/Charge density wave [Hamilton]",
        u"Anharmonic spin modulation",
        u"Anharmonic spin modulation [anisotropic]",
        u"Anharmonic spin modulation [Hamilton]",
        u"Spiral-like spin structure",
        u"Spiral-like spin structure [Hamilton]",
        u"NMR Anharmonic spin modulation",
        u"NMR Spiral-like spin structure",
        u"",
        u"Two state paramagnetic relaxation",
        u"Two state magnetic relaxation",
        u"Two state relaxation",
        u"Single-ion spin relaxation [S=5/2]",
        u"Many-state spin relaxation",
        u"Many-state superparamagnetic relaxation",
        u"Isotropic magnetic hyperfine field relaxation",
        u"Isotropic electric field gradient relaxation",
        u"Anisotropic electric field gradient relaxation",
        u"",
        u"FreeVar",
        u"Spectrum",
    };
    for (std::size_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.name_at(i), names[i]);
        const bool separator = names[i].empty();
        EXPECT_EQ(f.is_hidden(i), separator || i == 1 || i == 38);
        EXPECT_EQ(f.is_baseline(i), i <= 2);
    }
    const auto& e = *f.entries;
    EXPECT_EQ(e[0].baseline_order, 1);
    EXPECT_EQ(e[1].baseline_order, 1);
    EXPECT_EQ(e[2].baseline_order, 0);
    EXPECT_EQ(e[3].callback, nullptr);
    EXPECT_EQ(e[4].baseline_order, 0);
    EXPECT_FALSE(e[4].needs_isotope);
    EXPECT_TRUE(e[14].needs_isotope);
    EXPECT_FALSE(e[25].needs_isotope);
    EXPECT_FALSE(e[39].needs_isotope);
    for (const auto& d : e) EXPECT_EQ(d.user_data, nullptr);
}

TEST(SubSpecFactory, IndexChecksAndSeparators) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    EXPECT_EQ(error_of([&] { f.create_at(3, nullptr); }), "Can't create a dummy model");
    EXPECT_EQ(error_of([&] { f.create_at(3, &fe57()); }), "Can't create a dummy model");
    EXPECT_THROW(f.create_at(40, nullptr), std::out_of_range);
    EXPECT_EQ(error_of([&] { f.name_at(40); }), "invalid vector subscript");
    EXPECT_EQ(error_of([&] { f.is_hidden(41); }), "invalid vector subscript");
    EXPECT_EQ(error_of([&] { f.is_baseline(400); }), "invalid vector subscript");
    EXPECT_EQ(f.create_at(4, nullptr)->name(), u"Lorentz singlet");
}

TEST(SubSpecFactory, CreateByName) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    EXPECT_EQ(f.create_by_name(u"Lorentz singlet", nullptr)->name(), u"Lorentz singlet");
    EXPECT_EQ(f.create_by_name(u"Baseline [auto]", nullptr)->name(), u"Baseline [auto]");
    EXPECT_EQ(f.create_by_name(u"Baseline", nullptr)->name(), u"Baseline");
    EXPECT_EQ(error_of([&] { f.create_by_name(u"Hamilton", nullptr); }),
              "Model requires an isotope (Hamilton)");
    EXPECT_FALSE(f.create_by_name(u"@FreeVar", nullptr));
    EXPECT_FALSE(f.create_by_name(u"hamilton", &fe57()));
    EXPECT_FALSE(f.create_by_name(u"Lorentz singlet ", nullptr));
    EXPECT_EQ(error_of([&] { f.create_by_name(u"", nullptr); }), "Can't create a dummy model");
}

TEST(SubSpecFactory, UnavailableTypesKeepTheirPlaceAndRefuseCreation) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    EXPECT_EQ(error_of([&] { f.create_by_name(u"Two state relaxation", &fe57()); }),
              "Model not available: Two state relaxation");
    EXPECT_EQ(f.create_by_name(u"FreeVar", nullptr)->name(), u"FreeVar");
    EXPECT_EQ(error_of([&] { f.create_at(39, nullptr); }), "Model not available: Spectrum");
    // The isotope check still comes first.
    EXPECT_EQ(error_of([&] { f.create_at(8, nullptr); }),
              "Model requires an isotope (PseudoVoigt sextet)");
    EXPECT_THROW(f.create_at(25, nullptr), ModelNotAvailable);
}

TEST(SubSpecFactory, AliasesMapOldNames) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    struct Case {
        std::u16string_view name;
        std::size_t index;
    };
    const Case cases[] = {
        {u"FreeVar", 38},
        {u"Fluctuating EFG", 35},
        {u"Fluctuating MMF", 34},
        {u"PseudoVoigt line", 5},
        {u"Two level charge relaxation doublet", 28},
        {u"Anharmonic Spin Modulation", 20},
        {u"Baseline", 2},
        {u"Lorentz singlet", 4},
        {u"no such type", 0},
        {u"fluctuating efg", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.name));
        EXPECT_EQ(f.index_of(c.name), c.index);
    }
    // Creation goes to the current name.
    EXPECT_EQ(f.create_by_name(u"PseudoVoigt line", nullptr)->name(), u"PseudoVoigt singlet");
    EXPECT_EQ(f.create_by_name(u"Voigt singlet", nullptr)->name(), u"Voigt singlet");
    EXPECT_EQ(f.create_by_name(u"Voigt doublet", nullptr)->name(), u"Voigt doublet");

    EXPECT_EQ(model_aliases.size(), 13u);
    const ModelAlias* end = model_aliases.data() + model_aliases.size();
    const ModelAlias* row = lookup_model_alias(model_aliases, u"Anharmonic spin modulation");
    ASSERT_NE(row, end);
    EXPECT_EQ(row - model_aliases.data(), 9);
    EXPECT_EQ(lookup_model_alias(model_aliases, u"Baseline")->param_renames, u"N₀=N∞");
    EXPECT_EQ(lookup_model_alias(model_aliases, u"PseudoVoigt singlet"), end);
    EXPECT_EQ(lookup_model_alias(model_aliases, u"Baseline "), end);
}

TEST(SubSpecFactory, BaselineByLevel) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    EXPECT_EQ(f.create_baseline(nullptr, 1e7)->name(), u"Baseline [auto,scaled]");
    EXPECT_EQ(f.create_baseline(nullptr, 1)->name(), u"Baseline [auto,scaled]");
    EXPECT_EQ(f.create_baseline(nullptr, 0.5)->name(), u"Baseline");
    EXPECT_EQ(f.create_baseline(nullptr, 0)->name(), u"Baseline");
    EXPECT_FALSE(f.create_baseline(nullptr, -1));
    EXPECT_FALSE(f.create_baseline(nullptr, std::numeric_limits<double>::quiet_NaN()));
}

TEST(SubSpecFactory, CreateSubspecDistributionPrefix) {
    EXPECT_EQ(create_subspec(u"Lorentz singlet", nullptr)->name(), u"Lorentz singlet");
    EXPECT_FALSE(create_subspec(u"[D] no such type", nullptr));
    EXPECT_FALSE(create_subspec(u"[D]", nullptr));
    EXPECT_EQ(error_of([] { create_subspec(u"[D] ", nullptr); }), "Can't create a dummy model");
    EXPECT_EQ(error_of([] { create_subspec(u"[D] Hamilton", nullptr); }),
              "Model requires an isotope (Hamilton)");
    EXPECT_EQ(create_subspec(u"[D] Lorentz singlet", nullptr)->name(), u"[D] Lorentz singlet");
}

}  // namespace
}  // namespace ost
