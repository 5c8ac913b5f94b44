// Buffered bit reader, Huffman lookup tables and the block decoders.
#include <string.h>

#include "jpeg/jpgdecint.h"

void JpgDecHufInit(JPG_HUF_READER* r, void* stream, JPG_STREAM_CALLBACK cb,
               int32_t* sharedPos, int32_t start) {
  r->stream = stream;
  r->cb = cb;
  r->sharedPos = sharedPos;
  r->base = start;
  r->len = r->pos = 0;
  r->eof = r->overrun = r->marker = r->pad = r->ended = r->starved = r->damage = 0;
  r->extent = nullptr;
  r->acc = 0;
  r->nbits = r->used = r->run = 0;
}

namespace {

// Reads the next block behind the buffered bytes, keeping the last
// kJpgHistory bytes so that unread bytes can be handed back.
bool JpgHufRead(JPG_HUF_READER* r) {
  if (r->eof) {
    r->overrun = 1;
    return false;
  }
  int32_t keep = r->pos < kJpgHistory ? r->pos : kJpgHistory;
  if (keep > r->len) keep = r->len;
  int32_t drop = r->len - keep;
  if (drop > 0) {
    memmove(r->buffer, r->buffer + drop, (size_t)keep);
    r->base += drop;
    r->pos -= drop;
    r->len = keep;
  }
  int32_t next = r->base + r->len;
  int32_t n = 0;
  bool ok = true;
  if (*r->sharedPos != next) {
    ok = JpgStreamSeek(r->stream, 0, next, r->cb) == 0;
    *r->sharedPos = ok ? next : -1;
  }
  if (ok) {
    n = JpgStreamRead(r->stream, r->buffer + r->len, r->blockSize, r->cb);
    if (n < 0 || n > r->blockSize) n = 0;
    *r->sharedPos = next + n;
  }
  if (n == 0) {
    // End of data: an EOI follows whatever was read.
    r->eof = 1;
    r->tailAt = r->base + r->len;
    r->buffer[r->len] = 0xFF;
    r->buffer[r->len + 1] = 0xD9;
    r->len += 2;
    return true;
  }
  r->len += n;
  return true;
}

// Next entropy-coded data byte; 0 once a marker is pending.
inline uint32_t dataByte(JPG_HUF_READER* r) {
  if (r->marker) return 0;
  if (r->pos >= r->len && !JpgHufRead(r)) {
    r->marker = 0xD9;
    r->markerPos = -1;
    return 0;
  }
  uint32_t b = r->buffer[r->pos++];
  if (b != 0xFF) return b;
  int32_t at = r->base + r->pos - 1;
  for (;;) {
    if (r->pos >= r->len && !JpgHufRead(r)) {
      r->marker = 0xD9;
      r->markerPos = -1;
      return 0;
    }
    uint32_t n = r->buffer[r->pos];
    if (n == 0) {
      r->pos++;
      return 0xFF;
    }
    if (n != 0xFF) {
      r->pos++;
      r->marker = (int32_t)n;
      r->markerPos = at;
      return 0;
    }
    r->pos++;  // fill byte
  }
}

// The stream offsets of the bytes the fast path appended, into the ring
// (before the reader moves on from just behind them).
inline void runToRing(JPG_HUF_READER* r) {
  const int32_t n = r->run < 8 ? r->run : 8;
  const int32_t at = r->base + r->pos;
  for (int32_t j = n; j > 0; --j) r->ring[r->ringHead++ & 7] = at - j;
  r->run = 0;
}

// Tops the bit buffer up to more than 24 bits; behind a marker it is padded
// with zero bits (JpgRdTake says whether a block needed them).
JPG_PAGE_ALIGNED void fillBits(JPG_HUF_READER* r) {
  runToRing(r);
  while (r->nbits <= 24) {
    r->ring[r->ringHead++ & 7] = r->base + r->pos;
    uint32_t b = dataByte(r);
    r->acc = (r->acc << 8) | b;
    if (r->marker) {
      r->nbits += 8;
      r->pad += 8;
      continue;
    }
    r->nbits += 8 - r->used;
    r->used = 0;
  }
}

// The reader's bit buffer held in locals while a block is decoded.
struct BitBuf {
  JPG_HUF_READER* r;
  uint32_t acc;
  int32_t nbits;
  explicit BitBuf(JPG_HUF_READER* rr) : r(rr), acc(rr->acc), nbits(rr->nbits) {}
  void save() {
    r->acc = acc;
    JpgRdTake(r, nbits);
  }
  __attribute__((always_inline)) void fill() {
    // The whole bytes that fit (25 to 32 bits after), taken straight from
    // the buffer when it holds them and none is an FF; their offsets are
    // only counted (run), the slow path and JpgRdSync place them.
    const int32_t k = (32 - nbits) >> 3;
    const int32_t pos = r->pos;
    if (!r->used && !r->marker && pos + k <= r->len) {
      const uint8_t* p = r->buffer + pos;
      int32_t i = 0;
      for (; i < k; ++i) {
        const uint32_t b = p[i];
        if (b == 0xFF) break;
        acc = (acc << 8) | b;
      }
      nbits += 8 * i;
      r->pos = pos + i;
      r->run += i;
      if (i == k) return;
    }
    save();
    fillBits(r);
    acc = r->acc;
    nbits = r->nbits;
  }
  uint32_t peek(int32_t k) const { return (acc >> (nbits - k)) & ((1u << k) - 1); }
  int32_t bits(int32_t k) {
    if (k == 0) return 0;
    if (nbits < k) fill();
    uint32_t v = peek(k);
    nbits -= k;
    return (int32_t)v;
  }
  // s-bit magnitude with sign extension (T.81 EXTEND).
  int32_t value(int32_t s) {
    int32_t v = bits(s);
    if (s && v < (1 << (s - 1))) v += jpg_extend_tbl[s];
    return v;
  }
  // A code no table entry matches takes kJpgBadCodeBits bits, gives 0 and
  // marks the reader damaged (only second-level entries say so).
  __attribute__((always_inline)) int32_t sym(const uint16_t* lut) {
    if (nbits < kJpgBadCodeBits) fill();
    uint32_t e = lut[peek(8)];
    if (e < 0x4000) {
      nbits -= (int32_t)(e & 63);
      return (int32_t)(e >> 6);
    }
    nbits -= 8;
    uint32_t e2 = lut[(e >> 6) + peek((int32_t)(e & 63))];
    if (e2 == kJpgBadCodeBits - 8) r->damage = 1;
    nbits -= (int32_t)(e2 & 63);
    return (int32_t)(e2 >> 6);
  }
};

inline int16_t wrap16(int32_t v) { return (int16_t)(uint16_t)(uint32_t)v; }

}  // namespace

