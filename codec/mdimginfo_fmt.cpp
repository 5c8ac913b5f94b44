// Size fields of each image format, the Exif thumbnail walk and the GIF
// frame counter.
#include <string.h>

#include "codec/mdimginfo_int.h"

namespace {

// Picture size and bits per pixel are taken straight from the header bytes of each format, with no
// pixel decoded. Each reader pulls raw bytes through the caller's SniffStream, joins them with the
// little- or big-endian helpers and hands the numbers to put, which skips outputs the caller left
// null. The only state shared between readers is the stream position: BMP and GIF seek to their
// own start, while the others begin wherever the stream stands.
uint32_t le16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

void put(int32_t* size, int32_t* bits, int64_t w, int64_t h, int32_t b) {
  if (size) {
    size[0] = (int32_t)w;
    size[1] = (int32_t)h;
  }
  if (bits) *bits = b;
}

// Big-endian word; -1 when a byte is missing.
int32_t ReadWord(SniffStream& in) {
  uint8_t b[2];
  return in.read(b, 2) ? (int32_t)be16(b) : -1;
}

// The gaps are C4, C8 and CC, which in JPEG are the Huffman table, a reserved code and the
// arithmetic conditioning table. They carry no picture size and have to be stepped over like other
// segments.
bool isFrameMarker(int32_t m) {
  return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
         (m >= 0xCD && m <= 0xCF);
}

// WBMP multi-byte integer of at most three bytes, kept in 16 bits; a missing
// byte ends it.
uint16_t _GetDimension(SniffStream& in) {
  uint16_t v = 0;
  for (int i = 0; i < 3; ++i) {
    int32_t c = in.byte();
    // A stream that ends before the first byte leaves v at 0, which SniffWbmp refuses as a
    // dimension.
    if (c < 0) break;
    // Each byte adds seven bits, high group first: 0x82 0x2C gives 2, then 2 * 128 + 44 = 300.
    v = (uint16_t)((v << 7) | (c & 0x7F));
    if (!(c & 0x80)) break;
  }
  return v;
}

struct Order {
  bool big;
  uint32_t u16(const uint8_t* p) const { return big ? be16(p) : le16(p); }
  uint32_t u32(const uint8_t* p) const { return big ? be32(p) : le32(p); }
};

// TIFF entry {tag, type, count, value}; a SHORT value is the field's first
// two bytes.
struct Entry {
  // raw is the whole four-byte field, used as an offset. A big-endian SHORT of 300 is stored as 01
  // 2C 00 00, so value is 300 while raw is 0x012C0000.
  uint32_t tag, type, count, value, raw;
};
Entry entryAt(const uint8_t* e, const Order& o) {
  Entry x;
  x.tag = o.u16(e);
  x.type = o.u16(e + 2);
  x.count = o.u32(e + 4);
  x.raw = o.u32(e + 8);
  x.value = x.type == 3 ? o.u16(e + 8) : x.raw;
  return x;
}

MRESULT tiffBits(SniffStream& in, const Entry& e, const Order& o, uint32_t samples, int32_t* bits) {
  if (e.count < samples) return MRC_UNSUPPORTED;
  if (e.count == 1) {
    *bits = (int32_t)e.value;
    return MRC_OK;
  }
  // Other field types leave *bits at the default set by the caller.
  if (e.type != 3 && e.type != 4) return MRC_OK;
  if (!in.seek(e.raw)) return MRC_SEEK_FAILED;
  uint8_t v[4];
  if (!in.read(v, e.type == 4 ? 4 : 2)) return MRC_READ_FAILED;
  *bits = (int32_t)o.u16(v);
  return MRC_OK;
}

// Walks a GIF chain of length-prefixed blocks to its zero-length end. The caller picks the code
// for a block that runs past the stream, because SniffGifFrames reports extensions and image data
// differently.
MRESULT skipSubBlocks(SniffStream& in, MRESULT skipFailure) {
  for (;;) {
    int32_t n = in.byte();
    if (n < 0) return MRC_READ_FAILED;
    if (n == 0) return MRC_OK;
    if (!in.skip(n)) return skipFailure;
  }
}

}  // namespace

bool SniffFindSvgTag(SniffStream& in) {
  uint8_t window[256];
  if (!in.seek(0)) return false;
  for (;;) {
    int32_t n = MStreamRead(in.s, window, (int32_t)sizeof window);
    if (n <= 0) return false;
    for (int32_t i = 0; i + 4 <= n; ++i)
      if (memcmp(window + i, "<svg", 4) == 0) return true;
    // A short window is taken as the end of the data, so no further read is tried.
    if (n < (int32_t)sizeof window) return false;
  }
}

