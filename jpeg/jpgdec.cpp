// Decoder API: creation and teardown, the scanline and MCU-run calls and
// the property table.
#include "jpeg/jpgdec.h"

#include <string.h>

#include "jpeg/jpgdecint.h"

namespace {

// Creates a decoder by reading the stream's header, then serves pixels by strips or by runs of
// MCUs, and answers property calls. Creation leaves behind either a complete decoder or nothing,
// since every failure after the decoder block exists goes through the same teardown as
// destruction. Single-scan images are decoded straight from the entropy reader and can be
// positioned by MCU, while images of several scans use a coefficient row buffer and calls of their
// own. Strip calls advance a shared count of finished lines, so they must come in order from the
// top.
constexpr int32_t kDefaultBlock = 4096;

void freeAll(JPG_DECODER* d) {
  // Copied out first because the slot table is still needed after the decoder block itself has
  // been released.
  JPG_MEM_SLOTS* slots = d->slots;
  JpgDecFree(d, d->comp);
  // A creation that failed early can arrive here with no reader. The other pointers may be null as
  // well, which the free function accepts.
  if (d->rd) JpgDecFree(d, d->rd->buffer);
  JpgDecFree(d, d->rd);
  JpgDecFreeIndexes(d);
  JpgDecFreeScans(d);
  JpgDecFree(d, d->rowBuf);
  // The edge bytes and the dequantisation tables lie inside this block, as the AC definitions lie
  // inside dcDef, so they are not freed separately.
  JpgDecFree(d, d->coef);
  JpgDecFree(d, d->quant);
  JpgDecFree(d, d->dcDef);
  for (JPG_LUT_NODE* n = d->luts; n;) {
    // The link is read before the node that holds it is freed.
    JPG_LUT_NODE* next = n->next;
    JpgDecFree(d, n);
    n = next;
  }
  JPG_FREE_CALLBACK release = d->release;
  void* user = d->allocUser;
  JpgMemFree(d, release, slots, user);
  // The slot table came from the platform heap, so it is freed without the caller's release
  // function, and last, because freeing the decoder still searches it.
  if (slots) JpgMemFree(slots, nullptr, nullptr, nullptr);
}

// Every table a component decodes with was defined.
int32_t tablesDefined(JPG_DECODER* d) {
  for (int32_t q = 0; q < d->ncomp; ++q) {
    JPG_COMPONENT* c = &d->comp[q];
    // quantDefined holds one bit per table number: a component using table 2 needs the bit of
    // value 4.
    if (!(d->quantDefined & (1 << c->tq))) return JPG_ERR_BAD_DATA;
    // Huffman tables are checked here only for single-scan images.
    if (d->multiKind == 0 && (!d->rd->dc[c->td] || !d->rd->ac[c->ta])) return JPG_ERR_BAD_DATA;
  }
  return 0;
}

}  // namespace

// Property records hand pointers over in 32-bit words.
static_assert(sizeof(void*) == 4, "the decoder's property records hold 32-bit pointers");

void* JpgDecAlloc(JPG_DECODER* d, uint32_t size, bool zero) {
  // The slot table travels with each request, so a block is later returned to the allocator it
  // came from.
  void* p = JpgMemAlloc(size, d->alloc, d->slots, d->allocUser);
  if (p && zero) memset(p, 0, size);
  return p;
}

void JpgDecFree(JPG_DECODER* d, void* p) {
  JpgMemFree(p, d->release, d->slots, d->allocUser);
}

