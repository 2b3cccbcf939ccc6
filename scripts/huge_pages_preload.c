/* Preloaded into the compiler and linker by scripts/build.sh: asks for
 * transparent huge pages on every large anonymous mapping. GCC takes its
 * memory in such mappings and touches gigabytes of it per large unit;
 * where the kernel gives huge pages only on request ("madvise"), each
 * 4 KiB page costs a fault and a TLB entry. Where huge pages are off or
 * unknown, madvise fails and nothing changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);

static mmap_fn real_mmap;

__attribute__((constructor)) static void find_mmap(void) {
    real_mmap = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    mmap_fn next = real_mmap ? real_mmap : (mmap_fn)dlsym(RTLD_NEXT, "mmap");
    void* p = next(addr, length, prot, flags, fd, offset);
    if (p != MAP_FAILED && (flags & MAP_ANONYMOUS) && length >= ((size_t)1 << 20))
        madvise(p, length, MADV_HUGEPAGE);
    return p;
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmap(addr, length, prot, flags, fd, offset);
}
