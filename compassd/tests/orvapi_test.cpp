// Library context, parameter record, presets, calibration records, entry
// points and the magnetic sample path.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "compassd/orvapi.h"
#include "compassd/orvctx.h"
#include "compassd/tests/orvevents.h"

namespace {

// Drives the library through its entry points on a zeroed context and checks return codes, context
// fields and two recordings. Record appends the library's events to the fixture's vector of
// events, and Spy, where a test registers it as a handler, appends internal messages to msgs. Both
// find their vector through a global pointer that SetUp sets and TearDown clears. Apart from the
// two tests of the uninitialised state, a test calls Init before anything else, and it clears
// events where it must count those of a single call.
struct Msg {
  int32_t msg, x, y, z;
};
// A handler gets the context but no user pointer, so the fixture publishes its vector here. While
// this is null, Spy drops the message.
std::vector<Msg>* gMsgs = nullptr;
void Spy(OrvContext*, int32_t msg, int32_t x, int32_t y, int32_t z) {
  if (gMsgs) gMsgs->push_back(Msg{msg, x, y, z});
}

class OrvApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.reset(new OrvContext);
    // A plain new leaves members without an initialiser indeterminate. The tests that call entry
    // points before Init need zero bytes, which the library reads as not initialised.
    std::memset(ctx.get(), 0, sizeof(OrvContext));
    gEvents = &events;
    gMsgs = &msgs;
  }
  // The vectors die with the fixture object, so the globals must not outlive the test and leave a
  // callback writing through a dangling pointer.
  void TearDown() override {
    gEvents = nullptr;
    gMsgs = nullptr;
  }
  // An ASSERT inside a helper returns from the helper only: after a failed initialisation the test
  // body still runs on. Init may be repeated on a used context, and it does not clear events.
  void Init(int32_t scale = 667) { ASSERT_EQ(OrvCtxInit(ctx.get(), scale, nullptr, Record, nullptr, nullptr), 0); }
  int Count(int32_t ev) const {
    int n = 0;
    for (const Event& e : events) n += e.ev == ev;
    return n;
  }
  // Null when no such event was raised. The result points into events, so the next event or a
  // clear() ends its validity.
  const Event* Last(int32_t ev) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->ev == ev) return &*it;
    return nullptr;
  }
  std::unique_ptr<OrvContext> ctx;
  std::vector<Event> events;
  std::vector<Msg> msgs;
};

// Start values after initialisation (preset 0 applied), in record order.
const int32_t kStart[89] = {10,  128, 15,  0,    0,    0,    1000, 0,    0,    0,   1000, 0,     0,    0,
                            1000, 5,  30,  7,    5,    10000, 50,  30,   100,  200, 8,    50,    30,   200,
                            300, 14,  50,  100,  250,  400,  1,    1,    500,  1000, 1500, 500,  900,  1200,
                            1400, 2600, 5100, 600, 100, 100, 800, 1200, 800,  1200, 500, 2000,  1,    75,
                            0,   1000, 0,   1,    0,    96,   2000, 32,  32,   1,    5,    3,     1,    8,
                            50,  3,    0,   100,  5,    16000, 14000, 0,   0,   0,    0,    0,     10,   6,
                            30,  5,    100, 8,    8};

// Accepted ranges of the record, both ends included (INT32_MAX: no upper end).
const int32_t kRange[89][2] = {
    {5, INT32_MAX}, {10, 256}, {0, 200}, {0, 3}, {0, 7}, {0, 1}, {-2000, 2000}, {-2000, 2000}, {-2000, 2000},
    {-2000, 2000}, {-2000, 2000}, {-2000, 2000}, {-2000, 2000}, {-2000, 2000}, {-2000, 2000}, {0, 7},
    {10, 200}, {1, 100}, {1, 100}, {1, 10000}, {1, 256}, {1, 32}, {1, 512}, {1, 512}, {1, 32}, {0, 100},
    {1, 32}, {1, 512}, {1, 512}, {1, 32}, {0, 100}, {100, 1000}, {100, 1000}, {100, 1000}, {0, 1}, {0, 1},
    {100, 30000}, {100, 30000}, {100, 50000}, {100, 30000}, {100, 30000}, {100, 30000}, {100, 30000},
    {100, 30000}, {100, 30000}, {0, 10000}, {0, 10000}, {0, 10000}, {500, 2000}, {500, 2000}, {500, 2000},
    {500, 2000}, {500, 2000}, {500, 2000}, {0, 100}, {0, 1000}, {0, 100}, {0, 9000}, {0, 32}, {0, 1}, {0, 1},
    {1, 128}, {0, 18000}, {1, 128}, {1, 128}, {1, 128}, {0, 100}, {0, 10}, {0, 1}, {0, 9}, {0, 100}, {0, 10},
    {0, 10}, {1, 2000}, {1, 10}, {0, 18000}, {0, 18000}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 2}, {1, 100},
    {1, 100}, {0, 200}, {0, 100}, {1, 1000}, {1, 128}, {1, 128}};

