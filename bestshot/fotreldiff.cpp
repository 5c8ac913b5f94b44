// Frame change map and region merging.
#include "bestshot/fotreldiff.h"

#include <algorithm>
#include <cstdlib>

#include "imaging/diffmap.h"
#include "imaging/morphology.h"
#include "imaging/regionops.h"

namespace {
// Borrows the block's scratch for one scope and hands it back in the destructor, so early returns
// need no cleanup of their own. Without a block get() is null and nothing is handed back.
struct HolderScratch {
  explicit HolderScratch(FOTREL_MEMBLOCK* b) : block(b) {
    if (b) s = FOTREL_MemBlockScratch(b);
  }
  ~HolderScratch() {
    if (block) FOTREL_MemBlockTakeBack(block, s);
  }
  TRegionScratch* get() { return block ? &s : nullptr; }
  FOTREL_MEMBLOCK* block;
  TRegionScratch s{};
};
}  // namespace

// Returns the value of the colour comparison whatever happens afterwards, or 0 for a missing
// argument. *whole turns true only when labelling and size filtering both succeeded, so callers
// can tell a finished map from a partial one.
int32_t FOTRELGetFrameDiffMap_Optimized(MHandle pool, FOTREL_MEMBLOCK* holder,
                                        TRegionLabel* set, const PIXB_OFFSCREEN* img1,
                                        const PIXB_OFFSCREEN* img2, uint8_t* map,
                                        const int32_t offset[2], bool* whole) {
  if (whole) *whole = false;
  if (!set || !img1 || !img2 || !map || !offset) return 0;
  const int32_t w = img2->width, h = img2->height;
  const int32_t b = FOTRELCalColorDiffMapBW_Pt_2threshold_RUQ(img1, img2, map, w,
                                                              offset[0], offset[1], 15);
  // Two erosions followed by two dilations: specks that vanish in the erosion do not come back,
  // while larger areas regain roughly their extent.
  FOTRELErode_RUQ(map, w, w, h);
  FOTRELErode_RUQ(map, w, w, h);
  FOTRELDilate_RUQ(map, w, w, h);
  FOTRELDilate_RUQ(map, w, w, h);
  // A label set of another size cannot hold this map, so the map is returned unfiltered and *whole
  // stays false.
  if (set->width != w || set->height != h || !set->labelMap) return b;
  HolderScratch scratch(holder);
  if (FOTRELTRegionLabel_RegionLabel(pool, scratch.get(), set, map, 8, 255, 1) != 0)
    return b;
  const int32_t kept = FOTRELSD_Filter_Size(pool, scratch.get(), set, w * h, 50, 5, std::max(w, h), 1);
  const int32_t n = w * h;
  // The map is rebuilt from the labels, so it shows just the pixels that still carry a label after
  // the size filter.
  for (int32_t i = 0; i < n; ++i) map[i] = set->labelMap[i] ? 255 : 0;
  if (whole) *whole = kept >= 0;
  return b;
}

// Packs the map to one bit per pixel, running on across row ends without padding. The engine must
// not be null here.
void FOTREL_KeepChangeMap(FOTREL_ENGINE* e, int32_t frame, const uint8_t* map, bool whole) {
  if (!e->changeBits || !e->changeKept || frame < 0 || frame >= e->imageCount) return;
  // The flag is dropped first, so a map that is not whole also invalidates the one kept earlier
  // for this frame.
  e->changeKept[frame] = 0;
  if (!whole) return;
  const size_t n = size_t(e->workWidth) * size_t(e->workHeight);
  uint8_t* bits = e->changeBits + size_t(frame) * FOTREL_ChangeBytes(e);
  for (size_t i = 0; i < n; i += 8) {
    const size_t m = std::min<size_t>(8, n - i);
    uint32_t byte = 0;
    // The first pixel of a group goes to the lowest bit: pixels 0 and 3 set give 1 + 8 = 9. The
    // last group may hold fewer than 8 pixels, and its upper bits stay 0.
    for (size_t k = 0; k < m; ++k) byte |= uint32_t(map[i + k] != 0) << k;
    bits[i / 8] = uint8_t(byte);
  }
  e->changeKept[frame] = 1;
}

