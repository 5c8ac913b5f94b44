// Still-image detection over the built-in tables: every input format and the
// frame sizes of the best-shot engine run clean, arguments and aspect rules.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "facedetect/fdapi.h"
#include "facedetect/fdsearch.h"
#include "facedetect/tests/fdpool.h"
#include "platform/tests/sanitized.h"

namespace {

using Pool = FdTestPool;

// A frame in one format over exactly sized planes: textured luma, skin
// chroma so the search looks everywhere.
struct Frame {
  std::vector<std::vector<uint8_t>> planes;
  PIXB_OFFSCREEN img{};
  Frame(uint32_t format, int32_t w, int32_t h) {
    img.format = format;
    img.width = w;
    img.height = h;
    auto add = [&](int32_t pitch, int32_t rows, uint8_t a, uint8_t b) {
      std::vector<uint8_t> p(size_t(pitch) * rows);
      for (size_t i = 0; i < p.size(); ++i) p[i] = (i & 1) ? b : a;
      const int k = int(planes.size());
      planes.push_back(std::move(p));
      img.plane[k] = planes.back().data();
      img.pitch[k] = pitch;
    };
    auto luma = [&]() {
      std::vector<uint8_t> p(size_t(w) * h);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t((x * 7 + y * 13 + x * y) & 0xFF);
      planes.push_back(std::move(p));
      img.plane[0] = planes.back().data();
      img.pitch[0] = w;
    };
    switch (format) {
      case PIXB_FORMAT_B8G8R8: add(3 * w, h, 140, 170); break;
      case PIXB_FORMAT_YCBYCR: add(2 * w, h, 120, 130); break;
      case PIXB_FORMAT_YCBCR420_P: luma(); add(w / 2, h / 2, 110, 110); add(w / 2, h / 2, 150, 150); break;
      case PIXB_FORMAT_YCBCR422_P: luma(); add(w / 2, h, 110, 110); add(w / 2, h, 150, 150); break;
      case PIXB_FORMAT_YCBCR420_YPUV: luma(); add(w, h / 2, 110, 150); break;
      case PIXB_FORMAT_YCBCR420_YPVU: luma(); add(w, h / 2, 150, 110); break;
      default: luma(); add(w, h, 110, 150); break;
    }
  }
};

TEST(FdDetect, EveryFormatAndFrameSizeRunsClean) {
  Pool pool(31457280);
  MHandle h = nullptr;
  ASSERT_EQ(GLIM_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  MRECT rects[10];
  int32_t orient[10];
  const uint32_t formats[] = {0x201, 0x501, 0x601, 0x603, 0x801, 0x802, 0x803};
  const int32_t sizes[][2] = {{600, 600}, {1000, 600}, {320, 240}, {64, 48}};
  // Under the sanitizers the grey-plane format takes the wide large frame
  // and both small ones, every other format one small frame, the two in
  // turn; the plain build runs every row.
  const bool slice = kSanitized;
  int turn = 0;
  for (uint32_t f : formats) {
    ++turn;
    for (const auto& s : sizes) {
      if (f != 0x601 && s[0] >= 600) continue;  // the large frames once, in the grey-plane format
      if (slice && (s[0] == 600 || (f != 0x601 && s[0] == (turn % 2 ? 320 : 64)))) continue;
      Frame fr(f, s[0], s[1]);
      GLIM_FACERES res = {rects, -7, orient};
      EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, &fr.img, &res, nullptr, nullptr), 0)
          << std::hex << f << std::dec << " " << s[0] << "x" << s[1];
      // Whatever the built-in tables accept, the result is well formed.
      EXPECT_GE(res.count, 0);
      EXPECT_LE(res.count, 10);
      for (int32_t i = 0; i < res.count; ++i) {
        EXPECT_GE(orient[i], 0);
        EXPECT_LE(orient[i], 12);
        EXPECT_LE(rects[i].left, rects[i].right);
        EXPECT_LE(rects[i].top, rects[i].bottom);
        EXPECT_LT(rects[i].left, s[0]);
        EXPECT_LT(rects[i].top, s[1]);
      }
    }
  }
  EXPECT_EQ(GLIM_UninitialFaceEngine(pool.ctx, h), 0);
  EXPECT_TRUE(pool.pristine());
}

