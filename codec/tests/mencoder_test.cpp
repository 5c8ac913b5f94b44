// The JPEG encoder component's properties, the strip and band encoders
// against one-pass saves, the encoder object and the BMP writer's files.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "codec/mdbitmapsave.h"
#include "codec/mienc.h"
#include "codec/tests/savetest.h"

namespace {

using savetest::Image;
using savetest::Manager;

// Drives the JPEG encoder at four levels (the bare component, the strip encoder, the two-band
// encoder and the MIEnc object) and checks the headers and tables of the BMP writer. Each encoder
// is created on a memory stream, given its properties, fed rows and destroyed. The joined bands,
// the strips and the MIEnc output must equal, byte for byte, a one-pass save of the same image at
// the same quality, so a change in one path shows up as a difference from the other. The refusal
// tests pin the exact error numbers, which differ between the levels.
constexpr MCOLORID kI420 = MCOLORID_I420 | MCOLORID_RANGE_BT601_FULL;
constexpr MCOLORID kYUYV = MCOLORID_YUYV | MCOLORID_RANGE_BT601_FULL;

// Returns a component that has not been initialised. The caller must destroy it with
// MCodecDestroy, also when MCodecInit refuses.
MCODEC_COMPONENT* encoderComponent(KOMG_HMGR mgr) {
  void* obj = nullptr;
  EXPECT_EQ(KOMG_CreateComponent(mgr, MCODEC_ID_JPEG_ENCODER, &obj), 0);
  return (MCODEC_COMPONENT*)obj;
}

TEST(JpegEncoderComponent, InitTakesOnlyItsColours) {
  Manager m;
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  // These are ids of the old colour numbering. The first six are accepted; 5, 7 and 37 stand for
  // the rest and are refused with 3, not with the 2 that a null parameter gives.
  for (MCOLORID_OLD colour : {8u, 15u, 19u, 20u, 21u, 29u, 5u, 7u, 37u}) {
    MCODEC_COMPONENT* c = encoderComponent(m.mgr);
    MCODEC_ENCODE_PARAM p = {s, 100, 100, colour, {1000, 1000}, {}};
    bool takes = colour == 8 || colour == 15 || (colour >= 19 && colour <= 21) || colour == 29;
    EXPECT_EQ(MCodecInit(c, &p), takes ? 0 : 3) << colour;
    if (takes) {
      // A component is initialised once. Another picture needs a new component, which is why the
      // loop creates one for each colour.
      EXPECT_EQ(MCodecInit(c, &p), 5) << "second Init";
    }
    EXPECT_EQ(MCodecDestroy(c), 0);
  }
  MCODEC_COMPONENT* c = encoderComponent(m.mgr);
  EXPECT_EQ(MCodecInit(c, nullptr), 2);
  uint32_t id = 0;
  EXPECT_EQ(c->ops->GetTypeID(c, &id), 0);
  EXPECT_EQ(id, MCODEC_ID_JPEG_ENCODER);
  int32_t major = 0, minor = 0, build = 0;
  char text[32] = {};
  EXPECT_EQ(c->ops->GetVersionInfo(c, &major, &minor, &build, text, sizeof text), 0);
  // Folds the three numbers into one check: 2 x 100 + 0 x 10 + 2 = 202.
  EXPECT_EQ(major * 100 + minor * 10 + build, 202);
  EXPECT_STREQ(text, "2.0.2.12142026");
  // Before Init a colour it does not take is answered with 4:2:0.
  int32_t colour = 5;
  // colour is both input and output. The call returns 0 even when it replaces the value, so a
  // caller has to read it back before preparing rows.
  EXPECT_EQ(MCodecSetProp(c, MCODEC_PROP_ENC_INPUT_COLOR, &colour, 4), 0);
  EXPECT_EQ(colour, 15);
  colour = 20;
  EXPECT_EQ(MCodecSetProp(c, MCODEC_PROP_ENC_INPUT_COLOR, &colour, 4), 0);
  EXPECT_EQ(colour, 20);
  EXPECT_EQ(MCodecDestroy(c), 0);
  // Creating, initialising and destroying components without encoding a row leaves the stream
  // empty.
  EXPECT_EQ(MStreamGetSize(s), 0);
  MStreamClose(s);
}

TEST(JpegEncoderComponent, PropertyTable) {
  Manager m;
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MCODEC_COMPONENT* c = encoderComponent(m.mgr);
  MCODEC_ENCODE_PARAM p = {s, 64, 48, 15, {1000, 1000}, {}};
  ASSERT_EQ(MCodecInit(c, &p), 0);
  // The same buffer is passed for each row of the table. Only the quality with 4 bytes is
  // accepted, and it takes the 90.
  int32_t v[2] = {90, 0};
  struct Case {
    uint32_t id;
    int32_t size;
    // The code expected from MCodecSetProp. A wrong size is answered with 2 or 3 depending on the
    // property, and an unknown id with 2, so callers cannot read one meaning into either number.
    MRESULT set;
  } sets[] = {
      {MCODEC_PROP_JPEG_QUALITY, 2, 2},   {MCODEC_PROP_JPEG_QUALITY, 4, 0},
      {MCODEC_PROP_BAND_MODE, 2, 3},      {MCODEC_PROP_ENC_VALUE_PAIR, 4, 3},
      {MCODEC_PROP_INDEX_INTERVAL, 2, 3}, {MCODEC_PROP_INDEX_MEMORY, 8, 3},
      {MCODEC_PROP_ENC_SCALE, 2, 2},      {MCODEC_PROP_ENC_INPUT_PLANES, 4, 2},
      {MCODEC_PROP_ENC_8193, 4, 3},       {MCODEC_PROP_ENC_SCALED_SIZE, 8, 3},
      {12345, 4, 2},
  };
  for (const Case& k : sets) EXPECT_EQ(MCodecSetProp(c, k.id, v, k.size), k.set) << k.id << "/" << k.size;
  EXPECT_EQ(MCodecSetProp(c, MCODEC_PROP_JPEG_QUALITY, nullptr, 4), 2);
  int32_t pair[2] = {1000, 7};
  // The pair needs all 8 bytes; the same property with 4 bytes was refused in the table above.
  EXPECT_EQ(MCodecSetProp(c, MCODEC_PROP_ENC_VALUE_PAIR, pair, 8), 0);
  int32_t out[2] = {0, 0};
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_ENC_VALUE_PAIR, out, 8), 0);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_IMAGE_SIZE, out, 8), 0);
  EXPECT_EQ(out[0], 64);
  EXPECT_EQ(out[1], 48);
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_CAPABILITY, out, 4), 0);
  EXPECT_EQ(out[0], 4);
  // These cannot be read back and give 3. That includes the quality, although setting it succeeded
  // above, so a caller that needs the value has to remember it.
  for (uint32_t id : std::initializer_list<uint32_t>{MCODEC_PROP_ENC_8193, MCODEC_PROP_ENC_INPUT_COLOR,
                                                    MCODEC_PROP_JPEG_QUALITY, MCODEC_PROP_JPEG_HEADER})
    EXPECT_EQ(MCodecGetProp(c, id, out, 4), 3) << id;
  // The image size is two integers, so a buffer of 4 bytes is refused with 2.
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_IMAGE_SIZE, out, 4), 2);
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_ENC_SCALED_SIZE, out, 4), 2);
  EXPECT_EQ(MCodecGetProp(c, 777, out, 4), 2);
  // No index unless an interval was set: the library's own code.
  void* index = nullptr;
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_MCU_INDEX, &index, 4), 0x8040);
  EXPECT_EQ(MCodecDestroy(c), 0);
  MStreamClose(s);
}

