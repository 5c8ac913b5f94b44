// Decoder tests on streams built here bit by bit, so that every expected
// sample follows from the T.81 arithmetic in closed form.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "jpeg/jpgdec.h"
#include "jpeg/jpgdecint.h"
#include "platform/mmem.h"
#include "platform/mstream.h"

// Heap allocations pass through here (the program is linked with --wrap of
// MMemAlloc's symbol): the allocation numbered g_failAlloc from the count's
// start fails.
static int g_allocCount = 0, g_failAlloc = -1;
// The linker's --wrap option binds the __real_ name to the allocator itself and sends calls of the
// plain name to the __wrap_ function below. The mangled spelling has to match MMemAlloc(void*,
// unsigned int) exactly, or the hook would not link in.
extern "C" void* __real__Z9MMemAllocPvj(MHandle context, uint32_t size);
extern "C" void* __wrap__Z9MMemAllocPvj(MHandle context, uint32_t size) {
  // The count moves only while g_failAlloc is 0 or more, because && stops before the increment
  // otherwise. A user therefore sets g_allocCount to 0, then arms g_failAlloc, and puts it back to
  // -1 afterwards. Exactly one request fails; those before and after it go through.
  if (g_failAlloc >= 0 && g_allocCount++ == g_failAlloc) return nullptr;
  return __real__Z9MMemAllocPvj(context, size);
}

namespace {

// ------------------------------------------------------------ stream builder

struct Bits {
  // Packs bits most significant first into bytes, the order of JPEG entropy-coded data. acc and n
  // hold the unfinished byte, so nothing of it shows in out until eight bits have come together or
  // flush() pads it.
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int len) {
    for (int i = len - 1; i >= 0; --i) {
      // Takes bit i of v, from len - 1 down to 0. Higher bits of v are ignored, and a len of 0
      // writes nothing.
      acc = acc << 1 | ((v >> i) & 1);
      if (++n == 8) byte();
    }
  }
  void byte() {
    out.push_back((uint8_t)acc);
    // Byte stuffing: a data byte of 0xFF gets a zero after it, or a decoder would take it and the
    // next byte for a marker.
    if ((uint8_t)acc == 0xFF) out.push_back(0);
    acc = 0;
    n = 0;
  }
  // Fills the last byte with 1 bits, the padding JPEG uses before a marker. The loop ends because
  // byte() sets n back to 0; on a byte boundary nothing is added. The padded byte goes through
  // byte() too, so it is stuffed if it comes out as 0xFF.
  std::vector<uint8_t> flush() {
    while (n) put(1, 1);
    return out;
  }
};

// Canonical Huffman code (T.81 Annex C) of a table given as counts/symbols.
struct Huff {
  // bits[i] is the number of codes of length i + 1, and vals lists the symbols in code order,
  // which are the two parts a DHT segment carries. code and len are indexed by symbol for emit().
  uint8_t bits[16] = {};
  std::vector<uint8_t> vals;
  uint32_t code[256] = {};
  int len[256] = {};
  // The counts must add up to at least no more than the symbols given, and there may be at most 16
  // of them; lengths left out count as 0. Over-full tables can be built as well: counts {3} ask
  // for three 1-bit codes. Such a table is good only for writing a DHT segment.
  Huff(std::initializer_list<int> counts, std::initializer_list<int> symbols) {
    int i = 0;
    for (int c : counts) bits[i++] = (uint8_t)c;
    for (int s : symbols) vals.push_back((uint8_t)s);
    uint32_t c = 0;
    size_t k = 0;
    for (int L = 1; L <= 16; ++L) {
      for (int j = 0; j < bits[L - 1]; ++j, ++k) {
        // Codes of one length are consecutive, and going to the next length appends a 0 bit. With
        // counts {0, 2} and symbols {0, 12}, c is still 0 at length 2, so 0 gets 00 and 12 gets
        // 01.
        code[vals[k]] = c++;
        len[vals[k]] = L;
      }
      c <<= 1;
    }
  }
  // A symbol that is not in the table has length 0 and so writes no bits at all; the caller must
  // pass one that the table lists.
  void emit(Bits& b, int sym) const { b.put(code[sym], len[sym]); }
};

// DC: categories 0-11 with 4-bit codes; AC: EOB, ZRL and every run/size.
const Huff& dcTable() {
  // Twelve 4-bit codes, with each category's code equal to its number: category 6 is 0110. Codes
  // 1100 to 1111 stay unassigned.
  static Huff h({0, 0, 0, 12}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  return h;
}

// Writes the category s, the number of bits in |diff|, then s magnitude bits. The table ends at
// category 11, so |diff| may be at most 2047.
void putDc(Bits& b, int diff) {
  int mag = diff < 0 ? -diff : diff, s = 0;
  while (mag >> s) ++s;
  dcTable().emit(b, s);
  // Negative differences are sent as diff + 2^s - 1, which makes their first bit 0. For -200, s is
  // 8 and the bits are those of 55 (00110111); for 40, s is 6 and the bits are 101000. A
  // difference of 0 is the category alone.
  if (s) b.put(diff < 0 ? (uint32_t)(diff + (1 << s) - 1) : (uint32_t)diff, s);
}

// Holds two 8-bit codes: 0x00 (end of block) is 00000000 and 0x01 (run 0, size 1) is 00000001. An
// empty AC part thus costs 8 bits, which the bit counts in the truncation test rely on.
const Huff& acTable() {
  static Huff h({0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x01});
  return h;
}

struct Jpg {
  // The stream grows in the order of the calls, and nothing checks that order or the values. That
  // is what lets the malformed cases put segments where they do not belong or give them impossible
  // fields.
  std::vector<uint8_t> b;
  void m(int marker) {
    b.push_back(0xFF);
    b.push_back((uint8_t)marker);
  }
  // JPEG header fields are big-endian. Segment lengths written through here include their own two
  // bytes but not the marker.
  void u16(int v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
  }
  void soi() { m(0xD8); }
  void eoi() { m(0xD9); }
  void dqt(int tq, int q) {
    m(0xDB);
    // 67 = 2 length bytes + 1 selector + 64 entries of 8 bits. Since all entries are equal, the
    // zigzag order of the table plays no part.
    u16(67);
    b.push_back((uint8_t)tq);
    for (int i = 0; i < 64; ++i) b.push_back((uint8_t)q);
  }
  void dht(int tcth, const Huff& h) {
    m(0xC4);
    // 2 length bytes, 1 byte for class and slot, 16 counts, then the symbols. The high nibble of
    // tcth is the class (0 DC, 1 AC), the low nibble the slot.
    u16(2 + 17 + (int)h.vals.size());
    b.push_back((uint8_t)tcth);
    for (int i = 0; i < 16; ++i) b.push_back(h.bits[i]);
    for (uint8_t v : h.vals) b.push_back(v);
  }
  void tables() {
    // A quantiser of 8 cancels the factor 1/8 that the inverse transform puts on the DC term, so
    // one DC step moves a block by one grey level.
    dqt(0, 8);
    dht(0x00, dcTable());
    dht(0x10, acTable());
  }
  // comps: {id, hv, tq}
  void sof(int type, int w, int h, std::initializer_list<std::array<int, 3>> comps, int p = 8) {
    m(type);
    // 8 = length (2) + precision (1) + height (2) + width (2) + component count (1); each
    // component adds id, sampling factors and quantisation slot.
    u16(8 + 3 * (int)comps.size());
    b.push_back((uint8_t)p);
    // The frame header stores the height before the width, the reverse of this method's
    // parameters.
    u16(h);
    u16(w);
    b.push_back((uint8_t)comps.size());
    for (auto& c : comps)
      for (int v : c) b.push_back((uint8_t)v);
  }
  // comps: {id, tdta}
  void sos(std::initializer_list<std::array<int, 2>> comps, int ss = 0, int se = 63, int ahal = 0) {
    m(0xDA);
    // 6 = length (2) + component count (1) + Ss, Se and the Ah/Al byte (3); each component adds
    // its id and its table selectors.
    u16(6 + 2 * (int)comps.size());
    b.push_back((uint8_t)comps.size());
    for (auto& c : comps)
      for (int v : c) b.push_back((uint8_t)v);
    b.push_back((uint8_t)ss);
    b.push_back((uint8_t)se);
    b.push_back((uint8_t)ahal);
  }
  // Expects bytes that are already stuffed and padded, as Bits::flush() returns them; nothing is
  // escaped here.
  void data(const std::vector<uint8_t>& d) { b.insert(b.end(), d.begin(), d.end()); }
};

// Grey baseline image whose blocks carry the given DC differences and no AC.
Jpg greyImage(int w, int h, const std::vector<int>& diffs) {
  // diffs needs one entry per 8 x 8 block, row by row, with partial blocks at the right and bottom
  // counted: a 20 x 20 image takes 9. The count is not checked against the size.
  Jpg j;
  j.soi();
  j.tables();
  j.sof(0xC0, w, h, {{1, 0x11, 0}});
  j.sos({{1, 0x00}});
  Bits bits;
  for (int d : diffs) {
    putDc(bits, d);
    acTable().emit(bits, 0x00);
  }
  j.data(bits.flush());
  j.eoi();
  return j;
}

struct Decoded {
  // The -1 values mean "not reached": when create fails, decode and dataEnd keep them and y stays
  // empty.
  int32_t create = -1, decode = -1;
  int32_t dataEnd = -1;
  int w = 0, h = 0;
  std::vector<uint8_t> y;
};

// Runs the whole cycle of open, create, scale, decode, verdict and close for a one-component
// stream. bytes is taken by value so that the memory behind the stream lives until the stream is
// closed.
Decoded decodeGrey(std::vector<uint8_t> bytes, int scale = 1) {
  Decoded r;
  MSTREAM* s = MStreamOpenFromMemoryBlock(bytes.data(), (int32_t)bytes.size());
  JPG_DECODER_PARAM p = {};
  p.stream = s;
  JPG_DECODER* d = nullptr;
  r.create = ozqJpgDecoderCreate(&d, &p);
  if (r.create == 0) {
    int32_t sc = scale, sz[2];
    // The scale has to be set before the scaled size is read, since the plane below is allocated
    // from that answer.
    ozqJpgDecoderSetProp(d, JPGDEC_PROP_SCALE, &sc, 4);
    ozqJpgDecoderGetProp(d, JPGDEC_PROP_SCALED_SIZE, sz, 8);
    r.w = sz[0];
    r.h = sz[1];
    // The plane has exactly the scaled size, with no spare bytes. The 0xAA fill makes a sample
    // that was never written differ from the 128 of an empty block.
    r.y.assign((size_t)r.w * r.h, 0xAA);
    uint8_t* planes[3] = {r.y.data(), nullptr, nullptr};
    int32_t pitches[3] = {r.w, 0, 0};
    int32_t size[2];
    ozqJpgDecoderGetProp(d, JPGDEC_PROP_IMAGE_SIZE, size, 8);
    // The line count asked for is the unscaled image height, while the plane and its pitch follow
    // the scaled size.
    int32_t lines = size[1];
    r.decode = ozqJpgDecoderScanlines(d, planes, pitches, nullptr, &lines);
    // The verdict is read after decoding and before the decoder goes: 0 for complete data, 1 for
    // data that was cut short or damaged.
    EXPECT_EQ(ozqJpgDecoderGetProp(d, JPGDEC_PROP_DATA_END, &r.dataEnd, 4), 0);
    ozqJpgDecoderDestroy(d);
  } else {
    // A failed create must leave the handle null, so there is nothing to destroy on this path.
    EXPECT_EQ(d, nullptr);
  }
  MStreamClose(s);
  return r;
}

int32_t createResult(std::vector<uint8_t> bytes) { return decodeGrey(std::move(bytes)).create; }

uint8_t clampPx(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// ------------------------------------------------------------ kernels

struct KernelCase {
  // expect is dc * q / 8 + 128 held to 0..255. For dc -3 and q 8 that is 125.
  int dc;
  int q;
  uint8_t expect;
};

TEST(JpgIdct, FlatBlocksAtEveryScale) {
  // 10 * 16 / 8 + 128 = 148; large values clamp.
  const KernelCase cases[] = {{10, 16, 148}, {-1024, 16, 0}, {1024, 16, 255}, {0, 1, 128}, {-3, 8, 125}};
  JPG_IDCT_FN fns[4] = {JpgDQIDCT8_ARMV6, JpgDQIDCT4_ARMV6, JpgDQIDCT2_ARMV6, JpgDQIDCT1};
  for (const auto& c : cases) {
    for (int s = 0; s < 4; ++s) {
      int32_t dq[64];
      // Every kernel has its own row of scale factors, which is folded into the quantiser
      // beforehand; a table made for one scale does not fit another.
      for (int i = 0; i < 64; ++i) dq[i] = c.q * jpg_idct_scale_tbl[s][i];
      int16_t coef[64] = {};
      coef[0] = (int16_t)c.dc;
      uint8_t out[64];
      memset(out, 0xAA, sizeof out);
      int32_t ws[64];
      fns[s](out, coef, 1, 8, dq, 0, 0, ws);
      int n = 8 >> s;
      // Kernel s writes a square of 8 >> s samples. All 64 positions are looked at, so a write to
      // the right of or below that square shows up as a lost 0xAA.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          EXPECT_EQ(out[y * 8 + x], (y < n && x < n) ? c.expect : 0xAA)
              << "dc " << c.dc << " scale " << s;
      // The kernels clear the coefficients they consume, which leaves the buffer zeroed for the
      // next block.
      EXPECT_EQ(coef[0], 0);
    }
  }
}

// F holds dequantised coefficients by rows: u is the vertical and v the horizontal frequency,
// while x is the column and y the row of the sample. The result is neither rounded nor clamped.
// With DC alone it is F[0] / 8 + 128, as both factors of sqrt(0.5) multiply to 1/2.
double refIdct(const double* F, int x, int y) {
  double sum = 0;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double cu = u ? 1 : sqrt(0.5), cv = v ? 1 : sqrt(0.5);
      sum += cu * cv * F[u * 8 + v] * cos((2 * y + 1) * u * M_PI / 16) * cos((2 * x + 1) * v * M_PI / 16);
    }
  return sum / 4 + 128;
}

TEST(JpgIdct, MatchesTheTransformDefinition) {
  // Every pruning path (last position 1-2, 3-9, above 9) against the float
  // transform of T.81 A.3.3; the AAN kernel is within 2 levels.
  uint32_t seed = 12345;
  // Returns a value from -m to m from a congruential generator with a fixed seed, so a failing
  // case number stands for the same block on every run.
  auto rnd = [&](int m) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 16) % (2 * m + 1)) - m;
  };
  // The index t % 6 and the quantiser 1 + t % 5 have periods without a common factor, so the 60
  // cases go through all 30 pairs twice.
  const int lasts[] = {1, 2, 5, 9, 20, 63};
  for (int t = 0; t < 60; ++t) {
    int last = lasts[t % 6];
    int16_t coef[64] = {};
    double F[64] = {};
    int q = 1 + t % 5;
    for (int k = 0; k <= last; ++k) {
      int v = k == 0 ? rnd(100) : rnd(30);
      // k counts in zigzag order, and jpg_natural_order turns it into the row-by-row position the
      // kernel uses. F gets the dequantised value at the same place, so both transforms see the
      // same block.
      coef[jpg_natural_order[k]] = (int16_t)v;
      F[jpg_natural_order[k]] = v * q;
    }
    int32_t dq[64], ws[64];
    for (int i = 0; i < 64; ++i) dq[i] = q * jpg_idct_scale_tbl[0][i];
    uint8_t out[64];
    // last is the zigzag index of the last coefficient that may be nonzero. The kernel picks its
    // shortcut from it, so nothing nonzero may lie beyond it.
    JpgDQIDCT8_ARMV6(out, coef, 1, 8, dq, 0, last, ws);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_NEAR(out[y * 8 + x], clampPx((int)lround(refIdct(F, x, y))), 2)
            << "case " << t << " at " << x << "," << y;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(coef[i], 0);
  }
}

