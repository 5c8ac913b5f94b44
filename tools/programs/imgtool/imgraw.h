// What the imgtool commands share about raw pictures on disk: the bytes of
// a row of plane 0 (packed 4:2:2 rows hold whole pixel pairs, so odd widths
// end with a full pair; grey below 8 bits packs its pixels from the high
// bit down, as the codec's line converters read it), a strict W x H size
// argument and a file written beside its target and renamed over it only
// when complete.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "codec/mdbitmapsave.h"
#include "platform/mcolor.h"

inline bool imgPackedPairs(MCOLORID id) {
  return (id >> 28) == 5 && !(id & 0x800) && ((id >> 4) & 0xF) == 1;
}

inline int64_t imgRowBytes(MCOLORID id, int64_t w, int32_t bits) {
  return imgPackedPairs(id) ? (w + 1) / 2 * 4 : (w * bits + 7) / 8;
}

// Tightly packed planes of a w x h picture in colour id: n planes (a
// semi-planar colour's UV pairs in plane 1) of bytes[q] bytes a row by
// rows[q] rows, v the chroma's vertical subsampling and total all their
// bytes. GRAY1, GRAY2 and GRAY4 rows hold 1, 2 and 4 bits a pixel (the
// colour description gives 8 for each). False for an unknown colour.
struct ImgLayout {
  int32_t n = 1, v = 1, bits = 8;
  int64_t bytes[3] = {0, 0, 0}, rows[3] = {0, 0, 0}, total = 0;
};

inline bool imgLayout(MCOLORID id, int64_t w, int64_t h, ImgLayout* l) {
  int32_t hs = 1, vs = 1, bits = 8, planes = 1, cb = 1;
  if (MdUtilsFormatColorIDEx(id, &hs, &vs, &bits, &planes, &cb)) return false;
  const uint32_t sizeClass = (id >> 24) & 0xF;
  if (id >> 28 == 6 && sizeClass >= 1 && sizeClass <= 3) bits = 1 << (sizeClass - 1);
  *l = ImgLayout();
  l->v = vs;
  l->bits = bits;
  l->n = planes == 3 ? (cb == 2 ? 2 : 3) : 1;
  l->bytes[0] = imgRowBytes(id, w, bits);
  l->rows[0] = h;
  for (int q = 1; q < l->n; ++q) {
    l->bytes[q] = (w + hs - 1) / hs * cb;
    l->rows[q] = (h + vs - 1) / vs;
  }
  for (int q = 0; q < l->n; ++q) l->total += l->bytes[q] * l->rows[q];
  return true;
}

// "WxH" with both sides above 0 and nothing after; false otherwise.
inline bool imgParseSize(const char* text, int32_t size[2]) {
  char* end = nullptr;
  long w = strtol(text, &end, 10);
  if (end == text || *end != 'x') return false;
  const char* h0 = end + 1;
  long h = strtol(h0, &end, 10);
  if (end == h0 || *end || w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return false;
  size[0] = (int32_t)w;
  size[1] = (int32_t)h;
  return true;
}

// Writes the blocks to a new file made with O_EXCL under a unique name
// beside path's target and renames it over that target once every byte is
// written (a link at path stays a link); no file of its own stays behind on
// failure.
inline bool imgWriteFile(const char* path, const std::vector<std::pair<const uint8_t*, size_t>>& blocks) {
  MD_SAFE_FILE f;
  if (MdUtilsSafeFileBegin(path, &f) != MRC_OK) return false;
  MRESULT rc = MRC_OK;
  for (const auto& b : blocks)
    if (rc == MRC_OK && !MdUtilsStreamWriteAll(f.stream, b.first, (int64_t)b.second)) rc = MRC_WRITE_FAILED;
  return MdUtilsSafeFileEnd(&f, rc) == MRC_OK;
}
