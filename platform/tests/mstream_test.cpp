// Memory, chunk-chain and file streams and the file helpers.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/mstream.h"

namespace {

// Exercises the stream functions by keeping a plain byte vector beside each stream and comparing
// counts, positions, sizes and contents after the calls. Data comes from a seeded generator, so
// the same seed gives the same bytes on each run. Memory streams are checked with fixed cases
// first and then with random operations applied in step to a stream and to a small model of it.
// File tests work in a temporary directory of their own and look at the result both through the
// streams and directly on disk.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A fresh directory for one test's files.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/mstreamXXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so the template has to be a
    // writable local array; path keeps a copy that outlives it.
    path = mkdtemp(tmpl);
  }
  // Runs on an early return from a failed ASSERT too, so the files go away whether or not the test
  // passes.
  ~TempDir() { system(("rm -rf " + path).c_str()); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A file that cannot be opened gives an empty vector rather than an error, so callers compare the
// contents or the size.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Opening truncates an existing file, and the stream's destructor flushes and closes it, so the
// bytes are in place when the function returns.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One unit per character plus a terminating zero. The last character therefore sits at size() - 2,
// which is where the path tests patch it.
std::vector<MWChar> Wide(const std::string& s) {
  std::vector<MWChar> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

// A null block asks for a stream that grows by itself. 20,000 bytes are more than one 16,384-byte
// chunk.
TEST(MemStream, GrowableChainOfChunks) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_NE(s, nullptr);
  auto data = Pattern(20000, 1);
  EXPECT_EQ(MStreamWrite(s, data.data(), 20000), 20000);
  EXPECT_EQ(MStreamGetSize(s), 20000);
  EXPECT_EQ(MStreamTell(s), 20000);
  // Writing leaves the position at the end of the data, where a read would return 0, so the stream
  // is rewound first.
  EXPECT_EQ(MStreamSeek(s, 0, 0), 0);
  std::vector<uint8_t> back(20000);
  EXPECT_EQ(MStreamRead(s, back.data(), 20000), 20000);
  EXPECT_EQ(back, data);
  EXPECT_EQ(MStreamClose(s), 1);
}

TEST(MemStream, FirstChunkFollowsTheHint) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 100);
  ASSERT_NE(s, nullptr);
  auto data = Pattern(101, 2);
  EXPECT_EQ(MStreamWrite(s, data.data(), 100), 100);
  EXPECT_EQ(MStreamTell(s), 100);
  // Seeking to the end of the first chunk stays in it; the next byte
  // starts a 16,384-byte chunk.
  EXPECT_EQ(MStreamSeek(s, 0, 100), 0);
  // This byte is the second chunk's first; the 16,383 bytes written below fill that chunk exactly,
  // since 1 + 16,383 = 16,384.
  EXPECT_EQ(MStreamWrite(s, &data[100], 1), 1);
  EXPECT_EQ(MStreamTell(s), 101);
  EXPECT_EQ(MStreamGetSize(s), 101);
  // 100 + 16,384 bytes fit before a third chunk is needed.
  auto more = Pattern(16383, 3);
  EXPECT_EQ(MStreamWrite(s, more.data(), 16383), 16383);
  EXPECT_EQ(MStreamTell(s), 16484);
  // The position is now 100 + 16,384 = 16,484, the end of the second chunk, so these five bytes
  // need a third one.
  EXPECT_EQ(MStreamWrite(s, more.data(), 5), 5);
  EXPECT_EQ(MStreamSeek(s, 0, 0), 0);
  std::vector<uint8_t> back(101);
  EXPECT_EQ(MStreamRead(s, back.data(), 101), 101);
  EXPECT_EQ(back, data);
  MStreamClose(s);
}