TEST_F(OrvApi, EntryPointsBeforeInit) {
  OrvParam p;
  OrvCalibInfo c{};
  // A radius that OrvCtxSetCalibInfo accepts once initialised, so the 1 below comes from the
  // missing initialisation and not from the record.
  c.r3d = 100;
  int32_t st;
  OrvContext* x = ctx.get();
  EXPECT_EQ(OrvCtxSelectPreset(x, 0), 1);
  EXPECT_EQ(OrvCtxSetAccData(x, 0, 0, 0), 1);
  EXPECT_EQ(OrvCtxSetMagData(x, 0, 0, 0), 1);
  EXPECT_EQ(OrvCtxControlDir3(x, 0), 1);
  EXPECT_EQ(OrvCtxControlCl3(x, 0), 1);
  EXPECT_EQ(OrvCtxSetCalibInfo(x, &c), 1);
  EXPECT_EQ(OrvCtxGetCalibInfo(x, &c), 1);
  EXPECT_EQ(OrvCtxSetGravity(x, 1), 1);
  EXPECT_EQ(OrvCtxGetParam(x, &p), 1);
  EXPECT_EQ(OrvCtxSetParam(x, &p), 1);
  EXPECT_EQ(OrvCtxGetStatus(x, &st), 1);
  // The static instance too.
  EXPECT_EQ(OrvGetStatus(&st), 1);
  // The functions without a context share one instance that the fixture does not reset. The check
  // holds only while no earlier test has initialised it; the one OrvInit call in this file passes
  // scale 0 and is refused.
  EXPECT_EQ(OrvControlCl3(0), 1);
  EXPECT_STREQ(OrvGetVersion(), "Rev 2.0.5I");
  EXPECT_TRUE(events.empty());
}

TEST_F(OrvApi, InitRefusesNonPositiveScale) {
  // The scale divides every field product (see FieldProductsDoNotOverflow), so zero has to be
  // stopped here, before a sample arrives.
  EXPECT_EQ(OrvCtxInit(ctx.get(), 0, nullptr, Record, nullptr, nullptr), 2);
  EXPECT_EQ(OrvCtxInit(ctx.get(), -667, nullptr, Record, nullptr, nullptr), 2);
  int32_t st;
  EXPECT_EQ(OrvCtxGetStatus(ctx.get(), &st), 1);  // still not initialised
  EXPECT_EQ(OrvInit(0, nullptr, nullptr, nullptr, nullptr), 2);
}

TEST_F(OrvApi, StartValuesAndDefaultCalibration) {
  Init();
  OrvParam p;
  ASSERT_EQ(OrvCtxGetParam(ctx.get(), &p), 0);
  // Walks the record as 89 consecutive int32 words starting at its first field. A new field
  // therefore has to be added at the same position in kStart and kRange, and the word count in
  // Record must follow.
  const int32_t* f = &p.gblMagPeriod;
  for (int i = 0; i < 89; ++i) EXPECT_EQ(f[i], kStart[i]) << "field " << i;
  OrvCalibInfo c;
  ASSERT_EQ(OrvCtxGetCalibInfo(ctx.get(), &c), 0);
  EXPECT_EQ(c.xc3d, 4096);
  EXPECT_EQ(c.yc3d, 4096);
  EXPECT_EQ(c.zc3d, 4096);
  // A quarter of the scale, truncated: 667 / 4 = 166. With scale 3 the quarter is 0, which is why
  // 512 is expected further down.
  EXPECT_EQ(c.r3d, 166);
  EXPECT_EQ(c.ax, 1000);
  EXPECT_EQ(c.lvl, 8);  // seven-level scale at start
  EXPECT_EQ(ctx->gravity, 1024);
  // Initialisation applies preset 0 silently, whereas a call of OrvCtxSelectPreset raises
  // EORVEVT_PARAM.
  EXPECT_TRUE(events.empty());  // no event from initialisation
  // A scale below 4 leaves no minimum radius: r3d 512.
  Init(3);
  ASSERT_EQ(OrvCtxGetCalibInfo(ctx.get(), &c), 0);
  EXPECT_EQ(c.r3d, 512);
}

