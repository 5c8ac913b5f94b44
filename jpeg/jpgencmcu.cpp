// Input planes, colour conversion and the MCU loop of the encoder.
#include <array>

#include "jpeg/jpgenc_int.h"
#include "platform/mmem.h"

namespace {

// JFIF RGB -> YCbCr with 16 fraction bits, one table per term.
struct Rgb2Ycc {
  // A component is the sum of three entries shifted right by 16, one entry per colour. The luma
  // weights add up to 65536, so white gives 255. The chroma weights add up to 0, so grey leaves
  // just the offset in bcb, which gives 128.
  int32_t ry[256], gy[256], by[256], rcb[256], gcb[256], bcb[256], gcr[256],
      bcr[256];
};
constexpr Rgb2Ycc makeRgb2Ycc() {
  Rgb2Ycc t{};
  for (int32_t i = 0; i < 256; ++i) {
    t.ry[i] = 19595 * i;
    t.gy[i] = 38470 * i;
    // The rounding half sits in this one table, so it enters each luma sum once.
    t.by[i] = 7471 * i + 32768;
    t.rcb[i] = -11059 * i;
    t.gcb[i] = -21709 * i;
    // With 32768 as the rounding term pure blue would reach 256 and wrap to 0 as a byte. With
    // 32767 the sum is 8355840 + 8421375 = 16777215, which shifts down to 255.
    t.bcb[i] = 32768 * i + 8421375;  // (128 << 16) + 32767; also red -> Cr
    t.gcr[i] = -27439 * i;
    t.bcr[i] = -5329 * i;
  }
  return t;
}
constexpr Rgb2Ycc jpg_rgb2ycc_tbl = makeRgb2Ycc();

inline int32_t minOf(int32_t a, int32_t b) { return a < b ? a : b; }

// Indexed by e->scale: a coded block is rebuilt as 8, 4, 2 or 1 pixels square.
const JPG_IDCT_FN kRecon[4] = {JpgDQIDCT8_ARMV6, JpgDQIDCT4_ARMV6,
                               JpgDQIDCT2_ARMV6, JpgDQIDCT1};

// Codes one block already in e->coef, then band capture and reconstruction.
inline int32_t codeBlock(JPG_ENCODER* e, JpgEncComponent& cp, int32_t x, int32_t y) {
  int32_t r = JpgEncBlock_ARMV5(&e->bw, e->coef, &cp);
  if (r != JPG_OK) return r;
  if (e->band && e->bandRec) JpgEncMarkFisrtMCU(&e->bw, e->coef, e->bandRec);
  if (e->scale >= 0 && cp.thPtr) {
    // thShift 1 doubles the row pitch, for chroma that has a row of its own at every second
    // picture row.
    int32_t s = e->scale, p = cp.thPitch << cp.thShift;
    // Block position in samples becomes output position by the scale shift: x = 16 at scale 1
    // lands on output column 8.
    kRecon[s](cp.thPtr + p * (y >> s) + cp.step * (x >> s), e->coef, cp.step, p,
              cp.recon, cp.thShift, cp.lastPos, e->scratch);
  }
  return JPG_OK;
}

// Restart marker when due; the countdown then counts this MCU.
inline void restartCheck(JPG_ENCODER* e) {
  JpgBitWriter& bw = e->bw;
  if (bw.restartInterval == 0) return;
  // With interval 4 the countdown runs from 4 to 0 over MCUs 0-3, and the marker goes out ahead of
  // MCU 4. None is written after the last MCU, because the test comes before coding.
  if (bw.countdown == 0) JpgEncRestart(e);
  --bw.countdown;
}

// Codes an MCU that may reach past the valid samples. Each block is classed per axis as inside
// (0), touching or crossing the border (1) or outside (2), and the mode table turns the pair into
// direct transform, padded copy or flat fill.
int32_t edgeBlocks(JPG_ENCODER* e, int32_t col, int32_t row) {
  for (int32_t b = 0; b < e->blocksPerMcu; ++b) {
    const JpgEncBlockPos& bp = e->blocks[b];
    JpgEncComponent& cp = e->comp[bp.comp];
    int32_t x = bp.x + col * 8 * cp.h, y = bp.y + row * 8 * cp.v;
    int32_t w = cp.width > 0 ? cp.width : 1, l = cp.lines > 0 ? cp.lines : 1;
    int32_t hc = x + 8 < w ? 0 : x < w ? 1 : 2;
    int32_t vc = y + 8 < l ? 0 : y < l ? 1 : 2;
    int32_t mode = jpg_mcumode_tbl[hc + 3 * vc];
    if (mode == 0) {
      e->fdct(e->coef, cp.plane + cp.step * x + cp.pitch * y, cp.step, cp.pitch, cp.mult);
    } else {
      if (mode == 4) {
        // Nothing of the picture falls in this block, so plane memory is not read; 128 is
        // mid-grey.
        MMemSet(e->edge, 128, 64);
      } else {
        // The padding needs at least one valid column and row, so it relies on the mode table
        // sending blocks wholly outside to mode 4. With w = 20 and x = 16, vw is 4 and columns 4-7
        // repeat column 3.
        int32_t vw = minOf(8, w - x), vh = minOf(8, l - y);
        const uint8_t* src = cp.plane + cp.step * x + cp.pitch * y;
        for (int32_t r = 0; r < 8; ++r) {
          const uint8_t* s = src + cp.pitch * minOf(r, vh - 1);
          uint8_t* d = e->edge + 8 * r;
          for (int32_t c = 0; c < vw; ++c) d[c] = s[cp.step * c];
          for (int32_t c = vw; c < 8; ++c) d[c] = d[vw - 1];
        }
      }
      // The padded copy is packed, so step is 1 and pitch 8 whatever the input layout.
      e->fdct(e->coef, e->edge, 1, 8, cp.mult);
    }
    int32_t r = codeBlock(e, cp, x, y);
    if (r != JPG_OK) return r;
  }
  return JPG_OK;
}

// The fast path without border checks: it reads 8x8 samples per block directly from the planes, so
// the whole MCU must lie inside. JpgEncYCbCrMCU decides that through isEdge.
int32_t fullBlocks(JPG_ENCODER* e, int32_t col, int32_t row) {
  for (int32_t b = 0; b < e->blocksPerMcu; ++b) {
    const JpgEncBlockPos& bp = e->blocks[b];
    JpgEncComponent& cp = e->comp[bp.comp];
    int32_t x = bp.x + col * 8 * cp.h, y = bp.y + row * 8 * cp.v;
    e->fdct(e->coef, cp.plane + cp.step * x + cp.pitch * y, cp.step, cp.pitch, cp.mult);
    int32_t r = codeBlock(e, cp, x, y);
    if (r != JPG_OK) return r;
  }
  return JPG_OK;
}

// Tests the position in the image, not the col and row of the call. RGB input depends on this, as
// JpgEncRGBMCU passes 0, 0 for every MCU.
inline bool isEdge(const JPG_ENCODER* e) {
  return e->mcuX >= e->fullMcusPerRow || e->mcuY >= e->fullMcuRows;
}

// Chroma of a 2x2 (or smaller) group: mean of the pixels it has.
inline int32_t meanOf(int32_t sum, int32_t n) {
  // A group cut by the border holds 1, 2 or 4 pixels, never 3. The added half rounds to nearest: a
  // sum of 10 over 4 pixels gives 3.
  return n == 4 ? (sum + 2) >> 2 : n == 2 ? (sum + 1) >> 1 : sum;
}

inline void rgb565(const uint8_t* p, int32_t& r, int32_t& g, int32_t& b) {
  // Put together from bytes, low byte first, so src needs no alignment: 00 F8 is 0xF800, red 31.
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
  r = int32_t(v >> 11);
  g = int32_t((v >> 5) & 63);
  b = int32_t(v & 31);
}

// Fills the MCU's sample buffers from RGB pixels; fetch(x, y, r, g, b) reads
// the pixel at column x, row y of the MCU.
template <class Fetch>
void convertMcu(JPG_ENCODER* e, int32_t vw, int32_t vh, Fetch fetch) {
  const Rgb2Ycc& t = jpg_rgb2ycc_tbl;
  int32_t mw = 8 * e->hmax;
  uint8_t* yb = e->sampleBuf[0];
  int32_t ypitch = 8 * e->comp[0].h;
  // Chroma at full resolution, to be averaged below; 256 entries hold a 16x16 MCU, which is hmax =
  // vmax = 2.
  int32_t cb[256], cr[256];
  for (int32_t y = 0; y < vh; ++y)
    for (int32_t x = 0; x < vw; ++x) {
      int32_t r, g, b;
      fetch(x, y, r, g, b);
      yb[y * ypitch + x] = uint8_t((t.ry[r] + t.gy[g] + t.by[b]) >> 16);
      if (e->ncomp == 3) {
        cb[y * mw + x] = (t.rcb[r] + t.gcb[g] + t.bcb[b]) >> 16;
        cr[y * mw + x] = (t.bcb[r] + t.gcr[g] + t.bcr[b]) >> 16;
      }
    }
  // The extents now describe the sample buffers instead of the image, and edgeBlocks pads from
  // them. With vw = 5 and hmax = 2, luma has 5 valid columns and chroma with h = 1 has (5 + 1) / 2
  // = 3.
  e->comp[0].width = (vw * e->comp[0].h + e->hmax - 1) / e->hmax;
  e->comp[0].lines = (vh * e->comp[0].v + e->vmax - 1) / e->vmax;
  for (int32_t c = 1; c < e->ncomp; ++c) {
    JpgEncComponent& cp = e->comp[c];
    int32_t fx = e->hmax / cp.h, fy = e->vmax / cp.v;
    const int32_t* src = c == 1 ? cb : cr;
    cp.width = (vw * cp.h + e->hmax - 1) / e->hmax;
    cp.lines = (vh * cp.v + e->vmax - 1) / e->vmax;
    int32_t cpitch = 8 * cp.h;
    for (int32_t gy = 0; gy < cp.lines; ++gy)
      for (int32_t gx = 0; gx < cp.width; ++gx) {
        int32_t sum = 0, n = 0;
        for (int32_t dy = 0; dy < fy; ++dy)
          for (int32_t dx = 0; dx < fx; ++dx) {
            int32_t x = gx * fx + dx, y = gy * fy + dy;
            // Pixels past the valid part were never converted, so they must stay out of both sum
            // and count.
            if (x < vw && y < vh) {
              sum += src[y * mw + x];
              ++n;
            }
          }
        cp.plane[gy * cpitch + gx] = uint8_t(meanOf(sum, n));
      }
  }
}

// RGB565 with 4:2:0: luma per pixel, chroma from the top-left pixel of each
// 2x2 group; a partial MCU repeats its last valid column and row.
void convert565(const uint8_t* src, uint8_t* yb, uint8_t* cbb, uint8_t* crb,
                int32_t pitch, int32_t vw, int32_t vh) {
  for (int32_t y = 0; y < vh; ++y) {
    const uint8_t* s = src + y * pitch;
    for (int32_t x = 0; x < vw; ++x) {
      int32_t r, g, b;
      rgb565(s + 2 * x, r, g, b);
      // The weights take the raw 5/6/5 fields, with no widening first. White gives 616 * 31 + 600
      // * 63 + 232 * 31 = 64088, which is 250 after the shift.
      yb[y * 16 + x] = uint8_t((616 * r + 600 * g + 232 * b) >> 8);
      if (!(x & 1) && !(y & 1)) {
        cbb[(y >> 1) * 8 + (x >> 1)] = uint8_t(128 + 4 * b + ((-336 * (r + g)) >> 8));
        crb[(y >> 1) * 8 + (x >> 1)] =
            uint8_t(128 + 4 * r + ((-424 * g - 160 * b) >> 8));
      }
    }
    // Repeats the last valid sample, so vw must be at least 1; JpgEncRGB2YCbCr sees to that.
    for (int32_t x = vw; x < 16; ++x) yb[y * 16 + x] = yb[y * 16 + vw - 1];
  }
  // Rows are copied after the columns were filled, so the copied row is already 16 samples wide.
  for (int32_t y = vh; y < 16; ++y) MMemCpy(yb + y * 16, yb + (vh - 1) * 16, 16);
  // Rounded up, since an odd last column still supplies a chroma sample: vw = 5 gives 3.
  int32_t cw = (vw + 1) >> 1, ch = (vh + 1) >> 1;
  for (int32_t y = 0; y < ch; ++y)
    for (int32_t x = cw; x < 8; ++x) {
      cbb[y * 8 + x] = cbb[y * 8 + cw - 1];
      crb[y * 8 + x] = crb[y * 8 + cw - 1];
    }
  for (int32_t y = ch; y < 8; ++y) {
    MMemCpy(cbb + y * 8, cbb + (ch - 1) * 8, 8);
    MMemCpy(crb + y * 8, crb + (ch - 1) * 8, 8);
  }
}

}  // namespace

