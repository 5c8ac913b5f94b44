// 8-bit and 16-bit strings, conversions and their buffer limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mstring.h"

namespace {

// Pins down return values and exact output of the string functions, chiefly at the point where a
// result just fits or just fails to. The two W helpers build zero-terminated 16-bit input, one
// from raw units and one from the bytes of a C string. Guard values are laid down before many
// calls so that a write past the expected end shows, and several buffers are sized exactly so that
// a sanitizer build catches overruns. The tests share no buffers, but inside a test later checks
// often rely on what an earlier call left behind.
std::vector<MWChar> W(std::initializer_list<MWChar> units) {
  std::vector<MWChar> v(units);
  v.push_back(0);
  return v;
}

// The cast through uint8_t keeps bytes from 0x80 up from being sign-extended where char is signed:
// \xE9 becomes 0x00E9, not 0xFFE9.
std::vector<MWChar> W(const char* s) {
  std::vector<MWChar> v;
  for (; *s; ++s) v.push_back(static_cast<uint8_t>(*s));
  v.push_back(0);
  return v;
}

// Compare it through a uint8_t cast: as a signed char the byte reads as -91 and would not equal
// 0xA5.
constexpr uint8_t kGuard = 0xA5;

TEST(Strings, SystemWrappers) {
  char buf[32];
  EXPECT_EQ(MSCsLen("hello"), 5);
  EXPECT_EQ(MSCsCpy(buf, "abc"), buf);
  EXPECT_EQ(MSCsCat(buf, "DEF"), buf);
  EXPECT_STREQ(buf, "abcDEF");
  EXPECT_EQ(MSCsICmp(buf, "ABCdef"), 0);
  EXPECT_EQ(MSCsNICmp(buf, "ABCxx", 3), 0);
  EXPECT_LT(MSCsCmp("abc", "abd"), 0);
  EXPECT_EQ(MSCsNCmp("abcX", "abcY", 3), 0);
  // A negative count compares nothing; taken as a huge unsigned count it would reach X against Y
  // and give a non-zero result.
  EXPECT_EQ(MSCsNCmp("abcX", "abcY", -1), 0);
  EXPECT_EQ(MSCsChr(buf, 'c'), buf + 2);
  const char* path = "a/b/c";
  EXPECT_EQ(MSCsRChr(path, '/'), path + 3);
  EXPECT_EQ(MSCsStr(path, "b/"), path + 2);
  EXPECT_EQ(MSCsStr(path, "zz"), nullptr);
  memset(buf, 'x', sizeof buf);
  MSCsNCpy(buf, "ab", 4);
  EXPECT_EQ(buf[3], 0);  // padded with zeros
  EXPECT_EQ(buf[4], 'x');
  char* end = nullptr;
  // Parsing stops at the space, and end is left there: ff is 15 * 16 + 15 = 255.
  EXPECT_EQ(MSCsToUL("ff zz", &end, 16), 255u);
  EXPECT_STREQ(end, " zz");
  EXPECT_EQ(MStoi("-42"), -42);
  EXPECT_EQ(MStol("123456"), 123456);
  // The value lies outside the 32-bit range, so a result cut to 32 bits would fail here.
  EXPECT_EQ(MStoi64("-9000000000"), -9000000000LL);
}

TEST(Strings, BoundedFormatting) {
  char buf[12];
  memset(buf, kGuard, sizeof buf);
  EXPECT_EQ(MSSnprintf(buf, 8, "%s-%d", "ab", 42), 5);
  EXPECT_STREQ(buf, "ab-42");
  memset(buf, kGuard, sizeof buf);
  // The full text has 14 characters, while 8 bytes hold 7 and the terminator. The result is -1,
  // not the needed length that the standard snprintf returns.
  EXPECT_EQ(MSSnprintf(buf, 8, "%s%cvmm_%d.tmp", "/d", '/', 123), -1);  // does not fit
  EXPECT_STREQ(buf, "/d/vmm_");  // cut and terminated inside the 8 bytes
  for (int i = 8; i < 12; ++i) EXPECT_EQ(static_cast<uint8_t>(buf[i]), kGuard);
  EXPECT_EQ(MSSnprintf(buf, 8, "%s", "1234567"), 7);  // exactly fits
  EXPECT_EQ(MSSnprintf(buf, 0, "x"), -1);
  EXPECT_EQ(MSSnprintf(nullptr, 8, "x"), -1);
  EXPECT_EQ(MSSnprintf(buf, 8, nullptr), -1);
  // The buffer last held 1234567, so this shows that old text does not survive the refused calls.
  EXPECT_EQ(buf[0], 0);
}

TEST(WideStrings, LengthCopyCatSearch) {
  EXPECT_EQ(MWCsLen(nullptr), 0);
  // The temporary vector lives until the end of the full expression, so its data() stays valid
  // during the call.
  EXPECT_EQ(MWCsLen(W("").data()), 0);
  EXPECT_EQ(MWCsLen(W({0x4E2D, 0x6587, 0x41}).data()), 3);
  std::vector<MWChar> buf(16, 0xFFFF);
  auto a = W({0x41, 0x20AC});
  EXPECT_EQ(MWCsCpy(buf.data(), a.data()), buf.data());
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 0xFFFF);
  // Copying a string onto itself must keep it intact, because the append below builds on these two
  // units.
  EXPECT_EQ(MWCsCpy(buf.data(), buf.data()), buf.data());
  EXPECT_EQ(MWCsCpy(nullptr, a.data()), nullptr);
  EXPECT_EQ(MWCsCpy(buf.data(), nullptr), nullptr);
  // Two units join the two already there, and 0xD800 takes the old terminator's place at index 2.
  // An unpaired surrogate is just another unit. The length of 4 also shows that the refused copy
  // from null left the text alone.
  EXPECT_EQ(MWCsCat(buf.data(), W({0xD800, 0x42}).data()), buf.data());
  EXPECT_EQ(MWCsLen(buf.data()), 4);
  EXPECT_EQ(buf[2], 0xD800);
  EXPECT_EQ(MWCsCat(nullptr, a.data()), nullptr);