TEST(JpgIdct, SmallBlockKernelMatchesTheBoundedOne) {
  // The kernel without range bounds serves blocks whose products stay below
  // kJpgSmallProduct; there it must give the bounded kernel's samples
  // exactly, also with products near that limit, large dequantisers and
  // every pruning path.
  uint32_t seed = 777;
  auto rnd = [&](int m) {
    seed = seed * 1103515245u + 12345u;
    // Shifting by 8 instead of 16 keeps 24 bits of the state, since m can reach 32767 here and the
    // range then has 65535 values.
    return (int)((seed >> 8) % (uint32_t)(2 * m + 1)) - m;
  };
  const int lasts[] = {0, 1, 2, 5, 9, 20, 63};
  for (int t = 0; t < 700; ++t) {
    int last = lasts[t % 7];
    int32_t dq[64];
    // Every third case takes a quantiser from 1 to 81. The others take 1 to 7, tied to the pruning
    // case through the same t % 7: last 0 goes with 1, last 63 with 7.
    int q = t % 3 == 0 ? 1 + rnd(40) + 40 : 1 + t % 7;
    // Adding 0 to 4 by position makes neighbouring factors differ, so a kernel that used the
    // factor of a wrong position would give other samples.
    for (int i = 0; i < 64; ++i) dq[i] = (q + (i % 5)) * jpg_idct_scale_tbl[0][i];
    int16_t a[64] = {}, b[64];
    for (int k = 0; k <= last; ++k) {
      int pos = jpg_natural_order[k];
      // The largest magnitude whose product with this factor stays below kJpgSmallProduct: the
      // division rounds down, so m * dq[pos] is at most kJpgSmallProduct - 1. The next line also
      // keeps it within int16_t.
      int m = (kJpgSmallProduct - 1) / dq[pos];
      if (m > 32767) m = 32767;
      // Half the cases at the limit itself (either sign).
      int v = t % 2 ? (rnd(1) < 0 ? -m : m) : rnd(m);
      a[pos] = (int16_t)v;
    }
    // The copy has to be made before the first kernel runs, because that kernel clears its input.
    memcpy(b, a, sizeof a);
    int32_t ws[64];
    uint8_t outA[64], outB[64];
    JpgDQIDCT8_ARMV6(outA, a, 1, 8, dq, 0, last, ws);
    JpgDQIDCT8Small(outB, b, 8, dq, 0, last, ws);
    // Compared byte for byte, without the tolerance granted against the float transform: which
    // kernel serves a block must not be visible in the picture.
    ASSERT_EQ(0, memcmp(outA, outB, 64)) << "case " << t;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], 0);
  }
}

// Coefficients are set only in the 4 x 4 low-frequency corner, the part the half-size kernel uses.
// Each of its samples should then be the mean of the 2 x 2 full-size samples it stands for.
TEST(JpgIdct, HalfScaleIsTheBoxAverage) {
  uint32_t seed = 777;
  auto rnd = [&](int m) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 16) % (2 * m + 1)) - m;
  };
  for (int t = 0; t < 30; ++t) {
    int16_t coef[64] = {};
    double F[64] = {};
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 4; ++v) {
        int val = (u + v == 0) ? rnd(60) : rnd(12);
        coef[u * 8 + v] = (int16_t)val;
        F[u * 8 + v] = val * 2;
      }
    int32_t dq[64], ws[64];
    for (int i = 0; i < 64; ++i) dq[i] = 2 * jpg_idct_scale_tbl[1][i];
    uint8_t out[16];
    // 24 is the zigzag index of row 3, column 3, the last position of the 4 x 4 corner, so the
    // pruning covers everything set above.
    JpgDQIDCT4_ARMV6(out, coef, 1, 4, dq, 0, 24, ws);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        double avg = 0;
        // The sample at (x, y) covers columns 2x and 2x + 1 and rows 2y and 2y + 1 of the
        // reference; each of the four counts a quarter.
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) avg += refIdct(F, 2 * x + dx, 2 * y + dy) / 4;
        EXPECT_NEAR(out[y * 4 + x], clampPx((int)lround(avg)), 2) << t;
      }
  }
}

TEST(JpgIdct, HalfScaleIgnoresCoefficientsOutsideItsWindow) {
  int32_t dq[64], ws[64];
  for (int i = 0; i < 64; ++i) dq[i] = 16 * jpg_idct_scale_tbl[1][i];
  int16_t coef[64] = {};
  coef[0] = 10;
  // Row 5, column 5 lies outside the 4 x 4 window in both directions; index 7 below is row 0,
  // column 7, outside it in one direction only and in the same row as the DC term.
  coef[5 * 8 + 5] = 100;
  coef[7] = -50;
  uint8_t out[16];
  // last is 63, so pruning cannot be what hides the two extra terms. The flat result is that of
  // the DC alone: 10 * 16 / 8 + 128 = 148.
  JpgDQIDCT4_ARMV6(out, coef, 1, 4, dq, 0, 63, ws);
  for (uint8_t v : out) EXPECT_EQ(v, 148);
}