TEST_F(OrvApi, ParameterRanges) {
  Init();
  OrvParam base;
  OrvCtxGetParam(ctx.get(), &base);
  for (int i = 0; i < 89; ++i) {
    // Held in 64 bits so that lo - 1 and hi + 1 cannot overflow. For field 0 the tries are 5 and
    // 2147483647 (accepted), 4, -1 and INT32_MIN (refused), and 2147483648, which is skipped below
    // because no int32 can hold it.
    const int64_t lo = kRange[i][0], hi = kRange[i][1];
    struct Try {
      int64_t v;
      bool ok;
    } tries[] = {{lo, true}, {hi, true}, {lo - 1, false}, {hi + 1, false}, {-1, lo < 0}, {INT32_MIN, false}};
    for (const Try& t : tries) {
      if (t.v < INT32_MIN || t.v > INT32_MAX) continue;
      // Each try starts from the valid base, so a refusal can only be due to field i.
      OrvParam p = base;
      (&p.gblMagPeriod)[i] = static_cast<int32_t>(t.v);
      events.clear();
      const int32_t r = OrvCtxSetParam(ctx.get(), &p);
      EXPECT_EQ(r, t.ok ? 0 : 2) << "field " << i << " value " << t.v;
      OrvParam now;
      OrvCtxGetParam(ctx.get(), &now);
      if (t.ok) {
        EXPECT_EQ((&now.gblMagPeriod)[i], t.v);
        EXPECT_EQ(Count(EORVEVT_PARAM), 1);
        // Puts the base back, since the next refused try compares the whole record with it. This
        // call raises a second EORVEVT_PARAM, so the count is taken before it and events is
        // cleared at the start of each try.
        OrvCtxSetParam(ctx.get(), &base);
      } else {
        // One bad field must leave the entire record as it was; a setter that stored fields while
        // still checking them would fail here.
        EXPECT_EQ(std::memcmp(&now, &base, sizeof(now)), 0) << "field " << i;
        EXPECT_EQ(Count(EORVEVT_PARAM), 0);
      }
    }
  }
  OrvParam p = base;
  p.gblMagPeriod = 4;
  EXPECT_EQ(OrvCtxSetParam(ctx.get(), &p), 2);
  // p carries its changes from call to call. The period has to be valid again before the matrix
  // coefficient is tried, or a refusal would say nothing about the coefficient.
  p.gblMagPeriod = 1000000;
  EXPECT_EQ(OrvCtxSetParam(ctx.get(), &p), 0);
  p.aftMtx3 = -2000;
  EXPECT_EQ(OrvCtxSetParam(ctx.get(), &p), 0);
  p.aftMtx3 = -2001;
  EXPECT_EQ(OrvCtxSetParam(ctx.get(), &p), 2);
  EXPECT_EQ(OrvCtxSetParam(ctx.get(), nullptr), 2);
}

TEST_F(OrvApi, Presets) {
  Init();
  // One past either end of the presets 0 to 4: refused without touching the record or raising an
  // event.
  EXPECT_EQ(OrvCtxSelectPreset(ctx.get(), 5), 2);
  EXPECT_EQ(OrvCtxSelectPreset(ctx.get(), -1), 2);
  EXPECT_EQ(Count(EORVEVT_PARAM), 0);
  struct Want {
    int32_t preset, minDist, r1, r2, maxSgm, aux, aft, m0, m1, m2, m3, m4, m5, m6, m7, m8;
  } wants[] = {{1, 20, 1000, 2000, 3000, 1200, 1, 1009, 18, -6, -11, 1004, 0, 5, 3, 1005},
               {3, 8, 750, 1500, 2250, 900, 0, 1000, 0, 0, 0, 1000, 0, 0, 0, 1000},
               {0, 5, 500, 1000, 1500, 600, 0, 1000, 0, 0, 0, 1000, 0, 0, 0, 1000},
               {4, 8, 750, 1500, 2250, 900, 0, 1000, 0, 0, 0, 1000, 0, 0, 0, 1000},
               {2, 5, 500, 1000, 1500, 600, 0, 1000, 0, 0, 0, 1000, 0, 0, 0, 1000}};
  // The order matters. Preset 1 switches the matrix on and fills it, so preset 3 after it must
  // restore the identity and the flag. Each later entry also differs from its predecessor in the
  // minimum distance (20, 8, 5, 8, 5), so a preset that did nothing would be noticed.
  for (const Want& w : wants) {
    events.clear();
    ASSERT_EQ(OrvCtxSelectPreset(ctx.get(), w.preset), 0);
    OrvParam p;
    OrvCtxGetParam(ctx.get(), &p);
    EXPECT_EQ(p.cl3spwMinDist, w.minDist);
    EXPECT_EQ(p.cl3LvlRatio1, w.r1);
    EXPECT_EQ(p.cl3LvlRatio2, w.r2);
    EXPECT_EQ(p.cl3MaxSgm, w.maxSgm);
    EXPECT_EQ(p.cl3PresetAux, w.aux);
    EXPECT_EQ(p.flgAft, w.aft);
    const int32_t m[9] = {w.m0, w.m1, w.m2, w.m3, w.m4, w.m5, w.m6, w.m7, w.m8};
    EXPECT_EQ(std::memcmp(&p.aftMtx0, m, sizeof(m)), 0);
    ASSERT_EQ(Count(EORVEVT_PARAM), 1);
    // Word 18 of the record is cl3spwMinDist: the event carries the record as it stands after the
    // change.
    EXPECT_EQ(Last(EORVEVT_PARAM)->data[18], w.minDist);
  }
}