TEST(JpegEncoderComponent, IndexBuiltWhileEncoding) {
  Manager m;
  Image img(kI420, 64, 32);
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MCODEC_COMPONENT* c = encoderComponent(m.mgr);
  MCODEC_ENCODE_PARAM p = {s, 64, 32, 15, {1000, 1000}, {}};
  ASSERT_EQ(MCodecInit(c, &p), 0);
  int32_t one = 1;
  // The interval has to be set before the first rows, because the index is collected while they
  // are encoded.
  ASSERT_EQ(MCodecSetProp(c, MCODEC_PROP_INDEX_INTERVAL, &one, 4), 0);
  int32_t lines = 32;
  ASSERT_EQ(c->ops->EncScanlines(c, img.bmp.plane, img.bmp.pitch, &lines), 0);
  void* index = nullptr;
  int32_t size = 0;
  // The index is fetched while the component is alive, and the test does not free the pointer. The
  // size passed is that of the pointer, not of the index.
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_MCU_INDEX, &index, sizeof index), 0);
  EXPECT_EQ(MCodecGetProp(c, MCODEC_PROP_MCU_INDEX_SIZE, &size, 4), 0);
  EXPECT_NE(index, nullptr);
  // 4 x 2 MCUs of 4:2:0, one entry each: 16 bytes of head, 4 bytes of
  // position and 3 DC predictors of 2 bytes per entry.
  EXPECT_EQ(size, 16 + 8 * (4 + 3 * 2));
  EXPECT_EQ(MCodecDestroy(c), 0);
  MStreamClose(s);
}

