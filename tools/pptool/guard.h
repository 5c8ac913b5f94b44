// Inaccessible pages around pptool's buffers. A page left accessible would
// let an access past a buffer pass unseen and every check that relies on
// the fault pass with it, so a page that cannot be made ends the run.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

inline void guardPage(void* page, size_t bytes) {
  if (mprotect(page, bytes, PROT_NONE) != 0) {
    fprintf(stderr, "pptool: cannot make a guard page: %s\n", strerror(errno));
    abort();
  }
}
