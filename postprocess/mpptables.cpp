// Colour coefficients and the lookup tables of YUV-to-RGB and YUV-to-YUV
// conversions, with brightness, contrast and saturation folded in.
#include <cstring>

#include "platform/mmem.h"
#include "postprocess/mppint.h"

namespace {

// 16.16: Y gain, Cr to R, Cr to G, Cb to B, Cb to G, R, G, B offsets.
constexpr int32_t kYuv2Rgb601[8] = {76605, 105048, 53510, 132796, 25788, 14671780, 8924535, 18223517};
// Full range: the Y gain is 65536, or 1.0. The R offset 11760828 is about 128 x 91881, so
// subtracting it makes Cr = 128 add nothing to red.
constexpr int32_t kYCbCr2Rgb601[8] = {65536, 91881, 46802, 116130, 22554, 11760828, 8877496, 14864613};
constexpr int32_t kYuv2Rgb709[8] = {76605, 117952, 35062, 138982, 14031, 16323497, 5058226, 19015401};
constexpr int32_t kYCbCr2Rgb709[8] = {65536, 103206, 30677, 121609, 12275, 13210380, 5497894, 15565901};

// Q14.
constexpr int16_t kRgb2Yuv601[9] = {4191, 8228, 1598, -2419, -4750, 7168, 7168, -6003, -1166};
constexpr int16_t kRgb2YCbCr601[9] = {4899, 9617, 1868, -2765, -5427, 8192, 8192, -6860, -1332};
constexpr int16_t kRgb2Yuv709[9] = {2980, 10024, 1013, -1643, -5525, 7168, 7168, -6511, -657};
constexpr int16_t kRgb2YCbCr709[9] = {3483, 11718, 1183, -1878, -6314, 8192, 8192, -7442, -751};

// Negative settings count half, so -128 gives -64 and the gain (term + 64) / 64 reaches 0; 0 gives
// 1.0 and 64 gives 2.0.
int32_t halfGainTerm(int32_t v) { return v >= 0 ? v : v >> 1; }

int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Bits 12 to 27 of a 16.16 sum.
uint32_t mid16(int32_t v) { return (static_cast<uint32_t>(v) >> 12) & 0xFFFFu; }

// The last 3072 bytes hold three tables of 256 words for Y, Cb and Cr; clamp tables fill the
// front, 1280 bytes, or 160 + 320 for 16-bit RGB. The sizes 4352 and 3552 in MppBuildTables rest
// on this split.
void buildYuv2Rgb(MPP_CONVERT_CONTEXT* ctx, uint8_t* buf, int32_t size) {
  MPP_CONVERT_CONTEXT c = *ctx;  // a grey source folds neither contrast nor saturation
  if (c.src.code == MPP_CODE_GREY) c.param.contrast = c.param.saturation = 0;
  const int32_t* k = MppYuv2RgbCoefficients(c.src.bitsOrStd);
  const int32_t b = c.param.brightness;
  const int32_t yStep = MCMul(&c, k[0], MFalse);
  const int32_t crR = MCMul(&c, k[1], MTrue);
  const int32_t cbG = MCMul(&c, -k[4], MTrue);
  const int32_t crG = MCMul(&c, -k[2], MTrue);
  const int32_t cbB = MCMul(&c, k[3], MTrue);
  int32_t r0 = MCAdd(&c, wrap32(int64_t{b} * k[0] - k[5]), k[1]);
  int32_t g0 = MCAdd(&c, wrap32(int64_t{b} * k[0] + k[6] + 0x8000), wrap32(int64_t{-k[4]} - k[2]));
  int32_t b0 = MCAdd(&c, wrap32(int64_t{b} * k[0] - k[7]), k[3]);
  const bool rgb16 = c.dst.bitsOrStd == 16;
  // The bias turns a signed colour into an index of a clamp table. 512 / 8 = 64 is the zero point
  // of the 5-bit table; 1152 / 4 = 288 = 160 + 128 is that of the 6-bit table behind it. Green 100
  // gives (100 + 1152) >> 2 = 313, entry 153 of the 6-bit table, value 25.
  auto bias = [&](int32_t width) { return (!rgb16 || width == 5) ? 512 * 65536 : 1152 * 65536; };
  r0 = wrap32(int64_t{r0} + bias(c.dstCompWidth[0]) + 0x8000);
  g0 = wrap32(int64_t{g0} + bias(c.dstCompWidth[1]));
  b0 = wrap32(int64_t{b0} + bias(c.dstCompWidth[2]) + 0x8000);
  if (rgb16) {
    for (int i = 0; i < 160; ++i) buf[i] = static_cast<uint8_t>(i < 64 ? 0 : i - 64 > 31 ? 31 : i - 64);
    for (int j = 0; j < 320; ++j) buf[160 + j] = static_cast<uint8_t>(j < 128 ? 0 : j - 128 > 63 ? 63 : j - 128);
  } else {
    for (int i = 0; i < 1280; ++i) buf[i] = clampByte(i - 512);
  }
  auto* yT = reinterpret_cast<uint32_t*>(buf + size - 3072);
  auto* cbT = reinterpret_cast<uint32_t*>(buf + size - 2048);
  auto* crT = reinterpret_cast<uint32_t*>(buf + size - 1024);
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t y = wrap32(int64_t{i} * yStep);
    const int32_t bs = wrap32(b0 + int64_t{i} * cbB);
    const int32_t gb = wrap32(int64_t{i} * cbG);
    const int32_t rs = wrap32(r0 + int64_t{i} * crR);
    const int32_t gr = wrap32(g0 + int64_t{i} * crG);
    // Shifted by 4, Y has its integer part from bit 20 up, the scale of the upper halves below; a
    // further shift right by 16 fits the lower halves.
    yT[i] = static_cast<uint32_t>(y) << 4;
    // Blue sits in the upper half, the Cb share of green in the lower. That share has no offset
    // and wraps when negative, so it only makes sense once added to the Cr share, which carries
    // g0.
    cbT[i] = mid16(bs) << 16 | mid16(gb);
    crT[i] = mid16(rs) << 16 | mid16(gr);
  }
  ctx->yPos = (size - 3072) / 4;
  ctx->cbPos = (size - 2048) / 4;
  ctx->crPos = (size - 1024) / 4;
}

