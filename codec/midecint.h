// State of the decoder object, shared by its creation/property half and its
// decoding half.
#pragma once

#include "codec/mcodecold.h"
#include "codec/midec.h"
#include "postprocess/mppcache.h"

struct MIDecSlot {
  MRECT rect;  // decoded-image coordinates it holds
  int32_t scale;  // IDCT divisor of those coordinates
  uint8_t* block;
  int32_t capacity;
  uint8_t* plane[3];
  int32_t pitch[3];
};

// Caller's record of property 4870: palette indices of wrapped decoders
// expanded into its buffer.
struct MIDecExpand {
  int32_t colour;  // MCOLORID
  int32_t count;   // pixels a line
  int32_t limit;   // lines
  int32_t pitch;
  int32_t reserved[2];
  uint8_t* buffer;
};

struct _tagMIDEC {
  KOMG_HMGR mgr;
  MMGR* mmgr;
  MCODEC_COMPONENT* comp;
  int32_t owned;
  MCOLORID native, output;
  int32_t resample;
  int32_t width, height;
  uint8_t alpha;
  uint32_t range;
  MRECT source;
  int32_t outW, outH;
  MRECT region;
  int32_t rotation, flip;
  int32_t nh, nv, nbits, nplanes;  // native colour description
  int32_t oh, ov, obits, oplanes;  // output colour description
  MRECT decoded;  // source rectangle in decoded-size coordinates
  int32_t decW, decH;
  // The frame the converter works in (decoded = output coordinates): the
  // whole picture, or for an output too long for the converter at full
  // size, a window around the region.
  MRECT ppFrame;
  int32_t orientation;
  int32_t regionCapable;
  uint32_t fileType, typeId;
  int32_t opacitySet, opacity;
  MIDecSlot slot[2];
  int32_t prevSlot, nextSlot;
  int32_t direct;  // the last call decoded straight into the caller's planes
  int32_t decodedRows;  // rows the JPEG component decoded, all calls
  // Other file types go through the older codec object.
  int32_t wrapped;
  MCODEC* old;
  uint8_t frame[32];  // last property-4869 answer
  int32_t expandOn;
  MIDecExpand expand;
};

MRESULT MIDec_Wrapper_GetProp(MIDEC* dec, uint32_t id, void* buffer, int32_t size);
MRESULT MIDec_Wrapper_SetProp(MIDEC* dec, uint32_t id, void* buffer, int32_t size);
MRESULT MIDecWrappedScanlines(MIDEC* dec, uint8_t* plane[3], int32_t pitch[3], int32_t* first,
                              int32_t* count);

// Orientation code 0-7 of rotation and flip; codes 3, 5, 6, 7 transpose.
int32_t MIDecOrientation(int32_t rotation, int32_t flip);
inline bool MIDecTransposes(int32_t code) { return code == 3 || code == 5 || code == 6 || code == 7; }
