// Encoder API: argument checks, properties, bit-level output of small
// blocks (codes of T.81 Tables K.3 and K.5), restart markers, progress,
// MCU index and band-join refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "jpeg/jpgdec.h"
#include "jpeg/jpgenc.h"
#include "jpeg/tests/memsink.h"
#include "platform/mstream.h"

namespace {

// Value-initialises the parameter block, so a field not set here, such as headerFirst or the
// allocator hooks, starts as zero or null; tests that need one set it on the result. All output
// goes through SinkCb into s, which must outlive the encoder because Destroy can still write.
// Sampling 0 selects 4:2:0 where the format leaves a choice.
JPG_ENCODER_PARAM Param(Sink* s, int32_t w, int32_t h, uint32_t fmt, int32_t sampling = 0) {
  JPG_ENCODER_PARAM p{};
  p.stream = s;
  p.streamCb = SinkCb;
  p.width = w;
  p.height = h;
  p.format = fmt;
  p.sampling = sampling;
  return p;
}

// Offset just after the SOS segment.
size_t DataStart(const std::vector<uint8_t>& d) {
  // Skips the two-byte SOI, which has no length field and so does not fit the segment walk below.
  size_t i = 2;
  // Four bytes must remain, because the body reads both the marker and the length that follows it.
  while (i + 4 <= d.size() && d[i] == 0xFF) {
    // The length is big-endian and counts its own two bytes but not the marker. A length of 0x0011
    // = 17 therefore moves i on by 2 + 17 = 19 bytes.
    size_t n = size_t(d[i + 2]) << 8 | d[i + 3];
    bool sos = d[i + 1] == 0xDA;
    i += 2 + n;
    if (sos) return i;
  }
  // Zero means that no SOS was met. It cannot be confused with a real result, since a found offset
  // is at least 4.
  return 0;
}

// Returns the payload of the first segment with this marker, past the marker and length bytes, or
// null. The pointer goes into d, so it is valid only while the vector is not resized. Index 0 is
// the first payload byte: in a DQT that is the precision and table id, which is why tests read the
// first table entry at [1].
const uint8_t* Segment(const std::vector<uint8_t>& d, uint8_t marker) {
  size_t i = 2;
  while (i + 4 <= d.size() && d[i] == 0xFF) {
    if (d[i + 1] == marker) return &d[i + 4];
    // Entropy-coded data follows SOS and has no length fields, so the walk cannot go on past it.
    if (d[i + 1] == 0xDA) break;
    i += 2 + (size_t(d[i + 2]) << 8 | d[i + 3]);
  }
  return nullptr;
}

// Bits given as a string of 0/1, padded with 1-bits, FF followed by 00.
std::vector<uint8_t> Pack(const std::string& bits) {
  std::string b = bits;
  while (b.size() % 8) b += '1';
  // Case three of CoefficientCodes shows the steps: 011 00 1010 is nine bits, padded with seven
  // ones to 01100101 01111111, which gives 65 7F.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < b.size(); i += 8) {
    uint8_t v = uint8_t(std::stoi(b.substr(i, 8), nullptr, 2));
    out.push_back(v);
    // A data byte FF has to be followed by 00, or a reader would take it for the start of a
    // marker.
    if (v == 0xFF) out.push_back(0);
  }
  return out;
}

// Encodes one grey image given as coefficient blocks (format 6, 8x8 MCUs).
int32_t EncodeCoefficients(Sink* s, int32_t w, int32_t h, std::vector<int16_t>& coef) {
  JPG_ENCODER_PARAM p = Param(s, w, h, JPGENC_FMT_COEF, 4);
  JPG_ENCODER* e = nullptr;
  // A fatal ASSERT needs a function returning void, so the helpers that return a value use EXPECT
  // and carry on after a failure.
  EXPECT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  uint8_t* planes[3] = {reinterpret_cast<uint8_t*>(coef.data()), nullptr, nullptr};
  // A block is 64 coefficients of two bytes, 128 bytes in all, and a row holds w / 8 blocks. For w
  // = 8 the pitch is 128.
  int32_t pitches[3] = {int32_t(w / 8 * 128), 0, 0};
  int32_t first = 0, lines = 1;  // ignored: the whole image is coded
  int32_t r = ozqJpgEncoderScanlines(e, planes, pitches, &first, &lines);
  // Destroy runs even when coding failed, so the encoder is released. Its own result is reported
  // only if the scanline call succeeded, so the first error wins.
  int32_t rd = ozqJpgEncoderDestroy(e);
  return r != 0 ? r : rd;
}

TEST(JpgEncApi, CreateRefusesBadArguments) {
  Sink s;
  struct Case {
    int32_t w, h;
    uint32_t fmt;
    int32_t sampling;
    int32_t want;
  } cases[] = {
      {16, 16, 24, 0, JPG_ERR_INVALID_PARAM},   // no such format
      {16, 16, 16, 5, JPG_ERR_INVALID_PARAM},   // no such sampling
      {16, 16, 18, 0, JPG_ERR_INVALID_PARAM},   // decoder layout
      {0, 16, 1, 0, JPG_ERR_INVALID_PARAM},     // no width
      {70000, 16, 1, 0, JPG_ERR_INVALID_PARAM}, // beyond 16-bit frame fields
      {16, 16, 1, 9, 0},                        // format fixes the sampling
  };
  for (const Case& c : cases) {
    JPG_ENCODER_PARAM p = Param(&s, c.w, c.h, c.fmt, c.sampling);
    // The handle starts as a non-null dummy, so the null check below proves that a refused Create
    // clears it rather than leaving the caller's value in place.
    JPG_ENCODER* e = reinterpret_cast<JPG_ENCODER*>(&s);
    EXPECT_EQ(ozqJpgEncoderCreate(&e, &p), c.want) << c.fmt << " " << c.sampling;
    if (c.want) {
      EXPECT_EQ(e, nullptr);
    }
    // For the refused cases e is null here; Destroy answers that with an error code, as checked
    // below, and does nothing else this test depends on.
    ozqJpgEncoderDestroy(e);
  }
  JPG_ENCODER* e = nullptr;
  EXPECT_EQ(ozqJpgEncoderCreate(&e, nullptr), JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(ozqJpgEncoderCreate(nullptr, nullptr), JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(ozqJpgEncoderDestroy(nullptr), JPG_ERR_INVALID_PARAM);
}

TEST(JpgEncApi, ScanlinesRefusals) {
  Sink s;
  uint8_t pix[64 * 16] = {};
  uint8_t* planes[3] = {pix, pix, pix};
  int32_t pitches[3] = {64, 64, 64};
  int32_t first = 0, zero = 0;
  JPG_ENCODER_PARAM p = Param(&s, 16, 16, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  // A line count of zero is an error, not an empty success. The sink is checked after Destroy, so
  // neither the header nor a trailer may come out of an encoder that coded no lines.
  EXPECT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &zero), JPG_ERR_INVALID_PARAM);
  ozqJpgEncoderDestroy(e);
  EXPECT_TRUE(s.data.empty());  // nothing was written
  // These formats pass Create and are refused only when lines are handed over, with
  // JPG_ERR_UNSUPPORTED rather than JPG_ERR_INVALID_PARAM. Each gets its own sink and encoder.
  for (uint32_t fmt : {17u, 19u, 20u}) {
    Sink t;
    p = Param(&t, 16, 16, fmt, 0);
    ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0) << fmt;
    int32_t n = 16;
    EXPECT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), JPG_ERR_UNSUPPORTED);
    ozqJpgEncoderDestroy(e);
  }
}

