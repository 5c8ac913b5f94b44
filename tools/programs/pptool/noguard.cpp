// Preloaded into pptool by its guard check: every mprotect fails as in a
// process out of mappings (ENOMEM).
#include <errno.h>
#include <stddef.h>

extern "C" __attribute__((visibility("default"))) int mprotect(void*, size_t, int) noexcept {
  errno = ENOMEM;
  return -1;
}
