// Pixels a frame shows at a place that no other frame of the burst shows:
// a mover seen once, where the scene and a person standing recur; and the
// pixels of a region a frame keeps that show a passer-by.
#include <stdlib.h>

#include "imaging/maskutil.h"
#include "imaging/morphology.h"
#include "platform/mmem.h"
#include "objremove/orintmath.h"
#include "objremove/refwork.h"

namespace {

// Gaps between the pixels of one place where the frames disagree, closed.
constexpr int32_t kPlaceClosing = 2;
// Frame j shows frame i's figure at a place as the same person standing
// when the two figures overlap by kStandingOverlap of their union or more
// (thousandths: people standing turn and step a little, and overlap by
// 0.48-0.55 on the shared bursts, where the same walker a step on or
// another half a body away overlaps by a third, 0.29-0.35 there), and
// frame j shows what frame i shows, within kStandingLevel, around
// kStandingContent of the pixels both cover. The level is closer than the
// one at which a pixel counts as shown: people of like clothes (dark
// jackets over jeans) at the very place agree within ZELK_SAME_CONTENT
// around a third or more of their pixels, within kStandingLevel around
// 0.01-0.09 of them; one person standing, turning and swaying, around
// 0.17-0.84 (over the street video's bursts, plain and lit, no decision
// changes for a share from 0.05 to 0.16).
constexpr int32_t kStandingOverlap = 420, kStandingContent = 120;
constexpr uint8_t kStandingLevel = 16;
// Pixels by which the figures of people standing are widened before what
// they leave of frame i's figure is counted as someone passing.
constexpr int32_t kCoverWidening = 2;

// Frame i's Y, Cb, Cr at pixel (x, y) of frame 0, the frame lined up by
// its whole reduced shift; false outside the frame.
bool sampleAt(const FrameSelector* f, int32_t i, const int32_t* ox, const int32_t* oy, int32_t x,
              int32_t y, int32_t s[3]) {
  const PIXB_OFFSCREEN* frame = f->reducedFrames[i];
  const int32_t fx = x - ox[i], fy = y - oy[i];
  if (fx < 0 || fy < 0 || fx >= frame->width || fy >= frame->height) return false;
  for (int32_t c = 0; c < 3; ++c) s[c] = frame->plane[c][fy * frame->pitch[c] + fx];
  return true;
}

bool alike(const int32_t a[3], const int32_t b[3]) {
  return abs(a[0] - b[0]) <= ZELK_LONE_LUMA && abs(a[1] - b[1]) <= ZELK_LONE_CHROMA &&
         abs(a[2] - b[2]) <= ZELK_LONE_CHROMA;
}

// Whole reduced offsets of the k frames.
void wholeOffsets(const FrameSelector* f, int32_t k, int32_t* ox, int32_t* oy) {
  for (int32_t j = 0; j < k; ++j) {
    int32_t full[2], off[2];
    ConvertOffsetsFoat2Int(full, off, f->dx[j], f->dy[j], 1);
    ox[j] = off[0];
    oy[j] = off[1];
  }
}

// Frame j shows the like of s at pixel (x, y) or next to it (the frames are
// lined up to whole pixels only).
bool showsNear(const FrameSelector* f, int32_t j, const int32_t* ox, const int32_t* oy, int32_t x,
               int32_t y, const int32_t s[3]) {
  int32_t t[3];
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      if (sampleAt(f, j, ox, oy, x + dx, y + dy, t) && alike(s, t)) return true;
  return false;
}

// Whether frame i's pixel s at (x, y) looks like the still scenery nearest
// to it: the first pixel in each direction along the row and the column that
// `busy` (a byte a pixel, rw wide) leaves clear.
template <typename Busy>
bool likeItsSurround(const FrameSelector* f, int32_t i, const int32_t* ox, const int32_t* oy,
                     int32_t x, int32_t y, const int32_t s[3], const Busy* busy, int32_t pitch) {
  static const int32_t steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& d : steps) {
    int32_t cx = x + d[0], cy = y + d[1];
    while (cx >= 0 && cy >= 0 && cx < f->rw && cy < f->rh && busy[cy * pitch + cx]) {
      cx += d[0];
      cy += d[1];
    }
    int32_t t[3];
    if (cx >= 0 && cy >= 0 && cx < f->rw && cy < f->rh && sampleAt(f, i, ox, oy, cx, cy, t) &&
        alike(s, t))
      return true;
  }
  return false;
}

