// Decoder component of a bitmap in memory: region copies of planar,
// semi-planar, packed and grey bitmaps, strip lists, and its refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "codec/mcodec.h"
#include "platform/mcolor.h"

namespace {

// A bitmap whose planes each sit in an exactly sized block, filled with a
// pattern that names plane, row and column.
struct Bitmap {
  MBITMAP bmp{};
  // Owns the pixels that bmp.plane points into. Moving a vector keeps its block, so a moved Bitmap
  // stays valid; a copy would still point into the original.
  std::vector<uint8_t> data[3];
  // rows0 sets the height of the bitmap itself when it is one strip of a taller image; a negative
  // value means h.
  Bitmap(MCOLORID id, int w, int h, int rows0 = -1) {
    int32_t hs = 1, vs = 1, bits = 8, planes = 1, chroma = 1;
    MdUtilsFormatColorIDEx(id, &hs, &vs, &bits, &planes, &chroma);
    bmp.colorID = id;
    bmp.width = w;
    bmp.height = rows0 < 0 ? h : rows0;
    // Three planes with a chroma step of 2 means the two chroma channels share plane 1, so just
    // two blocks are needed.
    int n = planes == 3 ? (chroma == 2 ? 2 : 3) : 1;
    for (int q = 0; q < n; ++q) {
      // Chroma widths round up: 33 pixels halved give 17 columns, or 34 bytes when the channels
      // are interleaved.
      int cols = q ? (w + hs - 1) / hs * chroma : (w * bits + 7) / 8;
      int rows = q ? (bmp.height + vs - 1) / vs : bmp.height;
      // Three spare bytes per row make the pitch differ from the row length, so code that confuses
      // the two reads wrong bytes.
      bmp.pitch[q] = cols + 3;
      data[q].resize((size_t)bmp.pitch[q] * rows);
      for (size_t i = 0; i < data[q].size(); ++i) data[q][i] = (uint8_t)(i * 7 + q * 50 + i / bmp.pitch[q]);
      bmp.plane[q] = data[q].data();
    }
  }
  uint8_t at(int q, int x, int y) const { return data[q][(size_t)y * bmp.pitch[q] + x]; }
};

// Holds a manager and one component for the length of a test. rc keeps the creation result for the
// test to check, and c stays null if creation failed. The tests declare the Bitmap first, so it is
// destroyed after the component that reads it.
struct Comp {
  KOMG_HMGR mgr = nullptr;
  MCODEC_COMPONENT* c = nullptr;
  MRESULT rc;
  explicit Comp(MBITMAP* b) {
    KOMG_Create(nullptr, &mgr);
    // Two decoders are registered, so creation has to pick the right one by its subtype.
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_MBITMAP_DECODER);
    rc = MdUtilsCreateDecoderComponent(mgr, MCODEC_TYPE_DECODER | GetCodecSubType(MFILEFORMAT_MBITMAP), 0,
                                       nullptr, 0, b, nullptr, MFILEFORMAT_MBITMAP, &c);
  }
  ~Comp() {
    // The component goes before the manager that created it.
    if (c) MCodecDestroy(c);
    KOMG_Destroy(mgr);
  }
};

// Output planes of exactly cols x rows bytes each.
struct Out {
  std::vector<uint8_t> data[3];
  uint8_t* p[3] = {nullptr, nullptr, nullptr};
  int32_t pitch[3] = {0, 0, 0};
  Out(int n, const int cols[3], const int rows[3]) {
    for (int q = 0; q < n; ++q) {
      // Blocks have no padding, and planes beyond n keep a null pointer and pitch 0.
      data[q].assign((size_t)cols[q] * rows[q], 0xEE);
      p[q] = data[q].data();
      pitch[q] = cols[q];
    }
  }
};

