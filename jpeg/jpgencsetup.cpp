// Encoder set-up: geometry from the input format, quantisation from the
// quality, Huffman code tables, and the later changes of all three.
#include <array>

#include "jpeg/jpgenc_int.h"
#include "platform/mmem.h"

namespace {

// Input path per format, used as the index into kMcu in setupBody: 0 decoder stream, 1
// coefficients, 2 YCbCr samples, 3 RGB pixels. 4 and 5 have no MCU routine.
constexpr std::array<int32_t, 24> jpg_layer_tbl = {
    2, 2, 2, 2, 2, 3, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 0, 2, 4, 5, 2, 2, 3};
// Sampling mode fixed by each YCbCr format, an index into kShapes. Entries above 4 are no valid
// mode, and setupBody refuses them if it looks them up.
constexpr std::array<int32_t, 24> jpg_yuv_tbl = {
    4, 0, 1, 2, 3, 6, 6, 1, 1, 1, 1, 2, 2, 2, 2, 3, 6, 6, 5, 6, 6, 0, 0, 6};

// Reciprocals of the AAN output scale factors, Q12, natural order:
// round(4096 / (s(u) s(v))), s(0) = 1, s(k) = sqrt2 cos(k pi / 16).
constexpr uint16_t jpg_aanscale_tbl[64] = {
    4096,  2953,  3135,  3483,  4096,  5213,  7568,  14846,
    2953,  2129,  2260,  2511,  2953,  3759,  5457,  10703,
    3135,  2260,  2399,  2666,  3135,  3990,  5793,  11363,
    3483,  2511,  2666,  2962,  3483,  4433,  6436,  12625,
    4096,  2953,  3135,  3483,  4096,  5213,  7568,  14846,
    5213,  3759,  3990,  4433,  5213,  6635,  9633,  18895,
    7568,  5457,  5793,  6436,  7568,  9633,  13985, 27432,
    14846, 10703, 11363, 12625, 14846, 18895, 27432, 53809};

// round(32768 / k), entry 0 = 32768.
constexpr std::array<uint16_t, 256> makeInvQuant() {
  std::array<uint16_t, 256> t{};
  // Lets JpgEncBuildMultipliers look up a zero table entry without dividing by it. For k = 3 the
  // loop gives (32768 + 1) / 3 = 10923.
  t[0] = 32768;
  for (uint32_t k = 1; k < 256; ++k) t[k] = uint16_t((32768u + k / 2) / k);
  return t;
}
constexpr std::array<uint16_t, 256> jpg_invquant_tbl = makeInvQuant();

// Reduced AC tables: EOB and runs 0-3 of sizes 1-10 only.
constexpr uint8_t jpg_bits_ac_luminance_clip[17] = {
    0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 4};
constexpr uint8_t jpg_val_ac_luminance_clip[41] = {
    0x00, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x16, 0x15, 0x07, 0x08,
    0x14, 0x26, 0x09, 0x0A, 0x25, 0x13, 0x24, 0x34, 0x33, 0x12, 0x23,
    0x32, 0x11, 0x17, 0x18, 0x19, 0x1A, 0x22, 0x21, 0x27, 0x28, 0x29,
    0x2A, 0x31, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A};
constexpr uint8_t jpg_bits_ac_chrominance_clip[17] = {
    0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 0, 0};
constexpr uint8_t jpg_val_ac_chrominance_clip[41] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12,
    0x07, 0x13, 0x22, 0x32, 0x08, 0x14, 0x09, 0x23, 0x33, 0x15, 0x0A,
    0x16, 0x24, 0x34, 0x25, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A};

struct SamplingShape {
  // Block counts per MCU across and down, for luma and then for each chroma component.
  int32_t h0, v0, hc, vc;
};
// Indexed by sampling mode: 4:2:0, 4:2:2, chroma halved vertically, 4:4:4, and luma alone. The
// MCUs hold 6, 4, 4, 3 and 1 blocks.
constexpr SamplingShape kShapes[5] = {
    {2, 2, 1, 1}, {2, 1, 1, 1}, {1, 2, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 0}};

