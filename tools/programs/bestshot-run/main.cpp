// bestshot-run DIR OUT.ppm [--faces FILE [--detect K]] [OUT.ppm ...]:
// decodes DIR/f1.jpg .. f5.jpg to packed 4:2:2 (the bridge's frame format,
// full-range BT.601), detects the faces of every frame (or reads them from
// FILE: lines "frame left top right bottom [orientation]", frames 1..5, right
// and bottom exclusive, orientation 1..12 as the detector's, 1 when left out;
// with --detect K frame K's faces are detected instead), runs the analysis on the bridge's 65 MiB block with frame 1 as
// the reference and composes every person's best candidate, as the Java
// bridge does. Prints
//   status N                 (the analysis result: 0 or a warning 22..24)
//   persons N
//   person K frame F rect L T R B candidates F1,F2,...
//   area K L T R B           (only for a person taken from another frame)
// (frames numbered as the files, 1..5; rectangles in reference pixels, right
// and bottom exclusive; the area bounds what the person's blend may change)
// and writes the composed picture as a binary PPM. Several runs (each an
// output and its faces) take the burst decoded once, each run on the frames
// as decoded (copied back before it) with an engine of its own; each run's
// lines follow a line "run K" (K = 1, 2, ...). Exit 1 with a message when a
// frame cannot be read or the engine fails in any run (no picture is written
// for that run, and no later run is made), 2 on bad usage. `bestshot-run
// serve` runs one such command line after line (tools/arm-run.d/armserve.h).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bestshot/fotrelapi.h"
#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "tools/arm-run.d/armserve.h"
#include "tools/programs/burstframes/burstframes.h"

namespace {

constexpr int kFrames = 5;
constexpr int kMaxFaces = 10;
constexpr int32_t kBlock = 0x4100000;
constexpr int64_t kMaxPixels = int64_t(1) << 25;

int fail(const char* what, long rc) {
  fprintf(stderr, "bestshot-run: %s failed (%ld)\n", what, rc);
  return 1;
}

// One decoded frame (the bridge's packed 4:2:2), freed with the run.
struct Frame {
  PIXB_OFFSCREEN img{};
  ~Frame() { MMemFree(nullptr, img.plane[0]); }
};

bool decode(KOMG_HMGR mgr, const std::string& path, Frame* out) {
  return BurstDecodeFile(mgr, path.c_str(), MCOLORID_YUYV, &out->img) == MRC_OK && out->img.width > 1 &&
         out->img.height > 1 && int64_t(out->img.width) * out->img.height <= kMaxPixels;
}

// Lines "frame left top right bottom [orientation]" (the orientation as the
// detector gives it, 1 to 12; 1, upright, when left out); blank lines pass.
// A file that cannot be taken is refused with the reason on stderr.
bool readFaces(const char* path, FOTREL_FACELIST* lists) {
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "bestshot-run: %s cannot be opened\n", path);
    return false;
  }
  char line[256];
  bool ok = true;
  int number = 0;
  while (ok && fgets(line, sizeof(line), f)) {
    ++number;
    int frame = 0, l = 0, t = 0, r = 0, b = 0, orient = 1;
    char more;
    const int n = sscanf(line, "%d %d %d %d %d %d %c", &frame, &l, &t, &r, &b, &orient, &more);
    if (n == EOF) continue;
    FOTREL_FACELIST* list = frame >= 1 && frame <= kFrames ? &lists[frame - 1] : nullptr;
    // Five numbers and nothing after them, or six.
    const bool whole = n == 6 || (n == 5 && sscanf(line, "%*d %*d %*d %*d %*d %c", &more) != 1);
    ok = whole && orient >= 1 && orient <= 12 && list && list->count < kMaxFaces &&
         (strchr(line, '\n') || feof(f));
    if (ok) {
      list->faces[list->count++] = FOTREL_FACEINFO{l, t, r, b, orient, 0, 0, 0};
    } else if (list && list->count >= kMaxFaces) {
      fprintf(stderr, "bestshot-run: %s line %d: more than %d faces in frame %d (the engine "
              "takes at most %d a frame)\n", path, number, kMaxFaces, frame, kMaxFaces);
    } else {
      fprintf(stderr, "bestshot-run: %s line %d: not \"frame left top right bottom "
              "[orientation]\" with frame 1..5 and orientation 1..12\n", path, number);
    }
  }
  ok = ok && feof(f);
  fclose(f);
  return ok;
}