// Goes through the APPn segments to the first E1, which must be the Exif block, then from IFD0 to
// IFD1. On success the stream stands on the first byte of the thumbnail, ready for a JPEG reader
// that starts at the current position.
MRESULT SniffSeekThumbnail(SniffStream& in) {
  uint8_t b[12];
  if (!in.seek(0) || !in.read(b, 3) || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
    return MRC_INVALID_PARAM;
  int32_t m = in.byte();
  while (m != 0xE1) {
    if (m < 0xE0 || m > 0xEF) return MRC_INVALID_PARAM;
    int32_t len = ReadWord(in);
    // The length counts its own two bytes, so a segment of length 16 has 14 left to skip. A value
    // below 2 would move the stream backwards.
    if (len < 2 || !in.skip(len - 2)) return MRC_INVALID_PARAM;
    int32_t c = in.byte();
    if (c != 0xFF) return MRC_INVALID_PARAM;
    while (c == 0xFF) c = in.byte();
    m = c;
  }
  int32_t length = ReadWord(in);
  if (length < 8 || !in.read(b, 6) || memcmp(b, "Exif\0\0", 6) != 0) return MRC_INVALID_PARAM;
  // Offsets inside the Exif data count from its byte-order mark, so t is the base for both
  // directories and the thumbnail.
  int64_t t = in.tell();
  if (!in.read(b, 8)) return MRC_INVALID_PARAM;
  Order o{!(b[0] == 0x49 && b[1] == 0x49)};
  uint32_t ifd0 = o.u32(b + 4);
  // The eight header bytes have just been read, so for an offset of 8 the stream is already in
  // place.
  if (ifd0 != 8 && !in.seek(t + ifd0)) return MRC_INVALID_PARAM;
  // Entries take 12 bytes each; passing over them all leads to the four-byte link to the next
  // directory.
  if (!in.read(b, 2) || !in.skip((int64_t)o.u16(b) * 12) || !in.read(b, 4)) return MRC_INVALID_PARAM;
  uint32_t ifd1 = o.u32(b);
  // length includes its own 2 bytes and the 6 of the Exif tag, so length - 8 is the room for TIFF
  // data. The earlier check for at least 8 keeps this subtraction from wrapping.
  if (ifd1 == 0 || ifd1 >= (uint32_t)(length - 8) || !in.seek(t + ifd1)) return MRC_INVALID_PARAM;
  if (!in.read(b, 2)) return MRC_INVALID_PARAM;
  uint32_t n = o.u16(b);
  if (n == 0) return MRC_INVALID_PARAM;
  bool found = false;
  int64_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!in.read(b, 12)) return MRC_INVALID_PARAM;
    Entry e = entryAt(b, o);
    if (e.tag == 0x201) {
      found = true;
      at = t + e.raw;
    } else if (e.tag == 0x202 && e.raw == 0) {
      // A zero thumbnail length cancels the offset found before it; this relies on tag 0x202
      // following 0x201, as TIFF's ascending tag order has it.
      found = false;
    }
  }
  if (!found || !in.seek(at)) return MRC_INVALID_PARAM;
  return MRC_OK;
}

MRESULT SniffJpeg(SniffStream& in, int32_t* size, int32_t* encoding, int32_t* bits) {
  uint8_t b[5];
  if (!in.read(b, 2)) return MRC_READ_FAILED;
  if (b[0] != 0xFF || b[1] != 0xD8) return MRC_UNSUPPORTED;
  for (;;) {
    int32_t c;
    // Passes over bytes up to the next 0xFF; the second loop then drops 0xFF fill bytes, leaving
    // the marker code in c.
    do {
      if ((c = in.byte()) < 0) return MRC_READ_FAILED;
    } while (c != 0xFF);
    do {
      if ((c = in.byte()) < 0) return MRC_READ_FAILED;
    } while (c == 0xFF);
    if (isFrameMarker(c)) {
      if (encoding)
        *encoding = c == 0xC0 ? 4 : (c == 0xC2 || c == 0xC6 || c == 0xCA) ? 5 : 1;
      // Two length bytes and the sample precision come before the height, which JPEG stores ahead
      // of the width.
      if (!in.skip(3)) return MRC_SEEK_FAILED;
      if (!in.read(b, 5)) return MRC_READ_FAILED;
      // Four components are reported as three, so a CMYK picture gives 24 bits; a grey one gives
      // 8.
      int32_t comps = b[4] == 4 ? 3 : b[4];
      put(size, bits, be16(b + 2), be16(b), comps * 8);
      return MRC_OK;
    }
    // End of image or start of scan before a frame header means that no size was found.
    if (c == 0xD9 || c == 0xDA) return MRC_UNSUPPORTED;
    int32_t len = ReadWord(in);
    if (len < 0) return MRC_READ_FAILED;
    // A length below 2 would step back onto the marker for ever.
    if (len < 2) return MRC_UNSUPPORTED;
    if (!in.skip(len - 2)) return MRC_SEEK_FAILED;
  }
}

