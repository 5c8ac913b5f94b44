/*
 * Builds a background image from shifted frames by keeping, for each pixel, a few colour clusters
 * (codewords) with the number of samples behind each. Creation seeds codeword 0 from the first
 * frame, each further frame is then accumulated once with its offset, and the background is read
 * out last. The readout takes the codeword with the largest count, marks pixels whose count is too
 * low in the work image, and refills the marked areas by a vote of their neighbours. Codewords and
 * counts are what the calls share, so accumulation has to come before the readout and release
 * after both.
 */
#include "objremove/codebook.h"

#include <stdlib.h>

#include "imaging/morphology.h"
#include "objremove/orintmath.h"
#include "platform/mmem.h"

namespace {

// Sizes the fixed arrays in BookRow and voteAt; creation refuses a larger n, so the loops over
// codewordCount need no check of their own.
constexpr int32_t kMaxCodewords = 16;
constexpr int32_t kMaxFrames = 255;  // counts are bytes
constexpr int32_t kVoteReach = 10;   // window [x - 10, x + 10)
constexpr int32_t kVoteLuma = 10;    // inclusive
constexpr int32_t kVoteChroma = 5;   // inclusive
constexpr uint8_t kUnreliable = 255;

bool is444(const PIXB_OFFSCREEN* img) {
  return img && (img->format == PIXB_FORMAT_YCBCR444_P || img->format == 0x608);
}

uint8_t* at(const PIXB_OFFSCREEN* img, int32_t plane, int32_t x, int32_t y) {
  return img->plane[plane] + static_cast<size_t>(y) * img->pitch[plane] + x;
}

// Clears the row padding too. Each plane is taken to have the image's full height, so this suits
// grey and 4:4:4 images, not ones with shorter chroma planes.
void zeroPlanes(PIXB_OFFSCREEN* img, int32_t planes) {
  for (int32_t p = 0; p < planes; ++p)
    MMemSet(img->plane[p], 0, static_cast<uint32_t>(img->pitch[p]) * img->height);
}

// One row of the book: each codeword's planes and its count at row y.
struct BookRow {
  uint8_t* count[kMaxCodewords];
  uint8_t* plane[kMaxCodewords][3];
  // Only the first codewordCount entries are set; the rest hold garbage and must not be read.
  BookRow(const BKSimplifiedCodeBook* b, int32_t y) {
    for (int32_t k = 0; k < b->codewordCount; ++k) {
      count[k] = at(b->counts[k], 0, 0, y);
      for (int32_t p = 0; p < 3; ++p) plane[k][p] = at(b->codewords[k], p, 0, y);
    }
  }
};

// The running means' divisions by a multiply (orintmath.h): one inverse a
// count.
struct Inverses {
  // The largest divisor is a full count plus one, 255 + 1 = 256, hence the two extra entries;
  // entry 0 is never used.
  uint32_t of[kMaxFrames + 2];
  Inverses() {
    for (int32_t d = 1; d < kMaxFrames + 2; ++d) of[d] = inverseOf(uint32_t(d));
  }
};
const Inverses kInverse;

inline uint8_t divided(uint32_t v, int32_t d) { return static_cast<uint8_t>(divideBy(v, kInverse.of[d])); }

// The sample joins the first codeword near it (a running mean), fills the
// first unused one, or replaces the one seen least (the first on ties).
void addSample(const BKSimplifiedCodeBook* b, BookRow& r, int32_t x, int32_t Y, int32_t U, int32_t V) {
  const int32_t n = b->codewordCount;
  // Starts above the largest byte count, so that even a codeword at 255 can become the one to
  // replace.
  int32_t smallest = 0, smallestCount = 256;
  for (int32_t k = 0; k < n; ++k) {
    uint8_t* c = r.count[k] + x;
    uint8_t* cy = r.plane[k][0] + x;
    uint8_t* cu = r.plane[k][1] + x;
    uint8_t* cv = r.plane[k][2] + x;
    // Codewords fill in order and a count never returns to 0, so the first 0 ends the used ones
    // and nothing after it needs a look.
    if (*c == 0) {
      *cy = uint8_t(Y);
      *cu = uint8_t(U);
      *cv = uint8_t(V);
      *c = 1;
      return;
    }
    const int32_t m = *c;
    if (m < smallestCount) smallest = k, smallestCount = m;
    // Strict limits: with the default thresholds 20 and 8, a luma difference of 19 joins and 20
    // does not. The first codeword that fits wins, not the nearest. A joining sample moves the
    // mean by its share: mean 100 from 3 samples and a new 108 give (300 + 108) / 4 = 102.
    if (abs(Y - *cy) < b->lumaThreshold && abs(U - *cu) < b->chromaThreshold &&
        abs(V - *cv) < b->chromaThreshold) {
      *cy = divided(uint32_t(*cy * m + Y), m + 1);
      *cu = divided(uint32_t(*cu * m + U), m + 1);
      *cv = divided(uint32_t(*cv * m + V), m + 1);
      // The count stops at 255 to stay in its byte; later samples still move the mean, with a
      // weight of 1 in 256.
      if (m < kMaxFrames) *c = static_cast<uint8_t>(m + 1);
      return;
    }
  }
  // Every codeword is in use and none fits: the least seen gives way and its samples are
  // forgotten, so the counts of a pixel can add up to less than the samples it received.
  r.plane[smallest][0][x] = uint8_t(Y);
  r.plane[smallest][1][x] = uint8_t(U);
  r.plane[smallest][2][x] = uint8_t(V);
  r.count[smallest][x] = 1;
}

// Threshold below which a best count marks the pixel unreliable.
int32_t countThreshold(const int32_t* histogram, int32_t frames, int64_t pixels) {
  int64_t sum = 0;
  int32_t t = frames + 1;
  for (int32_t m = 1; m <= frames; ++m) {
    sum += histogram[m];
    // Stops at the first count where more than a tenth of the pixels are reached, so at most a
    // tenth lie below t. With 1000 pixels, 60 of count 3 and 50 of count 4, the sum passes 100 at
    // 4 and t = 4.
    if (sum * 10 > pixels) {
      t = m;
      break;
    }
  }
  // The cap keeps a codeword seen in more than half of the frames reliable: for 10 frames t is at
  // most 6.
  return t < frames / 2 + 1 ? t : frames / 2 + 1;
}

// The fill of an unreliable pixel p: the codeword of p that most reliable
// neighbours agree with (only codewords in use take part).
int32_t voteAt(const BKSimplifiedCodeBook* b, int32_t x, int32_t y) {
  const PIXB_OFFSCREEN* bg = b->background;
  const PIXB_OFFSCREEN* work = b->work;
  const int32_t w = bg->width, h = bg->height;
  int32_t votes[kMaxCodewords] = {};
  int32_t yuv[kMaxCodewords][3];
  int32_t used = 0;
  for (; used < b->codewordCount && *at(b->counts[used], 0, x, y) != 0; ++used)
    for (int32_t p = 0; p < 3; ++p) yuv[used][p] = *at(b->codewords[used], p, x, y);
  const int32_t x0 = x - kVoteReach > 0 ? x - kVoteReach : 0;
  const int32_t x1 = x + kVoteReach < w ? x + kVoteReach : w;
  const int32_t y0 = y - kVoteReach > 0 ? y - kVoteReach : 0;
  const int32_t y1 = y + kVoteReach < h ? y + kVoteReach : h;
  for (int32_t qy = y0; qy < y1; ++qy)
    for (int32_t qx = x0; qx < x1; ++qx) {
      // Marked pixels have no vote, not even those the opening took out of plane 1, because plane
      // 0 still holds their mark. Pixels filled earlier in the scan have theirs cleared and do
      // vote.
      if (*at(work, 0, qx, qy) == kUnreliable) continue;
      const int32_t qY = *at(bg, 0, qx, qy), qU = *at(bg, 1, qx, qy), qV = *at(bg, 2, qx, qy);
      for (int32_t k = 0; k < used; ++k)
        if (abs(yuv[k][0] - qY) <= kVoteLuma && abs(yuv[k][1] - qU) <= kVoteChroma &&
            abs(yuv[k][2] - qV) <= kVoteChroma) {
          ++votes[k];
          break;
        }
    }
  // Ties go to the lower index, and without any vote the answer is codeword 0, which is in use at
  // every pixel since creation.
  int32_t best = 0;
  for (int32_t k = 1; k < used; ++k)
    if (votes[k] > votes[best]) best = k;
  return best;
}

}  // namespace

