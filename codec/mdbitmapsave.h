// Write side of the file layer: one-call savers of a bitmap into a stream
// or a file, the strip encoder (one caller, strips top to bottom), the band
// encoder (bands encoded apart, possibly on several threads, then joined),
// and a raw BMP writer.
#pragma once

#include "codec/mcodecenc.h"

// Codes the savers may return besides 0; any other becomes the first.
extern const MRESULT g_dwSaveReturn[5];

// Encodes the whole bitmap as fileType (JPEG is the only type with an
// encoder here) at quality 0-100 (below 3 counts as 3); fileColour chooses
// the file's chroma layout. 0, 2, 3, 4 or 0x1007 (the stream refused bytes).
MRESULT MdBitmapSaveEx(KOMG_HMGR mgr, MSTREAM* out, uint32_t fileType, MBITMAP* bmp,
                       int32_t quality, MCOLORID fileColour);
// Quality 90 and the bitmap's own colour.
MRESULT MdBitmapSave(KOMG_HMGR mgr, MSTREAM* out, uint32_t fileType, MBITMAP* bmp);
// The same into a file; a failed save leaves no file behind. 0x1007 when
// the file cannot be written.
MRESULT MdBitmapSave2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bmp);
MRESULT MdBitmapSaveEx2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bmp,
                        int32_t quality, MCOLORID fileColour);

// 1 when the bitmap passes MdBitmapCheck and its pitches are positive.
MBool MdUtilsBitmapRowsFit(const MBITMAP* bmp);

// A file written in place of path. Begin makes a new file beside path's
// target (a link's target; O_EXCL, the old file's permissions, refused
// with 0x1007 when they cannot be set and the new file's would be wider) and opens a
// stream over it; End closes the stream and, when rc is 0 and every byte
// reached the disk, renames the new file over the target, else removes it,
// so path keeps what it held. A device or pipe at path is written in place.
// Begin: 0, 0x1007 when no file can be made there, 0x1008 for a path too
// long. End: rc, or 0x1007 when closing, syncing or renaming failed.
typedef struct _tagMD_SAFE_FILE {
  MSTREAM* stream;
  int32_t fd;
  int32_t direct;
  int32_t fresh;  // no file had the target's name: the usual mode when put in place
  char target[1024];
  char temp[1040];
} MD_SAFE_FILE;
MRESULT MdUtilsSafeFileBegin(const char* path, MD_SAFE_FILE* f);
MRESULT MdUtilsSafeFileEnd(MD_SAFE_FILE* f, MRESULT rc);
// Writes n bytes to the stream in pieces it takes (under 1 GiB a call);
// 1 when every byte went in.
MBool MdUtilsStreamWriteAll(MSTREAM* s, const void* data, int64_t n);

// Strip encoder: JPEG at quality 85 from strips of colour, top to bottom.
typedef struct _tagMDENCODER {
  MCODEC* codec;
  int32_t width, height;
  MCOLORID colour;
  int32_t linesDone;
} MDENCODER;

typedef struct _tagMDENCODER_SIZE {
  int32_t width, height;
} MDENCODER_SIZE;

MRESULT MdEncoder_Create(KOMG_HMGR mgr, MSTREAM* out, uint32_t fileType,
                         const MDENCODER_SIZE* size, MCOLORID colour, MDENCODER** encoder);
// The strip's rows are the next rows of the image; every strip but the last
// has a multiple of 16 rows. Not filtered.
MRESULT MdEncoder_Scanlines(MDENCODER* encoder, MBITMAP* strip);
MRESULT MdEncoder_Destroy(MDENCODER* encoder);

// Band encoder: each band of consecutive rows goes to a stream of its own,
// ending with EOI and a state trailer; the bands are joined afterwards.
typedef struct _tagMDMT_ENCODER {
  int32_t width, height;
  int32_t quality;  // at least 3
} MDMT_ENCODER;

MRESULT MdMultiThread_CreateEncoder(int32_t width, int32_t height, uint32_t fileType,
                                    int32_t quality, MDMT_ENCODER** encoder);
// Rows [*first, *first + *count) of the whole image into band; *count gets
// the rows taken.
MRESULT MdMultiThread_Encode(KOMG_HMGR mgr, MDMT_ENCODER* encoder, MSTREAM* band, MBITMAP* bmp,
                             const int32_t* first, int32_t* count);
// Writes the first band, or the two joined into one JPEG, to out. Not
// filtered: 0x1007 for a band without its trailer.
MRESULT MdMultiThread_AttachStream(MDMT_ENCODER* encoder, MSTREAM* out, MSTREAM* first,
                                   MSTREAM* second);
MRESULT MdMultiThread_DestoryEncoder(MDMT_ENCODER* encoder);

// Raw rows as a BMP file with a 40-byte header (bottom row first for a
// positive height): 16 bits as 5-6-5 bit fields, 8 bits with a grey table,
// 1 bit with a black-and-white table. 1 after writing, 0 on failure (no
// file is left then).
int32_t MdUtilsSaveAsBmp(const char* path, const void* pixels, int32_t width, int32_t height,
                         int32_t bits);
