// Transparency loads (alpha merge of 32-bit decoded pixels into 16- and
// 24-bit targets) and the callback load through the decoder object.
#include <string.h>

#include "codec/mdimginfo.h"
#include "codec/mdload.h"
#include "codec/mdloadint.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"

namespace {

// d + ((a * (s - d)) >> 8) with an arithmetic shift.
inline int32_t blend(int32_t d, int32_t s, int32_t a) { return d + ((a * (s - d)) >> 8); }

// Source pixels carry alpha in byte 3, and swap exchanges bytes 0 and 2 for the opposite colour
// order. With d 100, s 200 and a 128 the result is 150. Alpha 255 needs its own case, because the
// shift would give 199 instead of 200.
void mergeRgb888(int32_t count, const uint8_t* src, uint8_t* dst, int32_t swap) {
  for (int32_t i = 0; i < count; ++i, src += 4, dst += 3) {
    int32_t a = src[3];
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) {
      int32_t s = src[swap ? 2 - c : c];
      dst[c] = (uint8_t)(a == 255 ? s : blend(dst[c], s, a));
    }
  }
}

// Widens each field to the top bits of a byte, blends there and cuts it back to 5, 6 and 5 bits.
// The low bits are left zero, so a full five-bit field counts as 248 and not 255.
void mergeRgb565(int32_t count, const uint8_t* src, uint8_t* dst, int32_t swap) {
  for (int32_t i = 0; i < count; ++i, src += 4, dst += 2) {
    int32_t a = src[3];
    if (a == 0) continue;
    uint16_t p;
    // Copied bytewise, as dst need not be aligned for a 16-bit access.
    memcpy(&p, dst, 2);
    int32_t d[3] = {(p & 0xF800) >> 8, (p & 0x07E0) >> 3, (p & 0x001F) << 3};
    // High five bits, green, low five bits.
    int32_t s[3] = {src[swap ? 0 : 2], src[1], src[swap ? 2 : 0]};
    for (int c = 0; c < 3; ++c) d[c] = a == 255 ? s[c] : blend(d[c], s[c], a);
    p = (uint16_t)(((d[0] << 8) & 0xF800) | ((d[1] << 3) & 0x07E0) | ((d[2] >> 3) & 0x1F));
    memcpy(dst, &p, 2);
  }
}

MRESULT set4(MCODEC* c, uint32_t id, int32_t v) { return MCodec_SetProp(c, id, &v, 4); }

// These targets have room for the decoded alpha, so transBody stores the pixels as they come
// instead of merging them.
bool is32(MCOLORID id) { return id == MCOLORID_ARGB8888 || id == MCOLORID_ABGR8888; }

// The returned descriptor owns the pixels and the caller frees them with MdBitmapFree. *rc has to
// be checked before the pixels are used.
MBITMAP makeTemp(MCOLORID id, int32_t w, int32_t h, MRESULT* rc) {
  MBITMAP t;
  memset(&t, 0, sizeof t);
  t.colorID = id;
  t.width = w;
  t.height = h;
  *rc = MdBitmapAlloc(&t);
  return t;
}

// How the picture will be decoded: its size and offset, line mode, pass count and whether it needs
// merging. The size has no default, so callers fill in the target's before they ask the decoder.
struct Frame {
  int32_t size[2];
  int32_t x = 0, y = 0, lineByLine = 0, transparent = 0, passes = 1;
};

// Must run after the output size is set, because PNG reads back the size the decoder settled on.
// The results for GIF and PNG may differ from the target's size, which later decides whether a
// temporary is needed.
MRESULT typeSetup(MCODEC* c, uint32_t type, Frame* f) {
  if (type == MFILEFORMAT_PNG) {
    int32_t n = 1, t = 0;
    // If the property is missing or not positive, the single pass from Frame stays.
    if (MCodec_GetProp(c, MCODEC_PROP_PASSES, &n, 4) == MRC_OK && n > 0) f->passes = n;
    uint8_t alpha = 0xFF;
    MCodec_SetProp(c, MCODEC_PROP_ALPHA, &alpha, 1);
    MRESULT rc = MCodec_GetProp(c, MCODEC_PROP_OUTPUT_SIZE, f->size, 8);
    if (MCodec_GetProp(c, MCODEC_PROP_TRANSPARENT, &t, 4) == MRC_OK) f->transparent = t != 0;
    return rc;
  }
  if (type == MFILEFORMAT_BMP) {
    uint8_t alpha = 0;
    MCodec_SetProp(c, MCODEC_PROP_ALPHA, &alpha, 1);
    set4(c, MCODEC_PROP_BMP_OPTION, 1);
  } else if (type == MFILEFORMAT_GIF) {
    MCODEC_GIF_FRAME g;
    MRESULT rc = MCodec_GetProp(c, MCODEC_PROP_GIF_FRAME, &g, (int32_t)sizeof g);
    if (rc) return rc;
    // Compares the frame with the requested size, so it has to come before the next line
    // overwrites that size with the frame's own.
    f->lineByLine = g.width > f->size[0] || g.height > f->size[1] ? 1 : g.interlaced;
    f->size[0] = g.width, f->size[1] = g.height, f->x = g.left, f->y = g.top;
    f->transparent = g.transparent != 0;
  } else if (type == MFILEFORMAT_ICO) {
    // Icons are treated as transparent without asking the decoder.
    f->transparent = 1;
  }
  return MRC_OK;
}

