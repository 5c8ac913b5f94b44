// Runs region labelling, morphology and difference maps on cases read from a
// binary file and writes their results, for the host-side oracle script
// (motion_oracles.py).
//
//   motion_probe label|morph|diff IN OUT
//
// Numbers are little-endian 32-bit; layouts per command at each handler.
#include <cstring>
#include <vector>

#include "imaging/diffmap.h"
#include "imaging/morphology.h"
#include "imaging/regionlabel.h"
#include "imaging/tests/probe_main.h"

namespace {

// In: (w, h, conn, value, capacity, relabel, w x h bytes)*. The map sits at
// (3, 2) of a larger source with a stride of w + 5, so the labeller must keep
// to its area. Out: count, then per region area, index, box, centroid; then
// the w x h int16 label map.
void cmdLabel(Reader& in, Writer& out) {
  while (in.more()) {
    const int32_t w = in.i32(), h = in.i32(), conn = in.i32(), value = in.i32();
    const int32_t cap = in.i32(), relabel = in.i32();
    const auto px = in.bytes(size_t(w) * h);
    const int32_t stride = w + 5;
    std::vector<uint8_t> src(size_t(stride) * (h + 3), static_cast<uint8_t>(value));
    for (int32_t y = 0; y < h; ++y) std::memcpy(&src[size_t(y + 2) * stride + 3], &px[size_t(y) * w], w);
    TRegionLabel set;
    if (ZELKTRegionLabel_Init(nullptr, &set, 3, 2, w, h, stride, h + 3, cap) != 0)
      throw std::runtime_error("init");
    const int32_t n = ZELKTRegionLabel_RegionLabel(nullptr, &set, src.data(), conn, value, relabel);
    out.i32(n);
    for (int32_t k = 0; k < n; ++k) {
      CalcCentroid(&set, k);
      const TRegion& g = set.regions[k];
      for (int32_t v : {g.area, g.index, g.left, g.top, g.right, g.bottom, g.centroidX, g.centroidY}) out.i32(v);
    }
    out.put(set.labelMap, size_t(w) * h * 2);
    ZELKTRegionLabel_Clear(nullptr, &set);
  }
}

// In: (op, w, h, param, w x h bytes)*; ops 0 erode, 1 dilate, 2 erodeK,
// 3 dilateK, 4 dilateInMask (param k; a second w x h mask follows). The map
// is given a stride of w + 3 except for the cross operations. Out: the w x h
// result bytes (and for op 4 the count first).
void cmdMorph(Reader& in, Writer& out) {
  while (in.more()) {
    const int32_t op = in.i32(), w = in.i32(), h = in.i32(), param = in.i32();
    const auto px = in.bytes(size_t(w) * h);
    std::vector<uint8_t> mask;
    if (op == 4) mask = in.bytes(size_t(w) * h);
    const int32_t stride = op <= 1 || op == 4 ? w : w + 3;
    std::vector<uint8_t> m(size_t(stride) * h, 0x5A);
    for (int32_t y = 0; y < h; ++y) std::memcpy(&m[size_t(y) * stride], &px[size_t(y) * w], w);
    switch (op) {
      case 0: ZELKErode_RUQ(m.data(), stride, w, h); break;
      case 1: ZELKDilate_RUQ(m.data(), stride, w, h); break;
      case 2: ZELKErodeK_RUQ(m.data(), stride, w, h, param); break;
      case 3: ZELKDilateK_RUQ(m.data(), stride, w, h, param); break;
      case 4: out.i32(ZELKdilateInMask(m.data(), mask.data(), stride, h, param, nullptr)); break;
      default: throw std::runtime_error("morph op");
    }
    for (int32_t y = 0; y < h; ++y) out.put(&m[size_t(y) * stride], w);
    // The padding of each row must be untouched.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = w; x < stride; ++x)
        if (m[size_t(y) * stride + x] != 0x5A) throw std::runtime_error("padding written");
  }
}

// An image of `format` from (pitch, rows, bytes) per plane.
struct Image {
  PIXB_OFFSCREEN img{};
  std::vector<std::vector<uint8_t>> planes;
};

Image readImage(Reader& in, uint32_t format, int32_t w, int32_t h) {
  Image r;
  r.img.format = format;
  r.img.width = w;
  r.img.height = h;
  const int32_t np = in.i32();
  r.planes.resize(np);
  for (int32_t k = 0; k < np; ++k) {
    const int32_t pitch = in.i32(), rows = in.i32();
    r.planes[k] = in.bytes(size_t(pitch) * rows);
    r.img.plane[k] = r.planes[k].data();
    r.img.pitch[k] = pitch;
  }
  return r;
}

// In: (fn, format, w, h, dx, dy, t, extra, image 1, image 2)*. The map has a
// stride of w + 7 and h rows, filled with 0x33 before the call. Out: two
// result words, then the map (stride x h bytes). fn: 0 luma map for the
// offset, 1 half-resolution luma map over the overlap, 2 two-threshold,
// 3 best-shot two-threshold, 4 colour map with luma offset `extra` over the
// overlap, 5 compensated map for the offset, 6 its best-shot copy.
void cmdDiff(Reader& in, Writer& out) {
  while (in.more()) {
    const int32_t fn = in.i32();
    const uint32_t format = static_cast<uint32_t>(in.i32());
    const int32_t w = in.i32(), h = in.i32(), dx = in.i32(), dy = in.i32(), t = in.i32(), extra = in.i32();
    Image a = readImage(in, format, w, h), b = readImage(in, format, w, h);
    const int32_t stride = w + 7;
    std::vector<uint8_t> map(size_t(stride) * h, 0x33);
    int32_t r0 = 0, r1 = 0;
    MRECT ra, rb;
    const int32_t off[2] = {dx, dy};
    switch (fn) {
      case 0: ZELKCalDiffMapBW_Pt_RUQ(&a.img, &b.img, map.data(), stride, dx, dy, t); break;
      case 1:
        if (ZELKCalOverlap(&ra, &rb, w, h, off) == 0) {
          const MPOINT pt{rb.left, rb.top};
          ZELKCalDiffMapBWDownSample_RUQ(&a.img, &b.img, map.data(), &ra, &pt);
        }
        break;
      case 2: r0 = ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(&a.img, &b.img, map.data(), stride, dx, dy, t); break;
      case 3: r0 = FOTRELCalColorDiffMapBW_Pt_2threshold_RUQ(&a.img, &b.img, map.data(), stride, dx, dy, t); break;
      case 4:
        r0 = ZELKCalOverlap(&ra, &rb, w, h, off);
        if (r0 == 0) ZELKCalColorDiffMap_RUQ(&a.img, &b.img, map.data(), stride, &ra, &rb, t, extra);
        break;
      case 5:
      case 6: {
        int32_t o[2] = {0x7777, 0x7777};
        if (fn == 5) ZELKCalColorDiffMapBW_Pt_RUQ(o, &a.img, &b.img, map.data(), stride, dx, dy, t);
        else FOTRELCalColorDiffMapBW_Pt_RUQ(o, &a.img, &b.img, map.data(), stride, dx, dy, t);
        r0 = o[0];
        r1 = o[1];
        break;
      }
      default: throw std::runtime_error("diff fn");
    }
    out.i32(r0);
    out.i32(r1);
    out.put(map.data(), map.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const ProbeCommand commands[] = {
      {"label", cmdLabel},
      {"morph", cmdMorph},
      {"diff", cmdDiff},
  };
  return probeMain(argc, argv, "motion_probe", commands);
}
