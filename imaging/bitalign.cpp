// Coarse-to-fine search of the bitmap alignment: each level tries the nine
// shifts around the doubled result of the level below.
#include <cstring>

#include "imaging/bitalign.h"
#include "imaging/bitalign_int.h"
#include "platform/mmem.h"

namespace {

// Only this value changes how luma is read, at two bytes a sample; every other format is read one
// byte a sample. Levels below the first of an averaged pyramid pass kFormatGrey, because
// halveLumaPlane writes its samples side by side.
constexpr uint32_t kFormatPacked422 = 0x501;
constexpr uint32_t kFormatGrey = 0x701;

// Bytes between luma samples of a row.
inline int32_t sampleStepOf(uint32_t format) { return format == kFormatPacked422 ? 2 : 1; }

// Maps of one level and the buffers that combine them.
struct LevelMaps {
  // The destructor frees the block on every return path, error returns included. Keep handing this
  // struct on by reference: a copy would share the block and free it a second time.
  MHandle memory;
  uint8_t* block = nullptr;
  uint8_t* map[3] = {nullptr, nullptr, nullptr};
  uint8_t* shifted = nullptr;
  uint8_t* combined = nullptr;
  int32_t width = 0, height = 0, mode = 0;
  int64_t n = 0;
  explicit LevelMaps(MHandle m) : memory(m) {}
  ~LevelMaps() {
    if (block) MMemFree(memory, block);
  }
  // Five (or four) zeroed blocks of one map each.
  bool take(int32_t blocks) {
    const int64_t bytes = n * blocks;
    // An empty level succeeds with all map pointers null, so callers test n before they use the
    // maps. The upper bound is checked in 64 bits, before the size is narrowed to 32 for the
    // allocator.
    if (bytes <= 0) return true;
    if (bytes > 0x40000000) return false;
    block = static_cast<uint8_t*>(MMemAlloc(memory, uint32_t(bytes)));
    if (!block) return false;
    // The gradient combine steps write only the overlap of the two maps. Bytes outside it are
    // still counted if the window reaches them, and they hold this zero until an earlier shift has
    // written there.
    std::memset(block, 0, size_t(bytes));
    // Maps come first and the last two blocks are scratch: five blocks give three maps, four give
    // two.
    for (int32_t i = 0; i < blocks - 2; ++i) map[i] = block + i * n;
    shifted = block + (blocks - 2) * n;
    combined = shifted + n;
    return true;
  }
};

// Map size and interleave mode of level t of T; false when the level only
// hands on the estimate of the level below. A sampled pyramid maps its
// coarser levels whole and its finer ones as mosaics of at most 512 samples
// a side.
bool levelShape(bool sampled, int32_t t, int32_t T, int32_t w, int32_t h, int32_t bufferWidth,
                LevelMaps& m) {
  int32_t s = 0;
  if (!sampled) {
    s = t == T ? 2 : t == T - 1 ? 1 : 0;
  } else if (t > 3) {
    // A sampled level as wide as the buffer is the full-size one. It gets no maps, so its result
    // is just the doubled estimate. Otherwise a 1600 x 1200 level halves 1600 to 800 and then 400,
    // which gives s = 2 and a 400 x 300 map.
    if (w == bufferWidth) return false;
    while (s < 3 && ((w > h ? w : h) >> s) > 512) ++s;
  }
  m.mode = s;
  m.width = w >> s;
  m.height = h >> s;
  // A shift can bring a small side down to zero, as 3 >> 2 does. Then n is 0 and the callers pass
  // the estimate on without a search.
  m.n = m.width > 0 && m.height > 0 ? int64_t{m.width} * m.height : 0;
  return true;
}

struct Best {
  int64_t cost;
  int32_t dx, dy;
};

// Costs of one map kind: 2-bit gradient codes a byte, or 1-bit threshold
// maps.
struct Cost {
  const LevelMaps& m;
  const uint8_t* table;
  bool bits;
  // Starting cost of a scan. A gradient code sets at most two bits of its byte, so 8 * n lies
  // above any cost such a map can reach.
  int64_t worst() const { return bits ? m.n : 8 * m.n; }
  int64_t operator()(const uint8_t* map, int32_t wx, int32_t wy) const {
    return bits ? ZELK_CountNonZero(map, m.width, m.height, m.width, table, wx, wy, m.mode)
                : ZELK_CountNonZero_Grad(map, m.width, m.height, m.width, table, wx, wy, m.mode);
  }
  // Both maps set neither too few nor too many bits to judge a shift by.
  bool textured(const uint8_t* a, const uint8_t* b) const {
    // With n = 800, threshold maps must count 300 to 500 set bits, and gradient maps 100 to 1500
    // of their possible 1600. The count uses the unshifted window, so the border it skips lowers
    // both figures a little.
    const int64_t n = m.n;
    const int64_t lo = bits ? 3 * n / 8 : n / 8, hi = bits ? n - 3 * n / 8 : 2 * n - n / 8;
    const int64_t ca = (*this)(a, 0, 0), cb = (*this)(b, 0, 0);
    return ca >= lo && ca <= hi && cb >= lo && cb <= hi;
  }
};

// The nine shifts around (cx, cy), rows first; only a strictly lower cost
// replaces the best.
template <typename Combine>
void scanNine(const Cost& cost, int32_t wx, int32_t wy, int32_t cx, int32_t cy, Combine combine,
              Best& best) {
  // Ties go to the shift visited first, or to the one already in best when its cost is as low. The
  // order of the loops therefore decides the result on flat images.
  for (int32_t dy = cy - 1; dy <= cy + 1; ++dy)
    for (int32_t dx = cx - 1; dx <= cx + 1; ++dx) {
      // Must run before the cost is taken: it refills m.combined, the one buffer all candidates
      // share.
      combine(dx, dy);
      const int64_t c = cost(cost.m.combined, wx, wy);
      if (c < best.cost) best = {c, dx, dy};
    }
}

// Counting-window shift of a level: the estimate moved by the bias words.
inline int32_t windowShift(int32_t estimate, int32_t bias, int32_t depth) {
  // Adds the bias divided by 2^depth and rounded up: bias 5 at depth 2 gives (5 - 1 + 4) >> 2 = 2,
  // and depth 0 adds the bias unchanged.
  return estimate + ((bias - 1 + (1 << depth)) >> depth);
}

// A sampled pyramid reads level (x, y) at (x << depth, y << depth) of the
// buffer, which must hold it.
bool argumentsBad(const ZELK_FOCUS* context, int32_t depth, int32_t bufferWidth,
                  int32_t bufferHeight, int32_t bufferPitch, int32_t width, int32_t height,
                  int32_t pitch, uint32_t format) {
  // The limit of 30 keeps 1 << depth inside int32_t, which windowShift relies on.
  if (!context || !context->bitTable || depth < 0 || depth > 30 || width <= 0 || height <= 0)
    return true;
  const int32_t step = sampleStepOf(format);
  if (context->pyramidMode == 0) return int64_t{pitch} < int64_t{width} * step;
  // The products are formed in 64 bits so that the tests themselves cannot overflow. At depth 2 a
  // level 100 wide reads column 99 << 2 = 396, so the buffer needs at least 397 columns. Halving a
  // level that passes keeps the column and row tests true one depth further down.
  return bufferWidth <= 0 || bufferHeight <= 0 ||
         int64_t{bufferPitch} < int64_t{bufferWidth} * step ||
         (int64_t{bufferPitch} << depth) > INT32_MAX ||
         (int64_t{width - 1} << depth) >= bufferWidth ||
         (int64_t{height - 1} << depth) >= bufferHeight;
}

// Reduces every present image into the room behind it.
void reduceAll(uint8_t* const* images, int32_t count, uint8_t** next, int32_t width,
               int32_t height, int32_t pitch, int32_t step) {
  for (int32_t i = 0; i < count; ++i) {
    // The caller must own writable room behind each image for all the smaller levels. A 640 x 480
    // grey image at pitch 640 has its 320 x 240 copy at offset 307200, and the next copy starts
    // 76800 bytes after that.
    next[i] = images[i] ? images[i] + intptr_t(height) * pitch : nullptr;
    if (next[i]) halveLumaPlane(images[i], width, height, pitch, step, next[i]);
  }
}

// Best shift of map `s` against map 0 around the estimate (ex, ey), with the
// second look around zero where the level asks for it.
template <typename Combine>
Best searchAround(const Cost& cost, bool rich, int32_t wx, int32_t wy, int32_t ex, int32_t ey,
                  bool lookAtZero, Combine combine) {
  // When the maps are textured, the scan starts from the bound, so the first of several equally
  // cheap shifts wins, not the estimate.
  Best best{cost.worst(), ex, ey};
  if (!rich) {
    // Without texture every shift may cost the same: the estimate stays
    // unless a shift is strictly cheaper than it.
    combine(ex, ey);
    best.cost = cost(cost.m.combined, wx, wy);
  }
  scanNine(cost, wx, wy, ex, ey, combine, best);
  // A wrong coarse estimate is doubled at each level and soon lies out of reach of nine shifts;
  // this second scan lets the search fall back to the area around zero. Both scans count the same
  // window (wx, wy), which keeps their costs comparable, and a tie keeps the estimate's result.
  if ((ex != 0 || ey != 0) && lookAtZero) {
    Best zero{cost.worst(), 0, 0};
    scanNine(cost, wx, wy, 0, 0, combine, zero);
    if (zero.cost < best.cost) best = zero;
  }
  return best;
}

}  // namespace

