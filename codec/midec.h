// Decoder object: turns a JPEG stream or a bitmap in memory into pixels of
// any colour format, size, orientation and output region, strip by strip,
// through the decoder components and a cached post-process handle.
#pragma once

#include "codec/mcodec.h"
#include "platform/mstream.h"

struct _tagMIDEC;
typedef struct _tagMIDEC MIDEC;

// Properties answered by the decoder object itself; every other id goes to
// the component.
enum : uint32_t {
  MCODEC_PROP_OUTPUT_COLOR = 3,   // 4 bytes, MCOLORID
  MCODEC_PROP_ALPHA = 4,          // 1 byte
  MCODEC_PROP_COLOR_RANGE = 5,    // 4 bytes: 0, 0x1000, 0x2000, 0x3000
  MCODEC_PROP_OUTPUT_REGION = 4106,  // __tag_rect inside the output size
  MCODEC_PROP_RESAMPLE_MODE = 4107,
  MCODEC_PROP_ROTATION = 4108,    // 0, 90, 180, 270
  MCODEC_PROP_FLIP = 4109,        // 0 none, 1 left-right, 2 top-bottom
  MCODEC_PROP_OPACITY = 6147,     // 0-255, fourth byte of 32-bit outputs
};

// fileType 2 (JPEG) or 4096 (the stream argument is then an MBITMAP*); 0
// sniffs the stream. value goes to the extended decoder as property 1.
MRESULT MIDec_Create(KOMG_HMGR mgr, void* stream, uint32_t fileType, MIDEC** dec);
MRESULT MIDec_CreateEx(KOMG_HMGR mgr, void* stream, uint32_t fileType, int32_t value,
                       const uint32_t* exclude, int32_t excludeCount, MIDEC** dec);
MRESULT MIDec_CreateWithFileName(KOMG_HMGR mgr, void* stream, const char* fileName,
                                 uint32_t fileType, MIDEC** dec);
MRESULT MIDec_CreateExWithFileName(KOMG_HMGR mgr, void* stream, const char* fileName,
                                   uint32_t fileType, int32_t value, const uint32_t* exclude,
                                   int32_t excludeCount, MIDEC** dec);
// The caller keeps the component: the decoder never destroys it.
MRESULT MIDec_CreateWithCodec(KOMG_HMGR mgr, uint32_t fileType, MCODEC_COMPONENT* comp,
                              MIDEC** dec);
MRESULT MIDec_GetProp(MIDEC* dec, uint32_t id, void* buffer, int32_t size);
MRESULT MIDec_SetProp(MIDEC* dec, uint32_t id, void* buffer, int32_t size);
// Rows [*first, *first + *count) of the output region into the caller's
// planes, whose first byte takes the strip's top-left pixel.
MRESULT MIDec_Scanlines(MIDEC* dec, uint8_t* plane[3], int32_t pitch[3], int32_t* first,
                        int32_t* count);
MRESULT MIDec_Destroy(MIDEC* dec);
