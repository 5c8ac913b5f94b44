// Filter state, kernels, streaming Sobel and box filters, threshold and the
// Gaussian pyramid step.
#include "imaging/cmfilter.h"

#include <cstring>

// Filters images in horizontal bands, thresholds 32-bit arrays and halves 8-bit images. The init
// routines build one memory block holding the state header, ring rows, row pointers and kernel
// copy. Each streaming call checks that state, decodes its band flag and hands a row pass and a
// column pass to a shared three-row driver. The ring and its phase survive between calls, so the
// bands of one image must go top to bottom through the same state, and output lags input by a row
// until the last band. The pyramid routines keep nothing between calls and work in a buffer from
// the caller.
static_assert(sizeof(cmFilterState) == 17 * 4, "the filter state is 17 words");

namespace {

// A result of 0 marks an unknown data type, which the allocator turns into CM_STS_TYPE.
int32_t elementBytes(int32_t dataType) {
  switch (dataType) {
    case CM_FT_8U: return 1;
    case CM_FT_16S: return 2;
    case CM_FT_32S: case CM_FT_32F: return 4;
    default: return 0;
  }
}

// Band flags as (starts an image, ends an image); false for unknown flags.
bool bandEnds(int32_t band, bool threeIsWhole, bool& begin, bool& end) {
  switch (band) {
    case CM_BAND_WHOLE: begin = end = true; return true;
    case CM_BAND_FIRST: begin = true; end = false; return true;
    case CM_BAND_LAST: begin = false; end = true; return true;
    // Flag 3 depends on the caller: a whole image for the Sobel filter, a middle band for the box
    // filter.
    case 3: begin = end = threeIsWhole; return true;
    case CM_BAND_MIDDLE: begin = end = false; return true;
    default: return false;
  }
}

// Three-row vertical stream over the state's ring. horz(i, ring row) filters
// input row i along the row; vert(above, at, below, k) writes output row k.
// The row above the first and below the last repeat that row.
template <class Horz, class Vert>
int32_t stream3(cmFilterState* st, int32_t rowsIn, bool begin, bool end, Horz horz,
                Vert vert) {
  uint8_t** ring = st->ringRows;
  // Phase 0 means no row is held, 1 means the first row sits in ring[1], and 2 means the last two
  // rows sit in ring[0] and ring[1]. A starting band drops whatever an earlier image left.
  if (begin) st->ringPhase = 0;
  int32_t out = 0;
  for (int32_t i = 0; i < rowsIn; ++i) {
    if (st->ringPhase == 0) {
      horz(i, ring[1]);
      st->ringPhase = 1;
      continue;
    }
    // The input row reaches the ring before an output row of the same or lower index is written.
    // That lets the detector run the box filter with one buffer and one step as both source and
    // destination.
    horz(i, ring[2]);
    vert(st->ringPhase == 1 ? ring[1] : ring[0], ring[1], ring[2], out++);
    // Rotating the pointers ages the rows without copying them and recycles the oldest one's
    // storage. The order lives in the state, so the next band continues from it.
    uint8_t* t = ring[0];
    ring[0] = ring[1];
    ring[1] = ring[2];
    ring[2] = t;
    st->ringPhase = 2;
  }
  // The held-back row comes out here with itself as the row below. Ten rows in a first band give 9
  // outputs, but 7 rows in a last band give 8, so the destination needs room for one row more than
  // the input.
  if (end && st->ringPhase != 0) {
    vert(st->ringPhase == 1 ? ring[1] : ring[0], ring[1], ring[1], out++);
    st->ringPhase = 0;
  }
  return out;
}

// Validates a streaming call against what the state's ring can hold.
int32_t checkStream(const void* src, const void* dst, const cmSize* size,
                    const cmFilterState* st, int64_t ringBytesPerPixel) {
  if (!src || !dst || !size || !st) return CM_STS_NULL;
  // Height 0 is accepted: a last band without new rows still flushes the row held in the ring.
  if (size->width <= 0 || size->height < 0 || size->width > st->width) return CM_STS_BAD_SIZE;
  // The driver uses three ring rows, and each must hold a full filtered row. A one-channel 32-bit
  // state of width 100 and kernel width 3 has a stride of 480 bytes, so a box call needing 100 *
  // 12 = 1200 is refused.
  if (st->kernelHeight < 3 || !st->ringRows ||
      size->width * ringBytesPerPixel > st->rowStride)
    return CM_STS_BAD_ARG;
  return CM_STS_OK;
}

// Mirrors an index about the edge sample without repeating it: for n = 5, -1 becomes 1 and 5
// becomes 3. Tiny sizes can need several bounces, as 3 with n = 2 goes to -1 and then 1. With n =
// 1 the bouncing would not end, hence the early return.
int32_t reflect101(int32_t i, int32_t n) {
  if (n <= 1) return 0;
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
  return i;
}

// 1 4 6 4 1 sums of one source row at the even columns 2x, x in [x0, x1).
void pyrRow(const uint8_t* s, int32_t w, int32_t x0, int32_t x1, int32_t* out) {
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t c = 2 * x;
    // With w = 8, columns 2 and 4 have all five taps inside the row; 0 and 6 take the mirrored
    // path.
    if (c >= 2 && c + 2 < w) {
      out[x - x0] = s[c - 2] + 4 * (s[c - 1] + s[c + 1]) + 6 * s[c] + s[c + 2];
    } else {
      // The centre is mirrored too, since the border routine takes the destination width from its
      // caller and 2x may pass the last column.
      out[x - x0] = s[reflect101(c - 2, w)] + 4 * (s[reflect101(c - 1, w)] + s[reflect101(c + 1, w)]) +
                    6 * s[reflect101(c, w)] + s[reflect101(c + 2, w)];
    }
  }
}

