/*
 * Reads expression text by recursive descent and builds one tree per statement under an '@' root.
 * The text is decoded to code points, and names are found by longest match in tries. The function,
 * constant and parameter tables are shared and read-only; the statement table grows as statements
 * end, so a text can refer only to its earlier statements and its callees. A rule that does not
 * match returns nothing and lets its caller try another; a committed rule throws ParseFailure,
 * which parse turns into a diagnostic for the callback. Nesting and tree height are bounded, for
 * this recursion and for later passes.
 */
#include "core/expr/parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/text/text_utils.h"

namespace ost {

// The Unicode White_Space code points, so a pasted no-break space (U+00A0) separates tokens like a
// blank; the zero width space U+200B is not among them.
bool is_expression_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// ---------------------------------------------------------------------------
// Symbol tables: tries over code points, searched by longest match. Nodes
// live in one flat array (first child / next sibling), so copying a table
// for a parse is one array copy.

template <typename V>
class SymbolTrie {
public:
    SymbolTrie() { nodes_.push_back(Node{}); }

    // Adds name with value v; a name already present keeps its first value.
    // Empty names are ignored.
    void add(std::u32string_view name, V v) {
        if (name.empty()) return;
        uint32_t cur = 0;
        for (char32_t c : name) {
            uint32_t child = nodes_[cur].first_child;
            while (child != npos && nodes_[child].ch != c) child = nodes_[child].next_sibling;
            if (child == npos) {
                child = static_cast<uint32_t>(nodes_.size());
                Node n;
                n.ch = c;
                n.next_sibling = nodes_[cur].first_child;
                // push_back may move the array, so the code holds indices and looks nodes_[cur] up
                // again afterwards; the new child goes to the front of the sibling list.
                nodes_.push_back(n);
                nodes_[cur].first_child = child;
            }
            cur = child;
        }
        // Keeping the first value gives precedence by order of adding: the initial constants win
        // over an enumerator's constant of the same name.
        if (!nodes_[cur].has_value) {
            nodes_[cur].has_value = true;
            nodes_[cur].value = v;
        }
    }

    // The longest name that is a prefix of [p, end): its length and value.
    std::optional<std::pair<size_t, V>> longest_match(const char32_t* p,
                                                      const char32_t* end) const {
        std::optional<std::pair<size_t, V>> best;
        uint32_t cur = 0;
        for (size_t len = 0; p + len != end; ++len) {
            uint32_t child = nodes_[cur].first_child;
            while (child != npos && nodes_[child].ch != p[len]) child = nodes_[child].next_sibling;
            if (child == npos) break;
            cur = child;
            // Keeps the last complete name passed, so a walk that runs on and fails still has a
            // result: with names "a" and "abc", the text "abd" gives "a", length 1.
            if (nodes_[cur].has_value) best.emplace(len + 1, nodes_[cur].value);
        }
        return best;
    }

private:
    static constexpr uint32_t npos = UINT32_MAX;
    struct Node {
        char32_t ch = 0;
        uint32_t first_child = npos;
        uint32_t next_sibling = npos;
        bool has_value = false;
        V value{};
    };
    std::vector<Node> nodes_;
};

struct InitialTables {
    SymbolTrie<funcs_t> functions;
    SymbolTrie<double> constants;
};

const InitialTables& initial_tables() {
    // A function-local static is ready at the first call, so a Symbols built during static
    // initialisation elsewhere finds it complete.
    static const InitialTables tables = [] {
        InitialTables t;
        const std::pair<std::u32string_view, funcs_t> functions[] = {
            {U"abs", fn_abs},
            {U"ln", fn_ln},
            {U"lg", fn_lg},
            {U"exp", fn_exp},
            {U"sin", fn_sin},
            {U"cos", fn_cos},
            {U"sin\u00B0", fn_sin_deg},
            {U"cos\u00B0", fn_cos_deg},
            {U"asin", fn_asin},
            {U"acos", fn_acos},
            {U"asin\u00B0", fn_asin_deg},
            {U"acos\u00B0", fn_acos_deg},
            {U"K", fn_K},
        };
        // Order in the list does not matter: "sin°(" matches both "sin" and "sin°", and the longer
        // one wins.
        for (auto& [name, id] : functions) t.functions.add(name, id);
        const std::pair<std::u32string_view, double> constants[] = {
            {U"c", 299792458.0},
            {U"\u0127", 1.0545718176461565e-34},
            {U"eV", 1.602176634e-19},
            {U"\u03BCn", 5.0507837461e-27},
            {U"\u03BCB", 9.2740100783e-24},
            {U"kB", 1.380649e-23},
            {U"amu", 1.660539069e-27},
            {U"N\u1D00", 6.02214076e23},
            {U"\u03C0", 3.141592653589793},
        };
        for (auto& [name, v] : constants) t.constants.add(name, v);
        return t;
    }();
    return tables;
}

// Built during static initialisation, before any parse.
[[maybe_unused]] const InitialTables& g_tables_ready = initial_tables();

// ---------------------------------------------------------------------------
// Text as code points (an unpaired surrogate reads as U+FFFD), with the
// UTF-16 offset of every code point for slicing the original text.

struct CodePoints {
    std::u32string cps;
    std::vector<size_t> offsets;  // cps.size() + 1 entries
};

CodePoints decode(std::u16string_view s) {
    CodePoints r;
    r.cps.reserve(s.size());
    r.offsets.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size();) {
        r.offsets.push_back(i);
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // U+1F600 is stored as D83D DE00: 0x10000 + (0x3D << 10) + 0x200. One code point here
            // covers two units, hence the offset table.
            r.cps.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) +
                            (char32_t(s[i + 1]) - 0xDC00));
            i += 2;
        } else {
            r.cps.push_back(c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : char32_t(c));
            ++i;
        }
    }
    // The closing entry gives slices that run to the end of the text their upper offset.
    r.offsets.push_back(s.size());
    return r;
}