// Frame j's sample at a point of frame i's grid moved by (rx, ry) sixteenths
// of a pixel (bilinear); false when the four pixels are not all inside.
bool sampleBetween(const PIXB_OFFSCREEN* frame, int32_t x16, int32_t y16, int32_t s[3]) {
  const int32_t x0 = x16 >> 4, y0 = y16 >> 4, fx = x16 & 15, fy = y16 & 15;
  if (x0 < 0 || y0 < 0 || x0 + 1 >= frame->width || y0 + 1 >= frame->height) return false;
  for (int32_t c = 0; c < 3; ++c) {
    const uint8_t* a = frame->plane[c] + y0 * frame->pitch[c] + x0;
    const uint8_t* b = a + frame->pitch[c];
    const int32_t top = a[0] * (16 - fx) + a[1] * fx, bottom = b[0] * (16 - fx) + b[1] * fx;
    s[c] = (top * (16 - fy) + bottom * fy + 128) >> 8;
  }
  return true;
}

// Over the pixels of region u of `set` that frame i reaches: how many of them
// `counts` (frame i's sample s at (x, y), the frames' whole offsets) takes.
template <typename Counts>
int32_t countRegionPixels(const FrameSelector* f, int32_t k, int32_t i, const TRegionLabel* set,
                          int32_t u, Counts counts) {
  if (!f || !set || u < 0 || u >= set->count || k < 3 || k > ZELK_LONE_MAX_FRAMES || i < 0 || i >= k)
    return 0;
  int32_t ox[ZELK_LONE_MAX_FRAMES], oy[ZELK_LONE_MAX_FRAMES];
  wholeOffsets(f, k, ox, oy);
  const TRegion& r = set->regions[u];
  int32_t n = 0;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      int32_t s[3];
      if (set->labelMap[y * set->width + x] == u + 1 && sampleAt(f, i, ox, oy, x, y, s))
        n += counts(ox, oy, x, y, s);
    }
  return n;
}

// Frames j whose content maps reach pixel p (frame 0's grid) and, of them,
// those that show there what frame i shows.
void shownAt(const ZELKContentMaps& m, int32_t p, int32_t* seen, int32_t* shown) {
  *seen = *shown = 0;
  const size_t px = size_t(m.width) * m.height;
  for (int32_t j = 0; j < m.k; ++j) {
    if (j == m.frame) continue;
    const uint8_t d = m.maps[j * px + p];
    if (d == ZELK_CONTENT_UNREACHED) continue;
    ++*seen;
    *shown += d <= ZELK_SAME_CONTENT;
  }
}

// 65536 / n rounded up: (s * kInverse[n]) >> 16 is s / n for s < 65536 / n.
constexpr uint32_t kInverse[10] = {0, 65536, 32768, 21846, 16384, 13108, 10923, 9363, 8192, 7282};

// Luma from which a frame's highlights may be clipped.
constexpr int32_t kHighlight = 224;

// The exposure match scales the reduced frames' luma; their colour's
// distance from grey scales alike. The ratio (1/256) of frame i's summed
// chroma distance to frame j's over the mid-tones both show; 256 when
// there are too few.
int32_t chromaGain(const PIXB_OFFSCREEN* fi, const PIXB_OFFSCREEN* fj, int32_t rx, int32_t ry) {
  int64_t si = 0, sj = 0;
  for (int32_t y = 0; y < fi->height; y += 2)
    for (int32_t x = 0; x < fi->width; x += 2) {
      const int32_t jx = x + (rx >> 4), jy = y + (ry >> 4);
      if (jx < 0 || jy < 0 || jx >= fj->width || jy >= fj->height) continue;
      const int32_t a = fi->plane[0][y * fi->pitch[0] + x], b = fj->plane[0][jy * fj->pitch[0] + jx];
      if (a < 32 || a >= kHighlight || b < 32 || b >= kHighlight) continue;
      for (int32_t c = 1; c < 3; ++c) {
        si += abs(fi->plane[c][y * fi->pitch[c] + x] - 128);
        sj += abs(fj->plane[c][jy * fj->pitch[c] + jx] - 128);
      }
    }
  if (si < 1000 || sj < 1000) return 256;
  const int64_t g = (si * 256 + sj / 2) / sj;
  return int32_t(g < 128 ? 128 : g > 512 ? 512 : g);
}

