// Stepwise bitmap load: a JPEG into the caller's bitmap sixteen rows a step,
// optionally through a private copy, an intermediate picture, or YUV strips
// converted (with chroma tables) by the post-processor.
#include <string.h>

#include "codec/mdimginfo.h"
#include "codec/mdload.h"
#include "codec/mdloadint.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"
#include "postprocess/mdedit.h"
#include "postprocess/mpp.h"

namespace {

// Serves as the step's row count, the height of the YUV strip and the divisor of the step count,
// so these three change together.
constexpr int32_t kStripRows = 16;

// What the public Start variants differ in. The table pointers are only borrowed: start copies the
// tables, so the caller's arrays need not outlive the call.
struct StartOptions {
  int32_t scale, mode;
  MDLOAD_CONTEXT** out;
  int32_t* stripCount;
  int32_t yuvStrips, intermediate, privateCopy;
  const int32_t* uTable;
  const int32_t* vTable;
};

bool isYuv(MCOLORID id) { return (id >> 28) == 5; }
bool is565(MCOLORID id) { return id == MCOLORID_RGB565 || id == MCOLORID_BGR565; }
// Drops the range bits first, so that both ranges of a layout match. YUV layouts outside these
// four get no chroma tables.
bool planarYuv(MCOLORID id) {
  MCOLORID base = id & ~MCOLORID_RANGE_MASK;
  return base == MCOLORID_I444 || base == MCOLORID_I440 || base == MCOLORID_I422 || base == MCOLORID_I420;
}

// Null has two meanings. If the descriptor cannot be allocated *rc is left alone, and if the
// pixels cannot it holds the failure. Callers therefore preset *rc to MRC_OK to tell the two
// apart.
MBITMAP* newBitmap(MCOLORID colour, int32_t w, int32_t h, MRESULT* rc) {
  MBITMAP* b = (MBITMAP*)MMemAlloc(nullptr, sizeof(MBITMAP));
  if (!b) return nullptr;
  memset(b, 0, sizeof *b);
  b->colorID = colour;
  b->width = w;
  b->height = h;
  if ((*rc = MdBitmapAlloc(b)) != MRC_OK) {
    MMemFree(nullptr, b);
    return nullptr;
  }
  return b;
}

void freeBitmap(MBITMAP* b) {
  if (!b) return;
  MdBitmapFree(b);
  MMemFree(nullptr, b);
}

// Everything Start owns, released as End does but without the hand-over.
void release(MDLOAD_CONTEXT* l) {
  // The target is not freed by itself, since it is either the caller's bitmap or own. The two
  // table pointers lie inside tableBlock and go with it.
  MCodec_Destroy(l->codec);
  freeBitmap(l->own);
  if (l->wrapper) MdPPWrapperDestroy(l->wrapper);
  freeBitmap(l->strip);
  MMemFree(nullptr, l->tableBlock);
  MMemFree(nullptr, l);
}

MRESULT set4(MCODEC* c, uint32_t id, int32_t v) { return MCodec_SetProp(c, id, &v, 4); }

// Halves the scale until the reduced image covers the bitmap both ways. For a 1000x800 image and a
// 300x200 bitmap, 8 gives 125x100 and 4 gives 250x200, both too small, so 2 (500x400) is used. A
// bitmap larger than the image runs the scale down to 0, which becomes 1.
int32_t reducedScale(int32_t scale, int32_t imageW, int32_t imageH, const MBITMAP* b) {
  while (scale > 0 && (imageH / scale < b->height || imageW / scale < b->width)) scale /= 2;
  return scale > 0 ? scale : 1;
}

// Picks where the rows go. A mode 2 load that may use an intermediate, and whose reduced image is
// at least twice the bitmap both ways, decodes to a size halfway between the two. With 1000x800,
// scale 1 and a 200x150 bitmap, the padded size is 1008x800 and the intermediate 604x475.
// Otherwise a private copy has the bitmap's own size.
MRESULT chooseTarget(MDLOAD_CONTEXT* l, const StartOptions& o, int32_t scale) {
  const MBITMAP* b = l->caller;
  int64_t rw = ((int64_t)l->imageW + 15) / 16 * 16 / scale, rh = ((int64_t)l->imageH + 15) / 16 * 16 / scale;
  int32_t w = 0, h = 0;
  if (o.mode == 2 && o.intermediate && rw / 2 >= b->width && rh / 2 >= b->height) {
    w = (int32_t)((rw + b->width) / 2);
    h = (int32_t)((rh + b->height) / 2);
  } else if (o.privateCopy) {
    w = b->width;
    h = b->height;
  } else {
    return MRC_OK;
  }
  MRESULT rc = MRC_OK;
  l->own = newBitmap(b->colorID, w, h, &rc);
  // No descriptor: straight into the caller's bitmap.
  if (l->own) l->target = l->own;
  return rc;
}

// Gives the decoder the whole target as output size, so it does all the scaling, and each step
// later only moves the region. With a YUV strip the decoder keeps the native colour and the
// post-processor converts it, source and destination having the same size.
MRESULT prepareDecoder(MDLOAD_CONTEXT* l, const StartOptions& o, MCOLORID native) {
  MBITMAP* t = l->target;
  MRECT all = {0, 0, t->width, t->height};
  int32_t size[2] = {t->width, t->height};
  MRESULT rc = MCodec_SetProp(l->codec, MCODEC_PROP_OUTPUT_REGION, &all, 16);
  if (!rc) rc = MCodec_SetProp(l->codec, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  if (!rc) rc = set4(l->codec, MCODEC_PROP_RESAMPLE_MODE, o.mode);
  if (rc) return rc;
  if (!l->strip) return set4(l->codec, MCODEC_PROP_OUTPUT_COLOR, (int32_t)MdUtilPixelFormatNew2Old(l->caller->colorID));
  if ((rc = set4(l->codec, MCODEC_PROP_OUTPUT_COLOR, (int32_t)MdUtilPixelFormatNew2Old(native)))) return rc;
  MPP_FORMAT dst = {l->caller->colorID, t->width, t->height, nullptr};
  MPP_FORMAT src = {native, t->width, t->height, nullptr};
  MPP_PARAM p;
  memset(&p, 0, sizeof p);
  p.smoothing = o.mode;
  p.mode = MPP_MODE_SPLIT;
  p.dither = 1;
  return MdPPWrapperCreateEx(l->mgr, &l->wrapper, &dst, &src, &p, &l->handle);
}

// Builds the whole context or nothing: *out is cleared first and set only at the end, and a
// failure after the allocation goes through release.
MRESULT start(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap, const StartOptions& o) {
  if (o.out) *o.out = nullptr;
  // There is no sniffing here, so type 0 is refused as well. MdBitmapLoadEx finds out the type
  // before it calls.
  if (fileType != MFILEFORMAT_JPEG || (o.yuvStrips && o.intermediate)) return MRC_UNSUPPORTED;
  if (!mgr || !stream || !o.out || !bitmap || !o.stripCount || o.mode < 0 || o.mode > 2) return MRC_INVALID_PARAM;
  if (o.scale != 1 && o.scale != 2 && o.scale != 4 && o.scale != 8) return MRC_INVALID_PARAM;
  // The bitmap must come with its size and pixels, because this load allocates none for the
  // caller.
  if (bitmap->width < 1 || bitmap->height < 1 || !bitmap->plane[0]) return MRC_INVALID_PARAM;
  MDLOAD_CONTEXT* l = (MDLOAD_CONTEXT*)MMemAlloc(nullptr, sizeof(MDLOAD_CONTEXT));
  if (!l) return MRC_NO_MEMORY;
  // The bitmaps and the wrapper stay null until they are made, which release checks when it clears
  // a half-built context.
  memset(l, 0, sizeof *l);
  l->mgr = mgr;
  l->caller = l->target = bitmap;
  l->mode = o.mode;
  l->privateCopy = o.privateCopy;
  l->stripHeight = kStripRows;
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MRESULT rc = MdLoadDecoderCreate(mgr, stream, &l->codec);
  int32_t img[2] = {0, 0}, old = 0, bits = 0, planes = 0;
  if (!rc) rc = MCodec_GetProp(l->codec, MCODEC_PROP_IMAGE_SIZE, img, 8);
  if (!rc) rc = MCodec_GetProp(l->codec, MCODEC_PROP_NATIVE_COLOR, &old, 4);
  MCOLORID native = 0;
  if (!rc) {
    l->imageW = img[0];
    l->imageH = img[1];
    // The JPEG's samples stay full range: declaring them video range
    // (range 0) would stretch every colour.
    native = MdUtilsFormatOldColorID((MCOLORID_OLD)old, &l->h, &l->v, &bits, &planes);
  }
  if (!rc) rc = chooseTarget(l, o, reducedScale(o.scale, l->imageW, l->imageH, bitmap));
  // Other colour pairs ignore the request and decode straight to the bitmap's colour. They have no
  // strip, so the chroma tables are ignored as well.
  if (!rc && o.yuvStrips && isYuv(native) && is565(bitmap->colorID)) {
    l->strip = newBitmap(native, l->target->width, kStripRows, &rc);
    if (!l->strip && !rc) rc = MRC_NO_MEMORY;
  }
  if (!rc) rc = prepareDecoder(l, o, native);
  if (!rc && l->strip && (o.uTable || o.vTable)) {
    // Room for two tables of 256 four-byte entries, one entry for each luma value. The V table
    // starts at byte 1024 even when there is no U table.
    l->tableBlock = (uint8_t*)MMemAlloc(nullptr, 2048);
    if (!l->tableBlock) rc = MRC_NO_MEMORY;
    if (!rc) {
      l->uTable = o.uTable ? (int32_t*)l->tableBlock : nullptr;
      l->vTable = o.vTable ? (int32_t*)(l->tableBlock + 1024) : nullptr;
      if (o.uTable) memcpy(l->uTable, o.uTable, 1024);
      if (o.vTable) memcpy(l->vTable, o.vTable, 1024);
      l->tables = 1;
    }
  }
  if (rc) {
    release(l);
    return rc;
  }
  *o.stripCount = (l->target->height + kStripRows - 1) / kStripRows;
  *o.out = l;
  return MRC_OK;
}

// Shifts each chroma sample by the table entry of the luma sample at its top left. With a 100
// pixel wide target, h and v of 2 and 16 rows, that is 50 samples in each of 8 chroma rows, where
// sample k of row cy reads luma column 2k of row 2cy.
void applyTables(MDLOAD_CONTEXT* l, int32_t rows) {
  MBITMAP* s = l->strip;
  if (!l->tables || !planarYuv(s->colorID)) return;
  int32_t count = l->target->width / l->h;
  for (int32_t cy = 0, y = 0; y < rows; ++cy, y += l->v) {
    const uint8_t* luma = s->plane[0] + (intptr_t)y * s->pitch[0];
    if (l->uTable) s_AdjustInLineWithTable(s->plane[1] + (intptr_t)cy * s->pitch[1], luma, l->uTable, count, 0, 1, l->h);
    if (l->vTable) s_AdjustInLineWithTable(s->plane[2] + (intptr_t)cy * s->pitch[2], luma, l->vTable, count, 0, 1, l->h);
  }
}

// Decodes the next strip, either straight into the target or through the YUV strip. A height of 40
// gives strips of 16, 16 and 8 rows, matching the count of 3 that start reports.
MRESULT step(MDLOAD_CONTEXT* l) {
  MBITMAP* t = l->target;
  int32_t done = l->rowsDone, n = t->height - done < kStripRows ? t->height - done : kStripRows;
  if (n <= 0) return MRC_INVALID_PARAM;
  MRECT r = {0, done, t->width, done + n};
  // The region is in target rows, so it has to move down before each decode.
  MRESULT rc = MCodec_SetProp(l->codec, MCODEC_PROP_OUTPUT_REGION, &r, 16);
  if (rc) return rc;
  int32_t first = done, count = n;
  if (!l->strip) {
    int32_t hs = 1, vs = 1, bits = 8, planes = 1;
    MdUtilsFormatColorIDEx(t->colorID, &hs, &vs, &bits, &planes, nullptr);
    uint8_t* p[3] = {t->plane[0] + (intptr_t)done * t->pitch[0], nullptr, nullptr};
    // Chroma planes have fewer rows, so their offset is divided by the vertical subsampling: at
    // row 32 with vs 2 they start at row 16.
    for (int q = 1; planes == 3 && q < 3; ++q)
      p[q] = t->plane[q] ? t->plane[q] + (intptr_t)(done / vs) * t->pitch[q] : nullptr;
    rc = MdLoadDataCheck(l->codec, MCodec_DecodeScanlines(l->codec, p, t->pitch, &first, &count));
  } else {
    MBITMAP* s = l->strip;
    if ((rc = MdLoadDataCheck(l->codec, MCodec_DecodeScanlines(l->codec, s->plane, s->pitch, &first, &count))))
      return rc;
    applyTables(l, count);
    // The source is addressed in destination coordinates.
    uint8_t* src[3];
    // The strip holds target row `done` in its row 0, while the rectangle passed below starts at
    // `done`. The plane pointers are therefore moved back: at row 32 with v 2, by 32 luma rows and
    // 16 chroma rows.
    for (int q = 0; q < 3; ++q)
      src[q] = s->plane[q] ? MPlaneAt(s->plane[q], -(int64_t)(q ? done / l->v : done) * s->pitch[q]) : nullptr;
    rc = MPProcess(l->handle, t->plane, &r, t->pitch, src, s->pitch);
  }
  // Advances by the rows the decoder reported, not by those asked for, and not at all after a
  // failure.
  if (!rc) l->rowsDone += count;
  return rc;
}

// Whatever is not set here stays zero, so each variant switches on only what it needs.
StartOptions options(int32_t scale, int32_t mode, MDLOAD_CONTEXT** out, int32_t* count) {
  StartOptions o;
  memset(&o, 0, sizeof o);
  o.scale = scale;
  o.mode = mode;
  o.out = out;
  o.stripCount = count;
  return o;
}

}  // namespace

// The table needs 256 entries, as a luma byte is the index. Chroma 120 with a table entry of -130
// gives -10 and is stored as 0, since without the clamp the cast would wrap it to 246.
MRESULT s_AdjustInLineWithTable(uint8_t* chroma, const uint8_t* luma, const int32_t* table, int32_t count,
                                int32_t, int32_t chromaStep, int32_t lumaStep) {
  for (int32_t k = 0; k < count; ++k) {
    int32_t v = chroma[k * chromaStep] + table[luma[k * lumaStep]];
    chroma[k * chromaStep] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return MRC_OK;
}

// Decodes aside, so the caller's pixels normally stay as they were until End. Only when no
// descriptor can be allocated do the rows go directly into the bitmap.
MRESULT MdBitmapLoadStart(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap, int32_t scale,
                          int32_t mode, MDLOAD_CONTEXT** out, int32_t* stripCount) {
  StartOptions o = options(scale, mode, out, stripCount);
  o.intermediate = 1;
  o.privateCopy = 1;
  return start(mgr, stream, fileType, bitmap, o);
}

// Has neither intermediate nor private copy: each step writes into the caller's bitmap, and a load
// that breaks off leaves the earlier rows there.
MRESULT MdBitmapLoadStartEx(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap, int32_t scale,
                            int32_t mode, MDLOAD_CONTEXT** out, int32_t* stripCount, int32_t yuvStrips) {
  StartOptions o = options(scale, mode, out, stripCount);
  o.yuvStrips = yuvStrips;
  return start(mgr, stream, fileType, bitmap, o);
}

// Either table may be null, which leaves that chroma plane unchanged. The tables act only when YUV
// strips are in use.
MRESULT MdBitmapLoadStartExWithUVOffsetTable(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType,
                                             MBITMAP* bitmap, int32_t scale, int32_t mode,
                                             MDLOAD_CONTEXT** out, int32_t* stripCount, int32_t yuvStrips,
                                             const int32_t* uTable, const int32_t* vTable) {
  StartOptions o = options(scale, mode, out, stripCount);
  o.yuvStrips = yuvStrips;
  o.uTable = uTable;
  o.vTable = vTable;
  return start(mgr, stream, fileType, bitmap, o);
}

MRESULT MdBitmapLoadDoStep(MDLOAD_CONTEXT* l) {
  if (!l) return MRC_INVALID_PARAM;
  // Past the last strip: refused, the load stays for End.
  if (l->rowsDone >= l->target->height) return MRC_INVALID_PARAM;
  MRESULT rc = step(l);
  // After a failure the context is gone, so the caller must neither step again nor pass it to End.
  if (rc) release(l);
  return rc;
}

MRESULT MdBitmapLoadEnd(MDLOAD_CONTEXT* l) {
  if (!l) return MRC_OK;
  MRESULT rc = MRC_OK;
  MBITMAP* own = l->own;
  // A private copy is handed over only when all its rows are in, so ending early leaves the
  // caller's picture unchanged. The hand-over comes before release, which frees own.
  if (own && l->caller && (!l->privateCopy || l->rowsDone >= l->target->height)) {
    if (own->width != l->caller->width || own->height != l->caller->height)
      rc = MdLoadResample(l->mgr, own, l->caller);
    else
      rc = MdLoadCopyBitmap(l->caller, own);
  }
  release(l);
  return rc;
}

MRESULT MdBitmapLoadEx(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap, int32_t flag) {
  if (!stream || !mgr || !bitmap || !bitmap->colorID) return MRC_INVALID_PARAM;
  if (!fileType) {
    int32_t t = 0;
    MRESULT rc = MdGetImgFileFormat(mgr, stream, &t);
    if (rc) return rc;
    fileType = (uint32_t)t;
  }
  if (!flag || !is565(bitmap->colorID) || fileType != MFILEFORMAT_JPEG)
    return MdBitmapLoad(mgr, stream, fileType, bitmap);
  MDLOAD_CONTEXT* l = nullptr;
  int32_t steps = 0;
  StartOptions o = options(8, 2, &l, &steps);
  o.yuvStrips = 1;
  MRESULT rc = start(mgr, stream, fileType, bitmap, o);
  // A failing step has already released the load, so End is called only when all steps succeeded.
  for (int32_t k = 0; !rc && k < steps; ++k) rc = MdBitmapLoadDoStep(l);
  if (!rc) rc = MdBitmapLoadEnd(l);
  return rc;
}

MRESULT MdBitmapLoadEx2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bitmap, int32_t flag) {
  if (!path || !bitmap) return MRC_INVALID_PARAM;
  MSTREAM* s = MStreamOpenFromFileS(path, 1);
  if (!s) return MRC_OPEN_FAILED;
  MRESULT rc = MdBitmapLoadEx(mgr, s, fileType, bitmap, flag);
  MStreamClose(s);
  // The stepwise load returns its codes unfiltered, so they are converted here.
  return MdUtilConvertErrorCode(rc, g_dwLoadReturn, 6);
}