TEST(JpgEncApi, Properties) {
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, 100, 75, JPGENC_FMT_YUV420);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  // The value -7 marks words that a call left untouched, so a property that succeeds without
  // answering can be told from one that writes zero.
  int32_t buf[4] = {-7, -7, -7, -7};
  // Ids without a setter are accepted and change nothing.
  EXPECT_EQ(ozqJpgEncoderSetProp(e, 0x2005, buf, 4), 0);
  EXPECT_EQ(ozqJpgEncoderSetProp(e, 0x3000, buf, 4), 0);
  EXPECT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_HEADER, buf, 4), 0);
  EXPECT_EQ(buf[0], -7);
  // With no quality set, the encoder reports its default of 85.
  EXPECT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_QUALITY, buf, 4), 0);
  EXPECT_EQ(buf[0], 85);
  // Wrong sizes.
  struct {
    // Each property has one accepted size, and these are near misses: 8 for a single word, 4 for a
    // pair of words, 2 for a word. The size is checked for setters even though buf itself is large
    // enough for all of them.
    int32_t id, size;
  } wrong[] = {{JPGENC_PROP_RESTART_INTERVAL, 8}, {JPGENC_PROP_IMAGE_SIZE, 4},
               {JPGENC_PROP_SAMPLING, 2},         {JPGENC_PROP_PROGRESS, 4},
               {JPGENC_PROP_REWRITE_SIZE, 4},     {JPGENC_PROP_FDCT_MODE, 8}};
  for (auto w : wrong)
    EXPECT_EQ(ozqJpgEncoderSetProp(e, w.id, buf, w.size), JPG_ERR_INVALID_PARAM) << w.id;
  // The index answer is two words: a 4-byte buffer is refused.
  EXPECT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_MCU_INDEX, buf, 4), JPG_ERR_INVALID_PARAM);
  // With the right size the request is well formed, so the answer changes to the one for an index
  // that was never built.
  EXPECT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_MCU_INDEX, buf, 8), JPG_ERR_NO_INDEX);
  // Scaled size: 112 x 80 MCU-aligned, halved at scale 2.
  buf[0] = buf[1] = -7;
  EXPECT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_SCALED_SIZE, buf, 8), 0);
  EXPECT_EQ(buf[0], -7);  // scale off: nothing written
  int32_t v = 2;
  EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_SCALE, &v, 4), 0);
  EXPECT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_SCALED_SIZE, buf, 8), 0);
  // The picture of 100 x 75 fills 7 x 5 MCUs of 16 x 16, which is 112 x 80, and halving gives 56 x
  // 40. The size is thus taken from whole MCUs and not from the 50 x 38 of the picture itself.
  EXPECT_EQ(buf[0], 56);
  EXPECT_EQ(buf[1], 40);
  // From here each value has the right size but is out of range for its property: scale 3,
  // rotation 45, DCT mode 2, an empty buffer and sampling 7.
  v = 3;
  EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_SCALE, &v, 4), JPG_ERR_INVALID_PARAM);
  v = 45;
  EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_DQT_ROTATION, &v, 4), JPG_ERR_INVALID_PARAM);
  v = 2;
  EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_FDCT_MODE, &v, 4), JPG_ERR_INVALID_PARAM);
  v = 0;
  EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_BUFFER_SIZE, &v, 4), JPG_ERR_INVALID_PARAM);
  v = 7;
  EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_SAMPLING, &v, 4), JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(ozqJpgEncoderSetProp(nullptr, JPGENC_PROP_QUALITY, &v, 4), JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_QUALITY, nullptr, 4), JPG_ERR_INVALID_PARAM);
  ozqJpgEncoderDestroy(e);
}

TEST(JpgEncApi, VersionInfo) {
  int32_t a = 0, b = 0, c = 0;
  char text[16];
  // Filling with x means the terminating zero tested by EXPECT_STREQ must come from the call.
  memset(text, 'x', sizeof(text));
  // The text has eight characters and needs a ninth byte for the terminator, so 8 is one short.
  // The three numbers are still delivered along with the error, as the next checks show.
  EXPECT_EQ(ozqJpgGetVersionInfo(&a, &b, &c, text, 8), JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(ozqJpgGetVersionInfo(&a, &b, &c, text, 9), 0);
  EXPECT_STREQ(text, "09172010");
  // A caller that wants only the numbers passes no text buffer and size 0, which is not an error.
  EXPECT_EQ(ozqJpgGetVersionInfo(&a, &b, &c, nullptr, 0), 0);
}

TEST(JpgEncBlock, FlatBlockIsDcZeroAndEob) {
  // A flat 128 block: DC category 0 ("00"), EOB ("1010"), padding "11".
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, 8, 8, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  uint8_t pix[64];
  // Baseline coding subtracts 128 from each sample, so this block is all zeros after the level
  // shift and has no coefficient to code.
  memset(pix, 128, 64);
  uint8_t* planes[3] = {pix, nullptr, nullptr};
  int32_t pitches[3] = {8, 0, 0}, first = 0, n = 8;
  ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  ASSERT_EQ(ozqJpgEncoderDestroy(e), 0);
  size_t at = DataStart(s.data);
  ASSERT_GT(at, 0u);
  std::vector<uint8_t> tail(s.data.begin() + at, s.data.end());
  // The bits 00 1010 11 make 0x2B, and the EOI marker follows directly. The comparison covers
  // everything after the scan header, so one extra byte would fail it.
  EXPECT_EQ(tail, (std::vector<uint8_t>{0x2B, 0xFF, 0xD9}));
}

TEST(JpgEncBlock, CoefficientCodes) {
  struct Case {
    int16_t dc;
    int pos;  // zigzag position of one AC coefficient (0 = none)
    int16_t ac;
    std::string bits;
  } cases[] = {
      // 35 zeros before the coefficient: two ZRL, then run 3 size 1, EOB.
      {0, 36, 1, "00" "11111111001" "11111111001" "111010" "1" "1010"},
      // DC +1: category 1 "010", value bit 1; AC -1 at position 1: "00" + "0".
      {1, 1, -1, "010" "1" "00" "0" "1010"},
      // DC -3: category 2 "011", bits of -3 - 1 = ...100 -> "00".
      {-3, 0, 0, "011" "00" "1010"},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> coef(64, 0);
    // Maps a zigzag position to its place in row order, which is how the encoder expects
    // coefficients. Position 36 is entry 57, that is row 7, column 1.
    static const uint8_t natural[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // Each case uses a new encoder with one block, so the DC prediction is zero and the coded
    // difference is the DC value itself.
    coef[0] = c.dc;
    if (c.pos) coef[natural[c.pos]] = c.ac;
    Sink s;
    ASSERT_EQ(EncodeCoefficients(&s, 8, 8, coef), 0);
    size_t at = DataStart(s.data);
    // Drops the two EOI bytes to leave only coded data. The first case has 2 + 11 + 11 + 6 + 1 + 4
    // = 35 bits, padded to five bytes: 3F CF F9 EB 5F.
    std::vector<uint8_t> tail(s.data.begin() + at, s.data.end() - 2);
    EXPECT_EQ(tail, Pack(c.bits)) << c.bits;
  }
}

TEST(JpgEncBlock, ValuesBeyondBaselineAreRefused) {
  // DC difference of 2048 needs 12 bits; an AC value of 1024 needs 11.
  for (int k = 0; k < 3; ++k) {
    // With one block per image the DC value is also the difference from zero, so k = 0 and k = 1
    // test both signs of the DC limit and k = 2 the AC limit.
    std::vector<int16_t> coef(64, 0);
    if (k == 0) coef[0] = 2048;
    if (k == 1) coef[0] = -2048;
    if (k == 2) coef[1] = 1024;
    Sink s;
    EXPECT_EQ(EncodeCoefficients(&s, 8, 8, coef), JPG_ERR_VALUE_RANGE) << k;
  }
  std::vector<int16_t> ok(64, 0);
  // The largest magnitudes that still fit: 2047 takes 11 bits as a DC difference and 1023 takes 10
  // bits as an AC value, so both must be accepted.
  ok[0] = -2047;
  ok[63] = 1023;
  Sink s;
  EXPECT_EQ(EncodeCoefficients(&s, 8, 8, ok), 0);
  // Position 63 non-zero: no EOB follows.
  EXPECT_EQ(s.data[s.data.size() - 2], 0xFF);
}

TEST(JpgEncMarkers, RestartIntervalTwoOnFourMcus) {
  Sink s;
  // Grey MCUs are 8 x 8, so 32 x 8 is one row of four. With an interval of two a marker falls
  // between the second and third MCU; none is written after the last one, as EOI stands there.
  JPG_ENCODER_PARAM p = Param(&s, 32, 8, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  int32_t two = 2;
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_RESTART_INTERVAL, &two, 4), 0);
  std::vector<uint8_t> pix(32 * 8);
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = uint8_t(i * 7);
  uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
  int32_t pitches[3] = {32, 0, 0}, first = 0, n = 8;
  ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  ASSERT_EQ(ozqJpgEncoderDestroy(e), 0);
  size_t at = DataStart(s.data);
  std::vector<uint8_t> found;
  // A marker search over raw scan data works because a coded FF is followed by 00, so FF D0 to FF
  // D7 can only be a restart marker.
  for (size_t i = at; i + 1 < s.data.size(); ++i)
    if (s.data[i] == 0xFF && s.data[i + 1] >= 0xD0 && s.data[i + 1] <= 0xD7)
      found.push_back(s.data[i + 1]);
  EXPECT_EQ(found, std::vector<uint8_t>{0xD0});
  const uint8_t* dri = Segment(s.data, 0xDD);
  ASSERT_NE(dri, nullptr);
  // The interval is a big-endian 16-bit number, so its low byte is the second one.
  EXPECT_EQ(dri[1], 2);
}

// Progress callback that counts its calls through the user pointer and returns non-zero, which
// asks the encoder to stop.
int32_t StopAtOnce(int32_t, void* user) {
  ++*static_cast<int*>(user);
  return 1;
}

TEST(JpgEncApi, ProgressStopsAfterFirstRow) {
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, 16, 24, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  int calls = 0;
  // The property takes two pointers in one array, the callback first and its user value second.
  // Its size is that of the pair and so depends on the pointer width of the platform.
  void* pair[2] = {reinterpret_cast<void*>(&StopAtOnce), &calls};
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_PROGRESS, pair, sizeof(pair)), 0);
  std::vector<uint8_t> pix(16 * 24, 77);
  uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
  int32_t pitches[3] = {16, 0, 0}, first = 0, n = 24;
  // The picture has three MCU rows. A stop by the callback is reported as JPG_ERR_UNKNOWN, and the
  // count of one shows that the remaining rows were not coded.
  EXPECT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), JPG_ERR_UNKNOWN);
  EXPECT_EQ(calls, 1);
  ozqJpgEncoderDestroy(e);
}

