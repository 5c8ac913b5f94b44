// JPEG crop and resize to a byte budget through streams: refusals and their
// codes, the file forms leaving no file behind on failure, the crop's size
// for an odd rectangle, and the budget search's result against its bound.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codec/mdimginfo.h"
#include "codec/mdload.h"
#include "codec/mdresize.h"
#include "codec/tests/jpegfixture.h"

namespace {

std::vector<uint8_t> encode420(int w, int h) {
  return encodePattern(w, h, [](int x, int y, uint8_t* p) {
    p[0] = (uint8_t)(x * 7 + y), p[1] = (uint8_t)((x ^ y) * 3), p[2] = (uint8_t)(y * 5);
  });
}

struct Env : JpegEnv {
  MSTREAM* out = nullptr;
  Env(int w, int h) : JpegEnv(encode420(w, h), true) {
    out = MStreamOpenFromMemoryBlock(nullptr, 4096);
  }
  ~Env() { MStreamClose(out); }
  // Size of the JPEG in out.
  std::vector<int32_t> outSize() {
    int32_t type = 0, size[2] = {0, 0};
    MStreamSeek(out, MSTREAM_SEEK_BEGIN, 0);
    EXPECT_EQ(MdUtilsGetImgInfo(out, &type, size, nullptr), 0);
    EXPECT_EQ(type, (int32_t)MFILEFORMAT_JPEG);
    return {size[0], size[1]};
  }
};

std::string tempPath(const char* name) { return std::string(TARVEX_BINARY_DIR) + "/mdjpgcrop-" + name; }

TEST(MdJpgCrop, OddRectangleKeepsItsSize) {
  Env e(160, 120);
  MRECT r = {1, 1, 101, 101};
  ASSERT_EQ(MdBitmapJpgFileCrop(e.mgr, e.s, 160, 120, &r, MFILEFORMAT_JPEG, e.out), 0);
  EXPECT_EQ(r.right, 101);
  EXPECT_EQ(r.bottom, 101);
  EXPECT_EQ(e.outSize(), (std::vector<int32_t>{100, 100}));
  // Three strips for 40 rows: 16, 16 and 8, none below the rectangle.
  MSTREAM* out2 = MStreamOpenFromMemoryBlock(nullptr, 4096);
  MRECT r2 = {10, 80, 60, 120};
  ASSERT_EQ(MdBitmapJpgFileCrop(e.mgr, e.s, 160, 120, &r2, MFILEFORMAT_JPEG, out2), 0);
  int32_t size[2];
  MStreamSeek(out2, MSTREAM_SEEK_BEGIN, 0);
  EXPECT_EQ(MdUtilsGetImgInfo(out2, nullptr, size, nullptr), 0);
  EXPECT_EQ(size[1], 40);
  MStreamClose(out2);
}

TEST(MdJpgCrop, RefusalsLeaveNoFile) {
  Env e(64, 48);
  MRECT r = {0, 0, 32, 32}, bad = {0, 0, 65, 10};
  EXPECT_EQ(MdBitmapJpgFileCrop(e.mgr, e.s, 64, 48, &bad, MFILEFORMAT_JPEG, e.out), MRC_INVALID_PARAM);
  EXPECT_EQ(MdBitmapJpgFileCrop(e.mgr, e.s, 64, 48, &r, MFILEFORMAT_GIF, e.out), MRC_INVALID_PARAM);
  // No BMP encoder component: 0x80000 filtered to 2.
  EXPECT_EQ(MdBitmapJpgFileCrop(e.mgr, e.s, 64, 48, &r, MFILEFORMAT_BMP, e.out), MRC_INVALID_PARAM);
  std::string src = tempPath("src.jpg"), out = tempPath("out.jpg");
  FILE* f = fopen(src.c_str(), "wb");
  fwrite(e.jpg.data(), 1, e.jpg.size(), f);
  fclose(f);
  unlink(out.c_str());
  EXPECT_EQ(MdBitmapJpgFileCrop2(e.mgr, "/nonexistent/a.jpg", 64, 48, &r, MFILEFORMAT_JPEG, out.c_str()),
            MRC_READ_FAILED);
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  EXPECT_EQ(MdBitmapJpgFileCrop2(e.mgr, src.c_str(), 64, 48, &bad, MFILEFORMAT_JPEG, out.c_str()),
            MRC_INVALID_PARAM);
  EXPECT_NE(access(out.c_str(), F_OK), 0);  // opened, then removed
  EXPECT_EQ(MdFileResize(e.mgr, src.c_str(), 64, 48, 100, out.c_str()), MRC_INVALID_PARAM);
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  ASSERT_EQ(MdFileResize(e.mgr, src.c_str(), 32, 24, 0, out.c_str()), 0);
  EXPECT_EQ(access(out.c_str(), F_OK), 0);
  unlink(out.c_str());
  unlink(src.c_str());
}

TEST(MdResize, BudgetSearchAndRefusals) {
  Env e(96, 64);
  EXPECT_EQ(MdFileResizeStream(e.mgr, e.s, 0, 64, 0, e.out), MRC_INVALID_PARAM);
  EXPECT_EQ(MdFileResizeStream(nullptr, e.s, 96, 64, 0, e.out), MRC_INVALID_PARAM);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 0, 0, 8, 0, 0, 0, 4, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  MSTREAM* ps = MStreamOpenFromMemoryBlock(png.data(), (int32_t)png.size());
  EXPECT_EQ(MdFileResizeStream(e.mgr, ps, 8, 4, 0, e.out), MRC_INVALID_PARAM);
  MStreamClose(ps);
  // Budget 0: one encode at quality 90.
  ASSERT_EQ(MdFileResizeStream(e.mgr, e.s, 96, 64, 0, e.out), 0);
  int32_t q90 = MStreamGetSize(e.out);
  EXPECT_EQ(e.outSize(), (std::vector<int32_t>{96, 64}));
  // A budget between two qualities gives a file within it; a hopeless one
  // gives 2 and writes nothing.
  MSTREAM* fit = MStreamOpenFromMemoryBlock(nullptr, 4096);
  ASSERT_EQ(MdFileResizeStream(e.mgr, e.s, 96, 64, q90 - 1, fit), 0);
  EXPECT_LE(MStreamGetSize(fit), q90 - 1);
  EXPECT_GT(MStreamGetSize(fit), 0);
  MSTREAM* none = MStreamOpenFromMemoryBlock(nullptr, 4096);
  EXPECT_EQ(MdFileResizeStream(e.mgr, e.s, 96, 64, 64, none), MRC_INVALID_PARAM);
  EXPECT_EQ(MStreamGetSize(none), 0);
  // Half size through the IDCT, height not a multiple of 16.
  MSTREAM* half = MStreamOpenFromMemoryBlock(nullptr, 4096);
  ASSERT_EQ(MdFileResizeStream(e.mgr, e.s, 48, 32, q90, half), 0);
  int32_t size[2];
  MStreamSeek(half, MSTREAM_SEEK_BEGIN, 0);
  EXPECT_EQ(MdUtilsGetImgInfo(half, nullptr, size, nullptr), 0);
  EXPECT_EQ(size[0], 48);
  EXPECT_EQ(size[1], 32);
  for (MSTREAM* m : {fit, none, half}) MStreamClose(m);
}

}  // namespace