TEST(BitmapComponent, I420Region) {
  Bitmap b(MCOLORID_I420, 64, 64);
  Comp k(&b.bmp);
  ASSERT_EQ(k.rc, 0);
  uint32_t id = 0;
  k.c->ops->GetTypeID(k.c, &id);
  EXPECT_EQ(id, MCODEC_ID_MBITMAP_DECODER);
  // A 32 x 32 region at (16, 16); in the chroma planes it is 16 x 16 at (8, 8), which sets the
  // offsets in the loop below.
  MRECT r = {16, 16, 48, 48};
  ASSERT_EQ(MCodecSetProp(k.c, MCODEC_PROP_SOURCE_REGION, &r, 16), 0);
  const int cols[3] = {32, 16, 16}, rows[3] = {32, 16, 16};
  Out o(3, cols, rows);
  int32_t first = 0, lines = 0;
  ASSERT_EQ(MCodecDecScanlines(k.c, o.p, o.pitch, &first, &lines), 0);
  for (int q = 0; q < 3; ++q)
    for (int y = 0; y < rows[q]; ++y)
      for (int x = 0; x < cols[q]; ++x) {
        int sx = q ? 8 + x : 16 + x, sy = q ? 8 + y : 16 + y;
        ASSERT_EQ(o.data[q][(size_t)y * cols[q] + x], b.at(q, sx, sy)) << q << " " << x << "," << y;
      }
  int32_t v[4];
  ASSERT_EQ(MCodecGetProp(k.c, MCODEC_PROP_NATIVE_COLOR, v, 4), 0);
  EXPECT_EQ((uint32_t)v[0], MdUtilsNewColorID2Old(MCOLORID_I420));
  ASSERT_EQ(MCodecGetProp(k.c, MCODEC_PROP_SOURCE_REGION, v, 16), 0);
  EXPECT_EQ(v[2], 48);
  ASSERT_EQ(MCodecGetProp(k.c, MCODEC_PROP_BITS_PER_PIXEL, v, 4), 0);
  // 8 is the figure for the luma plane, not the 12 bits that I420 averages over its planes.
  EXPECT_EQ(v[0], 8);
}

// Odd sizes: the last, half-covered chroma row and column are copied too;
// semi-planar chroma comes along in plane 1; packed and grey layouts copy
// whole pixels.
TEST(BitmapComponent, EveryLayoutWholeAndOdd) {
  struct Case {
    MCOLORID id;
    int w, h;
  } cases[] = {{MCOLORID_I420, 33, 17}, {MCOLORID_NV21, 33, 17}, {MCOLORID_I422, 7, 5},
               {MCOLORID_YUYV, 10, 3},  {MCOLORID_GRAY8, 5, 9},  {MCOLORID_RGB888, 9, 4},
               {MCOLORID_RGBA8888, 3, 3}, {MCOLORID_RGB565, 11, 2}};
  for (const Case& c : cases) {
    Bitmap b(c.id, c.w, c.h);
    Comp k(&b.bmp);
    ASSERT_EQ(k.rc, 0) << std::hex << c.id;
    int32_t hs, vs, bits, planes, chroma;
    MdUtilsFormatColorIDEx(c.id, &hs, &vs, &bits, &planes, &chroma);
    int n = planes == 3 ? (chroma == 2 ? 2 : 3) : 1;
    // The last entry leaves out chroma because it is used just for layouts with three separate
    // planes.
    int cols[3] = {(c.w * bits + 7) / 8, (c.w + hs - 1) / hs * chroma, (c.w + hs - 1) / hs};
    int rows[3] = {c.h, (c.h + vs - 1) / vs, (c.h + vs - 1) / vs};
    Out o(n, cols, rows);
    int32_t first, lines;
    ASSERT_EQ(MCodecDecScanlines(k.c, o.p, o.pitch, &first, &lines), 0);
    // Compares cols[q] bytes per row, since the source's padding must not appear in the output.
    for (int q = 0; q < n; ++q)
      for (int y = 0; y < rows[q]; ++y)
        ASSERT_EQ(memcmp(&o.data[q][(size_t)y * cols[q]], &b.data[q][(size_t)y * b.bmp.pitch[q]], cols[q]), 0)
            << std::hex << c.id << " plane " << q << " row " << y;
  }
}

