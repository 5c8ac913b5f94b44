// Header sniffing on hand-made headers: signatures, size fields, the Exif
// thumbnail walk, the GIF frame counter, hostile counts and offsets, and the
// stream position after every call.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/mcodec.h"
#include "codec/mdimginfo.h"
#include "platform/mstream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so a chain of + keeps appending to its own copy and leaves
// named pieces reusable.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Stops at the terminating zero and does not include it; headers that need zero bytes append
// zeros().
Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }
Bytes le16(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8)}; }
// le16 keeps the low 16 bits of its argument, so the whole value can be passed for the first half.
Bytes le32(uint32_t v) { return le16(v) + le16(v >> 16); }
Bytes be16(uint32_t v) { return {(uint8_t)(v >> 8), (uint8_t)v}; }
Bytes be32(uint32_t v) { return be16(v >> 16) + be16(v); }
Bytes zeros(size_t n) { return Bytes(n, 0); }

// The sniff helper presets w, h, enc and bits to -1 and type to 0, so an output the call did not
// write can be recognised.
struct Result {
  MRESULT rc;
  int32_t type, w, h, enc, bits;
};

// Sniffs from position 3 of a stream whose first three bytes are padding
// (the sniffer reads from 0, so the data is shifted in), checking that the
// position comes back.
Result sniff(Bytes data, bool thumb = false, bool typeOnly = false) {
  Bytes buf = data;
  // An empty vector may have a null data pointer, so one byte is added for the address while the
  // stream length stays 0.
  if (buf.empty()) buf.push_back(0);
  MSTREAM* s = MStreamOpenFromMemoryBlock(buf.data(), (int32_t)data.size());
  EXPECT_NE(s, nullptr);
  // The data lie unshifted from byte 0 and position 3 falls inside them, so a correct type also
  // shows that sniffing does not depend on the current position. A non-zero start makes a missing
  // restore visible.
  int32_t at = data.size() >= 3 ? 3 : 0;
  MStreamSeek(s, 0, at);
  Result r{};
  int32_t size[2] = {-1, -1};
  r.enc = r.bits = -1;
  if (typeOnly)
    r.rc = MdUtilsGetImgInfoEx(s, &r.type, nullptr, nullptr, nullptr);
  else if (thumb)
    r.rc = MdUtilsGetThumbImgInfoEx(s, &r.type, size, &r.enc, &r.bits);
  else
    r.rc = MdUtilsGetImgInfoEx(s, &r.type, size, &r.enc, &r.bits);
  r.w = size[0];
  r.h = size[1];
  EXPECT_EQ(MStreamTell(s), at) << "position not restored";
  MStreamClose(s);
  return r;
}

Bytes jpegFrame(uint8_t sof, int w, int h, int comps) {
  // The length 16 counts its own two bytes, the four letters and ten zeros.
  Bytes app = Bytes{0xFF, 0xE0} + be16(16) + text("JFIF") + zeros(10);
  // The frame length is 8 fixed bytes plus 3 for each component, 17 for three. Height is written
  // before width.
  Bytes frame = Bytes{0xFF, sof} + be16(8 + 3 * comps) + Bytes{8} + be16(h) + be16(w) + Bytes{(uint8_t)comps};
  for (int i = 0; i < comps; ++i) frame = frame + Bytes{(uint8_t)(i + 1), 0x11, 0};
  // The extra FF FF before the frame are fill bytes, which the marker search has to skip. No scan
  // data follow; the size comes from the frame header alone.
  return Bytes{0xFF, 0xD8} + app + Bytes{0xFF, 0xFF} + frame + Bytes{0xFF, 0xD9};
}

