// pptool edit OP ...: the bitmap edit functions on raw pictures. Buffers
// hold tightly packed planes in the layout's order (semi-planar: luma, then
// the interleaved chroma rows; packed 4:2:2 rows in whole pairs), each
// ending at an inaccessible page. Prints the result code (rgb2yuv: and Y U
// V); writes OUT whether or not the call succeeded; exit 0 when it did, 1
// when it returned a code, 2 on bad usage or unreadable files.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/komg.h"
#include "platform/mcolor.h"
#include "postprocess/mdedit.h"
#include "tools/programs/pptool/guard.h"

namespace {

// A picture of tight planes in a guarded buffer.
struct Raw {
  // Its plane pointers point into mem, so they are good only while this Raw lives; that is why
  // copying is deleted.
  MBITMAP bmp;
  size_t size = 0;
  GuardedBytes mem;
  // Zeroed pitches matter: init sets only those the layout uses and takes a pitch of 0 to mean
  // that the plane is absent.
  Raw() { memset(&bmp, 0, sizeof(bmp)); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  // Works out pitches and offsets first, then allocates once for the whole picture. It must return
  // true before data, read or write are used; a size below 1 or a colour id the lookup rejects
  // returns false with nothing allocated.
  bool init(MCOLORID id, int32_t w, int32_t h) {
    int32_t hs = 1, vs = 1, bits = 8, planes = 1, step = 1;
    if (w < 1 || h < 1 || MdUtilsFormatColorIDEx(id, &hs, &vs, &bits, &planes, &step) != MRC_OK) return false;
    bmp.colorID = id, bmp.width = w, bmp.height = h;
    const bool packed422 = (id >> 28) == 5 && bits == 16 && planes == 1;
    // An odd width still takes a whole pair of pixels in packed 4:2:2: width 5 gives 3 pairs, 12
    // bytes, where the plain bit count would give 10. Other layouts round the row up to whole
    // bytes.
    bmp.pitch[0] = packed422 ? (w + 1) / 2 * 4 : (w * bits + 7) / 8;
    size_t offs[3] = {0, 0, 0};
    size = static_cast<size_t>(bmp.pitch[0]) * h;
    if (planes == 3) {
      // Chroma sizes round up, so an odd last column or row keeps its sample: 5x3 with both steps
      // 2 gives 3x2.
      const int32_t cw = (w + hs - 1) / hs, ch = (h + vs - 1) / vs;
      const int count = step == 2 ? 1 : 2;  // semi-planar: one interleaved plane
      // Lays each chroma plane straight behind the previous one. For 5x3 planar 4:2:0 the luma
      // takes 15 bytes, the chroma planes start at 15 and 21, and size ends at 27.
      for (int k = 1; k <= count; ++k) {
        bmp.pitch[k] = cw * step;
        offs[k] = size;
        size += static_cast<size_t>(bmp.pitch[k]) * ch;
      }
      if (step == 2) {
        // Plane 1 at the first U byte, plane 2 at the first V byte.
        const bool vu = (id & 0xF) == 2;
        // Both chroma pointers walk the same interleaved rows, so they share one pitch.
        bmp.pitch[2] = bmp.pitch[1];
        // Taken from offs[1] before the next line moves it. With the chroma rows at 15, the
        // V-first order gives plane 2 offset 15 and plane 1 offset 16; the U-first order gives the
        // reverse.
        offs[2] = offs[1] + (vu ? 0 : 1);
        offs[1] += vu ? 1 : 0;
      }
    }
    // Comes after the layout because it needs the total size, and before the plane pointers
    // because the address is known only now. False puts the last byte against the page behind the
    // buffer.
    mem.assign(size, false);
    for (int k = 0; k < 3; ++k)
      if (bmp.pitch[k]) bmp.plane[k] = mem.data() + offs[k];
    return true;
  }
  uint8_t* data() const { return mem.data(); }
  // A file shorter than the picture fails; bytes beyond size are not looked at.
  bool read(const char* path) const {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    const bool ok = fread(data(), 1, size, f) == size;
    fclose(f);
    return ok;
  }
  bool write(const char* path) const {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    const bool ok = fwrite(data(), 1, size, f) == size;
    // fclose stands first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may fail only when flushed.
    return fclose(f) == 0 && ok;
  }
};

// Tries the exact, case-sensitive names first, then reads the whole string as a hexadecimal id.
// Whether such an id names a known layout is settled later, in Raw::init.
bool parseColour(const char* s, MCOLORID* id) {
  struct Name {
    const char* name;
    MCOLORID id;
  };
  static const Name kNames[] = {
      {"RGB565", MCOLORID_RGB565},     {"BGR565", MCOLORID_BGR565},     {"RGB888", MCOLORID_RGB888},
      {"BGR888", MCOLORID_BGR888},     {"XRGB8888", MCOLORID_XRGB8888}, {"XBGR8888", MCOLORID_XBGR8888},
      {"ARGB8888", MCOLORID_ARGB8888}, {"ABGR8888", MCOLORID_ABGR8888}, {"RGBA8888", MCOLORID_RGBA8888},
      {"GRAY8", MCOLORID_GRAY8},       {"YUYV", MCOLORID_YUYV},         {"UYVY", MCOLORID_UYVY},
      {"I444", MCOLORID_I444},         {"I440", MCOLORID_I440},         {"I422", MCOLORID_I422},
      {"I420", MCOLORID_I420},         {"YV12", MCOLORID_YV12},         {"NV21", MCOLORID_NV21},
      {"NV12", MCOLORID_NV12},
  };
  for (const Name& n : kNames)
    if (strcmp(s, n.name) == 0) return *id = n.id, true;
  char* end = nullptr;
  const unsigned long v = strtoul(s, &end, 16);
  // An empty string leaves end at its terminator, so *end alone would let it through as 0.
  if (!*s || *end) return false;
  *id = static_cast<MCOLORID>(v);
  return true;
}

// Base 0 accepts decimal, 0x and leading-zero octal, so 010 is 8. The range spans signed and
// unsigned 32-bit values so that colours fit: 0xFFFFFFFF is stored as -1, and callers cast it back
// to uint32_t.
bool parseInt(const char* s, int32_t* v) {
  char* end = nullptr;
  const long long x = strtoll(s, &end, 0);
  if (!*s || *end || x < INT32_MIN || x > UINT32_MAX) return false;
  *v = static_cast<int32_t>(static_cast<uint32_t>(x));
  return true;
}

bool parseSize(const char* s, int32_t* w, int32_t* h) { return sscanf(s, "%dx%d", w, h) == 2 && *w > 0 && *h > 0; }

bool parseRect(const char* s, MRECT* r) {
  long long v[4];
  char tail = 0;
  // The extra %c turns the count into 5 when anything follows the fourth number, which rejects the
  // string.
  if (sscanf(s, "%lld,%lld,%lld,%lld%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4) return false;
  for (long long x : v)
    if (x < INT32_MIN || x > INT32_MAX) return false;
  *r = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
        static_cast<int32_t>(v[3])};
  return true;
}

int usage() {
  fprintf(stderr,
          "usage: pptool edit crop SRC WxH IN.raw DST WxH OUT.raw [--src-rect L,T,R,B] [--dst-rect L,T,R,B]\n"
          "                   [--rotate 0|90|180|270] [--mirror BITS] [--dither N | --dither-direct N]\n"
          "       pptool edit fill FMT WxH IN.raw OUT.raw COLOUR L,T,R,B OPACITY [--mask MASK.raw MWxMH]\n"
          "       pptool edit rgb2yuv R G B [--full]\n"
          "       pptool edit mask IN.raw WxH COLOUR_A COLOUR_B OUT.raw\n"
          "       pptool edit logo FMT WxH IN.raw X Y OUT.raw\n");
  return 2;
}

int finish(MRESULT rc, const Raw& out, const char* path) {
  printf("%d\n", static_cast<int>(rc));
  // The result code is already printed by now; a failed write then overrides the exit status with
  // 2.
  if (!out.write(path)) {
    fprintf(stderr, "pptool: cannot write %s\n", path);
    return 2;
  }
  return rc == MRC_OK ? 0 : 1;
}

// SRC WxH IN DST WxH OUT [options]; the destination starts as 0x5A bytes.
int crop(KOMG_HMGR mgr, int argc, char** a) {
  MCOLORID sid, did;
  int32_t sw, sh, dw, dh;
  if (argc < 6 || !parseColour(a[0], &sid) || !parseSize(a[1], &sw, &sh) || !parseColour(a[3], &did) ||
      !parseSize(a[4], &dw, &dh))
    return usage();
  Raw src, dst;
  if (!src.init(sid, sw, sh) || !dst.init(did, dw, dh)) return usage();
  MRECT sr = {0, 0, sw, sh}, dr = {0, 0, dw, dh};
  int32_t degrees = 0, mirror = 0, dither = 0;
  // The last dither option given decides both the function called and the value passed to it.
  enum { Plain, Ex, Direct } call = Plain;
  for (int i = 6; i < argc; i += 2) {
    const char* k = a[i];
    // An option without its value gets an empty string, which parseRect and parseInt both reject,
    // so it ends in the usage text.
    const char* v = i + 1 < argc ? a[i + 1] : "";
    bool ok;
    if (!strcmp(k, "--src-rect")) ok = parseRect(v, &sr);
    else if (!strcmp(k, "--dst-rect")) ok = parseRect(v, &dr);
    else if (!strcmp(k, "--rotate")) ok = parseInt(v, &degrees);
    else if (!strcmp(k, "--mirror")) ok = parseInt(v, &mirror);
    else if (!strcmp(k, "--dither")) ok = parseInt(v, &dither), call = Ex;
    else if (!strcmp(k, "--dither-direct")) ok = parseInt(v, &dither), call = Direct;
    else ok = false;
    if (!ok) return usage();
  }
  if (!src.read(a[2])) {
    fprintf(stderr, "pptool: cannot read %zu bytes from %s\n", src.size, a[2]);
    return 2;
  }
  memset(dst.data(), 0x5A, dst.size);
  MRESULT rc;
  if (call == Ex) rc = MdBitmapCropRotFlipResampleEx(mgr, &src.bmp, &dst.bmp, &sr, &dr, degrees, mirror, dither);
  else if (call == Direct)
    rc = MdBitmapCropRotFlipResampleEx_Dither(mgr, &src.bmp, &dst.bmp, &sr, &dr, degrees, mirror, dither);
  else rc = MdBitmapCropRotFlipResample(mgr, &src.bmp, &dst.bmp, &sr, &dr, degrees, mirror);
  return finish(rc, dst, a[5]);
}

// FMT WxH IN OUT COLOUR L,T,R,B OPACITY [--mask MASK MWxMH]
int fill(KOMG_HMGR mgr, int argc, char** a) {
  MCOLORID id;
  int32_t w, h, colour, opacity, mw = 0, mh = 0;
  MRECT r;
  if ((argc != 7 && argc != 10) || !parseColour(a[0], &id) || !parseSize(a[1], &w, &h) || !parseInt(a[4], &colour) ||
      !parseRect(a[5], &r) || !parseInt(a[6], &opacity))
    return usage();
  if (argc == 10 && (strcmp(a[7], "--mask") || !parseSize(a[9], &mw, &mh))) return usage();
  // Without --mask the second picture stays empty and the call below gets a null mask instead.
  Raw bmp, mask;
  if (!bmp.init(id, w, h) || (argc == 10 && !mask.init(MCOLORID_GRAY8, mw, mh))) return usage();
  if (!bmp.read(a[2]) || (argc == 10 && !mask.read(a[8]))) {
    fprintf(stderr, "pptool: cannot read the pictures\n");
    return 2;
  }
  const MRESULT rc =
      MdBitmapFillColor(mgr, &bmp.bmp, static_cast<uint32_t>(colour), &r, argc == 10 ? &mask.bmp : nullptr, opacity);
  // The fill works in place on the picture read from IN, so that same buffer is what goes to OUT.
  return finish(rc, bmp, a[3]);
}

int rgb2yuv(KOMG_HMGR mgr, int argc, char** a) {
  int32_t c[3];
  if ((argc != 3 && argc != 4) || !parseInt(a[0], &c[0]) || !parseInt(a[1], &c[1]) || !parseInt(a[2], &c[2]))
    return usage();
  const bool full = argc == 4;
  if (full && strcmp(a[3], "--full")) return usage();
  // Printed even when the call fails, so a component it leaves unset shows as 0.
  uint8_t y = 0, u = 0, v = 0;
  auto* f = full ? MdUtilRGB2YUV_YCbCr : MdUtilRGB2YUV;
  // Each component keeps only its low 8 bits: 256 becomes 0 and -1 becomes 255.
  const MRESULT rc = f(mgr, static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]), &y, &u, &v);
  printf("%d %d %d %d\n", static_cast<int>(rc), y, u, v);
  return rc == MRC_OK ? 0 : 1;
}

// IN WxH COLOUR_A COLOUR_B OUT: RGB888 in, GRAY8 out (starting as 0x5A).
int mask(int argc, char** a) {
  int32_t w, h, ca, cb;
  if (argc != 5 || !parseSize(a[1], &w, &h) || !parseInt(a[2], &ca) || !parseInt(a[3], &cb)) return usage();
  Raw rgb, out;
  if (!rgb.init(MCOLORID_RGB888, w, h) || !out.init(MCOLORID_GRAY8, w, h)) return usage();
  if (!rgb.read(a[0])) {
    fprintf(stderr, "pptool: cannot read %zu bytes from %s\n", rgb.size, a[0]);
    return 2;
  }
  memset(out.data(), 0x5A, out.size);
  // The argument is evaluated before finish runs, so the mask is complete when it is written out.
  return finish(MdGetMaskBuffer(&rgb.bmp, static_cast<uint32_t>(ca), static_cast<uint32_t>(cb), &out.bmp), out, a[4]);
}

// FMT WxH IN X Y OUT
int logo(int argc, char** a) {
  MCOLORID id;
  int32_t w, h, x, y;
  if (argc != 6 || !parseColour(a[0], &id) || !parseSize(a[1], &w, &h) || !parseInt(a[3], &x) ||
      !parseInt(a[4], &y))
    return usage();
  Raw bmp;
  if (!bmp.init(id, w, h)) return usage();
  if (!bmp.read(a[2])) {
    fprintf(stderr, "pptool: cannot read %zu bytes from %s\n", bmp.size, a[2]);
    return 2;
  }
  // Edits the loaded picture in place; x and y may be negative as far as the parsing goes.
  return finish(MdUtilsAddLogo(&bmp.bmp, x, y), bmp, a[5]);
}

}  // namespace

int pptoolEdit(int argc, char** argv) {
  if (argc < 1) return usage();
  KOMG_HMGR mgr = nullptr;
  if (KOMG_Create(nullptr, &mgr) != MRC_OK) return 2;
  const char* op = argv[0];
  int rc;
  // Each operation gets its operands from a[0] on, without its own name. The status is kept in rc
  // rather than returned at once so that every branch reaches KOMG_Destroy, by which time the
  // operation's pictures are already freed.
  if (!strcmp(op, "crop")) rc = crop(mgr, argc - 1, argv + 1);
  else if (!strcmp(op, "fill")) rc = fill(mgr, argc - 1, argv + 1);
  else if (!strcmp(op, "rgb2yuv")) rc = rgb2yuv(mgr, argc - 1, argv + 1);
  else if (!strcmp(op, "mask")) rc = mask(argc - 1, argv + 1);
  else if (!strcmp(op, "logo")) rc = logo(argc - 1, argv + 1);
  else rc = usage();
  KOMG_Destroy(mgr);
  return rc;
}