// Frame j's chroma sample brought to frame i's exposure.
int32_t chromaAt(int32_t c, int32_t gain) {
  return 128 + ((c - 128) * gain + (c >= 128 ? 128 : -128)) / 256;
}

// How unlike frame i's pixel (Y, Cb, Cr) a is frame j's b, frame j's chroma
// at frame i's colour gain. Highlights clip at other levels in frames of
// other exposures: there only the colour tells.
inline uint8_t difference(int32_t ay, int32_t acb, int32_t acr, int32_t by, int32_t bcb,
                          int32_t bcr, const int32_t chroma[256]) {
  const int32_t dy = ay >= kHighlight || by >= kHighlight ? 0 : abs(ay - by);
  const int32_t d = dy + abs(acb - chroma[bcb]) + abs(acr - chroma[bcr]);
  return uint8_t(mini(d, ZELK_CONTENT_UNREACHED - 1));
}

// The difference at every pixel (x, y) of frame 0's grid between frame i's
// pixel there (frame i at whole offset (oxi, oyi)) and frame j's pixel
// (sx, sy) further on; ZELK_CONTENT_UNREACHED where either lies outside.
// What both frames reach is a rectangle: each row is walked through once.
void wholeDifferences(const PIXB_OFFSCREEN* fi, const PIXB_OFFSCREEN* fj, int32_t oxi, int32_t oyi,
                      int32_t sx, int32_t sy, const int32_t chroma[256], int32_t w, int32_t h,
                      uint8_t* raw) {
  const int32_t x0 = maxi(maxi(oxi, oxi - sx), 0);
  const int32_t x1 = mini(mini(oxi + fi->width, oxi - sx + fj->width), w);
  const int32_t y0 = maxi(maxi(oyi, oyi - sy), 0);
  const int32_t y1 = mini(mini(oyi + fi->height, oyi - sy + fj->height), h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = raw + y * w;
    if (y < y0 || y >= y1 || x0 >= x1) {
      MMemSet(out, ZELK_CONTENT_UNREACHED, uint32_t(w));
      continue;
    }
    const int32_t qy = y - oyi, jy = qy + sy;
    const uint8_t* ay = fi->plane[0] + qy * fi->pitch[0];
    const uint8_t* acb = fi->plane[1] + qy * fi->pitch[1];
    const uint8_t* acr = fi->plane[2] + qy * fi->pitch[2];
    const uint8_t* by = fj->plane[0] + jy * fj->pitch[0];
    const uint8_t* bcb = fj->plane[1] + jy * fj->pitch[1];
    const uint8_t* bcr = fj->plane[2] + jy * fj->pitch[2];
    if (x0 > 0) MMemSet(out, ZELK_CONTENT_UNREACHED, uint32_t(x0));
    // q: frame i's column, q + sx frame j's (both inside between x0 and x1).
    for (int32_t x = x0, q = x0 - oxi; x < x1; ++x, ++q)
      out[x] = difference(ay[q], acb[q], acr[q], by[q + sx], bcb[q + sx], bcr[q + sx], chroma);
    if (x1 < w) MMemSet(out + x1, ZELK_CONTENT_UNREACHED, uint32_t(w - x1));
  }
}

