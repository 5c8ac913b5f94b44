/*
 * Checks how conversion handles are cached and leased: a request goes in as two formats and a
 * parameter block, and comes back as a handle held by a wrapper until that wrapper is destroyed.
 * Most tests then look into the pool's handles, keys and inUse arrays to see which slot served the
 * request, and count builds to tell a hit from a miss. The palette test makes its own manager,
 * runs real conversions and compares the pixels. Order matters: a cached handle serves an equal
 * request again once the earlier wrapper is destroyed.
 */
#include "postprocess/mppcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fakegen.h"
#include "platform/mcolor.h"

namespace {

class Cache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KOMG_Create(nullptr, &mgr_), MRC_OK); }
  void TearDown() override { KOMG_Destroy(mgr_); }

  // Asks for pool 0 anew each time instead of keeping a pointer. The tests rely on getting the
  // same pool back, with its slots as the wrapper calls left them.
  MPP_HANDLE_POOL* pool() { return MdInitHandlePool(mgr_, fnPPHandle_Free, 0); }

  // Each handle is one build of routine 1 (mode 1) of a split handle.
  static int builtHandles() { return fakeBuilds() / 3; }

  KOMG_HMGR mgr_ = nullptr;
  // Members are constructed before SetUp and destroyed after TearDown, so the fake spans the
  // manager's whole life, including the release of cached handles.
  FakeGenerators fake_;
};

// The zeroed mode and alpha are requests for defaults: creation writes 256 and 255 back into the
// block. A block that has been through a call therefore differs from a new one, so tests start
// each request from here.
MPP_PARAM zeroParams() {
  MPP_PARAM p;
  memset(&p, 0, sizeof(p));
  p.smoothing = 1;
  return p;
}

TEST_F(Cache, EqualRequestsHitForRgbAndYuvSources) {
  for (MCOLORID srcId : {MCOLORID_RGB888, MCOLORID_I420, MCOLORID_NV21, MCOLORID_GRAY8}) {
    // All four sources share one manager, so the count restarts for each; otherwise the second
    // source would see two handles instead of one.
    fakeBuilds() = 0;
    MPP_HANDLE* first = nullptr;
    for (int round = 0; round < 3; ++round) {
      MPP_FORMAT dst = {MCOLORID_RGB565, 32, 24, nullptr}, src = {srcId, 64, 48, nullptr};
      MPP_PARAM p = zeroParams();
      MPP_WRAPPER* w = nullptr;
      MPP_HANDLE* h = nullptr;
      ASSERT_EQ(MdPPWrapperCreateEx(mgr_, &w, &dst, &src, &p, &h), MRC_OK);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(p.mode, 256);
      EXPECT_EQ(p.level, 0);
      EXPECT_EQ(p.alpha, 255);
      EXPECT_EQ(src.palette, nullptr);  // the caller's format is only read
      if (round == 0) first = h;
      EXPECT_EQ(h, first) << std::hex << srcId << " round " << round;
      // Ends the lease before the next round. Without it the slot would still be in use, and the
      // next equal request would build a second handle.
      MdPPWrapperDestroy(w);
    }
    EXPECT_EQ(builtHandles(), 1) << std::hex << srcId;
  }
}

TEST_F(Cache, DifferentParametersBuildAgain) {
  MPP_FORMAT dst = {MCOLORID_RGB565, 32, 24, nullptr}, src = {MCOLORID_I420, 64, 48, nullptr};
  MPP_PARAM p = zeroParams();
  MPP_WRAPPER* w = nullptr;
  MPP_HANDLE* h1 = nullptr;
  ASSERT_EQ(MdPPWrapperCreateEx(mgr_, &w, &dst, &src, &p, &h1), MRC_OK);
  MdPPWrapperDestroy(w);
  p = zeroParams();
  // Orientation is the one field that differs from the first request, so a second build shows that
  // it takes part in the key.
  p.orientation = MPP_ORIENT_180;
  MPP_HANDLE* h2 = nullptr;
  ASSERT_EQ(MdPPWrapperCreateEx(mgr_, &w, &dst, &src, &p, &h2), MRC_OK);
  MdPPWrapperDestroy(w);
  EXPECT_EQ(builtHandles(), 2);
  EXPECT_EQ(pool()->handles[0], h1);
  // The first handle keeps slot 0 although its lease has ended: a miss takes an empty slot before
  // replacing a cached handle.
  EXPECT_EQ(pool()->handles[1], h2);
}