MRESULT SniffBmp(SniffStream& in, int32_t* size, int32_t* bits) {
  uint8_t h[40];
  if (!in.seek(14)) return MRC_SEEK_FAILED;
  if (!in.read(h, 4)) return MRC_INVALID_PARAM;
  uint32_t header = le32(h);
  if (!in.seek(14)) return MRC_SEEK_FAILED;
  // These headers have 32-bit sizes at 4 and 8 and the bit count at 14. Other lengths are read in
  // the 12-byte core layout, with 16-bit fields at 4, 6 and 10.
  if (header == 40 || header == 56 || header == 108 || header == 124) {
    if (!in.read(h, 40)) return MRC_READ_FAILED;
    // A negative height marks a top-down bitmap. In 64 bits even INT32_MIN can be negated; the
    // result, 2147483648, is then refused.
    int64_t height = (int32_t)le32(h + 8);
    if (height < 0) height = -height;
    if (height > INT32_MAX) return MRC_UNSUPPORTED;
    put(size, bits, (int32_t)le32(h + 4), height, (int32_t)le16(h + 14));
  } else {
    if (!in.read(h, 12)) return MRC_READ_FAILED;
    put(size, bits, le16(h + 4), le16(h + 6), (int32_t)le16(h + 10));
  }
  return MRC_OK;
}

MRESULT SniffGif(SniffStream& in, int32_t* size, int32_t* bits) {
  uint8_t h[13];
  if (in.size < 13) return MRC_UNSUPPORTED;
  if (!in.seek(0)) return MRC_SEEK_FAILED;
  if (!in.read(h, 13)) return MRC_UNSUPPORTED;
  // The low three flag bits give the global colour table depth less one: 7 stands for 8 bits, or
  // 256 colours.
  put(size, bits, le16(h + 6), le16(h + 8), (h[10] & 7) + 1);
  return MRC_OK;
}

MRESULT SniffPng(SniffStream& in, int32_t* size, int32_t* bits) {
  uint8_t h[10];
  if (in.size < 26) return MRC_UNSUPPORTED;
  if (!in.read(h, 4) || memcmp(h, "\x89PNG", 4) != 0) return MRC_UNSUPPORTED;
  // Past the 8-byte signature and the IHDR length and name. The ten bytes read from here end at
  // 26, hence the minimum size.
  if (!in.seek(16)) return MRC_SEEK_FAILED;
  if (!in.read(h, 10)) return MRC_READ_FAILED;
  int32_t type = h[9];
  // Grey and palette pictures have one channel, grey with alpha two and RGBA four. At depth 8,
  // RGBA therefore gives 32 bits.
  int32_t channels = type == 0 || type == 3 ? 1 : type == 4 ? 2 : type == 6 ? 4 : 3;
  uint32_t w = be32(h), hh = be32(h + 4);
  if (w > INT32_MAX || hh > INT32_MAX) return MRC_UNSUPPORTED;
  put(size, bits, w, hh, h[8] * channels);
  return MRC_OK;
}

MRESULT SniffWbmp(SniffStream& in, int32_t* size, int32_t* bits) {
  uint8_t h[2];
  if (!in.read(h, 2)) return MRC_READ_FAILED;
  if (h[0] != 0 || h[1] != 0) return MRC_UNSUPPORTED;
  uint16_t w = _GetDimension(in);
  uint16_t hh = _GetDimension(in);
  if (w == 0 || hh == 0) return MRC_UNSUPPORTED;
  put(size, bits, w, hh, 1);
  return MRC_OK;
}

MRESULT SniffTiff(SniffStream& in, int32_t* size, int32_t* bits) {
  uint8_t h[12];
  if (!in.read(h, 8)) return MRC_READ_FAILED;
  if (!((h[0] == 0x4D && h[1] == 0x4D) || (h[0] == 0x49 && h[1] == 0x49))) return MRC_UNSUPPORTED;
  Order o{h[0] == 0x4D};
  if (o.u16(h + 2) != 42) return MRC_UNSUPPORTED;
  int64_t ifd = o.u32(h + 4);
  if (!in.seek(ifd)) return MRC_SEEK_FAILED;
  if (!in.read(h, 2)) return MRC_READ_FAILED;
  int64_t count = o.u16(h);
  // Entries are read one by one; a count the stream cannot hold is refused
  // before anything is read.
  if (ifd + 2 + count * 12 > in.size) return MRC_READ_FAILED;
  uint32_t samples = 1;
  int64_t w = 0, hh = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (!in.seek(ifd + 2 + 12 * i) || !in.read(h, 12)) return MRC_READ_FAILED;
    Entry e = entryAt(h, o);
    if (e.tag == 0x115) samples = e.value;
    if (e.tag == 0x100) w = e.value;
    if (e.tag == 0x101) hh = e.value;
  }
  // Without BitsPerSample a TIFF has one bit a sample.
  int32_t b = 1;
  // A second pass is needed because BitsPerSample, 0x102, comes before SamplesPerPixel, 0x115,
  // which tiffBits checks it against. A caller that wants no bits skips it.
  for (int64_t i = 0; bits && i < count; ++i) {
    // Seeks for each entry, since tiffBits may have moved the stream to a value list.
    if (!in.seek(ifd + 2 + 12 * i) || !in.read(h, 12)) return MRC_READ_FAILED;
    Entry e = entryAt(h, o);
    if (e.tag != 0x102) continue;
    MRESULT rc = tiffBits(in, e, o, samples, &b);
    if (rc) return rc;
  }
  if (w > INT32_MAX || hh > INT32_MAX) return MRC_UNSUPPORTED;
  put(size, bits, w, hh, b);
  return MRC_OK;
}

