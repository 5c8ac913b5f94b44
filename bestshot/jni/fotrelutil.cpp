/*
 * Checks bitmaps and then works on their pixels row by row: cropping, copying, masking and
 * widening RGB565 to 32 bits. Rows are found through each bitmap's own pitch, so source and
 * destination may be padded differently. The saving half picks a free file name, converts NV21
 * where needed and writes a JPEG; a raw dump to a file stands apart from both.
 */
#include "bestshot/jni/fotrelutil.h"

#include <stdio.h>
#include <string.h>

#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "codec/mdbitmapsave.h"
#include "platform/mcolor.h"
#include "platform/mstream.h"

namespace {

bool hasPixels(const MBITMAP* b) { return b && b->plane[0] && b->width > 0 && b->height > 0; }

// One plane of a row-wise copy: rows x bytes from src to dst.
void copyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t rows,
              int32_t bytes) {
  // The offsets are computed in 64 bits so that a large y times pitch cannot overflow. Padding
  // after the copied bytes of a destination row stays as it was.
  for (int32_t y = 0; y < rows; y++)
    memcpy(dst + int64_t(y) * dstPitch, src + int64_t(y) * srcPitch, size_t(bytes));
}

struct PlaneShape {
  int32_t plane;
  int32_t rowBytes;
  int32_t rows;
};

// The planes MBitmapCopy handles, with the bytes and rows each holds.
int32_t copyShapes(MCOLORID c, int32_t w, int32_t h, PlaneShape out[3]) {
  // Chroma sizes round up so that an odd last column or row keeps its samples: 5 x 3 gives 3 x 2.
  // An NV21 chroma row then holds 6 bytes, and a UYVY row 12, as two pixels share 4 bytes.
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (c) {
    case MCOLORID_I420:
      out[0] = {0, w, h};
      out[1] = {1, cw, ch};
      out[2] = {2, cw, ch};
      return 3;
    case MCOLORID_NV21:  // plane 2 is the first V byte of the interleaved pairs
      out[0] = {0, w, h};
      out[1] = {2, cw * 2, ch};
      return 2;
    case MCOLORID_UYVY:
      out[0] = {0, cw * 4, h};
      return 1;
    default:
      return 0;
  }
}

}  // namespace

MRESULT UIUtil_BitmapCrop(const MBITMAP* src, MBITMAP* dst, MRECT rect) {
  if (!src || !dst || !src->plane[0] || !dst->plane[0] || src->width <= 0 || dst->width <= 0)
    return MRC_INVALID_PARAM;
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  // Tested before the bounds, so an empty rect succeeds wherever it lies.
  if (w <= 0 || h <= 0) return MRC_OK;
  // The whole-number division drops row padding shorter than the width: pitch 196 at width 96
  // still gives 2. Padding must stay below one byte per pixel for this to hold.
  const int32_t bpp = src->pitch[0] / src->width;
  if (bpp <= 0 || rect.left < 0 || rect.top < 0 || rect.right > src->width ||
      rect.bottom > src->height || w > dst->width || h > dst->height ||
      int64_t(w) * bpp > dst->pitch[0])
    return MRC_INVALID_PARAM;
  // With pitch 400 and 2 bytes per pixel, a rect at left 40, top 10 starts at byte 10 * 400 + 40 *
  // 2 = 4080.
  copyRows(dst->plane[0], dst->pitch[0],
           src->plane[0] + int64_t(rect.top) * src->pitch[0] + int64_t(rect.left) * bpp,
           src->pitch[0], h, w * bpp);
  return MRC_OK;
}

MRESULT MBitmapCopy(MBITMAP* dst, const MBITMAP* src) {
  if (!hasPixels(dst) || !hasPixels(src) || dst->colorID != src->colorID ||
      dst->width != src->width || dst->height != src->height)
    return MRC_INVALID_PARAM;
  PlaneShape shapes[3];
  const int32_t n = copyShapes(src->colorID, src->width, src->height, shapes);
  // All planes are checked before the first is copied, so a refused call leaves the destination
  // untouched.
  for (int32_t i = 0; i < n; i++) {
    const PlaneShape& s = shapes[i];
    if (!src->plane[s.plane] || !dst->plane[s.plane]) return MRC_INVALID_PARAM;
    // NV21 chroma is addressed through plane 2, but its pitch is kept at index 1.
    const int32_t pi = s.plane == 2 && src->colorID == MCOLORID_NV21 ? 1 : s.plane;
    if (src->pitch[pi] < s.rowBytes || dst->pitch[pi] < s.rowBytes) return MRC_INVALID_PARAM;
  }
  for (int32_t i = 0; i < n; i++) {
    const PlaneShape& s = shapes[i];
    const int32_t pi = s.plane == 2 && src->colorID == MCOLORID_NV21 ? 1 : s.plane;
    copyRows(dst->plane[s.plane], dst->pitch[pi], src->plane[s.plane], src->pitch[pi], s.rows,
             s.rowBytes);
  }
  return MRC_OK;
}