TEST(MemStream, ReadsAreCutAtTheDataSize) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  auto data = Pattern(20, 4);
  MStreamWrite(s, data.data(), 20);
  uint8_t buf[10];
  MStreamSeek(s, 0, 15);
  // From position 15 only 20 - 15 = 5 bytes are data; the unwritten room behind them in the chunk
  // must not be handed out.
  EXPECT_EQ(MStreamRead(s, buf, 10), 5);
  EXPECT_EQ(MStreamTell(s), 20);
  EXPECT_EQ(MStreamRead(s, buf, 10), 0);
  MStreamClose(s);
}

// A fixed stream has two limits. The block length bounds reads and writes, while the data size,
// which starts at the block length and which SetSize can only lower, bounds seeks.
TEST(MemStream, FixedBlockQuirks) {
  uint8_t block[10] = {0};
  MSTREAM* s = MStreamOpenFromMemoryBlock(block, 10);
  ASSERT_NE(s, nullptr);
  auto data = Pattern(15, 5);
  EXPECT_EQ(MStreamWrite(s, data.data(), 15), 10);
  EXPECT_EQ(0, memcmp(block, data.data(), 10));
  EXPECT_EQ(MStreamSetSize(s, 4), 4);
  EXPECT_EQ(MStreamGetSize(s), 4);
  EXPECT_EQ(MStreamSetSize(s, 8), 4);  // never grows
  EXPECT_EQ(MStreamSeek(s, 0, 0), 0);
  uint8_t buf[16];
  EXPECT_EQ(MStreamRead(s, buf, 16), 10);  // to the block end, not the data size
  EXPECT_EQ(MStreamClose(s), 1);
  // The byte at index 9 lies beyond the size of 4 set above, so this also shows that shrinking
  // leaves the cut bytes untouched.
  EXPECT_EQ(block[9], data[9]);  // the caller's block survives the close
}

// Origin 0 counts from the start, 1 from the end of the data and 2 from the current position.
// Targets outside 0..size are clamped and still return 0; an unknown origin returns 1 and leaves
// the position alone.
TEST(MemStream, SeekClampsAndOrigins) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  auto data = Pattern(50, 6);
  MStreamWrite(s, data.data(), 50);
  // The rows run in order on one stream, so a row with origin 2 depends on the row before it: {0,
  // 30} leaves the position at 30, {2, 5} then gives 35, and {2, -100} clamps to 0. Moving a row
  // can change the expected positions.
  struct {
    int32_t origin, offset, rc, pos;
  } cases[] = {
      {0, -5, 0, 0},  {0, 70, 0, 50}, {0, 30, 0, 30},   {2, 5, 0, 35},   {2, -100, 0, 0},
      {1, -10, 0, 40}, {1, 10, 0, 50}, {3, 10, 1, 50},   {-1, 0, 1, 50},  {0, INT32_MIN, 0, 0},
      {2, INT32_MAX, 0, 50}, {1, INT32_MIN, 0, 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(MStreamSeek(s, c.origin, c.offset), c.rc) << c.origin << " " << c.offset;
    EXPECT_EQ(MStreamTell(s), c.pos) << c.origin << " " << c.offset;
  }
  MStreamClose(s);
}

TEST(MemStream, SetSizeZeroThenWriteWherePositionWas) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  auto data = Pattern(30, 7);
  MStreamWrite(s, data.data(), 30);
  MStreamSeek(s, 0, 12);
  EXPECT_EQ(MStreamSetSize(s, 0), 0);
  EXPECT_EQ(MStreamGetSize(s), 0);
  // A negative size counts as 0, and the return value is the resulting size rather than a status.
  EXPECT_EQ(MStreamSetSize(s, -3), 0);
  EXPECT_EQ(MStreamWrite(s, data.data(), 5), 5);
  // Setting the size to 0 left the position at 12, so five bytes written there end at 17 and the
  // size becomes 17, not 5.
  EXPECT_EQ(MStreamGetSize(s), 17);
  MStreamClose(s);
}

