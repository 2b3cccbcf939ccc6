// Data files that lie beside the program, and the preset expressions per
// sub-spectrum type kept in "model_expressions.txt".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ost {

// The program's folder, then its parent folder; the name unchanged when
// neither holds it. Throws std::filesystem::filesystem_error when an
// existence test fails for another reason than "not found".
std::u16string find_data_file(std::u16string_view name);

struct ExpressionPreset {
    std::u16string name;
    std::u16string expression;
};

// Reads "model_expressions.txt" into the process-wide preset map. A missing
// or unreadable file leaves the map as it was; never throws.
void load_expression_presets();
// The same from a given file.
void load_expression_presets(const std::filesystem::path& file);

// The presets of a type; a display name "Type (Fe57)" falls back to "Type".
// The reference stays valid until the next load.
const std::vector<ExpressionPreset>& find_expression_presets(std::u16string_view type_name);

// "[name]" becomes "[component:name]".
std::u16string instantiate_expression_preset(const ExpressionPreset& preset, size_t component);

}  // namespace ost
