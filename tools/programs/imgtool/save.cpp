// imgtool save IN.raw W H FORMAT OUT [--quality Q] [--type jpeg|bmp]
//   [--via file|memory] [--strip N] [--bands N]: saves a raw picture
//   (tightly packed planes) through MdBitmapSave2/MdBitmapSaveEx2 (file),
//   MdBitmapSave/MdBitmapSaveEx into a growable memory stream (memory), the
//   strip encoder in strips of N rows or the band encoder in two bands, the
//   first of N rows, joined. --type bmp writes the rows unchanged with MdUtilsSaveAsBmp.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codec/mdbitmapsave.h"
#include "platform/mcolor.h"
#include "platform/mstream.h"
#include "tools/programs/imgtool/imgraw.h"

namespace {

// Reads a raw picture into one buffer, describes it with an MBITMAP and sends it down one of
// several save routes. imgtoolSave parses the arguments, looks up the colour id, lets Raw::init
// size the buffer and place the plane pointers, and only then reads the file straight into that
// buffer. The BMP route leaves early; the JPEG routes share one KOMG manager, and those that write
// to a memory stream end in drain and writeFile. Usage errors return 2, while later failures go
// through fail, which prints and returns 1.
struct Name {
  const char* name;
  MCOLORID id;
};
// YUV and grey in BT.601 full range.
const Name kNames[] = {
    {"RGB565", MCOLORID_RGB565},     {"RGB888", MCOLORID_RGB888},   {"BGR888", MCOLORID_BGR888},
    {"XRGB8888", MCOLORID_XRGB8888}, {"RGBA8888", MCOLORID_RGBA8888},
    {"ARGB8888", MCOLORID_ARGB8888}, {"GRAY1", MCOLORID_GRAY1},     {"GRAY8", MCOLORID_GRAY8},
    {"YUYV", MCOLORID_YUYV},         {"UYVY", MCOLORID_UYVY},       {"I444", MCOLORID_I444},
    {"I422", MCOLORID_I422},         {"I420", MCOLORID_I420},       {"NV21", MCOLORID_NV21},
    {"NV12", MCOLORID_NV12},
};

bool colourByName(const char* text, MCOLORID* id) {
  for (const Name& n : kNames)
    if (!strcmp(n.name, text)) {
      *id = n.id;
      uint32_t family = n.id >> 28;
      // The flag goes into the returned id, so for these families it differs from the table entry.
      // GRAY1 is returned exactly as listed.
      if ((family == 5 || family == 6 || family == 7) && n.id != MCOLORID_GRAY1)
        *id |= MCOLORID_RANGE_BT601_FULL;
      return true;
    }
  return false;
}

int fail(const char* what, MRESULT rc) {
  printf("error: %s: 0x%X\n", what, (unsigned)rc);
  return 1;
}

// Tightly packed planes in one vector, described by an MBITMAP.
struct Raw {
  // bmp.plane points into this vector, so it must not be resized after init, and a copied Raw
  // would still point at the first one's bytes.
  std::vector<uint8_t> bytes;
  MBITMAP bmp = {};
  int32_t bits = 8;
  // MRC_INVALID_PARAM for an unknown colour, MRC_NO_MEMORY for a picture
  // this process cannot hold.
  MRESULT init(MCOLORID id, int32_t w, int32_t h) {
    ImgLayout l;
    if (!imgLayout(id, w, h, &l)) return MRC_INVALID_PARAM;
    bits = l.bits;
    bmp.colorID = id;
    bmp.width = w;
    bmp.height = h;
    bmp.pitch[0] = (int32_t)l.bytes[0];
    int32_t cp = (int32_t)l.bytes[1];
    int32_t n = l.n;
    int64_t total = l.total;
    // The total is held in 64 bits and checked before anything is allocated, so a huge picture is
    // refused here instead of wrapping to a small size.
    if (total > INT32_MAX) return MRC_NO_MEMORY;
    size_t size0 = (size_t)bmp.pitch[0] * h, crows = (size_t)l.rows[1];
    // Turns a failed allocation into a return code, which imgtoolSave reports as a "size" error
    // instead of the process ending on the exception.
    try {
      bytes.assign((size_t)total, 0);
    } catch (const std::bad_alloc&) {
      return MRC_NO_MEMORY;
    }
    bmp.plane[0] = bytes.data();
    if (n == 3) {
      // The planes lie end to end: with size0 = 8, cp = 2 and crows = 1 they start at bytes 0, 8
      // and 10.
      bmp.pitch[1] = bmp.pitch[2] = cp;
      bmp.plane[1] = bytes.data() + size0;
      bmp.plane[2] = bmp.plane[1] + (size_t)cp * crows;
    } else if (n == 2) {
      // Plane 1 at the first U byte, plane 2 at the first V byte.
      bool vFirst = (id & 0xF) == 2;
      // The chroma samples share one interleaved block after plane 0, so both pointers use the
      // same pitch and lie one byte apart. With size0 = 8, U starts at 9 and V at 8 when V comes
      // first, otherwise U at 8 and V at 9.
      uint8_t* uv = bytes.data() + size0;
      bmp.pitch[1] = bmp.pitch[2] = cp;
      bmp.plane[1] = vFirst ? uv + 1 : uv;
      bmp.plane[2] = vFirst ? uv : uv + 1;
    }
    return MRC_OK;
  }
};

bool writeFile(const char* path, const std::vector<uint8_t>& data) {
  return imgWriteFile(path, {{data.data(), data.size()}});
}

// Takes the size first, then rewinds, because the encoder leaves the position where its writing
// stopped. The vector is cut to the count really read, and an empty stream skips the read.
std::vector<uint8_t> drain(MSTREAM* s) {
  std::vector<uint8_t> v((size_t)MStreamGetSize(s));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  if (!v.empty()) v.resize((size_t)MStreamRead(s, v.data(), (int32_t)v.size()));
  return v;
}

int saveBmp(const Raw& raw, const char* out) {
  int32_t w = raw.bmp.width, h = raw.bmp.height;
  // BMP rows are padded to a multiple of four bytes: 3 pixels of 24 bits give (72 + 31) >> 5 = 3
  // words, so 12 bytes for 9 bytes of pixels. The zero fill below supplies the padding, as the
  // loop copies just pitch[0] bytes a row.
  size_t row = (size_t)(((int64_t)w * raw.bits + 31) >> 5) * 4;
  std::vector<uint8_t> padded(row * h, 0);
  for (int32_t y = 0; y < h; ++y)
    memcpy(padded.data() + row * y, raw.bmp.plane[0] + (size_t)raw.bmp.pitch[0] * y, raw.bmp.pitch[0]);
  if (!MdUtilsSaveAsBmp(out, padded.data(), w, h, raw.bits)) return fail("save", MRC_WRITE_FAILED);
  return 0;
}

MRESULT saveStrips(KOMG_HMGR mgr, MSTREAM* s, MBITMAP* bmp, int32_t strip) {
  MDENCODER_SIZE size = {bmp->width, bmp->height};
  MDENCODER* e = nullptr;
  MRESULT rc = MdEncoder_Create(mgr, s, MFILEFORMAT_JPEG, &size, bmp->colorID, &e);
  int32_t hs = 1, vs = 1;
  // vs is used below as the number of luma rows per chroma row; it starts at 1 so that the
  // division has a valid divisor.
  MdUtilsFormatColorID(bmp->colorID, &hs, &vs, nullptr, nullptr);
  // The last strip may be shorter: a height of 20 in strips of 8 gives 8, 8 and 4 rows. The first
  // failing call ends the loop.
  for (int32_t y = 0; rc == MRC_OK && y < bmp->height; y += strip) {
    // Copies the descriptor, not the pixels, so moving the plane pointers leaves the caller's
    // bitmap as it was. At y = 16 with vs = 2, chroma moves on by 8 rows.
    MBITMAP part = *bmp;
    part.height = bmp->height - y < strip ? bmp->height - y : strip;
    part.plane[0] += (size_t)bmp->pitch[0] * y;
    for (int q = 1; q < 3; ++q)
      if (part.plane[q]) part.plane[q] += (size_t)bmp->pitch[q] * (y / vs);
    rc = MdEncoder_Scanlines(e, &part);
  }
  // Finishing the encoder can fail too, so its result counts, but an earlier error takes
  // precedence.
  MRESULT end = MdEncoder_Destroy(e);
  return rc ? rc : end;
}

// Two bands, the first of `rows` rows, encoded apart and joined.
MRESULT saveBands(KOMG_HMGR mgr, MSTREAM* s, MBITMAP* bmp, int32_t quality, int32_t rows) {
  MDMT_ENCODER* e = nullptr;
  MRESULT rc = MdMultiThread_CreateEncoder(bmp->width, bmp->height, MFILEFORMAT_JPEG, quality, &e);
  // Nothing else has been opened yet, so this early return has no streams to close.
  if (rc) return rc;
  MSTREAM* band[2] = {MStreamOpenFromMemoryBlock(nullptr, 0), MStreamOpenFromMemoryBlock(nullptr, 0)};
  // For a height of 100 and rows = 40 the bands are rows 0 to 39 and 40 to 99. When rows equals
  // the height, the second count is 0: that band is not encoded and a null stream is passed to the
  // join.
  int32_t first[2] = {0, rows}, count[2] = {rows, bmp->height - rows};
  for (int i = 0; i < 2 && rc == MRC_OK; ++i)
    if (count[i] > 0) rc = MdMultiThread_Encode(mgr, e, band[i], bmp, &first[i], &count[i]);
  if (rc == MRC_OK) rc = MdMultiThread_AttachStream(e, s, band[0], count[1] > 0 ? band[1] : nullptr);
  // The band streams must stay open until the join has read them; they are closed here whether or
  // not encoding worked.
  for (MSTREAM* b : band) MStreamClose(b);
  MdMultiThread_DestoryEncoder(e);
  return rc;
}

}  // namespace