// Destination pixels [x0, x1) x [y0, y1) of the reduction of a w x h source.
// `ring` holds six rows of x1 - x0 horizontal sums, keyed by source row.
void pyrRegion(const uint8_t* src, int32_t srcStep, int32_t w, int32_t h, uint8_t* dst,
               int32_t dstStep, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t* ring) {
  const int32_t n = x1 - x0;
  if (n <= 0 || y1 <= y0 || w <= 0 || h <= 0) return;
  // -1 marks an empty slot. The ring starts empty on each call, so calls with different column
  // ranges can share one buffer.
  int32_t slotRow[6] = {-1, -1, -1, -1, -1, -1};
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t* hs[5];
    // The five rows lie within 2y - 2 .. 2y + 2 after reflection: distinct slots.
    for (int32_t b = 0; b < 5; ++b) {
      const int32_t r = reflect101(2 * y + b - 2, h);
      // Neighbouring output rows share source rows, so sums are reused. Output row 1 reads rows 0
      // to 4 and output row 2 reads 2 to 6; row 6 then replaces row 0 in slot 0 while rows 2 to 4
      // stay.
      const int32_t slot = r % 6;
      if (slotRow[slot] != r) {
        pyrRow(src + static_cast<intptr_t>(r) * srcStep, w, x0, x1, ring + slot * n);
        slotRow[slot] = r;
      }
      hs[b] = ring + slot * n;
    }
    uint8_t* d = dst + static_cast<intptr_t>(y) * dstStep;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t v = hs[0][i] + 4 * (hs[1][i] + hs[3][i]) + 6 * hs[2][i] + hs[4][i];
      // The weights total 16 in each direction, 256 together, and 128 rounds to nearest. A flat
      // 255 area gives (65280 + 128) >> 8 = 255, so no clamp is needed.
      d[x0 + i] = static_cast<uint8_t>((v + 128) >> 8);
    }
  }
}

// Rounds up to a 4-byte boundary for the 32-bit sums, which can use up 3 bytes of the caller's
// buffer.
int32_t* ringOf(uint8_t* buffer) {
  return reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(buffer) + 3) & ~uintptr_t{3});
}

}  // namespace

