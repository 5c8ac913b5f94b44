// The light of every reduced frame brought onto frame 0's: a tone table on
// the luma (exposure steps and tone curves, the colour scaled with it), then
// a smooth gain per colour channel over the frame (white balance drifting
// between shots, a cloud's shadow over part of the scene, a flicker band).
// The codebook, the motion maps and the content maps then compare the
// scene with itself; a frame whose light did not change is left as it is.
#include "objremove/lightmatch.h"

#include <stdlib.h>


#include "imaging/maskutil.h"
#include "objremove/orintmath.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kOne = 256;        // 8.8 fixed-point 1.0
constexpr int32_t kSlack = 5;        // 2% of kOne: no change of light
constexpr int32_t kLowest = 24, kHighest = 235;  // levels whose ratios clipping and noise do not bend
constexpr int32_t kAgreeLevels = 12;  // Y, Cb and Cr apart, summed: the same colour
constexpr int32_t kAgreeShare = 12;   // a match must bring 1/12 of the overlap to agree
constexpr int32_t kCell = 32;        // reduced pixels a side of one gain cell
constexpr int32_t kRatioBins = 2 * kOne;  // ratios 0 .. 2 in 1/256
constexpr int32_t kAgreeBins = 6;    // a cell's ratios agree within +-6/256 of its median
constexpr int32_t kWideShare = 6;   // a change of light reaches 1/6 of the cells
constexpr int32_t kFieldSlack = 12;  // 5% of kOne: a sky drifting by a few percent is no change
constexpr int32_t kLeastGain = kOne / 2, kMostGain = 2 * kOne - 1;

struct Aligned {
  const PIXB_OFFSCREEN *f0, *fi;
  int32_t dx, dy;  // frame i shows at (x - dx, y - dy) what frame 0 shows at (x, y)
  int32_t x0, x1, y0, y1;  // the overlap in frame 0's pixels
};

Aligned aligned(const FrameSelector* f, int32_t i) {
  int32_t full[2], off[2];
  ConvertOffsetsFoat2Int(full, off, f->dx[i], f->dy[i], 1);
  Aligned a{f->reducedFrames[0], f->reducedFrames[i], off[0], off[1], 0, 0, 0, 0};
  a.x0 = maxi(off[0], 0);
  a.x1 = mini(f->rw, f->rw + off[0]);
  a.y0 = maxi(off[1], 0);
  a.y1 = mini(f->rh, f->rh + off[1]);
  return a;
}

inline int32_t px(const PIXB_OFFSCREEN* img, int32_t c, int32_t x, int32_t y) {
  return img->plane[c][y * img->pitch[c] + x];
}

// Full-range BT.601, unclipped (gains act on the light, not on the levels).
inline void toRgb(int32_t Y, int32_t Cb, int32_t Cr, int32_t rgb[3]) {
  const int32_t u = Cb - 128, v = Cr - 128;
  rgb[0] = Y + ((359 * v + 128) >> 8);
  rgb[1] = Y - ((88 * u + 183 * v + 128) >> 8);
  rgb[2] = Y + ((454 * u + 128) >> 8);
}

