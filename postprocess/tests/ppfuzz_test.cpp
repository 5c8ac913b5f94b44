// Random conversion requests, each run through modes 2, 3 and 256 at levels
// 0 and 4, over the whole area and over a rectangle, in areas at offsets
// inside wider planes with padded rows: nothing outside the area (or the
// rectangle's pixels and the chroma cells they touch) changes; the level
// changes no byte; unscaled without error diffusion, modes 3 and 256 give
// mode 2's bytes; a rectangle gives the whole area's bytes except in cells
// its edge cuts (and, under error diffusion, whose residuals restart in
// every call, anywhere). Run as a tool with more requests:
//   TARVEX_PPFUZZ_REQUESTS=N TARVEX_PPFUZZ_SEED=S postprocess_ppfuzz_test
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "planes.h"
#include "platform/tests/sanitized.h"
#include "postprocess/mpp.h"

namespace {

constexpr int32_t kDefaultRequests = kSanitized ? 200 : 1000;

int32_t envInt(const char* name, int32_t fallback) {
  const char* v = getenv(name);
  return v && *v ? static_cast<int32_t>(strtol(v, nullptr, 0)) : fallback;
}

const MCOLORID kFormats[] = {MCOLORID_I420,   MCOLORID_YV12,   MCOLORID_I422,     MCOLORID_I444,
                             MCOLORID_NV12,   MCOLORID_NV21,   MCOLORID_YUYV,     MCOLORID_UYVY,
                             0x70000008,      MCOLORID_RGB565, MCOLORID_BGR565,   MCOLORID_RGB888,
                             MCOLORID_RGBA8888, MCOLORID_GRAY8};

struct Request {
  MCOLORID src, dst;
  int32_t sw, sh, dw, dh, orientation, smoothing, dither, brightness;
  int32_t sx, sy, dx, dy;   // area offsets
  int32_t sExtra, dExtra;   // columns and rows of the planes beyond the areas
  int32_t pad;              // bytes beyond each row
  bool crop;
  MRECT srcRect, rect;      // the source rectangle (when crop), the destination rectangle
};

std::string describe(const Request& q) {
  char text[320];
  snprintf(text, sizeof(text),
           "%x %dx%d at %d,%d to %x %dx%d at %d,%d orientation %d smoothing %d dither %d brightness %d pad %d "
           "extra %d,%d crop %d (%d,%d,%d,%d) rect %d,%d,%d,%d",
           q.src, q.sw, q.sh, q.sx, q.sy, q.dst, q.dw, q.dh, q.dx, q.dy, q.orientation, q.smoothing, q.dither,
           q.brightness, q.pad, q.sExtra, q.dExtra, q.crop, q.srcRect.left, q.srcRect.top, q.srcRect.right,
           q.srcRect.bottom, q.rect.left, q.rect.top, q.rect.right, q.rect.bottom);
  return text;
}

Request randomRequest(std::mt19937& rng) {
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  Request q{};
  q.src = kFormats[pick(0, std::size(kFormats) - 1)];
  q.dst = kFormats[pick(0, std::size(kFormats) - 1)];
  q.sw = pick(1, 44);
  q.sh = pick(1, 44);
  q.orientation = pick(0, 7);
  const bool turned = q.orientation & 1;
  if (pick(0, 3) == 0) {
    q.dw = pick(1, 60);
    q.dh = pick(1, 60);
  } else {
    q.dw = turned ? q.sh : q.sw;
    q.dh = turned ? q.sw : q.sh;
  }
  q.smoothing = pick(0, 4) == 0 ? 2 : 1;
  q.dither = (q.dst >> 24) == 0x15 && pick(0, 2) == 0;
  q.brightness = pick(0, 7) == 0 ? pick(-60, 60) : 0;
  q.sx = pick(0, 3);
  q.sy = pick(0, 3);
  q.dx = pick(0, 3);
  q.dy = pick(0, 36);  // band edges of turned pictures cross the area
  q.sExtra = pick(0, 3);
  q.dExtra = pick(0, 3);
  q.pad = pick(0, 5);
  q.crop = pick(0, 4) == 0 && q.sw > 2 && q.sh > 2;
  if (q.crop) {
    const int32_t l = pick(0, q.sw - 2), t = pick(0, q.sh - 2);
    q.srcRect = {q.sx + l, q.sy + t, q.sx + pick(l + 1, q.sw), q.sy + pick(t + 1, q.sh)};
  }
  const int32_t l = pick(0, q.dw - 1), t = pick(0, q.dh - 1);
  q.rect = {q.dx + l, q.dy + t, q.dx + pick(l + 1, q.dw), q.dy + pick(t + 1, q.dh)};
  return q;
}

void destroyHandle(MPP_HANDLE* h) { MPPDestroy(h); }
using Handle = std::unique_ptr<MPP_HANDLE, void (*)(MPP_HANDLE*)>;

// One conversion into fresh planes filled with 0x5A, through *hnd (made
// first when empty: a conversion only reads its handle, which depends on the
// request, mode and level alone); false when the handle could not be made
// (the result code in *rc).
bool convert(const Request& q, int32_t mode, int32_t level, const MRECT* rect, const Planes& in,
             std::vector<uint8_t>* out, MRESULT* rc, Handle* hnd) {
  if (!*hnd) {
    const MPP_FORMAT dst = {q.dst, q.dw, q.dh, nullptr}, src = {q.src, q.sw, q.sh, nullptr};
    MPP_PARAM p;
    memset(&p, 0, sizeof(p));
    p.smoothing = q.smoothing;
    p.orientation = q.orientation;
    p.level = level;
    p.mode = mode;
    p.dither = q.dither;
    p.brightness = q.brightness;
    p.srcOffsetX = q.sx;
    p.srcOffsetY = q.sy;
    p.dstOffsetX = q.dx;
    p.dstOffsetY = q.dy;
    if (q.crop) p.srcRect = q.srcRect;
    MPP_HANDLE* made = nullptr;
    *rc = MPPCreate(&dst, &src, &p, &made);
    if (*rc != MRC_OK) return false;
    hnd->reset(made);
  }
  Planes o(q.dst, q.dx + q.dw + q.dExtra, q.dy + q.dh + q.dExtra, Placement::GuardBack, q.pad, q.pad);
  memset(o.block, 0x5A, o.size);
  EXPECT_EQ(MPProcess(hnd->get(), o.plane, rect, o.pitch, in.plane, in.pitch), MRC_OK);
  *out = o.bytes();
  return true;
}

// Per byte of a destination picture: 0 outside the rectangle's reach, 1
// inside a cell the rectangle covers whole, 2 in a cell its edge cuts (the
// cells of chroma planes, and the pixel pairs of packed 4:2:2).
std::vector<uint8_t> reach(const Request& q, const MRECT& r) {
  const Planes shape(q.dst, q.dx + q.dw + q.dExtra, q.dy + q.dh + q.dExtra, Placement::Ours, q.pad, q.pad);
  const LayoutShape& l = shape.shape;
  std::vector<uint8_t> mark(shape.size, 0);
  uint8_t* const m = mark.data();
  const int32_t x0 = q.dx, y0 = q.dy, x1 = q.dx + q.dw, y1 = q.dy + q.dh;
  // A cell is cut when the rectangle's edge passes through the part of it
  // inside the area, across (its columns) or down (its rows): each column's
  // and each row's test is made once.
  std::vector<uint8_t> columnCut;
  for (int i = 0; i < (l.chroma ? 3 : 1); ++i) {
    const int32_t h = l.packed ? 2 : i ? l.hs : 1, v = i ? l.vs : 1;
    const int32_t bytes = l.packed ? 4 : i ? 1 : l.bytes;
    const int32_t xa = r.left / h, xb = (r.right + h - 1) / h;
    if (xb <= xa) continue;
    columnCut.assign(size_t(xb - xa), 0);
    for (int32_t x = xa; x < xb; ++x) {
      const int32_t left = h * x > x0 ? h * x : x0, right = h * x + h < x1 ? h * x + h : x1;
      columnCut[size_t(x - xa)] = left < r.left || right > r.right;
    }
    const size_t step = l.packed ? 4 : shape.at(i, 1, 0) - shape.at(i, 0, 0);
    for (int32_t y = r.top / v; y < (r.bottom + v - 1) / v; ++y) {
      const int32_t top = v * y > y0 ? v * y : y0, bottom = v * y + v < y1 ? v * y + v : y1;
      const bool rowCut = top < r.top || bottom > r.bottom;
      const size_t row = l.packed ? size_t(y) * shape.pitch[0] : shape.at(i, 0, y);
      for (int32_t x = xa; x < xb; ++x)
        memset(m + row + step * size_t(x), rowCut || columnCut[size_t(x - xa)] ? 2 : 1, size_t(bytes));
    }
  }
  return mark;
}

TEST(Fuzz, ModesLevelsAndRectanglesAgree) {
  const int32_t requests = envInt("TARVEX_PPFUZZ_REQUESTS", kDefaultRequests);
  const uint32_t seed = static_cast<uint32_t>(envInt("TARVEX_PPFUZZ_SEED", 72));
  std::mt19937 rng(seed);
  int32_t made = 0, failures = 0;
  for (int32_t n = 0; n < requests && failures < 20; ++n) {
    const Request q = randomRequest(rng);
    Planes in(q.src, q.sx + q.sw + q.sExtra, q.sy + q.sh + q.sExtra, Placement::GuardBack, q.pad, q.pad);
    in.fill(static_cast<uint32_t>(n));
    const std::string name = "request " + std::to_string(n) + ": " + describe(q);
    const MRECT area = {q.dx, q.dy, q.dx + q.dw, q.dy + q.dh};
    const std::vector<uint8_t> areaReach = reach(q, area), rectReach = reach(q, q.rect);
    const bool exact = (q.orientation & 1) ? q.sw == q.dh && q.sh == q.dw : q.sw == q.dw && q.sh == q.dh;
    // The border strips of mode 256 run the per-pixel routine, which gives
    // a shared chroma sample the value of its last write, not the cell's
    // first pixel's: mode 256 agrees with mode 2 where no sample is shared.
    const LayoutShape dshape = shapeOf(q.dst);
    const bool shared = dshape.packed || dshape.hs > 1 || dshape.vs > 1;
    std::vector<uint8_t> base[2];  // mode 2, level 0: whole and rectangle
    bool haveBase = false;
    const int32_t before = failures;
    for (int32_t mode : {MPP_MODE_STRETCH, MPP_MODE_BLOCK, MPP_MODE_SPLIT}) {
      std::vector<uint8_t> level0[2];
      for (int32_t level : {0, 4}) {
        Handle hnd(nullptr, destroyHandle);  // the whole area and the rectangle
        for (int k = 0; k < 2; ++k) {
          std::vector<uint8_t> out;
          MRESULT rc = MRC_OK;
          if (!convert(q, mode, level, k ? &q.rect : nullptr, in, &out, &rc, &hnd)) {
            // What one mode refuses, every mode refuses.
            EXPECT_FALSE(haveBase) << name << " mode " << mode << " refused with " << rc;
            failures += haveBase;
            break;
          }
          const std::vector<uint8_t>& mark = k ? rectReach : areaReach;
          size_t outside = 0;
          const uint8_t *const o = out.data(), *const mk = mark.data();
          for (size_t i = 0, n = out.size(); i < n; ++i) outside += !mk[i] && o[i] != 0x5A;
          EXPECT_EQ(outside, 0u) << name << " mode " << mode << " level " << level << (k ? " rect" : " whole");
          failures += outside != 0;
          if (level == 0) {
            level0[k] = out;
          } else if (out != level0[k]) {
            ADD_FAILURE() << name << " mode " << mode << " level 4 against level 0" << (k ? " rect" : " whole");
            ++failures;
          }
          if (mode == MPP_MODE_STRETCH && level == 0) base[k] = out;
          const bool agrees = exact && !q.dither && (mode == MPP_MODE_BLOCK || !shared);
          if (mode != MPP_MODE_STRETCH && level == 0 && agrees && haveBase && out != base[k]) {
            ADD_FAILURE() << name << " mode " << mode << " against mode 2" << (k ? " rect" : " whole");
            ++failures;
          }
        }
        if (mode == MPP_MODE_STRETCH && !level0[0].empty()) haveBase = true;
      }
      if (!haveBase) break;
      ++made;
    }
    // The rectangle against the whole area (mode 2), outside cut cells.
    if (haveBase && !q.dither) {
      size_t differ = 0;
      const uint8_t *whole = base[0].data(), *part = base[1].data(), *cells = rectReach.data();
      for (size_t i = 0, n = base[0].size(); i < n; ++i) differ += cells[i] == 1 && part[i] != whole[i];
      EXPECT_EQ(differ, 0u) << name << " rect against whole";
      failures += differ != 0;
    }
    if (failures != before) ADD_FAILURE() << "reproduce with TARVEX_PPFUZZ_SEED=" << seed << ", " << name;
  }
  EXPECT_GT(made, requests);  // most requests build in all three modes
}

}  // namespace