int usage() {
  fprintf(stderr,
          "usage: bestshot-run DIR OUT.ppm [--faces FILE [--detect K]] [OUT.ppm [--faces FILE "
          "[--detect K]] ...]\n");
  return 2;
}

// One run: an output and its faces file (null: the faces detected), and
// the frame (1..5) detected in spite of the file (0: none).
struct Run {
  const char* out;
  const char* faces;
  int detect;
};

// The analysis and composition of one run over the decoded frames `set`,
// `reference` (frame 1) giving the picture's size and format.
int process(FOTREL_IMAGESET& set, const PIXB_OFFSCREEN* reference, const Run& run) {
  if (FOTREL_TakesFrameSize(reference->width, reference->height)) {
    fprintf(stderr, "bestshot-run: frames of %dx%d are too small for the engine to align\n",
            int(reference->width), int(reference->height));
    return 1;
  }
  std::vector<FOTREL_FACEINFO> faceRoom(size_t(kFrames) * kMaxFaces);
  FOTREL_FACELIST lists[kFrames];
  for (int i = 0; i < kFrames; ++i) lists[i] = {faceRoom.data() + i * kMaxFaces, 0};
  MRESULT rc = 0;
  int32_t found[kFrames] = {};
  if (run.faces) {
    if (!readFaces(run.faces, lists)) return fail("face file", 2);
    if (run.detect) {
      FOTREL_FACELIST& list = lists[run.detect - 1];
      list.count = 0;
      FOTREL_IMAGESET one{&set.images[run.detect - 1], nullptr, 0, 1};
      rc = FOTREL_DetectFaceCounted(FOTREL_DefaultDetector(), &one, &list, &found[run.detect - 1]);
      if (rc) return fail("face detection", rc);
    }
  } else if ((rc = FOTREL_DetectFaceCounted(FOTREL_DefaultDetector(), &set, lists, found))) {
    return fail("face detection", rc);
  }
  std::vector<uint8_t> memory(kBlock);
  FOTREL_MEMPARAM param{memory.data(), kBlock, nullptr, nullptr};
  MHandle engine = nullptr;
  if ((rc = FOTREL_Init(&engine, &param))) return fail("engine", rc);
  FOTREL_FACESET faces{lists, kFrames, 1, 1};
  const MRESULT status = FOTREL_ProcessFrames(engine, &set, 0, &faces, kMaxFaces);
  if (status != 0 && status != FOTREL_CAMERA_SHIFT && status != FOTREL_BODY_MOVE_LARGE &&
      status != FOTREL_LUM_CHANGE) {
    FOTREL_UnInit(&engine);
    return fail("analysis", status);
  }
  std::vector<FOTREL_FACEINFO> candidates(size_t(kMaxFaces) * kFrames);
  std::vector<int32_t> candidateFrames(size_t(kMaxFaces) * kFrames);
  FOTREL_REPLACEFACEINFO records[kMaxFaces] = {};
  for (int k = 0; k < kMaxFaces; ++k) {
    records[k].candidates = candidates.data() + k * kFrames;
    records[k].candidateFrames = candidateFrames.data() + k * kFrames;
  }
  FOTREL_REPLACEFACESET info{records, 0};
  FOTREL_GetReplaceFaceInfo(engine, &info);
  const int persons = info.count < kMaxFaces ? int(info.count) : kMaxFaces;

  std::vector<uint8_t> picture(size_t(reference->pitch[0]) * reference->height);
  PIXB_OFFSCREEN result = *reference;
  result.plane[0] = picture.data();
  PIXB_OFFSCREEN* out = &result;
  for (int k = 0; k < persons && rc == 0; ++k) {
    const FOTREL_REPLACEFACEINFO& r = records[k];
    rc = FOTREL_GetResultImg(engine, &set, &faces, k, r.candidateFrames[r.bestCandidate], &out);
  }
  // The records read again (each person's box in the frame composed); as
  // the bridge does, a person the picture does not show from its frame is
  // reported as the reference's, with warning 22.
  if (!rc) FOTREL_GetReplaceFaceInfo(engine, &info);
  int32_t changed = 0;
  FOTREL_REPLACEFACESET chosen{records, persons};
  if (!rc) rc = FOTREL_HoldChoices(engine, &set, &faces, &chosen, &out, &changed);
  if (rc) {
    FOTREL_UnInit(&engine);
    return fail("composition", rc);
  }
  // Faces of frame 1 beyond those the engine keeps stay as it shows them.
  const bool left = found[0] > kMaxFaces;
  const int shown = changed && status == 0 ? int(FOTREL_CAMERA_SHIFT)
                    : left && status == 0  ? int(FOTREL_FACES_LEFT)
                                           : int(status);
  printf("status %d\npersons %d\n", shown, persons);
  for (int k = 0; k < persons; ++k) {
    const FOTREL_REPLACEFACEINFO& r = records[k];
    const FOTREL_FACEINFO& c = r.curFace;
    printf("person %d frame %d rect %d %d %d %d candidates ", k,
           int(r.candidateFrames[r.bestCandidate]) + 1, int(c.left), int(c.top), int(c.right),
           int(c.bottom));
    for (int32_t j = 0; j < r.candidateCount; ++j)
      printf("%s%d", j ? "," : "", int(r.candidateFrames[j]) + 1);

    printf("\n");
    const int32_t f = r.candidateFrames[r.bestCandidate];
    MRECT a{};
    if (f != 0 && persons > 1 && FOTREL_GetReplaceRect(engine, k, f, &a) == 0)
      printf("area %d %d %d %d %d\n", k, int(a.left), int(a.top), int(a.right), int(a.bottom));
  }
  FOTREL_UnInit(&engine);
  return BurstWritePpm(run.out, &result) ? 0 : fail("write", 1);
}

