// Row converters and the colour-convert wrapper: every key against a colour
// model of the layouts, the expansions, masks, palettes, transparency and
// icon rows, and the wrapper's choice of engine.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "codec/mcc.h"
#include "codec/mdconvert.h"

namespace {

// Drives the real converters with rows built from known colours and compares the bytes that come
// out with a small colour model. A colour is first cut to what the source layout can hold, then
// encoded, converted, decoded in the destination layout and compared with the same colour cut once
// more. Cases that depend on a palette, transparency or fill mode set up the context themselves
// before converting. The Mcc tests sit one level up: they read converterMode to see which engine
// MCC_Init picked, then run a rectangle of rows through MCC_Process.
struct Rgba {
  int r, g, b, a;
};

// Bits per colour channel of the colour layouts (R, G, B).
void channelBits(uint32_t id, int& rb, int& gb, int& bb) {
  // Layouts not named below stay at 8 bits, so quantize leaves their colours as they are.
  rb = gb = bb = 8;
  if (id == 5 || id == 6) rb = bb = 5, gb = 6;
  if (id == 31 || id == 32) rb = gb = bb = 5;
  if (id == 33) rb = gb = bb = 4;
}

// The 16-bit layouts gather their fields in v and leave the switch to be stored low byte first;
// the byte layouts write directly and return. Red 248 in layout 5 becomes 31 << 11 = 0xF800,
// stored as 0x00, 0xF8. An id without a case stores two zero bytes, so a new source layout needs a
// case here before it joins the test lists.
void encode(uint32_t id, const Rgba& c, uint8_t* p) {
  uint32_t v = 0;
  switch (id) {
    case 1: p[0] = c.r, p[1] = c.g, p[2] = c.b; return;
    case 2: p[0] = c.b, p[1] = c.g, p[2] = c.r; return;
    case 5: v = (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3; break;
    case 6: v = (c.b >> 3) << 11 | (c.g >> 2) << 5 | c.r >> 3; break;
    case 31: v = (c.b >> 3) << 10 | (c.g >> 3) << 5 | c.r >> 3; break;
    case 32: v = (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3; break;
    case 33: v = (c.b >> 4) << 8 | (c.g >> 4) << 4 | c.r >> 4; break;
    case 34: p[0] = c.a, p[1] = c.b, p[2] = c.g, p[3] = c.r; return;
    case 36: p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a; return;
    case 37: p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a; return;
  }
  p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8);
}

// Gives the step between pixels in an output row. Two bytes is the fallback, so an id of a
// sub-byte layout would get 2 as well.
int bytesOf(uint32_t id) {
  if (id == 1 || id == 2) return 3;
  if (id >= 34) return 4;
  if (id == 18 || id == 29) return 1;
  return 2;
}

// Fields are shifted up without filling their low bits, so a 5-bit 31 reads back as 248, not 255.
// quantize makes the same cut, which is what allows exact comparison. Two bytes are read before
// the switch whatever the id, so p needs two readable bytes.
Rgba decode(uint32_t id, const uint8_t* p) {
  const uint32_t v = p[0] | (p[1] << 8);
  switch (id) {
    case 1: return {p[0], p[1], p[2], 255};
    case 2: return {p[2], p[1], p[0], 255};
    case 5: return {(int)(v >> 11) << 3, (int)((v >> 5) & 63) << 2, (int)(v & 31) << 3, 255};
    case 6: return {(int)(v & 31) << 3, (int)((v >> 5) & 63) << 2, (int)(v >> 11) << 3, 255};
    case 34: return {p[3], p[2], p[1], p[0]};
    case 35: return {p[1], p[2], p[3], p[0]};
    case 36: return {p[0], p[1], p[2], p[3]};
    case 37: return {p[2], p[1], p[0], p[3]};
  }
  return {p[0], p[0], p[0], 255};
}

// The colour a destination can hold: low bits of 5/6-bit fields cleared.
Rgba quantize(uint32_t id, Rgba c) {
  int rb, gb, bb;
  channelBits(id, rb, gb, bb);
  // Channels are 0 to 255, so mask bits above bit 7 do no harm. For 5 bits the mask is 0x7F8 and
  // 203 becomes 200; for 4 bits it is 0xFF0 and 203 becomes 192.
  c.r &= 0xFF << (8 - rb), c.g &= 0xFF << (8 - gb), c.b &= 0xFF << (8 - bb);
  return c;
}

// The weights add up to 256, so a neutral colour keeps its level: white gives (256 * 255) >> 8 =
// 255.
int grey(const Rgba& c) { return (76 * c.r + 150 * c.g + 30 * c.b) >> 8; }

void convert(uint32_t key, const uint8_t* src, uint8_t* dst, int n, MD_CONVERTER** keep = nullptr) {
  MD_CONVERTER* c = nullptr;
  // A failed ASSERT_EQ returns from this helper alone; the calling test runs on with its output
  // buffer unchanged.
  ASSERT_EQ(0, MdInitConvert(key, &c)) << std::hex << key;
  MdConvertLine(src, dst, n, c);
  // With keep set, the open context passes to the caller, who must end it with MdUninitConvert.
  if (keep) *keep = c;
  else MdUninitConvert(c);
}

TEST(MdConvert, ColourLayoutsKeepColourAndOrderForEveryKey) {
  // Layout 35 is missing as a source because encode has no case for it.
  const uint32_t srcs[] = {1, 2, 5, 6, 31, 32, 33, 34, 36, 37};
  const uint32_t dsts[] = {1, 2, 5, 6, 18, 29, 34, 35, 36, 37};
  // The fixed seed gives the same colours on each run, so a failing pixel can be reproduced.
  std::mt19937 rng(7);
  int tested = 0;
  for (uint32_t s : srcs) {
    for (uint32_t d : dsts) {
      const uint32_t key = s << 16 | d;
      // A non-zero answer means the pair has no converter. Skipping could also hide a key that was
      // lost by mistake, which the count after the loops catches.
      if (MdConvertLookup(key, nullptr, nullptr, nullptr, nullptr) != 0) continue;
      // Full reversal turns A, B, G, R into R, G, B, A, while decode reads 37 as B, G, R, A, so
      // this key does not fit the colour comparison. The skip comes before the counter, so the key
      // is not part of the 50.
      if (key == (34u << 16 | 37)) continue;  // four-byte reversal, below
      ++tested;
      // 37 is no multiple of 2, 4 or 8, so a converter working in blocks would also have to finish
      // a remainder.
      const int n = 37;
      std::vector<uint8_t> in(4 * n), out(4 * n, 0xCD);
      std::vector<Rgba> want(n);
      for (int i = 0; i < n; ++i) {
        Rgba c = {(int)(rng() & 255), (int)(rng() & 255), (int)(rng() & 255), 0};
        if (s >= 34) c.a = (s == 34) ? 0 : (int)(rng() & 255);  // 34 with alpha 0 keeps its colour
        // The cut has to come before encoding: want must hold what the source row can really
        // carry, or the lost low bits would show up as mismatches.
        c = quantize(s, c);
        encode(s, c, &in[4 * i]);
        want[i] = c;
      }
      std::vector<uint8_t> packed;
      const int sb = s == 1 || s == 2 ? 3 : s >= 34 ? 4 : 2;
      // encode wrote at a fixed four-byte step, but the converter reads pixels back to back, so
      // the unused bytes are dropped here.
      for (int i = 0; i < n; ++i) packed.insert(packed.end(), &in[4 * i], &in[4 * i] + sb);
      convert(key, packed.data(), out.data(), n);
      for (int i = 0; i < n; ++i) {
        const uint8_t* p = &out[bytesOf(d) * i];
        if (d == 18 || d == 29) {
          ASSERT_EQ(grey(want[i]), p[0]) << s << "->" << d << " px " << i;
          continue;
        }
        // The expected colour is cut a second time for the destination: a 24-bit 203 must read
        // back as 200 from a 5-bit field, while 0xF0 from a 4-bit source passes unchanged.
        const Rgba got = decode(d, p), exp = quantize(d, want[i]);
        ASSERT_EQ(exp.r, got.r) << s << "->" << d << " px " << i;
        ASSERT_EQ(exp.g, got.g) << s << "->" << d << " px " << i;
        ASSERT_EQ(exp.b, got.b) << s << "->" << d << " px " << i;
        // Sources 36 and 37 hand their alpha on; the others, including 34 with its alpha of 0,
        // must come out opaque.
        if (d >= 34) { ASSERT_EQ(s >= 36 ? want[i].a : 255, got.a) << s << "->" << d; }
      }
    }
  }
  // Must be adjusted when a converter between these layouts is added or removed, or when the lists
  // above change.
  EXPECT_EQ(50, tested);
}

TEST(MdConvert, PaletteAndGreySourcesInEveryDepth) {
  std::mt19937 rng(3);
  uint8_t pal[256 * 4];
  for (auto& b : pal) b = (uint8_t)rng();
  for (int bits : {1, 2, 4, 8}) {
    const uint32_t idx = bits == 1 ? 22 : bits == 2 ? 23 : bits == 4 ? 24 : 25;
    const int n = 19;  // ends inside a byte for the sub-byte depths
    std::vector<uint8_t> row((n * bits + 7) / 8 + 1);
    for (auto& b : row) b = (uint8_t)rng();
    // Pixels run from the highest bit down. With 2 bits, pixel 5 starts at bit offset 10: byte 1,
    // shifted right by 8 - 2 - 2 = 4, which picks bits 5-4.
    auto pix = [&](int i) { return (row[i * bits / 8] >> (8 - bits - (i * bits) % 8)) & ((1 << bits) - 1); };
    for (uint32_t d : {1u, 2u, 5u, 6u, 36u, 37u}) {
      MD_CONVERTER* c = nullptr;
      ASSERT_EQ(0, MdInitConvert(idx << 16 | d, &c));
      // The palette belongs to the context, so it has to be set between init and the row.
      ASSERT_EQ(0, MdSetPallette(c, pal, nullptr));
      std::vector<uint8_t> out(4 * n);
      MdConvertLine(row.data(), out.data(), n, c);
      for (int i = 0; i < n; ++i) {
        const uint8_t* e = pal + 4 * pix(i);
        // Entries are stored B, G, R and a fourth byte, hence e[2] for red. The fourth byte is
        // random here and must not reach the output.
        const Rgba got = decode(d, &out[bytesOf(d) * i]), exp = quantize(d, {e[2], e[1], e[0], 255});
        ASSERT_EQ(exp.r, got.r) << bits << "->" << d << " px " << i;
        ASSERT_EQ(exp.g, got.g);
        ASSERT_EQ(exp.b, got.b);
        if (d >= 34) { ASSERT_EQ(255, got.a); }  // transparency flag off
      }
      MdUninitConvert(c);
    }
  }
  // Grey layouts: 1 bit 0/255, 2 bits steps of 0x55, 4 bits n << 4, 8 bits as is.
  struct G {
    uint32_t id;
    int bits;
  };
  for (G g : {G{26, 1}, G{27, 2}, G{28, 4}, G{29, 8}}) {
    const int n = 13;
    std::vector<uint8_t> row(16);
    for (auto& b : row) b = (uint8_t)rng();
    for (uint32_t d : {1u, 2u, 5u, 6u, 36u, 37u}) {
      std::vector<uint8_t> out(4 * n);
      convert(g.id << 16 | d, row.data(), out.data(), n);
      for (int i = 0; i < n; ++i) {
        const int v = (row[i * g.bits / 8] >> (8 - g.bits - (i * g.bits) % 8)) & ((1 << g.bits) - 1);
        // For 4 bits the top level is 15 << 4 = 240, not 255; for 8 bits the shift is 0.
        const int lvl = g.bits == 1 ? v * 255 : g.bits == 2 ? v * 0x55 : v << (8 - g.bits);
        const Rgba got = decode(d, &out[bytesOf(d) * i]), exp = quantize(d, {lvl, lvl, lvl, 255});
        // These pairs are compared as whole words. Level 0x55 gives fields 10, 21, 10, so 10 << 11
        // | 21 << 5 | 10 = 0x52AA. Red and blue are equal in a grey, so one table serves both 5
        // and 6.
        if (g.bits == 2 && (d == 5 || d == 6)) {
          const uint16_t w = (uint16_t)(out[2 * i] | out[2 * i + 1] << 8);
          const uint16_t t[4] = {0x0000, 0x52AA, 0xAD55, 0xFFFF};
          ASSERT_EQ(t[v], w);
          continue;
        }
        ASSERT_EQ(exp.r, got.r) << g.id << "->" << d << " px " << i;
        ASSERT_EQ(exp.g, got.g);
        ASSERT_EQ(exp.b, got.b);
        if (d >= 34) { ASSERT_EQ(255, got.a); }
      }
    }
  }
}

TEST(MdConvert, SubByteRowsAndExpansions) {
  // 10 one-bit pixels: all of byte 0 and the two highest bits of byte 1.
  const uint8_t bits1[2] = {0xA5, 0x80};
  uint8_t out[64];
  convert(26u << 16 | 1, bits1, out, 10);
  // 0xA5 is 10100101, and the top of 0x80 adds 1, 0.
  const int want1[10] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(want1[i] * 255, out[3 * i]) << i;
  // 6 two-bit pixels: pixels 5 and 6 from bits 7-6 and 5-4 of byte 1.
  const uint8_t bits2[2] = {0x1B, 0xB0};  // 0,1,2,3 | 2,3
  convert(27u << 16 | 1, bits2, out, 6);
  const int want2[6] = {0, 0x55, 0xAA, 0xFF, 0xAA, 0xFF};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(want2[i], out[3 * i]) << i;
  // Grey 15 of 4 bits: 240 and 15 * 0x1082.
  const uint8_t g4 = 0xF0;
  convert(28u << 16 | 1, &g4, out, 1);
  EXPECT_EQ(240, out[0]);
  convert(28u << 16 | 5, &g4, out, 1);
  // 0x1082 is one grey step in 5-6-5: 2 in the 5-bit fields and 4 in the 6-bit one. Fifteen steps
  // make 0xF79E, the word for level 240.
  EXPECT_EQ(15 * 0x1082, out[0] | out[1] << 8);
  // Pure red 5-6-5 to grey: (76 * 248) >> 8.
  const uint8_t red[2] = {0x00, 0xF8};
  convert(5u << 16 | 29, red, out, 1);
  EXPECT_EQ(73, out[0]);
  // Grey 16: byte 0 is the level, byte 1 the alpha when transparency is on.
  const uint8_t g16[4] = {90, 17, 200, 0};
  MD_CONVERTER* c = nullptr;
  // The context is kept so that the same row can be run again with the flag on; this first run
  // shows alpha 255 in place of the stored 17.
  convert(30u << 16 | 36, g16, out, 2, &c);
  EXPECT_EQ(90, out[0]);
  EXPECT_EQ(255, out[3]);
  MdSetbTransColorGif(c, 1);
  MdConvertLine(g16, out, 2, c);
  EXPECT_EQ(17, out[3]);
  EXPECT_EQ(200, out[4]);
  EXPECT_EQ(0, out[7]);
  MdUninitConvert(c);
  // Without a palette: 1 bit black and white, 2 bits levels 0, 64, 128, 192.
  const uint8_t i1 = 0x40;
  // 0x40 starts with bits 0, 1, so pixel 0 is black and pixel 1 white.
  convert(22u << 16 | 5, &i1, out, 2);
  EXPECT_EQ(0x0000, out[0] | out[1] << 8);
  EXPECT_EQ(0xFFFF, out[2] | out[3] << 8);
  const uint8_t i2 = 0x1B;
  convert(23u << 16 | 1, &i2, out, 4);
  // Index 3 ends at 192 here, unlike the grey layout 27, whose steps of 0x55 reach 255.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(64 * i, out[3 * i]);
  // A 4-bit palette source without a palette reads a grey ramp, nothing outside.
  const uint8_t i4 = 0xF0;
  convert(24u << 16 | 1, &i4, out, 2);
  EXPECT_EQ(240, out[0]);
  EXPECT_EQ(0, out[3]);
}

TEST(MdConvert, AlphaOverWhiteAndTransparency) {
  uint8_t out[16];
  MD_CONVERTER* c = nullptr;
  // 36 -> 1, colour (0, 0, 0), alpha 128, flag on, value 255: 127 each.
  const uint8_t px[4] = {0, 0, 0, 128};
  convert(36u << 16 | 1, px, out, 1, &c);
  EXPECT_EQ(0, out[0]);  // flag off: alpha ignored
  MdSetbTransColorPng(c, 1);
  // 255 makes alpha count as opacity over white: black at 128 leaves 255 - 128 = 127.
  MdSetTransColor(c, 255);
  MdConvertLine(px, out, 1, c);
  EXPECT_EQ(127, out[0]);
  EXPECT_EQ(127, out[1]);
  EXPECT_EQ(127, out[2]);
  // Value other than 255: alpha is a transparency, v + ((255 - v) * a >> 8).
  MdSetTransColor(c, 0);
  const uint8_t px2[8] = {100, 0, 255, 64, 10, 20, 30, 255};
  MdConvertLine(px2, out, 2, c);
  // 155 * 64 = 9920, shifted by 8 gives 38, so the channel ends at 138.
  EXPECT_EQ(100 + ((155 * 64) >> 8), out[0]);
  EXPECT_EQ((255 * 64) >> 8, out[1]);
  EXPECT_EQ(255, out[2]);
  // The formula alone would give 10 + ((245 * 255) >> 8) = 254, so full transparency has to reach
  // 255 as a case of its own.
  EXPECT_EQ(255, out[3]);  // alpha 255: white
  MdUninitConvert(c);
  // _MdGetAlphaValue table.
  MD_CONVERTER* k = nullptr;
  ASSERT_EQ(0, MdInitConvert(25u << 16 | 36, &k));
  EXPECT_EQ(255, _MdGetAlphaValue(k, 40));
  MdSetbTransColorGif(k, 1);
  EXPECT_EQ(40, _MdGetAlphaValue(k, 40));
  // These arguments turn the answer round: 40 becomes 255 - 40 = 215, and with the flag off the
  // opaque 255 becomes 0.
  MdSetAlpha(k, 1, 0);
  EXPECT_EQ(215, _MdGetAlphaValue(k, 40));
  MdSetbTransColorGif(k, 0);
  EXPECT_EQ(0, _MdGetAlphaValue(k, 40));
  // With a non-zero last argument and the flag off, the answer is 255 again.
  MdSetAlpha(k, 1, 9);
  EXPECT_EQ(255, _MdGetAlphaValue(k, 40));
  MdUninitConvert(k);
}

TEST(MdConvert, FillModeLeavesEmptyPixels) {
  MD_CONVERTER* c = nullptr;
  ASSERT_EQ(0, MdInitConvert(25u << 16 | 1, &c));
  uint8_t pal[1024];
  for (int i = 0; i < 1024; ++i) pal[i] = (uint8_t)(i * 7 + 1);
  ASSERT_EQ(0, MdSetPallette(c, pal, nullptr));
  MD_LINE_FN before = c->convert;
  // Mode 0 is refused with 2 and must not touch the converter already chosen, so the function
  // pointer is compared as well.
  EXPECT_EQ(2, MdSetFillMode(c, 0));
  EXPECT_EQ(before, c->convert);
  ASSERT_EQ(0, MdSetFillMode(c, 1));
  const uint8_t row[4] = {0, 5, 0, 255};
  uint8_t out[12];
  // 0xEE marks bytes the converter never wrote; skipped pixels must still show it.
  memset(out, 0xEE, sizeof out);
  MdConvertLine(row, out, 4, c);
  for (int i : {0, 2})
    for (int k = 0; k < 3; ++k) EXPECT_EQ(0xEE, out[3 * i + k]);
  // Pixel 1 uses entry 5, whose red is pal[22] = 22 * 7 + 1 = 155.
  EXPECT_EQ(pal[4 * 5 + 2], out[3]);
  EXPECT_EQ(pal[4 * 255 + 0], out[11]);
  MdUninitConvert(c);
  // Keys without a masked member: 3, plain converter kept.
  ASSERT_EQ(0, MdInitConvert(5u << 16 | 1, &c));
  before = c->convert;
  // The refusal leaves the context usable with its plain converter.
  EXPECT_EQ(3, MdSetFillMode(c, 1));
  EXPECT_EQ(before, c->convert);
  MdUninitConvert(c);
  // 24-bit masked: all-zero colour skipped.
  ASSERT_EQ(0, MdInitConvert(1u << 16 | 36, &c));
  ASSERT_EQ(0, MdSetFillMode(c, 1));
  const uint8_t rgb[6] = {0, 0, 0, 1, 2, 3};
  memset(out, 0xEE, sizeof out);
  MdConvertLine(rgb, out, 2, c);
  EXPECT_EQ(0xEE, out[0]);
  // The alpha byte of a skipped pixel stays untouched too, while the pixel after it gets 255.
  EXPECT_EQ(0xEE, out[3]);
  EXPECT_EQ(1, out[4]);
  EXPECT_EQ(255, out[7]);
  MdUninitConvert(c);
}

TEST(MdConvert, GifPaletteIconRowsAndRefusals) {
  MD_CONVERTER* c = nullptr;
  EXPECT_EQ(3, MdInitConvert(15u << 16 | 1, &c));
  // A refused init must leave the handle null, so there is nothing to release.
  EXPECT_EQ(nullptr, c);
  EXPECT_EQ(3, MdInitConvert(1u << 16 | 1, &c));
  EXPECT_EQ(3, MdInitConvert(34u << 16 | 36, &c));
  EXPECT_EQ(2, MdSetFillMode(nullptr, 1));
  MdUninitConvert(nullptr);

  uint8_t pal[16];
  for (int i = 0; i < 16; ++i) pal[i] = (uint8_t)(10 * i + 5);
  struct Case {
    // A background colour wins over the support flag and takes its fourth byte, 77, from
    // MdSetTransColor. Without one, support 1 keeps the entry's colour with alpha 0, and support 0
    // turns it white.
    int support, bgSet;
    uint8_t want[4];  // entry 2 (the transparent index) after set-up, B, G, R, A
  } cases[] = {{1, 0, {85, 95, 105, 0}}, {0, 0, {255, 255, 255, 255}}, {1, 1, {0x11, 0x22, 0x33, 77}},
               {0, 1, {0x11, 0x22, 0x33, 77}}};
  for (const Case& k : cases) {
    ASSERT_EQ(0, MdInitConvert(23u << 16 | 37, &c));
    MdSetbTransColorGif(c, 1);
    MdSetdwTransColorGif(c, 2);
    MdSetbSupportTransparency(c, k.support);
    MdSetTransColor(c, 77);
    // The low byte comes first, so 0x332211 is stored as B 0x11, G 0x22, R 0x33.
    if (k.bgSet) MdSetBackGroundColor(c, 0x332211);
    ASSERT_EQ(0, MdSetPallette(c, pal, nullptr));
    EXPECT_EQ(0, memcmp(c->palette + 8, k.want, 4)) << k.support << k.bgSet;
    // The input's fourth byte was 35; ordinary entries become opaque.
    EXPECT_EQ(255, c->palette[3]);
    EXPECT_EQ(pal[4], c->palette[4]);
    // 37 takes B, G, R, A: the converter writes entry order and its alpha.
    const uint8_t row = 0x90;  // pixels 2, 1
    uint8_t out[8];
    MdConvertLine(&row, out, 2, c);
    EXPECT_EQ(k.want[0], out[0]);
    EXPECT_EQ(k.want[2], out[2]);
    EXPECT_EQ(k.want[3], out[3]);
    MdUninitConvert(c);
  }
  // Destination palette copied; MdGetPalette.
  EXPECT_EQ(3, MdInitConvert(25u << 16 | 24, &c));
  ASSERT_EQ(0, MdInitConvert(25u << 16 | 1, &c));
  // Both start with junk values, to prove that MdGetPalette writes null and 0 when no destination
  // palette was given.
  uint8_t* dp = (uint8_t*)1;
  uint32_t w = 9;
  EXPECT_EQ(2, MdGetPalette(c, nullptr, &w));
  EXPECT_EQ(0, MdGetPalette(c, &dp, &w));
  EXPECT_EQ(nullptr, dp);
  EXPECT_EQ(0u, w);
  MdUninitConvert(c);

  // Icon rows: alpha from the AND mask.
  ASSERT_EQ(0, MdInitConvert(1u << 16 | 36, &c));
  MdSetbICOTransColor(c, 1);
  const uint8_t rgb[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Mask bits also run from the highest down, so 0x40 is pixel 1. Its colour is still copied; the
  // mask affects alpha alone.
  const uint8_t mask = 0x40;  // pixel 1 transparent
  uint8_t out[12];
  MdConvertLine_ICO(rgb, &mask, out, 3, c);
  const uint8_t want[12] = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255};
  EXPECT_EQ(0, memcmp(want, out, 12));
  MdUninitConvert(c);

  // 34 -> 37 reverses all four bytes.
  const uint8_t abgr[4] = {1, 2, 3, 4};
  uint8_t o4[4];
  convert(34u << 16 | 37, abgr, o4, 1);
  EXPECT_EQ(4, o4[0]);
  EXPECT_EQ(1, o4[3]);
  // The temporary-context form.
  const uint8_t rgb2[3] = {10, 20, 30};
  uint8_t o3[3];
  EXPECT_EQ(0, MdConvertRGB(rgb2, o3, 1, 2, 1));
  EXPECT_EQ(30, o3[0]);
  // Equal layouts are refused here just as by MdInitConvert.
  EXPECT_EQ(3, MdConvertRGB(rgb2, o3, 1, 1, 1));
}

TEST(Mcc, EngineChoiceAndConverterRows) {
  const MRECT r = {0, 0, 100, 10};
  MPixel dst;
  MCC_SETTINGS st = {255};
  struct Case {
    MCOLORID_OLD src, dst;
    // 2 -> 37 is listed with both values because check changes its engine. It does not rule out
    // the converter in general: 25 -> 37 with check 1 still uses it.
    int check;
    int converter;  // 1 converter, 0 post-process (or no handle)
  } cases[] = {{29, 29, 0, 1}, {5, 5, 0, 0}, {17, 1, 0, 0}, {25, 37, 1, 1}, {2, 37, 1, 0}, {2, 37, 0, 1},
               {1, 5, 0, 1}};
  for (const Case& k : cases) {
    ASSERT_EQ(0, MUtilsFormat2MPixel(k.dst, &dst));
    MCC_CONTEXT* cc = MCC_Init(nullptr, &st, &r, &dst, &r, &k.src, 0, 0, k.check);
    if (k.converter) {
      ASSERT_NE(nullptr, cc) << k.src << "->" << k.dst;
      EXPECT_EQ(1u, cc->converterMode);
      // The engines accept opposite calls: converter mode refuses MCC_Align with 3, and the other
      // mode refuses the palette, transparency and fill setters.
      EXPECT_EQ(3, MCC_Align(cc, nullptr, nullptr));
    } else if (cc) {
      EXPECT_EQ(0u, cc->converterMode);
      EXPECT_EQ(3, MCC_SetPalette(cc, nullptr, nullptr));
      EXPECT_EQ(3, MCC_SetTransColor(cc, 1));
      EXPECT_EQ(3, MCC_SetFillMode(cc, 1));
    }
    MCC_Release(cc);
  }
  // The codes for a null handle differ by call: 3 here, 2 for MCC_Align.
  EXPECT_EQ(3, MCC_SetFillMode(nullptr, 1));
  EXPECT_EQ(2, MCC_Align(nullptr, nullptr, nullptr));
  // A pair in S without a member gives NULL (no post-process fallback).
  const MCOLORID_OLD s3 = 3;
  ASSERT_EQ(0, MUtilsFormat2MPixel(1, &dst));
  EXPECT_EQ(nullptr, MCC_Init(nullptr, &st, &r, &dst, &r, &s3, 0, 0, 0));

  // {0, 0, 100, 10}: ten rows of 100 pixels from the planes' first rows.
  const MCOLORID_OLD s1 = 1;
  ASSERT_EQ(0, MUtilsFormat2MPixel(2, &dst));
  MCC_CONTEXT* cc = MCC_Init(nullptr, &st, &r, &dst, &r, &s1, 0, 0, 0);
  ASSERT_NE(nullptr, cc);
  // Both pitches exceed the 300 bytes of a row and differ from each other, so mixing them up would
  // shift rows visibly.
  const int sp = 320, dp = 310;
  std::vector<uint8_t> src(sp * 11), out(dp * 11, 0xAB);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 13 + i / 7);
  uint8_t* sPl[3] = {src.data(), nullptr, nullptr};
  uint8_t* dPl[3] = {out.data(), nullptr, nullptr};
  const int32_t sPi[3] = {sp, 0, 0}, dPi[3] = {dp, 0, 0};
  // Same 100 x 10 size at another origin. The loop below still expects output from row 0, column
  // 0, so the offset must not move the pixels.
  const MRECT shifted = {5, 3, 105, 13};
  ASSERT_EQ(0, MCC_Process(cc, dPl, &shifted, dPi, 0, sPl, sPi));
  // Looks one row and three columns past the rectangle, where the 0xAB filling must survive. The
  // last byte of column 102 is at 308, still inside the pitch of 310.
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 103; ++x) {
      const uint8_t* d = &out[y * dp + 3 * x];
      if (y < 10 && x < 100) {
        const uint8_t* s = &src[y * sp + 3 * x];
        ASSERT_EQ(s[2], d[0]);
        ASSERT_EQ(s[0], d[2]);
      } else {
        ASSERT_EQ(0xAB, d[0]) << y << "," << x;
      }
    }
  EXPECT_EQ(0, MCC_SetPalette(cc, nullptr, nullptr));
  EXPECT_EQ(0, MCC_SetTransColor(cc, 3));
  EXPECT_EQ(0, MCC_SetFillMode(cc, 1));
  EXPECT_EQ(3, MCC_Align(cc, nullptr, nullptr));
  EXPECT_EQ(2, MCC_Process_ICO(nullptr, dPl, &r, dPi, 0, sPl, sPi, sPl, sPi));
  MCC_Release(cc);
  MCC_Release(nullptr);
}