// The five paths by size and transparency.
MRESULT transBody(KOMG_HMGR mgr, MCODEC* c, uint32_t type, MBITMAP* work) {
  Frame f;
  f.size[0] = work->width;
  f.size[1] = work->height;
  MRESULT rc = MRC_OK;
  if (type == MFILEFORMAT_JPEG) {
    MRECT all = {0, 0, work->width, work->height};
    rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_REGION, &all, 16);
  }
  if (!rc) rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_SIZE, f.size, 8);
  if (!rc) rc = set4(c, MCODEC_PROP_RESAMPLE_MODE, 2);
  if (!rc) rc = typeSetup(c, type, &f);
  if (rc) return rc;
  bool same = f.size[0] == work->width && f.size[1] == work->height;
  // No merge is needed when the image is opaque or the target is 32-bit. Otherwise the pixels are
  // decoded as ARGB8888 so that their alpha is still there for the merge. This is known only after
  // typeSetup, which is why the output colour is set last.
  bool plain = !f.transparent || is32(work->colorID);
  MCOLORID decodeAs = plain ? work->colorID : MCOLORID_ARGB8888;
  if ((rc = set4(c, MCODEC_PROP_OUTPUT_COLOR, (int32_t)MdUtilPixelFormatNew2Old(decodeAs)))) return rc;
  if (same && plain) return s_Decode_Trans(c, f.passes, f.lineByLine, f.size[0], f.size[1], work, f.x, f.y, 0, 0);
  // Merges each line into the bitmap as it is decoded, without a temporary. Line mode is forced to
  // 1, whatever the frame asked for, since s_Decode_Trans merges only in that mode.
  if (same && type == MFILEFORMAT_GIF)
    return s_Decode_Trans(c, f.passes, 1, f.size[0], f.size[1], work, f.x, f.y, 1, MCOLORID_ARGB8888);
  // From here the picture is decoded aside. Opaque pictures are then resampled into the bitmap,
  // and transparent ones merged, directly if the size already fits.
  MBITMAP temp = makeTemp(decodeAs, f.size[0], f.size[1], &rc);
  if (rc) return rc;
  rc = s_Decode_Trans(c, f.passes, f.lineByLine, f.size[0], f.size[1], &temp, f.x, f.y, 0, 0);
  if (!rc && plain) {
    rc = MdLoadResample(mgr, &temp, work);
  } else if (!rc && same) {
    rc = s_MergerBuffer(work->width, work->height, work->plane[0], work->colorID, work->pitch[0], temp.plane[0],
                        MCOLORID_ARGB8888, temp.pitch[0]);
  } else if (!rc) {
    // The merge works pixel by pixel against the bitmap's existing content, so the picture has to
    // be brought to the bitmap's size first, with its alpha still in place.
    MBITMAP scaled = makeTemp(MCOLORID_ARGB8888, work->width, work->height, &rc);
    if (!rc) rc = MdLoadResample(mgr, &temp, &scaled);
    if (!rc)
      rc = s_MergerBuffer(work->width, work->height, work->plane[0], work->colorID, work->pitch[0],
                          scaled.plane[0], MCOLORID_ARGB8888, scaled.pitch[0]);
    MdBitmapFree(&scaled);
  }
  MdBitmapFree(&temp);
  return rc;
}

// Strips of the decoder object with the caller's callback.
struct Strips {
  MDLOAD_CALLBACK callback;
  int32_t user;
  // 0 goes on; otherwise the end of the load with *result.
  bool report(int32_t status, int32_t value, MRESULT* result) {
    // Without a callback nothing can stop the load here.
    if (!callback) return false;
    int32_t stop = 0;
    int32_t r = callback(status, value, user, &stop);
    // A callback that sets stop but returns 0 ends the load with MRC_OK, so the rows decoded so
    // far are kept as a success.
    if (!r && !stop) return false;
    *result = r;
    return true;
  }
};