inline uint8_t clip8(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Tone table of frame i onto frame 0: in bands of 16 levels of frame i's
// luma, the median ratio of frame 0's luma to frame i's at the same pixels
// (movers are a minority at every level), joined by straight lines and
// kept rising. *changed false when fewer than three bands differ from the
// identity by more than kSlack (and two levels), or too few pixels overlap.
// 0 or 4.
constexpr int32_t kBand = 16, kBands = 256 / kBand;

MRESULT toneTable(MHandle memory, const Aligned& a, uint8_t table[256], bool* changed) {
  *changed = false;
  auto* hist = static_cast<uint32_t*>(MMemAlloc(memory, kBands * kRatioBins * sizeof(uint32_t)));
  if (!hist) return MRC_NO_MEMORY;
  MMemSet(hist, 0, kBands * kRatioBins * sizeof(uint32_t));
  uint32_t total = 0, count[kBands] = {};
  for (int32_t y = a.y0; y < a.y1; ++y)
    for (int32_t x = a.x0; x < a.x1; ++x) {
      const int32_t s = px(a.f0, 0, x, y), t = px(a.fi, 0, x - a.dx, y - a.dy);
      ++total;
      if (s < kLowest || s > kHighest || t < kLowest || t > kHighest) continue;
      const int32_t ratio = (s * kOne + t / 2) / t;
      if (ratio >= kRatioBins) continue;
      ++hist[(t / kBand) * kRatioBins + ratio];
      ++count[t / kBand];
    }
  int32_t centre[kBands], mapped[kBands], n = 0, differ = 0;
  for (int32_t b = 0; b < kBands; ++b) {
    if (count[b] * 200 < total || count[b] < 64) continue;
    const uint32_t* h = hist + b * kRatioBins;
    int32_t m = 0;
    for (uint32_t run = 0; m < kRatioBins - 1 && (run += h[m]) * 2 < count[b];) ++m;
    const int32_t c = b * kBand + kBand / 2;
    centre[n] = c;
    mapped[n] = mini((c * m + kOne / 2) / kOne, 255);
    if (n > 0) mapped[n] = maxi(mapped[n], mapped[n - 1]);
    const int32_t d = mapped[n] - c;
    differ += (d > 2 || -d > 2) && (m - kOne > kSlack || kOne - m > kSlack);
    ++n;
  }
  MMemFree(memory, hist);
  if (n < 2 || differ < 3) return MRC_OK;
  // Beyond the outer bands the nearest band's ratio carries on.
  for (int32_t v = 0; v < 256; ++v) {
    int32_t t;
    if (v <= centre[0]) {
      t = (v * mapped[0] + centre[0] / 2) / centre[0];
    } else if (v >= centre[n - 1]) {
      t = (v * mapped[n - 1] + centre[n - 1] / 2) / centre[n - 1];
    } else {
      int32_t j = 1;
      while (centre[j] < v) ++j;
      const int32_t span = centre[j] - centre[j - 1];
      t = mapped[j - 1] + ((mapped[j] - mapped[j - 1]) * (v - centre[j - 1]) + span / 2) / span;
    }
    table[v] = clip8(t);
  }
  *changed = true;
  return MRC_OK;
}

// Whether a tone table bends: its gain a quarter of the way up and three
// quarters of the way up differ by more than 5%.
bool curved(const uint8_t table[256]) {
  const int32_t low = table[64] * kOne / 64, high = table[192] * kOne / 192;
  return abs(low - high) > kFieldSlack;
}

// The colour's distance from grey scales with the light: its gain a level.
int32_t colourGain(int32_t from, int32_t to) {
  return from > 8 ? mini(maxi((to * kOne + from / 2) / from, kLeastGain), kMostGain) : kOne;
}

void applyTone(PIXB_OFFSCREEN* img, const uint8_t table[256]) {
  int16_t gain[256];
  for (int32_t v = 0; v < 256; ++v) gain[v] = int16_t(colourGain(v, table[v]));
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t* Y = img->plane[0] + y * img->pitch[0];
    uint8_t* U = img->plane[1] + y * img->pitch[1];
    uint8_t* V = img->plane[2] + y * img->pitch[2];
    for (int32_t x = 0; x < img->width; ++x) {
      const int32_t g = gain[Y[x]];
      U[x] = clip8(128 + (((U[x] - 128) * g + (U[x] >= 128 ? kOne / 2 : -kOne / 2)) / kOne));
      V[x] = clip8(128 + (((V[x] - 128) * g + (V[x] >= 128 ? kOne / 2 : -kOne / 2)) / kOne));
      Y[x] = table[Y[x]];
    }
  }
}

struct Field {
  int32_t cols, rows;
  int32_t* gain;  // [channel][row][col], 8.8; -1 unknown
  // The frame's gains row by row of frame 0's grid ([channel][row], 8.8,
  // height rows), times the cells'; null where the frame took none.
  const int32_t* rowGain = nullptr;
  int32_t height = 0;
  int32_t& at(int32_t c, int32_t r, int32_t q) { return gain[(c * rows + r) * cols + q]; }
};

// The median ratio (frame 0 : frame i) of one cell and channel, when enough
// of the cell's pixels agree with it: a change of light moves the whole
// cell alike, a figure in one frame moves its pixels each its own way.
int32_t cellGain(const uint32_t* hist, int32_t cellPixels) {
  uint32_t total = 0;
  for (int32_t b = 0; b < kRatioBins; ++b) total += hist[b];
  if (total * 4 < uint32_t(cellPixels)) return -1;
  int32_t m = 0;
  for (uint32_t run = 0; m < kRatioBins - 1 && (run += hist[m]) * 2 < total;) ++m;
  uint32_t near = 0;
  for (int32_t b = maxi(m - kAgreeBins, 0); b <= mini(m + kAgreeBins, kRatioBins - 1); ++b) near += hist[b];
  return near * 5 >= total * 2 && m >= kLeastGain ? m : -1;
}

MRESULT measureField(MHandle memory, const Aligned& a, Field* g) {
  const uint32_t bytes = uint32_t(g->cols) * 3 * kRatioBins * sizeof(uint32_t);
  auto* hist = static_cast<uint32_t*>(MMemAlloc(memory, bytes));
  if (!hist) return MRC_NO_MEMORY;
  for (int32_t r = 0; r < g->rows; ++r) {
    MMemSet(hist, 0, bytes);
    for (int32_t y = maxi(r * kCell, a.y0); y < mini((r + 1) * kCell, a.y1); ++y)
      for (int32_t x = a.x0; x < a.x1; ++x) {
        int32_t s[3], t[3];
        toRgb(px(a.f0, 0, x, y), px(a.f0, 1, x, y), px(a.f0, 2, x, y), s);
        const int32_t xi = x - a.dx, yi = y - a.dy;
        toRgb(px(a.fi, 0, xi, yi), px(a.fi, 1, xi, yi), px(a.fi, 2, xi, yi), t);
        uint32_t* cell = hist + (x / kCell) * 3 * kRatioBins;
        for (int32_t c = 0; c < 3; ++c) {
          if (s[c] < kLowest || s[c] > kHighest || t[c] < kLowest || t[c] > kHighest) continue;
          const int32_t ratio = (s[c] * kOne + t[c] / 2) / t[c];
          if (ratio < kRatioBins) ++cell[c * kRatioBins + ratio];
        }
      }
    for (int32_t q = 0; q < g->cols; ++q)
      for (int32_t c = 0; c < 3; ++c)
        g->at(c, r, q) = cellGain(hist + (q * 3 + c) * kRatioBins, kCell * kCell);
  }
  MMemFree(memory, hist);
  return MRC_OK;
}

