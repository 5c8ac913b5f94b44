/* A guest of tools/arm-run gets the user space of a phone: nothing it maps
 * lands at or above the reservation's start, whether asked for by address
 * (up to the last page, where qemu-user keeps its kernel-helper page and
 * takes any code run there for a call into it) or taken by mapping blocks
 * until the address space is used up. Run with the reserving library
 * preloaded. */
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>

#define RESERVED_FROM 0xBF000000u

static void *blocks[65536];

int main(void)
{
    static const uint32_t hints[] = {0xBF000000u, 0xC0000000u, 0xE0000000u, 0xFFFE0000u,
                                     0xFFFF0000u, 0xFFFF1000u, 0xFFFF8000u, 0xFFFFF000u};
    int bad = 0;
    for (unsigned i = 0; i < sizeof hints / sizeof hints[0]; ++i) {
        void *p = mmap((void *)(uintptr_t)hints[i], 4096, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            continue;
        if ((uintptr_t)p >= RESERVED_FROM) {
            printf("asked for %#x, got %p\n", hints[i], p);
            ++bad;
        }
        munmap(p, 4096);
    }
    /* Blocks of 1 MiB, then 64 KiB, then single pages, until none is left. */
    static const size_t sizes[] = {1u << 20, 1u << 16, 1u << 12};
    size_t sizeOf[3] = {0, 0, 0}, n = 0, high = 0;
    unsigned kinds[65536];
    for (int k = 0; k < 3; ++k) {
        while (n < sizeof blocks / sizeof blocks[0]) {
            void *p = mmap(NULL, sizes[k], PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED)
                break;
            if ((uintptr_t)p + sizes[k] > RESERVED_FROM && high++ < 8)
                printf("a block of %zu bytes at %p\n", sizes[k], p);
            kinds[n] = (unsigned)k;
            blocks[n++] = p;
            ++sizeOf[k];
        }
    }
    for (size_t i = 0; i < n; ++i)
        munmap(blocks[i], sizes[kinds[i]]);
    printf("%zu blocks of 1 MiB, %zu of 64 KiB, %zu pages mapped; %zu at or above %#x\n",
           sizeOf[0], sizeOf[1], sizeOf[2], high, RESERVED_FROM);
    if (n == sizeof blocks / sizeof blocks[0]) {
        printf("the address space did not run out\n");
        return 1;
    }
    return bad || high ? 1 : 0;
}
