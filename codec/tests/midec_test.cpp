// Decoder object: properties and their geometry, creation refusals, and
// decoding in the JPEG's own layout (whole, in strips, with output regions)
// against the JPEG library's decode of the same picture.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/mcodecold.h"
#include "codec/midec.h"
#include "codec/midecint.h"
#include "codec/tests/jpegfixture.h"
#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "platform/tests/sanitized.h"

namespace {

std::vector<uint8_t> encode420(int w, int h) {
  return encodePattern(w, h, [](int x, int y, uint8_t* p) {
    p[0] = (uint8_t)(x * 3 + y * 2);
    p[1] = (uint8_t)((x * y) >> 3);
    p[2] = (uint8_t)(255 - x - y);
  });
}

// The library's whole decode (planes of the exact sizes).
struct Ref {
  std::vector<uint8_t> p[3];
  int w[3], h[3];
};
Ref libraryDecode(std::vector<uint8_t>& jpg, int W, int H) {
  Ref r;
  MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
  JPG_DECODER_PARAM param{};
  param.stream = s;
  JPG_DECODER* d = nullptr;
  EXPECT_EQ(ozqJpgDecoderCreate(&d, &param), 0);
  uint8_t* pp[3];
  int32_t pitch[3];
  for (int q = 0; q < 3; ++q) {
    r.w[q] = q ? (W + 1) / 2 : W;
    r.h[q] = q ? (H + 1) / 2 : H;
    r.p[q].assign((size_t)r.w[q] * r.h[q], 0);
    pp[q] = r.p[q].data();
    pitch[q] = r.w[q];
  }
  int32_t first = 0, lines = H;
  EXPECT_EQ(ozqJpgDecoderScanlines(d, pp, pitch, &first, &lines), 0);
  ozqJpgDecoderDestroy(d);
  MStreamClose(s);
  return r;
}

struct Dec {
  KOMG_HMGR mgr = nullptr;
  MSTREAM* s = nullptr;
  MIDEC* d = nullptr;
  MRESULT rc;
  explicit Dec(std::vector<uint8_t>& jpg, uint32_t type = MFILEFORMAT_JPEG, MHandle memContext = nullptr) {
    KOMG_Create(nullptr, &mgr);
    if (memContext) {
      uint32_t word = (uint32_t)(uintptr_t)memContext;
      KOMG_SetGlobalData(mgr, KOMG_GDID_MEM_CONTEXT, &word, 4);
    }
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
    s = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
    rc = MIDec_Create(mgr, s, type, &d);
  }
  ~Dec() {
    MIDec_Destroy(d);
    MStreamClose(s);
    KOMG_Destroy(mgr);
  }
  int32_t get4(uint32_t id) {
    int32_t v = -1;
    EXPECT_EQ(MIDec_GetProp(d, id, &v, 4), 0) << id;
    return v;
  }
  MRECT region() {
    MRECT r;
    EXPECT_EQ(MIDec_GetProp(d, MCODEC_PROP_OUTPUT_REGION, &r, 16), 0);
    return r;
  }
  std::vector<int32_t> size() {
    int32_t v[2];
    EXPECT_EQ(MIDec_GetProp(d, MCODEC_PROP_OUTPUT_SIZE, v, 8), 0);
    return {v[0], v[1]};
  }
};

bool same(const MRECT& a, const MRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(MIDec, CreationAndDefaults) {
  auto jpg = encode420(101, 75);
  Dec k(jpg);
  ASSERT_EQ(k.rc, 0);
  EXPECT_EQ((uint32_t)k.get4(MCODEC_PROP_NATIVE_COLOR), MCOLORID_I420 | MCOLORID_RANGE_BT601_FULL);
  EXPECT_EQ(k.get4(MCODEC_PROP_OUTPUT_COLOR), k.get4(MCODEC_PROP_NATIVE_COLOR));
  EXPECT_EQ(k.get4(MCODEC_PROP_COLOR_RANGE), 0x1000);
  EXPECT_EQ(k.get4(MCODEC_PROP_RESAMPLE_MODE), 2);
  EXPECT_EQ(k.size(), (std::vector<int32_t>{101, 75}));
  EXPECT_TRUE(same(k.region(), MRECT{0, 0, 101, 75}));
  uint8_t a = 0;
  EXPECT_EQ(MIDec_GetProp(k.d, MCODEC_PROP_ALPHA, &a, 1), 0);
  EXPECT_EQ(a, 255);
  int32_t img[2];
  EXPECT_EQ(MIDec_GetProp(k.d, MCODEC_PROP_IMAGE_SIZE, img, 8), 0);  // the component's
  EXPECT_EQ(img[0], 101);
  // Refusals.
  MIDEC* d = nullptr;
  EXPECT_EQ(MIDec_Create(nullptr, k.s, 2, &d), MRC_INVALID_PARAM);
  EXPECT_EQ(MIDec_Create(k.mgr, k.s, 2, nullptr), MRC_INVALID_PARAM);
  std::vector<uint8_t> junk(100, 0x42);
  Dec bad(junk);
  EXPECT_EQ(bad.rc, MRC_READ_FAILED);
  EXPECT_EQ(bad.d, nullptr);
  Dec sniffed(jpg, 0);  // file type from the header
  EXPECT_EQ(sniffed.rc, 0);
  Dec gif(jpg, MFILEFORMAT_GIF);  // wrapped: no GIF decoder component is registered
  EXPECT_EQ(gif.rc, MRC_NO_COMPONENT);
  EXPECT_EQ(gif.d, nullptr);
  EXPECT_EQ(MIDec_Destroy(nullptr), 0);
}

TEST(MIDec, PropertyRules) {
  auto jpg = encode420(640, 480);
  Dec k(jpg);
  ASSERT_EQ(k.rc, 0);
  int32_t v;
  for (int32_t bad : {45, -90, 360}) EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_ROTATION, &bad, 4), 2);
  v = 3;
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_FLIP, &v, 4), 2);
  EXPECT_EQ(MIDec_GetProp(k.d, MCODEC_PROP_FLIP, &v, 4), MRC_UNSUPPORTED);
  v = 0x1234;
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_COLOR_RANGE, &v, 4), 2);
  v = 0x2000;
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_COLOR_RANGE, &v, 4), 0);
  EXPECT_EQ((uint32_t)k.get4(MCODEC_PROP_NATIVE_COLOR) & 0x3000, 0x2000u);
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_NATIVE_COLOR, &v, 4), MRC_UNSUPPORTED);
  for (uint32_t id : {4097u, 4865u, 4870u, 16385u}) EXPECT_EQ(MIDec_SetProp(k.d, id, &v, 4), MRC_UNSUPPORTED);
  // Output size and region.
  int32_t wh[2] = {0, 10};
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_SIZE, wh, 8), 2);
  MRECT over = {0, 0, 641, 480};
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_REGION, &over, 16), 2);
  MRECT empty = {5, 5, 5, 9};
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_REGION, &empty, 16), 2);
  MRECT r = {10, 20, 110, 220};
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_REGION, &r, 16), 0);
  // Rotation turns region and size.
  v = 90;
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_ROTATION, &v, 4), 0);
  EXPECT_EQ(k.size(), (std::vector<int32_t>{480, 640}));
  EXPECT_TRUE(same(k.region(), MRECT{480 - 220, 10, 480 - 20, 110}));
  wh[0] = 640;
  wh[1] = 480;
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_SIZE, wh, 8), 0);  // region whole again
  v = 270;
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_ROTATION, &v, 4), 0);
  EXPECT_EQ(k.size(), (std::vector<int32_t>{480, 640}));
  EXPECT_TRUE(same(k.region(), MRECT{0, 0, 480, 640}));
  MRECT q = {1, 2, 3, 4};
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_REGION, &q, 16), 0);
  v = 180;
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_ROTATION, &v, 4), 0);
  EXPECT_TRUE(same(k.region(), MRECT{480 - 3, 640 - 4, 480 - 1, 640 - 2}));
  // A region made invalid by a later size change: 5 at decode time.
  int32_t small[2] = {100, 100};
  MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_SIZE, small, 8);
  MRECT fine = {0, 0, 100, 100};
  MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_REGION, &fine, 16);
  int32_t tiny[2] = {50, 50};
  // Setting the size resets the region; emulate a stale one through rotation.
  MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_SIZE, tiny, 8);
  uint8_t buf[64];
  uint8_t* p[3] = {buf, buf, buf};
  int32_t pitch[3] = {8, 8, 8}, first = 0, count = 1;
  EXPECT_EQ(MIDec_Scanlines(k.d, nullptr, pitch, &first, &count), 2);
  EXPECT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, nullptr), 2);
  EXPECT_EQ(MIDec_GetProp(k.d, MCODEC_PROP_ALPHA, buf, 4), 2);
  uint8_t a = 128;
  EXPECT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_ALPHA, &a, 1), 0);
  EXPECT_EQ(MIDec_GetProp(k.d, MCODEC_PROP_ALPHA, &a, 1), 0);
  EXPECT_EQ(a, 128);
}