// Unknown cells take the mean of their known neighbours, ring by ring;
// then each cell the median of its 3 x 3 cells (a figure's cell among the
// light's). False when no cell is known or fewer than a sixth of the cells
// differ from 1 by more than kFieldSlack in some channel: light changes over
// wide parts of the frame, people a step on change a few cells.
bool smoothField(Field* g, int32_t* scratch, uint8_t* moved) {
  const int32_t n = g->cols * g->rows;
  MMemSet(moved, 0, uint32_t(n));
  for (int32_t c = 0; c < 3; ++c) {
    int32_t* plane = g->gain + c * n;
    int32_t known = 0;
    for (int32_t p = 0; p < n; ++p) known += plane[p] >= 0;
    if (known == 0) return false;
    while (known < n) {
      MMemCpy(scratch, plane, uint32_t(n) * sizeof(int32_t));
      for (int32_t r = 0; r < g->rows; ++r)
        for (int32_t q = 0; q < g->cols; ++q) {
          if (scratch[r * g->cols + q] >= 0) continue;
          int32_t sum = 0, count = 0;
          for (int32_t rr = maxi(r - 1, 0); rr <= mini(r + 1, g->rows - 1); ++rr)
            for (int32_t qq = maxi(q - 1, 0); qq <= mini(q + 1, g->cols - 1); ++qq)
              if (scratch[rr * g->cols + qq] >= 0) sum += scratch[rr * g->cols + qq], ++count;
          if (count > 0) plane[r * g->cols + q] = (sum + count / 2) / count, ++known;
        }
    }
    MMemCpy(scratch, plane, uint32_t(n) * sizeof(int32_t));
    for (int32_t r = 0; r < g->rows; ++r)
      for (int32_t q = 0; q < g->cols; ++q) {
        int32_t v[9], m = 0;
        for (int32_t rr = maxi(r - 1, 0); rr <= mini(r + 1, g->rows - 1); ++rr)
          for (int32_t qq = maxi(q - 1, 0); qq <= mini(q + 1, g->cols - 1); ++qq) {
            int32_t e = scratch[rr * g->cols + qq], j = m++;
            for (; j > 0 && v[j - 1] > e; --j) v[j] = v[j - 1];
            v[j] = e;
          }
        const int32_t med = v[m / 2];
        plane[r * g->cols + q] = med;
        moved[r * g->cols + q] |= med - kOne > kFieldSlack || kOne - med > kFieldSlack;
      }
  }
  int32_t changed = 0;
  for (int32_t p = 0; p < n; ++p) changed += moved[p];
  return changed * kWideShare >= n;
}

// The field's gains along row y of frame 0's grid: bilinear between the
// cells' centres, flat beyond the outer ones; the two rows of cell centres
// about the row are weighed once a cell, then the cells' columns about
// each pixel.
class FieldRow {
 public:
  FieldRow(Field* g, int32_t y) : g_(g), y_(y) {
    const int32_t fy = mini(maxi(y * 2 + 1 - kCell, 0), (g->rows - 1) * kSpan);
    r_ = fy / kSpan;
    wy_ = fy - r_ * kSpan;
    r1_ = mini(r_ + 1, g->rows - 1);
  }
  // The three channels' gains at pixel x of the row.
  void at(int32_t x, int32_t gain[3]) {
    const int32_t fx = mini(maxi(x * 2 + 1 - kCell, 0), (g_->cols - 1) * kSpan);
    const int32_t q = fx / kSpan, wx = fx - q * kSpan;
    if (q != q_) {
      q_ = q;
      const int32_t q1 = mini(q + 1, g_->cols - 1);
      for (int32_t c = 0; c < 3; ++c) {
        left_[c] = g_->at(c, r_, q) * (kSpan - wy_) + g_->at(c, r1_, q) * wy_;
        right_[c] = g_->at(c, r_, q1) * (kSpan - wy_) + g_->at(c, r1_, q1) * wy_;
      }
    }
    constexpr int32_t d = kSpan * kSpan;
    for (int32_t c = 0; c < 3; ++c) gain[c] = (left_[c] * (kSpan - wx) + right_[c] * wx + d / 2) / d;
    if (g_->rowGain)
      for (int32_t c = 0; c < 3; ++c) gain[c] = (gain[c] * g_->rowGain[c * g_->height + y_] + kOne / 2) >> 8;
  }

 private:
  static constexpr int32_t kSpan = 2 * kCell;  // between two cells' centres, in half pixels
  Field* g_;
  int32_t y_;
  int32_t r_ = 0, r1_ = 0, wy_ = 0, q_ = -1;
  int32_t left_[3] = {}, right_[3] = {};
};