TEST_F(OrvApi, SetCalibInfo) {
  Init();
  OrvCalibInfo c = {10, 20, 30, 15, 1000, 1000, 1000, 5, 6, 7, 2};
  // Radius 15 is one below the smallest accepted value. The refusal still raises EORVEVT_CLB, and
  // its words are the record in force, here the default one, not the rejected input.
  EXPECT_EQ(OrvCtxSetCalibInfo(ctx.get(), &c), 2);
  ASSERT_EQ(Count(EORVEVT_CLB), 1);
  const Event* e = Last(EORVEVT_CLB);
  EXPECT_EQ(e->arg, 0);
  const int32_t def[11] = {4096, 4096, 4096, 166, 1000, 1000, 1000, 0, 0, 0, 8};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(e->data[i], def[i]) << i;
  c.r3d = 16;
  EXPECT_EQ(OrvCtxSetCalibInfo(ctx.get(), &c), 0);
  c.r3d = 1024;
  EXPECT_EQ(OrvCtxSetCalibInfo(ctx.get(), &c), 0);
  OrvCalibInfo got;
  OrvCtxGetCalibInfo(ctx.get(), &got);
  // No sample has set an origin yet, so the centre comes back exactly as it was given.
  EXPECT_EQ(std::memcmp(&got, &c, sizeof(c)), 0);
  EXPECT_EQ(ctx->prevCalib.r3d, 16);  // the previous record is kept
  c.r3d = 1025;
  EXPECT_EQ(OrvCtxSetCalibInfo(ctx.get(), &c), 2);
  // With the origin taken, the stored centre is relative to it and the
  // reported one absolute.
  OrvCtxSetMagData(ctx.get(), 100, 200, 300);
  c.r3d = 300;
  events.clear();
  EXPECT_EQ(OrvCtxSetCalibInfo(ctx.get(), &c), 0);
  // For x the stored value is 10 - 100 = -90, and the event adds the origin again: -90 + 100 = 10.
  EXPECT_EQ(ctx->calib.xc3d, 10 - 100);
  EXPECT_EQ(ctx->calib.zc3d, 30 - 300);
  EXPECT_EQ(Last(EORVEVT_CLB)->data[0], 10);
  EXPECT_EQ(Last(EORVEVT_CLB)->data[2], 30);
}

