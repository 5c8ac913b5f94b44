// The thumbnails of a face's candidates: each one handed out is filled from
// its own candidate's crop, and the call answers 0 only when every
// candidate's thumbnail was filled and taken.
#include <gtest/gtest.h>

#include <stdio.h>

#include <vector>

#include "bestshot/jni/fotrelthumb.h"
#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "platform/mmem.h"
#include "platform/tests/sanitized.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr int32_t kW = 96, kH = 72;

// Frame f is one flat colour of its own, so a thumbnail cut from any part
// of it holds that colour in every sample whatever the scaling, and black
// (Y 0, chroma 128) is no frame's colour.
struct Colour {
  uint8_t y, cb, cr;
};
Colour colourOf(int32_t f) {
  return Colour{uint8_t(30 + 40 * f), uint8_t(60 + 25 * f), uint8_t(200 - 30 * f)};
}

struct Frames {
  std::vector<uint8_t> pixels[FOTREL_FRAMES];
  PIXB_OFFSCREEN slot[FOTREL_FRAMES] = {};
  Frames() {
    for (int32_t f = 0; f < FOTREL_FRAMES; f++) {
      const Colour c = colourOf(f);
      pixels[f].resize(size_t(kW) * 2 * kH);
      for (size_t i = 0; i < pixels[f].size(); i += 4) {
        pixels[f][i] = c.y;
        pixels[f][i + 1] = c.cb;
        pixels[f][i + 2] = c.y;
        pixels[f][i + 3] = c.cr;
      }
      slot[f].format = PIXB_FORMAT_YCBYCR;
      slot[f].width = kW;
      slot[f].height = kH;
      slot[f].pitch[0] = kW * 2;
      slot[f].plane[0] = pixels[f].data();
    }
  }
};

bool filledWith(const MBITMAP* t, const Colour& c) {
  if (t->width != FOTREL_THUMB_SIDE || t->height != FOTREL_THUMB_SIDE) return false;
  for (int32_t y = 0; y < t->height; y++) {
    const uint8_t* row = t->plane[0] + ptrdiff_t(y) * t->pitch[0];
    for (int32_t x = 0; x < t->width; x += 2)
      if (row[2 * x] != c.y || row[2 * x + 1] != c.cb || row[2 * x + 2] != c.y ||
          row[2 * x + 3] != c.cr)
        return false;
  }
  return true;
}

// What the sink was handed: for each thumbnail, the candidate and whether
// it held that candidate's frame colour and (when encoding) gave a JPEG.
struct Handed {
  int32_t k;
  bool filled;
  bool jpeg;
};

struct Sink {
  const int32_t* frameOf = nullptr;  // candidate -> frame
  KOMG_HMGR mgr = nullptr;           // encodes each thumbnail when set
  int32_t refuseAt = -1;             // the candidate the sink refuses
  MRESULT refusal = MRC_OK;
  std::vector<Handed> handed;

  Sink() { handed.reserve(16); }  // no allocation of ours inside the call

  static MRESULT take(void* ctx, int32_t k, const MBITMAP* thumb) {
    auto* s = static_cast<Sink*>(ctx);
    if (k == s->refuseAt) return s->refusal;
    Handed h{k, filledWith(thumb, colourOf(s->frameOf[k])), true};
    MRESULT r = MRC_OK;
    if (s->mgr) {
      uint8_t* bytes = nullptr;
      int32_t size = 0;
      r = MBridgeJpegBytes(s->mgr, thumb, &bytes, &size);
      h.jpeg = r == MRC_OK ? size > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
                                 bytes[size - 2] == 0xFF && bytes[size - 1] == 0xD9
                           : !bytes && size == 0;
      MMemFree(nullptr, bytes);
    }
    if (s->handed.size() < s->handed.capacity()) s->handed.push_back(h);
    return r;
  }
};

FOTREL_FACEINFO face(int32_t l, int32_t t, int32_t r, int32_t b) {
  FOTREL_FACEINFO f{};
  f.left = l;
  f.top = t;
  f.right = r;
  f.bottom = b;
  return f;
}

// Heap bytes in use, for the leak check around one call: the sanitizer's
// count is exact (the C library's own figures count blocks parked in its
// per-thread caches as in use), so the plain build checks no leak.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

struct Case {
  const char* what;
  std::vector<FOTREL_FACEINFO> faces;
  std::vector<int32_t> frames;
  int32_t refuseAt;  // -1: the sink takes every thumbnail
  MRESULT want;
  int32_t handed;  // thumbnails handed out, each filled from its candidate
};

