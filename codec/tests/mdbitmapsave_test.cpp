// Bitmap savers: result codes and their table, the chroma layout and the
// quality tables each input colour gives, memory and file output alike,
// streams and files that refuse bytes, and the older codec object's encoder
// creation.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/mdbitmapsave.h"
#include "codec/mdload.h"
#include "codec/mdresize.h"
#include "codec/tests/savetest.h"

namespace {

// Run by the next fopen for writing, before it opens: stands in for another
// process changing the directory between a writer's calls.
std::function<void()> g_beforeWriteOpen;

FILE* s_hookedOpen(const char* name, const char* path, const char* mode) {
  using Open = FILE* (*)(const char*, const char*);
  Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
  if (g_beforeWriteOpen && mode && mode[0] == 'w') {
    std::function<void()> f;
    f.swap(g_beforeWriteOpen);
    f();
  }
  return real ? real(path, mode) : nullptr;
}

// Set: fchmod fails as on a file system without modes.
bool g_fchmodFails = false;

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  using Chmod = int (*)(int, mode_t);
  static Chmod real = reinterpret_cast<Chmod>(dlsym(RTLD_NEXT, "fchmod"));
  if (g_fchmodFails) {
    errno = EPERM;
    return -1;
  }
  return real ? real(fd, mode) : -1;
}

extern "C" FILE* fopen(const char* path, const char* mode) { return s_hookedOpen("fopen", path, mode); }
extern "C" FILE* fopen64(const char* path, const char* mode) { return s_hookedOpen("fopen64", path, mode); }

namespace {

using savetest::Image;
using savetest::Manager;

TEST(MdBitmapSave, ResultCodesFollowTheSaveTable) {
  Manager m;
  Image img(MCOLORID_RGBA8888, 40, 24);
  struct Case {
    uint32_t type;
    MRESULT rc;
  } cases[] = {{MFILEFORMAT_GIF, 3}, {MFILEFORMAT_WBMP, 3}, {MFILEFORMAT_BMP, 2},
               {MFILEFORMAT_PNG, 2}, {MFILEFORMAT_TIFF, 2}, {0, 2}, {0x40000, 3}};
  for (const Case& c : cases) {
    MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
    EXPECT_EQ(MdBitmapSave(m.mgr, s, c.type, &img.bmp), c.rc) << c.type;
    EXPECT_EQ(MStreamGetSize(s), 0) << c.type;
    MStreamClose(s);
  }
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MdBitmapSave(nullptr, s, MFILEFORMAT_JPEG, &img.bmp), 2);
  EXPECT_EQ(MdBitmapSave(m.mgr, nullptr, MFILEFORMAT_JPEG, &img.bmp), 2);
  EXPECT_EQ(MdBitmapSave(m.mgr, s, MFILEFORMAT_JPEG, nullptr), 2);
  MBITMAP empty = img.bmp;
  empty.height = 0;
  EXPECT_EQ(MdBitmapSave(m.mgr, s, MFILEFORMAT_JPEG, &empty), 2);
  // Rows shorter than the width: refused before anything is read.
  Image yuyv(MCOLORID_YUYV, 61, 8), nv21(MCOLORID_NV21, 61, 8);
  MBITMAP shortRows[9] = {img.bmp, yuyv.bmp, nv21.bmp, nv21.bmp, img.bmp, img.bmp, img.bmp, nv21.bmp, img.bmp};
  shortRows[0].pitch[0] = 4 * 40 - 1;
  shortRows[1].pitch[0] = 2 * 61;  // a pair cut in half
  shortRows[2].pitch[1] = 60;
  shortRows[3].plane[2] = nullptr;
  // Rows that run off either end of the address space, pitches that wrap.
  shortRows[4].plane[0] = reinterpret_cast<uint8_t*>(UINTPTR_MAX - 4 * 40 * 23);
  shortRows[5].height = INT32_MAX;
  shortRows[6].pitch[0] = INT32_MIN;
  shortRows[7].plane[1] = reinterpret_cast<uint8_t*>(UINTPTR_MAX - 100);
  shortRows[8].pitch[0] = -4 * 40;  // rows going up: the encoder walks down
  for (MBITMAP& b : shortRows) EXPECT_EQ(MdBitmapSave(m.mgr, s, MFILEFORMAT_JPEG, &b), 2);
  // No encoder registered: the search's 0x80000 reaches the caller as 2.
  Manager bare(false);
  EXPECT_EQ(MdBitmapSave(bare.mgr, s, MFILEFORMAT_JPEG, &img.bmp), 2);
  EXPECT_EQ(MStreamGetSize(s), 0);
  MStreamClose(s);
}

