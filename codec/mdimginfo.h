// Image header sniffing: file type, picture size, JPEG frame kind and bits
// per pixel read from the first bytes of a stream without a decoder, and the
// file-type guess from a file name. Every function restores the stream
// position it found.
#pragma once

#include "platform/komg.h"
#include "platform/mstream.h"
#include "platform/mtypes.h"

// JPEG frame kinds of the encoding output.
constexpr int32_t MDIMG_ENCODING_OTHER = 1;
constexpr int32_t MDIMG_ENCODING_BASELINE = 4;
constexpr int32_t MDIMG_ENCODING_PROGRESSIVE = 5;

typedef struct _tagMDIMG_FILE_INFO {
  int32_t fileType;
  int32_t kind;  // GIF: 2 one frame, 3 several; other types the encoding
  int32_t width;
  int32_t height;
  int32_t bits;
} MDIMG_FILE_INFO;

// Outputs optional. size = {width, height}; encoding is written for JPEG
// only (cleared on entry). 3 for an unrecognised or unsupported header,
// 0x1005 for a failed seek, 0x1006 for a short read, 2 for a null stream.
MRESULT MdUtilsGetImgInfoEx(MSTREAM* stream, int32_t* type, int32_t* size, int32_t* encoding,
                            int32_t* bits);
MRESULT MdUtilsGetImgInfo(MSTREAM* stream, int32_t* type, int32_t* size, int32_t* bits);
// The same for the JPEG thumbnail in the Exif block (IFD1); 2 when the walk
// to it fails. The type stays that of the main file.
MRESULT MdUtilsGetThumbImgInfoEx(MSTREAM* stream, int32_t* type, int32_t* size, int32_t* encoding,
                                 int32_t* bits);

// Type only, filtered (an unrecognised header gives 2). mgr is not used.
MRESULT MdGetImgFileFormat(KOMG_HMGR mgr, MSTREAM* stream, int32_t* type);

// Sniffer plus, for GIF with a kind output, the frame count (kind 2 or 3).
MRESULT MImgGetFileInfo(KOMG_HMGR mgr, MSTREAM* stream, int32_t* type, int32_t* size, int32_t* kind,
                        int32_t* bits);
// A WBMP guess is dropped (3) when the name has an extension other than
// ".wbmp".
MRESULT MImgGetFileInfoWithFileName(KOMG_HMGR mgr, MSTREAM* stream, const char* fileName,
                                    int32_t* type, int32_t* size, int32_t* kind, int32_t* bits);
MRESULT MdUtilsImgGetFileInfo(KOMG_HMGR mgr, MSTREAM* stream, int32_t* type, int32_t* size,
                              int32_t* kind, int32_t* bits);
// Record form, filtered through 2, 4, 3, 0x1005, 0x1006.
MRESULT MdGetImgFileInfo(KOMG_HMGR mgr, MSTREAM* stream, MDIMG_FILE_INFO* info);
// *result 1 when the picture may hold transparent pixels: 32 bits per pixel
// and icons always, PNG and GIF as their decoder says (transparency chunk,
// the first frame's flag), everything else 0. 2 for a null argument, the
// sniffer's code, or the decoder's (MRC_NO_COMPONENT when none is
// registered for the type; the result then stays 0). Unfiltered; the
// stream position is restored.
MRESULT MdUtilsImgIsTransparent(KOMG_HMGR mgr, MSTREAM* stream, int32_t* result);

// Type by extension (last "." not counting the first character); 0 when
// none matches.
uint32_t MdUtilsGetFileType(const char* fileName);

