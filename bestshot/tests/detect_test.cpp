#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "bestshot/fotreldetect.h"
#include "codec/mcodec.h"
#include "codec/mdimginfo.h"
#include "codec/midec.h"
#include "platform/mcolor.h"
#include "platform/mstream.h"
#include "platform/tests/sanitized.h"

namespace {

std::vector<MRECT> sorted(std::vector<MRECT> r) {
  std::vector<int32_t> codes(r.size());
  for (size_t i = 0; i < r.size(); ++i) codes[i] = int32_t(i);
  GLIM_FACERES res{r.data(), int32_t(r.size()), codes.data()};
  SortFaceInfo(&res);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(codes[i] >= 0, true);
  return r;
}

TEST(FotrelDetect, SortLeftToRightThenTopToBottom) {
  // Lefts 29 apart: the upper one first.
  auto a = sorted({{100, 140, 150, 190}, {129, 100, 180, 150}});
  EXPECT_EQ(a[0].left, 129);
  // Lefts 30 apart: the left one first whatever the tops.
  auto b = sorted({{130, 10, 180, 60}, {100, 140, 150, 190}});
  EXPECT_EQ(b[0].left, 100);
  auto c = sorted({{300, 0, 350, 50}, {10, 0, 60, 50}, {150, 0, 200, 50}});
  EXPECT_EQ(c[0].left, 10);
  EXPECT_EQ(c[1].left, 150);
  EXPECT_EQ(c[2].left, 300);
}

// Injected detector: frame j reports j faces at fixed places, code 13 for the
// second face, and detection fails on frame 3.
struct Fake {
  static int inits, uninits;
  static MRESULT init(MHandle ctx, MHandle* e, int32_t mode, int32_t scale, int32_t maxFaces) {
    ++inits;
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(mode, 8);
    EXPECT_EQ(scale, 30);
    EXPECT_EQ(maxFaces, FOTREL_DETECT_SEARCH_FACES);
    *e = ctx;
    return 0;
  }
  static MRESULT detect(MHandle, MHandle, PIXB_OFFSCREEN* im, GLIM_FACERES* r) {
    if (im->width == 3) return 7;
    r->count = im->width;
    for (int32_t k = 0; k < r->count; ++k) {
      r->rects[k] = MRECT{200 - 50 * k, 10, 240 - 50 * k, 50};
      r->orientations[k] = k == 1 ? 13 : 5;
    }
    return 0;
  }
  static MRESULT uninit(MHandle, MHandle) {
    ++uninits;
    return 0;
  }
};
int Fake::inits, Fake::uninits;

TEST(FotrelDetect, AdapterFillsListsInOrderAndStopsAtAFailure) {
  const FOTREL_DETECTOR det = {&Fake::init, &Fake::detect, &Fake::uninit};
  PIXB_OFFSCREEN ims[5] = {};
  for (int i = 0; i < 5; ++i) ims[i].width = i == 3 ? 3 : (i == 0 ? 0 : 2);
  PIXB_OFFSCREEN* ptrs[5] = {&ims[0], &ims[1], &ims[2], &ims[3], &ims[4]};
  FOTREL_IMAGESET set{ptrs, nullptr, 0, 5};
  std::vector<FOTREL_FACEINFO> store(50, FOTREL_FACEINFO{9, 9, 9, 9, 9, 9, 9, 77});
  FOTREL_FACELIST lists[5];
  for (int i = 0; i < 5; ++i) lists[i] = {&store[10 * i], -1};
  EXPECT_EQ(FOTREL_DetectFaceWith(&det, &set, lists), 7);
  EXPECT_EQ(Fake::inits, 1);
  EXPECT_EQ(Fake::uninits, 1);
  EXPECT_EQ(lists[0].count, 0);
  ASSERT_EQ(lists[1].count, 2);
  EXPECT_EQ(lists[1].faces[0].left, 150);  // sorted left to right
  EXPECT_EQ(lists[1].faces[0].orient, 0);  // code 13 stored as 0
  EXPECT_EQ(lists[1].faces[1].orient, 5);
  EXPECT_EQ(lists[1].faces[1].scoreA, 0);
  EXPECT_EQ(lists[1].faces[1].metric, 77u);  // not written
  EXPECT_EQ(lists[3].count, -1);
  EXPECT_EQ(lists[4].count, -1);  // after the failure: untouched
}

// Injected detector: a frame of width n reports n faces side by side, face
// k of side 20 + (k * 7) % 13 (sides repeat from k = 13 on).
struct Many {
  static MRESULT init(MHandle ctx, MHandle* e, int32_t, int32_t, int32_t maxFaces) {
    EXPECT_EQ(maxFaces, FOTREL_DETECT_SEARCH_FACES);
    *e = ctx;
    return 0;
  }
  static MRESULT detect(MHandle, MHandle, PIXB_OFFSCREEN* im, GLIM_FACERES* r) {
    r->count = im->width;
    for (int32_t k = 0; k < r->count; ++k) {
      const int32_t side = 20 + (k * 7) % 13;
      r->rects[k] = MRECT{100 * k, 0, 100 * k + side, side};
      r->orientations[k] = 1;
    }
    return 0;
  }
  static MRESULT uninit(MHandle, MHandle) { return 0; }
};

// Of more faces than the lists hold, the largest are kept, left to right;
// found tells how many there were. Ten or fewer are all kept.
TEST(FotrelDetect, MoreFacesThanKeptKeepTheLargestAndAreCounted) {
  const FOTREL_DETECTOR det = {&Many::init, &Many::detect, &Many::uninit};
  for (int32_t n : {1, 10, 11, 13, 30}) {
    PIXB_OFFSCREEN im{};
    im.width = n;
    PIXB_OFFSCREEN* ptrs[1] = {&im};
    FOTREL_IMAGESET set{ptrs, nullptr, 0, 1};
    FOTREL_FACEINFO faces[FOTREL_DETECT_MAX_FACES];
    FOTREL_FACELIST list{faces, -1};
    int32_t found = -1;
    ASSERT_EQ(FOTREL_DetectFaceCounted(&det, &set, &list, &found), 0) << n;
    EXPECT_EQ(found, n);
    ASSERT_EQ(list.count, std::min(n, FOTREL_DETECT_MAX_FACES)) << n;
    // The sides the list should hold: the n sides, largest first, the
    // earlier among equals, cut to ten (worked out apart from the adapter).
    std::vector<std::pair<int32_t, int32_t>> want;  // (-side, index)
    for (int32_t k = 0; k < n; ++k) want.push_back({-(20 + (k * 7) % 13), k});
    std::sort(want.begin(), want.end());
    want.resize(size_t(list.count));
    std::vector<int32_t> kept;
    for (const auto& w : want) kept.push_back(100 * w.second);
    std::sort(kept.begin(), kept.end());
    for (int32_t k = 0; k < list.count; ++k) EXPECT_EQ(faces[k].left, kept[size_t(k)]) << n << " " << k;
  }
}

TEST(FotrelDetect, NoDetectionRoutineIsReportedNotFaked) {
  const FOTREL_DETECTOR det = {&Fake::init, nullptr, &Fake::uninit};
  PIXB_OFFSCREEN im{};
  PIXB_OFFSCREEN* ptrs[1] = {&im};
  FOTREL_IMAGESET set{ptrs, nullptr, 0, 1};
  FOTREL_FACEINFO faces[10];
  FOTREL_FACELIST list{faces, -1};
  EXPECT_EQ(FOTREL_DetectFaceWith(&det, &set, &list), 3);
  EXPECT_EQ(list.count, -1);
  EXPECT_NE(FOTREL_DefaultDetector()->detect, nullptr);
}

// A detector that, like the real one, evens the record it is handed, counts
// its frames, and on the frame named by cancelAt asks for a cancel, as a
// user thread would while that frame is being searched.
struct Evening {
  static int frames, cancelAt, uninits;
  static bool cancel;
  static MRESULT init(MHandle ctx, MHandle* e, int32_t, int32_t, int32_t) {
    *e = ctx;
    return 0;
  }
  static MRESULT detect(MHandle, MHandle, PIXB_OFFSCREEN* im, GLIM_FACERES* r) {
    im->width &= ~1;
    im->height &= ~1;
    if (frames++ == cancelAt) cancel = true;
    r->count = 1;
    r->rects[0] = MRECT{10, 10, 50, 50};
    return 0;
  }
  static MRESULT uninit(MHandle, MHandle) {
    ++uninits;
    return 0;
  }
  static int32_t poll(int32_t, void* user) {
    ++*static_cast<int*>(user);
    const bool c = cancel;
    cancel = false;
    return c ? 31 : 0;
  }
};
int Evening::frames, Evening::cancelAt, Evening::uninits;
bool Evening::cancel;

struct OddBurst {
  PIXB_OFFSCREEN ims[5] = {};
  PIXB_OFFSCREEN* ptrs[5];
  FOTREL_IMAGESET set{ptrs, nullptr, 0, 5};
  std::vector<FOTREL_FACEINFO> store = std::vector<FOTREL_FACEINFO>(50);
  FOTREL_FACELIST lists[5];
  OddBurst() {
    for (int i = 0; i < 5; ++i) {
      ims[i].width = 641;
      ims[i].height = 479;
      ptrs[i] = &ims[i];
      lists[i] = {&store[10 * i], -1};
    }
  }
};

TEST(FotrelDetect, DetectorGetsACopyAndTheFramesKeepTheirSize) {
  const FOTREL_DETECTOR det = {&Evening::init, &Evening::detect, &Evening::uninit};
  OddBurst b;
  Evening::frames = 0;
  Evening::cancelAt = -1;
  int polls = 0;
  ASSERT_EQ(FOTREL_DetectFaceWith(&det, &b.set, b.lists, &Evening::poll, &polls), 0);
  EXPECT_EQ(Evening::frames, 5);
  EXPECT_EQ(polls, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(b.ims[i].width, 641) << i;
    EXPECT_EQ(b.ims[i].height, 479) << i;
    EXPECT_EQ(b.lists[i].count, 1) << i;
  }
}

// A cancel that arrives while frame 1 is searched is heard before frame 2:
// two frames searched, the cancel's value returned, the detector released,
// the later lists untouched.
TEST(FotrelDetect, CancelDuringDetectionStopsAtTheNextFrame) {
  const FOTREL_DETECTOR det = {&Evening::init, &Evening::detect, &Evening::uninit};
  OddBurst b;
  Evening::frames = 0;
  Evening::cancelAt = 1;
  Evening::uninits = 0;
  int polls = 0;
  EXPECT_EQ(FOTREL_DetectFaceWith(&det, &b.set, b.lists, &Evening::poll, &polls), 31);
  EXPECT_EQ(Evening::frames, 2);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(Evening::uninits, 1);
  EXPECT_EQ(b.lists[1].count, 1);
  EXPECT_EQ(b.lists[2].count, -1);
  EXPECT_EQ(b.lists[4].count, -1);
  // A missing frame is refused before anything is searched.
  b.ptrs[3] = nullptr;
  Evening::frames = 0;
  EXPECT_EQ(FOTREL_DetectFaceWith(&det, &b.set, b.lists, nullptr, nullptr), 2);
  EXPECT_EQ(Evening::frames, 0);
}

// A JPEG decoded by the project's decoder into planar 4:2:0.
struct Decoded {
  std::vector<uint8_t> planes[3];
  PIXB_OFFSCREEN pix{};
  bool load(const std::string& path) {
    MSTREAM* s = MStreamOpenFromFileS(path.c_str(), 1);
    if (!s) return false;
    KOMG_HMGR mgr = nullptr;
    KOMG_Create(nullptr, &mgr);
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
    MIDEC* d = nullptr;
    MCOLORID colour = MCOLORID_I420 | MCOLORID_RANGE_BT601_FULL;
    bool ok = MIDec_Create(mgr, s, MFILEFORMAT_JPEG, &d) == 0 &&
              MIDec_SetProp(d, MCODEC_PROP_OUTPUT_COLOR, &colour, 4) == 0;
    MRECT r{};
    if (ok) ok = MIDec_GetProp(d, MCODEC_PROP_OUTPUT_REGION, &r, 16) == 0;
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    ok = ok && w > 1 && h > 1;
    if (ok) {
      int32_t pitch[3] = {w, (w + 1) / 2, (w + 1) / 2};
      planes[0].assign(size_t(w) * h, 0);
      planes[1].assign(size_t(pitch[1]) * ((h + 1) / 2), 0);
      planes[2].assign(planes[1].size(), 0);
      uint8_t* p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
      int32_t first = 0, count = h;
      ok = MIDec_Scanlines(d, p, pitch, &first, &count) == 0;
      pix.format = PIXB_FORMAT_YCBCR420_P;
      pix.width = w;
      pix.height = h;
      for (int q = 0; q < 3; ++q) {
        pix.plane[q] = planes[q].data();
        pix.pitch[q] = pitch[q];
      }
    }
    MIDec_Destroy(d);
    KOMG_Destroy(mgr);
    MStreamClose(s);
    return ok;
  }
};

// The faces of truth.txt (frame-1 pixels; frames shake by at most 3 pixels)
// in the five frames of a burst: a face is found when a reported face's
// centre lies inside its box, its side is 0.5 to 2 times the box's and its
// orientation is upright within 30 degrees (codes 1, 5, 12). One case per
// burst, so that the three run side by side.
struct Burst {
  const char* group;
  // Faces (index in truth.txt) missed in a frame (1..5), as a bit set per
  // frame (none now). Group 2, frame 3 must give the face looking down
  // upright: it used to be found a quarter turn off (code 2), and that
  // rotation was kept for the rest of the search. Group 3, frame 2 must give
  // all three faces: a false face over the whole group on the coarsest
  // (padded) level, trusted without verification, used to hide them (the
  // smallest face size it set skipped their levels).
  unsigned missed[5];
  // Frames (1..5) detected: all five in the plain build (kAllFrames).
  std::vector<int> frames;
};

const std::vector<int> kAllFrames = {1, 2, 3, 4, 5};

void PrintTo(const Burst& b, std::ostream* os) { *os << b.group; }

class SharedBursts : public ::testing::TestWithParam<Burst> {};

TEST_P(SharedBursts, FindTheTruthFacesInEveryFrame) {
  const Burst& b = GetParam();
  const std::string dir = std::string(TARVEX_DATA_DIR) + "/bursts/bestshot/" + b.group + "/";
  FILE* f = std::fopen((dir + "truth.txt").c_str(), "r");
  if (!f) GTEST_SKIP() << "no burst data at " << dir;
  std::vector<MRECT> truth;
  char line[256];
  while (std::fgets(line, sizeof(line), f)) {
    int x, y, w, h, best;
    if (std::sscanf(line, "%d %d %d %d %d", &x, &y, &w, &h, &best) == 5)
      truth.push_back(MRECT{x, y, x + w, y + h});  // right, bottom exclusive
  }
  std::fclose(f);
  ASSERT_FALSE(truth.empty());
  const int n = int(b.frames.size());
  ASSERT_TRUE(n >= 1 && n <= 5);
  Decoded frames[5];
  PIXB_OFFSCREEN* ptrs[5];
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(frames[i].load(dir + "f" + std::to_string(b.frames[size_t(i)]) + ".jpg"))
        << b.frames[size_t(i)];
    ptrs[i] = &frames[i].pix;
  }
  FOTREL_IMAGESET set{ptrs, nullptr, 0, n};
  std::vector<FOTREL_FACEINFO> store(50);
  FOTREL_FACELIST lists[5];
  for (int i = 0; i < 5; ++i) lists[i] = {&store[10 * i], -1};
  ASSERT_EQ(FOTREL_DetectFace(&set, lists), 0);
  for (int i = 0; i < n; ++i) {
    const int j = b.frames[size_t(i)] - 1;  // the frame's index in the burst
    ASSERT_GE(lists[i].count, 0);
    ASSERT_LE(lists[i].count, 10);
    std::vector<bool> used(size_t(lists[i].count), false);
    for (size_t t = 0; t < truth.size(); ++t) {
      const MRECT& box = truth[t];
      const int32_t side = box.right - box.left;
      bool hit = false;
      for (int32_t k = 0; k < lists[i].count && !hit; ++k) {
        const FOTREL_FACEINFO& d = lists[i].faces[k];
        const double cx = (d.left + d.right + 1) / 2.0, cy = (d.top + d.bottom + 1) / 2.0;
        const int32_t ds = std::max(d.right - d.left + 1, d.bottom - d.top + 1);
        hit = !used[size_t(k)] && cx >= box.left && cx < box.right && cy >= box.top &&
              cy < box.bottom && 2 * ds >= side && ds <= 2 * side &&
              (d.orient == 1 || d.orient == 5 || d.orient == 12);
        if (hit) used[size_t(k)] = true;
      }
      if (b.missed[j] >> t & 1) {
        if (hit) std::printf("the known miss (face %zu, frame %d) is found now\n", t, j + 1);
        continue;
      }
      EXPECT_TRUE(hit) << "frame " << j + 1 << ": face at " << box.left << "," << box.top
                       << " not found among " << lists[i].count;
    }
  }
}

