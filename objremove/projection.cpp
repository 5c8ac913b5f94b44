/*
 * Sums the luma of a rectangle down its columns or along its rows into one-dimensional profiles,
 * and does the same for 3 x 3 gradients or writes those out per pixel. Each projection checks its
 * pointers and rectangle, then turns the pixel format into a Luma kind that tells luma() which
 * bytes of a plane 0 row to read; an unsupported format is refused before the output is touched.
 * Plain column sums take whole 32-bit words where the alignment allows and finish byte by byte.
 * Nothing is kept between calls, and the gradient methods give their scratch rows back before
 * returning.
 */
#include "objremove/projection.h"

#include <string.h>

#include "platform/mmem.h"

namespace {

// Which byte of a row holds the luma of pixel x (or the RGB rule).
enum class Luma { Byte, Even, Odd, Bgr, Rgb, None };

// Families 6, 7 and 8, taken from the second byte of the code, are accepted whole as one luma byte
// per pixel; the other formats are listed one by one.
Luma horizontalLuma(uint32_t f) {
  const uint32_t family = (f >> 8) & 0xFF;
  if (family == 6 || family == 7 || family == 8) return Luma::Byte;
  switch (f) {
    case 0x201: return Luma::Bgr;
    case 0x204: return Luma::Rgb;
    case 0x501: case 0x502: return Luma::Even;
    case 0x503: case 0x504: return Luma::Odd;
    default: return Luma::None;
  }
}

// Stricter than the column rule: in families 6, 7 and 8 only the listed codes pass, and the rest
// must not fall through to horizontalLuma, which would accept them. So 0x609 is summed by columns
// but refused by rows.
Luma verticalLuma(uint32_t f) {
  if ((f >= 0x601 && f <= 0x608) || f == 0x701 || (f >= 0x801 && f <= 0x803)) return Luma::Byte;
  return (f >> 8) == 7 || (f >> 8) == 8 || (f >> 8) == 6 ? Luma::None : horizontalLuma(f);
}

// Gradients are not offered for the RGB kinds or for luma in odd bytes, while 0x505 and 0x506 are
// accepted here and by neither rule above.
Luma gradientLuma(uint32_t f) {
  if ((f >= 0x601 && f <= 0x608) || f == 0x701 || (f >= 0x801 && f <= 0x803)) return Luma::Byte;
  if (f == 0x501 || f == 0x502 || f == 0x505 || f == 0x506) return Luma::Even;
  return Luma::None;
}

inline int32_t luma(Luma kind, const uint8_t* row, int32_t x) {
  switch (kind) {
    case Luma::Byte: return row[x];
    case Luma::Even: return row[2 * x];
    case Luma::Odd: return row[2 * x + 1];
    // The weights add up to 1024 and 512 rounds to nearest, so the result stays in 0 .. 255: three
    // bytes of 255 give 255.
    case Luma::Bgr: return (306 * row[3 * x + 2] + 601 * row[3 * x + 1] + 117 * row[3 * x] + 512) >> 10;
    case Luma::Rgb: return (306 * row[3 * x] + 601 * row[3 * x + 1] + 117 * row[3 * x + 2] + 512) >> 10;
    default: return 0;
  }
}

const uint8_t* rowOf(const PIXB_OFFSCREEN* img, int32_t y) {
  // The product is formed in ptrdiff_t, so a far row of a large image does not overflow 32 bits
  // where pointers are wider.
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->pitch[0];
}

// The comparison is strict: minSide = 7 asks for at least 8 pixels a side, and 0 merely for a
// rectangle that is not empty.
bool rectInside(const PIXB_OFFSCREEN* img, const MRECT* r, int32_t minSide) {
  return r->left >= 0 && r->top >= 0 && r->right <= img->width && r->bottom <= img->height &&
         r->left + minSide < r->right && r->top + minSide < r->bottom;
}

bool littleEndian() {
  const uint32_t probe = 1;
  uint8_t first = 0;
  memcpy(&first, &probe, 1);
  return first == 1;
}

uint32_t word(const uint8_t* p) {
  uint32_t w;
  // Copying the bytes avoids the aliasing and alignment rules that a cast to uint32_t* would have
  // to meet.
  memcpy(&w, p, 4);
  return w;
}

// Adds words of `pixelsPerWord` luma bytes at the given byte positions of a
// little-endian word (position 3 - k for the big-endian member).
template <int PixelsPerWord>
void wordSums(int32_t width, int32_t rows, const uint8_t* first, int32_t stride, int32_t* proj,
              const int (&shift)[PixelsPerWord]) {
  // Columns that do not fill a word are left out, and the sums are added to what proj holds. The
  // caller clears proj first and handles the remainder.
  const int32_t words = width / PixelsPerWord;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = first + static_cast<ptrdiff_t>(r) * stride;
    for (int32_t w = 0; w < words; ++w) {
      const uint32_t v = word(row + 4 * w);
      for (int k = 0; k < PixelsPerWord; ++k)
        proj[PixelsPerWord * w + k] += static_cast<int32_t>((v >> shift[k]) & 0xFF);
    }
  }
}

