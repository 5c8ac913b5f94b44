// Runs image copies, crops and reductions on cases read from a file, for the
// host-side oracle script. Every plane lives in its own exactly sized heap
// block so that the address sanitizer sees any read past a plane.
//
// Input (little-endian int32 words, repeated until the end of the file):
//   op; then per op:
//   1 scale-crop: image, rect, n, allocate, [dw, dh, dpitch when allocate 0]
//   2 kernel:     image, l, t, r, b (inclusive), n, dw, dh, dpitch
//   3 even copy / 4 odd copy: dst image, dst rect, src image, src rect
//   5 crop:       image (one block), rect, planes out, rows out[planes out]
//   6 best-shot routine: image, l, t, r, b (inclusive), n, dw, dh, dpitch;
//                 answers 1 and the planes when a routine serves (format, n)
// image = format, w, h, planes, (pitch, rows) per plane, then the bytes;
// rect = isNull, left, top, right, bottom.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/offscreen.h"
#include "imaging/reduce444.h"
#include "platform/mmem.h"

namespace {

struct Reader {
  FILE* f;
  bool ok = true;
  int32_t word() {
    int32_t v = 0;
    if (fread(&v, 4, 1, f) != 1) ok = false;
    return v;
  }
  void bytes(uint8_t* p, size_t n) {
    if (n && fread(p, 1, n, f) != n) ok = false;
  }
};

struct Writer {
  FILE* f;
  void word(int32_t v) { fwrite(&v, 4, 1, f); }
  void bytes(const uint8_t* p, size_t n) {
    if (n) fwrite(p, 1, n, f);
  }
};

struct Image {
  PIXB_OFFSCREEN rec{};
  int32_t planes = 0;
  int32_t rows[3] = {0, 0, 0};
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  size_t size(int32_t i) const { return size_t(rec.pitch[i]) * size_t(rows[i]); }
};

// Reads an image; `oneBlock` lays the planes one after another in one block.
bool readImage(Reader& r, Image& im, bool oneBlock) {
  im.rec.format = uint32_t(r.word());
  im.rec.width = r.word();
  im.rec.height = r.word();
  im.planes = r.word();
  if (!r.ok || im.planes < 1 || im.planes > 3) return false;
  for (int32_t i = 0; i < im.planes; ++i) {
    im.rec.pitch[i] = r.word();
    im.rows[i] = r.word();
  }
  if (oneBlock) {
    size_t total = 0;
    for (int32_t i = 0; i < im.planes; ++i) total += im.size(i);
    im.blocks.emplace_back(new uint8_t[total ? total : 1]);
    uint8_t* at = im.blocks.back().get();
    for (int32_t i = 0; i < im.planes; ++i) {
      im.rec.plane[i] = at;
      r.bytes(at, im.size(i));
      at += im.size(i);
    }
  } else {
    for (int32_t i = 0; i < im.planes; ++i) {
      im.blocks.emplace_back(new uint8_t[im.size(i) ? im.size(i) : 1]);
      im.rec.plane[i] = im.blocks.back().get();
      r.bytes(im.rec.plane[i], im.size(i));
    }
  }
  return r.ok;
}

bool readRect(Reader& r, MRECT& rect) {
  const int32_t isNull = r.word();
  rect.left = r.word();
  rect.top = r.word();
  rect.right = r.word();
  rect.bottom = r.word();
  return isNull == 0;
}

// Three separate destination planes of pitch x rows, filled with 0xEE.
struct Dest {
  PIXB_OFFSCREEN rec{};
  std::vector<std::vector<uint8_t>> planes;
  Dest(int32_t w, int32_t h, int32_t pitch) {
    rec.format = PIXB_FORMAT_YCBCR444_P;
    rec.width = w;
    rec.height = h;
    for (int32_t p = 0; p < 3; ++p) {
      planes.emplace_back(size_t(pitch) * size_t(h > 0 ? h : 1), 0xEE);
      rec.plane[p] = planes.back().data();
      rec.pitch[p] = pitch;
    }
  }
};

using Routine = void (*)(const PIXB_OFFSCREEN*, PIXB_OFFSCREEN*, const MRECT*);
struct FotrelEntry {
  uint32_t format;
  int32_t n;
  Routine routine;
};
#define TOOL_FOTREL_ENTRY(n, layout) {PIXB_FORMAT_##layout, n, &FOTRELResampleImage##n##_##layout},
constexpr FotrelEntry kFotrel[] = {FOTREL_RESAMPLE_ALL(TOOL_FOTREL_ENTRY)};
#undef TOOL_FOTREL_ENTRY

Routine fotrelRoutine(uint32_t format, int32_t n) {
  for (const FotrelEntry& e : kFotrel)
    if (e.format == format && e.n == n) return e.routine;
  return nullptr;
}

bool runCase(Reader& r, Writer& w) {
  const int32_t op = r.word();
  if (!r.ok) return false;
  switch (op) {
    case 1: {
      Image im;
      MRECT rect;
      if (!readImage(r, im, false)) return false;
      const bool hasRect = readRect(r, rect);
      const int32_t n = r.word(), allocate = r.word();
      std::unique_ptr<Dest> given;
      PIXB_OFFSCREEN fresh{};
      if (!allocate) {
        const int32_t dw = r.word(), dh = r.word(), dp = r.word();
        given.reset(new Dest(dw, dh, dp));
      }
      PIXB_OFFSCREEN* dst = allocate ? &fresh : &given->rec;
      const MRESULT rc = ZELK_ScaleCropImage(nullptr, &im.rec, dst, hasRect ? &rect : nullptr,
                                             n, allocate);
      w.word(rc);
      w.word(dst->width);
      w.word(dst->height);
      for (int32_t p = 0; p < 3; ++p) w.word(dst->pitch[p]);
      if (rc == 0)
        for (int32_t p = 0; p < 3; ++p)
          for (int32_t y = 0; y < dst->height; ++y)
            w.bytes(dst->plane[p] + size_t(dst->pitch[p]) * y, size_t(dst->width));
      if (allocate && rc == 0) ZELKFreeImageData_XEL(&fresh, nullptr);
      return true;
    }
    case 2: {
      Image im;
      if (!readImage(r, im, false)) return false;
      MRECT k;
      k.left = r.word();
      k.top = r.word();
      k.right = r.word();
      k.bottom = r.word();
      const int32_t n = r.word(), dw = r.word(), dh = r.word(), dp = r.word();
      Dest d(dw, dh, dp);
      const MRESULT rc = ZELKResampleKer(&im.rec, &d.rec, k, n);
      w.word(rc);
      for (auto& p : d.planes) w.bytes(p.data(), size_t(dp) * size_t(dh));
      return true;
    }
    case 6: {
      Image im;
      if (!readImage(r, im, false)) return false;
      MRECT k;
      k.left = r.word();
      k.top = r.word();
      k.right = r.word();
      k.bottom = r.word();
      const int32_t n = r.word(), dw = r.word(), dh = r.word(), dp = r.word();
      Dest d(dw, dh, dp);
      const Routine routine = fotrelRoutine(im.rec.format, n);
      if (routine) routine(&im.rec, &d.rec, &k);
      w.word(routine ? 1 : 0);
      for (auto& p : d.planes) w.bytes(p.data(), size_t(dp) * size_t(dh));
      return true;
    }
    case 3:
    case 4: {
      Image dst, src;
      MRECT dr, sr;
      if (!readImage(r, dst, false)) return false;
      const bool hasDr = readRect(r, dr);
      if (!readImage(r, src, false)) return false;
      const bool hasSr = readRect(r, sr);
      const MRESULT rc = op == 3
          ? ZELKCopyImageROI_XEL(&dst.rec, hasDr ? &dr : nullptr, &src.rec, hasSr ? &sr : nullptr)
          : ZELKCopyImageROIOddRect_XEL(&dst.rec, hasDr ? &dr : nullptr, &src.rec,
                                        hasSr ? &sr : nullptr);
      w.word(rc);
      for (int32_t i = 0; i < dst.planes; ++i) w.bytes(dst.rec.plane[i], dst.size(i));
      return true;
    }
    case 5: {
      Image im;
      MRECT rect;
      if (!readImage(r, im, true)) return false;
      const bool hasRect = readRect(r, rect);
      const int32_t planesOut = r.word();
      int32_t rowsOut[3] = {0, 0, 0};
      for (int32_t i = 0; i < planesOut && i < 3; ++i) rowsOut[i] = r.word();
      uint8_t* const before[3] = {im.rec.plane[0], im.rec.plane[1], im.rec.plane[2]};
      const MRESULT rc = ZELKCropImage_XEL(&im.rec, hasRect ? &rect : nullptr);
      w.word(rc);
      w.word(im.rec.width);
      w.word(im.rec.height);
      for (int32_t p = 0; p < 3; ++p) w.word(im.rec.pitch[p]);
      // The planes must stay where they were.
      int32_t same = 1;
      for (int32_t p = 0; p < im.planes; ++p) same &= im.rec.plane[p] == before[p];
      w.word(same);
      if (rc == 0)
        for (int32_t i = 0; i < planesOut && i < 3; ++i)
          w.bytes(im.rec.plane[i], size_t(im.rec.pitch[i]) * size_t(rowsOut[i]));
      return true;
    }
    default:
      fprintf(stderr, "unknown op %d\n", op);
      return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  FILE* out = fopen(argv[2], "wb");
  if (!in || !out) {
    fprintf(stderr, "cannot open files\n");
    return 2;
  }
  Reader r{in};
  Writer w{out};
  int32_t cases = 0;
  for (;;) {
    int c = fgetc(in);
    if (c == EOF) break;
    ungetc(c, in);
    if (!runCase(r, w)) {
      fprintf(stderr, "bad case %d\n", cases);
      return 1;
    }
    ++cases;
  }
  fclose(in);
  fclose(out);
  return 0;
}