// In the JPEG's own layout and size nothing is converted: every sample
// equals the library's decode, whole, in strips of several heights and in
// output regions.
TEST(MIDec, NativeLayoutStripsAndRegions) {
  const int W = 101, H = 75;
  auto jpg = encode420(W, H);
  Ref ref = libraryDecode(jpg, W, H);
  struct Case {
    MRECT region;
    int strip;
  } cases[] = {{{0, 0, W, H}, 0},  {{0, 0, W, H}, 16}, {{0, 0, W, H}, 2},
               {{0, 0, W, H}, 32}, {{16, 32, 64, 48}, 0}, {{2, 10, 99, 74}, 8},
               {{0, 60, W, H}, 4}};
  for (const Case& c : cases) {
    Dec k(jpg);
    ASSERT_EQ(k.rc, 0);
    if (!same(c.region, MRECT{0, 0, W, H})) {
      ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_REGION, (void*)&c.region, 16), 0);
    }
    int w = c.region.right - c.region.left, h = c.region.bottom - c.region.top;
    int cw = (c.region.right + 1) / 2 - c.region.left / 2, ch = (c.region.bottom + 1) / 2 - c.region.top / 2;
    std::vector<uint8_t> out[3] = {std::vector<uint8_t>((size_t)w * h), std::vector<uint8_t>((size_t)cw * ch),
                                   std::vector<uint8_t>((size_t)cw * ch)};
    int32_t pitch[3] = {w, cw, cw};
    int step = c.strip ? c.strip : h;
    for (int y = 0; y < h; y += step) {
      uint8_t* p[3] = {out[0].data() + (size_t)y * w, out[1].data() + (size_t)(y / 2) * cw,
                       out[2].data() + (size_t)(y / 2) * cw};
      int32_t first = y, count = step;
      ASSERT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, &count), 0) << y;
      ASSERT_EQ(count, std::min(step, h - y));
    }
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(memcmp(&out[0][(size_t)y * w], &ref.p[0][(size_t)(y + c.region.top) * W + c.region.left], w), 0)
          << "luma row " << y << " strip " << c.strip;
    // Strips reuse the MCU rows the strip above decoded: each row once.
    if (c.region.left == 0 && c.region.right == W) { EXPECT_EQ(k.d->decodedRows, H - c.region.top / 16 * 16); }
    // The last chroma column and row of an odd-sized 4:2:0 image, which
    // cover the last luma column and row alone, are the file's own samples
    // too.
    for (int q = 1; q < 3; ++q)
      for (int y = 0; y < ch; ++y)
        ASSERT_EQ(memcmp(&out[q][(size_t)y * cw],
                         &ref.p[q][(size_t)(y + c.region.top / 2) * ref.w[1] + c.region.left / 2], cw),
                  0)
            << "chroma row " << y << " strip " << c.strip;
  }
}

// A bitmap in memory through the decoder object (file type 4096).
TEST(MIDec, BitmapInMemory) {
  const int W = 40, H = 30;
  std::vector<uint8_t> px((size_t)W * H * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 13);
  MBITMAP bmp{};
  bmp.colorID = MCOLORID_RGBA8888;
  bmp.width = W;
  bmp.height = H;
  bmp.pitch[0] = 4 * W;
  bmp.plane[0] = px.data();
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  MIDEC* d = nullptr;
  ASSERT_EQ(MIDec_Create(mgr, &bmp, MFILEFORMAT_MBITMAP, &d), 0);
  MRECT r = {3, 4, 33, 29};
  ASSERT_EQ(MIDec_SetProp(d, MCODEC_PROP_OUTPUT_REGION, &r, 16), 0);
  std::vector<uint8_t> out(30 * 25 * 4);
  uint8_t* p[3] = {out.data(), nullptr, nullptr};
  int32_t pitch[3] = {30 * 4, 0, 0};
  for (int y = 0; y < 25; y += 7) {
    uint8_t* q[3] = {out.data() + (size_t)y * pitch[0], nullptr, nullptr};
    int32_t first = y, count = 7;
    ASSERT_EQ(MIDec_Scanlines(d, q, pitch, &first, &count), 0);
  }
  (void)p;
  for (int y = 0; y < 25; ++y)
    ASSERT_EQ(memcmp(&out[(size_t)y * 120], &px[(size_t)(y + 4) * W * 4 + 3 * 4], 120), 0) << y;
  MIDec_Destroy(d);
  KOMG_Destroy(mgr);
}

}  // namespace