// Frame j's figure in the places `busy` marks: its pixels there (frame 0's
// grid) unlike the scenery nearest to them outside the places, opened by a
// pixel (lines a shake left are no figure). kept (or null: every pixel)
// limits it to what the result shows of frame j.
void figure(const FrameSelector* f, int32_t j, const int32_t* ox, const int32_t* oy,
            const uint8_t* busy, const uint8_t* kept, uint8_t* out) {
  const int32_t w = f->rw, h = f->rh;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t s[3];
      out[y * w + x] = busy[y * w + x] && (!kept || kept[y * w + x]) &&
                               sampleAt(f, j, ox, oy, x, y, s) &&
                               !likeItsSurround(f, j, ox, oy, x, y, s, busy, w)
                           ? 255
                           : 0;
    }
  ZELKErode_RUQ(out, w, w, h);
  ZELKDilate_RUQ(out, w, w, h);
}

// How much frame j's figure in one place (its `size` pixels; `body` frame
// j's figure, made once for every place) overlaps frame i's (`mine`,
// non-zero there): thousandths of their union; -1 when frame j reaches
// under half the place.
int32_t figureOverlap(const FrameSelector* f, int32_t j, const int32_t* ox, const int32_t* oy,
                      const int32_t* place, int32_t size, const uint8_t* mine, const uint8_t* body) {
  const int32_t w = f->rw;
  int32_t reached = 0;
  for (int32_t n = 0; n < size; ++n) {
    int32_t s[3];
    reached += sampleAt(f, j, ox, oy, place[n] % w, place[n] / w, s);
  }
  if (2 * reached < size) return -1;
  int32_t theirs = 0, ours = 0;
  for (int32_t n = 0; n < size; ++n) {
    theirs += body[place[n]] != 0;
    ours += mine[place[n]] != 0;
  }
  int32_t both = 0;
  for (int32_t n = 0; n < size; ++n) both += mine[place[n]] && body[place[n]];
  const int32_t either = ours + theirs - both;
  return either > 0 ? int32_t(int64_t(both) * 1000 / either) : 0;
}

// The 8-connected pixels valued 255 of `map` (w x h) that pixel `start`,
// one of them, reaches: each set to 1 as it is taken, their indices written
// to `out`; `stack` is the work list (a pixel each, both). Their count.
int32_t takeComponent(uint8_t* map, int32_t w, int32_t h, int32_t start, int32_t* stack, int32_t* out) {
  int32_t top = 0, size = 0;
  stack[top++] = start;
  map[start] = 1;
  while (top > 0) {
    const int32_t p = stack[--top], x = p % w, y = p / w;
    out[size++] = p;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h || map[ny * w + nx] != 255) continue;
        map[ny * w + nx] = 1;
        stack[top++] = ny * w + nx;
      }
  }
  return size;
}

// The largest figure of frame i (`left`, in the places) that no other
// frame shows a figure over, even a little aside (their figures widened as
// for people standing), opened by a pixel: someone seen at that place in
// this frame alone, where a person standing, swaying or milling about, is
// shown over most of his body by some other frame. `alone`, `stack` and
// `place`: the work maps, a byte, an int and an int a pixel.
int32_t loneFigure(const FrameSelector* f, int32_t i, int32_t k, const uint8_t* left,
                   const uint8_t* bodies, uint8_t* alone, int32_t* stack, int32_t* place) {
  const int32_t w = f->rw, h = f->rh;
  const size_t px = size_t(w) * h;
  MMemSet(alone, 0, uint32_t(px));
  for (int32_t j = 0; j < k; ++j)
    if (j != i)
      for (size_t p = 0; p < px; ++p) alone[p] |= bodies[size_t(j) * px + p];
  for (int32_t n = 0; n < kCoverWidening; ++n) ZELKDilate_RUQ(alone, w, w, h);
  for (size_t p = 0; p < px; ++p) alone[p] = left[p] && !alone[p] ? 255 : 0;
  ZELKErode_RUQ(alone, w, w, h);
  ZELKDilate_RUQ(alone, w, w, h);
  int32_t largest = 0;
  for (int32_t start = 0; start < w * h; ++start)
    if (alone[start] == 255) largest = maxi(largest, takeComponent(alone, w, h, start, stack, place));
  return largest;
}

}  // namespace

