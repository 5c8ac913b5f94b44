// JPEG decoder component: sizes, colour layouts, regions and scales,
// property sizes, refusals and the region arithmetic at hostile sizes.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/mcodec.h"
#include "codec/tests/jpegfixture.h"
#include "platform/mstream.h"

namespace {

// A JPEG of a smooth picture made by the project's encoder (sampling 0
// 4:2:0, 1 4:2:2, 2 4:4:0, 3 4:4:4, 4 grey).
std::vector<uint8_t> encode(int w, int h, int sampling) {
  return encodePattern(
      w, h,
      [](int x, int y, uint8_t* p) {
        // Channels are cut to eight bits, so the ramps wrap instead of saturating: at x = 52, y =
        // 0 the first channel is 260 - 256 = 4.
        p[0] = (uint8_t)(x * 5 + y);
        p[1] = (uint8_t)(y * 3 + 40);
        p[2] = (uint8_t)((x ^ y) * 2);
      },
      sampling);
}

// Scans the raw bytes for 0xFF followed by the code and returns the index of the 0xFF. 0 stands
// for "not found": a JPEG opens with FF D8, so no frame header can sit at index 0.
size_t marker(const std::vector<uint8_t>& d, uint8_t code) {
  for (size_t i = 0; i + 1 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == code) return i;
  return 0;
}

// Manager, stream and component over a JPEG held by the fixture.
struct Comp {
  // The tests declare the JPEG bytes before the Comp built on them, so on leaving the scope the
  // component and the stream go first and the bytes last.
  KOMG_HMGR mgr = nullptr;
  MSTREAM* stream = nullptr;
  MCODEC_COMPONENT* c = nullptr;
  MRESULT rc = 0;
  // The decoder is registered before the manager is asked for it, and the stream is moved to the
  // JPEG's offset before creation. The result is kept in rc rather than asserted here, so that a
  // test can also expect a refusal.
  explicit Comp(std::vector<uint8_t>& jpg, int32_t at = 0) {
    KOMG_Create(nullptr, &mgr);
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
    stream = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
    MStreamSeek(stream, 0, at);
    rc = MdUtilsCreateDecoderComponent(mgr, MCODEC_TYPE_DECODER | 2, 0, nullptr, 0, stream, nullptr,
                                       MFILEFORMAT_JPEG, &c);
  }
  // The component goes before the stream it was created on and the manager that made it. A refused
  // creation leaves c null, hence the check.
  ~Comp() {
    if (c) MCodecDestroy(c);
    MStreamClose(stream);
    KOMG_Destroy(mgr);
  }
  std::vector<int32_t> get(uint32_t id, int32_t n) {
    // The -99 fill makes a value the component did not write show up in the caller's comparison.
    std::vector<int32_t> v(n, -99);
    EXPECT_EQ(MCodecGetProp(c, id, v.data(), 4 * n), 0) << id;
    return v;
  }
  // Decodes into planes sized by the component's plane properties.
  MRESULT decode(std::vector<uint8_t> planes[3], int32_t pitch[3], int32_t* first, int32_t* lines) {
    int32_t sizes[3];
    MCodecGetProp(c, MCODEC_PROP_PLANE_SIZES, sizes, 12);
    MCodecGetProp(c, MCODEC_PROP_PLANE_PITCHES, pitch, 12);
    uint8_t* p[3];
    for (int q = 0; q < 3; ++q) {
      // One byte behind the reported size serves as a guard, checked after the decode. It also
      // gives a plane of size 0 a real pointer, so that it does not look like a missing plane.
      planes[q].assign((size_t)sizes[q] + 1, 0xEE);
      p[q] = planes[q].data();
    }
    MRESULT r = MCodecDecScanlines(c, p, pitch, first, lines);
    for (int q = 0; q < 3; ++q) EXPECT_EQ(planes[q].back(), 0xEE) << "written past plane " << q;
    return r;
  }
};

TEST(JpegComponent, OddSizedPictureReportsPaddedOutputAndWholeRegion) {
  auto jpg = encode(101, 75, 0);
  Comp k(jpg);
  ASSERT_EQ(k.rc, 0);
  EXPECT_EQ(k.get(MCODEC_PROP_NATIVE_COLOR, 1)[0], 15);
  EXPECT_EQ(k.get(MCODEC_PROP_IMAGE_SIZE, 2), (std::vector<int32_t>{101, 75}));
  // 4:2:0 halves the chroma in both directions, so the output is rounded up to even sizes, while
  // the image size and the region keep the odd ones.
  EXPECT_EQ(k.get(MCODEC_PROP_OUTPUT_SIZE, 2), (std::vector<int32_t>{102, 76}));
  EXPECT_EQ(k.get(MCODEC_PROP_SOURCE_REGION, 4), (std::vector<int32_t>{0, 0, 101, 75}));
  EXPECT_EQ(k.get(MCODEC_PROP_MCU_SIZE, 2), (std::vector<int32_t>{16, 16}));
  // Pitches from the 112 x 80 MCU-aligned area.
  EXPECT_EQ(k.get(MCODEC_PROP_PLANE_PITCHES, 3), (std::vector<int32_t>{112, 56, 56}));
  EXPECT_EQ(k.get(MCODEC_PROP_PLANE_SIZES, 3), (std::vector<int32_t>{112 * 80, 56 * 40, 56 * 40}));
  EXPECT_EQ(k.get(MCODEC_PROP_CAPABILITY, 1)[0], 4);
  EXPECT_EQ(k.get(MCODEC_PROP_BITS_PER_PIXEL, 1)[0], 24);
  EXPECT_EQ(k.get(MCODEC_PROP_PROGRESSIVE, 1)[0], 0);
  EXPECT_EQ(k.get(MCODEC_PROP_RGB_JPEG, 1)[0], 0);
  // A 16 x 16 MCU of 4:2:0 holds four luma blocks and one block for each of the two chroma planes.
  EXPECT_EQ(k.get(MCODEC_PROP_SMALL_MCU, 1)[0], 1);  // six blocks
  EXPECT_EQ(k.get(5379, 1)[0], 1);
  EXPECT_EQ(k.get(5384, 1)[0], 1);
  int32_t v;
  // A known id that cannot be read gives MRC_UNSUPPORTED; an unknown one, such as 0x7777 further
  // down, gives MRC_INVALID_PARAM.
  EXPECT_EQ(MCodecGetProp(k.c, 5377, &v, 4), MRC_UNSUPPORTED);
  uint32_t id = 0;
  EXPECT_EQ(k.c->ops->GetTypeID(k.c, &id), 0);
  EXPECT_EQ(id, MCODEC_ID_JPEG_DECODER);
  EXPECT_EQ(k.c->ops->GetTypeID(k.c, nullptr), MRC_INVALID_PARAM);
}

TEST(JpegComponent, ColourOfEverySampling) {
  // Indexed by the sampling number passed to encode: 0 (4:2:0) expects 15, 3 (4:4:4) expects 21
  // and 4 (grey) expects 29.
  const int32_t want[] = {15, 20, 19, 21, 29};
  for (int s = 0; s < 5; ++s) {
    auto jpg = encode(40, 24, s);
    Comp k(jpg);
    ASSERT_EQ(k.rc, 0) << s;
    EXPECT_EQ(k.get(MCODEC_PROP_NATIVE_COLOR, 1)[0], want[s]) << s;
  }
}

TEST(JpegComponent, RegionThenScale) {
  auto jpg = encode(101, 75, 0);
  Comp k(jpg);
  ASSERT_EQ(k.rc, 0);
  MRECT r = {10, 10, 50, 50};
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_SOURCE_REGION, &r, 16), 0);
  // The request is widened to whole 16 x 16 MCUs: left and top go from 10 down to 0, right and
  // bottom from 50 up to 64.
  EXPECT_EQ(k.get(MCODEC_PROP_SOURCE_REGION, 4), (std::vector<int32_t>{0, 0, 64, 64}));
  EXPECT_EQ(k.get(MCODEC_PROP_OUTPUT_SIZE, 2), (std::vector<int32_t>{64, 64}));
  // The scale is judged against the requested 40 x 40 rectangle, not the aligned 64 x 64 one. 32 x
  // 32 is therefore refused although it is half of 64, while 20 x 20 is 40 / 2 and selects half
  // scale.
  int32_t size[2] = {32, 32};
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_OUTPUT_SIZE, size, 8), MRC_UNSUPPORTED);
  // A refused size must leave the earlier region in force.
  EXPECT_EQ(k.get(MCODEC_PROP_SOURCE_REGION, 4), (std::vector<int32_t>{0, 0, 64, 64}));
  size[0] = size[1] = 20;
  EXPECT_EQ(MCodecSetProp(k.c, MCODEC_PROP_OUTPUT_SIZE, size, 8), 0);
  // Once a scale is accepted the region is reported in scaled pixels: the aligned 64 becomes 64 /
  // 2 = 32.
  EXPECT_EQ(k.get(MCODEC_PROP_SOURCE_REGION, 4), (std::vector<int32_t>{0, 0, 32, 32}));
  EXPECT_EQ(k.get(MCODEC_PROP_OUTPUT_SIZE, 2), (std::vector<int32_t>{32, 32}));
  std::vector<uint8_t> planes[3];
  int32_t pitch[3], first = -1, lines = -1;
  EXPECT_EQ(k.decode(planes, pitch, &first, &lines), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(lines, 32);
}

