// Component search, priority sort, the creation loop, registration, the
// factories' memory and the JPEG result translation.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "codec/mcodec.h"
#include "codec/mdutilsjpg.h"
#include "jpeg/jpgcommon.h"
#include "platform/mmem.h"
#include "platform/mstream.h"

namespace {

// A stand-in component whose Init answers what the test sets for its id.
struct Fake {
  // Must stay the first member: the tests and callbacks cast between Fake, MCODEC_COMPONENT and
  // the plain handle, which works only while they share one address.
  MCODEC_COMPONENT base;
  uint32_t id;
  // The table lies in the object and base.ops points at it, so it lives exactly as long as the
  // component.
  MCODEC_COMPONENT_OPS ops;
};

// Result of Init by component id; an id without an entry succeeds with 0. The value -4 is special:
// fakeCreate then fails and Init is never reached.
std::map<uint32_t, MRESULT> g_initResult;
// Ids in the order of the calls, so the tests can check which components were tried and in what
// order.
std::vector<uint32_t> g_created, g_inited, g_destroyed;

// Logs the id before answering, so refusals are recorded too. The lookup inserts 0 for an unknown
// id, which means success. The stream argument is ignored, which lets the tests pass any non-null
// pointer for it.
MRESULT fakeInit(MHandle c, void*) {
  Fake* f = (Fake*)c;
  g_inited.push_back(f->id);
  return g_initResult[f->id];
}
MRESULT fakeDestroy(MHandle c) {
  // The id is read before the delete on the next line, after which the object is gone.
  g_destroyed.push_back(((Fake*)c)->id);
  delete (Fake*)c;
  return 0;
}

MRESULT fakeCreate(uint32_t id, void** out) {
  // The failure returns before anything is allocated or logged, so a failed factory leaves
  // g_created unchanged. Testing count first avoids adding an entry for an id no test has set.
  if (g_initResult.count(id) && g_initResult[id] == -4) return MRC_NO_MEMORY;
  // The parentheses zero the whole object, so every operation other than the two set below is a
  // null pointer.
  Fake* f = new Fake();
  f->id = id;
  f->ops.Init = fakeInit;
  f->ops.Destroy = fakeDestroy;
  f->base.ops = &f->ops;
  g_created.push_back(id);
  *out = f;
  return 0;
}
// The manager passes a factory no component id, so the id is built in as a template argument and
// each id gets a function of its own.
template <uint32_t ID>
MRESULT factory(KOMG_HMGR, void** out) {
  return fakeCreate(ID, out);
}

class CodecSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KOMG_Create(nullptr, &mgr), 0);
    // The logs and results are globals shared by all tests; without this a refusal set by one test
    // would change the outcome of the next.
    g_initResult.clear();
    g_created.clear();
    g_inited.clear();
    g_destroyed.clear();
  }
  void TearDown() override { KOMG_Destroy(mgr); }
  KOMG_HMGR mgr = nullptr;
};

// A search key is the type in the high bits combined with a subtype in the low ones, as in kDec |
// 2.
constexpr uint32_t kDec = MCODEC_TYPE_DECODER, kEnc = MCODEC_TYPE_ENCODER;

TEST(CodecSubType, FileTypeTable) {
  // File types are single bits and subtypes small numbers. Unknown bits such as 16 and 8192,
  // combined bits such as 3, and 0 itself all give 0.
  const uint32_t table[][2] = {{1, 1}, {2, 2},  {4, 3},    {8, 4},   {32, 5},       {128, 7},
                               {256, 8}, {1024, 6}, {2048, 9}, {4096, 10}, {0, 0}, {0xFFFFFFFF, 0},
                               {16, 0}, {3, 0},     {8192, 0}};
  for (auto& r : table) EXPECT_EQ(GetCodecSubType(r[0]), r[1]) << r[0];
}