TEST(FdDetect, ArgumentsAndAspect) {
  Pool pool(31457280);
  MHandle h = nullptr;
  ASSERT_EQ(GLIM_InitialFaceEngine(pool.ctx, &h, 2, 1, 3), 0);
  MRECT rects[3];
  int32_t orient[3];
  GLIM_FACERES res = {rects, -7, orient};
  Frame tall(0x601, 100, 800);
  EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, nullptr, &tall.img, &res, nullptr, nullptr), 2);
  EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, nullptr, &res, nullptr, nullptr), 2);
  EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, &tall.img, nullptr, nullptr, nullptr), 2);
  // A result without arrays, an image without the planes its format reads
  // or with a pitch shorter than a row, and a format the reduction does not
  // know are refused before anything is read or written.
  Frame small(0x601, 64, 48);
  GLIM_FACERES noRects = {nullptr, -7, orient}, noOrient = {rects, -7, nullptr};
  EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, &small.img, &noRects, nullptr, nullptr), 2);
  EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, &small.img, &noOrient, nullptr, nullptr), 2);
  struct Spoil {
    uint32_t format;
    int plane;       // plane made null, or -1
    int pitchPlane;  // plane whose pitch is cut below a row, or -1
  };
  const Spoil spoils[] = {{0x601, 0, -1}, {0x601, 1, -1}, {0x601, 2, -1}, {0x601, -1, 0},
                          {0x601, -1, 1}, {0x603, 2, -1},  {0x801, 1, -1}, {0x803, -1, 1},
                          {0x501, -1, 0}, {0x201, 0, -1},  {0x201, -1, 0}, {0x604, -1, -1}};
  for (const Spoil& sp : spoils) {
    Frame fr(sp.format == 0x604 ? 0x601 : sp.format, 64, 48);
    fr.img.format = sp.format;
    if (sp.plane >= 0) fr.img.plane[sp.plane] = nullptr;
    if (sp.pitchPlane >= 0) fr.img.pitch[sp.pitchPlane] /= 2;
    res.count = -7;
    EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, &fr.img, &res, nullptr, nullptr), 2)
        << std::hex << sp.format << std::dec << " plane " << sp.plane << " pitch " << sp.pitchPlane;
    EXPECT_EQ(res.count, -7);
  }
  // An empty or negative size is refused, the image and the result as they
  // were; the same planes at their own size are searched.
  const int32_t empty[][2] = {{0, 0}, {0, 48}, {64, 0}, {-64, 48}, {64, -48}, {-2, -2},
                              {INT32_MIN, 48}, {64, INT32_MIN}};
  for (const auto& sz : empty) {
    Frame fr(0x601, 64, 48);
    fr.img.width = sz[0];
    fr.img.height = sz[1];
    res.count = -7;
    EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, &fr.img, &res, nullptr, nullptr), 2)
        << sz[0] << "x" << sz[1];
    EXPECT_EQ(res.count, -7);
    EXPECT_EQ(fr.img.width, sz[0]);
    EXPECT_EQ(fr.img.height, sz[1]);
    fr.img.width = 64;
    fr.img.height = 48;
    EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, &fr.img, &res, nullptr, nullptr), 0);
    EXPECT_GE(res.count, 0);
  }
  // A picture the search cannot look at, beyond 7:1 or one pixel wide or
  // high (rounded down to none), succeeds with no face: the count is
  // written, never left as the caller had it.
  Frame wide(0x601, 800, 100), line(0x601, 2, 64);
  const int32_t faceless[][2] = {{100, 800}, {800, 100}, {1, 64}, {64, 1}, {1, 1}, {1, 7}};
  for (const auto& sz : faceless) {
    Frame& fr = sz[0] == 100 ? tall : sz[0] == 800 ? wide : sz[0] == 1 ? line : small;
    const int32_t w0 = fr.img.width, h0 = fr.img.height;
    fr.img.width = sz[0];
    fr.img.height = sz[1];
    res.count = -7;
    EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, &fr.img, &res, nullptr, nullptr), 0)
        << sz[0] << "x" << sz[1];
    EXPECT_EQ(res.count, 0) << sz[0] << "x" << sz[1];
    fr.img.width = w0;
    fr.img.height = h0;
  }
  Frame odd(0x601, 642, 480);
  odd.img.width = 641;
  EXPECT_EQ(GLIM_StillImageFaceDetection(pool.ctx, h, &odd.img, &res, nullptr, nullptr), 0);
  EXPECT_EQ(odd.img.width, 640);
  EXPECT_EQ(res.count, 0);
  duqFaceEngine* e = static_cast<duqFaceHandle*>(h)->engine;
  EXPECT_EQ(e->scale, 2);  // scale 1 is stored as 2
  EXPECT_EQ(e->workWidth, 40);
  EXPECT_EQ(e->workHeight, 30);
  EXPECT_EQ(GLIM_UninitialFaceEngine(pool.ctx, h), 0);
  EXPECT_TRUE(pool.pristine());
}