// Clears *state before the remaining checks, so a failed call leaves null there instead of a stale
// pointer. On success the caller owns the block and releases it with ZELKicmFilterFree.
int32_t ZELKicmFilterInitAlloc(MHandle context, int32_t width, int32_t dataType,
                               int32_t channels, cmSize kernelSize, cmPoint anchor,
                               const int32_t* kernel, uint32_t kernelFlags,
                               cmFilterState** state) {
  if (!state) return CM_STS_NULL;
  *state = nullptr;
  if (width <= 0) return CM_STS_BAD_SIZE;
  const int32_t e = elementBytes(dataType);
  if (!e) return CM_STS_TYPE;
  if (channels < 1 || channels > 4) return CM_STS_CHANNEL_RANGE;
  if (kernelSize.width <= 0 || kernelSize.height <= 0) return CM_STS_BAD_SIZE;
  // The unsigned comparison also rejects negative anchors, since -1 becomes 4294967295.
  if (uint32_t(anchor.x) >= uint32_t(kernelSize.width) ||
      uint32_t(anchor.y) >= uint32_t(kernelSize.height))
    return CM_STS_OUT_OF_RANGE;

  const int64_t kw = kernelSize.width, kh = kernelSize.height, n = channels;
  // Layout 1 stores kw row coefficients followed by kh column coefficients, 2 stores one mask byte
  // per entry, and other values store the full kw * kh matrix.
  const uint32_t layout = (kernelFlags >> 16) & 0xF;
  // Computed in 64 bits so that a huge width cannot overflow before the size limit below is
  // applied. Rounding to 4 keeps the row pointers stored behind the rows aligned.
  const int64_t rowStride = ((int64_t{width} + kw + 17) * n * e + 3) & ~int64_t{3};
  const int64_t m = dataType == CM_FT_8U ? 1 : 2;
  const int64_t kernelBytes = !kernel ? 0
                              : layout == 1 ? (kw + kh) * e
                              : layout == 2 ? (kw + 1) * kh * 2
                                            : kw * kh * e;
  // For width 100, 16-bit, one channel and a separable 3 x 3 kernel, the stride is 240 and this
  // gives 1312 bytes. Rows start at 72, pointers at 1272 and the kernel at 1284, ending at 1296.
  // The 4 and the 68 count pointers and header at 32-bit size, which the assertion at the top
  // guards.
  const int64_t bytes =
      ((kh + m) * (rowStride + 4) + kw * n * e + 68 + kernelBytes + 7) & ~int64_t{3};
  if (bytes > 0x40000000) return CM_STS_NO_MEMORY;
  uint8_t* block = static_cast<uint8_t*>(ZELKcmAlloc(context, uint32_t(bytes)));
  if (!block) return CM_STS_NO_MEMORY;
  // Fields not set below rely on this: without a kernel, both kernel pointers stay null.
  std::memset(block, 0, size_t(bytes));

  // Header, kh + m ring rows, kh row pointers, kernel copy: this always fits
  // in `bytes` (the slack is at least 1 byte, for 4-byte elements).
  cmFilterState* st = reinterpret_cast<cmFilterState*>(block);
  st->kernelWidth = kernelSize.width;
  st->kernelHeight = kernelSize.height;
  st->anchorX = anchor.x;
  st->anchorY = anchor.y;
  st->kernelFlags = kernelFlags;
  st->scale = 1.0f;
  st->width = width;
  st->dataType = dataType;
  st->channels = channels;
  st->rowStride = int32_t(rowStride);
  st->ringPhase = 0;
  // Rounds down to a multiple of four elements, yet stays at least 68 + anchor.x * n * e, so the
  // header is never overlapped and anchor.x pixels fit in front of the first row. The mask works
  // because e is 1, 2 or 4.
  const int64_t rowOffset = (int64_t{anchor.x} * n * e + 4 * e + 67) & ~int64_t{4 * e - 1};
  st->rows = block + rowOffset;
  st->spareRow = st->rows + kh * rowStride;
  st->ringRows = reinterpret_cast<uint8_t**>(st->rows + (kh + m) * rowStride);
  for (int64_t i = 0; i < kh; ++i) st->ringRows[i] = st->rows + i * rowStride;

  if (kernel) {
    uint8_t* copy = reinterpret_cast<uint8_t*>(st->ringRows + kh);
    st->kernel = copy;
    if (layout == 2) {
      for (int64_t i = 0; i < kw * kh; ++i) copy[i] = kernel[i] ? 0xFF : 0;
    } else {
      const int64_t entries = layout == 1 ? kw + kh : kw * kh;
      for (int64_t i = 0; i < entries; ++i) {
        if (e == 1) {
          copy[i] = uint8_t(kernel[i]);
        } else if (e == 2) {
          const int16_t v = int16_t(kernel[i]);
          std::memcpy(copy + 2 * i, &v, 2);
        } else {
          // Copies raw bits, so float coefficients that icmCalcKer stored in integer slots arrive
          // intact.
          std::memcpy(copy + 4 * i, &kernel[i], 4);
        }
      }
      if (layout == 1) st->columnKernel = copy + kw * e;
    }
  }
  *state = st;
  return CM_STS_OK;
}