TEST(CodecSort, MatchesAStableReferenceOnPriorities) {
  std::mt19937 rng(28);
  for (int round = 0; round < 400; ++round) {
    int n = 1 + (int)(rng() % 10);
    std::vector<KOMG_COMPONENT_INFO> r(n);
    // Odd rounds draw priorities from 0 to 2 to force many ties, even rounds from 0 to 99999 so
    // that ties are rare. The fixed seed repeats the same data on each run.
    for (int i = 0; i < n; ++i) r[i] = {(uint32_t)i + 1, 0, 0, (uint32_t)(rng() % (round % 2 ? 3 : 100000))};
    // Read as a signed number this would be -1 and sort first; it has to end up last.
    if (round % 7 == 0) r[0].priority = 0xFFFFFFFF;  // unsigned order
    std::vector<uint32_t> want;
    for (auto& x : r) want.push_back(x.priority);
    std::sort(want.begin(), want.end());
    std::vector<uint32_t> ids;
    for (auto& x : r) ids.push_back(x.id);
    // Both bounds are inclusive, so a single record is sorted as 0 to 0. The order is ascending,
    // while the component search hands out the highest priority first.
    DoQuickSort(r.data(), 0, n - 1);
    std::vector<uint32_t> got, gotIds;
    for (auto& x : r) {
      got.push_back(x.priority);
      gotIds.push_back(x.id);
    }
    EXPECT_EQ(got, want);
    // Records of equal priority may change places, so the ids are compared as a sorted set; a lost
    // or doubled record would still show.
    std::sort(gotIds.begin(), gotIds.end());
    EXPECT_EQ(gotIds, ids);  // every record kept once
  }
}

TEST_F(CodecSearch, HighestPriorityFirst) {
  ASSERT_EQ(KOMG_RegisterEx(mgr, 0x100, kDec, 2, 1, factory<0x100>), 0);
  ASSERT_EQ(KOMG_RegisterEx(mgr, 0x200, kDec, 2, 5, factory<0x200>), 0);
  ASSERT_EQ(KOMG_RegisterEx(mgr, 0x300, kDec, 3, 9, factory<0x300>), 0);  // other subtype
  ASSERT_EQ(KOMG_RegisterEx(mgr, 0x400, kEnc, 2, 9, factory<0x400>), 0);  // other type
  uint32_t ids[10] = {};
  ASSERT_EQ(MdUtilsFindCodecComponents(mgr, kDec | 2, ids, 10), 0);
  EXPECT_EQ(ids[0], 0x200u);
  // The array starts zeroed, so a 0 after the last match is what marks the end of the list.
  EXPECT_EQ(ids[1], 0x100u);
  EXPECT_EQ(ids[2], 0u);
  // count limits the output.
  uint32_t one[2] = {};
  // The second slot is there to catch a write beyond the count of 1.
  ASSERT_EQ(MdUtilsFindCodecComponents(mgr, kDec | 2, one, 1), 0);
  EXPECT_EQ(one[0], 0x200u);
  EXPECT_EQ(one[1], 0u);
}

TEST_F(CodecSearch, AtMostTenAndWildcardSubtype) {
  for (uint32_t i = 1; i <= 11; ++i)
    ASSERT_EQ(KOMG_RegisterEx(mgr, 0x1000 + i, kDec, 4, i, factory<0x1000>), 0);
  // There is room for 12 ids and 11 components match, so the limit of ten seen below comes from
  // the search and not from the count.
  uint32_t ids[12] = {};
  ASSERT_EQ(MdUtilsFindCodecComponents(mgr, kDec | 4, ids, 12), 0);
  int n = 0;
  while (n < 12 && ids[n]) ++n;
  EXPECT_EQ(n, 10);
  // The enumeration stops at ten in id order; those are sorted by priority.
  EXPECT_EQ(ids[0], 0x100Au);
  // Ids 0x1001 to 0x100A are collected and then come out from priority 10 down to 1. Id 0x100B has
  // the highest priority, 11, but is left out because the cut comes before the sort.
  EXPECT_EQ(ids[9], 0x1001u);

  // A second manager holds the wildcard component alone, so each match below can only come from
  // the wildcard.
  KOMG_HMGR m2 = nullptr;
  ASSERT_EQ(KOMG_Create(nullptr, &m2), 0);
  ASSERT_EQ(KOMG_RegisterEx(m2, 0x77, kDec, MCODEC_SUBTYPE_ANY, 3, factory<0x77>), 0);
  for (uint32_t sub : {0u, 2u, 10u, 0xFFFFu}) {
    uint32_t got[10] = {};
    EXPECT_EQ(MdUtilsFindCodecComponents(m2, kDec | sub, got, 10), 0) << sub;
    EXPECT_EQ(got[0], 0x77u);
  }
  uint32_t got[10] = {};
  // The wildcard covers subtypes only; an encoder search still finds nothing.
  EXPECT_EQ(MdUtilsFindCodecComponents(m2, kEnc | 2, got, 10), MRC_NO_COMPONENT);
  KOMG_Destroy(m2);
}

