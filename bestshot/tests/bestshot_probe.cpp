// Runs one best-shot routine on data from a file and writes what it made, for
// the numpy/SciPy oracle (bestshot_oracle.py).
// usage: bestshot_probe OP IN OUT, OP = scale | blur | grow | diff | sharp;
// bestshot_probe serve runs such commands a line at a time (armserve.h)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bestshot/fotreldiff.h"
#include "bestshot/fotrelmask.h"
#include "bestshot/fotrelscale.h"
#include "bestshot/fotrelsharp.h"
#include "platform/mmem.h"
#include "tools/arm-run.d/armserve.h"

namespace {
// A cursor over the input file. Reads past the end give zeros instead of an error, and the
// position still advances, so a short file turns into zero arguments for the routine.
struct Reader {
  std::vector<uint8_t> d;
  size_t at = 0;
  int32_t i32() {
    int32_t v = 0;
    if (at + 4 <= d.size()) std::memcpy(&v, &d[at], 4);
    at += 4;
    return v;
  }
  // All or nothing: with 6 bytes left, a request for 8 returns 8 zeros and not the 6 that exist.
  std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> v(n);
    if (at + n <= d.size()) std::memcpy(v.data(), &d[at], n);
    at += n;
    return v;
  }
};

// Bytes go out in the machine's own order, the same order Reader::i32 takes them in.
void putI32(std::vector<uint8_t>& o, int32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  o.insert(o.end(), b, b + 4);
}

// Image: format, width, height, plane count, per plane pitch and rows, then
// the planes' bytes.
struct Img {
  // The plane pointers in pix refer to the vectors in planes, so an Img must outlive every use of
  // its pix.
  PIXB_OFFSCREEN pix{};
  std::vector<uint8_t> planes[3];
};
void readImage(Reader& r, Img& im) {
  im.pix.format = uint32_t(r.i32());
  im.pix.width = r.i32();
  im.pix.height = r.i32();
  const int32_t count = r.i32();
  int32_t rows[3] = {};
  // All pitch and row pairs come before any pixel data, which is why the planes are read in a
  // second loop.
  for (int32_t p = 0; p < count && p < 3; ++p) {
    im.pix.pitch[p] = r.i32();
    rows[p] = r.i32();
    // Negative values would become huge sizes in the multiplication below. Giving up here leaves
    // the plane pointers null.
    if (im.pix.pitch[p] < 0 || rows[p] < 0 || im.pix.pitch[p] > 1 << 16 || rows[p] > 1 << 16)
      return;
  }
  for (int32_t p = 0; p < count && p < 3; ++p) {
    im.planes[p] = r.bytes(size_t(im.pix.pitch[p]) * rows[p]);
    im.pix.plane[p] = im.planes[p].data();
  }
}

std::vector<uint8_t> opScale(Reader& r) {
  Img src;
  readImage(r, src);
  int32_t rect[4];
  // The rectangle is present in the input even when useRect is 0, so it must be read to keep the
  // position right.
  for (int32_t& v : rect) v = r.i32();
  const int32_t n = r.i32();
  const int32_t useRect = r.i32();
  PIXB_OFFSCREEN dst{};
  const int32_t rc = FOTREL_YOF_ScaleCropImage(nullptr, &src.pix, &dst, useRect ? rect : nullptr,
                                               n, &dst);
  std::vector<uint8_t> o;
  putI32(o, rc);
  putI32(o, dst.width);
  putI32(o, dst.height);
  // On success the routine has allocated three planes, each taken here as width * height bytes
  // without padding, and the caller frees them. On failure the output is just the code and the two
  // sizes.
  for (int p = 0; p < 3 && rc == 0; ++p) {
    o.insert(o.end(), dst.plane[p], dst.plane[p] + size_t(dst.width) * dst.height);
    MMemFree(nullptr, dst.plane[p]);
  }
  return o;
}

std::vector<uint8_t> opBlur(Reader& r) {
  const int32_t w = r.i32(), h = r.i32(), radius = r.i32(), mode = r.i32();
  // The blur works in place: the same buffer is the input and the result.
  std::vector<uint8_t> map = r.bytes(size_t(w) * h);
  std::vector<uint8_t> o;
  putI32(o, FOTREL_BoxBlur(nullptr, nullptr, map.data(), w, h, radius, mode));
  o.insert(o.end(), map.begin(), map.end());
  return o;
}

