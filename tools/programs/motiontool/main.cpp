// motiontool: the global tracker, the bitmap alignment and the block offsets
// on two grey PGM frames, for tests and benchmarks.
//
// Every offset it prints says that the content at (x, y) of REF is found at
// (x + dx, y + dy) of CUR, the opposite sense of the library's offsets.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitalign.h"
#include "imaging/blockoffset.h"
#include "imaging/cmtracker_int.h"
#include "imaging/offscreen.h"
#include "tools/arm-run.d/armserve.h"
#include "tools/programs/motiontool/pnm.h"
#include "tools/programs/motiontool/trackstatus.h"

namespace {

// Measures the motion between two grey frames and prints it with the sign turned from the
// library's sense. command parses the options, loads both frames once into padded Grey buffers and
// then repeats track, align or blocks on them. blocks calls track silently for its starting offset
// unless one was given. The paste command branches off before option parsing and shares none of
// this state. Each step returns an exit status, and the first non-zero one ends the repeats.
const char kUsage[] =
    "usage: motiontool COMMAND [OPTIONS] REF.pgm CUR.pgm\n"
    "  track [--bestshot] [--points]  global offset of the feature tracker: dx dy (floats);\n"
    "                                 --points adds one line 'rx ry cx cy' per inlier point\n"
    "  align                          offset of the bitmap alignment: dx dy (integers)\n"
    "  blocks [--global DX,DY]        block grid: 'gw gh', then one 'dx dy' per cell, row by\n"
    "                                 row, border cells included (whole pixels); the global\n"
    "                                 offset comes from the tracker unless given\n"
    "  --repeat N (any command)       run N times and report the time per run on stderr\n"
    "usage: motiontool paste REF.ppm SRC.ppm MASK.pgm OUT.ppm\n"
    "  aligns SRC to REF and pastes the mask's bounding box (mask non-zero = take\n"
    "  from SRC) into REF with the local rotate-and-blend; writes OUT.ppm\n"
    "Sign convention: an offset (dx, dy) says that the content at (x, y) in REF is\n"
    "found at (x + dx, y + dy) in CUR.\n"
    "Exit status: 0 success, 1 unreadable input or a failed call, 2 bad usage.\n";

struct Grey {
  int32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> px;  // rows padded to a multiple of 4, room below for a pyramid
  uint8_t* row(int32_t y) { return px.data() + size_t(y) * size_t(pitch); }
};

int fail(const std::string& what) {
  std::fprintf(stderr, "motiontool: %s\n", what.c_str());
  return 1;
}

// A PGM into rows padded to a multiple of 4 with room below for a pyramid.
bool readPgm(const char* path, Grey* g, std::string* why) {
  std::vector<uint8_t> packed;
  if (!readPnm(path, '5', &g->width, &g->height, &packed, why)) return false;
  // Rounds the width up to a multiple of 4: 101 gives 104, and 104 stays as it is.
  g->pitch = (g->width + 3) & ~3;
  // Twice the picture's size, zero-filled. Levels that halve both sides take 1/4, 1/16 and so on
  // of the picture, under a third in total, so they fit in the second half.
  g->px.assign(size_t(g->pitch) * size_t(g->height) * 2, 0);
  for (int32_t y = 0; y < g->height; ++y)
    std::memcpy(g->row(y), packed.data() + size_t(y) * size_t(g->width), size_t(g->width));
  return true;
}

// The result only borrows the pixels of g, so g must outlive it and px must not be resized
// meanwhile.
PIXB_OFFSCREEN offscreen(Grey& g) {
  PIXB_OFFSCREEN o{};
  o.format = PIXB_FORMAT_GRAY;
  o.width = g.width;
  o.height = g.height;
  o.plane[0] = g.px.data();
  o.pitch[0] = g.pitch;
  return o;
}

struct Options {
  bool bestshot = false, points = false, haveGlobal = false;
  int32_t globalX = 0, globalY = 0;
  long repeat = 1;
};

// The tracker's offset in the library's sense; prints the inliers if asked.
int track(Grey& ref, Grey& cur, const Options& o, float* dx, float* dy, bool print) {
  if (ref.width != cur.width || ref.height != cur.height) return fail("frames differ in size");
  KOMG_Tracker* t = nullptr;
  // Both variants create the same tracker type, so the status fields, the printing and the destroy
  // call below are shared.
  auto create = o.bestshot ? FOTRELKOMG_CreateTracker : ZELKKOMG_CreateTracker;
  if (int32_t rc = create(&t, ref.width, ref.height, KOMG_INPUT_LUMA, 1, 1, nullptr))
    return fail("tracker creation failed with " + std::to_string(rc));
  int32_t status = 0, rc;
  if (o.bestshot) {
    // The reference goes in first and the current frame second; swapping them would turn the sign
    // of the offset. The values in dx and dy after the second call are the ones used.
    rc = FOTRELKOMG_GlobalMatching(nullptr, t, ref.px.data(), dx, dy);
    if (!rc) rc = FOTRELKOMG_GlobalMatching(nullptr, t, cur.px.data(), dx, dy);
    status = t->lastStatus;  // this variant returns 0 with (0, 0) when no point is accepted
  } else {
    rc = ZELKKOMG_GlobalMatching(nullptr, t, ref.px.data(), dx, dy, nullptr);
    if (!rc) rc = ZELKKOMG_GlobalMatching(nullptr, t, cur.px.data(), dx, dy, &status);
  }
  const bool ok = trackUsable(rc, status);
  // Built here because acceptedCount lives in the tracker, which is destroyed before the function
  // returns.
  const std::string note = trackNote(rc, status, t->acceptedCount);
  if (ok && print && !note.empty()) std::fprintf(stderr, "motiontool: %s\n", note.c_str());
  if (ok && print && o.repeat > 1) std::fprintf(stderr, "reference points: %d\n", t->pointCount);
  if (ok && print) {
    // Subtracting from 0.0 turns the sign without printing -0.0000 for an exact zero, which a
    // unary minus would do. An offset of 2.5 prints as -2.5000.
    std::printf("%.4f %.4f\n", 0.0 - double(*dx), 0.0 - double(*dy));
    for (int32_t i = 0; o.points && t->inlierReferenceX && i < t->inlierCount; ++i)
      std::printf("%.4f %.4f %.4f %.4f\n", double(t->inlierReferenceX[i]),
                  double(t->inlierReferenceY[i]), double(t->inlierCurrentX[i]),
                  double(t->inlierCurrentY[i]));
  }
  // Destroyed on success and failure alike, after the inlier arrays have been printed; the failure
  // text below needs only rc and status.
  ZELKKOMG_DestroyTracker(nullptr, &t);
  if (!ok) return fail(trackFailure(rc, status));
  return 0;
}

int align(Grey& ref, Grey& cur, bool print) {
  if (ref.width != cur.width || ref.height != cur.height) return fail("frames differ in size");
  ZELK_FOCUS c;
  if (ZELKZELK_FOCUS_Init(nullptr, &c)) return fail("out of memory");
  c.mapKind = 1;
  c.levels = 4;
  // Only two frames are compared, so the third slot is null, and of the four results just d[0] and
  // d[1] are printed.
  uint8_t* images[3] = {ref.px.data(), cur.px.data(), nullptr};
  int32_t d[4], state = 0;
  const int32_t rc = ZELK_DownSampleAlignment3Image(
      nullptr, &c, images, PIXB_FORMAT_GRAY, 0, ref.width, ref.height, ref.pitch, ref.width,
      ref.height, ref.pitch, &d[0], &d[1], &d[2], &d[3], &state, c.levels);
  // Released before rc is checked, so a failed alignment frees the context too.
  ZELKZELK_FOCUS_Uninit(nullptr, &c);
  if (rc) return fail("alignment failed with " + std::to_string(rc));
  if (print) std::printf("%d %d\n", -d[0], -d[1]);
  return 0;
}

int blocks(Grey& ref, Grey& cur, const Options& o, bool print) {
  // The option uses the printed sign, the library the opposite one: --global 3,-2 becomes -3 and
  // 2. Without the option both are 0 here and replaced below.
  int32_t gx = -o.globalX, gy = -o.globalY;
  if (!o.haveGlobal) {
    float fx, fy;
    // track leaves fx and fy in the library's sense, so they are not negated. On failure they are
    // not used, and its status is passed on.
    if (int rc = track(ref, cur, o, &fx, &fy, false)) return rc;
    // lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    gx = int32_t(std::lround(fx));
    gy = int32_t(std::lround(fy));
  }
  const PIXB_OFFSCREEN a = offscreen(ref), b = offscreen(cur);
  BlockOffset* g = nullptr;
  if (int32_t rc = ZELKGetLocalOffsets(nullptr, &g, gx, gy, &a, &b, 1))
    return fail("block offsets failed with " + std::to_string(rc));
  if (print) {
    std::printf("%d %d\n", g->gridWidth, g->gridHeight);
    // Offsets are stored with blockShift fraction bits, which the shift drops before the sign is
    // turned: with a shift of 1, a stored 5 becomes 2 and prints as -2.
    for (int32_t i = 0; i < g->gridWidth * g->gridHeight; ++i)
      std::printf("%d %d\n", -(g->offsetX[i] >> g->blockShift), -(g->offsetY[i] >> g->blockShift));
  }
  ZELK_FreeBlockOffset(&g, nullptr);
  return 0;
}

// Reads options from argv[2] up to the first argument without a leading "--", so options must
// precede the file names. *next is set only on success. An option that lacks its value falls
// through to the final else and is refused like an unknown one.
bool parseOptions(int argc, char** argv, int* next, Options* o) {
  int i = 2;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string a = argv[i];
    if (a == "--bestshot") {
      o->bestshot = true;
    } else if (a == "--points") {
      o->points = true;
    } else if (a == "--global" && i + 1 < argc) {
      o->haveGlobal = std::sscanf(argv[++i], "%d,%d", &o->globalX, &o->globalY) == 2;
      if (!o->haveGlobal || std::abs(o->globalX) > 100000 || std::abs(o->globalY) > 100000) return false;
    } else if (a == "--repeat" && i + 1 < argc) {
      // Text that is not a number converts to 0, which the range check refuses.
      o->repeat = std::strtol(argv[++i], nullptr, 10);
      if (o->repeat < 1 || o->repeat > 100000) return false;
    } else {
      return false;
    }
  }
  *next = i;
  return true;
}

}  // namespace