// bits16 starts at code length 1, so callers whose tables are indexed by length pass table + 1.
void setSpec(JpgHufSpec* spec, const uint8_t* bits16, const uint8_t* vals) {
  spec->bits[0] = 0;
  int32_t n = 0;
  for (int i = 0; i < 16; ++i) n += spec->bits[i + 1] = bits16[i];
  for (int i = 0; i < n && i < 256; ++i) spec->vals[i] = vals[i];
}

void setStandardSpec(JpgHufSpec* spec, int32_t ac, int32_t chroma) {
  if (!ac)
    setSpec(spec, chroma ? jpg_std_dc_chroma_bits : jpg_std_dc_luma_bits,
            chroma ? jpg_std_dc_chroma_vals : jpg_std_dc_luma_vals);
  else
    setSpec(spec, chroma ? jpg_std_ac_chroma_bits : jpg_std_ac_luma_bits,
            chroma ? jpg_std_ac_chroma_vals : jpg_std_ac_luma_vals);
}

int32_t specCount(const JpgHufSpec& s) {
  int32_t n = 0;
  for (int i = 1; i <= 16; ++i) n += s.bits[i];
  return n;
}

// Every symbol a baseline block can need gets a code: symbols missing from a
// reduced or foreign table take the table's unused 16-bit codes (canonical
// codes of the shorter lengths stay as they are); when those do not suffice
// the full standard table replaces the given one.
void completeSpec(JpgHufSpec* spec, int32_t ac, int32_t chroma) {
  bool have[256] = {};
  int32_t n = specCount(*spec);
  // A symbol is one byte, so more than 256 of them cannot be distinct and the counts are unusable.
  if (n > 256) {
    setStandardSpec(spec, ac, chroma);
    return;
  }
  for (int i = 0; i < n; ++i) have[spec->vals[i]] = true;
  uint8_t missing[256];
  int32_t m = 0;
  auto need = [&](int sym) {
    // Does not mark the symbol as present, so need may be called just once per symbol; otherwise
    // missing would list it twice.
    if (!have[sym]) missing[m++] = uint8_t(sym);
  };
  if (!ac) {
    // Baseline DC differences fall in size categories 0 to 11.
    for (int s = 0; s <= 11; ++s) need(s);
  } else {
    // End of block, the run of 16 zeros and 16 runs times 10 sizes make 162 AC symbols.
    need(0x00);
    need(0xF0);
    for (int r = 0; r < 16; ++r)
      for (int s = 1; s <= 10; ++s) need(r << 4 | s);
  }
  if (m == 0) return;
  // Code space taken, in units of one 16-bit code: a code of length l uses 2^(16 - l) of the
  // 65536. The reduced luminance table takes 65414 and lacks 121 symbols, which together is 65535,
  // so it just fits.
  uint32_t used = 0;
  for (int l = 1; l <= 16; ++l) used += uint32_t(spec->bits[l]) << (16 - l);
  // The all-ones code stays unused.
  if (used + uint32_t(m) > 65535u || n + m > 256 || spec->bits[16] + m > 255) {
    setStandardSpec(spec, ac, chroma);
    return;
  }
  // vals is sorted by code length and 16 is the longest, so appending leaves the order and the
  // existing shorter codes intact.
  for (int i = 0; i < m; ++i) spec->vals[n + i] = missing[i];
  spec->bits[16] = uint8_t(spec->bits[16] + m);
}

// T.81 Annex C: code lengths and canonical codes, stored by symbol.
int32_t buildCodes(const JpgHufSpec& spec, JpgHufCode* table, int32_t entries) {
  uint8_t sizes[257];
  int32_t n = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < spec.bits[l]; ++i) {
      if (n >= 256) return JPG_ERR_INVALID_PARAM;
      sizes[n++] = uint8_t(l);
    }
  }
  // Length 0 marks a symbol without a code, and the duplicate test below relies on it.
  for (int i = 0; i < entries; ++i) table[i] = JpgHufCode{0, 0};
  uint32_t code = 0;
  int32_t k = 0;
  int32_t len = n ? sizes[0] : 0;
  while (k < n) {
    while (k < n && sizes[k] == len) {
      // More codes of this length than the code space has room for: three codes of length 1 fail
      // at the third.
      if (code >= (1u << len)) return JPG_ERR_INVALID_PARAM;
      int32_t sym = spec.vals[k];
      // Rejects a symbol outside the table, such as 12 in a DC table of 12 entries, and a symbol
      // listed twice.
      if (sym >= entries || table[sym].len != 0) return JPG_ERR_INVALID_PARAM;
      table[sym] = JpgHufCode{uint16_t(len), uint16_t(code)};
      ++code;
      ++k;
    }
    // Moving to the next length doubles the next free code: lengths 2, 2, 3 give 00, 01 and then
    // 100.
    code <<= 1;
    ++len;
  }
  return JPG_OK;
}

}  // namespace

