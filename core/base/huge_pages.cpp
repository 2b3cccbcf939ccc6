/*
 * Tunes how the process gets memory on Linux: huge-page advice for one buffer, malloc thresholds
 * for the whole process.
 */
#include "core/base/huge_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ost {

void advise_huge_pages(const void* data, size_t bytes) {
    if (!data || bytes < (size_t(4) << 20)) return;
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // Rounded inward, because madvise needs a page-aligned start and partial pages are left out:
    // with 4096-byte pages, address 5000 becomes 8192.
    const uintptr_t begin = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void keep_freed_memory() {
#ifdef __GLIBC__
    // Setting either turns off glibc's own adjustment of both.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace ost