// Decodes in one of two ways. A picture at offset 0 without line mode goes directly into the
// bitmap's planes, and all others go through a one-line buffer that is clipped to the bitmap. The
// first way can fill three planes, the second only plane 0.
MRESULT s_MIDec(MIDEC* d, int32_t passes, int32_t lineByLine, int32_t lineWidth, int32_t lineCount, MBITMAP* bmp,
                int32_t x, int32_t y, uint32_t type, Strips cb) {
  if (!bmp) return MRC_INVALID_PARAM;
  if (passes < 1) return MRC_FAILED;
  int32_t hs = 1, vs = 1, bits = 8, planes = 1;
  MdUtilsFormatColorIDEx(bmp->colorID, &hs, &vs, &bits, &planes, nullptr);
  MRESULT rc = MRC_OK;
  if (!lineByLine && !x && !y) {
    for (int32_t pass = 0; pass < passes; ++pass) {
      // Types other than BMP and JPEG are decoded whole in one call per pass, so the callback is
      // not called for them on this path.
      if (type != MFILEFORMAT_BMP && type != MFILEFORMAT_JPEG) {
        int32_t first = 0, count = lineCount;
        if ((rc = MIDec_Scanlines(d, bmp->plane, bmp->pitch, &first, &count))) return rc;
        continue;
      }
      for (int32_t done = 0; done < lineCount;) {
        uint8_t* p[3] = {bmp->plane[0] + (intptr_t)done * bmp->pitch[0], nullptr, nullptr};
        for (int q = 1; planes == 3 && q < 3; ++q)
          p[q] = bmp->plane[q] ? bmp->plane[q] + (intptr_t)(done / vs) * bmp->pitch[q] : nullptr;
        // 100 lines arrive as strips of 32, 32, 32 and 4.
        int32_t first = done, count = lineCount - done < 32 ? lineCount - done : 32;
        rc = MIDec_Scanlines(d, p, bmp->pitch, &first, &count);
        if (rc && !cb.callback) return rc;
        // A failed strip is reported with status 2 and its code, a good one with the rows done so
        // far. When the callback ends the load, its own return value replaces rc.
        if (rc ? cb.report(2, rc, &rc) : cb.report(1, done + count, &rc)) return rc;
        // A failed strip the callback let pass still moves on.
        done += rc || count <= 0 ? (lineCount - done < 32 ? lineCount - done : 32) : count;
        rc = MRC_OK;
      }
    }
    return rc;
  }
  // Rounds a line up to whole 32-bit words: 101 pixels of 24 bits need 303 bytes and get 304. The
  // sum is 64-bit so that a great width is refused below instead of overflowing.
  int64_t lineBytes = ((int64_t)bits * lineWidth + 31) / 32 * 4;
  if (lineBytes <= 0 || lineBytes > INT32_MAX) return MRC_INVALID_PARAM;
  uint8_t* buffer = (uint8_t*)MMemAlloc(nullptr, (uint32_t)lineBytes);
  if (!buffer) return MRC_NO_MEMORY;
  // Clips the frame to the bitmap. A frame 60 wide at x 70 in a bitmap 100 wide keeps 30 columns,
  // and the rest of each line is decoded but dropped.
  int32_t keepRows = bmp->height - y < lineCount ? bmp->height - y : lineCount;
  int32_t keepCols = bmp->width - x < lineWidth ? bmp->width - x : lineWidth;
  for (int32_t k = 1; k <= lineCount && !rc; ++k) {
    uint8_t* p[3] = {buffer, nullptr, nullptr};
    int32_t pitch[3] = {(int32_t)lineBytes, 0, 0}, row = k - 1, one = 1;
    // The row goes in as k - 1 and is read again after the call, so the line is stored at the row
    // the decoder names. The callback still gets the running count k.
    if ((rc = MIDec_Scanlines(d, p, pitch, &row, &one))) break;
    if (cb.report(1, k, &rc)) break;
    if (row >= 0 && row < keepRows && keepCols > 0)
      memcpy(bmp->plane[0] + (intptr_t)(y + row) * bmp->pitch[0] + (intptr_t)x * (bits / 8), buffer,
             (size_t)keepCols * (bits / 8));
  }
  MMemFree(nullptr, buffer);
  return rc;
}