int32_t JpgRdByte(JPG_HUF_READER* r) {
  if (r->pos >= r->len && !JpgHufRead(r)) return -1;
  return r->buffer[r->pos++];
}

int32_t JpgRdSegByte(JPG_HUF_READER* r) {
  if (r->pos >= r->len && !JpgHufRead(r)) return -1;
  if (r->eof && r->base + r->pos >= r->tailAt) {
    r->overrun = 1;
    return -1;
  }
  return r->buffer[r->pos++];
}

void JpgRdSync(JPG_HUF_READER* r) {
  runToRing(r);
  int32_t padBytes = r->marker ? r->pad >> 3 : 0;
  int32_t real = r->nbits - (r->marker ? r->pad : 0);
  if (real <= 0) {
    if (r->marker) {
      // Stand on the marker again so that it is found where it lies.
      if (r->markerPos >= r->base && r->markerPos - r->base <= r->len) {
        r->pos = r->markerPos - r->base;
        r->marker = 0;
      }
      r->used = 0;
    }
    r->acc = 0;
    r->nbits = r->pad = 0;
    return;
  }
  int32_t whole = real >> 3, rem = real & 7;
  uint32_t head = r->ringHead - (uint32_t)padBytes;
  int32_t off;
  if (rem) {
    off = r->ring[(head - 1 - whole) & 7];
    r->used = 8 - rem;
  } else {
    off = r->ring[(head - whole) & 7];
    r->used = 0;
  }
  r->marker = 0;
  r->pad = 0;
  r->pos = off - r->base;
  if (r->pos < 0) r->pos = 0;  // cannot happen: history covers the bit buffer
  r->acc = 0;
  r->nbits = 0;
}

void JpgRdAlign(JPG_HUF_READER* r) {
  JpgRdSync(r);
  if (r->used) {
    r->used = 0;
    int32_t b = JpgRdByte(r);
    if (b == 0xFF) {
      if (r->pos >= r->len && !JpgHufRead(r)) return;
      if (r->buffer[r->pos] == 0) r->pos++;
    }
  }
}

