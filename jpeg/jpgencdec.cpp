// Re-encoding from a decoder: tables and component layout taken over, and
// blocks read from the decoder's stream coded again.
#include "jpeg/jpgdecint.h"
#include "jpeg/jpgenc_int.h"
#include "platform/mmem.h"

// Recodes MCUs from a decoder at coefficient level, with no inverse or forward transform between.
// The shape routine reports the source's sampling factors before the encoder is laid out, with 0
// as the chroma factors of a one-component source. The take routine then copies quantisation
// tables, table numbers, Huffman definitions and the restart interval. After that
// JpgEncStreamLayer moves the encoder and decoder positions in step, while JpgEncStreamMCU passes
// block after block through e->coef.
int32_t JpgEncDecoderShape(JPG_DECODER* d, int32_t* sampling, int32_t* blocks,
                           int32_t* h, int32_t* v) {
  if (!d->comp || d->ncomp < 1) return JPG_ERR_INVALID_PARAM;
  *sampling = d->kind;
  *blocks = d->blocksPerMcu;
  h[0] = d->comp[0].h;
  v[0] = d->comp[0].v;
  h[1] = d->ncomp > 1 ? d->comp[1].h : 0;
  v[1] = d->ncomp > 1 ? d->comp[1].v : 0;
  return JPG_OK;
}

int32_t JpgEncTakeDecoder(JPG_ENCODER* e, JPG_DECODER* d, int32_t hufMode,
                          JpgHufSpec* specs) {
  if (d->ncomp != e->ncomp || !d->quant || !d->dcDef || !d->acDef)
    return JPG_ERR_UNSUPPORTED;
  // In modes 0 and 2 SetupHuffman supplies its own tables, so the source's table numbers are
  // neither checked nor taken.
  bool takeHuf = hufMode != 0 && hufMode != 2;
  for (int32_t c = 0; c < e->ncomp; ++c) {
    const JPG_COMPONENT& s = d->comp[c];
    if (s.tq < 0 || s.tq > 3) return JPG_ERR_BAD_DATA;
    e->comp[c].qt = s.tq;
    // Baseline frames name Huffman tables 0 and 1 only; other numbers would
    // leave the stream without a frame header.
    if (takeHuf) {
      if (s.td < 0 || s.td > 1 || s.ta < 0 || s.ta > 1) return JPG_ERR_UNSUPPORTED;
      e->comp[c].dct = s.td;
      e->comp[c].act = s.ta;
    }
    // Baseline DQT entries are 8-bit and never 0.
    for (int32_t j = 0; j < 64; ++j)
      if (d->quant[s.qt][j] == 0 || d->quant[s.qt][j] > 255) return JPG_ERR_UNSUPPORTED;
  }
  // Each slot as the components decode with it (the table their scan found).
  for (int32_t t = 0; t < 4; ++t) MMemCpy(e->quant[t], d->quant[t], 128);
  // tq is the slot number the component goes by, qt the table it decodes with. This loop must
  // follow the plain copy of the four slots, because it overwrites slot tq with the table really
  // used.
  for (int32_t c = 0; c < e->ncomp; ++c) {
    const JPG_COMPONENT& s = d->comp[c];
    for (int32_t o = 0; o < c; ++o)
      if (d->comp[o].tq == s.tq && MMemCmp(d->quant[d->comp[o].qt], d->quant[s.qt], 128))
        return JPG_ERR_UNSUPPORTED;  // one slot, two tables: no single DQT says it
    MMemCpy(e->quant[s.tq], d->quant[s.qt], 128);
  }
  JpgEncBuildMultipliers(e);
  e->quality = 0;
  // Specs 0-3 are DC and 4-7 are AC. The decoder's 16 counts start at length 1 while a spec is
  // indexed by length, hence the + 1.
  for (int32_t t = 0; t < 4; ++t) {
    specs[t].bits[0] = 0;
    MMemCpy(specs[t].bits + 1, d->dcDef[t].bits, 16);
    MMemCpy(specs[t].vals, d->dcDef[t].vals, 256);
    specs[4 + t].bits[0] = 0;
    MMemCpy(specs[4 + t].bits + 1, d->acDef[t].bits, 16);
    MMemCpy(specs[4 + t].vals, d->acDef[t].vals, 256);
  }
  e->bw.restartInterval = d->rd ? d->rd->rstInterval : 0;
  return JPG_OK;
}

int32_t JpgEncStreamMCU(JPG_ENCODER* e, int32_t, int32_t) {
  JPG_DECODER* d = e->source;
  if (!d || !d->rd || d->multiKind != 0) return JPG_ERR_UNSUPPORTED;
  JpgBitWriter& bw = e->bw;
  if (bw.restartInterval) {
    if (bw.countdown == 0) JpgEncRestart(e);
    --bw.countdown;
  }
  JPG_HUF_READER* rd = d->rd;
  if (rd->rstInterval) {
    if (rd->rstCount == 0) JpgDecRestart(d);
    rd->rstCount--;
  }
  // Blocks are paired by index b, so both MCUs must hold the same number.
  if (d->blocksPerMcu != e->blocksPerMcu) return JPG_ERR_UNSUPPORTED;
  for (int32_t b = 0; b < e->blocksPerMcu; ++b) {
    MMemSet(e->coef, 0, sizeof(e->coef));
    int32_t r = JpgDecBlock_ARMV5(d->rd, e->coef, &d->comp[d->blkComp[b]]);
    if (r != JPG_OK) return r;
    JpgEncComponent& cp = e->comp[e->blocks[b].comp];
    r = JpgEncBlock_ARMV5(&bw, e->coef, &cp);
    if (r != JPG_OK) return r;
    if (e->band && e->bandRec) JpgEncMarkFisrtMCU(&bw, e->coef, e->bandRec);
  }
  return JPG_OK;
}

int32_t JpgEncStreamLayer(JPG_ENCODER* e, JPGENC_MCU_REQUEST* req) {
  JPG_DECODER* d = static_cast<JPG_DECODER*>(req->data);
  if (!d || !d->rd || d->multiKind != 0) return JPG_ERR_INVALID_PARAM;
  e->source = d;
  e->bw.specEnd = 63;
  d->rd->Se = 63;
  for (; req->count > 0; --req->count) {
    if (e->mcuY >= e->mcuRows || d->curRow >= d->mcuRows) break;
    JpgDecIdxUpdate(d);
    JpgEncIdxUpdate(e);
    int32_t r = JpgEncStreamMCU(e, e->mcuX, e->mcuY);
    if (r != JPG_OK) return r;
    if (++e->mcuX >= e->mcusPerRow) {
      e->mcuX = 0;
      ++e->mcuY;
    }
    if (++d->curCol >= d->mcusPerRow) {
      d->curCol = 0;
      ++d->curRow;
    }
  }
  // A request served in full ends with count -1; stopping at the image end with 3 left gives 2.
  --req->count;
  return JPG_OK;
}