namespace {

// Regions off the chroma grid of subsampled outputs (odd left or top) stay
// inside the caller's planes, whole or in strips, through the decoder
// object and the older object's zoom decode; luma equals the whole decode.
TEST(MIDec, OddRegionsStayInsideTheCallersPlanes) {
  const int W = 118, H = 86;
  auto jpg = encode420(W, H);
  Ref ref = libraryDecode(jpg, W, H);
  struct Out {
    MCOLORID id;
    int lumaStep;  // bytes a pixel in plane 0 (luma at lumaOff)
    int lumaOff;
  } outs[] = {{MCOLORID_I420, 1, 0}, {MCOLORID_NV21, 1, 0}, {MCOLORID_YUYV, 2, 0}, {MCOLORID_UYVY, 2, 1}};
  const MRECT regions[] = {{1, 1, 101, 81}, {0, 1, 50, 41}, {3, 2, 56, 40}, {1, 1, 117, 85}};
  for (const Out& o : outs)
    for (const MRECT& r : regions)
      for (int strip : {0, 7, 16}) {
        for (int path = 0; path < 2; ++path) {
          int w = r.right - r.left, h = r.bottom - r.top, cw = (w + 1) / 2, ch = (h + 1) / 2;
          bool packed = o.lumaStep == 2;
          int p0 = packed ? cw * 4 : w;
          // Planes with 64 canary bytes before and after each.
          std::vector<uint8_t> ybuf((size_t)p0 * h + 128, 0xCD), ubuf((size_t)cw * 2 * ch + 128, 0xCD),
              vbuf((size_t)cw * ch + 128, 0xCD);
          uint8_t *y = ybuf.data() + 64, *u = ubuf.data() + 64, *v = vbuf.data() + 64;
          bool semi = o.id == MCOLORID_NV21;
          int32_t pitch[3] = {p0, semi ? cw * 2 : cw, cw};
          MCOLORID id = o.id | MCOLORID_RANGE_BT601_FULL;
          KOMG_HMGR mgr = nullptr;
          KOMG_Create(nullptr, &mgr);
          MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
          MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
          MRESULT rc = 0;
          if (path == 0) {
            MIDEC* d = nullptr;
            ASSERT_EQ(MIDec_Create(mgr, s, MFILEFORMAT_JPEG, &d), 0);
            ASSERT_EQ(MIDec_SetProp(d, MCODEC_PROP_OUTPUT_COLOR, &id, 4), 0);
            ASSERT_EQ(MIDec_SetProp(d, MCODEC_PROP_OUTPUT_REGION, (void*)&r, 16), 0);
            int step = strip ? strip : h;
            for (int yy = 0; yy < h && !rc; yy += step) {
              uint8_t* p[3] = {y + (size_t)yy * p0, u + (size_t)(yy / 2) * pitch[1], v + (size_t)(yy / 2) * cw};
              int32_t first = yy, count = step;
              rc = MIDec_Scanlines(d, p, pitch, &first, &count);
            }
            MIDec_Destroy(d);
          } else if (strip == 0) {
            MCODEC* c = nullptr;
            ASSERT_EQ(MCodec_DecodeCreate(mgr, s, 0, &c), 0);
            int32_t size[2] = {W, H};
            uint32_t old = (uint32_t)id;
            ASSERT_EQ(MCodec_SetProp(c, MCODEC_PROP_OUTPUT_REGION, (void*)&r, 16), 0);
            ASSERT_EQ(MCodec_SetProp(c, MCODEC_PROP_OUTPUT_SIZE, size, 8), 0);
            ASSERT_EQ(MCodec_SetProp(c, MCODEC_PROP_OUTPUT_COLOR, &old, 4), 0);
            uint8_t* p[3] = {y, u, v};
            int32_t first = 0, count = 0;
            rc = MCodec_DecodeScanlines(c, p, pitch, &first, &count);
            MCodec_Destroy(c);
          } else {
            MStreamClose(s);
            KOMG_Destroy(mgr);
            continue;
          }
          MStreamClose(s);
          KOMG_Destroy(mgr);
          std::string what = "colour " + std::to_string(o.id) + " region " + std::to_string(r.left) + "," +
                             std::to_string(r.top) + " strip " + std::to_string(strip) + " path " + std::to_string(path);
          ASSERT_EQ(rc, 0) << what;
          size_t chromaBytes = semi ? (size_t)cw * 2 * ch : (size_t)cw * ch;
          for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(y[(size_t)p0 * h + i], 0xCD) << what;
            ASSERT_EQ(ybuf[i], 0xCD) << what;
            if (!packed) { ASSERT_EQ(u[chromaBytes + i], 0xCD) << what; }
            if (!packed) { ASSERT_EQ(ubuf[i], 0xCD) << what; }
            if (!packed && !semi) { ASSERT_EQ(v[(size_t)cw * ch + i], 0xCD) << what; }
            if (!packed && !semi) { ASSERT_EQ(vbuf[i], 0xCD) << what; }
          }
          for (int yy = 0; yy < h; ++yy)
            for (int x = 0; x < w; ++x)
              ASSERT_EQ(y[(size_t)yy * p0 + x * o.lumaStep + o.lumaOff],
                        ref.p[0][(size_t)(yy + r.top) * W + x + r.left])
                  << what << " at " << x << "," << yy;
        }
      }
}

}  // namespace

namespace {

// The stream cut halfway through its entropy data (no EOI).
std::vector<uint8_t> cutHalfway(const std::vector<uint8_t>& jpg) {
  size_t sos = 0;
  for (size_t i = 0; i + 1 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) sos = i;
  return std::vector<uint8_t>(jpg.begin(), jpg.begin() + (long)(sos + (jpg.size() - sos) / 2));
}

// The frame header rewritten to claim w x h.
std::vector<uint8_t> claimSize(std::vector<uint8_t> jpg, int w, int h) {
  for (size_t i = 0; i + 8 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = (uint8_t)(h >> 8);
      jpg[i + 6] = (uint8_t)h;
      jpg[i + 7] = (uint8_t)(w >> 8);
      jpg[i + 8] = (uint8_t)w;
      break;
    }
  return jpg;
}

}  // namespace

// A stream whose data ends before its last MCU decodes (the rest mid-grey)
// and says so through MCODEC_PROP_DATA_END on every decoding road: whole
// into the caller's planes, scaled, turned, and in strips through regions.
TEST(MIDec, DataEndingEarlyIsReported) {
  const int W = 67, H = 49;
  struct Case {
    const char* what;
    int sampling;
    int outW, outH;  // 0: the image's own size
    int rotation;
    int strip;       // 0: one call
    MCOLORID colour; // 0: native
  } cases[] = {
      {"native 4:2:0 whole", 0, 0, 0, 0, 0, 0},
      {"native 4:4:4 strips of 5", 3, 0, 0, 0, 5, 0},
      {"grey strips of 1", 4, 0, 0, 0, 1, 0},
      {"4:2:0 to RGBA at 1/2", 0, 34, 25, 0, 0, MCOLORID_RGBA8888},
      {"4:2:2 to NV21 turned 90 in strips of 3", 1, 0, 0, 90, 3, MCOLORID_NV21},
  };
  for (const Case& c : cases) {
    auto full = encodePattern(W, H, [](int x, int y, uint8_t* p) {
      p[0] = (uint8_t)(x * 3);
      p[1] = (uint8_t)(y * 5);
      p[2] = (uint8_t)(x + y);
    }, c.sampling);
    for (bool cut : {false, true}) {
      std::vector<uint8_t> jpg = cut ? cutHalfway(full) : full;
      Dec k(jpg);
      ASSERT_EQ(k.rc, 0) << c.what;
      EXPECT_EQ(k.get4(MCODEC_PROP_DATA_END), 0) << c.what << ": nothing decoded yet";
      if (c.colour) {
        ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_COLOR, (void*)&c.colour, 4), 0);
      }
      if (c.outW) {
        int32_t sz[2] = {c.outW, c.outH};
        ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_SIZE, sz, 8), 0);
      }
      if (c.rotation) {
        ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_ROTATION, (void*)&c.rotation, 4), 0);
      }
      std::vector<int32_t> size = k.size();
      // Room for any layout: 4 bytes a pixel in plane 0, full-size chroma.
      std::vector<uint8_t> planes[3];
      for (auto& p : planes) p.assign((size_t)size[0] * size[1] * 4, 0);
      int32_t pitch[3] = {size[0] * 4, size[0] * 4, size[0] * 4};
      int step = c.strip ? c.strip : size[1];
      for (int y = 0; y < size[1]; y += step) {
        uint8_t* p[3] = {planes[0].data() + (size_t)y * pitch[0], planes[1].data() + (size_t)y * pitch[1],
                         planes[2].data() + (size_t)y * pitch[2]};
        int32_t first = y, count = step;
        ASSERT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, &count), 0) << c.what << " row " << y;
      }
      EXPECT_EQ(k.get4(MCODEC_PROP_DATA_END), cut ? 1 : 0) << c.what << (cut ? " cut" : " whole");
      if (cut && !c.colour && !c.rotation) {
        // The last row of luma is the fill.
        for (int x = 0; x < size[0]; ++x) ASSERT_EQ(planes[0][(size_t)(size[1] - 1) * pitch[0] + x], 128) << c.what;
      }
    }
  }
  // A bitmap in memory never runs out of data.
  std::vector<uint8_t> px(16 * 8 * 2, 7);
  MBITMAP bmp = blankBitmap(MCOLORID_YUYV, 16, 8);
  bmp.plane[0] = px.data();
  bmp.pitch[0] = 32;
  KOMG_HMGR mgr = nullptr;
  ASSERT_EQ(KOMG_Create(nullptr, &mgr), 0);
  MIDEC* d = nullptr;
  ASSERT_EQ(MIDec_Create(mgr, &bmp, MFILEFORMAT_MBITMAP, &d), 0);
  int32_t v = -1;
  EXPECT_EQ(MIDec_GetProp(d, MCODEC_PROP_DATA_END, &v, 4), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(MIDec_GetProp(d, MCODEC_PROP_DATA_END, &v, 8), MRC_INVALID_PARAM);
  MIDec_Destroy(d);
  KOMG_Destroy(mgr);
}