TEST(JpgIdct, RowDoublingWritesEveryRowTwice) {
  int32_t dq[64], ws[64];
  for (int i = 0; i < 64; ++i) dq[i] = 16 * jpg_idct_scale_tbl[0][i];
  int16_t coef[64] = {};
  coef[0] = 10;
  // Index 8 is row 1, column 0, which has zigzag index 2; that is the last position passed to the
  // kernel.
  coef[8] = 20;  // vertical gradient
  uint8_t out[16 * 8];
  memset(out, 0, sizeof out);
  // With doubling on, the pitch of 16 spans two output lines of 8 samples: the row goes to r * 16
  // and its copy to r * 16 + 8.
  JpgDQIDCT8_ARMV6(out, coef, 1, 16, dq, 1, 2, ws);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(memcmp(out + r * 16, out + r * 16 + 8, 8), 0) << r;
  // The gradient term is positive at the top and negative at the bottom. Without this check, eight
  // equal rows would pass the comparison above.
  EXPECT_GT(out[0], out[7 * 16]);
}

// ------------------------------------------------------------ decoding

TEST(JpgDecode, DcValuesOfABaselineImage) {
  // Q = 8: sample = 128 + DC (DC accumulates the differences), clamped.
  Decoded r = decodeGrey(greyImage(32, 8, {40, 40, 40, -200}).b);
  ASSERT_EQ(r.create, 0);
  ASSERT_EQ(r.decode, 0);
  EXPECT_EQ(r.dataEnd, 0);  // complete data
  // The DC runs 40, 80, 120, -80, as each difference adds to the block before it.
  const int expect[4] = {168, 208, 248, 128 - 80};
  for (int b = 0; b < 4; ++b)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(r.y[y * 32 + b * 8 + x], expect[b]) << b;
}

// Only EOB (0x00) and ZRL (0xF0) code no magnitude: a symbol of size 0
// with a run of 1 to 14 is damage, though it takes no bits and the data
// around it stays in step (the blocks: DC 40, the symbol, EOB; then DC 40,
// EOB three times). A region request behind the block passes over it and
// is flagged too, though it stops before the last block.
TEST(JpgDecode, AcSymbolOfSizeZeroWithARunIsDamage) {
  for (int sym : {0x10, 0x50, 0xE0, 0xF0}) {
    // The three symbols get the 8-bit codes 0, 1 and 2 in this order, so the symbol under test is
    // sent as 00000010.
    const Huff ac({0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x01, sym});
    Jpg j;
    j.soi();
    j.dqt(0, 8);
    j.dht(0x00, dcTable());
    j.dht(0x10, ac);
    j.sof(0xC0, 32, 8, {{1, 0x11, 0}});
    j.sos({{1, 0x00}});
    Bits bits;
    putDc(bits, 40);
    // In the first block the symbol comes before the EOB. For 0xF0 it is a run of 16 zeros with
    // room left in the block, which is valid.
    ac.emit(bits, sym);
    ac.emit(bits, 0x00);
    for (int b = 1; b < 4; ++b) {
      putDc(bits, 0);
      ac.emit(bits, 0x00);
    }
    j.data(bits.flush());
    j.eoi();
    Decoded r = decodeGrey(j.b);
    ASSERT_EQ(r.create, 0) << sym;
    EXPECT_EQ(r.decode, 0) << sym;
    EXPECT_EQ(r.dataEnd, sym == 0xF0 ? 0 : 1) << std::hex << sym;
    // The same bytes go through a second decoder, because decodeGrey has already destroyed its own
    // and the region request needs one that has read nothing yet.
    MSTREAM* s = MStreamOpenFromMemoryBlock(j.b.data(), (int32_t)j.b.size());
    JPG_DECODER_PARAM p = {};
    p.stream = s;
    JPG_DECODER* d = nullptr;
    ASSERT_EQ(ozqJpgDecoderCreate(&d, &p), 0);
    std::vector<uint8_t> y(64, 0);
    uint8_t* planes[3] = {y.data(), nullptr, nullptr};
    int32_t pitches[3] = {8, 0, 0}, ended = -1;
    JPG_PLANES io = {planes, pitches};
    // The fields are kind, MCU count, column, row and output: one MCU at column 2 of row 0. The
    // output therefore holds a single block of 8 x 8 samples.
    JPG_MCU_REQUEST req = {JPG_REQ_PIXELS, 1, 2, 0, &io};
    EXPECT_EQ(ozqJpgDecoderReadMCUs(d, &req), 0);
    EXPECT_EQ(ozqJpgDecoderGetProp(d, JPGDEC_PROP_DATA_END, &ended, 4), 0);
    EXPECT_EQ(ended, sym == 0xF0 ? 0 : 1) << "region, " << std::hex << sym;
    // Blocks 1 to 3 carry a difference of 0, so block 2 shows the DC of 40 set by block 0: 128 +
    // 40 = 168. The blocks passed over still have to feed the DC prediction, the damaged one
    // included.
    EXPECT_EQ(y[27], 168);  // DC 40 + 40 at Q 8
    ozqJpgDecoderDestroy(d);
    MStreamClose(s);
  }
}

TEST(JpgDecode, TruncatedDataEndsInGrey) {
  // Blocks take 4 + 6 + 8 = 18 bits: two fit into the first 5 bytes.
  Jpg j = greyImage(32, 8, {40, 40, 40, 40});
  std::vector<uint8_t> all = j.b;
  size_t sos = 0;
  // Stuffing keeps 0xFF 0xDA out of the entropy-coded data, and the header written here holds no
  // other such pair, so the match is the SOS marker.
  for (size_t i = 0; i + 1 < all.size(); ++i)
    if (all[i] == 0xFF && all[i + 1] == 0xDA) sos = i;
  // The SOS segment takes 10 bytes with its marker for one component; 5 bytes of data are kept.
  // Those 40 bits hold two blocks of 18 and 4 bits of the third.
  std::vector<uint8_t> cut(all.begin(), all.begin() + (long)sos + 10 + 5);
  Decoded r = decodeGrey(cut);
  ASSERT_EQ(r.create, 0);
  EXPECT_EQ(r.decode, 0);
  EXPECT_EQ(r.dataEnd, 1);  // the partial picture is kept, and said to be partial
  // The blocks without data come out as 128, the level of a zero block, and do not repeat the 208
  // of the last good one.
  const int expect[4] = {168, 208, 128, 128};
  for (int b = 0; b < 4; ++b) EXPECT_EQ(r.y[3 * 32 + b * 8 + 3], expect[b]) << b;
}

TEST(JpgDecode, EdgeBlocksAreClippedAtEveryScale) {
  // 20 x 20: the third column and row of blocks hold 4 samples; the plane
  // is sized exactly, so a write past it is caught by the sanitizers.
  std::vector<int> diffs(9, 0);
  diffs[8] = 50;  // bottom-right block
  for (int scale : {1, 2, 4, 8}) {
    Decoded r = decodeGrey(greyImage(20, 20, diffs).b, scale);
    ASSERT_EQ(r.decode, 0);
    // Rounded up: 20, 10, 5 and 3 samples for the scales 1, 2, 4 and 8.
    int n = (20 + scale - 1) / scale;
    EXPECT_EQ(r.w, n);
    EXPECT_EQ(r.h, n);
    EXPECT_EQ(r.y[0], 128);
    // The last sample belongs to block 8 at every scale. At scale 8 each block is a single sample,
    // and 3 x 3 samples remain.
    EXPECT_EQ(r.y[(size_t)n * n - 1], 128 + 50) << scale;
  }
}

TEST(JpgDecode, RestartMarkersResynchronise) {
  // Eight one-block intervals; "RST3 M4 RST4 M5" is missing, so RST5 arrives
  // where RST3 was expected: intervals 4 and 5 are grey, 6 and 7 decode.
  Jpg j;
  j.soi();
  j.tables();
  j.m(0xDD);
  // A DRI segment is 4 bytes long: its length and the interval, here one MCU.
  j.u16(4);
  j.u16(1);
  j.sof(0xC0, 64, 8, {{1, 0x11, 0}});
  j.sos({{1, 0x00}});
  for (int i = 0; i < 8; ++i) {
    if (i == 4 || i == 5) continue;
    // Interval i is preceded by marker RST(i - 1), counted modulo 8. Skipping 4 and 5 drops their
    // markers too, so RST2 is followed by interval 3 and then RST5.
    if (i > 0) j.m(0xD0 + ((i - 1) & 7));
    Bits b;
    // DC prediction starts again from 0 after a restart marker, so this is the block's DC itself
    // and not a difference: interval 6 gives 128 + 70 = 198.
    putDc(b, 10 * (i + 1));
    acTable().emit(b, 0);
    // Each interval has its own Bits, flushed here, because a marker can only stand on a byte
    // boundary.
    j.data(b.flush());
  }
  j.eoi();
  Decoded r = decodeGrey(j.b);
  ASSERT_EQ(r.create, 0);
  ASSERT_EQ(r.decode, 0);
  const int expect[8] = {138, 148, 158, 168, 128, 128, 198, 208};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.y[4 * 64 + i * 8 + 4], expect[i]) << i;
}

TEST(JpgDecode, StuffedBytesAndBytesBeforeSoi) {
  // A DC difference of -1 in category 11 codes as 0x7FE: with the 4-bit code
  // 1011 the data holds 0xFF bytes that must be unstuffed.
  Jpg j = greyImage(8, 8, {-1024});
  // The lead-in contains an 0xFF that is not followed by a marker code, so the search for SOI has
  // to look at both bytes of the pair.
  std::vector<uint8_t> b = {0x00, 0x12, 0xFF, 0x00};
  b.insert(b.end(), j.b.begin(), j.b.end());
  Decoded r = decodeGrey(b);
  ASSERT_EQ(r.create, 0);
  ASSERT_EQ(r.decode, 0);
  // 128 - 1024 is far below 0, so the block is clamped to black.
  EXPECT_EQ(r.y[0], 0);
}

// ------------------------------------------------------------ bad input

Jpg frameWith(std::function<void(Jpg&)> sofAndScan) {
  // Writes SOI and the usual tables, lets the callback add whatever header it wants, then appends
  // four blocks of DC difference 1 and EOI. The data follows even if the callback wrote no scan.
  Jpg j;
  j.soi();
  j.tables();
  sofAndScan(j);
  Bits b;
  for (int i = 0; i < 4; ++i) {
    putDc(b, 1);
    acTable().emit(b, 0);
  }
  j.data(b.flush());
  j.eoi();
  return j;
}

struct BadCase {
  // what names the case in a failure message, build adds its segments after the standard tables,
  // and expect is the code that create must return.
  const char* what;
  std::function<void(Jpg&)> build;
  int32_t expect;
};