// Header, rows and kernel share one block, so a single release is enough. Clearing the caller's
// pointer keeps a second call from releasing the block again.
int32_t ZELKicmFilterFree(MHandle context, cmFilterState** state) {
  if (!state) return CM_STS_NULL;
  void* p = *state;
  *state = nullptr;
  ZELKcmFree(context, &p);
  return CM_STS_OK;
}

// Returns the kernel kind on success and a negative status on failure, so callers test the sign.
// The buffer needs `size` entries, or 3 when size is -1.
int32_t icmCalcKer(int32_t* kernel, int32_t order, int32_t size, int32_t dataType) {
  if (!kernel) return CM_STS_NULL;
  int32_t kind;
  int32_t n = size;
  if (size == -1) {
    n = 3;
    if (order == 1) {
      kernel[0] = -1, kernel[1] = 0, kernel[2] = 1;
      kind = CM_KER_DIFF101;
    } else {
      kernel[0] = 3, kernel[1] = 10, kernel[2] = 3;
      kind = CM_KER_SMOOTH3103;
    }
  } else if (size == 3) {
    static constexpr int32_t k3[3][3] = {{1, 2, 1}, {-1, 0, 1}, {1, -2, 1}};
    static constexpr int32_t kinds[3] = {CM_KER_SMOOTH121, CM_KER_DIFF101, CM_KER_SECOND};
    if (order < 0 || order > 2) return CM_STS_BAD_ARG;
    for (int32_t i = 0; i < 3; ++i) kernel[i] = k3[order][i];
    kind = kinds[order];
  } else {
    if (size <= 0 || order < 0 || order > size - 1) return CM_STS_BAD_ARG;
    kernel[0] = 1;
    for (int32_t i = 1; i < n; ++i) kernel[i] = 0;
    // Each pass convolves with (1, 1), running from the high end so that it reads neighbours not
    // yet updated. For size 5 and order 1, three passes give 1 3 3 1 0, and the difference pass
    // below turns that into -1 -2 0 2 1.
    for (int32_t pass = 0; pass < n - order - 1; ++pass)
      for (int32_t i = n - 1; i > 0; --i) kernel[i] += kernel[i - 1];
    for (int32_t pass = 0; pass < order; ++pass) {
      for (int32_t i = n - 1; i > 0; --i) kernel[i] = kernel[i - 1] - kernel[i];
      kernel[0] = -kernel[0];
    }
    kind = (order & 1) ? CM_KER_ANTISYMMETRIC : CM_KER_SYMMETRIC;
  }
  if (dataType == CM_FT_32F) {
    for (int32_t i = 0; i < n; ++i) {
      const float f = float(kernel[i]);
      std::memcpy(&kernel[i], &f, 4);
    }
  }
  return kind;
}