MRESULT SniffIco(SniffStream& in, int32_t* size, int32_t* bits) {
  uint8_t h[40];
  if (!in.read(h, 6)) return MRC_READ_FAILED;
  if (le16(h + 4) == 0) return MRC_UNSUPPORTED;
  if (!in.read(h, 16)) return MRC_READ_FAILED;
  if (!in.seek(le32(h + 12))) return MRC_SEEK_FAILED;
  if (!in.read(h, 26)) return MRC_READ_FAILED;
  // The first entry holds a PNG (as current icon writers make them) or a
  // bitmap header: the picture's own size either way.
  if (!memcmp(h, "\x89PNG\r\n\x1a\n", 8)) {
    if (memcmp(h + 12, "IHDR", 4) != 0) return MRC_UNSUPPORTED;
    uint32_t w = be32(h + 16), hh = be32(h + 20);
    int32_t type = h[25];
    int32_t channels = type == 0 || type == 3 ? 1 : type == 4 ? 2 : type == 6 ? 4 : 3;
    if (w == 0 || hh == 0 || w > INT32_MAX || hh > INT32_MAX) return MRC_UNSUPPORTED;
    put(size, bits, (int32_t)w, (int32_t)hh, h[24] * channels);
    return MRC_OK;
  }
  // 26 bytes reached the PNG colour type at offset 25; a bitmap header needs 40, so the rest is
  // read in behind them.
  if (!in.read(h + 26, 14)) return MRC_READ_FAILED;
  // A bitmap header of 40 bytes or more, its height counting the mask too.
  int32_t w = (int32_t)le32(h + 4), hh = (int32_t)le32(h + 8) / 2;
  if (le32(h) < 40 || w <= 0 || hh <= 0) return MRC_UNSUPPORTED;
  put(size, bits, w, hh, (int32_t)le16(h + 14));
  return MRC_OK;
}

MRESULT SniffGifFrames(SniffStream& in, int32_t* frames) {
  uint8_t h[6];
  *frames = 0;
  if (in.tell() != 0 && !in.seek(0)) return MRC_SEEK_FAILED;
  if (!in.read(h, 6)) return MRC_READ_FAILED;
  if (memcmp(h, "GIF", 3) != 0) return MRC_ALREADY_EXISTS;
  if (!in.read(h, 4)) return MRC_INVALID_PARAM;
  if (!in.read(h, 3)) return MRC_READ_FAILED;
  // The table has 2 to the power n + 1 entries of three bytes: low bits of 7 give 3 << 8 = 768
  // bytes.
  if ((h[0] & 0x80) && !in.skip(3 << ((h[0] & 7) + 1))) return MRC_READ_FAILED;
  for (;;) {
    int32_t c = in.byte();
    if (c == 0x21) {
      if (in.byte() < 0) return MRC_READ_FAILED;
      MRESULT rc = skipSubBlocks(in, MRC_READ_FAILED);
      if (rc) return rc;
    } else if (c == 0x2C) {
      // Left, top, width and height, two bytes each, stand before the flags.
      if (!in.skip(8)) return MRC_ALREADY_EXISTS;
      int32_t flags = in.byte();
      if (flags < 0) return MRC_READ_FAILED;
      if ((flags & 0x80) && !in.skip(3 << ((flags & 7) + 1))) return MRC_ALREADY_EXISTS;
      if (in.byte() < 0) return MRC_READ_FAILED;
      MRESULT rc = skipSubBlocks(in, MRC_ALREADY_EXISTS);
      if (rc) return rc;
      // The count stops at 2, which is enough to tell a single picture from several; later blocks
      // are not read.
      if (++*frames == 2) return MRC_OK;
    } else {
      return MRC_OK;  // trailer, end of stream or any other byte
    }
  }
}