MRESULT CreateBKSimplifiedCodeBook(BKSimplifiedCodeBook** book, int32_t lumaThreshold,
                                   int32_t chromaThreshold, int32_t n,
                                   const PIXB_OFFSCREEN* first, PIXB_OFFSCREEN* background,
                                   MHandle memory, int32_t frameCount) {
  if (!book) return MRC_INVALID_PARAM;
  *book = nullptr;
  if (!first || n < 1 || n > kMaxCodewords || frameCount < 1 || frameCount > kMaxFrames ||
      first->width < 1 || first->height < 1)
    return MRC_INVALID_PARAM;
  if (background && (background->width != first->width || background->height != first->height ||
                     background->format != first->format))
    return MRC_INVALID_PARAM;
  // One block holds the struct and, behind it, n codeword pointers followed by n count pointers; a
  // single free returns them all.
  const uint32_t bytes = sizeof(BKSimplifiedCodeBook) + 2u * n * sizeof(PIXB_OFFSCREEN*);
  auto* b = static_cast<BKSimplifiedCodeBook*>(MMemAlloc(memory, bytes));
  if (!b) return MRC_NO_MEMORY;
  // Pointers of images not yet created must be null, since a failure halfway hands the partly
  // built book to the release function.
  MMemSet(b, 0, bytes);
  b->lumaThreshold = lumaThreshold;
  b->chromaThreshold = chromaThreshold;
  b->codewordCount = n;
  b->codewords = reinterpret_cast<PIXB_OFFSCREEN**>(b + 1);
  b->counts = b->codewords + n;
  b->memory = memory;
  b->frameCount = frameCount;
  const int32_t w = first->width, h = first->height;
  bool ok = true;
  if (background) {
    b->background = background;
    // A background passed in stays the caller's: release leaves it alone, so it has to outlive the
    // book's use.
    b->externalBackground = 1;
  } else {
    ok = ZELKCreateImage_XEL(&b->background, w, h, first->format, memory) == MRC_OK;
  }
  for (int32_t k = 0; ok && k < n; ++k) {
    ok = ZELKCreateImage_XEL(&b->codewords[k], w, h, first->format, memory) == MRC_OK &&
         ZELKCreateImage_XEL(&b->counts[k], w, h, PIXB_FORMAT_GRAY, memory) == MRC_OK;
    if (ok) zeroPlanes(b->counts[k], 1);
  }
  ok = ok && ZELKCreateImage_XEL(&b->work, w, h, PIXB_FORMAT_YCBCR444_P, memory) == MRC_OK;
  if (!ok) {
    ReleaseBKSimplifiedCodeBook(&b);
    return MRC_NO_MEMORY;
  }
  zeroPlanes(b->work, 3);
  ZELKCopyImage_XEL(b->codewords[0], first);
  // The first frame counts as one sample everywhere, so accumulating it again would count it
  // twice.
  MMemSet(b->counts[0]->plane[0], 1, static_cast<uint32_t>(b->counts[0]->pitch[0]) * h);
  *book = b;
  return MRC_OK;
}

