// The bridge's engine wrapper without the JVM: the preview tint, the
// letterbox of rectangles and taps, and the refusals of init and of runs
// without an engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "codec/jni/mbridgeutil.h"
#include "objremove/tests/processedburst.h"
#include "objremove/jni/vanimo.h"
#include "platform/mcolor.h"

namespace {

MBITMAP rgb(std::vector<uint16_t>& px, int w, int h) {
  MBITMAP b{};
  b.colorID = MCOLORID_RGB565;
  b.width = w;
  b.height = h;
  b.pitch[0] = 2 * w;
  b.plane[0] = reinterpret_cast<uint8_t*>(px.data());
  return b;
}

MBITMAP grey(std::vector<uint8_t>& px, int w, int h) {
  MBITMAP b{};
  b.colorID = MCOLORID_GRAY8;
  b.width = w;
  b.height = h;
  b.pitch[0] = w;
  b.plane[0] = px.data();
  return b;
}

TEST(VanimoMergeMask, OrsTheMaskIntoTheLowByte) {
  // mask value -> bits ORed into the low byte: v >> 3.
  const uint8_t masks[] = {0, 7, 8, 128, 200, 255};
  std::vector<uint16_t> px(6, 0xA0C0);  // low byte 0xC0: blue 0, green low bits 110
  std::vector<uint8_t> m(masks, masks + 6);
  MBITMAP p = rgb(px, 3, 2), g = grey(m, 3, 2);
  VanimoMergeMask(&p, &g);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(px[i], 0xA0C0 | (masks[i] >> 3)) << int(masks[i]);
  EXPECT_EQ(px[5] & 31, 31);   // present objects: all five blue bits
  EXPECT_EQ(px[3] & 31, 16);   // removed objects: blue bit 4
  EXPECT_EQ(px[1], 0xA0C0);    // below 8: nothing
}

// Rows at their own pitches: the padding of either is left alone.
TEST(VanimoMergeMask, PaddedRows) {
  std::vector<uint16_t> px(5 * 2, 0x1200);  // 3 pixels a row, pitch 5 pixels
  std::vector<uint8_t> m(4 * 2, 0);         // 3 mask bytes a row, pitch 4
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) m[y * 4 + x] = x < 3 ? uint8_t(8 * (1 + x + 3 * y)) : 255;
  MBITMAP p = rgb(px, 3, 2), g = grey(m, 3, 2);
  p.pitch[0] = 10;
  g.pitch[0] = 4;
  VanimoMergeMask(&p, &g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(px[y * 5 + x], x < 3 ? 0x1200 | (1 + x + 3 * y) : 0x1200) << x << "," << y;
}

TEST(VanimoMergeMask, RefusesOtherSizesAndColours) {
  std::vector<uint16_t> px(6, 0x1234);
  std::vector<uint8_t> m(8, 255);
  MBITMAP p = rgb(px, 3, 2), wide = grey(m, 4, 2), ok = grey(m, 3, 2);
  VanimoMergeMask(&p, &wide);
  MBITMAP notGrey = ok;
  notGrey.colorID = MCOLORID_INDEX8;
  VanimoMergeMask(&p, &notGrey);
  MBITMAP notRgb = p;
  notRgb.colorID = MCOLORID_BGR565;
  VanimoMergeMask(&notRgb, &ok);
  VanimoMergeMask(nullptr, &ok);
  VanimoMergeMask(&p, nullptr);
  for (uint16_t v : px) EXPECT_EQ(v, 0x1234);
}

// Closed forms: a 640 x 480 picture in bitmaps wider, taller and of equal
// aspect.
TEST(MBridgeLetterbox, Geometry) {
  struct Case {
    int32_t w, h, sw, sh, ox, oy;
  } cases[] = {
      {800, 480, 640, 480, 80, 0},   // wider: full height, bands left and right
      {480, 480, 480, 360, 0, 60},   // taller: full width, bands above and below
      {320, 240, 320, 240, 0, 0},    // equal aspect
      {801, 480, 640, 480, 80, 0},   // odd margin: the extra column goes right
      {100, 999, 100, 75, 0, 462},
  };
  for (const Case& c : cases) {
    MBRIDGE_LETTERBOX lb;
    ASSERT_EQ(MBridgeLetterbox(640, 480, c.w, c.h, &lb), 0);
    EXPECT_EQ(lb.sw, c.sw) << c.w << "x" << c.h;
    EXPECT_EQ(lb.sh, c.sh) << c.w << "x" << c.h;
    EXPECT_EQ(lb.ox, c.ox) << c.w << "x" << c.h;
    EXPECT_EQ(lb.oy, c.oy) << c.w << "x" << c.h;
  }
  MBRIDGE_LETTERBOX lb;
  EXPECT_EQ(MBridgeLetterbox(0, 480, 10, 10, &lb), MRC_INVALID_PARAM);
  EXPECT_EQ(MBridgeLetterbox(640, 480, 10, -1, &lb), MRC_INVALID_PARAM);
  EXPECT_EQ(MBridgeLetterbox(640, 480, 10, 10, nullptr), MRC_INVALID_PARAM);
}

TEST(MBridgeLetterbox, RectsAndTapsMapBothWays) {
  MBRIDGE_LETTERBOX lb;
  ASSERT_EQ(MBridgeLetterbox(640, 480, 480, 480, &lb), 0);  // scale 3/4, 60 rows above
  const MRECT r = MBridgeRectToBitmap(&lb, MRECT{100, 40, 300, 200});
  EXPECT_EQ(r.left, 75);
  EXPECT_EQ(r.top, 90);
  EXPECT_EQ(r.right, 225);
  EXPECT_EQ(r.bottom, 210);
  MPOINT p;
  ASSERT_EQ(MBridgeTapToPicture(&lb, 480, 480, 150, 150, &p), 0);
  EXPECT_EQ(p.x, 200);
  EXPECT_EQ(p.y, 120);
  ASSERT_EQ(MBridgeTapToPicture(&lb, 480, 480, 479, 419, &p), 0);  // last shown pixel
  EXPECT_EQ(p.x, 638);
  EXPECT_EQ(p.y, 478);
  // Taps in the bands, outside the bitmap, and the point (-1, -1).
  const MPOINT misses[] = {{240, 59}, {240, 420}, {-1, 100}, {480, 100}, {100, 480}, {-1, -1}};
  for (const MPOINT& m : misses)
    EXPECT_EQ(MBridgeTapToPicture(&lb, 480, 480, m.x, m.y, &p), MRC_INVALID_PARAM) << m.x << "," << m.y;
  // Every shown bitmap pixel maps inside the picture.
  for (int32_t y = 60; y < 420; y += 7)
    for (int32_t x = 0; x < 480; x += 5) {
      ASSERT_EQ(MBridgeTapToPicture(&lb, 480, 480, x, y, &p), 0);
      ASSERT_TRUE(p.x >= 0 && p.x < 640 && p.y >= 0 && p.y < 480) << x << "," << y;
    }
}

TEST(CVanimo, InitRefusalsAndRunsWithoutAnEngine) {
  CVanimo v;
  EXPECT_EQ(v.init(0, 480), MRC_INVALID_PARAM);
  EXPECT_EQ(v.init(640, -1), MRC_INVALID_PARAM);
  EXPECT_EQ(v.init(100000, 100000), MRC_NO_MEMORY);  // block beyond 2 GiB, not allocated
  // Sides whose product overflows 64 bits once scaled: bounded first.
  EXPECT_EQ(v.init(INT32_MAX, INT32_MAX), MRC_NO_MEMORY);
  EXPECT_EQ(v.init(INT32_MAX, 1), MRC_NO_MEMORY);
  EXPECT_EQ(v.init(1, INT32_MAX), MRC_NO_MEMORY);
  EXPECT_FALSE(v.ready());
  PIXB_OFFSCREEN frames[VANIMO_FRAMES] = {};
  EXPECT_EQ(v.process_auto(frames), VANIMO_ERR_STATE);
  MBITMAP out{};
  EXPECT_EQ(v.get_resultImage(&out), VANIMO_ERR_STATE);
  std::vector<uint16_t> px(16);
  MBITMAP preview = rgb(px, 4, 4);
  EXPECT_EQ(v.process_manual(&preview, MPOINT{1, 1}), VANIMO_ERR_STATE);
  int32_t w = 0, h = 0;
  EXPECT_EQ(v.manualSize(&w, &h), VANIMO_ERR_STATE);
  ASSERT_EQ(v.init(64, 48), 0);
  EXPECT_TRUE(v.ready());
  // An engine but no run yet: nothing to show, no manual mode.
  EXPECT_EQ(v.process_manual(&preview, MPOINT{1, 1}), VANIMO_ERR_STATE);
  v.uninit();
  EXPECT_FALSE(v.ready());
}

// Frames are judged from their header's size before any pixel exists, by
// the engine's own checks: the block of a 400 x 300 engine holds
// (120,000 + 5 MiB) x 4 bytes, and an NV21 frame needs 15 MiB + w x h x 3
// (2 bytes a pixel x 1.5) of it; a reduction beyond 14 times to
// 450 x 350 is not made.
TEST(CVanimo, TakesFrameFromTheHeaderSize) {
  CVanimo v;
  EXPECT_EQ(v.takesFrame(400, 300), VANIMO_ERR_STATE);
  ASSERT_EQ(v.init(400, 300), MRC_OK);
  const double block = (400.0 * 300 + 0x500000) * 4;
  struct Case {
    int32_t w, h;
    MRESULT want;
  } cases[] = {
      {400, 300, MRC_OK},           {1400, 1000, MRC_OK},
      {0, 300, MRC_INVALID_PARAM},
      {400, -2, MRC_INVALID_PARAM}, {30000, 30000, MRC_UNSUPPORTED},
      {65535, 8, MRC_UNSUPPORTED},  {8, 65535, MRC_UNSUPPORTED},
      {6300, 4900, MRC_NO_MEMORY},  {2000, 1500, MRC_NO_MEMORY},
  };
  // The feature tracker aligns the reduced frames: each must be at least
  // 25 x 24 after the reduction the engine picks (1 up to 450 x 350, else
  // the ratio that brings the frame within it, sides evened).
  struct Case small[] = {
      {2, 2, MRC_INVALID_PARAM},     {16, 16, MRC_INVALID_PARAM}, {24, 24, MRC_INVALID_PARAM},
      {26, 22, MRC_INVALID_PARAM},   {26, 24, MRC_OK},            {450, 24, MRC_OK},
      {1400, 94, MRC_INVALID_PARAM}, {1400, 96, MRC_OK},          {96, 1400, MRC_INVALID_PARAM},
  };
  for (const Case& c : small) EXPECT_EQ(v.takesFrame(c.w, c.h), c.want) << c.w << "x" << c.h;
  for (const Case& c : cases) {
    if (c.want == MRC_OK) {
      ASSERT_LE(15728640.0 + double(c.w) * c.h * 3, block) << c.w << "x" << c.h;
    }
    EXPECT_EQ(v.takesFrame(c.w, c.h), c.want) << c.w << "x" << c.h;
  }
  v.uninit();
  EXPECT_EQ(v.takesFrame(400, 300), VANIMO_ERR_STATE);
}

// The engine's progress reports answer 12 while the object's own stop flag
// is raised, and only then; another object's flag does not reach it.
TEST(CVanimo, ProgressReportsFollowTheObjectsStopFlag) {
  CVanimo a, b;
  std::atomic<bool> stopA{false}, stopB{false};
  EXPECT_EQ(CVanimo::vanimo_callback(1, &a), 0);  // no flag yet
  a.setStopFlag(&stopA);
  b.setStopFlag(&stopB);
  EXPECT_EQ(CVanimo::vanimo_callback(2, &a), 0);
  stopA.store(true);
  EXPECT_EQ(CVanimo::vanimo_callback(3, &a), MOR_CANCELLED);
  EXPECT_EQ(CVanimo::vanimo_callback(4, &a), MOR_CANCELLED);  // until the bridge lowers it
  EXPECT_EQ(CVanimo::vanimo_callback(5, &b), 0);
  EXPECT_EQ(CVanimo::vanimo_callback(6, nullptr), 0);
  stopA.store(false);
  EXPECT_EQ(CVanimo::vanimo_callback(7, &a), 0);
}

// A bitmap that would show the frame less than two pixels wide or high is
// refused before a run, whatever its aspect; bitmaps that show it are taken.
TEST(CVanimo, PreviewTakesFromTheFrameSize) {
  std::vector<uint16_t> px(4000 * 4);
  struct {
    int32_t w, h;
    MRESULT want;
  } cases[] = {
      {1, 1, MRC_INVALID_PARAM},    {1, 2, MRC_INVALID_PARAM}, {1, 4000, MRC_INVALID_PARAM},
      {2, 1000, MRC_INVALID_PARAM}, {3, 1000, MRC_OK},          {4000, 1, MRC_INVALID_PARAM},
      {4000, 2, MRC_OK},            {4, 3, MRC_OK},             {2, 2, MRC_INVALID_PARAM},
  };
  for (const auto& c : cases) {
    MBITMAP preview = rgb(px, c.w, c.h);
    EXPECT_EQ(CVanimo::previewTakes(640, 480, &preview), c.want) << c.w << "x" << c.h;
  }
  MBITMAP padded = rgb(px, 4, 3);
  padded.pitch[0] = 16;
  EXPECT_EQ(CVanimo::previewTakes(640, 480, &padded), MRC_OK);
  padded.pitch[0] = 6;  // rows shorter than two bytes a pixel
  EXPECT_EQ(CVanimo::previewTakes(640, 480, &padded), MRC_INVALID_PARAM);
  padded = rgb(px, 4, 3);
  padded.colorID = MCOLORID_BGR565;
  EXPECT_EQ(CVanimo::previewTakes(640, 480, &padded), MRC_INVALID_PARAM);
}

// The preview draws the manual image into the very rectangle through which
// rects and taps are mapped: everything outside it is black, everything
// inside is drawn, and a tap at a mapped object rect's centre toggles it.
TEST(CVanimo, PreviewAndTapsShareOneRectangle) {
  const BurstScene scene = threeSquares();
  std::vector<Nv21> frames;
  PIXB_OFFSCREEN list[VANIMO_FRAMES];
  for (int32_t i = 0; i < VANIMO_FRAMES; ++i) frames.push_back(scene.frame(i));
  for (int32_t i = 0; i < VANIMO_FRAMES; ++i) list[i] = frames[i].img;
  CVanimo v;
  ASSERT_EQ(v.init(scene.w, scene.h), 0);
  const uint16_t kUnset = 0xA5A5;
  struct Size { int32_t w, h; } sizes[] = {{960, 480}, {480, 960}, {301, 251}, {7, 5}};
  for (const Size& z : sizes) {
    std::vector<uint16_t> px(size_t(z.w) * z.h, kUnset);
    MBITMAP preview = rgb(px, z.w, z.h);
    int32_t count = -1;
    MRECT* rects = nullptr;
    ASSERT_EQ(v.init_manual(list, &preview, &count, &rects), 0) << z.w << "x" << z.h;
    ASSERT_EQ(count, 3);
    int32_t W = 0, H = 0;
    ASSERT_EQ(v.manualSize(&W, &H), 0);
    MBRIDGE_LETTERBOX lb;
    ASSERT_EQ(MBridgeLetterbox(W, H, z.w, z.h, &lb), 0);
    int32_t outside = 0, unset = 0;
    for (int32_t y = 0; y < z.h; ++y)
      for (int32_t x = 0; x < z.w; ++x) {
        const uint16_t p = px[size_t(y) * z.w + x];
        const bool in = x >= lb.ox && x < lb.ox + lb.sw && y >= lb.oy && y < lb.oy + lb.sh;
        if (!in) outside += p != 0;
        if (in) unset += p == kUnset;
      }
    EXPECT_EQ(outside, 0) << z.w << "x" << z.h << ": margin pixels drawn";
    EXPECT_EQ(unset, 0) << z.w << "x" << z.h << ": picture pixels not drawn";
    if (z.w < 100) continue;
    for (int32_t i = 0; i < count; ++i) {
      const MRECT b = MBridgeRectToBitmap(&lb, rects[i]);
      const MPOINT centre{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
      EXPECT_EQ(v.process_manual(&preview, centre), MOR_OBJECT_REMOVED) << z.w << " object " << i;
      EXPECT_EQ(v.process_manual(&preview, centre), MOR_OBJECT_RESTORED) << z.w << " object " << i;
    }
    if (lb.ox > 0) {
      EXPECT_EQ(v.process_manual(&preview, MPOINT{lb.ox - 1, z.h / 2}), MRC_INVALID_PARAM);
    }
  }
  // A preview that cannot be drawn fails the call with the drawing's code.
  std::vector<uint16_t> px(64 * 48, kUnset);
  MBITMAP bad = rgb(px, 64, 48);
  bad.colorID = 0x7FFFFFFF;  // no such colour
  int32_t count = -1;
  MRECT* rects = nullptr;
  EXPECT_NE(v.init_manual(list, &bad, &count, &rects), 0);
  EXPECT_EQ(count, 0);
  MBITMAP good = rgb(px, 64, 48);
  ASSERT_EQ(v.init_manual(list, &good, &count, &rects), 0);
  ASSERT_EQ(count, 3);
  EXPECT_NE(v.process_manual(&bad, MPOINT{32, 24}), 0);
  EXPECT_NE(v.process_manual(&bad, MPOINT{32, 24}), MOR_NO_OBJECT_AT_POINT);
  // A preview of another layout is refused untouched: a grey bitmap of one
  // byte a pixel, in a buffer of exactly its size, and the bad colour above.
  std::vector<uint8_t> greyPx(64 * 48, 0xA5);
  MBITMAP g = grey(greyPx, 64, 48);
  EXPECT_EQ(v.init_manual(list, &g, &count, &rects), MRC_INVALID_PARAM);
  EXPECT_EQ(std::count(greyPx.begin(), greyPx.end(), 0xA5), 64 * 48) << "grey preview written";
  ASSERT_EQ(v.init_manual(list, &good, &count, &rects), 0);
  EXPECT_EQ(v.process_manual(&g, MPOINT{32, 24}), MRC_INVALID_PARAM);
  EXPECT_EQ(std::count(greyPx.begin(), greyPx.end(), 0xA5), 64 * 48) << "grey preview written";
  std::fill(px.begin(), px.end(), kUnset);
  EXPECT_EQ(v.process_manual(&bad, MPOINT{32, 24}), MRC_INVALID_PARAM);
  EXPECT_EQ(std::count(px.begin(), px.end(), kUnset), 64 * 48) << "bad-colour preview written";
  v.uninit();
}

}  // namespace
