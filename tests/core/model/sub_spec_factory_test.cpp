/*
 * Pins down the registry that turns a menu position, a type name or a baseline level into a
 * sub-spectrum object. Most tests read the shared instance, whose positions are fixed, while those
 * that add entries build a factory of their own so the shared table stays unchanged. Lookups end
 * in one of three ways: an object, a null result when nothing matches, or an exception when an
 * entry is found but cannot be built. The alias tests cover old names, which lead to current
 * entries before creation.
 */
#include "core/model/sub_spec_factory.h"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/subspec/baseline.h"
#include "core/subspec/free_var.h"
#include "core/subspec/lorentz.h"
#include "core/text/text_utils.h"
#include "models/register_models.h"
#include "testing/fe57.h"
#include "tests/core/error_of.h"
#include "tests/support/readme.h"

namespace ost {
namespace {

using test::error_of;
using testing::fe57;

// The whole menu: every position's name and flags; every type is built.
TEST(SubSpecFactory, FixedTableInMenuOrder) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    // Fatal, because the loop below indexes the entries up to 39.
    ASSERT_EQ(f.size(), 40u);
    enum Kind { sep, built };
    struct Row {
        std::u16string_view name;
        Kind kind;
        bool needs_isotope;
    };
    // The order is part of the check: positions are used as indices elsewhere in these tests, so
    // inserting a type in the middle shifts the ones after it.
    const Row rows[40] = {
        {u"Baseline [auto,scaled]", built, false},
        {u"Baseline [auto]", built, false},
        {u"Baseline", built, false},
        {u"", sep, false},
        {u"Lorentz singlet", built, false},
        {u"PseudoVoigt singlet", built, false},
        {u"PseudoVoigt doublet", built, false},
        {u"PseudoVoigt sextet [simple]", built, true},
        {u"PseudoVoigt sextet", built, true},
        {u"", sep, false},
        {u"Voigt singlet", built, false},
        {u"Voigt doublet", built, false},
        {u"Voigt sextet [simple]", built, true},
        {u"", sep, false},
        {u"Hamilton", built, true},
        {u"Hamilton/separate width", built, true},
        {u"", sep, false},
        {u"Spin/Charge density wave", built, true},
        {u"Spin/Charge density wave [separate width]", built, true},
        {u"Spin/Charge density wave [Hamilton]", built, true},
        {u"Anharmonic spin modulation", built, true},
        {u"Anharmonic spin modulation [anisotropic]", built, true},
        {u"Anharmonic spin modulation [Hamilton]", built, true},
        {u"Spiral-like spin structure", built, true},
        {u"Spiral-like spin structure [Hamilton]", built, true},
        {u"NMR Anharmonic spin modulation", built, false},
        {u"NMR Spiral-like spin structure", built, true},
        {u"", sep, false},
        {u"Two state paramagnetic relaxation", built, true},
        {u"Two state magnetic relaxation", built, true},
        {u"Two state relaxation", built, true},
        {u"Single-ion spin relaxation [S=5/2]", built, true},
        {u"Many-state spin relaxation", built, true},
        {u"Many-state superparamagnetic relaxation", built, true},
        {u"Isotropic magnetic hyperfine field relaxation", built, true},
        {u"Isotropic electric field gradient relaxation", built, true},
        {u"Anisotropic electric field gradient relaxation", built, true},
        {u"", sep, false},
        {u"FreeVar", built, false},
        {u"Spectrum", built, false},
    };
    const auto& e = *f.entries;
    for (std::size_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        EXPECT_EQ(f.name_at(i), r.name);
        // Separators are hidden, and so are two real types, "Baseline [auto]" at 1 and "FreeVar"
        // at 38. Hidden does not mean unavailable: both are still built below.
        EXPECT_EQ(f.is_hidden(i), r.kind == sep || i == 1 || i == 38);
        EXPECT_EQ(f.is_baseline(i), i <= 2);
        EXPECT_EQ(e[i].needs_isotope, r.needs_isotope);
        EXPECT_EQ(e[i].callback == nullptr, r.kind == sep);
        EXPECT_EQ(e[i].user_data, nullptr);
        // A separator has no callback, so there is nothing to create.
        if (r.kind == sep) continue;
        // The isotope is passed to all built types, including those that do not need one, which
        // must accept it without an error.
        EXPECT_EQ(error_of([&] { f.create_at(i, &fe57()); }), "<no error>");
    }
    EXPECT_EQ(e[0].baseline_order, 1);
    EXPECT_EQ(e[1].baseline_order, 1);
    EXPECT_EQ(e[2].baseline_order, 0);
    // A line type has the same order 0 as the plain baseline, so the order alone cannot tell
    // whether an entry is a baseline.
    EXPECT_EQ(e[4].baseline_order, 0);
}

// The shared instance is already filled, so a second registration must not append the types again;
// duplicates would change the size and the menu.
TEST(SubSpecFactory, RegisteringAgainChangesNothing) {
    const std::size_t before = SubSpecFactory::instance().size();
    register_models();
    EXPECT_EQ(SubSpecFactory::instance().size(), before);
}

// The entry points the model families use, on a registry of their own.
TEST(SubSpecFactory, FamiliesAddTypes) {
    SubSpecFactory f;
    // add_type takes the label from the type itself, whereas add takes it as an argument. The flag
    // says whether an isotope is required.
    f.add_type<LorenzLine>(false);
    f.add_type<AutoBaseLine>(false);
    // The leading @ marks the entry as hidden and is not kept in the name, so the lookup below
    // uses "Hidden var".
    f.add(&SubSpecImpl<FreeVar>::create, nullptr, u"@Hidden var", false);
    f.add(&SubSpecImpl<LorenzLine>::create, nullptr, u"Needs isotope", true);
    ASSERT_EQ(f.size(), 4u);
    const auto& e = *f.entries;
    EXPECT_EQ(f.name_at(0), u"Lorentz singlet");
    // Both ways of registering end in the same creation function.
    EXPECT_EQ(e[0].callback, &SubSpecImpl<LorenzLine>::create);
    EXPECT_FALSE(f.is_baseline(0));
    EXPECT_EQ(f.name_at(1), u"Baseline [auto]");
    EXPECT_TRUE(f.is_hidden(1));
    EXPECT_TRUE(f.is_baseline(1));
    EXPECT_EQ(f.name_at(2), u"Hidden var");
    EXPECT_TRUE(f.is_hidden(2));
    EXPECT_FALSE(f.is_baseline(2));
    EXPECT_FALSE(f.is_hidden(3));
    for (const auto& d : e) EXPECT_EQ(d.user_data, nullptr);

    EXPECT_EQ(f.create_at(0, nullptr)->name(), u"Lorentz singlet");
    // The label belongs to the registry entry; the object reports the name of its own type, here
    // "FreeVar".
    EXPECT_EQ(f.create_by_name(u"Hidden var", nullptr)->name(), u"FreeVar");
    // The isotope requirement also belongs to the entry: the same type is built without an isotope
    // at 0 but refused at 3. The message quotes the entry's label.
    EXPECT_EQ(error_of([&] { f.create_at(3, nullptr); }),
              "Model requires an isotope (Needs isotope)");
    EXPECT_EQ(f.create_at(3, &fe57())->name(), u"Lorentz singlet");
    // Only a baseline answers for a level.
    EXPECT_EQ(f.create_baseline(nullptr, 1)->name(), u"Baseline [auto]");
    // A new factory has no distribution maker until one is set.
    EXPECT_EQ(f.distribution_maker(), nullptr);
}

// The README's "Model registration" names only calls the registry has.
TEST(SubSpecFactory, ReadmeNamesOnlyTheRegistrysEntryPoints) {
    SubSpecFactory g;  // each of them, so that this fails to build without it
    g.add(&SubSpecImpl<LorenzLine>::create, nullptr, u"x", false);
    g.add_type<FreeVar>(false);
    g.add_separator();
    g.set_distribution_maker(nullptr);
    const std::set<std::string> entry_points = {"add", "add_type", "add_separator",
                                                "set_distribution_maker"};

    const std::string readme = test::readme_text();
    const std::size_t from = readme.find("## Model registration\n");
    ASSERT_NE(from, std::string::npos);
    // The section runs to the next second-level heading. If there is none, the huge length is cut
    // off by substr at the end of the text.
    const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
    int named = 0;
    for (std::size_t at = section.find("`f."); at != std::string::npos;
         at = section.find("`f.", at + 1)) {
        // A name ends at its argument list, its template bracket or the closing backquote, so a
        // mention such as `f.add_type<FreeVar>` yields add_type.
        const std::size_t end = section.find_first_of("(<`", at + 3);
        const std::string name = section.substr(at + 3, end - at - 3);
        EXPECT_TRUE(entry_points.contains(name)) << name;
        ++named;
    }
    // Without this, a section that mentions no calls at all would pass unnoticed.
    EXPECT_GT(named, 0);
}

TEST(SubSpecFactory, IndexChecksAndSeparators) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    EXPECT_EQ(error_of([&] { f.create_at(3, nullptr); }), "Can't create a dummy model");
    // Passing an isotope makes no difference, since a separator is refused for being one.
    EXPECT_EQ(error_of([&] { f.create_at(3, &fe57()); }), "Can't create a dummy model");
    // With 40 entries the last valid index is 39, so 40 is the first one out of range.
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
    // A known type without its isotope throws, whereas an unknown name below gives null, so
    // callers have to handle both.
    EXPECT_EQ(error_of([&] { f.create_by_name(u"Hamilton", nullptr); }),
              "Model requires an isotope (Hamilton)");
    // Names must match exactly: the @ is not part of the stored name, and neither a change of case
    // nor a trailing blank is forgiven.
    EXPECT_FALSE(f.create_by_name(u"@FreeVar", nullptr));
    EXPECT_FALSE(f.create_by_name(u"hamilton", &fe57()));
    EXPECT_FALSE(f.create_by_name(u"Lorentz singlet ", nullptr));
    EXPECT_EQ(error_of([&] { f.create_by_name(u"", nullptr); }), "Can't create a dummy model");
}

