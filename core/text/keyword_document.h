// Keyword documents: ordered "key: value" entries, with a fixed set of block
// keys whose value spans lines up to an end line ("Comment:" ... "EndComment:").
// Spectra, models and the isotope database are all kept in this form.
//
// Files are UTF-8 with a byte-order mark and CR LF line ends. The one-line
// form packs a whole list into "flags|key|value|flags|key|value" with every
// character that is not a letter or digit escaped as "$xxxx".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ost {

// Flag bits of a KWData; other bits are kept and written in the one-line form.
constexpr uint32_t KW_TRANSIENT = 1;  // memory only, never written
constexpr uint32_t KW_HIDDEN = 2;     // written, not listed by the property dialog
constexpr uint32_t KW_READ_ONLY = 4;  // listed, not editable

struct KWData {
    std::u16string value;
    uint32_t flags = 0;

    friend bool operator==(const KWData&, const KWData&) = default;
};

using KWEntry = std::pair<std::u16string, KWData>;
// Entries in document order; duplicate keys are kept, lookups take the first.
using KWList = std::vector<KWEntry>;

struct KWBlockKey {
    std::u16string_view key;
    std::u16string_view end_key;
};

// The row of the block-key table, or nothing for an ordinary key.
std::optional<KWBlockKey> kw_find_block_key(std::u16string_view key);

// How a document's text ends. The program ends every line and every block
// of lines with its end line: a file that does not was cut short.
struct KWTextEnd {
    // The key of a block whose lines run to the end of the text without
    // its end line (an empty block is always written with one).
    std::u16string open_block;
    // The last line when no line break follows it, else empty.
    std::u16string last_line;
    // That line belongs to a block's value.
    bool last_line_in_block = false;
};

// Reads the file and appends its entries. Throws std::runtime_error
// ("<text> [errno]") when the file cannot be opened or read; entries read
// before a decoding error stay in the list. `end`, when given, receives
// how the text ended.
void kwfile_load(const std::filesystem::path& path, KWList& list, KWTextEnd* end = nullptr);
// Lines split at LF; never fails.
void kwfile_load_from_memory(std::u16string_view text, KWList& list);
// Writes every entry that is not KW_TRANSIENT. The file is replaced only when
// the whole text was written; throws on failure, leaving the old file intact.
// A symbolic link is written through (its target is replaced, the link
// stays); the replacement keeps the old file's mode from its creation on,
// and the folder is synced after the rename. The temporary beside the
// target is named after it, so a save removes what a killed save left.
// Refuses (throws) an entry whose text would read back as further entries,
// such as a line break in the value of an ordinary key, and a key that
// begins with a byte-order mark, which would read back without it. Lines end with
// CR LF; a value's CRs right before a line end are not written.
void kwfile_save(const std::filesystem::path& path, const KWList& list);
// The bytes kwfile_save writes; throws as it does, before anything is written.
std::string kwfile_bytes(const KWList& list);
// The entry as the file kwfile_save writes reads it back: the key with its
// blanks folded and the value trimmed as the reader does. Flags stay; a
// KW_TRANSIENT entry, which no file holds, stays as it is. Throws as
// kwfile_save does for an entry the file cannot hold.
void kw_read_back(KWEntry& entry);
// kw_read_back of each entry that is not the one `before` holds at its
// place: an edited list as its file will read it back.
void kw_read_back_edits(KWList& list, const KWList& before);
// Runs `editor` on a copy of `list` and takes its edit as the file will
// read it back. False, the list as it was, when the editor declines or
// the edit reads back as the list was (blanks the file would not keep are
// no edit).
template <class Editor>
bool kw_edit_as_read(KWList& list, Editor&& editor) {
    KWList edited = list;
    if (!editor(edited)) return false;
    kw_read_back_edits(edited, list);
    if (edited == list) return false;
    list = std::move(edited);
    return true;
}

// The parser both readers share: read_line fills the line (without LF) and
// returns true, or returns false at the end.
void kwfile_parse(const std::function<bool(std::u16string&)>& read_line, KWList& list);
// Splits at the first ':'; false (the whole line as key) when there is none.
// Byte-order marks among the blanks before the key are no part of it.
bool kw_split_line(std::u16string_view line, std::u16string& key, std::u16string& value);
// The key as the file kwfile_save writes reads it back (kw_read_back): its
// blanks folded, up to a ':' in it.
std::u16string kw_key_as_read(std::u16string_view key);

std::u16string kw_encode_line(const KWList& list);
void kw_decode_line(std::u16string_view text, KWList& list);
// kw_decode_line of a stored text, such as a component's settings in a
// model file: the form never holds an entry that lives only in memory, so
// one marked KW_TRANSIENT is taken as stored, to be written again.
void kw_decode_stored_line(std::u16string_view text, KWList& list);
void kw_escape(std::u16string_view text, std::u16string& out);
void kw_unescape(std::u16string& text);

// One list: eight values a line; two lists: two "x y" pairs a line.
// format is a replacement field such as "{}" (shortest round-trip form).
std::u16string format_number_lines(std::span<const double> values, std::u16string_view format,
                                   std::span<const double> second = {});

// ---- List operations. Single-entry operations act on the first entry with
// the key; removal and prefix operations act on every match.

// The first entry with the key; null when there is none.
KWEntry* kw_find(KWList& list, std::u16string_view key);
const KWEntry* kw_find(const KWList& list, std::u16string_view key);
bool kw_get_string(const KWList& list, std::u16string_view key, std::u16string* out);
bool kw_has(const KWList& list, std::u16string_view key);
// The whole value as one "C" decimal number (parse_whole_number; "inf"
// reads); false, out untouched, for any other text.
bool kw_get_double(const KWList& list, std::u16string_view key, double* out);
// A "C" conversion: leading white space and trailing text allowed.
bool kw_get_int(const KWList& list, std::u16string_view key, int32_t* out);
// choices: "name,name:number,...", e.g. "sin:1,cos:0".
bool kw_get_choice(const KWList& list, std::u16string_view key, int32_t* out,
                   std::u16string_view choices);
// The number of the choice `name`; nothing when the list has no such name.
std::optional<int32_t> kw_choice_number(std::u16string_view name, std::u16string_view choices);
// The names of a choice list: "sin, cos" for "sin:1,cos:0".
std::u16string kw_choice_names(std::u16string_view choices);

void kw_set_string(KWList& list, std::u16string_view key, std::u16string value, uint32_t flags = 0);
void kw_set_int(KWList& list, std::u16string_view key, int32_t value);
void kw_set_size(KWList& list, std::u16string_view key, uint64_t value);
void kw_set_double(KWList& list, std::u16string_view key, double value);
void kw_set_double_transient(KWList& list, std::u16string_view key, double value);
void kw_set_choice(KWList& list, std::u16string_view key, int32_t value,
                   std::u16string_view choices);

void kw_erase(KWList& list, std::u16string_view key);
void kw_set_flags(KWList& list, std::u16string_view key, uint32_t flags);
void kw_set_flags_prefix(KWList& list, std::u16string_view prefix, uint32_t flags);
void kw_erase_prefix(KWList& list, std::u16string_view prefix);

// Read, or store and return the default when absent or unreadable.
double kw_get_double_or(KWList& list, std::u16string_view key, double def);
int32_t kw_get_int_or(KWList& list, std::u16string_view key, int32_t def);
int32_t kw_get_choice_or(KWList& list, std::u16string_view key, int32_t def,
                         std::u16string_view choices);

}  // namespace ost