int run(int argc, char** argv) {
  if (argc < 3) return usage();
  std::vector<Run> runs;
  for (int i = 2; i < argc; ++i) {
    Run r{argv[i], nullptr, 0};
    if (i + 1 < argc && !strcmp(argv[i + 1], "--faces")) {
      if (i + 2 >= argc) return usage();
      r.faces = argv[i + 2];
      i += 2;
      if (i + 1 < argc && !strcmp(argv[i + 1], "--detect")) {
        if (i + 2 >= argc) return usage();
        const char* k = argv[i + 2];
        if (k[0] < '1' || k[0] > '0' + kFrames || k[1]) return usage();
        r.detect = k[0] - '0';
        i += 2;
      }
    }
    if (!strcmp(r.out, "--faces") || !strcmp(r.out, "--detect")) return usage();
    runs.push_back(r);
  }
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
  Frame frames[kFrames];
  PIXB_OFFSCREEN* list[kFrames];
  bool ok = true;
  for (int i = 0; i < kFrames && ok; ++i) {
    ok = decode(mgr, std::string(argv[1]) + "/f" + std::to_string(i + 1) + ".jpg", &frames[i]);
    list[i] = &frames[i].img;
  }
  KOMG_Destroy(mgr);
  if (!ok) return fail("decode", 1);

  // The frames as decoded, for the runs after the first.
  const bool several = runs.size() > 1;
  std::vector<std::vector<uint8_t>> kept(several ? kFrames : 0);
  PIXB_OFFSCREEN views[kFrames];
  for (int i = 0; i < kFrames; ++i) {
    views[i] = frames[i].img;
    if (several) {
      const uint8_t* p = frames[i].img.plane[0];
      kept[i].assign(p, p + size_t(frames[i].img.pitch[0]) * frames[i].img.height);
    }
  }
  for (size_t k = 0; k < runs.size(); ++k) {
    if (k > 0) {
      for (int i = 0; i < kFrames; ++i) {
        frames[i].img = views[i];
        memcpy(frames[i].img.plane[0], kept[i].data(), kept[i].size());
        list[i] = &frames[i].img;
      }
    }
    if (several) printf("run %d\n", int(k) + 1);
    FOTREL_IMAGESET set{list, nullptr, 0, kFrames};
    const int rc = process(set, list[0], runs[k]);
    fflush(stdout);
    if (rc) return rc;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // bestshot-run serve: one command a line of standard input (armserve.h),
  // for checks that run the engine on many bursts.
  if (argc == 2 && !strcmp(argv[1], "serve")) return armServe(run, "bestshot-run");
  return run(argc, argv);
}