// A null stream mostly yields 0, which is also what a successful seek or an empty stream returns,
// so these results alone do not tell a caller that the handle was null. SetSize differs and
// returns -1.
TEST(MemStream, BadArguments) {
  // The pointer is not a real block, so the negative length has to be refused before any memory is
  // touched.
  EXPECT_EQ(MStreamOpenFromMemoryBlock(reinterpret_cast<void*>(8), -1), nullptr);
  EXPECT_EQ(MStreamRead(nullptr, nullptr, 5), 0);
  EXPECT_EQ(MStreamWrite(nullptr, nullptr, 5), 0);
  EXPECT_EQ(MStreamSeek(nullptr, 0, 0), 0);
  EXPECT_EQ(MStreamTell(nullptr), 0);
  EXPECT_EQ(MStreamGetSize(nullptr), 0);
  EXPECT_EQ(MStreamSetSize(nullptr, 0), -1);
  EXPECT_EQ(MStreamClose(nullptr), 0);
  EXPECT_EQ(MStreamCopy(nullptr, nullptr, 10), 0);
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(MStreamWrite(s, b, -4), 0);
  EXPECT_EQ(MStreamWrite(s, nullptr, 4), 0);
  EXPECT_EQ(MStreamRead(s, b, -1), 0);
  EXPECT_EQ(MStreamGetSize(s), 0);
  EXPECT_EQ(MStreamFlush(s), 1);
  MStreamClose(s);
}

// Byte-vector model of a memory stream: positions clamp to the data size,
// a fixed block reads and writes up to its end, a chain reads up to the
// data size and grows on writes.
struct Model {
  bool fixed;
  std::vector<uint8_t> bytes;  // the block, or everything ever written
  // 64-bit values keep the sum of a position and any 32-bit offset from overflowing. After setSize
  // pos may lie beyond size until the next seek or write, so code here must not assume pos <=
  // size.
  int64_t pos = 0, size = 0;
  int32_t read(uint8_t* out, int32_t n) {
    int64_t limit = fixed ? static_cast<int64_t>(bytes.size()) : size;
    // The lower bound of 0 matters for a chain that was cut below its position: with size 0 and
    // pos 12 the difference is -12, and the read must return 0.
    int64_t k = std::max<int64_t>(0, std::min<int64_t>(n, limit - pos));
    for (int64_t i = 0; i < k; ++i) out[i] = bytes[pos + i];
    pos += k;
    return static_cast<int32_t>(k);
  }
  int32_t write(const uint8_t* in, int32_t n) {
    int64_t k = n;
    if (fixed) k = std::max<int64_t>(0, std::min<int64_t>(n, static_cast<int64_t>(bytes.size()) - pos));
    // bytes only grows and keeps what setSize cut off. After a cut to 0 with pos 12, writing 5
    // bytes makes the size 17, and the old first 12 bytes count as data again.
    if (!fixed && pos + k > static_cast<int64_t>(bytes.size())) bytes.resize(pos + k);
    for (int64_t i = 0; i < k; ++i) bytes[pos + i] = in[i];
    pos += k;
    // The size follows the position even when nothing is written: a zero-length write with pos
    // beyond size raises size to pos.
    size = std::max(size, pos);
    return static_cast<int32_t>(k);
  }
  int32_t seek(int32_t origin, int32_t offset) {
    int64_t t;
    if (origin == 0) t = offset;
    else if (origin == 1) t = size + offset;
    else if (origin == 2) t = pos + offset;
    else return 1;
    // The clamp uses the data size for fixed blocks too, so a 10-byte block cut to 4 cannot be
    // positioned past 4 by a seek, although reads run on to 10.
    pos = std::max<int64_t>(0, std::min<int64_t>(t, size));
    return 0;
  }
  int32_t setSize(int32_t s) {
    if (s < size) size = s;
    if (size < 0) size = 0;
    return static_cast<int32_t>(size);
  }
};

