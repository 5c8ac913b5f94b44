// State of the decoder object, shared by its creation/property half and its
// decoding half.
#pragma once

#include "codec/midec.h"
#include "postprocess/mppcache.h"

struct MIDecSlot {
  MRECT rect;  // decoded-image coordinates it holds
  uint8_t* block;
  int32_t capacity;
  uint8_t* plane[3];
  int32_t pitch[3];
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
  int32_t orientation;
  int32_t regionCapable;
  uint32_t fileType, typeId;
  int32_t opacitySet, opacity;
  MIDecSlot slot[2];
  int32_t prevSlot, nextSlot;
  int32_t direct;
};

// Orientation code 0-7 of rotation and flip; codes 3, 5, 6, 7 transpose.
int32_t MIDecOrientation(int32_t rotation, int32_t flip);
inline bool MIDecTransposes(int32_t code) { return code == 3 || code == 5 || code == 6 || code == 7; }