TEST(JpgDecode, MalformedHeadersGetTheirCodes) {
  // Only quantisation slot 0, DC slot 0 and AC slot 0 are filled beforehand, so selectors such as
  // 0x11 point at empty slots. In the DQT case the first payload byte, 1, announces an 8-bit table
  // for slot 1; it uses 65 of the 129 bytes and leaves 64, one short of another table. The byte
  // 0x31 in a progressive scan means Ah 3 and Al 1, where a refinement step lowers the bit
  // position by one.
  const BadCase cases[] = {
      {"width 0", [](Jpg& j) { j.sof(0xC0, 0, 8, {{1, 0x11, 0}}); j.sos({{1, 0}}); }, JPG_ERR_BAD_DATA},
      {"height 0", [](Jpg& j) { j.sof(0xC0, 8, 0, {{1, 0x11, 0}}); j.sos({{1, 0}}); }, JPG_ERR_BAD_DATA},
      {"precision 12", [](Jpg& j) { j.sof(0xC1, 8, 8, {{1, 0x11, 0}}, 12); j.sos({{1, 0}}); }, JPG_ERR_BAD_DATA},
      {"arithmetic SOF9", [](Jpg& j) { j.sof(0xC9, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0}}); }, JPG_ERR_UNSUPPORTED},
      {"lossless SOF3", [](Jpg& j) { j.sof(0xC3, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0}}); }, JPG_ERR_UNSUPPORTED},
      {"DAC", [](Jpg& j) { j.m(0xCC); j.u16(2); }, JPG_ERR_UNSUPPORTED},
      {"four components", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}}); }, JPG_ERR_UNSUPPORTED},
      {"sampling 0", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x01, 0}, {2, 0x11, 0}, {3, 0x11, 0}}); }, JPG_ERR_BAD_DATA},
      {"sampling 5", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x51, 0}, {2, 0x11, 0}, {3, 0x11, 0}}); }, JPG_ERR_BAD_DATA},
      {"chroma larger than luma", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x12, 0}, {2, 0x21, 0}, {3, 0x21, 0}}); }, JPG_ERR_UNSUPPORTED},
      {"unequal chroma", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x21, 0}}); }, JPG_ERR_UNSUPPORTED},
      {"duplicate ids", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x11, 0}, {1, 0x11, 0}, {3, 0x11, 0}}); }, JPG_ERR_BAD_DATA},
      {"quant selector 4", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x11, 4}}); }, JPG_ERR_BAD_DATA},
      {"Se 64", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0}}, 0, 64); }, JPG_ERR_BAD_DATA},
      {"missing table", [](Jpg& j) { j.sof(0xC1, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0x11}}); }, JPG_ERR_BAD_DATA},
      {"undefined quantisation table", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x11, 1}}); j.sos({{1, 0}}); }, JPG_ERR_BAD_DATA},
      {"undefined quantisation table, progressive", [](Jpg& j) { j.sof(0xC2, 8, 8, {{1, 0x11, 2}}); j.sos({{1, 0}}, 0, 0, 0); }, JPG_ERR_BAD_DATA},
      {"selector above baseline limit", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0x20}}); }, JPG_ERR_BAD_DATA},
      {"scan of unknown component", [](Jpg& j) { j.sof(0xC0, 8, 8, {{1, 0x11, 0}}); j.sos({{7, 0}}); }, JPG_ERR_BAD_DATA},
      {"DC category 16", [](Jpg& j) { j.dht(0x01, Huff({0, 1}, {16})); j.sof(0xC0, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0}}); }, JPG_ERR_BAD_DATA},
      {"DHT selector 4", [](Jpg& j) { j.dht(0x14, acTable()); }, JPG_ERR_BAD_DATA},
      // Judged where a scan decodes with it: this scan does.
      {"over-full Huffman table", [](Jpg& j) { j.dht(0x10, Huff({3}, {1, 2, 3})); j.sof(0xC0, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0}}); }, JPG_ERR_BAD_DATA},
      {"DQT length 131", [](Jpg& j) { j.m(0xDB); j.u16(131); for (int i = 0; i < 129; ++i) j.b.push_back(1); }, JPG_ERR_BAD_DATA},
      {"DRI length 5", [](Jpg& j) { j.m(0xDD); j.u16(5); j.u16(1); j.b.push_back(0); }, JPG_ERR_BAD_DATA},
      {"second SOI", [](Jpg& j) { j.soi(); }, JPG_ERR_BAD_DATA},
      {"progressive DC scan with Se 5", [](Jpg& j) { j.sof(0xC2, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0}}, 0, 5); }, JPG_ERR_BAD_DATA},
      {"progressive Al not Ah - 1", [](Jpg& j) { j.sof(0xC2, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0}}, 0, 0, 0x31); }, JPG_ERR_BAD_DATA},
      {"progressive AC scan of two components", [](Jpg& j) { j.sof(0xC2, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}); j.sos({{1, 0}, {2, 0}}, 1, 5); }, JPG_ERR_BAD_DATA},
      {"progressive Ss above Se", [](Jpg& j) { j.sof(0xC2, 8, 8, {{1, 0x11, 0}}); j.sos({{1, 0}}, 9, 5); }, JPG_ERR_BAD_DATA},
  };
  // The codes come from create, so a caller learns of a bad header before it has to allocate any
  // plane.
  for (const auto& c : cases) EXPECT_EQ(createResult(frameWith(c.build).b), c.expect) << c.what;
}

// Tables are judged where data uses them: DC sizes 12 to 15 listed but
// unused and an over-full table in a slot no scan uses decode cleanly; a
// block that does use size 12 is damage.
TEST(JpgDecode, HuffmanTablesJudgedWhereUsed) {
  // Category 0 gets the code 00 and category 12 gets 01.
  const Huff dc({0, 2}, {0, 12});
  for (bool uses : {false, true}) {
    SCOPED_TRACE(uses ? "size 12 used" : "size 12 listed");
    Jpg j;
    j.soi();
    j.tables();
    // Replaces the DC table that tables() has just put in slot 0; the definition in force when the
    // scan starts is the one that counts.
    j.dht(0x00, dc);
    j.dht(0x13, Huff({3}, {1, 2, 3}));  // over-full, in a slot no scan uses
    j.sof(0xC0, 16, 8, {{1, 0x11, 0}});
    j.sos({{1, 0}});
    Bits b;
    dc.emit(b, 0);
    acTable().emit(b, 0);
    dc.emit(b, uses ? 12 : 0);
    // The 12 magnitude bits are really there, so the stream stays in step and only the category
    // itself can be the reason for the verdict.
    if (uses) b.put(0xABC, 12);
    acTable().emit(b, 0);
    j.data(b.flush());
    j.eoi();
    Decoded r = decodeGrey(j.b);
    ASSERT_EQ(r.create, 0);
    ASSERT_EQ(r.decode, 0);
    EXPECT_EQ(r.dataEnd, uses ? 1 : 0);
    // The sample lies in the first block, ahead of the damage, and has to come out right in both
    // runs.
    EXPECT_EQ(r.y[4 * 16 + 4], 128);
  }
}

TEST(JpgDecode, HeaderCutShortOrEmpty) {
  // The header of this image is 150 bytes: SOI ends at 2, DQT at 71, the DHT segments at 104 and
  // 127, SOF at 140 and SOS at 150. A cut at 139 or 149 thus lacks just the last byte of SOF or
  // SOS.
  Jpg j = greyImage(16, 16, {1, 2, 3, 4});
  for (size_t n : {0u, 1u, 2u, 5u, 20u, 80u, 100u, 139u, 149u}) {
    if (n >= j.b.size()) continue;
    std::vector<uint8_t> cut(j.b.begin(), j.b.begin() + (long)n);
    // An empty vector may have a null data pointer; one zero byte takes the place of the empty
    // file.
    if (cut.empty()) cut.push_back(0);
    EXPECT_EQ(createResult(cut), JPG_ERR_BAD_DATA) << n;
  }
  Jpg e;
  e.soi();
  e.eoi();
  EXPECT_EQ(createResult(e.b), JPG_ERR_BAD_DATA);
}

TEST(JpgDecode, TooManyScansAreRefused) {
  Jpg j;
  j.soi();
  j.tables();
  j.sof(0xC2, 8, 8, {{1, 0x11, 0}});
  // Ah 0 and Al 1: the first pass sends the DC without its lowest bit. The passes below have Ah 1
  // and Al 0 and send that bit again and again.
  j.sos({{1, 0}}, 0, 0, 0x01);
  // One zero byte is enough for the single block: its first four bits are the code of category 0.
  j.data({0x00});
  for (int i = 0; i < 2000; ++i) {
    j.sos({{1, 0}}, 0, 0, 0x10);
    j.data({0x00});
  }
  j.eoi();
  // 2001 scans are over the limit, and create already refuses them, before any of the scan data is
  // decoded for a picture.
  EXPECT_EQ(createResult(j.b), JPG_ERR_UNSUPPORTED);
}

TEST(JpgDecode, CorruptRefinementStopsOnlyThatScan) {
  // DC first scan (Al 1) of an 8 x 8 grey image, then an AC refinement scan
  // whose first symbol has magnitude category 2: the image keeps its DC.
  Jpg j;
  j.soi();
  j.dqt(0, 8);
  j.dht(0x00, dcTable());
  // 0x02 is run 0 with size 2. In a refinement scan a newly nonzero coefficient can only be of
  // size 1, so this symbol cannot be valid there.
  Huff ac({0, 0, 0, 0, 0, 0, 0, 2}, {0x00, 0x02});
  j.dht(0x10, ac);
  j.sof(0xC2, 8, 8, {{1, 0x11, 0}});
  j.sos({{1, 0}}, 0, 0, 0x01);
  Bits b;
  putDc(b, 20);  // DC = 20 << 1
  j.data(b.flush());
  // Ss 1 to Se 63 with Ah 1 and Al 0: refines the lowest bit of all AC coefficients.
  j.sos({{1, 0}}, 1, 63, 0x10);
  Bits c;
  ac.emit(c, 0x02);
  c.put(3, 2);
  j.data(c.flush());
  j.eoi();
  Decoded r = decodeGrey(j.b);
  ASSERT_EQ(r.create, 0);
  ASSERT_EQ(r.decode, 0);
  // The DC of 20 << 1 is 40, which Q 8 turns into 168. A flat block also shows that the broken
  // scan added no AC term.
  for (uint8_t v : r.y) EXPECT_EQ(v, 128 + 40);
}

// ------------------------------------------------------------ properties

struct Handle {
  // Owns the bytes, the stream over them and the decoder for the length of a test. The bytes come
  // first because the stream is opened on their memory.
  std::vector<uint8_t> bytes;
  MSTREAM* s = nullptr;
  JPG_DECODER* d = nullptr;
  int32_t rc;
  // An interval of 0 records no MCU index. rc holds the result of create, which a test checks
  // before it uses d.
  explicit Handle(std::vector<uint8_t> b, int32_t interval = 0) : bytes(std::move(b)) {
    s = MStreamOpenFromMemoryBlock(bytes.data(), (int32_t)bytes.size());
    JPG_DECODER_PARAM p = {};
    p.stream = s;
    p.indexInterval = interval;
    rc = ozqJpgDecoderCreate(&d, &p);
  }
  ~Handle() {
    // The decoder goes before the stream it reads from; d is null when create failed.
    if (d) ozqJpgDecoderDestroy(d);
    MStreamClose(s);
  }
};