  // The text repeats "ab" so that "abd" first fails at index 0 and must be found again at 3.
  // "abcabdx" matches all six units and then meets the terminator.
  auto s = W("abcabd");
  struct {
    const char* pattern;
    int at;  // -1: not found
  } cases[] = {{"", 0}, {"abcabd", 0}, {"abcabdx", -1}, {"abd", 3}, {"d", 5}, {"abx", -1}, {"ca", 2}};
  for (auto& c : cases) {
    auto p = W(c.pattern);
    MWChar* r = MWCsStr(s.data(), p.data());
    EXPECT_EQ(r, c.at < 0 ? nullptr : s.data() + c.at) << c.pattern;
  }
  EXPECT_EQ(MWCsStr(nullptr, s.data()), nullptr);
}

TEST(WideStrings, WideningAndNarrowing) {
  std::vector<MWChar> w(8, 0xEEEE);
  // The size counts units including the terminator, and so does the result: 5 leaves room for u,
  // v, w, x and the 0.
  EXPECT_EQ(MCharToWChar("uvwxyz", w.data(), 5), 5);
  EXPECT_EQ(w[0], 'u');
  EXPECT_EQ(w[3], 'x');
  EXPECT_EQ(w[4], 0);
  EXPECT_EQ(w[5], 0xEEEE);
  EXPECT_EQ(MCharToWChar("uv", w.data(), 5), 3);
  EXPECT_EQ(w[2], 0);
  w[0] = 0xEEEE;
  // Sizes 0 and 1 both return 1, but only size 1 writes the terminator. The marker put in w[0]
  // tells the two apart.
  EXPECT_EQ(MCharToWChar("uv", w.data(), 0), 1);
  EXPECT_EQ(w[0], 0xEEEE);
  EXPECT_EQ(MCharToWChar("uv", w.data(), 1), 1);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(MCharToWChar("\xE9", w.data(), 4), 2);
  EXPECT_EQ(w[0], 0xE9);  // zero-extended

  char n[8];
  memset(n, kGuard, sizeof n);
  EXPECT_EQ(MWCharToChar(W({0x41, 0x1E9, 0x42}).data(), n, 8), 4);
  EXPECT_EQ(static_cast<uint8_t>(n[1]), 0xE9);  // the low byte
  // The low byte of 0x0100 is 0, so one character and the terminator make 2, and 0x42 is not
  // reached.
  EXPECT_EQ(MWCharToChar(W({0x41, 0x0100, 0x42}).data(), n, 8), 2);  // 0x0100 ends it
  EXPECT_EQ(n[1], 0);
  memset(n, kGuard, sizeof n);
  EXPECT_EQ(MWCharToChar(W("abcdefgh").data(), n, 4), 4);
  EXPECT_STREQ(n, "abc");
  EXPECT_EQ(static_cast<uint8_t>(n[4]), kGuard);
}