// A small stream whose header claims 60000 x 60000: everything behind its
// few MCUs is fill, which is written without decoding, and reported.
TEST(MIDec, ClaimedHugeSizeOverSmallDataIsFillAndReported) {
  auto jpg = claimSize(encode420(64, 48), 60000, 60000);
  Dec k(jpg);
  ASSERT_EQ(k.rc, 0);
  MCOLORID rgba = MCOLORID_RGBA8888;
  ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_COLOR, &rgba, 4), 0);
  int32_t sz[2] = {600, 600};
  ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_SIZE, sz, 8), 0);
  std::vector<uint8_t> out((size_t)600 * 600 * 4);
  for (int y = 0; y < 600; y += 100) {
    uint8_t* p[3] = {out.data() + (size_t)y * 2400, nullptr, nullptr};
    int32_t pitch[3] = {2400, 0, 0}, first = y, count = 100;
    ASSERT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, &count), 0) << y;
  }
  EXPECT_EQ(k.get4(MCODEC_PROP_DATA_END), 1);
  // The bottom right is mid-grey fill.
  const uint8_t* px = &out[(size_t)599 * 2400 + 599 * 4];
  int grey = 0;
  for (int b = 0; b < 4; ++b) grey += px[b] >= 126 && px[b] <= 130;
  EXPECT_EQ(grey, 3);  // three colour bytes and the opaque alpha
}

// The whole W x H picture as full-range NV21 in strips of `step` rows.
void decodeNv21(Dec& k, int W, int H, int step, std::vector<uint8_t>* out) {
  MCOLORID nv21 = MCOLORID_NV21 | MCOLORID_RANGE_BT601_FULL;
  ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_COLOR, &nv21, 4), 0);
  out->assign((size_t)W * H * 3 / 2, 0);
  for (int y = 0; y < H; y += step) {
    uint8_t* p[3] = {out->data() + (size_t)y * W, out->data() + (size_t)W * H + (size_t)(y / 2) * W, nullptr};
    int32_t pitch[3] = {W, W, W}, first = y, count = step;
    ASSERT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, &count), 0) << "row " << y;
  }
}

// A whole-picture decode in one call holds the decoded source of a band of
// rows at a time, not of the whole picture, and gives the bytes of strips.
TEST(MIDec, OneCallHoldsABandNotThePicture) {
  const int W = 320, H = 400;
  auto jpg = encode420(W, H);
  std::vector<uint8_t> one, strips;
  for (int step : {H, 7}) {
    Dec k(jpg);
    ASSERT_EQ(k.rc, 0);
    decodeNv21(k, W, H, step, step == H ? &one : &strips);
    if (step == H) {
      int32_t held = std::max(k.d->slot[0].capacity, k.d->slot[1].capacity);
      EXPECT_LT(held, W * H * 3 / 2 / 2) << "bytes of decoded source held at once";
    }
  }
  EXPECT_EQ(one, strips);
}

// The decoder's buffers can lie anywhere, at the bottom of the address
// space too. A strip's decoded rows are handed to the converter addressed at
// the picture's top-left, an address below the buffer by the rows above the
// strip: from a buffer low in memory it wraps around the address space, and
// every sample must still be read through it (the sanitizers stop on any
// pointer arithmetic that wraps).
TEST(MIDec, StripsFromBuffersLowInMemoryMatchOneCall) {
  const int W = 1024, H = 1024;
  const size_t poolBytes = 6u << 20;
  void* low = MAP_FAILED;
  for (uintptr_t at = 0x10000; at <= 0x100000 && low == MAP_FAILED; at += 0x10000) {
    low = mmap((void*)at, poolBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (low != MAP_FAILED && low != (void*)at) {
      munmap(low, poolBytes);
      low = MAP_FAILED;
    }
  }
  ASSERT_NE(low, MAP_FAILED) << "no free memory in the first megabyte";
  MHandle pool = MMemMgrCreate(low, (uint32_t)poolBytes);
  ASSERT_NE(pool, nullptr);
  auto jpg = encode420(W, H);
  std::vector<uint8_t> one, strips;
  for (int step : {H, 16}) {
    Dec k(jpg, MFILEFORMAT_JPEG, step == H ? nullptr : pool);
    ASSERT_EQ(k.rc, 0);
    decodeNv21(k, W, H, step, step == H ? &one : &strips);
    if (step != H) {
      // The last strip's rows were held low enough for their picture
      // address to wrap: the case is really made.
      bool wraps = false;
      for (const MIDecSlot& sl : k.d->slot) {
        if (sl.plane[0] && (uintptr_t)sl.plane[0] < (uintptr_t)sl.rect.top * sl.pitch[0]) wraps = true;
      }
      EXPECT_TRUE(wraps);
    }
  }
  EXPECT_EQ(one, strips);
  MMemMgrDestroy(pool);
  munmap(low, poolBytes);
}

namespace {

// Planes of exactly the native layout of a w x h output: luma w x h, chroma
// ceil(w / nh) x ceil(h / nv) (none for grey), each filled with `fill`.
struct Native {
  std::vector<uint8_t> p[3];
  int32_t pitch[3] = {0, 0, 0};
  int rows[3] = {0, 0, 0};
  int planes = 1;
  Native(int w, int h, int sampling, uint8_t fill) {
    static const int nh[] = {2, 2, 1, 1, 1}, nv[] = {2, 1, 2, 1, 1};
    planes = sampling == 4 ? 1 : 3;
    for (int q = 0; q < planes; ++q) {
      pitch[q] = q ? (w + nh[sampling] - 1) / nh[sampling] : w;
      rows[q] = q ? (h + nv[sampling] - 1) / nv[sampling] : h;
      p[q].assign((size_t)pitch[q] * rows[q], fill);
    }
  }
  // Planes from output row y on (a multiple of the vertical subsampling).
  void at(int y, int sampling, uint8_t* out[3]) const {
    out[0] = out[1] = out[2] = nullptr;
    for (int q = 0; q < planes; ++q) {
      int v = q && (sampling == 0 || sampling == 2) ? 2 : 1;
      out[q] = const_cast<uint8_t*>(p[q].data()) + (size_t)(y / v) * pitch[q];
    }
  }
};

std::vector<uint8_t> encodeSampled(int w, int h, int sampling) {
  return encodePattern(w, h, [](int x, int y, uint8_t* p) {
    p[0] = (uint8_t)(x * 5 + y * 3);
    p[1] = (uint8_t)((x * y) >> 2);
    p[2] = (uint8_t)(200 - 2 * x + y);
  }, sampling);
}

void setSize(Dec& k, int w, int h) {
  int32_t sz[2] = {w, h};
  ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_SIZE, sz, 8), 0);
}

