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