TEST_F(OrvApi, ControlsAndStatus) {
  Init();
  // Argument 0 starts a module. With 1 or 2 an idle module answers 5 and raises nothing, while 7
  // and -1 answer 2 in the same idle state, so a bad argument takes precedence over the state.
  EXPECT_EQ(OrvCtxControlCl3(ctx.get(), 1), 5);
  EXPECT_EQ(OrvCtxControlCl3(ctx.get(), 2), 5);
  EXPECT_EQ(OrvCtxControlDir3(ctx.get(), 1), 5);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(OrvCtxControlCl3(ctx.get(), 7), 2);
  EXPECT_EQ(OrvCtxControlDir3(ctx.get(), -1), 2);
  int32_t st = -1;
  EXPECT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
  OrvCtxGetStatus(ctx.get(), &st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  OrvCtxGetStatus(ctx.get(), &st);
  // The status is a bit set: 1 for CL3D plus 2 for DIR3D.
  EXPECT_EQ(st, 3);
  events.clear();
  // A second start returns 0 like the first, and only the event tells them apart.
  EXPECT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
  EXPECT_EQ(Count(EORVEVT_D3_ALREADY), 1);
  EXPECT_EQ(OrvCtxControlDir3(ctx.get(), 2), 0);
  EXPECT_EQ(Count(EORVEVT_D3_STOP), 1);
  EXPECT_EQ(OrvCtxControlCl3(ctx.get(), 1), 0);
  ASSERT_NE(Last(EORVEVT_CL3_STOP), nullptr);
  EXPECT_EQ(Last(EORVEVT_CL3_STOP)->arg, 2);
  OrvCtxGetStatus(ctx.get(), &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(OrvCtxSetGravity(ctx.get(), -1), 2);
  // Zero is a legal gravity and is stored as given; only negative values are refused.
  EXPECT_EQ(OrvCtxSetGravity(ctx.get(), 0), 0);
  EXPECT_EQ(ctx->gravity, 0);
}

TEST_F(OrvApi, DispatchFollowsUnregistering) {
  Init();
  // The first handler removes the second during the dispatch.
  RegisterHandler(ctx.get(), 0x400, [](OrvContext* c, int32_t m, int32_t, int32_t, int32_t) {
    if (m == 2) UnregisterHandler(c, 0x800);
  });
  RegisterHandler(ctx.get(), 0x800, Spy);
  EXPECT_EQ(ctx->flags, 0xC00);
  // Selecting a preset dispatches message 2, on which the first handler removes Spy. A dispatcher
  // working from a snapshot of the slots would still call Spy and leave an entry in msgs.
  OrvCtxSelectPreset(ctx.get(), 0);
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(ctx->flags, 0x400);
  // Key 0 marks the slot as free again; its flag 0x800 has gone from the mask as well.
  EXPECT_EQ(ctx->slots[1].key, 0);
}

TEST_F(OrvApi, OriginFromFirstSample) {
  Init();
  RegisterHandler(ctx.get(), 0x400, Spy);
  OrvCtxSetMagData(ctx.get(), 100, 200, 300);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].msg, 1);  // origin taken, reason 0
  EXPECT_EQ(msgs[0].x, 0);
  EXPECT_EQ(msgs[1].msg, 0);
  EXPECT_EQ(msgs[1].x | msgs[1].y | msgs[1].z, 0);
  // The centre becomes relative to the origin: 4096 - 100 = 3996, and likewise 3896 and 3796. The
  // absolute centre has not moved, hence no EORVEVT_CLB.
  EXPECT_EQ(ctx->calib.xc3d, 3996);
  EXPECT_EQ(ctx->calib.yc3d, 3896);
  EXPECT_EQ(ctx->calib.zc3d, 3796);
  EXPECT_EQ(Count(EORVEVT_CLB), 0);
  // A sample equal to origin plus centre is the zero field.
  events.clear();
  OrvCtxSetMagData(ctx.get(), 4096, 4096, 4096);
  ASSERT_EQ(Count(EORVEVT_MAG_NT), 1);
  EXPECT_EQ(Last(EORVEVT_MAG_NT)->data, (std::vector<int32_t>{0, 0, 0}));
  // Handlers get the sample relative to the origin, before the centre is subtracted: 4096 - 100 =
  // 3996.
  EXPECT_EQ(msgs.back().x, 3996);
  // 667 counts along x with scale 667: 100 uT.
  events.clear();
  OrvCtxSetMagData(ctx.get(), 4096 + 667, 4096, 4096 - 667);
  // By the closed form in FieldProductsDoNotOverflow: 667 * 1000 * 100 / 667 = 100000 nT. The uT
  // event holds a thousandth of that.
  EXPECT_EQ(Last(EORVEVT_MAG_NT)->data, (std::vector<int32_t>{100000, 0, -100000}));
  EXPECT_EQ(Last(EORVEVT_MAG_UT)->data, (std::vector<int32_t>{100, 0, -100}));
  EXPECT_EQ(events[0].ev, EORVEVT_MAG_NT);  // nT first, then uT
  EXPECT_EQ(events[1].ev, EORVEVT_MAG_UT);
  EXPECT_EQ(ctx->field.x, 100);
}

