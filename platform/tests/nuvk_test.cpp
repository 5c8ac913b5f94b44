/*
 * Checks the rectangle, point, path, text and colour helpers by calling them directly and
 * comparing return codes and outputs with hand-worked values. Most tests walk a local table of
 * cases and stream the inputs into the assertion, so a failure names its row. Output variables
 * often start with a junk value, which proves that the helper wrote the result. The fit-in helper
 * also gets a seeded random sweep that checks properties instead of fixed answers. The tests share
 * no state, but within a test the same rectangle or point is often carried from one step to the
 * next.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "platform/nuvk.h"

// Found by argument-dependent lookup: the record lives in the global
// namespace.
bool operator==(const MRECT& a, const MRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Lets the assertion messages show a rectangle as its four edges, both for compared values and
// where a test streams one in.
std::ostream& operator<<(std::ostream& os, const MRECT& r) {
  return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {

TEST(NuvkRect, PointInsideUsesExclusiveRightAndBottom) {
  const MRECT r{0, 0, 10, 10};
  struct Case {
    int32_t x, y;
    MBool in;
  } cases[] = {{0, 0, 1}, {9, 9, 1}, {10, 5, 0}, {5, 10, 0}, {-1, 0, 0}, {0, -1, 0}};
  // Left and top belong to the rectangle, right and bottom do not: with edges 0 and 10, 9 is
  // inside and 10 is outside on either axis.
  for (const Case& c : cases) EXPECT_EQ(NUVK_PtInRect(&r, c.x, c.y), c.in) << c.x << "," << c.y;
  EXPECT_EQ(NUVK_PtInRect(nullptr, 0, 0), 0);
}

TEST(NuvkRect, IntersectionAndUnionTable) {
  struct Case {
    MRECT a, b;
    MRECT inter;
    MBool interNonEmpty;
    // The last row's inputs are inverted: the smallest left is 5 and the largest right is 2, so
    // the union has no area and is expected as all zeros, not as 5,5,2,2.
    MRECT uni;
    MBool uniNonEmpty;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, 1, {0, 0, 20, 20}, 1},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, 0, {0, 0, 20, 10}, 1},
      {{0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 0, 0}, 0, {0, 0, 30, 30}, 1},
      {{-5, -5, 5, 5}, {-2, -8, 2, 8}, {-2, -5, 2, 5}, 1, {-5, -8, 5, 8}, 1},
      // An empty input still counts in the union.
      {{0, 0, 0, 0}, {3, 3, 4, 4}, {0, 0, 0, 0}, 0, {0, 0, 4, 4}, 1},
      {{5, 5, 1, 1}, {6, 6, 2, 2}, {0, 0, 0, 0}, 0, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    // The 9s ensure that an empty intersection is really written as zeros. Rectangles that only
    // touch count as empty: 0..10 and 10..20 give left 10 and right 10.
    MRECT out{9, 9, 9, 9};
    EXPECT_EQ(NUVK_IntersectRect(&out, &c.a, &c.b), c.interNonEmpty) << c.a << c.b;
    EXPECT_EQ(out, c.inter) << c.a << c.b;
    EXPECT_EQ(NUVK_UnionRect(&out, &c.a, &c.b), c.uniNonEmpty) << c.a << c.b;
    EXPECT_EQ(out, c.uni) << c.a << c.b;
  }
  // The result may be one of the inputs.
  MRECT a{0, 0, 10, 10};
  const MRECT b{5, 5, 20, 20};
  // From here on a holds the intersection, not its initial value.
  EXPECT_EQ(NUVK_IntersectRect(&a, &a, &b), 1);
  EXPECT_EQ(a, (MRECT{5, 5, 10, 10}));
  EXPECT_EQ(NUVK_IntersectRect(nullptr, &a, &b), 0);
  EXPECT_EQ(NUVK_UnionRect(&a, nullptr, &b), 0);
}

TEST(NuvkRect, EqualityEmptinessAndSizes) {
  const MRECT r{1, 2, 11, 22};
  // Differs from r in the bottom edge alone, so a comparison that skipped that edge would fail
  // here.
  MRECT same = r, other{1, 2, 11, 23};
  EXPECT_EQ(NUVK_EqualRect(&r, &same), 1);
  EXPECT_EQ(NUVK_EqualRect(&r, &other), 0);
  EXPECT_EQ(NUVK_EqualRect(&r, nullptr), 0);
  EXPECT_EQ(NUVK_GetRectWidth(&r), 10);
  EXPECT_EQ(NUVK_GetRectHeight(&r), 20);
  EXPECT_EQ(NUVK_GetRectWidth(nullptr), 0);
  MPOINT p{};
  NUVK_GetRectSize(&p, &r);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  // p still holds 10,20 from the call above, so a null rectangle has to reset it to zero. The
  // bottom-right helper further down reports -1,-1 for null instead.
  NUVK_GetRectSize(&p, nullptr);
  EXPECT_TRUE(p.x == 0 && p.y == 0);
  NUVK_RectTopLeft(&p, &r);
  EXPECT_TRUE(p.x == 1 && p.y == 2);
  NUVK_RectBottomRight(&p, &r);
  EXPECT_TRUE(p.x == 11 && p.y == 22);
  NUVK_RectBottomRight(&p, nullptr);
  EXPECT_TRUE(p.x == -1 && p.y == -1);
  const MRECT odd{-3, -3, 0, 4};  // arithmetic shift rounds toward -inf
  // Horizontally -3 + 0 = -3 halves to -2, where division would give -1; vertically -3 + 4 = 1
  // halves to 0.
  NUVK_RectCenterPoint(&p, &odd);
  EXPECT_EQ(p.x, -2);
  EXPECT_EQ(p.y, 0);
  // The sum of left and right does not fit in 32 signed bits, so the midpoint must be computed
  // without overflowing.
  const MRECT huge{INT32_MAX - 1, 0, INT32_MAX, 2};
  NUVK_RectCenterPoint(&p, &huge);
  EXPECT_EQ(p.x, INT32_MAX - 1);

  struct EmptyCase {
    MRECT r;
    // Empty means no positive width or height, as in 3..3 or 5..4; null means that all four edges
    // are zero.
    MBool empty, null;
  } cases[] = {{{0, 0, 0, 0}, 1, 1}, {{0, 0, 1, 1}, 0, 0}, {{3, 0, 3, 5}, 1, 0}, {{0, 5, 3, 4}, 1, 0}};
  for (const EmptyCase& c : cases) {
    EXPECT_EQ(NUVK_IsRectEmpty(&c.r), c.empty) << c.r;
    EXPECT_EQ(NUVK_IsRectNull(&c.r), c.null) << c.r;
  }
  EXPECT_EQ(NUVK_IsRectEmpty(nullptr), 1);
  // A null pointer counts as empty but not as a null rectangle, so the two predicates disagree
  // here.
  EXPECT_EQ(NUVK_IsRectNull(nullptr), 0);
}

TEST(NuvkRect, SetOffsetInflateNormalize) {
  MRECT r{};
  EXPECT_EQ(NUVK_SetRect(&r, 1, 2, 3, 4), &r);
  EXPECT_EQ(r, (MRECT{1, 2, 3, 4}));
  NUVK_OffsetRect(&r, 10, -20);
  EXPECT_EQ(r, (MRECT{11, -18, 13, -16}));
  // The four amounts push each edge outward on its own: 11-1, -18-2, 13+3 and -16+4.
  NUVK_InflateRect(&r, 1, 2, 3, 4);
  EXPECT_EQ(r, (MRECT{10, -20, 16, -12}));
  NUVK_SetRect(&r, 9, 8, 1, 2);
  EXPECT_EQ(NUVK_NormalizeRect(&r), &r);
  EXPECT_EQ(r, (MRECT{1, 2, 9, 8}));
  EXPECT_EQ(NUVK_NormalizeRect(nullptr), nullptr);
  NUVK_SetRectEmpty(&r);
  EXPECT_EQ(NUVK_IsRectNull(&r), 1);
  MPOINT p{};
  NUVK_PointSet(&p, 3, 4);
  NUVK_PointOffset(&p, -1, 1);
  EXPECT_EQ(NUVK_PointIsEqual(&p, 2, 5), 1);
  EXPECT_EQ(NUVK_PointIsEqual(&p, 2, 4), 0);
  EXPECT_EQ(NUVK_PointIsEqual(nullptr, 0, 0), 0);
  EXPECT_EQ(NUVK_OffsetRect(nullptr, 1, 1), nullptr);
}

TEST(NuvkFitin, CentresOrScalesIntoTheOuterRectangle) {
  struct Case {
    MRECT outer, in, out;
    // Scale is in thousandths and applies to both axes. In the second row the width allows 500 and
    // the height 666, so 500 wins: 800x600 becomes 400x300, and the spare 100 rows are split into
    // 50 above and below.
    int32_t scale;
  } cases[] = {
      {{0, 0, 400, 300}, {0, 0, 100, 50}, {150, 125, 250, 175}, 1000},
      {{0, 0, 400, 400}, {0, 0, 800, 600}, {0, 50, 400, 350}, 500},
      // Height decides: sx = 1000, sy = 500, t = 400 * 500.
      {{10, 20, 410, 320}, {7, 7, 407, 607}, {110, 20, 310, 320}, 500},
  };
  for (const Case& c : cases) {
    MRECT r = c.in;
    int32_t scale = -1;
    ASSERT_EQ(NUVK_GetFitinSize(&c.outer, &r, &scale), 0);
    EXPECT_EQ(r, c.out) << c.in;
    EXPECT_EQ(scale, c.scale);
  }
  MRECT r{0, 0, 10, 10};
  const MRECT empty{0, 0, 0, 10};
  EXPECT_EQ(NUVK_GetFitinSize(&empty, &r, nullptr), 2);
  EXPECT_EQ(NUVK_GetFitinSize(&r, nullptr, nullptr), 2);
  MRECT emptyIn{5, 5, 5, 9};
  EXPECT_EQ(NUVK_GetFitinSize(&r, &emptyIn, nullptr), 2);
}

TEST(NuvkFitin, PlacedRectangleStaysInsideAndKeepsItsShape) {
  // The fixed seed repeats the same sizes on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const int32_t ow = 1 + static_cast<int32_t>(rng() % 3000), oh = 1 + static_cast<int32_t>(rng() % 3000);
    const int32_t w = 1 + static_cast<int32_t>(rng() % 6000), h = 1 + static_cast<int32_t>(rng() % 6000);
    // An origin away from zero, negative on one axis, catches placement that forgets to add the
    // outer rectangle's corner.
    const MRECT outer{-100, 50, -100 + ow, 50 + oh};
    MRECT r{0, 0, w, h};
    int32_t scale = 0;
    ASSERT_EQ(NUVK_GetFitinSize(&outer, &r, &scale), 0);
    ASSERT_GE(r.left, outer.left);
    ASSERT_GE(r.top, outer.top);
    ASSERT_LE(r.right, outer.right) << w << "x" << h << " in " << ow << "x" << oh;
    ASSERT_LE(r.bottom, outer.bottom) << w << "x" << h << " in " << ow << "x" << oh;
    // The cap at 1.0 reflects that a smaller input is centred, never enlarged.
    const double s = std::min(1.0, std::min(double(ow) / w, double(oh) / h));
    EXPECT_NEAR(scale, 1000 * s, 1.0);
    // One pixel allows for rounding the size; w / 1000 allows for the scale being held in whole
    // thousandths. At w = 6000 that makes 7 pixels.
    EXPECT_NEAR(r.right - r.left, w * s, 1.0 + w / 1000.0);
    EXPECT_NEAR(r.bottom - r.top, h * s, 1.0 + h / 1000.0);
  }
}

TEST(NuvkPath, FileExtension) {
  struct Case {
    const char* path;
    int offset;  // -1: null
  } cases[] = {{"dir.d/file", -1}, {"img.jpg", 3}, {"a/b.c/d.png", 7}, {"name.", 4}, {"dir/", -1},
               {"dir\\x.y", 5},    {".", 0},       {"plain", -1},       {"", -1},     {"c:\\a.b\\c", -1}};
  for (const Case& c : cases) {
    // The result is compared as an address, so it must point at the dot within the given path, not
    // at a copy. A dot before the last slash or backslash does not count.
    const char* got = NUVK_GetFileExt(c.path);
    if (c.offset < 0)
      EXPECT_EQ(got, nullptr) << c.path;
    else
      EXPECT_EQ(got, c.path + c.offset) << c.path;
  }
  EXPECT_EQ(NUVK_GetFileExt(nullptr), nullptr);
}

TEST(NuvkPath, SplitFullPath) {
  struct Case {
    const char *path, *dir, *name, *ext;
  } cases[] = {
      {"/mnt/pic.test.jpg", "/mnt/", "pic.test", ".jpg"},
      {"pic", "", "pic", ""},
      {"pic.jpg", "", "pic", ".jpg"},
      {"a\\b\\c.d", "a\\b\\", "c", ".d"},
      {"/dir.x/file", "/dir.x/", "file", ""},
      {"/mnt/", "/mnt/", "", ""},
  };
  for (const Case& c : cases) {
    char dir[NUVK_MAX_PATH], name[NUVK_MAX_PATH], ext[NUVK_MAX_PATH];
    // The three pieces joined together give back the path: the directory keeps its trailing
    // separator and the extension its dot.
    ASSERT_EQ(NUVK_SplitFullPath(nullptr, c.path, dir, name, ext), 0) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  // Starts non-empty to show that a refused path still leaves an empty name behind.
  char name[NUVK_MAX_PATH] = "junk";
  EXPECT_EQ(NUVK_SplitFullPath(nullptr, "", nullptr, name, nullptr), 2);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(NUVK_SplitFullPath(nullptr, nullptr, nullptr, name, nullptr), 2);
  // A path that does not fit the 256-byte scratch copy is refused.
  const std::string longPath = "/" + std::string(300, 'a') + ".jpg";
  EXPECT_EQ(NUVK_SplitFullPath(nullptr, longPath.c_str(), nullptr, name, nullptr), 2);
  // 255 characters plus the terminator fill the 256 bytes exactly, the longest path accepted.
  const std::string edge(255, 'b');
  ASSERT_EQ(NUVK_SplitFullPath(nullptr, edge.c_str(), nullptr, name, nullptr), 0);
  EXPECT_EQ(std::string(name), edge);
}

TEST(NuvkText, U2Str) {
  struct Case {
    uint32_t value;
    // The length includes the terminator, and digits are dropped from the low end: 123456 with
    // length 4 keeps "123". Length 1 leaves room for the terminator alone.
    int32_t length;
    const char* text;
    int32_t result;
  } cases[] = {{123456, 4, "123", 3},           {123456, 7, "123456", 6}, {123456, 6, "12345", 5},
               {0, 2, "0", 1},                   {0, 1, "", 0},            {4294967295u, 11, "4294967295", 10},
               {4294967295u, 20, "4294967295", 10}};
  for (const Case& c : cases) {
    char buf[32];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(NUVK_U2Str(c.value, buf, c.length), c.result);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(buf[c.result + 1], 'x');  // nothing written past the terminator
  }
  char one = 'x';
  // With length 0 not even a terminator may be written.
  EXPECT_EQ(NUVK_U2Str(5, &one, 0), 0);
  EXPECT_EQ(one, 'x');
  EXPECT_EQ(NUVK_U2Str(5, nullptr, 4), 0);
}

TEST(NuvkText, FormatVersionInfo) {
  struct Case {
    uint32_t major, minor, build;
    const char* text;
    // Also counts the terminator. "1.2.0." needs 7 bytes; below that the call returns 9 and an
    // empty string, while a text that does not fit is just cut. An empty text drops the last dot
    // but still needs 7.
    int32_t length;
    MRESULT result;
    const char* out;
  } cases[] = {
      {1, 2, 0, "01302007", 15, 0, "1.2.0.01302007"},
      {1, 2, 0, "01302007", 14, 0, "1.2.0.0130200"},
      {1, 2, 0, "01302007", 7, 0, "1.2.0."},
      {1, 2, 0, "01302007", 6, 9, ""},
      {1, 2, 0, "01302007", 2, 9, ""},
      {1, 2, 0, "", 7, 0, "1.2.0"},
      {1, 2, 0, "", 6, 9, ""},
      {10, 200, 3000, "x", 64, 0, "10.200.3000.x"},
  };
  for (const Case& c : cases) {
    char buf[64];
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(NUVK_FormatVersionInfo(c.major, c.minor, c.build, c.text, buf, c.length), c.result)
        << c.length;
    EXPECT_STREQ(buf, c.out) << c.length;
    // The byte just past the stated length must be untouched; at length 64 that byte would lie
    // outside buf.
    if (c.length < 64) {
      EXPECT_EQ(buf[c.length], 'z');
    }
  }
  char buf[8];
  EXPECT_EQ(NUVK_FormatVersionInfo(1, 2, 3, nullptr, buf, 8), 2);
  EXPECT_EQ(NUVK_FormatVersionInfo(1, 2, 3, "t", nullptr, 8), 2);
  EXPECT_EQ(NUVK_FormatVersionInfo(1, 2, 3, "t", buf, 0), 2);

  int32_t major = 0, minor = 0, build = 9;
  // Exactly the 14 characters of the version string plus its terminator.
  char v[15];
  EXPECT_EQ(NUVKUTILS_GetVersionInfo(&major, &minor, &build, v, sizeof v), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  EXPECT_EQ(build, 0);
  EXPECT_STREQ(v, "1.2.0.01302007");
  EXPECT_EQ(NUVKUTILS_GetVersionInfo(nullptr, nullptr, nullptr, nullptr, 0), 0);
}

TEST(NuvkColor, DepthAndPixelBytesOfOldIds) {
  struct Case {
    uint32_t oldId;
    int32_t bits, bytes;
  } cases[] = {{5, 16, 2}, {6, 16, 2}, {1, 24, 3}, {2, 24, 3}, {37, 24, 3}, {34, 24, 3},
               {17, 24, 3}, {22, 24, 3}, {25, 24, 3}, {29, 24, 3}, {8, 24, 3}, {15, 24, 3},
               {99, 24, 3}, {0, 24, 3}, {0x15000454, 24, 3}};
  // Only 5 and 6 give 16 bits; the other listed ids, 0 and 0x15000454 included, give 24. Bytes are
  // the bits divided by eight.
  for (const Case& c : cases) {
    EXPECT_EQ(NUVK_GetColorDepth(c.oldId), c.bits) << c.oldId;
    EXPECT_EQ(NUVK_GetPixelBytes(c.oldId), c.bytes) << c.oldId;
  }
}

}  // namespace
