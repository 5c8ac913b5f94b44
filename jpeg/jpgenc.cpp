// Encoder API: creation, properties, scanlines, MCU requests, destruction.
#include <string.h>

#include <initializer_list>

#include "jpeg/jpgdecint.h"
#include "jpeg/jpgenc_int.h"
#include "platform/mmem.h"
#include "platform/mstring.h"

namespace {

// Implements the public entry points that turn caller arguments into encoder state and hand the
// coding to the JpgEnc* routines. Property calls adjust tables, geometry and the bit writer; pixel
// data then arrives as strips through ozqJpgEncoderScanlines or as MCU runs through
// ozqJpgEncoderWriteMCUs. Both write the header first if headerWritten is still 0, and both
// continue from the position kept in mcuX and mcuY. The trailer comes from JPGENC_PROP_FINISH,
// ozqJpgEncoderDefaultScanlines or ozqJpgEncoderDestroy. Property values are copied with memcpy,
// so a caller's buffer needs no alignment.
inline int32_t word(const void* buf, int32_t i = 0) {
  int32_t v;
  memcpy(&v, static_cast<const uint8_t*>(buf) + 4 * i, 4);
  return v;
}

// The index counts pointers, not 32-bit words as in word(), so mixed records cannot be read with
// one index.
inline void* ptr(const void* buf, int32_t i) {
  void* p;
  memcpy(&p, static_cast<const uint8_t*>(buf) + sizeof(void*) * i, sizeof(void*));
  return p;
}

constexpr int32_t kPairSize = int32_t(2 * sizeof(void*));  // 8 on the target

// Returns the flush status, so the new header has been handed to the stream before the caller goes
// on.
int32_t moveToStart(JPG_ENCODER* e) {
  // Header-first mode: the whole header again at the start of the stream
  // (SOF0 and SOS alone would overwrite SOI and the tables).
  for (int32_t t : {0, 1, 4, 5}) e->huf[t].pending = 1;
  // Drops bytes still buffered and sets the byte count to 0; flushing them instead would put old
  // data into the stream.
  JpgEncHufInit(&e->bw, e->bw.stream);
  JpgStreamSeek(e->bw.stream, 0, 0, e->bw.streamCb);
  e->headerWritten = 0;
  JpgEncWriteHeader(e);
  return JpgHufFlush(&e->bw);
}

// Every call but the last one hands over whole MCU rows: the MCU loop reads
// whole rows, which a shorter strip does not hold. With the height unknown,
// a shorter strip is the last one.
bool wholeMcuRows(const JPG_ENCODER* e, int32_t lines) {
  if (e->layer != 2 && e->layer != 3) return true;
  int32_t mh = 8 * e->vmax;
  // After a 10-line strip with 16-line MCUs, countedHeight is no longer a multiple of 16 and the
  // next call is refused.
  if (e->sizeUnknown) return e->countedHeight % mh == 0;
  // With height 100, 16-line MCUs and mcuY 5, 20 lines are left: 16 passes as a whole row, 20 or
  // more as the last strip, 18 fails.
  return lines % mh == 0 || lines >= e->height - e->mcuY * mh;
}

}  // namespace

int32_t ozqJpgEncoderCreate(JPG_ENCODER** handle, const JPG_ENCODER_PARAM* param) {
  if (!handle || !param) return JPG_ERR_INVALID_PARAM;
  *handle = nullptr;
  return JpgEncInit(handle, param, nullptr, 0);
}