// Applies each random operation to the stream and the model and compares the result, then the
// position and the size. Both must start in the same state. A failed ASSERT leaves only this
// function, so the caller has to test HasFatalFailure itself.
void RandomRun(MSTREAM* s, Model& m, std::mt19937& rng, int steps, bool withSetSize) {
  // Larger than the longest transfer chosen below, 39,999 bytes.
  std::vector<uint8_t> buf(70000);
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const int op = static_cast<int>(rng() % 12);
    // About one length in eight may reach 39,999, enough to cross several chunks in one call; the
    // others stay below 600, and 0 is possible in both cases.
    const int32_t n = (rng() % 8 == 0) ? static_cast<int32_t>(rng() % 40000) : static_cast<int32_t>(rng() % 600);
    if (op < 4) {
      for (int32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(rng());
      ASSERT_EQ(MStreamWrite(s, buf.data(), n), m.write(buf.data(), n));
    } else if (op < 7) {
      // The extra element keeps the vector from being empty when n is 0, so data() still points at
      // storage.
      std::vector<uint8_t> want(n + 1);
      const int32_t got = MStreamRead(s, buf.data(), n);
      ASSERT_EQ(got, m.read(want.data(), n));
      ASSERT_EQ(0, memcmp(buf.data(), want.data(), got));
    } else if (op < 11 || !withSetSize) {
      // Value 3 is not a valid origin, so the refusal path gets its share of the steps.
      const int32_t origin = static_cast<int32_t>(rng() % 4);
      const int32_t off = static_cast<int32_t>(rng() % 60000) - 30000;
      ASSERT_EQ(MStreamSeek(s, origin, off), m.seek(origin, off));
    } else {
      // The range is -100 to 29,899, which includes negative sizes that must end up as 0.
      const int32_t sz = static_cast<int32_t>(rng() % 30000) - 100;
      ASSERT_EQ(MStreamSetSize(s, sz), m.setSize(sz));
    }
    ASSERT_EQ(MStreamTell(s), m.pos);
    ASSERT_EQ(MStreamGetSize(s), m.size);
  }
}

TEST(MemStream, RandomSequencesAgainstModel) {
  // One generator feeds all the runs, so adding or reordering a hint or block size changes the
  // operations of every later run.
  std::mt19937 rng(77);
  // The hints lie below, exactly at and above the 16,384-byte chunk size, so chunk boundaries fall
  // in different places for the same kind of operations.
  for (int32_t hint : {0, 1, 100, 5000, 16384, 100000}) {
    SCOPED_TRACE(testing::Message() << "chain hint " << hint);
    MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, hint);
    Model m{false, {}};
    RandomRun(s, m, rng, 400, true);
    // Everything written is still there, chunk boundaries or not.
    MStreamSeek(s, 0, 0);
    std::vector<uint8_t> all(m.size + 1);
    // Asks for one byte more than there is, so the result also shows that the read stops at the
    // data size.
    ASSERT_EQ(MStreamRead(s, all.data(), static_cast<int32_t>(m.size + 1)), m.size);
    ASSERT_EQ(0, memcmp(all.data(), m.bytes.data(), m.size));
    EXPECT_EQ(MStreamClose(s), 1);
    if (HasFatalFailure()) return;
  }
  for (int32_t blockSize : {0, 1, 777, 50000}) {
    SCOPED_TRACE(testing::Message() << "fixed block " << blockSize);
    // A null pointer would open a growable chain instead of a fixed block; the spare byte gives
    // even the zero-length case a real address.
    std::vector<uint8_t> block = Pattern(blockSize + 1, blockSize);  // never a null block
    Model m{true, std::vector<uint8_t>(block.begin(), block.begin() + blockSize)};
    // A fixed stream counts its whole block as data from the start, whereas the chain above begins
    // at size 0.
    m.size = blockSize;
    MSTREAM* s = MStreamOpenFromMemoryBlock(block.data(), blockSize);
    RandomRun(s, m, rng, 400, true);
    // Compares the full block, including bytes that a SetSize during the run put beyond the data
    // size.
    EXPECT_TRUE(std::equal(m.bytes.begin(), m.bytes.end(), block.begin()));
    EXPECT_EQ(MStreamClose(s), 1);
    if (HasFatalFailure()) return;
  }
}

