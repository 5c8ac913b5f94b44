#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bestshot/fotrelanalysis.h"
#include "bestshot/fotrelapi.h"
#include "bestshot/fotrelcompose.h"
#include "bestshot/fotreldiff.h"
#include "platform/mmem.h"
#include "platform/tests/sanitized.h"
#include "tools/programs/pptool/guard.h"

namespace {

constexpr int32_t kBlock = 0x1300000;

// Packed 4:2:2 frame with a smooth random texture (the tracker and the block
// search need structure), shifted by (dx, dy) against the base pattern.
struct Frame {
  std::vector<uint8_t> bytes;
  PIXB_OFFSCREEN img{};
  Frame(int32_t w, int32_t h, uint32_t seed, int32_t dx = 0, int32_t dy = 0, uint32_t format = 0x501)
      : bytes(pattern(w, h, seed, dx, dy)) {
    img.format = format;
    img.width = w;
    img.height = h;
    img.plane[0] = bytes.data();
    img.pitch[0] = 2 * w;
  }

  // The pattern is made once per size, seed and shift (a burst holds five
  // equal frames, and most tests make the same burst): the tests get copies.
  static const std::vector<uint8_t>& pattern(int32_t w, int32_t h, uint32_t seed, int32_t dx, int32_t dy) {
    static std::map<std::tuple<int32_t, int32_t, uint32_t, int32_t, int32_t>, std::vector<uint8_t>> made;
    std::vector<uint8_t>& bytes = made[std::make_tuple(w, h, seed, dx, dy)];
    if (!bytes.empty()) return bytes;
    bytes.resize(size_t(w) * h * 2);
    std::mt19937 rng(seed);
    const int32_t gw = w / 16 + 4, gh = h / 16 + 4;
    std::vector<int32_t> grid(size_t(gw) * gh);
    for (int32_t& v : grid) v = 40 + int32_t(rng() % 180);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t sx = x - dx + 32, sy = y - dy + 32;
        const int32_t gx = std::clamp(sx / 16, 0, gw - 2), gy = std::clamp(sy / 16, 0, gh - 2);
        const int32_t fx = sx - gx * 16, fy = sy - gy * 16;
        const int32_t a = grid[size_t(gy) * gw + gx], b = grid[size_t(gy) * gw + gx + 1];
        const int32_t c = grid[size_t(gy + 1) * gw + gx], d = grid[size_t(gy + 1) * gw + gx + 1];
        const int32_t v = (a * (16 - fx) * (16 - fy) + b * fx * (16 - fy) + c * (16 - fx) * fy +
                           d * fx * fy) / 256;
        bytes[size_t(y) * w * 2 + 2 * x] = uint8_t(v);
        bytes[size_t(y) * w * 2 + 2 * x + 1] = uint8_t(x & 1 ? 140 : 110);
      }
    return bytes;
  }
};

// The burst the analysis runs use: 640x480, or under the sanitizers 320x240
// with the faces at half their places and sides. Both sizes work at ratio 1
// (no reduced copies) with no columns or rows left over, so the runs take
// the same paths; what the sanitizers look for there is in those paths, not
// in the picture, and a run on a quarter of the pixels costs a quarter of
// the time (the cancel sweep below is most of this program's time there).
// The plain build keeps 640x480.
constexpr int32_t kShrink = kSanitized ? 2 : 1;
constexpr int32_t kWidth = 640 / kShrink, kHeight = 480 / kShrink;

struct Burst {
  std::vector<Frame> frames;
  std::vector<PIXB_OFFSCREEN*> ptrs;
  std::vector<FOTREL_FACEINFO> store;
  std::vector<FOTREL_FACELIST> lists;
  FOTREL_IMAGESET set{};
  FOTREL_FACESET faces{};
  // Five identical frames with three faces each (their places divided by
  // kShrink in a burst of the default size).
  explicit Burst(int32_t w = kWidth, int32_t h = kHeight, uint32_t format = 0x501, int32_t n = 5) {
    const int32_t d = w == kWidth && h == kHeight ? kShrink : 1;
    for (int32_t i = 0; i < n; ++i) frames.emplace_back(w, h, 7, 0, 0, format);
    for (Frame& f : frames) ptrs.push_back(&f.img);
    store.resize(size_t(n) * 10);
    for (int32_t i = 0; i < n; ++i) {
      FOTREL_FACEINFO* l = &store[size_t(i) * 10];
      l[0] = {80 / d, 150 / d, 180 / d, 250 / d, 1, 0, 0, 0};
      l[1] = {270 / d, 150 / d, 370 / d, 250 / d, 1, 0, 0, 0};
      l[2] = {460 / d, 150 / d, 560 / d, 250 / d, 1, 0, 0, 0};
      lists.push_back({l, 3});
    }
    set = {ptrs.data(), nullptr, 0, n};
    faces = {lists.data(), n, 1, 1};
  }
};

struct Engine {
  std::vector<uint8_t> block;
  MHandle h = nullptr;
  std::vector<int32_t> reports;
  int32_t cancelAt = -1;  // report number that answers 31
  explicit Engine(int32_t size = kBlock) : block(size_t(size)) {
    FOTREL_MEMPARAM p{block.data(), size, &Engine::progress, this};
    EXPECT_EQ(FOTREL_Init(&h, &p), 0);
  }
  ~Engine() { FOTREL_UnInit(&h); }
  static int32_t progress(int32_t value, void* user) {
    auto* e = static_cast<Engine*>(user);
    e->reports.push_back(value);
    return int32_t(e->reports.size()) - 1 == e->cancelAt ? FOTREL_CANCELLED : 0;
  }
};

const std::vector<int32_t> kSequence = {0,  1,  2,  3,  4,  5,  6,  7,  10, 11, 14, 15,
                                        18, 19, 22, 23, 24, 25, 27, 28, 29, 30, 32, 33,
                                        34, 35, 37, 38, 39, 40, 42, 43, 44, 100};

TEST(FotrelDriver, InitNeedsMoreThanTheMinimumBlock) {
  MHandle h = reinterpret_cast<MHandle>(1);
  EXPECT_EQ(FOTREL_Init(nullptr, nullptr), 2);
  FOTREL_MEMPARAM none{nullptr, kBlock, nullptr, nullptr};
  EXPECT_EQ(FOTREL_Init(&h, &none), 2);
  EXPECT_EQ(h, nullptr);
  std::vector<uint8_t> block(0x1300000);
  FOTREL_MEMPARAM small{block.data(), 0x12FFFFF, nullptr, nullptr};
  EXPECT_EQ(FOTREL_Init(&h, &small), 4);
  FOTREL_MEMPARAM enough{block.data(), 0x1300000, nullptr, nullptr};
  ASSERT_EQ(FOTREL_Init(&h, &enough), 0);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(FOTREL_UnInit(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(FOTREL_UnInit(&h), 0);
}

TEST(FotrelDriver, Version) {
  EXPECT_EQ(FOTREL_GetVersion(nullptr), 2);
  FOTREL_VERSION v{};
  ASSERT_EQ(FOTREL_GetVersion(&v), 0);
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.build, 12021);
  EXPECT_EQ(v.revision, 107);
  EXPECT_EQ(std::strlen(v.version), 29u);
  EXPECT_EQ(std::strlen(v.date), 10u);
  EXPECT_EQ(std::strlen(v.notice), 28u);
}

TEST(FotrelDriver, BadArgumentsGiveTwoAndChangeNothing) {
  Engine e;
  struct Case {
    const char* what;
    void (*spoil)(Burst&, int32_t* ref);
  };
  const Case cases[] = {
      {"one frame", [](Burst& b, int32_t*) { b.set.imageCount = 1; }},
      {"eleven frames", [](Burst& b, int32_t*) { b.set.imageCount = 11; }},
      {"reference = count", [](Burst&, int32_t* ref) { *ref = 5; }},
      {"negative reference", [](Burst&, int32_t* ref) { *ref = -1; }},
      {"frame of another size", [](Burst& b, int32_t*) { b.frames[3].img.width = kWidth / 2; }},
      {"frame of another format", [](Burst& b, int32_t*) { b.frames[2].img.format = 0x601; }},
      {"no pixels", [](Burst& b, int32_t*) { b.frames[4].img.plane[0] = nullptr; }},
      {"inverted face", [](Burst& b, int32_t*) { b.lists[2].faces[1].right = 200 / kShrink; }},
      {"fewer lists than frames", [](Burst& b, int32_t*) { b.faces.count = 4; }},
      {"no lists", [](Burst& b, int32_t*) { b.faces.lists = nullptr; }},
      {"ratio without reduced copies", [](Burst& b, int32_t*) { b.set.ratio = 2; }},
      {"unserved format", [](Burst& b, int32_t*) {
         for (Frame& f : b.frames) f.img.format = 0x201;
       }},
  };
  for (const Case& c : cases) {
    Burst b;
    int32_t ref = 0;
    c.spoil(b, &ref);
    e.reports.clear();
    EXPECT_EQ(FOTREL_ProcessFrames(e.h, &b.set, ref, &b.faces, 10), 2) << c.what;
    EXPECT_TRUE(e.reports.empty()) << c.what;
  }
  // Nothing analysed: no result picture, no records.
  Burst b;
  std::vector<uint8_t> pixels(b.frames[0].bytes.size(), 9);
  PIXB_OFFSCREEN result = b.frames[0].img;
  result.plane[0] = pixels.data();
  PIXB_OFFSCREEN* out = &result;
  EXPECT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, 0, 1, &out), 2);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 9; }));
  FOTREL_REPLACEFACESET info{nullptr, -7};
  EXPECT_EQ(FOTREL_GetReplaceFaceInfo(e.h, &info), 0);
  EXPECT_EQ(info.count, -7);
}

