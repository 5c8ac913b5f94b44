// Placement of each person's face: before a face of another frame is offered,
// the face region of that frame, seen through its mesh, is registered against
// the reference's to a fraction of a pixel; the paste follows the mesh plus
// what the registration found. Where it cannot be registered, the mesh must
// agree with the turn and zoom the tracker measured for the whole frame, or
// the frame offers no face of that person; where that motion is unknown too
// (or the face is too small to register), the face is offered through the
// mesh alone.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bestshot/fotrelanalysis.h"
#include "bestshot/fotrellike.h"
#include "bestshot/fotrelluma.h"
#include "platform/mmem.h"

namespace {

// Cells of the registered patch across its width at the most; each
// cell's value is the mean of the 2 s x 2 s pixels about its centre (s the
// cell's side), so that the values vary smoothly enough between cells to be
// read between them.
constexpr int32_t kCells = 96;
// A face box narrower than kCells pixels (a cell a pixel) is registered
// with the box grown by its side over kMarginOf on each side: a face sharp
// in one frame and blurred in the other differs most about its outline
// (hair against skin or backdrop), and a patch of so few pixels, of the box
// alone, is drawn towards where the two outlines agree best, up to 0.7
// pixel on faces of 52 to 76 pixels; the ring about the box is alike in
// both and holds it in place. A larger box keeps to itself: the ring
// brings in more of the body and the room, which move apart from the face.
constexpr int32_t kMarginOf = 4;
// Whole pixels searched around the mesh before the fine steps.
constexpr int32_t kSearch = 4;
// A registration whose patches correlate less than this is not trusted.
constexpr double kLeastCorrelation = 0.8;
// A face the mesh puts further than this (pixels) from where the frame's
// turn and zoom put it cannot be placed without a registration.
constexpr double kMostDisagreement = 1.0;
// A paste whose position at the face's centre lies this close (pixels) to
// a whole pixel is read at that whole pixel.
constexpr double kWholeFrom = 0.25;

using Luma = FotrelLuma;

// Mean of the 2 s x 2 s pixels about the centre of the s x s cell from
// (x, y), clamped to the plane; from 8 pixels up of every k-th row and
// column of them (k = s / 4: under 300 samples a cell, so that a box as
// large as the frame costs little more than a face). Cells of the patch
// and of the frame are read alike.
double cellMean(const Luma& l, int32_t x, int32_t y, int32_t s) {
  const int32_t x0 = x - s / 2, y0 = y - s / 2, k = std::max(1, s / 4);
  int32_t sum = 0, n = 0;
  if (x0 >= 0 && y0 >= 0 && x0 + 2 * s <= l.W && y0 + 2 * s <= l.H) {
    for (int32_t j = 0; j < 2 * s; j += k) {
      const uint8_t* row = l.base + intptr_t(y0 + j) * l.pitch + intptr_t(x0) * l.step;
      for (int32_t i = 0; i < 2 * s; i += k, ++n) sum += row[intptr_t(i) * l.step];
    }
    return double(sum) / n;
  }
  for (int32_t j = 0; j < 2 * s; j += k)
    for (int32_t i = 0; i < 2 * s; i += k, ++n) sum += l.at(x0 + i, y0 + j);
  return double(sum) / n;
}

// The frame averaged over s x s cells from (x0, y0), n x m cells: sampled
// between cells bilinearly, clamped at its edges.
struct Cells {
  double* v = nullptr;
  int32_t n = 0, m = 0, s = 1;
  double x0 = 0, y0 = 0;  // centre of cell (0, 0) in pixels
  double at(double x, double y) const {
    double gx, gy;
    return sample(x, y, &gx, &gy);
  }
  // The value at (x, y) and its slope per pixel along x and y (of the
  // bilinear surface between the four cells about it).
  double sample(double x, double y, double* gx, double* gy) const {
    double u = (x - x0) / s, w = (y - y0) / s;
    u = std::clamp(u, 0.0, double(n - 1));
    w = std::clamp(w, 0.0, double(m - 1));
    const int32_t i = std::min(int32_t(u), n - 2), j = std::min(int32_t(w), m - 2);
    const double fu = u - i, fw = w - j;
    const double* r0 = v + intptr_t(j) * n + i;
    const double* r1 = r0 + n;
    const double top = r0[0] * (1 - fu) + r0[1] * fu, bottom = r1[0] * (1 - fu) + r1[1] * fu;
    *gx = ((r0[1] - r0[0]) * (1 - fw) + (r1[1] - r1[0]) * fw) / s;
    *gy = (bottom - top) / s;
    return top * (1 - fw) + bottom * fw;
  }
};

// The face patch: reference cell values, their centres and where the mesh
// takes each centre in the frame.
struct Patch {
  int32_t count = 0;
  double* ref = nullptr;   // count values
  double* fx = nullptr;    // frame position of each centre through the mesh
  double* fy = nullptr;
  double* seen = nullptr;  // scratch: the frame's values
  double* gx = nullptr;    // scratch: their slopes
  double* gy = nullptr;
};

// Zero-mean correlation of the frame's values at the mesh positions moved
// by -(cx, cy) with the reference's, over every `every`-th cell.
double correlation(const Patch& p, const Cells& f, double cx, double cy, int32_t every = 1) {
  double sa = 0, sb = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < p.count; i += every, ++n) {
    p.seen[i] = f.at(p.fx[i] - cx, p.fy[i] - cy);
    sa += p.seen[i], sb += p.ref[i];
  }
  const double ma = sa / n, mb = sb / n;
  double ab = 0, aa = 0, bb = 0;
  for (int32_t i = 0; i < p.count; i += every) {
    const double a = p.seen[i] - ma, b = p.ref[i] - mb;
    ab += a * b, aa += a * a, bb += b * b;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Gauss-Newton steps of (cx, cy) on the frame's values brought to the
// reference's mean and spread. False when a step finds no slope.
bool refine(const Patch& p, const Cells& f, double* cx, double* cy) {
  for (int32_t round = 0; round < 8; ++round) {
    double sa = 0, sb = 0;
    for (int32_t i = 0; i < p.count; ++i) {
      p.seen[i] = f.sample(p.fx[i] - *cx, p.fy[i] - *cy, &p.gx[i], &p.gy[i]);
      sa += p.seen[i], sb += p.ref[i];
    }
    const double ma = sa / p.count, mb = sb / p.count;
    double aa = 0, bb = 0;
    for (int32_t i = 0; i < p.count; ++i)
      aa += (p.seen[i] - ma) * (p.seen[i] - ma), bb += (p.ref[i] - mb) * (p.ref[i] - mb);
    if (!(aa > 0) || !(bb > 0)) return false;
    const double k = std::sqrt(bb / aa);
    double hxx = 0, hxy = 0, hyy = 0, bx = 0, by = 0;
    for (int32_t i = 0; i < p.count; ++i) {
      // The frame's values fall where the offset grows: d seen / d c = -grad.
      const double gx = -k * p.gx[i], gy = -k * p.gy[i];
      const double e = mb + k * (p.seen[i] - ma) - p.ref[i];
      hxx += gx * gx, hxy += gx * gy, hyy += gy * gy;
      bx += gx * e, by += gy * e;
    }
    const double det = hxx * hyy - hxy * hxy;
    if (!(det > 1e-9 * (hxx + hyy) * (hxx + hyy)) || !(det > 0)) return false;
    const double dx = -(hyy * bx - hxy * by) / det, dy = -(hxx * by - hxy * bx) / det;
    *cx += std::clamp(dx, -1.0, 1.0);
    *cy += std::clamp(dy, -1.0, 1.0);
    if (std::abs(dx) < 0.01 && std::abs(dy) < 0.01) break;
  }
  return true;
}

struct Placement {
  bool registered = false;
  double cx = 0, cy = 0;
};

// Registers person k's reference box in frame f through f's mesh. 0 or 4.
MRESULT registerFace(FOTREL_ENGINE* e, const Luma& ref, const Luma& frame,
                     const FOTREL_BLOCKOFFSET* mesh, const FOTREL_FACEINFO& box, Placement* out) {
  *out = Placement{};
  const bool small = box.right - box.left < kCells;
  const int32_t mx = small ? (box.right - box.left) / kMarginOf : 0;
  const int32_t my = small ? (box.bottom - box.top) / kMarginOf : 0;
  const int32_t l = std::max(box.left - mx, 0), t = std::max(box.top - my, 0);
  const int32_t r = std::min(box.right + mx, e->width), b = std::min(box.bottom + my, e->height);
  const int32_t s = std::max(1, (r - l + kCells - 1) / kCells);
  const int32_t n = (r - l) / s, m = (b - t) / s;
  if (n < 8 || m < 8) return 0;
  Patch p;
  p.count = n * m;
  // Frame cells over the mesh positions of the box and the search around it.
  double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
  auto* room = static_cast<double*>(MMemAlloc(e->pool, uint32_t(sizeof(double) * 6 * p.count)));
  if (!room) return 4;
  p.ref = room, p.fx = room + p.count, p.fy = room + 2 * p.count, p.seen = room + 3 * p.count;
  p.gx = room + 4 * p.count, p.gy = room + 5 * p.count;
  for (int32_t j = 0; j < m; ++j)
    for (int32_t i = 0; i < n; ++i) {
      const int32_t q = j * n + i;
      const int32_t x = l + i * s, y = t + j * s;
      p.ref[q] = cellMean(ref, x, y, s);
      const double cx = x + 0.5 * (s - 1), cy = y + 0.5 * (s - 1);
      double ox = 0, oy = 0;
      FOTREL_MeshOffsetAt(mesh, cx, cy, &ox, &oy);
      p.fx[q] = cx - ox, p.fy[q] = cy - oy;
      lo[0] = std::min(lo[0], p.fx[q]), hi[0] = std::max(hi[0], p.fx[q]);
      lo[1] = std::min(lo[1], p.fy[q]), hi[1] = std::max(hi[1], p.fy[q]);
    }
  // The frame's cells start on the patch's grid: where the mesh moves
  // the face by whole cells, the frame's values are read at cell centres.
  const int32_t reach = kSearch + 3 + s;
  auto start = [&](int32_t edge, double low) {
    const int32_t from = int32_t(std::floor(low)) - reach;
    return edge - s * ((edge - from + s - 1) / s);
  };
  const int32_t x0 = start(l, std::min(lo[0], double(l))), y0 = start(t, std::min(lo[1], double(t)));
  Cells f;
  f.s = s;
  f.n = (int32_t(std::ceil(hi[0])) + reach - x0) / s + 2;
  f.m = (int32_t(std::ceil(hi[1])) + reach - y0) / s + 2;
  f.x0 = x0 + 0.5 * (s - 1), f.y0 = y0 + 0.5 * (s - 1);
  f.v = static_cast<double*>(MMemAlloc(e->pool, uint32_t(sizeof(double) * f.n * f.m)));
  if (!f.v) {
    MMemFree(e->pool, room);
    return 4;
  }
  for (int32_t j = 0; j < f.m; ++j)
    for (int32_t i = 0; i < f.n; ++i) f.v[j * f.n + i] = cellMean(frame, x0 + i * s, y0 + j * s, s);

  // Whole pixels over every 5th cell, then the steps over all of them.
  double best = -2, bx = 0, by = 0;
  for (int32_t dy = -kSearch; dy <= kSearch; ++dy)
    for (int32_t dx = -kSearch; dx <= kSearch; ++dx) {
      const double c = correlation(p, f, dx, dy, 5);
      if (c > best) best = c, bx = dx, by = dy;
    }
  double cx = bx, cy = by;
  if (refine(p, f, &cx, &cy) && std::abs(cx) <= kSearch && std::abs(cy) <= kSearch) {
    const double c = correlation(p, f, cx, cy);
    if (c >= kLeastCorrelation && c >= correlation(p, f, bx, by) - 0.02)
      *out = Placement{true, cx, cy};
  }
  MMemFree(e->pool, f.v);
  MMemFree(e->pool, room);
  return 0;
}

bool meshUsable(const FOTREL_BLOCKOFFSET* m) {
  return m->offsetX && m->offsetY && m->stepX && m->stepY && m->gridWidth >= 1 &&
         m->gridHeight >= 2 && m->blockShift >= 1 && m->blockShift <= 16;
}

}  // namespace

void FOTREL_MeshOffsetAt(const FOTREL_BLOCKOFFSET* m, double x, double y, double* ox,
                         double* oy) {
  *ox = *oy = 0;
  if (!m || !m->offsetX || !m->offsetY || !m->stepX || !m->stepY || m->gridWidth < 1 ||
      m->gridHeight < 2 || m->blockShift < 1 || m->blockShift > 16)
    return;
  const double B = double(1 << m->blockShift), hb = m->halfBlock;
  double X = std::max(x, 0.0) + hb, Y = std::max(y, 0.0) + hb;
  int32_t bx = int32_t(X / B), by = int32_t(Y / B);
  double tx = X - bx * B, ty = Y - by * B;
  if (by > m->gridHeight - 2) by = m->gridHeight - 2, ty = B;
  if (bx > m->gridWidth - 1) bx = m->gridWidth - 1, tx = 0;
  const int32_t node = by * m->gridWidth + bx, below = node + m->gridWidth;
  auto value = [&](const int32_t* o, const int32_t* s) {
    const double a = o[node] + tx * s[node], c = o[below] + tx * s[below];
    return (a + ty / B * (c - a)) / B;
  };
  *ox = value(m->offsetX, m->stepX);
  *oy = value(m->offsetY, m->stepY);
}

MRESULT FOTREL_PlaceFaces(FOTREL_ENGINE* e, const FOTREL_IMAGESET* images) {
  if (!e || !images || !images->images || !e->placements || !e->misplaced || !e->canReplace ||
      !e->faceLists || !e->blockOffsets)
    return 2;
  const size_t cells = size_t(e->imageCount) * size_t(e->faceCount);
  std::memset(e->placements, 0, sizeof(int32_t) * 2 * cells);
  std::memset(e->misplaced, 0, cells);
  Luma ref;
  if (!FotrelLumaOf(images->images[e->refIndex], &ref)) return 0;
  const FOTREL_FACELIST& R = e->faceLists->lists[e->refIndex];
  for (int32_t f = 0; f < e->imageCount; ++f) {
    const FOTREL_BLOCKOFFSET* mesh = e->blockOffsets[f];
    Luma frame;
    if (f == e->refIndex || !mesh || !FotrelLumaOf(images->images[f], &frame)) continue;
    const bool modelled = e->motions && e->motionKnown && e->motionKnown[f];
    const float* mo = modelled ? e->motions + size_t(f) * 4 : nullptr;
    for (int32_t k = 0; k < std::min(e->faceCount, R.count); ++k) {
      const size_t at = size_t(f) * e->faceCount + k;
      if (!e->canReplace[at]) continue;
      Placement p;
      if (MRESULT rc = registerFace(e, ref, frame, mesh, R.faces[k], &p)) return rc;
      // The mesh and the frame's own motion at the face's centre.
      const double x = 0.5 * (R.faces[k].left + R.faces[k].right);
      const double y = 0.5 * (R.faces[k].top + R.faces[k].bottom);
      double ox = 0, oy = 0, mx = 0, my = 0;
      FOTREL_MeshOffsetAt(mesh, x, y, &ox, &oy);
      if (mo) {
        mx = x - (mo[0] * x - mo[1] * y + mo[2]);
        my = y - (mo[1] * x + mo[0] * y + mo[3]);
      }
      // A face whose content changed (turned a little, something over part
      // of it) draws its registration toward what changed: it may not
      // move the face further from where the frame's motion puts it than
      // that motion is known to (kMostDisagreement), or the frame offers no
      // face of that person (a head turned a little in its sharp frame was
      // pasted 2 pixels off with status 0).
      // Such a frame is as one whose face is not the person's (unlike):
      // the burst warns only where it may hide the face's sharp frame.
      const bool changed = e->likeness && e->likeness[at] < FOTREL_LIKE_SAME;
      if (p.registered && changed && mo && e->unlike &&
          std::hypot(ox + p.cx - mx, oy + p.cy - my) > kMostDisagreement) {
        e->unlike[at] = 1;
        e->canReplace[at] = 0;
        continue;
      }
      if (p.registered) {
        e->placements[2 * at] = int32_t(std::lround(p.cx * 256));
        e->placements[2 * at + 1] = int32_t(std::lround(p.cy * 256));
        continue;
      }
      if (!mo) continue;  // nothing to hold the mesh to
      if (std::hypot(ox - mx, oy - my) > kMostDisagreement) {
        e->misplaced[at] = 1;
        e->canReplace[at] = 0;
      }
    }
  }
  return 0;
}

MRESULT FOTREL_PlacedMesh(FOTREL_ENGINE* e, int32_t frame, int32_t person,
                          FOTREL_BLOCKOFFSET** out) {
  *out = nullptr;
  if (!e || !e->blockOffsets || frame < 0 || frame >= e->imageCount) return 2;
  const FOTREL_BLOCKOFFSET* m = e->blockOffsets[frame];
  if (!m || !meshUsable(m)) return 0;
  int32_t px = 0, py = 0;
  const bool known = person >= 0 && person < e->faceCount;
  if (e->placements && known) {
    const size_t at = size_t(frame) * e->faceCount + person;
    px = e->placements[2 * at], py = e->placements[2 * at + 1];
  }
  // Offsets are held in 1/2^blockShift pixel, placements in 1/256.
  const int64_t unit = int64_t{1} << m->blockShift;
  int64_t ax = int64_t{px} * unit / 256, ay = int64_t{py} * unit / 256;
  // Where a quarter of a pixel or less is left over at the face's centre,
  // the face is read at whole pixels (along that axis): a copy keeps all of
  // its detail, and a read between pixels softens it, most at half a pixel.
  // A sixty-fourth of a pixel more keeps the truncated sampling position on
  // the whole pixel.
  const FOTREL_FACELIST* ref =
      e->faceLists && e->faceLists->lists ? &e->faceLists->lists[e->refIndex] : nullptr;
  if (known && ref && ref->faces && person < ref->count) {
    const FOTREL_FACEINFO& b = ref->faces[person];
    double ox = 0, oy = 0;
    FOTREL_MeshOffsetAt(m, 0.5 * (b.left + b.right), 0.5 * (b.top + b.bottom), &ox, &oy);
    const double tx = ox + double(ax) / unit, ty = oy + double(ay) / unit;
    if (std::abs(std::round(tx) - tx) <= kWholeFrom)
      ax += std::llround((std::round(tx) - tx) * unit) + unit / 64;
    if (std::abs(std::round(ty) - ty) <= kWholeFrom)
      ay += std::llround((std::round(ty) - ty) * unit) + unit / 64;
  }
  if (ax == 0 && ay == 0) return 0;
  FOTREL_BLOCKOFFSET* c = nullptr;
  if (FOTREL_CreateBlockOffset(e->pool, &c, m->gridWidth, m->gridHeight) != 0) return 4;
  int32_t* grids[4] = {c->offsetX, c->offsetY, c->stepX, c->stepY};
  *c = *m;
  c->offsetX = grids[0], c->offsetY = grids[1], c->stepX = grids[2], c->stepY = grids[3];
  const size_t n = size_t(m->gridWidth) * size_t(m->gridHeight);
  std::memcpy(c->stepX, m->stepX, sizeof(int32_t) * n);
  std::memcpy(c->stepY, m->stepY, sizeof(int32_t) * n);
  for (size_t i = 0; i < n; ++i) {
    c->offsetX[i] = int32_t(m->offsetX[i] + ax);
    c->offsetY[i] = int32_t(m->offsetY[i] + ay);
  }
  *out = c;
  return 0;
}
