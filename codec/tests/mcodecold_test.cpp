// Older codec object, decoding side: creation over the JPEG decoder and over
// a stand-in palette component, plain line decoding in the JPEG's own layout
// and converted to 24-bit RGB (against the closed-form BT.601 conversion of
// the library's own planes), chroma tables, the file-name rule of WBMP
// headers, palette reads, and the decoder object wrapping the older object
// with its palette expansion.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "codec/mcodecold.h"
#include "codec/mcodecoldint.h"
#include "codec/midec.h"
#include "codec/tests/jpegfixture.h"
#include "platform/mcolor.h"

namespace {

// Channel values wrap modulo 256, which gives the picture hard edges as well as ramps: at x = 63,
// y = 47 the first byte is 189 + 94 = 283, stored as 27.
std::vector<uint8_t> encode420(int w, int h) {
  return encodePattern(w, h, [](int x, int y, uint8_t* p) {
    p[0] = (uint8_t)(x * 3 + y * 2);
    p[1] = (uint8_t)((x * y) >> 3);
    p[2] = (uint8_t)(255 - x - y);
  });
}

// The library's decode of an image whose sides are multiples of 16.
std::vector<uint8_t> libraryPlanes(std::vector<uint8_t>& jpg, int W, int H) {
  // One buffer holds the full-size luma plane and two quarter-size chroma planes back to back: for
  // 64 x 48 that is 3072 + 768 + 768 = 4608 bytes. The tests' own plane pointers use the same
  // offsets, so whole buffers can be compared.
  std::vector<uint8_t> out((size_t)W * H * 3 / 2);
  MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
  JPG_DECODER_PARAM param{};
  param.stream = s;
  JPG_DECODER* d = nullptr;
  // Checks here are EXPECT, since gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(ozqJpgDecoderCreate(&d, &param), 0);
  uint8_t* pp[3] = {out.data(), out.data() + W * H, out.data() + W * H + W * H / 4};
  int32_t pitch[3] = {W, W / 2, W / 2};
  int32_t first = 0, lines = H;
  EXPECT_EQ(ozqJpgDecoderScanlines(d, pp, pitch, &first, &lines), 0);
  ozqJpgDecoderDestroy(d);
  MStreamClose(s);
  return out;
}

// Holds everything one decode needs, with only the JPEG decoder registered. A constructor cannot
// use ASSERT, so creation's result is kept in rc and each test checks it before using c.
struct Codec {
  KOMG_HMGR mgr = nullptr;
  MSTREAM* s = nullptr;
  MCODEC* c = nullptr;
  MRESULT rc;
  explicit Codec(std::vector<uint8_t>& bytes) {
    KOMG_Create(nullptr, &mgr);
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
    s = MStreamOpenFromMemoryBlock(bytes.data(), (int32_t)bytes.size());
    rc = MCodec_DecodeCreate(mgr, s, 0, &c);
  }
  ~Codec() {
    // Teardown runs in reverse order of creation: codec, then its stream, then the manager. After
    // a refused creation c is null, and this call only returns MRC_INVALID_PARAM.
    MCodec_Destroy(c);
    MStreamClose(s);
    KOMG_Destroy(mgr);
  }
};

constexpr int W = 64, H = 48;

TEST(MCodecDecode, JpegInItsOwnLayout) {
  auto jpg = encode420(W, H);
  auto ref = libraryPlanes(jpg, W, H);
  Codec k(jpg);
  ASSERT_EQ(k.rc, 0);
  uint32_t colour = 0;
  int32_t size[2];
  EXPECT_EQ(MCodec_GetProp(k.c, MCODEC_PROP_OUTPUT_COLOR, &colour, 4), 0);
  // 15 is the older colour number for planar 4:2:0, the layout the three planes and half chroma
  // pitches below are sized for.
  EXPECT_EQ(colour, 15u);
  EXPECT_EQ(MCodec_GetProp(k.c, MCODEC_PROP_IMAGE_SIZE, size, 8), 0);
  EXPECT_EQ(size[0], W);
  EXPECT_EQ(size[1], H);
  std::vector<uint8_t> out(ref.size(), 0);
  uint8_t* p[3] = {out.data(), out.data() + W * H, out.data() + W * H + W * H / 4};
  // first starts at -1 so that the later check for 0 proves the call wrote it.
  int32_t pitch[3] = {W, W / 2, W / 2}, first = -1, count = H;
  ASSERT_EQ(MCodec_DecodeScanlines(k.c, p, pitch, &first, &count), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, H);
  EXPECT_EQ(out, ref);
}

TEST(MCodecDecode, ConvertedToRgbThroughTheColourContext) {
  auto jpg = encode420(W, H);
  auto ref = libraryPlanes(jpg, W, H);
  Codec k(jpg);
  ASSERT_EQ(k.rc, 0);
  // Bytes R, G, B.
  uint32_t rgb = MdUtilsNewColorID2Old(MCOLORID_BGR888);
  ASSERT_EQ(MCodec_SetProp(k.c, MCODEC_PROP_OUTPUT_COLOR, &rgb, 4), 0);
  std::vector<uint8_t> out((size_t)W * H * 3, 0);
  // Packed RGB uses the first plane alone, at three bytes a pixel.
  uint8_t* p[3] = {out.data(), nullptr, nullptr};
  int32_t pitch[3] = {W * 3, 0, 0}, first = 0, count = H;
  ASSERT_EQ(MCodec_DecodeScanlines(k.c, p, pitch, &first, &count), 0);
  ASSERT_EQ(count, H);
  int worst = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Each chroma sample serves a 2 x 2 block of pixels: pixel (5, 3) reads chroma index 1 * 32
      // + 2 = 34. Taking off 128 centres U and V on zero for the formula.
      double Y = ref[(size_t)y * W + x], U = ref[W * H + (y / 2) * (W / 2) + x / 2] - 128.0,
             V = ref[W * H + W * H / 4 + (y / 2) * (W / 2) + x / 2] - 128.0;
      double want[3] = {Y + 1.402 * V, Y - 0.344136 * U - 0.714136 * V, Y + 1.772 * U};
      for (int q = 0; q < 3; ++q) {
        // The formula can leave the byte range, so the reference is rounded and clamped to 0..255
        // before comparing.
        int w = (int)std::lround(std::min(255.0, std::max(0.0, want[q])));
        worst = std::max(worst, std::abs(w - out[((size_t)y * W + x) * 3 + q]));
      }
    }
  // Only the largest error over all pixels and channels is judged; up to 2 is accepted, so the
  // converter need not round exactly as the floating-point reference does.
  EXPECT_LE(worst, 2);
}