// Encodes bmp in strips of the given height and makes one call more than the picture needs, so
// that results ends with the answer to a strip after the last row. Returns the finished file, read
// after the encoder is destroyed.
std::vector<uint8_t> stripSave(KOMG_HMGR mgr, const MBITMAP& bmp, int32_t rows,
                               std::vector<MRESULT>* results) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MDENCODER_SIZE size = {bmp.width, bmp.height};
  MDENCODER* e = nullptr;
  EXPECT_EQ(MdEncoder_Create(mgr, s, MFILEFORMAT_JPEG, &size, bmp.colorID, &e), 0);
  int32_t hs = 1, vs = 1;
  MdUtilsFormatColorID(bmp.colorID, &hs, &vs, nullptr, nullptr);
  // With 50 rows in strips of 16, y takes 0, 16, 32, 48 and 64, which makes five calls.
  for (int32_t y = 0; y < bmp.height + rows; y += rows) {
    MBITMAP part = bmp;
    // The height stays at the full strip even for the last one, where fewer rows are left. At y =
    // 48 only 2 rows of the picture remain, and the encoder has to stop there by itself.
    part.height = rows;
    // The extra call points back at row 0, so its plane pointers stay inside the image.
    int32_t at = y < bmp.height ? y : 0;
    part.plane[0] += (size_t)bmp.pitch[0] * at;
    for (int q = 1; q < 3; ++q)
      if (part.plane[q]) part.plane[q] += (size_t)bmp.pitch[q] * (at / vs);
    results->push_back(MdEncoder_Scanlines(e, &part));
  }
  EXPECT_EQ(MdEncoder_Destroy(e), 0);
  std::vector<uint8_t> v = savetest::drain(s);
  MStreamClose(s);
  return v;
}

TEST(StripEncoder, StripsOfSixteenRowsMakeTheOnePassFile) {
  Manager m;
  for (MCOLORID colour : {kI420, kYUYV}) {
    Image img(colour, 70, 50);
    std::vector<MRESULT> rc;
    std::vector<uint8_t> strips = stripSave(m.mgr, img.bmp, 16, &rc);
    // Three strips of 16, a fourth that takes the last 2 rows, then refused.
    EXPECT_EQ(rc, std::vector<MRESULT>({0, 0, 0, 0, 2}));
    // MdEncoder_Create takes no quality, so matching a save at 85 also pins the strip encoder's
    // default.
    EXPECT_EQ(strips, savetest::saveEx(m.mgr, img.bmp, 85));
  }
}