// The decoder's kind picks the input format and is also passed on as the sampling mode. Fields not
// set here stay zero, so the header is not written at creation and no stream callback is
// installed.
int32_t ozqJpgEncoderCreateFromDecoder(JPG_ENCODER** handle, JPG_DECODER* source,
                                       void* stream, int32_t hufMode) {
  if (!handle || !source) return JPG_ERR_INVALID_PARAM;
  *handle = nullptr;
  static constexpr int32_t kFormat[6] = {1, 2, 3, 4, 0, 18};
  int32_t kind = source->kind;
  // Must come before kFormat is indexed, as the table has entries for kinds 0 to 5 only.
  if (kind < 0 || kind > 5) return JPG_ERR_UNSUPPORTED;
  JPG_ENCODER_PARAM p{};
  p.stream = stream;
  p.width = source->width;
  p.height = source->height;
  p.bufferSize = source->rd ? source->rd->blockSize : 0;
  p.format = uint32_t(kFormat[kind]);
  p.sampling = kind;
  p.alloc = source->alloc;
  p.release = source->release;
  // Changes the source decoder too: its layout now matches the format this encoder expects.
  source->layout = kFormat[kind];
  return JpgEncInit(handle, &p, source, hufMode);
}

// Takes the source's current geometry, format and buffer size, not its creation record, so earlier
// property changes carry over. Only the allocator pair comes from the record.
int32_t ozqJpgEncoderCreateFromEncoder(JPG_ENCODER** handle, JPG_ENCODER* source,
                                       void* stream, int32_t hufMode) {
  if (!handle || !source) return JPG_ERR_INVALID_PARAM;
  *handle = nullptr;
  JPG_ENCODER_PARAM p{};
  p.stream = stream;
  p.width = source->width;
  p.height = source->height;
  p.bufferSize = source->bw.nominal;
  p.format = source->format;
  p.sampling = source->sampling;
  p.alloc = source->param.alloc;
  p.release = source->param.release;
  return JpgEncInitFromEnc(handle, &p, source, hufMode);
}