TEST(MCodecDecode, ChromaTablesByLuma) {
  auto jpg = encode420(W, H);
  auto ref = libraryPlanes(jpg, W, H);
  Codec k(jpg);
  ASSERT_EQ(k.rc, 0);
  // Tables hold one signed offset per luma value. Adding -300 takes any chroma byte below zero, so
  // every U must clamp to 0; the V table adds 10 where luma is odd and nothing where it is even.
  std::vector<int32_t> down(256, -300), up(256, 0);
  for (int i = 0; i < 256; ++i) up[i] = i & 1 ? 10 : 0;
  // A table is exactly 256 four-byte entries, 1024 bytes; a shorter size is refused.
  EXPECT_EQ(MCodec_SetProp(k.c, MCODEC_PROP_U_TABLE, down.data(), 1000), MRC_INVALID_PARAM);
  ASSERT_EQ(MCodec_SetProp(k.c, MCODEC_PROP_U_TABLE, down.data(), 1024), 0);
  ASSERT_EQ(MCodec_SetProp(k.c, MCODEC_PROP_V_TABLE, up.data(), 1024), 0);
  std::vector<uint8_t> out(ref.size(), 0);
  uint8_t* p[3] = {out.data(), out.data() + W * H, out.data() + W * H + W * H / 4};
  int32_t pitch[3] = {W, W / 2, W / 2}, first = 0, count = H;
  ASSERT_EQ(MCodec_DecodeScanlines(k.c, p, pitch, &first, &count), 0);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + W * H, ref.begin()));
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      size_t at = (size_t)y * (W / 2) + x;
      EXPECT_EQ(out[W * H + at], 0);
      // The luma that selects the entry is the top-left pixel of the 2 x 2 block: chroma (3, 2)
      // looks up luma at 4 * 64 + 6 = 262. The sum saturates, so 250 + 10 gives 255.
      int luma = ref[(size_t)(2 * y) * W + 2 * x];
      EXPECT_EQ(out[W * H + W * H / 4 + at], std::min(255, ref[W * H + W * H / 4 + at] + up[luma]));
    }
}

