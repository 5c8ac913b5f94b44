/*
 * Checks the generated prologue by running it and looking at what it left behind. The fixture puts
 * probeGenerator in place of the real generators, so MPPCreate builds a probe and MPProcess runs
 * it; the probe copies its stack frame and registers to g_dump, where the tests compare them with
 * hand-computed positions, pointers and advances. The flag and row globals have to be set before
 * MPPCreate, because the generator reads them while building, and g_frame is filled at the same
 * moment.
 */
#include "postprocess/ezudyncode.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/mcolor.h"
#include "postprocess/mppgen.h"

namespace {

// What the generated probe saw: its frame, then r0-r5 and lr after the
// prologue.
uint32_t g_dump[64 + 7];
int32_t g_srcFlags, g_dstFlags, g_rows;
MDYN_FRAME g_frame;

MRESULT probeGenerator(MPP_CONVERT_CONTEXT* ctx) {
  MDYN_GENSTATE g = {&ctx->emitter, 3, 3, 0, 0, g_rows, 0, 0};
  memset(&ctx->emitter, 0, sizeof(ctx->emitter));
  ctx->emitter.cond = MDYN_AL;
  // The frame layout is fixed before either pass, so both use the same offsets; the copy in
  // g_frame lets the tests find the slots later.
  MInitStackBilinear(ctx, g_srcFlags, g_dstFlags);
  g_frame = *MDynFrame(ctx);
  // g_dump has room for 64 frame words, so the frame must not exceed 256 bytes.
  const int32_t words = MDynFrame(ctx)->size / 4;
  auto emitAll = [&]() {
    MDYN_EMITTER* em = g.em;
    MInitPara(ctx, &g, g_srcFlags, g_dstFlags);
    // r12 and r9 carry the copying, so r0 to r5 and lr are still as the prologue left them when
    // they are stored behind the frame.
    MMoveConst(12, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_dump)), em);
    for (int32_t k = 0; k < words; ++k) {
      MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, 4 * k, em);
      MDynLSIOEx2(MDYN_STR, 9, 12, 4 * k, em);
    }
    const int32_t regs[7] = {0, 1, 2, 3, 4, 5, MDYN_LR};
    for (int32_t i = 0; i < 7; ++i) MDynLSIOEx2(MDYN_STR, regs[i], 12, 4 * (words + i), em);
    MDynEpilogue(ctx, &g);
  };
  // Sizing pass: write is still null after the memset, so this only counts words.
  emitAll();
  const uint32_t bytes = static_cast<uint32_t>(ctx->emitter.count) * 4;
  ctx->r.code = MCodeAlloc(bytes);
  if (!ctx->r.code) return -1;
  ctx->emitter.write = static_cast<uint32_t*>(MCodeLock(ctx->r.code, bytes));
  if (!ctx->emitter.write) return -2;
  ctx->emitter.count = 0;
  ctx->r.entry = ctx->emitter.write;
  emitAll();
  return MCodeUnlock(ctx->r.code) == 0 ? MRC_OK : -2;
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < static_cast<int>(MppGen::Count); ++i) {
      saved_[i] = MppGenerators()[i];
      // Whichever generator MPPCreate picks, it gets the probe. TearDown puts the old entries back
      // because the table outlives the test.
      MppGenerators()[i] = probeGenerator;
    }
    // A slot the probe did not write reads 0xEEEEEEEE.
    memset(g_dump, 0xEE, sizeof(g_dump));
  }
  void TearDown() override {
    for (int i = 0; i < static_cast<int>(MppGen::Count); ++i) MppGenerators()[i] = saved_[i];
  }
  // offset is in bytes within the frame; i counts words from there.
  uint32_t slot(int32_t offset, int32_t i = 0) { return g_dump[offset / 4 + i]; }
  // The registers follow the frame in the order r0 to r5, then lr as the seventh word.
  uint32_t reg(int32_t r) { return g_dump[g_frame.size / 4 + (r == MDYN_LR ? 6 : r)]; }
  MPP_GENERATOR saved_[static_cast<int>(MppGen::Count)];
};

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST_F(Frame, ScaledPrologueStartsPositionsAndRowAdvances) {
  g_srcFlags = MDYN_SRC_SCALED | MDYN_SRC_PTRS | MDYN_SRC_PITCHES;
  g_dstFlags = MDYN_DST_RECT | MDYN_DST_PTRS | MDYN_DST_PITCHES | MDYN_DST_ADVANCE;
  g_rows = 2;
  // I420 40x30 into I420 20x16: steps 0x20000 and 0x1E000.
  const MPP_FORMAT dst = {MCOLORID_I420, 20, 16, nullptr}, src = {MCOLORID_I420, 40, 32, nullptr};
  MPP_PARAM p;
  memset(&p, 0, sizeof(p));
  p.smoothing = 1;
  p.mode = MPP_MODE_PIXEL;
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), MRC_OK);
  static uint8_t dplanes[3][1024], splanes[3][4096];
  uint8_t* d[3] = {dplanes[0], dplanes[1], dplanes[2]};
  uint8_t* s[3] = {splanes[0], splanes[1], splanes[2]};
  // U and V have different pitches, so swapped planes show up in the expected values.
  const int32_t dp[3] = {24, 12, 16}, sp[3] = {40, 20, 24};
  const MRECT rect = {4, 2, 12, 10};
  ASSERT_EQ(MPProcess(h, d, &rect, dp, s, sp), MRC_OK);
  const MDYN_FRAME& f = g_frame;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<int32_t>(slot(f.rect, i)), (&rect.left)[i]);
  EXPECT_EQ(slot(f.rect, 4), 12u);
  EXPECT_EQ(slot(f.curRow), 2u);
  // One step before the first sample: (4 - 0) x 2.0 - 2.0, (2 - 0) x 2.0 - 2.0.
  EXPECT_EQ(slot(f.xStart), 3u * 0x20000u);
  EXPECT_EQ(slot(f.yPos), 1u * 0x20000u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<int32_t>(slot(f.dstPitch, i)), dp[i]);
    EXPECT_EQ(static_cast<int32_t>(slot(f.srcPitch, i)), sp[i]);
    EXPECT_EQ(slot(f.srcBase, i), addr(s[i]));
  }
  // Destination pointers at the rectangle's corner; two rows per group.
  EXPECT_EQ(slot(f.dstPtr, 0), addr(d[0] + 2 * 24 + 4));
  // Chroma is halved in both directions: row 2, column 4 becomes row 1, column 2.
  EXPECT_EQ(slot(f.dstPtr, 1), addr(d[1] + 1 * 12 + 2));
  EXPECT_EQ(slot(f.dstPtr, 2), addr(d[2] + 1 * 16 + 2));
  // Two luma rows of 24 less the 8 bytes written give 40, the way from the end of one row group to
  // the start of the next; chroma moves one row, 12 - 4 = 8.
  EXPECT_EQ(static_cast<int32_t>(slot(f.dstAdvance, 0)), 2 * 24 - 8);
  EXPECT_EQ(static_cast<int32_t>(slot(f.dstAdvance, 1)), 12 - 4);
  EXPECT_EQ(static_cast<int32_t>(slot(f.dstAdvance, 2)), 16 - 4);
  EXPECT_EQ(reg(0), addr(s[0]));
  EXPECT_EQ(reg(3), addr(d[0] + 2 * 24 + 4));
  EXPECT_EQ(reg(MDYN_LR), 8u);
  MPPDestroy(h);
}

