// Model files: a model and its parameter vectors as keyword entries.
//
// The model owns these entries of its keyword document ("n" written as
// "{:02d}"):
//
//     Direction:-1
//     XRange = 01:-0.5 0.25
//     Component = 01-Lorentz singlet:I=1.000000000000000e+00F δ=... Γ=...b
//     Color = 01:0000ff
//     GLock = 01:1
//     Expression = 01:name=text
//
// A component's value is its parameter list: "extradata=" and the
// sub-spectrum's settings when it has any, then one "name=value" token per
// parameter with the suffixes F (not fitted), L (link: factor*component.param
// or factor*expression), b/B (lower bound) and t/T (upper bound). Every other
// entry of the document is kept and written back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/spectrum_model.h"
#include "core/model/sub_spec_factory.h"

namespace ost {

// A link read before its source exists.
struct PendingLink {
    std::uint64_t source = 0;        // component number from 1 (0 = own), or expression number
    std::uint64_t source_param = 0;  // parameter links only
    std::uint8_t kind = 0;           // 1 parameter link, 2 expression link
    std::uint64_t own_component = 0;
    std::uint64_t own_param = 0;
    double factor = 1.0;
};

// What one parameter-list text yields.
struct ParamSet {
    std::vector<double> values;
    std::vector<double> lower;
    std::vector<double> upper;
    std::vector<std::uint8_t> flags;
    std::vector<PendingLink> links;
};

// The result of SpectrumModel::edit_as_keywords: the callable's answer, or
// the error that reading the edited entries raised.
class KeywordEditResult {
public:
    KeywordEditResult(bool value) : value_(value) {}
    KeywordEditResult(std::exception_ptr error, std::string message)
        : error_(std::move(error)), message_(std::move(message)) {}

    bool has_value() const noexcept { return !error_; }
    explicit operator bool() const noexcept { return has_value(); }
    bool value() const noexcept { return value_; }
    const std::exception_ptr& error() const noexcept { return error_; }
    const std::string& message() const noexcept { return message_; }

private:
    bool value_ = false;
    std::exception_ptr error_;
    std::string message_;
};

// "Invalid reference to a linked variable" for a link to a named expression
// that does not compile, naming the expression, the cycle through it when
// it is on one, and the file when it was read from one.
class ExpressionLinkError : public std::runtime_error {
public:
    ExpressionLinkError(std::u16string expression, std::u16string cycle,
                        std::filesystem::path file = {});
    const std::u16string& expression() const noexcept { return expression_; }
    const std::u16string& cycle() const noexcept { return cycle_; }
    const std::filesystem::path& file() const noexcept { return file_; }
    // The same error read from `file`.
    ExpressionLinkError in_file(std::filesystem::path file) const;

private:
    std::u16string expression_;
    std::u16string cycle_;
    std::filesystem::path file_;
};

// Whether the model reader takes an entry of this key as part of the model
// (a component, an exclusion range, an expression, a lock, a colour, the
// direction); every other entry it keeps as it is.
bool is_model_entry_key(std::u16string_view key);
// Whether the reader takes an entry of this key as an exclusion range when
// its value reads as two numbers ("XRange = n").
bool is_xrange_key(std::u16string_view key);
// The exclusion-range entries of the list the reader passes over: their
// values are not two finite numbers, from and to ("abc", "1 2 3").
KWList unread_xranges(const KWList& list);

// Throws the message that names `path` as no model file when the list
// holds no "Component = " entry, as a file of another kind or in another
// encoding does, or one of only other model entries ("Direction",
// "Expression = "...). SpectrumModel::load checks it.
void require_model_entries(const KWList& list, const std::filesystem::path& path);

// Reads one parameter list for the sub-spectrum; alias (or null) supplies
// old parameter names.
ParamSet parse_subspec_params(std::u16string_view text, const SubSpecPtr& subspec,
                              const ModelAlias* alias);
// parse_subspec_params, appended to the ends of the vectors; the pending
// links are moved into links.
void load_subspec_params(std::u16string_view text, const SubSpecPtr& subspec,
                         std::vector<double>& values, std::vector<std::uint8_t>& flags,
                         std::vector<double>& lower, std::vector<double>& upper,
                         std::vector<PendingLink>& links, const ModelAlias* alias);

// A new sub-spectrum's parameters: its initial guess from the estimate,
// the fit flags it frees by default and its bounds; no links.
ParamSet default_subspec_params(const ISubSpec& s, const SpectrumEstimate& estimate);

// "name:" and the parameter list with its leading blanks; the clipboard
// form of a sub-spectrum.
std::u16string subspec_param_text(const SubModel& sub, std::span<const double> values,
                                  std::span<const std::uint8_t> flags,
                                  std::span<const double> lower, std::span<const double> upper);

// "name=text".
std::u16string expression_entry_text(const ModelExpression& e);
// A name and text as the model file reads them back: the reader trims its
// entry's value, so the name loses its leading blanks and the text its
// trailing ones.
void expression_as_read(std::u16string& name, std::u16string& text);
// Whether a model file holds the named expression as it is: its name holds
// neither '=' nor a line break, its text no line break.
bool expression_entry_reads_back(std::u16string_view name, std::u16string_view text);

// At the first '='; without one the name is empty and the value the text.
void split_name_value(std::u16string_view text, std::u16string& name, std::u16string& value);

}  // namespace ost