void buildYuv2Yuv(MPP_CONVERT_CONTEXT* ctx, uint8_t* buf) {
  const bool srcFull = (ctx->src.bitsOrStd & 2) != 0;
  const bool dstFull = (ctx->dst.bitsOrStd & 2) != 0;
  const int32_t b = ctx->param.brightness;
  int32_t yGain, yOff, cGain, cOff;
  if (srcFull && (ctx->dst.bitsOrStd & 1)) {
    // Full to video: 255 gives 255 x 0.8555 + 16, about 234, and chroma 128 stays 128 x 0.875 + 16
    // = 128.
    yGain = 0xDB02; yOff = (b + 16) * 65536; cGain = 0xE000; cOff = 0x100000;
  } else if ((ctx->src.bitsOrStd & 1) && dstFull) {
    yGain = 0x12B40; yOff = b * 65536 - 0x12B400; cGain = 0x12495; cOff = -0x124924;
  } else {
    // No range scaling here. Both codes in ctx itself are rewritten to video range, even for full
    // to full, so later readers of bitsOrStd see the new value.
    ctx->src.bitsOrStd = (ctx->src.bitsOrStd & ~3u) | 1u;
    ctx->dst.bitsOrStd = (ctx->dst.bitsOrStd & ~3u) | 1u;
    yGain = 0x10000; yOff = b * 65536; cGain = 0x10000; cOff = 0;
  }
  const int32_t yg = MCMul(ctx, yGain, MFalse);
  const int32_t yo = MCAdd(ctx, yOff, 0);
  const int32_t cg = MCMul(ctx, cGain, MTrue);
  const int32_t co = MCAdd(ctx, cOff, cGain);
  for (int32_t i = 0; i < 256; ++i) {
    buf[i] = clampByte((int64_t{yo} + 0x8000 + int64_t{i} * yg) >> 16);
    buf[256 + i] = clampByte((int64_t{co} + 0x8000 + int64_t{i} * cg) >> 16);
  }
}

}  // namespace