TEST_F(OrvApi, StrayFirstWordGivesWayToTheNextAsOrigin) {
  // A calibration loaded before any sample; a first word one count inside a
  // rail, from which the good words differ by more than 16 bits: the next
  // word becomes the origin, the centre stays where it was, and once a word
  // has fitted the origin a far word is refused.
  for (int32_t stray : {-32767, 32766}) {
    // Has to forget the origin of the first round; if 300 survived, the origin check of the second
    // round, which wants -300, would fail.
    Init();
    OrvCalibInfo c = {137, -211, 89, 300, 1000, 1000, 1000, 0, 0, 0, 1};
    ASSERT_EQ(OrvCtxSetCalibInfo(ctx.get(), &c), 0);
    ASSERT_EQ(OrvCtxSetMagData(ctx.get(), stray, stray, stray), 0);
    // The opposite sign makes the distance too large for a signed 16-bit value: 300 + 32767 =
    // 33067 and 300 + 32766 = 33066. With the same sign it would fit, and the stray word would
    // stay the origin.
    const int32_t good = stray > 0 ? -300 : 300;
    ASSERT_EQ(OrvCtxSetMagData(ctx.get(), good, good, good), 0) << stray;
    EXPECT_EQ(ctx->origin.x, good) << stray;
    OrvCalibInfo got;
    ASSERT_EQ(OrvCtxGetCalibInfo(ctx.get(), &got), 0);
    EXPECT_EQ(got.xc3d, 137) << stray;
    EXPECT_EQ(got.yc3d, -211) << stray;
    EXPECT_EQ(got.zc3d, 89) << stray;
    // The field of a word 300 counts from the centre along x: 300 * 100 / scale.
    events.clear();
    // Relative to the centre this is 437 - 137 = 300 along x and exactly 0 along y and z.
    ASSERT_EQ(OrvCtxSetMagData(ctx.get(), 437, -211, 89), 0) << stray;
    ASSERT_EQ(Count(EORVEVT_MAG_NT), 1);
    EXPECT_EQ(Last(EORVEVT_MAG_NT)->data[1], 0) << stray;
    EXPECT_EQ(Last(EORVEVT_MAG_NT)->data[2], 0) << stray;
    EXPECT_GT(Last(EORVEVT_MAG_NT)->data[0], 0) << stray;
    // The very word that was accepted as the first sample is now refused, and the origin stays.
    EXPECT_EQ(OrvCtxSetMagData(ctx.get(), stray, stray, stray), ORV_ERR_PARAM) << stray;
    EXPECT_EQ(ctx->origin.x, good) << stray;
  }
}

TEST_F(OrvApi, FieldProductsDoNotOverflow) {
  struct Case {
    int32_t c, g, v, scale;
  } cases[] = {{-32768, 2000, 32766, 667}, {32767, 2000, -32767, 667}, {-32768, 2000, 32766, 1},
               {32767, 500, -32767, 3},   {0, 2000, 32766, 667},      {-30000, 1999, 32000, 7}};
  for (const Case& k : cases) {
    Init(k.scale);
    // Must come before the calibration is set: with origin 0 the stored centre equals the given
    // one, and both ends of the word range stay within 16 bits of the origin.
    OrvCtxSetMagData(ctx.get(), 0, 0, 0);  // origin 0
    OrvCalibInfo c = {k.c, k.c, k.c, 300, k.g, k.g, k.g, 0, 0, 0, 1};
    ASSERT_EQ(OrvCtxSetCalibInfo(ctx.get(), &c), 0);
    events.clear();
    ASSERT_EQ(OrvCtxSetMagData(ctx.get(), k.v, k.v, k.v), 0);  // the largest words taken
    // Closed form: (v - c) * g * 100 / scale, halves away from zero.
    const int64_t p = (static_cast<int64_t>(k.v) - k.c) * k.g * 100;
    // Division truncates toward zero and the remainder takes the sign of p, so the quotient is
    // moved one step away from zero when twice the remainder reaches the scale. First case: 65534
    // * 2000 * 100 = 13106800000, by 667 gives 19650374 remainder 542, so 19650375. With scale 1
    // the same product exceeds int32 and is clamped.
    const int64_t q = p / k.scale, r = p % k.scale;
    int64_t want = q;
    if (2 * (r < 0 ? -r : r) >= k.scale) want += p < 0 ? -1 : 1;
    if (want > INT32_MAX) want = INT32_MAX;
    if (want < INT32_MIN) want = INT32_MIN;
    ASSERT_NE(Last(EORVEVT_MAG_NT), nullptr);
    EXPECT_EQ(Last(EORVEVT_MAG_NT)->data[0], want) << k.c << " " << k.g << " " << k.v << " " << k.scale;
    // Compares signs as -1, 0 or 1; a product that wrapped round could flip the sign.
    EXPECT_EQ((want > 0) - (want < 0), (p > 0) - (p < 0));
  }
}