void JpgEncCSC_RGB565_YUV420_ARMV6(const uint8_t* src, uint8_t* y, uint8_t* cb,
                                   uint8_t* cr, int32_t pitch) {
  convert565(src, y, cb, cr, pitch, 16, 16);
}

void JpgEncCSC_RGB565_YUV420_LastMCU(const uint8_t* src, uint8_t* y,
                                     uint8_t* cb, uint8_t* cr, int32_t pitch,
                                     int32_t cols, int32_t rows) {
  convert565(src, y, cb, cr, pitch, cols, rows);
}

void JpgEncRGB2YCbCr(JPG_ENCODER* e, int32_t col, int32_t row) {
  int32_t mw = 8 * e->hmax, mh = 8 * e->vmax;
  // col and row count from the start of this call's data. A call width of 20 with 16-pixel MCUs
  // leaves 4 valid columns at col 1.
  int32_t vw = minOf(e->callWidth - col * mw, mw);
  int32_t vh = minOf(e->callLines - row * mh, mh);
  if (vw < 1) vw = 1;
  if (vh < 1) vh = 1;
  int32_t pitch = e->rgbPitch;
  if (e->format == JPGENC_FMT_RGB565) {
    const uint8_t* src = e->rgb[0] + row * mh * pitch + col * mw * 2;
    if (e->sampling == 0 && e->hmax == 2 && e->vmax == 2) {
      if (vw == 16 && vh == 16)
        JpgEncCSC_RGB565_YUV420_ARMV6(src, e->sampleBuf[0], e->sampleBuf[1],
                                      e->sampleBuf[2], pitch);
      else
        JpgEncCSC_RGB565_YUV420_LastMCU(src, e->sampleBuf[0], e->sampleBuf[1],
                                        e->sampleBuf[2], pitch, vw, vh);
      // Both routines fill the buffers completely, padding included, so the extents are set to
      // full blocks and edgeBlocks has nothing left to pad.
      for (int32_t c = 0; c < 3; ++c) {
        e->comp[c].width = 8 * e->comp[c].h;
        e->comp[c].lines = 8 * e->comp[c].v;
      }
      return;
    }
    // Other samplings: the 5/6/5 fields widened to 8 bits.
    convertMcu(e, vw, vh, [&](int32_t x, int32_t y, int32_t& r, int32_t& g, int32_t& b) {
      rgb565(src + y * pitch + 2 * x, r, g, b);
      // The top bits are repeated at the bottom so that full scale stays full scale: 31 becomes
      // 248 | 7 = 255, and 0 stays 0.
      r = r << 3 | r >> 2;
      g = g << 2 | g >> 4;
      b = b << 3 | b >> 2;
    });
    return;
  }
  // In RGB24 the three pointers lie one byte apart in the same rows, in the planar format they are
  // separate planes. One offset therefore serves all three.
  int32_t px = e->format == JPGENC_FMT_RGB24 ? 3 : 1;
  int32_t off = row * mh * pitch + col * mw * px;
  const uint8_t* rp = e->rgb[0] + off;
  const uint8_t* gp = e->rgb[1] + off;
  const uint8_t* bp = e->rgb[2] + off;
  convertMcu(e, vw, vh, [&](int32_t x, int32_t y, int32_t& r, int32_t& g, int32_t& b) {
    int32_t o = y * pitch + x * px;
    r = rp[o];
    g = gp[o];
    b = bp[o];
  });
}

