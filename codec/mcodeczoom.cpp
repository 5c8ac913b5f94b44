// Older codec object, region-and-zoom decoding of the JPEG decoder.
#include <string.h>

#include "codec/mcodecoldint.h"
#include "platform/mmem.h"

void MCodecDropCarry(MCODEC* c) {
  MMemFree(nullptr, c->carry.block);
  memset(&c->carry, 0, sizeof c->carry);
}

MRESULT MCodecZoomDecode(MCODEC*, uint8_t**, int32_t*, int32_t*) { return MRC_UNSUPPORTED; }
MRESULT MCodecZoomData(MCODEC*, double, const MRECT*, uint8_t*, int32_t) { return MRC_UNSUPPORTED; }