void* JpgEncAlloc(JPG_ENCODER* e, uint32_t size) {
  return JpgMemAlloc(size, e->param.alloc, e->slots, e->param.allocUser);
}

void JpgEncFree(JPG_ENCODER* e, void* block) {
  JpgMemFree(block, e->param.release, e->slots, e->param.allocUser);
}

// Lists the blocks in the order of an interleaved scan: component by component, and row by row
// within each. For 4:2:0 that is luma at (0,0), (8,0), (0,8), (8,8), then one block for each
// chroma component. The positions are sample offsets from the MCU's corner in that component's
// plane.
void JpgEncBuildBlockList(JPG_ENCODER* e) {
  int32_t b = 0;
  for (int32_t c = 0; c < e->ncomp; ++c) {
    const JpgEncComponent& cp = e->comp[c];
    for (int32_t r = 0; r < cp.v; ++r)
      for (int32_t col = 0; col < cp.h && b < 48; ++col)
        e->blocks[b++] = JpgEncBlockPos{c, 8 * col, 8 * r};
  }
  e->blocksPerMcu = b;
}

// Also moves the position back to the first MCU, so it must not be called halfway through an
// image. An unknown height counts as 0 rows here, and JpgEncImage recomputes the rows as lines
// arrive.
void JpgEncSetGeometry(JPG_ENCODER* e, int32_t width, int32_t height) {
  e->width = width;
  e->height = height;
  int32_t w = width > 0 ? width : 0, h = height > 0 ? height : 0;
  for (int32_t c = 0; c < e->ncomp; ++c) {
    JpgEncComponent& cp = e->comp[c];
    cp.width = int32_t((int64_t(w) * cp.h + e->hmax - 1) / e->hmax);
    cp.lines = int32_t((int64_t(h) * cp.v + e->vmax - 1) / e->vmax);
  }
  JpgEncBuildBlockList(e);
  int32_t mw = 8 * e->hmax, mh = 8 * e->vmax;
  // Whole MCUs are counted apart from all MCUs: a width of 100 with 16-pixel MCUs gives 6 full and
  // 7 in total, so isEdge is true for column 6.
  e->fullMcusPerRow = w / mw;
  e->fullMcuRows = h / mh;
  e->mcusPerRow = (w + mw - 1) / mw;
  e->mcuRows = (h + mh - 1) / mh;
  e->mcuX = 0;
  e->mcuY = 0;
}

static void applyShape(JPG_ENCODER* e, const SamplingShape& s) {
  for (int32_t c = 0; c < e->ncomp; ++c) {
    JpgEncComponent& cp = e->comp[c];
    cp.h = c == 0 ? s.h0 : s.hc;
    cp.v = c == 0 ? s.v0 : s.vc;
    cp.id = c + 1;
    cp.index = c;
  }
  // Taken from the components in use, so a one-component image with factors 1, 1 has an 8x8 MCU.
  e->hmax = e->vmax = 1;
  for (int32_t c = 0; c < e->ncomp; ++c) {
    if (e->comp[c].h > e->hmax) e->hmax = e->comp[c].h;
    if (e->comp[c].v > e->vmax) e->vmax = e->comp[c].v;
  }
}

int32_t JpgEncSetSampling(JPG_ENCODER* e, int32_t mode) {
  if (mode < 0 || mode > 4) return JPG_ERR_INVALID_PARAM;
  // The component count is fixed at creation.
  if ((mode == 4) != (e->ncomp == 1)) return JPG_ERR_INVALID_PARAM;
  e->sampling = mode;
  applyShape(e, kShapes[mode]);
  JpgEncSetGeometry(e, e->width, e->height);
  return JPG_OK;
}