// Column sums over `rows` rows from the top, every rowStep-th row.
MRESULT horizontal(const PIXB_OFFSCREEN* img, const MRECT* r, int32_t* proj, int32_t rowStep,
                   bool halfRows) {
  if (!img || !r || !proj || !img->plane[0]) return MRC_INVALID_PARAM;
  if (!rectInside(img, r, 7)) return MRC_INVALID_PARAM;
  const Luma kind = horizontalLuma(img->format);
  if (kind == Luma::None) return MRC_UNSUPPORTED;
  const int32_t w = r->right - r->left;
  memset(proj, 0, static_cast<size_t>(w) * sizeof(int32_t));
  // Stepping by two visits half the rows, rounded down: a height of 9 reads rows 0, 2, 4 and 6
  // below the top.
  const int32_t rows = halfRows ? (r->bottom - r->top) / 2 : r->bottom - r->top;
  const int32_t stride = img->pitch[0] * rowStep;
  // Word-wide path on aligned rows; the columns it does not reach go byte-wise.
  int32_t done = 0;
  const bool le = littleEndian();
  // Base address and pitch must both be multiples of 4, as must the byte offset of the left edge,
  // tested per layout below; then every word read is aligned. Other images take the byte loop for
  // all their columns.
  if (rowStep == 1 && img->pitch[0] % 4 == 0 &&
      reinterpret_cast<uintptr_t>(img->plane[0]) % 4 == 0) {
    if (kind == Luma::Byte && r->left % 4 == 0) {
      const uint8_t* first = rowOf(img, r->top) + r->left;
      (le ? s_HoriProjectSingle_PBM_gray : s_HoriProjectSingle_PBM_gray_bigend)(w, rows, first, stride, proj);
      // With w = 10 the words cover columns 0 .. 7, and the loop below adds 8 and 9.
      done = w / 4 * 4;
    } else if ((kind == Luma::Even || kind == Luma::Odd) && r->left % 2 == 0) {
      // Two bytes per pixel, so an even left edge starts on a multiple of 4 bytes.
      const uint8_t* first = rowOf(img, r->top) + 2 * r->left;
      if (kind == Luma::Even)
        (le ? s_HoriProjectSingle_PBM_yuyv : s_HoriProjectSingle_PBM_yuyv_bigend)(w, rows, first, stride, proj);
      else
        (le ? s_HoriProjectSingle_PBM_uyvy : s_HoriProjectSingle_PBM_uyvy_bigend)(w, rows, first, stride, proj);
      done = w / 2 * 2;
    }
  }
  // Must begin at done, or the columns already summed by words would be counted twice.
  for (int32_t k = 0; k < rows; ++k) {
    const uint8_t* row = rowOf(img, r->top + k * rowStep);
    for (int32_t x = done; x < w; ++x) proj[x] += luma(kind, row, r->left + x);
  }
  return MRC_OK;
}

// S rows of the x-gradient and D rows of the y-gradient of rows y .. y + 2.
void gradientRows(Luma kind, const PIXB_OFFSCREEN* img, const MRECT* r, int32_t y, int32_t* S,
                  int32_t* D, bool packed) {
  const uint8_t *r0 = rowOf(img, y), *r1 = rowOf(img, y + 1), *r2 = rowOf(img, y + 2);
  for (int32_t x = 0; x < r->right - r->left; ++x) {
    const int32_t a = luma(kind, r0, r->left + x), b = luma(kind, r1, r->left + x),
                  c = luma(kind, r2, r->left + x);
    // S smooths vertically with weights 3, 10, 3. The packed form scales down by 32 at once and in
    // two parts, each cut off: for a = b = c = 100 it gives 31 + 18 = 49, where 1600 >> 5 would
    // give 50. The two forms must not be mixed, since the plain one still needs its shift.
    if (S) S[x] = packed ? ((5 * b) >> 4) + (((a + c) * 3) >> 5) : 3 * a + 10 * b + 3 * c;
    if (D) D[x] = c - a;
  }
}

