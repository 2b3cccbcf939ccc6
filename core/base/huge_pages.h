// Page advice for the large arrays a spectrum file is read into, and the
// allocator's keeping of freed pages.
#pragma once

#include <cstddef>

namespace ost {

// Asks the kernel to back a buffer that is about to be written with huge
// pages where it can: a first write then takes one page fault per 2 MB
// instead of one per 4 KB, which for tens of megabytes is most of its time
// (far more so on virtual machines). Buffers under 4 MB are left alone;
// failure is ignored, the advice changes no value.
void advise_huge_pages(const void* data, size_t bytes);

// Keeps the memory the process frees for its next allocations instead of
// handing it back to the kernel at once: a fit's work arrays then take the
// pages of the fit before, where otherwise every fit pays a page fault per
// 4 KB again. Blocks up to 32 MB come from the allocator's heaps, which
// keep up to 64 MB free. For start-up, before other threads run; nothing
// off glibc.
void keep_freed_memory();

}  // namespace ost