TEST(StripEncoder, Refusals) {
  Manager m;
  Image img(kI420, 32, 50);
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MDENCODER_SIZE size = {32, 50};
  MDENCODER* e = nullptr;
  // A known format that the strip encoder does not write gives 3, while the format 0 in the next
  // call gives 2.
  EXPECT_EQ(MdEncoder_Create(m.mgr, s, MFILEFORMAT_BMP, &size, kI420, &e), 3);
  EXPECT_EQ(MdEncoder_Create(m.mgr, s, 0, &size, kI420, &e), 2);
  EXPECT_EQ(MdEncoder_Create(m.mgr, s, MFILEFORMAT_JPEG, nullptr, kI420, &e), 2);
  EXPECT_EQ(MdEncoder_Create(nullptr, s, MFILEFORMAT_JPEG, &size, kI420, &e), 2);
  MDENCODER_SIZE none = {0, 50};
  // A non-null marker, so that the check below proves that the refused create clears e.
  e = (MDENCODER*)&none;
  EXPECT_EQ(MdEncoder_Create(m.mgr, s, MFILEFORMAT_JPEG, &none, kI420, &e), 2);
  EXPECT_EQ(e, nullptr);
  ASSERT_EQ(MdEncoder_Create(m.mgr, s, MFILEFORMAT_JPEG, &size, kI420, &e), 0);
  MBITMAP part = img.bmp;
  // 50 rows are still to come, so a strip of 10 would end inside a row of 16-line MCUs.
  part.height = 10;
  EXPECT_EQ(MdEncoder_Scanlines(e, &part), 3);  // not the last strip
  // Each refusal below has a single cause: the height is valid again here, and the width is
  // restored before the colour is changed. The encoder survives them all and is destroyed
  // normally.
  part.height = 16;
  part.width = 30;
  EXPECT_EQ(MdEncoder_Scanlines(e, &part), 2);
  part.width = 32;
  part.colorID = kYUYV;
  EXPECT_EQ(MdEncoder_Scanlines(e, &part), 2);
  EXPECT_EQ(MdEncoder_Scanlines(nullptr, &part), 2);
  EXPECT_EQ(MdEncoder_Destroy(e), 0);
  EXPECT_EQ(MdEncoder_Destroy(nullptr), 2);
  MStreamClose(s);
}

// Encodes the picture as two bands, each into its own stream, and joins them into one file. The
// bands are encoded one after the other here. rows is the height of the first band and has to fall
// on an MCU row boundary.
std::vector<uint8_t> bandSave(KOMG_HMGR mgr, const MBITMAP& bmp, int32_t rows, int32_t quality) {
  MDMT_ENCODER* e = nullptr;
  EXPECT_EQ(MdMultiThread_CreateEncoder(bmp.width, bmp.height, MFILEFORMAT_JPEG, quality, &e), 0);
  MSTREAM* band[2] = {MStreamOpenFromMemoryBlock(nullptr, 0), MStreamOpenFromMemoryBlock(nullptr, 0)};
  MSTREAM* out = MStreamOpenFromMemoryBlock(nullptr, 0);
  // The second band takes whatever is left: 75 rows split at 48 give bands of 48 and 27.
  int32_t first[2] = {0, rows}, count[2] = {rows, bmp.height - rows};
  MBITMAP b = bmp;
  for (int i = 0; i < 2; ++i) {
    int32_t want = count[i];
    // The whole bitmap is passed for each band, and first and count select the rows. count is
    // passed by address, so the check after the call makes sure that the number asked for was
    // kept.
    EXPECT_EQ(MdMultiThread_Encode(mgr, e, band[i], &b, &first[i], &count[i]), 0);
    EXPECT_EQ(count[i], want);
  }
  EXPECT_EQ(MdMultiThread_AttachStream(e, out, band[0], band[1]), 0);
  std::vector<uint8_t> v = savetest::drain(out);
  for (MSTREAM* x : {band[0], band[1], out}) MStreamClose(x);
  EXPECT_EQ(MdMultiThread_DestoryEncoder(e), 0);
  return v;
}