TEST(BitmapComponent, StripList) {
  const int w = 16, h = 480, count = 4, s = 120;
  // Strips restart the pattern at their own first row, so reading from this bitmap by mistake
  // shows: its row 120 begins with 208, while strip 1 begins with 0.
  Bitmap whole(MCOLORID_I420, w, h);
  std::vector<Bitmap> strips;
  // Reserving up front keeps the strips from being moved while the list grows.
  strips.reserve(count);
  for (int i = 0; i < count; ++i) strips.emplace_back(MCOLORID_I420, w, h, s);
  std::vector<MBITMAP> list;
  // Copies the descriptors; the pixels stay in strips, which must live until decoding is done.
  for (auto& st : strips) list.push_back(st.bmp);
  Comp k(&whole.bmp);
  ASSERT_EQ(k.rc, 0);
  ASSERT_EQ(MCodecSetProp(k.c, MCODEC_PROP_STRIP_LIST, list.data(), 36 * count), 0);
  // Rows 100 to 139 cross the first strip border: 100 to 119 come from strip 0, and 120 to 139
  // from strip 1.
  MRECT r = {0, 100, w, 140};
  ASSERT_EQ(MCodecSetProp(k.c, MCODEC_PROP_SOURCE_REGION, &r, 16), 0);
  const int cols[3] = {w, w / 2, w / 2}, rows[3] = {40, 20, 20};
  Out o(3, cols, rows);
  int32_t first, lines;
  ASSERT_EQ(MCodecDecScanlines(k.c, o.p, o.pitch, &first, &lines), 0);
  for (int y = 0; y < 40; ++y) {
    int row = 100 + y;
    const Bitmap& src = strips[row / s];
    ASSERT_EQ(memcmp(&o.data[0][(size_t)y * w], &src.data[0][(size_t)(row % s) * src.bmp.pitch[0]], w), 0) << y;
  }
  for (int q = 1; q < 3; ++q)
    for (int y = 0; y < 20; ++y) {
      // A strip holds 60 chroma rows. Row 59 gives 118 / 120 = strip 0; row 60 gives strip 1, row
      // 0.
      int crow = 50 + y;
      const Bitmap& src = strips[crow * 2 / s];
      ASSERT_EQ(memcmp(&o.data[q][(size_t)y * (w / 2)],
                       &src.data[q][(size_t)(crow % (s / 2)) * src.bmp.pitch[q]], w / 2),
                0)
          << q << " " << y;
    }
}

