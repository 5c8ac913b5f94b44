// Matrix and image headers, tables and the aligned allocator.
#include "imaging/cmarray.h"
#include "imaging/cmcorner.h"
#include "imaging/cmfilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A pool over a heap block; `units()` is what the pool has handed out.
struct Pool {
  // mem is declared before ctx because members are built in this order and ctx is made from
  // mem.data().
  std::vector<uint8_t> mem;
  MHandle ctx;
  explicit Pool(uint32_t bytes) : mem(bytes), ctx(MMemMgrCreate(mem.data(), bytes)) {}
  const MMEMPOOL* hdr() const { return static_cast<const MMEMPOOL*>(ctx); }
  uint32_t used() const { return hdr()->bumpStart; }
  // True only when nothing is handed out and no freed block is waiting on the free list, so it
  // catches a leak of any size.
  bool pristine() const { return hdr()->bumpStart == 0 && hdr()->freeHeadUnits == 0; }
};

// Units are 32 bytes: the request plus 16, rounded up, as 47 = 16 + 31. A request of 37 gives 84
// >> 5 = 2 units.
uint32_t unitsFor(uint32_t request) { return (request + 47) >> 5; }

TEST(CmAlloc, RequestsLengthPlusHeadroomAndAlignsTo32) {
  struct Case { uint32_t length, asked; };
  // The allocator asks for 36 bytes more below a length of 4096 and 68 more from there on.
  for (const Case c : {Case{1, 37}, Case{4095, 4131}, Case{4096, 4164}, Case{10000, 10068}}) {
    Pool pool(64 * 1024);
    void* p = ZELKcmAlloc(pool.ctx, c.length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool.used(), unitsFor(c.asked)) << c.length;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    uint8_t* raw;
    // The four bytes before p hold the block's real start; copying just four into raw goes with
    // four-byte pointers.
    std::memcpy(&raw, static_cast<uint8_t*>(p) - 4, 4);
    const ptrdiff_t lead = static_cast<uint8_t*>(p) - raw;
    // Rounding raw + 36 down to a multiple of 32 lands 5 to 36 bytes past raw, which leaves room
    // for the stored address and stays within the 36 extra bytes.
    EXPECT_GE(lead, 5);
    EXPECT_LE(lead, 36);
    ZELKcmFree(pool.ctx, &p);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(pool.pristine());
  }
  Pool pool(4096);
  EXPECT_EQ(ZELKcmAlloc(pool.ctx, 0x40000001u), nullptr);
  EXPECT_EQ(ZELKcmAlloc(pool.ctx, 8192), nullptr);  // no room
  EXPECT_TRUE(pool.pristine());
  void* none = nullptr;
  ZELKcmFree(pool.ctx, &none);
  ZELKcmFree(pool.ctx, nullptr);
}

TEST(CmTables, MatchTheirClosedForms) {
  const int32_t elem[8] = {1, 1, 2, 2, 4, 4, 8, 0};
  // The low three bits of t pick the element size and the rest is channels - 1: t = 11 is 2 bytes
  // times 2 channels, so 4.
  for (int32_t t = 0; t < 32; ++t) EXPECT_EQ(ZELK_icmPixSize[t], elem[t & 7] * ((t >> 3) + 1)) << t;
  struct Depth { uint32_t depth; int32_t code; };
  for (const Depth d : {Depth{8, 0}, Depth{0x80000008u, 1}, Depth{16, 2}, Depth{0x80000010u, 3},
                        Depth{0x80000020u, 4}, Depth{32, 5}, Depth{64, 6}, Depth{1, -1}}) {
    // A quarter of the bit count, plus one for the sign flag, gives each depth its own slot: 8
    // goes to 2, 0x80000008 to 3, 16 to 4 and 1 to 0.
    const uint32_t index = ((d.depth & 0xFF) >> 2) + (d.depth >> 31);
    EXPECT_EQ(ZELK_icmDepthToType[index], d.code) << d.depth;
  }
  EXPECT_EQ(ZELKkerX[0], -16384);
  EXPECT_EQ(ZELKkerX[2], 16384);
  EXPECT_EQ(ZELKkerY[0] + ZELKkerY[1] + ZELKkerY[2], 8192);  // (3, 10, 3) / 32 in Q14
  for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(ZELK_icm8x32fpTab[i], i << 14);
}