TEST(JpgEncApi, FinishTwiceWritesOnce) {
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, 8, 8, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  uint8_t pix[64] = {};
  uint8_t* planes[3] = {pix, nullptr, nullptr};
  int32_t pitches[3] = {8, 0, 0}, first = 0, n = 8;
  ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  int32_t a = 0, b = 0;
  // Reading this property is an action: it completes the stream and answers with the total byte
  // count. A second read must give the same number and write nothing.
  ASSERT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_FINISH, &a, 4), 0);
  size_t size = s.data.size();
  ASSERT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_FINISH, &b, 4), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(size_t(a), size);
  EXPECT_EQ(s.data.size(), size);
  // Destroy would finish an unfinished stream itself; after an explicit finish it must leave the
  // size alone, so that the EOI marker appears once.
  EXPECT_EQ(ozqJpgEncoderDestroy(e), 0);
  EXPECT_EQ(s.data.size(), size);
  EXPECT_EQ(s.data[size - 2], 0xFF);
  EXPECT_EQ(s.data[size - 1], 0xD9);
}

TEST(JpgEncTables, TransposedTables) {
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, 8, 8, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  // Quality 50 scales the standard table by 100 percent, so its entries appear unchanged and only
  // the rotation affects the order. At 90 degrees rows and columns swap; unrotated, the zigzag
  // order would begin 16, 11, 12, 14, 12, 10.
  int32_t q = 50, deg = 90;
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_QUALITY, &q, 4), 0);
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_DQT_ROTATION, &deg, 4), 0);
  uint8_t pix[64] = {};
  uint8_t* planes[3] = {pix, nullptr, nullptr};
  int32_t pitches[3] = {8, 0, 0}, first = 0, n = 8;
  ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  ozqJpgEncoderDestroy(e);
  const uint8_t* dqt = Segment(s.data, 0xDB);
  ASSERT_NE(dqt, nullptr);
  // Zigzag order: Table K.1 transposed begins 16, 12, 11, 10, 12, 14.
  const uint8_t want[6] = {16, 12, 11, 10, 12, 14};
  // The first payload byte holds the precision and table id, and the entries begin after it.
  EXPECT_EQ(memcmp(dqt + 1, want, 6), 0);
}

TEST(JpgEncApi, HeaderFirstRewritesAtStart) {
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, 8, 8, JPGENC_FMT_GREY);
  p.headerFirst = 1;
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  // With headerFirst set, Create itself writes the header, so the sink already holds the tables
  // before any line is given.
  size_t headerSize = s.data.size();
  ASSERT_GT(headerSize, 100u);
  EXPECT_EQ(Segment(s.data, 0xDB)[1], 5);  // quality 85: (16 * 30 + 50) / 100
  int32_t q = 10;
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_QUALITY, &q, 4), 0);
  // The new quality is written over the old header at the start of the stream. An equal size shows
  // that nothing was appended, and the changed table entry shows that the rewrite took place.
  EXPECT_EQ(s.data.size(), headerSize);
  EXPECT_EQ(Segment(s.data, 0xDB)[1], 80);  // (16 * 500 + 50) / 100
  // Lines follow the header once; the caller finishes the stream.
  std::vector<uint8_t> pix(64, 200);
  uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
  int32_t pitches[3] = {8, 0, 0}, first = 0, n = 8, total = 0;
  ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  ASSERT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_FINISH, &total, 4), 0);
  ozqJpgEncoderDestroy(e);
  EXPECT_EQ(size_t(total), s.data.size());
  // Counts frame headers in the whole stream. If the scanline call wrote the header again after
  // Create had done so, there would be two.
  int sof = 0;
  for (size_t i = 0; i + 1 < s.data.size(); ++i) sof += s.data[i] == 0xFF && s.data[i + 1] == 0xC0;
  EXPECT_EQ(sof, 1);
  MSTREAM* ms = MStreamOpenFromMemoryBlock(s.data.data(), int32_t(s.data.size()));
  JPG_DECODER_PARAM dp{};
  dp.stream = ms;
  JPG_DECODER* d = nullptr;
  ASSERT_EQ(ozqJpgDecoderCreate(&d, &dp), 0);
  std::vector<uint8_t> out(64);
  uint8_t* op[3] = {out.data(), nullptr, nullptr};
  n = 8;
  ASSERT_EQ(ozqJpgDecoderScanlines(d, op, pitches, &first, &n), 0);
  ozqJpgDecoderDestroy(d);
  MStreamClose(ms);
  // At quality 10 the DC step is 80. The DC term is (200 - 128) * 8 = 576, which is 7.2 steps and
  // rounds to 7, so 560 / 8 + 128 = 198 comes back: just inside the tolerance of 2.
  for (uint8_t v : out) EXPECT_NEAR(v, 200, 2);
}

TEST(JpgEncApi, SamplingChangeOnRgbInput) {
  // Created for 4:4:4, switched to 4:2:0: the MCU buffers must hold 16 x 16.
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, 33, 33, JPGENC_FMT_RGB24, 3);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  int32_t mode = 0;
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_SAMPLING, &mode, 4), 0);
  std::vector<uint8_t> pix(33 * 33 * 3);
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = uint8_t(i * 13);
  uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
  // The rows are packed without padding: 33 pixels of three bytes give 99. As 33 is no multiple of
  // 8 or 16, the last MCU column and row are partly filled before and after the switch.
  int32_t pitches[3] = {99, 0, 0}, first = 0, n = 33;
  EXPECT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  EXPECT_EQ(ozqJpgEncoderDestroy(e), 0);
  const uint8_t* sof = Segment(s.data, 0xC0);
  ASSERT_NE(sof, nullptr);
  // The payload has the precision, two 16-bit sizes and the component count, six bytes in all,
  // then three bytes per component. Bytes 7 and 10 are therefore the sampling factors of the first
  // two components: 2 x 2 for luma and 1 x 1 for chroma.
  EXPECT_EQ(sof[7], 0x22);
  EXPECT_EQ(sof[10], 0x11);
}