// Turns the quantiser steps into multipliers for the forward transform, so coding needs no
// division. It also binds each component to its table, so qt must be set before this runs, and
// marks all four slots to be written with the next header.
void JpgEncBuildMultipliers(JPG_ENCODER* e) {
  for (int32_t s = 0; s < 4; ++s) {
    for (int32_t j = 0; j < 64; ++j) {
      uint32_t q = e->quant[s][j];
      uint32_t inv = q < 256 ? jpg_invquant_tbl[q] : (32768u + q / 2) / q;
      // AAN factor over step, still with 12 fraction bits: step 16 at position 0 gives 4096 * 2048
      // >> 15 = 256. The largest product, 53809 * 32768, fits in 32 unsigned bits.
      e->mult[s][j] = uint16_t((uint32_t(jpg_aanscale_tbl[j]) * inv) >> 15);
      e->mult[s][64 + j] = uint16_t(q > 1 ? 16384 : jpg_aanscale_tbl[j] / 2);
    }
    e->dqtPending[s] = 1;
  }
  for (int32_t c = 0; c < e->ncomp; ++c) e->comp[c].mult = e->mult[e->comp[c].qt];
}

// Folds the scaling of the chosen output size into the dequantiser. The result depends on e->quant
// and e->scale, so it has to be rebuilt after a change to either one.
void JpgEncBuildRecon(JPG_ENCODER* e) {
  if (e->scale < 0) return;
  for (int32_t s = 0; s < 4; ++s)
    for (int32_t j = 0; j < 64; ++j)
      e->recon[s][j] = int32_t(jpg_idct_scale_tbl[e->scale][j]) * e->quant[s][j];
  for (int32_t c = 0; c < e->ncomp; ++c) e->comp[c].recon = e->recon[e->comp[c].qt];
}

int32_t JpgSetQuality(JPG_ENCODER* e, int32_t quality) {
  if (!e) return JPG_ERR_INVALID_PARAM;
  e->quality = quality;
  int32_t q = quality <= 0 ? 1 : quality;
  // Percentage applied to the standard tables: quality 25 gives 200, 50 gives 100, 85 gives 30 and
  // 100 gives 0. At 0 the clamp below turns every step into 1.
  int32_t s = q < 50 ? 5000 / q : q <= 100 ? 200 - 2 * q : 0;
  // Chroma scaling stops at 240 percent, which takes effect below quality 21, as 5000 / 20 is 250.
  int32_t sc = s < 240 ? s : 240;
  for (int32_t i = 0; i < 64; ++i) {
    int32_t l = (jpg_std_luma_quant[i] * s + 50) / 100;
    int32_t c = (jpg_std_chroma_quant[i] * sc + 50) / 100;
    // Steps stay within 1 to 255, the range of an 8-bit DQT entry. A base step of 16 at 30 percent
    // becomes (480 + 50) / 100 = 5.
    e->quant[0][i] = uint16_t(l < 1 ? 1 : l > 255 ? 255 : l);
    e->quant[1][i] = uint16_t(c < 1 ? 1 : c > 255 ? 255 : c);
  }
  JpgEncBuildMultipliers(e);
  return JPG_OK;
}

// A quarter turn exchanges horizontal and vertical frequencies, so the steps must change places
// with them. A half turn leaves each frequency where it is, and the tables stay as they are.
int32_t JpgEncTransposeTables(JPG_ENCODER* e, int32_t degrees) {
  if (degrees == 0 || degrees == 180) return JPG_OK;
  if (degrees != 90 && degrees != 270) return JPG_ERR_INVALID_PARAM;
  for (auto& t : e->quant)
    for (int r = 0; r < 8; ++r)
      for (int c = r + 1; c < 8; ++c) {
        uint16_t v = t[r * 8 + c];
        t[r * 8 + c] = t[c * 8 + r];
        t[c * 8 + r] = v;
      }
  JpgEncBuildMultipliers(e);
  JpgEncBuildRecon(e);
  return JPG_OK;
}

int32_t JpgEncSetFdctMode(JPG_ENCODER* e, int32_t mode) {
  if (mode != 0 && mode != 1) return JPG_ERR_INVALID_PARAM;
  e->fdctMode = mode;
  e->fdct = mode ? JpgFDCTQ_HQ_ARMV6 : JpgFDCTQ_ARMV6;
  return JPG_OK;
}

