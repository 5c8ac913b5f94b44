// The row converter members.
#include "codec/mdconvert_rows.h"
#include "codec/mdconvertint.h"

namespace mdconv {
namespace {

// ---- readers: get(src, i, ctx, px) for Mode M ----

// 24-bit bytes s0, s1, s2.
struct R888 {
  static const int bytes = 3;
  template <int M>
  static void get(const uint8_t* s, int32_t i, const MD_CONVERTER*, Px& p) {
    s += 3 * i;
    p.c[0] = s[0], p.c[1] = s[1], p.c[2] = s[2], p.a = 255;
    // In masked mode a pixel whose three bytes are all zero clears both flags, and the writer
    // leaves the destination pixel as it was. Plain mode writes black like any other colour.
    p.col = p.alpha = (M == kPlain) || (s[0] | s[1] | s[2]);
  }
};

// 16-bit fields, high field first; widths H, Mi, L bits.
template <int H, int Mi, int L>
struct R16 {
  template <int M>
  static void get(const uint8_t* s, int32_t i, const MD_CONVERTER*, Px& p) {
    const uint32_t v = s[2 * i] | (s[2 * i + 1] << 8);
    // Each field moves to the top of its byte and the low bits stay zero, so full intensity stops
    // short of 255: a 5-bit 31 becomes 248, a 6-bit 63 becomes 252. Bits above H + Mi + L are
    // masked off, so the 5-5-5 and 4-4-4 forms ignore the highest bits of the word.
    p.c[0] = (uint8_t)(((v >> (Mi + L)) & ((1u << H) - 1)) << (8 - H));
    p.c[1] = (uint8_t)(((v >> L) & ((1u << Mi) - 1)) << (8 - Mi));
    p.c[2] = (uint8_t)((v & ((1u << L) - 1)) << (8 - L));
    p.a = 255;
    p.col = p.alpha = true;
  }
};

// Bytes A, B, G, R (old 34). Always: the alpha rule whatever the flag.
template <bool Always>
struct RA888 {
  template <int M>
  static void get(const uint8_t* s, int32_t i, const MD_CONVERTER* ctx, Px& p) {
    s += 4 * i;
    p.c[0] = s[1], p.c[1] = s[2], p.c[2] = s[3], p.a = s[0];
    p.col = p.alpha = true;
    if (M == kMasked) {
      p.col = p.alpha = (s[0] | s[1] | s[2]) != 0;
      // The masked blend does not depend on ctx->trans; the plain one does, unless Always is set.
      // blendWhite changes the colour bytes only, so p.a keeps the source alpha.
      blendWhite(p, s[0], ctx);
    } else if (Always || ctx->trans) {
      blendWhite(p, s[0], ctx);
    }
  }
};

// Bytes c0, c1, c2, A (old 36, 37) to 16/24-bit outputs.
struct R888A {
  template <int M>
  static void get(const uint8_t* s, int32_t i, const MD_CONVERTER* ctx, Px& p) {
    s += 4 * i;
    p.c[0] = s[0], p.c[1] = s[1], p.c[2] = s[2], p.a = s[3];
    p.col = p.alpha = true;
    // With ctx->trans off both modes give the same result: unblended colour, black pixels
    // included. With it on, the mask test reads the source bytes, because the blend can turn a
    // transparent black pixel white.
    if (ctx->trans) {
      if (M == kMasked) p.col = (s[0] | s[1] | s[2]) != 0;
      blendWhite(p, s[3], ctx);
    }
  }
};

// Bytes c0, c1, c2, A to 32-bit outputs: alpha carried over.
struct R888ACopy {
  template <int M>
  static void get(const uint8_t* s, int32_t i, const MD_CONVERTER*, Px& p) {
    s += 4 * i;
    p.c[0] = s[0], p.c[1] = s[1], p.c[2] = s[2], p.a = s[3];
    p.col = p.alpha = (M == kPlain) || (s[0] | s[1] | s[2]);
  }
};

// Palette indices; Bgr: natural order B, G, R instead of R, G, B.
template <int Bits, bool Bgr>
struct RIndex {
  template <int M>
  static void get(const uint8_t* s, int32_t i, const MD_CONVERTER* ctx, Px& p) {
    const uint32_t n = subByte<Bits>(s, i);
    const uint8_t* e = paletteEntry(ctx, Bits, n);
    p.c[0] = Bgr ? e[0] : e[2], p.c[1] = e[1], p.c[2] = Bgr ? e[2] : e[0];
    if (M == kPlain) {
      p.a = _MdGetAlphaValue(ctx, e[3]);
      p.col = p.alpha = true;
    } else {
      p.a = ctx->trans ? e[3] : 255;
      // The mask goes by index, not by colour: index 0 is skipped whatever its palette entry
      // holds, while a black entry at index 5 is written.
      p.col = p.alpha = n != 0;
    }
  }
};

// Grey levels of 1, 2, 4, 8 bits; 16: byte 0 grey, byte 1 alpha.
template <int Bits>
struct RGray {
  template <int M>
  static void get(const uint8_t* s, int32_t i, const MD_CONVERTER* ctx, Px& p) {
    uint8_t g;
    if (Bits == 16) {
      g = s[2 * i];
      p.a = ctx->trans ? s[2 * i + 1] : 255;
    } else {
      const uint32_t n = subByte<Bits>(s, i);
      // Two-bit levels are spread over the full range, 0, 85, 170, 255. Four-bit levels are only
      // shifted, so 15 gives 240, and at 8 bits the shift is zero.
      g = Bits == 1 ? (uint8_t)(n ? 255 : 0) : Bits == 2 ? (uint8_t)(n * 0x55) : (uint8_t)(n << (8 - Bits));
      p.a = 255;
    }
    p.c[0] = p.c[1] = p.c[2] = g;
    if (M == kPlain) {
      p.col = p.alpha = true;
    } else {
      p.col = g != 0;
      // In masked mode 1-bit rows write alpha together with the colour, and 2-, 4- and 8-bit rows
      // leave the destination's alpha alone. A 16-bit pixel with grey 0 and alpha 128 stores its
      // alpha but no colour, provided ctx->trans is on.
      if (Bits == 1) p.alpha = p.col;
      else if (Bits == 16) p.alpha = ctx->trans && (g != 0 || s[2 * i + 1] != 0);
      else p.alpha = false;
    }
  }
};

// ---- writers ----

struct W888 {
  static void put(uint8_t* d, int32_t i, const Px& p, uint32_t sw) {
    if (!p.col) return;
    d += 3 * i;
    d[0] = p.c[sw ? 2 : 0], d[1] = p.c[1], d[2] = p.c[sw ? 0 : 2];
  }
};
struct W565 {
  static void put(uint8_t* d, int32_t i, const Px& p, uint32_t sw) {
    if (!p.col) return;
    const uint32_t hi = p.c[sw ? 2 : 0], lo = p.c[sw ? 0 : 2];
    // With swap off, the bytes 255, 128, 0 give the fields 31, 32, 0, so v is 0xFC00 and is stored
    // low byte first as 0x00, 0xFC.
    const uint32_t v = ((hi >> 3) << 11) | ((p.c[1] >> 2) << 5) | (lo >> 3);
    d[2 * i] = (uint8_t)v, d[2 * i + 1] = (uint8_t)(v >> 8);
  }
};
// Colour then alpha, or alpha first.
template <bool AlphaFirst>
struct W8888 {
  static void put(uint8_t* d, int32_t i, const Px& p, uint32_t sw) {
    d += 4 * i;
    uint8_t* c = AlphaFirst ? d + 1 : d;
    if (p.col) c[0] = p.c[sw ? 2 : 0], c[1] = p.c[1], c[2] = p.c[sw ? 0 : 2];
    if (p.alpha) d[AlphaFirst ? 0 : 3] = p.a;
  }
};

// Reader, writer and mode are bound at compile time. p is not initialised and is reused from pixel
// to pixel, so a reader has to set both flags and each byte its writer may store. A count of zero
// or less writes nothing.
template <class R, class W, int M>
void run(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* ctx) {
  const uint32_t sw = ctx->swap;
  Px p;
  for (int32_t i = 0; i < n; ++i) {
    R::template get<M>(s, i, ctx, p);
    W::put(d, i, p, sw);
  }
}

// Icon rows: alpha from the AND mask (bit set: transparent).
template <class R>
void runIcon(const uint8_t* s, const uint8_t* mask, uint8_t* d, int32_t n, MD_CONVERTER* ctx) {
  const uint32_t sw = ctx->swap;
  Px p;
  for (int32_t i = 0; i < n; ++i) {
    // Plain mode stores the colour of transparent pixels too. The next line replaces the reader's
    // alpha, even one from the palette: a mask byte of 0x80 gives pixel 0 alpha 0 and the next
    // seven 255.
    R::template get<kPlain>(s, i, ctx, p);
    p.a = subByte<1>(mask, i) ? 0 : 255;
    W8888<false>::put(d, i, p, sw);
  }
}

using R565 = R16<5, 6, 5>;
using R555 = R16<5, 5, 5>;
using R444 = R16<4, 4, 4>;
// The natural order is B, G, R for 8-bit indices and R, G, B for the narrower ones; RIdxRgb gives
// R, G, B at each depth.
template <int B>
using RIdx = RIndex<B, B == 8>;
template <int B>
using RIdxRgb = RIndex<B, false>;
using RIdx8Bgr = RIndex<8, true>;

// The weights add up to 256, so the shift maps white to exactly 255. White from a 5-6-5 source
// arrives as 248, 252, 248 and gives 64088 >> 8 = 250.
inline uint8_t greyOf(int r, int g, int b) { return (uint8_t)((76 * r + 150 * g + 30 * b) >> 8); }
// These weights add up to 255, matching the divisor, so white again gives 255. Byte 2 of an entry
// is red, byte 0 blue.
inline uint8_t greyOfEntry(const uint8_t* e) { return (uint8_t)((76 * e[2] + 150 * e[1] + 29 * e[0]) / 255); }

}  // namespace
}  // namespace mdconv