std::vector<uint8_t> opGrow(Reader& r) {
  const int32_t w = r.i32(), h = r.i32(), sx = r.i32(), sy = r.i32(), conn = r.i32(),
                thr = r.i32(), mode = r.i32(), tag = r.i32();
  std::vector<uint8_t> data = r.bytes(size_t(w) * h);
  std::vector<uint8_t> label = r.bytes(size_t(w) * h);
  // The -1 presets make a value that the routine never set recognisable in the output.
  int32_t x0 = -1, x1 = -1, y0 = -1, y1 = -1, count = -1;
  const int32_t rc = FOTREL_SegRegionGrowLabel(nullptr, nullptr, data.data(), w, h, w,
                                               label.data(), uint8_t(tag), sx, sy, conn,
                                               thr, &x0, &x1, &y0, &y1, mode, &count);
  std::vector<uint8_t> o;
  for (int32_t v : {rc, count, x0, x1, y0, y1}) putI32(o, v);
  // The label map is input and output at once; it goes out after the six numbers.
  o.insert(o.end(), label.begin(), label.end());
  return o;
}

std::vector<uint8_t> opDiff(Reader& r) {
  Img a, b;
  readImage(r, a);
  readImage(r, b);
  // A braced list is evaluated left to right, so the first integer in the file lands in off[0].
  // Ordinary function arguments would give no such guarantee.
  int32_t off[2] = {r.i32(), r.i32()};
  const int32_t w = b.pix.width, h = b.pix.height;
  TRegionLabel set{};
  std::vector<uint8_t> map(size_t(w) * h);
  std::vector<uint8_t> o;
  // A failed Init yields an empty output file, which differs from any real result because that
  // starts with four bytes of bright.
  if (FOTRELTRegionLabel_Init(nullptr, &set, 0, 0, w, h, w, h, 500) != 0) return o;
  const int32_t bright =
      FOTRELGetFrameDiffMap_Optimized(nullptr, nullptr, &set, &a.pix, &b.pix, map.data(), off);
  FOTRELTRegionLabel_Clear(nullptr, &set);
  putI32(o, bright);
  o.insert(o.end(), map.begin(), map.end());
  return o;
}
// One face box (left, top, right inclusive, bottom exclusive) over n frames:
// the result code and the face's sharpness in each frame.
std::vector<uint8_t> opSharp(Reader& r) {
  FOTREL_FACEINFO face{};
  face.left = r.i32();
  face.top = r.i32();
  face.right = r.i32();
  face.bottom = r.i32();
  const int32_t n = r.i32();
  std::vector<uint8_t> o;
  // The count sizes the vectors below, so anything outside 1 to 16 ends with an empty output.
  if (n < 1 || n > 16) return o;
  std::vector<Img> ims(static_cast<size_t>(n));
  std::vector<PIXB_OFFSCREEN*> ptrs;
  // Every frame gets its own copy of the box, because the metrics are read back from these records
  // one per frame.
  std::vector<FOTREL_FACEINFO> faces(size_t(n), face);
  std::vector<FOTREL_FACELIST> lists;
  for (int32_t i = 0; i < n; ++i) {
    readImage(r, ims[size_t(i)]);
    // Keeping these addresses works because ims and faces have their final size before the loop;
    // growing either one would leave the stored pointers dangling.
    ptrs.push_back(&ims[size_t(i)].pix);
    lists.push_back({&faces[size_t(i)], 1});
  }
  FOTREL_IMAGESET set{ptrs.data(), nullptr, 0, n};
  FOTREL_FACESET fs{lists.data(), n, 0, 0};
  FOTREL_ENGINE e{};
  putI32(o, FOTREL_GetFaceBlurInfo(&e, &set, &fs));
  // The low 16 bits of metric carry the sharpness that is reported.
  for (const FOTREL_FACEINFO& f : faces) putI32(o, int32_t(f.metric & 0xFFFF));
  return o;
}
}  // namespace

// Returns 2 for bad usage, an unknown operation or a file that cannot be opened. A routine's own
// error code goes into the output instead, and the return value is still 0.
int probe(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bestshot_probe OP IN OUT | serve\n");
    return 2;
  }
  Reader r;
  if (FILE* f = std::fopen(argv[2], "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) r.d.insert(r.d.end(), buf, buf + n);
    std::fclose(f);
  } else {
    return 2;
  }
  std::vector<uint8_t> out;
  const std::string op = argv[1];
  if (op == "scale") out = opScale(r);
  else if (op == "blur") out = opBlur(r);
  else if (op == "grow") out = opGrow(r);
  else if (op == "diff") out = opDiff(r);
  else if (op == "sharp") out = opSharp(r);
  else return 2;
  // The output is opened only after the routine has run, so an unknown operation leaves an
  // existing file as it was.
  FILE* f = std::fopen(argv[3], "wb");
  if (!f) return 2;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  return 0;
}

int main(int argc, char** argv) {
  // Serving calls probe repeatedly in one process; probe keeps its reader and output in locals, so
  // no input carries over between commands.
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return armServe(probe, "bestshot_probe");
  return probe(argc, argv);
}
