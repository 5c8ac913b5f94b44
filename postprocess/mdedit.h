// Bitmap edit entry points over the post-processor: the utilities the codec
// framework uses (result filtering, rectangle checks, stream copy, colour
// IDs, parameter set-up). The crop/rotate/resample and fill functions build
// on mode-256 handles of the cache and follow with the generators.
#pragma once

#include "platform/mstream.h"
#include "platform/mtypes.h"
#include "platform/komg.h"
#include "postprocess/mpp.h"

// Codes the resample and fill functions may return besides 0.
extern const MRESULT g_dwResampleReturn[3];
extern const MRESULT g_dwFillColorReturn[3];

// 0 stays 0; a code among the first count entries of list is kept; any
// other code becomes list[0].
MRESULT MdUtilConvertErrorCode(MRESULT code, const MRESULT* list, int32_t count);
// 1 when the rectangle is non-empty and inside width x height.
MBool MdUtilIsRectValid(const MRECT* rect, int32_t width, int32_t height);
// Mirrors the rectangle's rows within height.
void MdUtilFlipUpDownRect(int32_t height, MRECT* rect);
// Copies the whole source stream (from its start) into dst (null: read
// only). 0; 4 when the buffer cannot be allocated; MRC_SEEK_FAILED,
// MRC_READ_FAILED (short read) or MRC_WRITE_FAILED (short write); 2 for a
// null source.
MRESULT MdUtilCopyStream(MSTREAM* src, MSTREAM* dst);
uint32_t MdUtilPixelFormatNew2Old(MCOLORID id);
// Copies the ID and clears the flag, except for MCOLORID_ARGB8888, which
// leaves both outputs unchanged.
void s_ChangeColorFormat(MCOLORID id, MCOLORID* pOut, int32_t* pFlag);
// Formats and a mode-256 parameter block (word 0 = 2) for converting the
// rectangle of src into that of dst (null: the whole bitmap). 2 for null
// arguments or heights that are zero or differ in sign.
MRESULT MdUtilInitPPPara(const MBITMAP* src, const MBITMAP* dst, const MRECT* srcRect, const MRECT* dstRect,
                         MPP_PARAM* param, MPP_FORMAT* srcFmt, MPP_FORMAT* dstFmt);
// 62 x 20; 2 for a null output.
MRESULT MdUtilsGetLogoSize(int32_t* pWidth, int32_t* pHeight);
// 0 for the 16- and 24-bit RGB IDs the mark supports, 3 otherwise.
MRESULT MdUtilAddLogoEx(MCOLORID id);

// Crop, rotation (degrees 0, 90, 180, 270) and mirroring (bit 0 left-right,
// bit 1 up-down) of srcRect of src into dstRect of dst, resampled to fit;
// rectangles exclusive at right and bottom. 0, 2 (null or bad argument,
// a descriptor that fails MdBitmapCheck, a packed 4:2:2 rectangle with an
// odd left edge), 3 (empty bitmap, unsupported pair) or 4.
MRESULT MdBitmapCropRotFlipResample(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect,
                                    const MRECT* dstRect, int32_t degrees, int32_t mirror);
// As above with error diffusion into 16-bit RGB when dither is non-zero.
MRESULT MdBitmapCropRotFlipResampleEx_Dither(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect,
                                             const MRECT* dstRect, int32_t degrees, int32_t mirror,
                                             int32_t dither);
// As MdBitmapCropRotFlipResample, but with dither non-zero and a 16-bit RGB
// destination the result is dithered: planar BT.601 sources unturned and
// with rectangles of one bottom convert directly; others are first cropped,
// turned and scaled into a planar intermediate (the source's layout, or
// full-range I420) of the destination rectangle's size. Pixels outside
// dstRect keep their values.
MRESULT MdBitmapCropRotFlipResampleEx(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect,
                                      const MRECT* dstRect, int32_t degrees, int32_t mirror, int32_t dither);
MRESULT MdBitmapFlip(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, int32_t mirror);
MRESULT MdBitmapRotate(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, int32_t degrees);
// srcRect into {0, 0, its width, its height} of dst.
MRESULT MdBitmapCrop(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect);
MRESULT MdBitmapResample(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst);
MRESULT MdBitmapCropResample(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect,
                             const MRECT* dstRect);
// 3 unless both bitmaps have the same size.
MRESULT MdBitmapColorConvert(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst);

// Whole into whole through MdBitmapCropRotFlipResampleEx.
MRESULT MdBitmapResampleEx(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, int32_t dither);
// 3 unless both bitmaps have the same size.
MRESULT MdBitmapColorConvertEx(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, int32_t dither);

// Fills rect (clamped to the bitmap) with colour (red bits 0-7, green 8-15,
// blue 16-23) at opacity 0..100, weighted per pixel by 255 - mask value
// where a GRAY8 mask covers the pixel. 0, 2, 3 or 4.
MRESULT MdBitmapFillColor(KOMG_HMGR mgr, MBITMAP* bmp, uint32_t colour, const MRECT* rect, const MBITMAP* mask,
                          int32_t opacity);
// One colour to BT.601 YUV, video range and full range.
MRESULT MdUtilRGB2YUV(KOMG_HMGR mgr, uint8_t r, uint8_t g, uint8_t b, uint8_t* pY, uint8_t* pU, uint8_t* pV);
MRESULT MdUtilRGB2YUV_YCbCr(KOMG_HMGR mgr, uint8_t r, uint8_t g, uint8_t b, uint8_t* pY, uint8_t* pU,
                            uint8_t* pV);

// Mask of an RGB888 bitmap keyed on two colours (red bits 0-7, green 8-15,
// blue 16-23): colourB gives 255, colourA 0, other pixels a ramp on the
// first of blue, green, red in which the colours differ. 0; 2 for null
// arguments, different sizes, colours equal in their 24 bits or a bad
// descriptor; 3 for other colour IDs.
MRESULT MdGetMaskBuffer(const MBITMAP* rgb, uint32_t colourA, uint32_t colourB, MBITMAP* mask);
// Stamps the 60 x 18 mark at (x, y), clamped into [0, width - 62] x
// [0, height - 20], into a 16-, 24- or 32-bit RGB bitmap of at least 63 x 21
// pixels. 0; 2 for null, a smaller bitmap or a bad descriptor; 3 for other
// colour IDs.
MRESULT MdUtilsAddLogo(MBITMAP* bmp, int32_t x, int32_t y);