const int32_t* MppYuv2RgbCoefficients(uint32_t std) {
  switch (std) {
    case MPP_STD_601_FULL: return kYCbCr2Rgb601;
    case MPP_STD_709_VIDEO: return kYuv2Rgb709;
    case MPP_STD_709_FULL: return kYCbCr2Rgb709;
    default: return kYuv2Rgb601;
  }
}

const int16_t* MppRgb2YuvCoefficients(uint32_t std) {
  switch (std) {
    case MPP_STD_601_FULL: return kRgb2YCbCr601;
    case MPP_STD_709_VIDEO: return kRgb2Yuv709;
    case MPP_STD_709_FULL: return kRgb2YCbCr709;
    default: return kRgb2Yuv601;
  }
}

// Computes factor x value / 256 in 32-bit arithmetic, one byte of value at a time. Working on
// magnitudes rounds halves away from zero: 384 and -3 give (1152 + 128) >> 8 = 5, returned as -5.
int32_t MUL16x32_8Bit(int32_t factor, int32_t value) {
  const uint32_t f = factor < 0 ? 0u - static_cast<uint32_t>(factor) : static_cast<uint32_t>(factor);
  const uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The three upper bytes exactly, the lowest one rounded.
  const uint32_t r = ((f * (v >> 24)) << 16) + ((f * ((v >> 16) & 0xFF)) << 8) + f * ((v >> 8) & 0xFF) +
                     ((f * (v & 0xFF) + 128) >> 8);
  return ((factor < 0) != (value < 0)) ? static_cast<int32_t>(0u - r) : static_cast<int32_t>(r);
}

int32_t MCMul(const MPP_CONVERT_CONTEXT* ctx, int32_t x, MBool chroma) {
  if (chroma) x = MUL16x32_8Bit((halfGainTerm(ctx->param.saturation) + 64) << 2, x);
  return MUL16x32_8Bit((halfGainTerm(ctx->param.contrast) + 64) << 2, x);
}

int32_t MCAdd(const MPP_CONVERT_CONTEXT* ctx, int32_t a, int32_t k) {
  const int32_t s = halfGainTerm(ctx->param.saturation);
  const int32_t c = halfGainTerm(ctx->param.contrast);
  // Scaling chroma by 1 + s / 64 would move its centre, so the offset drops by 2 x k x s: with k =
  // 1.0 and s = 32 it is 64.0 lower, and an input of 128 still maps where it did.
  const int32_t a1 = wrap32(a + ((int64_t{k} * s * -4) >> 1));
  // Contrast pivots on 128.0 (0x800000): the distance from it is scaled by 1 + c / 64, so the
  // middle level stays put.
  return wrap32(int64_t{a1} + MUL16x32_8Bit(c * -4, wrap32(int64_t{0x800000} - a1)));
}

MRESULT MppBuildTables(MPP_CONVERT_CONTEXT* ctx) {
  int32_t size = 0;
  if (ctx->kind == 1) size = ctx->dst.bitsOrStd == 16 ? 3552 : 4352;
  else if (ctx->kind == 0 && ctx->adjust) size = 512;
  if (!size) return MRC_OK;
  auto* buf = static_cast<uint8_t*>(MMemAlloc(nullptr, static_cast<uint32_t>(size)));
  if (!buf) return MRC_OK;  // the generators then work without a table
  memset(buf, 0, static_cast<size_t>(size));
  if (ctx->kind == 1) buildYuv2Rgb(ctx, buf, size);
  else buildYuv2Yuv(ctx, buf);
  ctx->table = buf;
  ctx->tableSize = size;
  return MRC_OK;
}