TEST_F(Cache, LeasedHandlesAreNotShared) {
  MPP_FORMAT dst = {MCOLORID_RGB565, 32, 24, nullptr}, src = {MCOLORID_RGB888, 64, 48, nullptr};
  std::vector<MPP_WRAPPER*> ws;
  std::vector<MPP_HANDLE*> hs;
  // One request more than there are slots, all equal and none released, so the last one finds
  // every slot leased.
  for (int i = 0; i < MPP_CACHE_SLOTS + 1; ++i) {
    MPP_PARAM p = zeroParams();
    MPP_WRAPPER* w = nullptr;
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(MdPPWrapperCreateEx(mgr_, &w, &dst, &src, &p, &h), MRC_OK);
    for (auto* other : hs) EXPECT_NE(other, h);
    ws.push_back(w);
    hs.push_back(h);
  }
  // The 21st lease holds a private handle; the cache keeps its 20.
  EXPECT_EQ(ws.back()->privateHandle, 1);
  for (int i = 0; i < MPP_CACHE_SLOTS; ++i) {
    EXPECT_EQ(pool()->handles[i], hs[i]);
    EXPECT_EQ(pool()->inUse[i], 1);
  }
  // Releases the private handle's wrapper along with the others; afterwards no slot may still be
  // marked in use.
  for (auto* w : ws) MdPPWrapperDestroy(w);
  for (int i = 0; i < MPP_CACHE_SLOTS; ++i) EXPECT_EQ(pool()->inUse[i], 0);
  EXPECT_EQ(builtHandles(), MPP_CACHE_SLOTS + 1);
}

TEST_F(Cache, IndexScanWrapsPastTheLastSlot) {
  MPP_HANDLE_POOL p;
  memset(&p, 0, sizeof(p));
  MPP_HANDLE dummy = {};
  // Every slot gets a handle and is marked in use, so the inUse flags cleared below are the sole
  // reason a slot can be chosen.
  for (auto& h : p.handles) h = &dummy;
  for (auto& u : p.inUse) u = 1;
  // Starting at the last slot forces the scan to wrap: it passes 0 to 6 and stops at 7, which it
  // reports through next.
  p.next = 19;
  p.inUse[7] = 0;
  EXPECT_EQ(GetPPHandleIndex(&p), MRC_OK);
  EXPECT_EQ(p.next, 7);
  p.next = 19;
  p.inUse[3] = 0;  // slots 0 to 18 are looked at in order
  EXPECT_EQ(GetPPHandleIndex(&p), MRC_OK);
  EXPECT_EQ(p.next, 3);
  // Slots 3 and 7 are taken again, so a full round finds nothing and must end with an error
  // instead of looping.
  p.inUse[3] = p.inUse[7] = 1;
  EXPECT_EQ(GetPPHandleIndex(&p), MRC_CACHE_FULL);
  // A start of 40 lies outside the 20 slots; the scan has to come back into range and find slot 0.
  p.next = 40;
  p.inUse[0] = 0;
  EXPECT_EQ(GetPPHandleIndex(&p), MRC_OK);
  EXPECT_EQ(p.next, 0);
}

TEST_F(Cache, FailedBuildLeavesTheSlotEmpty) {
  MPP_FORMAT dst = {0x42000000, 32, 24, nullptr}, src = {MCOLORID_RGB888, 64, 48, nullptr};
  MPP_PARAM p = zeroParams();
  // A non-null start value proves that the failed call itself writes null to the wrapper pointer.
  MPP_WRAPPER* w = reinterpret_cast<MPP_WRAPPER*>(1);
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(MdPPWrapperCreateEx(mgr_, &w, &dst, &src, &p, &h), MRC_UNSUPPORTED);
  EXPECT_EQ(w, nullptr);
  MPP_CACHE_KEY zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(pool()->handles[0], nullptr);
  EXPECT_EQ(pool()->inUse[0], 0);
  // Compares the whole key, padding included, hence the memset of zero above. A key left behind
  // without its handle could match a later equal request.
  EXPECT_EQ(memcmp(&pool()->keys[0], &zero, sizeof(zero)), 0);
}

TEST_F(Cache, BadArguments) {
  MPP_FORMAT dst = {MCOLORID_RGB565, 32, 24, nullptr}, src = {MCOLORID_I420, 64, 48, nullptr};
  MPP_PARAM p = zeroParams();
  MPP_WRAPPER* w = nullptr;
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(MdPPWrapperCreateEx(nullptr, &w, &dst, &src, &p, &h), MRC_INVALID_PARAM);
  EXPECT_EQ(MdPPWrapperCreateEx(mgr_, &w, nullptr, &src, &p, &h), MRC_INVALID_PARAM);
  EXPECT_EQ(MdPPWrapperCreateEx(mgr_, &w, &dst, &src, nullptr, &h), MRC_INVALID_PARAM);
  EXPECT_EQ(MdPPWrapperDestroy(nullptr), MRC_OK);
  EXPECT_EQ(MdInitHandlePool(mgr_, fnPPHandle_Free, 2), nullptr);
  EXPECT_EQ(GetHandleFormType(nullptr, 0), nullptr);
}

