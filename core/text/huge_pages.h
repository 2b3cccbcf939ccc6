// Page advice for the large arrays a spectrum file is read into.
#pragma once

#include <cstddef>

namespace ost {

// Asks the kernel to back a buffer that is about to be written with huge
// pages where it can: a first write then takes one page fault per 2 MB
// instead of one per 4 KB, which for tens of megabytes is most of its time
// (far more so on virtual machines). Buffers under 4 MB are left alone;
// failure is ignored, the advice changes no value.
void advise_huge_pages(const void* data, size_t bytes);

}  // namespace ost
