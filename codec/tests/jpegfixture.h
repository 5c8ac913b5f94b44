// Test pictures of the codec's tests: an RGB pattern encoded by the
// project's JPEG encoder, and a manager with the JPEG components over it.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "codec/mcodec.h"
#include "jpeg/jpgenc.h"
#include "jpeg/tests/memsink.h"
#include "platform/komg.h"
#include "platform/mstream.h"

// pattern(x, y, p) fills the R, G, B bytes p[0..2] of pixel (x, y).
// Sampling 0 4:2:0, 1 4:2:2, 2 4:4:0, 3 4:4:4, 4 grey (from the R bytes).
template <typename Pattern>
std::vector<uint8_t> encodePattern(int w, int h, Pattern pattern, int sampling = 0) {
  std::vector<uint8_t> rgb((size_t)w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pattern(x, y, &rgb[((size_t)y * w + x) * 3]);
  Sink s;
  JPG_ENCODER_PARAM p{};
  p.stream = &s;
  p.streamCb = SinkCb;
  p.width = w;
  p.height = h;
  p.format = sampling == 4 ? JPGENC_FMT_GREY : JPGENC_FMT_RGB24;
  p.sampling = sampling;
  JPG_ENCODER* e = nullptr;
  EXPECT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  uint8_t* planes[3] = {rgb.data(), nullptr, nullptr};
  int32_t pitches[3] = {sampling == 4 ? w : 3 * w, 0, 0};
  if (sampling == 4)
    for (int i = 0; i < w * h; ++i) rgb[i] = rgb[3 * i];
  int32_t first = 0, lines = h;
  EXPECT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &lines), 0);
  EXPECT_EQ(ozqJpgEncoderDestroy(e), 0);
  return s.data;
}

// A baseline JPEG of flat 8 x 8 blocks in any sampling the encoder does not
// make (luma hs x vs against chroma 1 x 1, such as 4:1:1): every block holds
// only its DC, all quantisers 1, so a block's samples are 128 + dc / 8.
// dc(q, bx, by) gives the DC of block (bx, by) of component q in [-1016,
// 1016]. Standard DC table; the AC table codes only the end of block.
template <typename Dc>
std::vector<uint8_t> encodeFlatBlocks(int w, int h, int hs, int vs, Dc dc) {
  std::vector<uint8_t> o = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  o.insert(o.end(), 64, 1);
  const uint8_t sof[] = {0xFF, 0xC0, 0, 17, 8, (uint8_t)(h >> 8), (uint8_t)h, (uint8_t)(w >> 8), (uint8_t)w, 3,
                         1, (uint8_t)(hs << 4 | vs), 0, 2, 0x11, 0, 3, 0x11, 0};
  o.insert(o.end(), sof, sof + sizeof sof);
  static const uint8_t dcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  o.insert(o.end(), {0xFF, 0xC4, 0, 31, 0x00});
  o.insert(o.end(), dcBits, dcBits + 16);
  for (int i = 0; i < 12; ++i) o.push_back((uint8_t)i);
  o.insert(o.end(), {0xFF, 0xC4, 0, 20, 0x10, 1});
  o.insert(o.end(), 15, 0);
  o.push_back(0);
  o.insert(o.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});
  // Codes of the standard DC table: lengths and values per category.
  static const uint8_t len[12] = {2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9};
  static const uint16_t code[12] = {0, 2, 3, 4, 5, 6, 14, 30, 62, 126, 254, 510};
  uint32_t acc = 0;
  int nbits = 0;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = acc << 1 | ((v >> i) & 1);
      if (++nbits == 8) {
        o.push_back((uint8_t)acc);
        if ((acc & 0xFF) == 0xFF) o.push_back(0);
        acc = 0;
        nbits = 0;
      }
    }
  };
  const int mcuW = 8 * hs, mcuH = 8 * vs;
  int pred[3] = {0, 0, 0};
  for (int my = 0; my < (h + mcuH - 1) / mcuH; ++my)
    for (int mx = 0; mx < (w + mcuW - 1) / mcuW; ++mx)
      for (int q = 0; q < 3; ++q) {
        const int bw = q ? 1 : hs, bh = q ? 1 : vs;
        for (int y = 0; y < bh; ++y)
          for (int x = 0; x < bw; ++x) {
            int v = dc(q, mx * bw + x, my * bh + y);
            int diff = v - pred[q];
            pred[q] = v;
            int mag = diff < 0 ? -diff : diff, cat = 0;
            while (mag >> cat) ++cat;
            put(code[cat], len[cat]);
            if (cat) put((uint32_t)(diff < 0 ? diff + (1 << cat) - 1 : diff), cat);
            put(0, 1);  // end of block
          }
      }
  if (nbits) put(0x7F, 8 - nbits);
  o.insert(o.end(), {0xFF, 0xD9});
  return o;
}

// A manager with the JPEG decoder (and the encoder when asked for) and the
// JPEG in a memory stream.
struct JpegEnv {
  KOMG_HMGR mgr = nullptr;
  std::vector<uint8_t> jpg;
  MSTREAM* s = nullptr;
  explicit JpegEnv(std::vector<uint8_t> bytes, bool withEncoder = false) : jpg(std::move(bytes)) {
    KOMG_Create(nullptr, &mgr);
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
    if (withEncoder) MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_ENCODER);
    s = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
  }
  ~JpegEnv() {
    MStreamClose(s);
    KOMG_Destroy(mgr);
  }
  JpegEnv(const JpegEnv&) = delete;
  JpegEnv& operator=(const JpegEnv&) = delete;
};

// A bitmap record of a colour and size, without pixels.
inline MBITMAP blankBitmap(MCOLORID id, int w = 0, int h = 0) {
  MBITMAP b;
  memset(&b, 0, sizeof b);
  b.colorID = id;
  b.width = w;
  b.height = h;
  return b;
}