TEST_F(Frame, UnscaledPrologueMovesSourceToTheCorner) {
  g_srcFlags = MDYN_SRC_PTRS | MDYN_SRC_PITCHES | MDYN_SRC_ADVANCE | MDYN_SRC_CORNER;
  g_dstFlags = MDYN_DST_RECT | MDYN_DST_PITCHES | MDYN_DST_ADVANCE;
  g_rows = 2;
  const MPP_FORMAT dst = {MCOLORID_I420, 20, 16, nullptr}, src = {MCOLORID_I420, 20, 16, nullptr};
  MPP_PARAM p;
  memset(&p, 0, sizeof(p));
  p.smoothing = 1;
  p.mode = MPP_MODE_PIXEL;
  p.srcOffsetX = 6;
  p.srcOffsetY = 4;
  p.dstOffsetX = 2;
  p.dstOffsetY = 2;
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), MRC_OK);
  static uint8_t dplanes[3][2048], splanes[3][4096];
  uint8_t* d[3] = {dplanes[0], dplanes[1], dplanes[2]};
  uint8_t* s[3] = {splanes[0], splanes[1], splanes[2]};
  const int32_t dp[3] = {24, 12, 12}, sp[3] = {32, 16, 20};
  const MRECT rect = {4, 6, 10, 12};
  ASSERT_EQ(MPProcess(h, d, &rect, dp, s, sp), MRC_OK);
  const MDYN_FRAME& f = g_frame;
  // Source corner: column 4 - (2 - 6) = 8, row 6 - (2 - 4) = 8.
  EXPECT_EQ(slot(f.srcBase, 0), addr(s[0] + 8 * 32 + 8));
  EXPECT_EQ(slot(f.srcBase, 1), addr(s[1] + 4 * 16 + 4));
  EXPECT_EQ(slot(f.srcBase, 2), addr(s[2] + 4 * 20 + 4));
  // Two rows of 32 less 6 pixels make 58 bytes to the next group; chroma has one row and 3 pixels,
  // 16 - 3 = 13.
  EXPECT_EQ(static_cast<int32_t>(slot(f.srcNext0, 0)), 2 * 32 - 6);
  EXPECT_EQ(static_cast<int32_t>(slot(f.srcNext0, 1)), 16 - 3);
  EXPECT_EQ(static_cast<int32_t>(slot(f.srcNext0, 2)), 20 - 3);
  EXPECT_EQ(static_cast<int32_t>(slot(f.dstAdvance, 0)), 2 * 24 - 6);
  EXPECT_EQ(reg(1), addr(s[1] + 4 * 16 + 4));
  EXPECT_EQ(reg(MDYN_LR), 6u);
  MPPDestroy(h);
}

