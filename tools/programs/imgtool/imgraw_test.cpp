// The raw-picture layout imgtool's commands share, checked against closed
// forms and against the codec's own line converters, and its file writer:
// a new file beside the target under a unique name, a link at the target
// kept, nothing left behind on failure.
#include "tools/programs/imgtool/imgraw.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/mdconvert.h"

namespace {

TEST(ImgRaw, RowsHoldWhatTheColourPacks) {
  struct Case {
    MCOLORID id;
    int32_t w, h;
    int32_t n;
    int64_t bytes[3], rows[3];
  } cases[] = {
      {MCOLORID_GRAY1, 13, 5, 1, {2}, {5}},  // ceil(13 / 8)
      {MCOLORID_GRAY1, 8, 2, 1, {1}, {2}},
      {MCOLORID_GRAY1, 1, 1, 1, {1}, {1}},
      {MCOLORID_GRAY2, 13, 3, 1, {4}, {3}},  // ceil(26 / 8)
      {MCOLORID_GRAY4, 13, 3, 1, {7}, {3}},  // ceil(52 / 8)
      {MCOLORID_GRAY8, 13, 3, 1, {13}, {3}},
      {MCOLORID_GRAY16, 13, 3, 1, {26}, {3}},
      {MCOLORID_RGB565, 13, 3, 1, {26}, {3}},
      {MCOLORID_YUYV, 13, 3, 1, {28}, {3}},  // whole pairs
      {MCOLORID_I420, 13, 5, 3, {13, 7, 7}, {5, 3, 3}},
      {MCOLORID_NV21, 13, 5, 2, {13, 14}, {5, 3}},
  };
  for (const Case& c : cases) {
    ImgLayout l;
    ASSERT_TRUE(imgLayout(c.id, c.w, c.h, &l)) << std::hex << c.id;
    EXPECT_EQ(l.n, c.n) << std::hex << c.id;
    int64_t total = 0;
    for (int q = 0; q < c.n; ++q) {
      EXPECT_EQ(l.bytes[q], c.bytes[q]) << std::hex << c.id << " plane " << q;
      EXPECT_EQ(l.rows[q], c.rows[q]) << std::hex << c.id << " plane " << q;
      total += c.bytes[q] * c.rows[q];
    }
    EXPECT_EQ(l.total, total) << std::hex << c.id;
  }
  ImgLayout l;
  EXPECT_FALSE(imgLayout(0x90000000, 4, 4, &l));
}

// Grey pixels of 1, 2 and 4 bits packed from the high bit into rows of the
// layout's length read back through the codec's converter to RGB888 as the
// levels they stand for.
TEST(ImgRaw, PackedGreyRowsReadBackThroughTheCodec) {
  std::mt19937 rng(7);
  for (MCOLORID id : {MCOLORID_GRAY1, MCOLORID_GRAY2, MCOLORID_GRAY4}) {
    const int bits = id == MCOLORID_GRAY1 ? 1 : id == MCOLORID_GRAY2 ? 2 : 4;
    for (int32_t w : {1, 7, 13, 16, 37}) {
      const int32_t h = 3;
      ImgLayout l;
      ASSERT_TRUE(imgLayout(id, w, h, &l));
      std::vector<int> level(size_t(w) * h);
      std::vector<uint8_t> raw(size_t(l.total), 0);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int v = int(rng() % (1u << bits));
          level[size_t(y) * w + x] = v;
          const int at = x * bits;
          raw[size_t(y) * l.bytes[0] + at / 8] |= uint8_t(v << (8 - bits - at % 8));
        }
      ASSERT_EQ(raw.size(), size_t(h) * size_t((w * bits + 7) / 8));
      for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> rgb(size_t(w) * 3);
        ASSERT_EQ(MdConvertRGB(raw.data() + size_t(y) * l.bytes[0], rgb.data(), MdUtilsNewColorID2Old(id),
                               MdUtilsNewColorID2Old(MCOLORID_RGB888), w),
                  0);
        for (int32_t x = 0; x < w; ++x) {
          const int v = level[size_t(y) * w + x];
          const int want = bits == 1 ? v * 255 : bits == 2 ? v * 0x55 : v << 4;
          ASSERT_EQ(rgb[3 * x], want) << bits << " bits, " << w << " wide, at " << x << "," << y;
        }
      }
    }
  }
}

std::string scratchDir() {
  char name[] = "/tmp/imgraw-XXXXXX";
  EXPECT_NE(mkdtemp(name), nullptr);
  return name;
}

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void put(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> s;
  DIR* d = opendir(dir.c_str());
  while (struct dirent64* e = d ? readdir64(d) : nullptr)
    if (e->d_name[0] != '.') s.insert(e->d_name);
  if (d) closedir(d);
  return s;
}

// A link at the output stays a link and its file takes the bytes; a file
// at the name a writer of this process might once have taken for its new
// file is neither in the way nor touched; a plain file is replaced; a path
// in no directory fails and makes nothing.
TEST(ImgRaw, TheWriterReplacesTheTargetOnlyWhenComplete) {
  const std::string dir = scratchDir();
  const std::vector<uint8_t> old = {'o', 'l', 'd'}, fresh = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<std::pair<const uint8_t*, size_t>> blocks = {{fresh.data(), 4}, {fresh.data() + 4, 5}};
  const std::string real = dir + "/real.raw", link = dir + "/out.raw", plain = dir + "/plain.raw";
  put(real, old);
  ASSERT_EQ(symlink("real.raw", link.c_str()), 0);
  const std::string planted = link + "." + std::to_string(getpid()) + ".part";
  put(planted, old);
  ASSERT_TRUE(imgWriteFile(link.c_str(), blocks));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(readAll(real), fresh);
  EXPECT_EQ(readAll(planted), old);
  put(plain, old);
  ASSERT_TRUE(imgWriteFile(plain.c_str(), {{fresh.data(), fresh.size()}}));
  EXPECT_EQ(readAll(plain), fresh);
  EXPECT_EQ(names(dir), (std::set<std::string>{"out.raw", "real.raw", "plain.raw", planted.substr(dir.size() + 1)}));
  EXPECT_FALSE(imgWriteFile((dir + "/none/x.raw").c_str(), blocks));
  EXPECT_EQ(names(dir).size(), 4u);
  for (const std::string& n : names(dir)) unlink((dir + "/" + n).c_str());
  rmdir(dir.c_str());
}

}  // namespace
