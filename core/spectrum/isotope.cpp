/*
 * Loads isotope entries from a keyword file into one shared table and derives the factors that
 * line shapes need from the raw constants. The loader takes the names in the "Isotopes" list in
 * order; for each, isotope_read fetches the constants, has them checked, computes the derived
 * fields and then collects the optional calibration models. A fault tied to one key travels up as
 * IsotopeKeyError, and the loader then reads the text again to find that key's line. Lookups hand
 * out references and pointers into the table, so loading has to be finished before they are kept.
 */
#include "core/spectrum/isotope.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

#include "core/text/shortest.h"
#include "core/text/text_file.h"
#include "core/text/text_utils.h"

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
            // "a", two spaces, "b" gives "a", "" and "b"; the loader relies on the empty piece to
            // refuse a doubled separator between isotope names.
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

// A fault of the file that one key shows; the loader adds the file's name
// and the key's line.
class IsotopeKeyError : public std::runtime_error {
public:
    // Owns its copy of the key, since the exception outlives the strings the reader built it from.
    IsotopeKeyError(const std::string& message, std::u16string key)
        : std::runtime_error(message), key(std::move(key)) {}
    std::u16string key;
};

// The constants of an isotope entry, by key suffix, in the order the
// reader asks for them.
constexpr std::pair<std::u16string_view, double Isotope::*> isotope_constant_keys[] = {
    {u"\u0393\u03C4", &Isotope::natural_width},
    {u"E\u03B3", &Isotope::e_gamma},
    {u"g_gr", &Isotope::g_gr},
    {u"g_ex", &Isotope::g_ex},
    {u"I_gr", &Isotope::i_gr},
    {u"I_ex", &Isotope::i_ex},
    {u"Q_ex", &Isotope::q_ex}};

// Refuses constants no isotope has: each must be finite, the energy and
// the natural width above 0, the spins whole multiples of 1/2, and the g
// factors must give a magnetic splitting (3·g_ex − g_gr ≠ 0).
void check_constants(const Isotope& iso,
                     const std::function<std::u16string(std::u16string_view)>& key) {
    const auto refuse = [&](std::u16string_view suffix, double value, std::string_view rule) {
        throw IsotopeKeyError(fmt::format("Invalid isotope file format: {} = {} {}",
                                          to_utf8(key(suffix)), shown(value), rule),
                              key(suffix));
    };
    // Comes first because the spin test below would let infinity through: 2·∞ equals its own
    // floor.
    for (const auto& [suffix, member] : isotope_constant_keys)
        if (!std::isfinite(iso.*member)) refuse(suffix, iso.*member, "is not a finite number");
    if (!(iso.e_gamma > 0)) refuse(u"E\u03B3", iso.e_gamma, "is not above 0 keV");
    if (!(iso.natural_width > 0)) refuse(u"\u0393\u03C4", iso.natural_width, "is not above 0 mm/s");
    // 1.5 doubles to 3 and passes; 1.25 doubles to 2.5, whose floor is 2, and is refused.
    for (const auto& [suffix, value] : {std::pair{u"I_gr", iso.i_gr}, std::pair{u"I_ex", iso.i_ex}})
        if (value < 0 || 2 * value != std::floor(2 * value))
            refuse(suffix, value, "is not a spin (0, 1/2, 1, 3/2, ...)");
    // isotope_read divides alpha and beta by this difference, and isotope_constants takes the
    // reciprocal of the span built from it.
    if (3 * iso.g_ex - iso.g_gr == 0)
        refuse(u"g_ex", iso.g_ex, "gives no magnetic splitting with g_gr (3·g_ex − g_gr = 0)");
}

// The line (from 1) that holds the key's entry; 0 when none does.
size_t line_of_key(std::u16string_view text, std::u16string_view key) {
    size_t line = 1;
    // `<=` also visits an empty last line; after the last line `at` becomes size + 1, which ends
    // the loop.
    for (size_t at = 0; at <= text.size(); ++line) {
        const size_t end = std::min(text.find(u'\n', at), text.size());
        std::u16string_view l = text.substr(at, end - at);
        if (line == 1 && !l.empty() && l.front() == u'\uFEFF') l.remove_prefix(1);
        // The colon must follow at once, so looking for "X.g" does not stop at "X.g_gr:". The size
        // test keeps the index inside the line.
        if (l.size() > key.size() && l.starts_with(key) && l[key.size()] == u':') return line;
        at = end + 1;
    }
    return 0;
}

}  // namespace

// Appending may reallocate the vector, which invalidates what isotope_at and isotope_find returned
// earlier.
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

// Both names are tested entry by entry, so an earlier entry's identifier wins over a later entry's
// display name.
const Isotope* isotope_find(std::u16string_view text) {
    for (const auto& iso : isotope_table())
        if (iso.display_name == text || iso.name == text) return &iso;
    return nullptr;
}

