/*
 * Checks a component manager from creation to teardown: registering factories under numeric
 * identifiers, listing and creating components, keeping copies of keyed data blocks, and passing
 * work to a plug-in object. The tests pin exact result codes, so a call's failure value is checked
 * as strictly as its success. Factories, the cleanup hook and the plug-in callbacks report through
 * globals here, and a test resets a counter before the step it measures. Where a manager is built
 * on a pool, the pool's memory has to outlive it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/komg.h"
#include "platform/mmem.h"

namespace {

// A failed ASSERT returns from the test at once, so the destructor is what releases the manager on
// that path. A test that destroys the manager itself must set m back to null, or it would be
// destroyed twice.
struct MgrGuard {
  KOMG_HMGR m = nullptr;
  ~MgrGuard() {
    if (m) KOMG_Destroy(m);
  }
};

// Walks a whole enumeration and copies the records out. It uses EXPECT throughout because the
// ASSERT macros need a function returning void. Result 5 marks the normal end of the list; another
// non-zero code also stops the loop but then fails the check after it.
std::vector<KOMG_COMPONENT_INFO> s_Enumerate(KOMG_HMGR m) {
  std::vector<KOMG_COMPONENT_INFO> out;
  MHandle cur = nullptr;
  EXPECT_EQ(KOMG_EnumComponentStart(m, &cur), 0);
  KOMG_COMPONENT_INFO info{};
  MRESULT r;
  while ((r = KOMG_EnumComponentNext(m, cur, &info)) == 0) out.push_back(info);
  EXPECT_EQ(r, 5);
  EXPECT_EQ(KOMG_EnumComponentNext(m, cur, &info), 5);  // stays at the end
  EXPECT_EQ(KOMG_EnumComponentEnd(m, cur), 0);
  return out;
}

std::vector<uint32_t> s_Ids(KOMG_HMGR m) {
  std::vector<uint32_t> ids;
  for (const KOMG_COMPONENT_INFO& i : s_Enumerate(m)) ids.push_back(i.id);
  return ids;
}

// Factories that record their calls.
int g_factoryCalls = 0;
KOMG_HMGR g_factoryMgr = nullptr;
// Only the address matters: it serves as the object s_GoodFactory hands out and as a recognisable
// non-null value for output pointers.
int g_object = 0;
MRESULT s_GoodFactory(KOMG_HMGR m, void** obj) {
  ++g_factoryCalls;
  g_factoryMgr = m;
  *obj = &g_object;
  return 0;
}
// Returns an unusual code so that a caller can tell the factory's own result from the small codes
// the manager produces itself.
MRESULT s_FailingFactory(KOMG_HMGR, void** obj) {
  ++g_factoryCalls;
  *obj = nullptr;
  return 0x1234;
}

TEST(Komg, NewManagerHoldsOnlyThePlugInManager) {
  MgrGuard g;
  ASSERT_EQ(KOMG_Create(nullptr, &g.m), 0);
  const auto all = s_Enumerate(g.m);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, 0x81000010u);
  EXPECT_EQ(all[0].type, 288u);
  EXPECT_EQ(all[0].subtype, 272u);
  EXPECT_EQ(all[0].priority, 3u);
  // The pointer starts out non-null so that the null check proves the failed call cleared it. The
  // built-in entry is listed but gives 3 on creation, while an unknown identifier such as 42 gives
  // 1.
  void* obj = &g_object;
  EXPECT_EQ(KOMG_CreateComponent(g.m, KOMG_ID_PLUGIN_MGR, &obj), 3);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(KOMG_CreateComponent(g.m, 42, &obj), 1);
  KOMG_COMPONENT_INFO info{};
  EXPECT_EQ(KOMG_GetComponentInfo(g.m, 42, &info), 1);
  EXPECT_EQ(KOMG_Create(nullptr, nullptr), 2);
  EXPECT_EQ(KOMG_Destroy(nullptr), 2);
}

TEST(Komg, RegistryKeepsUnsignedIdentifierOrder) {
  MgrGuard g;
  ASSERT_EQ(KOMG_Create(nullptr, &g.m), 0);
  ASSERT_EQ(KOMG_RegisterEx(g.m, 2, 10, 20, 30, s_GoodFactory), 0);
  ASSERT_EQ(KOMG_RegisterEx(g.m, 1, 11, 21, 31, s_GoodFactory), 0);
  // This identifier and KOMG_ID_PLUGIN_MGR have the top bit set. Compared as signed numbers they
  // would be negative and sort before 1 and 2.
  ASSERT_EQ(KOMG_RegisterEx(g.m, 0x90000000u, 12, 22, 32, s_GoodFactory), 0);
  EXPECT_EQ(s_Ids(g.m), (std::vector<uint32_t>{1, 2, KOMG_ID_PLUGIN_MGR, 0x90000000u}));
  // Records carry their own type, subtype and priority; the registration
  // number counts the attempts that passed the duplicate test.
  const auto all = s_Enumerate(g.m);
  EXPECT_EQ(all[0].type, 11u);
  EXPECT_EQ(all[0].subtype, 21u);
  EXPECT_EQ(all[0].priority, 31u);
  EXPECT_EQ(all[3].priority, 32u);
  EXPECT_EQ(KOMG_RegisterEx(g.m, 2, 99, 99, 99, s_FailingFactory), 5);
  EXPECT_EQ(KOMG_RegisterEx(g.m, KOMG_ID_PLUGIN_MGR, 1, 1, 1, s_GoodFactory), 5);
  ASSERT_EQ(KOMG_RegisterEx(g.m, 7, 0, 0, 0, s_GoodFactory), 0);
  // Reads the record array directly, which relies on the records lying next to each other in
  // identifier order. Numbers follow registration, not position: the built-in entry is 0, then 2,
  // 1 and 0x90000000 get 1 to 3. The two refused duplicates use up no number, so 7 gets 4.
  const auto* recs = static_cast<const KOMG_COMPONENT_REC*>(g.m->components->buffer);
  const std::vector<std::pair<uint32_t, int32_t>> want = {
      {1, 2}, {2, 1}, {7, 4}, {KOMG_ID_PLUGIN_MGR, 0}, {0x90000000u, 3}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(recs[i].id, want[i].first);
    EXPECT_EQ(recs[i].regNumber, want[i].second) << i;
  }
  KOMG_COMPONENT_INFO info{};
  ASSERT_EQ(KOMG_GetComponentInfo(g.m, 2, &info), 0);
  EXPECT_EQ(info.type, 10u);  // the duplicate changed nothing
  EXPECT_EQ(KOMG_RegisterEx(nullptr, 3, 0, 0, 0, s_GoodFactory), 2);
  EXPECT_EQ(KOMG_RegisterEx(g.m, 3, 0, 0, 0, nullptr), 2);
  EXPECT_EQ(KOMG_GetComponentInfo(g.m, 2, nullptr), 2);
}

TEST(Komg, ManyRegistrationsEnumerateSortedOverAPool) {
  // Declared before the guard because locals are destroyed in reverse order: if an ASSERT ends the
  // test early, the manager is destroyed while its pool memory still exists.
  std::vector<uint8_t> mem(256 * 1024);
  MHandle pool = MMemMgrCreate(mem.data(), static_cast<uint32_t>(mem.size()));
  ASSERT_NE(pool, nullptr);
  MgrGuard g;
  ASSERT_EQ(KOMG_Create(pool, &g.m), 0);
  std::mt19937 rng(5);
  std::vector<uint32_t> model{KOMG_ID_PLUGIN_MGR};
  for (int i = 0; i < 300; ++i) {
    // About a third of the identifiers come from 0 to 63, which makes duplicates likely, and the
    // rest span the full 32 bits. The fixed seed repeats the same sequence on each run.
    const uint32_t id = rng() % 3 == 0 ? rng() % 64 : rng();
    const bool dup = std::find(model.begin(), model.end(), id) != model.end();
    // Type, subtype and priority are derived from the identifier, so a record that got separated
    // from its identifier while others were inserted would show up below.
    ASSERT_EQ(KOMG_RegisterEx(g.m, id, id ^ 1, id ^ 2, id ^ 3, s_GoodFactory), dup ? 5 : 0);
    if (!dup) model.push_back(id);
  }
  std::sort(model.begin(), model.end());
  const auto all = s_Enumerate(g.m);
  ASSERT_EQ(all.size(), model.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, model[i]);
    // The built-in record has its own subtype, 272, and does not follow the id ^ 2 pattern.
    if (all[i].id != KOMG_ID_PLUGIN_MGR) {
      EXPECT_EQ(all[i].subtype, model[i] ^ 2);
    }
  }
  for (int i = 0; i < 40; ++i) {
    const uint32_t key = 0x50000000u + static_cast<uint32_t>(i);
    const char v = static_cast<char>('a' + i % 26);
    // Sizes run from 1 to 274 bytes (1 + 39 * 7), mostly not multiples of 4, so teardown has to
    // return blocks of many different sizes.
    std::string data(1 + i * 7, v);
    ASSERT_EQ(KOMG_SetGlobalData(g.m, key, data.data(), static_cast<int32_t>(data.size())), 0);
  }
  ASSERT_EQ(KOMG_Destroy(g.m), 0);
  // Cleared because the guard would otherwise destroy the manager a second time.
  g.m = nullptr;
  // Everything went back to the pool.
  const auto* hdr = static_cast<const MMEMPOOL*>(pool);
  EXPECT_EQ(hdr->bumpStart, 0u);
  EXPECT_EQ(hdr->freeHeadUnits, 0u);
}

TEST(Komg, CreateComponentPassesTheFactoryResult) {
  MgrGuard g;
  ASSERT_EQ(KOMG_Create(nullptr, &g.m), 0);
  ASSERT_EQ(KOMG_RegisterEx(g.m, 0x81001202, 0x1000000, 2, 3, s_GoodFactory), 0);
  ASSERT_EQ(KOMG_RegisterEx(g.m, 0x81002202, 0x2000000, 2, 3, s_FailingFactory), 0);
  ASSERT_EQ(KOMG_RegisterEx(g.m, 0x81001301, 0x1000000, 3, 5, s_FailingFactory), 0);
  // Lookup by type and subtype, the way the codec layer finds a decoder.
  std::vector<uint32_t> found;
  for (const KOMG_COMPONENT_INFO& i : s_Enumerate(g.m))
    if (i.type == 0x1000000 && i.subtype == 2) found.push_back(i.id);
  EXPECT_EQ(found, std::vector<uint32_t>{0x81001202});
  found.clear();
  for (const KOMG_COMPONENT_INFO& i : s_Enumerate(g.m))
    if (i.type == 0x1000000) found.push_back(i.id);
  EXPECT_EQ(found, (std::vector<uint32_t>{0x81001202, 0x81001301}));
  KOMG_COMPONENT_INFO info{};
  ASSERT_EQ(KOMG_GetComponentInfo(g.m, 0x81001301, &info), 0);
  EXPECT_TRUE(info.id == 0x81001301 && info.type == 0x1000000 && info.subtype == 3 && info.priority == 5);

  g_factoryCalls = 0;
  void* obj = nullptr;
  EXPECT_EQ(KOMG_CreateComponent(g.m, 0x81001202, &obj), 0);
  EXPECT_EQ(obj, &g_object);
  EXPECT_EQ(g_factoryMgr, g.m);
  // The factory's own code comes back unchanged, not mapped to one of the manager's codes.
  EXPECT_EQ(KOMG_CreateComponent(g.m, 0x81002202, &obj), 0x1234);
  EXPECT_EQ(g_factoryCalls, 2);
  EXPECT_EQ(KOMG_CreateComponent(g.m, 0x81003202, &obj), 1);
  EXPECT_EQ(KOMG_CreateComponent(nullptr, 0x81001202, &obj), 2);
  EXPECT_EQ(KOMG_CreateComponent(g.m, 0x81001202, nullptr), 2);
  // Still 2: the unknown identifier and the null arguments were turned down before a factory ran.
  EXPECT_EQ(g_factoryCalls, 2);
  // Unregistering takes the component away.
  EXPECT_EQ(KOMG_CMgrUnregister(g.m, 0x81001202), 0);
  // A missing component is reported as 5 here but as 1 by KOMG_CreateComponent, so the codes are
  // not interchangeable between calls.
  EXPECT_EQ(KOMG_CMgrUnregister(g.m, 0x81001202), 5);
  EXPECT_EQ(KOMG_CreateComponent(g.m, 0x81001202, &obj), 1);
}

TEST(KomgGlobalData, SetGetResizeAndRemove) {
  MgrGuard g;
  ASSERT_EQ(KOMG_Create(nullptr, &g.m), 0);
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t four[4] = {9, 10, 11, 12};
  uint8_t buf[16];
  EXPECT_EQ(KOMG_GetGlobalData(g.m, 0x92000010, buf, 16), 1);
  ASSERT_EQ(KOMG_SetGlobalData(g.m, 0x92000010, eight, 8), 0);
  void* stored = nullptr;
  ASSERT_EQ(KOMG_GetGlobalDataPtr(g.m, 0x92000010, &stored, 8), 0);
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, static_cast<const void*>(eight));  // a copy
  EXPECT_EQ(memcmp(stored, eight, 8), 0);

  // A smaller block overwrites in place and from then on is 4 bytes long:
  // the old tail is no longer part of it.
  ASSERT_EQ(KOMG_SetGlobalData(g.m, 0x92000010, four, 4), 0);
  // The filler byte shows how far the read writes. Asking for 8 bytes of a 4-byte block succeeds
  // and fills only the first 4, so buf[4] keeps 0xEE.
  memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(KOMG_GetGlobalData(g.m, 0x92000010, buf, 8), 0);
  EXPECT_EQ(memcmp(buf, four, 4), 0);
  EXPECT_EQ(buf[4], 0xEE);
  memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(KOMG_GetGlobalData(g.m, 0x92000010, buf, 4), 0);
  EXPECT_EQ(memcmp(buf, four, 4), 0);
  // A buffer smaller than the block is an error, 9, and not a shortened copy.
  EXPECT_EQ(KOMG_GetGlobalData(g.m, 0x92000010, buf, 3), 9);
  void* again = nullptr;
  ASSERT_EQ(KOMG_GetGlobalDataPtr(g.m, 0x92000010, &again, 4), 0);
  EXPECT_EQ(again, stored);  // same block

  // A larger block replaces the record.
  ASSERT_EQ(KOMG_SetGlobalData(g.m, 0x92000010, eight, 8), 0);
  // Failing with 7 shows that the recorded length went back up to 8 along with the contents.
  EXPECT_EQ(KOMG_GetGlobalData(g.m, 0x92000010, buf, 7), 9);
  ASSERT_EQ(KOMG_GetGlobalData(g.m, 0x92000010, buf, 8), 0);
  EXPECT_EQ(memcmp(buf, eight, 8), 0);
  void* ptr = &g_object;
  // Unlike KOMG_GetGlobalData, the pointer form returns 0 when the stated size is too small. A
  // caller can notice it only by the untouched pointer, so it should set the pointer to a known
  // value first.
  EXPECT_EQ(KOMG_GetGlobalDataPtr(g.m, 0x92000010, &ptr, 7), 0);
  EXPECT_EQ(ptr, &g_object);  // smaller size: left as it was
  ASSERT_EQ(KOMG_GetGlobalDataPtr(g.m, 0x92000010, &ptr, 100), 0);
  EXPECT_EQ(memcmp(ptr, eight, 8), 0);

  // Odd sizes; several identifiers.
  const char text[] = "abcde";
  // Six bytes are the five letters plus the terminator, which is why the string comparison below
  // works.
  ASSERT_EQ(KOMG_SetGlobalData(g.m, 0x80000003, text, 6), 0);
  ASSERT_EQ(KOMG_SetGlobalData(g.m, 0x92000011, four, 1), 0);
  char tbuf[8] = {};
  ASSERT_EQ(KOMG_GetGlobalData(g.m, 0x80000003, tbuf, 8), 0);
  EXPECT_STREQ(tbuf, "abcde");

  EXPECT_EQ(KOMG_RemoveGlobalData(g.m, 0x92000010), 0);
  EXPECT_EQ(KOMG_RemoveGlobalData(g.m, 0x92000010), 1);
  EXPECT_EQ(KOMG_GetGlobalData(g.m, 0x92000010, buf, 16), 1);
  EXPECT_EQ(KOMG_GetGlobalDataPtr(g.m, 0x92000010, &ptr, 16), 1);
  ASSERT_EQ(KOMG_GetGlobalData(g.m, 0x92000011, buf, 1), 0);
  EXPECT_EQ(buf[0], 9);

  // One bad argument per row: null manager, null data, zero size, negative size. All of them must
  // give 2.
  struct Bad {
    KOMG_HMGR m;
    const void* data;
    int32_t size;
  } bad[] = {{nullptr, eight, 8}, {g.m, nullptr, 8}, {g.m, eight, 0}, {g.m, eight, -8}};
  for (const Bad& b : bad) EXPECT_EQ(KOMG_SetGlobalData(b.m, 1, b.data, b.size), 2);
  EXPECT_EQ(KOMG_GetGlobalData(g.m, 0x80000003, nullptr, 8), 2);
  EXPECT_EQ(KOMG_GetGlobalData(nullptr, 0x80000003, buf, 8), 2);
  EXPECT_EQ(KOMG_GetGlobalDataPtr(g.m, 0x80000003, nullptr, 8), 2);
  EXPECT_EQ(KOMG_GetGlobalDataPtr(g.m, 0x80000003, &ptr, 0), 2);
  EXPECT_EQ(KOMG_RemoveGlobalData(nullptr, 1), 2);
}

TEST(KomgGlobalData, FailedReplacementKeepsTheOldBlock) {
  // A pool that holds the manager and little else: growing a block fails.
  std::vector<uint8_t> mem(2048);
  MHandle pool = MMemMgrCreate(mem.data(), static_cast<uint32_t>(mem.size()));
  MgrGuard g;
  ASSERT_EQ(KOMG_Create(pool, &g.m), 0);
  const uint32_t small = 0x11223344;
  ASSERT_EQ(KOMG_SetGlobalData(g.m, 0x92000005, &small, 4), 0);
  // The request is twice the size of the whole pool, so it cannot succeed however the pool is laid
  // out.
  std::vector<uint8_t> big(4096, 7);
  EXPECT_EQ(KOMG_SetGlobalData(g.m, 0x92000005, big.data(), 4096), 4);
  uint32_t out = 0;
  ASSERT_EQ(KOMG_GetGlobalData(g.m, 0x92000005, &out, 4), 0);
  EXPECT_EQ(out, small);
  EXPECT_EQ(KOMG_SetGlobalData(g.m, 0x92000006, big.data(), 4096), 4);
  // A failed first store must leave no entry behind, so the lookup answers 1 as for a key never
  // set.
  EXPECT_EQ(KOMG_GetGlobalData(g.m, 0x92000006, &out, 4), 1);
}

TEST(Komg, CreationOnATooSmallPoolLeavesNothingAllocated) {
  int created = 0;
  // Sweeps pool sizes in steps of 16 so that creation runs out of memory at different points. Each
  // failure has to undo whatever was allocated up to then.
  for (uint32_t size = 48; size <= 1024; size += 16) {
    std::vector<uint8_t> mem(size);
    MHandle pool = MMemMgrCreate(mem.data(), size);
    ASSERT_NE(pool, nullptr);
    // Copied by value: a pointer to the header would show the later state and make the comparison
    // below meaningless.
    const MMEMPOOL before = *static_cast<const MMEMPOOL*>(pool);
    KOMG_HMGR m = nullptr;
    const MRESULT r = KOMG_Create(pool, &m);
    if (r == 0) {
      ++created;
      KOMG_Destroy(m);
    } else {
      ASSERT_EQ(r, 4) << size;
    }
    const MMEMPOOL after = *static_cast<const MMEMPOOL*>(pool);
    EXPECT_EQ(after.bumpStart, before.bumpStart) << size;
    EXPECT_EQ(after.bumpUnits, before.bumpUnits) << size;
    EXPECT_EQ(after.freeHeadUnits, 0u) << size;
  }
  // Without a success in the range, the sweep would never reach the create-and-destroy path.
  EXPECT_GT(created, 0);
}

// Cleanup hook of the converter cache.
int g_cleanupCalls = 0;
void* g_cleanupArg = nullptr;
uint32_t g_cleanupSawWord = 0;
// Runs inside KOMG_Destroy. It copies the first word at once because the block cannot be relied on
// after the manager is gone.
void s_Cleanup(void* cache) {
  ++g_cleanupCalls;
  g_cleanupArg = cache;
  memcpy(&g_cleanupSawWord, cache, 4);  // the block is still alive
}

TEST(Komg, DestroyRunsTheCacheCleanupExactlyOnce) {
  g_cleanupCalls = 0;
  KOMG_HMGR m = nullptr;
  ASSERT_EQ(KOMG_Create(nullptr, &m), 0);
  const uint32_t cache[16] = {0xCAFEF00D};
  ASSERT_EQ(KOMG_SetGlobalData(m, KOMG_GDID_PP_HANDLE_CACHE, cache, sizeof cache), 0);
  // The function pointer itself is the stored data, so it needs a variable whose address can be
  // passed.
  const KOMG_PFNCACHECLEANUP fn = s_Cleanup;
  ASSERT_EQ(KOMG_SetGlobalData(m, KOMG_GDID_PP_CACHE_CLEANUP, &fn, sizeof fn), 0);
  // The hook receives the manager's own copy, not the local array, so the expected address must be
  // fetched before destruction. Afterwards only the address is compared; the block is not read.
  void* stored = nullptr;
  ASSERT_EQ(KOMG_GetGlobalDataPtr(m, KOMG_GDID_PP_HANDLE_CACHE, &stored, sizeof cache), 0);
  EXPECT_EQ(g_cleanupCalls, 0);
  ASSERT_EQ(KOMG_Destroy(m), 0);
  EXPECT_EQ(g_cleanupCalls, 1);
  EXPECT_EQ(g_cleanupArg, stored);
  EXPECT_EQ(g_cleanupSawWord, 0xCAFEF00Du);

  // Without a cache, or without a cleanup function, nothing is called.
  g_cleanupCalls = 0;
  ASSERT_EQ(KOMG_Create(nullptr, &m), 0);
  ASSERT_EQ(KOMG_SetGlobalData(m, KOMG_GDID_PP_CACHE_CLEANUP, &fn, sizeof fn), 0);
  ASSERT_EQ(KOMG_Destroy(m), 0);
  ASSERT_EQ(KOMG_Create(nullptr, &m), 0);
  ASSERT_EQ(KOMG_SetGlobalData(m, KOMG_GDID_PP_HANDLE_CACHE, cache, sizeof cache), 0);
  ASSERT_EQ(KOMG_Destroy(m), 0);
  EXPECT_EQ(g_cleanupCalls, 0);
}

TEST(Komg, VersionAndRegistryPath) {
  int32_t major = 0, minor = 0, build = 7;
  // Exactly large enough: the version text has 14 characters plus the terminator.
  char buf[15];
  ASSERT_EQ(KOMG_GetVersionInfo(&major, &minor, &build, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1.2.0.01302007");
  EXPECT_EQ(major * 100 + minor * 10 + build, 120);
  char tiny[3];
  EXPECT_EQ(KOMG_GetVersionInfo(nullptr, nullptr, nullptr, tiny, sizeof tiny), 9);

  MgrGuard g;
  ASSERT_EQ(KOMG_Create(nullptr, &g.m), 0);
  ASSERT_EQ(KOMG_SetDynComponentRegPath(g.m, "/system/etc/reg"), 0);
  char path[32] = {};
  ASSERT_EQ(KOMG_GetGlobalData(g.m, KOMG_GDID_DYN_REG_PATH, path, sizeof path), 0);
  EXPECT_STREQ(path, "/system/etc/reg");
  // The path has 15 characters and is stored as 16 bytes, so a 15-byte buffer is one short.
  EXPECT_EQ(KOMG_GetGlobalData(g.m, KOMG_GDID_DYN_REG_PATH, path, 15), 9);  // terminator stored too
  EXPECT_EQ(KOMG_SetDynComponentRegPath(g.m, nullptr), 2);
  EXPECT_EQ(KOMG_SetDynComponentRegPath(nullptr, "x"), 2);
}

// A plug-in manager stand-in: it knows component 0x700 (which it registers
// when asked to load it) and lists 0x600, 0x700 and the locally registered
// 0x5 in its enumeration.
struct FakePlugIn {
  // Must stay the first member: the factory hands out the address of the whole object, and the
  // manager uses it as a KOMG_PLUGIN_MGR. The callbacks cast the same address back.
  KOMG_PLUGIN_MGR base;
  KOMG_HMGR mgr;
  std::string initPath;
  bool initPathNull = false;
  int releases = 0, loads = 0, enumEnds = 0;
};
FakePlugIn g_plug;
int g_plugCreates = 0;

MRESULT s_PlugInit(void* self, const char* path, MRESULT) {
  auto* p = static_cast<FakePlugIn*>(self);
  p->initPathNull = path == nullptr;
  // A null path is replaced by an empty string because a std::string must not be assigned from a
  // null pointer.
  p->initPath = path ? path : "";
  return 0;
}
MRESULT s_PlugRelease(void* self) {
  static_cast<FakePlugIn*>(self)->releases++;
  return 0;
}
MRESULT s_PlugEnumStart(void*, MHandle* h) {
  // One static cursor serves as the handle, so a new start rewinds it and two enumerations cannot
  // run side by side.
  static int pos;
  pos = 0;
  *h = &pos;
  return 0;
}
MRESULT s_PlugEnumNext(void*, MHandle h, KOMG_COMPONENT_INFO* info) {
  int& pos = *static_cast<int*>(h);
  const uint32_t ids[] = {0x5, 0x600, 0x700};
  if (pos >= 3) return 5;
  *info = KOMG_COMPONENT_INFO{ids[pos], 9, 9, 9};
  ++pos;
  return 0;
}
MRESULT s_PlugEnumEnd(void* self, MHandle) {
  static_cast<FakePlugIn*>(self)->enumEnds++;
  return 0;
}
// Answers with 8 where the enumeration gives 9 and the loaded component 7, so the values in a
// record tell which route it came from.
MRESULT s_PlugInfo(void*, uint32_t id, KOMG_COMPONENT_INFO* info) {
  if (id != 0x600 && id != 0x700) return 1;
  *info = KOMG_COMPONENT_INFO{id, 8, 8, 8};
  return 0;
}
// Counts the request before checking the identifier, so refused loads count too. For 0x700 it
// calls back into the manager that is asking, which can then find the new entry.
MRESULT s_PlugLoad(void* self, uint32_t id) {
  auto* p = static_cast<FakePlugIn*>(self);
  p->loads++;
  if (id != 0x700) return 1;
  return KOMG_RegisterEx(p->mgr, 0x700, 7, 7, 7, s_GoodFactory);
}
// Filled by position, so the order must match the fields of KOMG_PLUGIN_VTBL.
const KOMG_PLUGIN_VTBL kPlugVtbl = {s_PlugInit, s_PlugRelease, nullptr, nullptr, s_PlugEnumStart,
                                    s_PlugEnumNext, s_PlugEnumEnd, s_PlugInfo, s_PlugLoad};
MRESULT s_PlugFactory(KOMG_HMGR m, void** obj) {
  ++g_plugCreates;
  g_plug.base.vtbl = &kPlugVtbl;
  g_plug.mgr = m;
  *obj = &g_plug;
  return 0;
}

TEST(Komg, PlugInManagerHooks) {
  g_plug = FakePlugIn{};
  g_plugCreates = 0;
  KOMG_HMGR m = nullptr;
  ASSERT_EQ(KOMG_Create(nullptr, &m), 0);
  // The built-in entry has to go first, since registering the same identifier again would be
  // refused with 5. The path is set before the plug-in is first needed, so that its start-up call
  // receives it.
  ASSERT_EQ(KOMG_CMgrUnregister(m, KOMG_ID_PLUGIN_MGR), 0);
  ASSERT_EQ(KOMG_SetDynComponentRegPath(m, "/reg"), 0);
  ASSERT_EQ(KOMG_RegisterEx(m, KOMG_ID_PLUGIN_MGR, 288, 272, 3, s_PlugFactory), 0);
  ASSERT_EQ(KOMG_RegisterEx(m, 0x5, 1, 1, 1, s_GoodFactory), 0);

  KOMG_COMPONENT_INFO info{};
  ASSERT_EQ(KOMG_GetComponentInfo(m, 0x600, &info), 0);  // answered by the plug-in
  EXPECT_EQ(info.type, 8u);
  EXPECT_EQ(g_plugCreates, 1);
  EXPECT_EQ(g_plug.initPath, "/reg");
  // Locally registered first, then the plug-in's own (0x5 not twice).
  EXPECT_EQ(s_Ids(m), (std::vector<uint32_t>{0x5, KOMG_ID_PLUGIN_MGR, 0x600, 0x700}));
  EXPECT_EQ(g_plug.enumEnds, 1);
  void* obj = nullptr;
  g_factoryCalls = 0;
  EXPECT_EQ(KOMG_CreateComponent(m, 0x700, &obj), 0);  // loaded on demand
  EXPECT_EQ(g_factoryCalls, 1);
  EXPECT_EQ(KOMG_CreateComponent(m, 0x800, &obj), 1);
  // One load for 0x700, which registers s_GoodFactory and lets creation go on, and one for 0x800,
  // which the plug-in refuses.
  EXPECT_EQ(g_plug.loads, 2);
  EXPECT_EQ(g_plugCreates, 1);  // started once
  ASSERT_EQ(KOMG_Destroy(m), 0);
  EXPECT_EQ(g_plug.releases, 1);
}

}  // namespace
