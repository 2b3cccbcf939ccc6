#include "core/model/sub_spec_factory.h"
#include "models/distribution/distribution.h"
#include "models/hamilton/register_hamilton.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/subspec/baseline.h"
#include "core/subspec/free_var.h"
#include "core/subspec/lorentz.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/subspec/pv_sextet.h"
#include "core/subspec/voigt.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

[[noreturn]] void throw_subscript() { throw std::out_of_range("invalid vector subscript"); }

// Types registered in their menu place before their implementation is
// linked in. Each gets its own factory, so that the error can name it while
// the user data of a built-in entry stays null.
constexpr std::u16string_view unavailable_names[] = {
    u"PseudoVoigt singlet",                             // 0
    u"PseudoVoigt doublet",                             // 1
    u"PseudoVoigt sextet [simple]",                     // 2
    u"PseudoVoigt sextet",                              // 3
    u"Voigt singlet",                                   // 4
    u"Voigt doublet",                                   // 5
    u"Voigt sextet [simple]",                           // 6
    u"Hamilton",                                        // 7
    u"Hamilton/separate width",                         // 8
    u"Spin/Charge density wave",                        // 9
    u"Spin/Charge density wave [separate width]",       // 10
    u"Spin/Charge density wave [Hamilton]",             // 11
    u"Anharmonic spin modulation",                      // 12
    u"Anharmonic spin modulation [anisotropic]",        // 13
    u"Anharmonic spin modulation [Hamilton]",           // 14
    u"Spiral-like spin structure",                      // 15
    u"Spiral-like spin structure [Hamilton]",           // 16
    u"NMR Anharmonic spin modulation",                  // 17
    u"NMR Spiral-like spin structure",                  // 18
    u"Two state paramagnetic relaxation",               // 19
    u"Two state magnetic relaxation",                   // 20
    u"Two state relaxation",                            // 21
    u"Single-ion spin relaxation [S=5/2]",              // 22
    u"Many-state spin relaxation",                      // 23
    u"Many-state superparamagnetic relaxation",         // 24
    u"Isotropic magnetic hyperfine field relaxation",   // 25
    u"Isotropic electric field gradient relaxation",    // 26
    u"Anisotropic electric field gradient relaxation",  // 27
    u"FreeVar",                                         // 28
    u"Spectrum",                                        // 29
};

template <std::size_t I>
SubSpecPtr& unavailable(SubSpecPtr&, void*, const Isotope*) {
    throw ModelNotAvailable(fmt::format("Model not available: {}", to_utf8(unavailable_names[I])));
}

// The registered name (with '@' for a hidden entry) and factory of
// unavailable type I.
template <std::size_t I>
void add_unavailable(SubSpecFactory& f, bool needs_isotope, bool hidden = false) {
    std::u16string name(unavailable_names[I]);
    if (hidden) name.insert(name.begin(), u'@');
    f.add(&unavailable<I>, nullptr, std::move(name), needs_isotope);
}

template <class T>
void add_builtin(SubSpecFactory& f, bool needs_isotope) {
    f.add(&SubSpecImpl<T>::create, nullptr, std::u16string(T::display_name), needs_isotope);
}

const struct BuiltinRegistration {
    BuiltinRegistration() { register_builtin_models(); }
} builtin_registration;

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

const ModelAlias* lookup_model_alias(std::span<const ModelAlias> table, std::u16string_view name) {
    for (const ModelAlias& row : table)
        if (row.old_name == name) return &row;
    return table.data() + table.size();
}

// ---- SubSpecFactory

SubSpecFactory& SubSpecFactory::instance() {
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
    if (!name.empty() && name.front() == u'@') {
        name.erase(name.begin());
        d.hidden = true;
    }
    d.name = std::move(name);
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

SubSpecPtr SubSpecFactory::create(const SubSpecDesc& entry, const Isotope* isotope) {
    if (!entry.callback) throw std::runtime_error("Can't create a dummy model");
    if (entry.needs_isotope && !isotope)
        throw std::runtime_error(
            fmt::format("Model requires an isotope ({})", to_utf8(entry.name)));
    SubSpecPtr out;
    entry.callback(out, entry.user_data, isotope);
    return out;
}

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
    return d ? static_cast<std::size_t>(d - entries->data()) : 0;
}

SubSpecPtr SubSpecFactory::create_baseline(const Isotope* isotope, double level) const {
    for (const SubSpecDesc& d : *entries)
        if (d.is_baseline && d.baseline_order <= level) return create(d, isotope);
    return {};
}

// ---- Free functions

SubSpecPtr create_subspec(std::u16string_view name, const Isotope* isotope) {
    constexpr std::u16string_view dist_prefix = u"[D] ";
    if (name.size() > 3 && name.starts_with(dist_prefix)) {
        SubSpecPtr inner = SubSpecFactory::instance().create_by_name(name.substr(4), isotope);
        if (!inner) return {};
        return make_distribution(std::move(inner));
    }
    return SubSpecFactory::instance().create_by_name(name, isotope);
}

// The distribution's constructor refuses an unsuitable inner type with
// "Unsupported model for distribution".
SubSpecPtr make_distribution(SubSpecPtr inner) {
    return SubSpecPtr(new Distribution(std::move(inner)));
}

void register_spectrum_model() { add_unavailable<29>(SubSpecFactory::instance(), false); }

void register_builtin_models() {
    SubSpecFactory& f = SubSpecFactory::instance();
    add_builtin<AutoBaseLine2>(f, false);           // 0
    add_builtin<AutoBaseLine>(f, false);            // 1, "@Baseline [auto]"
    add_builtin<BaseLine>(f, false);                // 2
    f.add_separator();                              // 3
    add_builtin<LorenzLine>(f, false);              // 4
    add_builtin<PseudoVoigtLine>(f, false);         // 5
    add_builtin<PseudoVoigtDoublet>(f, false);      // 6
    add_builtin<SimplePseudoVoigtSextet>(f, true);  // 7
    add_builtin<PseudoVoigtSextet>(f, true);        // 8
    f.add_separator();                              // 9
    add_builtin<VoigtLine>(f, false);               // 10
    add_builtin<VoigtDoublet>(f, false);            // 11
    add_builtin<SimpleVoigtSextet>(f, true);        // 12
    f.add_separator();                              // 13
    register_hamilton_models(f);                    // 14, 15
    f.add_separator();                              // 16
    add_unavailable<9>(f, true);                    // 17
    add_unavailable<10>(f, true);                   // 18
    add_unavailable<11>(f, true);                   // 19
    add_unavailable<12>(f, true);                   // 20
    add_unavailable<13>(f, true);                   // 21
    add_unavailable<14>(f, true);                   // 22
    add_unavailable<15>(f, true);                   // 23
    add_unavailable<16>(f, true);                   // 24
    add_unavailable<17>(f, false);                  // 25
    add_unavailable<18>(f, true);                   // 26
    f.add_separator();                              // 27
    add_unavailable<19>(f, true);                   // 28
    add_unavailable<20>(f, true);                   // 29
    add_unavailable<21>(f, true);                   // 30
    add_unavailable<22>(f, true);                   // 31
    add_unavailable<23>(f, true);                   // 32
    add_unavailable<24>(f, true);                   // 33
    add_unavailable<25>(f, true);                   // 34
    add_unavailable<26>(f, true);                   // 35
    add_unavailable<27>(f, true);                   // 36
    f.add_separator();                              // 37
    add_builtin<FreeVar>(f, false);                 // 38, "@FreeVar"
    register_spectrum_model();                      // 39
}

}  // namespace ost