MRESULT ZELKMakeContentMaps(const FrameSelector* f, int32_t k, int32_t i, MHandle memory,
                            ZELKContentMaps* m) {
  if (!m) return MRC_INVALID_PARAM;
  *m = ZELKContentMaps{};
  if (!f || !f->reducedFrames || !f->dx || !f->dy || k < 2 || k > ZELK_LONE_MAX_FRAMES || i < 0 ||
      i >= k || f->rw < 1 || f->rh < 1)
    return MRC_INVALID_PARAM;
  const int32_t w = f->rw, h = f->rh;
  const size_t px = size_t(w) * h;
  // The row sums start on an even byte.
  const size_t sums = ((size_t(k) + 2) * px + 1) & ~size_t(1);
  auto* maps = static_cast<uint8_t*>(MMemAlloc(memory, uint32_t(sums + 2 * px)));
  if (!maps) return MRC_NO_MEMORY;
  uint8_t* raw = maps + k * px;
  uint8_t* rowCount = raw + px;
  auto* rowSum = reinterpret_cast<uint16_t*>(maps + sums);
  int32_t ox[ZELK_LONE_MAX_FRAMES], oy[ZELK_LONE_MAX_FRAMES];
  wholeOffsets(f, k, ox, oy);
  const PIXB_OFFSCREEN* fi = f->reducedFrames[i];
  for (int32_t j = 0; j < k; ++j) {
    uint8_t* out = maps + j * px;
    if (j == i) {
      MMemSet(out, 0, uint32_t(px));
      continue;
    }
    // Frame i's pixel q shows the scene that frame j shows at
    // q + (dx_i - dx_j), in sixteenths of a pixel; what a turn or a zoom
    // leaves of misalignment (up to the gate's 2 pixels at the corners) is
    // taken up by the best of the neighbourhoods one pixel around.
    const PIXB_OFFSCREEN* fj = f->reducedFrames[j];
    const int32_t rx =
        f->reducedOnGrid ? 16 * (ox[i] - ox[j]) : roundAway(16.0f * (f->dx[i] - f->dx[j]));
    const int32_t ry =
        f->reducedOnGrid ? 16 * (oy[i] - oy[j]) : roundAway(16.0f * (f->dy[i] - f->dy[j]));
    MMemSet(out, ZELK_CONTENT_UNREACHED, uint32_t(px));
    const int32_t gain = chromaGain(fi, fj, rx, ry);
    int32_t chroma[256];  // frame j's chroma levels at frame i's colour gain
    for (int32_t c = 0; c < 256; ++c) chroma[c] = chromaAt(c, gain);
    for (int32_t shift = 0; shift < 9; ++shift) {
      const int32_t sx = rx + 16 * (shift % 3 - 1), sy = ry + 16 * (shift / 3 - 1);
      // Frames resampled onto frame 0's grid lie whole pixels apart.
      if ((sx & 15) == 0 && (sy & 15) == 0)
        wholeDifferences(fi, fj, ox[i], oy[i], sx / 16, sy / 16, chroma, w, h, raw);
      else
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const int32_t qx = x - ox[i], qy = y - oy[i];
            int32_t a[3], b[3];
            uint8_t v = ZELK_CONTENT_UNREACHED;
            if (qx >= 0 && qy >= 0 && qx < fi->width && qy < fi->height &&
                sampleBetween(fj, qx * 16 + sx, qy * 16 + sy, b)) {
              for (int32_t c = 0; c < 3; ++c) a[c] = fi->plane[c][qy * fi->pitch[c] + qx];
              v = difference(a[0], a[1], a[2], b[0], b[1], b[2], chroma);
            }
            raw[y * w + x] = v;
          }
      // The mean over the 3 x 3 neighbourhood (the reached pixels of it):
      // what the two frames show around the pixel, not its colour alone.
      // Sums and counts along the rows first, then down the columns; the
      // division by a multiply (exact for the sums of nine levels).
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r = raw + y * w;
        uint16_t* hs = rowSum + y * w;
        uint8_t* hc = rowCount + y * w;
        // An unreached pixel adds nothing to its neighbours' sums or counts.
        int32_t before = 0, beforeN = 0;
        int32_t here = r[0] != ZELK_CONTENT_UNREACHED ? r[0] : 0, hereN = r[0] != ZELK_CONTENT_UNREACHED;
        for (int32_t x = 0; x < w; ++x) {
          const bool more = x + 1 < w && r[x + 1] != ZELK_CONTENT_UNREACHED;
          const int32_t next = more ? r[x + 1] : 0, nextN = more;
          hs[x] = uint16_t(before + here + next);
          hc[x] = uint8_t(beforeN + hereN + nextN);
          before = here;
          beforeN = hereN;
          here = next;
          hereN = nextN;
        }
      }
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r = raw + y * w;
        uint8_t* o = out + y * w;
        const int32_t above = y > 0 ? -w : 0, below = y + 1 < h ? w : 0;
        const uint16_t* hs = rowSum + y * w;
        const uint8_t* hc = rowCount + y * w;
        for (int32_t x = 0; x < w; ++x) {
          if (r[x] == ZELK_CONTENT_UNREACHED) continue;
          // Rows beyond the frame's edge count as unreached.
          const int32_t sum = hs[x] + (above ? hs[x + above] : 0) + (below ? hs[x + below] : 0);
          const int32_t n = hc[x] + (above ? hc[x + above] : 0) + (below ? hc[x + below] : 0);
          const int32_t q = int32_t((uint32_t(sum + n / 2) * kInverse[n]) >> 16);
          const uint8_t mean = uint8_t(mini(q, ZELK_CONTENT_UNREACHED - 1));
          if (mean < o[x]) o[x] = mean;
        }
      }
    }
  }
  m->memory = memory;
  m->k = k;
  m->frame = i;
  m->width = w;
  m->height = h;
  m->maps = maps;
  return MRC_OK;
}