TEST(BandEncoder, JoinedBandsMakeTheOnePassFile) {
  Manager m;
  // The splits include widths and heights that are not multiples of 16, a second band of a single
  // row (17 rows split at 16), a low and a high quality, and an RGB source.
  struct Case {
    MCOLORID colour;
    int32_t w, h, rows, quality;
  } cases[] = {{kI420, 101, 75, 48, 90}, {kI420, 64, 64, 16, 3},  {kI420, 33, 40, 32, 75},
               {kYUYV, 80, 45, 32, 90},  {kYUYV, 16, 17, 16, 50}, {MCOLORID_RGBA8888, 90, 70, 32, 90}};
  for (const Case& c : cases) {
    Image img(c.colour, c.w, c.h);
    EXPECT_EQ(bandSave(m.mgr, img.bmp, c.rows, c.quality), savetest::saveEx(m.mgr, img.bmp, c.quality))
        << std::hex << c.colour << std::dec << " " << c.w << "x" << c.h << " at " << c.rows;
  }
}

TEST(BandEncoder, CreationAndJoinRefusals) {
  Manager m;
  MDMT_ENCODER* e = nullptr;
  EXPECT_EQ(MdMultiThread_CreateEncoder(16, 16, MFILEFORMAT_BMP, 90, &e), 2);
  // 0 to 100 is the accepted range, so 101 and -1 are the nearest values outside it.
  EXPECT_EQ(MdMultiThread_CreateEncoder(16, 16, MFILEFORMAT_JPEG, 101, &e), 2);
  EXPECT_EQ(MdMultiThread_CreateEncoder(16, 16, MFILEFORMAT_JPEG, -1, &e), 2);
  EXPECT_EQ(MdMultiThread_CreateEncoder(16, 16, MFILEFORMAT_JPEG, 90, nullptr), 2);
  ASSERT_EQ(MdMultiThread_CreateEncoder(48, 40, MFILEFORMAT_JPEG, 0, &e), 0);
  // Quality 0 is accepted but raised to 3, so the encoder never holds the 0 it was given.
  EXPECT_EQ(e->quality, 3);
  Image img(kI420, 48, 40);
  MSTREAM* band = MStreamOpenFromMemoryBlock(nullptr, 0);
  MSTREAM* out = MStreamOpenFromMemoryBlock(nullptr, 0);
  // first must be a multiple of 16 for this 4:2:0 picture. The second attempt starts at 32, where
  // 32 + 16 = 48 passes the 40 rows there are.
  int32_t first = 8, count = 16;
  EXPECT_EQ(MdMultiThread_Encode(m.mgr, e, band, &img.bmp, &first, &count), 2);  // inside an MCU row
  first = 32;
  EXPECT_EQ(MdMultiThread_Encode(m.mgr, e, band, &img.bmp, &first, &count), 2);  // past the bottom
  first = 0;
  EXPECT_EQ(MdMultiThread_Encode(m.mgr, e, band, nullptr, &first, &count), 2);
  // The calls above were all refused, so band is still empty and there is nothing to join.
  EXPECT_EQ(MdMultiThread_AttachStream(e, out, band, nullptr), 2);  // empty band
  ASSERT_EQ(MdMultiThread_Encode(m.mgr, e, band, &img.bmp, &first, &count), 0);
  // A single band is copied as it is.
  EXPECT_EQ(MdMultiThread_AttachStream(e, out, band, nullptr), 0);
  EXPECT_EQ(savetest::drain(out), savetest::drain(band));
  // A second band without its trailer: nothing is written.
  MSTREAM* plain = MStreamOpenFromMemoryBlock(nullptr, 0);
  // An ordinary complete JPEG, which lacks what MdMultiThread_Encode adds for joining.
  ASSERT_EQ(MdBitmapSave(m.mgr, plain, MFILEFORMAT_JPEG, &img.bmp), 0);
  MSTREAM* out2 = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MdMultiThread_AttachStream(e, out2, band, plain), 0x1007);
  // The stream is refused in the first place as well as in the second. out2 is shared by both
  // calls and must stay empty after them.
  EXPECT_EQ(MdMultiThread_AttachStream(e, out2, plain, band), 0x1007);
  EXPECT_EQ(MStreamGetSize(out2), 0);
  for (MSTREAM* x : {band, out, plain, out2}) MStreamClose(x);
  EXPECT_EQ(MdMultiThread_DestoryEncoder(e), 0);
  EXPECT_EQ(MdMultiThread_DestoryEncoder(nullptr), 2);
}