// A colour image of all-zero blocks: 2 bits per block.
std::vector<uint8_t> flatColour(int w, int h, int hv) {
  Jpg j;
  j.soi();
  j.tables();
  j.sof(0xC0, w, h, {{1, hv, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
  j.sos({{1, 0}, {2, 0}, {3, 0}});
  int hmax = hv >> 4, vmax = hv & 15;
  // Counts whole MCUs, rounded up in both directions, times the luma blocks plus one block each
  // for the two chroma components. For 100 x 75 at 0x22 that is 7 * 5 * 6 = 210 blocks.
  long blocks = (long)((w + 8 * hmax - 1) / (8 * hmax)) * ((h + 8 * vmax - 1) / (8 * vmax)) * (hmax * vmax + 2);
  Bits b;
  for (long i = 0; i < blocks; ++i) {
    // Each block is a category 0 code and an EOB, so every sample of the image is 128.
    putDc(b, 0);
    acTable().emit(b, 0);
  }
  j.data(b.flush());
  j.eoi();
  return j.b;
}

TEST(JpgProps, GeometryAndScaledSize) {
  Handle h(flatColour(100, 75, 0x22));
  ASSERT_EQ(h.rc, 0);
  int32_t v[2], one;
  ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_MCU_SIZE, v, 8), 0);
  EXPECT_EQ(v[0], 16);
  EXPECT_EQ(v[1], 16);
  ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_MCU_GRID, v, 8);
  // 100 / 16 and 75 / 16, rounded up, give 7 columns and 5 rows.
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[1], 5);
  ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_SAMPLING, &one, 4);
  EXPECT_EQ(one, JPG_SAMPLING_420);
  ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_BLOCKS_PER_MCU, &one, 4);
  // Four luma blocks and one for each chroma component.
  EXPECT_EQ(one, 6);
  ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_SUBSAMPLING, v, 8);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 2);
  // Rounded up: 100 / 8 -> 13 and 75 / 8 -> 10 samples are written.
  one = 8;
  ASSERT_EQ(ozqJpgDecoderSetProp(h.d, JPGDEC_PROP_SCALE, &one, 4), 0);
  ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_SCALED_SIZE, v, 8);
  EXPECT_EQ(v[0], 13);
  EXPECT_EQ(v[1], 10);
  // A scale that is not offered is refused, and the 8 set before stays in force.
  one = 3;
  EXPECT_EQ(ozqJpgDecoderSetProp(h.d, JPGDEC_PROP_SCALE, &one, 4), JPG_ERR_INVALID_PARAM);
  ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_SCALE, &one, 4);
  EXPECT_EQ(one, 8);
  int32_t untouched[2] = {77, 88};
  // This id is answered with success although the buffer is left alone, so the return code does
  // not tell a caller whether anything was written.
  EXPECT_EQ(ozqJpgDecoderGetProp(h.d, 0x1020, untouched, 8), 0);
  EXPECT_EQ(untouched[0], 77);
  // A buffer of 4 bytes is too small for the two values of the image size and is refused, as are a
  // null decoder and a null buffer below.
  EXPECT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_IMAGE_SIZE, v, 4), JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(ozqJpgDecoderGetProp(nullptr, JPGDEC_PROP_IMAGE_SIZE, v, 8), JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_IMAGE_SIZE, nullptr, 8), JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_MCU_INDEX, v, 8), JPG_ERR_NO_INDEX);

  Handle tiny(greyImage(7, 5, {0}).b);
  ASSERT_EQ(tiny.rc, 0);
  one = 8;
  ozqJpgDecoderSetProp(tiny.d, JPGDEC_PROP_SCALE, &one, 4);
  ozqJpgDecoderGetProp(tiny.d, JPGDEC_PROP_SCALED_SIZE, v, 8);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 1);
  // No second component: a defined answer instead of a division by zero.
  ozqJpgDecoderGetProp(tiny.d, JPGDEC_PROP_SUBSAMPLING, v, 8);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 1);
}

TEST(JpgProps, LineCountsAreClamped) {
  // Three block rows with DC 5, 10 and 15; the last of them has only 4 visible lines.
  Handle h(greyImage(8, 20, {5, 5, 5}).b);
  ASSERT_EQ(h.rc, 0);
  std::vector<uint8_t> y(8 * 20);
  uint8_t* planes[3] = {y.data(), nullptr, nullptr};
  int32_t pitches[3] = {8, 0, 0};
  int32_t lines = 16;
  ASSERT_EQ(ozqJpgDecoderScanlines(h.d, planes, pitches, nullptr, &lines), 0);
  EXPECT_EQ(lines, 16);
  // The decoder goes on from the line where it stopped, but the caller has to move the plane
  // pointer itself.
  planes[0] = y.data() + 16 * 8;
  // On return lines holds the number delivered. 20 lines less the 16 already read leave 4 of the
  // 100 asked for.
  lines = 100;
  ASSERT_EQ(ozqJpgDecoderScanlines(h.d, planes, pitches, nullptr, &lines), 0);
  EXPECT_EQ(lines, 4);
  // Reading on at the end of the image is no error: the call succeeds and reports 0 lines.
  lines = 8;
  ASSERT_EQ(ozqJpgDecoderScanlines(h.d, planes, pitches, nullptr, &lines), 0);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(y[0], 133);
  EXPECT_EQ(y[8 * 8], 138);
  EXPECT_EQ(y[19 * 8 + 7], 143);
}

// Records each percentage and stops at call stopAt (1-based; 0 = never).
struct ProgressLog {
  int stopAt = 0;
  std::vector<int> percents;
};

int32_t logProgress(int32_t percent, void* user) {
  ProgressLog* log = (ProgressLog*)user;
  log->percents.push_back(percent);
  // The percentage is recorded before the comparison, so the size is the number of this call,
  // counted from 1. A nonzero return asks the decoder to stop; with stopAt 0 the two are never
  // equal.
  return (int)log->percents.size() == log->stopAt;
}

TEST(JpgProps, ProgressCallbackStopsAfterTheRowsDelivered) {
  // Three MCU rows with DC 1, 2, 3: rows of 129, 130 and 131. The callback
  // runs after every row but the last; stopping keeps the rows decoded so
  // far and leaves the rest of the planes untouched.
  struct Case {
    int stopAt;
    int32_t result;
    int rowsDecoded;
    std::vector<int> percents;
  } cases[] = {
      {1, JPG_ERR_UNKNOWN, 8, {33}},
      {2, JPG_ERR_UNKNOWN, 16, {33, 66}},
      {0, 0, 24, {33, 66}},
  };
  for (const Case& c : cases) {
    Handle h(greyImage(8, 24, {1, 1, 1}).b);
    ASSERT_EQ(h.rc, 0);
    ProgressLog log;
    log.stopAt = c.stopAt;
    // The property takes the function and its user pointer as a pair. The 8 bytes passed below
    // cover both because pointers have 4 bytes on the target.
    void* cb[2] = {(void*)&logProgress, &log};
    ASSERT_EQ(ozqJpgDecoderSetProp(h.d, JPGDEC_PROP_PROGRESS, cb, 8), 0);
    std::vector<uint8_t> y(8 * 24, 0xAA);
    uint8_t* planes[3] = {y.data(), nullptr, nullptr};
    int32_t pitches[3] = {8, 0, 0};
    int32_t lines = 24;
    EXPECT_EQ(ozqJpgDecoderScanlines(h.d, planes, pitches, nullptr, &lines), c.result) << c.stopAt;
    EXPECT_EQ(log.percents, c.percents) << c.stopAt;
    for (int row = 0; row < 24; ++row) {
      // Rows the decoder did not reach must still hold the 0xAA fill, so stopping after the first
      // MCU row leaves rows 8 to 23 alone.
      int want = row < c.rowsDecoded ? 129 + row / 8 : 0xAA;
      for (int x = 0; x < 8; ++x) ASSERT_EQ(y[row * 8 + x], want) << "stop " << c.stopAt << " row " << row;
    }
  }
}

TEST(JpgIndex, SizesOfTheIndexBlock) {
  // Entries start anew in each MCU row: 100 / 8 rounded up is 13, times 75 rows is 975. The size
  // is 16 header bytes plus, per entry, a 4-byte position and three 2-byte DC values: 16 + 975 *
  // 10 = 9766. Interval 7 gives 15 * 75 = 1125 entries and 11266 bytes; interval 0 means no index
  // and size 0.
  EXPECT_EQ(JpgMcuIndexSize(100, 75, 3, 8), 9766u);
  EXPECT_EQ(JpgMcuIndexSize(100, 75, 3, 7), 11266u);
  EXPECT_EQ(JpgMcuIndexSize(100, 75, 3, 0), 0u);
}