// Builds codes for just the slots the components name and marks those for the next DHT output, so
// unused tables never reach the stream. A slot shared by several components is built once.
int32_t JpgEncBuildCodeTables(JPG_ENCODER* e) {
  bool built[8] = {};
  for (int32_t c = 0; c < e->ncomp; ++c) {
    const JpgEncComponent& cp = e->comp[c];
    if (!built[cp.dct]) {
      // DC tables have room for symbols 0 to 11, so a taken table with a larger symbol makes the
      // build fail.
      int32_t r = buildCodes(e->huf[cp.dct], e->dcCode[cp.dct], 12);
      if (r != JPG_OK) return r;
      e->huf[cp.dct].pending = 1;
      built[cp.dct] = true;
    }
    if (!built[4 + cp.act]) {
      int32_t r = buildCodes(e->huf[4 + cp.act], e->acCode[cp.act], 256);
      if (r != JPG_OK) return r;
      e->huf[4 + cp.act].pending = 1;
      built[4 + cp.act] = true;
    }
  }
  return JPG_OK;
}

// Huffman specs by mode: 0 standard, 2 reduced AC, other: from the source
// (`from`, or standard when there is none).
static int32_t SetupHuffman(JPG_ENCODER* e, int32_t mode, const JpgHufSpec* from) {
  // Standard tables go in first, so a slot the source leaves empty still has codes.
  for (int32_t t = 0; t < 2; ++t) {
    setStandardSpec(&e->huf[t], 0, t);
    setStandardSpec(&e->huf[4 + t], 1, t);
  }
  if (mode == 2) {
    setSpec(&e->huf[4], jpg_bits_ac_luminance_clip + 1, jpg_val_ac_luminance_clip);
    setSpec(&e->huf[5], jpg_bits_ac_chrominance_clip + 1,
            jpg_val_ac_chrominance_clip);
  } else if (mode != 0 && from) {
    for (int32_t t = 0; t < 8; ++t) {
      int32_t n = specCount(from[t]);
      // An empty or overfull source table is passed over, which keeps what the slot already held.
      if (n < 1 || n > 256) continue;
      MMemCpy(e->huf[t].bits, from[t].bits, 17);
      MMemCpy(e->huf[t].vals, from[t].vals, uint32_t(n));
      e->huf[t].pending = 0;
    }
  }
  for (int32_t t = 0; t < 8; ++t) {
    e->huf[t].pending = 0;
    // Must come before the codes are built. Slots other than 0 and 4 fall back on the chroma
    // tables.
    completeSpec(&e->huf[t], t >= 4, (t & 3) != 0);
  }
  return JpgEncBuildCodeTables(e);
}

// Takes tables, component layout and restart interval of a source decoder
// (jpgencdec.cpp).
int32_t JpgEncTakeDecoder(JPG_ENCODER* e, JPG_DECODER* source, int32_t hufMode,
                          JpgHufSpec* specs);
int32_t JpgEncDecoderShape(JPG_DECODER* source, int32_t* sampling,
                           int32_t* blocks, int32_t* h, int32_t* v);

void JpgEncRelease(JPG_ENCODER* e) {
  if (!e) return;
  // Copied out first, because e is freed before the slots that track its memory.
  JPG_MEM_SLOTS* slots = e->slots;
  JPG_FREE_CALLBACK release = e->param.release;
  void* user = e->param.allocUser;
  JpgEncFree(e, e->index.block);
  JpgEncFree(e, e->readBack);
  JpgEncFree(e, e->bandRec);
  for (auto* b : e->sampleBuf) JpgEncFree(e, b);
  JpgEncFree(e, e->bw.buffer);
  JpgMemFree(e, release, slots, user);
  if (slots) MMemFree(nullptr, slots);
}