TEST_F(OrvApi, GridCorrection) {
  Init();
  // Written straight into the context's record, so no EORVEVT_PARAM is raised and no range check
  // is run.
  ctx->prm.flgWRT = 3;
  int32_t x = 0, y = 0, z = 0;
  CorrectByGrid(ctx.get(), &x, &y, &z);
  EXPECT_EQ(x | y | z, 0);
  x = y = z = -4000;
  CorrectByGrid(ctx.get(), &x, &y, &z);
  EXPECT_EQ(x, -4127);
  EXPECT_EQ(y, -3745);
  EXPECT_EQ(z, -4200);
  // Frame 1: grid (gx, gy, gz) = (-y, x, z); back (ry, -rx, rz).
  ctx->prm.snsAtt = 1;
  x = -4000, y = 4000, z = -4000;
  // The grid point is (-4000, -4000, -4000), the corner node used above. Its value (-4127, -3745,
  // -4200) goes back as (-3745, 4127, -4200).
  CorrectByGrid(ctx.get(), &x, &y, &z);
  EXPECT_EQ(x, -3745);
  EXPECT_EQ(y, 4127);
  EXPECT_EQ(z, -4200);
  ctx->prm.snsAtt = 0;
  // Listed nodes of the three grids, read back at their nominal points.
  struct Node {
    int g, i, j, k, x, y, z;
  } nodes[] = {{1, 0, 0, 0, -4561, -4349, -4629}, {1, 8, 8, 8, 4259, 4728, 4187}, {1, 8, 4, 0, 3976, 49, -4014},
               {1, 0, 4, 8, -3852, -14, 4012},    {2, 0, 0, 0, -4055, -3944, -4762}, {2, 8, 8, 8, 3916, 4086, 4210},
               {2, 8, 4, 0, 3855, 14, -4149},     {2, 0, 4, 8, -3832, -3, 4023},  {3, 0, 0, 0, -4127, -3745, -4200},
               {3, 8, 8, 8, 3822, 4008, 3919},    {3, 8, 4, 0, 3880, 82, -3926},  {3, 0, 4, 8, -4010, -90, 4022}};
  for (const Node& n : nodes) {
    ctx->prm.flgWRT = n.g;
    // Nodes 0 to 8 lie 1000 apart from -4000 to 4000, so (8, 4, 0) is the point (4000, 0, -4000).
    x = -4000 + 1000 * n.i, y = -4000 + 1000 * n.j, z = -4000 + 1000 * n.k;
    CorrectByGrid(ctx.get(), &x, &y, &z);
    EXPECT_EQ(x, n.x);
    EXPECT_EQ(y, n.y);
    EXPECT_EQ(z, n.z);
    for (int g = 1; g <= 3; ++g) EXPECT_EQ(WrtGridNode(g, 4, 4, 4, 0) | WrtGridNode(g, 4, 4, 4, 2), 0);
  }
  // Between nominal nodes the trilinear lookup reproduces the point (with
  // fractions in hundreds every weight is exact); outside the grid it
  // extrapolates from the edge cell.
  ctx->prm.flgWRT = 2;
  // For 9000 the edge cell from 3000 to 4000 gives the fraction 6 and thus the weights -5 and 6:
  // -5 * 3000 + 6 * 4000 = 9000.
  const int32_t pts[][3] = {{1200, -500, 2900}, {9000, 0, 0}, {-500, 3900, -2000}, {-300, -5600, 700}};
  for (const auto& p : pts) {
    x = p[0], y = p[1], z = p[2];
    CorrectByGrid(ctx.get(), &x, &y, &z);
    EXPECT_EQ(x, p[0]);
    EXPECT_EQ(y, p[1]);
    EXPECT_EQ(z, p[2]);
  }
  // Other fractions: each of the eight weights truncates, so the result may
  // fall short by at most 8 node magnitudes / 1000 (and never overshoots).
  const int32_t odd[][3] = {{1234, -567, 2890}, {-3999, 3999, 1}};
  for (const auto& p : odd) {
    x = p[0], y = p[1], z = p[2];
    CorrectByGrid(ctx.get(), &x, &y, &z);
    const int32_t got[3] = {x, y, z};
    for (int c = 0; c < 3; ++c) {
      const int32_t mag = p[c] < 0 ? -p[c] : p[c];
      const int32_t gmag = got[c] < 0 ? -got[c] : got[c];
      EXPECT_LE(gmag, mag + 1) << c;
      // The allowance is 40 plus 1, so 2890 may come back as 2849 to 2891. Only magnitudes are
      // compared: for an input of 1 the lower bound is negative, and just the upper bound of 2 has
      // any effect.
      EXPECT_GE(gmag, mag - 8 * 5000 / 1000 - 1) << c;
    }
  }
  // Hostile samples stay defined.
  x = INT32_MAX, y = INT32_MIN, z = INT32_MAX;
  // No result is compared; an overflow here shows up only in the sanitiser build.
  CorrectByGrid(ctx.get(), &x, &y, &z);
  ctx->prm.flgWRT = 0;
  x = 5, y = 6, z = 7;
  CorrectByGrid(ctx.get(), &x, &y, &z);
  EXPECT_EQ(x + y + z, 18);
}