MRESULT CreateBKSimplifiedCodeBook_default(BKSimplifiedCodeBook** book,
                                           const PIXB_OFFSCREEN* first,
                                           PIXB_OFFSCREEN* background, MHandle memory,
                                           int32_t frameCount) {
  return CreateBKSimplifiedCodeBook(book, 20, 8, 4, first, background, memory, frameCount);
}

MRESULT AccumulateHist_BKCodeBook(BKSimplifiedCodeBook* b, const PIXB_OFFSCREEN* frame,
                                  const int32_t offset[2]) {
  if (!b || !frame || !offset) return MRC_INVALID_PARAM;
  const PIXB_OFFSCREEN* c0 = b->codewords[0];
  // One x indexes all three planes in the loop below, which holds only for 4:4:4 frames of the
  // book's size.
  if (frame->width != c0->width || frame->height != c0->height || frame->format != c0->format ||
      !is444(frame))
    return MRC_INVALID_PARAM;
  const int32_t w = c0->width, h = c0->height, dx = offset[0], dy = offset[1];
  if (abs(dx) > w || abs(dy) > h) return MRC_INVALID_PARAM;
  // Frame pixel x - dx lands on book pixel x, and only the overlap is visited. For w = 100, dx = 3
  // fills 3 .. 99 from 0 .. 96, and dx = -3 fills 0 .. 96 from 3 .. 99. A shift of the full width
  // leaves an empty range.
  const int32_t x0 = dx > 0 ? dx : 0, x1 = dx > 0 ? w : w + dx;
  const int32_t y0 = dy > 0 ? dy : 0, y1 = dy > 0 ? h : h + dy;
  for (int32_t y = y0; y < y1; ++y) {
    BookRow r(b, y);
    const uint8_t* fy = at(frame, 0, 0, y - dy);
    const uint8_t* fu = at(frame, 1, 0, y - dy);
    const uint8_t* fv = at(frame, 2, 0, y - dy);
    for (int32_t x = x0; x < x1; ++x) addSample(b, r, x, fy[x - dx], fu[x - dx], fv[x - dx]);
  }
  return MRC_OK;
}

