// State of the older codec object, shared by its creation and property
// half, its line decoding and its region-and-zoom decoding.
#pragma once

#include "codec/mcc.h"
#include "codec/mcodecold.h"
#include "postprocess/mppcache.h"

struct MCodecConvBuffer {
  uint8_t* block;
  int32_t capacity;
  uint8_t* plane[3];
  int32_t pitch[3];
  int32_t width, height;  // area it covers
  int32_t whole;          // the component's whole region at once
  int32_t prepared;
  int32_t paletteSet;
};

// Decoded source rows held at the start of the conversion buffer, for the
// next strip or a region stacked directly below.
struct MCodecCarry {
  int32_t valid;
  MRECT rect;  // MCU-aligned, decode coordinates
  int32_t scale;
  MCOLORID colour;
};

struct _tagMCODEC {
  KOMG_HMGR mgr;
  MHandle memContext;
  MCODEC_COMPONENT* comp;
  uint32_t typeId;
  int32_t decoding;
  MCOLORID_OLD output, native;
  MCC_CONTEXT* cc;
  MPixel outPixel, nativePixel;
  uint32_t background;
  uint8_t transColor;
  int32_t supportTransparency;
  int32_t gifTrans;
  uint32_t gifIndex;
  int32_t pngTrans;
  int32_t opacitySet, opacity;
  MMGR* mmgr;
  MCodecConvBuffer conv;
  int32_t width, height;
  uint8_t* palette;       // 1,024 bytes
  uint8_t* localPalette;  // 1,024 bytes
  uint32_t fileType;
  int32_t passes, pass;
  // Region-and-zoom decoding.
  int32_t regionMode;
  MRECT outRegion, outRegionCopy, srcRegion, aligned;
  int32_t scaleIndex;
  int32_t outW, outH;
  int32_t zoomW, zoomH;
  int32_t resample;
  uint32_t range;
  int32_t rangeSet;
  MCOLORID nativeId, outputId;  // new-form ids for the post-processor
  int32_t nh, nv, nbits, nplanes;
  int32_t oh, ov, obits, oplanes;
  MCodecCarry carry;
  int32_t decodedRows;  // rows the component decoded for zoom strips, all calls
  // Zoom strips stop with MRC_READ_FAILED at the first strip whose source
  // the component filled because its data had ended (loads set it: they
  // refuse such a picture anyway, so the fill below is never decoded).
  int32_t stopAtDataEnd;
  int32_t* uTable;
  int32_t* vTable;
  int32_t uvSwitch;
  // Encoding side (MCODEC_ENCODER).
  void* enc;
};

// A zeroed object with its MMGR over the manager's memory context and the
// defaults (decoding, opacity 255, resample mode 2, full range).
MRESULT MCodecAllocate(KOMG_HMGR mgr, MCODEC** out);
// Region-and-zoom decode of the output region.
MRESULT MCodecZoomDecode(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* count);
MRESULT MCodecZoomData(MCODEC* c, double zoom, const MRECT* rect, uint8_t* dst, int32_t dstPitch);
// Chroma offsets by co-sited luma for planar YUV natives.
void MCodecAdjustChroma(MCODEC* c, uint8_t* plane[3], const int32_t pitch[3], int32_t width,
                        int32_t rows);
void MCodecDropCarry(MCODEC* c);
void MCodecDescribe(MCOLORID id, int32_t* h, int32_t* v, int32_t* bits, int32_t* planes);