TEST(JpegComponent, WholeImageTwiceGivesTheSamePixels) {
  for (int s : {0, 4}) {
    auto jpg = encode(101, 75, s);
    Comp k(jpg);
    ASSERT_EQ(k.rc, 0);
    std::vector<uint8_t> a[3], b[3];
    int32_t pitch[3], first, lines;
    ASSERT_EQ(k.decode(a, pitch, &first, &lines), 0);
    EXPECT_EQ(lines, 75);
    // The second call on the same component has to start again from the top of the picture, not go
    // on after its last row.
    ASSERT_EQ(k.decode(b, pitch, &first, &lines), 0);  // by MCU rows now
    EXPECT_EQ(lines, 75);
    // Just the 101 picture columns are compared, not the padding up to the pitch. The pitches
    // fetched by the second decode index both buffers, which relies on them staying the same
    // between the calls.
    for (int y = 0; y < 75; ++y)
      ASSERT_EQ(memcmp(&a[0][(size_t)y * pitch[0]], &b[0][(size_t)y * pitch[0]], 101), 0) << y;
    // 4:2:0 chroma has ceil(75 / 2) = 38 rows of ceil(101 / 2) = 51 samples. For grey the loop
    // does not run, as luma is the one plane to compare.
    for (int q = 1; q < (s == 0 ? 3 : 1); ++q) {
      for (int y = 0; y < 38; ++y)
        ASSERT_EQ(memcmp(&a[q][(size_t)y * pitch[q]], &b[q][(size_t)y * pitch[q]], 51), 0) << y;
    }
  }
}

