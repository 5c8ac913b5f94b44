// Utilities of the bitmap edit entry points.
#include "postprocess/mdedit.h"

#include <cstring>

#include "platform/mcolor.h"
#include "platform/mmem.h"

// Supplies the helpers that the edit functions use around a conversion: rectangle checks, mapping
// of result codes and filling of format and parameter blocks, beside a stream copy and small
// colour ID and logo queries. The functions share no changing state, so they may be called in any
// order. The two tables are lists for MdUtilConvertErrorCode, which falls back on a list's first
// entry, so the order of the entries matters.
const MRESULT g_dwResampleReturn[3] = {MRC_INVALID_PARAM, MRC_NO_MEMORY, MRC_UNSUPPORTED};
const MRESULT g_dwFillColorReturn[3] = {MRC_INVALID_PARAM, MRC_NO_MEMORY, MRC_UNSUPPORTED};

MRESULT MdUtilConvertErrorCode(MRESULT code, const MRESULT* list, int32_t count) {
  if (code == MRC_OK) return MRC_OK;
  if (!list || count <= 0) return code;
  for (int32_t i = 0; i < count; ++i)
    if (list[i] == code) return code;
  return list[0];
}

MBool MdUtilIsRectValid(const MRECT* r, int32_t width, int32_t height) {
  if (!r) return MFalse;
  return (r->right > r->left && r->bottom > r->top && r->left >= 0 && r->top >= 0 && r->right <= width &&
          r->bottom <= height)
             ? MTrue
             : MFalse;
}

void MdUtilFlipUpDownRect(int32_t height, MRECT* r) {
  if (!r) return;
  // Wraps instead of overflowing for sides far outside any bitmap.
  const uint32_t h = static_cast<uint32_t>(height), top = static_cast<uint32_t>(r->top);
  // The old top was saved above because this line overwrites it. With height 100, top 10 and
  // bottom 30 become top 70 and bottom 90.
  r->top = static_cast<int32_t>(h - static_cast<uint32_t>(r->bottom));
  r->bottom = static_cast<int32_t>(h - top);
}

MRESULT MdUtilCopyStream(MSTREAM* src, MSTREAM* dst) {
  if (!src) return MRC_INVALID_PARAM;
  if (MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0) != 0) return MRC_SEEK_FAILED;
  const int32_t size = MStreamGetSize(src);
  // An empty stream counts as a successful copy, and dst is left untouched.
  if (size <= 0) return MRC_OK;
  auto* buf = static_cast<uint8_t*>(MMemAlloc(nullptr, static_cast<uint32_t>(size)));
  if (!buf) return MRC_NO_MEMORY;
  MRESULT rc = MRC_OK;
  // Each piece goes on from where the previous one ended; a call that moves
  // nothing ends the copy instead of looping.
  int32_t got = 0;
  while (got < size) {
    const int32_t n = MStreamRead(src, buf + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  // The whole source is held in memory before the first write, so a short read leaves dst without
  // a partial copy.
  if (got < size) rc = MRC_READ_FAILED;
  for (int32_t put = 0; rc == MRC_OK && dst && put < size;) {
    const int32_t n = MStreamWrite(dst, buf + put, size - put);
    if (n <= 0) rc = MRC_WRITE_FAILED;
    else put += n;
  }
  MMemFree(nullptr, buf);
  return rc;
}

uint32_t MdUtilPixelFormatNew2Old(MCOLORID id) { return MdUtilsNewColorID2Old(id); }

void s_ChangeColorFormat(MCOLORID id, MCOLORID* pOut, int32_t* pFlag) {
  if (!pOut || !pFlag || id == MCOLORID_ARGB8888) return;
  *pOut = id;
  *pFlag = 0;
}

MRESULT MdUtilInitPPPara(const MBITMAP* src, const MBITMAP* dst, const MRECT* srcRect, const MRECT* dstRect,
                         MPP_PARAM* param, MPP_FORMAT* srcFmt, MPP_FORMAT* dstFmt) {
  if (!src || !dst || !param || !srcFmt || !dstFmt) return MRC_INVALID_PARAM;
  if (!src->height || !dst->height || (src->height < 0) != (dst->height < 0)) return MRC_INVALID_PARAM;
  auto fill = [](MPP_FORMAT* f, const MBITMAP* b, const MRECT* r) {
    f->colorID = b->colorID;
    if (r) {
      f->width = static_cast<int32_t>(static_cast<uint32_t>(r->right) - static_cast<uint32_t>(r->left));
      f->height = static_cast<int32_t>(static_cast<uint32_t>(r->bottom) - static_cast<uint32_t>(r->top));
    } else {
      f->width = b->width;
      // The magnitude is taken in unsigned arithmetic: -480 gives 480, and the lowest int32_t
      // value does not overflow.
      f->height = b->height < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(b->height)) : b->height;
    }
  };
  fill(srcFmt, src, srcRect);
  fill(dstFmt, dst, dstRect);
  // Only these two fields are set. The caller must clear the rest of the block beforehand, as
  // CropRotFlip does, and add its orientation and dithering afterwards.
  param->mode = MPP_MODE_SPLIT;
  param->smoothing = 2;
  return MRC_OK;
}

MRESULT MdUtilsGetLogoSize(int32_t* pWidth, int32_t* pHeight) {
  if (!pWidth || !pHeight) return MRC_INVALID_PARAM;
  *pWidth = 62;
  *pHeight = 20;
  return MRC_OK;
}

MRESULT MdUtilAddLogoEx(MCOLORID id) {
  switch (id) {
    case MCOLORID_RGB565:
    case MCOLORID_BGR565:
    case MCOLORID_BGR888:
    case MCOLORID_RGB888:
      return MRC_OK;
    default:
      return MRC_UNSUPPORTED;
  }
}