// One whole-output call; false when the call failed.
bool wholeCall(Dec& k, Native& n, int sampling, int h) {
  uint8_t* p[3];
  n.at(0, sampling, p);
  int32_t first = 0, count = h;
  MRESULT rc = MIDec_Scanlines(k.d, p, n.pitch, &first, &count);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count, h);
  return rc == 0;
}

}  // namespace

// A whole-output decode in the JPEG's own colour at 1:1 or at an exact
// IDCT reduction decodes straight into the caller's planes: no decode
// buffer is allocated, every byte of the caller's exact-sized planes is
// written (two fills give the same bytes), and the bytes equal those of
// the same request in strips through the decode buffer. A second call on
// the same object decodes by MCU rows into the caller's planes and gives
// the same bytes again.
TEST(MIDec, WholeNativeOutputDecodesStraightIntoTheCallersPlanes) {
  struct Case {
    const char* what;
    int sampling, W, H, V;
  } cases[] = {
      {"4:2:0 227x149 1:1", 0, 227, 149, 1},   {"4:2:2 227x149 1:1", 1, 227, 149, 1},
      {"4:4:0 227x149 1:1", 2, 227, 149, 1},   {"4:4:4 227x149 1:1", 3, 227, 149, 1},
      {"grey 227x149 1:1", 4, 227, 149, 1},    {"4:2:0 230x150 1/2", 0, 230, 150, 2},
      {"4:2:2 228x148 1/4", 1, 228, 148, 4},   {"4:4:4 232x152 1/8", 3, 232, 152, 8},
      {"4:2:0 232x152 1/8", 0, 232, 152, 8},   {"grey 228x148 1/4", 4, 228, 148, 4},
      {"4:2:0 16x16 1:1", 0, 16, 16, 1},       {"4:2:0 130x300 1/2", 0, 130, 300, 2},
  };
  for (const Case& c : cases) {
    auto jpg = encodeSampled(c.W, c.H, c.sampling);
    const int w = c.W / c.V, h = c.H / c.V;
    // The same request through the decode buffer, in strips of 8 rows.
    Native strips(w, h, c.sampling, 0x5A);
    {
      Dec k(jpg);
      ASSERT_EQ(k.rc, 0) << c.what;
      if (c.V > 1) setSize(k, w, h);
      for (int y = 0; y < h; y += 8) {
        uint8_t* p[3];
        strips.at(y, c.sampling, p);
        int32_t first = y, count = 8;
        ASSERT_EQ(MIDec_Scanlines(k.d, p, strips.pitch, &first, &count), 0) << c.what << " row " << y;
        EXPECT_EQ(k.d->direct, 0) << c.what << ": a strip is not the whole output";
      }
    }
    Dec k(jpg);
    ASSERT_EQ(k.rc, 0) << c.what;
    if (c.V > 1) setSize(k, w, h);
    for (uint8_t fill : {0x00, 0xFF}) {
      Native direct(w, h, c.sampling, fill);
      ASSERT_TRUE(wholeCall(k, direct, c.sampling, h)) << c.what;
      EXPECT_EQ(k.d->direct, 1) << c.what;
      EXPECT_EQ(k.d->slot[0].block, nullptr) << c.what << ": no decode buffer";
      EXPECT_EQ(k.d->slot[1].block, nullptr) << c.what << ": no decode buffer";
      for (int q = 0; q < direct.planes; ++q)
        for (int y = 0; y < direct.rows[q]; ++y)
          ASSERT_EQ(memcmp(&direct.p[q][(size_t)y * direct.pitch[q]], &strips.p[q][(size_t)y * strips.pitch[q]],
                           (size_t)direct.pitch[q]),
                    0)
              << c.what << " plane " << q << " row " << y << " fill " << (int)fill;
    }
    EXPECT_EQ(k.get4(MCODEC_PROP_DATA_END), 0) << c.what;
  }
  // At 1:1 luma equals the JPEG library's own whole decode.
  auto jpg = encodeSampled(227, 149, 0);
  Ref ref = libraryDecode(jpg, 227, 149);
  Dec k(jpg);
  ASSERT_EQ(k.rc, 0);
  Native direct(227, 149, 0, 0x33);
  ASSERT_TRUE(wholeCall(k, direct, 0, 149));
  EXPECT_EQ(k.d->direct, 1);
  EXPECT_EQ(direct.p[0], ref.p[0]);
}

// A whole-output call straight into the caller's exact planes writes
// nothing outside them: not past the last sample of a plane (canary bytes
// behind each plane), not into the padding of a pitch wider than a row, at
// widths whose last chroma sample covers part of the picture, 4:1:1
// included. Its bytes equal those of the same request in strips through
// the decode buffer.
TEST(MIDec, DirectDecodeWritesOnlyInsideTheCallersPlanes) {
  struct Case {
    int hs, vs;  // luma factors (chroma 1 x 1)
    int W, H;
    int extra;   // pitch beyond the row
  } cases[] = {
      {4, 1, 35, 40, 0}, {4, 1, 33, 17, 0}, {4, 1, 34, 9, 0},  {4, 1, 36, 8, 0}, {4, 1, 5, 3, 0},
      {4, 1, 1, 1, 0},   {4, 1, 227, 31, 0}, {4, 1, 35, 40, 13}, {4, 1, 6, 7, 3}, {4, 1, 31, 5, 1},
      {2, 2, 35, 41, 0}, {2, 2, 35, 41, 9}, {2, 1, 37, 7, 5},  {1, 2, 9, 33, 4}, {1, 1, 13, 11, 7},
  };
  constexpr uint8_t kCanary = 0xC3;
  constexpr size_t kBehind = 48;
  for (const Case& c : cases) {
    char what[64];
    snprintf(what, sizeof what, "%dx%d %dx%d pitch+%d", c.hs, c.vs, c.W, c.H, c.extra);
    auto jpg = encodeFlatBlocks(c.W, c.H, c.hs, c.vs, [](int q, int bx, int by) {
      return ((bx * 37 + by * 91 + q * 53) % 255 - 127) * 8;
    });
    const int cw = (c.W + c.hs - 1) / c.hs, ch = (c.H + c.vs - 1) / c.vs;
    const int width[3] = {c.W, cw, cw}, rows[3] = {c.H, ch, ch};
    int32_t pitch[3];
    for (int q = 0; q < 3; ++q) pitch[q] = width[q] + c.extra;
    auto planes = [&](std::vector<uint8_t>* v, uint8_t fill) {
      for (int q = 0; q < 3; ++q) v[q].assign((size_t)pitch[q] * rows[q] + kBehind, fill);
    };
    std::vector<uint8_t> strips[3], direct[3];
    planes(strips, kCanary);
    {
      Dec k(jpg);
      ASSERT_EQ(k.rc, 0) << what;
      for (int y = 0; y < c.H; y += c.vs * 4) {
        uint8_t* p[3] = {strips[0].data() + (size_t)y * pitch[0], strips[1].data() + (size_t)(y / c.vs) * pitch[1],
                         strips[2].data() + (size_t)(y / c.vs) * pitch[2]};
        int32_t first = y, count = c.vs * 4;
        ASSERT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, &count), 0) << what << " row " << y;
      }
    }
    Dec k(jpg);
    ASSERT_EQ(k.rc, 0) << what;
    planes(direct, kCanary);
    uint8_t* p[3] = {direct[0].data(), direct[1].data(), direct[2].data()};
    int32_t first = 0, count = c.H;
    ASSERT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, &count), 0) << what;
    EXPECT_EQ(count, c.H) << what;
    EXPECT_EQ(k.d->direct, 1) << what;
    for (int q = 0; q < 3; ++q) {
      for (int y = 0; y < rows[q]; ++y) {
        const uint8_t* a = &direct[q][(size_t)y * pitch[q]];
        ASSERT_EQ(memcmp(a, &strips[q][(size_t)y * pitch[q]], (size_t)width[q]), 0) << what << " plane " << q << " row " << y;
        for (int x = width[q]; x < pitch[q]; ++x) ASSERT_EQ(a[x], kCanary) << what << " plane " << q << " padding of row " << y;
      }
      for (size_t i = (size_t)pitch[q] * rows[q]; i < direct[q].size(); ++i)
        ASSERT_EQ(direct[q][i], kCanary) << what << " plane " << q << " byte " << i << " behind the plane";
    }
  }
}

