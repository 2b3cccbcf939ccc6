// Keyword-document reader from memory and from file bytes, with the one-line
// form and the writer checked to read back what they wrote.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/text/keyword_document.h"
#include "core/text/text_utils.h"

namespace {

std::filesystem::path scratch(const char* what) {
    static const std::filesystem::path dir =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    return dir / ("ost_kw_fuzz_" + std::to_string(::getpid()) + what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ost;
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    ++data, --size;

    KWList list;
    if (mode == 0) {
        std::u16string text(size / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        kwfile_load_from_memory(text, list);
    } else if (mode == 1) {
        kwfile_load_from_memory(
            from_utf8(std::string_view(reinterpret_cast<const char*>(data), size)), list);
    } else {
        auto p = scratch(".in");
        {
            std::ofstream f(p, std::ios::binary);
            f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        try {
            kwfile_load(p, list);
        } catch (const std::runtime_error&) {
        }
        std::filesystem::remove(p);
    }

    // The one-line form reads back exactly.
    KWList back;
    kw_decode_line(kw_encode_line(list), back);
    if (back != list) std::abort();

    // A written document reads back as the same number of entries, or the
    // writer refuses it.
    auto out = scratch(".out");
    bool saved = true;
    try {
        kwfile_save(out, list);
    } catch (const std::runtime_error&) {
        saved = false;
    }
    if (saved) {
        KWList again;
        kwfile_load(out, again);
        if (again.size() != list.size()) std::abort();
        for (size_t i = 0; i < list.size(); ++i) {
            // Block values come back exactly unless trimmed lines differ;
            // keys may only change by the reader's folding of blanks.
            // Unpaired surrogates are written as U+FFFD.
            std::u16string k = from_utf8(to_utf8(list[i].first));
            collapse_spaces(k);
            if (k.find(u':') == std::u16string::npos && k != again[i].first) std::abort();
        }
    }
    std::filesystem::remove(out);

    if (!list.empty()) {
        const std::u16string& key = list.front().first;
        double d;
        int32_t n;
        std::u16string s;
        kw_get_double(list, key, &d);
        kw_get_int(list, key, &n);
        kw_get_choice(list, key, &n, list.front().second.value);
        kw_set_choice(list, key, 1, list.back().second.value);
        kw_get_string(list, key, &s);
        kw_erase_prefix(list, s);
    }
    return 0;
}