TEST(Sniff, JpegFrames) {
  struct Case {
    uint8_t sof;
    int comps, enc, bits;
  } cases[] = {{0xC0, 3, 4, 24}, {0xC2, 3, 5, 24}, {0xC1, 1, 1, 8}, {0xC6, 3, 5, 24}, {0xC9, 4, 1, 24},
               {0xCF, 3, 1, 24}};
  // The depth is 8 bits for one component and 24 for three, and four components also report 24.
  // The encoding number follows the frame marker: 4 for C0, 5 for C2 and C6, 1 for C1, C9 and CF.
  for (const Case& c : cases) {
    Result r = sniff(jpegFrame(c.sof, 640, 480, c.comps));
    EXPECT_EQ(r.rc, 0) << std::hex << (int)c.sof;
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.w, 640);
    EXPECT_EQ(r.h, 480);
    EXPECT_EQ(r.enc, c.enc);
    EXPECT_EQ(r.bits, c.bits);
  }
  // A scan before any frame, an end of data, a zero segment length, a
  // length past the end, a second byte other than D8.
  Bytes noFrame = Bytes{0xFF, 0xD8, 0xFF, 0xDA} + be16(2);
  // The codes tell the failures apart: data ending inside a length field give MRC_READ_FAILED, a
  // segment length of 0x4000 with two bytes behind it gives MRC_SEEK_FAILED, and a wrong structure
  // gives MRC_UNSUPPORTED.
  EXPECT_EQ(sniff(noFrame).rc, MRC_UNSUPPORTED);
  EXPECT_EQ(sniff(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00}).rc, MRC_READ_FAILED);
  EXPECT_EQ(sniff(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0xFF, 0xE0, 0, 0}).rc, MRC_UNSUPPORTED);
  EXPECT_EQ(sniff(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0, 1, 2}).rc, MRC_SEEK_FAILED);
  EXPECT_EQ(sniff(Bytes{0xFF, 0xD9, 0, 0}).rc, MRC_UNSUPPORTED);
}

// A JPEG with an Exif block whose IFD1 points at a thumbnail JPEG.
Bytes exifJpeg(uint32_t thumbOffsetDelta, uint32_t ifd1Override = 0) {
  Bytes thumb = jpegFrame(0xC0, 160, 120, 3);
  // TIFF header (little-endian), IFD0 with no entries, IFD1 with the
  // thumbnail tags.
  Bytes tiff = text("II") + le16(42) + le32(8);
  // The TIFF header takes 8 bytes and the empty IFD0 takes 2 for its count and 4 for this link, so
  // IFD1 starts at 14. An override of 0 keeps that value.
  tiff = tiff + le16(0) + le32(ifd1Override ? ifd1Override : 14);
  // Offsets count from the TIFF header: IFD1 at 14, its count of 2 bytes, two entries of 12 and a
  // link of 4 put the thumbnail at 44. Tag 0x201 holds this offset and 0x202 the length.
  Bytes ifd1 = le16(2) + le16(0x201) + le16(4) + le32(1) + le32(14 + 2 + 24 + 4 + thumbOffsetDelta) +
               le16(0x202) + le16(4) + le32(1) + le32((uint32_t)thumb.size());
  tiff = tiff + ifd1 + le32(0) + thumb;
  Bytes app1 = Bytes{0xFF, 0xE1} + be16((uint32_t)(2 + 6 + tiff.size())) + text("Exif") + zeros(2) + tiff;
  Bytes main = jpegFrame(0xC2, 4000, 3000, 3);
  // An APP0 segment comes before the Exif block, so the walk has to step over it. The main
  // picture's own FF D8 is dropped because the file already starts with one.
  return Bytes{0xFF, 0xD8} + Bytes{0xFF, 0xE0} + be16(4) + zeros(2) + app1 + Bytes(main.begin() + 2, main.end());
}

