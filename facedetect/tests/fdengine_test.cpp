// Engine creation and release, output conversion and the rectangle rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "facedetect/fdapi.h"
#include "facedetect/fdcascade.h"
#include "facedetect/fdpyramid.h"
#include "facedetect/tests/fdpool.h"

namespace {

using Pool = FdTestPool;

// The handle is an opaque pointer to the record that holds the engine. It is followed without a
// null check, so tests call this after creation has returned 0.
duqFaceEngine* engineOf(MHandle h) { return static_cast<duqFaceHandle*>(h)->engine; }

TEST(FdEngine, CreatesOverAPoolAndReleasesEverything) {
  Pool pool(31457280);
  MHandle h = nullptr;
  ASSERT_EQ(GLIM_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 0);
  ASSERT_NE(h, nullptr);
  duqFaceEngine* e = engineOf(h);
  EXPECT_EQ(e->workWidth, 600);
  EXPECT_EQ(e->grey->width, 600);
  // The shift gives the entries of an integral row as a power of two: 600 columns do not fit 1 <<
  // 9 = 512, so a row takes 1 << 10 = 1024, the width of the level sum. The squares have three
  // rows more than the working side, 600 + 3.
  EXPECT_EQ(e->rowShift, 10);
  EXPECT_EQ(e->levelSum->width, 1024);
  EXPECT_EQ(e->squareSum->height, 603);
  EXPECT_EQ(e->mem->overflow, nullptr);  // every working image fits the arena
  EXPECT_EQ(e->orientMode, 8);
  EXPECT_EQ(e->format, PIXB_FORMAT_YCBCR420_P);
  EXPECT_EQ(e->sparse[0]->stageCount, 10);
  EXPECT_EQ(e->minFactor, 0.9999999999999998);
  // (600 - 1) / 20 = 29.95: 1.2^19 = 31.9 >= C, so F = 1.2^18 and k = 19 is odd.
  EXPECT_NEAR(e->pyramidFactor, std::pow(1.2, 18), 1e-9);
  EXPECT_EQ(e->secondFactor, e->pyramidFactor);
  // The first two planes share one block: plane 1 starts straight after the 600 x 600 bytes of
  // plane 0, so a write past the end of plane 0 lands in plane 1.
  EXPECT_EQ(e->planes[1]->data, e->planes[0]->data + 600 * 600);
  // Priority 5 reports success, yet the stored priority is 0 afterwards, so the return code does
  // not tell whether a value was taken. Priority 2 is stored as given.
  EXPECT_EQ(GLIM_SetFaceOutPriority(h, 5), 0);
  EXPECT_EQ(e->priority, 0);
  EXPECT_EQ(GLIM_SetFaceOutPriority(h, 2), 0);
  EXPECT_EQ(e->priority, 2);
  EXPECT_EQ(GLIM_SetFaceOutPriority(nullptr, 1), 2);
  EXPECT_EQ(GLIM_UninitialFaceEngine(pool.ctx, h), 0);
  EXPECT_TRUE(pool.pristine());
  EXPECT_EQ(GLIM_UninitialFaceEngine(pool.ctx, nullptr), 0);
}

TEST(FdEngine, ArgumentsAndSmallScales) {
  MHandle h = reinterpret_cast<MHandle>(0x1234);
  // The limit of 0 faces is what gets refused, not the null pool: the loop below creates engines
  // over a null pool. The made-up pointer shows that a refused call leaves the caller's handle
  // alone.
  EXPECT_EQ(GLIM_InitialFaceEngine(nullptr, &h, 8, 30, 0), 2);
  EXPECT_EQ(h, reinterpret_cast<MHandle>(0x1234));
  EXPECT_EQ(GLIM_InitialFaceEngine(nullptr, nullptr, 8, 30, 10), 2);
  for (int32_t mode : {1, 10}) {
    ASSERT_EQ(GLIM_InitialFaceEngine(nullptr, &h, mode, 1, 3), 0);
    EXPECT_EQ(engineOf(h)->orientMode, 2);
    EXPECT_EQ(engineOf(h)->workWidth, 40);  // scale 1 works like scale 2
    EXPECT_EQ(engineOf(h)->rowShift, 9);
    // The working side is 20 x 2 = 40, so C = (40 - 1) / 20. The first power of 1.2 to reach 1.95
    // is 1.2^4 = 2.07, and the factor is the power below it, 1.2^3 = 1.728.
    EXPECT_NEAR(engineOf(h)->pyramidFactor, 1.728, 1e-12);  // C = 1.95
    // Each engine is released inside the loop because the next creation overwrites the handle.
    GLIM_UninitialFaceEngine(nullptr, h);
  }
}

TEST(FdEngine, RunningOutOfMemoryReleasesWhatWasTaken) {
  // All four sizes are too small for scale 30, and each must end in code 4 with the pool back in
  // its starting state, however far creation got.
  for (uint32_t size : {4096u, 60000u, 400000u, 3000000u}) {
    Pool pool(size);
    MHandle h = nullptr;
    EXPECT_EQ(GLIM_InitialFaceEngine(pool.ctx, &h, 8, 30, 10), 4) << size;
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(pool.pristine()) << size;
  }
  // Room for the engine at scale 2 but not at scale 30.
  Pool pool(2000000);
  MHandle h = nullptr;
  ASSERT_EQ(GLIM_InitialFaceEngine(pool.ctx, &h, 2, 2, 5), 0);
  GLIM_UninitialFaceEngine(pool.ctx, h);
  EXPECT_TRUE(pool.pristine());
}

TEST(FdEngine, VersionRecord) {
  const veskFD_Version* v = Tarvex_Face_Detection_GetVersion();
  EXPECT_EQ(v->major, 3);
  EXPECT_EQ(v->minor, 0);
  EXPECT_EQ(v->build, 12019);
  EXPECT_EQ(v->revision, 59);
  EXPECT_STREQ(v->date, "07/17/2013");
}

// The expected values fit a centre of (left + right + 1) >> 1 and a half side of (right - left +
// 1) >> 1, scaled and then rounded. For 100 to 141 at 0.5 that is centre 121 and half 21, scaled
// to 11, giving 110 to 132.
TEST(FdOutput, ResizeRectangleIsASquareAroundTheCentre) {
  struct Case { MRECT in; float f; MRECT out; };
  const Case cases[] = {
      {{10, 20, 29, 39}, 1.0f, {10, 20, 30, 40}},   // half 10 around (20, 30)
      {{10, 20, 29, 99}, 1.0f, {10, 50, 30, 70}},   // the height plays no part
      {{0, 0, 10, 10}, 1.5f, {-3, -3, 13, 13}},     // half round(5 x 1.5) = 8
      {{5, 5, 5, 5}, 1.0f, {5, 5, 5, 5}},
      {{100, 40, 141, 60}, 0.5f, {110, 39, 132, 61}}};  // half round(10.5) = 11
  for (const Case& c : cases) {
    // The result starts uninitialised, so the function has to write all four edges, also for the
    // one-pixel rectangle.
    MRECT r;
    ResizeRectangle(&r, c.in.left, c.in.top, c.in.right, c.in.bottom, c.f);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
}

TEST(FdOutput, ViewCodesStatesClippingAndLimit) {
  MHandle h = nullptr;
  ASSERT_EQ(GLIM_InitialFaceEngine(nullptr, &h, 8, 30, 3), 0);
  duqFaceHandle* fh = static_cast<duqFaceHandle*>(h);
  duqFaceEngine* e = fh->engine;
  // The working size is cut by hand after creation, which puts the clipping limits at column 199
  // and row 99.
  e->workWidth = 200;
  e->workHeight = 100;
  duqFaceList* f = fh->faces;
  // Clipping comes before squaring, so a squared edge can pass the limit by one: the last face is
  // clipped to 180..199 by 0..34, and its square has centre (190, 17) and half 10, which ends at
  // column 200.
  struct Face { MRECT r; int32_t view, state, orientation; MRECT out; };
  const Face faces[] = {
      {{10, 10, 49, 59}, 20, 1, 12, {10, 10, 49, 59}},    // kept rect
      {{10, 10, 49, 59}, 15, 1, 1, {10, 15, 50, 55}},     // squared
      {{10, 10, 49, 59}, 16, 2, 0, {10, 15, 50, 55}},     // unknown view: squared
      {{-8, 80, 30, 130}, 36, 1, 6, {0, 80, 30, 99}},     // clipped, kept
      {{180, -5, 219, 34}, 63, 1, 4, {180, 7, 200, 27}}}; // clipped, then squared
  f->count = 5;
  for (int i = 0; i < 5; ++i) {
    f->rects[i] = faces[i].r;
    f->viewCodes[i] = faces[i].view;
    f->states[i] = faces[i].state;
  }
  lomu_duqFDExpSmooth(&e->output, f, e);
  EXPECT_EQ(e->output.count, 3);  // the output limit is max faces
  // The loop runs past the output count on purpose: the count stops at 3, but all five entries are
  // converted, so the output arrays need room for every input face.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(e->output.orientations[i], faces[i].orientation) << i;
    const MRECT& r = e->output.rects[i];
    EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}),
              (std::vector<int32_t>{faces[i].out.left, faces[i].out.top, faces[i].out.right,
                                    faces[i].out.bottom})) << i;
    EXPECT_EQ(f->states[i], 2);
  }
  // Codes and expected orientations pair up by index, so a change to one array needs the same
  // change in the other. The last two codes, 0 and 99, belong to no view and give orientation 0.
  const int32_t views[] = {17, 18, 31, 33, 34, 47, 49, 50, 65, 66, 19, 21, 24, 22, 23, 35, 37, 40,
                           38, 39, 51, 53, 56, 52, 54, 55, 67, 69, 72, 68, 70, 71, 0, 99};
  const int32_t want[] = {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 12, 12, 7, 7, 7,
                          6, 6, 11, 11, 11, 10, 10, 10, 9, 9, 9, 8, 8, 8, 0, 0};
  f->count = 1;
  for (size_t k = 0; k < sizeof(views) / sizeof(views[0]); ++k) {
    f->viewCodes[0] = views[k];
    lomu_duqFDExpSmooth(&e->output, f, e);
    EXPECT_EQ(e->output.orientations[0], want[k]) << views[k];
  }
  GLIM_UninitialFaceEngine(nullptr, h);
}

}  // namespace

