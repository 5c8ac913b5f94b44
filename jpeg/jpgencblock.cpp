// Forward DCT with quantisation, Huffman block coding and the bit writer.
#include "jpeg/jpgenc_int.h"

namespace {

// Arithmetic right shift, rounding toward minus infinity (GCC and Clang
// shift negative values arithmetically).
inline int32_t asr(int32_t v, int s) { return v >> s; }

// One 8-point pass of the AAN transform with 8-bit constants. x is read and
// written with stride `st`.
inline void aan8(int32_t* x, int st, int32_t shift0) {
  // Loading the eight inputs first lets the results overwrite them in place.
  int32_t x0 = x[0], x1 = x[st], x2 = x[2 * st], x3 = x[3 * st];
  int32_t x4 = x[4 * st], x5 = x[5 * st], x6 = x[6 * st], x7 = x[7 * st];
  // Each sum of two samples loses 256, that is 128 per sample. The shift reaches only x[0], as it
  // cancels in the differences.
  int32_t tmp0 = x0 + x7 - shift0, tmp1 = x1 + x6 - shift0;
  int32_t tmp2 = x2 + x5 - shift0, tmp3 = x3 + x4 - shift0;
  int32_t tmp7 = x0 - x7, tmp6 = x1 - x6, tmp5 = x2 - x5, tmp4 = x3 - x4;

  int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  x[0] = tmp10 + tmp11;
  x[4 * st] = tmp10 - tmp11;
  // Constants are scaled by 256: 181 stands for 0.7071, and 98, 139 and 334 below for about 0.383,
  // 0.543 and 1.305.
  int32_t z1 = asr((tmp12 + tmp13) * 181, 8);
  x[2 * st] = tmp13 + z1;
  x[6 * st] = tmp13 - z1;

  int32_t a = tmp4 + tmp5, b = tmp5 + tmp6, c = tmp6 + tmp7;
  int32_t z5 = (a - c) * 98;
  int32_t z2 = asr(a * 139 + z5, 8);
  int32_t z4 = asr(c * 334 + z5, 8);
  int32_t z3 = asr(b * 181, 8);
  int32_t z11 = tmp7 + z3, z13 = tmp7 - z3;
  x[5 * st] = z13 + z2;
  x[3 * st] = z13 - z2;
  x[st] = z11 + z4;
  x[7 * st] = z11 - z4;
}

// Transforms and quantises in one go; the AAN output is still scaled per coefficient, so mult has
// to include that correction. kRound selects whether the second half of mult is added.
template <bool kRound>
inline void fdct(int16_t* out, const uint8_t* src, int32_t step, int32_t pitch,
                 const uint16_t* mult) {
  int32_t w[64];
  for (int r = 0; r < 8; ++r) {
    const uint8_t* s = src + r * pitch;
    for (int c = 0; c < 8; ++c) w[r * 8 + c] = s[c * step];
  }
  for (int c = 0; c < 8; ++c) aan8(w + c, 8, 256);  // columns, level shift
  for (int r = 0; r < 8; ++r) aan8(w + r * 8, 1, 0);
  for (int j = 0; j < 64; ++j) {
    int32_t r = w[j];
    // Works on the magnitude so that both signs quantise alike. For r = -1000 and a multiplier of
    // 2048, 2048000 >> 15 gives 62, hence -62; a rounding term of 16384 makes it -63.
    uint32_t mag = uint32_t(r < 0 ? -r : r) * mult[j];
    if (kRound) mag += mult[64 + j];
    int32_t q = int32_t(mag >> 15);
    out[j] = int16_t(r < 0 ? -q : q);
  }
}

inline int32_t numBits(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// Byte sink over the writer's buffer: bits are held left-aligned in acc.
struct Sink {
  uint8_t* p;
  uint32_t acc;
  int32_t n;
  // Needs len of at least 1, n + len of at most 32 and no code bits above len. As the loop leaves
  // n at 0 to 7, up to 25 bits always fit.
  inline void Put(uint32_t code, int32_t len) {
    acc |= code << (32 - n - len);
    n += len;
    while (n >= 8) {
      uint8_t b = uint8_t(acc >> 24);
      *p++ = b;
      // A zero after FF keeps a decoder from reading the data as a marker.
      if (b == 0xFF) *p++ = 0;
      acc <<= 8;
      n -= 8;
    }
  }
};

// Resumes inside a partly filled byte. With 3 bits pending the mask keeps the top three and clears
// stale bits, which Put would otherwise OR into the new code.
inline Sink openSink(JpgBitWriter* bw) {
  Sink s;
  s.p = bw->pos;
  s.n = bw->pending;
  s.acc = bw->pending ? (uint32_t(*bw->pos) << 24) & ~(0xFFFFFFFFu >> bw->pending)
                      : 0;
  return s;
}

inline void closeSink(JpgBitWriter* bw, const Sink& s) {
  // Stuffed zeros are counted as well, but the partial byte stored below is not.
  bw->remaining -= int32_t(s.p - bw->pos);
  bw->pos = s.p;
  bw->pending = s.n;
  *s.p = uint8_t(s.acc >> 24);
}

}  // namespace

void JpgFDCTQ_ARMV6(int16_t* out, const uint8_t* src, int32_t step,
                    int32_t pitch, const uint16_t* mult) {
  fdct<false>(out, src, step, pitch, mult);
}

void JpgFDCTQ_HQ_ARMV6(int16_t* out, const uint8_t* src, int32_t step,
                       int32_t pitch, const uint16_t* mult) {
  fdct<true>(out, src, step, pitch, mult);
}

// Counts from the last JpgEncHufInit: 4096 bytes flushed, 10 buffered and 3 bits pending give 8 *
// 4106 + 3 = 32851.
uint32_t JpgEncBitPos(const JpgBitWriter* bw) {
  return uint32_t(bw->pending) +
         8u * (bw->flushed + uint32_t(bw->pos - bw->buffer));
}

int32_t JpgHufFlush(JpgBitWriter* bw) {
  int32_t count = int32_t(bw->pos - bw->buffer);
  int32_t wrote = count > 0 ? JpgStreamWrite(bw->stream, bw->buffer, count,
                                             bw->streamCb)
                            : 0;
  // Only full bytes were written, so the unfinished one moves to the front. This must happen
  // before pos is reset.
  if (bw->pending) bw->buffer[0] = *bw->pos;
  // The buffer is emptied even after a short write; only the return value tells of the loss.
  bw->flushed += uint32_t(count);
  bw->pos = bw->buffer;
  bw->remaining = bw->nominal;
  return wrote == count ? JPG_OK : JPG_ERR_STREAM;
}

// Writes raw bytes without stuffing, as marker segments need. The writer must be byte-aligned,
// because the first byte replaces any pending bits. Failures show up in bw->error, not in the
// result.
int32_t JpgHufDump(JpgBitWriter* bw, const uint8_t* bytes, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    *bw->pos++ = bytes[i];
    if (--bw->remaining <= 0) {
      int32_t r = JpgHufFlush(bw);
      if (r != JPG_OK && bw->error == JPG_OK) bw->error = r;
    }
  }
  return JPG_OK;
}