TEST(JpegComponent, HalfScaleRepeatsTheLastColumn) {
  auto jpg = encode(101, 75, 0);
  Comp k(jpg);
  // Half scale rounds up: 101 / 2 gives 51 and 75 / 2 gives 38.
  int32_t size[2] = {51, 38};
  ASSERT_EQ(MCodecSetProp(k.c, MCODEC_PROP_OUTPUT_SIZE, size, 8), 0);
  EXPECT_EQ(k.get(MCODEC_PROP_OUTPUT_SIZE, 2), (std::vector<int32_t>{51, 38}));
  std::vector<uint8_t> planes[3];
  int32_t pitch[3], first, lines;
  ASSERT_EQ(k.decode(planes, pitch, &first, &lines), 0);
  // The source columns 0 to 99 fill the output columns 0 to 49; column 50 has just source column
  // 100 left and must equal its neighbour. Likewise row 37 has just source row 74 and repeats row
  // 36.
  for (int y = 0; y < 38; ++y) EXPECT_EQ(planes[0][(size_t)y * pitch[0] + 50], planes[0][(size_t)y * pitch[0] + 49]);
  for (int x = 0; x < 51; ++x) EXPECT_EQ(planes[0][37 * (size_t)pitch[0] + x], planes[0][36 * (size_t)pitch[0] + x]);
}