// The source length is given by count, so a 0 unit is data. It becomes C0 80, which keeps the
// output free of embedded zeros. The result 1 + 2 + 3 = 6 leaves out the terminator, which is
// still written.
TEST(Utf, WideToMultiByteWritesZeroAsTwoBytes) {
  const MWChar src[] = {0x41, 0x00, 0x20AC};
  std::vector<char> out(16, static_cast<char>(kGuard));
  EXPECT_EQ(MWideCharToMultiByte(0, src, 3, out.data(), 16), 6);
  const uint8_t want[] = {0x41, 0xC0, 0x80, 0xE2, 0x82, 0xAC, 0x00};
  EXPECT_EQ(0, memcmp(out.data(), want, sizeof want));
  EXPECT_EQ(MWideCharToMultiByte(0, src, 0, out.data(), 16), 0);
  EXPECT_EQ(MWideCharToMultiByte(0, src, 3, out.data(), 0), 0);
  EXPECT_EQ(MWideCharToMultiByte(0, nullptr, 3, out.data(), 16), 0);
}

TEST(Utf, WideToMultiByteNeverWritesPastTheDestination) {
  // For every destination size, the output (terminator included) stays
  // inside it and is a prefix of whole sequences.
  const MWChar src[] = {0x20AC, 0x41, 0x7FF, 0xFFFF, 0x00};
  const uint8_t full[] = {0xE2, 0x82, 0xAC, 0x41, 0xDF, 0xBF, 0xEF, 0xBF, 0xBF, 0xC0, 0x80};
  const int32_t ends[] = {0, 3, 4, 6, 9, 11};  // sequence boundaries
  for (int32_t size = 1; size <= 13; ++size) {
    std::vector<char> out(static_cast<size_t>(size));  // exact: the sanitizer sees overruns
    const int32_t n = MWideCharToMultiByte(0, src, 5, out.data(), size);
    // Takes the largest boundary that leaves a byte for the terminator. Size 6 gives 4, since
    // ending at 6 would need 7 bytes; sizes 1 to 3 give 0, and 12 is the first to hold all 11
    // bytes.
    int32_t expect = 0;
    for (int32_t e : ends)
      if (e + 1 <= size) expect = e;
    EXPECT_EQ(n, expect) << size;
    // This must be an ASSERT: a larger n would make the checks below read outside the vector.
    ASSERT_LT(n, size);
    EXPECT_EQ(0, memcmp(out.data(), full, static_cast<size_t>(n)));
    EXPECT_EQ(out[n], 0);
  }
}