void ZELKFreeContentMaps(ZELKContentMaps* m) {
  if (m && m->maps) MMemFree(m->memory, m->maps);
  if (m) *m = ZELKContentMaps{};
}

namespace {

// Pixels of region u unlike the still scenery around them that at least two
// other frames reach and few of those show: at most `shownShare` halves of
// them (1: at most half, 0: none).
int32_t unsharedPixelsOn(const FrameSelector* f, const ZELKContentMaps* m, const TRegionLabel* set,
                         int32_t u, int32_t shownShare) {
  if (!f || !f->motionMasks || !m || !m->maps) return 0;
  const int32_t i = m->frame;
  const PIXB_OFFSCREEN* busy = f->motionMasks[i];
  return countRegionPixels(f, m->k, i, set, u, [&](const int32_t* ox, const int32_t* oy, int32_t x,
                                                   int32_t y, const int32_t s[3]) {
    if (likeItsSurround(f, i, ox, oy, x, y, s, busy->plane[0], busy->pitch[0])) return false;
    int32_t seen = 0, shown = 0;
    shownAt(*m, y * m->width + x, &seen, &shown);
    return seen >= 2 && 2 * shown <= shownShare * seen;
  });
}

}  // namespace

int32_t ZELKPasserByPixelsOn(const FrameSelector* f, const ZELKContentMaps* m,
                             const TRegionLabel* set, int32_t u) {
  return unsharedPixelsOn(f, m, set, u, 1);
}

int32_t ZELKOnlyShownPixelsOn(const FrameSelector* f, const ZELKContentMaps* m,
                              const TRegionLabel* set, int32_t u) {
  return unsharedPixelsOn(f, m, set, u, 0);
}