TEST(CmMatHeader, StepsAndContinuity) {
  struct Case { int32_t rows, cols, type, step; bool ok; int32_t wantStep; bool continuous; };
  // Four CM_16S columns need 4 * 2 = 8 bytes. A step of 7 is therefore refused, 10 is kept but
  // leaves gaps between rows, and both 0 and 0x7FFFFFFF ask for packed rows.
  const Case cases[] = {
      {1, 10, CM_8U, 0, true, 0, true},             // one row: step 0
      {1, 10, CM_8U, 5, true, 0, true},             // explicit steps collapse too
      {1, 10, CM_8U, -1, false, 0, false},
      {3, 4, CM_16S, 0, true, 8, true},
      {3, 4, CM_16S, 0x7FFFFFFF, true, 8, true},
      {3, 4, CM_16S, 8, true, 8, true},
      {3, 4, CM_16S, 10, true, 10, false},
      {3, 4, CM_16S, 7, false, 0, false},
      {2, 3, cmMakeType(CM_32S, 3), 0, true, 36, true},
      {2, 5, CM_NONE, 0, true, 0, true},
      {2, 0x40000000, CM_64, 0, false, 0, false},   // row beyond 32 bits
  };
  for (const Case& c : cases) {
    uint8_t data[4];
    cmMat m;
    cmMat* r = ZELKcmInitMatHeader(&m, c.rows, c.cols, c.type, data, c.step);
    ASSERT_EQ(r != nullptr, c.ok) << c.rows << "x" << c.cols << " step " << c.step;
    if (!r) continue;
    EXPECT_EQ(r, &m);
    EXPECT_EQ(m.step, c.wantStep);
    EXPECT_EQ((m.type & CM_MAT_CONTINUOUS) != 0, c.continuous);
    EXPECT_EQ(m.type & ~CM_MAT_CONTINUOUS, CM_MAT_MAGIC | c.type);
    EXPECT_EQ(m.data, data);
    EXPECT_EQ(m.refCount, nullptr);
  }
  cmMat m;
  std::memset(&m, 0x5A, sizeof m);
  EXPECT_EQ(ZELKcmInitMatHeader(&m, 0, 3, CM_8U, nullptr, 0), nullptr);
  EXPECT_EQ(m.rows, 0x5A5A5A5A);  // nothing written
  EXPECT_EQ(ZELKcmInitMatHeader(nullptr, 1, 1, CM_8U, nullptr, 0), nullptr);
}

TEST(CmImageHeader, RowStepsAndRefusals) {
  struct Case { int32_t w, h; uint32_t depth; int32_t ch, align; bool ok; int32_t step; };
  // Rows are rounded up to whole bytes, then to the alignment: five pixels of three 16-bit
  // channels take 30 bytes and step 32, ten 1-bit pixels take 2 and step 4.
  const Case cases[] = {
      {3, 2, CM_DEPTH_8U, 1, 4, true, 4},
      {3, 2, CM_DEPTH_8U, 1, 8, true, 8},
      {5, 2, CM_DEPTH_16S, 3, 4, true, 32},
      {10, 1, CM_DEPTH_1U, 1, 4, true, 4},
      {7, 3, CM_DEPTH_32, 0, 4, true, 28},       // channels 0 become 1
      {0, 0, CM_DEPTH_8U, 1, 4, true, 0},
      {3, 2, 12, 1, 4, false, 0},                 // depth not accepted
      {3, 2, CM_DEPTH_8U, 1, 2, false, 0},
      {-1, 2, CM_DEPTH_8U, 1, 4, false, 0},
      {3, 2, CM_DEPTH_8U, -1, 4, false, 0},
      {0x7FFFFFFF, 2, CM_DEPTH_32, 4, 4, false, 0},  // size beyond 32 bits
      {0x10000, 0x10000, CM_DEPTH_8U, 1, 4, false, 0},
  };
  for (const Case& c : cases) {
    cmImage im;
    // Junk in every byte shows that the tag and the null data pointer are set by the call, even
    // when it refuses the rest.
    std::memset(&im, 0x77, sizeof im);
    cmImage* r = ZELKcmInitImageHeader(&im, {c.w, c.h}, c.depth, c.ch, 0, c.align);
    EXPECT_EQ(im.tag, CM_IMAGE_TAG);
    EXPECT_EQ(im.data, nullptr);
    ASSERT_EQ(r != nullptr, c.ok) << c.w << "x" << c.h << " depth " << c.depth;
    if (!r) continue;
    EXPECT_EQ(im.rowStep, c.step);
    EXPECT_EQ(im.imageSize, c.step * c.h);
    EXPECT_EQ(im.channels, c.ch < 1 ? 1 : c.ch);
    EXPECT_EQ(im.dataOrigin, nullptr);
  }
}

