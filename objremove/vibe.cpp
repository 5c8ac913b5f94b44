/*
 * Separates moving foreground from background by comparing each frame pixel with a list of stored
 * samples at the same place on a canvas. The canvas is the first frame plus a margin on each side,
 * so frames shifted by an offset can still be matched. Creation allocates the model and seeds it
 * from the first frame; each regular extraction then maps the offset to two rectangles, seeds
 * canvas pixels seen for the first time, classifies, and feeds some background pixels back into
 * the samples. Samples, random state and segmentation map all belong to the model and change
 * during extraction, so calls on one model must not overlap.
 */
#include "objremove/vibe.h"

#include <stdlib.h>

#include "platform/mmem.h"

namespace {

// Steps as (x, y), clockwise from the pixel above. The drawn index is returned to callers, so
// reordering the table changes both that meaning and the samples picked.
constexpr int32_t kNeighbours[8][2] = {{0, -1}, {1, -1}, {1, 0},  {1, 1},
                                       {0, 1},  {-1, 1}, {-1, 0}, {-1, -1}};

// The two chroma orders need no separate handling, because frame and sample bytes are compared in
// stored order and extraction insists on equal formats.
bool isSemiPlanar(uint32_t f) { return f == PIXB_FORMAT_YCBCR420_YPUV || f == PIXB_FORMAT_YCBCR420_YPVU; }
bool isPlanar444(uint32_t f) { return f == PIXB_FORMAT_YCBCR444_P || f == 0x608; }

// Colour (Y and two chroma bytes in stored order) of a pixel; the chroma of
// semi-planar images comes from chroma row `cy` (normally y / 2) and the
// column pair of x. Grey images give luma only (count 1).
struct Pixel {
  uint8_t c[3];
  // Either 1 (luma only) or 3; it limits both the comparison and what gets written.
  int32_t count;
};

Pixel readPixel(const PIXB_OFFSCREEN* img, int32_t x, int32_t y, int32_t cy) {
  Pixel p{{img->plane[0][static_cast<size_t>(y) * img->pitch[0] + x], 0, 0}, 1};
  if (isSemiPlanar(img->format)) {
    // Clearing the lowest bit finds the start of the pair: columns 6 and 7 both read bytes 6 and
    // 7.
    const uint8_t* c = img->plane[1] + static_cast<size_t>(cy) * img->pitch[1] + (x & ~1);
    p.c[1] = c[0];
    p.c[2] = c[1];
    p.count = 3;
  } else if (isPlanar444(img->format)) {
    p.c[1] = img->plane[1][static_cast<size_t>(y) * img->pitch[1] + x];
    p.c[2] = img->plane[2][static_cast<size_t>(y) * img->pitch[2] + x];
    p.count = 3;
  }
  return p;
}

// In a semi-planar image the chroma pair is shared by a 2 x 2 block, so writing one pixel also
// changes the colour of its three neighbours there.
void writePixel(PIXB_OFFSCREEN* img, int32_t x, int32_t y, int32_t cy, const Pixel& p) {
  img->plane[0][static_cast<size_t>(y) * img->pitch[0] + x] = p.c[0];
  if (p.count < 3) return;
  if (isSemiPlanar(img->format)) {
    uint8_t* c = img->plane[1] + static_cast<size_t>(cy) * img->pitch[1] + (x & ~1);
    c[0] = p.c[1];
    c[1] = p.c[2];
  } else if (isPlanar444(img->format)) {
    img->plane[1][static_cast<size_t>(y) * img->pitch[1] + x] = p.c[1];
    img->plane[2][static_cast<size_t>(y) * img->pitch[2] + x] = p.c[2];
  }
}

// Squared distance over the components both pixels have.
int32_t distance2(const Pixel& a, const Pixel& b) {
  const int32_t n = a.count < b.count ? a.count : b.count;
  int32_t s = 0;
  // The largest sum is 3 * 255 * 255 = 195075, well within int32_t.
  for (int32_t i = 0; i < n; ++i) s += (a.c[i] - b.c[i]) * (a.c[i] - b.c[i]);
  return s;
}

uint8_t* byteAt(PIXB_OFFSCREEN* img, int32_t x, int32_t y) {
  return img->plane[0] + static_cast<size_t>(y) * img->pitch[0] + x;
}

// Also used for a model that is only partly built, which works because the structure and the
// sample array are cleared before they are filled. The structure itself goes last, since its
// fields are needed to free the rest.
void freeModel(VibeModel* m) {
  if (m->samples) {
    for (int32_t s = 0; s < m->sampleCount; ++s) ZELKFreeImage_XEL(&m->samples[s], m->memory);
    MMemFree(m->memory, m->samples);
  }
  ZELKFreeImage_XEL(&m->segmentation, m->memory);
  ZELKFreeImage_XEL(&m->initialised, m->memory);
  MMemFree(m->memory, m);
}

// Clears plane 0 only, padding included, which is sufficient for the single-plane maps made here.
// Returns null if the image cannot be created.
PIXB_OFFSCREEN* createCleared(MHandle memory, int32_t w, int32_t h, uint32_t format) {
  PIXB_OFFSCREEN* img = nullptr;
  if (ZELKCreateImage_XEL(&img, w, h, format, memory) != MRC_OK) return nullptr;
  MMemSet(img->plane[0], 0, static_cast<uint32_t>(img->pitch[0]) * h);
  return img;
}

// Canvas pixel (sx, sy) of frame pixel (x, y) matches at least minMatches
// samples.
bool isBackground(const VibeModel* m, const Pixel& p, int32_t sx, int32_t sy) {
  if (m->minMatches < 1) return true;
  // Comparing squares avoids a root. With radius 15 a squared distance of 224 matches and 225 does
  // not.
  const int32_t r2 = m->radius * m->radius;
  int32_t matches = 0;
  for (int32_t s = 0; s < m->sampleCount; ++s) {
    // The count rises only when the distance test has passed, and the search stops at the match
    // that reaches minMatches, so static pixels rarely need the whole list.
    if (distance2(p, readPixel(m->samples[s], sx, sy, sy / 2)) < r2 && ++matches >= m->minMatches)
      return true;
  }
  return false;
}

void extract(VibeModel* m, const PIXB_OFFSCREEN* frame, int32_t dx, int32_t dy) {
  // The canvas size is taken from the initialised map, because semi-planar samples may be one
  // column or row larger.
  const int32_t cw = m->initialised->width, ch = m->initialised->height;
  MRECT fr, cr;
  CalcValidRect(&fr, &cr, frame->width, frame->height, cw, ch, m->marginX, m->marginY, dx, dy);
  // Seeding has to come before classification: canvas pixels not seen before still hold cleared
  // samples and would otherwise show up as foreground.
  InitSamples(m, frame, fr.left, fr.top, fr.right, fr.bottom, cr.left, cr.top, cr.right,
              cr.bottom);
  // Only pixels outside the covered rectangle are cleared here; the loop below writes every pixel
  // inside it.
  ClearSegMap(m->segmentation, fr.left, fr.top, fr.right, fr.bottom);
  for (int32_t y = fr.top; y < fr.bottom; ++y)
    for (int32_t x = fr.left; x < fr.right; ++x) {
      // Both rectangles have the same size, so a pixel keeps its distance from the top left
      // corner: with fr.left = 8 and cr.left = 0, frame column 10 is canvas column 2.
      const int32_t sx = cr.left + x - fr.left, sy = cr.top + y - fr.top;
      const Pixel p = readPixel(frame, x, y, y / 2);
      if (!isBackground(m, p, sx, sy)) {
        *byteAt(m->segmentation, x, y) = static_cast<uint8_t>(m->foregroundValue);
        // Foreground pixels never enter the samples, so a moving object is not learned as
        // background by this path.
        continue;
      }
      *byteAt(m->segmentation, x, y) = 0;
      // With updating off no random numbers are drawn either, so the random state also stays as it
      // was after seeding.
      if (!m->update) continue;
      // On average one background pixel in updateFactor replaces a random sample of its own. The
      // neighbour update below draws again, so a pixel may cause neither, one or both.
      if (getRandomNumber(&m->random, m->updateFactor) == 0) {
        const uint32_t s = getRandomNumber(&m->random, m->sampleCount);
        writePixel(m->samples[s], sx, sy, sy / 2, p);
      }
      if (getRandomNumber(&m->random, m->updateFactor) == 0) {
        int32_t ndx = 0, ndy = 0;
        getRandomNeighbrCoorRelative(&m->random, sx, sy, &ndx, &ndy, frame->width, frame->height);
        const uint32_t s = getRandomNumber(&m->random, m->sampleCount);
        writePixel(m->samples[s], sx + ndx, sy + ndy, sy / 2, p);
      }
    }
}

}  // namespace