TEST(FotrelDriver, NoFaceInTheReferenceGives21) {
  Engine e;
  Burst b;
  b.lists[0].count = 0;
  EXPECT_EQ(FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10), FOTREL_NO_FACE_IN_REF);
  // The reports stop after the alignment, before the per-person stages.
  ASSERT_FALSE(e.reports.empty());
  EXPECT_EQ(e.reports.back(), 22);
}

// The frame size the bridge asks about before it decodes a burst: a size
// the check takes is analysed (a code of the API, never a toolkit failure),
// a size it refuses is one the analysis fails on. Sizes about the edges of
// the working image at ratios 1, 2 and 4.
TEST(FotrelDriver, FrameSizeCheckAgreesWithTheAnalysis) {
  const struct { int32_t w, h; } sizes[] = {
      {16, 16}, {24, 24}, {26, 24}, {28, 24}, {28, 23}, {28, 22}, {32, 32}, {640, 24},
      {642, 48}, {642, 46}, {320, 24}, {1284, 96}, {1284, 94}, {100, 60},
  };
  for (const auto& sz : sizes) {
    std::vector<Frame> frames;
    std::vector<PIXB_OFFSCREEN*> ptrs;
    for (int32_t i = 0; i < 5; ++i) frames.emplace_back(sz.w, sz.h, 7);
    for (Frame& f : frames) ptrs.push_back(&f.img);
    std::vector<FOTREL_FACEINFO> store(5);
    std::vector<FOTREL_FACELIST> lists;
    for (int32_t i = 0; i < 5; ++i) {
      store[size_t(i)] = {sz.w / 4, sz.h / 4, 3 * sz.w / 4, 3 * sz.h / 4, 1, 0, 0, 0};
      lists.push_back({&store[size_t(i)], 1});
    }
    FOTREL_IMAGESET set{ptrs.data(), nullptr, 0, 5};
    FOTREL_FACESET faces{lists.data(), 5, 1, 1};
    Engine e;
    const MRESULT rc = FOTREL_ProcessFrames(e.h, &set, 0, &faces, 10);
    if (FOTREL_TakesFrameSize(sz.w, sz.h) == 0)
      EXPECT_GE(rc, 0) << sz.w << "x" << sz.h;
    else
      EXPECT_LT(rc, 0) << sz.w << "x" << sz.h;
  }
  EXPECT_EQ(FOTREL_TakesFrameSize(0, 100), 2);
  EXPECT_EQ(FOTREL_TakesFrameSize(100, -1), 2);
}

// Every run reports the same sequence, the later runs of one engine too.
TEST(FotrelDriver, ProgressSequenceOfEveryRun) {
  Engine e;
  Burst b;
  for (int run = 0; run < 2; ++run) {
    e.reports.clear();
    const MRESULT rc = FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10);
    EXPECT_TRUE(rc == 0 || rc == FOTREL_BODY_MOVE_LARGE) << rc;
    EXPECT_EQ(e.reports, kSequence) << "run " << run;
  }
}

// A burst without texture: the tracker finds no reference point, so no
// frame's global offset can be measured. That is no failure of the analysis:
// every frame keeps the offset (0, 0) and the run goes on to the end, as the
// object-removal engine does.
TEST(FotrelDriver, UnknownGlobalOffsetKeepsZeroAndTheRunGoesOn) {
  Engine e;
  Burst b;
  for (Frame& f : b.frames)
    for (size_t i = 0; i < f.bytes.size(); i += 2) f.bytes[i] = 120;
  const MRESULT rc = FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10);
  EXPECT_TRUE(rc == 0 || rc == FOTREL_BODY_MOVE_LARGE) << rc;
  EXPECT_EQ(e.reports, kSequence);
}

// One engine, as an application keeps it: a cancel at each report in turn
// ends that run with the cancel code, and the next run starts over. Under
// the sanitizers (a run is several times slower; this sweep was most of the
// program's time there) a cancel in every kind of stage, on the smaller
// burst: the start, the set-up, the first and the last frame's face
// sharpness, the working image and the global offset of the first pair of
// frames aligned, the second pair's working image (after the first pair's
// block offsets) and the last global offset, the person records, the
// per-person set-up, each step of the first frame's change regions (its
// warp, difference map, regions and tags; the later frames repeat them),
// and the end.
std::vector<size_t> cancelPoints() {
  std::vector<size_t> all;
  if (kSanitized) {
    for (int32_t value : {0, 1, 2, 6, 7, 10, 19, 22, 23, 24, 25, 27, 28, 29, 100})
      all.push_back(size_t(std::find(kSequence.begin(), kSequence.end(), value) - kSequence.begin()));
  } else {
    for (size_t k = 0; k < kSequence.size(); ++k) all.push_back(k);
  }
  return all;
}

TEST(FotrelDriver, CancelAtEveryReport) {
  Engine e;
  Burst b;
  for (size_t k : cancelPoints()) {
    ASSERT_LT(k, kSequence.size());
    e.reports.clear();
    e.cancelAt = int32_t(k);
    EXPECT_EQ(FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10), FOTREL_CANCELLED)
        << "cancel at report " << k << " (" << kSequence[k] << ")";
    const std::vector<int32_t> head(kSequence.begin(), kSequence.begin() + k + 1);
    EXPECT_EQ(e.reports, head) << "cancel at report " << k;
  }
  e.cancelAt = -1;
  e.reports.clear();
  const MRESULT rc = FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10);
  EXPECT_TRUE(rc == 0 || rc == FOTREL_BODY_MOVE_LARGE) << rc;
  EXPECT_EQ(e.reports, kSequence);
}