int32_t ZELKicmSobelInitAlloc(MHandle context, int32_t width, int32_t dataType,
                              int32_t aperture, int32_t xOrder, int32_t yOrder,
                              cmFilterState** state) {
  if (!state) return CM_STS_NULL;
  *state = nullptr;
  // Room for two kernels of the largest aperture, 7; the column kernel directly follows the row
  // kernel, as layout 1 expects.
  int32_t kernel[14];
  int32_t kw, kh, rowKind, colKind;
  if (aperture == -1) {
    if (xOrder < 0 || yOrder < 0 || xOrder + yOrder != 1) return CM_STS_OUT_OF_RANGE;
    kw = kh = 3;
    rowKind = icmCalcKer(kernel, xOrder, -1, dataType);
    colKind = icmCalcKer(kernel + 3, yOrder, -1, dataType);
  } else {
    if (aperture <= 0 || !(aperture & 1) || aperture > 7 || xOrder < 0 || yOrder < 0 ||
        xOrder > 2 || yOrder > 2)
      return CM_STS_OUT_OF_RANGE;
    // Aperture 1 filters along one axis, 3 x 1 or 1 x 3, so derivatives in both directions are
    // refused.
    if (aperture == 1) {
      if (xOrder && yOrder) return CM_STS_BAD_ARG;
      kw = yOrder ? 1 : 3;
      kh = yOrder ? 3 : 1;
    } else {
      kw = kh = aperture;
    }
    rowKind = icmCalcKer(kernel, xOrder, kw, dataType);
    if (rowKind < 0) return rowKind;
    colKind = icmCalcKer(kernel + kw, yOrder, kh, dataType);
    if (colKind < 0) return colKind;
  }
  // Packs the row kind into the low byte and the column kind into the next one, where the Sobel
  // stream looks for them.
  return ZELKicmFilterInitAlloc(context, width, dataType, 1, {kw, kh}, {kw / 2, kh / 2}, kernel,
                                uint32_t(colKind << 8) | uint32_t(rowKind) | CM_KER_LAYOUT_SEPARABLE,
                                state);
}

// Stores no coefficients, since the box stream adds samples directly and does not divide by the
// window area.
int32_t ZELKicmBlurInitAlloc(MHandle context, int32_t width, int32_t dataType,
                             int32_t channels, int32_t size, cmFilterState** state) {
  return ZELKicmFilterInitAlloc(context, width, dataType, channels, {size, size},
                                {size / 2, size / 2}, nullptr, CM_KER_LAYOUT_SEPARABLE, state);
}

int32_t ZELKicmSobel_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst,
                               int32_t dstStep, cmSize* size, cmFilterState* state,
                               int32_t band) {
  if (int32_t rc = checkStream(src, dst, size, state, 2)) return rc;
  bool begin, end;
  if (!bandEnds(band, true, begin, end)) return CM_STS_BAD_FLAG;
  const int32_t w = size->width;
  // An x-derivative state differences along the row and smooths down the columns; a y-derivative
  // state does the reverse.
  const bool rowDiff = (state->kernelFlags & 0xFF) == CM_KER_DIFF101;
  const bool colDiff = ((state->kernelFlags >> 8) & 0xFF) == CM_KER_DIFF101;
  uint8_t* out = reinterpret_cast<uint8_t*>(dst);
  dstStep &= ~1;

  auto horz = [&](int32_t i, uint8_t* ringRow) {
    const uint8_t* p = src + static_cast<intptr_t>(i) * srcStep;
    int16_t* r = reinterpret_cast<int16_t*>(ringRow);
    if (w == 1) {
      // The edge pixel stands in for missing neighbours, so a single column has difference 0 and
      // smoothed value 4 * p. By the same rule the left edge below becomes p0 + 2 * p0 + p1 = 3 *
      // p0 + p1.
      r[0] = int16_t(rowDiff ? 0 : 4 * p[0]);
    } else if (rowDiff) {
      r[0] = int16_t(p[1] - p[0]);
      for (int32_t x = 1; x < w - 1; ++x) r[x] = int16_t(p[x + 1] - p[x - 1]);
      r[w - 1] = int16_t(p[w - 1] - p[w - 2]);
    } else {
      r[0] = int16_t(3 * p[0] + p[1]);
      for (int32_t x = 1; x < w - 1; ++x) r[x] = int16_t(p[x - 1] + 2 * p[x] + p[x + 1]);
      r[w - 1] = int16_t(p[w - 2] + 3 * p[w - 1]);
    }
  };
  auto vert = [&](const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t k) {
    const int16_t* r0 = reinterpret_cast<const int16_t*>(a);
    const int16_t* r1 = reinterpret_cast<const int16_t*>(b);
    const int16_t* r2 = reinterpret_cast<const int16_t*>(c);
    int16_t* d = reinterpret_cast<int16_t*>(out + static_cast<intptr_t>(k) * dstStep);
    if (colDiff) {
      for (int32_t x = 0; x < w; ++x) d[x] = int16_t(r2[x] - r0[x]);
    } else {
      // The 16-bit casts lose nothing: a smoothed row reaches at most 4 * 255 = 1020, and
      // smoothing it again at most 4080.
      for (int32_t x = 0; x < w; ++x) d[x] = int16_t(r0[x] + 2 * r1[x] + r2[x]);
    }
  };
  // The caller's height changes from rows supplied to rows produced, so it must be set again
  // before the next call.
  size->height = stream3(state, size->height, begin, end, horz, vert);
  return CM_STS_OK;
}