int32_t* scratch(MHandle memory, int32_t entries) {
  return static_cast<int32_t*>(MMemAlloc(memory, static_cast<uint32_t>(entries) * 4u));
}

}  // namespace

void s_HoriProjectSingle_PBM_gray(int32_t width, int32_t rows, const uint8_t* first,
                                  int32_t stride, int32_t* proj) {
  static const int s[4] = {0, 8, 16, 24};
  wordSums<4>(width, rows, first, stride, proj, s);
}
void s_HoriProjectSingle_PBM_gray_bigend(int32_t width, int32_t rows, const uint8_t* first,
                                         int32_t stride, int32_t* proj) {
  // On a big-endian machine the first byte in memory is the highest of the word, so the shifts run
  // the other way.
  static const int s[4] = {24, 16, 8, 0};
  wordSums<4>(width, rows, first, stride, proj, s);
}
void s_HoriProjectSingle_PBM_yuyv(int32_t width, int32_t rows, const uint8_t* first,
                                  int32_t stride, int32_t* proj) {
  // Luma sits in bytes 0 and 2 of the word, two pixels per word.
  static const int s[2] = {0, 16};
  wordSums<2>(width, rows, first, stride, proj, s);
}
void s_HoriProjectSingle_PBM_yuyv_bigend(int32_t width, int32_t rows, const uint8_t* first,
                                         int32_t stride, int32_t* proj) {
  // Bytes 0 and 2 again, which are the shifts 24 and 8 in a big-endian word.
  static const int s[2] = {24, 8};
  wordSums<2>(width, rows, first, stride, proj, s);
}
void s_HoriProjectSingle_PBM_uyvy(int32_t width, int32_t rows, const uint8_t* first,
                                  int32_t stride, int32_t* proj) {
  // Luma sits in bytes 1 and 3 here, hence shifts 8 and 24, or 16 and 0 in the big-endian member.
  static const int s[2] = {8, 24};
  wordSums<2>(width, rows, first, stride, proj, s);
}
void s_HoriProjectSingle_PBM_uyvy_bigend(int32_t width, int32_t rows, const uint8_t* first,
                                         int32_t stride, int32_t* proj) {
  static const int s[2] = {16, 0};
  wordSums<2>(width, rows, first, stride, proj, s);
}

MRESULT ZELKHoriProjectSingle_PBM(const PIXB_OFFSCREEN* img, const MRECT* r, int32_t* proj) {
  return horizontal(img, r, proj, 1, false);
}

// Each sum covers half as many rows as the full projection, so profiles from the two methods are
// not on one scale.
MRESULT ZELKHoriProjectSingleInterval_PBM(const PIXB_OFFSCREEN* img, const MRECT* r,
                                          int32_t* proj) {
  return horizontal(img, r, proj, 2, true);
}

// Writes one sum per row, so proj needs as many entries as the rectangle has rows. Entries are
// assigned, not added to, and need no clearing.
MRESULT ZELKVertProjectSingle_PBM(const PIXB_OFFSCREEN* img, const MRECT* r, int32_t* proj) {
  if (!img || !r || !proj || !img->plane[0]) return MRC_INVALID_PARAM;
  if (!rectInside(img, r, 7)) return MRC_INVALID_PARAM;
  const Luma kind = verticalLuma(img->format);
  if (kind == Luma::None) return MRC_UNSUPPORTED;
  for (int32_t y = r->top; y < r->bottom; ++y) {
    const uint8_t* row = rowOf(img, y);
    int32_t sum = 0;
    for (int32_t x = r->left; x < r->right; ++x) sum += luma(kind, row, x);
    proj[y - r->top] = sum;
  }
  return MRC_OK;
}