int32_t ozqJpgEncoderSetProp(JPG_ENCODER* e, int32_t id, void* buf, int32_t size) {
  if (!e || !buf) return JPG_ERR_INVALID_PARAM;
  switch (id) {
    case JPGENC_PROP_QUALITY: {
      int32_t q = word(buf);
      // An unchanged quality skips the table work. In header-first mode a new one makes the header
      // already in the stream stale, so it is written again from offset 0.
      if (q != e->quality) {
        JpgSetQuality(e, q);
        if (e->param.headerFirst) {
          int32_t r = moveToStart(e);
          if (r != JPG_OK) return r;
        }
      }
      JpgEncBuildRecon(e);
      return JPG_OK;
    }
    case JPGENC_PROP_HEADER:
      if (size < 0) return JPG_ERR_INVALID_PARAM;
      // Only the pointer is kept, so the caller's bytes must stay valid until the header has been
      // written.
      e->userHeader = static_cast<const uint8_t*>(buf);
      e->userHeaderLen = size;
      return JPG_OK;
    case JPGENC_PROP_PROGRESS:
      if (size != kPairSize) return JPG_ERR_INVALID_PARAM;
      e->progress = reinterpret_cast<JPGENC_PROGRESS>(ptr(buf, 0));
      e->progressUser = ptr(buf, 1);
      return JPG_OK;
    case JPGENC_PROP_SCALE: {
      int32_t v = word(buf);
      // Maps the divisor to a shift: 1, 2, 4, 8 become 0 to 3, and 0 switches reduced output off
      // as -1. Anything else, such as 3, gives -2 and is refused before the state changes.
      int32_t s = v == 0 ? -1 : v == 1 ? 0 : v == 2 ? 1 : v == 4 ? 2 : v == 8 ? 3 : -2;
      if (s == -2) return JPG_ERR_INVALID_PARAM;
      e->scale = s;
      JpgEncBuildRecon(e);
      return JPG_OK;
    }
    case JPGENC_PROP_THUMBNAIL_BUFFER:
      if (size != kPairSize) return JPG_ERR_INVALID_PARAM;
      // With reduced output off the buffers are ignored and the call still succeeds, so
      // JPGENC_PROP_SCALE has to be set first.
      if (e->scale < 0) return JPG_OK;
      if (!ptr(buf, 0) || !ptr(buf, 1)) return JPG_ERR_INVALID_PARAM;
      return JpgEncSetThumbnail(e, static_cast<uint8_t**>(ptr(buf, 0)),
                                static_cast<int32_t*>(ptr(buf, 1)));
    case JPGENC_PROP_IMAGE_SIZE: {
      if (size != 8) return JPG_ERR_INVALID_PARAM;
      int32_t w = word(buf, 0), h = word(buf, 1);
      // The height has no lower limit because zero or less means it is counted while encoding.
      // 65535 is the most a 16-bit SOF size field can hold.
      if (w <= 0 || w > 65535 || h > 65535) return JPG_ERR_INVALID_PARAM;
      JpgEncSetGeometry(e, w, h);
      return JPG_OK;
    }
    case JPGENC_PROP_RESTART_INTERVAL: {
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      int32_t v = word(buf);
      if (v < 0 || v > 65535) return JPG_ERR_INVALID_PARAM;
      e->bw.restartInterval = v;
      // Restarting the countdown makes the new interval run from the current MCU instead of
      // finishing the old one.
      e->bw.countdown = v;
      return JPG_OK;
    }
    case JPGENC_PROP_SAMPLING:
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      return JpgEncSetSampling(e, word(buf));
    case JPGENC_PROP_BUFFER_SIZE: {
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      int32_t v = word(buf);
      // Refused once the header is written, because the swap below throws away the buffer's
      // contents. The upper limit also keeps v plus the slack within int32_t.
      if (v <= 0 || v > (1 << 26) || e->headerWritten) return JPG_ERR_INVALID_PARAM;
      if (v == e->bw.nominal) return JPG_OK;
      // The new block is obtained before the old one is freed, so a failed allocation leaves the
      // writer usable.
      uint8_t* b = static_cast<uint8_t*>(JpgEncAlloc(e, uint32_t(v + kJpgWriterSlack)));
      if (!b) return JPG_ERR_NO_MEMORY;
      JpgEncFree(e, e->bw.buffer);
      e->bw.buffer = b;
      // Must be set before JpgEncHufInit, which clears nominal plus slack bytes and derives the
      // free space from it.
      e->bw.nominal = v;
      JpgEncHufInit(&e->bw, e->bw.stream);
      return JPG_OK;
    }
    case JPGENC_PROP_DQT_ROTATION:
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      return JpgEncTransposeTables(e, word(buf));
    case JPGENC_PROP_FDCT_MODE:
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      return JpgEncSetFdctMode(e, word(buf));
    case JPGENC_PROP_INDEX_INTERVAL:
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      return JpgEncSetIndexInterval(e, word(buf));
    case JPGENC_PROP_INDEX_MEMORY:
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      return JpgEncSetIndexByMemorySize(e, uint32_t(word(buf)));
    case JPGENC_PROP_ATTACH:
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      return JpgEncSetAttacher(e, word(buf));
    case JPGENC_PROP_REWRITE_SIZE:
      if (size != 8) return JPG_ERR_INVALID_PARAM;
      return JpgEncReWriteImageSize(e, word(buf, 0), word(buf, 1));
    default:
      // Unknown ids are accepted without effect, so JPG_OK does not prove that a property exists.
      return JPG_OK;
  }
}