// Every model starts from the same state, so the same sequence of frames and offsets gives the
// same results.
void VibeRandomInit(VibeRandom* r) {
  *r = VibeRandom{123456789u, 362436069u, 521288629u, 88675123u, 886756453u};
}

uint32_t getRandomNumber(VibeRandom* r, uint32_t bound) {
  const uint32_t t = r->x ^ (r->x >> 7);
  r->x = r->y;
  r->y = r->z;
  r->z = r->w;
  r->w = r->v;
  r->v = (r->v ^ (r->v << 6)) ^ (t ^ (t << 13));
  // The state has already moved on: r->y is the former z and r->v the new value. Unsigned
  // arithmetic wraps at 32 bits, which the generator relies on.
  const uint32_t draw = (2u * r->y + 1u) * r->v;
  // The result lies in 0..bound - 1. A bound of 0 yields 0 instead of a division by zero, but the
  // state has still advanced.
  return bound ? draw % bound : 0;
}

// Draws one of the eight steps and turns round each part that would leave the image. The start (x,
// y) must itself be inside.
int32_t getRandomNeighbrCoorRelative(VibeRandom* r, int32_t x, int32_t y, int32_t* dx,
                                     int32_t* dy, int32_t width, int32_t height) {
  const int32_t k = static_cast<int32_t>(getRandomNumber(r, 8));
  int32_t sx = kNeighbours[k][0], sy = kNeighbours[k][1];
  // The lower edge is tested first so that the upper test can correct its result: at x = 0 in an
  // image one pixel wide, -1 becomes +1 and then 0.
  if (x + sx < 0) sx = 1;
  if (x + sx >= width) sx = width > 1 ? -1 : 0;
  if (y + sy < 0) sy = 1;
  if (y + sy >= height) sy = height > 1 ? -1 : 0;
  *dx = sx;
  *dy = sy;
  // This is the index as drawn, even if the step was turned round: 7 at the top left corner goes
  // with the step (1, 1).
  return k;
}