TEST_F(CodecSearch, NothingRegisteredAndNullArguments) {
  uint32_t ids[10] = {};
  EXPECT_EQ(MdUtilsFindCodecComponents(mgr, kDec | 2, ids, 10), MRC_NO_COMPONENT);
  EXPECT_EQ(MdUtilsFindCodecComponents(nullptr, kDec | 2, ids, 10), MRC_INVALID_PARAM);
  MCODEC_COMPONENT* c = nullptr;
  // The test object merely serves as a non-null stream pointer; no component is created here that
  // could read it.
  EXPECT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0, nullptr, 0, this, nullptr, 2, &c),
            MRC_NO_COMPONENT);
  EXPECT_EQ(MdUtilsCreateDecoderComponent(nullptr, kDec | 2, 0, nullptr, 0, this, nullptr, 2, &c),
            MRC_INVALID_PARAM);
  EXPECT_EQ(c, nullptr);
}

TEST_F(CodecSearch, RefusingComponentIsSkippedAndDestroyed) {
  KOMG_RegisterEx(mgr, 0x10, kDec, 2, 9, factory<0x10>);
  KOMG_RegisterEx(mgr, 0x20, kDec, 2, 5, factory<0x20>);
  KOMG_RegisterEx(mgr, 0x30, kDec, 2, 1, factory<0x30>);
  // The component of highest priority is tried first and refuses, so the loop destroys it and goes
  // on to 0x20. That one succeeds, so 0x30 is never created.
  g_initResult[0x10] = MRC_READ_FAILED;
  MCODEC_COMPONENT* c = nullptr;
  ASSERT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0, nullptr, 0, this, nullptr, 2, &c), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(((Fake*)c)->id, 0x20u);
  EXPECT_EQ(g_created, (std::vector<uint32_t>{0x10, 0x20}));
  EXPECT_EQ(g_destroyed, (std::vector<uint32_t>{0x10}));
  // The loop destroys only what it rejects; the component it returns belongs to the caller.
  MCodecDestroy(c);
}

TEST_F(CodecSearch, EveryRefusalGivesTheLastInitResult) {
  KOMG_RegisterEx(mgr, 0x10, kDec, 2, 9, factory<0x10>);
  KOMG_RegisterEx(mgr, 0x20, kDec, 2, 5, factory<0x20>);
  // The two codes differ so that the result shows which one is kept: 0x20 is tried last, so its
  // MRC_UNSUPPORTED is returned and not the first refusal.
  g_initResult[0x10] = MRC_READ_FAILED;
  g_initResult[0x20] = MRC_UNSUPPORTED;
  MCODEC_COMPONENT* c = nullptr;
  EXPECT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0, nullptr, 0, this, nullptr, 2, &c),
            MRC_UNSUPPORTED);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(g_destroyed, (std::vector<uint32_t>{0x10, 0x20}));
}

TEST_F(CodecSearch, ExclusionAndNamedIdAndFactoryFailure) {
  KOMG_RegisterEx(mgr, 0x10, kDec, 2, 9, factory<0x10>);
  KOMG_RegisterEx(mgr, 0x20, kDec, 2, 5, factory<0x20>);
  MCODEC_COMPONENT* c = nullptr;
  const uint32_t skip[] = {0x10};
  ASSERT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0, skip, 1, this, nullptr, 2, &c), 0);
  EXPECT_EQ(((Fake*)c)->id, 0x20u);
  EXPECT_EQ(g_created, (std::vector<uint32_t>{0x20}));  // the excluded id is never created
  MCodecDestroy(c);
  // A count of 0 ignores the list.
  g_created.clear();
  ASSERT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0, skip, 0, this, nullptr, 2, &c), 0);
  EXPECT_EQ(((Fake*)c)->id, 0x10u);
  MCodecDestroy(c);
  // Everything excluded: nothing initialised, 3.
  g_inited.clear();
  const uint32_t both[] = {0x20, 0x10};
  // The search does find components here, so the answer is not MRC_NO_COMPONENT; that code is for
  // a search without any match.
  EXPECT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0, both, 2, this, nullptr, 2, &c),
            MRC_UNSUPPORTED);
  EXPECT_TRUE(g_inited.empty());
  // A named id is the only one tried, whatever its priority.
  ASSERT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0x20, nullptr, 0, this, nullptr, 2, &c), 0);
  EXPECT_EQ(((Fake*)c)->id, 0x20u);
  MCodecDestroy(c);
  // An unregistered named id: the manager's 1. A factory failure ends the loop.
  EXPECT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0x99, nullptr, 0, this, nullptr, 2, &c), 1);
  g_initResult[0x10] = -4;
  g_created.clear();
  // Unlike a refusing Init, a failing factory is not skipped: 0x20 could be created, yet the empty
  // log shows that it was not tried.
  EXPECT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0, nullptr, 0, this, nullptr, 2, &c),
            MRC_NO_MEMORY);
  EXPECT_TRUE(g_created.empty());
}

