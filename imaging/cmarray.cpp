// Matrix and image headers, their tables and the aligned allocator.
#include "imaging/cmarray.h"

#include <cstdint>
#include <cstring>

// The raw block address is kept in the 32-bit word before an aligned block.
static_assert(sizeof(void*) == 4, "the aligned allocator keeps 32-bit addresses");

// Bytes per pixel, indexed by the low five bits of a type: eight entries per channel count, from
// one channel to four. Type 21 is entry 5 of the three-channel group, 12 bytes. The last entry of
// a group is 0, which ZELKcmCreateMatHeader refuses.
const int32_t ZELK_icmPixSize[32] = {
    1, 1, 2, 2, 4,  4,  8,  0,  2, 2, 4, 4, 8,  8,  16, 0,
    3, 3, 6, 6, 12, 12, 24, 0, 4, 4, 8, 8, 16, 16, 32, 0,
};

const int8_t ZELK_icmDepthToType[18] = {
    -1, -1, 0, 1, 2, 3, -1, -1, 5, 4, -1, -1, -1, -1, -1, -1, 6, -1,
};

const int32_t ZELKkerX[3] = {-16384, 0, 16384};
const int32_t ZELKkerY[3] = {1536, 5120, 1536};

static constexpr std::array<int32_t, 256> s_fpTab() {
  std::array<int32_t, 256> t{};
  for (int32_t i = 0; i < 256; ++i) t[i] = i * 16384;
  return t;
}
// Built from a constant expression, so it is filled before static constructors run. The largest
// entry, 255 * 16384 = 4177920, fits easily in 32 bits.
const std::array<int32_t, 256> ZELK_icm8x32fpTab = s_fpTab();

// The length limit also keeps length + extra from wrapping in 32 bits. A length of 0 still asks
// for 36 bytes, so an empty image gets a non-null block.
void* ZELKcmAlloc(MHandle context, uint32_t length) {
  if (length > 0x40000000u) return nullptr;
  // Aligning moves the start by up to 36 bytes, so a smaller extra would let the block run past
  // the raw end.
  const uint32_t extra = length < 4096 ? 36 : 68;
  uint8_t* raw = static_cast<uint8_t*>(MMemAlloc(context, length + extra));
  if (!raw) return nullptr;
  // 5 to 36 bytes past the raw start: room for the raw address word.
  uint8_t* p = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(raw) + 36) & ~static_cast<uintptr_t>(31));
  // ZELKcmFree finds the raw block through this word, so it must be given pointers from this
  // allocator, and nothing may overwrite the four bytes before the block.
  std::memcpy(p - 4, &raw, 4);
  return p;
}

void ZELKcmFree(MHandle context, void** pointer) {
  if (!pointer || !*pointer) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(*pointer) - 4, 4);
  *pointer = nullptr;
  MMemFree(context, raw);
}

// A typed pointer's address does not convert to void**, so the value goes through a local and the
// caller's pointer is cleared here.
template <class T>
static void s_free(MHandle context, T*& p) {
  void* v = p;
  p = nullptr;
  ZELKcmFree(context, &v);
}

// Wraps the caller's memory without owning it: with a null refCount, cmDecRefData forgets the data
// and frees nothing. The step checks come after the first fields are written, so go by the
// returned pointer, not by the header's contents.
cmMat* ZELKcmInitMatHeader(cmMat* mat, int32_t rows, int32_t cols, int32_t type,
                           void* data, int32_t step) {
  if (!mat || rows <= 0 || cols <= 0) return nullptr;
  type &= 31;
  mat->rows = rows;
  mat->cols = cols;
  mat->data = static_cast<uint8_t*>(data);
  mat->refCount = nullptr;
  mat->type = CM_MAT_MAGIC | type;
  const int64_t minStep64 = rows == 1 ? 0 : int64_t{cols} * ZELK_icmPixSize[type];
  if (minStep64 > INT32_MAX) return nullptr;  // a row larger than any block
  const int32_t minStep = static_cast<int32_t>(minStep64);
  // Both values mean that no step was given, and the rows are taken as packed.
  if (step == 0 || step == 0x7FFFFFFF) {
    mat->step = minStep;
    mat->type |= CM_MAT_CONTINUOUS;
    return mat;
  }
  // For 100 columns of 3 bytes the minimum is 300: 299 is refused, 300 is continuous, and 304 is
  // kept as padded rows. A single row has minimum 0 and stores step 0, so it counts as continuous.
  if (step < minStep) return nullptr;
  mat->step = rows == 1 ? 0 : step;
  if (mat->step == minStep) mat->type |= CM_MAT_CONTINUOUS;
  return mat;
}