int32_t JpgEncYCbCrLastMCU(JPG_ENCODER* e, int32_t col, int32_t row) {
  return edgeBlocks(e, col, row);
}

int32_t JpgEncYCbCrMCU(JPG_ENCODER* e, int32_t col, int32_t row) {
  // The restart check belongs before the edge decision, so that it runs exactly once per MCU on
  // either path.
  restartCheck(e);
  if (isEdge(e)) return JpgEncYCbCrLastMCU(e, col, row);
  return fullBlocks(e, col, row);
}

int32_t JpgEncRGBMCU(JPG_ENCODER* e, int32_t col, int32_t row) {
  JpgEncRGB2YCbCr(e, col, row);
  // The sample buffers hold just this MCU, hence position 0, 0.
  return JpgEncYCbCrMCU(e, 0, 0);
}

// Input here is quantised coefficients, 64 values of 16 bits per block, with the blocks of an MCU
// in coding order. Neither transform nor quantisation is applied.
int32_t JpgEncCoefMCU(JPG_ENCODER* e, int32_t col, int32_t row) {
  restartCheck(e);
  JpgEncComponent& c0 = e->comp[0];
  const uint8_t* base =
      c0.plane + 2 * (int64_t(col) * e->blocksPerMcu * 64 + int64_t(row) * c0.pitch);
  for (int32_t b = 0; b < e->blocksPerMcu; ++b) {
    MMemCpy(e->coef, base + 128 * b, 128);
    JpgEncComponent& cp = e->comp[e->blocks[b].comp];
    int32_t r = JpgEncBlock_ARMV5(&e->bw, e->coef, &cp);
    if (r != JPG_OK) return r;
    if (e->band && e->bandRec) JpgEncMarkFisrtMCU(&e->bw, e->coef, e->bandRec);
  }
  return JPG_OK;
}

