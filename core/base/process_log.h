// The process log: the most recent 2048 bytes of UTF-8 lines, kept in
// memory only. The script models report their errors here (they must not
// interrupt a fit), scripts write to it through the host, and the fit
// thread logs its progress; "View log..." shows the text.
//
// Any thread may append: appends take the lock exclusively, readers share
// it. An append copies the bytes once and allocates nothing, so evaluation
// code on pool threads can call it.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace ost {

// A ring of the last `capacity` bytes appended; every entry ends "\r\n".
class LogRing {
public:
    static constexpr uint32_t capacity = 2048;

    // Appends the text and "\r\n". A text longer than the ring leaves its
    // last capacity - 2 bytes and the line end.
    void append(std::string_view text) noexcept;
    // The valid bytes, oldest first. Once the ring has wrapped, a leading
    // '\n' whose '\r' was overwritten, or up to three continuation bytes of
    // a character whose lead byte was, are dropped.
    std::string text() const;

private:
    mutable std::shared_mutex lock_;
    char buffer_[capacity] = {};
    uint32_t fill_ = 0;
    // Only grows (wrapping); reduced modulo capacity at every use.
    uint32_t write_index_ = 0;
};

// The process-wide log.
void log_append(std::string_view text) noexcept;
std::string log_text();

}  // namespace ost
