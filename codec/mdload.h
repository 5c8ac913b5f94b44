// Bitmap loads: a whole picture of a stream or file into an MBITMAP of the
// caller's colour and size (pixels allocated when the caller gives none),
// the strip decoder, and the crop loads of a rectangle of a view size.
#pragma once

#include "codec/mcodecold.h"
#include "platform/mstream.h"
#include "postprocess/mppcache.h"

// Result table of the loads: 2, 4, 3, 0x1005, 0x1006, 0x1008.
extern const MRESULT g_dwLoadReturn[6];

// 1 for the raster types the loads take.
int32_t MdUtils_bSupportedFileFormat(uint32_t fileType);

// fileType 0 sniffs the header. A width or height below 1 takes the image's
// size; a bitmap without pixels gets them (and loses them again on failure).
MRESULT MdBitmapLoad(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap);
MRESULT MdBitmapLoadWithAlphaTrans(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType,
                                   MBITMAP* bitmap, int32_t opacity);
MRESULT MdBitmapLoad2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bitmap);
// Opacity 0 or 255 only.
MRESULT MdBitmapLoad2WithAlphaTrans(KOMG_HMGR mgr, const char* path, uint32_t fileType,
                                    MBITMAP* bitmap, int32_t opacity);
MRESULT MdUtilsLoad(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap);
MRESULT MdUtilsLoad2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bitmap);

// Strip decoder of a JPEG: strips of the caller's height, top to bottom.
typedef struct _tagMDDECODER {
  MCODEC* codec;
  MSTREAM* stream;
  int32_t outW, outH;
  int32_t imageW, imageH;
  MCOLORID colour;
  int32_t linesDone;
  int32_t position;
} MDDECODER;
MRESULT MdDecoder_Create(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, const int32_t* size,
                         MCOLORID colour, MDDECODER** out);
MRESULT MdDecoder_Scanlines(MDDECODER* dec, MBITMAP* strip);
MRESULT MdDecoder_Destroy(MDDECODER* dec);

// Rectangle (view coordinates, right and bottom exclusive) of the picture
// scaled to viewW x viewH, into a packed RGB bitmap. For JPEG a rectangle
// whose four coordinates are odd gets even left and right.
MRESULT MdBitmapLoadFilewithCropEx(KOMG_HMGR mgr, MSTREAM* stream, int32_t viewW, int32_t viewH,
                                   MRECT* rect, MBITMAP* bitmap);
MRESULT MdBitmapLoadFilewithCrop(KOMG_HMGR mgr, MSTREAM* stream, int32_t viewW, int32_t viewH,
                                 MRECT* rect, MBITMAP* bitmap);
MRESULT MdBitmapLoadFilewithCrop2(KOMG_HMGR mgr, const char* path, int32_t viewW, int32_t viewH,
                                  MRECT* rect, MBITMAP* bitmap);

// Stepwise load of a JPEG: Start once, DoStep *stripCount times while it
// answers 0 (a failing step releases the load), End once.
typedef struct _tagMDLOAD_CONTEXT {
  KOMG_HMGR mgr;
  MBITMAP* caller;
  MBITMAP* own;  // private copy or intermediate, owned
  MBITMAP* target;
  MCODEC* codec;
  int32_t imageW, imageH;
  int32_t mode;
  int32_t privateCopy;
  MPP_WRAPPER* wrapper;
  MPP_HANDLE* handle;
  MBITMAP* strip;  // YUV strip of 16 rows, owned
  int32_t h, v;    // chroma subsampling of the native colour
  int32_t stripHeight;
  int32_t unused;
  int32_t rowsDone;
  int32_t tables;
  uint8_t* tableBlock;
  int32_t* uTable;
  int32_t* vTable;
} MDLOAD_CONTEXT;
MRESULT MdBitmapLoadStart(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap,
                          int32_t scale, int32_t mode, MDLOAD_CONTEXT** out, int32_t* stripCount);
