// Median-threshold maps: one bit per pixel, set where the sample lies above
// its image's threshold. The thresholds come from 256-bin histograms and are
// chosen so that the maps of the three images set nearly as many bits.
#include <cstring>

#include "imaging/bitalign.h"
#include "imaging/bitalign_int.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kBins = 256;

// Where level sample (x, y) lies: the level is `depth` halvings below the
// sampled buffer.
struct Sampling {
  int64_t rowStride, step, offset;
  const uint8_t* at(const uint8_t* image, int32_t x, int32_t y) const {
    return image + offset + y * rowStride + x * step;
  }
};

bool layoutSampling(int32_t layout, int32_t pitch, int32_t depth, Sampling* s) {
  int32_t step = 1, offset = 0;
  switch (layout) {
    case 1: break;
    case 2: step = 2; break;              // luma of packed 4:2:2
    case 3: step = 3, offset = 1; break;  // middle byte of three
    default: return false;
  }
  s->rowStride = int64_t{pitch} << depth;
  s->step = int64_t{step} << depth;
  s->offset = offset;
  return true;
}

// Every sample of the level, or every fourth one of every fourth row when
// both sides pass 1024.
void histogramOf(const uint8_t* image, const Sampling& s, int32_t width, int32_t height,
                 int32_t* bins) {
  std::memset(bins, 0, kBins * sizeof(int32_t));
  const int32_t every = width > 1024 && height > 1024 ? 4 : 1;
  for (int32_t y = 0; y < height; y += every) {
    const uint8_t* row = s.at(image, 0, y);
    for (int32_t x = 0; x < width; x += every) ++bins[row[x * s.step]];
  }
}

struct RunningSums {
  int64_t at[kBins];
  int64_t half;  // half the samples counted, truncated
  explicit RunningSums(const int32_t* bins) {
    int64_t sum = 0;
    for (int32_t k = 0; k < kBins; ++k) at[k] = sum += bins[k];
    half = sum / 2;
  }
  int32_t median() const {
    int32_t k = 0;
    while (k < kBins - 1 && at[k] < half) ++k;
    return k;
  }
};

inline int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Image 0 takes the grey value nearer its half count; the others the one
// whose count lies nearer image 0's.
void thresholdsFrom(const int32_t* const bins[3], int32_t* thresholds) {
  const RunningSums first(bins[0]);
  int32_t k = first.median();
  if (k > 0 && first.at[k] - first.half >= first.half - first.at[k - 1]) --k;
  const int64_t target = first.at[k];
  thresholds[0] = k;
  for (int32_t i = 1; i < 3; ++i) {
    if (!bins[i]) continue;
    const RunningSums own(bins[i]);
    int32_t j = own.median();
    if (j > 0 && distance(own.at[j - 1], target) <= distance(own.at[j], target)) --j;
    thresholds[i] = j;
  }
  for (int32_t i = 0; i < 3; ++i)
    if (thresholds[i] > 254) thresholds[i] = 254;
}

// State 0 measures the images, 1 takes the context's histograms, 2 keeps the
// stored thresholds; afterwards the state is 2.
int32_t settleThresholds(MHandle memory, ZELK_FOCUS* context, uint8_t* const images[3],
                         const Sampling& s, int32_t width, int32_t height, int32_t* state) {
  if (*state == 2) return 0;
  const int32_t* bins[3] = {nullptr, nullptr, nullptr};
  int32_t* own = nullptr;
  if (*state == 0) {
    own = static_cast<int32_t*>(MMemAlloc(memory, 3 * kBins * sizeof(int32_t)));
    if (!own) return 4;
    for (int32_t i = 0; i < 3; ++i)
      if (images[i]) {
        histogramOf(images[i], s, width, height, own + i * kBins);
        bins[i] = own + i * kBins;
      }
  } else if (*state == 1) {
    for (int32_t i = 0; i < 3; ++i) {
      if (images[i] && !context->histogram[i]) return 4;
      if (images[i]) bins[i] = context->histogram[i];
    }
  } else {
    return 2;
  }
  thresholdsFrom(bins, context->threshold);
  if (own) MMemFree(memory, own);
  *state = 2;
  return 0;
}