TEST(JpegComponent, RefusedInitLeavesTheStream) {
  auto base = encode(64, 32, 0);
  size_t sof = marker(base, 0xC0);
  ASSERT_GT(sof, 0u);
  // Positions count from the 0xFF of the frame header: +1 is the marker code, +5 and +6 the
  // height, +7 and +8 the width, +11 the sampling byte of the first component, with the horizontal
  // factor in its high half.
  struct Case {
    size_t pos;
    std::vector<uint8_t> bytes;
    MRESULT want;
  } cases[] = {
      {sof + 11, {0x33}, MRC_UNSUPPORTED},  // luma 3x3 over chroma 1x1: no layout
      {sof + 11, {0x44}, MRC_UNSUPPORTED},  // luma 4x4 over chroma 1x1: no layout
      {sof + 1, {0xC9}, MRC_UNSUPPORTED},   // arithmetic coding
      {sof + 5, {0, 0}, MRC_READ_FAILED},   // height 0
  };
  for (const Case& c : cases) {
    // The offset of 4 tells a restored position apart from a rewind to 0 and from a stream left
    // where the parser stopped.
    std::vector<uint8_t> jpg(4 + base.size(), 0xAB);  // the JPEG starts at byte 4
    memcpy(jpg.data() + 4, base.data(), base.size());
    memcpy(&jpg[4 + c.pos], c.bytes.data(), c.bytes.size());
    Comp k(jpg, 4);
    EXPECT_EQ(k.rc, c.want) << c.pos;
    EXPECT_EQ(k.c, nullptr);
    EXPECT_EQ(MStreamTell(k.stream), 4);
  }
}