// Reverses FOTREL_KeepChangeMap, giving 255 for each set bit. On false the map is untouched. The
// work size must be the one the map was kept with, since no size is stored beside the bits.
bool FOTREL_KeptChangeMap(const FOTREL_ENGINE* e, int32_t frame, uint8_t* map) {
  if (!e->changeBits || !e->changeKept || frame < 0 || frame >= e->imageCount ||
      !e->changeKept[frame])
    return false;
  const size_t n = size_t(e->workWidth) * size_t(e->workHeight);
  const uint8_t* bits = e->changeBits + size_t(frame) * FOTREL_ChangeBytes(e);
  for (size_t i = 0; i < n; i += 8) {
    const size_t m = std::min<size_t>(8, n - i);
    const uint32_t byte = bits[i / 8];
    for (size_t k = 0; k < m; ++k) map[i + k] = (byte >> k) & 1 ? 255 : 0;
  }
  return true;
}

// A negative frame forgets the maps of all frames. Only the flags are cleared; the bits stay until
// the next map is kept.
void FOTREL_ForgetChangeMaps(FOTREL_ENGINE* e, int32_t frame) {
  if (!e || !e->changeKept) return;
  for (int32_t i = 0; i < e->imageCount; ++i)
    if (frame < 0 || i == frame) e->changeKept[i] = 0;
}

namespace {
// Gains and balances are fixed point, with 256 standing for a factor of 1.
constexpr int32_t kGainOne = 256;
constexpr int32_t kGainSlack = 5;  // 2% of kGainOne: a few levels
constexpr int32_t kLiftSlack = 2;  // levels
// Levels near black and white are left out of the matching, where clipping would distort the
// relation between the frames.
constexpr int32_t kLowest = 32, kHighest = 224;

// Level at which the running count of hist first reaches half of total.
int32_t median(const uint32_t hist[256], uint32_t total) {
  // Of an even count this is the lower middle: two pixels at 10 and two at 20 give 10. An empty
  // histogram gives 0.
  uint32_t run = 0;
  for (int32_t v = 0; v < 256; ++v)
    if ((run += hist[v]) * 2 >= total) return v;
  return 255;
}
}  // namespace

