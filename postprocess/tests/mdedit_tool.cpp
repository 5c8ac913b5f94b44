// Driver of the bitmap edit functions for the numpy oracle. Pictures are
// tight planes in one buffer that ends at an inaccessible page.
//   mdedit_tool crop SRCID W H DSTID DW DH SL ST SR SB DL DT DR DB DEG MIRROR IN OUT
//   mdedit_tool fill ID W H COLOUR L T R B OPACITY IN OUT [MASK MW MH]
//   mdedit_tool rgb2yuv R G B FULL
// Prints the result code (and Y U V for rgb2yuv); OUT holds the whole
// destination, prefilled by IN for fill and left as it was around the
// destination rectangle for crop.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/komg.h"
#include "platform/mcolor.h"
#include "postprocess/mdedit.h"

namespace {

struct Guarded {
  uint8_t* base = nullptr;
  size_t mapped = 0, n = 0;
  explicit Guarded(size_t count) : n(count) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped = (count + page - 1) / page * page + page;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    base = static_cast<uint8_t*>(p);
    mprotect(base + mapped - page, page, PROT_NONE);
  }
  ~Guarded() { munmap(base, mapped); }
  uint8_t* data() const { return base + (mapped - static_cast<size_t>(sysconf(_SC_PAGESIZE)) - n); }
};

// Tight planes of id at w x h; returns the total size.
size_t Layout(MBITMAP* b, MCOLORID id, int32_t w, int32_t h) {
  memset(b, 0, sizeof(*b));
  b->colorID = id, b->width = w, b->height = h;
  int32_t hs = 1, vs = 1, bits = 8, planes = 1;
  if (MdUtilsFormatColorIDEx(id, &hs, &vs, &bits, &planes, nullptr) != MRC_OK) return 0;
  b->pitch[0] = w * bits / 8;
  size_t total = static_cast<size_t>(b->pitch[0]) * h;
  if (planes == 3)
    for (int k = 1; k < 3; ++k) {
      b->pitch[k] = (w + hs - 1) / hs;
      total += static_cast<size_t>(b->pitch[k]) * ((h + vs - 1) / vs);
    }
  return total;
}

void Bind(MBITMAP* b, uint8_t* p) {
  b->plane[0] = p;
  if (!b->pitch[1]) return;
  int32_t vs = 1;
  MdUtilsFormatColorIDEx(b->colorID, nullptr, &vs, nullptr, nullptr, nullptr);
  b->plane[1] = p + static_cast<size_t>(b->pitch[0]) * b->height;
  b->plane[2] = b->plane[1] + static_cast<size_t>(b->pitch[1]) * ((b->height + vs - 1) / vs);
}

bool ReadFile(const char* path, uint8_t* p, size_t n) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  const bool ok = fread(p, 1, n, f) == n;
  fclose(f);
  return ok;
}

bool WriteFile(const char* path, const uint8_t* p, size_t n) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  const bool ok = fwrite(p, 1, n, f) == n;
  fclose(f);
  return ok;
}

int32_t Num(const char* s) { return static_cast<int32_t>(strtoll(s, nullptr, 0)); }

int Crop(KOMG_HMGR mgr, char** a) {
  MBITMAP src, dst;
  const size_t ns = Layout(&src, Num(a[0]), Num(a[1]), Num(a[2]));
  const size_t nd = Layout(&dst, Num(a[3]), Num(a[4]), Num(a[5]));
  if (!ns || !nd) return 2;
  Guarded s(ns), d(nd);
  Bind(&src, s.data());
  Bind(&dst, d.data());
  memset(d.data(), 0x5A, nd);
  if (!ReadFile(a[16], s.data(), ns)) return 2;
  const MRECT sr = {Num(a[6]), Num(a[7]), Num(a[8]), Num(a[9])};
  const MRECT dr = {Num(a[10]), Num(a[11]), Num(a[12]), Num(a[13])};
  printf("%d\n", static_cast<int>(MdBitmapCropRotFlipResample(mgr, &src, &dst, &sr, &dr, Num(a[14]), Num(a[15]))));
  return WriteFile(a[17], d.data(), nd) ? 0 : 2;
}

int Fill(KOMG_HMGR mgr, int argc, char** a) {
  MBITMAP bmp, mask;
  const size_t n = Layout(&bmp, Num(a[0]), Num(a[1]), Num(a[2]));
  if (!n) return 2;
  Guarded b(n);
  Bind(&bmp, b.data());
  if (!ReadFile(a[9], b.data(), n)) return 2;
  const MRECT r = {Num(a[4]), Num(a[5]), Num(a[6]), Num(a[7])};
  MBITMAP* pm = nullptr;
  size_t nm = 1;
  if (argc >= 14) nm = Layout(&mask, MCOLORID_GRAY8, Num(a[12]), Num(a[13]));
  Guarded m(nm);
  if (argc >= 14) {
    Bind(&mask, m.data());
    if (!ReadFile(a[11], m.data(), nm)) return 2;
    pm = &mask;
  }
  printf("%d\n", static_cast<int>(MdBitmapFillColor(mgr, &bmp, static_cast<uint32_t>(Num(a[3])), &r, pm, Num(a[8]))));
  return WriteFile(a[10], b.data(), n) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  KOMG_HMGR mgr = nullptr;
  if (KOMG_Create(nullptr, &mgr) != MRC_OK) return 2;
  int rc = 2;
  if (argc == 20 && strcmp(argv[1], "crop") == 0) rc = Crop(mgr, argv + 2);
  else if ((argc == 13 || argc == 16) && strcmp(argv[1], "fill") == 0) rc = Fill(mgr, argc - 2, argv + 2);
  else if (argc == 6 && strcmp(argv[1], "rgb2yuv") == 0) {
    uint8_t y = 0, u = 0, v = 0;
    auto* f = Num(argv[5]) ? MdUtilRGB2YUV_YCbCr : MdUtilRGB2YUV;
    const MRESULT r = f(mgr, static_cast<uint8_t>(Num(argv[2])), static_cast<uint8_t>(Num(argv[3])),
                        static_cast<uint8_t>(Num(argv[4])), &y, &u, &v);
    printf("%d %d %d %d\n", static_cast<int>(r), y, u, v);
    rc = 0;
  }
  KOMG_Destroy(mgr);
  return rc;
}