TEST_F(Cache, ReservedSlotAndCleanup) {
  MPP_WRAPPER* w = nullptr;
  ASSERT_EQ(MdPPWrapperCreate(mgr_, &w), MRC_OK);
  MPP_HANDLE** word = nullptr;
  ASSERT_EQ(MdPPWrapperGetPPAddress(w, &word), MRC_OK);
  // The address is that of the slot's own word in the pool, not of a copy, so a handle written
  // through it lands in the cache.
  EXPECT_EQ(word, &pool()->handles[w->slot]);
  EXPECT_EQ(pool()->inUse[w->slot], 1);
  MdPPWrapperDestroy(w);
  // Emptying the cache destroys its handles once and clears the callback.
  MPP_FORMAT dst = {MCOLORID_RGB565, 32, 24, nullptr}, src = {MCOLORID_RGB888, 64, 48, nullptr};
  MPP_PARAM p = zeroParams();
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MdPPWrapperCreateEx(mgr_, &w, &dst, &src, &p, &h), MRC_OK);
  MdPPWrapperDestroy(w);
  void* cache = nullptr;
  ASSERT_EQ(KOMG_GetGlobalDataPtr(mgr_, KOMG_GDID_PP_HANDLE_CACHE, &cache, sizeof(MPP_HANDLE_CACHE)), MRC_OK);
  // Reads the pool from the manager's data, because pool() would pass the free callback in again
  // just before the test expects it to be null.
  MPP_HANDLE_POOL* p0 = &static_cast<MPP_HANDLE_CACHE*>(cache)->pool[0];
  // The build is expected in slot 1: the reservation above used up a turn, though it was released
  // without a handle.
  EXPECT_NE(p0->handles[1], nullptr);
  // p0 is read after this call, so emptying must leave the cache structure itself allocated.
  fnFreeDCodeHandle(cache);
  for (auto* hh : p0->handles) EXPECT_EQ(hh, nullptr);
  EXPECT_EQ(p0->freeCallback, nullptr);
}

TEST_F(Cache, RangeOverride) {
  const int32_t enable = 1, range = 0x1000;
  KOMG_SetGlobalData(mgr_, KOMG_GDID_YUV_RANGE_ENABLE, &enable, 4);
  KOMG_SetGlobalData(mgr_, KOMG_GDID_YUV_RANGE, &range, 4);
  const MPP_FORMAT dst = {MCOLORID_RGB565, 32, 24, nullptr}, src = {MCOLORID_I420, 64, 48, nullptr};
  MPP_PARAM p = zeroParams();
  MPP_WRAPPER* w = nullptr;
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MdPPWrapperCreateEx_Plus(mgr_, &w, &dst, &src, &p, &h), MRC_OK);
  // The range bit goes into the key, so requests made under different overrides do not share a
  // handle. The const source format keeps its plain id.
  EXPECT_EQ(pool()->keys[w->slot].src.colorID, MCOLORID_I420 | 0x1000u);
  EXPECT_EQ(src.colorID, MCOLORID_I420);
  MdPPWrapperDestroy(w);
}

// Palette sources through the cache with the real generators: every index
// takes its own entry of the caller's palette (all 256 of an 8-bit source),
// the key follows the palette's contents, not its address, and the caller's
// format never points at memory the wrapper frees.
struct PaletteRun {
  std::vector<uint32_t> out;
  MPP_HANDLE* handle = nullptr;
};

// Returns an empty out when creation fails. ASSERT macros need a void function, so callers check
// the size before indexing. The returned handle serves for comparison after its wrapper is gone.
PaletteRun convertIndexed(KOMG_HMGR mgr, MCOLORID id, int32_t w, int32_t h, const std::vector<uint8_t>& idx,
                          int32_t pitch, const uint32_t* palette) {
  PaletteRun run;
  MPP_FORMAT dst = {MCOLORID_XRGB8888, w, h, nullptr}, src = {id, w, h, palette};
  MPP_PARAM p = zeroParams();
  MPP_WRAPPER* wr = nullptr;
  EXPECT_EQ(MdPPWrapperCreateEx(mgr, &wr, &dst, &src, &p, &run.handle), MRC_OK);
  if (!wr) return run;
  EXPECT_EQ(src.palette, palette);
  // Heap buffers of exactly the picture's size, so the sanitizer sees any
  // read or write past them.
  auto* in = new uint8_t[idx.size()];
  memcpy(in, idx.data(), idx.size());
  auto* o = new uint32_t[static_cast<size_t>(w) * h];
  uint8_t* dp[3] = {reinterpret_cast<uint8_t*>(o), nullptr, nullptr};
  uint8_t* sp[3] = {in, nullptr, nullptr};
  const int32_t dpitch[3] = {w * 4, 0, 0}, spitch[3] = {pitch, 0, 0};
  EXPECT_EQ(MPProcess(run.handle, dp, nullptr, dpitch, sp, spitch), MRC_OK);
  run.out.assign(o, o + static_cast<size_t>(w) * h);
  delete[] in;
  delete[] o;
  MdPPWrapperDestroy(wr);
  EXPECT_EQ(src.palette, palette);
  return run;
}