void JpgRdScanTail(JPG_HUF_READER* r) {
  if (r->ended) return;  // the data ended inside the scan: damage already
  JpgRdAlign(r);
  int32_t skipped = 0;
  if (r->marker) return;
  // A few bytes between the last scan's last block and the end of the
  // image (padding some writers leave) are passed over, as a decoder
  // reading a word ahead takes them into its last fill unread; more, or
  // any before another segment or scan, are data the blocks left over.
  if (NextMarker(r, &skipped) || (skipped && (r->marker != 0xD9 || skipped > kJpgTailSlack))) r->damage = 1;
}

int32_t JpgRdBitPos(JPG_HUF_READER* r) {
  JpgRdSync(r);
  return 8 * (r->base + r->pos) + r->used;
}

void JpgHufReset(JPG_HUF_READER* r, int32_t bitPos) {
  int32_t byte = bitPos >> 3;
  r->acc = 0;
  r->nbits = 0;
  r->marker = 0;
  r->pad = 0;
  r->ended = r->starved = 0;
  r->run = 0;
  r->used = bitPos & 7;
  if (byte >= r->base && byte < r->base + r->len && !r->eof) {
    r->pos = byte - r->base;
    return;
  }
  r->base = byte;
  r->len = r->pos = 0;
  r->eof = r->overrun = 0;
}

int32_t NextMarker(JPG_HUF_READER* r, int32_t* skipped) {
  JpgRdSync(r);
  r->used = 0;
  int32_t passed = 0;
  for (;;) {
    int32_t b;
    for (;;) {
      b = JpgRdByte(r);
      if (b < 0) return JPG_ERR_BAD_DATA;
      if (b == 0xFF) break;
      ++passed;
    }
    int32_t at;
    do {
      at = r->base + r->pos - 1;  // the FF before the code
      b = JpgRdByte(r);
      if (b < 0) return JPG_ERR_BAD_DATA;
    } while (b == 0xFF);
    if (b != 0) {
      r->marker = b;
      r->markerPos = at;
      if (skipped) *skipped = passed;
      return 0;
    }
    passed += 2;  // a stuffed FF 00: data
  }
}

int32_t JpgBuildLut(const JPG_HUFF_DEF* def, uint16_t* lut, int32_t maxSymbol) {
  memset(lut, 0, sizeof(uint16_t) * kJpgLutAlloc);
  uint16_t codes[256];
  uint8_t sizes[256];
  int32_t n = 0, code = 0, maxL = 0;
  for (int32_t L = 1; L <= 16; ++L)
    if (def->bits[L - 1]) maxL = L;
  for (int32_t L = 1; L <= maxL; ++L) {
    for (int32_t i = 0; i < def->bits[L - 1]; ++i) {
      if (n >= 256) return JPG_ERR_INVALID_PARAM;
      sizes[n] = (uint8_t)L;
      codes[n++] = (uint16_t)code++;
    }
    if (code >= (1 << L)) return JPG_ERR_INVALID_PARAM;
    code <<= 1;
  }
  for (int32_t i = 0; i < n; ++i) {
    int32_t L = sizes[i];
    if (L <= 8) {
      if (def->vals[i] > maxSymbol) continue;  // left unmatched: a bad code
      int32_t first = codes[i] << (8 - L);
      for (int32_t j = 0; j < (1 << (8 - L)); ++j)
        lut[first + j] = (uint16_t)(L | def->vals[i] << 6);
    } else {
      int32_t p = codes[i] >> (L - 8);
      if ((lut[p] & 63) < L - 8) lut[p] = (uint16_t)(L - 8);
    }
  }
  int32_t next = 256;
  for (int32_t i = 0; i < n; ++i) {
    int32_t L = sizes[i];
    if (L <= 8) continue;
    int32_t p = codes[i] >> (L - 8);
    int32_t sub = lut[p] & 63;
    if (lut[p] < 0x4000) {
      if (next + (1 << sub) > kJpgLutSize - 1) return JPG_ERR_INVALID_PARAM;
      lut[p] = (uint16_t)(sub | next << 6);
      next += 1 << sub;
    }
    if (def->vals[i] > maxSymbol) continue;
    int32_t start = lut[p] >> 6;
    int32_t extra = L - 8;
    int32_t low = codes[i] & ((1 << extra) - 1);
    int32_t first = start + (low << (sub - extra));
    for (int32_t j = 0; j < (1 << (sub - extra)); ++j)
      lut[first + j] = (uint16_t)(extra | def->vals[i] << 6);
  }
  // Bit strings no code starts: they take kJpgBadCodeBits bits in all (the
  // length the longest code cannot reach) and give symbol 0, so that a
  // reader never stands still on them. A first-level one leads to a shared
  // one-entry second level (room is kept for it), so that only the second
  // level needs to recognise them.
  const int32_t bad = next;
  lut[bad] = (uint16_t)(kJpgBadCodeBits - 8);
  for (int32_t i = 0; i < 256; ++i) {
    uint32_t e = lut[i];
    if (e == 0) {
      lut[i] = (uint16_t)(bad << 6);
    } else if (e >= 0x4000) {
      uint16_t* sub = lut + (e >> 6);
      for (int32_t j = 0; j < (1 << (e & 63)); ++j)
        if (sub[j] == 0) sub[j] = (uint16_t)(kJpgBadCodeBits - 8);
    }
  }
  // Codes of up to 8 bits whose magnitude bits also fit in the lookahead
  // (magnitudes of up to 7 bits, so that entries keep to 16 bits). A code
  // of L bits owns the 2^(F - L) entries that start with it; the next s bits
  // of each are the magnitude, the same for each run of 2^(F - L - s)
  // entries. Codes come in order of length: those of up to 8 bits first.
  constexpr int32_t F = kJpgFastBits;
  uint16_t* fast = lut + kJpgFastAt;
  for (int32_t i = 0; i < n && sizes[i] <= 8; ++i) {
    const int32_t L = sizes[i], rs = def->vals[i];
    if (rs > maxSymbol) continue;
    uint16_t* e = fast + (codes[i] << (F - L));
    if (rs == 0) {
      for (int32_t j = 0; j < (1 << (F - L)); ++j) e[j] = (uint16_t)L;
      continue;
    }
    const int32_t run = rs >> 4, s = rs & 15;
    if (!s || s > 7 || L + s > F) continue;  // left 0: the slow path decodes
    const int32_t rep = 1 << (F - L - s);
    for (int32_t v = 0; v < (1 << s); ++v) {
      const int32_t value = v < (1 << (s - 1)) ? v + jpg_extend_tbl[s] : v;
      const uint16_t entry = (uint16_t)(int16_t)(value * 256 + run * 16 + L + s);
      for (int32_t j = 0; j < rep; ++j) *e++ = entry;
    }
  }
  return 0;
}