TEST(JpegComponent, PropertySizesAndNullBuffers) {
  auto jpg = encode(48, 32, 1);
  Comp k(jpg);
  ASSERT_EQ(k.rc, 0);
  // Two pointers in 8 bytes mean 4-byte pointers; the size 8 given for property 4098 below depends
  // on it.
  static_assert(sizeof(MCODEC_PROGRESS) == 8, "callback pair on this target");
  struct Prop {
    uint32_t id;
    int32_t size;
  } gets[] = {{1, 4},    {2, 8},    {4098, 8}, {4101, 4}, {4102, 16}, {4103, 8},    {4104, 4},
              {5379, 4}, {5380, 12}, {5381, 12}, {5382, 4}, {5383, 4},  {5394, 4},
              {5636, (int32_t)sizeof(void*)}, {5637, 4}, {0xFF01, 8}};
  uint8_t buf[64];
  for (const Prop& p : gets) {
    // Sizes must match exactly: one byte short, four bytes over and zero are all refused. The
    // buffer is filled again before each call, so a write by any single refused call is caught.
    for (int32_t wrong : {p.size - 1, p.size + 4, 0}) {
      memset(buf, 0x3C, sizeof buf);
      EXPECT_EQ(MCodecGetProp(k.c, p.id, buf, wrong), MRC_INVALID_PARAM) << p.id << " " << wrong;
      for (uint8_t b : buf) ASSERT_EQ(b, 0x3C) << p.id;  // nothing written
    }
    EXPECT_EQ(MCodecGetProp(k.c, p.id, nullptr, p.size), MRC_INVALID_PARAM) << p.id;
  }
  EXPECT_EQ(MCodecGetProp(k.c, 0x7777, buf, 4), MRC_INVALID_PARAM);
  // Goes through the table of a live component, because a null component has no table to call
  // through.
  EXPECT_EQ(k.c->ops->GetProp(nullptr, 1, buf, 4), MRC_INVALID_PARAM);
  // No index was built: the library's own code passes through.
  EXPECT_EQ(MCodecGetProp(k.c, 5636, buf, 4), 0x8040);
  EXPECT_EQ(MCodecGetProp(k.c, 5637, buf, 4), 0x8040);

  struct Prop sets[] = {{4098, 8}, {4102, 16}, {4103, 8}, {5635, 4}, {5639, 4}};
  for (const Prop& p : sets) {
    for (int32_t wrong : {p.size - 1, p.size + 4, 2})
      EXPECT_EQ(MCodecSetProp(k.c, p.id, buf, wrong), MRC_INVALID_PARAM) << p.id << " " << wrong;
    // 4098 is left out because a null buffer is valid there and clears the callback, as checked
    // below.
    if (p.id != 4098) {
      EXPECT_EQ(MCodecSetProp(k.c, p.id, nullptr, p.size), MRC_INVALID_PARAM) << p.id;
    }
  }
  // Known ids that cannot be set give MRC_UNSUPPORTED, whereas the unknown 0x7777 gives
  // MRC_INVALID_PARAM. 5384 accepts the call.
  for (uint32_t id : {1u, 2u, 4101u, 5377u}) EXPECT_EQ(MCodecSetProp(k.c, id, buf, 4), MRC_UNSUPPORTED);
  EXPECT_EQ(MCodecSetProp(k.c, 5384, buf, 4), 0);
  EXPECT_EQ(MCodecSetProp(k.c, 0x7777, buf, 4), MRC_INVALID_PARAM);

  // The progress pair comes back as set; a null buffer clears it.
  MCODEC_PROGRESS pr = {(MCODEC_PFNPROGRESS)0x1234, (void*)0x5678}, back{};
  // Neither value is a real address, so the pair may be stored and compared but not called; it is
  // cleared again before the decode calls below.
  EXPECT_EQ(MCodecSetProp(k.c, 4098, &pr, 8), 0);
  EXPECT_EQ(MCodecGetProp(k.c, 4098, &back, 8), 0);
  EXPECT_EQ(back.callback, pr.callback);
  EXPECT_EQ(back.user, pr.user);
  EXPECT_EQ(MCodecSetProp(k.c, 4098, nullptr, 8), 0);
  EXPECT_EQ(MCodecGetProp(k.c, 4098, &back, 8), 0);
  EXPECT_EQ(back.callback, nullptr);

  // Null planes.
  uint8_t* none[3] = {nullptr, nullptr, nullptr};
  int32_t pitch[3] = {64, 32, 32}, first, lines;
  // Both forms are refused: an array holding null planes and no array at all.
  EXPECT_EQ(MCodecDecScanlines(k.c, none, pitch, &first, &lines), MRC_INVALID_PARAM);
  EXPECT_EQ(MCodecDecScanlines(k.c, nullptr, pitch, &first, &lines), MRC_INVALID_PARAM);
}

TEST(JpegComponent, BeforeInit) {
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  void* obj = nullptr;
  // Calling the factory directly skips the initialisation that MdUtilsCreateDecoderComponent would
  // have done, so the calls below meet a component without a stream.
  ASSERT_EQ(MDecoder_OZQ2Create(mgr, &obj), 0);
  MCODEC_COMPONENT* c = (MCODEC_COMPONENT*)obj;
  int32_t v[4] = {};
  EXPECT_EQ(MCodecSetProp(c, MCODEC_PROP_OUTPUT_SIZE, v, 8), MRC_ALREADY_EXISTS);
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_PROGRESSIVE, v, 4), MRC_ALREADY_EXISTS);
  // Real plane buffers rule out the null-plane refusal, so the code returned comes from the
  // missing initialisation.
  uint8_t b[16];
  uint8_t* p[3] = {b, b, b};
  int32_t pitch[3] = {16, 16, 16}, first, lines;
  EXPECT_EQ(MCodecDecScanlines(c, p, pitch, &first, &lines), MRC_ALREADY_EXISTS);
  EXPECT_EQ(MCodecInit(c, nullptr), MRC_INVALID_PARAM);
  // Destroying must also work on a component that was not successfully initialised.
  EXPECT_EQ(MCodecDestroy(c), 0);
  KOMG_Destroy(mgr);
}

