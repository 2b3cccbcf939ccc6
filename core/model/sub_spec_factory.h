// The registry of sub-spectrum types a user can add to a model.
//
// One process-wide list in menu order: an entry per type (factory, user
// data, name, flags) and separator entries between menu groups. The
// position of an entry is its index everywhere (menus, create_at, the
// self-test). The registry knows no model family: each family appends its
// own entries (models/<family>/register_<family>.h), and register_models()
// (models/register_models.h) calls them in menu order.
//
// Old type names of stored model files map to current ones through
// model_aliases, which also lists old parameter names.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/subspec/sub_spec.h"

namespace ost {

struct Isotope;
template <class T>
class SubSpecImpl;

// A registered type whose implementation is not part of this build.
class ModelNotAvailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SubSpecFactory {
public:
    struct SubSpecDesc {
        SubSpecFactoryFn callback = nullptr;  // null for a separator
        void* user_data = nullptr;            // handed back to callback, not owned
        std::u16string name;                  // without a leading '@'
        bool needs_isotope = false;
        bool is_baseline = false;
        bool hidden = false;
        double baseline_order = 0;
    };

    std::shared_ptr<std::vector<SubSpecDesc>> entries;

    static SubSpecFactory& instance();

    SubSpecFactory();

    // Probes types that need no isotope for IBaseLine; a name starting
    // with '@' is stored without it and hidden.
    void add(SubSpecFactoryFn callback, void* user_data, std::u16string name, bool needs_isotope);
    void add_separator();
    // The type T through SubSpecImpl<T>::create under T::display_name, with
    // null user data (the caller includes T's header).
    template <class T>
    void add_type(bool needs_isotope) {
        add(&SubSpecImpl<T>::create, nullptr, std::u16string(T::display_name), needs_isotope);
    }
    // Makes the distribution around an inner sub-spectrum for "[D] " names
    // (create_subspec); installed by the distribution family.
    using DistributionMaker = SubSpecPtr (*)(SubSpecPtr inner);
    void set_distribution_maker(DistributionMaker maker) { distribution_maker_ = maker; }
    DistributionMaker distribution_maker() const { return distribution_maker_; }

    std::size_t size() const { return entries->size(); }
    // The index checks throw std::out_of_range "invalid vector subscript".
    std::u16string name_at(std::size_t index) const;
    bool is_hidden(std::size_t index) const;
    bool is_baseline(std::size_t index) const;
    SubSpecPtr create_at(std::size_t index, const Isotope* isotope) const;

    // Throws "Can't create a dummy model" for a separator and
    // "Model requires an isotope (name)" when the isotope is missing.
    static SubSpecPtr create(const SubSpecDesc& entry, const Isotope* isotope);
    // Why the last create on this thread gave null, when its factory told
    // (set_create_error); empty otherwise.
    static const std::string& create_error();
    static void set_create_error(std::string message);
    // Exact name, else the alias table; null when neither has an entry.
    SubSpecPtr create_by_name(std::u16string_view name, const Isotope* isotope) const;
    // The index of the name or its alias; 0 when neither has an entry.
    std::size_t index_of(std::u16string_view name) const;
    // The first baseline whose order is at most the level, or null.
    SubSpecPtr create_baseline(const Isotope* isotope, double level) const;

private:
    const SubSpecDesc& at(std::size_t index) const;
    const SubSpecDesc* find(std::u16string_view name) const;

    DistributionMaker distribution_maker_ = nullptr;
};

// One row of the alias table: an old type name, the current name, and the
// old parameter names as "old=new" items separated by white space.
struct ModelAlias {
    std::u16string_view old_name;
    std::u16string_view current_name;
    std::u16string_view param_renames;
};

extern const std::array<ModelAlias, 13> model_aliases;

// The first row whose old_name equals the name exactly, or table.data() +
// table.size() when there is none.
const ModelAlias* lookup_model_alias(std::span<const ModelAlias> table, std::u16string_view name);

// create_by_name on the instance, except that "[D] name" makes a
// distribution around the type called name (null when that type has no
// entry). Throws ModelNotAvailable "Model not available: Distribution" when
// no distribution maker is installed.
SubSpecPtr create_subspec(std::u16string_view name, const Isotope* isotope);

}  // namespace ost