TEST(CmGetMat, ViewsImagesAndRefusesOthers) {
  // The type is the element code plus 8 * (channels - 1): CM_DEPTH_16S with 2 channels is 3 + 8 =
  // 11. A type of -1 marks an image with no matrix view.
  struct Case { uint32_t depth; int32_t ch; int32_t type; };
  for (const Case c : {Case{CM_DEPTH_8U, 1, 0}, Case{CM_DEPTH_16S, 2, 11}, Case{CM_DEPTH_32, 1, 5},
                       Case{CM_DEPTH_32S, 4, 28}, Case{CM_DEPTH_1U, 1, -1}, Case{CM_DEPTH_8U, 5, -1}}) {
    cmImage im;
    ASSERT_NE(ZELKcmInitImageHeader(&im, {6, 4}, c.depth, c.ch, 0, 4), nullptr);
    uint8_t px[1];
    im.data = px;
    cmMat store;
    cmMat* m = ZELKcmGetMat(&im, &store);
    ASSERT_EQ(m != nullptr, c.type >= 0) << c.depth << " x" << c.ch;
    if (!m) continue;
    EXPECT_EQ(m, &store);
    EXPECT_EQ(cmMatTypeCode(m), c.type);
    EXPECT_EQ(m->rows, 4);
    EXPECT_EQ(m->cols, 6);
    EXPECT_EQ(m->step, im.rowStep);
    EXPECT_EQ(m->data, px);
  }
  cmImage im;
  ASSERT_NE(ZELKcmInitImageHeader(&im, {6, 4}, CM_DEPTH_8U, 1, 0, 4), nullptr);
  im.depth = 0xFC;  // beyond the depth table
  cmMat store;
  EXPECT_EQ(ZELKcmGetMat(&im, &store), nullptr);
  cmMat mat;
  ZELKcmInitMatHeader(&mat, 2, 2, CM_8U, nullptr, 0);
  EXPECT_EQ(ZELKcmGetMat(&mat, &store), &mat);
  int32_t junk[8] = {7};
  EXPECT_EQ(ZELKcmGetMat(junk, &store), nullptr);
  EXPECT_EQ(ZELKcmGetMat(nullptr, &store), nullptr);
  // A store is required even when the array is a matrix already and would be returned as it is.
  EXPECT_EQ(ZELKcmGetMat(&mat, nullptr), nullptr);
  EXPECT_EQ(ZELKcmGetSize(&mat).width, 2);
  EXPECT_EQ(ZELKcmGetSize(&im).width, 6);
  EXPECT_EQ(ZELKcmGetSize(&im).height, 4);
  EXPECT_EQ(ZELKcmGetSize(junk).width, 0);
  EXPECT_EQ(ZELKcmGetSize(nullptr).height, 0);
}

