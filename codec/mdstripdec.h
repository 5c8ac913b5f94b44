// Decoding a strip's source from the JPEG component into a buffer and
// converting it through a post-process handle: the pieces the decoder
// object's strips and the older codec object's zoom strips both run.
#pragma once

#include <stdint.h>

#include "codec/mcodec.h"
#include "platform/mcolor.h"
#include "platform/mmgr.h"
#include "postprocess/mpp.h"
#include "postprocess/mppcache.h"

// The decoded (native) colour: chroma subsampling nh x nv, bits of a
// plane-0 pixel, planes.
struct MdNative {
  MCOLORID id;
  int32_t nh, nv, nbits, nplanes;
};

// A strip decode's post-process handle, released with it: a cached one
// from the wrapper, or one of its own.
struct MdStripHandle {
  MPP_WRAPPER* wrapper = nullptr;
  MPP_HANDLE* handle = nullptr;
  MPP_HANDLE* own = nullptr;
  MdStripHandle() = default;
  MdStripHandle(const MdStripHandle&) = delete;
  MdStripHandle& operator=(const MdStripHandle&) = delete;
  ~MdStripHandle();
};

// Resample mode 8 made concrete for converting src into dst: 2 (smooth)
// when the output has fewer than 0.8 x the source's pixels, else 1. Other
// modes stay as they are.
int32_t MdStripSmoothing(int32_t mode, const MPP_FORMAT& dst, const MPP_FORMAT& src);

// Makes h's handle: split mode, the given smoothing, orientation flags and
// alpha (0-255). The cached handles carry alpha 255, so another alpha gets
// a handle of its own that reaches the output.
MRESULT MdStripHandleCreate(KOMG_HMGR mgr, const MPP_FORMAT& dst, const MPP_FORMAT& src, int32_t smoothing,
                            int32_t orientation, int32_t alpha, MdStripHandle* h);

// Rows at the top of rectangle want (decoded coordinates) that a buffer
// holding rectangle have at the same IDCT divisor already has: same
// columns, want starting inside have. 0 when none.
int32_t MdHeldRows(const MRECT& have, const MRECT& want);

// Rows [skip, skip + rows) of the buffer planes from (chroma rows by nv) to
// the start of planes to. The two may be the same block or overlap; of
// pitches that differ the narrower is copied.
void MdMoveRows(const MdNative& n, uint8_t* const from[3], const int32_t fromPitch[3], int32_t skip,
                uint8_t* const to[3], const int32_t toPitch[3], int32_t rows);

// Completes the decode of rectangle want (decoded coordinates at IDCT
// divisor scale of a imgW x imgH image; the component's region set to it)
// into planes whose first `held` rows hold it already: the rest is asked
// of the component from the first row not held, an MCU row. Adds the rows
// decoded to *decodedRows. A component that aligns the rest elsewhere is
// MRC_UNSUPPORTED.
MRESULT MdDecodeBelowHeld(MCODEC_COMPONENT* comp, const MdNative& n, const MRECT& want, int32_t held,
                          int32_t scale, int32_t imgW, int32_t imgH, uint8_t* const plane[3],
                          const int32_t pitch[3], int32_t* decodedRows);

// Converts output rectangle rect (cells, pic: as MdConvertStrip takes them)
// from a buffer holding rectangle held of the decoded picture into the
// caller's planes, which start at rect's top-left pixel.
MRESULT MdConvertHeld(MMGR* mmgr, const MPP_HANDLE* h, MCOLORID out, const MRECT& rect, const MRECT& cells,
                      const MRECT& pic, uint8_t* const plane[3], const int32_t pitch[3], const MdNative& n,
                      const MRECT& held, uint8_t* const buf[3], const int32_t bufPitch[3]);

// The caller's planes of a picture whose first row is top, moved from the
// row at `from` to the row at `to` (chroma rows by ov, on the picture's
// chroma grid). Null planes and those past `planes` stay as they are.
void MdPlanesAtRow(uint8_t* const plane[3], const int32_t pitch[3], int32_t planes, int32_t ov, int32_t top,
                   int32_t from, int32_t to, uint8_t* out[3]);
