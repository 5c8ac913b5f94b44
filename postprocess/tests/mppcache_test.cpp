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

  MPP_HANDLE_POOL* pool() { return MdInitHandlePool(mgr_, fnPPHandle_Free, 0); }

  // Each handle is one build of routine 1 (mode 1) of a split handle.
  static int builtHandles() { return fakeBuilds() / 3; }

  KOMG_HMGR mgr_ = nullptr;
  FakeGenerators fake_;
};

MPP_PARAM zeroParams() {
  MPP_PARAM p;
  memset(&p, 0, sizeof(p));
  p.smoothing = 1;
  return p;
}

TEST_F(Cache, EqualRequestsHitForRgbAndYuvSources) {
  for (MCOLORID srcId : {MCOLORID_RGB888, MCOLORID_I420, MCOLORID_NV21, MCOLORID_GRAY8}) {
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
      EXPECT_EQ(src.palette != nullptr, (srcId & 0x40000000u) != 0);
      if (round == 0) first = h;
      EXPECT_EQ(h, first) << std::hex << srcId << " round " << round;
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
  p.orientation = MPP_ORIENT_180;
  MPP_HANDLE* h2 = nullptr;
  ASSERT_EQ(MdPPWrapperCreateEx(mgr_, &w, &dst, &src, &p, &h2), MRC_OK);
  MdPPWrapperDestroy(w);
  EXPECT_EQ(builtHandles(), 2);
  EXPECT_EQ(pool()->handles[0], h1);
  EXPECT_EQ(pool()->handles[1], h2);
}

TEST_F(Cache, LeasedHandlesAreNotShared) {
  MPP_FORMAT dst = {MCOLORID_RGB565, 32, 24, nullptr}, src = {MCOLORID_RGB888, 64, 48, nullptr};
  std::vector<MPP_WRAPPER*> ws;
  std::vector<MPP_HANDLE*> hs;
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
  for (auto* w : ws) MdPPWrapperDestroy(w);
  for (int i = 0; i < MPP_CACHE_SLOTS; ++i) EXPECT_EQ(pool()->inUse[i], 0);
  EXPECT_EQ(builtHandles(), MPP_CACHE_SLOTS + 1);
}

TEST_F(Cache, IndexScanWrapsPastTheLastSlot) {
  MPP_HANDLE_POOL p;
  memset(&p, 0, sizeof(p));
  MPP_HANDLE dummy = {};
  for (auto& h : p.handles) h = &dummy;
  for (auto& u : p.inUse) u = 1;
  p.next = 19;
  p.inUse[7] = 0;
  EXPECT_EQ(GetPPHandleIndex(&p), MRC_OK);
  EXPECT_EQ(p.next, 7);
  p.next = 19;
  p.inUse[3] = 0;  // slots 0 to 18 are looked at in order
  EXPECT_EQ(GetPPHandleIndex(&p), MRC_OK);
  EXPECT_EQ(p.next, 3);
  p.inUse[3] = p.inUse[7] = 1;
  EXPECT_EQ(GetPPHandleIndex(&p), MRC_CACHE_FULL);
  p.next = 40;
  p.inUse[0] = 0;
  EXPECT_EQ(GetPPHandleIndex(&p), MRC_OK);
  EXPECT_EQ(p.next, 0);
}

TEST_F(Cache, FailedBuildLeavesTheSlotEmpty) {
  MPP_FORMAT dst = {0x42000000, 32, 24, nullptr}, src = {MCOLORID_RGB888, 64, 48, nullptr};
  MPP_PARAM p = zeroParams();
  MPP_WRAPPER* w = reinterpret_cast<MPP_WRAPPER*>(1);
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(MdPPWrapperCreateEx(mgr_, &w, &dst, &src, &p, &h), MRC_UNSUPPORTED);
  EXPECT_EQ(w, nullptr);
  MPP_CACHE_KEY zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(pool()->handles[0], nullptr);
  EXPECT_EQ(pool()->inUse[0], 0);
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
  MPP_HANDLE_POOL* p0 = &static_cast<MPP_HANDLE_CACHE*>(cache)->pool[0];
  EXPECT_NE(p0->handles[1], nullptr);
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
  EXPECT_EQ(pool()->keys[w->slot].src.colorID, MCOLORID_I420 | 0x1000u);
  EXPECT_EQ(src.colorID, MCOLORID_I420);
  MdPPWrapperDestroy(w);
}

}  // namespace