cmSize ZELKcmGetSize(const cmArr* array) {
  if (cmIsMat(array)) {
    const cmMat* m = static_cast<const cmMat*>(array);
    return {m->cols, m->rows};
  }
  if (cmIsImage(array)) {
    const cmImage* im = static_cast<const cmImage*>(array);
    return {im->width, im->height};
  }
  return {0, 0};
}

// A matrix comes back as itself and storage stays unused. For an image, storage becomes a header
// over the same pixels, so it is good only as long as the image's data is.
cmMat* ZELKcmGetMat(cmArr* array, cmMat* storage) {
  if (!array || !storage) return nullptr;
  if (cmIsMat(array)) return static_cast<cmMat*>(array);
  if (!cmIsImage(array)) return nullptr;
  const cmImage* im = static_cast<const cmImage*>(array);
  // Bits per channel over four, plus one for the top bit: depth 8 gives entry 2, code 0; with the
  // top bit set, entry 3, code 1. Larger depths can index past the table, hence the test below.
  const uint32_t index = ((im->depth & 0xFF) >> 2) + (im->depth >> 31);
  if (index >= sizeof ZELK_icmDepthToType) return nullptr;
  const int32_t depthCode = ZELK_icmDepthToType[index];
  // A type code holds at most four channels.
  if (depthCode < 0 || im->channels < 1 || im->channels > 4) return nullptr;
  return ZELKcmInitMatHeader(storage, im->height, im->width,
                             cmMakeType(depthCode, im->channels), im->data, im->rowStep);
}

static bool s_depthAccepted(uint32_t depth) {
  switch (depth) {
    case CM_DEPTH_1U: case CM_DEPTH_8U: case CM_DEPTH_16U: case CM_DEPTH_32:
    case CM_DEPTH_8S: case CM_DEPTH_16S: case CM_DEPTH_32S:
      return true;
    default:
      return false;
  }
}

cmImage* ZELKcmInitImageHeader(cmImage* image, cmSize size, uint32_t depth,
                               int32_t channels, int32_t origin, int32_t alignment) {
  if (!image) return nullptr;
  std::memset(image, 0, sizeof *image);
  // Set before the checks, so a refused header holds zeros and this tag.
  image->tag = CM_IMAGE_TAG;
  if (size.width < 0 || size.height < 0 || !s_depthAccepted(depth) || channels < 0 ||
      (alignment != 4 && alignment != 8))
    return nullptr;
  if (channels < 1) channels = 1;
  const uint64_t bits = uint64_t(uint32_t(size.width)) * uint32_t(channels) * (depth & 0x7FFFFFFF);
  const uint64_t a = uint32_t(alignment);
  // Rounds up to whole bytes, then to the alignment, which must be a power of two for the mask: 5
  // pixels of 3 channels at 8 bits are 120 bits, 15 bytes, step 16 at alignment 4.
  const uint64_t rowStep = (((bits + 7) >> 3) + a - 1) & ~(a - 1);
  const uint64_t imageSize = rowStep * uint32_t(size.height);
  if (imageSize > INT32_MAX || rowStep > INT32_MAX) return nullptr;  // no block that large
  image->width = size.width;
  image->height = size.height;
  image->origin = static_cast<uint32_t>(origin);
  image->channels = channels;
  image->depth = depth;
  image->rowStep = static_cast<int32_t>(rowStep);
  image->imageSize = static_cast<int32_t>(imageSize);
  return image;
}

cmImage* ZELKcmCreateImageHeader(MHandle context, cmSize size, uint32_t depth,
                                 int32_t channels) {
  cmImage* image = static_cast<cmImage*>(ZELKcmAlloc(context, sizeof(cmImage)));
  if (!image) return nullptr;
  if (!ZELKcmInitImageHeader(image, size, depth, channels, 0, 4)) {
    s_free(context, image);
    return nullptr;
  }
  return image;
}

cmMat* ZELKcmCreateMatHeader(MHandle context, int32_t rows, int32_t cols, int32_t type) {
  if (rows <= 0 || cols <= 0) return nullptr;
  type &= 31;
  const int64_t rowBytes = int64_t{cols} * ZELK_icmPixSize[type];
  if (rowBytes <= 0 || rowBytes > INT32_MAX) return nullptr;
  cmMat* mat = static_cast<cmMat*>(ZELKcmAlloc(context, sizeof(cmMat)));
  if (!mat) return nullptr;
  mat->type = type | CM_MAT_MAGIC | CM_MAT_CONTINUOUS;
  // A single row stores step 0; ZELKcmCreateData works its length out again from the columns.
  mat->step = rows == 1 ? 0 : static_cast<int32_t>(rowBytes);
  mat->refCount = nullptr;
  mat->data = nullptr;
  mat->rows = rows;
  mat->cols = cols;
  return mat;
}