// Each face of another frame is registered against the reference's through
// the frame's mesh: a mesh that puts frame 2 two pixels right and one up of
// where its faces are is made good by the placement (to within a quarter
// of a pixel); a face with nothing to register (frame 3's first face made
// flat) keeps the mesh where the mesh agrees with the frame's own turn and
// zoom, and where the mesh strays three pixels from it the frame offers no
// face of that person.
TEST(FotrelDriver, FacesArePlacedOrRefused) {
  Engine e;
  Burst b;
  ASSERT_EQ(FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10), 0);
  auto* eng = static_cast<FOTREL_ENGINE*>(e.h);
  const int32_t faces = eng->faceCount;
  ASSERT_EQ(faces, 3);
  auto at = [&](int32_t f, int32_t k) { return size_t(f) * faces + k; };
  for (int32_t f = 1; f < 5; ++f)
    for (int32_t k = 0; k < faces; ++k) {
      ASSERT_TRUE(eng->canReplace[at(f, k)]) << f << " " << k;
      EXPECT_EQ(eng->placements[2 * at(f, k)], 0) << f << " " << k;
      EXPECT_EQ(eng->placements[2 * at(f, k) + 1], 0) << f << " " << k;
      EXPECT_EQ(eng->misplaced[at(f, k)], 0) << f << " " << k;
    }
  auto moveMesh = [&](int32_t f, int32_t dx, int32_t dy) {
    FOTREL_BLOCKOFFSET* g = eng->blockOffsets[f];
    for (int32_t i = 0; i < g->gridWidth * g->gridHeight; ++i) {
      g->offsetX[i] += dx * (1 << g->blockShift);
      g->offsetY[i] += dy * (1 << g->blockShift);
    }
  };
  moveMesh(2, 2, -1);
  moveMesh(4, 3, 0);
  // Frame 3's first face flat grey, frames 3 and 4 with a known motion of
  // their own (none: the frames did not move).
  const FOTREL_FACEINFO& face = b.lists[3].faces[0];
  for (int32_t y = face.top; y < face.bottom; ++y)
    for (int32_t x = face.left; x < face.right; ++x)
      b.frames[3].bytes[size_t(y) * kWidth * 2 + 2 * x] = 128;
  uint8_t* flat = b.frames[4].bytes.data();
  for (int32_t y = face.top; y < face.bottom; ++y)
    for (int32_t x = face.left; x < face.right; ++x) flat[size_t(y) * kWidth * 2 + 2 * x] = 128;
  for (int32_t f : {3, 4}) {
    float* m = eng->motions + size_t(f) * 4;
    m[0] = 1, m[1] = m[2] = m[3] = 0;
    eng->motionKnown[f] = 1;
  }
  ASSERT_EQ(FOTREL_PlaceFaces(eng, &b.set), 0);
  for (int32_t k = 0; k < faces; ++k) {
    EXPECT_NEAR(eng->placements[2 * at(2, k)], -2 * 256, 64) << k;
    EXPECT_NEAR(eng->placements[2 * at(2, k) + 1], 1 * 256, 64) << k;
    EXPECT_TRUE(eng->canReplace[at(2, k)]) << k;
  }
  EXPECT_EQ(eng->misplaced[at(3, 0)], 0);
  EXPECT_TRUE(eng->canReplace[at(3, 0)]);
  EXPECT_EQ(eng->placements[2 * at(3, 0)], 0);
  EXPECT_EQ(eng->misplaced[at(4, 0)], 1);
  EXPECT_FALSE(eng->canReplace[at(4, 0)]);
  for (int32_t k = 1; k < faces; ++k) {
    EXPECT_EQ(eng->misplaced[at(4, k)], 0) << k;
    EXPECT_NEAR(eng->placements[2 * at(4, k)], -3 * 256, 64) << k;
  }
}

// The analysed burst's three records (each with room for a candidate of
// every frame) and a picture of the reference's layout to compose into.
struct Choices {
  std::vector<FOTREL_FACEINFO> cand = std::vector<FOTREL_FACEINFO>(15);
  std::vector<int32_t> frames = std::vector<int32_t>(15);
  FOTREL_REPLACEFACEINFO recs[3] = {};
  FOTREL_REPLACEFACESET info{recs, 0};
  std::vector<uint8_t> pixels;
  PIXB_OFFSCREEN result;
  PIXB_OFFSCREEN* out = &result;
  Choices(Engine& e, const Burst& b) : pixels(b.frames[0].bytes.size(), 0), result(b.frames[0].img) {
    for (int k = 0; k < 3; ++k) recs[k] = {{}, {}, &cand[size_t(k) * 5], &frames[size_t(k) * 5], 0, 0};
    result.plane[0] = pixels.data();
    EXPECT_EQ(FOTREL_GetReplaceFaceInfo(e.h, &info), 0);
  }
  Choices(const Choices&) = delete;
  Choices& operator=(const Choices&) = delete;
  // Person k's face box in the picture put back to the reference's pixels.
  void putBack(const Burst& b, int32_t k) {
    const FOTREL_FACEINFO& f = b.faces.lists[0].faces[k];
    const size_t pitch = size_t(result.pitch[0]);
    for (int32_t y = f.top; y < f.bottom; ++y)
      for (int32_t x = 2 * f.left; x < 2 * f.right; ++x)
        pixels[size_t(y) * pitch + size_t(x)] = b.frames[0].bytes[size_t(y) * pitch + size_t(x)];
  }
};

// Five identical frames: every person can be taken from every frame, and
// whatever frame is chosen the picture stays the reference.
TEST(FotrelDriver, IdenticalFramesChangeNothing) {
  Engine e;
  Burst b;
  ASSERT_EQ(FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10), 0);
  Choices c(e, b);
  ASSERT_EQ(c.info.count, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(c.recs[k].candidateCount, 5) << k;
    for (int32_t j = 0; j < c.recs[k].candidateCount; ++j) EXPECT_EQ(c.frames[size_t(k) * 5 + j], j);
    EXPECT_EQ(c.recs[k].bestCandidate, 0) << "equal sharpness keeps the reference";
    ASSERT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, k, 1 + k, &c.out), 0);
  }
  int worst = 0;
  for (size_t i = 0; i < c.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(c.pixels[i]) - int(b.frames[0].bytes[i])));
  EXPECT_LE(worst, 1);
  // Back to the reference for one person, and the same frame twice.
  ASSERT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, 1, 0, &c.out), 0);
  ASSERT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, 2, 3, &c.out), 0);
  for (size_t i = 0; i < c.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(c.pixels[i]) - int(b.frames[0].bytes[i])));
  EXPECT_LE(worst, 1);
  EXPECT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, 0, 5, &c.out), 2);
  // Each person's replacement rectangle, read through the interface: the
  // engine's own record, and 2 outside the persons and frames.
  const auto* eng = static_cast<const FOTREL_ENGINE*>(e.h);
  for (int k = 0; k < 3; ++k)
    for (int f = 0; f < 5; ++f) {
      MRECT r{-7, -7, -7, -7};
      ASSERT_EQ(FOTREL_GetReplaceRect(e.h, k, f, &r), 0);
      const int32_t* want = eng->replaceRects + (size_t(f) * 3 + k) * 4;
      EXPECT_EQ(r.left, want[0]);
      EXPECT_EQ(r.top, want[1]);
      EXPECT_EQ(r.right, want[2]);
      EXPECT_EQ(r.bottom, want[3]);
    }
  MRECT r{};
  EXPECT_EQ(FOTREL_GetReplaceRect(e.h, 3, 1, &r), 2);
  EXPECT_EQ(FOTREL_GetReplaceRect(e.h, -1, 1, &r), 2);
  EXPECT_EQ(FOTREL_GetReplaceRect(e.h, 0, 5, &r), 2);
  EXPECT_EQ(FOTREL_GetReplaceRect(e.h, 0, 1, nullptr), 2);
  EXPECT_EQ(FOTREL_GetReplaceRect(nullptr, 0, 1, &r), 2);
}

// A 320x240 burst (ratio 1, the analysis runs' paths) whose faces are a
// fine texture, sharp in one of frames 2 to 4 each and blurred to its mean
// level in every other frame, the person sharp in frame f being (f + turn)
// mod 3: every frame's change map is its own, and a burst of another turn
// changes the maps of the same frames. (The blurred frames show the same
// face as the sharp one: a frame whose face is something else is not
// offered.)
void changeBurst(Burst& b, int32_t turn) {
  for (int32_t i = 0; i < 5; ++i) {
    FOTREL_FACEINFO* l = &b.store[size_t(i) * 10];
    for (int32_t k = 0; k < 3; ++k) l[k] = {40 + 95 * k, 75, 90 + 95 * k, 125, 1, 0, 0, 0};
    std::vector<uint8_t>& bytes = b.frames[size_t(i)].bytes;
    for (int32_t k = 0; k < 3; ++k)
      for (int32_t y = 65; y < 65 + 70; ++y)
        for (int32_t x = 30 + 95 * k; x < 30 + 95 * k + 70; ++x) bytes[size_t(y) * 640 + 2 * size_t(x)] = 125;
  }
  for (int32_t f = 1; f <= 3; ++f) {
    const int32_t k = (f + turn) % 3, x0 = 30 + 95 * k, y0 = 65;
    std::vector<uint8_t>& bytes = b.frames[size_t(f)].bytes;
    for (int32_t y = y0; y < y0 + 70; ++y)
      for (int32_t x = x0; x < x0 + 70; ++x)
        bytes[size_t(y) * 640 + 2 * size_t(x)] = uint8_t(((x / 6 + y / 6 + f) & 1) ? 230 : 20);
  }
}