TEST(Sniff, ExifThumbnail) {
  // The main picture and the thumbnail differ in size and frame type, so the results show which of
  // the two was read.
  Result main = sniff(exifJpeg(0));
  EXPECT_EQ(main.rc, 0);
  EXPECT_EQ(main.w, 4000);
  EXPECT_EQ(main.enc, 5);
  Result t = sniff(exifJpeg(0), true);
  EXPECT_EQ(t.rc, 0);
  EXPECT_EQ(t.type, 2);
  EXPECT_EQ(t.w, 160);
  EXPECT_EQ(t.h, 120);
  EXPECT_EQ(t.enc, 4);
  // Offsets outside the file or the block: a code, nothing read outside.
  EXPECT_EQ(sniff(exifJpeg(0x7FFFFFF0), true).rc, MRC_INVALID_PARAM);
  // The delta above gives 44 + 0x7FFFFFF0 = 0x8000001C and this override is 0xFFFFFF00: both turn
  // negative if read as signed 32-bit numbers. 5000 stays positive but lies past the 87-byte TIFF
  // block.
  EXPECT_EQ(sniff(exifJpeg(0, 0xFFFFFF00), true).rc, MRC_INVALID_PARAM);
  EXPECT_EQ(sniff(exifJpeg(0, 5000), true).rc, MRC_INVALID_PARAM);
  Bytes cut = exifJpeg(0);
  // The TIFF header sits at byte 18 of the file. The cuts fall after the APP0 marker (4), after
  // the APP1 length (12), inside the link to IFD1 (30), one byte before the end of its first entry
  // (45) and two bytes before the thumbnail (60).
  for (size_t n : {size_t(4), size_t(12), size_t(30), size_t(45), size_t(60)}) {
    Result r = sniff(Bytes(cut.begin(), cut.begin() + n), true);
    EXPECT_NE(r.rc, 0) << n;
  }
  // No Exif block at all.
  EXPECT_EQ(sniff(jpegFrame(0xC0, 8, 8, 1), true).rc, MRC_INVALID_PARAM);
}

TEST(Sniff, SignaturesAndSmallFormats) {
  // Empty stream: WBMP by its zero bytes, 3 once the size is asked.
  Result e = sniff({}, false, true);
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.type, 32);
  EXPECT_EQ(sniff({}).rc, MRC_READ_FAILED);
  // Starts with two zero bytes like a WBMP, yet must not be taken for one.
  EXPECT_EQ(sniff(Bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's'}).rc, MRC_UNSUPPORTED);
  Result w = sniff(Bytes{0, 0, 0x81, 0x10, 0x20, 0xFF, 0xFF});
  EXPECT_EQ(w.rc, 0);
  EXPECT_EQ(w.type, 32);
  // WBMP sizes carry seven bits in a byte, and the high bit announces another: 0x81 0x10 is 1 *
  // 128 + 16 = 0x90.
  EXPECT_EQ(w.w, 0x90);
  EXPECT_EQ(w.h, 0x20);
  EXPECT_EQ(w.bits, 1);
  EXPECT_EQ(sniff(Bytes{0, 0, 0x81}).rc, MRC_UNSUPPORTED);  // cut short
  EXPECT_EQ(sniff(Bytes{0, 1, 2, 3}).rc, MRC_UNSUPPORTED);
  Result swf = sniff(text("FWS") + zeros(20));
  EXPECT_EQ(swf.rc, MRC_UNSUPPORTED);
  // The type is reported although the call fails: the signature is known, but no size is
  // delivered.
  EXPECT_EQ(swf.type, 128);
  EXPECT_EQ(sniff(text("FWX") + zeros(20)).rc, MRC_UNSUPPORTED);
  // A gzip signature counts as 256, the type that .svgz names get as well.
  EXPECT_EQ(sniff(Bytes{0x1F, 0x8B, 0x08, 0}).type, 256);
  EXPECT_EQ(sniff(text("GIX89a") + zeros(20)).rc, MRC_UNSUPPORTED);
  EXPECT_EQ(sniff(text("IM") + zeros(20)).rc, MRC_UNSUPPORTED);
  EXPECT_EQ(sniff(text("garbage here")).rc, MRC_UNSUPPORTED);
}

TEST(Sniff, SvgSearch) {
  Bytes head = text("<?xml version=\"1.0\"?>\n");
  Bytes svg = head + text("<svg width=\"10\"/>");
  EXPECT_EQ(sniff(svg).type, 256);
  EXPECT_EQ(sniff(svg).rc, 0);
  // The tag straddling the 256-byte window boundary is not found.
  Bytes pad = head + Bytes(256 - head.size() - 2, ' ');
  // The padding ends at byte 254, so "<s" falls inside the first 256 bytes and "vg" outside.
  Bytes straddle = pad + text("<svg/>");
  ASSERT_EQ(straddle.size() > 256, true);
  EXPECT_EQ(sniff(straddle).rc, MRC_UNSUPPORTED);
  // No end: a large XML text without the tag.
  Bytes endless = head + Bytes(300000, 'x');
  // The search must give up on its own rather than depend on finding the tag.
  EXPECT_EQ(sniff(endless).rc, MRC_UNSUPPORTED);
}

