#include "core/text/isotope.h"
#include "core/text/text_utils.h"

#include <stdexcept>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace ost {

namespace {

// Pieces between single separators (space, tab, CR, LF): two separators in a
// row give an empty piece, a separator at the end gives nothing further.
std::vector<std::u16string> split_list(std::u16string_view s) {
    std::vector<std::u16string> out;
    if (s.empty()) return out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < s.size()) out.emplace_back(s.substr(start));
    return out;
}

uint32_t parse_u32(std::u16string_view s) {
    return static_cast<uint32_t>(parse_c_unsigned(s, UINT32_MAX));
}

// Transition energy in J / 1000, ħc and μN·c.
constexpr double kElementaryCharge = 1.602176634e-19;
constexpr double kHbarC = 3.1615267734966903e-26;
constexpr double kMuNC = 1.514186874069767e-18;

}  // namespace

std::vector<Isotope>& isotope_table() {
    static std::vector<Isotope> table;
    return table;
}

size_t isotope_count() { return isotope_table().size(); }

const Isotope& isotope_at(size_t i) {
    const auto& t = isotope_table();
    if (i >= t.size()) throw std::out_of_range("invalid vector subscript");
    return t[i];
}

const Isotope* isotope_find(std::u16string_view text) {
    for (const auto& iso : isotope_table())
        if (iso.display_name == text || iso.name == text) return &iso;
    return nullptr;
}

Isotope isotope_read(const KWList& list, std::u16string_view name) {
    Isotope iso;
    iso.name.assign(name);
    auto key = [&](std::u16string_view suffix) { return fmt::format(u"{}.{}", name, suffix); };
    bool ok = kw_get_double(list, key(u"\u0393\u03C4"), &iso.natural_width) &&
              kw_get_double(list, key(u"E\u03B3"), &iso.e_gamma) &&
              kw_get_double(list, key(u"g_gr"), &iso.g_gr) &&
              kw_get_double(list, key(u"g_ex"), &iso.g_ex) &&
              kw_get_double(list, key(u"I_gr"), &iso.i_gr) &&
              kw_get_double(list, key(u"I_ex"), &iso.i_ex) &&
              kw_get_double(list, key(u"Q_ex"), &iso.q_ex) &&
              kw_get_string(list, key(u"name"), &iso.display_name);
    if (!ok) throw std::runtime_error("Invalid isotope file format: can't get isotope parameters");

    const double n = iso.e_gamma * kElementaryCharge;
    iso.omega_per_velocity = n / kHbarC;
    iso.velocity_per_field = kMuNC / (10 * n);
    const double d = 3 * iso.g_ex - iso.g_gr;
    iso.sextet_span = iso.velocity_per_field * d;
    iso.alpha = (iso.g_ex - iso.g_gr) / d;
    iso.beta = -(iso.g_gr + iso.g_ex) / d;
    iso.mu_gr = iso.i_gr * iso.g_gr;
    iso.mu_ex = iso.i_ex * iso.g_ex;

    std::u16string cm;
    if (!kw_get_string(list, key(u"cm"), &cm)) return iso;
    for (const auto& id : split_list(cm)) {
        std::u16string lines;
        if (!kw_get_string(list, fmt::format(u"{}.cm.{}.lines", name, id), &lines)) continue;
        for (const auto& piece : split_list(lines)) {
            IsotopeCalibration c;
            c.calibration = id;
            c.line_count = parse_u32(piece);
            auto ckey = [&](std::u16string_view suffix) {
                return fmt::format(u"{}.cm.{}.{}.{}", name, id, c.line_count, suffix);
            };
            for (const auto& [suffix, field] :
                 {std::pair{u"name", &c.model}, std::pair{u"param", &c.params}}) {
                if (!kw_get_string(list, ckey(suffix), field))
                    throw std::runtime_error(fmt::format("can't get calibration model: no \"{}\"",
                                                         to_utf8(ckey(suffix))));
            }
            if (!kw_get_double(list, ckey(u"distance"), &c.distance)) c.distance = 0;
            iso.calibrations.push_back(std::move(c));
        }
    }
    return iso;
}

void isotope_table_load(std::vector<Isotope>& table, const std::filesystem::path& path) {
    KWList list;
    try {
        kwfile_load(path, list);
    } catch (const std::runtime_error& e) {
        // Say which file: the table is looked up in more than one place.
        std::error_code ec;
        const std::filesystem::path shown = std::filesystem::absolute(path, ec);
        throw std::runtime_error(fmt::format("{}: {}", (ec ? path : shown).string(), e.what()));
    }
    std::u16string names;
    if (!kw_get_string(list, u"Isotopes", &names))
        throw std::runtime_error("Invalid isotope file format: can't get isotopes list");
    for (const auto& name : split_list(names)) table.push_back(isotope_read(list, name));
}

std::array<IsotopeConstant, 11> isotope_constants(const Isotope& iso) {
    return {{
        {iso.e_gamma, u"E\u03B3", u"keV"},
        {iso.natural_width, u"\u0393\u03C4", u"mm/s"},
        {iso.g_gr, u"g_gr", u""},
        {iso.g_ex, u"g_ex", u""},
        {iso.mu_gr, u"\u03BC_gr", u"\u03BCn"},
        {iso.mu_ex, u"\u03BC_ex", u"\u03BCn"},
        {iso.q_ex, u"Q_ex", u"b=10\u207B\u00B2\u2078 m\u00B2"},
        {iso.alpha, u"\u03B1", u""},
        {iso.beta, u"\u03B2", u""},
        {1 / iso.sextet_span, u"H_v", u"kOe/(mm/s)"},
        {iso.omega_per_velocity, u"L", u"(radian/s)/(mm/s)"},
    }};
}

}  // namespace ost