int32_t getRandomNeighbrCoordinate(VibeRandom* r, int32_t x, int32_t y, int32_t* nx,
                                   int32_t* ny, int32_t width, int32_t height) {
  int32_t dx = 0, dy = 0;
  const int32_t k = getRandomNeighbrCoorRelative(r, x, y, &dx, &dy, width, height);
  *nx = x + dx;
  *ny = y + dy;
  return k;
}

MRESULT CreateBackgroundExtract_VIBE(VibeModel** model, const PIXB_OFFSCREEN* first,
                                     int32_t marginX, int32_t marginY, MHandle memory) {
  if (!model) return MRC_INVALID_PARAM;
  *model = nullptr;
  // The limits keep each canvas side at or below 32767 + 2 * 4096 = 40959, so the size sums below
  // cannot overflow. Grey frames are refused.
  if (!first || first->width < 1 || first->height < 1 || first->width > 0x7FFF ||
      first->height > 0x7FFF || marginX < 0 || marginY < 0 ||
      marginX > 4096 || marginY > 4096 ||
      !(isSemiPlanar(first->format) || isPlanar444(first->format)))
    return MRC_INVALID_PARAM;
  auto* m = static_cast<VibeModel*>(MMemAlloc(memory, sizeof(VibeModel)));
  if (!m) return MRC_NO_MEMORY;
  // Clearing makes all pointers null, so freeModel can run after a failure at any later step.
  MMemSet(m, 0, sizeof(VibeModel));
  m->sampleCount = VIBE_SAMPLES;
  m->radius = 15;
  m->minMatches = 2;
  m->updateFactor = 16;
  m->marginX = marginX;
  m->marginY = marginY;
  m->foregroundValue = 255;
  m->sameFormat = 1;
  m->memory = memory;
  m->update = 1;
  VibeRandomInit(&m->random);
  const int32_t w = first->width, h = first->height;
  const int32_t cw = w + 2 * marginX, ch = h + 2 * marginY;
  // Semi-planar samples are made even so that every chroma pair exists.
  const int32_t sw = isSemiPlanar(first->format) ? (cw + 1) & ~1 : cw;
  // A canvas 25 rows high gets 26 sample rows, hence 13 chroma rows, and its last row finds its
  // chroma in row 24 / 2 = 12.
  const int32_t sh = isSemiPlanar(first->format) ? (ch + 1) & ~1 : ch;
  const uint32_t sampleFormat = m->sameFormat == 1 ? first->format : PIXB_FORMAT_GRAY;
  m->samples = static_cast<PIXB_OFFSCREEN**>(
      MMemAlloc(memory, VIBE_SAMPLES * sizeof(PIXB_OFFSCREEN*)));
  bool ok = m->samples != nullptr;
  // Entries not yet created must be null in case a later allocation fails and the whole list is
  // freed.
  if (ok) MMemSet(m->samples, 0, VIBE_SAMPLES * sizeof(PIXB_OFFSCREEN*));
  // Samples start cleared: the older extraction reads positions the canvas
  // seeding never reached.
  for (int32_t s = 0; ok && s < VIBE_SAMPLES; ++s) {
    ok = ZELKCreateImage_XEL(&m->samples[s], sw, sh, sampleFormat, memory) == MRC_OK;
    // A semi-planar chroma plane has half as many rows as the luma plane, so clearing sh rows of
    // it would run past its end.
    for (int32_t p = 0; ok && p < 3 && m->samples[s]->plane[p]; ++p)
      MMemSet(m->samples[s]->plane[p], 0,
              static_cast<uint32_t>(m->samples[s]->pitch[p]) *
                  (isSemiPlanar(sampleFormat) && p > 0 ? sh / 2 : sh));
  }
  if (ok) {
    m->segmentation = createCleared(memory, w, h, PIXB_FORMAT_GRAY);
    m->initialised = createCleared(memory, cw, ch, PIXB_FORMAT_GRAY);
    ok = m->segmentation && m->initialised;
  }
  if (!ok) {
    if (!m->samples) m->sampleCount = 0;
    freeModel(m);
    return MRC_NO_MEMORY;
  }
  // The initialised map keeps the canvas size even where the samples are
  // rounded up.
  InitSamples(m, first, 0, 0, w, h, marginX, marginY, marginX + w, marginY + h);
  *model = m;
  return MRC_OK;
}