// Builds a decoder in stages, with rc set ahead of each break to the code that stage should
// report. The caller's handle stays null unless every stage succeeds.
int32_t ozqJpgDecoderCreate(JPG_DECODER** out, JPG_DECODER_PARAM* param) {
  if (!out || !param) return JPG_ERR_INVALID_PARAM;
  *out = nullptr;
  JPG_MEM_SLOTS* slots = nullptr;
  if (param->alloc) {
    // The table that tracks the caller's blocks is itself taken from the platform heap, and must
    // start zeroed because a null entry means a free slot.
    slots = (JPG_MEM_SLOTS*)JpgMemAlloc(sizeof(JPG_MEM_SLOTS), nullptr, nullptr, nullptr);
    if (!slots) return JPG_ERR_NO_MEMORY;
    memset(slots, 0, sizeof *slots);
  }
  JPG_DECODER* d = (JPG_DECODER*)JpgMemAlloc(sizeof(JPG_DECODER), param->alloc, slots,
                                             param->allocUser);
  if (!d) {
    if (slots) JpgMemFree(slots, nullptr, nullptr, nullptr);
    return JPG_ERR_NO_MEMORY;
  }
  memset(d, 0, sizeof *d);
  d->slots = slots;
  d->alloc = param->alloc;
  // A release function without an allocator is dropped, so platform blocks can never reach it.
  d->release = param->alloc ? param->release : nullptr;
  d->allocUser = param->allocUser;
  d->streamCb = param->streamCb;
  d->userWord = param->userWord;
  d->selLimit = 4;
  int32_t rc = JPG_ERR_NO_MEMORY;
  int32_t block = param->readBlockSize ? param->readBlockSize : kDefaultBlock;
  // Zero has already become the default; small or negative sizes are raised to 128 and large ones
  // capped at 16 MB.
  if (block < 128) block = 128;
  if (block > (1 << 24)) block = 1 << 24;
  do {
    d->comp = (JPG_COMPONENT*)JpgDecAlloc(d, 4 * sizeof(JPG_COMPONENT));
    d->rd = (JPG_HUF_READER*)JpgDecAlloc(d, sizeof(JPG_HUF_READER));
    if (!d->comp || !d->rd) break;
    d->rd->blockSize = block;
    d->rd->buffer = (uint8_t*)JpgDecAlloc(d, (uint32_t)block + kJpgHistory + 2, false);
    // One block holds three arrays: 128 bytes for 64 coefficients, 64 edge bytes, then 64 32-bit
    // multipliers for each quantisation table. The pointers set below must match this layout.
    d->coef = (int16_t*)JpgDecAlloc(d, 128 + 64 + kJpgQuantTables * 64 * 4);
    d->quant = (uint16_t(*)[64])JpgDecAlloc(d, kJpgQuantTables * 64 * 2);
    d->dcDef = (JPG_HUFF_DEF*)JpgDecAlloc(d, 8 * sizeof(JPG_HUFF_DEF));
    if (!d->rd->buffer || !d->coef || !d->quant || !d->dcDef) break;
    d->edge = (uint8_t*)(d->coef + 64);
    d->dqt = (int32_t*)(d->edge + 64);
    d->acDef = d->dcDef + 4;
    d->streamAt = 0;
    JpgDecHufInit(d->rd, param->stream, d->streamCb, &d->streamAt, 0);
    rc = JpgDecReadHeader(d);
    if (rc) break;
    rc = JPG_ERR_BAD_DATA;
    // A header that parsed without error still has to have delivered all five of these segments.
    if (!(d->seenSOI && d->seenSOF && d->seenDQT && d->seenDHT && d->seenSOS)) break;
    if (d->multiKind == 0) {
      if (param->indexInterval > 0) {
        rc = JpgDecNewIndex(d, param->indexInterval);
        if (rc) break;
      }
    } else {
      // Written back to the caller's record: an image of several scans gets no MCU index.
      param->indexInterval = 0;
      rc = JPG_ERR_NO_MEMORY;
      // The row's coefficient blocks, then one extent byte a block.
      uint64_t blocks = (uint64_t)d->blocksPerMcu * (uint64_t)d->mcusPerRow;
      // Each block takes 64 two-byte coefficients and one extent byte, 129 in all. With 6 blocks
      // per MCU and 100 MCUs per row that is 77,400 bytes, with the extents starting at 76,800.
      // The 64-bit arithmetic lets the size test run before the value is narrowed.
      uint64_t bytes = blocks * 129;
      if (bytes > 0x7FFFFFF0) break;
      d->rowBuf = (int16_t*)JpgDecAlloc(d, (uint32_t)bytes, false);
      if (!d->rowBuf) break;
      d->rowExtent = (uint8_t*)d->rowBuf + blocks * 128;
      d->rowClean = 0;
      d->state = 4;
      d->curRow = d->curCol = 0;
    }
    rc = tablesDefined(d);
    // Every component of a single-scan image is in its scan.
    if (!rc && d->multiKind == 0 && d->nScanComp != d->ncomp) rc = JPG_ERR_BAD_DATA;
  } while (false);
  if (rc) {
    freeAll(d);
    return rc;
  }
  *out = d;
  return 0;
}