using namespace mdconv;

#define MD_MEMBER(name, R, W) \
  void name(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c) { run<R, W, kPlain>(s, d, n, c); }
#define MD_MEMBER_M(name, R, W) \
  MD_MEMBER(name, R, W)         \
  void name##WithMask(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c) { run<R, W, kMasked>(s, d, n, c); }
#define MD_ICON(name, R)                                                                          \
  void name##_ICO(const uint8_t* s, const uint8_t* m, uint8_t* d, int32_t n, MD_CONVERTER* c) { \
    runIcon<R>(s, m, d, n, c);                                                                  \
  }

// 24-bit sources.
MD_MEMBER_M(_MdConvertRGB888ToRGB565, R888, W565)
MD_MEMBER_M(_MdConvertRGB888ToR8G8B8A8, R888, W8888<false>)
MD_ICON(_MdConvertRGB888ToR8G8B8A8, R888)
void _MdConvertRGB888ToA8B8G8R8(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c) {
  run<R888, W8888<true>, kPlain>(s, d, n, c);
}
void _MdConvertRGB888ToA8B8G8R8WithMask(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c) {
  run<R888, W8888<true>, kMasked>(s, d, n, c);
}

// Byte reversal: the natural output of these is the source reversed.
namespace {
struct R888Rev {
  template <int M>
  static void get(const uint8_t* s, int32_t i, const MD_CONVERTER* ctx, Px& p) {
    // The mask is decided on the source bytes before the exchange. With ctx->swap set, W888 turns
    // the order round once more and the output has the source order.
    R888::get<M>(s, i, ctx, p);
    const uint8_t t = p.c[0];
    p.c[0] = p.c[2], p.c[2] = t;
  }
};
}  // namespace
MD_MEMBER_M(_MdConvertReverse888, R888Rev, W888)