TEST(JpgEncIndex, IntervalFourOnTenByThreeMcus) {
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, 80, 24, JPGENC_FMT_YUV444);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  int32_t four = 4;
  // Entries start anew in each MCU row: a row of ten has them at MCUs 0, 4 and 8, so three rows
  // give nine. Each stores a position and one DC value for each of the three components.
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_INDEX_INTERVAL, &four, 4), 0);
  std::vector<uint8_t> pix(80 * 24);
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = uint8_t((i * 31) ^ (i >> 3));
  uint8_t* planes[3] = {pix.data(), pix.data(), pix.data()};
  int32_t pitches[3] = {80, 80, 80}, first = 0, n = 8;
  uint32_t words[2];
  for (int row = 0; row < 3; ++row) {
    // The index cannot be read while rows are outstanding, so the request must fail before each of
    // the three calls and succeed only after the last.
    EXPECT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_MCU_INDEX, words, 8), JPG_ERR_NO_INDEX);
    planes[0] = planes[1] = planes[2] = pix.data() + 8 * 80 * row;
    ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  }
  ASSERT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_MCU_INDEX, words, 8), 0);
  EXPECT_EQ(words[0], 106u);  // 16 + 9 * 4 + 9 * 3 * 2
  const uint8_t* ix = nullptr;
  memcpy(&ix, &words[1], sizeof(ix));
  uint32_t hdr[4], pos[9];
  memcpy(hdr, ix, 16);
  // The parts follow each other without gaps: a 16-byte header, nine 32-bit positions ending at
  // byte 52, then 27 DC values of two bytes.
  memcpy(pos, ix + 16, 36);
  EXPECT_EQ(hdr[0], 0x18100c0du);
  EXPECT_EQ(hdr[1], 4u);
  EXPECT_EQ(hdr[2], 9u);
  EXPECT_EQ(hdr[3], 27u);
  int16_t dc[27];
  memcpy(dc, ix + 52, 54);
  // Everything the checks below use has been copied to local arrays by now; ix is not followed
  // after the encoder is gone.
  ozqJpgEncoderDestroy(e);
  // Entry 0 is the first bit of the scan data, before any prediction.
  EXPECT_EQ(pos[0], 8 * DataStart(s.data));
  EXPECT_EQ(dc[0], 0);
  EXPECT_EQ(dc[1], 0);
  EXPECT_EQ(dc[2], 0);
  // The positions are bit offsets from the start of the stream. Each entry lies at least one coded
  // MCU after the one before it, also across row ends, so they must grow strictly.
  for (int i = 1; i < 9; ++i) EXPECT_GT(pos[i], pos[i - 1]) << i;
}

TEST(JpgEncBands, JoinRefusesBadBands) {
  std::vector<uint8_t> first(64, 0), second(64, 0);
  // A band ends with its record and a four-byte copy of the record's size, so EOI is looked for at
  // length - size - 6. Here the size word is zero and bytes 26 and 27 are not FF D9. The length is
  // also an output, and a refusal must leave it at 32.
  int32_t len = 32;
  // The size word does not point at FF D9.
  first[0] = 0xFF;
  first[1] = 0xD8;
  EXPECT_EQ(ozqJpgEncoderAttachStream(first.data(), &len, 1, second.data(), 32),
            JPG_ERR_BAD_DATA);
  EXPECT_EQ(len, 32);
  // A size word beyond the band.
  uint32_t big = 0x7FFFFFF0;
  // Byte 28 starts the last four bytes of the 32-byte band. With this size the record would begin
  // far before the buffer, so the word must be checked before it is used as an offset.
  memcpy(&first[28], &big, 4);
  EXPECT_EQ(ozqJpgEncoderAttachStream(first.data(), &len, 1, second.data(), 32),
            JPG_ERR_BAD_DATA);
  EXPECT_EQ(len, 32);
  EXPECT_EQ(ozqJpgEncoderAttachStream(nullptr, &len, 1, second.data(), 32),
            JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(ozqJpgEncoderAttachStream(first.data(), &len, 1, second.data(), 0),
            JPG_ERR_INVALID_PARAM);
}

}  // namespace

namespace {

// Encodes rows [y0, y1) of a grey gradient of width w, height h in band mode.
std::vector<uint8_t> Band(int32_t w, int32_t h, int32_t y0, int32_t y1) {
  Sink s;
  // The first band supplies the header of the joined stream and is created with the full height h,
  // though it is given only its own rows. Later bands use their own height: rows 16 to 32 make a
  // band of 16.
  JPG_ENCODER_PARAM p = Param(&s, w, y0 == 0 ? h : y1 - y0, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  EXPECT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  int32_t on = 1;
  EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_ATTACH, &on, 4), 0);
  std::vector<uint8_t> pix(size_t(w) * (y1 - y0));
  // The gradient uses the row number in the whole picture, so separately coded bands continue one
  // another and can be compared with a single encoding.
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = 0; x < w; ++x) pix[size_t(y - y0) * w + x] = uint8_t(x * 3 + y * 5);
  uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
  int32_t pitches[3] = {w, 0, 0}, first = 0, n = y1 - y0;
  EXPECT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  EXPECT_EQ(ozqJpgEncoderDestroy(e), 0);
  return s.data;
}

// Assembles the word byte by byte, so p needs no alignment. The top byte is cast before shifting,
// since a value of 128 or more would otherwise reach the sign bit of int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// Copies the word in the machine's own byte order, so it matches Le32 only on a little-endian
// platform.
void SetLe32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

}  // namespace

TEST(JpgEncBands, RecordLayout) {
  std::vector<uint8_t> b = Band(16, 16, 0, 16);
  // Grey: one block per MCU, record 128 + 32 bytes, then its size again.
  uint32_t s = Le32(&b[b.size() - 4]);
  ASSERT_EQ(s, 160u);
  // From the end backwards lie four bytes of size, the record of s bytes and the two EOI bytes,
  // hence s + 6. The record sits after EOI, where an ordinary decoder has already stopped.
  size_t eoi = b.size() - s - 6;
  EXPECT_EQ(b[eoi], 0xFF);
  EXPECT_EQ(b[eoi + 1], 0xD9);
  const uint8_t* rec = &b[eoi + 2];
  EXPECT_EQ(Le32(rec), 160u);
  EXPECT_EQ(Le32(rec + 4), 1u);
  EXPECT_EQ(Le32(rec + 8), 0u);  // first MCU captured
  EXPECT_EQ(Le32(rec + 12), 16u);  // rows the band holds
  // Both words are bit positions counted from the start of the band. The first MCU must end after
  // the scan header and before the end of all data, as this band has four MCUs; the data may end
  // short of EOI by the padding bits.
  uint32_t firstEnd = Le32(rec + 24), end = Le32(rec + 28);
  EXPECT_GT(firstEnd, 8 * DataStart(b));
  EXPECT_LT(firstEnd, end);
  EXPECT_LE(end, 8 * eoi);
}

TEST(JpgEncBands, JoinRefusesDamagedRecords) {
  std::vector<uint8_t> one = Band(16, 32, 0, 16), two = Band(16, 32, 16, 32);
  // The size copy takes the last four bytes and the record lies before it, so this is the offset
  // of the record's first word. The damage offsets below are relative to it.
  size_t rec2 = two.size() - Le32(&two[two.size() - 4]) - 4;
  struct Damage {
    size_t offset;
    uint32_t value;
  } damage[] = {
      {rec2 + 0, 161},          // size of another layout
      {rec2 + 4, 2},            // blocks per MCU
      {rec2 + 8, 1},            // first MCU not complete
      {rec2 + 28, 0xFFFFFF00},  // end of data beyond the band
      {rec2 + 24, 0xFFFFFFF0},  // first-MCU end after the end of data
      {rec2 + 12, 0},           // a band of no rows
      {rec2 + 12, 65536},       // more rows than a frame holds
  };
  for (const Damage& d : damage) {
    // Starts from an intact copy each time, so exactly one field is wrong and a refusal can be put
    // down to that field.
    std::vector<uint8_t> bad = two;
    SetLe32(&bad[d.offset], d.value);
    std::vector<uint8_t> buf = one;
    // The second band is appended in place, so the buffer needs room for both; len tells how much
    // of it is in use. It must not move when the join is refused.
    buf.resize(one.size() + bad.size());
    int32_t len = int32_t(one.size());
    EXPECT_EQ(ozqJpgEncoderAttachStream(buf.data(), &len, 1, bad.data(), int32_t(bad.size())),
              JPG_ERR_BAD_DATA)
        << d.offset - rec2;
    EXPECT_EQ(len, int32_t(one.size()));
  }
  // The intact pair joins; the result is one 16 x 32 stream with a record.
  std::vector<uint8_t> buf = one;
  buf.resize(one.size() + two.size());
  int32_t len = int32_t(one.size());
  ASSERT_EQ(ozqJpgEncoderAttachStream(buf.data(), &len, 1, two.data(), int32_t(two.size())), 0);
  buf.resize(size_t(len));
  EXPECT_EQ(Le32(&buf[buf.size() - 4]), 160u);
  // The record starts 160 + 4 bytes before the end and keeps its row count at offset 12. The sum
  // 16 + 16 = 32 lets a further band be joined to this result.
  EXPECT_EQ(Le32(&buf[buf.size() - 160 - 4 + 12]), 32u);  // rows joined
  // The whole image encoded at once has the same coded data.
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, 16, 32, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  std::vector<uint8_t> pix(16 * 32);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 16; ++x) pix[size_t(y) * 16 + x] = uint8_t(x * 3 + y * 5);
  uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
  int32_t pitches[3] = {16, 0, 0}, first = 0, n = 32;
  ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  ASSERT_EQ(ozqJpgEncoderDestroy(e), 0);
  // The joined stream is the plain one plus the 160-byte record and its four-byte size copy. The
  // comparison then covers headers, coded data and EOI, which works because the first band was
  // created with the full height.
  ASSERT_EQ(buf.size(), s.data.size() + 164);
  EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), buf.begin()));
}