TEST(MCodecDecode, CreationRefusals) {
  std::vector<uint8_t> junk(64, 0x5A);
  {
    Codec k(junk);
    // Bytes matching no known format give MRC_UNSUPPORTED, while the PNG header below is
    // recognised but has no registered decoder, hence the different code.
    EXPECT_EQ(k.rc, MRC_UNSUPPORTED);
    EXPECT_EQ(k.c, nullptr);
  }
  // PNG signature and an IHDR chunk for an 8 x 4, 8-bit truecolour image, with the checksum left
  // zero.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 0, 0, 8, 0, 0, 0, 4, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  Codec k(png);
  EXPECT_EQ(k.rc, MRC_NO_COMPONENT);
  EXPECT_EQ(MCodec_Destroy(nullptr), MRC_INVALID_PARAM);
  EXPECT_EQ(MCodec_DecodeCreate(k.mgr, nullptr, 0, &k.c), MRC_INVALID_PARAM);
}

// A stand-in decoder of 8-bit palette images, 8 x 4, one line a call.
struct PalFake {
  // base must stay the first member: the factory hands out the object's address as the component,
  // and the operations cast that handle back to PalFake.
  MCODEC_COMPONENT base;
  MCODEC_COMPONENT_OPS ops;
  int32_t line;
};
// Size in bytes of the latest palette request, recorded by palGet so a test can see how much the
// codec asked for.
int32_t g_paletteBytesAsked;

MRESULT palInit(MHandle, void* input) { return input ? 0 : 2; }
MRESULT palDestroy(MHandle c) {
  delete (PalFake*)c;
  return 0;
}
MRESULT palType(MHandle, uint32_t* id) {
  *id = 0x81001777;
  return 0;
}
// Answers the properties the wrapping layers query. Palette byte i is i * 7 modulo 256, so byte 63
// is 441 - 256 = 185, and tests can recompute any entry without a table.
MRESULT palGet(MHandle, uint32_t id, void* buf, int32_t size) {
  int32_t* w = (int32_t*)buf;
  switch (id) {
    case MCODEC_PROP_NATIVE_COLOR: *w = 25; return 0;
    case MCODEC_PROP_IMAGE_SIZE: w[0] = 8, w[1] = 4; return 0;
    case MCODEC_PROP_PALETTE_COUNT: *w = 16; return 0;
    case MCODEC_PROP_PALETTE:
      g_paletteBytesAsked = size;
      for (int i = 0; i < size; ++i) ((uint8_t*)buf)[i] = (uint8_t)(i * 7);
      return 0;
    case MCODEC_PROP_GIF_FRAME: {
      // Index 3 is declared transparent; palette expansion must leave such pixels untouched.
      MCODEC_GIF_FRAME f{};
      f.width = 8, f.height = 4, f.transparent = 1, f.transIndex = 3;
      memcpy(buf, &f, sizeof f);
      return 0;
    }
    default: return 2;
  }
}
// Refuses every property, so whatever a wrapper accepts beyond this has to be handled above the
// component.
MRESULT palSet(MHandle, uint32_t, void*, int32_t) { return 2; }
MRESULT palLines(MHandle c, uint8_t* plane[3], int32_t*, int32_t* first, int32_t* count) {
  PalFake* f = (PalFake*)c;
  for (int x = 0; x < 8; ++x) plane[0][x] = (uint8_t)((x + f->line) % 16);
  *first = f->line++;
  *count = 1;
  return 0;
}
// The object is allocated here and released by palDestroy. Value-initialisation starts line at 0,
// and base.ops points into the object itself, so it must not be copied or moved.
MRESULT palFactory(KOMG_HMGR, void** out) {
  PalFake* f = new PalFake();
  f->ops.Init = palInit;
  f->ops.Destroy = palDestroy;
  f->ops.GetTypeID = palType;
  f->ops.GetProp = palGet;
  f->ops.SetProp = palSet;
  f->ops.DecScanlines = palLines;
  f->base.ops = &f->ops;
  *out = f;
  return 0;
}