MRESULT MdBitmapLoadStartEx(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap,
                            int32_t scale, int32_t mode, MDLOAD_CONTEXT** out, int32_t* stripCount,
                            int32_t yuvStrips);
MRESULT MdBitmapLoadStartExWithUVOffsetTable(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType,
                                             MBITMAP* bitmap, int32_t scale, int32_t mode,
                                             MDLOAD_CONTEXT** out, int32_t* stripCount,
                                             int32_t yuvStrips, const int32_t* uTable,
                                             const int32_t* vTable);
MRESULT MdBitmapLoadDoStep(MDLOAD_CONTEXT* load);
// Hands a private copy or intermediate over to the caller's bitmap; its
// conversion's code (0 otherwise).
MRESULT MdBitmapLoadEnd(MDLOAD_CONTEXT* load);
// RGB565/BGR565 JPEG loads with a non-zero flag go stepwise through YUV
// strips; everything else is MdBitmapLoad.
MRESULT MdBitmapLoadEx(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap, int32_t flag);
MRESULT MdBitmapLoadEx2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bitmap, int32_t flag);
// chroma[k * chromaStep] += table[luma[k * lumaStep]], clamped, k < count.
MRESULT s_AdjustInLineWithTable(uint8_t* chroma, const uint8_t* luma, const int32_t* table, int32_t count,
                                int32_t width, int32_t chromaStep, int32_t lumaStep);

// Loads that keep the transparency of GIF, PNG and ICO images: transparent
// pixels show the bitmap's existing ones (16- and 24-bit targets).
MRESULT MdBitmapLoadWithTransColor(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap);
MRESULT MdBitmapLoadWithTransColor2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bitmap);

// status 1: value = rows delivered so far (strips) or the row just decoded,
// from 1 (line mode); status 2: value = a failed strip's code. A non-zero
// return or *stop ends the load.
typedef int32_t (*MDLOAD_CALLBACK)(int32_t status, int32_t value, int32_t user, int32_t* stop);
// Through the decoder object, in strips of at most 32 rows.
MRESULT MdUtilsLoadWithCallBack(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap,
                                MDLOAD_CALLBACK callback, int32_t user);
MRESULT MdUtilsLoad2WithCallBack(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bitmap,
                                 MDLOAD_CALLBACK callback, int32_t user);

// Alpha merge of MCOLORID_ARGB8888 pixels into RGB888, BGR888, RGB565 or
// BGR565: d + ((a * (s - d)) >> 8), a = 255 replaces, a = 0 keeps.
MRESULT s_MergerLine(int32_t count, uint8_t* dst, MCOLORID dstColour, const uint8_t* src, MCOLORID srcColour);
MRESULT s_MergerBuffer(int32_t width, int32_t height, uint8_t* dst, MCOLORID dstColour, int32_t dstPitch,
                       const uint8_t* src, MCOLORID srcColour, int32_t srcPitch);

// The rectangle (view coordinates, kept as given) as a new file of outType
// (JPEG at quality 90; BMP and PNG have no encoder here), decoded and
// encoded in strips of 16 rows that stay inside the rectangle.
MRESULT MdBitmapJpgFileCrop(KOMG_HMGR mgr, MSTREAM* src, int32_t viewW, int32_t viewH, MRECT* rect,
                            uint32_t outType, MSTREAM* out);
// 0x1006 / 0x1007 when the source / output cannot be opened; a failure
// leaves no output file. Not filtered.
MRESULT MdBitmapJpgFileCrop2(KOMG_HMGR mgr, const char* srcPath, int32_t viewW, int32_t viewH, MRECT* rect,
                             uint32_t outType, const char* outPath);

// Shared by the loads: pass count, line mode, the line width and count, and
// the offset of the decoded picture inside the bitmap.
MRESULT s_Decode(MCODEC* codec, int32_t passes, int32_t lineByLine, int32_t lineWidth,
                 int32_t lineCount, MBITMAP* bitmap, int32_t xOffset, int32_t yOffset);
MRESULT s_SetMBITMAP(uint8_t fill, MBITMAP* bitmap);