TEST(MemStream, CopyInPiecesBetweenMemoryStreams) {
  auto data = Pattern(300000, 8);
  MSTREAM* src = MStreamOpenFromMemoryBlock(data.data(), 300000);
  MSTREAM* dst = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MStreamCopy(src, dst, 300000), 300000);
  EXPECT_EQ(MStreamGetSize(dst), 300000);
  std::vector<uint8_t> back(300000);
  MStreamSeek(dst, 0, 0);
  EXPECT_EQ(MStreamRead(dst, back.data(), 300000), 300000);
  EXPECT_EQ(back, data);
  // A count beyond the source stops at its end; a full destination stops
  // the copy with what it took.
  MStreamSeek(src, 0, 299000);
  std::vector<uint8_t> small(600);
  MSTREAM* fixed = MStreamOpenFromMemoryBlock(small.data(), 600);
  // The source has 300,000 - 299,000 = 1,000 bytes left but the destination holds only 600, so the
  // destination decides the count.
  EXPECT_EQ(MStreamCopy(src, fixed, 5000), 600);
  EXPECT_EQ(0, memcmp(small.data(), &data[299000], 600));
  // The test does not rely on where a cut copy leaves the source, so it seeks again before the
  // next one.
  MStreamSeek(src, 0, 299000);
  MSTREAM* grow = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MStreamCopy(src, grow, 5000), 1000);
  MStreamClose(grow);
  MStreamClose(fixed);
  MStreamClose(src);
  MStreamClose(dst);
}

TEST(FileStream, ModesReadWriteSeekSize) {
  TempDir dir;
  const std::string p = dir / "a.bin";
  EXPECT_EQ(MStreamOpenFromFileS(p.c_str(), 1), nullptr);  // absent
  EXPECT_EQ(MStreamFileExistsS(p.c_str()), 0);
  MSTREAM* s = MStreamFileCreateS(p.c_str());
  ASSERT_NE(s, nullptr);
  auto data = Pattern(5000, 9);
  EXPECT_EQ(MStreamWrite(s, data.data(), 5000), 5000);
  EXPECT_EQ(MStreamTell(s), 5000);
  EXPECT_EQ(MStreamFlush(s), 1);
  EXPECT_EQ(MStreamClose(s), 1);
  EXPECT_EQ(MStreamFileExistsS(p.c_str()), 1);
  EXPECT_EQ(MStreamFileGetSizeS(p.c_str()), 5000);
  EXPECT_EQ(MStreamFileGetSize64S(p.c_str()), 5000);
  // Mode 7 is read-only: writing gives nothing.
  s = MStreamOpenFromFileS(p.c_str(), 7);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(MStreamWrite(s, data.data(), 10), 0);
  EXPECT_EQ(MStreamSeek(s, 1, -100), 0);
  EXPECT_EQ(MStreamTell(s), 4900);
  EXPECT_EQ(MStreamGetSize(s), 5000);
  EXPECT_EQ(MStreamTell(s), 4900);  // size leaves the position where it was
  std::vector<uint8_t> back(200);
  // From 4,900 only 100 of the 200 bytes exist. The read leaves the position at 5,000, which is
  // why the relative seek of -50 below lands on 4,950.
  EXPECT_EQ(MStreamRead(s, back.data(), 200), 100);
  EXPECT_EQ(0, memcmp(back.data(), &data[4900], 100));
  EXPECT_EQ(MStreamSeek(s, 2, -50), 0);
  EXPECT_EQ(MStreamTell(s), 4950);
  // The refusal must leave the file whole: the 5,007 bytes found after appending seven show that
  // nothing was cut here.
  EXPECT_EQ(MStreamSetSize(s, 0), -1);
  MStreamClose(s);
  // Append mode adds at the end.
  s = MStreamOpenFromFileS(p.c_str(), 3);
  EXPECT_EQ(MStreamWrite(s, data.data(), 7), 7);
  MStreamClose(s);
  EXPECT_EQ(MStreamFileGetSizeS(p.c_str()), 5007);
  // rb+ rewrites in place.
  s = MStreamOpenFromFileS(p.c_str(), 4);
  uint8_t z[3] = {0, 0, 0};
  MStreamSeek(s, 0, 10);
  EXPECT_EQ(MStreamWrite(s, z, 3), 3);
  MStreamClose(s);
  auto onDisk = ReadFile(p);
  ASSERT_EQ(onDisk.size(), 5007u);
  // The three zeros cover offsets 10 to 12, so offset 13 must still hold its original byte.
  EXPECT_EQ(onDisk[11], 0);
  EXPECT_EQ(onDisk[13], data[13]);
  // A missing file gives -1, which keeps it distinct from an empty one with size 0.
  EXPECT_EQ(MStreamFileGetSizeS((dir / "none").c_str()), -1);
  EXPECT_EQ(MStreamFileGetSizeS(nullptr), -1);
}