MRESULT ZELKFilledFigurePixels(const FrameSelector* f, const ZELKContentMaps* m, bool strict,
                               const TRegionLabel* set, int32_t u, int32_t besides, int32_t* figure) {
  if (!figure) return MRC_INVALID_PARAM;
  *figure = 0;
  if (!f || !m || !m->maps || !set || !set->labelMap || u < 0 || u >= set->count) return MRC_OK;
  const int32_t i = m->frame;
  const size_t px = size_t(m->width) * m->height;
  // The region's box and a pixel round it (inside the frame): the figure's
  // pixels there, opened by a pixel.
  const TRegion& r = set->regions[u];
  const int32_t left = maxi(r.left - 1, 0), top = maxi(r.top - 1, 0);
  const int32_t bw = mini(r.right + 2, f->rw) - left, bh = mini(r.bottom + 2, f->rh) - top;
  if (bw < 1 || bh < 1) return MRC_OK;
  auto* marks = static_cast<uint8_t*>(MMemAlloc(m->memory, uint32_t(bw) * uint32_t(bh)));
  if (!marks) return MRC_NO_MEMORY;
  MMemSet(marks, 0, uint32_t(bw) * uint32_t(bh));
  countRegionPixels(f, m->k, i, set, u, [&](const int32_t* ox, const int32_t* oy, int32_t x,
                                            int32_t y, const int32_t s[3]) {
    // The scenery beyond every region of the set: a figure's own body is
    // no surround.
    if (likeItsSurround(f, i, ox, oy, x, y, s, set->labelMap, set->width)) return false;
    const int32_t p = y * m->width + x;
    int32_t seen = 0, shown = 0;
    for (int32_t j = 0; j < m->k; ++j) {
      if (j == i || j == besides) continue;
      const uint8_t d = m->maps[j * px + p];
      if (d == ZELK_CONTENT_UNREACHED) continue;
      // Shown by as many others as it takes whatever the count: no figure.
      if ((shown += d <= ZELK_SAME_CONTENT) >= (strict ? 2 : 1)) return false;
      ++seen;
    }
    if (seen < 2 || shown >= (strict && seen >= 3 ? 2 : 1)) return false;
    marks[(y - top) * bw + x - left] = 255;
    return true;
  });
  // A thing that sways (a man rocking on his feet, a branch) is shown by
  // the other frames a pixel or two aside: what only the source shows of
  // it are lines along its edges, where a figure brought in is a body.
  if (bw >= 2 && bh >= 2) {
    ZELKErode_RUQ(marks, bw, bw, bh);
    ZELKDilate_RUQ(marks, bw, bw, bh);
  }
  int32_t n = 0;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x)
      n += marks[(y - top) * bw + x - left] && set->labelMap[y * set->width + x] == u + 1;
  MMemFree(m->memory, marks);
  *figure = n;
  return MRC_OK;
}

int32_t ZELKPasserByPixels(const FrameSelector* f, int32_t k, int32_t i, const TRegionLabel* set,
                           int32_t u) {
  if (!f || !f->motionMasks) return 0;
  ZELKContentMaps m;
  if (ZELKMakeContentMaps(f, k, i, f->memory, &m) != MRC_OK) return 0;
  const int32_t n = ZELKPasserByPixelsOn(f, &m, set, u);
  ZELKFreeContentMaps(&m);
  return n;
}

