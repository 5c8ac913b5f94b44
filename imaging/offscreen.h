// Off-screen images: a pixel-format code, a size and up to four planes with
// their row pitches, plus creation, copies, crops and clones of such images.
#pragma once

#include "platform/mtypes.h"

typedef struct __tag_PIXB_OFFSCREEN {
  uint32_t format;   // pixel-format code (PIXB_FORMAT_*)
  int32_t width;     // pixels
  int32_t height;    // rows of plane 0
  uint8_t* plane[4];
  int32_t pitch[4];  // bytes from one row of a plane to the next
} PIXB_OFFSCREEN, *PPIXB_OFFSCREEN;

// Bits 8 to 15 name the family, the low byte the variant.
constexpr uint32_t PIXB_FORMAT_B8G8R8 = 0x201;          // refused by this module
constexpr uint32_t PIXB_FORMAT_YCBYCR = 0x501;          // packed 4:2:2, Y Cb Y Cr
constexpr uint32_t PIXB_FORMAT_YCBCR420_P = 0x601;      // planar 4:2:0
constexpr uint32_t PIXB_FORMAT_YCBCR422_P = 0x603;      // planar 4:2:2
constexpr uint32_t PIXB_FORMAT_YCBCR444_P = 0x604;      // planar 4:4:4
constexpr uint32_t PIXB_FORMAT_GRAY = 0x701;
constexpr uint32_t PIXB_FORMAT_YCBCR420_YPUV = 0x801;   // luma + Cb Cr pairs, 4:2:0
constexpr uint32_t PIXB_FORMAT_YCBCR420_YPVU = 0x802;   // luma + Cr Cb pairs, 4:2:0
constexpr uint32_t PIXB_FORMAT_YCBCR422_YPUV = 0x803;   // luma + chroma pairs, 4:2:2

// 1 when plane `index` of `format` holds height / 2 rows.
int32_t isHalfHeight(uint32_t format, int32_t index);

// Chroma samples of a layout as this module lays it out: 4:2:0 has
// width / 2 by height / 2 samples, 4:2:2 width / 2 by height (planar Cb and
// Cr, interleaved pairs, packed macropixels), 4:4:4 one a pixel, all
// truncating. An odd last column or row has no sample of its own: the
// toolkit reads the nearest sample for such a pixel and writes none.
struct PIXB_CHROMA {
  int32_t cols;    // samples in a row; 0 (and rows 0) when there are none
  int32_t rows;    // rows of samples
  int32_t xShift;  // luma column x has sample x >> xShift, row y sample row
  int32_t yShift;  // y >> yShift
  // Byte of sample column c in its row: c (planar), 2c (interleaved pair,
  // first byte), 4c + 1 (packed macropixel, first chroma byte).
  int32_t bytesPerSample, firstByte;

  // The pixel has a sample of its own inside the planes.
  bool has(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && (x >> xShift) < cols && (y >> yShift) < rows;
  }
  // Nearest sample column and row of a pixel (cols and rows above 0).
  int32_t col(int32_t x) const {
    const int32_t c = (x < 0 ? 0 : x) >> xShift;
    return c < cols ? c : cols - 1;
  }
  int32_t row(int32_t y) const {
    const int32_t r = (y < 0 ? 0 : y) >> yShift;
    return r < rows ? r : rows - 1;
  }
  // Byte offset of sample column c in its row.
  int32_t byteOf(int32_t c) const { return c * bytesPerSample + firstByte; }
};

// The chroma grid of `format` at width x height; cols and rows 0 for grey,
// packed RGB and codes this module refuses.
PIXB_CHROMA ZELKChromaOf(uint32_t format, int32_t width, int32_t height);

// Bytes of an image whose every pitch is rounded up to a multiple of
// `alignment`; -1 for a negative size, an alignment below 1 or a size that
// does not fit in 31 bits.
int32_t GetImageDataSize(int32_t width, int32_t height, uint32_t format,
                         int32_t alignment);

// The pitch alignment the image was laid out with: 4, else the first of
// 1, 2, 4 ... 128 that explains its pitches; 4 when none does.
int32_t ZELKGetAlignBytes(const PIXB_OFFSCREEN* image);

// Writes format, size and the 4-byte-aligned pitches; rows[3] receives the
// row count of each plane. Plane pointers are not touched.
MRESULT SetImageHeaderReturnHeight(PIXB_OFFSCREEN* image, int32_t width,
                                   int32_t height, uint32_t format,
                                   int32_t rows[3]);
MRESULT GetImageHeader(const PIXB_OFFSCREEN* image, int32_t rows[3],
                       int32_t spare[3], int32_t* planeCount);
MRESULT ZELKSetImage_XEL(PIXB_OFFSCREEN* image, int32_t width, int32_t height,
                         uint32_t format, uint8_t* const planes[],
                         const int32_t pitches[]);

// One record and one pixel block from `context`; *out is NULL on failure.
MRESULT ZELKCreateImage_XEL(PIXB_OFFSCREEN** out, int32_t width, int32_t height,
                            uint32_t format, MHandle context);
// Pitches rounded up to `alignment` (1 to 128); width and height made even
// except for grey and planar 4:4:4. NULL on failure.
PIXB_OFFSCREEN* ZELKCreateImageYUV(MHandle context, int32_t width,
                                   int32_t height, uint32_t format,
                                   int32_t alignment);
void ZELKFreeImage_XEL(PIXB_OFFSCREEN** image, MHandle context);
void ZELKFreeImageData_XEL(PIXB_OFFSCREEN* image, MHandle context);

// Rectangles are exclusive; NULL means the whole image. The even copy
// expects even origins for subsampled layouts, the odd copy takes any.
MRESULT ZELKCopyImageROI_XEL(PIXB_OFFSCREEN* dst, const MRECT* dstRect,
                             const PIXB_OFFSCREEN* src, const MRECT* srcRect);
MRESULT ZELKCopyImageROIOddRect_XEL(PIXB_OFFSCREEN* dst, const MRECT* dstRect,
                                    const PIXB_OFFSCREEN* src,
                                    const MRECT* srcRect);
MRESULT ZELKCopyImage_XEL(PIXB_OFFSCREEN* dst, const PIXB_OFFSCREEN* src);
MRESULT ZELKCloneImage_XEL(PIXB_OFFSCREEN** out, const PIXB_OFFSCREEN* src,
                           MHandle context);
MRESULT ZELKCloneImageROI_XEL(PIXB_OFFSCREEN** out, const PIXB_OFFSCREEN* src,
                              const MRECT* rect, MHandle context);
// Moves the rect to the start of the image's own planes and rewrites the
// header for the rect's size (4-byte-aligned pitches).
MRESULT ZELKCropImage_XEL(PIXB_OFFSCREEN* image, const MRECT* rect);