TEST(JpgIndex, RecordedBudgetedHandedOutAndAdopted) {
  // With 2 x 2 sampling an MCU covers 16 x 16 pixels, so the grid is 100 x 75, the one used in the
  // size test above.
  std::vector<uint8_t> img = flatColour(1600, 1200, 0x22);
  Handle h(img, 8);
  ASSERT_EQ(h.rc, 0);
  uint32_t got[2];
  // Asking for an interval at creation does not yield an index by itself. It can be fetched only
  // once the rewind below has gone through the data.
  EXPECT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_MCU_INDEX, got, 8), JPG_ERR_NO_INDEX);
  int32_t dummy = 0;
  ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_REWIND, &dummy, 4), 0);
  ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_MCU_INDEX, got, 8), 0);
  EXPECT_EQ(got[0], 9766u);
  std::vector<uint8_t> copy(got[0]);
  // got[0] is the size and got[1] the address of a block that belongs to the decoder. It is copied
  // because the decoder records a second index later on.
  memcpy(copy.data(), (const void*)(uintptr_t)got[1], got[0]);
  JPG_MCU_INDEX hdr;
  memcpy(&hdr, copy.data(), sizeof hdr);
  EXPECT_EQ(hdr.magic, JPG_MCU_INDEX_MAGIC);
  EXPECT_EQ(hdr.interval, 8);
  EXPECT_EQ(hdr.entries, 975);
  // One DC predictor per component and entry, so that decoding can start at an entry without the
  // blocks before it.
  EXPECT_EQ(hdr.dcCount, 975 * 3);

  // A budget of 10,000 bytes gives interval 7 (a finer, second index).
  uint32_t budget = 10000;
  ASSERT_EQ(ozqJpgDecoderSetProp(h.d, JPGDEC_PROP_INDEX_MEMORY, &budget, 4), 0);
  // Another rewind is needed for the new setting to show: it reads the data again and records the
  // index anew.
  ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_REWIND, &dummy, 4), 0);
  ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_MCU_INDEX, got, 8), 0);
  EXPECT_EQ(got[0], 11266u);

  // Adopted by a fresh decoder; a block of the wrong size is refused and
  // leaves the adopted index in place.
  Handle h2(img);
  ASSERT_EQ(h2.rc, 0);
  // An index is handed over in the form it is handed out: size first, then address.
  uint32_t set[2] = {(uint32_t)copy.size(), (uint32_t)(uintptr_t)copy.data()};
  ASSERT_EQ(ozqJpgDecoderSetProp(h2.d, JPGDEC_PROP_MCU_INDEX, set, 8), 0);
  set[0] -= 2;
  EXPECT_EQ(ozqJpgDecoderSetProp(h2.d, JPGDEC_PROP_MCU_INDEX, set, 8), JPG_ERR_UNSUPPORTED);
  std::vector<uint8_t> bad = copy;
  // Changes one bit in the first byte of the block's header. The size is right this time, so the
  // refusal has to come from the contents.
  bad[0] ^= 1;
  set[0] = (uint32_t)bad.size();
  set[1] = (uint32_t)(uintptr_t)bad.data();
  EXPECT_EQ(ozqJpgDecoderSetProp(h2.d, JPGDEC_PROP_MCU_INDEX, set, 8), JPG_ERR_UNSUPPORTED);
  ASSERT_EQ(ozqJpgDecoderGetProp(h2.d, JPGDEC_PROP_MCU_INDEX, got, 8), 0);
  EXPECT_EQ(got[0], 9766u);
  // The bytes handed out again equal the adopted ones, so neither refused block has altered them.
  EXPECT_EQ(memcmp((const void*)(uintptr_t)got[1], copy.data(), copy.size()), 0);
}

TEST(JpgIndex, RegionsMatchTheWholeImage) {
  // Grey 64 x 40 with a distinct DC per block, restart interval 3: any run
  // of MCUs read through the index or by passing over equals the whole.
  Jpg j;
  j.soi();
  j.tables();
  j.m(0xDD);
  j.u16(4);
  j.u16(3);
  j.sof(0xC0, 64, 40, {{1, 0x11, 0}});
  j.sos({{1, 0}});
  int pred = 0, n = 0;
  Bits b;
  for (int i = 0; i < 40; ++i) {
    if (i && i % 3 == 0) {
      j.data(b.flush());
      b = Bits();
      j.m(0xD0 + ((n++) & 7));
      // The prediction starts at 0 behind each restart marker, and the encoder has to follow suit
      // or the differences would be off for the three MCUs that come next.
      pred = 0;
    }
    // 37 and 200 have no common factor, so the 40 values differ from one another. They lie from
    // -100 to 99, which keeps every sample clear of clamping; a wrong MCU therefore shows as a
    // wrong grey.
    int dc = (i * 37) % 200 - 100;
    putDc(b, dc - pred);
    pred = dc;
    acTable().emit(b, 0);
  }
  j.data(b.flush());
  j.eoi();
  Decoded whole = decodeGrey(j.b);
  ASSERT_EQ(whole.decode, 0);
  for (int interval : {0, 1, 3}) {
    Handle h(j.b, interval);
    ASSERT_EQ(h.rc, 0);
    if (interval) {
      int32_t dummy = 0;
      ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_REWIND, &dummy, 4), 0);
    }
    // Each request is column, row and count. {2, 1, 11} runs over the end of its row: six MCUs
    // from row 1 and five from row 2.
    const int reqs[][3] = {{5, 3, 2}, {0, 0, 8}, {7, 4, 1}, {2, 1, 11}, {6, 0, 1}, {1, 2, 3}};
    for (const auto& q : reqs) {
      std::vector<uint8_t> y(8 * 8 * 16, 0);
      uint8_t* planes[3] = {y.data(), nullptr, nullptr};
      int32_t pitches[3] = {64, 0, 0};
      JPG_PLANES io = {planes, pitches};
      JPG_MCU_REQUEST req = {JPG_REQ_PIXELS, q[2], q[0], q[1], &io};
      ASSERT_EQ(ozqJpgDecoderReadMCUs(h.d, &req), 0);
      for (int k = 0; k < q[2]; ++k) {
        int m = q[1] * 8 + q[0] + k;
        int row = (q[0] + k) / 8;  // row and column inside the call's output
        int col = (q[0] + k) % 8;
        int wantY = m / 8, wantX = m % 8;
        // The first output row starts at the requested column, the following ones at column 0 of
        // the image. For {2, 1, 11}, MCU 10 lands at output column 0 of the first row and MCU 16
        // at column 0 of the second.
        EXPECT_EQ(y[(size_t)(row * 8 + 4) * 64 + (row ? col : col - q[0]) * 8 + 4],
                  whole.y[(size_t)(wantY * 8 + 4) * 64 + wantX * 8 + 4])
            << "interval " << interval << " mcu " << m;
      }
    }
  }
}

}  // namespace

namespace {

// ------------------------------------------------------------ glue

struct VecStream {
  // A stream for the decoder's callback interface. It counts successful seeks, which lets a test
  // see that the decoder moved about in the stream.
  std::vector<uint8_t> data;
  int32_t pos = 0;
  int32_t seeks = 0;
};

int32_t vecStream(int32_t op, void* s, void* arg) {
  VecStream* v = (VecStream*)s;
  switch (op) {
    case JPG_STREAM_OP_READ: {
      JPG_STREAM_IO* io = (JPG_STREAM_IO*)arg;
      // A read past the end delivers what is left, down to 0 bytes, and reports that count instead
      // of an error.
      int32_t n = std::min<int32_t>(io->count, (int32_t)v->data.size() - v->pos);
      if (n < 0) n = 0;
      memcpy(io->buffer, v->data.data() + v->pos, (size_t)n);
      v->pos += n;
      return n;
    }
    case JPG_STREAM_OP_SEEK: {
      JPG_STREAM_SEEK* sk = (JPG_STREAM_SEEK*)arg;
      // Origin 1 is the end and every other nonzero value the current position, which is not the
      // numbering of SEEK_CUR and SEEK_END in stdio.
      int32_t base = sk->origin == 0 ? 0 : sk->origin == 1 ? (int32_t)v->data.size() : v->pos;
      int32_t to = base + sk->offset;
      // Seeking exactly to the end is allowed. A refused seek leaves both the position and the
      // count as they were.
      if (to < 0 || to > (int32_t)v->data.size()) return -1;
      v->pos = to;
      v->seeks++;
      return 0;
    }
    case JPG_STREAM_OP_TELL:
      return v->pos;
    default:
      return 0;
  }
}

struct Pool {
  // live counts blocks handed out and not yet returned, calls every request including refused
  // ones, and frees every return. refuse turns the pool into an allocator that fails each time.
  int live = 0, calls = 0, frees = 0;
  bool refuse = false;
};

void* poolAlloc(uint32_t size, void* user) {
  Pool* p = (Pool*)user;
  // Counted before the refusal, so a test can tell that the decoder asked the pool even when it
  // got nothing.
  p->calls++;
  if (p->refuse) return nullptr;
  p->live++;
  return malloc(size);
}

void poolFree(void* block, void* user) {
  Pool* p = (Pool*)user;
  p->live--;
  p->frees++;
  free(block);
}

// Progressive 16 x 16 grey image: DC first scan then a DC refinement.
std::vector<uint8_t> progressiveGrey() {
  Jpg j;
  j.soi();
  j.tables();
  j.sof(0xC2, 16, 16, {{1, 0x11, 0}});
  j.sos({{1, 0}}, 0, 0, 0x01);
  Bits b;
  // A DC scan carries no AC part, so no EOB follows the differences.
  for (int d : {10, -4, 7, 1}) putDc(b, d);
  j.data(b.flush());
  j.sos({{1, 0}}, 0, 0, 0x10);
  Bits r;
  // A DC refinement scan has no Huffman codes: one plain bit per block supplies the lowest bit of
  // its DC.
  for (int bit : {1, 0, 1, 1}) r.put((uint32_t)bit, 1);
  j.data(r.flush());
  j.eoi();
  return j.b;
}

TEST(JpgGlue, CallerStreamAndAllocator) {
  std::vector<uint8_t> bytes = progressiveGrey();
  Decoded viaPlatform = decodeGrey(bytes);
  ASSERT_EQ(viaPlatform.decode, 0);
  // DC: 10, 6, 13, 14 (<< 1) plus refinement bits 1, 0, 1, 1; Q = 8.
  const int expect[4] = {128 + 21, 128 + 12, 128 + 27, 128 + 29};
  for (int b = 0; b < 4; ++b) EXPECT_EQ(viaPlatform.y[(b / 2) * 8 * 16 + (b % 2) * 8], expect[b]) << b;

  // In the second round the caller's allocator refuses every request, and the decoder still has to
  // work and give the same picture.
  for (bool refuse : {false, true}) {
    VecStream vs;
    vs.data = bytes;
    Pool pool;
    pool.refuse = refuse;
    JPG_DECODER_PARAM p = {};
    p.stream = &vs;
    p.streamCb = vecStream;
    p.alloc = poolAlloc;
    p.release = poolFree;
    p.allocUser = &pool;
    JPG_DECODER* d = nullptr;
    ASSERT_EQ(ozqJpgDecoderCreate(&d, &p), 0);
    std::vector<uint8_t> y(256);
    uint8_t* planes[3] = {y.data(), nullptr, nullptr};
    int32_t pitches[3] = {16, 0, 0};
    int32_t lines = 16;
    ASSERT_EQ(ozqJpgDecoderScanlines(d, planes, pitches, nullptr, &lines), 0);
    EXPECT_EQ(y, viaPlatform.y);
    EXPECT_GT(vs.seeks, 0);  // the scans are read through their own readers
    EXPECT_GT(pool.calls, 0);
    ASSERT_EQ(ozqJpgDecoderDestroy(d), 0);
    EXPECT_EQ(pool.live, 0);
    // Blocks the pool did not supply must not be returned to it. In the other round each block it
    // did supply has to come back.
    if (refuse) EXPECT_EQ(pool.frees, 0);
    else EXPECT_LE(pool.calls - pool.frees, 0);
  }
}

// A progressive image needs every scan for any row: asked for its
// verdict after its top row, the decoder reads every scan to its end (junk
// left behind the refinement scan's last block is damage there, which the
// data read so far does not show), and a strip decode then goes on from
// where it stood, giving the bytes of one whole call.
TEST(JpgRequests, ProgressiveVerdictReadsEveryScanToItsEnd) {
  std::vector<uint8_t> whole = progressiveGrey();
  Decoded one = decodeGrey(whole);
  ASSERT_EQ(one.decode, 0);
  std::vector<uint8_t> junk = whole;
  // Eight bytes behind the refinement scan's data (just before EOI).
  junk.insert(junk.end() - 2, {0x12, 0x34, 0x56, 0x78, 0x9A, 0x0B, 0x1C, 0x2D});
  for (const auto* bytes : {&whole, &junk}) {
    SCOPED_TRACE(bytes == &junk ? "junk" : "whole");
    Handle h(*bytes);
    ASSERT_EQ(h.rc, 0);
    std::vector<uint8_t> y(256, 0);
    uint8_t* planes[3] = {y.data(), nullptr, nullptr};
    int32_t pitches[3] = {16, 0, 0};
    int32_t lines = 8, soFar = -1, verdict = -1, again = -1;
    ASSERT_EQ(ozqJpgDecoderScanlines(h.d, planes, pitches, nullptr, &lines), 0);
    ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_DATA_END_SO_FAR, &soFar, 4), 0);
    // Holds for the junk copy as well: this property reports on what has been read so far and does
    // not read ahead, unlike the one asked for next.
    EXPECT_EQ(soFar, 0);
    ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_DATA_END, &verdict, 4), 0);
    EXPECT_EQ(verdict, bytes == &junk ? 1 : 0);
    planes[0] = y.data() + 8 * 16;
    lines = 8;
    ASSERT_EQ(ozqJpgDecoderScanlines(h.d, planes, pitches, nullptr, &lines), 0);
    EXPECT_EQ(y, one.y);
    // Asked again after the last strip, the verdict stays the same, so reading the scans to their
    // end has not upset the decoder's state.
    ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_DATA_END, &again, 4), 0);
    EXPECT_EQ(again, verdict);
    // A request names its own row after the verdict, too.
    std::vector<uint8_t> row(16 * 8, 0);
    uint8_t* rp[3] = {row.data(), nullptr, nullptr};
    int32_t rpitch[3] = {16, 0, 0};
    JPG_PLANES io = {rp, rpitch};
    JPG_MCU_REQUEST req = {JPG_REQ_PIXELS, 2, 0, 1, &io};
    ASSERT_EQ(ozqJpgDecoderReadMCUs(h.d, &req), 0);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), one.y.begin() + 8 * 16));
  }
}