// Creates a zeroed encoder. On failure it leaves nothing allocated and *out unset, so callers
// return at once without a release.
static int32_t initCommon(const JPG_ENCODER_PARAM* param, JPG_ENCODER** out) {
  JPG_MEM_SLOTS* slots = nullptr;
  if (param->alloc) {
    slots = static_cast<JPG_MEM_SLOTS*>(MMemAlloc(nullptr, sizeof(JPG_MEM_SLOTS)));
    if (!slots) return JPG_ERR_NO_MEMORY;
    MMemSet(slots, 0, sizeof(JPG_MEM_SLOTS));
  }
  auto* e = static_cast<JPG_ENCODER*>(
      JpgMemAlloc(sizeof(_tagJPG_ENCODER), param->alloc, slots, param->allocUser));
  if (!e) {
    if (slots) MMemFree(nullptr, slots);
    return JPG_ERR_NO_MEMORY;
  }
  // Zeroed pointers let JpgEncRelease take down an encoder whose set-up stopped halfway.
  MMemSet(e, 0, sizeof(_tagJPG_ENCODER));
  e->param = *param;
  e->slots = slots;
  // Scale 0 means full-size reconstruction, so "none" needs a value of its own.
  e->scale = -1;
  *out = e;
  return JPG_OK;
}

static int32_t setupBody(JPG_ENCODER* e, const JPG_ENCODER_PARAM* p,
                         const int32_t* srcShape) {
  if (p->format > 23) return JPG_ERR_INVALID_PARAM;
  // Frame header fields are 16-bit; the writer buffer size is bounded.
  if (p->width <= 0 || p->width > 65535 || p->height > 65535)
    return JPG_ERR_INVALID_PARAM;
  if (p->bufferSize < 0 || p->bufferSize > (1 << 26)) return JPG_ERR_INVALID_PARAM;
  e->format = p->format;
  e->layer = jpg_layer_tbl[p->format];
  int32_t mode = p->sampling;
  // YCbCr formats dictate their sampling. Formats 7-10 alone let the caller choose 0 or 1, and any
  // other request there becomes 1.
  if (e->layer == 2) {
    mode = jpg_yuv_tbl[p->format];
    if (p->format >= 7 && p->format <= 10)
      mode = (p->sampling == 0 || p->sampling == 1) ? p->sampling : 1;
  }
  if (mode < 0 || mode > 4) return JPG_ERR_INVALID_PARAM;
  e->sampling = mode;
  e->ncomp = mode == 4 ? 1 : 3;
  // Luma takes slot 0 and chroma slot 1, the two that JpgSetQuality fills. Taking over another
  // coder's tables can change these numbers later.
  e->comp[0].qt = e->comp[0].dct = e->comp[0].act = 0;
  for (int32_t c = 1; c < e->ncomp; ++c) e->comp[c].qt = e->comp[c].dct = e->comp[c].act = 1;
  // A source's own factors replace those of the mode, which keeps its MCU structure.
  if (srcShape) {
    SamplingShape s{srcShape[0], srcShape[1], srcShape[2], srcShape[3]};
    applyShape(e, s);
  } else {
    applyShape(e, kShapes[mode]);
  }
  e->width = p->width;
  e->height = p->height;
  JpgEncSetGeometry(e, p->width, p->height);
  for (int32_t c = 0; c < e->ncomp; ++c)
    e->comp[c].step = jpg_yccrun_tbl[e->format][c];

  JpgBitWriter& bw = e->bw;
  bw.nominal = p->bufferSize ? p->bufferSize : 4096;
  bw.buffer = static_cast<uint8_t*>(JpgEncAlloc(e, uint32_t(bw.nominal + kJpgWriterSlack)));
  if (!bw.buffer) return JPG_ERR_NO_MEMORY;
  bw.streamCb = p->streamCb;
  JpgEncHufInit(&bw, p->stream);
  for (int32_t t = 0; t < 4; ++t) {
    // The writer keeps pointers to the code tables, so rebuilding them in place later needs no new
    // binding.
    bw.dc[t] = e->dcCode[t];
    bw.ac[t] = e->acCode[t];
  }
  bw.specStart = 0;
  bw.specEnd = 63;
  if (e->layer == 3) {
    // Room for the largest MCU of any sampling mode the encoder may be set to.
    for (int32_t c = 0; c < e->ncomp; ++c) {
      // 256 bytes are 16x16 samples, the most a component has in an MCU of kShapes.
      e->sampleBuf[c] = static_cast<uint8_t*>(JpgEncAlloc(e, 256));
      if (!e->sampleBuf[c]) return JPG_ERR_NO_MEMORY;
      MMemSet(e->sampleBuf[c], 128, 256);
    }
  }
  JpgEncSetFdctMode(e, 0);
  // Indexed by layer. The null entries belong to formats 19 and 20, which JpgEncSetPlanes refuses.
  static constexpr JpgMcuFn kMcu[6] = {JpgEncStreamMCU, JpgEncCoefMCU, JpgEncYCbCrMCU,
                                       JpgEncRGBMCU, nullptr, nullptr};
  e->mcuFn = kMcu[e->layer];
  return JPG_OK;
}