TEST(SubSpecFactory, LastTypesAndTheIsotopeCheck) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    // Being hidden from the menu does not block creation by name.
    EXPECT_EQ(f.create_by_name(u"FreeVar", nullptr)->name(), u"FreeVar");
    EXPECT_EQ(f.create_at(39, nullptr)->name(), u"Spectrum");
    EXPECT_EQ(error_of([&] { f.create_at(8, nullptr); }),
              "Model requires an isotope (PseudoVoigt sextet)");
}

TEST(SubSpecFactory, AliasesMapOldNames) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    struct Case {
        std::u16string_view name;
        std::size_t index;
    };
    // Old and current names resolve to the same kind of index. A miss returns 0, which is also the
    // position of "Baseline [auto,scaled]", so the result alone cannot tell the two apart.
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
    // A miss returns the position one past the last row, not null, so the result must be compared
    // with end before it is dereferenced.
    const ModelAlias* row = lookup_model_alias(model_aliases, u"Anharmonic spin modulation");
    ASSERT_NE(row, end);
    EXPECT_EQ(row - model_aliases.data(), 9);
    // A name still in use can have a row too, which then supplies parameter renames; "PseudoVoigt
    // singlet" below is a current name without one.
    EXPECT_EQ(lookup_model_alias(model_aliases, u"Baseline")->param_renames, u"N₀=N∞");
    EXPECT_EQ(lookup_model_alias(model_aliases, u"PseudoVoigt singlet"), end);
    EXPECT_EQ(lookup_model_alias(model_aliases, u"Baseline "), end);
}