int32_t ozqJpgDecoderDestroy(JPG_DECODER* d) {
  if (!d) return JPG_ERR_INVALID_PARAM;
  freeAll(d);
  return 0;
}

// Decodes the next strip and reports through lineCount how many lines it covered. Lines are
// counted at full image height, whatever the output scale.
int32_t ozqJpgDecoderScanlines(JPG_DECODER* d, uint8_t* planes[3], int32_t pitches[3],
                               int32_t*, int32_t* lineCount) {
  if (!d || !planes || !pitches || !lineCount) return JPG_ERR_INVALID_PARAM;
  // Sampling combinations that jpg_yuvsample_tbl maps to 6 are refused here.
  if (d->kind < 0 || d->kind > 5) return JPG_ERR_UNSUPPORTED;
  JpgDecBindPlanes(d, planes, pitches);
  int32_t lines = *lineCount;
  // The request is clipped to what remains: with height 100 and 96 lines done, asking for 16
  // yields 4. At the end of the image the count becomes 0 and the call succeeds.
  int32_t left = d->height - d->linesDone;
  if (lines > left) lines = left;
  if (lines < 0) lines = 0;
  *lineCount = lines;
  if (lines == 0) return 0;
  int32_t rc = JpgDecImage(d, lines);
  // The count advances even when decoding failed, so a further call goes on below this strip.
  d->linesDone += lines;
  return rc;
}

// Points an existing decoder at another stream of the same geometry and decodes from its top,
// keeping the buffers already allocated.
int32_t ozqJpgDecoderDefaultScanlines(JPG_DECODER* d, uint8_t* planes[3], int32_t pitches[3],
                                      int32_t* first, int32_t* lineCount, void* stream) {
  if (!d || !stream) return JPG_ERR_INVALID_PARAM;
  if (d->multiKind != 0) return JPG_ERR_UNSUPPORTED;
  d->seenSOF = 0;
  d->state = 0;
  d->imageDone = 0;
  d->dataEnd = 0;
  d->linesDone = 0;
  d->streamAt = 0;
  JpgDecHufInit(d->rd, stream, d->streamCb, &d->streamAt, 0);
  // Saved before the header is read, because reading it replaces these fields.
  int32_t w = d->width, h = d->height, n = d->ncomp, k = d->kind;
  int32_t rc = JpgDecReadHeader(d);
  if (rc) return rc;
  if (d->state != 1) return JPG_ERR_BAD_DATA;
  // Planes sized for the first image must fit the new one.
  if (d->width != w || d->height != h || d->ncomp != n || d->kind != k ||
      d->nScanComp != d->ncomp)
    return JPG_ERR_UNSUPPORTED;
  for (int32_t i = 0; i < d->nScanComp; ++i) d->scanComp[i]->dcPred = 0;
  int32_t lines = lineCount ? *lineCount : 0;
  rc = ozqJpgDecoderScanlines(d, planes, pitches, first, lineCount);
  // On success the lines just added are taken off again, so a 16-line request leaves linesDone at
  // 0. A null lineCount has already failed in the call above and is not dereferenced here.
  if (!rc) d->linesDone -= lines < *lineCount ? lines : *lineCount;
  return rc;
}

// Decodes a run of MCUs from a given column and row. Images of several scans branch off early; a
// single scan is first positioned by a seek.
int32_t ozqJpgDecoderReadMCUs(JPG_DECODER* d, JPG_MCU_REQUEST* q) {
  if (!d || !q) return JPG_ERR_INVALID_PARAM;
  if (q->kind < 0 || q->kind > 2) return JPG_ERR_UNSUPPORTED;
  if (q->column < 0 || q->row < 0 || q->column >= d->mcusPerRow || q->row >= d->mcuRows ||
      q->count < 0)
    return JPG_ERR_INVALID_PARAM;
  JPG_PLANES* io = (JPG_PLANES*)q->output;
  // Kind 0 uses output only to return a value, so whatever it holds on entry is not examined.
  if (q->kind != 0 && (!io || !io->planes || !io->pitches)) return JPG_ERR_INVALID_PARAM;
  if (q->kind == 2) JpgDecBindPlanes(d, io->planes, io->pitches);
  if (q->kind == 1)
    for (int32_t c = 0; c < d->ncomp; ++c) {
      // For coefficients every component shares the first plane and pitch.
      d->comp[c].plane = io->planes[0];
      d->comp[c].pitch = io->pitches[0];
    }
  if (d->multiKind != 0) return JpgDecPDataLayer(d, q);
  // The single scan must have been reached.
  if (d->state != 1 && d->state != 2 && !(d->imageDone)) return JPG_ERR_BAD_DATA;
  int32_t rc = JpgDecSeekMCU(d, q->column, q->row);
  if (rc) return rc;
  if (q->kind == JPG_REQ_STREAM) {
    // Kind 0 decodes nothing: once the seek is done the caller gets the decoder handle and a count
    // of 0.
    q->output = d;
    q->count = 0;
    return 0;
  }
  return JpgDecDataLayer(d, q);
}