// Column sums of the x-gradient. Entry x belongs to the 3 x 3 window whose centre is column x + 1,
// so the last two entries stay 0, and a rectangle of fewer than three rows gives all zeros.
MRESULT ZELKCalcIxHoriProj(const PIXB_OFFSCREEN* img, const MRECT* r, int32_t* proj,
                           MHandle memory) {
  if (!img || !r || !proj || !img->plane[0] || !rectInside(img, r, 0)) return MRC_INVALID_PARAM;
  const Luma kind = gradientLuma(img->format);
  if (kind == Luma::None) return MRC_UNSUPPORTED;
  const int32_t w = r->right - r->left;
  memset(proj, 0, static_cast<size_t>(w) * sizeof(int32_t));
  int32_t* S = scratch(memory, w);
  if (!S) return MRC_NO_MEMORY;
  for (int32_t y = r->top; y + 2 < r->bottom; ++y) {
    gradientRows(kind, img, r, y, S, nullptr, false);
    // Shifted per pixel before summing, so each term is rounded down by itself. Columns of 100 and
    // 110 two apart give (1760 - 1600) >> 5 = 5, half their difference.
    for (int32_t x = 0; x + 2 < w; ++x) proj[x] += (S[x + 2] - S[x]) >> 5;
  }
  MMemFree(memory, S);
  return MRC_OK;
}

// Row sums of the y-gradient, the counterpart of the column method: entry y describes centre row y
// + 1, and the last two entries stay 0.
MRESULT ZELKCalcIyVertProj(const PIXB_OFFSCREEN* img, const MRECT* r, int32_t* proj,
                           MHandle memory) {
  if (!img || !r || !proj || !img->plane[0] || !rectInside(img, r, 0)) return MRC_INVALID_PARAM;
  const Luma kind = gradientLuma(img->format);
  if (kind == Luma::None) return MRC_UNSUPPORTED;
  const int32_t w = r->right - r->left, h = r->bottom - r->top;
  memset(proj, 0, static_cast<size_t>(h) * sizeof(int32_t));
  int32_t* D = scratch(memory, w);
  if (!D) return MRC_NO_MEMORY;
  for (int32_t y = r->top; y + 2 < r->bottom; ++y) {
    gradientRows(kind, img, r, y, nullptr, D, false);
    int32_t sum = 0;
    // A difference of 10 between the outer rows at all three columns gives (20 * 3 + 100) >> 5 =
    // 5, the same scale as the x-gradient.
    for (int32_t x = 0; x + 2 < w; ++x) sum += ((D[x] + D[x + 2]) * 3 + D[x + 1] * 10) >> 5;
    proj[y - r->top] += sum;
  }
  MMemFree(memory, D);
  return MRC_OK;
}

// Writes both gradients per pixel. stride counts int32_t entries, not bytes, and must cover the
// rectangle's width; the last two columns and rows of the output are not written.
MRESULT ZELKCalcIxIy(const PIXB_OFFSCREEN* img, const MRECT* r, int32_t* gx, int32_t* gy,
                     int32_t stride, MHandle memory) {
  if (!img || !r || !gx || !gy || !img->plane[0] || !rectInside(img, r, 0)) return MRC_INVALID_PARAM;
  const int32_t w = r->right - r->left;
  if (stride < w) return MRC_INVALID_PARAM;
  const Luma kind = gradientLuma(img->format);
  if (kind == Luma::None) return MRC_UNSUPPORTED;
  const bool packed = kind == Luma::Even;
  // One allocation holds both rows, S in the first half and D in the second, so freeing S releases
  // the two.
  int32_t* S = scratch(memory, 2 * w);
  if (!S) return MRC_NO_MEMORY;
  int32_t* D = S + w;
  for (int32_t y = r->top; y + 2 < r->bottom; ++y) {
    gradientRows(kind, img, r, y, S, D, packed);
    int32_t* ox = gx + static_cast<ptrdiff_t>(y - r->top) * stride;
    int32_t* oy = gy + static_cast<ptrdiff_t>(y - r->top) * stride;
    for (int32_t x = 0; x + 2 < w; ++x) {
      // Packed rows were already scaled in gradientRows, so a second shift would shrink them
      // again.
      ox[x] = packed ? S[x + 2] - S[x] : (S[x + 2] - S[x]) >> 5;
      // The packed form cuts off its two parts separately: with every D at 10 it gives 3 + 1 = 4,
      // the plain form 160 >> 5 = 5.
      oy[x] = packed ? ((5 * D[x + 1]) >> 4) + (((D[x] + D[x + 2]) * 3) >> 5)
                     : ((D[x] + D[x + 2]) * 3 + D[x + 1] * 10) >> 5;
    }
  }
  MMemFree(memory, S);
  return MRC_OK;
}
