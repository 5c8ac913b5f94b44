// Memory and stream glue of the JPEG library.
#include "jpeg/jpgcommon.h"

#include <string.h>

#include "platform/mmem.h"
#include "platform/mstream.h"

// Hands out 16-byte aligned memory and forwards stream calls, in both cases to functions the
// caller supplies or else to the platform's. An allocation asks for 16 spare bytes, moves up to a
// 16-byte boundary and stores the distance in the word before it: a raw start ending in 8 gives a
// distance of 8. Freeing reads that word to get back to the raw start, then looks the start up in
// the slot table to learn which allocator owns it. When no slot is empty, or the caller's
// allocator returns null, the platform heap serves the request.
void* JpgMemAlloc(uint32_t size, JPG_ALLOC_CALLBACK alloc, JPG_MEM_SLOTS* slots,
                  void* user) {
  if (size > 0xFFFFFFFFu - 16) return nullptr;
  uint8_t* raw = nullptr;
  if (alloc && slots) {
    for (int i = 0; i < JPG_MEM_SLOT_COUNT; ++i) {
      if (!slots->slot[i]) {
        raw = (uint8_t*)alloc(size + 16, user);
        slots->slot[i] = raw;
        break;
      }
    }
  }
  if (!raw) raw = (uint8_t*)MMemAlloc(nullptr, size + 16);
  if (!raw) return nullptr;
  // Round up strictly above the raw start: 1 to 16 bytes are skipped.
  uintptr_t p = ((uintptr_t)raw + 16) & ~(uintptr_t)15;
  uint32_t dist = (uint32_t)(p - (uintptr_t)raw);
  memcpy((uint8_t*)p - 4, &dist, 4);
  return (void*)p;
}

void JpgMemFree(void* block, JPG_FREE_CALLBACK release, JPG_MEM_SLOTS* slots,
                void* user) {
  if (!block) return;
  uint32_t dist;
  memcpy(&dist, (uint8_t*)block - 4, 4);
  uint8_t* raw = (uint8_t*)block - dist;
  if (release && slots) {
    for (int i = 0; i < JPG_MEM_SLOT_COUNT; ++i) {
      // Slots hold raw starts, not the aligned pointers handed out, so the comparison has to come
      // after the distance is subtracted. Without a match the block goes to the platform heap.
      if (slots->slot[i] == raw) {
        slots->slot[i] = nullptr;
        release(raw, user);
        return;
      }
    }
  }
  MMemFree(nullptr, raw);
}

void JpgMemCopy(void* dst, const void* src, uint32_t length) {
  MMemCpy(dst, src, length);
}

void* JpgMemSet(void* block, int32_t value, uint32_t length) {
  return MMemSet(block, value, length);
}

int32_t JpgStreamRead(void* stream, void* buffer, int32_t count,
                      JPG_STREAM_CALLBACK cb) {
  if (!stream) return 0;
  if (cb) {
    JPG_STREAM_IO io = {buffer, count};
    return cb(JPG_STREAM_OP_READ, stream, &io);
  }
  return MStreamRead((MSTREAM*)stream, buffer, count);
}

int32_t JpgStreamWrite(void* stream, const void* data, int32_t count,
                       JPG_STREAM_CALLBACK cb) {
  if (!stream) return 0;
  if (cb) {
    // Reads and writes share one record type, so const is cast away here.
    JPG_STREAM_IO io = {(void*)data, count};
    return cb(JPG_STREAM_OP_WRITE, stream, &io);
  }
  return MStreamWrite((MSTREAM*)stream, data, count);
}

int32_t JpgStreamFlush(void* stream, JPG_STREAM_CALLBACK cb) {
  if (!stream) return 0;
  if (cb) return cb(JPG_STREAM_OP_FLUSH, stream, nullptr);
  return MStreamFlush((MSTREAM*)stream);
}

int32_t JpgStreamSeek(void* stream, int32_t origin, int32_t offset,
                      JPG_STREAM_CALLBACK cb) {
  if (!stream) return 0;
  if (cb) {
    JPG_STREAM_SEEK s = {origin, offset};
    return cb(JPG_STREAM_OP_SEEK, stream, &s);
  }
  return MStreamSeek((MSTREAM*)stream, origin, offset);
}

int32_t JpgStreamTell(void* stream, JPG_STREAM_CALLBACK cb) {
  if (!stream) return 0;
  if (cb) return cb(JPG_STREAM_OP_TELL, stream, nullptr);
  return MStreamTell((MSTREAM*)stream);
}