TEST(FileStream, CopyByteForByte) {
  TempDir dir;
  for (size_t n : {size_t(0), size_t(1), size_t(1024), size_t(1025), size_t(300001)}) {
    auto data = Pattern(n, static_cast<uint32_t>(n));
    WriteFile(dir / "src", data);
    // At 400,000 bytes the old destination is longer than every source, so leftover bytes would
    // show up in the comparison.
    WriteFile(dir / "dst", Pattern(400000, 1));  // truncated by the copy
    EXPECT_EQ(MStreamFileCopyS((dir / "dst").c_str(), (dir / "src").c_str()), 1);
    EXPECT_EQ(ReadFile(dir / "dst"), data) << n;
  }
  EXPECT_EQ(MStreamFileCopyS((dir / "x").c_str(), (dir / "missing").c_str()), 0);
  EXPECT_EQ(MStreamFileCopyS((dir / "no/such/dir").c_str(), (dir / "src").c_str()), 0);
  // Through streams as well: file -> chain -> file.
  auto data = Pattern(70000, 10);
  WriteFile(dir / "in", data);
  MSTREAM* in = MStreamOpenFromFileS((dir / "in").c_str(), 1);
  MSTREAM* mid = MStreamOpenFromMemoryBlock(nullptr, 0);
  // The count is far beyond the file; the copy ends at the end of the source and returns what was
  // really moved.
  EXPECT_EQ(MStreamCopy(in, mid, 1 << 30), 70000);
  MSTREAM* out = MStreamFileCreateS((dir / "out").c_str());
  MStreamSeek(mid, 0, 0);
  EXPECT_EQ(MStreamCopy(mid, out, 70000), 70000);
  // Closing before the comparison lets any bytes still buffered reach the file that ReadFile opens
  // separately.
  MStreamClose(out);
  MStreamClose(mid);
  MStreamClose(in);
  EXPECT_EQ(ReadFile(dir / "out"), data);
}

// Move takes the destination first and Rename takes the source first. Both parameters are plain
// strings, so the compiler cannot catch a swapped pair.
TEST(FileStream, MoveRenameDelete) {
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  WriteFile(a, Pattern(10, 1));
  EXPECT_EQ(MStreamFileMoveS(b.c_str(), a.c_str()), 1);  // (destination, source)
  EXPECT_EQ(MStreamFileExistsS(a.c_str()), 0);
  EXPECT_EQ(MStreamFileExistsS(b.c_str()), 1);
  EXPECT_EQ(MStreamFileRenameS(b.c_str(), a.c_str()), 1);  // (source, destination)
  EXPECT_EQ(MStreamFileExistsS(a.c_str()), 1);
  EXPECT_EQ(MStreamFileExistsS(b.c_str()), 0);
  // The rename above left nothing under b, so the source is missing and the move must fail.
  EXPECT_EQ(MStreamFileMoveS(b.c_str(), b.c_str()), 0);
  EXPECT_EQ(MStreamFileDeleteS(a.c_str()), 1);
  EXPECT_EQ(MStreamFileDeleteS(a.c_str()), 0);
  EXPECT_EQ(MStreamFileDeleteS(nullptr), 0);
}