// Treats each pixel as three interleaved 32-bit values, 12 bytes, matching the detector's xx, xy,
// yy products. With aperture 3 derivatives of at most 1020, a 3 x 3 sum stays within 9 * 1020 *
// 1020 = 9363600.
int32_t ZELKicmBlur_32s_CnR(const int32_t* src, int32_t srcStep, int32_t* dst,
                            int32_t dstStep, cmSize* size, cmFilterState* state,
                            int32_t band) {
  if (int32_t rc = checkStream(src, dst, size, state, 12)) return rc;
  bool begin, end;
  if (!bandEnds(band, false, begin, end)) return CM_STS_BAD_FLAG;
  const int32_t w = size->width;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  uint8_t* out = reinterpret_cast<uint8_t*>(dst);
  srcStep &= ~3;
  dstStep &= ~3;

  // Sums wrap like the 32-bit registers they model.
  auto horz = [&](int32_t i, uint8_t* ringRow) {
    const int32_t* p = reinterpret_cast<const int32_t*>(in + static_cast<intptr_t>(i) * srcStep);
    uint32_t* r = reinterpret_cast<uint32_t*>(ringRow);
    if (w <= 0) return;
    // The edge columns repeat themselves; the others add their neighbours.
    const int32_t last = 3 * (w - 1);
    // In a single column the right neighbour is the pixel itself, which then counts three times.
    const int32_t right = w > 1 ? 3 : 0;
    for (int32_t c = 0; c < 3; ++c) r[c] = uint32_t(p[c]) + uint32_t(p[c]) + uint32_t(p[right + c]);
    for (int32_t i = 3; i < last; ++i) r[i] = uint32_t(p[i - 3]) + uint32_t(p[i]) + uint32_t(p[i + 3]);
    if (w > 1)
      for (int32_t c = last; c < last + 3; ++c) r[c] = uint32_t(p[c - 3]) + uint32_t(p[c]) + uint32_t(p[c]);
  };
  auto vert = [&](const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t k) {
    const uint32_t* r0 = reinterpret_cast<const uint32_t*>(a);
    const uint32_t* r1 = reinterpret_cast<const uint32_t*>(b);
    const uint32_t* r2 = reinterpret_cast<const uint32_t*>(c);
    int32_t* d = reinterpret_cast<int32_t*>(out + static_cast<intptr_t>(k) * dstStep);
    for (int32_t x = 0; x < 3 * w; ++x) d[x] = int32_t(r0[x] + r1[x] + r2[x]);
  };
  size->height = stream3(state, size->height, begin, end, horz, vert);
  return CM_STS_OK;
}