// Binds the caller's planes to the components, first skipping firstLine
// image rows.
int32_t JpgEncSetPlanes(JPG_ENCODER* e, uint8_t** planes, const int32_t* pitches,
                        int32_t firstLine) {
  uint32_t f = e->format;
  if (f >= 17 && f <= 20) return JPG_ERR_UNSUPPORTED;
  int32_t p0 = pitches[0];
  uint8_t* base = planes[0] + int64_t(firstLine) * p0;
  JpgEncComponent* c = e->comp;
  auto packed = [&](int32_t o0, int32_t o1, int32_t o2, int32_t cpitch) {
    c[0].plane = base + o0;
    c[1].plane = base + o1;
    c[2].plane = base + o2;
    c[0].pitch = p0;
    c[1].pitch = c[2].pitch = cpitch;
  };
  switch (f) {
    case 0:
      c[0].plane = base;
      c[0].pitch = p0;
      break;
    case 1: case 2: case 3: case 4: case 21: case 22: {
      bool half = f == 1 || f == 3 || f == 21 || f == 22;
      for (int32_t k = 0; k < 3; ++k) {
        // Formats with half the chroma rows skip half as many of them: firstLine 16 skips 16 luma
        // rows but 8 chroma rows.
        int32_t skip = k && half ? firstLine / 2 : firstLine;
        c[k].plane = planes[k] + int64_t(skip) * pitches[k];
        c[k].pitch = pitches[k];
      }
      break;
    }
    case 6:
      c[0].plane = base;
      // JpgEncCoefMCU counts in 16-bit values, so the byte pitch is halved.
      c[0].pitch = p0 / 2;
      break;
    // The offsets are the byte places of Y, Cb and Cr in a group. With sampling 0 the doubled
    // chroma pitch takes chroma from every second row.
    case 7: packed(0, 1, 3, e->sampling == 0 ? 2 * p0 : p0); break;
    case 8: packed(1, 0, 2, e->sampling == 0 ? 2 * p0 : p0); break;
    case 9: packed(0, 3, 1, e->sampling == 0 ? 2 * p0 : p0); break;
    case 10: packed(1, 2, 0, e->sampling == 0 ? 2 * p0 : p0); break;
    // The two chroma components lie in alternate rows, one in the first row and the other in the
    // next, so each steps by two rows. firstLine must be even, or base would start on the other
    // component's row.
    case 11: packed(0, 1, p0 + 1, 2 * p0); break;
    case 12: packed(0, p0 + 1, 1, 2 * p0); break;
    case 13: packed(1, 0, p0, 2 * p0); break;
    case 14: packed(1, p0, 0, 2 * p0); break;
    case 15: packed(0, 1, 2, p0); break;
    case 5:
      for (int32_t k = 0; k < 3; ++k) e->rgb[k] = planes[k] + int64_t(firstLine) * pitches[k];
      // One pitch serves the three planes during conversion, so they need equal pitches.
      e->rgbPitch = p0;
      break;
    case 16:
      for (int32_t k = 0; k < 3; ++k) e->rgb[k] = base + k;
      e->rgbPitch = p0;
      break;
    case 23:
      e->rgb[0] = base;
      e->rgbPitch = p0;
      break;
    default:
      return JPG_ERR_UNSUPPORTED;
  }
  // RGB input goes through the sample buffers: the caller's pixels stay reachable through e->rgb,
  // while the components read the converted samples. The pitch of 8 * h must match the one
  // convertMcu writes with.
  if (e->layer == 3) {
    for (int32_t k = 0; k < e->ncomp; ++k) {
      c[k].plane = e->sampleBuf[k];
      c[k].pitch = 8 * c[k].h;
      c[k].step = 1;
    }
  }
  return JPG_OK;
}