TEST(Thumbnails, EachIsItsCandidatesOrTheCallSaysWhyNot) {
  const Frames frames;
  const FOTREL_FACEINFO inside = face(20, 16, 44, 40), edge = face(70, 50, 96, 72);
  const FOTREL_FACEINFO right = face(kW + 10, 10, kW + 30, 30);  // beyond the frame
  const FOTREL_FACEINFO below = face(10, kH + 20, 30, kH + 40);
  const Case cases[] = {
      {"three candidates", {inside, edge, inside}, {1, 3, 4}, -1, MRC_OK, 3},
      {"a face at the corner", {edge}, {0}, -1, MRC_OK, 1},
      {"no candidate", {}, {}, -1, MRC_OK, 0},
      {"the second beyond its frame", {inside, right, edge}, {1, 2, 3}, -1, MRC_INVALID_PARAM, 1},
      {"the last below its frame", {inside, edge, below}, {1, 2, 3}, -1, MRC_INVALID_PARAM, 2},
      {"the first beyond its frame", {right, inside}, {0, 1}, -1, MRC_INVALID_PARAM, 0},
      {"a frame index past the burst", {inside, inside}, {1, FOTREL_FRAMES}, -1, MRC_INVALID_PARAM, 1},
      {"a negative frame index", {inside}, {-1}, -1, MRC_INVALID_PARAM, 0},
      {"the sink refuses the second", {inside, edge, inside}, {1, 3, 4}, 1, MRC_WRITE_FAILED, 1},
  };
  for (const Case& c : cases) {
    std::vector<FOTREL_FACEINFO> faces = c.faces;
    std::vector<int32_t> frameOf = c.frames;
    FOTREL_REPLACEFACEINFO rec{};
    rec.candidates = faces.data();
    rec.candidateFrames = frameOf.data();
    rec.candidateCount = int32_t(faces.size());
    Sink sink;
    sink.frameOf = frameOf.data();
    sink.refuseAt = c.refuseAt;
    sink.refusal = MRC_WRITE_FAILED;
    const MRESULT rc = FotrelFaceThumbnails(rec, frames.slot, FOTREL_FRAMES, Sink::take, &sink);
    EXPECT_EQ(rc, c.want) << c.what;
    ASSERT_EQ(int32_t(sink.handed.size()), c.handed) << c.what;
    for (int32_t i = 0; i < c.handed; i++) {
      EXPECT_EQ(sink.handed[i].k, i) << c.what;
      EXPECT_TRUE(sink.handed[i].filled) << c.what << ": thumbnail " << i << " not its candidate's";
    }
  }
}

// Every heap allocation of a call that makes and encodes three thumbnails
// failed in turn: the call never answers 0 unless all three were filled
// from their candidates and encoded, every thumbnail it hands out before a
// failure is its candidate's, and nothing stays allocated.
TEST(Thumbnails, EveryAllocationFailedInTurn) {
  const Frames frames;
  KOMG_HMGR mgr = nullptr;
  ASSERT_EQ(KOMG_Create(nullptr, &mgr), MRC_OK);
  ASSERT_EQ(MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_ENCODER), MRC_OK);
  FOTREL_FACEINFO faces[] = {face(20, 16, 44, 40), face(70, 50, 96, 72), face(4, 4, 60, 60)};
  int32_t frameOf[] = {1, 3, 4};
  FOTREL_REPLACEFACEINFO rec{};
  rec.candidates = faces;
  rec.candidateFrames = frameOf;
  rec.candidateCount = 3;
  {
    Sink warm;  // the encoder's one-time state, outside the leak count
    warm.frameOf = frameOf;
    warm.mgr = mgr;
    ASSERT_EQ(FotrelFaceThumbnails(rec, frames.slot, FOTREL_FRAMES, Sink::take, &warm), MRC_OK);
  }
  int32_t failed = 0, refused = 0;
  for (int32_t n = 0; n < 100000; n++) {
    Sink sink;
    sink.frameOf = frameOf;
    sink.mgr = mgr;
    const size_t before = heapInUse();
    MMemFailHeapAllocation(n);
    const MRESULT rc = FotrelFaceThumbnails(rec, frames.slot, FOTREL_FRAMES, Sink::take, &sink);
    const bool reached = MMemHeapFailureAhead() < 0;
    MMemFailHeapAllocation(-1);
    EXPECT_EQ(heapInUse(), before) << "allocation " << n << ": heap bytes left behind";
    bool allFilled = true;
    for (const Handed& h : sink.handed) {
      allFilled = allFilled && h.filled && h.jpeg;
      EXPECT_TRUE(h.filled) << "allocation " << n << ": thumbnail " << h.k << " not its candidate's";
      EXPECT_TRUE(h.jpeg) << "allocation " << n << ": thumbnail " << h.k << " JPEG";
    }
    if (!reached) {
      EXPECT_EQ(rc, MRC_OK);
      EXPECT_EQ(sink.handed.size(), 3u);
      EXPECT_GT(failed, 10) << "too few allocations seen";
      break;
    }
    ++failed;
    if (rc == MRC_OK) {
      // An allocation the call can do without: every thumbnail still made.
      EXPECT_TRUE(sink.handed.size() == 3 && allFilled)
          << "allocation " << n << ": 0 answered with " << sink.handed.size() << " thumbnails";
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  printf("%d allocations failed in turn, %d answered with a code\n", int(failed), int(refused));
  KOMG_Destroy(mgr);
}

}  // namespace