// The aligned rectangle and the decode region stay inside the image for any
// requested rectangle and scale, and the plane sizes cover them.
TEST(JpegComponent, RegionArithmeticStaysInside) {
  auto base = encode(32, 32, 0);
  size_t sof = marker(base, 0xC0);
  const int32_t sizes[][2] = {{1, 1}, {7, 9}, {101, 75}, {65535, 8}, {8, 65535}, {65535, 65535}};
  // The fixed seed makes a failing iteration repeatable.
  std::mt19937 rng(2828);
  auto any = [&](int32_t dim) -> int32_t {
    // Mixes coordinates within 0..dim, slightly negative ones, ones up to 39 past the edge,
    // arbitrary 32-bit values and the edge itself.
    switch (rng() % 5) {
      case 0: return (int32_t)(rng() % (uint32_t)(dim + 1));
      case 1: return -(int32_t)(rng() % 40);
      case 2: return dim + (int32_t)(rng() % 40);
      case 3: return (int32_t)rng();
      default: return dim;
    }
  };
  for (auto& sz : sizes) {
    std::vector<uint8_t> jpg = base;
    // The size is patched into the frame header, high byte first and height before width. The
    // coded data still belong to a 32 x 32 picture, so this test reads properties and decodes
    // nothing.
    jpg[sof + 5] = (uint8_t)(sz[1] >> 8);
    jpg[sof + 6] = (uint8_t)sz[1];
    jpg[sof + 7] = (uint8_t)(sz[0] >> 8);
    jpg[sof + 8] = (uint8_t)sz[0];
    Comp k(jpg);
    ASSERT_EQ(k.rc, 0) << sz[0];
    const int64_t W = sz[0], H = sz[1];
    for (int i = 0; i < 300; ++i) {
      // Edges are drawn independently, so right may lie left of left and bottom above top; setting
      // such a rectangle must still succeed.
      MRECT r = {any(sz[0]), any(sz[1]), any(sz[0]), any(sz[1])};
      if (i % 4 == 0) r = {0, 0, 0, 0};
      ASSERT_EQ(MCodecSetProp(k.c, MCODEC_PROP_SOURCE_REGION, &r, 16), 0);
      int32_t s = 1 << (rng() % 4);
      // Division in C++ truncates toward zero, so negative values need their own branch: for -5 /
      // 4, divc gives -1 and divf gives -2. The 64-bit arguments keep the negation and the
      // rounding from overflowing.
      auto divc = [](int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
      auto divf = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
      // The size that matches scale 1/s: edges 10 and 50 at s = 4 give ceil(12.5) - floor(2.5) =
      // 13 - 2 = 11. Extreme edges can make it negative or cut it to 32 bits, which is why a
      // refusal is accepted next.
      int32_t want[2] = {(int32_t)(divc(r.right, s) - divf(r.left, s)),
                         (int32_t)(divc(r.bottom, s) - divf(r.top, s))};
      MRESULT rc = MCodecSetProp(k.c, MCODEC_PROP_OUTPUT_SIZE, want, 8);
      ASSERT_TRUE(rc == 0 || rc == MRC_UNSUPPORTED);
      auto a = k.get(MCODEC_PROP_SOURCE_REGION, 4);
      auto dec = k.get(MCODEC_PROP_OUTPUT_SIZE, 2);
      auto pitch = k.get(MCODEC_PROP_PLANE_PITCHES, 3);
      auto size = k.get(MCODEC_PROP_PLANE_SIZES, 3);
      ASSERT_GE(a[0], 0);
      ASSERT_GE(a[1], 0);
      ASSERT_LE(a[0], a[2]);
      ASSERT_LE(a[1], a[3]);
      ASSERT_LE(a[2], W);
      ASSERT_LE(a[3], H);
      // Once a region has been set, the output size equals the region's extent, without the
      // rounding to even seen on a fresh component.
      ASSERT_EQ(dec[0], a[2] - a[0]);
      ASSERT_EQ(dec[1], a[3] - a[1]);
      // Plane sizes either cover the rectangle or report 0 (too large).
      if (size[0]) {
        // At full scale 65535 x 65535 aligns to 65536 x 65536, which does not fit a 32-bit size,
        // so the product is formed in 64 bits.
        ASSERT_GE(pitch[0], dec[0]);
        ASSERT_GE((int64_t)size[0], (int64_t)pitch[0] * dec[1]);
      }
    }
    // Whole image at 1/8: inside ceil(W/8) x ceil(H/8).
    MRECT all = {0, 0, sz[0], sz[1]};
    MCodecSetProp(k.c, MCODEC_PROP_SOURCE_REGION, &all, 16);
    // For 65535 this is 65542 / 8 = 8192, and for 1 it is 1, so no side becomes empty.
    int32_t eighth[2] = {(int32_t)((W + 7) / 8), (int32_t)((H + 7) / 8)};
    ASSERT_EQ(MCodecSetProp(k.c, MCODEC_PROP_OUTPUT_SIZE, eighth, 8), 0);
    EXPECT_EQ(k.get(MCODEC_PROP_SOURCE_REGION, 4), (std::vector<int32_t>{0, 0, eighth[0], eighth[1]}));
  }
}

}  // namespace