Isotope isotope_read(const KWList& list, std::u16string_view name) {
    Isotope iso;
    iso.name.assign(name);
    auto key = [&](std::u16string_view suffix) { return fmt::format(u"{}.{}", name, suffix); };
    // The first key that is missing or not a number is named.
    for (const auto& [suffix, member] : isotope_constant_keys)
        if (!kw_get_double(list, key(suffix), &(iso.*member)))
            throw IsotopeKeyError(
                fmt::format("Invalid isotope file format: can't get isotope parameters "
                            "(\"{}\" is missing or not a number)",
                            to_utf8(key(suffix))),
                key(suffix));
    if (!kw_get_string(list, key(u"name"), &iso.display_name))
        throw IsotopeKeyError(fmt::format("Invalid isotope file format: can't get isotope "
                                          "parameters (\"{}\" is missing)",
                                          to_utf8(key(u"name"))),
                              key(u"name"));
    // Must precede the derived fields, which divide by the energy and by the g-factor difference.
    check_constants(iso, key);

    // n is the energy in J divided by 1000. That factor cancels the mm/s to m/s conversion in
    // E·v/(ħc), and the 10 below turns kOe into tesla (1 kOe = 0.1 T). For 14.4 keV, n ≈
    // 2.307e-18, giving about 7.30e7 rad/s per mm/s and 0.0656 mm/s per kOe.
    const double n = iso.e_gamma * kElementaryCharge;
    iso.omega_per_velocity = n / kHbarC;
    iso.velocity_per_field = kMuNC / (10 * n);
    const double d = 3 * iso.g_ex - iso.g_gr;
    iso.sextet_span = iso.velocity_per_field * d;
    // The line pairs split in proportion to 3·g_ex − g_gr, g_ex − g_gr and −g_ex − g_gr; dividing
    // by the first makes the outer pair 1. With g_gr = 0.18 and g_ex = −0.10, d = −0.48, alpha ≈
    // 0.583 and beta ≈ 0.167. The sign of d stays in sextet_span, which is negative here.
    iso.alpha = (iso.g_ex - iso.g_gr) / d;
    iso.beta = -(iso.g_gr + iso.g_ex) / d;
    iso.mu_gr = iso.i_gr * iso.g_gr;
    iso.mu_ex = iso.i_ex * iso.g_ex;

    std::u16string cm;
    // Calibrations are optional: without the "cm" list the entry is complete as it stands, and an
    // identifier without a "lines" key is skipped.
    if (!kw_get_string(list, key(u"cm"), &cm)) return iso;
    for (const auto& id : split_list(cm)) {
        std::u16string lines;
        if (!kw_get_string(list, fmt::format(u"{}.cm.{}.lines", name, id), &lines)) continue;
        for (const auto& piece : split_list(lines)) {
            IsotopeCalibration c;
            c.calibration = id;
            // The parsed number, not the piece's text, goes into the keys below, as in
            // "X.cm.id.6.param".
            c.line_count = parse_u32(piece);
            auto ckey = [&](std::u16string_view suffix) {
                return fmt::format(u"{}.cm.{}.{}.{}", name, id, c.line_count, suffix);
            };
            // Once a line count is listed, its model and parameters are required. This error
            // carries no key, so the loader reports it with the file name but no line.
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
    // Every message says which file: the table is looked up in more than
    // one place. A fault of the text also says where in it.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string file = (ec ? path : absolute).string();
    // An unreadable file yields empty text, in which line_of_key finds nothing, so the original
    // fault is still reported, without a line.
    const auto text_of_file = [&] {
        int read_error = 0;
        try {
            return read_text_file(path, &read_error);
        } catch (const std::runtime_error&) {
            return std::u16string();
        }
    };
    KWList list;
    try {
        kwfile_load(path, list);
    } catch (const std::runtime_error& e) {
        std::string at;
        int read_error = 0;
        try {
            // An undecodable sequence ends the text just before it.
            const std::u16string text = read_text_file(path, &read_error);
            if (read_error == EILSEQ) {
                const size_t last_lf = text.rfind(u'\n');
                const size_t line =
                    1 + static_cast<size_t>(std::count(text.begin(), text.end(), u'\n'));
                const size_t column =
                    1 + (last_lf == std::u16string::npos ? text.size() : text.size() - last_lf - 1);
                at = fmt::format(", line {}, character {}", line, column);
            }
        } catch (const std::runtime_error&) {
        }
        throw std::runtime_error(fmt::format("{}{}: {}", file, at, e.what()));
    }
    std::u16string names;
    if (!kw_get_string(list, u"Isotopes", &names))
        throw std::runtime_error(
            fmt::format("{}: Invalid isotope file format: can't get isotopes list", file));
    for (const auto& name : split_list(names)) {
        try {
            if (name.empty())
                throw IsotopeKeyError(
                    "Invalid isotope file format: can't get isotope parameters (an empty name in "
                    "the \"Isotopes\" list)",
                    u"Isotopes");
            // The entry is appended after it has been read completely, so a failure adds no
            // partial entry. A name listed twice is appended twice, and isotope_find returns the
            // first.
            table.push_back(isotope_read(list, name));
        } catch (const IsotopeKeyError& e) {
            const size_t line = line_of_key(text_of_file(), e.key);
            throw std::runtime_error(line ? fmt::format("{}, line {}: {}", file, line, e.what())
                                          : fmt::format("{}: {}", file, e.what()));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(fmt::format("{}: {}", file, e.what()));
        }
    }
}

// The names and units view string literals, so the result may outlive `iso`. H_v inverts the
// signed span and is negative when the span is.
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
