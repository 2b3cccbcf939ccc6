/*
 * Keeps the newest log bytes in one fixed ring that the whole process shares. Appending overwrites
 * the oldest bytes under an exclusive lock; reading copies the valid ones out under a shared lock,
 * dropping what the overwriting cut in half.
 */
#include "core/base/process_log.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace ost {

namespace {

// A power of two also divides 2^32, so masked positions stay continuous when the 32-bit write
// index wraps.
constexpr uint32_t mask = LogRing::capacity - 1;
static_assert((LogRing::capacity & mask) == 0, "the ring size is a power of two");

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

LogRing& process_log() {
    static LogRing ring;
    return ring;
}

}  // namespace

void LogRing::append(std::string_view text) noexcept {
    std::unique_lock lock(lock_);
    // Of a text longer than the ring only the bytes that survive are copied;
    // they land where the byte-wise copy would leave them.
    const size_t total = text.size() + 2;
    const size_t skip = total > capacity ? total - capacity : 0;  // at most text.size()
    // Skipped bytes still advance the position: a 2998-byte text has total 3000 and skip 952, so
    // 2046 bytes and the line end fill the ring exactly.
    uint32_t pos = write_index_ + static_cast<uint32_t>(skip);
    auto put = [&](const char* p, size_t n) {
        while (n > 0) {
            const uint32_t at = pos & mask;
            const size_t run = std::min<size_t>(n, capacity - at);
            std::memcpy(buffer_ + at, p, run);
            pos += static_cast<uint32_t>(run);
            p += run;
            n -= run;
        }
    };
    put(text.data() + skip, text.size() - skip);
    put("\r\n", 2);
    write_index_ += static_cast<uint32_t>(total);
    fill_ = static_cast<uint32_t>(std::min<size_t>(fill_ + total, capacity));
}

std::string LogRing::text() const {
    std::shared_lock lock(lock_);
    uint32_t n = fill_;
    // Only a full ring can have lost part of an entry; its oldest byte is then the next to be
    // overwritten. Lowering n moves the start forward.
    if (n == capacity) {
        const uint32_t oldest = write_index_ & mask;
        if (buffer_[oldest] == '\n') {
            n = capacity - 1;
        } else {
            for (uint32_t k = 0; k < 3 && is_continuation(buffer_[(oldest + k) & mask]); ++k) --n;
        }
    }
    std::string out;
    out.reserve(n);
    const uint32_t start = (write_index_ - n) & mask;
    const uint32_t first = std::min(n, capacity - start);
    out.append(buffer_ + start, first);
    out.append(buffer_, n - first);
    return out;
}

void log_append(std::string_view text) noexcept { process_log().append(text); }

std::string log_text() { return process_log().text(); }

}  // namespace ost