TEST(BitmapComponent, Refusals) {
  Bitmap b(MCOLORID_I420, 64, 64);
  Comp k(&b.bmp);
  ASSERT_EQ(k.rc, 0);
  // Negative edges, edges past the 64 x 64 bitmap, and rectangles whose start lies beyond their
  // end.
  const MRECT bad[] = {{-1, 0, 8, 8}, {0, -2, 8, 8}, {0, 0, 65, 8}, {0, 0, 8, 65}, {9, 0, 8, 8}, {0, 9, 8, 8}};
  for (const MRECT& r : bad) EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_SOURCE_REGION, (void*)&r, 16), MRC_INVALID_PARAM);
  // An empty region is valid, and decoding it succeeds without writing.
  MRECT zero = {0, 0, 0, 0};
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_SOURCE_REGION, &zero, 16), 0);
  uint8_t canary[4] = {1, 2, 3, 4};
  uint8_t* p[3] = {canary, canary, canary};
  int32_t pitch[3] = {4, 4, 4}, first, lines;
  EXPECT_EQ(MCodecDecScanlines(k.c, p, pitch, &first, &lines), 0);
  EXPECT_EQ(canary[0], 1);  // nothing copied
  int32_t size[2] = {64, 64};
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_OUTPUT_SIZE, size, 8), 0);
  // The bitmap's own size is accepted, but a different one is unsupported: this component does not
  // scale.
  size[0] = 32;
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_OUTPUT_SIZE, size, 8), MRC_UNSUPPORTED);
  // These ids can be read, as the table below shows, but not set. An unknown id gets
  // MRC_INVALID_PARAM instead.
  for (uint32_t id : {1u, 2u, 4101u}) EXPECT_EQ(MCodecSetProp(k.c, id, size, 4), MRC_UNSUPPORTED);
  EXPECT_EQ(MCodecSetProp(k.c, 0x1234, size, 4), MRC_INVALID_PARAM);
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_SOURCE_REGION, size, 2), MRC_INVALID_PARAM);
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_SOURCE_REGION, nullptr, 16), MRC_INVALID_PARAM);
  // Strip lists: not a whole number of records, strips that do not divide
  // the height, and a strip of another colour.
  std::vector<MBITMAP> list(3, b.bmp);
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_STRIP_LIST, list.data(), 35), MRC_INVALID_PARAM);
  // 64 rows do not split into 3 equal strips; one row would be left over.
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_STRIP_LIST, list.data(), 36 * 3), MRC_INVALID_PARAM);
  list[1].colorID = MCOLORID_NV21;
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_STRIP_LIST, list.data(), 36 * 2), MRC_INVALID_PARAM);
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_STRIP_LIST, nullptr, 36), MRC_INVALID_PARAM);
  // Property sizes and null buffers.
  struct Prop {
    uint32_t id;
    int32_t size;
  } props[] = {{1, 4}, {2, 8}, {4101, 4}, {4102, 16}, {4103, 8}, {4104, 4}};
  uint8_t buf[32];
  for (const Prop& pr : props) {
    // The size must match exactly. A larger or smaller one is refused, and the 0x3C filling shows
    // that nothing was written first.
    memset(buf, 0x3C, sizeof buf);
    EXPECT_EQ(MCodecGetProp(k.c, pr.id, buf, pr.size + 4), MRC_INVALID_PARAM) << pr.id;
    EXPECT_EQ(MCodecGetProp(k.c, pr.id, buf, pr.size - 1), MRC_INVALID_PARAM) << pr.id;
    for (uint8_t v : buf) ASSERT_EQ(v, 0x3C);
    EXPECT_EQ(MCodecGetProp(k.c, pr.id, nullptr, pr.size), MRC_INVALID_PARAM) << pr.id;
    EXPECT_EQ(MCodecGetProp(k.c, pr.id, buf, pr.size), 0) << pr.id;
  }
  EXPECT_EQ(MCodecGetProp(k.c, 0x999, buf, 4), MRC_INVALID_PARAM);
  // Missing output planes.
  uint8_t* none[3] = {canary, nullptr, canary};
  EXPECT_EQ(MCodecDecScanlines(k.c, none, pitch, &first, &lines), MRC_INVALID_PARAM);
}

TEST(BitmapComponent, InitRefusals) {
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  void* obj = nullptr;
  // Creates the component directly, without the registry, so that MCodecInit can be called on its
  // own with bad input.
  ASSERT_EQ(MDecoder_MBitmapCreate(mgr, &obj), 0);
  MCODEC_COMPONENT* c = (MCODEC_COMPONENT*)obj;
  EXPECT_EQ(MCodecInit(c, nullptr), MRC_INVALID_PARAM);
  Bitmap b(MCOLORID_I420, 8, 8);
  // A copy of the descriptor, renewed before the later cases so that just one field is wrong at a
  // time.
  MBITMAP m = b.bmp;
  m.colorID = 0x44000000;  // palette: no layout
  EXPECT_EQ(MCodecInit(c, &m), MRC_UNSUPPORTED);
  m = b.bmp;
  m.width = 0;
  EXPECT_EQ(MCodecInit(c, &m), MRC_INVALID_PARAM);
  m = b.bmp;
  m.plane[2] = nullptr;
  EXPECT_EQ(MCodecInit(c, &m), MRC_INVALID_PARAM);
  int32_t v[2];
  // Before a successful init, reading a property answers MRC_ALREADY_EXISTS.
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_IMAGE_SIZE, v, 8), MRC_ALREADY_EXISTS);
  // The earlier refusals must not spoil the component: the same one still accepts a good bitmap.
  EXPECT_EQ(MCodecInit(c, &b.bmp), 0);
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_IMAGE_SIZE, v, 8), 0);
  EXPECT_EQ(v[0], 8);
  EXPECT_EQ(MCodecDestroy(c), 0);
  KOMG_Destroy(mgr);
}

}  // namespace