// Here a result that does not fit together with its terminator gives 0 instead of a shortened
// string. The count leaves the terminator out, so the euro sign returns 3 but needs 4 bytes.
TEST(Utf, UnicodeToUtf8Limits) {
  auto euro = W({0x20AC});
  std::vector<char> out(4);
  EXPECT_EQ(MUnicodeToUTF8(euro.data(), out.data(), 4), 3);
  EXPECT_EQ(static_cast<uint8_t>(out[2]), 0xAC);
  EXPECT_EQ(out[3], 0);
  std::vector<char> three(3, static_cast<char>(kGuard));
  EXPECT_EQ(MUnicodeToUTF8(euro.data(), three.data(), 3), 0);
  EXPECT_EQ(MUnicodeToUTF8(euro.data(), nullptr, 0), 3);  // counting only
  // The units sit on the edges of the encoded lengths: 0x80 and 0x7FF are the first and last to
  // take two bytes, 0x800 the first to take three. The lone surrogate 0xD800 is encoded like any
  // three-byte unit, not refused.
  auto mixed = W({0x41, 0x80, 0x7FF, 0x800, 0xD800});
  EXPECT_EQ(MUnicodeToUTF8(mixed.data(), nullptr, 0), 1 + 2 + 2 + 3 + 3);
  std::vector<char> exact(12);
  EXPECT_EQ(MUnicodeToUTF8(mixed.data(), exact.data(), 12), 11);
  const uint8_t want[] = {0x41, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xED, 0xA0, 0x80, 0};
  EXPECT_EQ(0, memcmp(exact.data(), want, 12));
  std::vector<char> eleven(11);
  EXPECT_EQ(MUnicodeToUTF8(mixed.data(), eleven.data(), 11), 0);
  auto empty = W("");
  char one[1] = {'x'};
  // An empty source also returns 0, so only the written terminator tells success from a buffer
  // that is too small.
  EXPECT_EQ(MUnicodeToUTF8(empty.data(), one, 1), 0);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(MUnicodeToUTF8(empty.data(), one, 0), 0);  // no room even for the terminator
}

// Three outcomes are kept apart: the number of units without the terminator, 0 when they do not
// fit, and -1 for input that is malformed or needs a four-byte sequence.
TEST(Utf, Utf8ToUnicodeLimitsAndErrors) {
  std::vector<MWChar> d(3, 0xEEEE);
  EXPECT_EQ(MUTF8ToUnicode("uv", d.data(), 3), 2);
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(MUTF8ToUnicode("uvw", d.data(), 3), 0);
  EXPECT_EQ(MUTF8ToUnicode("\xF0\x9F\x98\x80", d.data(), 3), -1);
  EXPECT_EQ(MUTF8ToUnicode("a\x80", d.data(), 3), -1);  // a continuation byte as a lead
  EXPECT_EQ(MUTF8ToUnicode("", d.data(), 3), 0);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(MUTF8ToUnicode("ab", d.data(), 1), 0);
  EXPECT_EQ(MUTF8ToUnicode("\xE2\x82\xAC\xC3\xA9", nullptr, 0), 2);
  std::vector<MWChar> two(3);
  EXPECT_EQ(MUTF8ToUnicode("\xE2\x82\xAC\xC3\xA9", two.data(), 3), 2);
  EXPECT_EQ(two[0], 0x20AC);
  EXPECT_EQ(two[1], 0xE9);
  // Sequences cut off by the terminator: refused, and the sanitizer build
  // sees any read past the exact-size source.
  for (const char* cut : {"\xE2", "\xE2\x82", "\xC3", "ab\xE2\x82"}) {
    std::vector<char> src(cut, cut + strlen(cut) + 1);
    std::vector<MWChar> roomy(8);
    EXPECT_EQ(MUTF8ToUnicode(src.data(), roomy.data(), 8), -1) << cut;
    // Counting without a destination refuses the same input, so a caller that measures first gets
    // the error there.
    EXPECT_EQ(MUTF8ToUnicode(src.data(), nullptr, 0), -1) << cut;
  }
}

