/*
 * Finds data files near the running program and keeps the preset expressions read from one of
 * them. A load fills one map for the whole process, keyed by type name; lookups hand out
 * references into it, and instantiate_expression_preset ties a found preset to a component. The
 * map has no lock, so a load must not overlap with a lookup or another load.
 */
#include "core/text/data_files.h"

#include <unistd.h>

#include <map>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/text/text_file.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

namespace fs = std::filesystem;

// The folder of the running program, from /proc/self/exe.
fs::path program_folder() {
    std::string buf(260, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink cuts a long path without an error, so a completely filled buffer may hold only
        // part of it. A path of 300 bytes fills the 260, and the retry with 520 gets it whole.
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    return fs::path(buf).parent_path();
}

bool exists_or_throw(const fs::path& p) {
    std::error_code ec;
    bool found = fs::exists(p, ec);
    if (ec) throw fs::filesystem_error("exists", p, ec);
    return found;
}

using PresetMap = std::map<std::u16string, std::vector<ExpressionPreset>, std::less<>>;

PresetMap& preset_map() {
    static PresetMap map;
    return map;
}

const std::vector<ExpressionPreset>& empty_presets() {
    static const std::vector<ExpressionPreset> empty;
    return empty;
}

}  // namespace

std::u16string find_data_file(std::u16string_view name) {
    fs::path folder = program_folder();
    fs::path file(name);
    if (!folder.empty()) {
        fs::path beside = folder / file;
        if (exists_or_throw(beside)) return beside.u16string();
        fs::path parent = folder / ".." / file;
        if (exists_or_throw(parent)) return parent.u16string();
    }
    return std::u16string(name);
}

void load_expression_presets() {
    std::u16string path;
    try {
        path = find_data_file(u"model_expressions.txt");
    } catch (const std::runtime_error&) {
        // The existence test throws filesystem_error, which is a runtime_error, so it ends here
        // with the map untouched.
        return;
    }
    load_expression_presets(fs::path(path));
}

void load_expression_presets(const std::filesystem::path& file) {
    std::u16string text;
    try {
        int read_error = 0;
        // A read error part way ends the text there, silently.
        text = read_text_file(file, &read_error);
    } catch (const std::runtime_error&) {
        return;
    }
    PresetMap& map = preset_map();
    // Cleared only after the read succeeded, so a failed load keeps the old presets. References
    // handed out earlier end here.
    map.clear();
    std::u16string type;
    std::u16string_view rest = text;
    while (!rest.empty()) {
        size_t lf = rest.find(u'\n');
        // The line as a stream read hands it over, with its line end.
        std::u16string_view line =
            rest.substr(0, lf == std::u16string_view::npos ? rest.size() : lf + 1);
        rest.remove_prefix(line.size());
        if (line[0] == u'\0') continue;
        // A line that does not start with a space names the type for the indented
        // "name=expression" lines after it; a tab does not count as indentation.
        if (line[0] != u' ') {
            type.assign(trim_view(line));
            continue;
        }
        if (type.empty()) continue;
        std::u16string_view t = trim_view(line);
        size_t eq = t.find(u'=');
        // Both sides of the first "=" must be non-empty; later ones stay in the expression, so
        // "a=b=c" gives name "a" and expression "b=c".
        if (eq == std::u16string_view::npos || eq == 0 || eq + 1 == t.size()) continue;
        map[type].push_back({std::u16string(t.substr(0, eq)), std::u16string(t.substr(eq + 1))});
    }
}

const std::vector<ExpressionPreset>& find_expression_presets(std::u16string_view type_name) {
    const PresetMap& map = preset_map();
    if (auto it = map.find(type_name); it != map.end()) return it->second;
    if (type_name.size() > 1) {
        if (size_t p = type_name.find(u" ("); p != std::u16string_view::npos) {
            if (auto it = map.find(type_name.substr(0, p)); it != map.end()) return it->second;
        }
    }
    return empty_presets();
}

std::u16string instantiate_expression_preset(const ExpressionPreset& preset, size_t component) {
    std::u16string text = preset.expression;
    // Every "[" gets the prefix: with component 2, "[x]+[y]" becomes "[2:x]+[2:y]".
    replace_all(text, u"[", fmt::format(u"[{}:", component));
    return text;
}

}  // namespace ost