inline void setBit(uint8_t* row, int32_t x) { row[x >> 3] = uint8_t(row[x >> 3] | (1u << (x & 7))); }

// Bits of map pixels [mx, mx + w) x [my, my + h) from the samples at
// (sx, sy) onwards.
void thresholdWindow(const uint8_t* image, const Sampling& s, int32_t threshold, int32_t sx,
                     int32_t sy, uint8_t* map, int32_t mapPitch, int32_t mx, int32_t my,
                     int32_t w, int32_t h) {
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* src = s.at(image, sx, sy + r);
    uint8_t* row = map + intptr_t(my + r) * mapPitch;
    for (int32_t c = 0; c < w; ++c)
      if (src[c * s.step] > threshold) setBit(row, mx + c);
  }
}

}  // namespace

void translateBitMap(const uint8_t* source, uint8_t* destination, int32_t width, int32_t rows,
                     int32_t pitch, int32_t dx, int32_t dy) {
  const int32_t rowBytes = (width + 7) / 8;
  for (int32_t y = 0; y < rows; ++y) std::memset(destination + intptr_t(y) * pitch, 0, size_t(rowBytes));
  const int32_t x0 = dx < 0 ? -dx : 0, x1 = width - (dx > 0 ? dx : 0);
  const int32_t y0 = dy < 0 ? -dy : 0, y1 = rows - (dy > 0 ? dy : 0);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* s = source + intptr_t(y) * pitch;
    uint8_t* d = destination + intptr_t(y + dy) * pitch;
    for (int32_t x = x0; x < x1; ++x)
      if ((s[x >> 3] >> (x & 7)) & 1) setBit(d, x + dx);
  }
}

int32_t ZELK_ComputeBitmaps3Interleave(MHandle memory, ZELK_FOCUS* context,
                                       uint8_t* const images[3], int32_t depth, int32_t,
                                       int32_t, int32_t, int32_t width, int32_t height,
                                       int32_t pitch, uint8_t* maps[3], int32_t mapWidth,
                                       int32_t mapHeight, int32_t mapPitch, int32_t mode,
                                       int32_t layout, int32_t* thresholdState) {
  Sampling s;
  if (!context || !images || !images[0] || !maps || !thresholdState || width <= 0 ||
      height <= 0 || mapWidth <= 0 || mapHeight <= 0 || mapPitch < (mapWidth + 7) / 8 ||
      depth < 0 || depth > 30 || mode < 0 || mode > 3 ||
      !layoutSampling(layout, pitch, depth, &s) || (mode == 0 && (mapWidth > width || mapHeight > height)))
    return 2;
  if (int32_t rc = settleThresholds(memory, context, images, s, width, height, thresholdState))
    return rc;
  for (int32_t n = 0; n < 3; ++n) {
    if (!images[n] || !maps[n]) continue;
    for (int32_t y = 0; y < mapHeight; ++y)
      std::memset(maps[n] + intptr_t(y) * mapPitch, 0, size_t((mapWidth + 7) / 8));
    const int32_t threshold = context->threshold[n];
    if (mode == 0)
      thresholdWindow(images[n], s, threshold, 0, 0, maps[n], mapPitch, 0, 0, mapWidth, mapHeight);
    else
      // A window that would leave the image stays 0.
      forEachMosaicTile(mode, width, height, mapWidth, mapHeight, [&](const MosaicTile& t) {
        if (t.imageX + t.width <= width && t.imageY + t.height <= height)
          thresholdWindow(images[n], s, threshold, t.imageX, t.imageY, maps[n], mapPitch, t.mapX,
                          t.mapY, t.width, t.height);
      });
  }
  return 0;
}
