// jpgtool fuzz COUNT SEED FILE...: decodes COUNT deterministic mutations of
// the given files (bit flips, byte changes, cuts, copied chunks, inserted
// markers) at every scale, whole and by regions, and prints how many runs
// ended with each result. Crashes and sanitizer reports are the failures.
#include <stdio.h>
#include <stdlib.h>

#include <map>

#include "jpeg/jpgdec.h"
#include "platform/mstream.h"
#include "tools/programs/jpgtool/jpgtool.h"

namespace {

// Drives a decoder with damaged copies of good files and counts its return codes. run loads the
// files once, then for each iteration copies one, passes it through mutate and hands it to
// decodeOne, whose result goes into a map. One xorshift state is shared by reference through the
// whole chain, so what iteration i does depends on the draws made before it. To repeat a run, keep
// the seed, the file order and the sequence of draws.
struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// Applies one to four edits in place. No edit can empty the buffer, so the emptiness test matters
// only for an input that was empty from the start.
void mutate(std::vector<uint8_t>& b, Rng& rng) {
  int n = 1 + (int)rng.below(4);
  for (int k = 0; k < n && !b.empty(); ++k) {
    // Half of the changes hit the first 400 bytes, where the headers are.
    uint32_t span = rng.below(2) ? (uint32_t)std::min<size_t>(b.size(), 400) : (uint32_t)b.size();
    // span never exceeds the current size, so at is a valid index; both are drawn afresh because
    // earlier edits change the length.
    uint32_t at = rng.below(span);
    switch (rng.below(6)) {
      case 0: b[at] ^= (uint8_t)(1u << rng.below(8)); break;
      case 1: b[at] = (uint8_t)rng.next(); break;
      case 2: b[at] = (uint8_t)(rng.below(2) ? 0xFF : 0x00); break;
      // Cuts after at, which keeps at least one byte.
      case 3: b.resize(at + 1); break;
      case 4: {
        uint32_t len = 1 + rng.below(64);
        uint32_t from = rng.below((uint32_t)b.size());
        // The chunk is copied out first because a vector must not insert a range of itself. Its
        // end is clipped: from 990 with len 64 in 1000 bytes gives 10 bytes.
        std::vector<uint8_t> chunk(b.begin() + from, b.begin() + std::min<size_t>(b.size(), from + len));
        b.insert(b.begin() + at, chunk.begin(), chunk.end());
        break;
      }
      default: {
        static const uint8_t marks[] = {0xD0, 0xD3, 0xD9, 0xDA, 0xC4, 0xDB, 0xDD, 0xC0, 0xC2, 0xD8, 0x00};
        uint8_t m[2] = {0xFF, marks[rng.below(sizeof marks)]};
        b.insert(b.begin() + at, m, m + 2);
        break;
      }
    }
  }
}

int32_t decodeOne(std::vector<uint8_t>& bytes, int scale, bool region, Rng& rng) {
  // An empty vector may have a null data pointer, so the stream gets one zero byte instead.
  if (bytes.empty()) bytes.push_back(0);
  MSTREAM* s = MStreamOpenFromMemoryBlock(bytes.data(), (int32_t)bytes.size());
  JPG_DECODER_PARAM p = {};
  p.stream = s;
  p.indexInterval = region ? 1 + (int32_t)rng.below(4) : 0;
  p.readBlockSize = rng.below(2) ? 128 : 0;
  JPG_DECODER* d = nullptr;
  int32_t rc = ozqJpgDecoderCreate(&d, &p);
  if (rc) {
    MStreamClose(s);
    return rc;
  }
  int32_t sc = scale, size[2], scaled[2], mcu[2], grid[2], sub[2], ncomp, kind;
  ozqJpgDecoderSetProp(d, JPGDEC_PROP_SCALE, &sc, 4);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_IMAGE_SIZE, size, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_SCALED_SIZE, scaled, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_MCU_SIZE, mcu, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_MCU_GRID, grid, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_SUBSAMPLING, sub, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_COMPONENTS, &ncomp, 4);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_SAMPLING, &kind, 4);
  int shift = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3;
  // Mutated sizes can be huge; keep the run bounded.
  if ((int64_t)size[0] * size[1] <= 4 << 20) {
    // Above 4194304 pixels this block is skipped, and rc keeps the 0 from creation as the result.
    std::vector<uint8_t> planes[3];
    uint8_t* ptr[3] = {nullptr, nullptr, nullptr};
    int32_t pitch[3] = {0, 0, 0};
    int np = kind == JPG_SAMPLING_GREY ? 1 : ncomp;
    if (!region) {
      for (int q = 0; q < np; ++q) {
        int rx = q ? sub[0] : 1, ry = q ? sub[1] : 1;
        // Both divisions round up, first for subsampling, then for scale: width 101 with rx 2 and
        // shift 1 gives 51, then 26.
        int w = ((size[0] + rx - 1) / rx + (1 << shift) - 1) >> shift;
        int h = ((size[1] + ry - 1) / ry + (1 << shift) - 1) >> shift;
        planes[q].assign((size_t)w * h, 0);
        ptr[q] = planes[q].data();
        pitch[q] = w;
      }
      int32_t lines = size[1];
      rc = ozqJpgDecoderScanlines(d, ptr, pitch, nullptr, &lines);
    } else {
      int32_t dummy = 0;
      ozqJpgDecoderGetProp(d, JPGDEC_PROP_REWIND, &dummy, 4);
      int mw = mcu[0] >> shift, mh = mcu[1] >> shift;
      for (int t = 0; t < 3; ++t) {
        int n = 1 + (int)rng.below((uint32_t)grid[0]);
        // x stays low enough for n units to fit in the row: with 10 columns and n = 4 it is 0 to
        // 6.
        int x = (int)rng.below((uint32_t)(grid[0] - n + 1)), y = (int)rng.below((uint32_t)grid[1]);
        for (int q = 0; q < np; ++q) {
          int rx = q ? sub[0] : 1, ry = q ? sub[1] : 1;
          // Strong reduction can bring a subsampled side to 0, as mh 1 with ry 2 does; the floor
          // of 1 keeps the buffer non-empty.
          int w = std::max(1, n * mw / rx), h = std::max(1, mh / ry);
          planes[q].assign((size_t)w * h, 0);
          ptr[q] = planes[q].data();
          pitch[q] = w;
        }
        JPG_PLANES io = {ptr, pitch};
        JPG_MCU_REQUEST req = {JPG_REQ_PIXELS, n, x, y, &io};
        rc = ozqJpgDecoderReadMCUs(d, &req);
        if (rc) break;
      }
    }
  }
  ozqJpgDecoderDestroy(d);
  MStreamClose(s);
  return rc;
}

int run(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: jpgtool fuzz COUNT SEED FILE...\n");
    return 2;
  }
  int count = atoi(argv[1]);
  // Xorshift never leaves state 0, so the low bit is forced on; seeds 6 and 7 therefore give the
  // same run.
  Rng rng{(uint32_t)strtoul(argv[2], nullptr, 0) | 1u};
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 3; i < argc; ++i) {
    seeds.emplace_back();
    if (!JpgToolReadFile(argv[i], &seeds.back())) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
  }
  std::map<int32_t, int> results;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> b = seeds[(size_t)i % seeds.size()];
    mutate(b, rng);
    // Scale repeats every 4 runs and region mode every 3, so 12 runs cover each pairing; run 5
    // uses scale 2 by regions.
    results[decodeOne(b, 1 << (i % 4), i % 3 == 2, rng)]++;
  }
  for (auto& kv : results) printf("result 0x%X: %d\n", (unsigned)kv.first, kv.second);
  printf("%d files decoded\n", count);
  return 0;
}

JpgToolCommand g_fuzz("fuzz", "fuzz COUNT SEED FILE...", run);

}  // namespace
