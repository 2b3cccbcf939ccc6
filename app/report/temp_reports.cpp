/*
 * Hands out report paths in one folder per process and deletes the reports at exit. The functions
 * share one record, whose first use also registers the exit handler. A path handed out is not yet
 * remembered: only one passed to add_temp_report is deleted, and a file never added keeps the
 * folder from being removed.
 */
#include "app/report/temp_reports.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace ost {

namespace {

struct TempReports {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;
};

// Lives until the process ends: the exit handler reads it.
TempReports& temp_reports() {
    // Made with new and never deleted, so no static destructor takes the lists away before the
    // exit handler reads them.
    static TempReports* reports = [] {
        auto* r = new TempReports;
        std::atexit(remove_temp_reports_at_exit);
        return r;
    }();
    return *reports;
}

std::string new_uuid() {
    std::random_device rd;
    std::uint8_t b[16];
    for (int i = 0; i < 16; i += 4) {
        const std::uint32_t r = rd();
        for (int j = 0; j < 4; ++j) b[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
    }
    // The masks keep the low bits: 0xFF becomes 0x4F here and 0xBF in byte 8.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += fmt::format("{:02x}", b[i]);
    }
    return s;
}

}  // namespace

std::filesystem::path new_temp_report_path() {
    TempReports& r = temp_reports();
    if (r.folder.empty()) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) return {};
        // mkdtemp replaces the six X in place, so pattern then holds the real name.
        std::string pattern = (base / "ostrafel-XXXXXX").string();
        // mkdtemp makes the folder with mode 0700.
        if (!::mkdtemp(pattern.data())) return {};
        r.folder = pattern;
    }
    try {
        return r.folder / (new_uuid() + ".html");
    } catch (const std::exception&) {
        return {};
    }
}

void add_temp_report(const std::filesystem::path& path) { temp_reports().files.push_back(path); }

void remove_temp_reports_at_exit() {
    TempReports& r = temp_reports();
    std::error_code ec;
    for (const std::filesystem::path& p : r.files) std::filesystem::remove(p, ec);
    r.files.clear();
    // Only an empty folder goes; otherwise its name is kept for a later call.
    if (!r.folder.empty() && std::filesystem::remove(r.folder, ec)) r.folder.clear();
}

}  // namespace ost