TEST(JpgGlue, ManyLiveBlocksFallBackToTheHeap) {
  Pool pool;
  // The slots start zeroed and note which live blocks came from the caller's allocator; alloc and
  // free must be given the same set.
  JPG_MEM_SLOTS slots = {};
  void* blocks[25];
  for (auto& b : blocks) {
    b = JpgMemAlloc(100, poolAlloc, &slots, &pool);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ((uintptr_t)b % 16, 0u);
    // Fills the full requested size, so a block that came out short because of the alignment can
    // be caught by the sanitizers.
    memset(b, 0x5A, 100);
  }
  // The caller's allocator supplies one block per slot. The remaining requests still succeed but
  // do not touch the pool.
  EXPECT_EQ(pool.live, JPG_MEM_SLOT_COUNT);
  for (auto& b : blocks) JpgMemFree(b, poolFree, &slots, &pool);
  EXPECT_EQ(pool.live, 0);
  // The frees match the slots and not the 25 blocks, so each block went back to where it came
  // from.
  EXPECT_EQ(pool.frees, JPG_MEM_SLOT_COUNT);
}

TEST(JpgRequests, CoefficientsStreamKindAndRewindWithoutIndex) {
  Jpg j = greyImage(32, 8, {40, -10, 3, 0});
  Handle h(j.b);
  ASSERT_EQ(h.rc, 0);
  int32_t dummy = 0;
  // The rewind serves the MCU index, and a decoder created with interval 0 refuses it.
  EXPECT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_REWIND, &dummy, 4), JPG_ERR_INVALID_PARAM);
  // Room for four blocks while three are asked for; the 77 in the fourth reveals a write beyond
  // the request.
  std::vector<int16_t> coef(4 * 64, 77);
  uint8_t* planes[3] = {(uint8_t*)coef.data(), nullptr, nullptr};
  int32_t pitches[3] = {4 * 64, 0, 0};
  JPG_PLANES io = {planes, pitches};
  JPG_MCU_REQUEST req = {JPG_REQ_COEF, 3, 1, 0, &io};
  ASSERT_EQ(ozqJpgDecoderReadMCUs(h.d, &req), 0);
  // MCUs 1-3: DC values 30, 33, 33 (not dequantised), every AC term 0.
  const int dc[3] = {30, 33, 33};
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(coef[m * 64], dc[m]) << m;
    for (int k = 1; k < 64; ++k) ASSERT_EQ(coef[m * 64 + k], 0);
  }
  EXPECT_EQ(coef[3 * 64], 77);  // nothing past the request
  JPG_MCU_REQUEST pos = {JPG_REQ_STREAM, 1, 2, 0, nullptr};
  ASSERT_EQ(ozqJpgDecoderReadMCUs(h.d, &pos), 0);
  // This kind places the decoder at the MCU and returns the decoder itself as the output. No MCU
  // is delivered, so count comes back as 0.
  EXPECT_EQ(pos.output, (void*)h.d);
  EXPECT_EQ(pos.count, 0);
  JPG_MCU_REQUEST rgb = {JPG_REQ_RGB, 1, 0, 0, &io};
  EXPECT_EQ(ozqJpgDecoderReadMCUs(h.d, &rgb), JPG_ERR_UNSUPPORTED);

  Handle prog(progressiveGrey());
  ASSERT_EQ(prog.rc, 0);
  JPG_MCU_REQUEST p0 = {JPG_REQ_STREAM, 1, 0, 0, nullptr};
  // The coefficients of a progressive image are spread over several scans, so there is no single
  // stream position to place the decoder at.
  EXPECT_EQ(ozqJpgDecoderReadMCUs(prog.d, &p0), JPG_ERR_UNSUPPORTED);
  int32_t kind = -1;
  ozqJpgDecoderGetProp(prog.d, JPGDEC_PROP_PROGRESSIVE, &kind, 4);
  EXPECT_EQ(kind, 1);
  uint32_t budget = 1000;
  // The budget is accepted for a progressive image, but no index follows from it.
  EXPECT_EQ(ozqJpgDecoderSetProp(prog.d, JPGDEC_PROP_INDEX_MEMORY, &budget, 4), 0);
  uint32_t got[2];
  EXPECT_EQ(ozqJpgDecoderGetProp(prog.d, JPGDEC_PROP_MCU_INDEX, got, 8), JPG_ERR_NO_INDEX);
}

TEST(JpgRequests, DefaultScanlinesDecodesAFollowingStream) {
  Jpg first = greyImage(16, 8, {20, 20});
  Jpg second = greyImage(16, 8, {-30, 5});
  Handle h(first.b);
  ASSERT_EQ(h.rc, 0);
  std::vector<uint8_t> y(128);
  uint8_t* planes[3] = {y.data(), nullptr, nullptr};
  int32_t pitches[3] = {16, 0, 0};
  int32_t lines = 8;
  ASSERT_EQ(ozqJpgDecoderScanlines(h.d, planes, pitches, nullptr, &lines), 0);
  EXPECT_EQ(y[0], 148);
  EXPECT_EQ(y[8], 168);
  // The following stream comes without its SOI.
  std::vector<uint8_t> rest(second.b.begin() + 2, second.b.end());
  MSTREAM* s2 = MStreamOpenFromMemoryBlock(rest.data(), (int32_t)rest.size());
  lines = 8;
  ASSERT_EQ(ozqJpgDecoderDefaultScanlines(h.d, planes, pitches, nullptr, &lines, s2), 0);
  // 128 - 30, and 128 - 25 for the next block. The prediction has to start from 0 for the new
  // stream; carried over from the first image, whose DC ended at 40, it would give 138 here.
  EXPECT_EQ(y[0], 98);
  EXPECT_EQ(y[8], 103);
  MStreamClose(s2);
}

// ------------------------------------------------------------ component names

TEST(JpgProps, RgbComponentNames) {
  // Letter case does not matter for any of the three names, but their order does: B, G, R is not
  // reported as RGB.
  struct Case {
    int ids[3];
    int32_t rgb;
  } cases[] = {
      {{'R', 'G', 'B'}, 1}, {{'r', 'g', 'b'}, 1}, {{'R', 'g', 'B'}, 1},
      {{1, 2, 3}, 0},       {{'B', 'G', 'R'}, 0}, {{'R', 'G', 'X'}, 0},
  };
  for (const Case& c : cases) {
    Jpg j = frameWith([&](Jpg& f) {
      f.sof(0xC0, 8, 8, {{c.ids[0], 0x11, 0}, {c.ids[1], 0x11, 0}, {c.ids[2], 0x11, 0}});
      f.sos({{c.ids[0], 0}, {c.ids[1], 0}, {c.ids[2], 0}});
    });
    Handle h(j.b);
    ASSERT_EQ(h.rc, 0);
    int32_t rgb = -1;
    ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_RGB, &rgb, 4), 0);
    // The ids are printed as numbers one after another, which tells the cases apart on failure.
    EXPECT_EQ(rgb, c.rgb) << c.ids[0] << c.ids[1] << c.ids[2];
  }
  Handle grey(greyImage(8, 8, {0}).b);
  int32_t rgb = -1;
  ozqJpgDecoderGetProp(grey.d, JPGDEC_PROP_RGB, &rgb, 4);
  EXPECT_EQ(rgb, 0);
}

// ------------------------------------------------------------ Huffman tables

int countLuts(const JPG_DECODER* d) {
  // Walks the decoder's own list of lookup tables, which is visible here through the internal
  // header.
  int n = 0;
  for (const JPG_LUT_NODE* l = d->luts; l; l = l->next) ++n;
  return n;
}