// Prepares the decoder object by type, then decodes into the bitmap, or into a temporary that is
// resampled when the sizes differ.
MRESULT callbackBody(KOMG_HMGR mgr, MIDEC* d, uint32_t type, MBITMAP* bmp, Strips cb) {
  // The decoder object takes the bitmap's colour ID as it is, without the conversion that the
  // MCodec calls use.
  MRESULT rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_COLOR, &bmp->colorID, 4);
  Frame f;
  f.size[0] = bmp->width;
  f.size[1] = bmp->height;
  if (!rc) rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, f.size, 8);
  // A GIF frame may cover only part of the picture, so the area around it gets a defined fill
  // before decoding.
  if (!rc && type == MFILEFORMAT_GIF) rc = s_SetMBITMAP(0xFF, bmp);
  if (!rc && type == MFILEFORMAT_PNG) {
    int32_t n = 1;
    if (MIDec_GetProp(d, MCODEC_PROP_PASSES, &n, 4) == MRC_OK && n > 0) f.passes = n;
    uint8_t alpha = 0xFF;
    MIDec_SetProp(d, MCODEC_PROP_ALPHA, &alpha, 1);
    rc = MIDec_GetProp(d, MCODEC_PROP_OUTPUT_SIZE, f.size, 8);
  } else if (!rc && type == MFILEFORMAT_BMP) {
    uint8_t alpha = 0;
    int32_t one = 1;
    MIDec_SetProp(d, MCODEC_PROP_ALPHA, &alpha, 1);
    MIDec_SetProp(d, MCODEC_PROP_BMP_OPTION, &one, 4);
  }
  if (!rc && type == MFILEFORMAT_GIF) {
    MCODEC_GIF_FRAME g;
    if ((rc = MIDec_GetProp(d, MCODEC_PROP_GIF_FRAME, &g, (int32_t)sizeof g)) == MRC_OK) {
      f.lineByLine = f.size[0] <= g.width || f.size[1] <= g.height ? 1 : g.interlaced;
      f.size[0] = g.width, f.size[1] = g.height, f.x = g.left, f.y = g.top;
    }
  }
  if (rc) return rc;
  if (f.size[0] == bmp->width && f.size[1] == bmp->height)
    return s_MIDec(d, f.passes, f.lineByLine, f.size[0], f.size[1], bmp, f.x, f.y, type, cb);
  MBITMAP temp = makeTemp(bmp->colorID, f.size[0], f.size[1], &rc);
  if (rc) return rc;
  if (type == MFILEFORMAT_GIF) s_SetMBITMAP(0xFF, &temp);
  // With a temporary, the callback counts rows of the decoded picture, not of the caller's bitmap,
  // and the bitmap is filled only after the last report.
  rc = s_MIDec(d, f.passes, f.lineByLine, f.size[0], f.size[1], &temp, f.x, f.y, type, cb);
  if (!rc) rc = MdLoadResample(mgr, &temp, bmp);
  MdBitmapFree(&temp);
  return rc;
}

}  // namespace

MRESULT s_MergerLine(int32_t count, uint8_t* dst, MCOLORID dstColour, const uint8_t* src, MCOLORID srcColour) {
  if (!dst || !src || srcColour != MCOLORID_ARGB8888) return MRC_INVALID_PARAM;
  switch (dstColour) {
    case MCOLORID_RGB888: mergeRgb888(count, src, dst, 0); return MRC_OK;
    case MCOLORID_BGR888: mergeRgb888(count, src, dst, 1); return MRC_OK;
    case MCOLORID_RGB565: mergeRgb565(count, src, dst, 0); return MRC_OK;
    case MCOLORID_BGR565: mergeRgb565(count, src, dst, 1); return MRC_OK;
    default: return MRC_INVALID_PARAM;
  }
}

// Null buffers are passed on as null, without adding an offset, so that s_MergerLine refuses them.
// A height of 0 returns MRC_OK without any check of the other arguments.
MRESULT s_MergerBuffer(int32_t width, int32_t height, uint8_t* dst, MCOLORID dstColour, int32_t dstPitch,
                       const uint8_t* src, MCOLORID srcColour, int32_t srcPitch) {
  for (int32_t y = 0; y < height; ++y) {
    MRESULT rc = s_MergerLine(width, dst ? dst + (intptr_t)y * dstPitch : nullptr, dstColour,
                              src ? src + (intptr_t)y * srcPitch : nullptr, srcColour);
    if (rc) return rc;
  }
  return MRC_OK;
}