TEST_F(Frame, TransposedDestinationAdvancesAlongTheRow) {
  g_srcFlags = MDYN_SRC_SCALED | MDYN_SRC_PTRS | MDYN_SRC_PITCHES;
  g_dstFlags = MDYN_DST_RECT | MDYN_DST_PITCHES | MDYN_DST_ADVANCE;
  g_rows = 2;
  for (int32_t orientation : {1, 3}) {
    const MPP_FORMAT dst = {MCOLORID_RGB565, 16, 20, nullptr}, src = {MCOLORID_RGB888, 20, 16, nullptr};
    MPP_PARAM p;
    memset(&p, 0, sizeof(p));
    p.smoothing = 1;
    p.mode = MPP_MODE_PIXEL;
    p.orientation = orientation;
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), MRC_OK);
    static uint8_t dbuf[4096], sbuf[4096];
    uint8_t* d[3] = {dbuf, nullptr, nullptr};
    uint8_t* s[3] = {sbuf, nullptr, nullptr};
    const int32_t dp[3] = {40, 0, 0}, sp[3] = {60, 0, 0};
    const MRECT rect = {0, 0, 16, 6};  // six destination rows: one band
    // One band means one run of the probe; a further run would overwrite g_dump.
    ASSERT_EQ(MPProcess(h, d, &rect, dp, s, sp), MRC_OK);
    // The routine's rows run along destination columns: two rows move
    // 2 x (+-2) bytes, minus the width (6 destination rows) of pitches.
    const int32_t step = orientation == 3 ? -2 : 2;
    // A routine row walks 6 pitches down, so the advance undoes 240 bytes and steps two pixels
    // sideways: 4 - 240 = -236 for orientation 1, -4 - 240 = -244 for orientation 3.
    EXPECT_EQ(static_cast<int32_t>(slot(g_frame.dstAdvance, 0)), 2 * step - 6 * 40) << orientation;
    MPPDestroy(h);
  }
}

}  // namespace
