/* Preloaded into every guest program by tools/arm-run.
 *
 * qemu-user gives a 32-bit guest the whole 4 GiB. Its mmap search runs
 * downwards and, once the low part is used up, wraps round to the top of
 * the address space. A phone's kernel keeps the top gigabyte for itself, and
 * the 32-bit AddressSanitizer runtime only shadows memory below 0xC0000000:
 * a block handed out up there makes it stop with a failed check and hang.
 * qemu-user also takes any code run from 0xFFFF0000 up for a call into its
 * kernel-helper page: generated code placed there stops the guest with an
 * unhandled CPU exception. Mapping everything free from a little below
 * 0xC0000000 up to the last page inaccessible at start-up gives the guest
 * the 3 GiB user space of a phone. The reservation starts below 0xC0000000
 * because the sanitizer also looks at the address just past a block's end.
 *
 * The range goes in blocks of 16 MiB from the top down; a block partly in
 * use (the helper page's, whose page qemu keeps) is split in halves down to
 * single pages. The top comes first so that a bounded number of splits
 * always reaches it. */
#include <stdint.h>
#include <sys/mman.h>

#define RESERVE_FROM 0xBF000000ull
#define RESERVE_TO 0x100000000ull /* the end of the address space */
#define BLOCK (1ull << 24)
#define PAGE 4096ull

/* mmap calls left for splitting (each miss costs qemu a search): the top
 * block takes about 24, a block wholly in use would take thousands. */
static unsigned budget = 96;

static void reserve(uint64_t a, uint64_t len)
{
    void *want = (void *)(uintptr_t)a;
    void *p = mmap(want, (size_t)len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == want)
        return;
    /* Part of the range is in use already: keep only exact hits. */
    if (p != MAP_FAILED)
        munmap(p, (size_t)len);
    if (len <= PAGE || budget < 2)
        return;
    budget -= 2;
    const uint64_t half = len / 2 / PAGE * PAGE;
    reserve(a + half, len - half);
    reserve(a, half);
}

static void __attribute__((constructor)) reserve_top(void)
{
    for (uint64_t end = RESERVE_TO; end > RESERVE_FROM; end -= BLOCK)
        reserve(end - BLOCK, BLOCK);
}