void _MdConverR8G8B8ToGREY(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c) {
  // swap decides which outer byte counts as red; 2 - r picks the opposite one for blue. The two
  // GRAY8 members below fix the order themselves and ignore the context.
  const int r = c->swap ? 2 : 0;
  for (int32_t i = 0; i < n; ++i, s += 3) d[i] = greyOf(s[r], s[1], s[2 - r]);
}
void _MdConvertR8G8B8ToGRAY8(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER*) {
  for (int32_t i = 0; i < n; ++i, s += 3) d[i] = greyOf(s[0], s[1], s[2]);
}
void _MdConvertB8G8R8ToGRAY8(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER*) {
  for (int32_t i = 0; i < n; ++i, s += 3) d[i] = greyOf(s[2], s[1], s[0]);
}

// 16-bit sources.
MD_MEMBER(_MdConvertRGB565ToRGB888, R565, W888)
void _MdConvertReverse565(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER*) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t v = s[2 * i] | (s[2 * i + 1] << 8);
    // Green stays in place under 0x7E0 while the outer 5-bit fields trade places: 0xF800 becomes
    // 0x001F. The context's swap is not consulted.
    const uint32_t r = (v >> 11) | (v & 0x7E0) | ((v & 0x1F) << 11);
    d[2 * i] = (uint8_t)r, d[2 * i + 1] = (uint8_t)(r >> 8);
  }
}
void _MdConvertR5G6B5ToGRAY8(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c) {
  Px p;
  for (int32_t i = 0; i < n; ++i) R565::get<kPlain>(s, i, c, p), d[i] = greyOf(p.c[0], p.c[1], p.c[2]);
}
void _MdConvertB5G6R5ToGRAY8(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c) {
  Px p;
  for (int32_t i = 0; i < n; ++i) R565::get<kPlain>(s, i, c, p), d[i] = greyOf(p.c[2], p.c[1], p.c[0]);
}
MD_MEMBER(_MdConvertB5G5R5ToRGB888, R555, W888)
MD_MEMBER(_MdConvertB5G5R5ToRGB565, R555, W565)
MD_MEMBER(_MdConvertB4G4R4ToRGB888, R444, W888)
MD_MEMBER(_MdConvertB4G4R4ToRGB565, R444, W565)