MRESULT GetBkGroundImage_BKCodeBook(BKSimplifiedCodeBook* b, PIXB_OFFSCREEN** out) {
  if (!b) return MRC_INVALID_PARAM;
  if (!is444(b->codewords[0]) || !is444(b->background)) return MRC_INVALID_PARAM;
  PIXB_OFFSCREEN* bg = b->background;
  PIXB_OFFSCREEN* work = b->work;
  const int32_t w = bg->width, h = bg->height, n = b->codewordCount, frames = b->frameCount;
  int32_t histogram[kMaxFrames + 2] = {};
  for (int32_t y = 0; y < h; ++y) {
    const BookRow r(b, y);
    // Hides the parameter of the same name until the loop ends; the parameter is written only at
    // the end.
    uint8_t* out[3] = {at(bg, 0, 0, y), at(bg, 1, 0, y), at(bg, 2, 0, y)};
    uint8_t* reliable = at(work, 0, 0, y);
    for (int32_t x = 0; x < w; ++x) {
      // The best codeword: the largest count, the first on ties.
      int32_t k = 0, count = -1, sum = 0;
      for (int32_t j = 0; j < n; ++j) {
        const int32_t c = r.count[j][x];
        sum += c;
        if (c > count) k = j, count = c;
      }
      for (int32_t p = 0; p < 3; ++p) out[p][x] = r.plane[k][p][x];
      // The clamp keeps the index within the range countThreshold sums, should more frames be
      // accumulated than were announced at creation.
      ++histogram[count <= frames ? count : frames];
      // Pixels with fewer than n counted samples, such as borders few frames cover, are not
      // written and keep the 0 from creation, which the next pass leaves unmarked however low
      // their count.
      if (sum >= n) reliable[x] = static_cast<uint8_t>(count);
    }
  }
  const int32_t t = countThreshold(histogram, frames, static_cast<int64_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* v = at(work, 0, x, y);
      // The plane turns from count to mark in place. A count of 255 cannot pass for the mark, as t
      // is at most 255 / 2 + 1 = 128.
      if (*v) *v = *v < t ? kUnreliable : 0;
      *at(work, 1, x, y) = *v;
    }
  // Erosion followed by dilation drops specks from the areas to refill; those pixels keep their
  // most counted colour. Only plane 1 is changed, as the vote needs the full marks in plane 0.
  ZELKErode_RUQ(work->plane[1], work->pitch[1], w, h);
  ZELKDilate_RUQ(work->plane[1], work->pitch[1], w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (*at(work, 1, x, y) != kUnreliable) continue;
      const int32_t k = voteAt(b, x, y);
      for (int32_t p = 0; p < 3; ++p) *at(bg, p, x, y) = *at(b->codewords[k], p, x, y);
      *at(work, 0, x, y) = 0;
      *at(work, 1, x, y) = 0;
    }
  // The image still belongs to the book, or to the caller who supplied it, so a book's own
  // background is gone after release.
  if (out) *out = bg;
  return MRC_OK;
}

void ReleaseBKSimplifiedCodeBook(BKSimplifiedCodeBook** book) {
  if (!book || !*book) return;
  BKSimplifiedCodeBook* b = *book;
  for (int32_t k = 0; k < b->codewordCount; ++k) {
    ZELKFreeImage_XEL(&b->codewords[k], b->memory);
    ZELKFreeImage_XEL(&b->counts[k], b->memory);
  }
  ZELKFreeImage_XEL(&b->work, b->memory);
  if (!b->externalBackground) ZELKFreeImage_XEL(&b->background, b->memory);
  // Goes last, because the pointer arrays read above lie inside this block.
  MMemFree(b->memory, b);
  *book = nullptr;
}