// Seeds each canvas pixel once in the model's life. The end of the canvas rectangle is not needed,
// because its size follows from the frame rectangle.
void InitSamples(VibeModel* m, const PIXB_OFFSCREEN* frame, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1, int32_t sx0, int32_t sy0, int32_t, int32_t) {
  if (!m || !frame || !(isSemiPlanar(frame->format) || isPlanar444(frame->format))) return;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t sx = sx0 + x - x0, sy = sy0 + y - y0;
      uint8_t* seeded = byteAt(m->initialised, sx, sy);
      // Pixels seeded earlier keep what they have learned since.
      if (*seeded) continue;
      *seeded = 1;
      for (int32_t s = 0; s < m->sampleCount; ++s) {
        int32_t nx = 0, ny = 0;
        // Each sample takes a randomly chosen neighbour, so a single frame already gives the list
        // some of the variation found around the pixel.
        getRandomNeighbrCoordinate(&m->random, x, y, &nx, &ny, frame->width, frame->height);
        Pixel p = readPixel(frame, nx, ny, isSemiPlanar(frame->format) ? y / 2 : ny);
        if (m->samples[s]->format == PIXB_FORMAT_GRAY) p.count = 1;
        writePixel(m->samples[s], sx, sy, sy / 2, p);
      }
    }
}