// Code tables and restart counters are left alone, so one set of tables can serve several streams.
int32_t JpgEncHufInit(JpgBitWriter* bw, void* stream) {
  bw->stream = stream;
  JpgMemSet(bw->buffer, 0, uint32_t(bw->nominal + kJpgWriterSlack));
  bw->pos = bw->buffer;
  bw->remaining = bw->nominal;
  bw->flushed = 0;
  bw->pending = 0;
  bw->error = JPG_OK;
  return JPG_OK;
}

// The count must be 1 to 25, the range Sink::Put can take.
void JpgEncAppendBits(JpgBitWriter* bw, uint32_t bits, int32_t count) {
  Sink s = openSink(bw);
  s.Put(bits & ((1u << count) - 1u), count);
  closeSink(bw, s);
  if (bw->remaining <= 0) {
    int32_t r = JpgHufFlush(bw);
    if (r != JPG_OK && bw->error == JPG_OK) bw->error = r;
  }
}

// Closes a partly used byte with 1-bits (stuffed when it becomes FF).
void JpgEncPadByte(JpgBitWriter* bw) {
  if (bw->pending == 0) return;
  // With 3 bits pending, the low 5 bits of 0x7F fill the byte.
  JpgEncAppendBits(bw, 0x7F, 8 - bw->pending);
}