TEST(SubSpecFactory, BaselineByLevel) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    // Level 1 and above selects an entry of order 1, and 0 and 0.5 one of order 0. Entries 0 and 1
    // both have order 1, and the earlier one wins.
    EXPECT_EQ(f.create_baseline(nullptr, 1e7)->name(), u"Baseline [auto,scaled]");
    EXPECT_EQ(f.create_baseline(nullptr, 1)->name(), u"Baseline [auto,scaled]");
    EXPECT_EQ(f.create_baseline(nullptr, 0.5)->name(), u"Baseline");
    EXPECT_EQ(f.create_baseline(nullptr, 0)->name(), u"Baseline");
    // A negative level lies below both orders, and NaN compares false with any number, so neither
    // finds a baseline.
    EXPECT_FALSE(f.create_baseline(nullptr, -1));
    EXPECT_FALSE(f.create_baseline(nullptr, std::numeric_limits<double>::quiet_NaN()));
}

TEST(SubSpecFactory, CreateSubspecDistributionPrefix) {
    EXPECT_EQ(create_subspec(u"Lorentz singlet", nullptr)->name(), u"Lorentz singlet");
    EXPECT_FALSE(create_subspec(u"[D] no such type", nullptr));
    // The blank belongs to the prefix, so "[D]" alone is looked up as an ordinary name and not
    // found.
    EXPECT_FALSE(create_subspec(u"[D]", nullptr));
    EXPECT_EQ(error_of([] { create_subspec(u"[D] ", nullptr); }), "Can't create a dummy model");
    // The inner type keeps its isotope check, and the message quotes the name without the prefix.
    EXPECT_EQ(error_of([] { create_subspec(u"[D] Hamilton", nullptr); }),
              "Model requires an isotope (Hamilton)");
    // The finished object does report the prefix, which tells a distribution apart from the plain
    // type.
    EXPECT_EQ(create_subspec(u"[D] Lorentz singlet", nullptr)->name(), u"[D] Lorentz singlet");
}

}  // namespace
}  // namespace ost