// Pixel (x, y) of a reduced frame, its R, G and B times the gains (8.8).
void scalePixel(PIXB_OFFSCREEN* img, int32_t x, int32_t y, const int32_t gain[3]) {
  uint8_t* Y = img->plane[0] + y * img->pitch[0] + x;
  uint8_t* U = img->plane[1] + y * img->pitch[1] + x;
  uint8_t* V = img->plane[2] + y * img->pitch[2] + x;
  int32_t rgb[3];
  toRgb(*Y, *U, *V, rgb);
  for (int32_t c = 0; c < 3; ++c) rgb[c] = (rgb[c] * gain[c] + kOne / 2) >> 8;
  *Y = clip8((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8);
  *U = clip8(128 + ((-43 * rgb[0] - 85 * rgb[1] + 128 * rgb[2] + 128) >> 8));
  *V = clip8(128 + ((128 * rgb[0] - 107 * rgb[1] - 21 * rgb[2] + 128) >> 8));
}

// The field over frame i.
void applyField(const Aligned& a, PIXB_OFFSCREEN* img, Field* g, int32_t w, int32_t h) {
  for (int32_t y = 0; y < img->height; ++y) {
    FieldRow row(g, mini(maxi(y + a.dy, 0), h - 1));
    for (int32_t x = 0; x < img->width; ++x) {
      int32_t gain[3];
      row.at(mini(maxi(x + a.dx, 0), w - 1), gain);
      scalePixel(img, x, y, gain);
    }
  }
}

// Bands of light across the rows (a rolling shutter under mains light):
// each row of frame 0's grid, per colour channel, the median ratio of the
// two frames' levels along it, taken when 2 in 5 of the row's ratios lie
// within 2.3% of it (a walker covers a part of a row, and moves his pixels
// each its own way); -1 unknown. hist: 3 x kRatioBins.
void measureRows(const Aligned& a, int32_t h, uint32_t* hist, int32_t* rows) {
  for (int32_t n = 0; n < 3 * h; ++n) rows[n] = -1;
  for (int32_t y = a.y0; y < a.y1; ++y) {
    MMemSet(hist, 0, 3u * kRatioBins * sizeof(uint32_t));
    for (int32_t x = a.x0; x < a.x1; ++x) {
      int32_t s[3], t[3];
      toRgb(px(a.f0, 0, x, y), px(a.f0, 1, x, y), px(a.f0, 2, x, y), s);
      toRgb(px(a.fi, 0, x - a.dx, y - a.dy), px(a.fi, 1, x - a.dx, y - a.dy), px(a.fi, 2, x - a.dx, y - a.dy), t);
      for (int32_t c = 0; c < 3; ++c) {
        if (s[c] < kLowest || s[c] > kHighest || t[c] < kLowest || t[c] > kHighest) continue;
        const int32_t ratio = (s[c] * kOne + t[c] / 2) / t[c];
        if (ratio < kRatioBins) ++hist[c * kRatioBins + ratio];
      }
    }
    for (int32_t c = 0; c < 3; ++c) rows[c * h + y] = cellGain(hist + c * kRatioBins, a.x1 - a.x0);
  }
}

// Rows a median and a mean take together: a band of flicker spans tens of
// rows of the working frame, a row's median wavers by a level or two.
constexpr int32_t kRowReach = 3;
// A profile that crosses its median band (kRowSlack either way) more than
// four times is banded light; a shadow's edge or a drift of the street's
// light crosses it once or not at all.
constexpr int32_t kRowSwings = 5;
constexpr int32_t kRowSlack = 3;  // 1.2% of kOne, in each channel

// Unknown rows from their nearest known ones (straight lines between, flat
// beyond), then a running median and a running mean over 2 kRowReach + 1
// rows, channel by channel; false when a channel knows no row.
bool smoothRows(int32_t h, int32_t* rows, int32_t* scratch) {
  for (int32_t c = 0; c < 3; ++c) {
    int32_t* g = rows + c * h;
    int32_t last = -1;
    for (int32_t y = 0; y < h; ++y) {
      if (g[y] < 0) continue;
      if (last < 0) {
        for (int32_t z = 0; z < y; ++z) g[z] = g[y];
      } else {
        for (int32_t z = last + 1; z < y; ++z) g[z] = g[last] + (g[y] - g[last]) * (z - last) / (y - last);
      }
      last = y;
    }
    if (last < 0) return false;
    for (int32_t z = last + 1; z < h; ++z) g[z] = g[last];
    MMemCpy(scratch, g, uint32_t(h) * sizeof(int32_t));
    for (int32_t y = 0; y < h; ++y) {
      int32_t v[2 * kRowReach + 1], m = 0;
      for (int32_t z = maxi(y - kRowReach, 0); z <= mini(y + kRowReach, h - 1); ++z) {
        int32_t j = m++;
        for (; j > 0 && v[j - 1] > scratch[z]; --j) v[j] = v[j - 1];
        v[j] = scratch[z];
      }
      g[y] = v[m / 2];
    }
    MMemCpy(scratch, g, uint32_t(h) * sizeof(int32_t));
    for (int32_t y = 0; y < h; ++y) {
      int32_t sum = 0, m = 0;
      for (int32_t z = maxi(y - kRowReach, 0); z <= mini(y + kRowReach, h - 1); ++m, ++z) sum += scratch[z];
      g[y] = (sum + m / 2) / m;
    }
  }
  return true;
}

// Whether the rows' gains (the channels' mean) over the overlap swing
// above and below their median by more than kRowSlack, back and forth,
// more than four times.
bool banded(const Aligned& a, int32_t h, const int32_t* rows, int32_t* scratch) {
  const int32_t n = a.y1 - a.y0;
  if (n < 1) return false;
  for (int32_t y = a.y0; y < a.y1; ++y) {
    const int32_t v = rows[y] + rows[h + y] + rows[2 * h + y];
    int32_t j = y - a.y0;
    for (; j > 0 && scratch[j - 1] > v; --j) scratch[j] = scratch[j - 1];
    scratch[j] = v;
  }
  const int32_t median = scratch[n / 2];
  int32_t side = 0, swings = 0;
  for (int32_t y = a.y0; y < a.y1; ++y) {
    const int32_t d = rows[y] + rows[h + y] + rows[2 * h + y] - median;
    const int32_t now = d > 3 * kRowSlack ? 1 : d < -3 * kRowSlack ? -1 : 0;
    if (now != 0 && now != side) swings += side != 0, side = now;
  }
  return swings >= kRowSwings;
}

// The rows' gains over frame i: its row y shows frame 0's row y + dy.
void applyRows(const Aligned& a, PIXB_OFFSCREEN* img, const int32_t* rows, int32_t h) {
  for (int32_t y = 0; y < img->height; ++y) {
    const int32_t r = mini(maxi(y + a.dy, 0), h - 1);
    const int32_t gain[3] = {rows[r], rows[h + r], rows[2 * h + r]};
    for (int32_t x = 0; x < img->width; ++x) scalePixel(img, x, y, gain);
  }
}

// The rows' gains of frame i (3 x h, 8.8) measured and, when the light is
// banded, brought onto it (*rowed); otherwise left at 1. 0 or 4.
MRESULT matchRows(MHandle memory, const Aligned& a, PIXB_OFFSCREEN* fi, int32_t h, int32_t* rows,
                  int32_t* scratch, bool* rowed) {
  *rowed = false;
  auto* hist = static_cast<uint32_t*>(MMemAlloc(memory, 3u * kRatioBins * sizeof(uint32_t)));
  if (!hist) return MRC_NO_MEMORY;
  measureRows(a, h, hist, rows);
  MMemFree(memory, hist);
  if (smoothRows(h, rows, scratch) && banded(a, h, rows, scratch)) {
    applyRows(a, fi, rows, h);
    *rowed = true;
  } else {
    for (int32_t n = 0; n < 3 * h; ++n) rows[n] = kOne;
  }
  return MRC_OK;
}

}  // namespace