// Two candidates are one face when their centres (x + width / 2) are within
// a quarter of the larger width on each axis and the larger width is below
// 1.5 times the smaller.
TEST(FdGroup, IsEqualBounds) {
  struct Case {
    int32_t ax, ay, aw, bx, by, bw, equal;
  };
  const Case cases[] = {
      {100, 100, 20, 96, 96, 29, 1},    // 29 < (3 x 20) >> 1 = 30, same centre
      {100, 100, 20, 95, 95, 30, 0},    // 30 is not below 30
      {100, 100, 20, 105, 100, 20, 1},  // centres 5 apart, 20 >> 2 = 5
      {100, 100, 20, 106, 100, 20, 0},  // 6 apart
      {100, 100, 20, 100, 94, 20, 0},   // 6 apart vertically
      {100, 100, 20, 95, 105, 20, 1},   // 5 apart on both axes
      {100, 100, 21, 105, 100, 20, 1},  // centres 110 and 115, 21 >> 2 = 5
  };
  for (const Case& c : cases) {
    const duqFaceCand a{0, 15, c.ax, c.ay, c.aw, c.aw, 1}, b{0, 17, c.bx, c.by, c.bw, c.bw, 1};
    EXPECT_EQ(is_equal(&a, &b, nullptr), c.equal) << c.bx << "," << c.by << " w " << c.bw;
    EXPECT_EQ(is_equal(&b, &a, nullptr), c.equal) << "symmetric";
  }
}

// Reduction of rotation 1's raw candidates: overlapping ones become one
// group (rounded means of x, y and width, the best score, the count); a
// frontal member (view 16) makes the group frontal (15), else the group
// takes the later member's view; single candidates and other rotations'
// candidates go back unchanged.
TEST(FdGroup, ReductionGroupsOverlappingCandidates) {
  duqMemStorage* st = lomu_duqCreateMemStorage(0, nullptr);
  ASSERT_NE(st, nullptr);
  auto seq = [&]() { return lomu_duqCreateSeq(0, int32_t(sizeof(duqSeq)), int32_t(sizeof(duqFaceCand)), st, nullptr); };
  duqFaceEngine e{};
  e.rotation = 1;
  e.scratchCands = seq();
  duqSeq* cands = seq();
  duqSeq* out = seq();
  const duqFaceCand in[] = {
      {40, 17, 100, 100, 20, 20, 1}, {55, 16, 102, 101, 21, 21, 1}, {50, 17, 101, 99, 20, 20, 1},
      {30, 17, 300, 300, 40, 40, 1}, {35, 18, 302, 301, 40, 40, 1},  // yaw then yawn
      {70, 19, 500, 100, 30, 30, 1},                                   // alone
      {90, 33, 100, 100, 20, 20, 1}};                                  // rotation 2
  for (const duqFaceCand& c : in) lomu_duqSeqPush(cands, &c, nullptr);
  ReduceSearchSpace(nullptr, cands, out, &e);
  ASSERT_EQ(out->total, 2);
  auto get = [](duqSeq* s, int32_t i) { return *static_cast<duqFaceCand*>(lomu_duqGetSeqElem(s, i, nullptr)); };
  struct Want { int32_t score, view, x, y, w, count; };
  const Want groups[] = {{55, 15, 101, 100, 20, 3},   // (3 + 2 x 303) / 6 = 101, width 61 -> 20
                         {35, 18, 301, 301, 40, 2}};  // (2 + 2 x 602) / 4 = 301
  for (int i = 0; i < 2; ++i) {
    const Want& w = groups[i];
    const duqFaceCand g = get(out, get(out, 0).view == w.view ? 0 : 1);
    EXPECT_EQ(g.score, w.score) << i;
    EXPECT_EQ(g.view, w.view) << i;
    EXPECT_EQ(g.x, w.x) << i;
    EXPECT_EQ(g.y, w.y) << i;
    EXPECT_EQ(g.width, w.w) << i;
    EXPECT_EQ(g.height, w.w) << i;
    EXPECT_EQ(g.count, w.count) << i;
  }
  ASSERT_EQ(cands->total, 2);  // the single candidate and rotation 2's
  EXPECT_EQ(get(cands, 0).view, 19);
  EXPECT_EQ(get(cands, 0).x, 500);
  EXPECT_EQ(get(cands, 1).view, 33);
  lomu_duqReleaseMemStorage(&st, nullptr);
}

}  // namespace