JPG_PAGE_ALIGNED int32_t JpgDecBlock_ARMV5(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c) {
  if (r->ended) return 0;
  BitBuf bb(r);
  const uint16_t* dc = r->dc[c->td];
  const uint16_t* ac = r->ac[c->ta];
  if (bb.nbits < 16) bb.fill();
  int32_t diff;
  int32_t s = (int16_t)dc[kJpgFastAt + bb.peek(kJpgFastBits)];
  if (s) {
    bb.nbits -= s & 15;
    diff = s >> 8;
  } else {
    s = bb.sym(dc);
    diff = s ? bb.value(s & 15) : 0;
  }
  c->dcPred = wrap16(c->dcPred + diff);
  blk[0] = (int16_t)c->dcPred;
  const int32_t Se = r->Se;
  const int16_t* fast = (const int16_t*)(ac + kJpgFastAt);
  int32_t k = 1, last = 0, where = 0, mag = 0;
  bool eob = false;
  while (k <= Se) {
    if (bb.nbits < 16) bb.fill();
    int32_t e = fast[bb.peek(kJpgFastBits)];
    if (e) {
      bb.nbits -= e & 15;
      int32_t v = e >> 8;
      if (v == 0) {
        eob = true;
        break;
      }
      k += (e >> 4) & 15;
      int32_t at = jpg_natural_order[k];
      blk[at] = (int16_t)v;
      where |= at;
      mag |= v ^ (v >> 31);
      last = k;
      ++k;
      continue;
    }
    int32_t rs = bb.sym(ac);
    int32_t run = rs >> 4;
    s = rs & 15;
    if (s == 0) {
      if (run != 15) {
        // Only EOB (0x00) and ZRL (0xF0) have no magnitude: any other such
        // symbol is damage, taken as the end of the block.
        if (run) r->damage = 1;
        eob = true;
        break;
      }
      k += 16;
      continue;
    }
    k += run;
    int32_t at = jpg_natural_order[k];
    int32_t v = bb.value(s);
    blk[at] = (int16_t)v;
    where |= at;
    mag |= v ^ (v >> 31);
    last = k;
    ++k;
  }
  // Row and column below 4 (bits 5 and 2 of the position clear): the 4x4
  // kernel path, which the last zigzag position alone does not show.
  c->last = last > 9 && (where & 0x24) == 0 ? 9 : (last > 63 ? 63 : last);
  c->mag = mag;
  if (Se < 63 && !eob) {
    // Keep in step: read and drop the rest of the block.
    while (k < 64) {
      int32_t rs = bb.sym(ac);
      int32_t run = rs >> 4;
      s = rs & 15;
      if (s == 0) {
        if (run != 15) {
          if (run) r->damage = 1;
          break;
        }
        k += 16;
        continue;
      }
      k += run + 1;
      bb.bits(s);
    }
  }
  bb.save();
  return 0;
}