TEST(Utf, MultiByteToWideStopsInsideTheCount) {
  // Exact-size sources without a terminator.
  const std::vector<char> src = {'A', '\xE2', '\x82', '\xAC', '\xC3', '\xA9', '\xE2', '\x82'};
  std::vector<MWChar> d(8, 0xEEEE);
  EXPECT_EQ(MMultiByteToWideChar(0, src.data(), 6, d.data(), 8), 3);
  EXPECT_EQ(d[1], 0x20AC);
  EXPECT_EQ(d[2], 0xE9);
  EXPECT_EQ(d[3], 0xEEEE);  // no terminator
  // All eight bytes are passed, yet the result is still 3: an incomplete tail is left out without
  // an error, unlike the -1 from MUTF8ToUnicode.
  std::vector<char> head(src.begin(), src.begin() + 8);
  EXPECT_EQ(MMultiByteToWideChar(0, head.data(), 8, d.data(), 8), 3);  // the cut E2 82 is left
  std::vector<char> cut(src.begin(), src.begin() + 3);
  EXPECT_EQ(MMultiByteToWideChar(0, cut.data(), 3, d.data(), 8), 1);
  // A full destination stops the conversion and returns what was stored. Both slots hold
  // characters, as no terminator is reserved.
  EXPECT_EQ(MMultiByteToWideChar(0, src.data(), 6, d.data(), 2), 2);  // destination full
  const char zero[] = {'a', 0, 'b'};
  EXPECT_EQ(MMultiByteToWideChar(0, zero, 3, d.data(), 8), 3);  // a 0 byte is a unit
  EXPECT_EQ(d[1], 0);
  // The loose decoder reads a four-byte lead as a three-byte one.
  const char four[] = {'\xF0', '\x9F', '\x98'};
  EXPECT_EQ(MMultiByteToWideChar(0, four, 3, d.data(), 8), 1);
  EXPECT_EQ(d[0], 0x07D8);  // (0x0 << 12) | (0x1F << 6) | 0x18
  EXPECT_EQ(MMultiByteToWideChar(0, src.data(), 0, d.data(), 8), 0);
  EXPECT_EQ(MMultiByteToWideChar(0, src.data(), 6, d.data(), 0), 0);
  EXPECT_EQ(MMultiByteToWideChar(0, nullptr, 6, d.data(), 8), 0);
}

// A cut sequence gives 0xFFFD and uses only the bytes before the terminator, so the cursor rests
// on the 0 and a loop over the string still ends. The stray pair 9F BF decodes to (0x1F << 6) |
// 0x3F = 0x7FF.
TEST(Utf, GetWideCharStepsAndStopsAtTheTerminator) {
  struct {
    std::vector<char> bytes;  // terminated
    MWChar value;
    int32_t used;
  } cases[] = {
      {{'A', 0}, 0x41, 1},
      {{'\xC3', '\xA9', 0}, 0xE9, 2},
      {{'\xE2', '\x82', '\xAC', 0}, 0x20AC, 3},
      {{'\x9F', '\xBF', 0}, static_cast<MWChar>(((0x9F & 0x1F) << 6) | 0x3F), 2},  // no validation
      {{'\xE2', 0}, 0xFFFD, 1},
      {{'\xE2', '\x82', 0}, 0xFFFD, 2},
      {{'\xC3', 0}, 0xFFFD, 1},
  };
  for (auto& c : cases) {
    const char* cur = c.bytes.data();
    // Starts at a value no case expects, so a call that fails to set it is noticed.
    int32_t used = -1;
    EXPECT_EQ(getWideChar(&cur, &used), c.value);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(cur, c.bytes.data() + c.used);
  }
}

TEST(Strings, AsciiCaseMapping) {
  // The characters [ ` { @ sit right beside the letter ranges, so a bound that is off by one would
  // change one of them.
  char s[] = "aZ\xC3\xA9q[`{@";
  EXPECT_EQ(MSCsMakeUpper(s), 0);
  EXPECT_STREQ(s, "AZ\xC3\xA9Q[`{@");
  EXPECT_EQ(MSCsMakeLower(s), 0);
  EXPECT_STREQ(s, "az\xC3\xA9q[`{@");
  EXPECT_EQ(MSCsMakeLower(nullptr), 2);
  EXPECT_EQ(MSCsMakeUpper(nullptr), 2);
  // 0x161 has the low byte of 'a', so a mapping that looked only at the low byte would alter it.
  auto w = W({'a', 'Z', 0xE9, 0x3B1, 0x161, '@', '['});
  EXPECT_EQ(MWCsMakeUpper(w.data()), 0);
  EXPECT_EQ(w, W({'A', 'Z', 0xE9, 0x3B1, 0x161, '@', '['}));
  EXPECT_EQ(MWCsMakeLower(w.data()), 0);
  EXPECT_EQ(w, W({'a', 'z', 0xE9, 0x3B1, 0x161, '@', '['}));
  EXPECT_EQ(MWCsMakeLower(nullptr), 2);
  EXPECT_EQ(MWCsMakeUpper(nullptr), 2);
}

}  // namespace