int32_t ZELKcmCreateData(MHandle context, cmArr* array) {
  if (cmIsMat(array)) {
    cmMat* m = static_cast<cmMat*>(array);
    // A matrix that already has data is refused, since replacing the pointer would lose the old
    // block.
    if (m->data || m->rows < 0 || m->cols < 0 || m->step < 0) return CM_STS_BAD_ARG;
    const int64_t step = m->step ? m->step : int64_t{m->cols} * ZELK_icmPixSize[m->type & 31];
    const int64_t bytes = int64_t{m->rows} * step + 36;
    if (bytes > 0x40000000) return CM_STS_NULL;  // beyond what the allocator serves
    uint8_t* block = static_cast<uint8_t*>(ZELKcmAlloc(context, static_cast<uint32_t>(bytes)));
    if (!block) return CM_STS_NULL;
    m->refCount = reinterpret_cast<int32_t*>(block);
    *m->refCount = 1;
    // The count sits in the block's first word and the data 32 bytes on, which keeps the 32-byte
    // alignment. The count's address is therefore also the address to free.
    m->data = block + 32;
    return CM_STS_OK;
  }
  if (cmIsImage(array)) {
    cmImage* im = static_cast<cmImage*>(array);
    if (im->data || im->imageSize < 0) return CM_STS_BAD_ARG;
    uint8_t* block = static_cast<uint8_t*>(ZELKcmAlloc(context, uint32_t(im->imageSize)));
    if (!block) return CM_STS_NULL;
    // An image has no count: its data pointer is the block itself, and dataOrigin is a second name
    // for it that is not freed separately.
    im->data = block;
    im->dataOrigin = block;
    return CM_STS_OK;
  }
  return CM_STS_BAD_ARG;
}

cmImage* ZELKcmCreateImage(MHandle context, cmSize size, uint32_t depth, int32_t channels) {
  cmImage* image = ZELKcmCreateImageHeader(context, size, depth, channels);
  // The release clears the local pointer, so a failure returns null with the header freed.
  if (image && ZELKcmCreateData(context, image) != CM_STS_OK) ZELKcmReleaseImage(context, &image);
  return image;
}

cmMat* ZELKcmCreateMat(MHandle context, int32_t rows, int32_t cols, int32_t type) {
  cmMat* mat = ZELKcmCreateMatHeader(context, rows, cols, type);
  if (mat && ZELKcmCreateData(context, mat) != CM_STS_OK) ZELKcmReleaseMat(context, &mat);
  return mat;
}

void cmDecRefData(MHandle context, cmMat* mat) {
  if (!cmIsMat(mat) || !mat->data) return;
  mat->data = nullptr;
  // The block goes when the last reference does. The decrement is not atomic, so headers sharing a
  // block must not be released from two threads at once.
  if (mat->refCount && --*mat->refCount == 0) {
    void* block = mat->refCount;
    ZELKcmFree(context, &block);
  }
  mat->refCount = nullptr;
}

// The header keeps its size and type, so ZELKcmCreateData can be called on it again.
void ZELKcmReleaseData(MHandle context, cmArr* array) {
  if (cmIsMat(array)) {
    cmDecRefData(context, static_cast<cmMat*>(array));
  } else if (cmIsImage(array)) {
    cmImage* im = static_cast<cmImage*>(array);
    s_free(context, im->data);
    im->dataOrigin = nullptr;
  }
}

// Leaves the pixels alone, which suits an image whose data belongs to someone else;
// ZELKcmReleaseImage would pass that pointer to ZELKcmFree.
void ZELKcmReleaseImageHeader(MHandle context, cmImage** image) {
  if (!image || !*image) return;
  s_free(context, *image);
}

void ZELKcmReleaseImage(MHandle context, cmImage** image) {
  if (!image || !*image) return;
  cmImage* im = *image;
  *image = nullptr;
  // The data goes first because its pointer is stored in the header freed next.
  ZELKcmReleaseData(context, im);
  s_free(context, im);
}

// The header itself is freed too, so it must come from ZELKcmCreateMatHeader or ZELKcmCreateMat,
// not be a local filled by ZELKcmInitMatHeader.
void ZELKcmReleaseMat(MHandle context, cmMat** mat) {
  if (!mat || !cmIsMat(*mat)) return;
  cmMat* m = *mat;
  *mat = nullptr;
  cmDecRefData(context, m);
  s_free(context, m);
}