void ZELKFreeLight(FrameSelector* f) {
  if (f && f->light) MMemFree(f->memory, f->light);
  if (f) f->light = nullptr;
}

namespace {

// Pixels of the overlap where frame i shows the colour frame 0 shows; with
// `counts`, also how many in each cell of kCell pixels (cols a row, the
// counts zeroed by the caller).
int32_t agreeing(const Aligned& a, int32_t cols = 0, int32_t* counts = nullptr) {
  int32_t n = 0;
  for (int32_t y = a.y0; y < a.y1; ++y)
    for (int32_t x = a.x0; x < a.x1; ++x) {
      const int32_t xi = x - a.dx, yi = y - a.dy;
      int32_t d = 0;
      for (int32_t c = 0; c < 3; ++c) d += abs(px(a.f0, c, x, y) - px(a.fi, c, xi, yi));
      if (d > kAgreeLevels) continue;
      ++n;
      if (counts) ++counts[(y / kCell) * cols + x / kCell];
    }
  return n;
}

// The three planes of a reduced frame to or from `keep` (3 x width x height).
void keepPlanes(PIXB_OFFSCREEN* img, uint8_t* keep, bool back) {
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t y = 0; y < img->height; ++y) {
      uint8_t* row = img->plane[c] + y * img->pitch[c];
      uint8_t* kept = keep + (c * img->height + y) * img->width;
      if (back) MMemCpy(row, kept, uint32_t(img->width));
      else MMemCpy(kept, row, uint32_t(img->width));
    }
}

}  // namespace