// Under the sanitizers group 3's frame 2 alone: the three bursts are frames
// of one size class (1600 wide, odd heights) and take the detector's same
// paths, group 3's with the most faces, and its frame 2 the padded coarsest
// level's false face among them; the five frames of a burst differ in which
// face is blurred, not in the paths. What the sanitizers look for is in
// those paths, not in which faces are found, and every frame of every burst
// is judged in the plain build. (The adapter's walk over several frames
// runs there in the cases above; the detector runs on the shared bursts
// under the sanitizers in the best-shot script tests too.)
const std::vector<Burst> kBursts = {Burst{"group-1", {0, 0, 0, 0, 0}, kAllFrames},
                                    Burst{"group-2", {0, 0, 0, 0, 0}, kAllFrames},
                                    Burst{"group-3", {0, 0, 0, 0, 0}, kAllFrames}};
const std::vector<Burst> kSanitizedBursts = {Burst{"group-3", {0, 0, 0, 0, 0}, {2}}};

INSTANTIATE_TEST_SUITE_P(FotrelDetect, SharedBursts,
                         ::testing::ValuesIn(kSanitized ? kSanitizedBursts : kBursts),
                         [](const ::testing::TestParamInfo<Burst>& i) {
                           return std::string("Group") + i.param.group[6];
                         });

}  // namespace