MRESULT MdBitmapLoadWithTransColor(KOMG_HMGR mgr, MSTREAM* stream, uint32_t type, MBITMAP* bitmap) {
  if (!stream || !mgr || !bitmap || !bitmap->colorID) return MRC_INVALID_PARAM;
  if (!type) {
    int32_t t = 0;
    MRESULT rc = MdGetImgFileFormat(mgr, stream, &t);
    if (rc) return rc;
    type = (uint32_t)t;
  }
  if (!MdUtils_bSupportedFileFormat(type)) return MRC_INVALID_PARAM;
  // YUV targets are open to JPEG only.
  if (type != MFILEFORMAT_JPEG && (bitmap->colorID >> 28) == 5) return MRC_UNSUPPORTED;
  int32_t at = MStreamTell(stream);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MCODEC* c = nullptr;
  MRESULT rc = MdLoadDecoderCreate(mgr, stream, &c);
  int32_t img[2] = {0, 0};
  if (!rc) rc = MCodec_GetProp(c, MCODEC_PROP_IMAGE_SIZE, img, 8);
  LoadTarget target;
  if (!rc) rc = target.open(bitmap, img[0], img[1]);
  MBITMAP work;
  if (!rc) {
    // A copy of the descriptor that shares the pixels, so its colour can be changed below without
    // touching the caller's bitmap.
    work = *target.work();
    // Bytes 0 and 2 exchanged at the end.
    if (bitmap->colorID == MCOLORID_BGRA8888) work.colorID = MCOLORID_ARGB8888;
    rc = transBody(mgr, c, type, &work);
  }
  if (!rc && bitmap->colorID == MCOLORID_BGRA8888) {
    // Works on the shared pixels before close, so a picture decoded aside is already in the
    // caller's byte order when it is copied.
    for (int32_t y = 0; y < work.height; ++y)
      for (uint8_t *p = work.plane[0] + (intptr_t)y * work.pitch[0], *e = p + (intptr_t)work.width * 4; p < e; p += 4) {
        uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
      }
  }
  MCodec_Destroy(c);
  // Closing comes after the decoder is gone and before the filter, so a failed copy is also
  // converted. The stream then returns to the position taken above.
  rc = MdLoadFilter(target.close(rc));
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, at);
  return rc;
}

MRESULT MdBitmapLoadWithTransColor2(KOMG_HMGR mgr, const char* path, uint32_t type, MBITMAP* bitmap) {
  if (!path || !bitmap) return MRC_INVALID_PARAM;
  MSTREAM* s = MStreamOpenFromFileS(path, 1);
  if (!s) return MRC_OPEN_FAILED;
  MRESULT rc = MdBitmapLoadWithTransColor(mgr, s, type, bitmap);
  MStreamClose(s);
  return MdLoadFilter(rc);
}

MRESULT MdUtilsLoadWithCallBack(KOMG_HMGR mgr, MSTREAM* stream, uint32_t type, MBITMAP* bitmap,
                                MDLOAD_CALLBACK callback, int32_t user) {
  if (!stream || !bitmap) return MRC_INVALID_PARAM;
  if (!type) {
    int32_t t = 0;
    MRESULT rc = MdGetImgFileFormat(mgr, stream, &t);
    if (rc) return rc;
    type = (uint32_t)t;
  }
  // The decoder object also takes these two vector types, which the raster check alone would
  // refuse.
  bool vector = type == MFILEFORMAT_SVG || type == MFILEFORMAT_SWF;
  if (!MdUtils_bSupportedFileFormat(type) && !vector) return MRC_INVALID_PARAM;
  if (type != MFILEFORMAT_JPEG && (bitmap->colorID >> 28) == 5) return MRC_UNSUPPORTED;
  int32_t at = MStreamTell(stream);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MIDEC* d = nullptr;
  MRESULT rc = MIDec_Create(mgr, stream, type, &d);
  int32_t img[2] = {0, 0};
  if (!rc) rc = MIDec_GetProp(d, MCODEC_PROP_IMAGE_SIZE, img, 8);
  LoadTarget target;
  if (!rc) rc = target.open(bitmap, img[0], img[1]);
  if (!rc) rc = callbackBody(mgr, d, type, target.work(), Strips{callback, user});
  MIDec_Destroy(d);
  // A non-zero return of the callback arrives here as rc, so it undoes the target and passes the
  // filter just as a decoder failure does.
  rc = MdLoadFilter(target.close(rc));
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, at);
  return rc;
}

MRESULT MdUtilsLoad2WithCallBack(KOMG_HMGR mgr, const char* path, uint32_t type, MBITMAP* bitmap,
                                 MDLOAD_CALLBACK callback, int32_t user) {
  if (!path || !bitmap) return MRC_INVALID_PARAM;
  MSTREAM* s = MStreamOpenFromFileS(path, 1);
  // Returned as it is, without passing the filter below.
  if (!s) return MRC_OPEN_FAILED;
  MRESULT rc = MdUtilsLoadWithCallBack(mgr, s, type, bitmap, callback, user);
  MStreamClose(s);
  return MdLoadFilter(rc);
}