void CalcValidRect(MRECT* fr, MRECT* cr, int32_t width, int32_t height, int32_t canvasWidth,
                   int32_t canvasHeight, int32_t marginX, int32_t marginY, int32_t dx,
                   int32_t dy) {
  // An offset placing the frame wholly off the canvas covers nothing; kept
  // within one frame or canvas size so that no sum below can overflow.
  auto within = [](int64_t v, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
  };
  // The sum is formed in 64 bits, since a margin of 8 plus INT32_MAX does not fit in 32. An offset
  // limited to -width or canvasWidth leaves the rectangles empty.
  const int32_t ox = within(int64_t{marginX} + dx, -width, canvasWidth);
  const int32_t oy = within(int64_t{marginY} + dy, -height, canvasHeight);
  *fr = MRECT{0, 0, width, height};
  *cr = MRECT{ox, oy, width + ox, height + oy};
  // A frame starting at canvas column -4 loses its first 4 columns: fr->left becomes 4 and
  // cr->left 0.
  if (ox < 0) fr->left = -ox, cr->left = 0;
  if (oy < 0) fr->top = -oy, cr->top = 0;
  // Both right edges move by the same excess: a frame 24 wide placed at column 20 of a 40-wide
  // canvas ends at 44, so its right edge drops from 24 to 20.
  if (cr->right > canvasWidth) fr->right -= cr->right - canvasWidth, cr->right = canvasWidth;
  if (cr->bottom > canvasHeight) fr->bottom -= cr->bottom - canvasHeight, cr->bottom = canvasHeight;
  // A frame placed wholly off the canvas covers nothing.
  if (fr->right < fr->left || cr->right < cr->left) fr->right = fr->left, cr->right = cr->left;
  if (fr->bottom < fr->top || cr->bottom < cr->top) fr->bottom = fr->top, cr->bottom = cr->top;
}

// Zeroes everything outside the half-open rectangle; an empty rectangle therefore clears the whole
// map.
void ClearSegMap(PIXB_OFFSCREEN* seg, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!seg) return;
  for (int32_t y = 0; y < seg->height; ++y)
    for (int32_t x = 0; x < seg->width; ++x)
      if (x < x0 || x >= x1 || y < y0 || y >= y1) *byteAt(seg, x, y) = 0;
}

// Handles semi-planar frames only and does nothing for other formats. Source and target positions
// may differ, and each takes its chroma row from its own y.
void CopyPixel(PIXB_OFFSCREEN* sample, int32_t sx, int32_t sy, const PIXB_OFFSCREEN* frame,
               int32_t fx, int32_t fy) {
  if (!sample || !frame || !isSemiPlanar(frame->format)) return;
  Pixel p = readPixel(frame, fx, fy, fy / 2);
  if (sample->format == PIXB_FORMAT_GRAY) p.count = 1;
  writePixel(sample, sx, sy, sy / 2, p);
}