namespace {

TEST(FdPyramid, PaddingSizesMinimumFactorAndLevelCoordinates) {
  std::vector<uint8_t> buf(40 * 44, 7);
  duqImage rec{DUQ_IMAGE_TAG, 40, 44, DUQ_DEPTH_8U, 1, 40, buf.data()};
  int32_t w = 21, h = 30;
  // Padding adds 12 to each side: 21 x 30 becomes 33 x 42, which fits the 40 x 44 record. The 25 x
  // 25 level is left alone although 37 x 37 would fit.
  EXPECT_EQ(duqPadSmallLevel(&rec, &w, &h), 1);
  EXPECT_EQ(w, 33);
  EXPECT_EQ(h, 42);
  w = h = 25;
  EXPECT_EQ(duqPadSmallLevel(&rec, &w, &h), 0);
  w = 30;
  h = 33;  // 45 rows would not fit the record
  EXPECT_EQ(duqPadSmallLevel(&rec, &w, &h), 0);
  EXPECT_EQ(h, 33);

  duqFaceEngine e{};
  e.minFactor = 0.9999999999999998;
  duqFaceList faces{};
  MRECT rects[2] = {{10, 10, 209, 209}, {0, 0, 49, 49}};
  faces.rects = rects;
  faces.count = 2;
  UpdateMaxFaceFactor(&e, &faces);
  EXPECT_EQ(e.largestFace, 200);
  EXPECT_DOUBLE_EQ(e.minFactor, 4.0);
  // The first rectangle is now 11 columns wide but still 200 rows high. Neither value falls back
  // to what the 50-pixel rectangle would give.
  rects[0].right = 20;
  UpdateMaxFaceFactor(&e, &faces);
  EXPECT_EQ(e.largestFace, 200);
  EXPECT_DOUBLE_EQ(e.minFactor, 4.0);

  e.factor = 2.0f;
  int32_t x, y, s;
  // Coordinates are scaled by the reciprocal of the factor in 10-bit fixed point, 1024 / 2 = 512,
  // with half a unit added, so 25.5 rounds up to 26.
  TransformImageCoordinatestoDetectionCoordinatesFD(100, 51, 40, &e, &x, &y, &s);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 26);  // (51 x 512 + 512) >> 10
  EXPECT_EQ(s, 20);
}

}  // namespace