void halveLumaPlane(const uint8_t* src, int32_t width, int32_t height, int32_t pitch,
                    int32_t step, uint8_t* dst) {
  // An odd last column or row is dropped, so the 2 x 2 reads stay inside the image.
  const int32_t hw = width / 2, hh = height / 2;
  for (int32_t y = 0; y < hh; ++y) {
    const uint8_t* s = src + intptr_t(2 * y) * pitch;
    uint8_t* d = dst + intptr_t(y) * hw;
    for (int32_t x = 0; x < hw; ++x) {
      const uint8_t* p = s + intptr_t(2 * x) * step;
      // Adding 2 rounds to nearest: 10, 11, 11, 11 sum to 43, and 45 >> 2 gives 11 where plain
      // truncation gives 10.
      d[x] = uint8_t((p[0] + p[step] + p[pitch] + p[pitch + step] + 2) >> 2);
    }
  }
}

int32_t ZELK_DownSampleAlignment3Image(MHandle memory, ZELK_FOCUS* context, uint8_t* images[3],
                                       uint32_t format, int32_t depth, int32_t bufferWidth,
                                       int32_t bufferHeight, int32_t bufferPitch, int32_t width,
                                       int32_t height, int32_t pitch, int32_t* dx1, int32_t* dy1,
                                       int32_t* dx2, int32_t* dy2, int32_t* thresholdState,
                                       int32_t levels) {
  if (!images || !images[0] || !images[1] || !dx1 || !dy1 || !dx2 || !dy2 ||
      argumentsBad(context, depth, bufferWidth, bufferHeight, bufferPitch, width, height, pitch,
                   format))
    return 2;
  if (context->mapKind != 0 && context->mapKind != 1) return 3;
  const bool sampled = context->pyramidMode != 0, bits = context->mapKind == 0;
  const int32_t step = sampleStepOf(format);
  // The estimate stays zero at the level where the recursion stops, so the coarsest search is
  // centred on no shift.
  int32_t e[4] = {0, 0, 0, 0};
  // Recursion comes before this level's own work, so thresholdState is first used by the coarsest
  // level that builds maps, and finer levels see what it left there. A 640 x 480 image given
  // enough levels goes down to 20 x 15, since 40 x 30 still passes this test.
  if (width > 32 && height > 24 && levels > 0) {
    const int32_t hw = width / 2, hh = height / 2;
    int32_t rc;
    if (sampled) {
      rc = ZELK_DownSampleAlignment3Image(memory, context, images, format, depth + 1, bufferWidth,
                                          bufferHeight, bufferPitch, hw, hh, bufferPitch, &e[0],
                                          &e[1], &e[2], &e[3], thresholdState, levels - 1);
    } else {
      uint8_t* next[3];
      reduceAll(images, 3, next, width, height, pitch, step);
      rc = ZELK_DownSampleAlignment3Image(memory, context, next, kFormatGrey, depth, hw, hh, hw, hw,
                                          hh, hw, &e[0], &e[1], &e[2], &e[3], thresholdState,
                                          levels - 1);
    }
    // Errors return before the four results are written, so the caller's offsets keep their old
    // values on failure.
    if (rc) return rc;
    // One pixel at half size is two here. A coarse shift of 3 becomes 6, and the scan then tries 5
    // to 7, so each level refines the last by at most one pixel.
    for (int32_t& v : e) v *= 2;
  }

  // Created after the recursive call, so the coarser level's block is already freed and only one
  // level's maps exist at a time.
  LevelMaps m(memory);
  // These defaults stand when the level builds no maps: the doubled estimate, or zero for an
  // absent third image.
  int32_t out[4] = {e[0], e[1], images[2] ? e[2] : 0, images[2] ? e[3] : 0};
  if (levelShape(sampled, levels, context->levels, width, height, bufferWidth, m) && m.n > 0) {
    if (!m.take(5)) return 4;
    const int32_t levelPitch = sampled ? bufferPitch : pitch;
    const int32_t rc =
        bits ? ZELK_ComputeBitmaps3Interleave(memory, context, images, depth, bufferWidth,
                                              bufferHeight, bufferPitch, width, height, levelPitch,
                                              m.map, m.width, m.height, m.width, m.mode, step,
                                              thresholdState)
             : ZELK_ComputeBitmaps3Interleave_Grad(memory, context, images, depth, bufferWidth,
                                                   bufferHeight, bufferPitch, width, height,
                                                   levelPitch, m.map, m.width, m.height, m.width,
                                                   m.mode, step);
    if (rc) return rc;
    const Cost cost{m, context->bitTable, bits};
    for (int32_t s = 1; s <= 2; ++s) {
      if (!images[s]) continue;
      const int32_t ex = e[2 * s - 2], ey = e[2 * s - 1];
      const bool rich = cost.textured(m.map[0], m.map[s]);
      // At the coarsest levels a shift found without texture is dropped to zero, which stops it
      // from being doubled all the way up. Finer levels still search, but from the estimate's own
      // cost.
      if (!rich && levels <= 2) {
        out[2 * s - 2] = out[2 * s - 1] = 0;
        continue;
      }
      // Threshold maps are moved first and then XORed, while ZELK_XOR_Grad does both in one pass
      // and leaves m.shifted unused.
      auto combine = [&](int32_t dx, int32_t dy) {
        if (bits) {
          translateBitMap(m.map[s], m.shifted, m.width, m.height, m.width, dx, dy);
          ZELK_XOR(m.map[0], m.shifted, m.combined, 0, m.height, m.width);
        } else {
          ZELK_XOR_Grad(m.map[0], m.map[s], m.combined, 0, m.height, m.width, dx, dy);
        }
      };
      // Image s takes row s - 1 of the bias, as the reference image has none. The look at zero is
      // limited to the coarser levels: 1 to 4 when sampled, only 1 when averaged. Level 0 needs
      // none, since its estimate is zero.
      const Best best = searchAround(cost, rich, windowShift(ex, context->bias[s - 1][0], depth),
                                     windowShift(ey, context->bias[s - 1][1], depth), ex, ey,
                                     levels > 0 && levels <= (sampled ? 4 : 1), combine);
      out[2 * s - 2] = best.dx;
      out[2 * s - 1] = best.dy;
    }
  }
  *dx1 = out[0], *dy1 = out[1], *dx2 = out[2], *dy2 = out[3];
  return 0;
}