TEST(JpgEncApi, McuRequestsMatchScanlines) {
  // The same 4:2:0 picture through Scanlines and through one MCU request of
  // each data kind gives the same stream.
  const int32_t w = 40, h = 24;
  std::vector<uint8_t> y(w * h), cb(20 * 12), cr(20 * 12), rgb565(w * h * 2);
  for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 7 + (i >> 4));
  for (size_t i = 0; i < cb.size(); ++i) cb[i] = uint8_t(100 + i % 37), cr[i] = uint8_t(160 - i % 23);
  for (size_t i = 0; i < rgb565.size(); ++i) rgb565[i] = uint8_t(i * 11);
  // Codes the same picture by one of two routes and returns the stream: kind 0 hands over all
  // lines at once, another kind is passed on in one MCU request. Source buffers are captured by
  // reference and only read.
  auto run = [&](uint32_t fmt, int kind) {
    Sink s;
    JPG_ENCODER_PARAM p = Param(&s, w, h, fmt, 0);
    JPG_ENCODER* e = nullptr;
    EXPECT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
    uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
    int32_t pitches[3] = {w, 20, 20};
    if (fmt == JPGENC_FMT_RGB565) {
      planes[0] = rgb565.data();
      pitches[0] = 2 * w;
    }
    if (kind == 0) {
      int32_t first = 0, n = h;
      EXPECT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
    } else {
      JPG_PLANES pl{planes, pitches};
      // Asks for six MCUs starting at column 0 of row 0: 40 pixels need three columns of 16 and 24
      // lines need two rows. On success count is set to -1, so a request has to be filled in again
      // before it can be reused.
      JPGENC_MCU_REQUEST q{kind, 6, 0, 0, &pl};  // 3 x 2 MCUs
      EXPECT_EQ(ozqJpgEncoderWriteMCUs(e, &q), 0);
      EXPECT_EQ(q.count, -1);
      // MCUs must be given in coding order. The encoder has moved past 0, 0, so a second request
      // for that place is refused, and the final comparison shows that the refusal left no trace
      // in the stream.
      JPGENC_MCU_REQUEST again{kind, 1, 0, 0, &pl};
      EXPECT_EQ(ozqJpgEncoderWriteMCUs(e, &again), JPG_ERR_BAD_DATA);  // not the position
    }
    EXPECT_EQ(ozqJpgEncoderDestroy(e), 0);
    return s.data;
  };
  EXPECT_EQ(run(JPGENC_FMT_YUV420, 0), run(JPGENC_FMT_YUV420, 2));
  EXPECT_EQ(run(JPGENC_FMT_RGB565, 0), run(JPGENC_FMT_RGB565, 3));
  // Kinds that do not fit the input format.
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, w, h, JPGENC_FMT_YUV420);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
  int32_t pitches[3] = {w, 20, 20};
  JPG_PLANES pl{planes, pitches};
  // Kind 3 carried RGB565 pixels above, which a planar YUV encoder cannot take. The request is at
  // the right position, so the kind is what gets it refused.
  JPGENC_MCU_REQUEST q3{3, 1, 0, 0, &pl};
  EXPECT_EQ(ozqJpgEncoderWriteMCUs(e, &q3), JPG_ERR_UNSUPPORTED);
  JPGENC_MCU_REQUEST q1{1, 1, 0, 0, &pl};
  EXPECT_EQ(ozqJpgEncoderWriteMCUs(e, &q1), JPG_ERR_UNSUPPORTED);
  ozqJpgEncoderDestroy(e);
}

namespace {
struct Counts {
  int allocs = 0, frees = 0;
  bool refuse = false;
};
void* CountAlloc(uint32_t size, void* user) {
  auto* c = static_cast<Counts*>(user);
  // A refusal returns before counting, so allocs stands for blocks really handed out and can be
  // compared with frees.
  if (c->refuse) return nullptr;
  ++c->allocs;
  return malloc(size);
}
void CountFree(void* block, void* user) {
  ++static_cast<Counts*>(user)->frees;
  free(block);
}
}  // namespace

TEST(JpgEncApi, CallerAllocator) {
  for (bool refuse : {false, true}) {
    Counts c;
    c.refuse = refuse;
    Sink s;
    JPG_ENCODER_PARAM p = Param(&s, 24, 16, JPGENC_FMT_RGB24, 0);
    p.alloc = CountAlloc;
    p.release = CountFree;
    // The counters are reached through this pointer until Destroy has released its last block, so
    // c must outlive the encoder.
    p.allocUser = &c;
    JPG_ENCODER* e = nullptr;
    ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
    // Band records and an index entry for every MCU are switched on so that their storage comes
    // under the allocator test as well.
    int32_t on = 1, four = 1;
    EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_ATTACH, &on, 4), 0);
    EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_INDEX_INTERVAL, &four, 4), 0);
    std::vector<uint8_t> pix(24 * 16 * 3, 99);
    uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
    int32_t pitches[3] = {72, 0, 0}, first = 0, n = 16;
    EXPECT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
    EXPECT_EQ(ozqJpgEncoderDestroy(e), 0);
    // Blocks the allocator gave are all returned to it; a refusing
    // allocator is replaced by the heap and its free is never called.
    EXPECT_EQ(c.allocs, c.frees);
    if (refuse) {
      EXPECT_EQ(c.frees, 0);
    } else {
      EXPECT_GT(c.allocs, 3);
    }
  }
}

