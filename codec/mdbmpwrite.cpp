// Raw pixel rows as a BMP file with a 40-byte information header.
#include <string.h>

#include "codec/mdbitmapsave.h"

namespace {

// Lays out a BMP header byte by byte, low byte first on any host, and sends it to a file followed
// by the caller's rows unchanged. MdUtilsSaveAsBmp validates and sizes the image before it opens
// the file, then closes it through the safe-file end step whether or not the writes worked.
void put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Offset of the pixel data: headers plus masks or colour table.
uint32_t pixelOffset(int32_t bits) {
  switch (bits) {
    case 16: return 70;
    case 8: return 1078;
    case 1: return 62;
    default: return 54;
  }
}

// Headers, masks or table; the pixel rows follow.
bool writeHeaders(MSTREAM* s, int32_t width, int32_t height, int32_t bits, uint32_t dataBytes) {
  uint32_t offset = pixelOffset(bits);
  uint8_t h[54] = {};
  put16(h, 0x4D42);
  put32(h + 2, dataBytes + offset);
  put32(h + 10, offset);
  put32(h + 14, 40);
  put32(h + 18, (uint32_t)width);
  // The cast keeps the sign bits, so a negative height still reads as negative in the file.
  put32(h + 22, (uint32_t)height);
  put16(h + 26, 1);
  put16(h + 28, (uint32_t)bits);
  put32(h + 30, bits == 16 ? 3 : 0);
  if (!MdUtilsStreamWriteAll(s, h, sizeof(h))) return false;
  if (bits == 16) {
    uint8_t m[16] = {};
    put32(m, 0xF800);
    put32(m + 4, 0x07E0);
    put32(m + 8, 0x001F);
    return MdUtilsStreamWriteAll(s, m, sizeof(m));
  }
  if (bits == 8 || bits == 1) {
    // Grey ramp (B, G, R, 0); 1 bit: black then white.
    uint8_t t[1024];
    int32_t n = bits == 8 ? 256 : 2;
    for (int32_t i = 0; i < n; ++i) {
      uint8_t g = (uint8_t)(bits == 8 ? i : i * 255);
      t[4 * i] = t[4 * i + 1] = t[4 * i + 2] = g;
      t[4 * i + 3] = 0;
    }
    return MdUtilsStreamWriteAll(s, t, 4 * n);
  }
  return true;
}

}  // namespace

// Stops at the first short write, leaving earlier pieces in the stream; n of 0 succeeds without a
// write.
MBool MdUtilsStreamWriteAll(MSTREAM* s, const void* data, int64_t n) {
  const uint8_t* p = (const uint8_t*)data;
  while (n > 0) {
    int32_t piece = n > (1 << 30) ? (1 << 30) : (int32_t)n;
    if (MStreamWrite(s, p, piece) != piece) return 0;
    p += piece;
    n -= piece;
  }
  return 1;
}

int32_t MdUtilsSaveAsBmp(const char* path, const void* pixels, int32_t width, int32_t height,
                         int32_t bits) {
  if (!path || !pixels || width <= 0 || height == 0) return 0;
  if (bits != 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
  // Widened before negating, because INT32_MIN has no positive 32-bit counterpart.
  int64_t rows = height < 0 ? -(int64_t)height : height;
  // Rows are padded to 4 bytes, and pixels must already hold that padding: 5 pixels of 24 bits
  // give (120 + 31) >> 5 = 4 words, 16 bytes.
  int64_t row = (((int64_t)width * bits + 31) >> 5) * 4;
  // The file size field is 32 bits.
  if (rows > ((int64_t)UINT32_MAX - pixelOffset(bits)) / row) return 0;
  int64_t data = row * rows;
  MD_SAFE_FILE f;
  if (MdUtilsSafeFileBegin(path, &f)) return 0;
  bool ok = writeHeaders(f.stream, width, height, bits, (uint32_t)data) && MdUtilsStreamWriteAll(f.stream, pixels, data);
  return MdUtilsSafeFileEnd(&f, ok ? MRC_OK : MRC_WRITE_FAILED) == MRC_OK ? 1 : 0;
}