TEST(Sniff, BmpGifPngIco) {
  Bytes bmpInfo = le32(40) + le32(123) + le32((uint32_t)-45) + le16(1) + le16(24) + zeros(24);
  // 54 is the 14-byte file header plus the 40-byte info header.
  Bytes bmp = text("BM") + le32(0) + le32(0) + le32(54) + bmpInfo;
  Result b = sniff(bmp);
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.type, 1);
  EXPECT_EQ(b.w, 123);
  EXPECT_EQ(b.h, 45);  // negative height: top-down rows
  EXPECT_EQ(b.bits, 24);
  // A header size of 12 selects the old layout, where width and height take 16 bits each. The
  // check below packs both into one number: 7 * 100 + 9 = 709.
  Bytes os2 = text("BM") + zeros(12) + le32(12) + le16(7) + le16(9) + le16(1) + le16(8);
  Result o = sniff(os2);
  EXPECT_EQ(o.w * 100 + o.h, 709);
  EXPECT_EQ(o.bits, 8);
  // At 30 bytes the size and depth fields are present, but the 40-byte header that starts at 14 is
  // incomplete. At 16 bytes even its own size field is cut, which gives a different code.
  EXPECT_EQ(sniff(Bytes(bmp.begin(), bmp.begin() + 30)).rc, MRC_READ_FAILED);
  EXPECT_EQ(sniff(Bytes(bmp.begin(), bmp.begin() + 16)).rc, MRC_INVALID_PARAM);

  Bytes gif = text("GIF89a") + le16(300) + le16(200) + Bytes{0xF5, 0, 0} + zeros(10);
  Result g = sniff(gif);
  EXPECT_EQ(g.w * 1000 + g.h, 300200);
  // The low three bits of the flag byte hold the depth minus one: 0xF5 has 5 there, so 6 bits.
  EXPECT_EQ(g.bits, 6);
  EXPECT_EQ(sniff(text("GIF89a") + zeros(4)).rc, MRC_UNSUPPORTED);

  Bytes png = Bytes{0x89} + text("PNG\r\n") + Bytes{0x1A, '\n'} + be32(13) + text("IHDR") + be32(70000) +
              be32(3) + Bytes{16, 6, 0, 0, 0};
  Result p = sniff(png);
  EXPECT_EQ(p.rc, 0);
  // 70000 does not fit in 16 bits, so this shows the width is read in full. The 64 bits are 16 for
  // each of the four channels of colour type 6.
  EXPECT_EQ(p.w, 70000);
  EXPECT_EQ(p.bits, 64);
  // Byte 24 holds the depth and byte 25 the colour type, so this cut leaves the depth without its
  // channel count.
  EXPECT_EQ(sniff(Bytes(png.begin(), png.begin() + 25)).rc, MRC_UNSUPPORTED);

  // The bitmap inside an icon stores twice the height, as its mask follows the colour rows: 96
  // here must be reported as 48.
  Bytes icoBmp = le32(40) + le32(48) + le32(96) + le16(1) + le16(32) + zeros(24);
  // The data offset 22 is the 6-byte directory header plus one 16-byte entry.
  Bytes ico = Bytes{0, 0, 1, 0} + le16(1) + Bytes{48, 48, 0, 0} + le16(1) + le16(32) + le32(40) + le32(22) + icoBmp;
  Result i = sniff(ico);
  EXPECT_EQ(i.rc, 0);
  EXPECT_EQ(i.type, 2048);
  EXPECT_EQ(i.w * 100 + i.h, 4848);
  EXPECT_EQ(i.bits, 32);
  EXPECT_EQ(sniff(Bytes{0, 0, 1, 0, 0, 0}).rc, MRC_UNSUPPORTED);  // no image
  // The cuts fall in the directory header (5), the entry (10), the last byte of its offset field
  // (21) and the bitmap header (30).
  for (size_t n : {size_t(5), size_t(10), size_t(21), size_t(30)})
    EXPECT_EQ(sniff(Bytes(ico.begin(), ico.begin() + n)).rc, MRC_READ_FAILED) << n;
  Bytes far = ico;
  // Bytes 18 to 21 hold the offset, low byte first. The result, 0x7F0000FF, is still positive as a
  // signed number but far beyond the end.
  far[18] = 0xFF;  // image offset far outside the file
  far[21] = 0x7F;
  EXPECT_EQ(sniff(far).rc, MRC_SEEK_FAILED);
}