// Most cases fill v and leave the size check and the copy to the end. Those that return on their
// own bypass both, and an unknown id returns 0 with the buffer untouched.
int32_t ozqJpgDecoderGetProp(JPG_DECODER* d, int32_t id, void* buf, int32_t size) {
  if (!d || !buf) return JPG_ERR_INVALID_PARAM;
  int32_t v[2] = {0, 0};
  int32_t want = 4;
  switch (id) {
    case JPGDEC_PROP_IMAGE_SIZE: v[0] = d->width; v[1] = d->height; want = 8; break;
    case JPGDEC_PROP_PRECISION: v[0] = d->precision; break;
    case JPGDEC_PROP_SCALE: v[0] = 1 << d->shift; break;
    case JPGDEC_PROP_COMPONENTS: v[0] = d->ncomp; break;
    case JPGDEC_PROP_PROGRESS:
      return size == 8 ? 0 : JPG_ERR_INVALID_PARAM;
    case JPGDEC_PROP_SCALED_SIZE: {
      // Rounded up: the size the planes receive.
      int32_t m = (1 << d->shift) - 1;
      // At scale 1/8 a width of 1001 gives (1001 + 7) >> 3 = 126, so the partial last column is
      // kept.
      d->scaledW = (d->width + m) >> d->shift;
      d->scaledH = (d->height + m) >> d->shift;
      v[0] = d->scaledW;
      v[1] = d->scaledH;
      want = 8;
      break;
    }
    case JPGDEC_PROP_MCU_GRID: v[0] = d->mcusPerRow; v[1] = d->mcuRows; want = 8; break;
    case JPGDEC_PROP_MCU_SIZE: v[0] = 8 * d->hmax; v[1] = 8 * d->vmax; want = 8; break;
    case JPGDEC_PROP_BLOCKS_PER_MCU: v[0] = d->blocksPerMcu; break;
    case JPGDEC_PROP_SAMPLING: v[0] = d->kind; break;
    case JPGDEC_PROP_SUBSAMPLING:
      // A one-component image has no second component: report 1, 1.
      if (d->ncomp < 2) {
        v[0] = v[1] = 1;
      } else {
        // With 2x2 luma and 1x1 chroma sampling this reports 2, 2.
        v[0] = d->hmax / d->comp[1].h;
        v[1] = d->vmax / d->comp[1].v;
      }
      want = 8;
      break;
    case 0x100C:
      return 0;
    case JPGDEC_PROP_REWIND: {
      if (!d->index) return JPG_ERR_INVALID_PARAM;
      // Rewinding needs an index and decodes the whole image again. Position, DC predictors,
      // restart counters and end-of-band run must all return to their values at the scan's start,
      // or the first MCUs would decode against leftovers of the previous pass.
      JpgHufReset(d->rd, d->rd->scanStart);
      for (int32_t i = 0; i < d->nScanComp; ++i) d->scanComp[i]->dcPred = 0;
      d->curRow = d->curCol = 0;
      d->rd->rstNum = 0;
      d->rd->rstCount = d->rd->rstInterval;
      d->rd->eobrun = 0;
      d->imageDone = 0;
      d->state = 2;
      d->imageOp = 0;
      int32_t rc = JpgDecImage(d, d->height);
      d->imageOp = 2;
      d->linesDone = d->height;
      return rc;
    }
    case JPGDEC_PROP_PROGRESSIVE: v[0] = d->multiKind; break;
    case JPGDEC_PROP_RGB: v[0] = d->rgb; break;
    case JPGDEC_PROP_DATA_END:
      if (d->multiKind != 0) JpgDecPVerdict(d);
      v[0] = d->dataEnd;
      break;
    case JPGDEC_PROP_DATA_END_SO_FAR: v[0] = d->dataEnd; break;
    case JPGDEC_PROP_MCU_INDEX: {
      if (size != 8) return JPG_ERR_INVALID_PARAM;
      const JPG_INDEX_DESC* x = JpgDecCompleteIndex(d);
      if (!x) return JPG_ERR_NO_INDEX;
      uint32_t sz = x->size;
      // The caller receives the address of the index block, not a copy of its contents.
      void* p = x->block;
      memcpy(buf, &sz, 4);
      memcpy((uint8_t*)buf + 4, &p, 4);
      return 0;
    }
    default:
      return 0;
  }
  if (size != want) return JPG_ERR_INVALID_PARAM;
  memcpy(buf, v, (size_t)want);
  return 0;
}