TEST(JpgEncApi, DefaultScanlinesWritesWholeStream) {
  Sink first, late;
  JPG_ENCODER_PARAM p = Param(&first, 16, 8, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  std::vector<uint8_t> pix(16 * 8);
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = uint8_t(i * 9);
  uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
  int32_t pitches[3] = {16, 0, 0}, line = 0, n = 8;
  // The stream argument has no default: null is refused even though the encoder was created with a
  // stream of its own. Both refused calls must leave the encoder usable for the real one below.
  EXPECT_EQ(ozqJpgEncoderDefaultScanlines(e, planes, pitches, &line, &n, nullptr),
            JPG_ERR_INVALID_PARAM);
  EXPECT_EQ(ozqJpgEncoderDefaultScanlines(nullptr, planes, pitches, &line, &n, &late),
            JPG_ERR_INVALID_PARAM);
  // The platform stream functions are replaced by the callback, so the late
  // stream must be the callback's object as well.
  EXPECT_EQ(ozqJpgEncoderDefaultScanlines(e, planes, pitches, &line, &n, &late), 0);
  // The stream named in the call takes the place of the one given at creation, so the header as
  // well as the data must land in late.
  EXPECT_TRUE(first.data.empty());
  ASSERT_GT(late.data.size(), 4u);
  EXPECT_EQ(late.data[0], 0xFF);
  EXPECT_EQ(late.data[1], 0xD8);
  EXPECT_EQ(late.data[late.data.size() - 2], 0xFF);
  EXPECT_EQ(late.data.back(), 0xD9);
  size_t size = late.data.size();
  EXPECT_EQ(ozqJpgEncoderDestroy(e), 0);
  EXPECT_EQ(late.data.size(), size);  // the trailer is not written twice
}

namespace {
// Decodes a 4:4:4 stream's planes with the library's decoder.
bool DecodePlanes(const std::vector<uint8_t>& jpg, int32_t w, int32_t h,
                  std::vector<uint8_t> out[3]) {
  // The open call takes a non-const pointer, hence the cast; the bytes are meant for reading only.
  MSTREAM* s = MStreamOpenFromMemoryBlock(const_cast<uint8_t*>(jpg.data()), int32_t(jpg.size()));
  JPG_DECODER_PARAM dp{};
  dp.stream = s;
  JPG_DECODER* d = nullptr;
  bool ok = ozqJpgDecoderCreate(&d, &dp) == 0;
  if (ok) {
    uint8_t* planes[3];
    int32_t pitches[3] = {w, w, w};
    // Every plane gets the full w x h size with pitch w. That is exact for 4:4:4 and more than
    // enough for subsampled chroma.
    for (int k = 0; k < 3; ++k) {
      out[k].assign(size_t(w) * h, 0);
      planes[k] = out[k].data();
    }
    int32_t first = 0, n = h;
    ok = ozqJpgDecoderScanlines(d, planes, pitches, &first, &n) == 0;
    ozqJpgDecoderDestroy(d);
  }
  // The decoder reads from the stream, so it is destroyed first. The stream is closed here on the
  // failure path too.
  MStreamClose(s);
  return ok;
}
// ------------------------------------------------------------ reduced output

// One component of an input layout: buffer, first byte (plus rowOff rows of
// that buffer), sample step, buffer rows per component row.
struct CompAt {
  // Sample x, y of a component is at off + (rowOff + rowMul * y) * pitch + step * x. In format 11
  // the last component has off 1, rowOff 1, step 2 and rowMul 2, so its sample 3, 2 is byte 7 of
  // buffer row 5.
  int buf, off, rowOff, step, rowMul;
};

struct InputLayout {
  uint32_t fmt;
  int sampling;     // creation parameter (formats 7-10 take it)
  int hsub, vsub;   // chroma subsampling
  int bytesPerPixel;  // of buffer 0
  int chromaBufs;   // separate chroma buffers: 0, 1 (interleaved) or 2
  CompAt c[3];
};

// In the first format 7 row, two bytes per pixel share buffer 0: luma at bytes 0, 2, 4, and the
// chroma components at bytes 1, 5, 9 and 3, 7, 11 of every second row. Formats 11 to 14 instead
// put one chroma component on even rows and the other on odd ones.
const InputLayout kReducedLayouts[] = {
    {1, 0, 2, 2, 1, 2, {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}}},
    {2, 1, 2, 1, 1, 2, {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}}},
    {3, 2, 1, 2, 1, 2, {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}}},
    {4, 3, 1, 1, 1, 2, {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}}},
    {7, 0, 2, 2, 2, 0, {{0, 0, 0, 2, 1}, {0, 1, 0, 4, 2}, {0, 3, 0, 4, 2}}},
    {7, 1, 2, 1, 2, 0, {{0, 0, 0, 2, 1}, {0, 1, 0, 4, 1}, {0, 3, 0, 4, 1}}},
    {8, 0, 2, 2, 2, 0, {{0, 1, 0, 2, 1}, {0, 0, 0, 4, 2}, {0, 2, 0, 4, 2}}},
    {9, 1, 2, 1, 2, 0, {{0, 0, 0, 2, 1}, {0, 3, 0, 4, 1}, {0, 1, 0, 4, 1}}},
    {10, 0, 2, 2, 2, 0, {{0, 1, 0, 2, 1}, {0, 2, 0, 4, 2}, {0, 0, 0, 4, 2}}},
    {11, 2, 1, 2, 2, 0, {{0, 0, 0, 2, 1}, {0, 1, 0, 2, 2}, {0, 1, 1, 2, 2}}},
    {12, 2, 1, 2, 2, 0, {{0, 0, 0, 2, 1}, {0, 1, 1, 2, 2}, {0, 1, 0, 2, 2}}},
    {13, 2, 1, 2, 2, 0, {{0, 1, 0, 2, 1}, {0, 0, 0, 2, 2}, {0, 0, 1, 2, 2}}},
    {14, 2, 1, 2, 2, 0, {{0, 1, 0, 2, 1}, {0, 0, 1, 2, 2}, {0, 0, 0, 2, 2}}},
    {15, 3, 1, 1, 3, 0, {{0, 0, 0, 3, 1}, {0, 1, 0, 3, 1}, {0, 2, 0, 3, 1}}},
    {21, 0, 2, 2, 1, 1, {{0, 0, 0, 1, 1}, {1, 0, 0, 2, 1}, {1, 1, 0, 2, 1}}},
    {22, 0, 2, 2, 1, 1, {{0, 0, 0, 1, 1}, {1, 0, 0, 2, 1}, {1, 1, 0, 2, 1}}},
};

// Buffers of one picture in a layout, each exactly sized and followed by a
// guard that nothing may write.
struct LayoutImage {
  static constexpr size_t kGuard = 64;
  // Points to the layout rather than copying it, so the layout must outlive the image; the static
  // table does.
  const InputLayout* L;
  int w, h;
  std::vector<uint8_t> buf[3];
  size_t size[3] = {0, 0, 0};
  int32_t pitch[3] = {0, 0, 0};
  LayoutImage(const InputLayout& layout, int width, int height, uint8_t fill)
      : L(&layout), w(width), h(height) {
    // Rounds up, so that an odd last column or row keeps its chroma sample: a width of 5 halved
    // gives 3.
    int cw = (w + L->hsub - 1) / L->hsub, ch = (h + L->vsub - 1) / L->vsub;
    pitch[0] = w * L->bytesPerPixel;
    size[0] = size_t(pitch[0]) * h;
    // Packed layouts have no chroma buffers and skip this loop, leaving sizes 1 and 2 at zero. An
    // interleaved buffer holds two bytes per chroma position, hence twice the width.
    for (int k = 1; k <= L->chromaBufs; ++k) {
      pitch[k] = L->chromaBufs == 1 ? 2 * cw : cw;
      size[k] = size_t(pitch[k]) * ch;
    }
    for (int k = 0; k < 3; ++k) {
      buf[k].assign(size[k] + kGuard, fill);
      // The pattern changes from byte to byte, so a run of equal values written past the end
      // cannot match it. Buffers of size zero get a guard too, which catches writes to planes a
      // layout does not have.
      for (size_t i = 0; i < kGuard; ++i) buf[k][size[k] + i] = uint8_t(0xA5 ^ i);
    }
  }
  int compW(int c) const { return c ? (w + L->hsub - 1) / L->hsub : w; }
  int compH(int c) const { return c ? (h + L->vsub - 1) / L->vsub : h; }
  uint8_t* at(int c, int x, int y) {
    const CompAt& a = L->c[c];
    return buf[a.buf].data() + a.off + size_t(a.rowOff + a.rowMul * y) * pitch[a.buf] +
           size_t(a.step) * x;
  }
  // Gives the plane pointer as the encoder takes it, not the first sample of the component: for
  // packed formats all three are the start of buffer 0. Only with interleaved chroma does
  // component 2 start one byte in.
  uint8_t* plane(int c) {
    const CompAt& a = L->c[c];
    return buf[a.buf].data() + (L->chromaBufs == 1 && c == 2 ? 1 : 0);
  }
  int32_t planePitch(int c) const { return pitch[L->c[c].buf]; }
  bool guardsIntact() const {
    for (int k = 0; k < 3; ++k)
      for (size_t i = 0; i < kGuard; ++i)
        if (buf[k][size[k] + i] != uint8_t(0xA5 ^ i)) return false;
    return true;
  }
};

// Smooth picture: a different gradient per component.
int SampleAt(int c, int x, int y) {
  // For the 40 x 48 picture the values stay within a byte, so the cast in the test never wraps:
  // luma reaches 30 + 78 + 94 = 202, the second component runs from 102 to 227 and the third up to
  // 240.
  return c == 0 ? 30 + 2 * x + 2 * y : c == 1 ? 180 - 2 * x + y : 60 + x + 3 * y;
}