// The count is passed separately from the entries, so a test can claim more entries than it
// supplies.
Bytes tiff(bool big, uint16_t count, Bytes entries) {
  auto w16 = big ? be16 : le16;
  auto w32 = big ? be32 : le32;
  return (big ? text("MM") : text("II")) + w16(42) + w32(8) + w16(count) + entries + w32(0);
}

TEST(Sniff, Tiff) {
  for (bool big : {false, true}) {
    auto w16 = big ? be16 : le16;
    auto w32 = big ? be32 : le32;
    // A SHORT value sits in the first two bytes of the four-byte value field in either byte order,
    // so the two zeros follow it in both.
    auto shortEntry = [&](uint16_t tag, uint32_t count, uint16_t v) {
      return w16(tag) + w16(3) + w32(count) + w16(v) + zeros(2);
    };
    // Width, height, BitsPerSample 3 x SHORT at offset 62, SamplesPerPixel 3.
    Bytes e = shortEntry(0x100, 1, 321) + w16(0x101) + w16(4) + w32(1) + w32(77) + w16(0x102) + w16(3) +
              w32(3) + w32(62) + shortEntry(0x115, 1, 3);
    // The three samples start at 8 + 2 + 4 * 12 + 4 = 62, where the BitsPerSample entry points,
    // and end the file at 68.
    Bytes file = tiff(big, 4, e) + w16(8) + w16(8) + w16(8);
    ASSERT_EQ(file.size(), 68u);
    Result r = sniff(file);
    EXPECT_EQ(r.rc, 0) << big;
    EXPECT_EQ(r.type, 1024);
    EXPECT_EQ(r.w, 321);
    EXPECT_EQ(r.h, 77);
    // The depth reported is that of one sample, not the sum of the three.
    EXPECT_EQ(r.bits, 8);
    // BitsPerSample count below the samples: 3.
    Bytes few = shortEntry(0x102, 1, 8) + shortEntry(0x115, 1, 3);
    EXPECT_EQ(sniff(tiff(big, 2, few)).rc, MRC_UNSUPPORTED);
    // An entry count that would need gigabytes of entries: refused, nothing
    // allocated.
    EXPECT_EQ(sniff(tiff(big, 0xFFFF, e)).rc, MRC_READ_FAILED);
    // IFD offset outside the file; values at an offset outside the file.
    Bytes out = file;
    // Writes the offset 0x7FF0 in the byte order of the file: low byte at 4 and next at 5 for
    // little-endian, 7 and 6 for big-endian.
    out[big ? 7 : 4] = 0xF0;
    out[big ? 6 : 5] = 0x7F;
    EXPECT_EQ(sniff(out).rc, MRC_SEEK_FAILED);
    // The count of 3 matches the samples, so the refusal has to come from the offset and not from
    // the count check above.
    Bytes badValues = shortEntry(0x115, 1, 3) + w16(0x102) + w16(3) + w32(3) + w32(0x7FFFFF00);
    EXPECT_EQ(sniff(tiff(big, 2, badValues)).rc, MRC_SEEK_FAILED);
  }
  EXPECT_EQ(sniff(text("II") + le16(43) + le32(8) + zeros(4)).rc, MRC_UNSUPPORTED);
}