// Properties that describe the image cannot be changed: setting them checks the size and ignores
// the value.
int32_t ozqJpgDecoderSetProp(JPG_DECODER* d, int32_t id, void* buf, int32_t size) {
  if (!d || !buf) return JPG_ERR_INVALID_PARAM;
  switch (id) {
    case JPGDEC_PROP_IMAGE_SIZE:
    case JPGDEC_PROP_SCALED_SIZE:
    case JPGDEC_PROP_MCU_GRID:
    case JPGDEC_PROP_MCU_SIZE:
    case JPGDEC_PROP_SUBSAMPLING:
      return size == 8 ? 0 : JPG_ERR_INVALID_PARAM;
    case JPGDEC_PROP_PRECISION:
    case JPGDEC_PROP_COMPONENTS:
    case JPGDEC_PROP_BLOCKS_PER_MCU:
    case JPGDEC_PROP_SAMPLING:
    case JPGDEC_PROP_PROGRESSIVE:
    case JPGDEC_PROP_RGB:
      return size == 4 ? 0 : JPG_ERR_INVALID_PARAM;
    case JPGDEC_PROP_SCALE: {
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      int32_t v;
      memcpy(&v, buf, 4);
      // The scale is given as a divisor and kept as a shift, so 4 becomes 2; anything but 1, 2, 4
      // or 8 is refused.
      int32_t s = v == 1 ? 0 : v == 2 ? 1 : v == 4 ? 2 : v == 8 ? 3 : -1;
      if (s < 0) return JPG_ERR_INVALID_PARAM;
      d->shift = s;
      // The dequantisation tables have the scale's transform factors folded in, so they must
      // follow a change of shift.
      JpgDecSetDeQuantScale(d, -1);
      // Smaller scales need fewer coefficients: at 1/8 the last position is 0, the DC term alone.
      if (d->multiKind == 0) d->rd->Se = jpg_scalese_tbl[s];
      // Coefficients stored outside the old scale's window must not leak in.
      memset(d->coef, 0, 128);
      return 0;
    }
    case JPGDEC_PROP_PROGRESS: {
      if (size != 8) return JPG_ERR_INVALID_PARAM;
      memcpy(&d->progress, buf, 4);
      memcpy(&d->progressUser, (uint8_t*)buf + 4, 4);
      return 0;
    }
    case JPGDEC_PROP_MCU_INDEX: {
      if (size != 8) return JPG_ERR_INVALID_PARAM;
      uint32_t sz;
      uint8_t* p;
      memcpy(&sz, buf, 4);
      memcpy(&p, (uint8_t*)buf + 4, 4);
      return JpgDecSetIndexInfo(d, p, sz);
    }
    case JPGDEC_PROP_STREAM: {
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      void* s;
      memcpy(&s, buf, 4);
      d->rd->stream = s;
      // Each scan has a reader with its own stream pointer, so all of them must be switched
      // together.
      for (JPG_SCAN* sc = d->scans; sc; sc = sc->next) sc->rd.stream = s;
      // The position kept for the old stream does not apply to the new one.
      d->streamAt = -1;
      return 0;
    }
    case JPGDEC_PROP_INDEX_MEMORY: {
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      uint32_t b;
      memcpy(&b, buf, 4);
      return JpgDecSetIndexByMemorySize(d, b);
    }
    default:
      return 0;
  }
}