int32_t GetColorDepth(MCOLORID colour) {
  switch (colour) {
    case MCOLORID_RGB565: case MCOLORID_BGR565: case MCOLORID_YUYV: case MCOLORID_UYVY:
      return 16;
    case MCOLORID_ARGB8888: case MCOLORID_BGRA8888:
      return 32;
    case MCOLORID_I420: case MCOLORID_YV12: case MCOLORID_NV21:
      return 12;
    case MCOLORID_GRAY8:
      return 8;
    default:
      return 24;
  }
}

MRESULT MergeBitmapWithMask(MBITMAP* image, const MBITMAP* mask) {
  if (!hasPixels(image) || !hasPixels(mask) || image->colorID != MCOLORID_BGRA8888 ||
      mask->colorID != MCOLORID_BGRA8888 || image->width != mask->width ||
      image->height != mask->height || image->pitch[0] < image->width * 4 ||
      mask->pitch[0] < mask->width * 4)
    return MRC_INVALID_PARAM;
  for (int32_t y = 0; y < image->height; y++) {
    uint8_t* p = image->plane[0] + int64_t(y) * image->pitch[0];
    const uint8_t* m = mask->plane[0] + int64_t(y) * mask->pitch[0];
    // The AND works on bits and does not scale: mask 0xFF keeps a pixel, 0 clears it with its
    // alpha, and 0x0F turns 0xF3 into 0x03.
    for (int32_t x = 0; x < image->width; x++)
      for (int32_t k = 0; k < 4; k++) p[x * 4 + k] &= m[x * 4];
  }
  return MRC_OK;
}

MRESULT MConvertBitmapToARGB32(int32_t, const MBITMAP* src, uint8_t alpha, MBITMAP* dst) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  if (src->colorID != MCOLORID_RGB565 ||
      (dst->colorID != MCOLORID_BGRA8888 && dst->colorID != MCOLORID_ARGB8888))
    return MRC_UNSUPPORTED;
  if (!hasPixels(src) || !hasPixels(dst) || src->width != dst->width ||
      src->height != dst->height || src->pitch[0] < src->width * 2 ||
      dst->pitch[0] < dst->width * 4)
    return MRC_INVALID_PARAM;
  for (int32_t y = 0; y < src->height; y++) {
    const uint8_t* s = src->plane[0] + int64_t(y) * src->pitch[0];
    uint8_t* d = dst->plane[0] + int64_t(y) * dst->pitch[0];
    for (int32_t x = 0; x < src->width; x++) {
      uint16_t p;
      // Copied through memcpy because a row need not start at an even address.
      memcpy(&p, s + x * 2, 2);
      // The low bits stay zero, so white 0xFFFF becomes F8 FC F8. For 0x1234 the three bytes are
      // A0, 44 and 10.
      d[x * 4 + 0] = uint8_t(p << 3);
      d[x * 4 + 1] = uint8_t((p >> 5) << 2);
      d[x * 4 + 2] = uint8_t((p >> 8) & 0xF8);
      d[x * 4 + 3] = alpha;
    }
  }
  return MRC_OK;
}

MRESULT RenameImage(char* buffer, int32_t n, const char* name) {
  if (!buffer || !name) return MRC_INVALID_PARAM;
  memset(buffer, 0, FOTREL_NAME_BUFFER);
  const size_t len = strlen(name);
  // The last four characters are dropped unseen: "shot.jpg" with n = 2 gives "shot_2.jpg", and a
  // name of four characters or fewer gives just "_2.jpg".
  const int base = int(len > 4 ? len - 4 : 0);
  snprintf(buffer, FOTREL_NAME_BUFFER, "%.*s%s%d%s", base, name, "_", int(n), ".jpg");
  return MStreamFileExistsS(buffer) ? FOTREL_NAME_EXISTS : MRC_OK;
}

MRESULT SaveData(KOMG_HMGR mgr, MBITMAP* bmp, const char* name, char* buffer) {
  if (!bmp || !name || !buffer) return MRC_INVALID_PARAM;
  for (int32_t n = 1; RenameImage(buffer, n, name) == FOTREL_NAME_EXISTS; n++) {
    // Stops before n++ would overflow.
    if (n == INT32_MAX) return FOTREL_NAME_EXISTS;
  }
  // From here buffer holds the chosen name, and it keeps it for the caller even if the conversion
  // or save fails.
  if (bmp->colorID != MCOLORID_NV21) return MdBitmapSave2(mgr, buffer, MFILEFORMAT_JPEG, bmp);
  MBITMAP* copy = UTIL_MBitmapCreate(bmp->width, bmp->height, MCOLORID_XRGB8888);
  if (!copy) return MRC_NO_MEMORY;
  MRESULT r = copy->plane[0] ? ConvertCS(copy, bmp, 0, 2, 1) : MRC_NO_MEMORY;
  if (r == MRC_OK) r = MdBitmapSave2(mgr, buffer, MFILEFORMAT_JPEG, copy);
  UTIL_MBitmapRelease(copy);
  return r;
}

int32_t DUMP2FILE(const char* path, const void* data, int32_t length) {
  if (!path) return 0;
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  // Null data or a length of zero or less still leaves an empty file, replacing any earlier
  // content.
  if (data && length > 0) fwrite(data, 1, size_t(length), f);
  return fclose(f);
}