// Fits frame level = gain x reference level + lift. The outputs are set to "no change" first, so
// each early return leaves a usable result.
void FOTREL_ExposureMatch(const PIXB_OFFSCREEN* frame, const PIXB_OFFSCREEN* reference,
                          int32_t* gain, int32_t* lift) {
  *gain = kGainOne;
  *lift = 0;
  if (!frame || !reference || frame->width != reference->width ||
      frame->height != reference->height || !frame->plane[0] || !reference->plane[0])
    return;
  // Per band of reference levels, the median level of the band and the
  // median difference of the frame's level from the reference's: in a
  // narrow band the unchanged places agree on the difference, so movers (a
  // minority) barely move its median.
  constexpr int32_t kBands = 12, kBandWidth = (kHighest + 1 - kLowest) / kBands;
  // The band width is 193 / 12 = 16, so the bands cover reference levels 32 to 223.
  uint32_t refHist[kBands][256] = {}, diffHist[kBands][256] = {}, n[kBands] = {};
  for (int32_t y = 0; y < frame->height; ++y) {
    const uint8_t* a = reference->plane[0] + size_t(y) * reference->pitch[0];
    const uint8_t* v = frame->plane[0] + size_t(y) * frame->pitch[0];
    for (int32_t x = 0; x < frame->width; ++x) {
      if (a[x] < kLowest || a[x] >= kLowest + kBands * kBandWidth || v[x] < 2 || v[x] > 253)
        continue;  // clipped frame levels tell nothing
      const int32_t b = (a[x] - kLowest) / kBandWidth;
      // Differences are stored with 128 added, so that negative ones have a bin; those beyond
      // -128..127 collect in the end bins.
      ++refHist[b][a[x]], ++diffHist[b][std::clamp(v[x] - a[x] + 128, 0, 255)], ++n[b];
    }
  }
  int32_t A[kBands], V[kBands], bands = 0;
  for (int32_t b = 0; b < kBands; ++b)
    if (n[b] >= 32) {
      A[bands] = median(refHist[b], n[b]);
      V[bands] = A[bands] + median(diffHist[b], n[b]) - 128;
      ++bands;
    }
  // The line through them: the median slope of the pairs of bands at least
  // three bands apart, then the median lift (robust to a band the movers own).
  int32_t slopes[kBands * kBands], lifts[kBands], k = 0;
  // Bands at A = 40 and 140 with V = 50 and 200 give a slope of (150 x 256 + 50) / 100 = 384, a
  // gain of 1.5; the lift is then 50 - 60 = -10.
  for (int32_t i = 0; i < bands; ++i)
    for (int32_t j = i + 1; j < bands; ++j)
      if (A[j] - A[i] >= 3 * kBandWidth)
        slopes[k++] = ((V[j] - V[i]) * kGainOne + (A[j] - A[i]) / 2) / (A[j] - A[i]);
  // No two bands far enough apart, as in a frame of little contrast: no slope can be trusted, so
  // "no change" stands.
  if (k == 0) return;
  std::sort(slopes, slopes + k);
  // Limits the gain to between a quarter and four times.
  const int32_t g = std::clamp(slopes[k / 2], kGainOne / 4, 4 * kGainOne);
  for (int32_t i = 0; i < bands; ++i) lifts[i] = V[i] - (g * A[i] + kGainOne / 2) / kGainOne;
  std::sort(lifts, lifts + bands);
  const int32_t l = lifts[bands / 2];
  // Small deviations count as noise. Leaving exactly 256 and 0 matters, because FOTREL_NeedsView
  // compares with those values.
  if (std::abs(g - kGainOne) <= kGainSlack && std::abs(l) <= kLiftSlack) return;
  *gain = g;
  *lift = l;
}

// The returned view points into room, so room must outlive it and hold width x height bytes for
// each converted plane: three for 4:4:4, otherwise one. The frame itself is only read.
PIXB_OFFSCREEN FOTREL_GainView(const PIXB_OFFSCREEN* frame, int32_t gain, int32_t lift,
                               uint8_t* room) {
  PIXB_OFFSCREEN v = *frame;
  if (gain <= 0) gain = kGainOne;
  // Luma back through v = gain x level + lift; chroma about its neutral 128
  // by the gain alone (an exposure gain scales red, green and blue alike, a
  // lift adds grey).
  uint8_t luma[256], chroma[256];
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t d = (i - lift) * kGainOne;
    // Division truncates towards zero, so half the gain is added with the sign of the value to
    // round evenly on both sides. With gain 384 and lift -10, level 200 becomes 210 / 1.5 = 140.
    luma[i] = uint8_t(std::clamp((d + (d >= 0 ? gain / 2 : -gain / 2)) / gain, 0, 255));
    const int32_t c = (i - 128) * kGainOne;
    chroma[i] = uint8_t(std::clamp(128 + (c + (c >= 0 ? gain / 2 : -gain / 2)) / gain, 0, 255));
  }
  // In other formats only luma is converted, and the view's remaining planes still point at the
  // frame's own data.
  const int32_t planes = frame->format == PIXB_FORMAT_YCBCR444_P ? 3 : 1;
  const size_t n = size_t(frame->width) * size_t(frame->height);
  for (int32_t p = 0; p < planes; ++p) {
    const uint8_t* table = p ? chroma : luma;
    uint8_t* out = room + size_t(p) * n;
    for (int32_t y = 0; y < frame->height; ++y) {
      const uint8_t* src = frame->plane[p] + size_t(y) * frame->pitch[p];
      uint8_t* dst = out + size_t(y) * frame->width;
      for (int32_t x = 0; x < frame->width; ++x) dst[x] = table[src[x]];
    }
    v.plane[p] = out;
    // Rows in room are packed without padding, so the pitch changes together with the plane
    // pointer.
    v.pitch[p] = frame->width;
  }
  return v;
}