MRESULT ZELKMatchLight(FrameSelector* f, int32_t k, int32_t* matched) {
  *matched = 0;
  ZELKFreeLight(f);
  if (!f || !f->reducedFrames || !f->dx || k < 2) return MRC_OK;
  const int32_t w = f->rw, h = f->rh;
  const int32_t cols = (w + kCell - 1) / kCell, rows = (h + kCell - 1) / kCell;
  const uint32_t cells = uint32_t(cols) * rows;
  // The record, then k fields of 3 x cells gains, k x 3 rows' gains, a
  // scratch field (or column of rows), k tables.
  const uint32_t spare = uint32_t(maxi(int32_t(cells), h));
  const uint32_t bytes = uint32_t(sizeof(ZELKLight)) +
                         (uint32_t(k) * 3 * (cells + uint32_t(h)) + spare) * sizeof(int32_t) +
                         uint32_t(k) * (256 + 1) + cells;
  auto* light = static_cast<ZELKLight*>(MMemAlloc(f->memory, bytes));
  if (!light) return MRC_NO_MEMORY;
  light->k = k;
  light->cols = cols;
  light->rows = rows;
  light->height = h;
  light->gains = reinterpret_cast<int32_t*>(light + 1);
  light->rowGains = light->gains + uint32_t(k) * 3 * cells;
  int32_t* scratch = light->rowGains + uint32_t(k) * 3 * h;
  light->tables = reinterpret_cast<uint8_t*>(scratch + spare);
  light->changed = light->tables + uint32_t(k) * 256;
  uint8_t* moved = light->changed + k;
  for (uint32_t n = 0; n < uint32_t(k) * 3 * cells; ++n) light->gains[n] = kOne;
  for (uint32_t n = 0; n < uint32_t(k) * 3 * h; ++n) light->rowGains[n] = kOne;
  for (int32_t i = 0; i < k; ++i) {
    for (int32_t v = 0; v < 256; ++v) light->tables[i * 256 + v] = uint8_t(v);
    light->changed[i] = 0;
  }
  MRESULT rc = MRC_OK;
  for (int32_t i = 1; i < k && rc == MRC_OK; ++i) {
    const Aligned a = aligned(f, i);
    if (a.x1 - a.x0 < kCell || a.y1 - a.y0 < kCell) continue;
    // A match is kept where it makes the frames agree: the street's own
    // light drifts by a few percent between shots, and a field or a table
    // measured over walkers then bends the scene more than it mends it.
    PIXB_OFFSCREEN* fi = f->reducedFrames[i];
    auto* keep = static_cast<uint8_t*>(MMemAlloc(f->memory, 3u * uint32_t(fi->width) * fi->height));
    if (!keep) {
      rc = MRC_NO_MEMORY;
      break;
    }
    keepPlanes(fi, keep, false);
    int32_t before = agreeing(a);
    // Bands of flicker first: the cells of the field are too coarse for
    // them, and a field or table measured over them takes the bands for
    // the scene's light. Banded light is told by its swings, not by how
    // much it moves: bands of a few percent leave most pixels within the
    // levels that agree, yet they bend every difference map. They are kept
    // when they bring more to agree, and the field and the table are then
    // held to the rule below from there.
    int32_t* rowGain = light->rowGains + uint32_t(i) * 3 * h;
    bool rowed = false;
    rc = matchRows(f->memory, a, fi, h, rowGain, scratch, &rowed);
    if (rowed) {
      const int32_t after = agreeing(a);
      if (after > before) {
        before = after;
      } else {
        keepPlanes(fi, keep, true);
        for (int32_t n = 0; n < 3 * h; ++n) rowGain[n] = kOne;
        rowed = false;
      }
    }
    light->changed[i] = rowed;
    // The field first: a shadow over part of the frame bends the two
    // histograms, a tone curve does not bend the cells' ratios much.
    uint8_t* table = light->tables + i * 256;
    Field g{cols, rows, light->gains + uint32_t(i) * 3 * cells};
    if (rc == MRC_OK) rc = measureField(f->memory, a, &g);
    if (rc == MRC_OK && smoothField(&g, scratch, moved)) {
      applyField(a, f->reducedFrames[i], &g, w, h);
      light->changed[i] = 1;
    } else {
      for (uint32_t n = 0; n < 3 * cells; ++n) g.gain[n] = kOne;
    }
    bool toned = false;
    if (rc == MRC_OK) rc = toneTable(f->memory, a, table, &toned);
    if (toned) {
      applyTone(f->reducedFrames[i], table);
      light->changed[i] = 1;
    } else {
      for (int32_t v = 0; v < 256; ++v) table[v] = uint8_t(v);
    }
    // A tone curve darkens the cells by their own levels, and a field
    // taken over it leaves each cell's other levels off: a table alone,
    // measured on the frame as it came, may bring more to agree.
    if (rc == MRC_OK && light->changed[i]) {
      bool fielded = false;
      for (uint32_t n = 0; n < 3 * cells && !fielded; ++n) fielded = g.gain[n] != kOne;
      if (fielded) {
        // The planes, then two counts a cell (from a multiple of 4 bytes).
        const uint32_t planesBytes = (3u * uint32_t(fi->width) * fi->height + 3) & ~3u;
        auto* first = static_cast<uint8_t*>(
            MMemAlloc(f->memory, planesBytes + 2 * cells * uint32_t(sizeof(int32_t))));
        if (!first) {
          rc = MRC_NO_MEMORY;
        } else {
          int32_t* cellsFirst = reinterpret_cast<int32_t*>(first + planesBytes);
          int32_t* cellsAlone = cellsFirst + cells;
          MMemSet(cellsFirst, 0, 2 * cells * uint32_t(sizeof(int32_t)));
          const int32_t agreeFirst = agreeing(a, cols, cellsFirst);
          keepPlanes(fi, first, false);
          keepPlanes(fi, keep, true);
          if (rowed) applyRows(a, fi, rowGain, h);
          uint8_t alone[256];
          bool tonedAlone = false;
          rc = toneTable(f->memory, a, alone, &tonedAlone);
          bool better = false;
          // One gain at every level (an exposure step) is the field's.
          if (rc == MRC_OK && tonedAlone && curved(alone)) {
            applyTone(fi, alone);
            // Over all and in every cell: the street's light changes here
            // and there too, and the field has it where a table cannot.
            better = agreeing(a, cols, cellsAlone) > agreeFirst;
            for (uint32_t n = 0; n < cells && better; ++n)
              better = cellsAlone[n] * 10 >= cellsFirst[n] * 9;
          }
          if (better) {
            for (uint32_t n = 0; n < 3 * cells; ++n) g.gain[n] = kOne;
            for (int32_t v = 0; v < 256; ++v) table[v] = alone[v];
          } else {
            keepPlanes(fi, first, true);
          }
          MMemFree(f->memory, first);
        }
      }
    }
    if (rc == MRC_OK && light->changed[i] &&
        (agreeing(a) - before) * kAgreeShare < (a.x1 - a.x0) * (a.y1 - a.y0)) {
      keepPlanes(fi, keep, true);
      if (rowed) applyRows(a, fi, rowGain, h);
      for (uint32_t n = 0; n < 3 * cells; ++n) g.gain[n] = kOne;
      for (int32_t v = 0; v < 256; ++v) table[v] = uint8_t(v);
      light->changed[i] = rowed;
    }
    MMemFree(f->memory, keep);
    *matched += light->changed[i];
  }
  if (*matched == 0 || rc != MRC_OK) MMemFree(f->memory, light);
  else f->light = light;
  return rc;
}