TEST_F(CodecSearch, RegisteredComponentsOfThisLibrary) {
  EXPECT_EQ(MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER), 0);
  EXPECT_EQ(MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_MBITMAP_DECODER), 0);
  // A second registration under the same id is refused, so callers that share a manager have to
  // expect this result.
  EXPECT_EQ(MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER), MRC_ALREADY_EXISTS);
  EXPECT_EQ(MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_EXT_DECODER), MRC_UNSUPPORTED);
  KOMG_COMPONENT_INFO info;
  ASSERT_EQ(KOMG_GetComponentInfo(mgr, MCODEC_ID_JPEG_DECODER, &info), 0);
  EXPECT_EQ(info.type, 0x01000000u);
  EXPECT_EQ(info.subtype, 2u);
  EXPECT_EQ(info.priority, 3u);
  ASSERT_EQ(KOMG_GetComponentInfo(mgr, MCODEC_ID_MBITMAP_DECODER, &info), 0);
  EXPECT_EQ(info.subtype, 10u);
  // A JPEG search finds the JPEG decoder only; other file types find nothing.
  uint32_t ids[10] = {};
  ASSERT_EQ(MdUtilsFindCodecComponents(mgr, kDec | GetCodecSubType(MFILEFORMAT_JPEG), ids, 10), 0);
  EXPECT_EQ(ids[0], MCODEC_ID_JPEG_DECODER);
  EXPECT_EQ(ids[1], 0u);
  for (uint32_t t : {MFILEFORMAT_GIF, MFILEFORMAT_PNG, MFILEFORMAT_BMP, MFILEFORMAT_TIFF,
                     MFILEFORMAT_ICO, MFILEFORMAT_SWF, MFILEFORMAT_SVG}) {
    uint32_t none[10] = {};
    EXPECT_EQ(MdUtilsFindCodecComponents(mgr, kDec | GetCodecSubType(t), none, 10), MRC_NO_COMPONENT);
  }
  // A stream that is no JPEG: the JPEG decoder's own refusal comes back.
  uint8_t junk[64];
  memset(junk, 0x11, sizeof junk);
  MSTREAM* s = MStreamOpenFromMemoryBlock(junk, sizeof junk);
  // Starting at 5 and not at 0 makes the check below meaningful: the refused decoder has to
  // restore the position it found, not just rewind.
  MStreamSeek(s, 0, 5);
  MCODEC_COMPONENT* c = nullptr;
  EXPECT_EQ(MdUtilsCreateDecoderComponent(mgr, kDec | 2, 0, nullptr, 0, s, nullptr, 2, &c),
            MRC_READ_FAILED);
  EXPECT_EQ(MStreamTell(s), 5);
  MStreamClose(s);
}