TEST_F(OrvApi, MatrixCorrection) {
  Init();
  OrvCtxSelectPreset(ctx.get(), 1);
  int32_t x = 1000, y = 0, z = 0;
  CorrectByMatrix(ctx.get(), &x, &y, &z);
  // An input along x picks the first column of the matrix, coefficients 0, 3 and 6, so the nine
  // fields are stored row by row.
  EXPECT_EQ(x, 1009);
  EXPECT_EQ(y, -11);
  EXPECT_EQ(z, 5);
  // Nearest division: 1009 * 3 / 1000 = 3.027 -> 3; -11 * 3 -> -0.033 -> 0.
  x = 3, y = 0, z = 0;
  CorrectByMatrix(ctx.get(), &x, &y, &z);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 0);
  OrvCtxSelectPreset(ctx.get(), 0);
  x = 123, y = 456, z = 789;
  CorrectByMatrix(ctx.get(), &x, &y, &z);  // flgAft 0: nothing
  EXPECT_EQ(x, 123);
  EXPECT_EQ(z, 789);
  // Both corrections off: the first sample reaches the origin unchanged.
  OrvCtxSetMagData(ctx.get(), 11, -22, 33);
  EXPECT_EQ(ctx->origin.x, 11);
  EXPECT_EQ(ctx->origin.y, -22);
  EXPECT_EQ(ctx->origin.z, 33);
}

}  // namespace

namespace {

// Extreme samples with every correction and module on: defined results only
// (the sanitiser build turns any overflow into a failure).
TEST_F(OrvApi, HostileSamples) {
  const int32_t scales[] = {667, 1, INT32_MAX};
  const int32_t vals[] = {INT32_MIN, INT32_MAX, 0, -1, 32767, -32768};
  for (int32_t scale : scales) {
    Init(scale);
    OrvCtxSelectPreset(ctx.get(), 1);
    OrvParam p;
    OrvCtxGetParam(ctx.get(), &p);
    p.flgWRT = 2;
    p.snsAtt = 5;
    p.incAutoStart = 1;
    // The matrix from preset 1, the grid and the frame all have to be in the record before the
    // modules start and the samples arrive.
    ASSERT_EQ(OrvCtxSetParam(ctx.get(), &p), 0);
    ASSERT_EQ(OrvCtxControlCl3(ctx.get(), 0), 0);
    ASSERT_EQ(OrvCtxControlDir3(ctx.get(), 0), 0);
    IncStart(ctx.get());
    // Only words inside the 16-bit sensor's range, short of its rails, are
    // taken.
    auto taken = [](int32_t v) { return v > -32768 && v < 32767; };
    for (int32_t a : vals)
      for (int32_t b : vals) {
        // Of these six values only 0 and -1 are taken, so four of the 36 pairs get through as
        // magnetic samples. The check applies to the raw words, before any correction. The
        // accelerometer entry has no such limit and accepts them all.
        EXPECT_EQ(OrvCtxSetMagData(ctx.get(), a, b, a), taken(a) && taken(b) ? 0 : 2) << a << "," << b;
        EXPECT_EQ(OrvCtxSetAccData(ctx.get(), b, a, b), 0);
      }
    OrvCalibInfo c;
    EXPECT_EQ(OrvCtxGetCalibInfo(ctx.get(), &c), 0);
    // CL3D was started and may have replaced the record, so only the sign of the radius is
    // checked.
    EXPECT_GE(c.r3d, 0);
  }
}

}  // namespace