TEST(MIEnc, QualityColourAndRefusals) {
  Manager m;
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MIENC* e = nullptr;
  EXPECT_EQ(MIEnc_CreateEx(m.mgr, s, MFILEFORMAT_JPEG, 16, 16, kI420, nullptr, &e), 3);
  // This level returns the raw 0x80000 for a format without an encoder component, where format 0
  // gives 3 and a width of 0 gives 2.
  EXPECT_EQ(MIEnc_Create(m.mgr, s, MFILEFORMAT_GIF, 16, 16, kI420, &e), 0x80000);
  EXPECT_EQ(MIEnc_Create(m.mgr, s, 0, 16, 16, kI420, &e), 3);
  EXPECT_EQ(MIEnc_Create(m.mgr, s, MFILEFORMAT_JPEG, 0, 16, kI420, &e), 2);
  EXPECT_EQ(e, nullptr);
  ASSERT_EQ(MIEnc_Create(m.mgr, s, MFILEFORMAT_JPEG, 40, 30, kI420, &e), 0);
  int32_t v = 0;
  EXPECT_EQ(MIEnc_GetProp(e, MCODEC_PROP_JPEG_QUALITY, &v, 4), 0);
  // 85 is the default that is reported before a quality has been set.
  EXPECT_EQ(v, 85);
  EXPECT_EQ(MIEnc_GetProp(e, MCODEC_PROP_JPEG_QUALITY, &v, 2), 2);
  EXPECT_EQ(MIEnc_GetProp(e, MCODEC_PROP_NATIVE_COLOR, &v, 4), 0);
  EXPECT_EQ((MCOLORID)v, kI420);
  // This is none of the colour range values, so it is refused, and the range stays as it was until
  // the next call.
  v = 0x1234;
  EXPECT_EQ(MIEnc_SetProp(e, MCODEC_PROP_COLOR_RANGE, &v, 4), 2);
  v = MCOLORID_RANGE_BT709_FULL;
  EXPECT_EQ(MIEnc_SetProp(e, MCODEC_PROP_COLOR_RANGE, &v, 4), 0);
  EXPECT_EQ(MIEnc_GetProp(e, MCODEC_PROP_NATIVE_COLOR, &v, 4), 0);
  // Setting the range replaces only the range part of the colour; the I420 format stays.
  EXPECT_EQ((MCOLORID)v, MCOLORID_I420 | MCOLORID_RANGE_BT709_FULL);
  EXPECT_EQ(MIEnc_SetProp(e, MCODEC_PROP_JPEG_HEADER, &v, 0), 2);
  EXPECT_EQ(MIEnc_SetProp(e, MCODEC_PROP_JPEG_QUALITY, nullptr, 4), 2);
  int32_t size[2] = {0, 0};
  EXPECT_EQ(MIEnc_GetProp(e, MCODEC_PROP_IMAGE_SIZE, size, 8), 0);
  // Packs both sides into one number: 40 x 1000 + 30 = 40030.
  EXPECT_EQ(size[0] * 1000 + size[1], 40030);
  EXPECT_EQ(MIEnc_Destroy(e), 0);
  EXPECT_EQ(MIEnc_Destroy(nullptr), 2);
  EXPECT_EQ(MStreamGetSize(s), 0);
  MStreamClose(s);
}

