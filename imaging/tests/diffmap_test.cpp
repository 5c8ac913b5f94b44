/*
 * Checks the difference-map functions on small synthetic frames whose correct result can be worked
 * out by hand. A test builds flat frames with Planar, plants a known luma or chroma difference,
 * calls the function and compares return code, offsets and map bytes. Maps are often prefilled
 * with an odd value, so that a written zero can be told from an untouched byte. The last test
 * first computes reference maps on the calling thread, then has four workers repeat the same work
 * and expects identical output.
 */
#include "imaging/diffmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/lithread.h"

namespace {

// A planar image whose every plane is its own exactly sized block, so a read
// outside shows under ASan.
struct Planar {
  PIXB_OFFSCREEN img{};
  // Owns the pixels that img.plane points into. A copied Planar would still point at the
  // original's buffers, so pass it by pointer or reference.
  std::vector<uint8_t> p[3];
  Planar(uint32_t format, int32_t w, int32_t h, uint8_t y, uint8_t u, uint8_t v) {
    img.format = format;
    img.width = w;
    img.height = h;
    // Halves round up so that odd sizes keep their last column and row: 7 pixels need 4 chroma
    // samples.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    int32_t pitch[3] = {w, w, w}, rows[3] = {h, h, h};
    uint8_t fill[3] = {y, u, v};
    int32_t planes = 3;
    // Both chroma samples share one plane here, so a row takes 2 * cw bytes (102 for a width of
    // 101). Only u fills it; v goes unused.
    if (format == 0x801 || format == 0x802) { pitch[1] = 2 * cw; rows[1] = ch; planes = 2; }
    if (format == 0x601) { pitch[1] = pitch[2] = cw; rows[1] = rows[2] = ch; }
    if (format == 0x701) planes = 1;
    for (int32_t k = 0; k < planes; ++k) {
      p[k].assign(size_t(pitch[k]) * rows[k], fill[k]);
      img.plane[k] = p[k].data();
      img.pitch[k] = pitch[k];
    }
  }
  uint8_t& y(int32_t x, int32_t r) { return p[0][size_t(r) * img.pitch[0] + x]; }
};

TEST(DiffMap, OverlapRects) {
  struct Case { int32_t dx, dy, rc; MRECT r1, r2; };
  // The second rectangle is the first minus the offset: for (3, -2), columns 3..10 become 0..7 and
  // rows 0..6 become 2..8. A shift of exactly the frame size still returns 0 with an empty
  // rectangle; one pixel more returns 2.
  const Case cases[] = {
      {0, 0, 0, {0, 0, 10, 8}, {0, 0, 10, 8}},
      {3, -2, 0, {3, 0, 10, 6}, {0, 2, 7, 8}},
      {10, 0, 0, {10, 0, 10, 8}, {0, 0, 0, 8}},
      {-10, 8, 0, {0, 8, 0, 8}, {10, 0, 10, 0}},
      {11, 0, 2, {}, {}},
      {0, -9, 2, {}, {}},
  };
  for (const Case& c : cases) {
    MRECT r1{}, r2{};
    const int32_t off[2] = {c.dx, c.dy};
    EXPECT_EQ(ZELKCalOverlap(&r1, &r2, 10, 8, off), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(std::vector<int32_t>({r1.left, r1.top, r1.right, r1.bottom}),
              std::vector<int32_t>({c.r1.left, c.r1.top, c.r1.right, c.r1.bottom}));
    EXPECT_EQ(std::vector<int32_t>({r2.left, r2.top, r2.right, r2.bottom}),
              std::vector<int32_t>({c.r2.left, c.r2.top, c.r2.right, c.r2.bottom}));
  }
}

TEST(DiffMap, ThresholdsAreStrict) {
  struct Case { int32_t dy, dchroma; uint8_t want; };
  const Case cases[] = {{12, 0, 0}, {13, 0, 255}, {0, 5, 0}, {0, 6, 255}, {0, -6, 255}};
  for (const Case& c : cases) {
    Planar a(0x604, 4, 4, 100, 128, 128), b(0x604, 4, 4, 100, 128, 128);
    b.y(1, 1) = static_cast<uint8_t>(100 + c.dy);
    // Index 5 is pixel (1, 1) at pitch 4, the same pixel whose luma changes above.
    b.p[2][5] = static_cast<uint8_t>(128 + c.dchroma);
    std::vector<uint8_t> map(16, 7);
    // 0x10C is 268 at full width, yet a luma difference of 13 gets marked, which fits its low
    // byte, 12.
    ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(&a.img, &b.img, map.data(), 4, 0, 0, 0x10C);
    EXPECT_EQ(map[5], c.want) << c.dy << " " << c.dchroma;
    EXPECT_EQ(map[0], 0);
  }
}

TEST(DiffMap, TwoThresholdStatisticNeedsMoreThan100Pixels) {
  for (int32_t n : {100, 101}) {
    Planar a(0x801, 101, 1, 10, 128, 128), b(0x801, 101, 1, 10, 128, 128);
    // Pixels beyond n stay at 10 in both frames. For n = 100 one such pixel remains, and the
    // expected 0 shows that it does not help to pass the count.
    for (int32_t x = 0; x < n; ++x) { a.y(x, 0) = 120; b.y(x, 0) = 117; }
    std::vector<uint8_t> map(101);
    EXPECT_EQ(ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(&a.img, &b.img, map.data(), 101, 0, 0, 10),
              n > 100 ? 3 : 0);
  }
  // An offset of the whole width: an all-zero map and 0.
  Planar a(0x801, 12, 4, 50, 128, 128), b(0x801, 12, 4, 200, 128, 128);
  std::vector<uint8_t> map(48, 9);
  EXPECT_EQ(ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(&a.img, &b.img, map.data(), 12, 12, 0, 10), 0);
  for (uint8_t p : map) EXPECT_EQ(p, 0);
  // The best-shot copy compensates a global brightness step first.
  Planar c(0x604, 20, 20, 100, 128, 128), d(0x604, 20, 20, 120, 128, 128);
  map.assign(400, 9);
  EXPECT_EQ(ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(&c.img, &d.img, map.data(), 20, 0, 0, 10), 0);
  EXPECT_EQ(map[0], 255);
  // The sign is first minus second: 100 - 120 = -20. With that step removed the frames match, so
  // the map is clear.
  EXPECT_EQ(FOTRELCalColorDiffMapBW_Pt_2threshold_RUQ(&c.img, &d.img, map.data(), 20, 0, 0, 10), -20);
  EXPECT_EQ(map[0], 0);
}

TEST(DiffMap, CompensatedMaps) {
  // Same structure, luma 9 apart everywhere: nothing marked.
  Planar a(0x604, 6, 5, 0, 128, 128), b(0x604, 6, 5, 0, 128, 128);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) { a.y(x, y) = static_cast<uint8_t>(50 + 7 * x + y); b.y(x, y) = a.y(x, y) + 9; }
  b.y(2, 2) = a.y(2, 2) + 40;
  std::vector<uint8_t> map(30, 77);
  int32_t off[2] = {-1, -1};
  ZELKCalColorDiffMapBW_Pt_RUQ(off, &a.img, &b.img, map.data(), 6, 0, 0, 8);
  EXPECT_EQ(off[0], 10);  // mean excess of image 2: (29 * 9 + 40) / 30
  EXPECT_EQ(off[1], 0);
  // Against the mean excess of 10, a plain pixel is off by only 1, though its raw 9 would exceed
  // the threshold of 8. Pixel 14 is (2, 2); it gets the raw difference of 40, not the compensated
  // 30.
  for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(map[i], i == 14 ? 40 : 0) << i;
  // 0x601: a difference in Cr alone is ignored, in Cb it marks.
  Planar c(0x601, 4, 4, 100, 128, 128), d(0x601, 4, 4, 100, 128, 128);
  d.p[2][0] = 200;
  map.assign(16, 77);
  ZELKCalColorDiffMapBW_Pt_RUQ(off, &c.img, &d.img, map.data(), 4, 0, 0, 8);
  EXPECT_EQ(map[0], 0);
  d.p[1][3] = 200;  // Cb of pixels (2..3, 2..3)
  d.y(3, 3) = 103;  // within the luma threshold
  ZELKCalColorDiffMapBW_Pt_RUQ(off, &c.img, &d.img, map.data(), 4, 0, 0, 8);
  EXPECT_EQ(map[3 * 4 + 3], 3);  // marked by Cb: the raw luma difference
  EXPECT_EQ(map[2 * 4 + 2], 0);  // marked, but equal lumas write 0
  EXPECT_EQ(map[1], 0);
  // The best-shot copy does not compare 0x601: map cleared, offsets 0.
  FOTRELCalColorDiffMapBW_Pt_RUQ(off, &c.img, &d.img, map.data(), 4, 0, 0, 8);
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(map[3 * 4 + 3], 0);
  // Empty overlap: 0, 0 (best shot -1000, -1000) and the map untouched.
  map.assign(16, 77);
  ZELKCalColorDiffMapBW_Pt_RUQ(off, &c.img, &d.img, map.data(), 4, 4, 0, 8);
  EXPECT_EQ(off[0], 0);
  FOTRELCalColorDiffMapBW_Pt_RUQ(off, &c.img, &d.img, map.data(), 4, 0, -5, 8);
  EXPECT_EQ(off[0], -1000);
  EXPECT_EQ(off[1], -1000);
  EXPECT_EQ(map[0], 77);
}

TEST(DiffMap, ColourMapWithNegativeLumaOffset) {
  Planar a(0x802, 4, 2, 3, 128, 128), b(0x802, 4, 2, 3, 128, 128);
  b.y(0, 0) = 10;
  std::vector<uint8_t> map(8, 9);
  const MRECT r = {0, 0, 4, 2};
  ZELKCalColorDiffMap_RUQ(&a.img, &b.img, map.data(), 4, &r, &r, 20, -5);
  EXPECT_EQ(map[0], 0);    // 10 - 5 = 5, within 20 of 3
  // The difference from 3 is only 5, well within 20, so it is the luma falling below zero that
  // marks this pixel.
  EXPECT_EQ(map[1], 255);  // 3 - 5 < 0
}

TEST(DiffMap, OddHalfResolutionRectStaysInside) {
  // A rect of 5 x 5 at the bottom-right of 7 x 7 frames whose planes end
  // exactly there: two block rows and columns, nothing read below.
  Planar a(0x701, 7, 7, 10, 0, 0), b(0x701, 7, 7, 200, 0, 0);
  // Four bytes are expected, packed two per row; the two spare ones reveal a write beyond them.
  std::vector<uint8_t> map(6, 9);
  const MRECT r = {2, 2, 7, 7};
  const MPOINT pt = {2, 2};
  ZELKCalDiffMapBWDownSample_RUQ(&a.img, &b.img, map.data(), &r, &pt);
  EXPECT_EQ(std::vector<uint8_t>(map.begin(), map.begin() + 4), std::vector<uint8_t>(4, 255));
  EXPECT_EQ(map[4], 9);
}

TEST(DiffMap, CompareRectsAndBrightness) {
  MRECT r1, r2;
  const int32_t off[2] = {5, -3};
  // With the last argument 0, the 20 x 10 window is centred on (2, 78) in image 1: columns -8..12,
  // rows 73..83. Subtracting the offset gives -13..7 and 76..86 in image 2. Clipping there to 0..7
  // and 76..80 trims the first rectangle equally, so both keep the same size.
  ZELKCreateCompareRect_RUQ(100, 80, off, 2, 78, 20, 10, &r1, &r2, 0);
  EXPECT_EQ(std::vector<int32_t>({r1.left, r1.top, r1.right, r1.bottom}), std::vector<int32_t>({5, 73, 12, 77}));
  EXPECT_EQ(std::vector<int32_t>({r2.left, r2.top, r2.right, r2.bottom}), std::vector<int32_t>({0, 76, 7, 80}));
  // With 1 the centre lies in image 2, and the offset is added to reach image 1: columns 93..113
  // and rows -7..3, clipped to 93..100 and 0..3.
  ZELKCreateCompareRect_RUQ(100, 80, off, 98, 1, 20, 10, &r1, &r2, 1);
  EXPECT_EQ(std::vector<int32_t>({r2.left, r2.top, r2.right, r2.bottom}), std::vector<int32_t>({88, 3, 95, 6}));
  EXPECT_EQ(std::vector<int32_t>({r1.left, r1.top, r1.right, r1.bottom}), std::vector<int32_t>({93, 0, 100, 3}));

  Planar g(0x701, 3, 2, 250, 0, 0);
  g.y(0, 0) = 3;
  EXPECT_EQ(ZELKCompensateBrightness(&g.img, 10), 0);
  EXPECT_EQ(g.y(0, 0), 13);
  // 250 + 10 saturates at 255 instead of wrapping; the step of -20 below likewise stops at 0.
  EXPECT_EQ(g.y(2, 1), 255);
  EXPECT_EQ(ZELKCompensateBrightness(&g.img, -20), 0);
  EXPECT_EQ(g.y(0, 0), 0);
  Planar p(0x603, 2, 2, 9, 0, 0);
  EXPECT_EQ(ZELKCompensateBrightness(&p.img, 1), 2);
  // The best-shot copy refuses the very format accepted above and leaves the pixels alone.
  EXPECT_EQ(FOTRELCompensateBrightness(&g.img, 1), 2);
  EXPECT_EQ(g.y(0, 0), 0);
}

// Four workers each map a quarter of the frame pairs; every run gives the
// same maps as one thread does.
struct MapJob {
  // The three pointers are borrowed and shared by the jobs; only the half-open range begin..end
  // differs. Ranges must not overlap, because results are written without a lock.
  const std::vector<Planar*>* frames;
  std::vector<std::vector<uint8_t>>* maps;
  std::vector<int32_t>* results;
  int32_t begin, end;
};

// Pair i compares frame 0 with frame i + 1, so five maps need six frames. The offset moves with i,
// from (-2, 1) to (2, -3), to cover different overlaps.
void* mapRange(void* p) {
  MapJob* j = static_cast<MapJob*>(p);
  for (int32_t i = j->begin; i < j->end; ++i) {
    const Planar* a = (*j->frames)[0];
    const Planar* b = (*j->frames)[i + 1];
    (*j->results)[i] = ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(&a->img, &b->img, (*j->maps)[i].data(),
                                                               a->img.width, i - 2, 1 - i, 12);
  }
  return nullptr;
}

TEST(DiffMap, FourWorkersGiveTheSingleThreadMaps) {
  std::vector<Planar> store;
  store.reserve(6);
  for (int k = 0; k < 6; ++k) {
    store.emplace_back(0x801, 64, 48, 0, 128, 128);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x)
        store[k].y(x, y) = static_cast<uint8_t>((x * 7 + y * 13 + k * (x ^ y)) & 0xFF);
  }
  std::vector<Planar*> frames;
  // These addresses hold only while store does not reallocate, so they are taken once it is full.
  for (auto& s : store) frames.push_back(&s);
  const int32_t n = 5;
  std::vector<std::vector<uint8_t>> want(n, std::vector<uint8_t>(64 * 48));
  std::vector<int32_t> wantR(n);
  MapJob single{&frames, &want, &wantR, 0, n};
  mapRange(&single);
  for (int run = 0; run < 3; ++run) {
    // The filler differs from the zeros that want started with, so a byte the function skipped
    // would show up as a mismatch.
    std::vector<std::vector<uint8_t>> maps(n, std::vector<uint8_t>(64 * 48, 1));
    std::vector<int32_t> r(n, -99);
    MapJob jobs[4];
    for (int32_t k = 0; k < 4; ++k) {
      jobs[k] = MapJob{&frames, &maps, &r, 0, 0};
      // Five pairs do not divide evenly by four, so uneven ranges are exercised too.
      ZELKWorkerRange(n, k, &jobs[k].begin, &jobs[k].end);
    }
    // The runner receives the record size but no count, so jobs must hold one record for each
    // worker it starts.
    ASSERT_EQ(ZELKRunWorkerRecords(mapRange, jobs, sizeof(MapJob)), 0);
    EXPECT_EQ(maps, want);
    EXPECT_EQ(r, wantR);
  }
}

}  // namespace