TEST(CmCreate, MatrixDataIsCountedAndReleased) {
  Pool pool(64 * 1024);
  cmMat* m = ZELKcmCreateMat(pool.ctx, 3, 5, cmMakeType(CM_16S, 2));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, CM_MAT_MAGIC | CM_MAT_CONTINUOUS | cmMakeType(CM_16S, 2));
  EXPECT_EQ(m->step, 20);
  ASSERT_NE(m->refCount, nullptr);
  EXPECT_EQ(*m->refCount, 1);
  // The count sits 32 bytes ahead of the data in the same allocation.
  EXPECT_EQ(m->data, reinterpret_cast<uint8_t*>(m->refCount) + 32);
  std::memset(m->data, 1, 60);  // the whole matrix is writable
  uint8_t* data = m->data;
  // A matrix that already has data is refused; replacing the pointer would lose the first block.
  EXPECT_EQ(ZELKcmCreateData(pool.ctx, m), CM_STS_BAD_ARG);
  EXPECT_EQ(m->data, data);
  // The only reference goes, so the data is freed and both pointers cleared; the release below
  // then has just the header to free.
  cmDecRefData(pool.ctx, m);
  EXPECT_EQ(m->data, nullptr);
  EXPECT_EQ(m->refCount, nullptr);
  ZELKcmReleaseMat(pool.ctx, &m);
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(pool.pristine());

  // A one-row matrix has step 0 but a full row of data.
  cmMat* row = ZELKcmCreateMat(pool.ctx, 1, 7, CM_32S);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->step, 0);
  std::memset(row->data, 2, 28);
  ZELKcmReleaseMat(pool.ctx, &row);

  // Only the header when there is no data.
  cmMat* bare = ZELKcmCreateMatHeader(pool.ctx, 2, 2, CM_8U);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->data, nullptr);
  ZELKcmReleaseMat(pool.ctx, &bare);
  EXPECT_TRUE(pool.pristine());

  EXPECT_EQ(ZELKcmCreateMatHeader(pool.ctx, 2, 2, CM_NONE), nullptr);
  EXPECT_EQ(ZELKcmCreateMatHeader(pool.ctx, 0, 2, CM_8U), nullptr);
  EXPECT_EQ(ZELKcmCreateMat(pool.ctx, 4000, 4000, CM_8U), nullptr);  // no room: nothing kept
  EXPECT_TRUE(pool.pristine());
  EXPECT_EQ(ZELKcmCreateData(pool.ctx, nullptr), CM_STS_BAD_ARG);
}

TEST(CmCreate, ImageDataBelongsToTheImage) {
  Pool pool(64 * 1024);
  cmImage* im = ZELKcmCreateImage(pool.ctx, {5, 3}, CM_DEPTH_8U, 1);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->rowStep, 8);
  EXPECT_EQ(im->data, im->dataOrigin);
  std::memset(im->data, 3, 24);
  EXPECT_EQ(ZELKcmCreateData(pool.ctx, im), CM_STS_BAD_ARG);
  // The cast hands an image to the matrix release, which has to look at the header's type word and
  // not trust the pointer type.
  cmMat* asMat = reinterpret_cast<cmMat*>(im);
  ZELKcmReleaseMat(pool.ctx, &asMat);  // not a matrix: left alone
  EXPECT_NE(asMat, nullptr);
  // Releasing the data keeps the header, so the two go in separate steps here; ZELKcmReleaseImage
  // below does both at once.
  ZELKcmReleaseData(pool.ctx, im);
  EXPECT_EQ(im->data, nullptr);
  EXPECT_EQ(im->dataOrigin, nullptr);
  ZELKcmReleaseImageHeader(pool.ctx, &im);
  EXPECT_EQ(im, nullptr);
  EXPECT_TRUE(pool.pristine());

  cmImage* full = ZELKcmCreateImage(pool.ctx, {16, 16}, CM_DEPTH_32S, 2);
  ASSERT_NE(full, nullptr);
  ZELKcmReleaseImage(pool.ctx, &full);
  EXPECT_EQ(full, nullptr);
  EXPECT_TRUE(pool.pristine());
  EXPECT_EQ(ZELKcmCreateImage(pool.ctx, {3, 3}, 12, 1), nullptr);
  EXPECT_EQ(ZELKcmCreateImage(pool.ctx, {1000, 1000}, CM_DEPTH_8U, 1), nullptr);
  EXPECT_TRUE(pool.pristine());
  ZELKcmReleaseImage(pool.ctx, nullptr);
  // full is null by now, so a second release must do nothing.
  ZELKcmReleaseImage(pool.ctx, &full);
}

}  // namespace
