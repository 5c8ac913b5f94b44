/* Preloaded into every guest program by tools/arm-run.
 *
 * qemu-user gives a 32-bit guest the whole 4 GiB. Its mmap search runs
 * downwards and, once the low part is used up, wraps round to the top of
 * the address space. A phone's kernel keeps the top gigabyte for itself, and
 * the 32-bit AddressSanitizer runtime only shadows memory below 0xC0000000:
 * a block handed out up there makes it stop with a failed check and hang.
 * Mapping the top range inaccessible at start-up gives the guest the 3 GiB
 * user space of a phone. The reservation starts a little below 0xC0000000
 * because the sanitizer also looks at the address just past a block's end. */
#include <stdint.h>
#include <sys/mman.h>

static void __attribute__((constructor)) reserve_top(void)
{
    const uint64_t lo = 0xBF000000u, hi = 0xFFFF0000u, step = 1u << 24;
    for (uint64_t a = lo; a < hi; a += step) {
        size_t len = (size_t)(hi - a < step ? hi - a : step);
        void *want = (void *)(uintptr_t)a;
        void *p = mmap(want, len, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        /* Part of the range may be in use already: keep only exact hits. */
        if (p != MAP_FAILED && p != want)
            munmap(p, len);
    }
}