TEST(Sniff, GifFrames) {
  // Flag 0x80 announces a colour table, and its low bits of 0 mean two colours of three bytes,
  // hence the six zeros.
  Bytes head = text("GIF89a") + le16(4) + le16(4) + Bytes{0x80, 0, 0} + zeros(6);  // 2-colour table
  Bytes ext = Bytes{0x21, 0xF9, 4, 0, 0, 0, 0, 0};
  // After the separator come eight bytes of position and size, a flag byte, the code size 2, one
  // sub-block of two bytes and the ending 0.
  Bytes image = Bytes{0x2C} + zeros(8) + Bytes{0, 2, 2, 0x4C, 0x01, 0};
  // Kind 2 stands for one image and 3 for more than one. In the failing cases kind is -1 as a
  // filler and is not compared.
  struct Case {
    Bytes data;
    MRESULT rc;
    int32_t kind;
  } cases[] = {
      {head + ext + image + Bytes{0x3B}, 0, 2},
      {head + image + ext + image + Bytes{0x3B}, 0, 3},
      {head + image, 0, 2},                                  // no trailer
      {head + Bytes{0x2C} + zeros(8) + Bytes{0, 2, 5}, 5, -1},  // sub-block cut
      {head + Bytes{0x2C} + zeros(3), 5, -1},                // image header cut
      {head + Bytes{0x21, 0xF9, 9, 1}, 0x1006, -1},          // extension cut
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf = c.data;
    MSTREAM* s = MStreamOpenFromMemoryBlock(buf.data(), (int32_t)buf.size());
    MStreamSeek(s, 0, 2);
    int32_t type = -1, size[2], kind = -1, bits;
    EXPECT_EQ(MImgGetFileInfo(nullptr, s, &type, size, &kind, &bits), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(kind, c.kind);
      EXPECT_EQ(type, 4);
    } else {
      EXPECT_EQ(type, -1);  // the type stays unwritten
    }
    EXPECT_EQ(MStreamTell(s), 2);
    MDIMG_FILE_INFO info;
    // Runs on the same stream right after the restore was checked, so both forms start from
    // position 2.
    MRESULT rc = MdGetImgFileInfo(nullptr, s, &info);
    EXPECT_EQ(rc, c.rc == 5 ? 2 : c.rc);  // 5 is not in the record form's table
    if (!rc) {
      EXPECT_EQ(info.kind, c.kind);
    }
    MStreamClose(s);
  }
}

TEST(Sniff, FileFormatAndNames) {
  Bytes jpg = jpegFrame(0xC0, 8, 8, 3);
  MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
  int32_t type = 0;
  EXPECT_EQ(MdGetImgFileFormat(nullptr, s, &type), 0);
  EXPECT_EQ(type, 2);
  // A missing output pointer is refused with 2 even though the stream holds a valid JPEG.
  EXPECT_EQ(MdGetImgFileFormat(nullptr, s, nullptr), 2);
  MStreamClose(s);
  Bytes junk = text("junk junk junk");
  s = MStreamOpenFromMemoryBlock(junk.data(), (int32_t)junk.size());
  EXPECT_EQ(MdGetImgFileFormat(nullptr, s, &type), 2);  // 3 is filtered to 2
  int32_t size[2], kind, bits;
  EXPECT_EQ(MdUtilsGetImgInfoEx(nullptr, &type, size, &kind, &bits), 2);
  MStreamClose(s);
  // A WBMP guess needs a .wbmp name (or none).
  Bytes wb = Bytes{0, 0, 4, 4, 0, 0};
  // The bytes read as a 4 x 4 WBMP. That signature is weak, so the file name has a say: the
  // extension matches in any case, and a contradicting one turns the result into 3 and the type
  // back to 0.
  s = MStreamOpenFromMemoryBlock(wb.data(), (int32_t)wb.size());
  EXPECT_EQ(MImgGetFileInfoWithFileName(nullptr, s, "a.WBMP", &type, size, &kind, &bits), 0);
  EXPECT_EQ(type, 32);
  EXPECT_EQ(MImgGetFileInfoWithFileName(nullptr, s, "noext", &type, size, &kind, &bits), 0);
  EXPECT_EQ(MImgGetFileInfoWithFileName(nullptr, s, "a.jpg", &type, size, &kind, &bits), 3);
  EXPECT_EQ(type, 0);
  MStreamClose(s);
  // The text after the last dot decides, in any case: "a.tar.gz" is looked up as "gz" and gives 0,
  // "a.b.Gif" gives 4. A name that is nothing but an extension, like ".bmp", gives 0.
  const struct {
    const char* name;
    uint32_t type;
  } names[] = {{"x.JPEG", 2}, {"x.jpg", 2}, {".bmp", 0}, {"a.tar.gz", 0}, {"a.b.Gif", 4}, {"i.icon", 2048},
               {"i.ico", 2048}, {"p.png", 8}, {"f.swf", 128}, {"s.SVGZ", 256}, {"t.tif", 1024},
               {"t.tiff", 1024}, {"w.wbmp", 32}, {"noext", 0}, {"dir.d/file", 0}};
  for (auto& n : names) EXPECT_EQ(MdUtilsGetFileType(n.name), n.type) << n.name;
  EXPECT_EQ(MdUtilsGetFileType(nullptr), 0u);
}

}  // namespace