int32_t ozqJpgEncoderGetProp(JPG_ENCODER* e, int32_t id, void* buf, int32_t size) {
  if (!e || !buf) return JPG_ERR_INVALID_PARAM;
  auto put = [&](int32_t i, int32_t v) {
    memcpy(static_cast<uint8_t*>(buf) + 4 * i, &v, 4);
  };
  switch (id) {
    case JPGENC_PROP_QUALITY:
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      put(0, e->quality);
      return JPG_OK;
    case JPGENC_PROP_SCALED_SIZE: {
      if (size != 8) return JPG_ERR_INVALID_PARAM;
      // Succeeds without writing to buf, so the caller should preset it to recognise this case.
      if (e->scale < 0) return JPG_OK;
      int32_t mw = 8 * e->hmax, mh = 8 * e->vmax;
      int32_t h = e->height > 0 ? e->height : 0;
      // Rounds up to whole MCUs before scaling: width 100 with 16-sample MCUs gives 112, and scale
      // 1 halves that to 56.
      put(0, ((e->width + mw - 1) / mw * mw) >> e->scale);
      put(1, ((h + mh - 1) / mh * mh) >> e->scale);
      return JPG_OK;
    }
    case JPGENC_PROP_FDCT_MODE:
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      put(0, e->fdctMode);
      return JPG_OK;
    case JPGENC_PROP_MCU_INDEX: {
      // Two words are written, so the buffer must hold both.
      if (size != kPairSize) return JPG_ERR_INVALID_PARAM;
      // The index is handed out only when no entries remain to be recorded.
      if (!e->index.block || e->index.toRecord != 0) return JPG_ERR_NO_INDEX;
      put(0, e->index.size);
      // The caller receives the encoder's own block, not a copy.
      void* p = e->index.block;
      memcpy(static_cast<uint8_t*>(buf) + 4, &p, sizeof(p));
      return JPG_OK;
    }
    case JPGENC_PROP_FINISH: {
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      int32_t r = JpgEncWriteFileTrailer(e);
      // Read after the trailer so that its bytes count too: those already flushed plus those still
      // buffered. The total is stored even when the trailer fails.
      put(0, int32_t(e->bw.flushed + uint32_t(e->bw.pos - e->bw.buffer)));
      return r;
    }
    default:
      return JPG_OK;
  }
}

int32_t ozqJpgEncoderScanlines(JPG_ENCODER* e, uint8_t** planes, int32_t* pitches,
                               int32_t* firstLine, int32_t* lineCount) {
  if (!e || !planes || !pitches || !lineCount || *lineCount <= 0)
    return JPG_ERR_INVALID_PARAM;
  if (!planes[0]) return JPG_ERR_INVALID_PARAM;
  uint32_t f = e->format;
  // These formats keep chroma or colour in further planes, and both pointers are required.
  if (((f >= 1 && f <= 5) || f == 21 || f == 22) && (!planes[1] || !planes[2]))
    return JPG_ERR_INVALID_PARAM;
  int32_t first = firstLine ? *firstLine : 0;
  if (first < 0) return JPG_ERR_INVALID_PARAM;
  // Checked before the header is written, so a refused strip leaves the stream untouched.
  if (!wholeMcuRows(e, *lineCount)) return JPG_ERR_INVALID_PARAM;
  if (!e->headerWritten) JpgEncWriteHeader(e);
  int32_t r = JpgEncSetPlanes(e, planes, pitches, first);
  if (r != JPG_OK) return r;
  if (!e->mcuFn) return JPG_ERR_UNSUPPORTED;
  // Reduced output is not produced for RGB and coefficient input. The setting stays off for later
  // calls until JPGENC_PROP_SCALE is set again.
  if (f == 5 || f == 16 || f == 23 || f == 6) e->scale = -1;
  r = JpgEncImage(e, e->width, *lineCount);
  JpgEncAdvanceThumbnail(e, *lineCount);
  return r;
}

int32_t ozqJpgEncoderDefaultScanlines(JPG_ENCODER* e, uint8_t** planes,
                                      int32_t* pitches, int32_t* firstLine,
                                      int32_t* lineCount, void* stream) {
  if (!e || !stream) return JPG_ERR_INVALID_PARAM;
  // Points the writer at the new stream and discards bytes left from the previous one.
  JpgEncHufInit(&e->bw, stream);
  // DC values are coded as differences, so a predictor left from an earlier image would shift the
  // first blocks of this one.
  e->comp[0].dcPred = 0;
  if (e->format != 0)
    for (int32_t c = 1; c < e->ncomp; ++c) e->comp[c].dcPred = 0;
  int32_t r = ozqJpgEncoderScanlines(e, planes, pitches, firstLine, lineCount);
  if (r != JPG_OK) return r;
  return JpgEncWriteFileTrailer(e);
}