TEST(Mcc, PixelDescriptions) {
  MPixel p;
  EXPECT_EQ(2, MUtilsFormat2MPixel(1, nullptr));
  EXPECT_EQ(3, MUtilsFormat2MPixel(7, &p));
  ASSERT_EQ(0, MUtilsFormat2MPixel(6, &p));
  EXPECT_EQ(6u, p.id);
  EXPECT_EQ(16u, p.bits);
  // mask[0] covers the top five bits, which is where encode puts blue for layout 6.
  EXPECT_EQ(0xF800u, p.mask[0]);
  EXPECT_EQ(0x1Fu, p.mask[2]);
  ASSERT_EQ(0, MUtilsFormat2MPixel(0x50000813, &p));
  // A description can be accepted and still report 0 bits, so success does not promise a usable
  // pixel size.
  EXPECT_EQ(0u, p.bits);
  ASSERT_EQ(0, MUtilsFormat2MPixel(24, &p));
  // bits is the width of the stored index, while the mask still spans 8 bits.
  EXPECT_EQ(4u, p.bits);
  EXPECT_EQ(0xFFu, p.mask[1]);
  EXPECT_EQ(1, MUtilsGetColorSpacePanes(37));
  EXPECT_EQ(1, MUtilsGetColorSpacePanes(17));
  EXPECT_EQ(3, MUtilsGetColorSpacePanes(19));
  // Unknown ids give 0 planes instead of an error code.
  EXPECT_EQ(0, MUtilsGetColorSpacePanes(7));
  EXPECT_EQ(0, MUtilsGetColorSpacePanes(38));
}

}  // namespace