std::u32string to_code_points(std::u16string_view s) { return std::move(decode(s).cps); }

bool is_line_end(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// "S₂" -> "S2", "x²" -> "x2", "₍₊₎" -> "(+)", "ⁿ" -> " ".
std::u16string ascii_form(std::u16string_view name) {
    static constexpr char16_t map[] = u"0123456789+-=() ";
    std::u16string r(name);
    for (char16_t& c : r) {
        // The low four bits index the map: U+2082 gives '2', U+207A gives '+'. U+00B2 and U+00B3
        // fit the same scheme; U+00B9 does not and has its own branch. One unit replaces one unit,
        // so the length stays.
        if ((c >= 0x2070 && c <= 0x208F) || c == 0xB2 || c == 0xB3)
            c = map[c & 0xF];
        else if (c == 0xB9)
            c = u'1';
    }
    return r;
}

// The decimal digits times 10^exp10, correctly rounded.
std::optional<double> decimal_to_double(std::string_view digits, long long exp10) {
    // Without leading zeros the digit count tells the magnitude, which the range check below
    // relies on; digits that are all zero end here, whatever the exponent.
    size_t lead = digits.find_first_not_of('0');
    if (lead == std::string_view::npos) return 0.0;
    digits.remove_prefix(lead);
    // Converting the whole decimal at once rounds once; scaling a converted integer by a power of
    // ten could round twice. 0.1 arrives as "01" and -1 and is read as 1e-1.
    std::string s = fmt::format("{}e{}", digits, exp10);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range: overflow or underflow by magnitude.
        const long long magnitude = static_cast<long long>(digits.size()) + exp10;
        // The number lies in [10^(magnitude-1), 10^magnitude): "123" with exponent 308 has
        // magnitude 311 and is infinity, "1" with -400 has -399 and is 0.
        return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// The tables a parse reads but never changes: named constants (the initial
// ones and the enumerator's) and model parameters.
struct Expression::Symbols::Tables {
    SymbolTrie<double> constants = initial_tables().constants;
    SymbolTrie<uint64_t> params;

    Tables(const IStringEnumerator* parameters, const IStringEnumerator* named_constants) {
        if (parameters) {
            for (size_t i = 0, count = parameters->count(); i < count; ++i) {
                std::u16string name = parameters->name(i);
                params.add(to_code_points(name), i);
                // The second spelling reads the same index, so [x²] and [x2] mean one parameter;
                // for a plain name this add changes nothing. Among clashing spellings the
                // parameter with the lower index wins.
                params.add(to_code_points(ascii_form(name)), i);
            }
        }
        if (named_constants) {
            for (size_t j = 0, count = named_constants->count(); j < count; ++j)
                constants.add(to_code_points(named_constants->name(j)), named_constants->value(j));
        }
    }
};

Expression::Symbols::Symbols(const IStringEnumerator* parameters,
                             const IStringEnumerator* constants)
    : tables_(std::make_unique<Tables>(parameters, constants)) {}

// Defined here because unique_ptr needs the complete Tables type to delete it.
Expression::Symbols::~Symbols() = default;

namespace {

// ---------------------------------------------------------------------------

// A subtree with its height, which bounds the depth of every later
// recursive pass over it.
struct Sub {
    AstNode node;
    unsigned height;
};

// Stops the parse with a diagnostic at code point pos.
struct ParseFailure {
    size_t pos;
    std::string what;  // "Expected ')'" ...
};

// Each rule method reads from pos_ and moves it past what it accepted. From loosest to tightest
// binding, the rules call each other as expression, term, factor, power, value, and value returns
// to expression inside parentheses and arguments. The text and the symbol tables are held by view
// and reference and must outlive the parser.
class Parser {
public:
    Parser(std::u16string_view text, const Expression::Symbols::Tables& symbols,
           std::span<const std::u16string_view> callees)
        : text_(text),
          cp_(decode(text)),
          s_(cp_.cps.data()),
          n_(cp_.cps.size()),
          functions_(initial_tables().functions),
          constants_(symbols.constants),
          params_(symbols.params) {
        // Callee names enter before any statement name, so on a clash "<name>" reads the callee.
        for (size_t k = 0; k < callees.size(); ++k)
            statements_.add(to_code_points(callees[k]), ast_call_ref_base + k);
    }

    // The program, or nothing when text is left over after the final
    // statement. Throws ParseFailure at a failed expectation point.
    std::optional<ParsedProgram> program() {
        ParsedProgram result{{}, AstNode::make_operator('@')};
        counter_ = ast_statement_ref_base;
        while (true) {
            // The last expression has no "name =" in front; it fails as a statement and is read
            // again from here.
            size_t save = pos_;
            if (!named_subexpression(result)) {
                pos_ = save;
                break;
            }
        }
        skip();
        size_t at = pos_;
        std::optional<Sub> last = expression();
        if (!last) throw ParseFailure{at, "Expected expression[<<action>>]"};
        define_subexpression(result, U"%", "%", std::move(last->node));
        skip();
        if (pos_ != n_) return std::nullopt;
        return result;
    }

    // The three-line diagnostic for a failure at code point pos.
    std::string diagnostic(const ParseFailure& f) const {
        size_t line = 1, line_start = 0;
        for (size_t i = 0; i < f.pos; ++i) {
            char32_t c = s_[i];
            if (!is_line_end(c)) continue;
            if (c == U'\r' && i + 1 < f.pos && s_[i + 1] == U'\n') ++i;
            ++line;
            line_start = i + 1;
        }
        // Zero-based, in code points: "1+" fails at position 2 and is reported as 1:2, with the
        // caret two blanks in.
        const size_t column = f.pos - line_start;
        const bool at_end = f.pos == n_;
        std::string out = fmt::format("{}:{}: error: {} here{}:\n", line, column, f.what,
                                      at_end ? " (end of input)" : "");
        out += slice_utf8(line_start, f.pos);
        if (!at_end) {
            size_t line_end = f.pos;
            while (line_end < n_ && !is_line_end(s_[line_end])) ++line_end;
            // Fills the line to 79 columns but allows at least 40 characters: column 10 leaves 69,
            // column 60 leaves 40.
            size_t limit =
                static_cast<size_t>(std::max<long long>(79 - static_cast<long long>(column), 40));
            std::string rest = slice_utf8(f.pos, std::min(line_end, f.pos + limit));
            // The slice above was cut by code points; UTF-8 may need several bytes for each, so
            // the limit is applied once more in bytes.
            if (rest.size() > limit) {
                // Cut at a code point boundary.
                size_t cut = limit;
                while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
                rest.resize(cut);
            }
            out += rest;
        }
        out += '\n';
        out.append(column, ' ');
        out += "^\n";
        return out;
    }

private:
    // -- Tables --------------------------------------------------------------

    // Ends a statement: numbers it, makes its name referable, hands its
    // tree to the root.
    void define_subexpression(ParsedProgram& result, std::u32string_view name,
                              std::string utf8_name, AstNode&& tree) {
        // Runs after the statement's tree is complete, so a statement cannot refer to itself. The
        // counter, the names and the root's children advance together: statement k has reference
        // ast_statement_ref_base + k and name names[k].
        statements_.add(name, counter_++);
        result.names.push_back(std::move(utf8_name));
        result.root.children().push_back(std::move(tree));
    }

    // -- Tokens ----------------------------------------------------------------

    char32_t cur() const { return pos_ < n_ ? s_[pos_] : 0; }

    void skip() {
        while (pos_ < n_ && is_expression_space(s_[pos_])) ++pos_;
    }

    bool lit(char32_t c) {
        skip();
        if (pos_ < n_ && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void expect_lit(char32_t c, const char* what) {
        skip();
        if (!lit(c)) throw ParseFailure{pos_, what};
    }

    std::string slice_utf8(size_t from, size_t to) const {
        return to_utf8(text_.substr(cp_.offsets[from], cp_.offsets[to] - cp_.offsets[from]));
    }

    // One or more decimal digits, at most 4294967295.
    std::optional<uint32_t> unsigned_token() {
        skip();
        size_t p = pos_;
        uint64_t v = 0;
        while (p < n_ && is_digit(s_[p])) {
            v = v * 10 + (s_[p] - U'0');
            // Checked at every digit, so v is at most 4294967295 before the next step and the
            // 64-bit product cannot wrap.
            if (v > UINT32_MAX) return std::nullopt;
            ++p;
        }
        if (p == pos_) return std::nullopt;
        pos_ = p;
        return static_cast<uint32_t>(v);
    }

    // Case-insensitive ASCII word at p.
    bool word_at(size_t p, std::string_view w) const {
        if (n_ - p < w.size()) return false;
        for (size_t i = 0; i < w.size(); ++i) {
            char32_t c = s_[p + i];
            if (c != char32_t(w[i]) && c != char32_t(w[i] - 'a' + 'A')) return false;
        }
        return true;
    }

    // A real number: [sign] (digits ["." digits*] | "." digits+) [exponent],
    // or [sign] nan[(...)] / inf / infinity in any case. Fails when the
    // decimal exponent minus the fraction digits leaves [-614, 308].
    std::optional<double> number_token() {
        skip();
        size_t p = pos_;
        bool neg = false;
        // factor has taken a first sign by now if there was one, so this is a second: "--2" is the
        // negation of -2, while "--x" fails in factor.
        if (p < n_ && (s_[p] == U'+' || s_[p] == U'-')) {
            neg = s_[p] == U'-';
            ++p;
        }
        std::string digits;
        size_t int_start = p;
        while (p < n_ && is_digit(s_[p])) digits += char(s_[p++]);
        const bool got_int = p > int_start;
        if (!got_int) {
            if (word_at(p, "nan")) {
                p += 3;
                if (p < n_ && s_[p] == U'(') {
                    size_t close = p + 1;
                    while (close < n_ && s_[close] != U')') ++close;
                    if (close == n_) return std::nullopt;
                    p = close + 1;
                }
                pos_ = p;
                double v = std::numeric_limits<double>::quiet_NaN();
                return neg ? -v : v;
            }
            if (word_at(p, "inf")) {
                p += 3;
                if (word_at(p, "inity")) p += 5;
                pos_ = p;
                double v = std::numeric_limits<double>::infinity();
                return neg ? -v : v;
            }
        }
        long long frac_digits = 0;
        if (p < n_ && s_[p] == U'.') {
            size_t q = p + 1;
            while (q < n_ && is_digit(s_[q])) digits += char(s_[q++]);
            frac_digits = static_cast<long long>(q - (p + 1));
            if (frac_digits == 0 && !got_int) return std::nullopt;
            p = q;
        } else if (!got_int) {
            return std::nullopt;
        }
        long long exp = 0;
        if (p < n_ && (s_[p] == U'e' || s_[p] == U'E')) {
            size_t q = p + 1;
            bool eneg = false;
            if (q < n_ && (s_[q] == U'+' || s_[q] == U'-')) {
                eneg = s_[q] == U'-';
                ++q;
            }
            size_t estart = q;
            // Held at a cap far beyond the window, so that an exponent of
            // any length puts the number outside it.
            constexpr long long cap = 1LL << 53;
            // With e held at 2^53, e * 10 + 9 still fits in a long long.
            long long e = 0;
            while (q < n_ && is_digit(s_[q])) e = std::min(e * 10 + (s_[q++] - U'0'), cap);
            if (eneg) e = -e;
            // An exponent without digits is no exponent: the number ends
            // before the letter.
            if (q > estart) {
                exp = e;
                p = q;
            }
        }
        // The point is dropped from digits and made good in the scale: "12.5e3" gives digits 125,
        // one fraction digit and exponent 3, so scale 2 and the value 12500.
        const long long scale = exp - frac_digits;
        // The window applies to the scale, not the value: 1e309 is refused, while 12e308 has scale
        // 308 and comes back as infinity.
        if (scale > 308 || scale < -614) return std::nullopt;
        std::optional<double> v = decimal_to_double(digits, scale);
        if (!v) return std::nullopt;
        pos_ = p;
        return neg ? -*v : *v;
    }

    // -- Rules -------------------------------------------------------------------

    // identifier "=" expect expression expect ";"
    bool named_subexpression(ParsedProgram& result) {
        skip();
        size_t start = pos_;
        while (pos_ < n_ && s_[pos_] != U'=' && s_[pos_] != U';' && s_[pos_] != 0) ++pos_;
        if (pos_ == start) return false;
        // The name is everything before '=', blanks before the sign included: "a =1;" is read back
        // as <a >. Without '=' this was no statement, and program restores the position.
        std::u32string_view name(s_ + start, pos_ - start);
        if (!lit(U'=')) return false;
        skip();
        size_t at = pos_;
        std::optional<Sub> e = expression();
        if (!e) throw ParseFailure{at, "Expected expression"};
        expect_lit(U';', "Expected ';'");
        define_subexpression(result, name, slice_utf8(start, start + name.size()),
                             std::move(e->node));
        return true;
    }

    // Appends operand with operator c, keeping track of the tree height.
    void append(Sub& left, char c, Sub&& right, size_t at) {
        // An operand joining an existing chain becomes one more child, so 1+2+3+4 stays at height
        // 2; a change of operator puts a new node on top, so 1-2+3-4 reaches 4.
        unsigned h = left.node.is_op(c) ? std::max(left.height, right.height + 1)
                                        : std::max(left.height, right.height) + 1;
        if (h > max_expression_tree_height)
            throw ParseFailure{at, fmt::format("Too many alternating operators in one chain (at "
                                               "most {})",
                                               max_expression_tree_height)};
        left.node.append_operand(c, std::move(right.node));
        left.height = h;
    }

    ParseFailure nesting_failure(size_t at) const {
        return ParseFailure{at, "Expression nested too deeply"};
    }

    // operand ((op | other) expect operand)*, left to right.
    std::optional<Sub> chain(std::optional<Sub> (Parser::*operand)(), char32_t op, char32_t other,
                             const char* expected) {
        std::optional<Sub> t = (this->*operand)();
        if (!t) return std::nullopt;
        while (true) {
            skip();
            char32_t c = cur();
            if (c != op && c != other) break;
            size_t op_at = pos_++;
            skip();
            size_t at = pos_;
            std::optional<Sub> r = (this->*operand)();
            if (!r) throw ParseFailure{at, expected};
            append(*t, static_cast<char>(c), std::move(*r), op_at);
        }
        return t;
    }

    // term (("+" | "-") expect term)*
    std::optional<Sub> expression() { return chain(&Parser::term, U'+', U'-', "Expected term"); }

    // factor (("*" | "/") expect factor)*
    std::optional<Sub> term() { return chain(&Parser::factor, U'*', U'/', "Expected factor"); }

    // "-" expect power | "+" expect power | power
    std::optional<Sub> factor() {
        skip();
        // Every way back into the rules, through parentheses, arguments or an exponent, passes
        // here, so this one check bounds the parser's stack depth.
        if (depth_ >= max_expression_nesting) throw nesting_failure(pos_);
        // Restores depth_ on return and on a throw alike.
        struct Level {
            unsigned& depth;
            ~Level() { --depth; }
        } level{++depth_};

        char32_t c = cur();
        if (c == U'-' || c == U'+') {
            ++pos_;
            skip();
            size_t at = pos_;
            // The sign covers a whole power, so -x^2 is -(x^2); the exponent is itself a factor,
            // so 2^-3 needs no parentheses.
            std::optional<Sub> p = power();
            if (!p) throw ParseFailure{at, "Expected power operator"};
            if (c == U'+') return p;
            return Sub{ast_make_function(fn_neg, std::move(p->node)), p->height + 1};
        }
        return power();
    }

    // value ["^" factor]
    std::optional<Sub> power() {
        std::optional<Sub> v = value();
        if (!v) return std::nullopt;
        // A '^' without an exponent is not thrown but given back: the position returns to before
        // it, and the caller sees it as unread text.
        size_t save = pos_;
        skip();
        if (cur() == U'^') {
            size_t op_at = pos_++;
            // Reading the exponent through factor makes '^' right-associative: 2^3^2 is 2^(3^2) =
            // 512.
            std::optional<Sub> f = factor();
            if (f)
                append(*v, '^', std::move(*f), op_at);
            else
                pos_ = save;
        }
        return v;
    }

    // "(" expression expect ")"
    std::optional<Sub> parenthesized() {
        skip();
        size_t start = pos_;
        if (!lit(U'(')) return std::nullopt;
        std::optional<Sub> e = expression();
        if (!e) {
            pos_ = start;
            return std::nullopt;
        }
        expect_lit(U')', "Expected ')'");
        return e;
    }

    static Sub leaf(AstNode&& n) { return Sub{std::move(n), 1}; }

    // The order of the alternatives decides what a prefix means: functions come before constants,
    // or "cos(" would be read as the constant c; constants come before numbers, so a named
    // constant starting with "inf" or "nan" is found first. The first that fits wins, and one that
    // gives up puts pos_ back to start.
    std::optional<Sub> value() {
        skip();
        const size_t start = pos_;
        const char32_t* here = s_ + pos_;
        const char32_t* end = s_ + n_;

        // function-name expect parenthesized-expression
        if (auto f = functions_.longest_match(here, end)) {
            pos_ += f->first;
            skip();
            size_t at = pos_;
            std::optional<Sub> arg = parenthesized();
            if (!arg) throw ParseFailure{at, "Expected parenthesized expression"};
            return Sub{ast_make_function(f->second, std::move(arg->node)), arg->height + 1};
        }

        // "C" expect "(" unsigned "," unsigned expect ")"
        if (cur() == U'C') {
            ++pos_;
            // After 'C' the parenthesis is required; arguments that are not two plain integers
            // send the text on to the alternatives below.
            expect_lit(U'(', "Expected '('");
            std::optional<uint32_t> n, k;
            if ((n = unsigned_token()) && lit(U',') && (k = unsigned_token())) {
                expect_lit(U')', "Expected ')'");
                return leaf(AstNode::make_number(binomial_coefficient_double(*n, *k)));
            }
            pos_ = start;
        }

        // "binom" expect "(" unsigned "," unsigned "," expression expect ")"
        if (n_ - pos_ >= 5 && std::u32string_view(here, 5) == U"binom") {
            pos_ += 5;
            expect_lit(U'(', "Expected '('");
            std::optional<uint32_t> n, k;
            std::optional<Sub> x;
            if ((n = unsigned_token()) && lit(U',') && (k = unsigned_token()) && lit(U',') &&
                (x = expression())) {
                expect_lit(U')', "Expected ')'");
                return Sub{ast_make_binom(*n, *k, std::move(x->node)), x->height + 1};
            }
            pos_ = start;
        }

        if (auto c = constants_.longest_match(here, end)) {
            pos_ += c->first;
            return leaf(AstNode::make_number(c->second));
        }

        // "[" expect parameter-name "]" and "<" expect statement-name ">",
        // each one token: nothing is skipped inside.
        if (cur() == U'[' || cur() == U'<') {
            const bool param = cur() == U'[';
            ++pos_;
            auto m = param ? params_.longest_match(s_ + pos_, end)
                           : statements_.longest_match(s_ + pos_, end);
            if (!m)
                throw ParseFailure{
                    pos_, param ? "Expected model parameter" : "Expected subexpression name"};
            pos_ += m->first;
            // A longer unknown name is no match: with only x1 defined, [x12] matches x1, finds '2'
            // instead of ']' and goes back to start.
            if (cur() == (param ? U']' : U'>')) {
                ++pos_;
                // Parameters, statements and callees share this node kind; the payload tells them
                // apart, the latter two counting from their own bases.
                return leaf(AstNode::make_reference(m->second));
            }
            pos_ = start;
        }

        if (std::optional<double> v = number_token()) return leaf(AstNode::make_number(*v));

        if (std::optional<Sub> e = parenthesized()) return e;
        pos_ = start;
        return std::nullopt;
    }

    std::u16string_view text_;
    CodePoints cp_;
    // Points into cp_, which must be declared before it; a copy of the parser would still point
    // into the old one.
    const char32_t* s_;
    size_t n_;
    size_t pos_ = 0;
    unsigned depth_ = 0;
    uint64_t counter_ = ast_statement_ref_base;

    // Only the statement names grow during a parse; the other tables are
    // shared and read-only.
    const SymbolTrie<funcs_t>& functions_;
    const SymbolTrie<double>& constants_;
    const SymbolTrie<uint64_t>& params_;
    SymbolTrie<uint64_t> statements_;
};

}  // namespace

// Steps through C(n, i) in exact 128-bit integers and rounds once at the end; when a step
// overflows, it goes on in long double.
double binomial_coefficient_double(uint64_t n, uint64_t k) {
    // C(0,0) is 1 like every C(n,0); only k > n gives 0.
    if (k > n) return 0;
    // C(n,k) = C(n,n-k) keeps the loop short: C(1000,998) takes 2 steps.
    k = std::min(k, n - k);
    using u128 = unsigned __int128;
    u128 c = 1;  // C(n, i) after step i
    for (uint64_t i = 1; i <= k; ++i) {
        // C(n,i) = C(n,i-1) * (n-i+1) / i, split by g = gcd(C, i) so that
        // the product only overflows when the result does.
        u128 a = c, b = i;
        while (b) a = std::exchange(b, a % b);
        const u128 g = a;
        u128 next;
        // Dividing first is exact: i/g has no factor in common with c/g, so it divides n-i+1. For
        // C(5,2), c = 5 after i = 1; then g = 1 and 5 * (4/2) = 10.
        if (__builtin_mul_overflow(c / g, u128(n - i + 1) / (u128(i) / g), &next)) {
            // c still holds C(n, i-1) and i has not advanced, so the loop repeats the step that
            // overflowed.
            long double r = static_cast<long double>(c);
            for (; i <= k; ++i) {
                r = r * static_cast<long double>(n - i + 1) / static_cast<long double>(i);
                // With k at most n/2, every further factor (n-i+1)/i is above 1, so r cannot come
                // back into range.
                if (r > std::numeric_limits<double>::max())
                    return std::numeric_limits<double>::infinity();
            }
            return static_cast<double>(r);
        }
        c = next;
    }
    return static_cast<double>(c);
}

namespace Expression {

std::optional<ParsedProgram> parse(std::u16string_view text, const IStringEnumerator* parameters,
                                   const IStringEnumerator* constants,
                                   const ParseErrorCallback& on_error) {
    // The temporary Symbols lives until the inner parse returns; the result holds indices and
    // numbers, nothing that points into it.
    return parse(text, Symbols(parameters, constants), on_error);
}

std::optional<ParsedProgram> parse(std::u16string_view text, const Symbols& symbols,
                                   const ParseErrorCallback& on_error,
                                   std::span<const std::u16string_view> callees) {
    // Outside the try block, so that the handler can still ask it for the diagnostic.
    Parser parser(text, symbols.tables(), callees);
    try {
        return parser.program();
    } catch (const ParseFailure& f) {
        if (on_error) on_error(parser.diagnostic(f));
        return std::nullopt;
    }
}

}  // namespace Expression

}  // namespace ost