// Keeps values strictly above the threshold and zeroes the rest, including equal ones. Source and
// destination may be the same array, as in the detector, because each element depends on itself
// alone.
int32_t ZELKcmThreshold(cmArr* src, cmArr* dst, int32_t threshold) {
  cmMat sStore, dStore;
  cmMat* s = ZELKcmGetMat(src, &sStore);
  cmMat* d = ZELKcmGetMat(dst, &dStore);
  if (!s || !d) return CM_STS_NULL;
  if (cmMatDepth(s) != cmMatDepth(d)) return CM_STS_TYPE;
  if (cmMatChannels(s) != cmMatChannels(d)) return CM_STS_FORMAT;
  if (s->rows != d->rows || s->cols != d->cols) return CM_STS_SIZES;
  // Elements are read as signed 32-bit values: narrower ones are refused.
  if (cmMatDepth(s) != CM_32S && cmMatDepth(s) != CM_32) return CM_STS_TYPE;
  if (!s->data || !d->data) return CM_STS_NULL;
  const size_t perRow = size_t(s->cols) * size_t(cmMatChannels(s));
  // Rows can be walked as one run when both arrays have no gaps between them; otherwise each row
  // starts from its own step.
  const bool oneRun = (s->type & d->type & CM_MAT_CONTINUOUS) != 0;
  const int32_t runs = oneRun ? 1 : s->rows;
  const size_t perRun = oneRun ? perRow * size_t(s->rows) : perRow;
  for (int32_t r = 0; r < runs; ++r) {
    const int32_t* a = reinterpret_cast<const int32_t*>(s->data + static_cast<intptr_t>(r) * s->step);
    int32_t* b = reinterpret_cast<int32_t*>(d->data + static_cast<intptr_t>(r) * d->step);
    for (size_t i = 0; i < perRun; ++i) b[i] = a[i] > threshold ? a[i] : 0;
  }
  return CM_STS_OK;
}

int32_t ZELKicmPyrDownGetBufSize_Gauss5x5_C1R(int32_t width, int32_t secondSize,
                                              int32_t dataType, int32_t* size) {
  if (!size) return CM_STS_NULL;
  if (width < 0 || (width & 1)) return CM_STS_BAD_SIZE;
  *size = 0;
  // The larger dimension sets the size, in 64 bits so the product cannot wrap before the limit
  // check. A size of 640 gives 30720 bytes for the smaller types; the 8-bit step's ring takes 6 *
  // 320 * 4 = 7680 plus alignment.
  const int64_t s = width > secondSize ? width : secondSize;
  int64_t bytes;
  if (dataType == 1 || dataType == 2 || dataType == 9)
    bytes = 48 * s;
  else if (dataType == 14)
    bytes = 96 * s;
  else
    return CM_STS_BAD_ARG;
  if (bytes > INT32_MAX) return CM_STS_BAD_SIZE;
  *size = int32_t(bytes);
  return CM_STS_OK;
}

// Halves round down: a 7 x 5 source fills 3 x 2 pixels, and the border routine supplies what an
// odd size leaves over.
int32_t ZELKicmPyrDown_Gauss5x5_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, int32_t width, int32_t height,
                                       uint8_t* buffer) {
  if (!src || !dst || !buffer) return CM_STS_NULL;
  pyrRegion(src, srcStep, width, height, dst, dstStep, 0, width / 2, 0, height / 2,
            ringOf(buffer));
  return CM_STS_OK;
}

int32_t ZELKicmPyrDownBorder_8u_C1R(const uint8_t* src, int32_t srcStep, cmSize srcSize,
                                    uint8_t* dst, int32_t dstStep, cmSize dstSize,
                                    uint8_t* buffer) {
  if (!src || !dst || !buffer) return CM_STS_NULL;
  const int32_t w = srcSize.width, h = srcSize.height;
  const int32_t dw = dstSize.width, dh = dstSize.height;
  int32_t* ring = ringOf(buffer);
  // An odd size leaves the last two destination columns (rows) to the full
  // source: the region step reflected one short of the real border.
  if (w & 1) pyrRegion(src, srcStep, w, h, dst, dstStep, dw > 2 ? dw - 2 : 0, dw, 0, dh, ring);
  // Redoes the last two rows over the full width. When both sizes are odd the corner pixels are
  // computed twice with the same result; when both are even, neither call runs.
  if (h & 1) pyrRegion(src, srcStep, w, h, dst, dstStep, 0, dw, dh > 2 ? dh - 2 : 0, dh, ring);
  return CM_STS_OK;
}