void JpgEncSetCallExtent(JPG_ENCODER* e, int32_t width, int32_t lines) {
  e->callLines = lines;
  e->callWidth = width;
  for (int32_t c = 0; c < e->ncomp; ++c) {
    JpgEncComponent& cp = e->comp[c];
    if (e->layer == 3) {
      // RGB extents start as full blocks, because the conversion sets them for each MCU.
      cp.width = 8 * cp.h;
      cp.lines = 8 * cp.v;
    } else {
      // Rounded up per component: width 33 with h = 1 and hmax = 2 gives 17 samples.
      cp.width = int32_t((int64_t(width) * cp.h + e->hmax - 1) / e->hmax);
      cp.lines = (lines * cp.v + e->vmax - 1) / e->vmax;
    }
  }
}

int32_t JpgEncImage(JPG_ENCODER* e, int32_t width, int32_t lines) {
  int32_t mh = 8 * e->vmax;
  if (e->sizeUnknown) {
    // The frame header stores the height in 16 bits.
    if (int64_t(e->countedHeight) + lines > 65535) return JPG_ERR_INVALID_PARAM;
    e->countedHeight += lines;
    e->height = e->countedHeight;
  }
  e->fullMcuRows = e->height / mh;
  e->mcuRows = (e->height + mh - 1) / mh;
  int32_t left = e->height - e->mcuY * mh;  // image lines not yet coded
  if (left <= 0) return JPG_OK;
  // Coefficient input covers the rest of the image in one call, whatever lines says.
  if (e->layer == 1) lines = left;
  if (lines > left) lines = left;
  JpgEncSetCallExtent(e, width, lines);
  int32_t rows = (lines + mh - 1) / mh;
  for (int32_t c = 0; c < e->ncomp; ++c) {
    JpgEncComponent& cp = e->comp[c];
    // The output starts below the rows JpgEncAdvanceThumbnail has counted; a null thPtr makes
    // codeBlock skip reconstruction.
    cp.thPtr = e->scale >= 0 && cp.thBase ? cp.thBase + int64_t(cp.thRows) * cp.thPitch
                                          : nullptr;
  }
  JpgEncBuildBlockList(e);
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t col = 0; col < e->mcusPerRow; ++col) {
      JpgEncIdxUpdate(e);
      int32_t r = e->mcuFn(e, col, row);
      if (r != JPG_OK) return r;
      if (++e->mcuX >= e->mcusPerRow) {
        e->mcuX = 0;
        ++e->mcuY;
        // Reported after each finished MCU row; a nonzero answer from the callback stops the
        // encoding.
        if (e->progress && e->progress(int32_t(100 * int64_t(e->mcuY) /
                                               (e->mcuRows ? e->mcuRows : 1)),
                                       e->progressUser) != 0)
          return JPG_ERR_UNKNOWN;
      }
    }
  }
  if (e->progress && e->progress(100, e->progressUser) != 0) return JPG_ERR_UNKNOWN;
  return JPG_OK;
}