namespace {
constexpr int32_t kBalanceSlack = 4;  // 1.5% of kGainOne
// Ratios are limited to 192..320, which also fixes the size of the histograms in
// FOTREL_BalanceMatch.
constexpr int32_t kRatioLow = kGainOne * 3 / 4, kRatioHigh = kGainOne * 5 / 4;

// Full-range BT.601 colour of a pixel, in levels.
inline void colourOf(int32_t y, int32_t cb, int32_t cr, int32_t rgb[3]) {
  rgb[0] = y + ((359 * (cr - 128) + 128) >> 8);
  rgb[1] = y - ((88 * (cb - 128) + 183 * (cr - 128) - 128) >> 8);
  rgb[2] = y + ((454 * (cb - 128) + 128) >> 8);
}
}  // namespace

// Finds for red, green and blue the median ratio of frame to reference, 256 meaning equal. The
// median keeps a minority of changed pixels from pulling the result.
void FOTREL_BalanceMatch(const PIXB_OFFSCREEN* frame, const PIXB_OFFSCREEN* reference,
                         int32_t balance[3]) {
  balance[0] = balance[1] = balance[2] = kGainOne;
  if (!frame || !reference || frame->format != PIXB_FORMAT_YCBCR444_P ||
      reference->format != PIXB_FORMAT_YCBCR444_P || frame->width != reference->width ||
      frame->height != reference->height)
    return;
  for (int32_t p = 0; p < 3; ++p)
    if (!frame->plane[p] || !reference->plane[p]) return;
  constexpr int32_t kBins = kRatioHigh - kRatioLow + 1;
  uint32_t hist[3][kBins] = {}, n = 0;
  for (int32_t y = 0; y < frame->height; ++y) {
    const uint8_t* f[3];
    const uint8_t* r[3];
    for (int32_t p = 0; p < 3; ++p) {
      f[p] = frame->plane[p] + size_t(y) * frame->pitch[p];
      r[p] = reference->plane[p] + size_t(y) * reference->pitch[p];
    }
    for (int32_t x = 0; x < frame->width; ++x) {
      int32_t a[3], b[3];
      colourOf(f[0][x], f[1][x], f[2][x], a);
      colourOf(r[0][x], r[1][x], r[2][x], b);
      // A pixel counts only if its three channels are in mid range in both images. The histograms
      // therefore share one total n, and b[c] is at least 32 when it divides below.
      bool mid = true;
      for (int32_t c = 0; c < 3 && mid; ++c)
        mid = a[c] >= kLowest && a[c] <= kHighest && b[c] >= kLowest && b[c] <= kHighest;
      if (!mid) continue;
      // Frame 110 against reference 100 gives (28160 + 50) / 100 = 282, counted in bin 90. Ratios
      // outside the limits fall into the end bins.
      for (int32_t c = 0; c < 3; ++c)
        ++hist[c][std::clamp((a[c] * kGainOne + b[c] / 2) / b[c], kRatioLow, kRatioHigh) -
                  kRatioLow];
      ++n;
    }
  }
  // Too few usable pixels: the balance stays at "no change".
  if (n < 256) return;
  int32_t g[3];
  bool off = false;
  for (int32_t c = 0; c < 3; ++c) {
    uint32_t run = 0;
    // Stops at the bin where the running count reaches half of n, or at the last bin.
    int32_t v = 0;
    while (v < kBins - 1 && (run += hist[c][v]) * 2 < n) ++v;
    g[c] = kRatioLow + v;
    off = off || std::abs(g[c] - kGainOne) > kBalanceSlack;
  }
  // One channel beyond the slack is enough to apply all three ratios, including those that are
  // nearly 256 themselves.
  if (!off) return;
  for (int32_t c = 0; c < 3; ++c) balance[c] = g[c];
}

