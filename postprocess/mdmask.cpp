// Two-colour key masks and the stamped mark.
#include <array>
#include <cstring>

#include "platform/mcolor.h"
#include "platform/mdbitmap.h"
#include "postprocess/mdedit.h"

namespace {

// ------------------------------------------------------------------ key mask
uint8_t Channel(uint32_t colour, int32_t c) { return static_cast<uint8_t>(colour >> (16 - 8 * c)); }

}  // namespace

MRESULT MdGetMaskBuffer(const MBITMAP* rgb, uint32_t colourA, uint32_t colourB, MBITMAP* mask) {
  if (!rgb || !mask) return MRC_INVALID_PARAM;
  if (rgb->colorID != MCOLORID_RGB888 || mask->colorID != MCOLORID_GRAY8) return MRC_UNSUPPORTED;
  if (rgb->width != mask->width || rgb->height != mask->height) return MRC_INVALID_PARAM;
  // Only the 24 colour bits count: colours equal there leave no channel to
  // divide by.
  if (((colourA ^ colourB) & 0xFFFFFF) == 0) return MRC_INVALID_PARAM;
  if (MdBitmapCheck(rgb) != MRC_OK || MdBitmapCheck(mask) != MRC_OK) return MRC_INVALID_PARAM;
  // Byte k of a pixel (blue, green, red) matches colour bits 16 - 8k.
  int32_t c = 0;
  while (Channel(colourA, c) == Channel(colourB, c)) ++c;
  const int32_t a = Channel(colourA, c), b = Channel(colourB, c);
  for (int32_t y = 0; y < rgb->height; ++y) {
    const uint8_t* px = rgb->plane[0] + int64_t{y} * rgb->pitch[0];
    uint8_t* out = mask->plane[0] + int64_t{y} * mask->pitch[0];
    for (int32_t x = 0; x < rgb->width; ++x, px += 3) {
      auto is = [px](uint32_t colour) {
        return px[0] == Channel(colour, 0) && px[1] == Channel(colour, 1) && px[2] == Channel(colour, 2);
      };
      if (is(colourB)) {
        out[x] = 255;
      } else if (is(colourA)) {
        out[x] = 0;
      } else {
        const int32_t t = (px[c] - b) * 255 / (a - b);
        out[x] = static_cast<uint8_t>(t < 0 ? 255 : t <= 255 ? 255 - t : 0);
      }
    }
  }
  return MRC_OK;
}

namespace {

// ---------------------------------------------------------------------- mark
constexpr int32_t kMarkW = 60, kMarkH = 18, kMarkRowBytes = 15;
constexpr uint32_t kMarkColour = 0xF0F0F0;  // light grey: red 0-7, green 8-15, blue 16-23

// Codes: 0 black, 1 the mark's colour, 2 and 3 leave the pixel. A black
// frame, a band of colour inside it and, on a see-through ground, a bar of
// colour with black ends; the frame's corners are code 3.
constexpr int32_t MarkCode(int32_t x, int32_t y) {
  const bool edgeX = x == 0 || x == kMarkW - 1, edgeY = y == 0 || y == kMarkH - 1;
  if (edgeX && edgeY) return 3;
  if (edgeX || edgeY) return 0;
  if (x <= 2 || x >= kMarkW - 3 || y <= 2 || y >= kMarkH - 3) return 1;
  if (y >= 8 && y <= 9 && x >= 10 && x <= 49) return (x == 10 || x == 49) ? 0 : 1;
  return 2;
}

// Rows are held last row first, four codes a byte, the first pixel in the
// top two bits.
constexpr std::array<uint8_t, kMarkRowBytes * kMarkH> kMark = [] {
  std::array<uint8_t, kMarkRowBytes * kMarkH> t{};
  for (int32_t y = 0; y < kMarkH; ++y)
    for (int32_t x = 0; x < kMarkW; ++x)
      t[(kMarkH - 1 - y) * kMarkRowBytes + x / 4] |= static_cast<uint8_t>(MarkCode(x, y) << (6 - 2 * (x % 4)));
  return t;
}();

struct Packing {
  int32_t bytes;   // per pixel
  int32_t red;     // byte of red (24/32 bits); for 5-6-5 1 when red is on top
  int32_t alpha;   // byte set to 255, or -1
};

bool PackingOf(MCOLORID id, Packing* p) {
  switch (id) {
    case MCOLORID_RGB565: *p = {2, 1, -1}; return true;
    case MCOLORID_BGR565: *p = {2, 0, -1}; return true;
    case MCOLORID_RGB888: *p = {3, 2, -1}; return true;
    case MCOLORID_BGR888: *p = {3, 0, -1}; return true;
    case MCOLORID_XRGB8888: case MCOLORID_ARGB8888: *p = {4, 2, 3}; return true;
    case MCOLORID_XBGR8888: case MCOLORID_ABGR8888: *p = {4, 0, 3}; return true;
    default: return false;
  }
}

void PutPixel(uint8_t* px, const Packing& p, uint32_t colour) {
  const uint32_t r = colour & 255, g = (colour >> 8) & 255, b = (colour >> 16) & 255;
  if (p.bytes == 2) {
    const uint32_t hi = p.red ? r : b, lo = p.red ? b : r;
    const auto v = static_cast<uint16_t>((hi >> 3) << 11 | (g >> 2) << 5 | lo >> 3);
    memcpy(px, &v, 2);
    return;
  }
  px[p.red] = static_cast<uint8_t>(r);
  px[1] = static_cast<uint8_t>(g);
  px[2 - p.red] = static_cast<uint8_t>(b);
  if (p.alpha >= 0) px[p.alpha] = 255;
}

}  // namespace

MRESULT MdUtilsAddLogo(MBITMAP* bmp, int32_t x, int32_t y) {
  if (!bmp) return MRC_INVALID_PARAM;
  if (bmp->width < kMarkW + 3 || bmp->height < kMarkH + 3) return MRC_INVALID_PARAM;
  Packing p;
  if (!PackingOf(bmp->colorID, &p)) return MRC_UNSUPPORTED;
  if (MdBitmapCheck(bmp) != MRC_OK) return MRC_INVALID_PARAM;
  const int32_t maxX = bmp->width - (kMarkW + 2), maxY = bmp->height - (kMarkH + 2);
  x = x < 0 ? 0 : x > maxX ? maxX : x;
  y = y < 0 ? 0 : y > maxY ? maxY : y;
  for (int32_t row = 0; row < kMarkH; ++row) {
    const uint8_t* codes = kMark.data() + (kMarkH - 1 - row) * kMarkRowBytes;
    uint8_t* line = bmp->plane[0] + int64_t{y + row} * bmp->pitch[0] + int64_t{x} * p.bytes;
    for (int32_t col = 0; col < kMarkW; ++col) {
      const int32_t code = (codes[col / 4] >> (6 - 2 * (col % 4))) & 3;
      if (code < 2) PutPixel(line + col * p.bytes, p, code ? kMarkColour : 0);
    }
  }
  return MRC_OK;
}