namespace {

// Frame u's light onto frame h's for the full-size pixels of one chroma
// sample: u's channel gains and tone table, then h's table and gains
// undone; the chroma of the pixels averaged back into one sample.
struct Recolour {
  uint8_t level[256];  // frame u's table, then frame h's undone
  int16_t scale[256];  // the colour's gain along with it
  // gu: frame u's field, undo: 65536 / frame h's.
  void pixels(uint8_t** Y, int32_t n, uint8_t* Cb, uint8_t* Cr, const int16_t* gu,
              const int16_t* undo) const {
    int32_t sumU = 0, sumV = 0;
    for (int32_t p = 0; p < n; ++p) {
      int32_t rgb[3];
      toRgb(*Y[p], *Cb, *Cr, rgb);
      for (int32_t c = 0; c < 3; ++c) rgb[c] = (rgb[c] * gu[c] + kOne / 2) >> 8;
      const int32_t y1 = clip8((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8);
      const int32_t u1 = (-43 * rgb[0] - 85 * rgb[1] + 128 * rgb[2]) >> 8;
      const int32_t v1 = (128 * rgb[0] - 107 * rgb[1] - 21 * rgb[2]) >> 8;
      const int32_t y3 = level[y1], s = scale[y1];
      toRgb(y3, 128 + ((u1 * s) >> 8), 128 + ((v1 * s) >> 8), rgb);
      for (int32_t c = 0; c < 3; ++c) rgb[c] = (rgb[c] * undo[c] + kOne / 2) >> 8;
      *Y[p] = clip8((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8);
      sumU += (-43 * rgb[0] - 85 * rgb[1] + 128 * rgb[2]) >> 8;
      sumV += (128 * rgb[0] - 107 * rgb[1] - 21 * rgb[2]) >> 8;
    }
    *Cb = clip8(128 + (sumU + (sumU >= 0 ? n / 2 : -n / 2)) / n);
    *Cr = clip8(128 + (sumV + (sumV >= 0 ? n / 2 : -n / 2)) / n);
  }
};

// Frame u's gains at the reduced pixels of row y (3 a pixel).
void fieldRow(Field* g, int32_t y, int32_t w, int16_t* row) {
  FieldRow field(g, y);
  for (int32_t x = 0; x < w; ++x) {
    int32_t gain[3];
    field.at(x, gain);
    for (int32_t c = 0; c < 3; ++c) row[x * 3 + c] = int16_t(gain[c]);
  }
}

}  // namespace

MRESULT ZELKLightTargetMake(const FrameSelector* f, int32_t h, MHandle memory, ZELKLightTarget* t) {
  *t = ZELKLightTarget{};
  t->h = h;
  const ZELKLight* light = f ? f->light : nullptr;
  if (!light || h < 0 || h >= light->k) return MRC_OK;
  const int32_t w = f->rw, hh = f->rh;
  const uint32_t cells = uint32_t(light->cols) * light->rows;
  t->undo = static_cast<int16_t*>(MMemAlloc(memory, 3u * uint32_t(w) * hh * sizeof(int16_t)));
  if (!t->undo) return MRC_NO_MEMORY;
  Field gh{light->cols, light->rows, light->gains + uint32_t(h) * 3 * cells,
           light->rowGains + uint32_t(h) * 3 * light->height, light->height};
  for (int32_t y = 0; y < hh; ++y) {
    FieldRow row(&gh, y);
    for (int32_t x = 0; x < w; ++x) {
      int32_t gain[3];
      row.at(x, gain);
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t b = maxi(gain[c], 1);
        t->undo[(y * w + x) * 3 + c] = int16_t((kOne * kOne + b / 2) / b);
      }
    }
  }
  const uint8_t* th = light->tables + h * 256;
  for (int32_t v = 0, x = 0; v < 256; ++v) {
    while (x < 255 && th[x] < v) ++x;
    t->inverse[v] = uint8_t(x);
  }
  return MRC_OK;
}

void ZELKLightTargetFree(ZELKLightTarget* t, MHandle memory) {
  if (t && t->undo) MMemFree(memory, t->undo);
  if (t) t->undo = nullptr;
}

MRESULT ZELKLightCopy(const FrameSelector* f, int32_t u, const ZELKLightTarget* t,
                      const PIXB_OFFSCREEN* frame, MHandle memory, PIXB_OFFSCREEN** copy) {
  *copy = nullptr;
  const ZELKLight* light = f ? f->light : nullptr;
  const int32_t h = t ? t->h : -1;
  if (!light || !t || !t->undo || !frame || u < 0 || h < 0 || u >= light->k || h >= light->k ||
      (!light->changed[u] && !light->changed[h]) ||
      (frame->format != PIXB_FORMAT_YCBYCR && frame->format != PIXB_FORMAT_YCBCR420_YPVU))
    return MRC_OK;
  const int32_t w = f->rw, hh = f->rh, N = f->ratio;
  const uint32_t cells = uint32_t(light->cols) * light->rows;
  // Frame u's gains a reduced row at a time: the full-size rows of one
  // reduced row read the same.
  auto* gains = static_cast<int16_t*>(MMemAlloc(memory, 3u * uint32_t(w) * sizeof(int16_t)));
  if (!gains) return MRC_NO_MEMORY;
  Field gu{light->cols, light->rows, light->gains + uint32_t(u) * 3 * cells,
           light->rowGains + uint32_t(u) * 3 * light->height, light->height};
  MRESULT rc = ZELKCreateImage_XEL(copy, frame->width, frame->height, frame->format, memory);
  if (rc != MRC_OK) {
    MMemFree(memory, gains);
    *copy = nullptr;
    return rc;
  }
  const uint8_t* tu = light->tables + u * 256;
  Recolour r;
  for (int32_t v = 0; v < 256; ++v) {
    r.level[v] = t->inverse[tu[v]];
    r.scale[v] = int16_t(colourGain(v, r.level[v]));
  }
  int32_t full[2], off[2];
  ConvertOffsetsFoat2Int(full, off, f->dx[u], f->dy[u], 1);
  int32_t row = -1;
  // The reduced pixel under full-size pixel (X, Y): its row's gains of
  // frame u (made when the row changes) and frame h's undone.
  const auto at = [&](int32_t X, int32_t Y, const int16_t** undo) {
    const int32_t x = mini(maxi(X / N + off[0], 0), w - 1), y = mini(maxi(Y / N + off[1], 0), hh - 1);
    if (y != row) {
      fieldRow(&gu, y, w, gains);
      row = y;
    }
    *undo = t->undo + (y * w + x) * 3;
    return gains + x * 3;
  };
  PIXB_OFFSCREEN* out = *copy;
  const int16_t* undo = nullptr;
  if (frame->format == PIXB_FORMAT_YCBYCR) {
    for (int32_t Y = 0; Y < frame->height; ++Y) {
      MMemCpy(out->plane[0] + Y * out->pitch[0], frame->plane[0] + Y * frame->pitch[0], 2 * frame->width);
      uint8_t* line = out->plane[0] + Y * out->pitch[0];
      for (int32_t X = 0; X + 1 < frame->width; X += 2) {
        uint8_t* lumas[2] = {line + 2 * X, line + 2 * X + 2};
        const int16_t* g = at(X, Y, &undo);
        r.pixels(lumas, 2, line + 2 * X + 1, line + 2 * X + 3, g, undo);
      }
    }
  } else {
    for (int32_t Y = 0; Y < frame->height; ++Y)
      MMemCpy(out->plane[0] + Y * out->pitch[0], frame->plane[0] + Y * frame->pitch[0], frame->width);
    for (int32_t Y = 0; Y < frame->height / 2; ++Y) {
      MMemCpy(out->plane[1] + Y * out->pitch[1], frame->plane[1] + Y * frame->pitch[1], frame->width);
      uint8_t* top = out->plane[0] + 2 * Y * out->pitch[0];
      uint8_t* vu = out->plane[1] + Y * out->pitch[1];
      for (int32_t X = 0; X + 1 < frame->width; X += 2) {
        uint8_t* lumas[4] = {top + X, top + X + 1, top + out->pitch[0] + X, top + out->pitch[0] + X + 1};
        const int16_t* g = at(X, 2 * Y, &undo);
        r.pixels(lumas, 4, vu + X + 1, vu + X, g, undo);
      }
    }
  }
  MMemFree(memory, gains);
  return MRC_OK;
}