TEST(FileStream, WidePathsMustNameTheSameFile) {
  TempDir dir;
  // The two files differ in length, so the size reported for a path tells which of them was
  // opened.
  WriteFile(dir / "A", Pattern(33, 1));
  WriteFile(dir / "AB", Pattern(44, 1));
  // Units that fit a byte: opens the file.
  auto ok = Wide(dir / "A");
  MSTREAM* s = MStreamOpenFromFileW(ok.data(), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(MStreamGetSize(s), 33);
  MStreamClose(s);
  EXPECT_EQ(MStreamFileExistsW(ok.data()), 1);
  EXPECT_EQ(MStreamFileGetSize64W(ok.data()), 33);
  // 0x0141 narrows to 'A' and 0x0100 to the end of the text: both would
  // name another existing file; they must be refused.
  auto hi = Wide(dir / "A");
  hi[hi.size() - 2] = 0x0141;
  auto cut = Wide(dir / "AB");
  cut[cut.size() - 2] = 0x0100;
  // Longer than 255 units, whose 255-unit prefix names an existing file.
  std::string longName = dir.path + "/";
  // Pads the full path to exactly 255 characters: the directory and its slash take 19, leaving 236
  // letters. Adding "tail" then gives 259 units.
  longName += std::string(255 - longName.size(), 'L');
  WriteFile(longName, Pattern(5, 1));
  auto tooLong = Wide(longName + "tail");
  for (auto* w : {&hi, &cut, &tooLong}) {
    EXPECT_EQ(MStreamOpenFromFileW(w->data(), 1), nullptr);
    EXPECT_EQ(MStreamFileExistsW(w->data()), 0);
    EXPECT_EQ(MStreamFileGetSize64W(w->data()), -1);
    EXPECT_EQ(MStreamOpenFromFile64W(w->data(), 1), nullptr);
  }
  // Creating through a refused path must not clobber the other file.
  EXPECT_EQ(MStreamFileCreateW(hi.data()), nullptr);
  EXPECT_EQ(ReadFile(dir / "A").size(), 33u);
  char out[9];
  auto shortHi = Wide("ab");
  shortHi[1] = 0x0162;
  // The result is 0 on success, otherwise the 1-based place of the first unit that cannot be
  // stored; here the second unit, 0x0162, does not fit a byte.
  EXPECT_EQ(MStreamNarrowPath(shortHi.data(), out, 8), 2);
  auto eight = Wide("12345678");
  // Eight characters fill the eight bytes and leave no room for the terminator, which would be the
  // ninth, hence 9. A capacity of 9 succeeds.
  EXPECT_EQ(MStreamNarrowPath(eight.data(), out, 8), 9);
  EXPECT_EQ(MStreamNarrowPath(eight.data(), out, 9), 0);
  EXPECT_STREQ(out, "12345678");
  EXPECT_EQ(MStreamOpenFromFileW(nullptr, 1), nullptr);
  EXPECT_EQ(MStreamFileExistsW(nullptr), 0);
}

TEST(File64, OpenReadWriteSeekTell) {
  TempDir dir;
  const std::string p = dir / "d.bin";
  EXPECT_EQ(MStreamOpenFromFile64S(p.c_str(), 1), nullptr);
  EXPECT_EQ(MStreamOpenFromFile64S(nullptr, 2), nullptr);
  MHandle h = MStreamOpenFromFile64S(p.c_str(), 5);  // read-write, create
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MStreamGetSize64(h), 0);
  auto data = Pattern(3000, 11);
  EXPECT_EQ(MStreamWrite64(h, data.data(), 3000), 3000);
  EXPECT_EQ(MStreamGetSize64(h), 3000);
  EXPECT_EQ(MStreamTell64(h), 3000);
  EXPECT_EQ(MStreamSeek64(h, 0, 1000), 0);
  EXPECT_EQ(MStreamWrite64(h, data.data(), 100), 100);
  EXPECT_EQ(MStreamGetSize64(h), 3000);  // inside the file: no growth
  EXPECT_EQ(MStreamSeek64(h, 1, -10), 0);
  EXPECT_EQ(MStreamTell64(h), 2990);
  std::vector<uint8_t> back(100);
  EXPECT_EQ(MStreamRead64(h, back.data(), 100), 10);
  // The rewrite above touched only offsets 1,000 to 1,099, so the tail still matches the original
  // data.
  EXPECT_EQ(0, memcmp(back.data(), &data[2990], 10));
  // The target would be 3,000 - 4,000 = -1,000. This family reports an error, where a memory
  // stream's own seek clamps to 0.
  EXPECT_EQ(MStreamSeek64(h, 2, -4000), -1);  // before the start
  EXPECT_EQ(MStreamClose64(h), 1);
  // Append mode starts at the end.
  h = MStreamOpenFromFile64S(p.c_str(), 6);
  EXPECT_EQ(MStreamTell64(h), 3000);
  EXPECT_EQ(MStreamGetSize64(h), 3000);
  EXPECT_EQ(MStreamWrite64(h, data.data(), 5), 5);
  EXPECT_EQ(MStreamGetSize64(h), 3005);
  MStreamClose64(h);
  // Read-only handle: a write error gives -1 and records nothing.
  h = MStreamOpenFromFile64S(p.c_str(), 1);
  // The MSTREAM call on a read-only file returns 0 for the same situation, so callers of the two
  // families must test for different values.
  EXPECT_EQ(MStreamWrite64(h, data.data(), 10), -1);
  EXPECT_EQ(MStreamGetSize64(h), 3005);
  MStreamClose64(h);
  EXPECT_EQ(MStreamRead64(nullptr, back.data(), 1), -1);
  EXPECT_EQ(MStreamWrite64(nullptr, back.data(), 1), -1);
  EXPECT_EQ(MStreamSeek64(nullptr, 0, 0), -1);
  EXPECT_EQ(MStreamTell64(nullptr), -1);
  EXPECT_EQ(MStreamGetSize64(nullptr), -1);
  EXPECT_EQ(MStreamClose64(nullptr), 0);
  EXPECT_EQ(MStreamFileGetSize64S(nullptr), -1);
  // A memory stream handed to the 64-bit family.
  MSTREAM* m = MStreamOpenFromMemoryBlock(nullptr, 0);
  // An empty memory stream reads 0 bytes here, not the -1 that a null handle gives.
  EXPECT_EQ(MStreamRead64(m, back.data(), 1), 0);
  EXPECT_EQ(MStreamTell64(m), 0);
  EXPECT_EQ(MStreamClose64(m), 1);
}

TEST(File64, ShortWriteRecordsWhatReachedTheFile) {
  TempDir dir;
  const std::string p = dir / "limited.bin";
  MHandle h = MStreamOpenFromFile64S(p.c_str(), 2);
  ASSERT_NE(h, nullptr);
  // A file-size limit makes the kernel take only part of the write.
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit lim = old;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
  // back afterwards.
  lim.rlim_cur = 1000;
  // Writing past the limit raises SIGXFSZ, whose default action would end the test process. With
  // it ignored, the write call reports the shortfall instead.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  auto data = Pattern(4000, 12);
  const int32_t wrote = MStreamWrite64(h, data.data(), 4000);
  // The limit applies to the whole process, so it is lifted before any check runs that could
  // return early or print to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  // Part of the 4,000 bytes was stored, so the result is that count and not -1, and the size kept
  // by the handle must agree with the file on disk.
  EXPECT_EQ(wrote, 1000);
  EXPECT_EQ(MStreamGetSize64(h), 1000);
  MStreamClose64(h);
  EXPECT_EQ(MStreamFileGetSize64S(p.c_str()), 1000);
}

}  // namespace