// The stream-callback word of the data store is a value: a word that is no
// function (here a small number and an address inside the JPEG bytes) is
// never called, and the decode reads through the platform streams.
TEST(JpegComponent, StoredStreamWordIsNeverCalled) {
  auto jpg = encode(40, 24, 0);
  // The reference decode runs with a manager in which no callback word was stored.
  Comp ref(jpg);
  ASSERT_EQ(ref.rc, 0);
  std::vector<uint8_t> want[3];
  int32_t wp[3], f0 = 0, n0 = 1;
  ASSERT_EQ(ref.decode(want, wp, &f0, &n0), 0);
  for (uint32_t word : {0x1u, (uint32_t)(uintptr_t)jpg.data()}) {
    KOMG_HMGR mgr = nullptr;
    ASSERT_EQ(KOMG_Create(nullptr, &mgr), 0);
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
    // The word has to be in the manager before the component is created. Comp does both in its
    // constructor and leaves no room for this step, so the setup is written out here.
    ASSERT_EQ(KOMG_SetGlobalData(mgr, KOMG_GDID_JPGDEC_STREAM_CALLBACK, &word, 4), 0);
    MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
    MCODEC_COMPONENT* c = nullptr;
    ASSERT_EQ(MdUtilsCreateDecoderComponent(mgr, MCODEC_TYPE_DECODER | 2, 0, nullptr, 0, s, nullptr,
                                            MFILEFORMAT_JPEG, &c),
              0);
    std::vector<uint8_t> got[3];
    int32_t sizes[3], pitch[3], first = 0, lines = 1;
    MCodecGetProp(c, MCODEC_PROP_PLANE_SIZES, sizes, 12);
    MCodecGetProp(c, MCODEC_PROP_PLANE_PITCHES, pitch, 12);
    uint8_t* p[3];
    for (int q = 0; q < 3; ++q) {
      got[q].assign((size_t)sizes[q], 0xEE);  // as the reference planes
      p[q] = got[q].data();
    }
    EXPECT_EQ(MCodecDecScanlines(c, p, pitch, &first, &lines), 0);
    // Both sides start from the same 0xEE fill, so bytes the decoder leaves alone compare equal
    // too. The reference planes are one guard byte longer, and the comparison stops at the shorter
    // ones.
    for (int q = 0; q < 3; ++q) EXPECT_TRUE(std::equal(got[q].begin(), got[q].end(), want[q].begin())) << q;
    MCodecDestroy(c);
    MStreamClose(s);
    KOMG_Destroy(mgr);
  }
}