TEST(JpgTables, RedefinedTablesAreRebuiltInPlace) {
  // Thousands of DHT segments redefining the same two tables keep two
  // lookup tables alive, not one per segment.
  Jpg j;
  j.soi();
  j.dqt(0, 8);
  for (int i = 0; i < 3000; ++i) {
    // Even passes empty the DC slot and fill the AC slot, odd ones do the reverse. Each slot thus
    // changes between empty and full 3000 times.
    j.dht(i & 1 ? 0x10 : 0x00, Huff({}, {}));
    j.dht(i & 1 ? 0x00 : 0x10, i & 1 ? dcTable() : acTable());
  }
  // The last pass is odd and leaves the AC slot empty, so both tables are defined once more before
  // the scan.
  j.dht(0x00, dcTable());
  j.dht(0x10, acTable());
  j.sof(0xC0, 16, 8, {{1, 0x11, 0}});
  j.sos({{1, 0x00}});
  Bits b;
  for (int d : {12, -30}) {
    putDc(b, d);
    acTable().emit(b, 0x00);
  }
  j.data(b.flush());
  j.eoi();
  Handle h(j.b);
  ASSERT_EQ(h.rc, 0);
  EXPECT_EQ(countLuts(h.d), 2);
  Decoded r = decodeGrey(j.b);
  ASSERT_EQ(r.decode, 0);
  EXPECT_EQ(r.y[0], 128 + 12);
  // 12 - 30 = -18, so both tables that survived are the right ones.
  EXPECT_EQ(r.y[8], 128 - 18);
}

TEST(JpgTables, EarlierScansKeepTheirTables) {
  // Three one-component scans; the DC table is redefined before the second
  // and the third scan, and every scan decodes with the table of its time.
  const Huff& a = dcTable();
  // The same twelve codes with the categories in reverse. A scan read with the wrong table would
  // not fail but go astray: the -20 of the second component has category 5, sent here as 0110,
  // which the usual table reads as category 6.
  Huff rev({0, 0, 0, 12}, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  const int dc[3] = {10, -20, 5};
  Jpg j;
  j.soi();
  j.dqt(0, 8);
  j.dht(0x10, acTable());
  j.sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
  for (int c = 0; c < 3; ++c) {
    const Huff& t = c == 1 ? rev : a;
    j.dht(0x00, t);
    // One component per scan, so the table in slot 0 can change between components of the same
    // frame.
    j.sos({{c + 1, 0x00}});
    Bits b;
    int mag = dc[c] < 0 ? -dc[c] : dc[c], size = 0;
    while (mag >> size) ++size;
    t.emit(b, size);
    // The arithmetic of putDc, written out because putDc is bound to the usual table: -20 is sent
    // as -20 + 31 = 11 in five bits.
    b.put(dc[c] < 0 ? (uint32_t)(dc[c] + (1 << size) - 1) : (uint32_t)dc[c], size);
    acTable().emit(b, 0x00);
    j.data(b.flush());
  }
  j.eoi();
  Handle h(j.b);
  ASSERT_EQ(h.rc, 0);
  int32_t kind = -1;
  ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_PROGRESSIVE, &kind, 4);
  // The property has three answers in these tests: a SOF0 frame spread over several scans gives 2,
  // the progressive image above gives 1.
  EXPECT_EQ(kind, 2);
  std::vector<uint8_t> p[3];
  uint8_t* planes[3];
  int32_t pitches[3] = {8, 8, 8};
  for (int c = 0; c < 3; ++c) {
    p[c].assign(64, 0);
    planes[c] = p[c].data();
  }
  int32_t lines = 8;
  ASSERT_EQ(ozqJpgDecoderScanlines(h.d, planes, pitches, nullptr, &lines), 0);
  for (int c = 0; c < 3; ++c)
    for (uint8_t v : p[c]) ASSERT_EQ(v, 128 + dc[c]) << "component " << c;
}

// ------------------------------------------------------------ adopted index

TEST(JpgIndex, AdoptedPositionsAreChecked) {
  std::vector<uint8_t> img = flatColour(160, 64, 0x22);  // 10 x 4 MCUs
  Handle src(img, 2);
  ASSERT_EQ(src.rc, 0);
  int32_t dummy = 0;
  ASSERT_EQ(ozqJpgDecoderGetProp(src.d, JPGDEC_PROP_REWIND, &dummy, 4), 0);
  uint32_t got[2];
  ASSERT_EQ(ozqJpgDecoderGetProp(src.d, JPGDEC_PROP_MCU_INDEX, got, 8), 0);
  // Copied out of src so that the cases can alter their own versions.
  const std::vector<uint8_t> good((const uint8_t*)(uintptr_t)got[1],
                                  (const uint8_t*)(uintptr_t)got[1] + got[0]);
  // The positions follow the 16-byte header, 4 bytes per entry, and count bits of the stream.
  // Interval 2 on rows of 10 MCUs gives 5 entries a row, 20 in all.
  auto pos = [](std::vector<uint8_t>& b, int e) -> uint32_t* { return (uint32_t*)(b.data() + 16 + 4 * e); };
  uint32_t first = *pos(const_cast<std::vector<uint8_t>&>(good), 0);
  const uint32_t streamBits = 8 * (uint32_t)img.size();
  struct Case {
    const char* what;
    int entry;
    uint32_t value;
  } cases[] = {
      {"position near 2^32", 7, 0xFFFFFFF0u},
      {"position before the scan", 3, first - 8},
      {"position past the stream", 11, streamBits + 64},
      {"first position missing", 0, 0},
  };
  // A decoder that records its own index (interval 3) keeps it through every
  // refusal.
  Handle h(img, 3);
  ASSERT_EQ(h.rc, 0);
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    *pos(bad, c.entry) = c.value;
    // The size is right and only one position is changed, so a refusal shows that the positions
    // themselves are checked.
    uint32_t set[2] = {(uint32_t)bad.size(), (uint32_t)(uintptr_t)bad.data()};
    EXPECT_EQ(ozqJpgDecoderSetProp(h.d, JPGDEC_PROP_MCU_INDEX, set, 8), JPG_ERR_UNSUPPORTED) << c.what;
    // Its own index has not been recorded yet, so this answer means that nothing of the refused
    // block was kept.
    EXPECT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_MCU_INDEX, got, 8), JPG_ERR_NO_INDEX) << c.what;
  }
  ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_REWIND, &dummy, 4), 0);
  ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_MCU_INDEX, got, 8), 0);
  // Interval 3 gives 4 entries for each of the 4 rows: 16 + 16 * 10 = 176 bytes. It is the
  // decoder's own index and not the offered one of 216 bytes.
  EXPECT_EQ(got[0], JpgMcuIndexSize(10, 4, 3, 3));

  // An allocation failure while taking an index leaves the decoder as it
  // was: without an index, or with its previous one.
  std::vector<uint8_t> other = good;
  for (int fail : {0, 1}) {
    Handle fresh(img);
    ASSERT_EQ(fresh.rc, 0);
    uint32_t set[2] = {(uint32_t)good.size(), (uint32_t)(uintptr_t)good.data()};
    // The count is reset before the failure is armed, so 0 and 1 mean the first and second
    // allocation of this very call. It is disarmed right after it, or a later allocation could be
    // hit.
    g_allocCount = 0;
    g_failAlloc = fail;
    int32_t rc = ozqJpgDecoderSetProp(fresh.d, JPGDEC_PROP_MCU_INDEX, set, 8);
    g_failAlloc = -1;
    {
      // Two blocks are taken: the index copy and its descriptor.
      EXPECT_EQ(rc, JPG_ERR_NO_MEMORY) << fail;
      EXPECT_EQ(ozqJpgDecoderGetProp(fresh.d, JPGDEC_PROP_MCU_INDEX, got, 8), JPG_ERR_NO_INDEX);
      // Region requests still pass over MCUs without an index.
      std::vector<uint8_t> yy(16 * 16, 0), c1(64, 0), c2(64, 0);
      uint8_t* pl[3] = {yy.data(), c1.data(), c2.data()};
      int32_t pp[3] = {16, 8, 8};
      JPG_PLANES pio = {pl, pp};
      // MCU 7 of row 3, late in the stream, so the decoder has to pass over 37 MCUs to get there.
      JPG_MCU_REQUEST r1 = {JPG_REQ_PIXELS, 1, 7, 3, &pio};
      ASSERT_EQ(ozqJpgDecoderReadMCUs(fresh.d, &r1), 0);
      EXPECT_EQ(yy[0], 128);
    }
  }
  {
    // A decoder holding an adopted index keeps it when a differently sized
    // one cannot be taken.
    Handle held(img);
    ASSERT_EQ(held.rc, 0);
    uint32_t set[2] = {(uint32_t)good.size(), (uint32_t)(uintptr_t)good.data()};
    ASSERT_EQ(ozqJpgDecoderSetProp(held.d, JPGDEC_PROP_MCU_INDEX, set, 8), 0);
    // Interval 4 gives 3 entries a row and 136 bytes, a different size from the 216 held. src4 has
    // to stay alive through the call below, as the address in set4 points into its index.
    Handle src4(img, 4);
    ASSERT_EQ(ozqJpgDecoderGetProp(src4.d, JPGDEC_PROP_REWIND, &dummy, 4), 0);
    ASSERT_EQ(ozqJpgDecoderGetProp(src4.d, JPGDEC_PROP_MCU_INDEX, got, 8), 0);
    uint32_t set4[2] = {got[0], got[1]};
    g_allocCount = 0;
    g_failAlloc = 0;
    EXPECT_EQ(ozqJpgDecoderSetProp(held.d, JPGDEC_PROP_MCU_INDEX, set4, 8), JPG_ERR_NO_MEMORY);
    g_failAlloc = -1;
    ASSERT_EQ(ozqJpgDecoderGetProp(held.d, JPGDEC_PROP_MCU_INDEX, got, 8), 0);
    ASSERT_EQ(got[0], good.size());
    EXPECT_EQ(memcmp((const void*)(uintptr_t)got[1], good.data(), good.size()), 0);
  }

  // The good index is taken, and seeking through it decodes.
  uint32_t set[2] = {(uint32_t)good.size(), (uint32_t)(uintptr_t)good.data()};
  // This decoder already has an index of its own, recorded at interval 3. The adopted one takes
  // its place, as the size read back shows.
  ASSERT_EQ(ozqJpgDecoderSetProp(h.d, JPGDEC_PROP_MCU_INDEX, set, 8), 0);
  ASSERT_EQ(ozqJpgDecoderGetProp(h.d, JPGDEC_PROP_MCU_INDEX, got, 8), 0);
  EXPECT_EQ(got[0], good.size());
  std::vector<uint8_t> y(16 * 16 * 3, 0), cb(8 * 8 * 3, 0), cr(8 * 8 * 3, 0);
  uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
  int32_t pitches[3] = {48, 24, 24};
  JPG_PLANES io = {planes, pitches};
  // Three MCUs from column 5 of row 2. At interval 2 the entries stand at even columns, so the
  // decoder enters at column 4 and passes over one MCU.
  JPG_MCU_REQUEST req = {JPG_REQ_PIXELS, 3, 5, 2, &io};
  ASSERT_EQ(ozqJpgDecoderReadMCUs(h.d, &req), 0);
  for (uint8_t v : y) ASSERT_EQ(v, 128);
  for (uint8_t v : cr) ASSERT_EQ(v, 128);
}

}  // namespace