// The composed picture of every person k from frame 1 + k.
std::vector<uint8_t> composeAll(Engine& e, Burst& b) {
  std::vector<uint8_t> pixels(b.frames[0].bytes.size(), 0);
  PIXB_OFFSCREEN result = b.frames[0].img;
  result.plane[0] = pixels.data();
  PIXB_OFFSCREEN* out = &result;
  for (int32_t k = 0; k < 3; ++k)
    EXPECT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, k, 1 + k, &out), 0) << k;
  return pixels;
}

// The composed picture checked person by person: every person holds as
// composed; a person whose face is put back to the reference's pixels in
// the picture does not, and is composed back as the reference (its frame
// becomes the reference's, the others keep theirs).
TEST(FotrelDriver, ResultCheckSendsAFaceThatIsNotThereBackToTheReference) {
  Engine e;
  Burst b(320, 240);
  changeBurst(b, 2);  // frame 1 + k carries the texture over person k
  ASSERT_EQ(FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10), 0);
  Choices c(e, b);
  for (int32_t k = 0; k < 3; ++k)
    ASSERT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, k, 1 + k, &c.out), 0) << k;
  int32_t frames[3] = {1, 2, 3}, changed = -1, holds = -1;
  for (int32_t k = 0; k < 3; ++k) {
    ASSERT_EQ(FOTREL_CheckPerson(e.h, &b.set, &c.result, k, frames[k], &holds), 0);
    EXPECT_EQ(holds, 1) << k;
  }
  ASSERT_EQ(FOTREL_HoldResult(e.h, &b.set, &b.faces, 3, frames, &c.out, &changed), 0);
  EXPECT_EQ(changed, 0);
  c.putBack(b, 1);
  ASSERT_EQ(FOTREL_CheckPerson(e.h, &b.set, &c.result, 1, 2, &holds), 0);
  EXPECT_EQ(holds, 0);
  ASSERT_EQ(FOTREL_HoldResult(e.h, &b.set, &b.faces, 3, frames, &c.out, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(frames[0], 1);
  EXPECT_EQ(frames[1], 0);
  EXPECT_EQ(frames[2], 3);
  EXPECT_EQ(FOTREL_CheckPerson(e.h, &b.set, &c.result, 3, 1, &holds), 2);
  EXPECT_EQ(FOTREL_CheckPerson(e.h, &b.set, &c.result, 0, 5, &holds), 2);
  EXPECT_EQ(FOTREL_CheckPerson(e.h, &b.set, &c.result, 0, 1, nullptr), 2);
  EXPECT_EQ(FOTREL_HoldResult(e.h, &b.set, &b.faces, 4, frames, &c.out, &changed), 2);
}

// A drawn face (skin on a shaded wall, hair, eyes, brows, a nose and a
// mouth) of an expression, centred at (cx, cy) in a box of 88 x 100, read
// (dx, dy) pixels off: each pixel the mean of 4 x 4 points inside it, so a
// shift of a fraction of a pixel is exact. It covers the square of 120
// pixels about (cx, cy), only its rows rowFrom to rowTo (the frame's
// texture around it). "smile" widens and lowers the mouth, "talking" opens
// it.
void drawFace(std::vector<uint8_t>& bytes, int32_t w, double cx, double cy, const std::string& kind,
              double dx, double dy, int32_t rowFrom = -1, int32_t rowTo = 1 << 20) {
  // Each face is drawn once (the same face stands in most frames).
  static std::map<std::tuple<std::string, double, double, double, double>, std::vector<uint8_t>> made;
  std::vector<uint8_t>& square = made[std::make_tuple(kind, cx, cy, dx, dy)];
  auto value = [&](double x, double y) {
    auto in = [&](double ex, double ey, double rx, double ry) {
      const double u = (x - cx - ex) / rx, v = (y - cy - ey) / ry;
      return u * u + v * v <= 1.0;
    };
    double v = 70 + 0.2 * (x - cx + 60);
    if (in(0, 0, 40, 50)) v = 180;
    if (in(0, -38, 44, 20) && y < cy - 32) v = 40;
    if (in(-16, -8, 8, 4) || in(16, -8, 8, 4)) v = 40;
    if (in(-16, -19, 10, 2.5) || in(16, -19, 10, 2.5)) v = 80;
    if (in(0, 8, 4, 9)) v = 150;
    if (kind == "smile") {
      if (in(0, 28, 20, 5)) v = 120;
    } else if (kind == "talking") {
      if (in(0, 29, 12, 9)) v = 60;
    } else if (in(0, 26, 14, 4)) {
      v = 120;
    }
    return v;
  };
  const int32_t x0 = int32_t(cx) - 60, y0 = int32_t(cy) - 60;
  if (square.empty())
    for (int32_t y = y0; y < y0 + 120; ++y)
      for (int32_t x = x0; x < x0 + 120; ++x) {
        double s = 0;
        for (int32_t j = 0; j < 4; ++j)
          for (int32_t i = 0; i < 4; ++i) s += value(x + (i + 0.5) / 4 - dx, y + (j + 0.5) / 4 - dy);
        square.push_back(uint8_t(s / 16 + 0.5));
      }
  for (int32_t y = std::max(y0, rowFrom); y < std::min(y0 + 120, rowTo); ++y)
    for (int32_t x = x0; x < x0 + 120; ++x)
      bytes[size_t(y) * w * 2 + 2 * size_t(x)] = square[size_t(y - y0) * 120 + size_t(x - x0)];
}

// The luma of a packed frame blurred over a rectangle (three passes of a
// running mean of 5 along the rows, then the columns: out of focus).
void blurRect(std::vector<uint8_t>& bytes, int32_t w, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  std::vector<double> p;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) p.push_back(bytes[size_t(y) * w * 2 + 2 * size_t(x)]);
  const int32_t rw = x1 - x0, rh = y1 - y0;
  std::vector<double> q(p.size());
  for (int32_t pass = 0; pass < 6; ++pass) {
    const bool rows = pass < 3;
    for (int32_t a = 0; a < (rows ? rh : rw); ++a)
      for (int32_t b = 0; b < (rows ? rw : rh); ++b) {
        double sum = 0;
        for (int32_t d = -2; d <= 2; ++d) {
          const int32_t c = std::clamp(b + d, 0, (rows ? rw : rh) - 1);
          sum += rows ? p[size_t(a) * rw + c] : p[size_t(c) * rw + a];
        }
        (rows ? q[size_t(a) * rw + b] : q[size_t(b) * rw + a]) = sum / 5;
      }
    p.swap(q);
  }
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x)
      bytes[size_t(y) * w * 2 + 2 * size_t(x)] = uint8_t(p[size_t(y - y0) * rw + (x - x0)] + 0.5);
}

// PSNR (dB) of two packed frames' luma over the ellipse inscribed in a
// face box: all of the face a user sees, the chin and the hairline too.
double facePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w,
                const FOTREL_FACEINFO& f) {
  const double rx = 0.5 * (f.right - f.left), ry = 0.5 * (f.bottom - f.top);
  double sum = 0;
  int32_t n = 0;
  for (int32_t y = f.top; y < f.bottom; ++y)
    for (int32_t x = f.left; x < f.right; ++x) {
      const double u = (x + 0.5 - f.left - rx) / rx, v = (y + 0.5 - f.top - ry) / ry;
      if (u * u + v * v > 1) continue;
      const double d = double(a[size_t(y) * w * 2 + 2 * size_t(x)]) - b[size_t(y) * w * 2 + 2 * size_t(x)];
      sum += d * d, ++n;
    }
  return 10 * std::log10(255.0 * 255.0 / std::max(sum / n, 1e-9));
}