// Ends an init: a failed encoder is released, a working one handed out.
static int32_t handOut(JPG_ENCODER* e, int32_t r, JPG_ENCODER** handle) {
  if (r != JPG_OK) {
    JpgEncRelease(e);
    return r;
  }
  *handle = e;
  return JPG_OK;
}

int32_t JpgEncInit(JPG_ENCODER** handle, const JPG_ENCODER_PARAM* param,
                   JPG_DECODER* source, int32_t hufMode) {
  JPG_ENCODER* e = nullptr;
  int32_t r = initCommon(param, &e);
  if (r != JPG_OK) return r;
  int32_t shape[4];
  int32_t* srcShape = nullptr;
  if (source) {
    int32_t blocks = 0, sampling = 0;
    r = JpgEncDecoderShape(source, &sampling, &blocks, shape, shape + 2);
    // kShapes has 4, 4 and 3 blocks for modes 1, 2 and 3. A source with 8, 8 or 12 must keep its
    // own factors, or JpgEncStreamMCU would refuse the differing block count.
    if (r == JPG_OK && ((sampling == 1 && blocks == 8) ||
                        (sampling == 2 && blocks == 8) ||
                        (sampling == 3 && blocks == 12)))
      srcShape = shape;
  }
  if (r == JPG_OK) r = setupBody(e, param, srcShape);
  JpgHufSpec srcSpecs[8];
  if (r == JPG_OK && source) {
    e->source = source;
    // Has to follow setupBody, since it compares e->ncomp and fills the component table numbers.
    r = JpgEncTakeDecoder(e, source, hufMode, srcSpecs);
  } else if (r == JPG_OK) {
    JpgSetQuality(e, 85);
  }
  if (r == JPG_OK) r = SetupHuffman(e, source ? hufMode : 0, source ? srcSpecs : nullptr);
  if (r == JPG_OK) {
    // Set after the source's interval was taken over; JpgEncWriteHeader sets it again when the
    // header goes out.
    e->bw.countdown = e->bw.restartInterval;
    // Writing the header now requires finished tables, because it emits those marked pending.
    if (param->headerFirst) {
      JpgEncWriteHeader(e);
      r = JpgHufFlush(&e->bw);
    }
  }
  return handOut(e, r, handle);
}

int32_t JpgEncInitFromEnc(JPG_ENCODER** handle, const JPG_ENCODER_PARAM* param,
                          JPG_ENCODER* source, int32_t hufMode) {
  JPG_ENCODER* e = nullptr;
  int32_t r = initCommon(param, &e);
  if (r != JPG_OK) return r;
  r = setupBody(e, param, nullptr);
  if (r == JPG_OK && e->ncomp == source->ncomp) {
    // Same component layout: keep the source's table numbers.
    for (int32_t c = 0; c < e->ncomp; ++c) {
      // Done before JpgSetQuality, whose multiplier build binds each component by qt.
      e->comp[c].qt = source->comp[c].qt;
      // Modes 0 and 2 fill slots 0 and 1 of each class, so the numbers given by setupBody stay.
      if (hufMode != 0 && hufMode != 2) {
        e->comp[c].dct = source->comp[c].dct;
        e->comp[c].act = source->comp[c].act;
      }
    }
  }
  if (r == JPG_OK) {
    e->source = source->source;
    // The quantisation tables are computed again from the quality figure, not copied from the
    // source encoder.
    JpgSetQuality(e, source->quality);
    r = JpgEncSetFdctMode(e, source->fdctMode);
  }
  if (r == JPG_OK) r = SetupHuffman(e, hufMode, source->huf);
  if (r == JPG_OK) {
    e->bw.restartInterval = source->bw.restartInterval;
    e->bw.countdown = e->bw.restartInterval;
  }
  return handOut(e, r, handle);
}