// WBMP type 0 with a zero header byte, width 8, height 4, then one byte a row. The format has no
// distinctive signature, which is why the file name has a say.
std::vector<uint8_t> wbmp8x4() { return {0, 0, 8, 4, 0xF0, 0x0F, 0xAA, 0x55}; }

TEST(MCodecDecode, WbmpNameRuleAndPaletteRead) {
  auto bytes = wbmp8x4();
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  ASSERT_EQ(KOMG_RegisterEx(mgr, 0x81001777, MCODEC_TYPE_DECODER, 5, 3, palFactory), 0);
  MSTREAM* s = MStreamOpenFromMemoryBlock(bytes.data(), (int32_t)bytes.size());
  MCODEC* c = nullptr;
  // The same bytes are refused under a name with another extension.
  EXPECT_EQ(MCodec_CreateDecoderExWithFileName(mgr, s, "photo.jpg", 0, 0, nullptr, 0, &c), MRC_NO_COMPONENT);
  EXPECT_EQ(c, nullptr);
  g_paletteBytesAsked = 0;
  // The extension is matched without regard to case, and the dot in the directory name must not be
  // taken for its start.
  ASSERT_EQ(MCodec_CreateDecoderExWithFileName(mgr, s, "dir.v2/IMAGE.WbMp", 0, 0, nullptr, 0, &c), 0);
  // The palette is already fetched during creation, sized by the reported count: 16 entries of 4
  // bytes, not the full 1024.
  EXPECT_EQ(g_paletteBytesAsked, 64);  // 16 entries
  uint8_t pal[1024];
  ASSERT_EQ(MCodec_GetProp(c, MCODEC_PROP_PALETTE, pal, 1024), 0);
  EXPECT_EQ(pal[63], (uint8_t)(63 * 7));
  EXPECT_EQ(pal[64], 0);  // entries past the count stay zero
  MCodec_Destroy(c);
  // An excluded id is never created.
  uint32_t skip = 0x81001777;
  // With the sole registered decoder on the skip list the search ends in MRC_UNSUPPORTED, not
  // MRC_NO_COMPONENT.
  EXPECT_EQ(MCodec_CreateDecoderEx(mgr, s, MFILEFORMAT_WBMP, 0, &skip, 1, &c), MRC_UNSUPPORTED);
  MStreamClose(s);
  KOMG_Destroy(mgr);
}