MRESULT ZELKKeptPasserBy(const FrameSelector* f, const ZELKContentMaps* m, const uint8_t* kept,
                         MHandle memory, int32_t* largest, int32_t* lone) {
  if (!largest || !lone) return MRC_INVALID_PARAM;
  *largest = *lone = 0;
  if (!f || !m || !m->maps || !kept || m->width != f->rw || m->height != f->rh || f->rw < 2 ||
      f->rh < 2)
    return MRC_INVALID_PARAM;
  const int32_t w = f->rw, h = f->rh, i = m->frame, k = m->k;
  const size_t px = size_t(w) * h;
  auto* busy = static_cast<uint8_t*>(
      MMemAlloc(memory, uint32_t(px * (4 + size_t(k) + 2 * sizeof(int32_t)))));
  if (!busy) return MRC_NO_MEMORY;
  uint8_t* left = busy + px;
  uint8_t* cover = left + px;
  uint8_t* bodies = cover + px;  // k maps: each frame's figure in the places
  auto* stack = reinterpret_cast<int32_t*>(bodies + size_t(k) * px);
  int32_t* place = stack + px;
  auto* alone = reinterpret_cast<uint8_t*>(place + px);
  // Where the frames disagree with what frame i shows: fewer than half of
  // the others that reach the pixel show it there. Closed into places: in
  // one colour (a dark coat over another's) the neighbourhoods match here
  // and there inside a body though the frames show other people.
  for (size_t p = 0; p < px; ++p) {
    int32_t seen = 0, shown = 0;
    shownAt(*m, int32_t(p), &seen, &shown);
    busy[p] = seen >= 2 && 2 * shown <= seen ? 255 : 0;
  }
  for (int32_t n = 0; n < kPlaceClosing; ++n) ZELKDilate_RUQ(busy, w, w, h);
  for (int32_t n = 0; n < kPlaceClosing; ++n) ZELKErode_RUQ(busy, w, w, h);
  // Of those places, the pixels frame i keeps that are not the scenery
  // around the place: its figure there, a person who may be standing.
  int32_t ox[ZELK_LONE_MAX_FRAMES], oy[ZELK_LONE_MAX_FRAMES];
  wholeOffsets(f, k, ox, oy);
  figure(f, i, ox, oy, busy, kept, left);
  for (int32_t j = 0; j < k; ++j)
    if (j != i) figure(f, j, ox, oy, busy, nullptr, bodies + size_t(j) * px);
  *lone = loneFigure(f, i, k, left, bodies, alone, stack, place);
  // Each place: a person standing when most other frames show a figure of
  // much the same shape there (the same person at the same place, give or
  // take a pixel); otherwise someone who passed, left in the result: a
  // walker a step on or someone else in the other frames is half a body or
  // more away.
  for (int32_t start = 0; start < w * h; ++start) {
    if (busy[start] != 255) continue;
    const int32_t size = takeComponent(busy, w, h, start, stack, place);
    int32_t area = 0;
    for (int32_t n = 0; n < size; ++n) {
      area += left[place[n]] != 0;
    }
    if (area == 0) continue;
    MMemSet(cover, 0, uint32_t(px));
    int32_t seenBy = 0, standingIn = 0;
    for (int32_t j = 0; j < k; ++j) {
      if (j == i) continue;
      const uint8_t* body = bodies + size_t(j) * px;
      const int32_t overlap = figureOverlap(f, j, ox, oy, place, size, left, body);
      if (overlap < 0) continue;
      // Where the two figures overlap, the same clothes: what frame j shows
      // around enough of those pixels is what frame i shows.
      const uint8_t* map = m->maps + size_t(j) * px;
      int32_t both = 0, same = 0;
      for (int32_t n = 0; n < size; ++n) {
        const int32_t p = place[n];
        if (!left[p] || !body[p]) continue;
        ++both;
        same += map[p] <= kStandingLevel;
      }
      const int32_t content = both > 0 ? int32_t(int64_t(same) * 1000 / both) : 0;
      ++seenBy;
      if (content < kStandingContent || overlap < kStandingOverlap) continue;
      ++standingIn;
      for (int32_t n = 0; n < size; ++n) cover[place[n]] |= body[place[n]];
    }
    const bool standing = seenBy >= 2 && 2 * standingIn >= seenBy;
    // Beside people standing, what no frame that shows them covers: a
    // walker passing by them (a person standing turns and steps by less
    // than the width that the cover is widened by).
    int32_t passing = area;
    if (standing) {
      for (int32_t n = 0; n < kCoverWidening; ++n) ZELKDilate_RUQ(cover, w, w, h);
      passing = 0;
      for (int32_t n = 0; n < size; ++n) passing += left[place[n]] && !cover[place[n]];
    }
    *largest = maxi(*largest, passing);
  }
  MMemFree(memory, busy);
  return MRC_OK;
}

int32_t ZELKLonePixels(const FrameSelector* f, int32_t k, int32_t i, int32_t besides,
                       const TRegionLabel* set, int32_t u) {
  return countRegionPixels(f, k, i, set, u, [&](const int32_t* ox, const int32_t* oy, int32_t x,
                                                int32_t y, const int32_t s[3]) {
    int32_t seen = 0;
    for (int32_t j = 0; j < k; ++j) {
      int32_t t[3];
      if (j == i || j == besides || !sampleAt(f, j, ox, oy, x, y, t)) continue;
      if (showsNear(f, j, ox, oy, x, y, s)) return false;
      ++seen;
    }
    return seen >= 2;
  });
}