struct ReducedRun {
  int32_t firstResult = 0;   // result of a refused strip, 0 when none was refused
  std::vector<uint8_t> stream;
  // Owned by the caller, which wraps it in a unique_ptr after the run. It stays null if an
  // assertion ends EncodeReduced early, so the caller tests it before use.
  LayoutImage* thumb = nullptr;
};

// Encodes the picture in strips of the given lines (0 = one call) with the
// reduced output at 1/scale. A strip that ends inside an MCU row before the
// end of the picture must be refused; the rows are then handed over again
// as one MCU row.
void EncodeReduced(const InputLayout& L, LayoutImage& in, int scale, int strip,
                   ReducedRun* run) {
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, in.w, in.h, L.fmt, L.sampling);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  int32_t q = 90, sc = scale, size[2] = {0, 0};
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_QUALITY, &q, 4), 0);
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_SCALE, &sc, 4), 0);
  // The scale has to be set first, since with scaling off this call succeeds but writes nothing.
  // For 4:2:0 the picture of 40 x 48 fills 48 x 48, so at 1/8 the answer is 6 x 6.
  ASSERT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_SCALED_SIZE, size, 8), 0);
  run->thumb = new LayoutImage(L, size[0], size[1], 0);
  uint8_t* tp[3];
  int32_t tpitch[3];
  for (int c = 0; c < 3; ++c) {
    tp[c] = run->thumb->plane(c);
    tpitch[c] = run->thumb->planePitch(c);
  }
  void* pair[2] = {tp, tpitch};
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_THUMBNAIL_BUFFER, pair, sizeof(pair)), 0);
  // Height of an MCU row in lines: 8 without vertical subsampling, 16 with it. After each pass y
  // is a multiple of this or the end of the picture, so y / vsub below is exact.
  const int mh = 8 * L.vsub;
  for (int y = 0; y < in.h;) {
    int n = strip ? std::min(strip, in.h - y) : in.h;
    uint8_t* planes[3];
    int32_t pitches[3];
    for (int c = 0; c < 3; ++c) {
      // Separate chroma buffers have fewer rows and advance by y / vsub. In packed formats all
      // planes address buffer 0 and advance by full picture rows.
      int rows = c && L.chromaBufs ? y / L.vsub : y;
      planes[c] = in.plane(c) + size_t(rows) * in.planePitch(c);
      pitches[c] = in.planePitch(c);
    }
    int32_t first = 0, count = n;
    int32_t r = ozqJpgEncoderScanlines(e, planes, pitches, &first, &count);
    if (n % mh && y + n < in.h) {
      EXPECT_EQ(r, JPG_ERR_INVALID_PARAM) << "strip of " << n << " at " << y;
      if (!run->firstResult) run->firstResult = r;
      n = std::min(mh, in.h - y);
      count = n;
      r = ozqJpgEncoderScanlines(e, planes, pitches, &first, &count);
    }
    ASSERT_EQ(r, 0) << "strip of " << n << " at " << y;
    y += n;
  }
  ASSERT_EQ(ozqJpgEncoderDestroy(e), 0);
  run->stream = s.data;
}

TEST(JpgEncReduced, EveryLayoutWholeAndInStrips) {
  for (const InputLayout& L : kReducedLayouts) {
    // The width of 40 is a multiple of 8 but not of 16, so layouts with horizontal subsampling get
    // a partly filled last MCU column. The height of 48 divides evenly by both MCU heights.
    LayoutImage in(L, 40, 48, 0);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < in.compH(c); ++y)
        for (int x = 0; x < in.compW(c); ++x) *in.at(c, x, y) = uint8_t(SampleAt(c, x, y));
    for (int scale : {1, 2, 4, 8}) {
      std::string what = "format " + std::to_string(L.fmt) + " sampling " +
                         std::to_string(L.sampling) + " at 1/" + std::to_string(scale);
      ReducedRun whole;
      EncodeReduced(L, in, scale, 0, &whole);
      std::unique_ptr<LayoutImage> keep(whole.thumb);
      ASSERT_TRUE(whole.thumb && whole.thumb->guardsIntact()) << what;
      // The reduced picture against the box average of the input, inside
      // the picture.
      const int f = scale;
      double err = 0;
      int n = 0, worst = 0;
      // Takes only blocks that lie wholly inside the component, because the reduced picture is
      // MCU-aligned and may extend into padding that has no input to compare with.
      for (int c = 0; c < 3; ++c)
        for (int y = 0; (y + 1) * f <= in.compH(c); ++y)
          for (int x = 0; (x + 1) * f <= in.compW(c); ++x) {
            int sum = 0;
            for (int dy = 0; dy < f; ++dy)
              for (int dx = 0; dx < f; ++dx) sum += *in.at(c, x * f + dx, y * f + dy);
            // Adding half the divisor rounds the average. At scale 2 the first luma block is 30,
            // 32, 32, 34: the sum is 128 and (128 + 2) / 4 gives 32.
            int d = std::abs(*whole.thumb->at(c, x, y) - (sum + f * f / 2) / (f * f));
            err += d;
            worst = std::max(worst, d);
            ++n;
          }
      // Guards the limits that follow: with no block compared they would pass without testing
      // anything.
      EXPECT_GT(n, 0) << what;
      EXPECT_LE(worst, 4) << what;
      EXPECT_LE(err / n, 1.0) << what;
      // Strips of 1 and 7 end inside an MCU row and meet a refusal, while 16 is a multiple of both
      // MCU heights and must never be refused. In all cases the stream and the reduced picture
      // equal those of the single call.
      for (int strip : {1, 7, 16}) {
        ReducedRun part;
        EncodeReduced(L, in, scale, strip, &part);
        std::unique_ptr<LayoutImage> keepPart(part.thumb);
        ASSERT_TRUE(part.thumb && part.thumb->guardsIntact()) << what << " strips of " << strip;
        EXPECT_EQ(part.firstResult, strip == 16 ? 0 : JPG_ERR_INVALID_PARAM) << what;
        EXPECT_EQ(part.stream, whole.stream) << what << " strips of " << strip;
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(part.thumb->buf[k], whole.thumb->buf[k])
              << what << " strips of " << strip << " buffer " << k;
      }
    }
  }
}

TEST(JpgEncReduced, FormatsWithoutReducedOutputRefuseItsBuffer) {
  Sink s;
  uint8_t plane[64] = {};
  uint8_t* tp[3] = {plane, plane, plane};
  int32_t tpitch[3] = {8, 8, 8};
  void* pair[2] = {tp, tpitch};
  for (uint32_t fmt : {0u, 5u, 6u, 16u, 23u}) {
    JPG_ENCODER_PARAM p = Param(&s, 16, 16, fmt, fmt == 0 ? 4 : 0);
    JPG_ENCODER* e = nullptr;
    ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0) << fmt;
    int32_t sc = 2;
    // The scale itself is accepted for these formats; it is the buffer for the reduced picture
    // that is refused, so a caller learns of the limit before handing over any line.
    ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_SCALE, &sc, 4), 0);
    EXPECT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_THUMBNAIL_BUFFER, pair, sizeof(pair)),
              JPG_ERR_UNSUPPORTED) << fmt;
    ozqJpgEncoderDestroy(e);
  }
}

TEST(JpgEncApi, UnknownHeightEndsWithThePartialStrip) {
  Sink s;
  // A height of zero at creation means that the number of lines is not known yet.
  JPG_ENCODER_PARAM p = Param(&s, 16, 0, JPGENC_FMT_GREY, 4);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  std::vector<uint8_t> pix(16 * 16, 90);
  uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
  int32_t pitches[3] = {16, 0, 0}, first = 0;
  // Eight lines fill an MCU row and leave the picture open. Five lines do not, so they can only be
  // its end, and the full strip offered afterwards is refused.
  for (int32_t n : {8, 5}) {
    int32_t count = n;
    ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &count), 0) << n;
  }
  int32_t count = 8;
  EXPECT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &count), JPG_ERR_INVALID_PARAM);
  ASSERT_EQ(ozqJpgEncoderDestroy(e), 0);
  // The frame header tells the 13 lines given.
  const uint8_t* sof = Segment(s.data, 0xC0);
  ASSERT_NE(sof, nullptr);
  EXPECT_EQ(sof[1] << 8 | sof[2], 13);
}

}  // namespace