TEST(MdBitmapSave, QualityIsCheckedAndRaisedToThree) {
  Manager m;
  Image img(MCOLORID_RGBA8888, 48, 32);
  for (int32_t q : {101, -1, 1000}) {
    MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
    EXPECT_EQ(MdBitmapSaveEx(m.mgr, s, MFILEFORMAT_JPEG, &img.bmp, q, img.bmp.colorID), 2);
    EXPECT_EQ(MStreamGetSize(s), 0);
    MStreamClose(s);
  }
  std::vector<uint8_t> q3 = savetest::saveEx(m.mgr, img.bmp, 3);
  for (int32_t q : {0, 1, 2}) EXPECT_EQ(savetest::saveEx(m.mgr, img.bmp, q), q3) << q;
  // The luma table is the standard one scaled by 5000 / q below 50 and by
  // 200 - 2 q above: its first entry 16 gives 3 at 90 and 800 -> 255 at 3.
  EXPECT_EQ(savetest::firstLumaQuant(savetest::save(m.mgr, img.bmp)), 3);
  EXPECT_EQ(savetest::firstLumaQuant(q3), 255);
  EXPECT_EQ(savetest::firstLumaQuant(savetest::saveEx(m.mgr, img.bmp, 50)), 16);
}

TEST(MdBitmapSave, EveryInputColourGivesItsChromaLayout) {
  Manager m;
  struct Case {
    MCOLORID colour;
    int components;
    int lumaSampling;  // H << 4 | V of the first component
  } cases[] = {
      {MCOLORID_RGBA8888, 3, 0x22}, {MCOLORID_RGB565, 3, 0x22},
      {MCOLORID_NV21 | MCOLORID_RANGE_BT601_FULL, 3, 0x22},
      {MCOLORID_I420 | MCOLORID_RANGE_BT601_FULL, 3, 0x22},
      {MCOLORID_YUYV | MCOLORID_RANGE_BT601_FULL, 3, 0x21},
      {MCOLORID_I422 | MCOLORID_RANGE_BT601_FULL, 3, 0x21},
      {MCOLORID_I444 | MCOLORID_RANGE_BT601_FULL, 3, 0x11},
      {MCOLORID_GRAY8 | MCOLORID_RANGE_BT601_FULL, 1, 0x11},
  };
  for (const Case& c : cases) {
    for (int32_t h : {1, 33, 75}) {
      Image img(c.colour, 61, h);
      std::vector<uint8_t> jpg = savetest::save(m.mgr, img.bmp);
      savetest::Frame f = savetest::frame(jpg);
      EXPECT_TRUE(f.ok) << std::hex << c.colour;
      EXPECT_EQ(f.width, 61);
      EXPECT_EQ(f.height, h);
      EXPECT_EQ(f.components, c.components) << std::hex << c.colour;
      EXPECT_EQ(f.sampling, c.lumaSampling) << std::hex << c.colour;
      EXPECT_TRUE(savetest::endsWithEoi(jpg));
    }
  }
}

TEST(MdBitmapSave, MemoryStreamAndFileHoldTheSameBytes) {
  Manager m;
  Image img(MCOLORID_RGB565, 77, 45);
  std::vector<uint8_t> mem = savetest::save(m.mgr, img.bmp);
  std::string path = savetest::tempPath("same.jpg");
  ASSERT_EQ(MdBitmapSave2(m.mgr, path.c_str(), MFILEFORMAT_JPEG, &img.bmp), 0);
  EXPECT_EQ(savetest::readFile(path), mem);
  ASSERT_EQ(MdBitmapSaveEx2(m.mgr, path.c_str(), MFILEFORMAT_JPEG, &img.bmp, 40, img.bmp.colorID), 0);
  EXPECT_EQ(savetest::readFile(path), savetest::saveEx(m.mgr, img.bmp, 40));
  unlink(path.c_str());
  EXPECT_EQ(MdBitmapSave2(m.mgr, nullptr, MFILEFORMAT_JPEG, &img.bmp), 2);
  EXPECT_EQ(MdBitmapSave2(m.mgr, path.c_str(), MFILEFORMAT_JPEG, nullptr), 2);
}