int32_t ZELK_DownSampleAlignment2Image(MHandle memory, ZELK_FOCUS* context, uint8_t* images[2],
                                       uint32_t format, int32_t depth, int32_t bufferWidth,
                                       int32_t bufferHeight, int32_t bufferPitch, int32_t width,
                                       int32_t height, int32_t pitch, int32_t* dx, int32_t* dy,
                                       int32_t* thresholdState, int32_t levels) {
  if (!images || !images[0] || !images[1] || !dx || !dy ||
      argumentsBad(context, depth, bufferWidth, bufferHeight, bufferPitch, width, height, pitch,
                   format))
    return 2;
  // Unlike the three-image search, mapKind is not read here: this search uses gradient maps
  // whatever the context says.
  const bool sampled = context->pyramidMode != 0;
  const int32_t step = sampleStepOf(format);
  int32_t ex = 0, ey = 0;
  if (width > 32 && height > 24 && levels > 0) {
    const int32_t hw = width / 2, hh = height / 2;
    int32_t rc;
    if (sampled) {
      rc = ZELK_DownSampleAlignment2Image(memory, context, images, format, depth + 1, bufferWidth,
                                          bufferHeight, bufferPitch, hw, hh, bufferPitch, &ex, &ey,
                                          thresholdState, levels - 1);
    } else {
      uint8_t* next[2];
      reduceAll(images, 2, next, width, height, pitch, step);
      rc = ZELK_DownSampleAlignment2Image(memory, context, next, kFormatGrey, depth, hw, hh, hw, hw,
                                          hh, hw, &ex, &ey, thresholdState, levels - 1);
    }
    if (rc) return rc;
    ex *= 2, ey *= 2;
  }
  LevelMaps m(memory);
  // In an averaged pyramid the finest level is not searched, so its result is the doubled estimate
  // of the level below and is even.
  if ((!sampled && levels == context->levels) ||
      !levelShape(sampled, levels, context->levels, width, height, bufferWidth, m) || m.n == 0) {
    *dx = ex, *dy = ey;
    return 0;
  }
  if (!m.take(4)) return 4;
  if (int32_t rc = ZELK_ComputeBitmaps2Interleave_Grad(
          memory, context, images, depth, bufferWidth, bufferHeight, bufferPitch, width, height,
          sampled ? bufferPitch : pitch, m.map, m.width, m.height, m.width, m.mode, step))
    return rc;
  // The lambda cannot return an error through the scan, so it records one here. The search runs on
  // to its end, and the check after it discards a result whose costs may come from a shift that
  // was not carried out.
  int32_t failed = 0;
  auto combine = [&](int32_t sx, int32_t sy) {
    if (ZELK_Translate_Grad(memory, m.map[1], m.shifted, m.width, m.height, m.width, sx, sy)) failed = 4;
    ZELK_XOR(m.map[0], m.shifted, m.combined, 0, m.height, m.width);
  };
  const Cost cost{m, context->bitTable, false};
  // Texture is taken for granted here, so a flat pair does not favour the estimate. The window
  // uses bias row 1, the row the three-image search applies to image 2.
  const Best best = searchAround(cost, true, windowShift(ex, context->bias[1][0], depth),
                                 windowShift(ey, context->bias[1][1], depth), ex, ey,
                                 levels >= 1 && levels <= 4, combine);
  if (failed) return failed;
  *dx = best.dx, *dy = best.dy;
  return 0;
}