TEST(JpgEncColour, FlatColoursConvert) {
  struct Case {
    uint32_t fmt;
    int32_t sampling;
    uint8_t px[3];  // R, G, B or a little-endian RGB565 word
    int want[3];    // Y, Cb, Cr
  } cases[] = {
      {JPGENC_FMT_RGB24, 3, {255, 0, 0}, {76, 85, 255}},
      {JPGENC_FMT_RGB24, 3, {0, 0, 0}, {0, 128, 128}},
      {JPGENC_FMT_RGB24, 3, {255, 255, 255}, {255, 128, 128}},
      {JPGENC_FMT_RGB565, 0, {0xFF, 0xFF, 0}, {250, 128, 128}},
      // 565 red (R = 31): Y = 616 * 31 >> 8, Cb = 128 + (-336 * 31 >> 8),
      // Cr = 128 + 4 * 31.
      {JPGENC_FMT_RGB565, 0, {0x00, 0xF8, 0}, {74, 87, 252}},
  };
  for (const Case& c : cases) {
    const int32_t w = 16, h = 16;
    int bpp = c.fmt == JPGENC_FMT_RGB565 ? 2 : 3;
    std::vector<uint8_t> pix(size_t(w) * h * bpp);
    for (size_t i = 0; i < pix.size(); i += bpp) memcpy(&pix[i], c.px, bpp);
    Sink s;
    JPG_ENCODER_PARAM p = Param(&s, w, h, c.fmt, c.sampling);
    JPG_ENCODER* e = nullptr;
    ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
    // Quality 100 keeps quantisation from hiding the colour conversion, so the decoded samples can
    // be compared exactly. The flat picture has only DC terms, and one sample stands for the whole
    // plane.
    int32_t q = 100, one = 1;
    ozqJpgEncoderSetProp(e, JPGENC_PROP_QUALITY, &q, 4);
    ozqJpgEncoderSetProp(e, JPGENC_PROP_FDCT_MODE, &one, 4);
    uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
    int32_t pitches[3] = {w * bpp, 0, 0}, first = 0, n = h;
    ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
    ASSERT_EQ(ozqJpgEncoderDestroy(e), 0);
    std::vector<uint8_t> out[3];
    // 4:2:0 chroma planes are half size; their first sample is enough here.
    ASSERT_TRUE(DecodePlanes(s.data, w, h, out));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k][0], c.want[k]) << c.fmt << " component " << k;
  }
}

TEST(JpgEncIndex, DecoderSeeksThroughEncoderIndex) {
  // 80 x 24 grey: 10 x 3 MCUs, an entry every 4 MCUs. A decoder that adopts
  // the index decodes MCUs 5-7 of row 2 as the full decoding shows them.
  const int32_t w = 80, h = 24;
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, w, h, JPGENC_FMT_GREY);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  int32_t four = 4;
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_INDEX_INTERVAL, &four, 4), 0);
  std::vector<uint8_t> pix(size_t(w) * h);
  // Mixes the position with a term that changes per row, so neighbouring MCUs differ and decoding
  // from a wrong place would show up in the comparison.
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = uint8_t((i * 37) ^ (i / 80 * 11));
  uint8_t* planes[3] = {pix.data(), nullptr, nullptr};
  int32_t pitches[3] = {w, 0, 0}, first = 0, n = h;
  ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  uint32_t words[2];
  ASSERT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_MCU_INDEX, words, 8), 0);
  std::vector<uint8_t> index(words[0]);
  const uint8_t* ix = nullptr;
  memcpy(&ix, &words[1], sizeof(ix));
  // Copies the index before the encoder is destroyed, since ix points to memory that came from the
  // encoder; the decoder later uses the copy.
  memcpy(index.data(), ix, index.size());
  ASSERT_EQ(ozqJpgEncoderDestroy(e), 0);

  std::vector<uint8_t> full(size_t(w) * h);
  {
    MSTREAM* ms = MStreamOpenFromMemoryBlock(s.data.data(), int32_t(s.data.size()));
    JPG_DECODER_PARAM dp{};
    dp.stream = ms;
    JPG_DECODER* d = nullptr;
    ASSERT_EQ(ozqJpgDecoderCreate(&d, &dp), 0);
    uint8_t* out[3] = {full.data(), nullptr, nullptr};
    int32_t pitch[3] = {w, 0, 0}, f = 0, lines = h;
    ASSERT_EQ(ozqJpgDecoderScanlines(d, out, pitch, &f, &lines), 0);
    ozqJpgDecoderDestroy(d);
    MStreamClose(ms);
  }
  MSTREAM* ms = MStreamOpenFromMemoryBlock(s.data.data(), int32_t(s.data.size()));
  JPG_DECODER_PARAM dp{};
  dp.stream = ms;
  JPG_DECODER* d = nullptr;
  ASSERT_EQ(ozqJpgDecoderCreate(&d, &dp), 0);
  // The size travels as a pointer-sized integer beside the data pointer, so both fit one array of
  // two pointers.
  void* info[2] = {reinterpret_cast<void*>(uintptr_t(index.size())), index.data()};
  ASSERT_EQ(ozqJpgDecoderSetProp(d, JPGDEC_PROP_MCU_INDEX, info, sizeof(info)), 0);
  std::vector<uint8_t> region(24 * 8, 0);
  uint8_t* out[3] = {region.data(), nullptr, nullptr};
  int32_t pitch[3] = {24, 0, 0};
  JPG_PLANES pl{out, pitch};
  // Three MCUs from column 5 of row 2. The index has entries at columns 0, 4 and 8 of a row, so
  // column 5 lies between two entries and the decoding must still deliver exactly the MCU asked
  // for.
  JPG_MCU_REQUEST q{JPG_REQ_PIXELS, 3, 5, 2, &pl};
  ASSERT_EQ(ozqJpgDecoderReadMCUs(d, &q), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x)
      ASSERT_EQ(region[y * 24 + x], full[(16 + y) * w + 40 + x]) << x << "," << y;
  ozqJpgDecoderDestroy(d);
  MStreamClose(ms);
}

TEST(JpgEncIndex, MemoryBudget) {
  // 1600 x 1200 in 4:2:0: 100 x 75 MCUs; a budget of 10,000 bytes fits
  // 10000 / (5 * 2 * 75) = 13 entries per row: interval 100 / 13 = 7,
  // 15 entries per row, 1,125 entries, 16 + 4,500 + 6,750 bytes.
  const int32_t w = 1600, h = 1200;
  Sink s;
  JPG_ENCODER_PARAM p = Param(&s, w, h, JPGENC_FMT_YUV420);
  JPG_ENCODER* e = nullptr;
  ASSERT_EQ(ozqJpgEncoderCreate(&e, &p), 0);
  uint32_t budget = 10000;
  ASSERT_EQ(ozqJpgEncoderSetProp(e, JPGENC_PROP_INDEX_MEMORY, &budget, 4), 0);
  // One strip of 16 luma and 8 chroma rows serves all 75 MCU rows, and both chroma planes share a
  // buffer. The content does not matter, as the index size depends only on the dimensions and the
  // budget.
  std::vector<uint8_t> y(size_t(w) * 16, 90), c(size_t(w / 2) * 8, 128);
  uint8_t* planes[3] = {y.data(), c.data(), c.data()};
  int32_t pitches[3] = {w, w / 2, w / 2};
  for (int32_t row = 0; row < h / 16; ++row) {
    int32_t first = 0, n = 16;
    ASSERT_EQ(ozqJpgEncoderScanlines(e, planes, pitches, &first, &n), 0);
  }
  uint32_t words[2];
  ASSERT_EQ(ozqJpgEncoderGetProp(e, JPGENC_PROP_MCU_INDEX, words, 8), 0);
  // Rounding the interval down to 7 gives 15 entries per row instead of 13, so the total here is
  // 11,266 bytes for a budget of 10,000.
  EXPECT_EQ(words[0], 11266u);
  const uint8_t* ix = nullptr;
  memcpy(&ix, &words[1], sizeof(ix));
  uint32_t hdr[3];
  memcpy(hdr, ix, 12);
  EXPECT_EQ(hdr[1], 7u);
  EXPECT_EQ(hdr[2], 1125u);
  ozqJpgEncoderDestroy(e);
}
