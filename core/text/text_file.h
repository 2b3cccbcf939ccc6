// Reading text files as the program's documents are read: the byte-order
// mark chooses the encoding (EF BB BF UTF-8, FF FE UTF-16 little-endian,
// FE FF refused with a message that names the encoding); without a mark the text is UTF-8 when
// valid, else Windows-1252. CR LF reads as LF; marks repeated after the first are dropped.
#pragma once

#include <filesystem>
#include <string>

namespace ost {

// Throws std::runtime_error ("<text> [errno]") when the file cannot be
// opened, and "Not a regular file (a folder, a device or a pipe)" for
// anything but a regular file, without waiting for a pipe's writer. A read error or an undecodable
// byte sequence ends the text early and sets *read_error to its error number (0 otherwise).
std::u16string read_text_file(const std::filesystem::path& path, int* read_error);
// The text of a file's bytes as read_text_file gives it; *read_error is
// EILSEQ when an undecodable byte sequence ended the text early, else 0.
std::u16string text_of_file_bytes(std::string bytes, int* read_error);

// True when the file's text ends inside a line (no LF or CR after its last
// character): a file the program wrote was cut short. False for an empty
// file. Throws as read_text_file, and names the line and character of a
// byte sequence that does not decode (the text would end there).
bool text_file_ends_inside_line(const std::filesystem::path& path);

}  // namespace ost