// Rewrites the three planes in place, so the view must own writable planes; FOTREL_FrameView
// passes it the copy made in room.
void FOTREL_BalanceView(PIXB_OFFSCREEN* v, const int32_t balance[3]) {
  if (!v || v->format != PIXB_FORMAT_YCBCR444_P) return;
  // No drift: the view stays as it is (the way through RGB rounds).
  if (balance[0] == kGainOne && balance[1] == kGainOne && balance[2] == kGainOne) return;
  int32_t inv[3];
  // The reciprocal in the same fixed point: 282 gives 65677 / 282 = 232, which takes level 110
  // back to 100. The lower bound of 1 prevents a division by zero.
  for (int32_t c = 0; c < 3; ++c) inv[c] = (kGainOne * kGainOne + balance[c] / 2) / std::max(balance[c], 1);
  for (int32_t y = 0; y < v->height; ++y) {
    uint8_t* p[3];
    for (int32_t k = 0; k < 3; ++k) p[k] = v->plane[k] + size_t(y) * v->pitch[k];
    for (int32_t x = 0; x < v->width; ++x) {
      int32_t rgb[3];
      colourOf(p[0][x], p[1][x], p[2][x], rgb);
      for (int32_t c = 0; c < 3; ++c) rgb[c] = (rgb[c] * inv[c] + kGainOne / 2) >> 8;
      // The luma weights add up to 256 and each set of chroma weights to 0, so equal red, green
      // and blue keep their level and get chroma 128.
      const int32_t Y = (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8;
      const int32_t cb = 128 + ((-43 * rgb[0] - 85 * rgb[1] + 128 * rgb[2] + 128) >> 8);
      const int32_t cr = 128 + ((128 * rgb[0] - 107 * rgb[1] - 21 * rgb[2] + 128) >> 8);
      p[0][x] = uint8_t(std::clamp(Y, 0, 255));
      p[1][x] = uint8_t(std::clamp(cb, 0, 255));
      p[2][x] = uint8_t(std::clamp(cr, 0, 255));
    }
  }
}

// False means FOTREL_FrameView would change nothing, so the copy can be spared. A missing table
// counts as "no change", with the same defaults as there.
bool FOTREL_NeedsView(const FOTREL_ENGINE* e, int32_t frame) {
  if ((e->gains && e->gains[frame] != kGainOne) || (e->lifts && e->lifts[frame] != 0)) return true;
  if (!e->balances) return false;
  const int32_t* b = e->balances + size_t(frame) * 3;
  return b[0] != kGainOne || b[1] != kGainOne || b[2] != kGainOne;
}

PIXB_OFFSCREEN FOTREL_FrameView(const FOTREL_ENGINE* e, int32_t frame, const PIXB_OFFSCREEN* img,
                                uint8_t* room) {
  const int32_t gain = e->gains ? e->gains[frame] : kGainOne;
  const int32_t lift = e->lifts ? e->lifts[frame] : 0;
  // Gain first: it makes the copy in room that the balance then edits, so the caller's image stays
  // as it was.
  PIXB_OFFSCREEN v = FOTREL_GainView(img, gain, lift, room);
  if (e->balances) FOTREL_BalanceView(&v, e->balances + size_t(frame) * 3);
  return v;
}

// Joins regions whose boxes lie close together, then widens each box by margin. Closeness is
// judged on the unwidened boxes.
MRESULT FOTRELMergeRegion(MHandle pool, FOTREL_MEMBLOCK* holder, TRegionLabel* set,
                          const uint8_t*, int32_t margin, int32_t gap) {
  if (!set || !set->regions) return 2;
  // Both boxes grow by margin later, so the distance allowed includes 2 x margin. With margin 4
  // and gap 10, reach is 13.
  const int32_t reach = std::max(2 * margin + 5, gap);
  const int32_t W = set->width, H = set->height;
  for (int32_t i = 0; i < set->count; ++i) {
    const TRegion& a = set->regions[i];
    if (a.index < 0) continue;
    for (int32_t j = 0; j < set->count; ++j) {
      TRegion& c = set->regions[j];
      if (j == i || c.index < 0) continue;
      const int32_t l = std::min(a.left, c.left), t = std::min(a.top, c.top);
      const int32_t r = std::max(a.right, c.right), bt = std::max(a.bottom, c.bottom);
      const int32_t sumH = (a.bottom - a.top) + (c.bottom - c.top);
      const int32_t sumW = (a.right - a.left) + (c.right - c.left);
      // The joint box must be shorter than both extents plus reach on both axes. Boxes spanning
      // 0..10 and 20..30 have a joint width of 30 against 20 + 13, so they are close enough
      // horizontally.
      if (bt - t < sumH + reach && r - l < sumW + reach) {
        c.left = std::max(l, 0);
        c.top = std::max(t, 0);
        c.right = std::min(r, W - 1);
        c.bottom = std::min(bt, H - 1);
        // Region i is marked as dropped and c carries the joint box, so later rounds compare with
        // the larger box.
        set->regions[i].index = -1;
      }
    }
  }
  HolderScratch scratch(holder);
  const MRESULT rc = FOTRELResetRegionLabel(pool, scratch.get(), set);
  if (rc) return rc;
  // Widening comes after the reset and is cut to the image; right and bottom are inclusive, hence
  // W - 1 and H - 1.
  for (int32_t i = 0; i < set->count; ++i) {
    TRegion& g = set->regions[i];
    g.left = std::max(g.left - margin, 0);
    g.top = std::max(g.top - margin, 0);
    g.right = std::min(g.right + margin, W - 1);
    g.bottom = std::min(g.bottom + margin, H - 1);
  }
  return 0;
}

// Widens s by the margins and derives d, the same rectangle shifted by -offset, with both cut to
// the image. Right and bottom are exclusive here. Both arrays are already changed when a negative
// code is returned.
int32_t FOTRELGetCopyRect(int32_t s[4], int32_t width, int32_t height, int32_t d[4],
                          const int32_t offset[2], int32_t marginX, int32_t marginY) {
  s[0] = std::clamp(s[0] - marginX, 0, width);
  s[2] = std::clamp(s[2] + marginX, 0, width);
  s[1] = std::clamp(s[1] - marginY, 0, height);
  s[3] = std::clamp(s[3] + marginY, 0, height);
  d[0] = s[0] - offset[0];
  d[2] = s[2] - offset[0];
  d[1] = s[1] - offset[1];
  d[3] = s[3] - offset[1];
  // Rejects a rectangle that the shift moves out of the image, or leaves less than 2 pixels past
  // the left or top edge; the code tells the side: -1 left, -2 right, -4 top, -3 bottom.
  if (d[2] < 2) return -1;
  if (d[0] >= width - 2) return -2;
  if (d[3] < 2) return -4;
  if (d[1] >= height - 2) return -3;
  // Cutting d must cut s equally, so that s - d stays equal to offset. With s = 5..45 and offset
  // 20, d = -15..25 becomes 0..25 and s becomes 20..45.
  if (d[0] < 0) {
    d[0] = 0;
    s[0] = s[2] - d[2];
  }
  if (d[1] < 0) {
    d[1] = 0;
    s[1] = s[3] - d[3];
  }
  // The same on the far side: width 100, s = 55..95 and offset -20 give d = 75..115, cut to
  // 75..100, and s becomes 55..80.
  if (d[2] >= width) {
    d[2] = width;
    s[2] = s[0] + width - d[0];
  }
  if (d[3] >= height) {
    d[3] = height;
    s[3] = s[1] + height - d[1];
  }
  return 0;
}