// Encodes img through MIEnc created for kI420, with the given line colour
// and quality (0: never set).
std::vector<uint8_t> miencSave(KOMG_HMGR mgr, Image& img, int32_t quality) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MIENC* e = nullptr;
  EXPECT_EQ(MIEnc_Create(mgr, s, MFILEFORMAT_JPEG, img.bmp.width, img.bmp.height, kI420, &e), 0);
  MCOLORID colour = img.bmp.colorID;
  // Tells the encoder the colour of the incoming rows, which may differ from the kI420 it was
  // created for. The variable is passed by address, and the check after it makes sure that the
  // colour was not exchanged for another one.
  EXPECT_EQ(MIEnc_SetProp(e, MCODEC_PROP_OUTPUT_COLOR, &colour, 4), 0);
  EXPECT_EQ(MdUtilsNewColorID2Old(colour), MdUtilsNewColorID2Old(img.bmp.colorID));
  if (quality) {
    EXPECT_EQ(MIEnc_SetProp(e, MCODEC_PROP_JPEG_QUALITY, &quality, 4), 0);
  }
  // Read back in both cases, so the default is checked when no quality was set.
  int32_t q = 0;
  EXPECT_EQ(MIEnc_GetProp(e, MCODEC_PROP_JPEG_QUALITY, &q, 4), 0);
  EXPECT_EQ(q, quality ? quality : 85);
  // The whole picture goes in with one call.
  int32_t lines = img.bmp.height;
  EXPECT_EQ(MIEnc_Scanlines(e, img.bmp.plane, img.bmp.pitch, &lines), 0);
  EXPECT_EQ(MIEnc_Destroy(e), 0);
  std::vector<uint8_t> v = savetest::drain(s);
  MStreamClose(s);
  return v;
}

TEST(MIEnc, LinesOfAnotherColourAreConverted) {
  Manager m;
  // RGB565 lines into an encoder made for 4:2:0: the same file as saving
  // the RGB565 bitmap with a 4:2:0 file colour.
  Image rgb(MCOLORID_RGB565, 50, 37);
  std::vector<uint8_t> j = miencSave(m.mgr, rgb, 0);
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_EQ(MdBitmapSaveEx(m.mgr, s, MFILEFORMAT_JPEG, &rgb.bmp, 85, kI420), 0);
  EXPECT_EQ(j, savetest::drain(s));
  MStreamClose(s);
  // The quality it reports is the one it encodes with.
  Image yuv(kI420, 50, 37);
  EXPECT_EQ(miencSave(m.mgr, yuv, 0), savetest::saveEx(m.mgr, yuv.bmp, 85));
  EXPECT_EQ(miencSave(m.mgr, yuv, 60), savetest::saveEx(m.mgr, yuv.bmp, 60));
}

// Reads four bytes with the lowest first, as BMP headers store them. The top byte is cast before
// the shift because 0x80 << 24 does not fit in an int; the other three shifts do.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

