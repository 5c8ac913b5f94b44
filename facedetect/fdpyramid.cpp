// Level padding, minimum factor and level coordinates of the pyramid search.
#include "facedetect/fdpyramid.h"

#include <cstring>

int32_t duqPadSmallLevel(duqImage* level, int32_t* width, int32_t* height) {
  if (!level || !level->data || !width || !height) return 0;
  const int32_t w = *width, h = *height, step = level->step;
  if ((w >= 25 && h >= 25) || w < 1 || h < 1) return 0;
  // Checked before anything is written, as the border is made in place and needs 12 spare rows and
  // columns in the buffer.
  if (w + 12 > level->width || h + 12 > level->height || w + 12 > step) return 0;
  uint8_t* B = level->data;
  auto at = [&](int32_t r, int32_t c) -> uint8_t& { return B[r * step + c]; };
  // Goes from the last row up: each row lands six rows lower, so the other order would overwrite
  // rows still to be moved.
  for (int32_t r = h - 1; r >= 0; --r)
    std::memmove(&at(r + 6, 6), &at(r, 0), size_t(w));
  // Each pass copies the row filled by the pass before, so all six border rows equal the edge row.
  for (int32_t k = 0; k < 6; ++k) {
    std::memcpy(&at(5 - k, 6), &at(6 - k, 6), size_t(w));
    std::memcpy(&at(h + 6 + k, 6), &at(h + 5 + k, 6), size_t(w));
  }
  for (int32_t r = 0; r < h + 12; ++r) {
    for (int32_t k = 0; k < 6; ++k) {
      at(r, 5 - k) = at(r, 6 - k);
      at(r, w + 6 + k) = at(r, w + 5 + k);
    }
  }
  // Corner blocks in order: each row's left block before its right one.
  auto corners = [&](int32_t r, int32_t below) {
    // Averages the border value six rows towards the image with the one beside the block, so 100
    // and 60 give 80. With w below 6, at(r, w) lies in the left block, hence the fixed order.
    std::memset(&at(r, 0), (at(below, 0) + at(r, 6)) >> 1, 6);
    std::memset(&at(r, w + 6), (at(below, w + 6) + at(r, w)) >> 1, 6);
  };
  for (int32_t r = 0; r < 6; ++r) corners(r, r + 6);
  for (int32_t r = h + 6; r < h + 12; ++r) corners(r, r - 6);
  *width = w + 12;
  *height = h + 12;
  return 1;
}

void UpdateMaxFaceFactor(duqFaceEngine* e, const duqFaceList* faces) {
  if (!e || !faces) return;
  for (int32_t i = 0; i < faces->count; ++i) {
    // The right edge is inclusive, hence the + 1.
    const int32_t w = faces->rects[i].right - faces->rects[i].left + 1;
    if (w <= e->largestFace) continue;
    e->largestFace = w;
    // A width of 100 gives a factor of 2.0. Neither the width nor the factor is ever lowered here.
    const double f = double(float(w * 0.4 * 0.05));
    if (f > e->minFactor) e->minFactor = f;
  }
}

void TransformImageCoordinatestoDetectionCoordinatesFD(int32_t x, int32_t y, int32_t size,
                                                       const duqFaceEngine* e, int32_t* outX,
                                                       int32_t* outY, int32_t* outSize) {
  // The negated test also rejects a NaN factor; the outputs then stay as they were.
  if (!e || !outX || !outY || !outSize || !(e->factor > 0)) return;
  // Factor 2 gives d = 512, so 101 becomes (51712 + 512) >> 10 = 51.
  const int64_t d = int64_t(1024.0 / e->factor + 0.5);
  *outX = int32_t((x * d + 512) >> 10);
  *outY = int32_t((y * d + 512) >> 10);
  *outSize = int32_t((size * d + 512) >> 10);
}