// A face whose expression changed in its sharp frame (frame 2: a smile,
// the mouth open) is pasted into the reference's picture in place, or 1.5
// pixels off: all of it, only the upper three fifths (the part the change
// left alone), or only the lower two fifths (the part that changed, as a
// registration drawn by the change moves it). The whole face measured
// against the reference is drawn off by the change in each; in place, the
// face stands by its unchanged part. Each picture is judged against the
// sharp source (the face drawn in place, over the whole face's ellipse):
// a face 28 dB or more from it holds, a face under that is refused and
// composed back as the reference's face.
TEST(FotrelDriver, AFaceOfAnotherExpressionStandsOnlyWherePlaced) {
  constexpr int32_t w = 320, h = 240;
  const double cx[2] = {84, 234}, cy = 110;
  struct Paste {
    double dx, dy;
    int32_t offFrom, offTo;  // rows of the face pasted off (the rest in place)
  };
  // Rows 120 on: the lower two fifths of the box (the mouth and the chin).
  const Paste inPlace{0, 0, 0, 0}, whole{1.5, 0, 0, h}, upper{1.5, 0, 0, 120},
      lower{1.5, 0, 120, h}, lowerDown{0, 1.5, 120, h};
  const struct {
    const char* kind;
    std::vector<Paste> pastes;
  } cases[] = {
      {"smile", {inPlace, whole, upper, lower, lowerDown}},
      {"talking", {inPlace, whole, upper, lower}},
  };
  for (const auto& c : cases) {
    Engine e;
    Burst b(w, h);
    for (int32_t i = 0; i < 5; ++i) {
      FOTREL_FACEINFO* l = &b.store[size_t(i) * 10];
      for (int32_t k = 0; k < 2; ++k)
        l[k] = {int32_t(cx[k]) - 44, int32_t(cy) - 50, int32_t(cx[k]) + 44, int32_t(cy) + 50, 1, 0, 0, 0};
      b.lists[size_t(i)].count = 2;
      for (int32_t k = 0; k < 2; ++k) {
        drawFace(b.frames[size_t(i)].bytes, w, cx[k], cy, i == 2 && k == 0 ? c.kind : "", 0, 0);
        // Person 0 sharp only in frame 2, person 1 only in frame 3.
        if (i != 2 + k) blurRect(b.frames[size_t(i)].bytes, w, int32_t(cx[k]) - 60, int32_t(cy) - 60,
                                 int32_t(cx[k]) + 60, int32_t(cy) + 60);
      }
    }
    ASSERT_EQ(FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10), 0) << c.kind;
    Choices made(e, b);
    for (const auto& at : c.pastes) {
      const std::string what = std::string(c.kind) + " off (" + std::to_string(at.dx) + ", " +
                               std::to_string(at.dy) + ") over rows " + std::to_string(at.offFrom) +
                               "-" + std::to_string(at.offTo);
      // The engine's paste, then the face drawn over it as placed.
      std::copy(b.frames[0].bytes.begin(), b.frames[0].bytes.end(), made.pixels.begin());
      ASSERT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, 0, 2, &made.out), 0) << what;
      drawFace(made.pixels, w, cx[0], cy, c.kind, 0, 0);
      drawFace(made.pixels, w, cx[0], cy, c.kind, at.dx, at.dy, at.offFrom, at.offTo);
      // The judge: the face against its sharp source.
      const FOTREL_FACEINFO& box = b.faces.lists[0].faces[0];
      const double db = facePsnr(made.pixels, b.frames[2].bytes, w, box);
      const bool right = db >= 28;
      EXPECT_EQ(right, at.dx == 0 && at.dy == 0) << what << ": " << db << " dB";
      // The check, person by person: the face stands or is composed back.
      int32_t frames[2] = {2, 0}, changed = -1;
      ASSERT_EQ(FOTREL_HoldResult(e.h, &b.set, &b.faces, 2, frames, &made.out, &changed), 0) << what;
      EXPECT_EQ(frames[0], right ? 2 : 0) << what << ": " << db << " dB";
      EXPECT_EQ(changed, right ? 0 : 1) << what;
      // Composed back: the reference's face.
      if (!right) {
        EXPECT_GE(facePsnr(made.pixels, b.frames[0].bytes, w, box), 40) << what;
      }
    }
  }
}

// The result check reads the picture row by row at its pitch: a picture
// whose rows are shorter than its width (packed 4:2:2, two bytes a pixel)
// is refused with 2 before any byte is read, whatever person is asked for,
// and the hold keeps the caller's frames, flag and picture as they were.
// Rows of exactly the width and padded rows are read as before. Every
// picture ends at an inaccessible page: a read past its last byte faults.
TEST(FotrelDriver, ResultCheckRefusesAPictureWhoseRowsAreShorterThanItsWidth) {
  Engine e;
  Burst b(320, 240);
  changeBurst(b, 2);
  ASSERT_EQ(FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10), 0);
  const std::vector<uint8_t> composed = composeAll(e, b);
  const int32_t W = 320, H = 240, row = 2 * W;
  GuardedBytes bytes;
  // The composed picture at `pitch` (its rows cut or padded with 0x5A).
  auto picture = [&](int32_t pitch) {
    bytes.assign(size_t(pitch) * H, false);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < pitch; ++x)
        bytes.data()[size_t(y) * pitch + x] = x < row ? composed[size_t(y) * row + x] : 0x5A;
    PIXB_OFFSCREEN p = b.frames[0].img;
    p.plane[0] = bytes.data();
    p.pitch[0] = pitch;
    return p;
  };
  for (const int32_t pitch : {row, row + 8}) {
    PIXB_OFFSCREEN p = picture(pitch);
    for (int32_t k = 0; k < 3; ++k) {
      int32_t holds = -1;
      ASSERT_EQ(FOTREL_CheckPerson(e.h, &b.set, &p, k, 1 + k, &holds), 0) << pitch << " " << k;
      EXPECT_EQ(holds, 1) << pitch << " " << k;
    }
  }
  for (const int32_t pitch : {row - 4, W, 4}) {
    PIXB_OFFSCREEN p = picture(pitch);
    const std::vector<uint8_t> before(bytes.data(), bytes.data() + bytes.size());
    for (int32_t k = 0; k < 3; ++k) {
      int32_t holds = -1;
      EXPECT_EQ(FOTREL_CheckPerson(e.h, &b.set, &p, k, 1 + k, &holds), 2) << pitch << " " << k;
    }
    int32_t frames[3] = {1, 2, 3}, changed = -1;
    PIXB_OFFSCREEN* out = &p;
    EXPECT_EQ(FOTREL_HoldResult(e.h, &b.set, &b.faces, 3, frames, &out, &changed), 2) << pitch;
    EXPECT_EQ(out, &p);
    EXPECT_EQ(frames[0], 1);
    EXPECT_EQ(frames[1], 2);
    EXPECT_EQ(frames[2], 3);
    EXPECT_NE(changed, 1);
    EXPECT_EQ(p.pitch[0], pitch);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), bytes.data())) << pitch;
  }
}