int imgtoolSave(int argc, char** argv) {
  if (argc < 5) return 2;
  const char* in = argv[0];
  int32_t w = atoi(argv[1]), h = atoi(argv[2]);
  MCOLORID colour = 0;
  if (!colourByName(argv[3], &colour)) return 2;
  const char* out = argv[4];
  // -1000 means no quality was given. It selects the save calls without a quality argument, and
  // the band route then uses 90. Zero for strip or bands means the option is absent, which works
  // because the parser refuses counts below 1.
  int32_t quality = -1000, strip = 0, bands = 0;
  bool bmp = false, memory = false;
  for (int i = 5; i + 1 < argc; i += 2) {
    const char* k = argv[i];
    const char* v = argv[i + 1];
    if (!strcmp(k, "--quality")) quality = atoi(v);
    else if (!strcmp(k, "--type")) bmp = !strcmp(v, "bmp");
    else if (!strcmp(k, "--via")) memory = !strcmp(v, "memory");
    else if (!strcmp(k, "--strip") || !strcmp(k, "--bands")) {
      // A row count: anything but a positive number is a usage error.
      char* end = nullptr;
      long n = strtol(v, &end, 10);
      // end == v catches text without digits and *end catches trailing characters such as "8x";
      // the upper bound keeps the cast below from changing the value.
      if (end == v || *end || n < 1 || n > INT32_MAX) {
        fprintf(stderr, "imgtool: %s takes a positive number of rows, not '%s'\n", k, v);
        return 2;
      }
      (!strcmp(k, "--strip") ? strip : bands) = (int32_t)n;
    } else return 2;
  }
  Raw raw;
  if (w <= 0 || h <= 0) return fail("format", MRC_INVALID_PARAM);
  if (MRESULT r = raw.init(colour, w, h)) return fail(r == MRC_NO_MEMORY ? "size" : "format", r);
  FILE* f = fopen(in, "rb");
  if (!f) return fail("open", MRC_OPEN_FAILED);
  size_t got = fread(raw.bytes.data(), 1, raw.bytes.size(), f);
  fclose(f);
  // A file shorter than the layout needs is an error; bytes beyond it are not read.
  if (got != raw.bytes.size()) return fail("read", MRC_READ_FAILED);
  if (bmp) return saveBmp(raw, out);

  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  // The encoder is registered before any save, since the manager is what the JPEG calls below are
  // given.
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_ENCODER);
  MRESULT rc;
  if (!memory && !strip && !bands) {
    rc = quality == -1000 ? MdBitmapSave2(mgr, out, MFILEFORMAT_JPEG, &raw.bmp)
                          : MdBitmapSaveEx2(mgr, out, MFILEFORMAT_JPEG, &raw.bmp, quality, colour);
  } else {
    MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
    if (strip) rc = saveStrips(mgr, s, &raw.bmp, strip);
    else if (bands) rc = saveBands(mgr, s, &raw.bmp, quality == -1000 ? 90 : quality, bands);
    else if (quality == -1000) rc = MdBitmapSave(mgr, s, MFILEFORMAT_JPEG, &raw.bmp);
    else rc = MdBitmapSaveEx(mgr, s, MFILEFORMAT_JPEG, &raw.bmp, quality, colour);
    // The output file is written only after encoding succeeded, so a failed encode on this route
    // does not touch it.
    if (rc == MRC_OK && !writeFile(out, drain(s))) rc = MRC_WRITE_FAILED;
    MStreamClose(s);
  }
  KOMG_Destroy(mgr);
  if (rc) return fail("save", rc);
  printf("%d %d\n", w, h);
  return 0;
}