TEST(MdUtilsSaveAsBmp, HeadersMasksAndTables) {
  // data is the stride, rounded up to 4 bytes, times the height: 7 pixels of 24 bits are 21 bytes,
  // stored as 24, and 3 rows make 72. offset is the 54 bytes of headers plus what precedes the
  // pixels: 16 bytes of masks at 16 bits (70), 256 entries of 4 bytes at 8 bits (1078) and two
  // entries at 1 bit (62).
  struct Case {
    int32_t w, h, bits;
    uint32_t data, offset, compression;
  } cases[] = {{3, 2, 16, 16, 70, 3}, {5, 1, 8, 8, 1078, 0}, {7, 3, 24, 72, 54, 0},
               {9, 2, 1, 8, 62, 0},   {2, 2, 32, 16, 54, 0}};
  std::vector<uint8_t> pixels(256, 0x5A);
  for (const Case& c : cases) {
    std::string path = savetest::tempPath("h.bmp");
    // Here 1 means success and 0 failure, the reverse of the MRESULT functions in the other tests.
    ASSERT_EQ(MdUtilsSaveAsBmp(path.c_str(), pixels.data(), c.w, c.h, c.bits), 1);
    std::vector<uint8_t> b = savetest::readFile(path);
    // The file ends exactly with the pixel data, and the size field in the header must give the
    // same total.
    ASSERT_EQ(b.size(), c.data + c.offset) << c.bits;
    EXPECT_EQ(b[0] | b[1] << 8, 0x4D42);
    EXPECT_EQ(le32(b, 2), b.size());
    EXPECT_EQ(le32(b, 10), c.offset);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), (uint32_t)c.w);
    EXPECT_EQ(le32(b, 22), (uint32_t)c.h);
    EXPECT_EQ(b[26] | b[27] << 8, 1);
    EXPECT_EQ(b[28] | b[29] << 8, c.bits);
    // 16 bits uses compression 3, which says that the channel masks follow the header; the other
    // depths use 0.
    EXPECT_EQ(le32(b, 30), c.compression);
    EXPECT_EQ(b[c.offset], 0x5A);
    if (c.bits == 16) {
      EXPECT_EQ(le32(b, 54), 0xF800u);
      EXPECT_EQ(le32(b, 58), 0x07E0u);
      EXPECT_EQ(le32(b, 62), 0x001Fu);
      EXPECT_EQ(le32(b, 66), 0u);
    }
    if (c.bits == 8) {
      // The 8-bit table is a grey ramp: entry 200 has 200 = 0xC8 in blue, green and red, and 0 in
      // the fourth byte.
      EXPECT_EQ(le32(b, 54 + 4 * 200), 0x00C8C8C8u);
    }
    if (c.bits == 1) {
      // With 1 bit, a 0 is black and a 1 is white.
      EXPECT_EQ(le32(b, 54), 0u);
      EXPECT_EQ(le32(b, 58), 0x00FFFFFFu);
    }
  }
}

TEST(MdUtilsSaveAsBmp, RefusalsLeaveNoFile) {
  std::vector<uint8_t> pixels(64, 0);
  std::string path = savetest::tempPath("r.bmp");
  // A file left by an earlier run would make the last check fail, so it is removed first.
  unlink(path.c_str());
  EXPECT_EQ(MdUtilsSaveAsBmp(savetest::tempPath("none/x.bmp").c_str(), pixels.data(), 4, 4, 8), 0);
  EXPECT_EQ(MdUtilsSaveAsBmp(path.c_str(), nullptr, 4, 4, 8), 0);
  EXPECT_EQ(MdUtilsSaveAsBmp(path.c_str(), pixels.data(), 0, 4, 8), 0);
  EXPECT_EQ(MdUtilsSaveAsBmp(path.c_str(), pixels.data(), 4, 0, 8), 0);
  EXPECT_EQ(MdUtilsSaveAsBmp(path.c_str(), pixels.data(), 4, 4, 4), 0);  // 4 bits: no table
  // Width times bits passes 32 bits here. The size has to be refused before a pixel is read, as
  // the buffer holds only 64 bytes.
  EXPECT_EQ(MdUtilsSaveAsBmp(path.c_str(), pixels.data(), 0x7FFFFFFF, 0x7FFFFFFF, 24), 0);
  EXPECT_EQ(MdUtilsSaveAsBmp(nullptr, pixels.data(), 4, 4, 8), 0);
  // Covers each call above that was given this path: none of them may leave even an empty file.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
