// Growing in-memory stream for the encoder's tests and tools: writes past the
// end extend it, reads stop at the end, seeks before the start fail.
#ifndef JPEG_TESTS_MEMSINK_H
#define JPEG_TESTS_MEMSINK_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg/jpgenc.h"

// Backs an encoder's stream callbacks with a byte vector: SinkCb gets the Sink as its stream
// pointer, and reads, writes, seeks and tells share one position, so writing after a backward seek
// overwrites bytes in place.
struct Sink {
  std::vector<uint8_t> data;
  int32_t pos = 0;
};

inline int32_t SinkCb(int32_t op, void* stream, void* arg) {
  auto* s = static_cast<Sink*>(stream);
  switch (op) {
    case JPG_STREAM_OP_WRITE: {
      auto* io = static_cast<JPG_STREAM_IO*>(arg);
      size_t end = size_t(s->pos) + size_t(io->count);
      if (end > s->data.size()) s->data.resize(end);
      memcpy(s->data.data() + s->pos, io->buffer, size_t(io->count));
      s->pos = int32_t(end);
      return io->count;
    }
    case JPG_STREAM_OP_READ: {
      auto* io = static_cast<JPG_STREAM_IO*>(arg);
      int32_t n = std::min<int32_t>(io->count, int32_t(s->data.size()) - s->pos);
      if (n < 0) n = 0;
      memcpy(io->buffer, s->data.data() + s->pos, size_t(n));
      s->pos += n;
      return n;
    }
    case JPG_STREAM_OP_SEEK: {
      auto* sk = static_cast<JPG_STREAM_SEEK*>(arg);
      // Origin 1 counts from the end and any other non-zero value from the current position, the
      // reverse of the usual SEEK_CUR and SEEK_END numbers.
      int32_t base = sk->origin == 0 ? 0 : sk->origin == 1 ? int32_t(s->data.size()) : s->pos;
      int32_t p = base + sk->offset;
      if (p < 0) return -1;
      s->pos = p;
      return 0;
    }
    case JPG_STREAM_OP_TELL:
      return s->pos;
    default:
      return 0;
  }
}

#endif