// The routine the bridge and bestshot-run share: the persons' chosen
// candidates checked against the picture; the person whose face is put back
// to the reference's pixels gets its reference candidate and box, the
// others keep theirs.
TEST(FotrelDriver, HeldChoicesPointASentBackPersonToItsReferenceCandidate) {
  Engine e;
  Burst b(320, 240);
  changeBurst(b, 2);
  ASSERT_EQ(FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10), 0);
  Choices c(e, b);
  ASSERT_EQ(c.info.count, 3);
  // Person k chosen from frame 1 + k, as the analysis offers it.
  for (int32_t k = 0; k < 3; ++k) {
    int32_t pick = -1;
    for (int32_t j = 0; j < c.recs[k].candidateCount; ++j)
      if (c.recs[k].candidateFrames[j] == 1 + k) pick = j;
    ASSERT_GE(pick, 0) << k;
    c.recs[k].bestCandidate = pick;
    ASSERT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, k, 1 + k, &c.out), 0) << k;
  }
  int32_t changed = -1;
  ASSERT_EQ(FOTREL_HoldChoices(e.h, &b.set, &b.faces, &c.info, &c.out, &changed), 0);
  EXPECT_EQ(changed, 0);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(c.recs[k].candidateFrames[c.recs[k].bestCandidate], 1 + k);
  c.putBack(b, 1);
  ASSERT_EQ(FOTREL_HoldChoices(e.h, &b.set, &b.faces, &c.info, &c.out, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(c.recs[0].candidateFrames[c.recs[0].bestCandidate], 1);
  EXPECT_EQ(c.recs[1].candidateFrames[c.recs[1].bestCandidate], 0);
  EXPECT_EQ(c.recs[2].candidateFrames[c.recs[2].bestCandidate], 3);
  const FOTREL_FACEINFO& f = b.faces.lists[0].faces[1];
  EXPECT_EQ(c.recs[1].curFace.left, f.left);
  EXPECT_EQ(c.recs[1].curFace.top, f.top);
  EXPECT_EQ(c.recs[1].curFace.right, f.right);
  EXPECT_EQ(c.recs[1].curFace.bottom, f.bottom);
  // A record without a chosen candidate, or more records than persons.
  c.recs[2].bestCandidate = c.recs[2].candidateCount;
  EXPECT_EQ(FOTREL_HoldChoices(e.h, &b.set, &b.faces, &c.info, &c.out, &changed), 2);
  c.recs[2].bestCandidate = 0;
  c.info.count = 4;
  EXPECT_EQ(FOTREL_HoldChoices(e.h, &b.set, &b.faces, &c.info, &c.out, &changed), 2);
}

// The composition starts its masks from the change maps the analysis made
// of each frame: an engine that ran another burst before composes the same
// picture as a new engine (nothing of the first burst's maps is used).
TEST(FotrelDriver, SecondBurstComposesAsAFreshEngine) {
  Burst first(320, 240), second(320, 240);
  changeBurst(first, 0);
  changeBurst(second, 1);
  Engine fresh;
  ASSERT_EQ(FOTREL_ProcessFrames(fresh.h, &second.set, 0, &second.faces, 10), 0);
  // What the analysis kept of each frame is the change map made anew of the
  // aligned frame at its gain and lift against the reference.
  auto* eng = static_cast<FOTREL_ENGINE*>(fresh.h);
  const size_t n = size_t(eng->workWidth) * size_t(eng->workHeight);
  std::vector<uint8_t> kept(n), made(n), room(3 * n);
  for (int32_t f = 1; f < 5; ++f) {
    ASSERT_TRUE(FOTREL_KeptChangeMap(eng, f, kept.data())) << f;
    PIXB_OFFSCREEN seen = *eng->workImages[f];
    if (eng->gains[f] != 256 || eng->lifts[f] != 0)
      seen = FOTREL_GainView(eng->workImages[f], eng->gains[f], eng->lifts[f], room.data());
    const int32_t zero[2] = {0, 0};
    FOTRELGetFrameDiffMap_Optimized(eng->pool, nullptr, &eng->labels, &seen,
                                    eng->workImages[0], made.data(), zero);
    EXPECT_EQ(kept, made) << f;
    if (f <= 3) {
      EXPECT_NE(std::count(made.begin(), made.end(), 255), 0) << f;
    }
  }
  EXPECT_FALSE(FOTREL_KeptChangeMap(eng, 5, kept.data()));
  const std::vector<uint8_t> want = composeAll(fresh, second);
  EXPECT_NE(want, second.frames[0].bytes) << "the frames' changes are composed";
  Engine reused;
  ASSERT_EQ(FOTREL_ProcessFrames(reused.h, &first.set, 0, &first.faces, 10), 0);
  const std::vector<uint8_t> before = composeAll(reused, first);
  EXPECT_NE(before, want);
  ASSERT_EQ(FOTREL_ProcessFrames(reused.h, &second.set, 0, &second.faces, 10), 0);
  EXPECT_EQ(composeAll(reused, second), want);
}

// An analysis that runs out of memory reports 4 and leaves no result.
TEST(FotrelDriver, ExhaustedPoolIsReported) {
  Engine e;
  // Working copies at full size: the per-frame buffers outgrow the block.
  Burst b(1024, 768);
  std::vector<Frame> reduced;
  std::vector<PIXB_OFFSCREEN*> rptr;
  for (int i = 0; i < 5; ++i) reduced.emplace_back(1024, 768, 7);
  for (Frame& f : reduced) rptr.push_back(&f.img);
  b.set.reducedImages = rptr.data();
  b.set.ratio = 1;
  EXPECT_EQ(FOTREL_ProcessFrames(e.h, &b.set, 0, &b.faces, 10), 4);
  std::vector<uint8_t> pixels(b.frames[0].bytes.size(), 9);
  PIXB_OFFSCREEN result = b.frames[0].img;
  result.plane[0] = pixels.data();
  PIXB_OFFSCREEN* out = &result;
  EXPECT_EQ(FOTREL_GetResultImg(e.h, &b.set, &b.faces, 0, 1, &out), 2);
}

TEST(FotrelRank, CandidateOrder) {
  struct Case {
    uint32_t best, cand;
    int32_t bestA, candA, bestB, candB;
    int32_t expect;
  };
  const uint32_t carried = 2u << 16;
  const Case cases[] = {
      {100, 103, 0, 0, 0, 0, 0},          // 10 x 3 < 40: equal, the earlier stays
      {100, 105, 0, 0, 0, 0, 1},          // outside the band the sharper wins
      {100, 104, 0, 0, 0, 0, 1},          // 10 x 4 = 40: the band's edge is outside it
      {104, 100, 0, 0, 0, 0, 0},
      {100, 104, 0, 5, 0, 0, 1},
      {100, 104, 5, 0, 0, 0, 1},          // score a no longer counts there
      {105, 100, 0, 0, 0, 0, 0},
      {100, 103, 0, 5, 0, 0, 1},          // inside the band a larger score a wins
      {10, 11, 0, 0, 0, 0, 0},            // band of a tenth: 10 x 1 < 11
      {10, 12, 0, 0, 0, 0, 1},
      // A carried face is measured like a detected one: its origin is no rank.
      {5, 9000 | carried, 0, 0, 0, 0, 1},
      {9000 | carried, 5, 0, 0, 0, 0, 0},
      {100 | carried, 103, 0, 0, 0, 0, 0},
      {50, 10, 0, 0, 1, 2, 1},            // score b before sharpness
  };
  for (const Case& c : cases) {
    const FOTREL_FACEINFO best{0, 0, 10, 10, 1, c.bestA, c.bestB, c.best};
    const FOTREL_FACEINFO cand{0, 0, 10, 10, 1, c.candA, c.candB, c.cand};
    EXPECT_EQ(FOTREL_IsBestThanRef(&best, &cand), c.expect) << c.best << " vs " << c.cand;
  }
}

TEST(FotrelRank, LimitRectangle) {
  FOTREL_FACEINFO ref[2] = {{100, 100, 140, 150, 1, 0, 0, 0}, {300, 100, 340, 150, 1, 0, 0, 0}};
  FOTREL_FACEINFO cur[2] = {{98, 101, 138, 151, 1, 0, 0, 0}, {298, 101, 338, 151, 1, 0, 0, 0}};
  FOTREL_FACELIST R{ref, 2}, F{cur, 2};
  int32_t u[4], g[4];
  // Alone: u = union with the moved frame face; two widths on every side.
  FOTREL_GetFaceOutside(&R, &F, 1, 0, 2, -1, u, g);
  EXPECT_EQ(u[0], 100);
  EXPECT_EQ(u[1], 100);
  EXPECT_EQ(u[2], 140);
  EXPECT_EQ(u[3], 150);
  EXPECT_EQ(g[0], 20);
  EXPECT_EQ(g[1], 20);
  EXPECT_EQ(g[2], 220);
  EXPECT_EQ(g[3], 230);
  // A neighbour on the right at 300..340 does not pull the limit in (220 < 340).
  FOTREL_GetFaceOutside(&R, &F, 2, 0, 2, -1, u, g);
  EXPECT_EQ(g[2], 220);
  // A close neighbour stops the limit at its far edge, never closer than w / 2.
  ref[1] = {150, 100, 170, 150, 1, 0, 0, 0};
  cur[1] = {148, 101, 168, 151, 1, 0, 0, 0};
  FOTREL_GetFaceOutside(&R, &F, 2, 0, 2, -1, u, g);
  EXPECT_EQ(g[2], 170);
  ref[1] = {141, 100, 142, 150, 1, 0, 0, 0};
  cur[1] = {139, 101, 140, 151, 1, 0, 0, 0};
  FOTREL_GetFaceOutside(&R, &F, 2, 0, 2, -1, u, g);
  EXPECT_EQ(g[2], 160);
}

TEST(FotrelRank, ReplacementRectanglesAreWholeBlocksInsideTheFrame) {
  const int32_t u[4] = {100, 100, 140, 150}, g[4] = {20, 50, 220, 230};
  int32_t out[4];
  FOTREL_ReplaceRectFrom(u, g, 16, 640, 480, out);
  EXPECT_EQ(out[0], 16);   // min(84, 20) - 1 = 19 -> 16
  EXPECT_EQ(out[1], 48);   // min(84, 50) - 1 = 49 -> 48
  EXPECT_EQ(out[2], 216);  // max(156, 220) + 1 = 221 -> 216
  EXPECT_EQ(out[3], 224);
  const int32_t edge[4] = {-30, -5, 700, 500};
  FOTREL_ReplaceRectFrom(u, edge, 16, 636, 478, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 636);
  EXPECT_EQ(out[3], 478);
}

// Hand-made engine for the ranking variants: one face list per frame (the
// caller's vectors), records and candidate arrays from a pool of `pool` bytes.
struct Ranked {
  std::vector<uint8_t> mem;
  FOTREL_ENGINE e{};
  std::vector<std::vector<FOTREL_FACEINFO>> faces;
  std::vector<FOTREL_FACELIST> lists;
  FOTREL_FACEHEADER header{};
  Ranked(int32_t frames, int32_t ref, size_t pool = 1 << 16) : mem(pool), faces(size_t(frames)) {
    e.pool = MMemMgrCreate(mem.data(), uint32_t(mem.size()));
    e.imageCount = frames;
    e.refIndex = ref;
    e.ratio = 1;
    e.maxFaceCount = 30;
  }
  void bind() {
    lists.clear();
    for (auto& f : faces) lists.push_back({f.data(), int32_t(f.size())});
    header = {lists.data(), int32_t(lists.size()), 0, 0};
    e.faceLists = &header;
  }
  std::vector<int32_t> frames(int32_t person) const {
    const FOTREL_REPLACEFACEINFO& r = e.replaceSet->records[person];
    return std::vector<int32_t>(r.candidateFrames, r.candidateFrames + r.candidateCount);
  }
};

FOTREL_FACEINFO Face(int32_t left, uint32_t metric) {
  return FOTREL_FACEINFO{left, 100, left + 60, 160, 1, 0, 0, metric};
}

constexpr uint32_t kCarried = 1u << 16;  // origin half: carried over during frame 1's matching

// Every detected face of a frame becomes a candidate whatever its can-replace
// flag; carried faces never do. Person 0's metric word per frame 0..3
// (reference 0); the best follows the candidate order in append order.
// Person 1 is detected everywhere with sharpness 30 (all four frames, the
// reference stays best), so no frame is without a detected face.
TEST(FotrelRank, DetectedFacesAreAllCandidates) {
  struct Case {
    uint32_t metric[4];
    std::vector<int32_t> frames;
    int32_t best;
  };
  const Case cases[] = {
      // 103 ties 100 (10 x 3 < 40); 105 wins (50 >= 40); 104 ties 105.
      {{100, 103, 105, 104}, {0, 1, 2, 3}, 2},
      // Frame 1's face is carried: skipped; 20 loses to 50; 60 wins (100 >= 40).
      {{50, kCarried | 9000, 20, 60}, {0, 2, 3}, 2},
      // A carried reference is not counted: frame 1 fills slot 0; 12 beats 10
      // (20 >= 12), 11 ties 12 (10 < 12).
      {{kCarried | 500, 10, 12, 11}, {1, 2, 3}, 1},
      // Person 0 carried in every other frame: only the reference.
      {{70, kCarried | 80, kCarried | 90, kCarried | 99}, {0}, 0},
  };
  for (const Case& c : cases) {
    Ranked r(4, 0);
    for (int32_t f = 0; f < 4; ++f) r.faces[size_t(f)] = {Face(100, c.metric[f]), Face(300, 30)};
    r.bind();
    ASSERT_EQ(FOTREL_FirstReplaceRefDetected(&r.e), 0);
    std::vector<int32_t> flags(4 * 2, 0);  // no frame replaceable by the flags
    r.e.canReplace = flags.data();
    for (int32_t f = 1; f < 4; ++f) EXPECT_EQ(FOTREL_GetRefReplaceFace(&r.e, f), 0);
    // The flag-driven step adds nothing: only a detected reference is there.
    EXPECT_EQ(r.frames(0), c.metric[0] >> 16 ? std::vector<int32_t>{} : std::vector<int32_t>{0})
        << c.metric[1];
    for (int32_t f = 1; f < 4; ++f) EXPECT_EQ(FOTREL_GetRefBestFaceDetected(&r.e, 7, -7, f), 0);
    const FOTREL_REPLACEFACEINFO& rec = r.e.replaceSet->records[0];
    EXPECT_EQ(r.frames(0), c.frames) << c.metric[1];
    EXPECT_EQ(rec.bestCandidate, c.best) << c.metric[1];
    EXPECT_EQ(r.frames(1), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(r.e.replaceSet->records[1].bestCandidate, 0);
    for (int32_t j = 0; j < rec.candidateCount; ++j)
      EXPECT_EQ(rec.candidates[j].metric, c.metric[rec.candidateFrames[j]]);
  }
}

// Records from the reference list: candidate 0 is the reference face, counted
// only when detected; the candidate arrays hold one entry per frame (filled
// here to the last slot for every person, nothing overlaps); 21 without a
// face, 4 from an exhausted pool with no records left.
TEST(FotrelRank, RecordsCountOnlyDetectedReferences) {
  const int32_t n = 5, ref = 2;
  Ranked r(n, ref);
  for (int32_t f = 0; f < n; ++f)
    r.faces[size_t(f)] = {Face(10, uint32_t(f == ref ? 50 : f + 1)),
                          Face(200, f == ref ? kCarried | 60 : uint32_t(10 * f + 1)),
                          Face(400, uint32_t(f == ref ? 70 : 20 * f + 1))};
  r.bind();
  ASSERT_EQ(FOTREL_FirstReplaceRefDetected(&r.e), 0);
  ASSERT_EQ(r.e.faceCount, 3);
  ASSERT_EQ(r.e.replaceSet->count, 3);
  const int32_t expectCount[3] = {1, 0, 1};
  for (int32_t k = 0; k < 3; ++k) {
    const FOTREL_REPLACEFACEINFO& rec = r.e.replaceSet->records[k];
    EXPECT_EQ(rec.candidateCount, expectCount[k]);
    EXPECT_EQ(rec.bestCandidate, 0);
    EXPECT_EQ(rec.refFace.metric, r.faces[ref][size_t(k)].metric);
    EXPECT_EQ(rec.curFace.left, r.faces[ref][size_t(k)].left);
    EXPECT_EQ(rec.candidates[0].metric, r.faces[ref][size_t(k)].metric);
    EXPECT_EQ(rec.candidateFrames[0], ref);
  }
  // Persons 0 and 2 gain the other four frames (five candidates), person 1
  // fills its four slots from them.
  for (int32_t f = 0; f < n; ++f)
    if (f != ref) FOTREL_GetRefBestFaceDetected(&r.e, 0, 0, f);
  EXPECT_EQ(r.frames(0), (std::vector<int32_t>{2, 0, 1, 3, 4}));
  EXPECT_EQ(r.frames(1), (std::vector<int32_t>{0, 1, 3, 4}));
  EXPECT_EQ(r.frames(2), (std::vector<int32_t>{2, 0, 1, 3, 4}));
  for (int32_t k = 0; k < 3; ++k) {
    const FOTREL_REPLACEFACEINFO& rec = r.e.replaceSet->records[k];
    for (int32_t j = 0; j < rec.candidateCount; ++j)
      EXPECT_EQ(rec.candidates[j].metric, r.faces[size_t(rec.candidateFrames[j])][size_t(k)].metric);
  }
  // Person 0: every other frame below the reference's 50, the reference
  // stays. Person 1: 1, 11, 31, 41 each win by ten or more (slot 3, frame
  // 4). Person 2: only 81 beats 70 (10 x 11 >= 40; slot 4, frame 4).
  EXPECT_EQ(r.e.replaceSet->records[0].bestCandidate, 0);
  EXPECT_EQ(r.e.replaceSet->records[1].bestCandidate, 3);
  EXPECT_EQ(r.e.replaceSet->records[2].bestCandidate, 4);

  Ranked none(n, ref);
  none.bind();
  EXPECT_EQ(FOTREL_FirstReplaceRefDetected(&none.e), FOTREL_NO_FACE_IN_REF);
  Ranked bare(n, ref);
  EXPECT_EQ(FOTREL_FirstReplaceRefDetected(&bare.e), 2);

  // Three records of 5 candidates need more than 512 bytes.
  Ranked small(n, ref, 512);
  small.faces = r.faces;
  small.bind();
  EXPECT_EQ(FOTREL_FirstReplaceRefDetected(&small.e), 4);
  EXPECT_TRUE(small.e.replaceSet == nullptr || small.e.replaceSet->records == nullptr);
  FOTREL_GetRefBestFaceDetected(&small.e, 0, 0, 0);  // no records: nothing to do
}

// Five frames, reference 0, every frame a candidate of both persons (metrics
// 100, 120, 90, 200, 150: best frame 3). Person 0's replacement rectangle
// of one frame is moved into the border band of 30 x ratio pixels of a
// 640 x 480 image (right and bottom exclusive: right 640 - band still keeps):
// that frame and every later one are dropped and the best is taken among the
// rest (the sharpest of a prefix); person 1 keeps all five.
TEST(FotrelRank, ResetDropsFramesInTheBorderBand) {
  struct Case {
    int32_t ratio, frame, side, value;  // side 0..3: left, top, right, bottom
    int32_t kept, best;
  };
  const Case cases[] = {
      {2, 1, 0, 60, 5, 3},  {2, 2, 0, 59, 2, 1},  {2, 1, 2, 580, 5, 3}, {2, 1, 2, 581, 1, 0},
      {2, 3, 1, 59, 3, 1},  {2, 4, 3, 420, 5, 3}, {2, 4, 3, 421, 4, 3}, {1, 2, 0, 30, 5, 3},
      {1, 2, 0, 29, 2, 1},  {1, 4, 2, 611, 4, 3}, {2, 3, 1, 0, 3, 1},
  };
  const uint32_t metric[5] = {100, 120, 90, 200, 150};
  for (const Case& c : cases) {
    Ranked r(5, 0);
    for (int32_t f = 0; f < 5; ++f) r.faces[size_t(f)] = {Face(100, metric[f]), Face(300, metric[f])};
    r.bind();
    ASSERT_EQ(FOTREL_FirstReplaceRefDetected(&r.e), 0);
    for (int32_t f = 1; f < 5; ++f) FOTREL_GetRefBestFaceDetected(&r.e, 0, 0, f);
    ASSERT_EQ(r.e.replaceSet->records[0].bestCandidate, 3);
    r.e.ratio = c.ratio;
    std::vector<int32_t> rects(5 * 2 * 4);
    for (int32_t f = 0; f < 5; ++f)
      for (int32_t k = 0; k < 2; ++k) {
        int32_t* q = &rects[size_t(f * 2 + k) * 4];
        q[0] = 64 + 8 * f + 200 * k, q[1] = 64 + 8 * f, q[2] = 200 + 200 * k, q[3] = 400 - 8 * k;
      }
    rects[size_t(c.frame * 2) * 4 + size_t(c.side)] = c.value;
    r.e.replaceRects = rects.data();
    PIXB_OFFSCREEN image{};
    image.width = 640;
    image.height = 480;
    EXPECT_EQ(ResetReplaceFaceInfo(&r.e, &image), 2);
    const std::string tag = std::to_string(c.frame) + "/" + std::to_string(c.side) + "=" +
                            std::to_string(c.value) + " x" + std::to_string(c.ratio);
    std::vector<int32_t> keep;
    for (int32_t f = 0; f < c.kept; ++f) keep.push_back(f);
    EXPECT_EQ(r.frames(0), keep) << tag;
    EXPECT_EQ(r.frames(1), (std::vector<int32_t>{0, 1, 2, 3, 4})) << tag;
    EXPECT_EQ(r.e.replaceSet->records[0].bestCandidate, c.best) << tag;
    EXPECT_EQ(r.e.replaceSet->records[1].bestCandidate, 3) << tag;
    for (int32_t k = 0; k < 2; ++k) {
      const FOTREL_REPLACEFACEINFO& rec = r.e.replaceSet->records[k];
      EXPECT_EQ(rec.candidates[0].left, 100 + 200 * k);  // the reference keeps its face
      for (int32_t j = 1; j < rec.candidateCount; ++j) {
        const int32_t* q = &rects[size_t(rec.candidateFrames[j] * 2 + k) * 4];
        EXPECT_EQ(rec.candidates[j].left, q[0]);
        EXPECT_EQ(rec.candidates[j].top, q[1]);
        EXPECT_EQ(rec.candidates[j].right, q[2]);
        EXPECT_EQ(rec.candidates[j].bottom, q[3]);
        EXPECT_EQ(rec.candidates[j].metric, metric[rec.candidateFrames[j]]);
      }
    }
  }
  // Candidates of some frames only: slots follow their own frames.
  Ranked r(5, 0);
  for (int32_t f = 0; f < 5; ++f) r.faces[size_t(f)] = {Face(100, metric[f])};
  r.bind();
  ASSERT_EQ(FOTREL_FirstReplaceRefDetected(&r.e), 0);
  FOTREL_GetRefBestFaceDetected(&r.e, 0, 0, 2);
  FOTREL_GetRefBestFaceDetected(&r.e, 0, 0, 4);
  std::vector<int32_t> rects(5 * 4, 100);
  for (int32_t f = 0; f < 5; ++f) rects[size_t(f) * 4 + 2] = rects[size_t(f) * 4 + 3] = 300;
  rects[4 * 4 + 0] = 5;  // frame 4 in the band
  r.e.replaceRects = rects.data();
  PIXB_OFFSCREEN image{};
  image.width = 640;
  image.height = 480;
  EXPECT_EQ(ResetReplaceFaceInfo(&r.e, &image), 1);
  EXPECT_EQ(r.frames(0), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(r.e.replaceSet->records[0].bestCandidate, 0);  // 90 loses to 100
  EXPECT_EQ(ResetReplaceFaceInfo(&r.e, nullptr), 0);
}

// Equal histograms give the identity up to the highest occupied level;
// every level above it maps onto it.
TEST(FotrelCompose, MatchTableOfEqualHistograms) {
  int32_t h[256] = {};
  int32_t n = 0;
  for (int v = 20; v <= 200; ++v) n += (h[v] = 1 + v % 7);
  uint8_t table[256];
  ASSERT_EQ(FOTREL_GetMatchTableY(table, h, h, n, 0), 0);
  for (int v = 0; v <= 200; ++v) EXPECT_EQ(table[v], v) << v;
  for (int v = 201; v < 256; ++v) EXPECT_EQ(table[v], 200) << v;
}

// A frame 30 levels darker than the reference (the same distribution) maps
// back up by 30 over its occupied range.
TEST(FotrelCompose, MatchTableOfAShiftedDistribution) {
  int32_t hf[256] = {}, hr[256] = {};
  int32_t n = 0;
  for (int v = 40; v < 180; ++v) {
    hf[v] = 10;
    hr[v + 30] = 10;
    n += 10;
  }
  uint8_t table[256];
  ASSERT_EQ(FOTREL_GetMatchTableY(table, hf, hr, n, 0), 0);
  for (int v = 40; v < 180; ++v) EXPECT_NEAR(table[v], v + 30, 1) << v;
  for (int v = 180; v < 256; ++v) EXPECT_EQ(table[v], 209) << v;
  // The dark end continues the second piece's slope below the first tenth.
  for (int v = 0; v < 40; ++v) EXPECT_NEAR(table[v], std::max(0, v + 30), 1) << v;
}

}  // namespace