// A strip from row `first` asking for as many rows as the output has gets
// the rows from `first` to the bottom, written from the caller's pointer
// into a block that holds only those rows; never the whole output.
TEST(MIDec, CountOfTheWholeOutputFromALaterFirstRow) {
  const int W = 61, H = 45;
  auto jpg = encodeSampled(W, H, 0);
  struct Case {
    MCOLORID colour;  // 0: native 4:2:0
    int first;
  } cases[] = {{MCOLORID_RGBA8888, 5}, {MCOLORID_RGBA8888, 44}, {0, 6}, {0, 0}};
  for (const Case& c : cases) {
    Dec whole(jpg), part(jpg);
    ASSERT_EQ(whole.rc, 0);
    ASSERT_EQ(part.rc, 0);
    const int bpp = c.colour ? 4 : 1, planes = c.colour ? 1 : 3;
    if (c.colour) {
      ASSERT_EQ(MIDec_SetProp(whole.d, MCODEC_PROP_OUTPUT_COLOR, (void*)&c.colour, 4), 0);
      ASSERT_EQ(MIDec_SetProp(part.d, MCODEC_PROP_OUTPUT_COLOR, (void*)&c.colour, 4), 0);
    }
    int32_t pitch[3] = {W * bpp, (W + 1) / 2, (W + 1) / 2};
    const int rows[3] = {H, (H + 1) / 2, (H + 1) / 2};
    std::vector<uint8_t> a[3], b[3];
    uint8_t *pa[3] = {nullptr, nullptr, nullptr}, *pb[3] = {nullptr, nullptr, nullptr};
    for (int q = 0; q < planes; ++q) {
      a[q].assign((size_t)pitch[q] * rows[q], 0);
      int skip = q ? c.first / 2 : c.first;
      b[q].assign((size_t)pitch[q] * (rows[q] - skip), 0x77);  // exactly the rows asked for
      pa[q] = a[q].data();
      pb[q] = b[q].data();
    }
    int32_t first = 0, count = H;
    ASSERT_EQ(MIDec_Scanlines(whole.d, pa, pitch, &first, &count), 0);
    first = c.first;
    count = H;
    ASSERT_EQ(MIDec_Scanlines(part.d, pb, pitch, &first, &count), 0) << c.first;
    EXPECT_EQ(count, H - c.first) << c.first;
    for (int q = 0; q < planes; ++q) {
      int skip = q ? c.first / 2 : c.first;
      EXPECT_TRUE(std::equal(b[q].begin(), b[q].end(), a[q].begin() + (ptrdiff_t)skip * pitch[q]))
          << "first " << c.first << " plane " << q;
    }
  }
}

// Requests that need conversion, scaling, turning, a region or a strip go
// through the decode buffer and clear the flag; a direct call after them
// sets it again.
TEST(MIDec, ConvertedOrPartialOutputsDoNotGoDirect) {
  const int W = 227, H = 149;
  auto jpg = encodeSampled(W, H, 0);
  struct Case {
    const char* what;
    MCOLORID colour;  // 0: native
    int outW, outH;   // 0: the image's
    int rotation, flip;
    MRECT region;     // empty: whole
    int first, count; // count 0: the whole output
  } cases[] = {
      {"NV21", MCOLORID_NV21 | MCOLORID_RANGE_BT601_FULL, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 0},
      {"RGBA", MCOLORID_RGBA8888, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 0},
      {"scaled 100x70", 0, 100, 70, 0, 0, {0, 0, 0, 0}, 0, 0},
      {"half of an odd side", 0, 114, 75, 0, 0, {0, 0, 0, 0}, 0, 0},
      {"turned 180", 0, 0, 0, 180, 0, {0, 0, 0, 0}, 0, 0},
      {"mirrored", 0, 0, 0, 0, 1, {0, 0, 0, 0}, 0, 0},
      {"region", 0, 0, 0, 0, 0, {0, 0, 226, 149}, 0, 0},
      {"top strip", 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 148},
      {"bottom strip", 0, 0, 0, 0, 0, {0, 0, 0, 0}, 16, 133},
  };
  for (const Case& c : cases) {
    Dec k(jpg);
    ASSERT_EQ(k.rc, 0);
    if (c.colour) { ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_COLOR, (void*)&c.colour, 4), 0) << c.what; }
    if (c.outW) setSize(k, c.outW, c.outH);
    if (c.rotation) { ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_ROTATION, (void*)&c.rotation, 4), 0) << c.what; }
    if (c.flip) { ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_FLIP, (void*)&c.flip, 4), 0) << c.what; }
    if (c.region.right) { ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_REGION, (void*)&c.region, 16), 0) << c.what; }
    std::vector<int32_t> size = k.size();
    // Room for any layout: 4 bytes a pixel in each plane.
    std::vector<uint8_t> planes[3];
    for (auto& p : planes) p.assign((size_t)size[0] * size[1] * 4, 0);
    uint8_t* p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    int32_t pitch[3] = {size[0] * 4, size[0] * 4, size[0] * 4};
    int32_t first = c.first, count = c.count ? c.count : size[1];
    ASSERT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, &count), 0) << c.what;
    EXPECT_EQ(k.d->direct, 0) << c.what;
    EXPECT_TRUE(k.d->slot[0].block || k.d->slot[1].block) << c.what << ": decoded through a buffer";
  }
  // The flag is the last call's.
  Dec k(jpg);
  ASSERT_EQ(k.rc, 0);
  Native whole(W, H, 0, 0), strip(W, H, 0, 0);
  ASSERT_TRUE(wholeCall(k, whole, 0, H));
  EXPECT_EQ(k.d->direct, 1);
  uint8_t* p[3];
  strip.at(32, 0, p);
  int32_t first = 32, count = 16;
  ASSERT_EQ(MIDec_Scanlines(k.d, p, strip.pitch, &first, &count), 0);
  EXPECT_EQ(k.d->direct, 0);
  ASSERT_TRUE(wholeCall(k, whole, 0, H));
  EXPECT_EQ(k.d->direct, 1);
}