int32_t JpgEncBlock_ARMV5(JpgBitWriter* bw, const int16_t* coef,
                          JpgEncComponent* comp) {
  if (bw->remaining + kJpgWriterSlack < kJpgBlockWorstBytes) {
    if (JpgHufFlush(bw) != JPG_OK) return JPG_ERR_STREAM;
  }
  const JpgHufCode* dct = bw->dc[comp->dct];
  const JpgHufCode* act = bw->ac[comp->act];
  Sink s = openSink(bw);
  int32_t result = JPG_OK;

  int32_t diff = int32_t(coef[0]) - comp->dcPred;
  // The predictor moves on even if the block then fails.
  comp->dcPred = coef[0];
  int32_t nb = numBits(uint32_t(diff < 0 ? -diff : diff));
  // Testing nb first keeps the index inside the 12 DC entries.
  if (nb > 11 || dct[nb].len == 0) {
    result = JPG_ERR_VALUE_RANGE;
  } else {
    s.Put(dct[nb].code, dct[nb].len);
    // Negative values are sent as v - 1 in nb bits: 5 goes out as 101, -5 as 010.
    if (nb) s.Put(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << nb) - 1u), nb);
    comp->lastPos = 0;
    int32_t run = 0;
    const JpgHufCode& zrl = act[0xF0];
    for (int32_t k = 1; k <= bw->specEnd; ++k) {
      int32_t v = coef[jpg_natural_order[k]];
      if (v == 0) {
        ++run;
        continue;
      }
      // One symbol covers at most 15 zeros, so a run of 20 becomes one 16-zero code and a run of
      // 4.
      for (; run > 15; run -= 16) {
        if (zrl.len == 0) {
          result = JPG_ERR_VALUE_RANGE;
          break;
        }
        s.Put(zrl.code, zrl.len);
      }
      if (result != JPG_OK) break;
      int32_t a = v < 0 ? -v : v;
      nb = numBits(uint32_t(a));
      const JpgHufCode& hc = act[(run << 4) + nb];
      if (nb > 10 || hc.len == 0) {
        result = JPG_ERR_VALUE_RANGE;
        break;
      }
      s.Put(hc.code, hc.len);
      s.Put(uint32_t(v < 0 ? v - 1 : v) & ((1u << nb) - 1u), nb);
      run = 0;
      // One past the last non-zero zigzag position, or 0 for a block with only DC.
      comp->lastPos = k + 1;
    }
    // End-of-block is needed only for trailing zeros; a block whose last coefficient is non-zero
    // ends without it.
    if (result == JPG_OK && run != 0) {
      if (act[0].len == 0)
        result = JPG_ERR_VALUE_RANGE;
      else
        s.Put(act[0].code, act[0].len);
    }
  }
  // Also done on failure, so bits already placed stay in the writer.
  closeSink(bw, s);
  if (result != JPG_OK) return result;
  // The block may have run into the slack, so flushing here restores the full nominal space.
  if (bw->remaining < 0 && JpgHufFlush(bw) != JPG_OK) return JPG_ERR_STREAM;
  return JPG_OK;
}