MRESULT ExtractBackground_VIBE(VibeModel* m, const PIXB_OFFSCREEN* frame, int32_t dx, int32_t dy,
                               PIXB_OFFSCREEN** segmentation) {
  if (!m) return MRC_INVALID_PARAM;
  // The map stays owned by the model: the next extraction overwrites it and releasing the model
  // frees it. It is handed out before the frame is checked, so it is set even when the frame is
  // refused.
  if (segmentation) *segmentation = m->segmentation;
  if (!frame) return MRC_INVALID_PARAM;
  // An unsupported format counts as success and leaves the map of the previous call unchanged.
  if (!(isSemiPlanar(frame->format) || isPlanar444(frame->format))) return MRC_OK;
  // The maps have a fixed size and chroma is compared in stored order, so a frame must agree with
  // the first one in size and format.
  if (frame->width != m->segmentation->width || frame->height != m->segmentation->height ||
      frame->format != m->samples[0]->format)
    return MRC_INVALID_PARAM;
  extract(m, frame, dx, dy);
  return MRC_OK;
}

// Ignores the offset and uses frame coordinates directly in the samples, without seeding new
// positions. It also updates the samples whatever m->update says.
MRESULT ExtractBackground_VIBE_backup(VibeModel* m, const PIXB_OFFSCREEN* frame, int32_t, int32_t,
                                      PIXB_OFFSCREEN** segmentation) {
  if (!m) return MRC_INVALID_PARAM;
  if (segmentation) *segmentation = m->segmentation;
  if (!frame || frame->width != m->segmentation->width ||
      frame->height != m->segmentation->height)
    return MRC_INVALID_PARAM;
  const int32_t w = frame->width, h = frame->height;
  if (!isSemiPlanar(frame->format) || frame->format != m->samples[0]->format) {
    // The empty rectangle clears the whole map, so such frames are reported as all background.
    ClearSegMap(m->segmentation, 0, 0, 0, 0);
    return MRC_OK;
  }
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) {
      const Pixel p = readPixel(frame, x, y, y / 2);
      int32_t matches = 0;
      for (int32_t s = 0; s < m->sampleCount && matches < m->minMatches; ++s) {
        const Pixel q = readPixel(m->samples[s], x, y, y / 2);
        // Uses the mean absolute difference instead of the Euclidean distance. A luma difference
        // of 30 with equal chroma gives 10 and matches at radius 15, whereas the other path sees
        // 900 against 225 and rejects it.
        const int32_t d = q.count == 1 ? abs(p.c[0] - q.c[0])
                                       : (abs(p.c[0] - q.c[0]) + abs(p.c[1] - q.c[1]) +
                                          abs(p.c[2] - q.c[2])) / 3;
        if (d < m->radius) ++matches;
      }
      if (m->minMatches >= 1 && matches < m->minMatches) {
        *byteAt(m->segmentation, x, y) = static_cast<uint8_t>(m->foregroundValue);
        continue;
      }
      *byteAt(m->segmentation, x, y) = 0;
      if (getRandomNumber(&m->random, m->updateFactor) == 0)
        CopyPixel(m->samples[getRandomNumber(&m->random, m->sampleCount)], x, y, frame, x, y);
      if (getRandomNumber(&m->random, m->updateFactor) == 0) {
        int32_t nx = 0, ny = 0;
        getRandomNeighbrCoordinate(&m->random, x, y, &nx, &ny, w, h);
        // The current pixel's colour is written into a sample of the neighbour, which lets
        // background spread sideways into areas marked as foreground.
        CopyPixel(m->samples[getRandomNumber(&m->random, m->sampleCount)], nx, ny, frame, x, y);
      }
    }
  return MRC_OK;
}

// Clears the caller's pointer, so releasing twice through the same variable is harmless. Any
// segmentation pointer obtained from the model becomes invalid.
void ReleaseBackgroundExtract_VIBE(VibeModel** model) {
  if (!model || !*model) return;
  freeModel(*model);
  *model = nullptr;
}