// A stream whose data ends early still decodes straight into the caller's
// planes (the rest mid-grey fill) and says so.
TEST(MIDec, DirectDecodeOfDataEndingEarlyIsReported) {
  for (int V : {1, 2}) {
    const int W = 230, H = 150, w = W / V, h = H / V;
    auto jpg = cutHalfway(encodeSampled(W, H, 0));
    Dec k(jpg);
    ASSERT_EQ(k.rc, 0);
    if (V > 1) setSize(k, w, h);
    Native n(w, h, 0, 0);
    ASSERT_TRUE(wholeCall(k, n, 0, h));
    EXPECT_EQ(k.d->direct, 1) << V;
    EXPECT_EQ(k.get4(MCODEC_PROP_DATA_END), 1) << V;
    for (int x = 0; x < w; ++x) ASSERT_EQ(n.p[0][(size_t)(h - 1) * w + x], 128) << V;
    for (int x = 0; x < n.pitch[1]; ++x) ASSERT_EQ(n.p[1][(size_t)(n.rows[1] - 1) * n.pitch[1] + x], 128) << V;
  }
}

namespace {

// The component ids of a 4:4:4 JPEG renamed R, G, B in its frame and scan
// headers: the decoder then reads it as an R,G,B file (B,G,R bytes out).
std::vector<uint8_t> asRgbFile(std::vector<uint8_t> jpg) {
  for (size_t i = 0; i + 20 < jpg.size(); ++i) {
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0 && jpg[i + 9] == 3)
      for (int c = 0; c < 3; ++c) jpg[i + 10 + 3 * c] = (uint8_t)"RGB"[c];
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA && jpg[i + 4] == 3) {
      for (int c = 0; c < 3; ++c) jpg[i + 5 + 2 * c] = (uint8_t)"RGB"[c];
      break;
    }
  }
  return jpg;
}

}  // namespace

// An R,G,B file in its own layout keeps the buffer road in bands (the
// component stages such files through planes as large as its region), and
// gives the bytes of strips.
TEST(MIDec, RgbFileWholeOutputStaysInBands) {
  const int W = 96, H = 400;
  auto jpg = asRgbFile(encodeSampled(W, H, 3));
  std::vector<uint8_t> one, strips;
  for (int step : {H, 7}) {
    Dec k(jpg);
    ASSERT_EQ(k.rc, 0);
    int32_t rgb = 0;
    ASSERT_EQ(MCodecGetProp(k.d->comp, MCODEC_PROP_RGB_JPEG, &rgb, 4), 0);
    ASSERT_EQ(rgb, 1) << "the renamed ids make an R,G,B file";
    std::vector<uint8_t>& out = step == H ? one : strips;
    out.assign((size_t)W * H * 3, 0);
    for (int y = 0; y < H; y += step) {
      uint8_t* p[3] = {out.data() + (size_t)y * W * 3, nullptr, nullptr};
      int32_t pitch[3] = {W * 3, 0, 0}, first = y, count = step;
      ASSERT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, &count), 0) << y;
    }
    if (step == H) {
      EXPECT_EQ(k.d->direct, 0);
      int32_t held = std::max(k.d->slot[0].capacity, k.d->slot[1].capacity);
      EXPECT_GT(held, 0);
      EXPECT_LT(held, W * H * 3 / 2) << "bytes of decoded source held at once";
    }
  }
  EXPECT_EQ(one, strips);
}

// Bands of a long strip give the bytes of short strips on odd sides and
// other samplings too, also when a banded strip starts on an odd row (its
// first chroma row then shared with the strip above).
TEST(MIDec, BandsOfOddStripsMatchShortStrips) {
  struct Case {
    const char* what;
    int sampling, w, h;
  };
  const Case cases[] = {
      {"4:2:0 227x301", 0, 227, 301}, {"4:2:2 227x301", 1, 227, 301},
      {"4:4:4 229x299", 3, 229, 299}, {"4:2:0 320x400", 0, 320, 400},
  };
  for (const Case& c : cases) {
    const int W = c.w, H = c.h, cw = (W + 1) / 2 * 2, ch = (H + 1) / 2;
    auto jpg = encodeSampled(W, H, c.sampling);
    std::vector<uint8_t> ref;
    for (int step : {7, H, 201, 130}) {
      Dec k(jpg);
      ASSERT_EQ(k.rc, 0) << c.what;
      MCOLORID nv21 = MCOLORID_NV21 | MCOLORID_RANGE_BT601_FULL;
      ASSERT_EQ(MIDec_SetProp(k.d, MCODEC_PROP_OUTPUT_COLOR, &nv21, 4), 0) << c.what;
      // Exact planes: luma W x H, interleaved chroma cw x ch.
      std::vector<uint8_t> y0((size_t)W * H, 1), uv((size_t)cw * ch, 1);
      for (int y = 0; y < H; y += step) {
        uint8_t* p[3] = {y0.data() + (size_t)y * W, uv.data() + (size_t)(y / 2) * cw, nullptr};
        int32_t pitch[3] = {W, cw, cw}, first = y, count = step;
        ASSERT_EQ(MIDec_Scanlines(k.d, p, pitch, &first, &count), 0) << c.what << " step " << step;
      }
      std::vector<uint8_t> out = y0;
      out.insert(out.end(), uv.begin(), uv.end());
      if (ref.empty()) ref = out;
      else EXPECT_EQ(out, ref) << c.what << " step " << step;
    }
  }
}