namespace {

// Transparency by type and depth; the stream position comes back.
TEST(Sniff, ImgIsTransparent) {
  KOMG_HMGR mgr = nullptr;
  ASSERT_EQ(KOMG_Create(nullptr, &mgr), 0);
  // JPEG is the one decoder registered, so formats whose answer needs a decoder fail with
  // MRC_NO_COMPONENT below.
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
  auto bmp = [](uint16_t bits) {
    return text("BM") + le32(0) + le32(0) + le32(54) + le32(40) + le32(8) + le32(8) + le16(1) + le16(bits) +
           zeros(24);
  };
  auto png = [](uint8_t depth, uint8_t colourType) {
    return Bytes{0x89} + text("PNG\r\n") + Bytes{0x1A, '\n'} + be32(13) + text("IHDR") + be32(8) + be32(8) +
           Bytes{depth, colourType, 0, 0, 0};
  };
  // The icon has just 8 bits but is expected to be transparent, so for icons the type settles it
  // and not the depth.
  Bytes icoBmp = le32(40) + le32(16) + le32(32) + le16(1) + le16(8) + zeros(24);
  Bytes ico = Bytes{0, 0, 1, 0} + le16(1) + Bytes{16, 16, 0, 0} + le16(1) + le16(8) + le32(40) + le32(22) + icoBmp;
  Bytes gif = text("GIF89a") + le16(4) + le16(4) + Bytes{0x80, 0, 0} + zeros(10);
  // 32 bits answer 1 from the header alone, while an RGB PNG of 24 bits and a GIF need a decoder.
  struct Case {
    const char* what;
    Bytes data;
    MRESULT rc;
    int32_t result;
  } cases[] = {
      {"BMP 32 bits", bmp(32), 0, 1},
      {"BMP 24 bits", bmp(24), 0, 0},
      {"PNG RGBA 8 bits", png(8, 6), 0, 1},  // 32 bits: no decoder needed
      {"icon of 8 bits", ico, 0, 1},
      {"JPEG", jpegFrame(0xC0, 64, 48, 3), 0, 0},
      {"PNG RGB without a decoder", png(8, 2), MRC_NO_COMPONENT, 0},
      {"GIF without a decoder", gif, MRC_NO_COMPONENT, 0},
      {"not a picture", text("hello, world"), MRC_UNSUPPORTED, 0},
  };
  for (const Case& c : cases) {
    Bytes buf = c.data;
    MSTREAM* s = MStreamOpenFromMemoryBlock(buf.data(), (int32_t)buf.size());
    MStreamSeek(s, 0, 2);
    // Starting from -1 shows that the result is written on failure too, as the failing cases
    // expect 0.
    int32_t result = -1;
    EXPECT_EQ(MdUtilsImgIsTransparent(mgr, s, &result), c.rc) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(MStreamTell(s), 2) << c.what;
    EXPECT_EQ(MdUtilsImgIsTransparent(nullptr, s, &result), MRC_INVALID_PARAM);
    EXPECT_EQ(MdUtilsImgIsTransparent(mgr, nullptr, &result), MRC_INVALID_PARAM);
    EXPECT_EQ(MdUtilsImgIsTransparent(mgr, s, nullptr), MRC_INVALID_PARAM);
    MStreamClose(s);
  }
  KOMG_Destroy(mgr);
}

}  // namespace