// Palette sources.
#define MD_INDEX(B)                                                           \
  MD_MEMBER_M(_MdConvertIndex##B##ToRGB888, RIdxRgb<B>, W888)          \
  MD_MEMBER_M(_MdConvertIndex##B##ToRGB565, RIdxRgb<B>, W565)          \
  MD_MEMBER_M(_MdConvertIndex##B##ToRGBA8888, RIdx<B>, W8888<false>) \
  MD_ICON(_MdConvertIndex##B##ToRGBA8888, RIdx<B>)
MD_INDEX(1)
MD_INDEX(2)
MD_INDEX(4)
MD_INDEX(8)
MD_MEMBER_M(_MdConvertIndex8ToARGB8888, RIdx8Bgr, W8888<true>)
void _MdConverINDEX4ToGREY(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c) {
  // The depth goes along with the index because paletteEntry picks its fallback levels by it when
  // the context has no palette.
  for (int32_t i = 0; i < n; ++i) d[i] = greyOfEntry(paletteEntry(c, 4, subByte<4>(s, i)));
}
void _MdConvertIndex8ToGRAY8(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c) {
  for (int32_t i = 0; i < n; ++i) d[i] = greyOfEntry(paletteEntry(c, 8, s[i]));
}

// Grey sources.
#define MD_GRAY(B)                                                   \
  MD_MEMBER_M(_MdConvertGray##B##ToRGB888, RGray<B>, W888)           \
  MD_MEMBER_M(_MdConvertGray##B##ToRGB565, RGray<B>, W565)           \
  MD_MEMBER_M(_MdConvertGray##B##ToRGBA8888, RGray<B>, W8888<false>)
MD_GRAY(1)
MD_GRAY(2)
MD_GRAY(4)
MD_GRAY(8)
MD_GRAY(16)
void _MdConvertGRAY8ToGRAY8(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER*) {
  for (int32_t i = 0; i < n; ++i) d[i] = s[i];
}

// 32-bit sources.
MD_MEMBER_M(_MdConvertA8B8G8R8ToRGB888, RA888<false>, W888)
MD_MEMBER(_MdConvertA8B8G8R8ToRGB565, RA888<true>, W565)
void _MdConvertA8R8G8B8ToB8G8R8A8(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER*) {
  for (int32_t i = 0; i < 4 * n; i += 4) {
    const uint8_t a = s[i], b = s[i + 1], g = s[i + 2], r = s[i + 3];
    // The pixel is turned end for end, 1, 2, 3, 4 becoming 4, 3, 2, 1. Its four bytes are read
    // before the first is written, so source and destination may be the same row.
    d[i] = r, d[i + 1] = g, d[i + 2] = b, d[i + 3] = a;
  }
}
void _MdConvertA8R8G8B8ToB8G8R8A8WithMask(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER*) {
  for (int32_t i = 0; i < 4 * n; i += 4) {
    if (!(s[i] | s[i + 1] | s[i + 2])) continue;
    const uint8_t a = s[i], b = s[i + 1], g = s[i + 2], r = s[i + 3];
    d[i] = r, d[i + 1] = g, d[i + 2] = b, d[i + 3] = a;
  }
}
MD_MEMBER_M(_MdConvertB8G8R8A8ToRGB888, R888A, W888)
MD_MEMBER_M(_MdConvertR8G8B8A8ToRGB565, R888A, W565)
MD_MEMBER_M(_MdConvertB8G8R8A8ToRGB565, R888A, W565)
namespace {
struct R888ARev {
  template <int M>
  static void get(const uint8_t* s, int32_t i, const MD_CONVERTER* ctx, Px& p) {
    R888ACopy::get<M>(s, i, ctx, p);
    const uint8_t t = p.c[0];
    // Only the outer colour bytes trade places and alpha stays last: 1, 2, 3, 4 becomes 3, 2, 1,
    // 4. A set swap undoes this in the writer.
    p.c[0] = p.c[2], p.c[2] = t;
  }
};
}  // namespace
MD_MEMBER_M(_MdConvertR8G8B8A8ToB8G8R8A8, R888ARev, W8888<false>)