int32_t JpgEncSetThumbnail(JPG_ENCODER* e, uint8_t** planes, int32_t* pitches) {
  if (e->scale < 0) return JPG_OK;
  uint32_t f = e->format;
  int32_t p0 = pitches[0];
  // Chroma pitch of the output, where -1 stands for the caller's own pitches[c].
  int32_t cp;
  if ((f >= 1 && f <= 4) || f == 15 || f == 21 || f == 22)
    cp = -1;
  else if (f >= 11 && f <= 14)
    cp = 2 * p0;
  else if (f >= 7 && f <= 10)
    cp = p0;
  else
    return JPG_ERR_UNSUPPORTED;
  static constexpr int8_t kOff[16][3] = {
      {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
      {0, 0, 0}, {0, 1, 3}, {1, 0, 2}, {0, 3, 1}, {1, 2, 0}, {0, 1, -1},
      {0, -1, 1}, {1, 0, -2}, {1, -2, 0}, {0, 1, 2}};
  for (int32_t c = 0; c < e->ncomp; ++c) {
    JpgEncComponent& k = e->comp[c];
    k.thRows = 0;
    k.thShift = 0;
    // These formats must leave the loop before kOff is read, which has rows for formats 0 to 15
    // and no more.
    if ((f >= 1 && f <= 4) || f == 21 || f == 22) {
      k.thBase = planes[c];
      k.thPitch = pitches[c];
      continue;
    }
    int32_t o = kOff[f][c];
    // -1: next row + 1; -2: next row.
    k.thBase = planes[0] + (o == -1 ? p0 + 1 : o == -2 ? p0 : o);
    k.thPitch = c == 0 ? p0 : (cp < 0 ? pitches[c] : cp);
    // Chroma at half height is stretched over both rows of its pair: codeBlock doubles the pitch,
    // while thPitch stays one picture row.
    if (c > 0 && f >= 7 && f <= 10 && e->sampling == 0) k.thShift = 1;
  }
  return JPG_OK;
}

void JpgEncAdvanceThumbnail(JPG_ENCODER* e, int32_t lines) {
  if (e->scale < 0) return;
  // 32 coded lines at scale 1 are 16 output rows, and 8 for chroma where half is set. Formats 7-10
  // count full rows for chroma too, as their thPitch is a single picture row.
  int32_t l = lines >> e->scale;
  uint32_t f = e->format;
  // Chroma with half the rows: the vertically subsampled planar formats and
  // the line-interleaved ones, whose chroma rows step by two luma rows.
  bool half = f == 1 || f == 3 || f == 21 || f == 22 || (f >= 11 && f <= 14);
  for (int32_t c = 0; c < e->ncomp; ++c) {
    JpgEncComponent& k = e->comp[c];
    k.thRows += c > 0 && half ? l / 2 : l;
  }
}

// Codes req->count MCUs from data that starts at col 0, row 0, whatever the image position is; col
// returns to 0 when the image row ends.
int32_t JpgEncDataLayer(JPG_ENCODER* e, JPGENC_MCU_REQUEST* req) {
  int32_t col = 0, row = 0;
  for (; req->count > 0; --req->count) {
    if (e->mcuY >= e->mcuRows) break;
    JpgEncIdxUpdate(e);
    int32_t r = req->kind == 1   ? JpgEncCoefMCU(e, col, row)
                : req->kind == 2 ? JpgEncYCbCrMCU(e, col, row)
                                 : JpgEncRGBMCU(e, col, row);
    if (r != JPG_OK) return r;
    ++col;
    if (++e->mcuX >= e->mcusPerRow) {
      e->mcuX = 0;
      ++e->mcuY;
      col = 0;
      ++row;
    }
  }
  // The same count convention as JpgEncStreamLayer: -1 after a request served in full.
  --req->count;
  return JPG_OK;
}