TEST(MCodecDecode, DecoderObjectWrapsOtherTypesAndExpandsPalettes) {
  auto bytes = wbmp8x4();
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  ASSERT_EQ(KOMG_RegisterEx(mgr, 0x81001777, MCODEC_TYPE_DECODER, 5, 3, palFactory), 0);
  MSTREAM* s = MStreamOpenFromMemoryBlock(bytes.data(), (int32_t)bytes.size());
  MIDEC* d = nullptr;
  ASSERT_EQ(MIDec_Create(mgr, s, 0, &d), 0);
  uint32_t native = 0;
  EXPECT_EQ(MIDec_GetProp(d, MCODEC_PROP_NATIVE_COLOR, &native, 4), 0);
  // The component reports an older colour number; the decoder object translates it to the new
  // numbering.
  EXPECT_EQ(native, MdUtilsOldColorID2New(25));
  uint8_t frame[32];
  ASSERT_EQ(MIDec_GetProp(d, 4869, frame, 32), 0);
  // The filler value shows afterwards which pixels the expansion never wrote.
  std::vector<uint16_t> rgb(8 * 4, 0xBEEF);
  // Asks for each decoded line to be expanded as well into buffer: 8 RGB565 pixels a line, 16
  // bytes apart, for at most 3 lines. The decoder writes there during later Scanlines calls, so
  // rgb has to outlive them.
  struct {
    int32_t colour, count, limit, pitch, r0, r1;
    uint8_t* buffer;
  } rec = {(int32_t)MCOLORID_RGB565, 8, 3, 16, 0, 0, (uint8_t*)rgb.data()};
  ASSERT_EQ(MIDec_SetProp(d, 4870, &rec, (int32_t)sizeof rec), 0);
  uint8_t line[8];
  uint8_t* p[3] = {line, nullptr, nullptr};
  int32_t pitch[3] = {8, 0, 0};
  for (int y = 0; y < 4; ++y) {
    int32_t first = y, count = 1;
    ASSERT_EQ(MIDec_Scanlines(d, p, pitch, &first, &count), 0);
    EXPECT_EQ(first, y);
    // The caller still receives plain palette indices, on the fourth line too, whatever the
    // expansion does.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(line[x], (x + y) % 16);
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      int index = (x + y) % 16;
      uint16_t got = rgb[y * 8 + x];
      if (y >= 3 || index == 3) {  // past the line limit, or the transparent index
        EXPECT_EQ(got, 0xBEEF) << x << "," << y;
        continue;
      }
      // Palette entries are stored blue, green, red. Index 1 gives b = 28, g = 35, r = 42, which
      // packs to 5 << 11 | 8 << 5 | 3 = 10499.
      uint8_t b = (uint8_t)(index * 4 * 7), g = (uint8_t)((index * 4 + 1) * 7), r = (uint8_t)((index * 4 + 2) * 7);
      EXPECT_EQ(got, (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))) << x << "," << y;
    }
  MIDec_Destroy(d);
  MStreamClose(s);
  KOMG_Destroy(mgr);
}

}  // namespace

namespace {

// Zoom decode of output regions at the image's own size: stacked regions
// and strips reuse the source rows they share, and the pixels equal one
// whole decode.
TEST(MCodecZoom, StackedRegionsDecodeEachRowOnce) {
  // Neither the height 120 nor the seam at row 60 is a multiple of the 16-row MCU, so the seam
  // splits an MCU row and the last one is partial.
  const int w = 96, h = 120;
  auto jpg = encode420(w, h);
  int ow = w, oh = h;
  // Decodes all regions with one codec, so rows can be reused between them and decodedRows adds up
  // over the calls. ow and oh are captured by reference: changing them later turns the same lambda
  // into a scaled decode.
  auto rgbOf = [&](std::vector<MRECT> regions, int32_t* rows) {
    Codec k(jpg);
    EXPECT_EQ(k.rc, 0);
    std::vector<uint8_t> out((size_t)ow * oh * 3, 0);
    int32_t size[2] = {ow, oh};
    uint32_t colour = MdUtilsNewColorID2Old(MCOLORID_BGR888);
    for (const MRECT& r : regions) {
      EXPECT_EQ(MCodec_SetProp(k.c, MCODEC_PROP_OUTPUT_REGION, (void*)&r, 16), 0);
      EXPECT_EQ(MCodec_SetProp(k.c, MCODEC_PROP_OUTPUT_SIZE, size, 8), 0);
      EXPECT_EQ(MCodec_SetProp(k.c, MCODEC_PROP_OUTPUT_COLOR, &colour, 4), 0);
      // Each region is written at its own place in the shared full-size output, so stacked regions
      // join into one picture.
      uint8_t* p[3] = {out.data() + ((size_t)r.top * ow + r.left) * 3, nullptr, nullptr};
      int32_t pitch[3] = {ow * 3, 0, 0}, first = 0, count = 0;
      EXPECT_EQ(MCodec_DecodeScanlines(k.c, p, pitch, &first, &count), 0);
      EXPECT_EQ(count, r.bottom - r.top);
    }
    *rows = k.c->decodedRows;
    return out;
  };
  int32_t wholeRows = 0, stackedRows = 0, offsetRows = 0;
  auto whole = rgbOf({{0, 0, w, h}}, &wholeRows);
  auto stacked = rgbOf({{0, 0, w, 60}, {0, 60, w, 120}}, &stackedRows);
  auto offset = rgbOf({{0, 8, w, 120}}, &offsetRows);
  EXPECT_EQ(wholeRows, h);
  EXPECT_EQ(stackedRows, h);  // rows 48-63 kept from the first call
  EXPECT_EQ(offsetRows, h);   // from the MCU row above row 8, once
  EXPECT_EQ(stacked, whole);
  // Rows above the region were never written, so the comparison starts at row 8, byte 8 * 96 * 3 =
  // 2304.
  EXPECT_TRUE(std::equal(offset.begin() + 8 * w * 3, offset.end(), whole.begin() + 8 * w * 3));
  // Scaled by the post-processor, whose filter taps make strips overlap.
  ow = 80, oh = 100;
  int32_t scaledRows = 0, scaledStackedRows = 0;
  auto scaled = rgbOf({{0, 0, ow, oh}}, &scaledRows);
  // The seam at output row 50 falls on source row 50 * 120 / 100 = 60, inside an MCU row again.
  auto scaledStacked = rgbOf({{0, 0, ow, 50}, {0, 50, ow, 100}}, &scaledStackedRows);
  EXPECT_EQ(scaledRows, h);
  EXPECT_EQ(scaledStackedRows, h);
  EXPECT_EQ(scaledStacked, scaled);
}

}  // namespace