int pasteCommand(const char* refPath, const char* srcPath, const char* maskPath, const char* outPath);

// Works from locals alone and returns its status instead of exiting, so serve mode can call it
// again and again without one run affecting the next.
static int command(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "paste") == 0) {
    if (argc != 6) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return pasteCommand(argv[2], argv[3], argv[4], argv[5]);
  }
  Options o;
  int next = 0;
  const std::string cmd = argc >= 2 ? argv[1] : "";
  // The order of the tests matters: with no command cmd is empty and fails first, so parseOptions
  // runs only when argv[1] exists. After the options exactly two file names must remain.
  if ((cmd != "track" && cmd != "align" && cmd != "blocks") || !parseOptions(argc, argv, &next, &o) ||
      argc - next != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Grey ref, cur;
  std::string why;
  if (!readPgm(argv[next], &ref, &why) || !readPgm(argv[next + 1], &cur, &why)) return fail(why);
  // The clock starts after the files are read, so the reported time leaves out loading them.
  const auto start = std::chrono::steady_clock::now();
  int rc = 0;
  for (long r = 0; r < o.repeat && rc == 0; ++r) {
    // Only the last repeat prints, so the output appears once and the earlier runs are timed
    // without it.
    const bool print = r + 1 == o.repeat;
    float dx, dy;
    if (cmd == "track") rc = track(ref, cur, o, &dx, &dy, print);
    else if (cmd == "align") rc = align(ref, cur, print);
    else rc = blocks(ref, cur, o, print);
  }
  if (o.repeat > 1 && rc == 0) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "time per run: %.2f ms\n", ms / double(o.repeat));
  }
  return rc;
}

int main(int argc, char** argv) {
  // motiontool serve: the commands above read a line at a time (armserve.h).
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return armServe(command, "motiontool");
  return command(argc, argv);
}
