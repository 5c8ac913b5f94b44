// Row converter contexts: the key dispatcher, palette set-up and settings.
#include "codec/mdconvert.h"

#include "codec/mdconvertint.h"
#include "platform/mmem.h"

namespace {

// Chooses a row conversion function for a pair of colour IDs and keeps the settings that function
// reads. A context is created from a key, which finds its table row and installs the plain
// function; setters then adjust transparency, and the palette is copied in with those settings
// applied. After that, lines are converted one at a time through the stored pointer until the
// context is released. MdConvertRGB does the same for a single line with a temporary context.
struct Row {
  uint16_t src, dst;
  // A null masked entry makes MdSetFillMode refuse the key.
  MD_LINE_FN plain, masked;
  MD_ICON_FN icon;
  // Lets one function serve both byte orders: 1 to 5 and 1 to 6 share theirs and differ only here.
  uint8_t swap;
};

// P fills the masked slot with null, while M pastes WithMask onto the name, so an M row needs both
// functions to exist.
#define P(f) f, nullptr
#define M(f) f, f##WithMask
// In INDEX_ROWS the swap flags for 36 and 37 are reversed at depth 8: 24 to 36 has 0, but 25 to 36
// has 1. Keep that when adding rows.
const Row kRows[] = {
    {1, 2, M(_MdConvertReverse888), nullptr, 0},
    {1, 5, M(_MdConvertRGB888ToRGB565), nullptr, 0},
    {1, 6, M(_MdConvertRGB888ToRGB565), nullptr, 1},
    {1, 18, P(_MdConverR8G8B8ToGREY), nullptr, 0},
    {1, 29, P(_MdConvertR8G8B8ToGRAY8), nullptr, 0},
    {1, 34, M(_MdConvertRGB888ToA8B8G8R8), nullptr, 1},
    {1, 36, M(_MdConvertRGB888ToR8G8B8A8), _MdConvertRGB888ToR8G8B8A8_ICO, 0},
    {1, 37, M(_MdConvertRGB888ToR8G8B8A8), _MdConvertRGB888ToR8G8B8A8_ICO, 1},
    {2, 1, M(_MdConvertReverse888), nullptr, 0},
    {2, 5, M(_MdConvertRGB888ToRGB565), nullptr, 1},
    {2, 6, M(_MdConvertRGB888ToRGB565), nullptr, 0},
    {2, 18, P(_MdConverR8G8B8ToGREY), nullptr, 1},
    {2, 29, P(_MdConvertB8G8R8ToGRAY8), nullptr, 0},
    {2, 34, M(_MdConvertRGB888ToA8B8G8R8), nullptr, 0},
    {2, 36, M(_MdConvertRGB888ToR8G8B8A8), _MdConvertRGB888ToR8G8B8A8_ICO, 1},
    {2, 37, M(_MdConvertRGB888ToR8G8B8A8), _MdConvertRGB888ToR8G8B8A8_ICO, 0},
    {5, 1, P(_MdConvertRGB565ToRGB888), nullptr, 0},
    {5, 2, P(_MdConvertRGB565ToRGB888), nullptr, 1},
    {5, 6, P(_MdConvertReverse565), nullptr, 0},
    {5, 29, P(_MdConvertR5G6B5ToGRAY8), nullptr, 0},
    {6, 1, P(_MdConvertRGB565ToRGB888), nullptr, 1},
    {6, 2, P(_MdConvertRGB565ToRGB888), nullptr, 0},
    {6, 5, P(_MdConvertReverse565), nullptr, 0},
    {6, 29, P(_MdConvertB5G6R5ToGRAY8), nullptr, 0},
#define INDEX_ROWS(id, B)                                                                      \
  {id, 1, M(_MdConvertIndex##B##ToRGB888), nullptr, 0},                                        \
      {id, 2, M(_MdConvertIndex##B##ToRGB888), nullptr, 1},                                    \
      {id, 5, M(_MdConvertIndex##B##ToRGB565), nullptr, 0},                                    \
      {id, 6, M(_MdConvertIndex##B##ToRGB565), nullptr, 1},                                    \
      {id, 36, M(_MdConvertIndex##B##ToRGBA8888), _MdConvertIndex##B##ToRGBA8888_ICO, B == 8}, \
      {id, 37, M(_MdConvertIndex##B##ToRGBA8888), _MdConvertIndex##B##ToRGBA8888_ICO, B != 8},
    INDEX_ROWS(22, 1) INDEX_ROWS(23, 2) INDEX_ROWS(24, 4) INDEX_ROWS(25, 8)
    {24, 18, P(_MdConverINDEX4ToGREY), nullptr, 0},
    {25, 18, P(_MdConvertIndex8ToGRAY8), nullptr, 0},
    {25, 29, P(_MdConvertIndex8ToGRAY8), nullptr, 0},
    {25, 34, M(_MdConvertIndex8ToARGB8888), nullptr, 0},
    {25, 35, M(_MdConvertIndex8ToARGB8888), nullptr, 1},
#define GRAY_ROWS(id, B)                                  \
  {id, 1, M(_MdConvertGray##B##ToRGB888), nullptr, 0},    \
      {id, 2, M(_MdConvertGray##B##ToRGB888), nullptr, 0}, \
      {id, 5, M(_MdConvertGray##B##ToRGB565), nullptr, 0}, \
      {id, 6, M(_MdConvertGray##B##ToRGB565), nullptr, 0}, \
      {id, 36, M(_MdConvertGray##B##ToRGBA8888), nullptr, 0}, \
      {id, 37, M(_MdConvertGray##B##ToRGBA8888), nullptr, 0},
    GRAY_ROWS(26, 1) GRAY_ROWS(27, 2) GRAY_ROWS(28, 4) GRAY_ROWS(29, 8) GRAY_ROWS(30, 16)
    {29, 29, P(_MdConvertGRAY8ToGRAY8), nullptr, 0},
    {31, 1, P(_MdConvertB5G5R5ToRGB888), nullptr, 1},
    {31, 2, P(_MdConvertB5G5R5ToRGB888), nullptr, 0},
    {31, 5, P(_MdConvertB5G5R5ToRGB565), nullptr, 1},
    {31, 6, P(_MdConvertB5G5R5ToRGB565), nullptr, 0},
    {32, 1, P(_MdConvertB5G5R5ToRGB888), nullptr, 0},
    {32, 2, P(_MdConvertB5G5R5ToRGB888), nullptr, 1},
    {32, 5, P(_MdConvertB5G5R5ToRGB565), nullptr, 0},
    {32, 6, P(_MdConvertB5G5R5ToRGB565), nullptr, 1},
    {33, 1, P(_MdConvertB4G4R4ToRGB888), nullptr, 1},
    {33, 2, P(_MdConvertB4G4R4ToRGB888), nullptr, 0},
    {33, 5, P(_MdConvertB4G4R4ToRGB565), nullptr, 1},
    {33, 6, P(_MdConvertB4G4R4ToRGB565), nullptr, 0},
    {34, 1, M(_MdConvertA8B8G8R8ToRGB888), nullptr, 1},
    {34, 2, M(_MdConvertA8B8G8R8ToRGB888), nullptr, 0},
    {34, 5, P(_MdConvertA8B8G8R8ToRGB565), nullptr, 1},
    {34, 6, P(_MdConvertA8B8G8R8ToRGB565), nullptr, 0},
    {34, 37, M(_MdConvertA8R8G8B8ToB8G8R8A8), nullptr, 0},
    {36, 1, M(_MdConvertB8G8R8A8ToRGB888), nullptr, 0},
    {36, 2, M(_MdConvertB8G8R8A8ToRGB888), nullptr, 1},
    {36, 5, M(_MdConvertR8G8B8A8ToRGB565), nullptr, 0},
    {36, 6, M(_MdConvertR8G8B8A8ToRGB565), nullptr, 1},
    {36, 37, M(_MdConvertR8G8B8A8ToB8G8R8A8), nullptr, 0},
    {37, 1, M(_MdConvertB8G8R8A8ToRGB888), nullptr, 1},
    {37, 2, M(_MdConvertB8G8R8A8ToRGB888), nullptr, 0},
    {37, 5, M(_MdConvertB8G8R8A8ToRGB565), nullptr, 1},
    {37, 6, M(_MdConvertB8G8R8A8ToRGB565), nullptr, 0},
    {37, 36, M(_MdConvertR8G8B8A8ToB8G8R8A8), nullptr, 0},
};
#undef P
#undef M

// The source ID sits in the high half of the key, so 0x00010005 finds the row {1, 5}. The scan is
// linear, which is why contexts keep the result instead of searching per line.
const Row* findRow(uint32_t key) {
  for (const Row& r : kRows)
    if (((uint32_t)r.src << 16 | r.dst) == key) return &r;
  return nullptr;
}

// Palettes used when the caller gave none (see paletteEntry).
struct Defaults {
  uint8_t mono[2][4], four[4][4], ramp[256][4];
  Defaults() {
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 4; ++k) mono[i][k] = k == 3 ? 255 : (uint8_t)(i * 255);
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) four[i][k] = (uint8_t)(i * 64);
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < 4; ++k) ramp[i][k] = k == 3 ? 255 : (uint8_t)i;
  }
};
const Defaults kDefaults;

bool paletteDepth(uint32_t d) { return d == 1 || d == 2 || d == 4 || d == 8; }

}  // namespace

// Returns four bytes that the caller must not free or keep past the next palette change. n must be
// below 2^bits, as nothing here checks it.
const uint8_t* paletteEntry(const MD_CONVERTER* ctx, int bits, uint32_t n) {
  if (ctx->palette) return ctx->palette + 4 * n;
  if (bits == 1) return kDefaults.mono[n];
  if (bits == 2) return kDefaults.four[n];
  // Spreads a shallow index over the 256-step ramp: at 4 bits, 15 becomes 15 << 4 = 240; at 8 bits
  // the index is used as is.
  return kDefaults.ramp[n << (8 - bits)];
}

// An unknown key leaves all outputs untouched, so check the result before using them.
MRESULT MdConvertLookup(uint32_t key, MD_LINE_FN* plain, MD_LINE_FN* masked, MD_ICON_FN* icon,
                        uint32_t* swap) {
  const Row* r = findRow(key);
  if (!r) return MRC_UNSUPPORTED;
  if (plain) *plain = r->plain;
  if (masked) *masked = r->masked;
  if (icon) *icon = r->icon;
  if (swap) *swap = r->swap;
  return 0;
}

// Puts back the plain function, undoing an earlier MdSetFillMode. For an unknown key convert
// becomes null, and MdConvertLine must not be called.
MRESULT _MdInitFunc(MD_CONVERTER* ctx) {
  ctx->swap = 0;
  const Row* r = findRow(ctx->key);
  if (!r) {
    ctx->convert = nullptr;
    return MRC_UNSUPPORTED;
  }
  ctx->convert = r->plain;
  ctx->swap = r->swap;
  return 0;
}

MRESULT MdInitConvert(uint32_t key, MD_CONVERTER** ppCtx) {
  if (!ppCtx) return MRC_INVALID_PARAM;
  *ppCtx = nullptr;
  MD_CONVERTER* c = static_cast<MD_CONVERTER*>(MMemAlloc(nullptr, sizeof(MD_CONVERTER)));
  if (!c) return MRC_NO_MEMORY;
  // Later code relies on the zeros: a null palette selects the default ones, and a null
  // convertIcon turns icon conversion off.
  MMemSet(c, 0, sizeof(MD_CONVERTER));
  c->key = key;
  c->srcDepth = (uint32_t)MdUtilsGetColorDepth((key >> 16) & 0x7FFF);
  c->dstDepth = (uint32_t)MdUtilsGetColorDepth(key & 0xFFFF);
  const MRESULT res = _MdInitFunc(c);
  if (res) {
    MMemFree(nullptr, c);
    return res;
  }
  *ppCtx = c;
  return 0;
}

void MdConvertLine(const uint8_t* src, uint8_t* dst, int32_t count, MD_CONVERTER* ctx) {
  ctx->convert(src, dst, count, ctx);
}

void MdConvertLine_ICO(const uint8_t* src, const uint8_t* andMask, uint8_t* dst, int32_t count,
                       MD_CONVERTER* ctx) {
  // Until MdSetbICOTransColor has installed an icon function, this does nothing and dst keeps its
  // contents.
  if (ctx->convertIcon) ctx->convertIcon(src, andMask, dst, count, ctx);
}

void MdUninitConvert(MD_CONVERTER* ctx) {
  if (!ctx) return;
  // The palettes go first because their pointers are stored in the context itself.
  MMemFree(nullptr, ctx->palette);
  MMemFree(nullptr, ctx->dstPalette);
  MMemFree(nullptr, ctx);
}

// Switches to the masked function; no mode switches back. On failure the current function stays in
// place.
MRESULT MdSetFillMode(MD_CONVERTER* ctx, int32_t mode) {
  if (!ctx || mode != 1 || ctx->key == 0) return MRC_INVALID_PARAM;
  const Row* r = findRow(ctx->key);
  if (!r || !r->masked) return MRC_UNSUPPORTED;
  ctx->convert = r->masked;
  return 0;
}

// Transparency is baked into the copy here, so the PNG, GIF, background and support setters must
// be called first; later changes do not reach a palette already stored. A palette for a side whose
// depth is not 1, 2, 4 or 8 is ignored and still returns 0.
MRESULT MdSetPallette(MD_CONVERTER* ctx, const uint8_t* palette, const uint8_t* dstPalette) {
  if (!ctx) return MRC_INVALID_PARAM;
  if (palette && paletteDepth(ctx->srcDepth)) {
    const uint32_t n = 1u << ctx->srcDepth;
    uint8_t* p = static_cast<uint8_t*>(MMemAlloc(nullptr, 4 * n));
    if (!p) return MRC_NO_MEMORY;
    const uint8_t* bg = reinterpret_cast<const uint8_t*>(&ctx->background);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = palette + 4 * i;
      uint8_t* o = p + 4 * i;
      MMemCpy(o, e, 4);
      // PNG handling wins when both flags are set. With transparency supported, entries keep their
      // own alpha; otherwise alpha is merged into the colour bytes and set to 255.
      if (ctx->transPng) {
        if (!ctx->supportTrans) {
          for (int k = 0; k < 3; ++k) o[k] = mdOverWhite(e[k], e[3]);
          o[3] = 255;
        }
      } else if (ctx->transGif) {
        // The fourth byte of a GIF entry is not trusted as alpha: every entry becomes opaque
        // before the transparent index is treated.
        o[3] = 255;
        if (i == ctx->transIndexGif) {
          // A background colour takes precedence, then alpha 0, then plain white. With background
          // bytes 10, 20, 30 and transValue 0 the entry becomes 10, 20, 30, 0.
          if (ctx->backgroundSet) {
            o[0] = bg[0], o[1] = bg[1], o[2] = bg[2], o[3] = ctx->transValue;
          } else if (ctx->supportTrans) {
            o[3] = 0;
          } else {
            o[0] = o[1] = o[2] = o[3] = 255;
          }
        }
      }
    }
    // The old copy is freed only once the new one is complete, so a failed allocation keeps it and
    // palette may even point into it.
    MMemFree(nullptr, ctx->palette);
    ctx->palette = p;
  }
  if (dstPalette && paletteDepth(ctx->dstDepth)) {
    const uint32_t bytes = 4u << ctx->dstDepth;
    uint8_t* p = static_cast<uint8_t*>(MMemAlloc(nullptr, bytes));
    // The source palette may already have been replaced by now, so this error does not mean that
    // nothing changed.
    if (!p) return MRC_NO_MEMORY;
    MMemCpy(p, dstPalette, bytes);
    MMemFree(nullptr, ctx->dstPalette);
    ctx->dstPalette = p;
  }
  return 0;
}

// Hands out the context's own pointer, null if no destination palette was stored. It must not be
// freed and goes stale when that palette is replaced or the context released.
MRESULT MdGetPalette(MD_CONVERTER* ctx, uint8_t** pDstPalette, uint32_t* pWord) {
  if (!ctx || !pDstPalette || !pWord) return MRC_INVALID_PARAM;
  *pDstPalette = ctx->dstPalette;
  *pWord = ctx->reserved;
  return 0;
}

void MdSetTransColor(MD_CONVERTER* ctx, uint8_t value) {
  if (ctx) ctx->transValue = value;
}
void MdSetBackGroundColor(MD_CONVERTER* ctx, uint32_t colour) {
  // The separate flag tells a background of 0, which is black, from none at all.
  if (ctx) ctx->background = colour, ctx->backgroundSet = 1;
}
void MdSetbTransColorGif(MD_CONVERTER* ctx, uint32_t flag) {
  // trans is shared with the PNG setter, so the later call decides it: PNG 1 followed by GIF 0
  // leaves trans at 0 but transPng at 1.
  if (ctx) ctx->trans = flag, ctx->transGif = flag;
}
void MdSetbTransColorPng(MD_CONVERTER* ctx, uint32_t flag) {
  if (ctx) ctx->trans = flag, ctx->transPng = flag;
}
void MdSetbSupportTransparency(MD_CONVERTER* ctx, uint32_t flag) {
  if (ctx) ctx->supportTrans = flag;
}
void MdSetAlpha(MD_CONVERTER* ctx, uint32_t mode, uint32_t alpha) {
  if (ctx) ctx->alphaMode = mode, ctx->alpha = alpha;
}
void MdSetdwTransColorGif(MD_CONVERTER* ctx, uint32_t index) {
  if (ctx) ctx->transIndexGif = index;
}
void MdSetbICOTransColor(MD_CONVERTER* ctx, uint32_t flag) {
  if (!ctx) return;
  ctx->transIco = flag;
  const Row* r = findRow(ctx->key);
  // The icon function is installed even when flag is 0.
  if (r && r->icon) ctx->convertIcon = r->icon;
}

// The context lives on the stack and never gets a palette, so indexed sources use the defaults and
// nothing needs freeing. An unsupported pair leaves dst untouched.
MRESULT MdConvertRGB(const uint8_t* src, uint8_t* dst, MCOLORID_OLD srcId, MCOLORID_OLD dstId,
                     int32_t count) {
  MD_CONVERTER c;
  MMemSet(&c, 0, sizeof(c));
  c.key = (srcId << 16) | (dstId & 0xFFFF);
  c.srcDepth = (uint32_t)MdUtilsGetColorDepth(srcId & 0x7FFF);
  c.dstDepth = (uint32_t)MdUtilsGetColorDepth(dstId & 0xFFFF);
  const MRESULT res = _MdInitFunc(&c);
  if (res == 0) c.convert(src, dst, count, &c);
  return res;
}

// With alphaMode set and alpha 0 the value is inverted, so 200 gives 55, or 0 when trans is off.
// Otherwise 200 stays 200, or becomes 255 when trans is off.
uint8_t _MdGetAlphaValue(const MD_CONVERTER* ctx, uint8_t alpha) {
  if (ctx->alphaMode && ctx->alpha == 0) return ctx->trans ? (uint8_t)(255 - alpha) : 0;
  return ctx->trans ? alpha : 255;
}