namespace {

// A rectangle zoomed into one buffer: at zoom 1 the rectangle's pixels of a
// whole decode, at 1/2 the IDCT's half picture; zoom above 1 refused.
TEST(MCodecZoom, DecodeDataOfARectangle) {
  const int w = 96, h = 64;
  auto jpg = encode420(w, h);
  Codec k(jpg);
  ASSERT_EQ(k.rc, 0);
  uint32_t colour = MdUtilsNewColorID2Old(MCOLORID_BGR888);
  ASSERT_EQ(MCodec_SetProp(k.c, MCODEC_PROP_OUTPUT_COLOR, &colour, 4), 0);
  std::vector<uint8_t> whole((size_t)w * h * 3);
  ASSERT_EQ(MCodec_DecodeData(k.c, 1.0, nullptr, whole.data(), w * 3), 0);
  // Right and bottom are exclusive, giving 40 x 24 pixels. The odd top and the unaligned left
  // check that the crop is exact to the pixel, not rounded to a block or chroma pair.
  MRECT r = {10, 7, 50, 31};
  std::vector<uint8_t> part(40 * 24 * 3, 0);
  ASSERT_EQ(MCodec_DecodeData(k.c, 1.0, &r, part.data(), 40 * 3), 0);
  // Row y of the part is matched with row y + 7 of the whole from column 10; the first comparison
  // starts at byte (7 * 96 + 10) * 3 = 2046.
  for (int y = 0; y < 24; ++y)
    ASSERT_EQ(memcmp(&part[(size_t)y * 120], &whole[((size_t)(y + 7) * w + 10) * 3], 120), 0) << y;
  // Plain decoding still works afterwards, in the context's colour.
  std::vector<uint8_t> plain((size_t)w * h * 3);
  uint8_t* p[3] = {plain.data(), nullptr, nullptr};
  int32_t pitch[3] = {w * 3, 0, 0}, first = 0, count = h;
  ASSERT_EQ(MCodec_DecodeScanlines(k.c, p, pitch, &first, &count), 0);
  EXPECT_EQ(plain, whole);
  // Half of each side is 48 x 32, so 4608 bytes with a pitch of 144.
  std::vector<uint8_t> half((size_t)w * h * 3 / 4);
  EXPECT_EQ(MCodec_DecodeData(k.c, 0.5, nullptr, half.data(), w * 3 / 2), 0);
  EXPECT_EQ(MCodec_DecodeData(k.c, 1.5, nullptr, half.data(), w * 3 / 2), MRC_ALREADY_EXISTS);
  MRECT outside = {0, 0, w + 1, h};
  // A rectangle one column too wide is refused rather than clipped.
  EXPECT_EQ(MCodec_DecodeData(k.c, 1.0, &outside, half.data(), w * 3), MRC_INVALID_PARAM);
}

}  // namespace