JPG_PAGE_ALIGNED int32_t JpgDecBlockDCFirst(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c) {
  memset(blk, 0, 128);
  if (r->ended) return 0;
  BitBuf bb(r);
  int32_t s = bb.sym(r->dc[c->td]);
  int32_t diff = s ? bb.value(s & 15) : 0;
  bb.save();
  c->dcPred = wrap16(c->dcPred + diff);
  blk[0] = wrap16((int32_t)((uint32_t)c->dcPred << r->Al));
  return 0;
}

JPG_PAGE_ALIGNED int32_t JpgDecBlockDCRefine(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT*) {
  if (r->ended) return 0;
  BitBuf bb(r);
  if (bb.bits(1)) blk[0] = (int16_t)(blk[0] | (1 << r->Al));
  bb.save();
  return 0;
}

JPG_PAGE_ALIGNED int32_t JpgDecBlockACFirst(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c) {
  if (r->ended) return 0;
  if (r->eobrun > 0) {
    r->eobrun--;
    return 0;
  }
  BitBuf bb(r);
  const uint16_t* ac = r->ac[c->ta];
  for (int32_t k = r->Ss; k <= r->Se; ++k) {
    int32_t rs = bb.sym(ac);
    int32_t run = rs >> 4, s = rs & 15;
    if (s) {
      k += run;
      int32_t v = bb.value(s);
      blk[jpg_natural_order[k]] = wrap16((int32_t)((uint32_t)v << r->Al));
      if (r->extent && *r->extent < k) *r->extent = (uint8_t)(k < 63 ? k : 63);
    } else if (run == 15) {
      k += 15;
    } else {
      r->eobrun = (1 << run) - 1;
      if (run) r->eobrun += bb.bits(run);
      break;
    }
  }
  bb.save();
  return 0;
}

JPG_PAGE_ALIGNED int32_t JpgDecBlockACRefine(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c) {
  if (r->ended) return 0;
  BitBuf bb(r);
  const int32_t p1 = 1 << r->Al, m1 = -p1;
  const int32_t Se = r->Se;
  int32_t k = r->Ss;
  // Every term past the extent is zero: a run of zeros there needs no walk
  // and no term there has a correction bit.
  uint8_t none = 63;
  uint8_t* extent = r->extent ? r->extent : &none;
  auto refine = [&](int16_t* coef) {
    if (bb.bits(1) && (*coef & p1) == 0) *coef = wrap16(*coef + (*coef >= 0 ? p1 : m1));
  };
  if (r->eobrun == 0) {
    const uint16_t* ac = r->ac[c->ta];
    for (; k <= Se; ++k) {
      int32_t rs = bb.sym(ac);
      int32_t run = rs >> 4, s = rs & 15;
      int32_t val = 0;
      if (s) {
        if (s != 1) {
          bb.save();
          return JPG_ERR_BAD_DATA;
        }
        val = bb.bits(1) ? p1 : m1;
      } else if (run != 15) {
        r->eobrun = 1 << run;
        if (run) r->eobrun += bb.bits(run);
        break;
      }
      const int32_t ext = *extent;
      do {
        if (k > ext) {
          // Zeros to the end: the run's last zero is run places on.
          k = k + run <= Se ? k + run : Se + 1;
          break;
        }
        int16_t* coef = &blk[jpg_natural_order[k]];
        if (*coef != 0) {
          refine(coef);
        } else {
          if (--run < 0) break;
        }
        ++k;
      } while (k <= Se);
      if (val) {
        blk[jpg_natural_order[k]] = (int16_t)val;
        if (*extent < k) *extent = (uint8_t)(k < 63 ? k : 63);
      }
    }
  }
  if (r->eobrun > 0) {
    const int32_t end = Se < *extent ? Se : *extent;
    for (; k <= end; ++k) {
      int16_t* coef = &blk[jpg_natural_order[k]];
      if (*coef != 0) refine(coef);
    }
    r->eobrun--;
  }
  bb.save();
  return 0;
}