int32_t ozqJpgEncoderWriteMCUs(JPG_ENCODER* e, JPGENC_MCU_REQUEST* req) {
  if (!e || !req) return JPG_ERR_INVALID_PARAM;
  if (!e->headerWritten) JpgEncWriteHeader(e);
  // Requests must follow on without gaps: the position has to equal the encoder's own, since
  // entropy-coded data can only be appended.
  if (req->mcuX != e->mcuX || req->mcuY != e->mcuY) return JPG_ERR_BAD_DATA;
  if (req->kind == 0) return JpgEncStreamLayer(e, req);
  if (req->kind < 1 || req->kind > 3 || !req->data) return JPG_ERR_INVALID_PARAM;
  const JPG_PLANES* pl = static_cast<const JPG_PLANES*>(req->data);
  if (!pl->planes || !pl->pitches || !pl->planes[0]) return JPG_ERR_INVALID_PARAM;
  uint32_t f = e->format;
  if (req->kind == 1) {
    // Coefficient input uses only the first plane and pitch, set directly without JpgEncSetPlanes.
    if (e->layer != 1) return JPG_ERR_UNSUPPORTED;
    e->comp[0].plane = pl->planes[0];
    e->comp[0].pitch = pl->pitches[0];
  } else {
    bool ok = req->kind == 2 ? (f <= 4 || f == 7 || f == 11 || f == 21 || f == 22)
                             : f == 23;
    if (!ok) return JPG_ERR_UNSUPPORTED;
    if (f >= 1 && f <= 4 && (!pl->planes[1] || !pl->planes[2])) return JPG_ERR_INVALID_PARAM;
    if ((f == 21 || f == 22) && (!pl->planes[1] || !pl->planes[2]))
      return JPG_ERR_INVALID_PARAM;
    // Planes start at the request's first MCU; a request that starts inside
    // a row stays in that row, so every block lies right of the origin.
    if (e->mcuX != 0 && int64_t(e->mcuX) + req->count > e->mcusPerRow)
      return JPG_ERR_INVALID_PARAM;
    int32_t r = JpgEncSetPlanes(e, pl->planes, pl->pitches, 0);
    if (r != JPG_OK) return r;
    int32_t mw = 8 * e->hmax, mh = 8 * e->vmax;
    // The extent is what remains right of and below the start: width 100, 16-sample MCUs and mcuX
    // 5 leave 20 columns.
    int32_t w = e->width - e->mcuX * mw;
    int32_t l = (e->height > 0 ? e->height : 0) - e->mcuY * mh;
    JpgEncSetCallExtent(e, w, l);
    // Keeps thumbnail pointers set up by an earlier scanline call out of this request.
    for (int32_t c = 0; c < e->ncomp; ++c) e->comp[c].thPtr = nullptr;
    return JpgEncDataLayer(e, req);
  }
  return JpgEncDataLayer(e, req);
}

int32_t ozqJpgEncoderDestroy(JPG_ENCODER* e) {
  if (!e) return JPG_ERR_INVALID_PARAM;
  int32_t r = JPG_OK;
  // Header-first encoders get no trailer here; their caller ends the stream with
  // JPGENC_PROP_FINISH.
  if (e->headerWritten && !e->param.headerFirst) {
    r = JpgEncWriteFileTrailer(e);
    // The counted height is final only now, so the size in the header is patched after the
    // trailer. The return value reports the trailer alone.
    if (e->sizeUnknown) JpgEncReWriteImageSize(e, e->width, e->countedHeight);
  }
  // Runs even when the trailer failed, so the handle is gone whatever the result.
  JpgEncRelease(e);
  return r;
}

int32_t ozqJpgGetVersionInfo(int32_t* major, int32_t* minor, int32_t* build,
                             char* text, int32_t textSize) {
  if (!major || !minor || !build) return JPG_ERR_INVALID_PARAM;
  *major = 4;
  *minor = 2;
  *build = 0;
  if (!text) return JPG_OK;
  // Eight characters and the terminator need 9 bytes. The three numbers are already stored when a
  // shorter buffer is refused.
  if (textSize < 9) return JPG_ERR_INVALID_PARAM;
  MMemSet(text, 0, 9);
  MSCsCpy(text, "09172010");
  return JPG_OK;
}
