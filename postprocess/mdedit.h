// Bitmap edit entry points over the post-processor: the utilities the codec
// framework uses (result filtering, rectangle checks, stream copy, colour
// IDs, parameter set-up). The crop/rotate/resample and fill functions build
// on mode-256 handles of the cache and follow with the generators.
#pragma once

#include "platform/mstream.h"
#include "platform/mtypes.h"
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
