// Image records and matrix views.
#include "facedetect/duqimage.h"

#include <cstring>

// Index ((depth & 0xFF) >> 2) + sign bit.
const uint8_t lomu_cvDepthToType[18] = {
    255, 255, DUQ_8U, DUQ_8S, 255, DUQ_16S, 255, 255, DUQ_32F,
    DUQ_32S, 255, 255, 255, 255, 255, 255, DUQ_64F, DUQ_64S,
};

// Bytes per matrix element, indexed by the type word & 0x1F: the low three bits are the element
// type, the next two the channel count less one. Three channels of DUQ_32F give 4 + 2 * 8 = 20,
// and entry 20 is 12 bytes.
const int32_t lomu_cvPixSize[32] = {
    1, 1, 2, 4,  4,  8,  8,  0, 2, 2, 4, 8,  8,  16, 16, 0,
    3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0,
};

namespace {

// Zero width or height passes here, so an empty image can be created, but lomu_duqGetMat fills no
// view for it.
bool badGeometry(int32_t width, int32_t height, int32_t channels) {
  return width < 0 || height < 0 || channels < 1 || channels > 4;
}

duqImage* fill(duqImage* im, int32_t width, int32_t height, uint32_t depth, int32_t channels,
               int32_t step, uint8_t* data) {
  im->tag = DUQ_IMAGE_TAG;
  im->width = width;
  im->height = height;
  im->depth = depth;
  im->channels = channels;
  im->step = step;
  im->data = data;
  return im;
}

}  // namespace

// Masks off the sign flag to get the bit count, then rounds the row up to whole 32-bit words.
// Width 5 with 3 channels of 8 bits is 120 bits, (120 + 31) >> 5 = 4 words, so 16 bytes.
int32_t duqImageStep(int32_t width, int32_t channels, uint32_t depth) {
  const int64_t bits = int64_t(width) * channels * (depth & 0x7FFFFFFFu);
  const int64_t step = ((bits + 31) >> 5) * 4;
  return step > 0x7FFFFFFF ? -1 : int32_t(step);
}

// Stores the data pointer without copying, so the caller's rows must outlive the record and be
// laid out with the step computed here.
duqImage* lomu_duqCreateImageHeader(int32_t width, int32_t height, uint32_t depth,
                                    int32_t channels, void* data, duqMemManager* manager) {
  if (badGeometry(width, height, channels)) return nullptr;
  const int32_t step = duqImageStep(width, channels, depth);
  if (step < 0) return nullptr;
  auto* im = static_cast<duqImage*>(lomu_duqAllocMem(int32_t(sizeof(duqImage)), manager));
  if (!im) return nullptr;
  return fill(im, width, height, depth, channels, step, static_cast<uint8_t*>(data));
}

duqImage* lomu_duqCreateImage(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                              duqMemManager* manager) {
  if (badGeometry(width, height, channels)) return nullptr;
  const int32_t step = duqImageStep(width, channels, depth);
  if (step < 0) return nullptr;
  // Summed in 64 bits and checked before the narrowing cast below; the limit equals the largest
  // request lomu_duqAllocMem accepts.
  const int64_t bytes = int64_t(height) * step + int64_t(sizeof(duqImage));
  if (bytes > 0x40000000) return nullptr;
  auto* im = static_cast<duqImage*>(lomu_duqAllocMem(int32_t(bytes), manager));
  if (!im) return nullptr;
  return fill(im, width, height, depth, channels, step, reinterpret_cast<uint8_t*>(im + 1));
}

duqMat* lomu_duqGetMat(const void* array, duqMat* header, int32_t* coi) {
  if (!array || !header) return nullptr;
  int32_t first;
  // Both kinds of record start with a 32-bit word, which tells them apart. A matrix is returned as
  // it is and the header stays unused.
  std::memcpy(&first, array, 4);
  if ((first & 0xFFFF0000) == DUQ_MAT_MAGIC) {
    if (coi) *coi = 0;
    auto* mat = static_cast<duqMat*>(const_cast<void*>(array));
    return mat->data ? mat : nullptr;
  }
  const auto* im = static_cast<const duqImage*>(array);
  if (first != DUQ_IMAGE_TAG || !im->data) return nullptr;
  if (coi) *coi = 0;
  // Signed depths land one entry after unsigned ones: 16 bits signed gives 4 + 1 = 5, DUQ_16S, and
  // plain 32 gives 8, DUQ_32F.
  const uint32_t index = ((im->depth & 0xFF) >> 2) + (im->depth & DUQ_DEPTH_SIGN ? 1 : 0);
  const int32_t base = index < 18 ? lomu_cvDepthToType[index] : 255;
  // For a depth or channel count without a matrix type the header comes back just as the caller
  // passed it.
  if (base == 255 || im->channels < 1 || im->channels > 4) return header;
  const int32_t type = base + (im->channels - 1) * 8;
  if ((type & 7) == 7 || im->width <= 0 || im->height <= 0) return header;
  header->data = im->data;
  header->type = DUQ_MAT_MAGIC | (type & 0x1F);
  header->rows = im->height;
  header->cols = im->width;
  header->refSlot = 0;
  // A single row needs no step, so it gets 0 and counts as continuous.
  const int64_t minStep = im->height > 1 ? int64_t(im->width) * lomu_cvPixSize[type & 0x1F] : 0;
  if (im->step == 0 || im->step == 0x7FFFFFFF) {
    header->step = int32_t(minStep);
    header->type |= DUQ_MAT_CONTINUOUS;
  } else if (im->step >= minStep) {
    header->step = im->height > 1 ? im->step : 0;
    // Continuous means no padding between rows: with 3 channels of 8 bits, width 4 gives 12 = 12,
    // but width 5 gives 15 against a step of 16.
    if (header->step == minStep) header->type |= DUQ_MAT_CONTINUOUS;
  }
  return header;
}