// Strips of 1, 3 and 7 rows give the bytes of one call for outputs whose
// chroma covers two pixels across (packed YUYV, I422) or down (I440), a
// 2 x 2 cell (I420, NV21) or four pixels across or down (I411, H1V4), from
// every sampling, scaled to odd sides or not: through
// the decoder object's strips and through the older object's zoom decode
// in stacked output regions. (A region of an even number of rows from an
// odd row touches one chroma row of a 2 x 2 grid more than its own planes
// hold, and the zoom decode writes only its own: those regions go in
// steps of 2 and 8 rows.)
TEST(MIDec, StripsOfScaledOutputsWithSharedChromaMatchOneCall) {
  struct Out {
    const char* name;
    MCOLORID id;
    int planes, bpp0, h, v;  // luma bytes a pixel (2 for packed), chroma factors
    bool semi;
  } outs[] = {
      {"YUYV", MCOLORID_YUYV, 1, 2, 2, 1, false},
      {"I422", MCOLORID_I422, 3, 1, 2, 1, false},
      {"I420", MCOLORID_I420, 3, 1, 2, 2, false},
      {"NV21", MCOLORID_NV21 | MCOLORID_RANGE_BT601_FULL, 2, 1, 2, 2, true},
      {"I440", MCOLORID_I440, 3, 1, 1, 2, false},
      {"I411", MCOLORID_I411, 3, 1, 4, 1, false},
      {"H1V4", MCOLORID_PLANAR_H1V4, 3, 1, 1, 4, false},
  };
  struct Size {
    int w, h;
  } sizes[] = {{97, 67}, {227, 149}, {61, 39}};
  // Under the sanitizers each sampling and output pair takes one of the
  // sizes, in turn, so that every sampling and every output still meets
  // each size (both roads, every strip height); the plain build runs all.
  const bool slice = kSanitized;
  int pair = 0;
  for (int sampling : {3, 1, 0, 4}) {
    auto jpg = encodeSampled(227, 149, sampling);
    for (const Out& o : outs) {
      ++pair;
      for (const Size& z : sizes) {
        if (slice && &z - sizes != pair % 3) continue;
        for (bool zoom : {false, true}) {
          const int cw = (z.w + o.h - 1) / o.h, ch = (z.h + o.v - 1) / o.v;
          // A packed row holds whole pairs.
          int32_t pitch[3] = {o.bpp0 == 2 ? 4 * cw : z.w, o.semi ? 2 * cw : cw, cw};
          const int rows[3] = {z.h, ch, ch};
          const std::string what = std::string(zoom ? "zoom" : "decoder") + ", sampling " +
                                   std::to_string(sampling) + " to " + o.name + " " + std::to_string(z.w) + "x" +
                                   std::to_string(z.h);
          std::vector<uint8_t> ref;
          const bool own = zoom && o.v >= 2;
          for (int step : {0, 1, own ? 2 : 3, own ? 8 : 7}) {
            std::vector<uint8_t> pl[3];
            for (int q = 0; q < o.planes; ++q) pl[q].assign((size_t)pitch[q] * rows[q], 0x11);
            const int n = step ? step : z.h;
            int32_t sz[2] = {z.w, z.h};
            KOMG_HMGR mgr = nullptr;
            KOMG_Create(nullptr, &mgr);
            MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
            MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
            MIDEC* d = nullptr;
            MCODEC* c = nullptr;
            ASSERT_EQ(zoom ? MCodec_DecodeCreate(mgr, s, 0, &c) : MIDec_Create(mgr, s, MFILEFORMAT_JPEG, &d), 0);
            MCOLORID id = o.id;
            if (!zoom) {
              ASSERT_EQ(MIDec_SetProp(d, MCODEC_PROP_OUTPUT_COLOR, &id, 4), 0) << what;
              ASSERT_EQ(MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, sz, 8), 0) << what;
            }
            for (int y = 0; y < z.h; y += n) {
              uint8_t* p[3] = {nullptr, nullptr, nullptr};
              for (int q = 0; q < o.planes; ++q) p[q] = pl[q].data() + (size_t)(q ? y / o.v : y) * pitch[q];
              int32_t first = y, count = n;
              if (zoom) {
                MRECT r = {0, y, z.w, std::min(y + n, z.h)};
                ASSERT_EQ(MCodec_SetProp(c, MCODEC_PROP_OUTPUT_REGION, &r, 16), 0) << what;
                ASSERT_EQ(MCodec_SetProp(c, MCODEC_PROP_OUTPUT_SIZE, sz, 8), 0) << what;
                ASSERT_EQ(MCodec_SetProp(c, MCODEC_PROP_OUTPUT_COLOR, &id, 4), 0) << what;
                first = count = 0;
                ASSERT_EQ(MCodec_DecodeScanlines(c, p, pitch, &first, &count), 0) << what << " row " << y;
              } else {
                ASSERT_EQ(MIDec_Scanlines(d, p, pitch, &first, &count), 0) << what << " row " << y;
              }
            }
            MCodec_Destroy(c);
            MIDec_Destroy(d);
            MStreamClose(s);
            KOMG_Destroy(mgr);
            std::vector<uint8_t> all;
            for (int q = 0; q < o.planes; ++q) all.insert(all.end(), pl[q].begin(), pl[q].end());
            if (!step) {
              ref = all;
              continue;
            }
            size_t differ = 0, at = 0;
            int worst = 0;
            for (size_t i = 0; i < all.size(); ++i)
              if (all[i] != ref[i]) {
                if (!differ++) at = i;
                worst = std::max(worst, std::abs(all[i] - ref[i]));
              }
            EXPECT_EQ(differ, 0u) << what << " strips of " << step << ": largest difference " << worst
                                  << ", first at byte " << at << " of " << all.size();
          }
        }
      }
    }
  }
}

namespace {

// The whole output in RGBA8888 at outW x outH, in one call.
std::vector<uint8_t> decodeRgba(MIDEC* d, int outW, int outH) {
  int32_t sz[2] = {outW, outH};
  EXPECT_EQ(MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, sz, 8), 0);
  MCOLORID id = MCOLORID_RGBA8888;
  EXPECT_EQ(MIDec_SetProp(d, MCODEC_PROP_OUTPUT_COLOR, &id, 4), 0);
  std::vector<uint8_t> out((size_t)outW * outH * 4, 0xCD);
  uint8_t* p[3] = {out.data(), nullptr, nullptr};
  int32_t pitch[3] = {outW * 4, 0, 0}, first = 0, count = outH;
  EXPECT_EQ(MIDec_Scanlines(d, p, pitch, &first, &count), 0);
  EXPECT_EQ(count, outH);
  return out;
}

}  // namespace

// Resample mode 8 picks the filter from each decode's own sizes: a decoder
// that shrank once still enlarges as a fresh one does, and keeps saying 8.
TEST(MIDec, AutomaticResampleChoosesAgainForEachDecode) {
  const int W = 101, H = 75;
  auto jpg = encode420(W, H);
  struct Case {
    int firstW, firstH, thenW, thenH;
  } cases[] = {{40, 30, 160, 120}, {160, 120, 40, 30}, {40, 30, 90, 70}};
  for (const Case& c : cases) {
    std::string what = std::to_string(c.firstW) + "x" + std::to_string(c.firstH) + " then " +
                       std::to_string(c.thenW) + "x" + std::to_string(c.thenH);
    int32_t automatic = 8;
    Dec used(jpg), fresh(jpg);
    ASSERT_EQ(used.rc, 0);
    ASSERT_EQ(MIDec_SetProp(used.d, MCODEC_PROP_RESAMPLE_MODE, &automatic, 4), 0);
    ASSERT_EQ(MIDec_SetProp(fresh.d, MCODEC_PROP_RESAMPLE_MODE, &automatic, 4), 0);
    decodeRgba(used.d, c.firstW, c.firstH);
    EXPECT_EQ(used.get4(MCODEC_PROP_RESAMPLE_MODE), 8) << what;
    std::vector<uint8_t> again = decodeRgba(used.d, c.thenW, c.thenH);
    std::vector<uint8_t> once = decodeRgba(fresh.d, c.thenW, c.thenH);
    EXPECT_TRUE(again == once) << what;
    // The two filters differ on this picture, so a stale choice shows.
    bool shrinks = (int64_t)c.thenW * c.thenH * 10 < (int64_t)W * H * 8;
    int32_t other = shrinks ? 1 : 2;
    Dec wrong(jpg);
    ASSERT_EQ(MIDec_SetProp(wrong.d, MCODEC_PROP_RESAMPLE_MODE, &other, 4), 0);
    EXPECT_FALSE(decodeRgba(wrong.d, c.thenW, c.thenH) == once) << what;
  }
}