TEST_F(CodecSearch, FactoriesUseTheStoredMemoryContext) {
  std::vector<uint8_t> block(64 * 1024);
  MHandle pool = MMemMgrCreate(block.data(), (int32_t)block.size());
  ASSERT_NE(pool, nullptr);
  uint32_t word = (uint32_t)(uintptr_t)pool;
  ASSERT_EQ(KOMG_SetGlobalData(mgr, KOMG_GDID_MEM_CONTEXT, &word, 4), 0);
  for (auto create : {MDecoder_OZQ2Create, MDecoder_MBitmapCreate}) {
    void* obj = nullptr;
    ASSERT_EQ(create(mgr, &obj), 0);
    uint8_t* p = (uint8_t*)obj;
    // An address inside the block proves that the object came from the pool set in the manager and
    // not from the general heap.
    EXPECT_TRUE(p >= block.data() && p < block.data() + block.size());
    MCODEC_COMPONENT* c = (MCODEC_COMPONENT*)obj;
    // The table lies inside the object and word 2 is the manager.
    EXPECT_TRUE((const uint8_t*)c->ops > p && (const uint8_t*)c->ops < p + 512);
    EXPECT_EQ(c->mgr, mgr);
    int32_t major = -1, minor = -1, build = -1;
    char text[32];
    EXPECT_EQ(c->ops->GetVersionInfo(c, &major, &minor, &build, text, sizeof text), 0);
    // Folds the three numbers into one check: 2 * 100 + 0 * 10 + 2 = 202, that is 2.0.2.
    EXPECT_EQ(major * 100 + minor * 10 + build, 202);
    EXPECT_STREQ(text, "2.0.2.12142026");
    // Each output is optional, so a caller may pass null for whatever it does not need.
    EXPECT_EQ(c->ops->GetVersionInfo(c, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(MCodecDestroy(c), 0);
  }
  EXPECT_EQ(MDecoder_OZQ2Create(nullptr, nullptr), MRC_INVALID_PARAM);
  // A pool too small for the object.
  std::vector<uint8_t> tiny(200);
  MHandle small = MMemMgrCreate(tiny.data(), (int32_t)tiny.size());
  // A pool of 200 bytes may already be refused at creation; the out-of-memory check runs only if
  // there is one.
  if (small) {
    word = (uint32_t)(uintptr_t)small;
    KOMG_SetGlobalData(mgr, KOMG_GDID_MEM_CONTEXT, &word, 4);
    void* obj = nullptr;
    EXPECT_EQ(MDecoder_OZQ2Create(mgr, &obj), MRC_NO_MEMORY);
    EXPECT_EQ(obj, nullptr);
  }
}

TEST(JpgResult, TranslationTable) {
  struct Row {
    int32_t code, dec, enc;
  } rows[] = {
      {0, 0, 0},
      {JPG_ERR_INVALID_PARAM, 2, 2},
      {JPG_ERR_VALUE_RANGE, 2, 2},
      {JPG_ERR_NO_MEMORY, 4, 4},
      {JPG_ERR_UNSUPPORTED, 3, 3},
      {JPG_ERR_BAD_DATA, 0x1006, 0x1007},
      {JPG_ERR_STREAM, 0x1007, 0x1007},
      {JPG_ERR_UNKNOWN, 1, 1},
      {JPG_ERR_NO_INDEX, JPG_ERR_NO_INDEX, JPG_ERR_NO_INDEX},
      {5, 5, 5},
      {0x1006, 0x1006, 0x1006},
  };
  for (const Row& r : rows) {
    // The second argument selects the direction, 1 for decoding and 0 for encoding. Bad data
    // becomes a read failure in one and a write failure in the other, while codes without a
    // translation, such as 5, pass through unchanged.
    EXPECT_EQ(MdUtilsConvertResult(r.code, 1), r.dec) << r.code;
    EXPECT_EQ(MdUtilsConvertResult(r.code, 0), r.enc) << r.code;
    // The two one-argument forms must agree with the general one for every row.
    EXPECT_EQ(MdUtilsDecodeConvertResult(r.code), r.dec);
    EXPECT_EQ(MdUtilsEncodeConvertResult(r.code), r.enc);
  }
}

TEST(JpgResult, AttachStreamTranslatesAsEncoding) {
  // Two streams without a band trailer: the library's bad-data code, as a
  // write failure.
  const uint8_t band[] = {0xFF, 0xD8, 0xFF, 0xD9};
  // The buffer is larger than the 4 bytes in use, so lack of room cannot be the reason for the
  // refusal.
  std::vector<uint8_t> first(64, 0);
  memcpy(first.data(), band, sizeof band);
  int32_t len = sizeof band;
  EXPECT_EQ(MdUtilsJpgEncoderAttachStream(first.data(), &len, 0, band, sizeof band), MRC_WRITE_FAILED);
  EXPECT_EQ(MdUtilsJpgAttachStream(first.data(), &len, 0, band, sizeof band), MRC_WRITE_FAILED);
  EXPECT_EQ(MdUtilsJpgEncoderAttachStream(nullptr, &len, 0, band, sizeof band), MRC_INVALID_PARAM);
  // The length is passed by pointer and must still be 4 after the three refusals, so the caller's
  // stream keeps its extent.
  EXPECT_EQ(len, (int32_t)sizeof band);
}

}  // namespace