TEST(MdBitmapSave, AStreamThatRefusesBytesIsAFailedSave) {
  Manager m;
  Image img(MCOLORID_RGBA8888, 96, 80);
  std::vector<uint8_t> whole = savetest::save(m.mgr, img.bmp);
  const int32_t n = (int32_t)whole.size();
  // A fixed block takes bytes up to its end and refuses the rest: in the
  // header, in the coded data, in the last byte of EOI.
  for (int32_t cap : {1, 100, 600, n / 2, n - 2, n - 1, n, n + 10}) {
    std::vector<uint8_t> block((size_t)cap, 0);
    MSTREAM* s = MStreamOpenFromMemoryBlock(block.data(), cap);
    MStreamSetSize(s, 0);
    MRESULT rc = MdBitmapSave(m.mgr, s, MFILEFORMAT_JPEG, &img.bmp);
    EXPECT_EQ(rc, cap >= n ? 0 : 0x1007) << cap << " of " << n;
    MStreamClose(s);
    if (cap >= n) {
      EXPECT_EQ(memcmp(block.data(), whole.data(), (size_t)n), 0);
    }
  }
}

TEST(MdBitmapSave, AFileThatCannotBeWrittenLeavesNothing) {
  Manager m;
  Image img(MCOLORID_RGBA8888, 160, 120);
  // No such directory; a directory in place of the file; a parent that is
  // a plain file.
  std::string dir = savetest::tempPath("nodir");
  std::string file = savetest::tempPath("plain");
  savetest::writeFile(file, {1, 2, 3});
  mkdir(savetest::tempPath("isdir").c_str(), 0755);
  for (std::string p : {dir + "/x.jpg", savetest::tempPath("isdir"), file + "/x.jpg"}) {
    EXPECT_EQ(MdBitmapSave2(m.mgr, p.c_str(), MFILEFORMAT_JPEG, &img.bmp), 0x1007) << p;
  }
  struct stat st;
  EXPECT_EQ(stat(dir.c_str(), &st), -1);
  EXPECT_TRUE(stat(savetest::tempPath("isdir").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(savetest::readFile(file), std::vector<uint8_t>({1, 2, 3}));
  // A read-only directory (only where permissions bind the caller).
  std::string ro = savetest::tempPath("readonly");
  mkdir(ro.c_str(), 0555);
  chmod(ro.c_str(), 0555);
  if (access(ro.c_str(), W_OK) != 0) {
    EXPECT_EQ(MdBitmapSave2(m.mgr, (ro + "/x.jpg").c_str(), MFILEFORMAT_JPEG, &img.bmp), 0x1007);
    EXPECT_NE(access((ro + "/x.jpg").c_str(), F_OK), 0);
  }
  // A type without an encoder leaves an existing file as it was.
  EXPECT_EQ(MdBitmapSave2(m.mgr, file.c_str(), MFILEFORMAT_PNG, &img.bmp), 2);
  EXPECT_EQ(MdBitmapSave2(m.mgr, file.c_str(), MFILEFORMAT_GIF, &img.bmp), 3);
  EXPECT_EQ(savetest::readFile(file), std::vector<uint8_t>({1, 2, 3}));
}

TEST(MdBitmapSave, AFullDeviceIsAFailedSaveAndKeepsTheDevice) {
  Manager m;
  Image img(MCOLORID_RGBA8888, 64, 64);
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(MdBitmapSave2(m.mgr, "/dev/full", MFILEFORMAT_JPEG, &img.bmp), 0x1007);
  EXPECT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(MdBitmapSave, AFileCutShortByTheSizeLimitIsRemoved) {
  Manager m;
  Image img(MCOLORID_RGBA8888, 200, 160);
  std::string path = savetest::tempPath("limited.jpg");
  size_t n = savetest::save(m.mgr, img.bmp).size();
  ASSERT_GT(n, 3000u);
  // The disk fills after 2,000 bytes.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit lim = {2000, old.rlim_max};
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  MRESULT rc = MdBitmapSave2(m.mgr, path.c_str(), MFILEFORMAT_JPEG, &img.bmp);
  int32_t bmpOk = MdUtilsSaveAsBmp(path.c_str(), img.bytes.data(), 200, 160, 32);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(rc, 0x1007);
  EXPECT_EQ(bmpOk, 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// The bytes go to the file the writer made with O_EXCL: a link put at the
// new file's name before the writer opens its stream over it is never
// followed (someone else's file keeps its bytes), and the save fails with
// the old file kept rather than rename the link over it.
TEST(MdBitmapSave, ALinkPutAtTheNewFilesNameIsNeverWrittenThrough) {
  std::string path = savetest::tempPath("swap.bmp"), victim = savetest::tempPath("swap-victim");
  std::string dir = path.substr(0, path.rfind('/'));
  const std::vector<uint8_t> old = {'o', 'l', 'd'}, theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  savetest::writeFile(path, old);
  savetest::writeFile(victim, theirs);
  std::vector<uint8_t> pixels(16 * 8 * 4, 0x5A);
  int swapped = 0;
  g_beforeWriteOpen = [&] {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent64* e = readdir64(d)) {
      std::string n = e->d_name;
      if (n.find("swap.bmp.") != 0 || n.size() < 5 || n.compare(n.size() - 5, 5, ".part") != 0) continue;
      std::string full = dir + "/" + n;
      if (unlink(full.c_str()) == 0 && symlink(victim.c_str(), full.c_str()) == 0) ++swapped;
    }
    closedir(d);
  };
  const int32_t ok = MdUtilsSaveAsBmp(path.c_str(), pixels.data(), 16, 8, 32);
  g_beforeWriteOpen = nullptr;
  EXPECT_EQ(swapped, 1);
  EXPECT_EQ(savetest::readFile(victim), theirs);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(savetest::readFile(path), old);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Without interference the same save replaces the file.
  EXPECT_EQ(MdUtilsSaveAsBmp(path.c_str(), pixels.data(), 16, 8, 32), 1);
  EXPECT_GT(savetest::readFile(path).size(), pixels.size());
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (struct dirent64* e = readdir64(d)) {
    std::string n = e->d_name;
    if (n.find("swap.bmp.") == 0) unlink((dir + "/" + n).c_str());  // the planted link
  }
  closedir(d);
  unlink(path.c_str());
  unlink(victim.c_str());
}

// Every file writer, failing under a file-size limit, keeps the file that
// was at its path byte for byte (with its permissions), leaves no file of
// its own beside it, and replaces it once the limit is lifted.
TEST(MdBitmapSave, AFailedSaveKeepsTheFileThatWasThere) {
  Manager m;
  MdUtilsRegisterCodecComponent(m.mgr, MCODEC_ID_JPEG_DECODER);
  Image img(MCOLORID_RGBA8888, 200, 160);
  std::string src = savetest::tempPath("keep-src.jpg");
  ASSERT_EQ(MdBitmapSave2(m.mgr, src.c_str(), MFILEFORMAT_JPEG, &img.bmp), 0);
  std::string dir = src.substr(0, src.rfind('/'));
  struct Writer {
    const char* what;
    std::function<MRESULT(const char*)> write;
    MRESULT failure;  // the writer's code for a file it could not write
  } writers[] = {
      {"MdBitmapSave2", [&](const char* p) { return MdBitmapSave2(m.mgr, p, MFILEFORMAT_JPEG, &img.bmp); },
       0x1007},
      {"MdUtilsSaveAsBmp",
       [&](const char* p) { return MdUtilsSaveAsBmp(p, img.bytes.data(), 200, 160, 32) == 1 ? 0 : 0x1007; },
       0x1007},
      {"MdBitmapJpgFileCrop2",
       [&](const char* p) {
         MRECT r = {0, 0, 200, 160};
         return MdBitmapJpgFileCrop2(m.mgr, src.c_str(), 200, 160, &r, MFILEFORMAT_JPEG, p);
       },
       0x1007},  // the write-failure code, not the load table's first entry
      {"MdFileResize", [&](const char* p) { return MdFileResize(m.mgr, src.c_str(), 180, 150, 1 << 20, p); },
       0x1007},
  };
  const std::vector<uint8_t> old = {'o', 'l', 'd', 0, 1, 2, 3};
  for (const Writer& w : writers) {
    std::string path = savetest::tempPath("keep.out");
    savetest::writeFile(path, old);
    chmod(path.c_str(), 0640);
    struct rlimit was;
    getrlimit(RLIMIT_FSIZE, &was);
    struct rlimit lim = {2000, was.rlim_max};
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    MRESULT rc = w.write(path.c_str());
    setrlimit(RLIMIT_FSIZE, &was);
    EXPECT_EQ(rc, w.failure) << w.what;
    EXPECT_EQ(savetest::readFile(path), old) << w.what;
    // Nothing but the two files in the directory.
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent64* e = readdir64(d)) {
      std::string n = e->d_name;
      if (n.find("keep") == 0) {
        EXPECT_TRUE(n == "keep.out" || n == "keep-src.jpg") << w.what << " left " << n;
      }
    }
    closedir(d);
    // Without the limit the file is replaced, keeping its permissions.
    EXPECT_EQ(w.write(path.c_str()), 0) << w.what;
    EXPECT_GT(savetest::readFile(path).size(), 2000u) << w.what;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << w.what;
    unlink(path.c_str());
  }
  unlink(src.c_str());
}

// The new file is made readable by its owner alone (0600) while it is
// written. Where the old file's permissions cannot be given to its
// replacement, that mode will do unless it grants what the old one did not
// (owner write on a read-only file): then the save fails and the old file
// stays, bytes and mode. A file saved where none was gets the mode a plain
// create gives (0666 less the umask) once whole, and stays 0600 where modes
// cannot be set.
TEST(MdBitmapSave, PermissionsThatCannotBeKeptAreNeverWidened) {
  std::string path = savetest::tempPath("modes.bmp");
  std::string dir = path.substr(0, path.rfind('/'));
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  std::vector<uint8_t> pixels(24 * 5, 0x3C);  // 7 x 5, 24-bit rows padded to 4 bytes
  struct Case {
    mode_t oldMode, umask;
    bool fchmodWorks, saved;
    mode_t newMode;  // when saved
  } cases[] = {
      {0600, 022, true, true, 0600},   // kept as it was
      {0640, 022, true, true, 0640},
      {0600, 022, false, true, 0600},  // the new file's own 0600
      {0640, 007, false, true, 0600},  // narrower: the owner keeps access
      {0644, 022, false, true, 0600},
      {0400, 022, false, false, 0},    // 0600 would let the owner write
      {0444, 000, false, false, 0},
  };
  // One save with the process umask and fchmod's success set for it.
  auto saveUnder = [&](mode_t mask, bool fchmodWorks) {
    const mode_t was = umask(mask);
    g_fchmodFails = !fchmodWorks;
    const int32_t ok = MdUtilsSaveAsBmp(path.c_str(), pixels.data(), 7, 5, 24);
    g_fchmodFails = false;
    umask(was);
    return ok;
  };
  for (const Case& c : cases) {
    char trace[64];
    snprintf(trace, sizeof trace, "old %o umask %03o%s", unsigned(c.oldMode), unsigned(c.umask),
             c.fchmodWorks ? "" : " fchmod fails");
    SCOPED_TRACE(trace);
    savetest::writeFile(path, old);
    ASSERT_EQ(chmod(path.c_str(), c.oldMode), 0);
    const int32_t ok = saveUnder(c.umask, c.fchmodWorks);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(ok, c.saved ? 1 : 0);
    if (c.saved) {
      EXPECT_GT(savetest::readFile(path).size(), pixels.size());
      EXPECT_EQ(st.st_mode & 07777, c.newMode);
    } else {
      EXPECT_EQ(savetest::readFile(path), old);
      EXPECT_EQ(st.st_mode & 07777, c.oldMode);
    }
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent64* e = readdir64(d)) {
      std::string n = e->d_name;
      EXPECT_NE(n.find("modes.bmp."), 0u) << "left behind: " << n;
    }
    closedir(d);
    chmod(path.c_str(), 0600);
    unlink(path.c_str());
  }
  struct Fresh {
    mode_t umask;
    bool fchmodWorks;
    mode_t mode;
  } fresh[] = {{022, true, 0644}, {077, true, 0600}, {002, true, 0664}, {022, false, 0600}, {000, false, 0600}};
  for (const Fresh& c : fresh) {
    unlink(path.c_str());
    const int32_t ok = saveUnder(c.umask, c.fchmodWorks);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "new file, umask " << std::oct << c.umask << (c.fchmodWorks ? "" : ", fchmod fails");
    unlink(path.c_str());
  }
}

TEST(MCodecEncode, CreationRefusals) {
  Manager m;
  MCODEC_ENCODE_PARAM p = {};
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  p.stream = s;
  p.width = 16;
  p.height = 16;
  p.colour = 15;
  MCODEC* c = nullptr;
  EXPECT_EQ(MCodec_EncodeCreate(m.mgr, &p, 0, 0, &c), 3);
  EXPECT_EQ(MCodec_EncodeCreate(m.mgr, &p, 0x40000, 0, &c), 3);
  EXPECT_EQ(MCodec_EncodeCreate(m.mgr, &p, MFILEFORMAT_GIF, 0, &c), 0x80000);
  EXPECT_EQ(MCodec_EncodeCreate(m.mgr, &p, MFILEFORMAT_WBMP, 0, &c), 0x80000);
  Manager bare(false);
  EXPECT_EQ(MCodec_EncodeCreate(bare.mgr, &p, MFILEFORMAT_JPEG, 0, &c), 0x80000);
  p.width = 0;
  EXPECT_EQ(MCodec_EncodeCreate(m.mgr, &p, MFILEFORMAT_JPEG, 0, &c), 2);
  EXPECT_EQ(c, nullptr);
  p.width = 16;
  // A colour the JPEG encoder does not take becomes 4:2:0.
  p.colour = 5;
  ASSERT_EQ(MCodec_EncodeCreate(m.mgr, &p, MFILEFORMAT_JPEG, 0, &c), 0);
  EXPECT_EQ(p.colour, 15u);
  EXPECT_EQ(MCodecEncoderState(c)->encColour.old, 15u);
  EXPECT_EQ(MCodecEncoderState(c)->lineColour.old, 5u);
  int32_t colour = 0;
  EXPECT_EQ(MCodec_GetProp(c, MCODEC_PROP_ENC_INPUT_COLOR, &colour, 4), 3);
  EXPECT_EQ(MCodec_SetProp(c, 3, &colour, 4), 3);
  EXPECT_EQ(MCodec_SetProp(c, 5, &colour, 4), 0);
  colour = 0x1234;
  EXPECT_EQ(MCodec_SetProp(c, 5, &colour, 4), 2);
  EXPECT_EQ(MCodec_Destroy(c), 0);
  EXPECT_EQ(MStreamGetSize(s), 0);  // nothing encoded, nothing written
  EXPECT_EQ(MCodec_Destroy(nullptr), 2);
  MStreamClose(s);
}

TEST(MCodecEncode, PackedYuvIsTakenAsItIs) {
  Manager m;
  Image img(MCOLORID_YUYV | MCOLORID_RANGE_BT601_FULL, 40, 33);
  MCODEC_ENCODE_PARAM p = {};
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  p.stream = s;
  p.width = 40;
  p.height = 33;
  p.colour = 8;
  MCODEC* c = nullptr;
  ASSERT_EQ(MCodec_EncodeCreate(m.mgr, &p, MFILEFORMAT_JPEG, 0, &c), 0);
  EXPECT_EQ(p.colour, 8u);
  EXPECT_EQ(MCodecEncoderState(c)->encColour.old, MCodecEncoderState(c)->lineColour.old);
  int32_t lines = 33;
  EXPECT_EQ(MCodec_EncodeScanlines(c, img.bmp.plane, img.bmp.pitch, &lines), 0);
  EXPECT_EQ(lines, 33);
  EXPECT_EQ(MCodec_Destroy(c), 0);
  std::vector<uint8_t> jpg = savetest::drain(s);
  MStreamClose(s);
  EXPECT_EQ(savetest::frame(jpg).sampling, 0x21);
  EXPECT_EQ(jpg, savetest::saveEx(m.mgr, img.bmp, 85));
}

}  // namespace