// The leftmost pixel sits in the highest bits. With 4 bits and x = 3, the byte is number 1 of the
// row and the shift 8 - 4 - 4 = 0, giving its low half.
uint32_t indexAt(const std::vector<uint8_t>& idx, int32_t pitch, int32_t bits, int32_t x, int32_t y) {
  const int32_t perByte = 8 / bits, b = idx[static_cast<size_t>(y) * pitch + x / perByte];
  return static_cast<uint32_t>(b >> (8 - bits - (x % perByte) * bits)) & ((1u << bits) - 1);
}

TEST(CachePalette, EveryIndexTakesTheCallersEntry) {
  KOMG_HMGR mgr = nullptr;
  ASSERT_EQ(KOMG_Create(nullptr, &mgr), MRC_OK);
  const struct {
    MCOLORID id;
    int32_t bits;
  } kinds[] = {{MCOLORID_INDEX8, 8}, {MCOLORID_INDEX4, 4}, {MCOLORID_INDEX1, 1}};
  for (const auto& k : kinds) {
    // Rows round up to whole bytes: 37 pixels take 37, 19 or 5 bytes at 8, 4 or 1 bits, so the
    // last byte is partly unused at 4 and 1 bits.
    const int32_t w = 37, h = 21, pitch = (w * k.bits + 7) / 8;
    std::vector<uint8_t> idx(static_cast<size_t>(pitch) * h);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(i * 2654435761u >> 23);
    std::vector<uint32_t> pal(1u << k.bits);
    // The odd multiplier keeps the entries distinct in their low 24 bits, so a wrong index shows
    // as a wrong colour. The top byte stays clear and the output must fill it with 0xFF.
    for (size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<uint32_t>(i * 0x9E3779B1u) & 0xFFFFFF;
    const PaletteRun a = convertIndexed(mgr, k.id, w, h, idx, pitch, pal.data());
    ASSERT_EQ(a.out.size(), static_cast<size_t>(w) * h);
    int wrong = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        wrong += a.out[static_cast<size_t>(y) * w + x] != (0xFF000000u | pal[indexAt(idx, pitch, k.bits, x, y)]);
    EXPECT_EQ(wrong, 0) << std::hex << k.id;
    // The same contents at another address hit the cache ...
    std::vector<uint32_t> copy = pal;
    const PaletteRun b = convertIndexed(mgr, k.id, w, h, idx, pitch, copy.data());
    EXPECT_EQ(b.handle, a.handle) << std::hex << k.id;
    EXPECT_EQ(b.out, a.out);
    // ... and the last entry changed in place builds again.
    copy.back() ^= 0x808080;
    const PaletteRun c = convertIndexed(mgr, k.id, w, h, idx, pitch, copy.data());
    EXPECT_NE(c.handle, a.handle) << std::hex << k.id;
    wrong = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        wrong += c.out[static_cast<size_t>(y) * w + x] != (0xFF000000u | copy[indexAt(idx, pitch, k.bits, x, y)]);
    EXPECT_EQ(wrong, 0) << std::hex << k.id;
  }
  // A 1-bit source given no palette converts white and black.
  const int32_t w = 9, h = 3, pitch = 2;
  // Nine pixels need two bytes a row, the ninth being the top bit of the second. Row 0 reads
  // 1,0,1,0,0,1,0,1,1, where 1 is black and 0 white.
  const std::vector<uint8_t> idx = {0xA5, 0x80, 0x0F, 0x00, 0xFF, 0x80};
  const PaletteRun d = convertIndexed(mgr, MCOLORID_INDEX1, w, h, idx, pitch, nullptr);
  ASSERT_EQ(d.out.size(), static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      EXPECT_EQ(d.out[static_cast<size_t>(y) * w + x], indexAt(idx, pitch, 1, x, y) ? 0xFF000000u : 0xFFFFFFFFu)
          << x << "," << y;
  KOMG_Destroy(mgr);
}

}  // namespace
