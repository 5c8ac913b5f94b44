// Encoder object: a thin record around the older codec object that speaks
// new-form colour ids (MCOLORID) to its caller.
#pragma once

#include "codec/mcodecenc.h"
#include "codec/midec.h"

typedef struct _tagMIENC {
  KOMG_HMGR mgr;
  MHandle memContext;
  MSTREAM* stream;
  uint32_t fileType;
  int32_t width, height;
  MCOLORID inputColour;      // the colour the encoder takes, with range bits
  MCOLORID requestedColour;  // the colour of the caller's lines
  int32_t quality;           // what the encoder encodes with
  const void* header;
  int32_t headerLength;
  uint32_t range;
  MCODEC* codec;
} MIENC;

// Encoder of fileType into stream for lines of colour. The results of the
// older codec object pass unchanged: 2 for a zero size, 3 for a type
// without a codec subtype, 0x80000 without an encoder component.
MRESULT MIEnc_Create(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, int32_t width,
                     int32_t height, MCOLORID colour, MIENC** encoder);
// Never creates anything: 3.
MRESULT MIEnc_CreateEx(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, int32_t width,
                       int32_t height, MCOLORID colour, const void* options, MIENC** encoder);
MRESULT MIEnc_SetProp(MIENC* encoder, uint32_t id, void* buffer, int32_t size);
MRESULT MIEnc_GetProp(MIENC* encoder, uint32_t id, void* buffer, int32_t size);
MRESULT MIEnc_Scanlines(MIENC* encoder, uint8_t* plane[3], int32_t pitch[3], int32_t* lineCount);
// Finishes the stream; 2 for null, else the older object's destroy result.
MRESULT MIEnc_Destroy(MIENC* encoder);
