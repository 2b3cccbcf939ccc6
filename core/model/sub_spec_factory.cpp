/*
 * Keeps the process-wide list of model entries and turns a name or an index into a new
 * sub-spectrum. Entries are appended in menu order, and that order also decides which entry wins a
 * name or baseline search. Lookup by name tries the list first and then the alias table, while
 * lookup by index is bounds-checked; both end in the same create step, which runs the entry's
 * callback. A callback can leave a reason for a null result in a per-thread string that the next
 * creation clears. The free function at the end adds the distribution prefix on top of lookup by
 * name.
 */
#include "core/model/sub_spec_factory.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/text/text_utils.h"

namespace ost {

namespace {

[[noreturn]] void throw_subscript() { throw std::out_of_range("invalid vector subscript"); }

}  // namespace

// ---- Alias table

const std::array<ModelAlias, 13> model_aliases = {{
    {u"Baseline", u"Baseline", u"N₀=N∞"},
    {u"PseudoVoigt line", u"PseudoVoigt singlet", u"S=I"},
    {u"PseudoVoigt doublet", u"PseudoVoigt doublet", u"S=I S₂/S₁=I₂/I₁"},
    {u"PseudoVoigt sextet", u"PseudoVoigt sextet", u"S=I S₂/S₁=I₂/I₁ S₃/S₁=I₃/I₁"},
    {u"Two level charge relaxation doublet", u"Two state paramagnetic relaxation",
     u"S=I S²/S¹=I₂/I₁ δ₁=δA ε₁=εA δ₂=δB ε₂=εB ln(p₁₂)=ln(ΩAB) p₂₁/p₁₂=ΩBA/ΩAB"},
    {u"Two level magnetic relaxation sextet", u"Two state magnetic relaxation",
     u"S=I S₂/S₁=I₂/I₁ S₃/S₁=I₃/I₁ Hn=H ln(p₁₂)=ln(ΩAB) p₂₁/p₁₂=ΩBA/ΩAB"},
    {u"Fluctuating MMF", u"Isotropic magnetic hyperfine field relaxation",
     u"S=I S₂/S₁=I₂/I₁ S₃/S₁=I₃/I₁ H₀=H ln(p)=ln(Ω)"},
    {u"Fluctuating EFG", u"Isotropic electric field gradient relaxation",
     u"S=I S₂/S₁=I₂/I₁ ln(p)=ln(Ω)"},
    {u"Anharmonic Spin Modulation", u"Anharmonic spin modulation",
     u"εc=εmagn εp=εlat εis=εmagn εan=εlat δ₀=δ"},
    {u"Anharmonic spin modulation", u"Anharmonic spin modulation",
     u"εc=εmagn εp=εlat εis=εmagn εan=εlat δ₀=δ"},
    {u"Many-state superparamagnetic relaxation", u"Many-state superparamagnetic relaxation",
     u"ln(Ω)=ln(R) Γ=Γ₁"},
    {u"Many-state spin relaxation", u"Many-state spin relaxation", u"ln(Ω)=ln(R) Γ=Γ₁"},
    {u"Single-ion spin relaxation [S=5/2]", u"Single-ion spin relaxation [S=5/2]", u"Γ=Γ₁"},
}};

// A miss is the one-past-the-end pointer, not null, so a caller has to compare with the end of the
// same table before reading the row.
const ModelAlias* lookup_model_alias(std::span<const ModelAlias> table, std::u16string_view name) {
    for (const ModelAlias& row : table)
        if (row.old_name == name) return &row;
    return table.data() + table.size();
}

// ---- SubSpecFactory

SubSpecFactory& SubSpecFactory::instance() {
    // Built on the first call, so code that registers during static initialisation still finds a
    // constructed registry.
    static SubSpecFactory factory;
    return factory;
}

SubSpecFactory::SubSpecFactory() : entries(std::make_shared<std::vector<SubSpecDesc>>()) {}

void SubSpecFactory::add(SubSpecFactoryFn callback, void* user_data, std::u16string name,
                         bool needs_isotope) {
    SubSpecDesc d;
    d.callback = callback;
    d.user_data = user_data;
    d.needs_isotope = needs_isotope;
    // The probe passes a null isotope, so only types that declare they need none are run here. An
    // exception other than ModelNotAvailable leaves add before the entry is appended.
    if (!needs_isotope && callback) {
        SubSpecPtr probe;
        try {
            callback(probe, user_data, nullptr);
        } catch (const ModelNotAvailable&) {
            // Listed all the same; creation reports the absence.
        }
        if (const auto* b = side_interface<IBaseLine>(probe)) {
            d.is_baseline = true;
            d.baseline_order = b->order();
        }
    }
    // Only one '@' is taken off: "@Name" is stored as "Name". Hiding sets a flag and nothing more,
    // so lookup by name still finds the entry.
    if (!name.empty() && name.front() == u'@') {
        name.erase(name.begin());
        d.hidden = true;
    }
    d.name = std::move(name);
    // Growing the vector can move the entries, so pointers from find and references from at do not
    // outlive an add; indices do.
    entries->push_back(std::move(d));
}

void SubSpecFactory::add_separator() {
    SubSpecDesc d;
    d.hidden = true;
    entries->push_back(std::move(d));
}

const SubSpecFactory::SubSpecDesc& SubSpecFactory::at(std::size_t index) const {
    if (index >= entries->size()) throw_subscript();
    return (*entries)[index];
}

std::u16string SubSpecFactory::name_at(std::size_t index) const { return at(index).name; }

bool SubSpecFactory::is_hidden(std::size_t index) const { return at(index).hidden; }

bool SubSpecFactory::is_baseline(std::size_t index) const { return at(index).is_baseline; }

SubSpecPtr SubSpecFactory::create_at(std::size_t index, const Isotope* isotope) const {
    return create(at(index), isotope);
}

namespace {
thread_local std::string last_create_error;
}  // namespace

const std::string& SubSpecFactory::create_error() { return last_create_error; }

void SubSpecFactory::set_create_error(std::string message) {
    last_create_error = std::move(message);
}

SubSpecPtr SubSpecFactory::create(const SubSpecDesc& entry, const Isotope* isotope) {
    if (!entry.callback) throw std::runtime_error("Can't create a dummy model");
    if (entry.needs_isotope && !isotope)
        throw std::runtime_error(
            fmt::format("Model requires an isotope ({})", to_utf8(entry.name)));
    SubSpecPtr out;
    // Cleared right before the callback, so a message found afterwards comes from this call and
    // not from an earlier creation.
    last_create_error.clear();
    entry.callback(out, entry.user_data, isotope);
    return out;
}

// An entry's own name wins over an alias. "PseudoVoigt line", when no entry has that name, is
// searched again as "PseudoVoigt singlet". The alias table is consulted once, so a current name is
// not itself translated further.
const SubSpecFactory::SubSpecDesc* SubSpecFactory::find(std::u16string_view name) const {
    for (const SubSpecDesc& d : *entries)
        if (d.name == name) return &d;
    const ModelAlias* row = lookup_model_alias(model_aliases, name);
    if (row == model_aliases.data() + model_aliases.size()) return nullptr;
    for (const SubSpecDesc& d : *entries)
        if (d.name == row->current_name) return &d;
    return nullptr;
}

SubSpecPtr SubSpecFactory::create_by_name(std::u16string_view name, const Isotope* isotope) const {
    const SubSpecDesc* d = find(name);
    return d ? create(*d, isotope) : SubSpecPtr();
}

std::size_t SubSpecFactory::index_of(std::u16string_view name) const {
    const SubSpecDesc* d = find(name);
    // The distance from the start of the vector is the index. A miss gives 0, which is also the
    // index of the first entry.
    return d ? static_cast<std::size_t>(d - entries->data()) : 0;
}

SubSpecPtr SubSpecFactory::create_baseline(const Isotope* isotope, double level) const {
    // Registration order decides, not the closest order: with baselines of order 2 and then 0,
    // level 3 gives the first and level 1 the second.
    for (const SubSpecDesc& d : *entries)
        if (d.is_baseline && d.baseline_order <= level) return create(d, isotope);
    return {};
}

// ---- Free functions

SubSpecPtr create_subspec(std::u16string_view name, const Isotope* isotope) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    constexpr std::u16string_view dist_prefix = u"[D] ";
    if (name.size() > 3 && name.starts_with(dist_prefix)) {
        // Skips the four characters of the prefix, so "[D] Baseline" looks up "Baseline". The
        // inner type is made before the maker is checked, so an unknown inner name gives null even
        // when no maker is installed.
        SubSpecPtr inner = f.create_by_name(name.substr(4), isotope);
        if (!inner) return {};
        // The maker refuses an unsuitable inner type with "Unsupported model
        // for distribution".
        if (!f.distribution_maker()) throw ModelNotAvailable("Model not available: Distribution");
        return f.distribution_maker()(std::move(inner));
    }
    return f.create_by_name(name, isotope);
}

}  // namespace ost
